// The profiling interface of test cores: every call refused but the execution counts by
// address, which each test's profiler answers from what it knows.
#pragma once

#include "debug/zumo/zumo_interface.h"

// Answers profiling calls with a fixed "not supported" status and keeps no state, so the calls may
// come in any order and an earlier one never changes a later answer. A test derives from it and
// supplies the execution counts itself; it can also override one of the refusals here, since none
// is final. Registering a callback or a resource access stores no pointer, so the matching
// unregister call has nothing to undo.
class RefusingProfiling : public rezoza::ZumoProfiling
{
public:
// Supplies both the override keyword and the body, which is why the declarations below end without
// a semicolon. Because of override, a signature that no longer matches a virtual method of the
// interface stops the build instead of quietly adding an unrelated overload. The #undef after the
// last use keeps the macro from reaching files that include this header.
#define KT_REFUSED(...) override { return rezoza::ZUMO_STATUS_CmdNotSupported; }
    // Parameters stay unnamed because no refusal reads or writes through them: null pointers are
    // accepted, and output arguments keep what the caller put there. A count variable holding 7
    // before ProfileGetRegAccesses still holds 7 afterwards, so callers must check the status
    // before using it.
    rezoza::ZumoReturn_t ProfileSetup(uint32_t, uint32_t, const rezoza::ZumoProfileSetup_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileControl(uint32_t) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileTraceControl(uint32_t, uint32_t, uint32_t) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileGetExecution(uint32_t*, uint32_t, uint32_t, uint32_t*,
                                             rezoza::ZumoProfileExecution_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileGetMemory(uint32_t*, uint32_t, uint32_t, uint32_t*,
                                          rezoza::ZumoProfileExecution_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileGetTrace(uint32_t, uint32_t, uint32_t*, rezoza::ZumoProfileTraceEntry_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileGetRegAccesses(uint32_t, uint32_t, rezoza::ZumoProfileRegAccess_t*,
                                               uint32_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileSetRegAccesses(uint32_t, uint32_t, const rezoza::ZumoProfileRegAccess_t*,
                                               uint32_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileGetMemAccesses(rezoza::ZumoAddress_t, uint32_t, rezoza::ZumoProfileMemAccess_t*,
                                               uint32_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileSetMemAccesses(rezoza::ZumoAddress_t, uint32_t, const rezoza::ZumoProfileMemAccess_t*,
                                               uint32_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileSetAddrExecutionFrequency(uint64_t, uint32_t, const uint64_t*, uint32_t*) KT_REFUSED()
    rezoza::ZumoReturn_t GetNumberOfInstructions(uint32_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileInitInstructionResultArray(uint32_t, rezoza::ZumoProfileInstructionResult_t*,
                                                           uint32_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileGetInstructionExecutionFrequency(uint32_t, rezoza::ZumoProfileInstructionResult_t*,
                                                                 uint32_t*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileSetInstructionExecutionFrequency(uint32_t, const rezoza::ZumoProfileInstructionResult_t*,
                                                                 uint32_t*) KT_REFUSED()
    rezoza::ZumoReturn_t RegisterProfileResourceAccess(rezoza::CAInterface*, uint32_t) KT_REFUSED()
    rezoza::ZumoReturn_t UnregisterProfileResourceAccess(rezoza::CAInterface*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileRegisterCallBack(rezoza::CAInterface*) KT_REFUSED()
    rezoza::ZumoReturn_t ProfileUnregisterCallBack(rezoza::CAInterface*) KT_REFUSED()
#undef KT_REFUSED
};

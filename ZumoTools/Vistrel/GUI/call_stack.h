// The chain of active calls of one core, unwound from a program counter with the loaded
// application's call-frame information: frames innermost first, each with the register values
// that frame sees. A few tool chains are recognised by their producer text and unwound with
// their own conventions.
#pragma once

#include "loaders/debuginfo/dwarf_call_frame_info_db.h"

#include <cstdint>
#include <string>
#include <vector>

class DWARFDebugInterface;

struct CallStackFrame {
    uint64_t pc = 0;
    std::string function; // "name()", "???", or an error entry's message
    bool isError = false;
    bool unknownFunction = false;
    std::vector<uint64_t> registers; // index = DWARF register number
    std::vector<bool> registerDefined;
    std::string file; // filled by the views' facade
    uint32_t line = 0;
};

class CallStack
{
public:
    // Stored for a register whose value is undefined in a caller frame.
    static constexpr uint64_t kUndefinedValue = 0x55555555u;
    // A register the rules name beyond the register table, until a rule gives it a value.
    static constexpr uint64_t kUnsetValue = 0xAAAAAAAAu;
    static constexpr int kMaxFrames = 200;
    // The TriCore context register that locates the saved upper context.
    static constexpr uint32_t kPcxiRegister = 41;

    explicit CallStack(DWARFDebugInterface* debugInterface = nullptr) : debugInterface(debugInterface) {}
    void SetDebugInterface(DWARFDebugInterface* d) { debugInterface = d; }

    // Never fails as a whole: problems are error entries of the result or warnings.
    std::vector<CallStackFrame> GetCallStack(uint64_t startPc);

    // The memory space saved registers are read from; -1 until the first read settles it.
    int32_t memSpaceId = -1;

private:
    void RestoreUpperContext(std::vector<uint64_t>& registers);
    bool ApplyRules(const DebugInfoDB::DWARFCallFrameInfoDB::RuleTable& rules, uint64_t cfa, int32_t cfaRegister,
                    int32_t raRegister, bool starCore, bool tamble, const std::vector<uint64_t>& registers,
                    std::vector<uint64_t>& next, std::vector<bool>& nextDefined, std::vector<CallStackFrame>& result);

    DWARFDebugInterface* debugInterface;
};

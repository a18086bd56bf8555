// A target that replays a recorded run of a host x86-64 program: gdb single-steps the program
// and writes the registers and a window of stack memory after every instruction; the target
// walks that record forwards when it is stepped or continued, stopping at its program,
// instruction-step and program-range breakpoints as a core would.
#pragma once

#include "debug/zumo/zumo_all_unsupported.h"
#include "tests/debugger/debugger_test_support.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace replay {

// x86-64 general registers in DWARF order; the pc (rip) is DWARF register 16.
constexpr uint32_t kRegisterCount = 17;
constexpr uint32_t kPc = 16;
constexpr uint32_t kSp = 7;

struct Step {
    uint64_t regs[kRegisterCount];
    uint64_t stackBase = 0;
    std::vector<uint8_t> stack;
};

// Builds source (C) with the host compiler into dir/name and records its run from main until it
// leaves the functions in traced; gdbOutput gets what gdb printed. Empty on failure.
std::vector<Step> RecordTrace(const std::string& elf, const std::vector<std::string>& traced, std::string* gdbOutput);
// A C program built as dir/prog with the host compiler for debugging at -O0, and its run
// recorded through the functions in traced; log holds what the compiler and gdb printed, and
// trace is empty when either failed. A static holding it removes the folder at exit.
struct Recording {
    debugger_test::ScratchDir dir;
    std::string elf;
    std::vector<Step> trace;
    std::string log;
};
std::unique_ptr<Recording> RecordProgram(const char* source, const std::vector<std::string>& traced);
// The pcs at which gdb stops after each of commands, given from a stop at main.
std::vector<uint64_t> GdbStops(const std::string& elf, const std::vector<std::string>& commands, std::string* output);

class ReplayTarget : public ZumoAllUnsupported
{
public:
    ReplayTarget(std::vector<Step> trace, const std::string& elf);

    rezoza::ZumoReturn_t ZumoXfaceGetFeatures(rezoza::ZumoTargetFeatures_t* features) override;
    rezoza::ZumoReturn_t ZumoXfaceAddCallback(rezoza::ZumoCallbackObj* callback, const char*) override;
    rezoza::ZumoReturn_t ZumoXfaceRemoveCallback(rezoza::ZumoCallbackObj* callback) override;
    rezoza::ZumoReturn_t ZumoGetTargetInfo(rezoza::ZumoTargetInfo_t* info) override;
    rezoza::ZumoReturn_t ZumoExecGetMode(uint32_t* mode) override;
    rezoza::ZumoReturn_t ZumoExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver) override;
    rezoza::ZumoReturn_t ZumoExecContinue() override;
    rezoza::ZumoReturn_t ZumoExecStop() override;
    rezoza::ZumoReturn_t ZumoGetInstructionCount(uint64_t& count) override;
    rezoza::ZumoReturn_t ZumoGetCycleCount(uint64_t& count, bool) override;
    rezoza::ZumoReturn_t ZumoRegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual,
                                          rezoza::ZumoRegGroup_t* groups) override;
    rezoza::ZumoReturn_t ZumoRegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                                       rezoza::ZumoRegInfo_t* infos) override;
    rezoza::ZumoReturn_t ZumoRegRead(uint32_t count, rezoza::ZumoReg_t* regs, uint32_t* read, int8_t) override;
    rezoza::ZumoReturn_t ZumoRegWrite(uint32_t count, rezoza::ZumoReg_t* regs, uint32_t* written, int8_t) override;
    uint64_t ZumoGetPC(bool* isVirtual) override;
    uint64_t ZumoGetPC() override { return Current().regs[kPc]; }
    rezoza::ZumoReturn_t ZumoMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                          rezoza::ZumoMemSpaceInfo_t* spaces) override;
    rezoza::ZumoReturn_t ZumoMemRead(rezoza::ZumoAddress_t start, uint32_t units, uint32_t unitSize, uint8_t* data,
                                     uint32_t* read, int8_t) override;
    rezoza::ZumoReturn_t ZumoBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                        rezoza::ZumoBptDescription_t* list) override;
    rezoza::ZumoReturn_t ZumoBptRead(uint32_t id, rezoza::ZumoBptRequest_t* request) override;
    rezoza::ZumoReturn_t ZumoBptSet(rezoza::ZumoBptRequest_t* request, uint32_t* id) override;
    rezoza::ZumoReturn_t ZumoBptClear(uint32_t id) override;
    rezoza::ZumoReturn_t ZumoBptConfigure(uint32_t id, rezoza::ZumoBptConfigure_t configuration) override;

    const Step& Current() const { return trace_[index_]; }
    size_t Index() const { return index_; }
    bool AtEnd() const { return index_ + 1 >= trace_.size(); }
    // Moves n instructions on without telling anyone (a run the test lets happen).
    void Walk(uint32_t n)
    {
        for (uint32_t i = 0; i < n && !AtEnd(); ++i)
            ++index_;
    }
    // Every call that made the target execute.
    unsigned runs = 0;

private:
    // Moves one instruction on; the id of a breakpoint at the new position, or 0.
    uint32_t Advance();
    uint32_t BreakpointAt(uint64_t pc) const;
    void Report(uint32_t bpt);

    std::vector<Step> trace_;
    size_t index_ = 0;
    std::map<uint64_t, std::vector<uint8_t>> code_; // loadable segments of the image
    std::map<uint32_t, rezoza::ZumoBptDescription_t> bpts_;
    uint32_t nextBpt_ = 1;
    rezoza::ZumoCallbackObj* callback_ = nullptr;
};

} // namespace replay

// A small core for tests of the component debug interface: a real mn::ZumoBase adapter with
// four general registers and a PC, a 64 KiB RAM space (optionally loaded from a file), program
// breakpoints and a disassembler. Its program is RAM words run by step():
//   low byte 0x00 nothing, 0x01 put the next byte on stream 1, 0x02 halt, 0x03 read a byte of
//   stream 0 into R0, 0x04 add the upper 24 bits to R0, 0x05 jump to the upper 24 bits.
// Options add a pipeline of stages (stage k holds the word k instructions behind the PC; each
// stage's fields are registers of a group named after it and of its "LATCH_" group, the last
// stage has none), a HALT_CORE register that stops the core, and profiling with results files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"

namespace kt_test {

class ZumoTestCore
{
public:
    static constexpr uint32_t kRamSpace = 0;
    static constexpr uint32_t kRamSize = 0x10000;
    static constexpr uint32_t kPcRegister = 4;

    static constexpr int kMaxStages = 12;
    struct Options {
        int stages = 0; // 0 to kMaxStages
        bool haltCore = false;
        // Profiling is offered when set: the results are written there.
        std::string profilingDirectory;
        // Saves its pc, registers and instruction count to a file and restores them, as a target
        // with a saved state does.
        bool savesState = false;
        // With savesState: a save is refused with a reason, and the file is not touched.
        bool refusesSave = false;
    };
    // The stage names, outermost first.
    static const char* StageName(int stage);

    ZumoTestCore(const std::string& instanceName, mn::SimulationEngine* engine);
    ZumoTestCore(const std::string& instanceName, mn::SimulationEngine* engine, const Options& options);
    ~ZumoTestCore();
    ZumoTestCore(const ZumoTestCore&) = delete;
    ZumoTestCore& operator=(const ZumoTestCore&) = delete;

    mn::ZumoBase& adapter() { return *adapter_; }
    // The whole file goes to RAM from address 0; false with the reason when it does not fit.
    bool loadRam(const std::string& file, std::string* error);

    enum class Step { next, halted, breakpoint };
    // Runs the instruction at the PC, unless an enabled program breakpoint sits there and
    // breakpoints are checked (a run resumed at a breakpoint steps past it).
    Step step(bool checkBreakpoints = true);
    uint32_t word(uint64_t address) const;

    uint64_t regs[4] = {};
    uint64_t pc = 0;
    uint64_t instructions = 0;
    std::vector<uint8_t> ram;
    std::string output; // what stream 1 got while nobody listened
    uint64_t disassemblyCalls = 0; // calls of the disassembler, single or batch
    uint64_t halted = 0;           // HALT_CORE: 1 stops the core
    const Options options;
    // Pipeline registers, by stage: the instruction's address and word, its latch, its content.
    struct StageState {
        uint64_t pc = 0, opcode = 0, result = 0, valid = 3;
    };
    StageState stages[kMaxStages];
    // Register numbers of the pipeline registers of a stage (PC, opcode, result, valid): they
    // follow the core's own five.
    static uint32_t StageRegister(int stage, int field) { return 5 + 4 * uint32_t(stage) + uint32_t(field); }
    // HALT_CORE's number: after the pipeline registers.
    uint32_t haltRegister() const { return StageRegister(options.stages, 0); }
    // The stages follow the PC (after a step, a load, or a write of the PC).
    void updatePipeline();
    // The results page of the profiling directory, with the instruction counts so far.
    bool writeProfilingFiles() const;

private:
    class Disassembler;
    class Adapter;
    std::unique_ptr<mn::ZumoBase> adapter_;
    std::unique_ptr<Disassembler> disassembler_;
    mn::ZumoProtocol zumoPort_;
    mn::UserZumoImplementationProtocol userPort_;
};

} // namespace kt_test

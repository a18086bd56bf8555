// The processor cluster stand-in: four cores sharing one bus master, each on a scheduler thread
// of its own, held while any of its reset inputs is asserted and restarted when they are all
// released again. A core runs either its section of the cluster's script or, in program mode, a
// RISC-V image on the emulator (program_core.h) with a private window at PERIPHBASE:
//
//   PERIPHBASE + 4c            msip of core c (bit 0); writing it also starts a parked core
//   PERIPHBASE + 0x4000 + 8c   mtimecmp of core c
//   PERIPHBASE + 0xBFF8        mtime: clk_in cycles since the cluster's reset, one clock for
//                              every core
//   PERIPHBASE + 0x10000 + 0x1000c + 4
//                              claim (read: the interrupt taken, 1023 when none) and complete
//                              (write: the interrupt done) of the distributor's delivery
#pragma once

#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "framework/connect/clock_ports.h"
#include "framework/component/component.h"
#include "framework/component/scheduler_access.h"
#include "framework/connect/signal_port.h"
#include "outside/qelctmodel/core_script.h"
#include "outside/qelctmodel/model_ports.h"
#include "outside/qelctmodel/program_core.h"
#include "outside/qelctmodel/script_messages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qelct {

class Cluster : public mn::Component, public pv::pvbusmaster_t::device_if, public pv::pvbusslave_t::device_if
{
public:
    static constexpr uint32_t kCores = 4;
    enum RunState : uint32_t { kInReset = 0, kRunning = 1, kHalted = 2, kWaiting = 5 };

    // Throws std::runtime_error for a script that cannot be read or parsed.
    Cluster(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Cluster() override;

    uint64_t executed(uint32_t core) const;
    uint32_t runState(uint32_t core) const;
    uint32_t numCores() const { return numCores_; }
    bool programMode() const { return programMode_; }
    // The images loaded, in order, at every reset, and where core 0 starts: the entry of the last
    // image that names one (the reset vector when none does).
    const std::vector<std::string>& applications() const { return applications_; }
    uint64_t entry() const { return entry_; }
    // A core's register in the debug view (program_core.h numbering); 0 for a core not running.
    uint64_t coreRegister(uint32_t core, uint32_t reg) const;
    void setCoreRegister(uint32_t core, uint32_t reg, uint64_t value);

    // pvbusmaster_t::device_if: snoops reach a core without caches and change nothing.
    void aceSnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    // pvbusslave_t::device_if: the debug register windows read as zero and ignore writes.
    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override;
    pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override { return pv::Tx_Result::OK; }
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t, pv::WriteTransaction tx) override { return pv::Tx_Result::OK; }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }

    // One whole debug access through pvbus_m0 (the debug adapters' memory space).
    bool debugAccess(bool write, uint64_t address, uint8_t* data, uint32_t size);

private:
    struct Core;
    class CoreDebug;
    class Runner;
    class ProgramRunner;
    class MapObserver;
    class UrgentWork;
    class Turns;
    class StandardInput;
    friend class ProgramRunner;
    friend class Turns;
    static constexpr uint32_t kResetInputs = 5;

    void init();
    void reset(int level);
    void loadApplicationFile(const std::string& path);
    // flush: drop the cores' translations of the memory it wrote (a reset makes fresh emulators).
    void loadImage(bool flush = true);
    // One image; false when it could not be loaded (the run then ends). Its entry point in entry
    // when it names one.
    bool loadOneImage(const std::string& path, bool flush, bool* named, uint64_t* entry);
    void rangeInvalidated(uint64_t low, uint64_t high);
    bool transfer(bool write, const pv::MemoryAttributes& attributes, uint64_t address, uint8_t* data,
                  uint32_t size);
    // One whole access through pvbus_m0 with the cores' attributes, a read and a write apart
    // (this is the printing path: every device access of a program comes through here).
    // In line in the cores' device accesses (cluster.cpp).
    [[gnu::always_inline]] inline bool busRead(uint64_t address, uint32_t size, uint64_t& value);
    [[gnu::always_inline]] inline bool busWrite(uint64_t address, uint32_t size, uint64_t value);
    bool busDirect(uint64_t address, DirectMemory& out);
    // The private window; false when the address is outside it.
    bool privateAccess(uint32_t core, bool write, uint64_t address, uint32_t size, uint64_t& value);
    uint64_t sliceInstructions();
    void programExited(uint32_t core, int32_t code);
    void programFailed();
    void endRun();
    void writeExitDump(uint32_t core, int32_t code);
    void resetInput(int32_t index, mn::Signal::State state);
    void clusterReset(mn::Signal::State state);
    void deliver(int32_t core, uint32_t intid, bool pending);
    uint64_t tickCount(int32_t core) { return executed(static_cast<uint32_t>(core)); }
    uint32_t tickRunState(int32_t core) { return runState(static_cast<uint32_t>(core)); }
    void ignoreSignal(mn::Signal::State) {}
    void ignoreCounter() {}
    void ignoreEnable(bool) {}
    void coreHalted();
    // Why a core executes nothing whatever the simulation does until a reset or a start; null
    // when it can run.
    const char* whyCoreCannotStep(uint32_t core) const;

    mn::SchedulerInterface* scheduler_ = nullptr;
    Script script_;
    uint32_t numCores_ = 1;
    bool stopOnHalt_ = true;
    bool expectFailureHalts_ = true;
    uint64_t ticksPerCommand_ = 1;
    bool programMode_ = false;
    bool runWithoutImage_ = false;
    bool semihosting_[kCores] = {};
    ProgramCore::HeapInfo heapInfo_[kCores];
    uint64_t periphBase_ = 0;
    uint64_t resetVector_ = 0;
    uint64_t sliceInstructions_ = 0;
    // The quantum's instructions, and the quantum in ticks they were worked out for.
    bool quantumKnown_ = false;
    uint64_t quantumTicks_ = 0, quantumInstructions_ = 0;
    bool sliceToNextEvent_ = true;
    std::vector<std::string> applications_;
    uint64_t entry_ = 0;
    bool exited_ = false;
    // The simulated time at which mtime reads 0: the cluster's last reset, or the end of its
    // cluster reset input's last assertion.
    uint64_t clockEpoch_ = 0;
    bool inClusterReset_ = false;
    std::unique_ptr<MapObserver> mapObserver_;
    std::unique_ptr<UrgentWork> urgentWork_;
    // Busy program cores' slices, one after another on one thread (cluster.cpp).
    std::unique_ptr<Turns> turns_;
    std::unique_ptr<StandardInput> console_;

    mn::ClockSignal clk_in_;
    mn::Signal event_, l2reset_;
    CounterPort cntvalueb_;
    pv::pvbusmaster_t pvbus_m0_;
    pv::pvbusslave_t devDebug_, mmDebug_;
    std::array<std::unique_ptr<Core>, kCores> cores_;
    std::unique_ptr<ScriptMessages> messages_;
};

} // namespace qelct

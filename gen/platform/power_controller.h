// The power controller: a 4 KiB register block through which software powers processing
// elements (cores, or threads of multi-threaded cores) and whole clusters on and off, and the
// inputs through which the cores take part (standby, wake request, power-channel activity, system
// reset request). A core is switched by its reset output, by its power channel, or, with
// "use_in_cluster_ppu", by a power-policy write over its cluster's utility bus.
//
// Status word per PE: bit 0 wake request, bit 1 standby, bits 24-26 power-on reason and pending
// power-off, 27 cluster power-off pending, 28 wake-up enabled, 29 core on, 30/31 cluster on.
#pragma once

#include "framework/connect/clock_ports.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"
#include "trace/event_source.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace pv {
class RandomContextTransactionGenerator;
}

namespace Dorn_Kestr_Plxv8R_NMS {

// A FIFO of signal states that takes a state only when it differs from the last one taken out.
class SignalStateQueue
{
public:
    bool pushIfChanged(uint32_t value)
    {
        if (value == lastValue_)
            return false;
        queue_.push_back(value);
        return true;
    }
    bool hasPending() const { return !queue_.empty(); }
    uint32_t popFront()
    {
        lastValue_ = queue_.front();
        queue_.pop_front();
        return lastValue_;
    }
    uint32_t lastValue() const { return lastValue_; }

private:
    std::deque<uint32_t> queue_;
    uint32_t lastValue_ = 1;
};

class Component_Base_PowerController : public GeneratedComponent
{
public:
    Component_Base_PowerController(const char* instanceName, mn::SimulationContext* context,
                                    const mn::Params& params);
    ~Component_Base_PowerController() override;
    static const ComponentDescription& description() { return Base_PowerController_description; }

    static const uint32_t kCorePorts = 42;
    static const uint32_t kClusterPorts = 4;

    // Reads a comma-separated list of dotted quads (a.b.c.d, a in bits 31-24); with masks, an
    // octet written "*" matches anything and sets 0xFF in that byte of the item's mask. Spaces
    // are ignored. Appends one value (and mask) per item read; answers kWholeText when the whole
    // text was read, else the position of the character at which it was refused.
    static const uint64_t kWholeText = ~uint64_t(0);
    static uint64_t parseAffinityList(const std::string& text, std::vector<uint32_t>& values,
                                      std::vector<uint32_t>* masks);

    struct CoreRecord
    {
        uint32_t coreNumber;   // indexes cpuporeset, standbywfi, pchannel_m and the available mask
        uint32_t statusIndex;  // indexes the affinity list and the status words
        uint32_t listPosition; // position in the sorted CPU-affinities list; indexes wakerequest
        bool multiThreaded;
        uint32_t threadId;
    };
    // By affinity, ascending. Built by init.
    const std::map<uint32_t, CoreRecord>& coreTable() const { return coreTable_; }
    uint32_t coreCount() const { return static_cast<uint32_t>(affinities_.size()); }
    uint32_t affinity(uint32_t statusIndex) const { return affinities_.at(statusIndex); }
    uint32_t status(uint32_t statusIndex) const { return status_.at(statusIndex); }
    uint32_t clusterLevel() const { return clusterLevel_; }
    uint32_t clusterCount() const { return clusterCount_; }
    uint32_t threadsPerCore() const { return threadsPerCore_; }
    uint32_t operatingMode(uint32_t coreNumber) const
    {
        auto it = operatingMode_.find(coreNumber);
        return it == operatingMode_.end() ? 0 : it->second;
    }
    size_t queuedPpuTransitions() const { return ppuQueue_.size(); }

    // The register block (offsets 0x00 PPOFFR, 0x04 PPONR, 0x08 PCOFFR, 0x0C PWKUPR, 0x10 PSYSR).
    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override { writeRegister(offset, value); }
    void writeRegister(uint32_t offset, uint32_t word);

    // Powers the PE of the affinity (bits 23-0) on; reason 0 for a PPONR write, 1 for a wake-up.
    // Answers the affinity, 0x00FFFFFF when it is on already, 0xFFFFFFFF when no PE has it.
    uint32_t setCoreState(uint32_t value, uint32_t reason);
    // Marks the cluster of the affinity for power-off; the cores already in standby go off now.
    uint32_t requestClusterOff(uint32_t value);

    // The power sequences.
    void applyStartupPower(uint32_t reason);
    void enterSystemReset();

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    void clearRegisterState() override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    void behaviour_terminate() override;
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    void* registerStorage(uint32_t row) override { return row < 5 ? &registers_[row] : nullptr; }

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kCpuAffinities{*this, "CPU-affinities"};
    const ParameterId kStartup{*this, "startup"};
    const ParameterId kAvailableMask{*this, "CPU-available-mask"};
    const ParameterId kLockStep{*this, "enable_lock_step"};
    const ParameterId kAffinityShifted{*this, "Affinity-shifted"};
    const ParameterId kUsePchannel{*this, "use_pchannel_for_threads"};
    const ParameterId kUseInClusterPpu{*this, "use_in_cluster_ppu"};

    enum InputSignal : uint32_t { STANDBYWFI = 0, STANDBYWFIL2 = 1, DBGNOPWRDWN = 2, WAKEREQUEST = 3, SYSTEMRESETREQ = 4 };
    enum OutputSignal : uint32_t { CPUPORESET = 0, L2RESET = 1, SYSTEMRESET = 2 };
    struct PpuTransition
    {
        uint32_t kind; // 8 on, 0 off
        uint32_t statusIndex;
        uint32_t cluster;
    };

    // Port behaviours.
    pv::Tx_Result readAccess(pv::ReadTransaction tx);
    pv::Tx_Result writeAccess(pv::WriteTransaction tx);
    void onStandbyWfi(int32_t coreNumber, mn::Signal::State state);
    void onStandbyWfiL2(int32_t cluster, mn::Signal::State state);
    void onWakeRequest(int32_t listPosition, mn::Signal::State state);
    void onSystemResetRequest(mn::Signal::State state);
    void onPactive(int32_t coreNumber, uint32_t value);
    uint32_t onPollTimer();
    uint32_t onResetTimer();
    uint32_t onPpuTransitionTimer();
    uint32_t onSystemResetRequestTimer();

    void declareTraceSources();
    void releaseTraceSources();
    void buildCoreTable();
    const CoreRecord* findRecord(uint32_t affinity) const;
    // The status index of the PE whose affinity's bits 23-0 are w24, or -1.
    int64_t findByAffinity24(uint32_t w24) const;
    uint32_t clusterOf(uint32_t affinity) const { return (affinity >> (8 * clusterLevel_)) & 0xFF; }
    std::vector<uint32_t> coresWithNumber(uint32_t coreNumber) const;
    std::vector<uint32_t> selectAvailableAffinities(uint32_t shift, uint64_t mask,
                                                    const std::vector<uint32_t>& parsed) const;

    // The record of a status index, or null after an error naming the direction.
    const CoreRecord* physicalCore(uint32_t statusIndex, bool on);
    // The core's power channel when threads are switched through it and it is bound, else null.
    PChannel_39* powerChannel(uint32_t coreNumber) const;
    // Drives the core's reset output, or warns that there is none.
    void driveCoreReset(uint32_t coreNumber, bool on, const char* what);
    void powerOffCore(uint32_t statusIndex, uint32_t cluster, bool reportDenial);
    void powerOnCore(uint32_t statusIndex, uint32_t cluster);
    void switchThread(uint32_t statusIndex, bool on);
    void powerOffThread(uint32_t statusIndex) { switchThread(statusIndex, false); }
    void powerOnThread(uint32_t statusIndex) { switchThread(statusIndex, true); }
    void setStandby(uint32_t statusIndex, mn::Signal::State state);
    // Powers off a core in standby whose power-off is pending (a core or a cluster request).
    void completePowerOff(uint32_t statusIndex);
    void updateStatus(uint32_t statusIndex);
    void requestPpuPolicy(uint32_t statusIndex, uint32_t policy, uint32_t cluster, bool core);
    uint32_t readPpuStatus(uint32_t statusIndex, uint32_t cluster, bool core);
    void queuePpuTransition(uint32_t kind, uint32_t statusIndex, uint32_t cluster);
    void assertL2Reset(uint32_t cluster);

    // Outputs; an element beyond the port array counts as unbound.
    Signal_39* output(const char* name, uint32_t index) const;
    bool outputBound(const char* name, uint32_t index) const;
    void drive(const char* name, uint32_t index, OutputSignal signal, mn::Signal::State state);
    void fireOutput(OutputSignal signal, uint32_t index, bool asserted);
    void fireInput(InputSignal signal, uint32_t index, bool asserted);
    bool flag(uint32_t id) const { return parameterBits(id) != 0; }
    std::string text(uint32_t id);

    // Internal ports.
    PVTransactionMaster_39 utilityBusControl_[kClusterPorts];
    TimerCallback_39 timerCallback_, resetCallback_, ppuTransitionCallback_, sysResetRequestCallback_;
    PVDevice_39 device_;
    TimerControl_39 timerControl_;
    Component_ClockTimerThread* timerReset_ = nullptr;
    Component_ClockTimerThread* timerPpuTransition_ = nullptr;
    Component_ClockTimerThread* timerSysResetRequest_ = nullptr;

    // Settings read at init.
    bool useInClusterPpu_ = false;
    bool usePchannel_ = false;

    // Built by init.
    std::map<uint32_t, CoreRecord> coreTable_;
    std::vector<uint32_t> affinities_;
    std::vector<uint32_t> status_;
    std::vector<uint32_t> startup_, wildcards_;
    std::map<uint32_t, uint32_t> operatingMode_;
    std::map<uint32_t, uint32_t> inClusterPosition_;
    pv::RandomContextTransactionGenerator* generators_[kClusterPorts] = {};
    uint32_t threadsPerCore_ = 1;
    uint32_t clusterLevel_ = 1;
    uint32_t clusterCount_ = 1;
    uint32_t coreOnBits_ = 0x20000000;
    uint32_t allOnBits_ = 0x60000000;

    std::deque<PpuTransition> ppuQueue_;
    std::map<uint32_t, uint32_t> pendingCorePolicy_, pendingCoreCluster_, pendingClusterPolicy_;
    SignalStateQueue systemResetRequests_;
    uint32_t registers_[5] = {};

    mn::EventSource<bool, uint32_t, bool, uint32_t>* registerReadTrace_ = nullptr;
    mn::EventSource<bool, uint32_t, bool, uint32_t>* registerWriteTrace_ = nullptr;
    mn::EventSource<uint32_t, uint32_t, uint32_t>* statusTrace_ = nullptr;
    mn::EventSource<uint32_t, uint32_t, bool>* inputTrace_ = nullptr;
    mn::EventSource<uint32_t, uint32_t, bool>* outputTrace_ = nullptr;
    bool ownsTraceSources_ = true;
};

} // namespace Dorn_Kestr_Plxv8R_NMS

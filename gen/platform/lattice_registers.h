// The interconnect's programmer-visible register file: a 64 KiB window of control and
// identification registers, five slave-interface register sets, a cycle counter and four
// performance counters over the interconnect's published event sources.
//
//   0x0000 Control and ID   0x1000-0x5FFF slave interfaces 0-4   0x9000 cycle counter
//   0xA000-0xDFFF performance counters 0-3   everything else reserved
//
// Control override, speculation control, status, imprecise errors, snoop control and shareable
// override live in the interconnect and are reached through its control interface; the rest is
// held here. Bus accesses must be single-beat device accesses of at most a word (reads) or of a
// word (writes); Non-secure accesses reach the control and slave-interface registers only while
// SecureAccess bit 0 is set.
#pragma once

#include "cache/interconnect/lattice_control.h"
#include "framework/component/scheduler_access.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"
#include "trace/event_source.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mn {
class ClockDivider;
class ComponentTrace;
} // namespace mn

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_LatticeRegisters : public GeneratedComponent
{
public:
    Component_LatticeRegisters(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_LatticeRegisters() override;
    static const ComponentDescription& description() { return LatticeRegisters_description; }

    static const uint32_t kEventSources = 256;
    static const uint32_t kRegisters = 78;
    static const uint32_t kSlaveInterfaces = 5;
    static const uint32_t kEventCounters = 4;

    struct RegisterReadResult
    {
        uint32_t value;
        bool violation; // refused for security: the bus read aborts
    };

    // The register file by offset in the window. A debug read does not advance state that bus
    // reads advance (the interconnect's pending change). A write answers true when it was
    // refused for security, and then changed nothing.
    RegisterReadResult registerRead(uint64_t offset, bool isDebug, bool isNonSecure);
    bool registerWrite(uint64_t offset, uint32_t value, bool isNonSecure);
    // The debugger's access: secure, never refused, nothing traced.
    uint32_t registerRead(uint32_t offset) override { return registerRead(offset, true, false).value; }
    void registerWrite(uint32_t offset, uint32_t value) override { registerWrite(uint64_t(offset), value, false); }

    // The bus side of the window: the access rules, then the register file; traced when valid.
    // By reference: the slot calls it with the slave's own record, read field by field, never copied.
    pv::Tx_Result busRead(const pv::ReadTransaction& tx);
    // busRead() past its aligned word: the access rules with their diagnostics.
    [[gnu::noinline]] pv::Tx_Result busReadGeneral(pv::ReadTransaction tx);
    // The aligned word's read when it is refused or traced.
    [[gnu::noinline]] pv::Tx_Result finishRead(uint64_t address, const RegisterReadResult& r, uint8_t* data);
    pv::Tx_Result busWrite(pv::WriteTransaction tx);

    // Creates the two register trace sources, owned by trace when given (else by this
    // component); later calls do nothing. The composite calls it at init with its trace.
    void defineTraceSources(mn::ComponentTrace* trace);
    mn::EventSource<uint32_t, uint32_t>* readTrace() const { return readTrace_; }
    mn::EventSource<uint32_t, uint32_t>* writeTrace() const { return writeTrace_; }

    // The source published under an event number, or null.
    mn::EventSourceBase* eventSource(uint32_t index) const
    {
        return index < kEventSources ? eventSources_[index] : nullptr;
    }
    Component_ClockTimerThread* clockTimer() const { return clockTimer_; }
    // The interconnect's control interface as reset obtained it, or null.
    LatticeInterconnect::control_if* controlInterface() const { return controlInterface_; }
    bool cycleCounterRunning() const { return cycleCounterRunning_; }
    // The cycle counter's count now.
    uint32_t cycleCount();

    // The register reset: identification values by revision, everything else 0, the event-source
    // table emptied and the cycle counter stopped.
    void resetRegisters();

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    void clearRegisterState() override;
    uint32_t afterParameterWrite(uint32_t id, uint64_t written) override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    void behaviour_terminate() override;
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    void* registerStorage(uint32_t row) override { return row < kRegisters ? &storage_[row] : nullptr; }

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kLogEnabledId{*this, "log_enabled"};
    const ParameterId kRevisionId{*this, "revision"};

    class EventCounter;
    friend class EventCounter;

    // registerRead() itself, in line in the bus read.
    [[gnu::always_inline]] RegisterReadResult readRegister(uint64_t offset, bool isDebug, bool isNonSecure);
    int32_t logLevel() const { return logLevel_; }
    void refreshLogLevel();
    // "<full name>: " text, on standard error.
    void log(const std::string& text) const;
    // "<full name>: " text "0x%08x\n", on standard error.
    void logValue(const std::string& text, uint32_t value) const;
    // Whether the control interface is there; reports an access before reset once.
    bool haveControl();
    // A read refused for security: its diagnostic, and DECODEABORT.
    pv::Tx_Result refuseRead(uint64_t address);
    void reportUninitialised();

    [[gnu::always_inline]] uint32_t readControl(uint32_t offset, bool isDebug, bool isNonSecure, bool& violation);
    void writeControl(uint32_t offset, uint32_t value);
    uint32_t readSlave(uint32_t i, uint32_t offset);
    void writeSlave(uint32_t i, uint32_t offset, uint32_t value);
    uint32_t readCycleCounter(uint32_t offset);
    void writeCycleCounter(uint32_t offset, uint32_t value);
    uint32_t readEventCounter(uint32_t c, uint32_t offset);
    void writeEventCounter(uint32_t c, uint32_t offset, uint32_t value);
    void writePerformanceMonitorControl(uint32_t value);

    // The cycle counter counts the divided clock's ticks from the simulated time gone since it
    // started, tick for tick as a timer expiring every tick would; one timer armed at the next wrap
    // (or half a lap ahead) brings the wrap's flag and report on time. Reads catch up first.
    uint64_t schedulerNow() const;
    uint64_t dividedClockPeriod() const;
    void catchUpCycleCount();
    uint32_t ticksToWrap() const;
    void armWrapTimer();
    void setCycleCount(uint32_t value);
    void updateCycleCounterRunState();
    // Cancels the timer.
    void stopCycleCounter();
    uint32_t cycleTimerExpired();
    void setDividerRatio(bool by64);

    void publishEventSource(uint32_t index, mn::EventSourceBase* source);
    void resetInput(mn::Signal::State state);
    void counterOverflowed(uint32_t c);
    void obtainControlInterface();
    void releaseTraceSources();

    Component_ClockTimerThread* clockTimer_ = nullptr;
    mn::ClockDivider* divider_ = nullptr;
    mn::SchedulerInterface* scheduler_ = nullptr;
    PVDevice_39 device_;
    ClockRateControl_39 rateControl_;

    LatticeInterconnect::control_if* controlInterface_ = nullptr;
    bool controlInterfaceInitialised_ = false;
    bool warnedMissingControl_ = false;
    int32_t logLevel_ = 1; // "log_enabled", kept in step with the parameter

    uint32_t secureAccess_ = 0;
    uint32_t performanceMonitorControl_ = 0;
    uint32_t peripheralId_[9] = {}; // PeripheralID4, PeripheralID0-3, ComponentID0-3
    struct SlaveInterface
    {
        uint32_t readQoSOverride, writeQoSOverride, qosControl, maxOT, targetLatency, latencyRegulation, qosRange;
    };
    SlaveInterface slaveInterface_[kSlaveInterfaces] = {};

    uint32_t cycleCount_ = 0; // at lastTick_ while running
    uint64_t lastTick_ = 0;   // scheduler time of the last tick counted
    uint64_t period_ = 0;     // scheduler ticks per divided clock tick; 0 without a clock
    uint32_t cycleCountControl_ = 0;
    uint32_t cycleCountOverflow_ = 0;
    bool cycleCounterRunning_ = false;
    bool dividedBy64_ = false;

    std::unique_ptr<EventCounter> eventCounters_[kEventCounters];
    mn::EventSourceBase* eventSources_[kEventSources] = {};

    mn::ComponentTrace* trace_ = nullptr;
    mn::EventSource<uint32_t, uint32_t>* readTrace_ = nullptr;
    mn::EventSource<uint32_t, uint32_t>* writeTrace_ = nullptr;
    bool ownsTraceSources_ = false;

    uint32_t storage_[kRegisters] = {}; // the debug table's storage words; the handlers never use them
};

} // namespace Dorn_Kestr_Plxv8R_NMS

// The system counter: the shared 64-bit count that the generic timers and the generic watchdog
// compare against. Software programs it through a control frame (enable, scale, set, identify)
// and reads it through a read-only frame; timers reach it through the master end of the counter
// protocol. The count is never incremented: it is derived, when read, from the remaining time of
// a 64-bit sub-timer started so as to expire when the count wraps. Two further sub-timers call
// the timers back at the counts they asked for. All six sub-timers exist; use_real_time picks
// the host-time set of three instead of the simulated-time set.
//
// Control frame (CNTControlBase, "pvbus_control_s"):
//   0x000 CNTCR     control: EN bit 0, HDBG bit 1, SCEN bit 2, FCREQ bit 8
//   0x004 CNTSR     status: FCACK bit 8                                          read-only
//   0x008 CNTCV_LO  count, low half; written only while stopped (an 8-byte access covers both)
//   0x00C CNTCV_HI  count, high half; written only while stopped
//   0x010 CNTSCR    scale, 8.24 fixed point; written only while stopped
//   0x01C CNTID     1 with counter scaling                                       read-only
//   0x020 CNTFID0   frequency table entry 0
//   0x0C0 CNTENCR, 0x0C8/0x0CC CNTSAMPVAL_L/U, 0x0D0 CNTINCR   with has_additional_registers
//   0xFD0-0xFFC     CounterID0-11, one identification byte each                  read-only
// Read frame (CNTReadBase, "pvbus_read_s"): 0x000 CNTCV_LO, 0x004 CNTCV_HI, 0xFD0-0xFFC IDs.
#pragma once

#include "bus/pvbusslave.h"
#include "framework/connect/clock_ports.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/timers/counter_interface.h"
#include "trace/trace_source.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mn {
class ClockTimer64;
}
class RealtimeClockTimer;
class MemoryMappedCounterModuleDebug;
class MemoryMappedCounterModuleZumo;
class MemoryMappedCounterModuleVantor;

class MemoryMappedCounterModule : public mn::Component
{
public:
    enum Frame
    {
        ControlFrame,
        ReadFrame
    };

    // Parameter values, read once at construction; their identifiers are the positions 0 to 13.
    struct Config
    {
        bool non_arch_start_at_default = false;
        uint32_t base_frequency = 100000000;
        bool use_real_time = false;
        uint32_t non_arch_fixed_frequency = 0;
        uint32_t cntcidr0123_C = 0;
        uint32_t cntpidr0123_C = 0;
        uint32_t cntpidr4567_C = 0;
        uint32_t cntcidr0123_R = 0;
        uint32_t cntpidr0123_R = 0;
        uint32_t cntpidr4567_R = 0;
        bool readonly_is_WI = false;
        uint32_t diagnostics = 0;
        bool has_counter_scaling = false;
        bool has_additional_registers = false;
    };
    static const uint32_t kParameterCount = 14;
    static const uint32_t kUnitScale = 0x01000000; // 1.0 in 8.24 fixed point

    // The architectural-message source fired when software does what the architecture leaves
    // UNKNOWN; the access is refused.
    class traceUnknown_t : public trace_source_t<void(trace_fixed_length_string<64>)>
    {
    public:
        void declareFields() override;
    };

    // The two bus frames' device interfaces.
    class ControlInterface : public pv::pvbusslave_t::device_if
    {
    public:
        explicit ControlInterface(MemoryMappedCounterModule& m) : module_(m) {}
        pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override;
        pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override;
        pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
        pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
        uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0xFFFFFFFFu; }

    private:
        MemoryMappedCounterModule& module_;
    };
    class ReadInterface : public pv::pvbusslave_t::device_if
    {
    public:
        explicit ReadInterface(MemoryMappedCounterModule& m) : module_(m) {}
        pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override;
        pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override;
        pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
        pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
        uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0xFFFFFFFFu; }

    private:
        MemoryMappedCounterModule& module_;
    };

    MemoryMappedCounterModule(const std::string& instanceName, mn::SimulationContext* context,
                              const mn::Params& params);
    ~MemoryMappedCounterModule() override;

    // Register-level operations, shared by the bus and the debug adapters: (present, value).
    std::pair<bool, uint32_t> readRegister32(uint32_t offset, Frame frame);
    // As the 32-bit read, except that the count registers at the frame's first count offset give
    // the whole 64-bit count.
    std::pair<bool, uint64_t> readRegister64(uint32_t offset, Frame frame);
    // Only the control frame is writable; false when the write was refused.
    bool writeControlRegister(uint32_t offset, uint32_t value);
    // Lists the registers of both frames to a debug adapter, in the order debuggers show them.
    void describeRegisters(MemoryMappedCounterModuleDebug& sink) const;

    // The counter protocol's master behaviours.
    uint64_t getCounterValue();
    void requestSignalUpdate(uint64_t at);
    void requestEventUpdate(uint64_t at);

    // The count: the stored count while stopped, else the running count held up by the floor.
    uint64_t currentCount();
    uint64_t runningCount();
    bool isRunning();
    void moduleReset();
    // The targets still waiting for a signal update and for an event update.
    size_t waitingSignalTargets() const { return signal_.targets.size(); }
    size_t waitingEventTargets() const { return event_.targets.size(); }

    const Config& config() const { return config_; }
    traceUnknown_t& traceUnknown() { return traceUnknown_; }
    MemoryMappedCounterModuleZumo* zumo() const { return zumo_.get(); }
    MemoryMappedCounterModuleVantor* vantor() const { return vantor_.get(); }
    // The parameter of identifier id as the debug adapters show it (booleans 0 or 1); false for
    // an unknown identifier.
    bool parameterValue(uint64_t id, uint64_t& value) const;

    pv::pvbusslave_t pvbus_control_s;
    pv::pvbusslave_t pvbus_read_s;
    mn::ClockSignal clk_in;
    mn::CounterInterface cntvalueb;
    mn::Signal counter_reset;

private:
    // One sub-timer of the selected set, called directly.
    struct SubTimer
    {
        mn::ClockTimer64* clock = nullptr;
        RealtimeClockTimer* host = nullptr;
        bool set(uint64_t ticks);
        void cancel();
        bool isSet();
        uint64_t remaining();
    };
    // The queue of one kind of update request, with its sub-timer and callback.
    // Each target is kept once: equal targets are answered by one update anyway, and a program
    // that writes the same far compare value again and again (to park its timer) must not fill
    // the memory with copies that only wait to be answered together.
    struct UpdateQueue
    {
        std::set<uint64_t> targets; // the target counts, smallest first
        SubTimer* timer = nullptr;
        bool inExpiry = false;
        mn::SlaveConnector<void()>* callback = nullptr;
        void push(uint64_t at) { targets.insert(at); }
        uint64_t top() const { return *targets.begin(); }
        void pop() { targets.erase(targets.begin()); }
        bool empty() const { return targets.empty(); }
    };
    // Freezes the count for one access or callback, restoring the outer one at its end.
    class Snapshot
    {
    public:
        explicit Snapshot(MemoryMappedCounterModule& m);
        ~Snapshot();

    private:
        MemoryMappedCounterModule& m_;
        uint64_t value_;
        bool held_;
    };

    void readParameters(const mn::Params& params);
    void buildSubTimers(const std::string& instanceName, mn::SimulationContext* context);
    void buildDebugAdapters(const std::string& instanceName, mn::SimulationContext* context,
                            const mn::Params& params);

    void writeCNTCR(uint32_t value);
    void writeCNTFID0(uint32_t value);
    void writeCNTINCR(uint32_t value);
    void writeWholeCount(uint64_t value);
    void start();
    void stop();
    void sendFrequency();
    bool scalingApplies() const;
    uint64_t scaled(uint64_t raw) const;
    // Sub-timer ticks from now until the running count reaches target; 0 when reached, all
    // ones when never.
    uint64_t ticksUntil(uint64_t target);
    void request(UpdateQueue& q, uint64_t at);
    void schedule(UpdateQueue& q);
    uint64_t expiry(UpdateQueue& q);
    uint64_t mainExpired();
    uint64_t signalExpired() { return expiry(signal_); }
    uint64_t eventExpired() { return expiry(event_); }
    void notify(UpdateQueue& q);
    void counterResetSignal(mn::Signal::State state);
    void controlInit();
    void controlReset(int level);
    void fireUnknown(const char* reason);
    // "<hierarchical name>: <text>" at informational severity.
    void diagnostic(const std::string& text);
    uint32_t identificationByte(uint32_t offset, Frame frame) const;

    Config config_;
    traceUnknown_t traceUnknown_;
    std::unique_ptr<MemoryMappedCounterModuleZumo> zumo_;
    std::unique_ptr<MemoryMappedCounterModuleVantor> vantor_;

    uint32_t CNTCR = 0;
    uint32_t CNTSR = 0;
    uint32_t CNTENCR = 0;
    uint32_t CNTINCR = 0;
    uint32_t CNTFID0 = 0;
    uint32_t CNTSCR = 0;
    uint32_t appliedScale_ = kUnitScale;
    uint32_t CNTID = 0;
    bool enabled_ = false;
    uint64_t storedCount_ = 0;
    uint64_t floor_ = 0;
    uint64_t snapshot_ = 0;
    bool snapshotHeld_ = false;

    ControlInterface controlInterface_;
    ReadInterface readInterface_;
    std::unique_ptr<mn::ClockTimer64> clockTimers_[3];      // main, signal, event
    std::unique_ptr<RealtimeClockTimer> hostTimers_[3];     // main, signal, event
    SubTimer main_, signalTimer_, eventTimer_;
    UpdateQueue signal_, event_;
};

class MemoryMappedCounterModuleDescription : public kt_peripherals::PeripheralDescription
{
public:
    MemoryMappedCounterModuleDescription() : PeripheralDescription("unreleased") {}
    void describe() override;
};

class MemoryMappedCounterModuleComponentFactory
    : public kt_peripherals::PeripheralFactory<MemoryMappedCounterModule, MemoryMappedCounterModuleDescription>
{
};

mn::ComponentFactory* MemoryMappedCounterModule_GetFactory();

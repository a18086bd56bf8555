// The memory-mapped view of the generic timer: a control frame (CNTCTLBase) that sets the
// reported frequency and decides which frames Non-secure software and which register groups
// each frame may use, and up to eight physical timer frames, each reachable through a full view
// (CNTBase n) and an EL0 view (CNTEL0Base n). The count comes from a system counter over the
// counter protocol; a frame asks the counter for a callback at its compare value and raises
// "cntpsirq"[n] when the count has reached it, or at once when enabled with the count past it.
//
// Control frame: 0x000 CNTFRQ, 0x004 CNTNSAR, 0x008 CNTTIDR, 0x040 + 4n CNTACR<n>, IDs at 0xFD0.
// Timer frame:   0x00 CNTPCT, 0x08 CNTVCT, 0x10 CNTFRQ, 0x14 CNTEL0ACR, 0x20 CNTP_CVAL,
//                0x28 CNTP_TVAL, 0x2C CNTP_CTL, 0x40 CNTP_AIVAL, 0x48 CNTP_AIVAL_RELOAD,
//                0x4C CNTP_AIVAL_CTL, 0x50 CNTP_CFG, IDs at 0xFD0.
#pragma once

#include "bus/bus_port.h"
#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/timers/counter_interface.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace MemoryMappedGenericTimer_NS {

class MemoryMappedGenericTimer;

// Lists no registers: the frames are reached through the bus.
class MemoryMappedGenericTimer_Zumo : public kt::ZumoInterface
{
public:
    MemoryMappedGenericTimer_Zumo(MemoryMappedGenericTimer* timer, mn::SimulationContext* context);
    MemoryMappedGenericTimer* timer() const { return timer_; }

private:
    MemoryMappedGenericTimer* timer_;
};

class MemoryMappedGenericTimer : public mn::Component
{
public:
    static const uint32_t kMaxFrames = 8;

    MemoryMappedGenericTimer(const std::string& instanceName, mn::SimulationContext* context,
                             const mn::Params& params);
    ~MemoryMappedGenericTimer() override;

    pv::Bus pvbus_ctlbase_s;
    pv::Bus pvbus_base_s[kMaxFrames];
    pv::Bus pvbus_el0base_s[kMaxFrames];
    mn::Signal cntpsirq[kMaxFrames];
    mn::Signal timer_reset;
    mn::CounterInterface cntvalueb;

    // The bus side; debug accesses take the same paths. A frame index below 8 is the full view
    // of that frame, 8 + n the EL0 view of frame n.
    pv::Tx_Result controlRead(pv::ReadTransaction tx);
    pv::Tx_Result controlWrite(pv::WriteTransaction tx);
    pv::Tx_Result frameRead(int32_t index, pv::ReadTransaction tx);
    pv::Tx_Result frameWrite(int32_t index, pv::WriteTransaction tx);

    // The counter protocol's slave behaviours.
    void signalUpdate();
    void setEnabled(bool enabled);
    void eventUpdate();

    uint32_t numTimers() const { return num_timers_; }
    MemoryMappedGenericTimer_Zumo* zumo() const { return zumo_.get(); }

private:
    struct TimerFrame
    {
        uint32_t cvalLo = 0, cvalHi = 0;
        uint32_t aivalLo = 0, aivalHi = 0;
        uint32_t reload = 0;
        bool enable = false, autoIncrement = false, imask = false, istatus = false, asserted = false;
        uint64_t cval() const { return uint64_t(cvalHi) << 32 | cvalLo; }
        uint64_t aival() const { return uint64_t(aivalHi) << 32 | aivalLo; }
    };
    // The result of one register read or write in a frame.
    enum class Outcome
    {
        Done,
        Blocked, // refused by CNTACR
        Invalid, // no register there
        ReadOnly
    };

    void readParameters(const mn::Params& params);
    void createBusSlaves(const mn::Params& params, mn::SimulationContext* context);
    void controlInit();
    void controlReset(int level);
    void timerResetSignal(mn::Signal::State state);
    void reset();

    bool frameAccessRefused(uint32_t n, const pv::MemoryAttributes* attributes) const;
    bool cntacr(uint32_t n, uint32_t bit) const;
    bool el0Allowed(uint32_t n, uint32_t offset, bool isWrite) const;
    Outcome readFrameRegister(uint32_t n, uint32_t offset, bool wide, uint64_t& value);
    Outcome writeFrameRegister(uint32_t n, uint32_t offset, bool wide, uint64_t value);
    uint32_t controlRegister(uint32_t offset, bool nonSecure) const;
    void compareUpdate(uint32_t n, uint64_t value);
    void writeCTL(uint32_t n, uint32_t value);
    void writeAIVAL_CTL(uint32_t n, uint32_t value);
    void drive(uint32_t n, bool assert);
    // Sets ISTATUS and raises the line unless masked, when enabled frame n's compare value is reached.
    void fireIfDue(uint32_t n, uint64_t count);
    bool bound(uint32_t n);
    uint64_t count();

    // Lines of the diagnostics levels: trace() to the standard output, warn() as a warning
    // through the component's message output; both begin with the short instance name.
    void trace(const std::string& text) const;
    void warn(const std::string& text);
    std::string frameName(uint32_t n) const { return name_ + ": CNTBase" + std::to_string(n); }

    uint32_t diagnostics_ = 0;
    uint32_t num_timers_ = 1;
    std::string frame_security_;
    uint32_t cntel0acr_implemented_ = 0;
    bool bypass_ctlbase_ = false;
    std::string name_; // the hierarchical name after its first level

    uint32_t CNTFRQ = 0;
    uint32_t CNTNSAR = 0;
    uint32_t CNTTIDR = 0;
    uint32_t CNTACR[kMaxFrames] = {};
    uint32_t CNTEL0ACR[kMaxFrames] = {};
    uint32_t nsarWritable_ = 0;
    uint32_t nsarFixed_ = 0;
    TimerFrame frames_[kMaxFrames];
    std::map<uint32_t, std::string> readOnlyNames_;

    pv::Device ctlDevice_;
    pv::Device baseDevice_[kMaxFrames];
    pv::Device el0Device_[kMaxFrames];
    std::unique_ptr<MemoryMappedGenericTimer_Zumo> zumo_;
};

class MemoryMappedGenericTimerDescription : public kt_peripherals::PeripheralDescription
{
public:
    void describe() override;
};

class MemoryMappedGenericTimer_Factory
    : public kt_peripherals::PeripheralFactory<MemoryMappedGenericTimer, MemoryMappedGenericTimerDescription>
{
};

} // namespace MemoryMappedGenericTimer_NS

mn::ComponentFactory* MemoryMappedGenericTimer_GetFactory();

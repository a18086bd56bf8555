// The two-stage generic watchdog: a control frame and a refresh frame, each a 4 KiB register
// block on its own bus slave port. It never schedules time itself: at every refresh it asks the
// system counter (over the counter protocol) for a callback at count + WOR; a callback that finds
// the count at or past WCV raises WS0 and asks again one offset interval on, and a further one
// with WS0 still raised raises WS1.
//
// Control frame: 0x000 WCS (EN bit 0, WS0 bit 1, WS1 bit 2), 0x008 WOR low, 0x00C WOR high
//                (architecture 1), 0x010 WCV low, 0x014 WCV high, 0xFCC W_IIDR, IDs at 0xFD0.
// Refresh frame: 0x000 WRR, 0xFCC W_IIDR, IDs at 0xFD0.
#pragma once

#include "bus/bus_port.h"
#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/timers/counter_interface.h"

#include <cstdint>
#include <memory>
#include <string>

namespace MemoryMappedGenericWatchdog_NS {

class MemoryMappedGenericWatchdog_Zumo : public kt::ZumoInterface
{
public:
    explicit MemoryMappedGenericWatchdog_Zumo(mn::SimulationContext* context)
        : kt::ZumoInterface("MemoryMappedGenericWatchdog", context)
    {
    }
};

class MemoryMappedGenericWatchdog : public mn::Component
{
public:
    enum class Frame
    {
        Control,
        Refresh
    };

    MemoryMappedGenericWatchdog(const std::string& instanceName, mn::SimulationContext* context,
                                const mn::Params& params);
    ~MemoryMappedGenericWatchdog() override;

    pv::Bus ctl_pvbus_s;
    pv::Bus ref_pvbus_s;
    mn::Signal WS0;
    mn::Signal WS1;
    mn::Signal reset_in;
    mn::CounterInterface cntvalueb;

    // The bus side; debug accesses take the same paths, with the same effects.
    pv::Tx_Result controlRead(pv::ReadTransaction tx) { return frameRead(Frame::Control, tx); }
    pv::Tx_Result controlWrite(pv::WriteTransaction tx);
    pv::Tx_Result refreshRead(pv::ReadTransaction tx) { return frameRead(Frame::Refresh, tx); }
    pv::Tx_Result refreshWrite(pv::WriteTransaction tx);

    // The counter protocol's slave behaviours.
    void signalUpdate();
    void setEnabled(bool enabled);
    void eventUpdate();

    uint64_t identification() const;

private:
    pv::Tx_Result frameRead(Frame frame, pv::ReadTransaction tx);
    void readParameters(const mn::Params& params);
    void createBusSlaves(const mn::Params& params, mn::SimulationContext* context);
    void controlInit();
    void controlReset(int level);
    void resetSignal(mn::Signal::State state);
    void watchdogReset();
    void refresh();
    void requestAt(uint64_t value);
    uint64_t count();
    uint64_t offset() const { return uint64_t(WOR_hi) << 32 | WOR_lo; }
    uint64_t compareValue() const { return uint64_t(WCV_hi) << 32 | WCV_lo; }
    void setCompare(uint64_t v)
    {
        WCV_lo = static_cast<uint32_t>(v);
        WCV_hi = static_cast<uint32_t>(v >> 32);
    }

    // Common steps of a bus access: the trace, the security and the width checks. Returns true
    // with result set when the access ends there.
    bool screen(Frame frame, bool isWrite, uint64_t address, uint64_t width, uint64_t data,
                const pv::MemoryAttributes* attributes, uint8_t* readData, pv::Tx_Result& result);
    // A register of either frame by its word offset; false for an offset neither frame has.
    bool readRegister(Frame frame, uint32_t offset, uint64_t& value);
    void reservedAddress();
    void warn(const std::string& text) { message(name_ + text, 0); }

    bool NONSECURE_ = false;
    uint32_t product_id_ = 0;
    uint32_t diagnostics_ = 0;
    uint32_t arch_version_ = 0;
    bool secureOnly_ = true;
    std::string name_; // the last level of the instance name

    uint32_t WCS = 0;
    uint32_t WOR_lo = 0, WOR_hi = 0;
    uint32_t WCV_lo = 0, WCV_hi = 0;

    pv::Device ctlDevice_;
    pv::Device refDevice_;
    std::unique_ptr<MemoryMappedGenericWatchdog_Zumo> zumo_;
};

class MemoryMappedGenericWatchdogDescription : public kt_peripherals::PeripheralDescription
{
public:
    void describe() override;
};

class MemoryMappedGenericWatchdog_Factory
    : public kt_peripherals::PeripheralFactory<MemoryMappedGenericWatchdog, MemoryMappedGenericWatchdogDescription>
{
};

} // namespace MemoryMappedGenericWatchdog_NS

mn::ComponentFactory* MemoryMappedGenericWatchdog_GetFactory();

/*
 * Models the watchdog's two register frames and drives its two output lines from a counter that
 * calls back on request. Bus accesses arrive at controlRead, controlWrite, refreshRead and
 * refreshWrite, pass through screen, and then read or change the registers. Enabling, writing WOR
 * and writing the refresh register all end in refresh, which computes a new compare value and asks
 * the counter for a callback. That callback enters at signalUpdate, which raises WS0 first and WS1
 * one interval later. WCS, WOR and WCV are the state these paths share, and the WS0 and WS1 bits
 * in WCS record which stage has been reached.
 */
#include "peripherals/timers/memory_mapped_generic_watchdog.h"

#include "bus/slave/bus_slave.h"
#include "framework/params/params.h"
#include "peripherals/common/register_access.h"

#include <cinttypes>
#include <cstdio>

namespace MemoryMappedGenericWatchdog_NS {

namespace {

using kt_peripherals::loadLittleEndian;
using kt_peripherals::storeLittleEndian;

// kWCS and kWRR share offset 0 because they belong to different frames, so an offset means nothing
// without its frame.
const uint32_t kWCS = 0x000, kWOR_LO = 0x008, kWOR_HI = 0x00C, kWCV_LO = 0x010, kWCV_HI = 0x014, kWRR = 0x000,
               kW_IIDR = 0xFCC;
const uint32_t kEN = 1u << 0, kWS0 = 1u << 1, kWS1 = 1u << 2;

std::string hex(uint64_t v)
{
    // Sixteen hex digits and the terminator are the longest result for 64 bits, so 24 characters
    // cannot truncate.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, v);
    return text;
}

} // namespace

MemoryMappedGenericWatchdog::MemoryMappedGenericWatchdog(const std::string& instanceName,
                                                         mn::SimulationContext* context, const mn::Params& params)
    : mn::Component(instanceName, context), zumo_(new MemoryMappedGenericWatchdog_Zumo(context))
{
    readParameters(params);
    name_ = getName();

    publishPort("ctl_pvbus_s", &ctl_pvbus_s);
    publishPort("ref_pvbus_s", &ref_pvbus_s);
    publishPort("WS0", &WS0);
    publishPort("WS1", &WS1);
    publishPort("reset_in", &reset_in);
    publishPort("cntvalueb", &cntvalueb);

    controlPort().init.bindBehaviour<&MemoryMappedGenericWatchdog::controlInit>(this);
    controlPort().reset.bindBehaviour<&MemoryMappedGenericWatchdog::controlReset>(this);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
    reset_in.setValue.bindBehaviour<&MemoryMappedGenericWatchdog::resetSignal>(this);
    cntvalueb.signalUpdate.bindBehaviour<&MemoryMappedGenericWatchdog::signalUpdate>(this);
    cntvalueb.setEnabled.bindBehaviour<&MemoryMappedGenericWatchdog::setEnabled>(this);
    cntvalueb.eventUpdate.bindBehaviour<&MemoryMappedGenericWatchdog::eventUpdate>(this);
    // Debug accesses use the same handlers, so a debugger's write to WCS or WRR restarts the
    // interval just as a software write does.
    ctlDevice_.read.bindBehaviour<&MemoryMappedGenericWatchdog::controlRead>(this);
    ctlDevice_.write.bindBehaviour<&MemoryMappedGenericWatchdog::controlWrite>(this);
    ctlDevice_.debugRead.bindBehaviour<&MemoryMappedGenericWatchdog::controlRead>(this);
    ctlDevice_.debugWrite.bindBehaviour<&MemoryMappedGenericWatchdog::controlWrite>(this);
    refDevice_.read.bindBehaviour<&MemoryMappedGenericWatchdog::refreshRead>(this);
    refDevice_.write.bindBehaviour<&MemoryMappedGenericWatchdog::refreshWrite>(this);
    refDevice_.debugRead.bindBehaviour<&MemoryMappedGenericWatchdog::refreshRead>(this);
    refDevice_.debugWrite.bindBehaviour<&MemoryMappedGenericWatchdog::refreshWrite>(this);

    createBusSlaves(params, context);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
}

MemoryMappedGenericWatchdog::~MemoryMappedGenericWatchdog() { removeZumoTarget(""); }

void MemoryMappedGenericWatchdog::readParameters(const mn::Params& params)
{
    mn::ParameterLookup(params, "NONSECURE").getBool(NONSECURE_);
    mn::ParameterLookup(params, "product_id").getU32(product_id_);
    mn::ParameterLookup(params, "diagnostics").getU32(diagnostics_);
    mn::ParameterLookup(params, "arch_version").getU32(arch_version_);
}

// Puts a bus slave between each outer port and its device. A transaction enters at ctl_pvbus_s or
// ref_pvbus_s, goes to the slave's pvbus_s and leaves by its "device" port to the handlers bound
// in the constructor, so the three arrays must keep the same order.
void MemoryMappedGenericWatchdog::createBusSlaves(const mn::Params& params, mn::SimulationContext* context)
{
    mn::ComponentFactory* factory = pv::BusSlave_GetFactory();
    const char* const names[2] = {"busctlbase", "busrefbase"};
    pv::Bus* from[2] = {&ctl_pvbus_s, &ref_pvbus_s};
    pv::Device* to[2] = {&ctlDevice_, &refDevice_};
    for (int k = 0; k < 2; ++k) {
        mn::Params sub = mn::selectSubParameters(params, names[k], false);
        // Set after the sub-parameters are selected, so it overrides a configured size and keeps
        // the slave at the 4 KiB that the handlers' 0xFFF mask expects.
        sub["size"] = "4096";
        auto* slave = static_cast<mn::Component*>(factory->instantiate(getFullName() + ":" + names[k], context, sub));
        addChild(slave);
        from[k]->connect(static_cast<pv::Bus*>(slave->findPort("pvbus_s")));
        slave->findPort("device")->connect(to[k]);
    }
    // The factory serves both slaves, so it is released only after the loop.
    factory->release();
}

// ---------------------------------------------------------------- init, reset, refresh, timeout

void MemoryMappedGenericWatchdog::controlInit()
{
    // Until this runs the member's default of true holds, so Non-secure accesses are refused
    // before init.
    secureOnly_ = !NONSECURE_;
    if (diagnostics_ != 0)
        message(name_ + ": device is configured " + (secureOnly_ ? "Secure" : "Non-Secure"), 1);
}

void MemoryMappedGenericWatchdog::controlReset(int) { watchdogReset(); }

void MemoryMappedGenericWatchdog::resetSignal(mn::Signal::State state)
{
    // Only the Set level resets; releasing the line does nothing.
    if (state == mn::Signal::Set)
        watchdogReset();
}

// Returns to the disabled state with both lines low. A callback already requested from the counter
// is not withdrawn; signalUpdate drops it because EN is now clear.
void MemoryMappedGenericWatchdog::watchdogReset()
{
    WCS = WOR_lo = WOR_hi = WCV_lo = WCV_hi = 0;
    if (mn::hasListener(WS0.setValue))
        WS0.setValue(mn::Signal::Clear);
    if (mn::hasListener(WS1.setValue))
        WS1.setValue(mn::Signal::Clear);
}

uint64_t MemoryMappedGenericWatchdog::count()
{
    // Without a counter the count stays 0, so a refresh then sets the compare value to the bare
    // offset.
    return cntvalueb.getCounterValue.isUnbound() ? 0 : cntvalueb.getCounterValue();
}

void MemoryMappedGenericWatchdog::requestAt(uint64_t value)
{
    if (!cntvalueb.requestSignalUpdate.isUnbound())
        cntvalueb.requestSignalUpdate(value);
}

// Starts a new first stage: both stage bits and lines are cleared, then the compare value becomes
// the present count plus WOR. With WOR = 100 at count 1000, WCV becomes 1100. It does not look at
// EN, so a WOR write while disabled also moves WCV and requests a callback, which signalUpdate
// then ignores.
void MemoryMappedGenericWatchdog::refresh()
{
    WCS &= ~(kWS0 | kWS1);
    WS0.setValue(mn::Signal::Clear);
    WS1.setValue(mn::Signal::Clear);
    setCompare(count() + offset());
    requestAt(compareValue());
}

// Handles the counter's callback. Continuing the case of WOR = 100 and WCV = 1100: at 1100 WS0
// rises and WCV becomes 1200; at 1200 WS0 is found set and WS1 rises.
void MemoryMappedGenericWatchdog::signalUpdate()
{
    if (diagnostics_ != 0)
        warn(std::string(": CounterInterface::signalUpdate() invoked: watchdog is ") +
             ((WCS & kEN) ? "enabled" : "disabled"));
    // Requests outlive a disable or a reset, so a callback may arrive with the watchdog off.
    if (!(WCS & kEN))
        return;
    // Woken before its time (the counter keeps a bounded number of targets): it asks again.
    if (count() < compareValue()) {
        requestAt(compareValue());
        return;
    }
    // Second stage. No further callback is requested, so both lines stay up until a refresh, a WCS
    // write or a reset clears them.
    if (WCS & kWS0) {
        WS1.setValue(mn::Signal::Set);
        WCS |= kWS1;
        return;
    }
    WS0.setValue(mn::Signal::Set);
    WCS |= kWS0;
    // The second interval runs from the count seen now, not from the old compare value: a callback
    // served at 1105 instead of 1100 moves the second stage to 1205.
    setCompare(count() + offset());
    requestAt(compareValue());
}

void MemoryMappedGenericWatchdog::setEnabled(bool enabled)
{
    // The counter's enable state is only traced; EN in WCS alone decides whether the watchdog
    // acts.
    if (diagnostics_ != 0)
        warn(std::string(": CounterInterface::setEnabled(") + (enabled ? "1" : "0") + ") has been invoked");
}

void MemoryMappedGenericWatchdog::eventUpdate()
{
    if (diagnostics_ != 0)
        warn(std::string(": CounterInterface::eventUpdate() unexpectedly invoked: watchdog is ") +
             ((WCS & kEN) ? "enabled" : "disabled"));
}

// ---------------------------------------------------------------- bus access

uint64_t MemoryMappedGenericWatchdog::identification() const
{
    // The cast comes before the shift because a 32-bit product_id moved up by 24 needs 56 bits.
    // For product_id 0x12 and arch_version 1 the sum is 0x1201043B.
    return (uint64_t(product_id_) << 24) + (uint64_t(arch_version_) << 16) + 0x43B;
}

void MemoryMappedGenericWatchdog::reservedAddress()
{
    message(name_ + " : Address 0xc is reserved in architecture version " + std::to_string(arch_version_), 0);
}

bool MemoryMappedGenericWatchdog::screen(Frame frame, bool isWrite, uint64_t address, uint64_t width, uint64_t data,
                                         const pv::MemoryAttributes* attributes, uint8_t* readData,
                                         pv::Tx_Result& result)
{
    // The trace shows the width as a power of two, so 8 bytes print as 3. Zero is handled apart
    // because the builtin is undefined for it.
    const uint32_t code = width == 0 ? 0 : static_cast<uint32_t>(__builtin_ctzll(width));
    if (diagnostics_ != 0) {
        std::string line = std::string(frame == Frame::Control ? ": Control Frame" : ": Refresh Frame") +
                            (isWrite ? " write" : " read") + " at offset 0x" + hex(address) +
                            ", width=" + std::to_string(code);
        if (isWrite)
            line += ", data=0x" + hex(data);
        warn(line);
    }
    // A refused Non-secure access is no bus error: a read returns zeros, a write is dropped, and
    // both answer OK. This comes before the width check, so even a misaligned one gets OK. An
    // access without attributes is not refused here.
    if (secureOnly_ && attributes != nullptr && attributes->isNonSecure()) {
        if (readData != nullptr)
            storeLittleEndian(readData, 0, width);
        result = pv::Tx_Result::OK;
        return true;
    }
    // Reads may be 1 to 8 bytes wide, control writes 4 or 8, refresh writes only 4.
    bool fits;
    if (!isWrite)
        fits = width >= 1 && width <= 8;
    else if (frame == Frame::Control)
        fits = width == 4 || width == 8;
    else
        fits = width == 4;
    // The order matters: a width of 0 fails fits first, so the modulo never divides by zero. An
    // 8-byte write at 0x014 aborts, since 0x14 % 8 is 4.
    if (!fits || address % width != 0) {
        if (diagnostics_ != 0)
            message("==> generating Abort", 0);
        result = pv::Tx_Result::ABORT;
        return true;
    }
    return false;
}

bool MemoryMappedGenericWatchdog::readRegister(Frame frame, uint32_t offset, uint64_t& value)
{
    static const uint32_t ids[8] = {0, 0xB0, 0x2B, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    if (offset == kW_IIDR) {
        value = identification();
        return true;
    }
    if (offset == 0xFD0) {
        value = 0x04;
        return true;
    }
    if (offset >= 0xFE0 && offset <= 0xFFC) {
        // Offset 0xFE8 gives k = 2 and so ids[2], 0x2B. Entry 0 of the table is never returned,
        // because that word differs between the frames.
        const uint32_t k = (offset - 0xFE0) / 4;
        value = k == 0 ? (frame == Frame::Control ? 0xB1 : 0xB0) : ids[k];
        return true;
    }
    // The refresh register reads as zero and is the last valid offset of its frame; other offsets
    // return false, also with value 0.
    if (frame == Frame::Refresh) {
        value = 0;
        return offset == kWRR;
    }
    switch (offset) {
    case kWCS: value = WCS; return true;
    case kWOR_LO: value = WOR_lo; return true;
    case kWOR_HI:
        if (arch_version_ == 1) {
            value = WOR_hi;
        } else {
            reservedAddress();
            value = 0;
        }
        return true;
    case kWCV_LO: value = WCV_lo; return true;
    case kWCV_HI: value = WCV_hi; return true;
    default: value = 0; return false;
    }
}

pv::Tx_Result MemoryMappedGenericWatchdog::frameRead(Frame frame, pv::ReadTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint32_t address = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    pv::Tx_Result result = pv::Tx_Result::OK;
    // Checked before screen, which writes zeros through this pointer when it refuses a read.
    if (tx.getData() == nullptr)
        return pv::Tx_Result::ABORT;
    if (screen(frame, false, address, width, 0, tx.attributes, tx.getData(), result))
        return result;
    const uint32_t word = address & ~3u;
    uint64_t value = 0;
    // An unknown offset only warns; the read still completes with zeros and OK.
    if (!readRegister(frame, word, value)) {
        // The control frame names the word, the refresh frame the address as given.
        if (frame == Frame::Control)
            warn(": Control Frame access(read) error: Invalid address 0x" + hex(word));
        else
            warn(": Refresh Frame access(read) error: Invalid address 0x" + hex(address));
    }
    // Only the identification word is wider than 32 bits.
    storeLittleEndian(tx.getData(), value, width);
    return pv::Tx_Result::OK;
}

pv::Tx_Result MemoryMappedGenericWatchdog::controlWrite(pv::WriteTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint32_t address = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    if (tx.getData() == nullptr)
        return pv::Tx_Result::ABORT;
    // Loaded before screen because the trace prints the data.
    const uint64_t data = loadLittleEndian(tx.getData(), width);
    pv::Tx_Result result = pv::Tx_Result::OK;
    if (screen(Frame::Control, true, address, width, data, tx.attributes, nullptr, result))
        return result;
    const uint32_t low = static_cast<uint32_t>(data);
    switch (address) {
    case kWCS:
        // The stage bits are never taken from the written data: refresh clears them when EN is
        // set, the other branch when it is not. Writing 0x7 therefore leaves 0x1.
        WCS = low;
        if (WCS & kEN) {
            refresh();
        } else {
            WCS &= ~(kWS0 | kWS1);
            WS0.setValue(mn::Signal::Clear);
            WS1.setValue(mn::Signal::Clear);
        }
        break;
    case kWOR_LO:
        WOR_lo = low;
        refresh();
        break;
    case kWOR_HI:
        if (arch_version_ == 1) {
            // Limits the offset to 48 bits. In architecture 0 this half stays at its reset value,
            // so the offset fits in 32 bits.
            WOR_hi = low & 0xFFFF;
            refresh();
        } else {
            reservedAddress();
        }
        break;
    case kWCV_LO:
        WCV_lo = low;
        if (width == 8)
            WCV_hi = static_cast<uint32_t>(data >> 32);
        // A new compare value needs a new request only while enabled. One written while disabled
        // does not survive enabling, since refresh computes WCV afresh.
        if (WCS & kEN)
            requestAt(compareValue());
        break;
    case kWCV_HI:
        WCV_hi = low;
        if (WCS & kEN)
            requestAt(compareValue());
        break;
    // Writes to other offsets, the identification words among them, are ignored and answer OK.
    default: break;
    }
    return pv::Tx_Result::OK;
}

pv::Tx_Result MemoryMappedGenericWatchdog::refreshWrite(pv::WriteTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint32_t address = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    if (tx.getData() == nullptr)
        return pv::Tx_Result::ABORT;
    const uint64_t data = loadLittleEndian(tx.getData(), width);
    pv::Tx_Result result = pv::Tx_Result::OK;
    if (screen(Frame::Refresh, true, address, width, data, tx.attributes, nullptr, result))
        return result;
    if (address == kWRR)
        refresh();
    else
        warn(": Refresh Frame access(write) error: invalid address 0x" + hex(address));
    return pv::Tx_Result::OK;
}

// ---------------------------------------------------------------- factory

void MemoryMappedGenericWatchdogDescription::describe()
{
    addBoolParameter("NONSECURE", false, false, "Non-Secure", 0);
    addIntParameter("product_id", 0, 0xFFFFFFFFll, 0, false, "Product Identifier", 1);
    addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostics", 2);
    addIntParameter("arch_version", 0, 1, 0, false, "Architecture version. Available 0 and 1", 3);
    setPeripheral("MemoryMappedGenericWatchdog", "MemoryMappedGenericWatchdog", "");
}

} // namespace MemoryMappedGenericWatchdog_NS

mn::ComponentFactory* MemoryMappedGenericWatchdog_GetFactory()
{
    return new MemoryMappedGenericWatchdog_NS::MemoryMappedGenericWatchdog_Factory();
}

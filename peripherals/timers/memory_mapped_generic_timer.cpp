/*
 * Models a memory-mapped timer block: one control frame and up to eight timer frames, each
 * reachable through a base view and an EL0 view. Bus accesses land in the control or frame
 * handlers, which check width, security and access bits before they touch a register. The control
 * frame's CNTNSAR and CNTACR decide what the timer frames let through, unless bypass_ctlbase is
 * set. A new compare value is passed to the external counter as a request; the counter's
 * signalUpdate callback then leads to fireIfDue, which latches the status and raises the frame's
 * interrupt line. The count itself is not kept here but fetched through cntvalueb when needed.
 */
#include "peripherals/timers/memory_mapped_generic_timer.h"

#include "bus/slave/bus_slave.h"
#include "framework/params/params.h"
#include "peripherals/common/register_access.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace MemoryMappedGenericTimer_NS {

namespace {

using kt_peripherals::loadLittleEndian;
using kt_peripherals::storeLittleEndian;

// Control frame offsets. kCNTACR0 is the first of eight consecutive words, so frame n's register
// sits at 0x040 + 4 * n, for example 0x04C for frame 3.
const uint32_t kCNTFRQ = 0x000, kCNTNSAR = 0x004, kCNTTIDR = 0x008, kCNTACR0 = 0x040;
// Timer frame offsets.
const uint32_t kCNTPCT_L = 0x00, kCNTPCT_H = 0x04, kCNTVCT_L = 0x08, kCNTVCT_H = 0x0C, kFrameCNTFRQ = 0x10,
               kCNTEL0ACR = 0x14, kCNTP_CVAL_L = 0x20, kCNTP_CVAL_H = 0x24, kCNTP_TVAL = 0x28, kCNTP_CTL = 0x2C,
               kCNTV_CVAL_L = 0x30, kCNTV_CVAL_H = 0x34, kCNTV_CTL = 0x3C, kCNTP_AIVAL_L = 0x40,
               kCNTP_AIVAL_H = 0x44, kCNTP_AIVAL_RELOAD = 0x48, kCNTP_AIVAL_CTL = 0x4C, kCNTP_CFG = 0x50;
// CNTACR bits.
const uint32_t kRPCT = 0, kRVCT = 1, kRFRQ = 2, kRWPT = 5;
// CNTEL0ACR bits.
const uint32_t kEL0PCTEN = 1u << 0, kEL0VCTEN = 1u << 1, kEL0VTEN = 1u << 8, kEL0PTEN = 1u << 9;

// The identification bytes at 0xFD0 and 0xFE0 to 0xFFC; the frames differ in peripheral ID 0.
bool identification(uint32_t offset, uint32_t pid0, uint32_t& value)
{
    // Entry 0 is a filler: index 0 is answered with pid0, the one byte that differs between the
    // control frame and the timer frames.
    static const uint32_t ids[8] = {0, 0xB0, 0x0B, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    if (offset == 0xFD0) {
        value = 0x04;
        return true;
    }
    // Both callers pass an offset already rounded down to a word, so the division gives an exact
    // index: 0xFE8 gives 2, and 0xFFC gives 7, the last entry.
    if (offset >= 0xFE0 && offset <= 0xFFC) {
        const uint32_t k = (offset - 0xFE0) / 4;
        value = k == 0 ? pid0 : ids[k];
        return true;
    }
    // False leaves value untouched and tells the caller to go on to its own register decoding.
    return false;
}

std::string hex(uint64_t v)
{
    // A 64-bit value needs at most 16 hex digits and a terminator, so 24 bytes cannot truncate it.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, v);
    return text;
}

// A transaction without attributes counts as secure.
bool nonSecure(const pv::MemoryAttributes* attributes) { return attributes != nullptr && attributes->isNonSecure(); }

} // namespace

// ---------------------------------------------------------------- debug adapter

MemoryMappedGenericTimer_Zumo::MemoryMappedGenericTimer_Zumo(MemoryMappedGenericTimer* timer,
                                                             mn::SimulationContext* context)
    : kt::ZumoInterface("MemoryMappedGenericTimer", context), timer_(timer)
{
}

// ---------------------------------------------------------------- construction

MemoryMappedGenericTimer::MemoryMappedGenericTimer(const std::string& instanceName, mn::SimulationContext* context,
                                                   const mn::Params& params)
    : mn::Component(instanceName, context), zumo_(new MemoryMappedGenericTimer_Zumo(this, context))
{
    // Parameters come first: the range check below and the bus slaves' set-up depend on them.
    readParameters(params);
    const std::string full = getFullName();
    const size_t dot = full.find('.');
    // Drops the top-level component from the name used in messages: "top.sub.timer" becomes
    // "sub.timer", and a name without a dot becomes empty.
    name_ = dot == std::string::npos ? std::string() : full.substr(dot + 1);
    // The frames' state has room for eight: any other number would index past it.
    if (num_timers_ < 1 || num_timers_ > kMaxFrames)
        throw std::invalid_argument(full + ": num_timers " + std::to_string(num_timers_) +
                                    " is outside the range 1 to 8");

    // Ports for all eight frames are published whatever num_timers is, so the port list does not
    // change with the configuration.
    publishPort("pvbus_ctlbase_s", &pvbus_ctlbase_s);
    for (uint32_t n = 0; n < kMaxFrames; ++n)
        publishPortIndexed("pvbus_el0base_s", &pvbus_el0base_s[n], n);
    for (uint32_t n = 0; n < kMaxFrames; ++n)
        publishPortIndexed("pvbus_base_s", &pvbus_base_s[n], n);
    for (uint32_t n = 0; n < kMaxFrames; ++n)
        publishPortIndexed("cntpsirq", &cntpsirq[n], n);
    publishPort("timer_reset", &timer_reset);
    publishPort("cntvalueb", &cntvalueb);

    ctlDevice_.read.bindBehaviour<&MemoryMappedGenericTimer::controlRead>(this);
    ctlDevice_.write.bindBehaviour<&MemoryMappedGenericTimer::controlWrite>(this);
    // Debug accesses share the handlers of ordinary ones, so a debug write changes registers and
    // is subject to the same security checks.
    ctlDevice_.debugRead.bindBehaviour<&MemoryMappedGenericTimer::controlRead>(this);
    ctlDevice_.debugWrite.bindBehaviour<&MemoryMappedGenericTimer::controlWrite>(this);
    for (int32_t n = 0; n < int32_t(kMaxFrames); ++n) {
        for (int32_t view = 0; view < 2; ++view) {
            pv::Device& d = view == 0 ? baseDevice_[n] : el0Device_[n];
            // The index packs frame and view into one number: 0 to 7 is the base view, 8 to 15 the
            // EL0 view. frameRead and frameWrite take it apart again with & 7 and >= 8, so 11
            // means frame 3 seen from EL0.
            const int32_t index = n + 8 * view;
            d.read.bindBehaviourWithIndex(index, this, &MemoryMappedGenericTimer::frameRead);
            d.write.bindBehaviourWithIndex(index, this, &MemoryMappedGenericTimer::frameWrite);
            d.debugRead.bindBehaviourWithIndex(index, this, &MemoryMappedGenericTimer::frameRead);
            d.debugWrite.bindBehaviourWithIndex(index, this, &MemoryMappedGenericTimer::frameWrite);
        }
    }
    cntvalueb.signalUpdate.bindBehaviour<&MemoryMappedGenericTimer::signalUpdate>(this);
    cntvalueb.setEnabled.bindBehaviour<&MemoryMappedGenericTimer::setEnabled>(this);
    cntvalueb.eventUpdate.bindBehaviour<&MemoryMappedGenericTimer::eventUpdate>(this);
    timer_reset.setValue.bindBehaviour<&MemoryMappedGenericTimer::timerResetSignal>(this);

    createBusSlaves(params, context);

    controlPort().init.bindBehaviour<&MemoryMappedGenericTimer::controlInit>(this);
    controlPort().reset.bindBehaviour<&MemoryMappedGenericTimer::controlReset>(this);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
}

// Withdraws the target registered at the end of the constructor while zumo_, which supplied it,
// still exists.
MemoryMappedGenericTimer::~MemoryMappedGenericTimer() { removeZumoTarget(""); }

void MemoryMappedGenericTimer::readParameters(const mn::Params& params)
{
    mn::ParameterLookup(params, "diagnostics").getU32(diagnostics_);
    mn::ParameterLookup(params, "num_timers").getU32(num_timers_);
    mn::ParameterLookup(params, "cntel0acr_implemented").getU32(cntel0acr_implemented_);
    mn::ParameterLookup(params, "bypass_ctlbase").getBool(bypass_ctlbase_);
    // An empty text means that every implemented frame is configurable; reset() turns the
    // characters into the two CNTNSAR masks.
    frame_security_ = mn::getParameterText(params, "frame_security", "");
}

void MemoryMappedGenericTimer::createBusSlaves(const mn::Params& params, mn::SimulationContext* context)
{
    mn::ComponentFactory* factory = pv::BusSlave_GetFactory();
    // Seventeen slaves: k = 0 serves the control frame, 1 to 8 the base views and 9 to 16 the EL0
    // views. The names count from zero over both views, so k = 9 is "busbase8" and serves frame
    // 0's EL0 view.
    for (uint32_t k = 0; k < 2 * kMaxFrames + 1; ++k) {
        const std::string name = k == 0 ? std::string("busctlbase") : "busbase" + std::to_string(k - 1);
        mn::Params sub = mn::selectSubParameters(params, name, false);
        // Set after the caller's sub-parameters are selected, so it overrides any size among them.
        // 4096 bytes match the 0xFFF mask with which the handlers extract the offset.
        sub["size"] = "4096";
        auto* slave = static_cast<mn::Component*>(factory->instantiate(getFullName() + ":" + name, context, sub));
        addChild(slave);
        // Port and device are chosen by the same split of k; a change to one must be made to the
        // other, or a bus would reach the wrong frame's registers.
        pv::Bus* from = k == 0 ? &pvbus_ctlbase_s : k <= kMaxFrames ? &pvbus_base_s[k - 1] : &pvbus_el0base_s[k - 9];
        pv::Device* to = k == 0 ? &ctlDevice_ : k <= kMaxFrames ? &baseDevice_[k - 1] : &el0Device_[k - 9];
        from->connect(static_cast<pv::Bus*>(slave->findPort("pvbus_s")));
        slave->findPort("device")->connect(to);
    }
    // Released only after the loop, since each pass instantiates from it.
    factory->release();
}

// ---------------------------------------------------------------- init and reset

void MemoryMappedGenericTimer::controlInit()
{
    // Cleared before reset(), which sends Clear for a line it finds asserted; at init there is
    // then nothing to send.
    for (TimerFrame& f : frames_)
        f.asserted = false;
    // A wrong length is only reported. Surplus characters are ignored, and frames without a
    // character get neither mask bit, so they stay secure just as with 'S'.
    if (!frame_security_.empty() && frame_security_.size() != num_timers_)
        message(name_ + ": frame_security parameter specified, but the value doesn't define N/S/X security for "
                        "precisely " +
                    std::to_string(num_timers_) + " frames",
                -2);
    reset();
}

void MemoryMappedGenericTimer::controlReset(int) { reset(); }

void MemoryMappedGenericTimer::timerResetSignal(mn::Signal::State state)
{
    // Only the Set edge acts. Clear is ignored, and holding the signal does not hold the
    // registers.
    if (state == mn::Signal::Set)
        reset();
}

void MemoryMappedGenericTimer::reset()
{
    CNTFRQ = CNTNSAR = CNTTIDR = 0;
    for (uint32_t n = 0; n < kMaxFrames; ++n) {
        // Each implemented frame adds one hex digit of value 1: three timers give 0x111, eight
        // give 0x11111111.
        if (n < num_timers_)
            CNTTIDR = CNTTIDR * 16 + 1;
        CNTACR[n] = CNTEL0ACR[n] = 0;
        TimerFrame& f = frames_[n];
        // A compare value of zero counts as reached at any count, so a frame enabled after reset
        // without a new compare value is due at once.
        f.cvalLo = f.cvalHi = f.aivalLo = f.aivalHi = f.reload = 0;
        f.enable = f.autoIncrement = false;
        // Lowers the line while asserted still tells that it was raised; the flag itself is
        // dropped two lines further on.
        if (f.asserted && bound(n))
            cntpsirq[n].setValue(mn::Signal::Clear);
        f.imask = f.istatus = f.asserted = false;
    }
    nsarFixed_ = 0;
    nsarWritable_ = 0;
    if (frame_security_.empty()) {
        // One writable bit per implemented frame: three timers give 0x7. No bit is fixed, so all
        // frames start secure.
        nsarWritable_ = (1u << num_timers_) - 1;
    } else {
        // Character i describes frame i: 'N' fixes it as non-secure, 'X' leaves it to software and
        // 'S' fixes it as secure. "NSX" gives a fixed mask of 0x1 and a writable mask of 0x4. An
        // unexpected character is reported and leaves the frame secure.
        for (uint32_t i = 0; i < num_timers_ && i < frame_security_.size(); ++i) {
            const char c = frame_security_[i];
            if (c == 'N')
                nsarFixed_ |= 1u << i;
            else if (c == 'X')
                nsarWritable_ |= 1u << i;
            else if (c != 'S')
                message(name_ + ": unexpected character '" + std::string(1, c) + "' in frame_security std::string " +
                            frame_security_,
                        -2);
        }
    }
    // Configurable frames start at 0, that is secure, until a secure write to CNTNSAR opens them.
    CNTNSAR = nsarFixed_;
    readOnlyNames_.clear();
    readOnlyNames_[kCNTPCT_L] = "CNTPCT_L";
    readOnlyNames_[kCNTPCT_H] = "CNTPCT_H";
    readOnlyNames_[kCNTVCT_L] = "CNTVCT_L";
    readOnlyNames_[kCNTVCT_H] = "CNTVCT_H";
}

// ---------------------------------------------------------------- control frame

uint32_t MemoryMappedGenericTimer::controlRegister(uint32_t offset, bool ns) const
{
    // Identification words and CNTTIDR are readable from both security states. CNTFRQ and CNTNSAR
    // read as zero to a non-secure caller, without an abort.
    uint32_t id = 0;
    if (identification(offset, 0xA0, id))
        return id;
    switch (offset) {
    case kCNTFRQ: return ns ? 0 : CNTFRQ;
    case kCNTNSAR: return ns ? 0 : CNTNSAR;
    case kCNTTIDR: return CNTTIDR;
    default: break;
    }
    if (offset >= kCNTACR0 && offset < kCNTACR0 + 4 * kMaxFrames) {
        const uint32_t n = (offset - kCNTACR0) / 4;
        // CNTACR slots past num_timers read as zero; controlWrite ignores writes to them in the
        // same way.
        if (n >= num_timers_)
            return 0;
        // A non-secure caller sees a frame's access bits only if that frame's CNTNSAR bit is set.
        // The shift binds tighter than the mask, so this tests bit n.
        return !ns || (CNTNSAR >> n & 1) ? CNTACR[n] : 0;
    }
    return 0;
}

pv::Tx_Result MemoryMappedGenericTimer::controlRead(pv::ReadTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint32_t offset = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    const bool ns = nonSecure(tx.attributes);
    if (diagnostics_ > 3)
        trace(name_ + ": CNTCTLBase " + std::to_string(width) + "-byte " + (ns ? "Non-Secure" : "Secure") +
              " read at offset 0x" + hex(offset));
    // The zero test has to come before the modulo, which would otherwise divide by zero.
    if (width == 0 || width > 8 || offset % width != 0 || tx.getData() == nullptr) {
        if (diagnostics_ != 0)
            trace("==> generating Abort");
        return pv::Tx_Result::ABORT;
    }
    storeLittleEndian(tx.getData(), controlRegister(offset & ~3u, ns), width);
    return pv::Tx_Result::OK;
}

pv::Tx_Result MemoryMappedGenericTimer::controlWrite(pv::WriteTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint32_t offset = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    const bool ns = nonSecure(tx.attributes);
    const uint64_t value = tx.getData() ? loadLittleEndian(tx.getData(), width) : 0;
    if (diagnostics_ > 3)
        trace(name_ + ": CNTCTLBase " + std::to_string(width) + "-byte " + (ns ? "Non-Secure" : "Secure") +
              " write of 0x" + hex(value) + " at offset 0x" + hex(offset));
    // Stricter than the read side, which takes widths up to 8: only an aligned four-byte write is
    // accepted here.
    if (width != 4 || offset % 4 != 0 || tx.getData() == nullptr) {
        if (diagnostics_ > 3)
            trace("==> generating Abort");
        return pv::Tx_Result::ABORT;
    }
    const uint32_t v = static_cast<uint32_t>(value);
    switch (offset) {
    case kCNTFRQ:
        // A refused write is reported but still answered OK, so the bus master sees no abort.
        if (ns)
            warn(name_ + ": attempt to write CNTFRQ from non-secure mode");
        else
            CNTFRQ = v;
        return pv::Tx_Result::OK;
    case kCNTNSAR:
        if (ns)
            warn(name_ + ": attempt to write CNTNSAR from non-secure mode");
        else
            CNTNSAR = (v & nsarWritable_) | nsarFixed_;
        return pv::Tx_Result::OK;
    case kCNTTIDR: warn(name_ + ": Attempt to write read-only register CNTTIDR"); return pv::Tx_Result::OK;
    default: break;
    }
    if (offset >= kCNTACR0 && offset < kCNTACR0 + 4 * kMaxFrames) {
        const uint32_t n = (offset - kCNTACR0) / 4;
        // Six access bits are kept per frame. A write to a frame that is not implemented, or from
        // a non-secure caller to a secure frame, is dropped without a message.
        if (n < num_timers_ && (!ns || (CNTNSAR >> n & 1)))
            CNTACR[n] = v & 0x3F;
    }
    return pv::Tx_Result::OK;
}

// ---------------------------------------------------------------- timer frames

bool MemoryMappedGenericTimer::frameAccessRefused(uint32_t n, const pv::MemoryAttributes* attributes) const
{
    // Secure accesses are not refused here, and with the bypass on neither are non-secure ones.
    // The callers answer a refusal with OK, giving zero for a read and dropping a write.
    return !bypass_ctlbase_ && nonSecure(attributes) && !(CNTNSAR >> n & 1);
}

bool MemoryMappedGenericTimer::cntacr(uint32_t n, uint32_t bit) const
{
    // CNTACR is zero after reset, so without the bypass the counter and timer registers stay
    // blocked until the control frame grants them.
    return bypass_ctlbase_ || (CNTACR[n] >> bit & 1);
}

bool MemoryMappedGenericTimer::el0Allowed(uint32_t n, uint32_t offset, bool isWrite) const
{
    // These bits limit the EL0 view only; the base view does not come through here. They are zero
    // after reset, so the counter and timer registers start closed to EL0.
    const uint32_t acr = CNTEL0ACR[n];
    const uint32_t low = offset & 0xFF;
    if (low == 0x00 || low == 0x04)
        return acr & kEL0PCTEN;
    if (low == 0x08 || low == 0x0C)
        return acr & kEL0VCTEN;
    // The frequency is readable as soon as either counter is, but not writable from EL0.
    if (low == 0x10)
        return !isWrite && (acr & (kEL0PCTEN | kEL0VCTEN));
    // EL0 can neither see nor change its own permissions.
    if (low == 0x14)
        return false;
    if (low >= 0x20 && low <= 0x2C)
        return acr & kEL0PTEN;
    if (low >= 0x30 && low <= 0x3C)
        return acr & kEL0VTEN;
    return true;
}

uint64_t MemoryMappedGenericTimer::count()
{
    // Without a connected counter the time stands at zero, so only a compare value of zero is ever
    // reached.
    return cntvalueb.getCounterValue.isUnbound() ? 0 : cntvalueb.getCounterValue();
}

MemoryMappedGenericTimer::Outcome MemoryMappedGenericTimer::readFrameRegister(uint32_t n, uint32_t offset, bool wide,
                                                                              uint64_t& value)
{
    const TimerFrame& f = frames_[n];
    value = 0;
    uint32_t id = 0;
    if (identification(offset, 0xA2, id)) {
        value = id;
        return Outcome::Done;
    }
    // Which CNTACR bit a register needs, and its value when granted.
    auto gated = [&](uint32_t bit, uint64_t v) {
        // Refusal leaves value at the zero set on entry, so a blocked register reads as zero.
        if (!cntacr(n, bit))
            return Outcome::Blocked;
        value = v;
        return Outcome::Done;
    };
    switch (offset) {
    case kCNTPCT_L:
    case kCNTVCT_L: {
        // The arguments of gated() are evaluated before it tests the bit, so the permission is
        // checked here too, to avoid asking the counter for a count that will not be returned.
        // Physical and virtual views return the same count.
        const uint64_t c = cntacr(n, offset == kCNTPCT_L ? kRPCT : kRVCT) ? count() : 0;
        return gated(offset == kCNTPCT_L ? kRPCT : kRVCT, wide ? c : c & 0xFFFFFFFFu);
    }
    case kCNTPCT_H:
    case kCNTVCT_H: {
        const uint32_t bit = offset == kCNTPCT_H ? kRPCT : kRVCT;
        // The high half is a fresh sample, not one taken together with an earlier read of the low
        // half. An eight-byte read at the low offset gets both halves from one sample.
        return gated(bit, cntacr(n, bit) ? count() >> 32 : 0);
    }
    case kFrameCNTFRQ: return gated(kRFRQ, CNTFRQ);
    case kCNTEL0ACR: value = (cntel0acr_implemented_ >> n & 1) ? CNTEL0ACR[n] : 0; return Outcome::Done;
    case kCNTP_CVAL_L: return gated(kRWPT, wide ? f.cval() : f.cvalLo);
    case kCNTP_CVAL_H: return gated(kRWPT, f.cvalHi);
    case kCNTP_TVAL: {
        if (!cntacr(n, kRWPT))
            return Outcome::Blocked;
        // The remaining time is the low 32 bits of compare minus count, signed. With a compare
        // value of 1000 and a count of 1200 it is -200, read as 0xFFFFFF38; an eight-byte read
        // sign-extends it to 0xFFFFFFFFFFFFFF38.
        const uint32_t tval = static_cast<uint32_t>(f.cval() - count());
        value = wide ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(tval))) : tval;
        return Outcome::Done;
    }
    case kCNTP_CTL:
        // Enable is bit 0, mask bit 1 and status bit 2, so 5 reads as enabled, unmasked and
        // condition met.
        return gated(kRWPT, uint32_t(f.enable) | uint32_t(f.imask) << 1 | uint32_t(f.istatus) << 2);
    // The virtual timer registers read as zero without a warning.
    case kCNTV_CVAL_L:
    case kCNTV_CVAL_H:
    case kCNTV_CTL: return Outcome::Done;
    case kCNTP_AIVAL_L: return gated(kRWPT, wide ? f.aival() : f.aivalLo);
    case kCNTP_AIVAL_H: return gated(kRWPT, f.aivalHi);
    case kCNTP_AIVAL_RELOAD: return gated(kRWPT, f.reload);
    case kCNTP_AIVAL_CTL: value = f.autoIncrement ? 1 : 0; return Outcome::Done;
    case kCNTP_CFG: value = 1; return Outcome::Done;
    default: return Outcome::Invalid;
    }
}

pv::Tx_Result MemoryMappedGenericTimer::frameRead(int32_t index, pv::ReadTransaction tx)
{
    const uint32_t n = static_cast<uint32_t>(index) & 7;
    const bool el0 = index >= 8;
    const uint64_t width = tx.getAccessByteWidth();
    const uint32_t offset = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    if (diagnostics_ > 3)
        trace(frameName(n) + " " + std::to_string(width) + "-byte read at offset 0x" + hex(offset));
    // This check precedes the width check, so a refused access gets zeros and OK even where a
    // permitted one would abort.
    if (frameAccessRefused(n, tx.attributes)) {
        if (tx.getData() != nullptr)
            std::memset(tx.getData(), 0, width);
        return pv::Tx_Result::OK;
    }
    if (!kt_peripherals::isRegisterWidth(width) || offset % width != 0 || tx.getData() == nullptr) {
        if (diagnostics_ > 3)
            trace("==> generating Abort");
        return pv::Tx_Result::ABORT;
    }
    const uint32_t word = offset & ~3u;
    uint64_t value = 0;
    // An EL0 read that is not allowed skips the register and returns the zero set above.
    if (!el0 || el0Allowed(n, word, false)) {
        switch (readFrameRegister(n, word, width == 8, value)) {
        case Outcome::Blocked:
            if (word == kCNTP_CTL && diagnostics_ != 0)
                trace(frameName(n) + ".cntpctl read blocked by cntacr" + std::to_string(n));
            value = 0;
            break;
        case Outcome::Invalid:
            if (diagnostics_ != 0)
                warn(frameName(n) + " access(read) error: invalid address 0x" + hex(word));
            value = 0;
            break;
        default: break;
        }
    }
    storeLittleEndian(tx.getData(), value, width);
    return pv::Tx_Result::OK;
}

MemoryMappedGenericTimer::Outcome MemoryMappedGenericTimer::writeFrameRegister(uint32_t n, uint32_t offset, bool wide,
                                                                               uint64_t value)
{
    TimerFrame& f = frames_[n];
    const uint32_t v = static_cast<uint32_t>(value);
    switch (offset) {
    case kCNTPCT_L:
    // The permission decides only how the write is turned down: ReadOnly makes frameWrite warn,
    // Blocked is passed over. The count is not changed in either case.
    case kCNTPCT_H: return cntacr(n, kRPCT) ? Outcome::ReadOnly : Outcome::Blocked;
    case kCNTVCT_L:
    case kCNTVCT_H: return cntacr(n, kRVCT) ? Outcome::ReadOnly : Outcome::Blocked;
    case kFrameCNTFRQ: return Outcome::Done;
    case kCNTEL0ACR:
        if (cntel0acr_implemented_ >> n & 1)
            CNTEL0ACR[n] = v & 0x303;
        return Outcome::Done;
    default: break;
    }
    const bool physicalTimer = (offset >= kCNTP_CVAL_L && offset <= kCNTP_CTL) ||
                               (offset >= kCNTP_AIVAL_L && offset <= kCNTP_AIVAL_CTL);
    if (!physicalTimer)
        return Outcome::Invalid;
    // One access bit guards every timer register, so it is tested once, before any state changes.
    if (!cntacr(n, kRWPT))
        return Outcome::Blocked;
    switch (offset) {
    case kCNTP_CVAL_L:
        // Both halves are stored before the single compareUpdate. With two four-byte writes each
        // half triggers its own update, and between them the compare value mixes one new half with
        // one old one.
        if (wide) {
            f.cvalLo = v;
            f.cvalHi = static_cast<uint32_t>(value >> 32);
        } else {
            f.cvalLo = v;
        }
        compareUpdate(n, f.cval());
        break;
    case kCNTP_CVAL_H:
        f.cvalHi = v;
        compareUpdate(n, f.cval());
        break;
    case kCNTP_TVAL: {
        // The written word is a signed distance from now: at a count of 1000, writing 500 sets the
        // compare value to 1500, while 0xFFFFFFFF means -1 and sets 999, which is already past.
        const uint64_t c = count() + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
        f.cvalLo = static_cast<uint32_t>(c);
        f.cvalHi = static_cast<uint32_t>(c >> 32);
        compareUpdate(n, c);
        break;
    }
    case kCNTP_CTL: writeCTL(n, v); break;
    case kCNTP_AIVAL_L:
    case kCNTP_AIVAL_H: return Outcome::ReadOnly;
    case kCNTP_AIVAL_RELOAD: f.reload = v; break;
    case kCNTP_AIVAL_CTL: writeAIVAL_CTL(n, v); break;
    default: break;
    }
    return Outcome::Done;
}

pv::Tx_Result MemoryMappedGenericTimer::frameWrite(int32_t index, pv::WriteTransaction tx)
{
    const uint32_t n = static_cast<uint32_t>(index) & 7;
    const bool el0 = index >= 8;
    const uint64_t width = tx.getAccessByteWidth();
    const uint32_t offset = static_cast<uint32_t>(tx.getAddress() & 0xFFF);
    const uint64_t value = tx.getData() ? loadLittleEndian(tx.getData(), width) : 0;
    if (diagnostics_ > 3)
        trace(frameName(n) + " " + std::to_string(width) + "-byte write of 0x" + hex(value) + " at offset 0x" +
              hex(offset));
    if (frameAccessRefused(n, tx.attributes))
        return pv::Tx_Result::OK;
    // Byte and halfword writes abort here, though frameRead may accept narrower reads. After this
    // check the offset is word-aligned and needs no rounding.
    if ((width != 4 && width != 8) || offset % width != 0 || tx.getData() == nullptr) {
        if (diagnostics_ > 3)
            trace("==> generating Abort");
        return pv::Tx_Result::ABORT;
    }
    if (el0 && !el0Allowed(n, offset, true))
        return pv::Tx_Result::OK;
    switch (writeFrameRegister(n, offset, width == 8, value)) {
    case Outcome::Blocked:
        if (offset == kCNTP_CTL && diagnostics_ != 0)
            trace(frameName(n) + ".cntpctl write blocked by cntacr" + std::to_string(n));
        break;
    case Outcome::ReadOnly:
        warn(frameName(n) + " access(write) error: register 0x" + hex(offset) + " (" + readOnlyNames_[offset] +
             ") is read-only");
        break;
    case Outcome::Invalid: warn(frameName(n) + " access(write) error: invalid address 0x" + hex(offset)); break;
    default: break;
    }
    return pv::Tx_Result::OK;
}

// ---------------------------------------------------------------- compare and interrupt

// The line counts as bound when a peer listens; the port's own default only swallows the call.
bool MemoryMappedGenericTimer::bound(uint32_t n) { return mn::hasListener(cntpsirq[n].setValue); }

void MemoryMappedGenericTimer::drive(uint32_t n, bool assert)
{
    // The flag is set before the port call, so code that the listener runs in response already
    // sees the new state.
    frames_[n].asserted = assert;
    cntpsirq[n].setValue(assert ? mn::Signal::Set : mn::Signal::Clear);
}

void MemoryMappedGenericTimer::compareUpdate(uint32_t n, uint64_t value)
{
    TimerFrame& f = frames_[n];
    // Remembered because drive() resets the flag, and the trace below still has to tell whether
    // the line was lowered.
    const bool cleared = f.asserted;
    // Status and line must be cleared before the request: a callback made from within it runs
    // fireIfDue, which gives up on a frame still marked asserted, and a status it latched would be
    // wiped if the clearing came later.
    f.istatus = false;
    if (cleared)
        drive(n, false);
    if (diagnostics_ != 0)
        trace(frameName(n) + ": compare value updated to 0x" + hex(value) + (cleared ? ", IRQ cleared" : ""));
    // The counter may call signalUpdate before this returns.
    if (!cntvalueb.requestSignalUpdate.isUnbound())
        cntvalueb.requestSignalUpdate(value);
}

void MemoryMappedGenericTimer::writeCTL(uint32_t n, uint32_t value)
{
    TimerFrame& f = frames_[n];
    f.imask = value & 2;
    f.enable = value & 1;
    if (diagnostics_ != 0)
        trace(frameName(n) + " timer is " + (f.enable ? "enabled" : "disabled") + ", " +
              (f.imask ? "masked" : "unmasked"));
    // Disabling or masking lowers the line but keeps istatus, so the status survives and can raise
    // the line again when unmasked.
    if ((!f.enable || f.imask) && f.asserted) {
        drive(n, false);
        if (diagnostics_ != 0)
            trace(frameName(n) + " IRQ cleared");
    }
    // A callback that came while the frame was disabled is not repeated: a frame enabled with its
    // compare value already reached fires now.
    if (f.enable && n < num_timers_)
        fireIfDue(n, count());
    // fireIfDue has already raised the line if the compare value is reached. This step serves a
    // status latched earlier while the count now reads below the compare value.
    if (f.enable && !f.imask && !f.asserted && f.istatus) {
        drive(n, true);
        if (diagnostics_ != 0)
            trace(frameName(n) + " IRQ set: imask cleared and uncovered it");
    }
}

void MemoryMappedGenericTimer::writeAIVAL_CTL(uint32_t n, uint32_t value)
{
    TimerFrame& f = frames_[n];
    // Bit 1 written as zero acknowledges the interrupt. The test needs the old mode, so it must
    // stay ahead of the assignment to autoIncrement.
    if (!(value & 2) && f.asserted && f.autoIncrement) {
        drive(n, false);
        if (diagnostics_ != 0)
            trace(frameName(n) + " auto-increment mode IRQ cleared");
    }
    f.autoIncrement = value & 1;
    if (f.autoIncrement && f.enable) {
        // The next deadline is counted from now: a count of 1000 and a reload of 500 give 1500.
        // Firing does not advance it; a further write to this register with bit 0 set does,
        // provided the frame is enabled.
        const uint64_t next = count() + f.reload;
        f.aivalLo = static_cast<uint32_t>(next);
        f.aivalHi = static_cast<uint32_t>(next >> 32);
        compareUpdate(n, next);
    }
}

void MemoryMappedGenericTimer::signalUpdate()
{
    // Sampled once, so that all frames in this pass are judged against the same count.
    const uint64_t c = count();
    if (diagnostics_ > 1)
        trace(name_ + ": CounterInterface::signalUpdate: counter value 0x" + hex(c));
    for (uint32_t i = 0; i < num_timers_; ++i) {
        if (frames_[i].enable)
            fireIfDue(i, c);
        // The counter keeps a bounded number of targets: a frame not yet due asks again, so
        // that its own comes even if the counter gave it up for earlier ones.
        const uint64_t compare = frames_[i].autoIncrement ? frames_[i].aival() : frames_[i].cval();
        // Strictly below: a frame whose value is reached does not ask again, which keeps this
        // callback from requesting a target already passed.
        if (c < compare && !cntvalueb.requestSignalUpdate.isUnbound())
            cntvalueb.requestSignalUpdate(compare);
    }
}

void MemoryMappedGenericTimer::fireIfDue(uint32_t n, uint64_t c)
{
    TimerFrame& f = frames_[n];
    // Must select the same value as signalUpdate does, or a frame would wait for one target and be
    // judged by another.
    const uint64_t compare = f.autoIncrement ? f.aival() : f.cval();
    if (diagnostics_ > 2)
        trace("==> CNTBase" + std::to_string(n) + " compare value 0x" + hex(compare));
    // Equality counts as reached: with a compare value of 0x100, a count of 0xFF returns and 0x100
    // fires. The asserted test keeps repeated callbacks from raising the line again.
    if (c < compare || f.asserted || !bound(n))
        return;
    if (diagnostics_ != 0)
        trace(frameName(n) + " timer firing");
    // Latched even when masked, so software can poll it in CNTP_CTL and writeCTL can raise the
    // line later.
    f.istatus = true;
    if (!f.imask) {
        drive(n, true);
        if (diagnostics_ > 3)
            trace(frameName(n) + " interrupt fired");
    } else if (diagnostics_ > 3) {
        trace(frameName(n) + " interrupt not fired, because IMASK bit in CNTP_CTL is set");
    }
}

void MemoryMappedGenericTimer::setEnabled(bool enabled)
{
    // Only traced: the frames keep their state, and nothing is recorded about the counter being on
    // or off.
    if (diagnostics_ > 3)
        trace(name_ + ": CounterInterface::setEnabled(" + (enabled ? "1" : "0") + ") has been invoked");
}

void MemoryMappedGenericTimer::eventUpdate()
{
    if (diagnostics_ > 1)
        trace(name_ + ": CounterInterface::eventUpdate called unexpectedly");
}

// ---------------------------------------------------------------- messages

void MemoryMappedGenericTimer::trace(const std::string& text) const { std::cout << text << std::endl; }

// Not gated by diagnostics_, unlike the traces, so refused and invalid accesses are reported at
// every level.
void MemoryMappedGenericTimer::warn(const std::string& text) { message(text, 0); }

// ---------------------------------------------------------------- factory

void MemoryMappedGenericTimerDescription::describe()
{
    // The names must match the strings in readParameters. Level 1 traces timer state changes, 2
    // adds counter callbacks, 3 the compare values and 4 each register access.
    addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostics", 0);
    addIntParameter("num_timers", 1, 8, 1, false, "Number of timer frames", 1);
    // Bit n belongs to frame n: a value of 5 gives CNTEL0ACR to frames 0 and 2 only.
    addIntParameter("cntel0acr_implemented", 0, 255, 0, false,
                    "A bit-field of 8 bits, where bit {n} enables CNTEL0ACR for timer frame {n}", 2);
    addBoolParameter("bypass_ctlbase", false, false,
                     "Bypass CNTBase Access Control. Enable if only timer frame feature is required without CNTBase "
                     "access control",
                     3);
    addStringParameter("frame_security", "", false,
                       "Hard-wired/configurable security for frames (N/S/X, one character per timer frame", 4);
    setPeripheral("MemoryMappedGenericTimer", "MemoryMappedGenericTimer", "");
}

} // namespace MemoryMappedGenericTimer_NS

mn::ComponentFactory* MemoryMappedGenericTimer_GetFactory()
{
    return new MemoryMappedGenericTimer_NS::MemoryMappedGenericTimer_Factory();
}

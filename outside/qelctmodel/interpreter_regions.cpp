/*
 * Finds the host memory behind a program address and publishes it in host_ as read and write
 * windows. region() tries the last region, then the spares, most recently used first, and only
 * then the owner's callback; device() passes an access to the device callback and keeps the window
 * it reports. The forget methods empty these caches so that later accesses ask again.
 */
#include "outside/qelctmodel/program_interpreter.h"

namespace qelct {

void ProgramInterpreter::forgetMemory()
{
    host_.readSpan = host_.writeSpan = deviceSpan_ = 0;
    codeRegion_ = InterpreterRegion();
    forgetSpareRegions();
}

void ProgramInterpreter::forgetSpareRegions()
{
    lastRegion_ = InterpreterRegion();
    for (auto& spare : spareRegions_)
        spare = InterpreterRegion();
}

bool ProgramInterpreter::region(uint64_t address, uint32_t size, bool write)
{
    // An access that wraps past the top of the address space gives a smaller last address and is
    // refused.
    const uint64_t last = address + size - 1;
    if (last < address)
        return false;
    auto holds = [&](const InterpreterRegion& r) {
        return r.host && address >= r.low && last <= r.high && (!write || r.writable);
    };
    // The last region's last bytes, which the quick test in run() leaves out.
    InterpreterRegion r = lastRegion_;
    if (!holds(r)) {
        int found = 0;
        while (found < kSpareRegions && !holds(spareRegions_[found]))
            ++found;
        if (found < kSpareRegions) {
            r = spareRegions_[found];
        } else {
            // The callback is outside code, so the host's floating-point mode must be let go
            // first.
            letGoFloats();
            if (!regions_(context_, address, r) || !holds(r))
                return false;
            // The shift below then drops the oldest spare.
            found = kSpareRegions - 1;
        }
        // The region in use goes to the front of the spares, in place of the one taken.
        for (int i = found; i > 0; --i)
            spareRegions_[i] = spareRegions_[i - 1];
        spareRegions_[0] = lastRegion_;
        lastRegion_ = r;
    }
    const uint64_t top = r.high - r.low;
    // Counts the offsets where even an 8-byte access fits: 4096 bytes give 4089, and offset 4088
    // ends at 4095. Regions under 8 bytes get none.
    const uint64_t span = top >= 7 ? top - 6 : 0;
    host_.readLow = r.low;
    host_.readHost = r.host;
    host_.readSpan = span;
    // A read-only region leaves the earlier write window in place.
    if (r.writable) {
        host_.writeLow = r.low;
        host_.writeHost = r.host;
        host_.writeSpan = span;
    }
    return true;
}

ProgramInterpreter::Device ProgramInterpreter::device(uint64_t address, uint32_t size, bool write, uint64_t& value,
                                                       uint64_t before, uint64_t& budget)
{
    if (!devices_ || address % size)
        return Device::Refused;
    InterpreterRegion window;
    letGoFloats();
    const Device made = devices_(context_, address, size, write, value, before, budget, window);
    // A window that does not contain the address is not kept.
    if (made != Device::Refused && window.low <= address && address <= window.high) {
        deviceLow_ = window.low;
        deviceSpan_ = window.high - window.low + 1;
    }
    return made;
}

} // namespace qelct

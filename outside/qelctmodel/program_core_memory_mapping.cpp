// The program core's memory in its emulators: direct memory mapped where first touched and
// joined, device windows and copied pages reached through the bus, and their drop when the bus
// takes a grant back.
#include "outside/qelctmodel/program_core_hooks.h"
#include "outside/qelctmodel/program_core_parts.h"

#include <algorithm>
#include <cstring>

namespace qelct {

uint32_t ProgramCore::accessWidth()
{
    uint32_t length = 0;
    const uint32_t word = instructionAt(lastPc_, length);
    if (length == 4) {
        const uint32_t opcode = word & 0x7F, width = (word >> 12) & 7;
        // loads (with their unsigned forms), stores, floating-point loads and stores, atomics
        if (opcode == 0x03 && width != 7)
            return 1u << (width & 3);
        if ((opcode == 0x23 || opcode == 0x07 || opcode == 0x27 || opcode == 0x2F) && width <= 3)
            return 1u << width;
        return 0;
    }
    // the compressed loads and stores, of the stack pointer or not: odd funct3 doublewords
    const uint32_t quadrant = word & 3, funct3 = (word >> 13) & 7;
    if (length != 2 || (quadrant != 0 && quadrant != 2) || funct3 == 0 || funct3 == 4)
        return 0;
    return funct3 & 1 ? 8 : 4;
}

uint64_t ProgramCore::windowRead(uc_engine* uc, uint64_t address, unsigned size)
{
    // An earlier part of the instruction's access was refused: no later one reaches a device.
    if (accessFault_)
        return 0;
    if (half_.pending && !half_.write && size == 4 && address == half_.address) {
        half_.pending = false;
        return half_.value;
    }
    half_.pending = false;
    reachingDevice();
    const bool wide = size == 4 && (address & 7) == 0 && wideAccess();
    uint64_t v = 0;
    if (!memory_.deviceRead(address, wide ? 8 : size, v)) {
        deviceFault(uc, false, address);
        v = 0;
    }
    if (wide) {
        half_ = HalfAccess{true, false, address + 4, v >> 32};
        return v & 0xFFFFFFFFu;
    }
    return v;
}

void ProgramCore::windowWrite(uc_engine* uc, uint64_t address, unsigned size, uint64_t value)
{
    if (accessFault_)
        return;
    if (half_.pending && half_.write && size == 4 && address == half_.address) {
        half_.pending = false;
        if (!memory_.deviceWrite(address - 4, 8, half_.value | (value << 32)))
            deviceFault(uc, true, address - 4);
        return;
    }
    half_.pending = false;
    reachingDevice();
    if (size == 4 && (address & 7) == 0 && wideAccess()) {
        half_ = HalfAccess{true, true, address + 4, value & 0xFFFFFFFFu};
        return;
    }
    if (!memory_.deviceWrite(address, size, value))
        deviceFault(uc, true, address);
}

void ProgramCore::deviceFault(uc_engine* uc, bool write, uint64_t address)
{
    if (accessFault_)
        return;
    accessFault_ = true;
    faultIsWrite_ = write;
    faultAddress_ = address;
    faultPc_ = lastPc_;
    // A refused store leaves memory as it was, as far as it reaches into the next page.
    const uint64_t next = (address | (kPage - 1)) + 1;
    const uint32_t width = write ? accessWidth() : 0;
    refusedStoreRest_ = RefusedStoreRest();
    if (next != 0 && address + width > next) {
        refusedStoreRest_.address = next;
        refusedStoreRest_.length = static_cast<uint32_t>(address + width - next);
        keepRefusedStoreRest(uc);
    }
    // A refused load leaves its destination as it was, but the emulator writes a floating-point
    // load's all the same: its value now, before the write, goes back with the trap.
    refusedFloatLoad_ = RefusedFloatLoad();
    uint32_t length = 0;
    const uint32_t word = write ? 0 : instructionAt(lastPc_, length);
    const uint32_t h = word & 0xFFFF;
    if (length == 4 && (word & 0x7F) == 0x07 && ((word >> 12) & 7) >= 2 && ((word >> 12) & 7) <= 3)
        refusedFloatLoad_.reg = (word >> 7) & 31; // flw, fld
    else if (length == 2 && (h & 0xE003) == 0x2000)
        refusedFloatLoad_.reg = 8 + ((h >> 2) & 7); // c.fld
    else if (length == 2 && (h & 0xE003) == 0x2002)
        refusedFloatLoad_.reg = (h >> 7) & 31; // c.fldsp
    else
        refusedFloatLoad_.reg = ~uint32_t(0);
    if (refusedFloatLoad_.reg != ~uint32_t(0)) {
        refusedFloatLoad_.pending = true;
        lib_->regRead(uc, UC_RISCV_REG_F0 + static_cast<int>(refusedFloatLoad_.reg), &refusedFloatLoad_.value);
    }
    lib_->emuStop(uc);
}

// The bytes of the next page a refused store is to cover, where that page is memory the emulator
// holds (a device window's are refused as well; an unmapped page's are kept once it is mapped).
void ProgramCore::keepRefusedStoreRest(uc_engine* uc)
{
    RefusedStoreRest& r = refusedStoreRest_;
    if (r.length == 0 || r.saved)
        return;
    if (deviceWindow(r.address))
        return;
    r.saved = lib_->memRead(uc, r.address, r.bytes, r.length) == UC_ERR_OK;
}

// One aligned word of the program's memory, as one whole access where it is a device.
bool ProgramCore::guestWord(uint64_t address, bool write, uint32_t& value)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        Shadow* s = shadowAt(address);
        if (s && !s->writeThrough) {
            if (write)
                return memory_.deviceWrite(address, 4, value);
            uint64_t v = 0;
            if (!memory_.deviceRead(address, 4, v))
                return false;
            value = static_cast<uint32_t>(v);
            return true;
        }
        const uc_err e = write ? lib_->memWrite(uc_, address, &value, 4) : lib_->memRead(uc_, address, &value, 4);
        if (e == UC_ERR_OK)
            return !(write && s && !memory_.deviceWrite(address, 4, value));
        if (!mapOnTouch(address, false))
            return false;
    }
    return false;
}

void ProgramCore::invalidate(uint64_t low, uint64_t high)
{
    // A range the core holds nothing of (a slave taken down revokes each page of a mapping
    // dropped at its first) needs no stop; while grants are being gathered any may be stale.
    if (!gatheringGrants_ && !holds(low, high))
        return;
    pendingInvalidations_.emplace_back(low, high);
    if (inSlice_)
        requestStop();
    else
        dropMappings();
}

// Whether a mapping or a scanned code page of either emulator overlaps [low, high].
bool ProgramCore::holds(uint64_t low, uint64_t high) const
{
    auto overlaps = [low, high](const std::map<uint64_t, uint64_t>& ranges) {
        auto it = ranges.upper_bound(high);
        return it != ranges.begin() && std::prev(it)->second >= low;
    };
    if (overlaps(mapped_) || overlaps(fastMapped_))
        return true;
    // A slave taken down revokes page by page: look those pages up rather than walk every
    // scanned page for each of them.
    const uint64_t first = low & ~(kPage - 1);
    if (first <= high && (high - first) / kPage < scanned_.size()) {
        for (uint64_t page = first;; page += kPage) {
            if (scanned_.count(page))
                return true;
            if (high - page < kPage)
                return false;
        }
    }
    for (const auto& page : scanned_)
        if (page.first <= high && page.first + kPage - 1 >= low)
            return true;
    return false;
}

void ProgramCore::dropTakenBack()
{
    if (uc_ && shedPages_)
        dropPagesThroughTheBus();
    if (!uc_ || pendingInvalidations_.empty())
        return;
    ++mappingChanges_;
    for (const auto& range : pendingInvalidations_) {
        forgetScans(range.first, range.second);
        for (auto it = mapped_.begin(); it != mapped_.end();) {
            if (it->second < range.first || it->first > range.second) {
                ++it;
                continue;
            }
            // Only the code translated from the range goes: a whole flush costs milliseconds.
            lib_->removeCache(uc_, it->first, it->second == ~uint64_t(0) ? it->second : it->second + 1);
            lib_->memUnmap(uc_, it->first, it->second - it->first + 1);
            for (auto s = shadows_.begin(); s != shadows_.end(); ++s)
                if ((*s)->page == it->first) {
                    if ((*s)->hook)
                        lib_->hookDel(uc_, (*s)->hook);
                    shadows_.erase(s);
                    devicePage_ = ~uint64_t(0);
                    break;
                }
            direct_.erase(it->first);
            it = mapped_.erase(it);
        }
        for (auto it = fastMapped_.begin(); it != fastMapped_.end();) {
            if (it->second < range.first || it->first > range.second) {
                ++it;
                continue;
            }
            lib_->removeCache(fast_, it->first, it->second == ~uint64_t(0) ? it->second : it->second + 1);
            lib_->memUnmap(fast_, it->first, it->second - it->first + 1);
            it = fastMapped_.erase(it);
        }
    }
    pendingInvalidations_.clear();
}

void ProgramCore::dropPagesThroughTheBus()
{
    shedPages_ = false;
    ++mappingChanges_;
    for (const auto& s : shadows_) {
        forgetScans(s->page, s->page + kPage - 1);
        lib_->removeCache(uc_, s->page, s->page + kPage);
        if (s->hook)
            lib_->hookDel(uc_, s->hook);
        lib_->memUnmap(uc_, s->page, kPage);
        mapped_.erase(s->page);
    }
    shadows_.clear();
    devicePage_ = ~uint64_t(0);
}

// A page reached through the bus is being added: once there are as many as the emulator can
// bear, they go at the end of the slice (which ends now), none while the emulator is inside one.
void ProgramCore::addingPageThroughTheBus()
{
    if (shadows_.size() + 1 < kMostPagesThroughTheBus || shedPages_)
        return;
    shedPages_ = true;
    if (inSlice_)
        requestStop();
    else
        dropPagesThroughTheBus();
}

// The direct grant of the page at address, whole pages of it within [low, high]: the run
// [first, last] and the host byte of first. false where nothing grants the page direct reads.
bool ProgramCore::directRun(uint64_t address, uint64_t low, uint64_t high, DirectRun& run)
{
    const uint64_t page = address & ~(kPage - 1);
    DirectMemory d;
    if (!memory_.directMemory(address, d) || !d.pointer || !d.readable || d.low > page ||
        d.high < page + kPage - 1)
        return false;
    run.first = std::max(low, (d.low + kPage - 1) & ~(kPage - 1));
    const uint64_t end = d.high == ~uint64_t(0) ? ~uint64_t(0) : ((d.high + 1) & ~(kPage - 1)) - 1;
    run.last = std::min(high, end);
    run.host = d.pointer + (run.first - d.low);
    run.writable = d.writable;
    return true;
}

bool ProgramCore::mapOnTouch(uint64_t address, bool fetch)
{
    const uint64_t page = address & ~(kPage - 1);
    // Room between the neighbouring mappings.
    uint64_t low = 0, high = ~uint64_t(0);
    uint64_t below = 0; // the length of a direct mapping that ends just below the page's block
    auto next = mapped_.upper_bound(page);
    if (next != mapped_.end())
        high = next->first - 1;
    if (next != mapped_.begin()) {
        auto previous = std::prev(next);
        if (previous->second >= page)
            return false; // mapped already: a protection fault, not ours to mend
        low = previous->second + 1;
        if (low == (page & ~(kTouchBlock - 1)) && direct_.count(previous->first))
            below = previous->second - previous->first + 1;
    }
    DirectRun run;
    GatheringGrants gathering(gatheringGrants_);
    if (directRun(address, low, high, run)) {
        // The grants of the rest of the aligned block around the page, as far as their storage
        // runs on from this one's with the same rights: memory touched for the first time costs
        // one mapping per block, and neighbouring blocks are joined between slices.
        const uint64_t blockFirst = std::max(low, page & ~(kTouchBlock - 1));
        const uint64_t length = std::min(std::max(2 * below, kTouchBlock), kJoinWindow);
        // Within the join window, so that the window is still joined whole.
        const uint64_t windowLast = blockFirst | (kJoinWindow - 1);
        const uint64_t blockLast = std::min(high, blockFirst + std::min(length - 1, windowLast - blockFirst));
        DirectRun more;
        while (run.last < blockLast && directRun(run.last + 1, run.last + 1, blockLast, more) &&
               more.first == run.last + 1 && more.host == run.host + (more.first - run.first) &&
               more.writable == run.writable)
            run.last = more.last;
        while (run.first > blockFirst && directRun(run.first - 1, blockFirst, run.first - 1, more) &&
               more.last == run.first - 1 && more.host + (run.first - more.first) == run.host &&
               more.writable == run.writable) {
            run.host = more.host;
            run.first = more.first;
        }
        const uint32_t perms = UC_PROT_READ | UC_PROT_EXEC | (run.writable ? UC_PROT_WRITE : 0);
        if (lib_->memMapPtr(uc_, run.first, run.last - run.first + 1, perms, run.host) == UC_ERR_OK) {
            mapped_[run.first] = run.last;
            direct_[run.first] = DirectMapping{run.host, run.writable};
            ++mappingChanges_;
            joinDue_ = true;
            return true;
        }
    }
    if (fetch)
        return mapCopy(page);
    addingPageThroughTheBus();
    std::unique_ptr<Shadow> shadow(new Shadow());
    shadow->core = this;
    shadow->page = page;
    if (lib_->mmioMap(uc_, page, kPage, &EmulatorHooks::deviceRead, shadow.get(), &EmulatorHooks::deviceWrite,
                    shadow.get()) != UC_ERR_OK)
        return false;
    mapped_[page] = page + kPage - 1;
    shadows_.push_back(std::move(shadow));
    ++mappingChanges_;
    return true;
}

// Memory the bus reaches but grants no direct access to: code runs from a copy read through
// the bus, whose stores go on to the bus as well. Other masters' writes to the page are not seen.
bool ProgramCore::mapCopy(uint64_t page)
{
    std::unique_ptr<Shadow> copy(new Shadow());
    copy->core = this;
    copy->page = page;
    copy->writeThrough = true;
    addingPageThroughTheBus();
    reachingDevice();
    for (uint64_t offset = 0; offset < kPage; offset += 8) {
        uint64_t word = 0;
        if (!memory_.deviceRead(page + offset, 8, word))
            return false;
        std::memcpy(copy->bytes + offset, &word, 8);
    }
    if (lib_->memMapPtr(uc_, page, kPage, UC_PROT_ALL, copy->bytes) != UC_ERR_OK)
        return false;
    if (lib_->hookAdd(uc_, &copy->hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&EmulatorHooks::copyWrite), this,
                    page, page + kPage - 1) != UC_ERR_OK) {
        lib_->memUnmap(uc_, page, kPage);
        return false;
    }
    mapped_[page] = page + kPage - 1;
    shadows_.push_back(std::move(copy));
    ++mappingChanges_;
    return true;
}

bool ProgramCore::remapDeviceForFetch(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    auto s = std::find_if(shadows_.begin(), shadows_.end(),
                          [page](const std::unique_ptr<Shadow>& x) { return x->page == page && !x->writeThrough; });
    if (s == shadows_.end())
        return false;
    forgetScans(page, page + kPage - 1);
    lib_->removeCache(uc_, page, page + kPage);
    if ((*s)->hook)
        lib_->hookDel(uc_, (*s)->hook);
    lib_->memUnmap(uc_, page, kPage);
    shadows_.erase(s);
    devicePage_ = ~uint64_t(0);
    mapped_.erase(page);
    ++mappingChanges_;
    return mapOnTouch(address, true);
}

ProgramCore::Shadow* ProgramCore::shadowAt(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    for (auto& s : shadows_)
        if (s->page == page)
            return s.get();
    return nullptr;
}

bool ProgramCore::deviceWindow(uint64_t address)
{
    Shadow* s = shadowAt(address);
    return s && !s->writeThrough;
}

// The direct mapping holding address, made on first touch where the bus grants direct access
// there: false for device windows, copied pages and memory without a grant.
bool ProgramCore::directMappingAt(uint64_t address, uint64_t& first, uint64_t& last, DirectMapping& mapping)
{
    const uint64_t page = address & ~(kPage - 1);
    auto at = [&]() {
        auto it = mapped_.upper_bound(page);
        if (it == mapped_.begin())
            return mapped_.end();
        --it;
        return it->second >= page ? it : mapped_.end();
    };
    auto it = at();
    if (it == mapped_.end()) {
        DirectMemory probe;
        if (!memory_.directMemory(address, probe) || !probe.pointer || !mapOnTouch(address, false))
            return false;
        it = at();
        if (it == mapped_.end())
            return false;
    }
    auto direct = direct_.find(it->first);
    if (direct == direct_.end())
        return false;
    first = it->first;
    last = it->second;
    mapping = direct->second;
    return true;
}

// Memory the core maps directly is mapped in the fast emulator the same way; device windows and
// copied pages are not.
bool ProgramCore::mapFast(uint64_t address)
{
    uint64_t first = 0, last = 0;
    DirectMapping direct;
    if (!directMappingAt(address, first, last, direct))
        return false;
    const uint32_t perms = UC_PROT_READ | UC_PROT_EXEC | (direct.writable ? UC_PROT_WRITE : 0);
    if (lib_->memMapPtr(fast_, first, last - first + 1, perms, direct.host) != UC_ERR_OK)
        return false;
    fastMapped_[first] = last;
    return true;
}

bool ProgramCore::deviceWindowAt(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    if (page == devicePage_)
        return true;
    for (const auto& s : shadows_)
        if (s->page == page && !s->writeThrough) {
            devicePage_ = page;
            return true;
        }
    return false;
}

// Direct mappings that together cover an aligned window of kJoinWindow, their storage running on
// from one to the next, are joined into one, in the core's emulator at once and in the fast one
// when it next touches it, while neither runs: the emulator's cost of each mapping grows with the
// number it holds, and taking mappings apart costs by their size, so each piece is joined once.
void ProgramCore::joinMappings()
{
    if (!joinDue_ || !uc_)
        return;
    joinDue_ = false;
    auto unmap = [this](uc_engine* uc, std::map<uint64_t, uint64_t>& mappings, uint64_t low, uint64_t high) {
        for (auto it = mappings.lower_bound(low); it != mappings.end() && it->first <= high;) {
            lib_->removeCache(uc, it->first, it->second + 1);
            lib_->memUnmap(uc, it->first, it->second - it->first + 1);
            it = mappings.erase(it);
        }
    };
    for (auto it = direct_.begin(); it != direct_.end();) {
        const uint64_t window = it->first & ~(kJoinWindow - 1), windowLast = window + (kJoinWindow - 1);
        auto last = it;
        bool whole = it->first == window;
        while (whole && mapped_[last->first] < windowLast) {
            auto next = std::next(last);
            whole = next != direct_.end() && next->first == mapped_[last->first] + 1 &&
                    next->second.writable == it->second.writable &&
                    next->second.host == it->second.host + (next->first - window);
            if (whole)
                last = next;
        }
        if (!whole || last == it || mapped_[last->first] != windowLast) {
            it = direct_.upper_bound(windowLast);
            continue;
        }
        std::map<uint64_t, uint64_t> pieces;
        for (auto p = it;; ++p) {
            pieces[p->first] = mapped_[p->first];
            if (p == last)
                break;
        }
        const uint32_t perms = UC_PROT_READ | UC_PROT_EXEC | (it->second.writable ? UC_PROT_WRITE : 0);
        std::map<uint64_t, uint64_t> unmapped = pieces;
        unmap(uc_, unmapped, window, windowLast);
        if (lib_->memMapPtr(uc_, window, kJoinWindow, perms, it->second.host) != UC_ERR_OK) {
            // The pieces again, as they were.
            for (const auto& piece : pieces)
                lib_->memMapPtr(uc_, piece.first, piece.second - piece.first + 1, perms,
                               it->second.host + (piece.first - window));
            it = direct_.upper_bound(windowLast);
            continue;
        }
        if (fast_)
            unmap(fast_, fastMapped_, window, windowLast);
        loopStale();
        ++mappingChanges_;
        for (const auto& piece : pieces)
            if (piece.first != window) {
                mapped_.erase(piece.first);
                direct_.erase(piece.first);
            }
        mapped_[window] = windowLast;
        it = direct_.upper_bound(windowLast);
    }
}

} // namespace qelct

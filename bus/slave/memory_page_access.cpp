// The access paths of a memory page: splitting of wide beats and of accesses that cross block
// boundaries, the operation and payload filters, direct-storage grants, and the beat paths of
// the four access modes.
#include "bus/slave/memory_page.h"
#include "bus/slave/memory_page_serve.h"

#include "bus/beat_copy.h"
#include "bus/far_atomic_request.h"
#include "bus/slave/bus_slave.h"

#include <cstring>
#include <vector>

namespace pv {

namespace {

// Scratch bytes of a split access (per-part responses, a staged beat): on the stack for the
// usual sizes. Accesses are confined to one page, so there are at most 4096.
class ScratchBytes
{
public:
    explicit ScratchBytes(uint64_t n)
    {
        if (n > sizeof inline_) {
            heap_.assign(n, 0);
            data_ = heap_.data();
        } else {
            std::memset(inline_, 0, sizeof inline_);
            data_ = inline_;
        }
    }
    uint8_t* data() { return data_; }

private:
    uint8_t inline_[128];
    std::vector<uint8_t> heap_;
    uint8_t* data_;
};

uint32_t remainingBeats(const bus_access_t& a) { return a.beatsDone < a.beatCount ? a.beatCount - a.beatsDone : 0; }

// Bytes from the current beat to the end of the access; false when they do not fit in what is
// left of the page after offset.
bool fitsInPage(const bus_access_t& a, uint64_t offset, uint64_t& bytes)
{
    const uint64_t beats = remainingBeats(a);
    if (a.beatLog2 < 0 || beats == 0) {
        bytes = 0;
        return true;
    }
    if (a.beatLog2 > 12)
        return false;
    bytes = beats << a.beatLog2;
    return offset + bytes <= MemoryPage::kPageBytes;
}

far_atomic::far_atomic_request_t* farAtomicOf(const bus_access_t& a)
{
    if (a.userPayload == nullptr || a.userPayload->kind != PayloadFarAtomic)
        return nullptr;
    return static_cast<far_atomic::far_atomic_request_t*>(a.userPayload->payload);
}

// A part refused for its own bytes leaves the rest of the access to be served; any other
// failure (a reset, a request not taken, an exclusive refused) ends the access there.
bool refusesOnlyItsBytes(Tx_Result r)
{
    return r == Tx_Result::ABORT || r == Tx_Result::DECODEABORT || r == Tx_Result::ALIGNMENTABORT ||
           r == Tx_Result::TRANSFAULT;
}

// The merge of the byte responses of one beat carried out as bytes: the highest code, except
// that an exclusive abort yields to any other failure.
uint8_t mergeByteResponses(const uint8_t* bytes, uint64_t n)
{
    Tx_Result merged(Tx_Result::OK);
    for (uint64_t i = 0; i < n; ++i) {
        const Tx_Result b = Tx_Result::fromRaw(bytes[i]);
        const uint32_t higher = b.raw() > merged.raw() ? b.raw() : merged.raw();
        merged = higher == Tx_Result::EXCLUSIVEABORT ? combine_tx_results(merged, b) : Tx_Result::fromRaw(higher);
    }
    return merged.asResponseByte();
}

// The beat fields of an access that a split rewrites for each of its parts, put back as they
// were when the split is done.
class SavedBeats
{
public:
    explicit SavedBeats(bus_access_t& access)
        : access_(access), data(access.data), responses(access.responses), count(access.beatCount),
          done(access.beatsDone), log2(access.beatLog2), position(access.metaDataPosition)
    {
    }
    ~SavedBeats()
    {
        access_.data = data;
        access_.responses = responses;
        access_.beatCount = count;
        access_.beatsDone = done;
        access_.beatLog2 = log2;
        access_.metaDataPosition = position;
    }
    SavedBeats(const SavedBeats&) = delete;
    SavedBeats& operator=(const SavedBeats&) = delete;

private:
    bus_access_t& access_;

public:
    uint8_t* const data;
    uint8_t* const responses;
    const uint32_t count;
    const uint32_t done;
    const int32_t log2;
    const uint64_t position;
};

} // namespace

// The common case in one step: one beat of plain data within a single-block page of memory,
// no grant asked for. Anything else takes the general path, which gives the same answer (an
// access without a buffer among them: nothing is copied to or from it there).
inline bool MemoryPage::plainBeat(const MemoryAttributes& attributes, const bus_access_t& access, uint64_t address,
                                  bool isRead, uint64_t& bytes)
{
    const int32_t s = access.beatLog2;
    if (static_cast<uint32_t>(s) > 6 || access.beatCount != 1 || access.beatsDone != 0 || access.grantRequested ||
        access.userPayload != nullptr || access.data == nullptr || blocks_ || (attributes.flags & MemoryAttributes::kExclusive) ||
        attributes.payloadKind() != PayloadNone)
        return false;
    const uint16_t modeMask = isRead ? uint16_t(0xF) << kReadModeShift : uint16_t(0xF) << kWriteModeShift;
    if ((inline_.flags & modeMask) != 0)
        return false;
    // Past the slave's widest beat only an access without responses stays plain.
    if (static_cast<uint32_t>(s) > owner_->plainBeatLog2() && access.responses != nullptr)
        return false;
    bytes = uint64_t(1) << s;
    // One table holds the tracked-memory and data-less tests with the operation's.
    if ((address & kOffsetMask) + bytes > kPageBytes || !owner_->servesPlainData(access.operation, attributes))
        return false;
    return isRead || (inline_.write != nullptr && !(inline_.flags & kReadGrantProtected));
}

// The plain beats' data, beat and response; their latency is charged after (chargeLatency).
template <bool small>
inline void MemoryPage::movePlainRead(bus_access_t& access, uint64_t address, uint64_t bytes)
{
    const uint64_t offset = address & kOffsetMask;
    const uint8_t* source = inline_.read != nullptr ? inline_.read + offset : owner_->fillStorage() + offset;
    if constexpr (small)
        copySmallBeat(access.data, source, bytes);
    else
        copyBeat(access.data, source, bytes);
    access.readGranted = 1;
    if (access.responses != nullptr)
        access.responses[0] = Tx_Result(Tx_Result::OK).asResponseByte();
    access.beatsDone = 1;
}

template <bool small>
inline void MemoryPage::movePlainWrite(bus_access_t& access, uint64_t address, uint64_t bytes)
{
    if constexpr (small)
        copySmallBeat(inline_.write + (address & kOffsetMask), access.data, bytes);
    else
        copyBeat(inline_.write + (address & kOffsetMask), access.data, bytes);
    access.writeGranted = 1;
    if (access.responses != nullptr)
        access.responses[0] = Tx_Result(Tx_Result::OK).asResponseByte();
    access.beatsDone = 1;
}

inline bool MemoryPage::plainReadData(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address,
                                      uint64_t& bytes)
{
    if (!plainBeat(attributes, access, address, true, bytes))
        return false;
    movePlainRead<false>(access, address, bytes);
    return true;
}

inline bool MemoryPage::plainWriteData(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address,
                                       uint64_t& bytes)
{
    if (!plainBeat(attributes, access, address, false, bytes))
        return false;
    movePlainWrite<false>(access, address, bytes);
    return true;
}

void MemoryPage::dropRefusedGrant(bus_access_t& access, bool isRead)
{
    if (isRead)
        access.dropReadGrant();
    else
        access.dropWriteGrant();
    access.grantFirst = 1;
    access.grantLast = 0;
}

inline bool MemoryPage::plainRead(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    uint64_t bytes;
    if (!plainReadData(attributes, access, address, bytes))
        return false;
    owner_->chargeLatency<true>(access, address, bytes);
    return true;
}

inline bool MemoryPage::plainWrite(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    uint64_t bytes;
    if (!plainWriteData(attributes, access, address, bytes))
        return false;
    owner_->chargeLatency<false>(access, address, bytes);
    return true;
}

Tx_Result MemoryPage::handleRead(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    return plainRead(attributes, access, address) ? Tx_Result(Tx_Result::OK) : handle(true, attributes, access, address);
}

Tx_Result MemoryPage::handleWrite(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    return plainWrite(attributes, access, address) ? Tx_Result(Tx_Result::OK)
                                                   : handle(false, attributes, access, address);
}

// Whether the device behind this page takes the access's bytes from offset in one call: all in
// one device block, beats no wider than the device answers, an operation it accepts.
template <bool isRead>
inline bool MemoryPage::deviceTakes(const MemoryAttributes& attributes, const bus_access_t& access, uint64_t offset,
                                    uint64_t bytes)
{
    const block_t& b = blockAt(offset);
    if ((isRead ? b.readMode() : b.writeMode()) != ACCESSMODE_DEVICE)
        return false;
    if (isSplit() && ((offset + bytes - 1) >> blockLog2_) != (offset >> blockLog2_))
        return false;
    const int32_t maxLog2 = owner_->maxAccessLog2();
    return !(maxLog2 >= 0 && maxLog2 < access.beatLog2 && access.responses != nullptr) &&
           owner_->acceptsOperation(access.operation, attributes);
}

// What the general path does with one beat of a device block when no grant is asked for and no
// payload rides along: no splitting, no grant work, one device call. The read and the write
// are separate code, so that alternating reads and writes (a status poll, then a data write)
// do not keep mispredicting one shared branch.
template <bool isRead>
inline bool MemoryPage::deviceBeat(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address,
                                   Tx_Result& result)
{
    const int32_t s = access.beatLog2;
    if (s < 0 || s > 12 || access.beatCount != 1 || access.beatsDone != 0 || access.grantRequested ||
        access.userPayload != nullptr || attributes.payloadKind() != PayloadNone)
        return false;
    const uint64_t offset = address & kOffsetMask;
    const uint64_t bytes = uint64_t(1) << s;
    if (offset + bytes > kPageBytes)
        return false;
    if (!deviceTakes<isRead>(attributes, access, offset, bytes))
        return false;
    result = deviceBeatCall<isRead>(attributes, access, address);
    return true;
}

// completeAllBeats, inline for the beats a whole-access device left undone: a cache in front of
// the device leaves every beat of every line it answers for this.
namespace {
inline void completeWholeBeats(bus_access_t& access, Tx_Result result)
{
    const uint32_t done = access.beatsDone;
    const uint32_t beats = access.beatCount;
    if (done >= beats)
        return;
    if (access.responses != nullptr) {
        uint8_t* const to = access.responses + done;
        const uint8_t byte = result.asResponseByte();
        if (beats - done == 8) {
            const uint64_t word = 0x0101010101010101ull * byte;
            std::memcpy(to, &word, sizeof word);
        } else {
            std::memset(to, byte, beats - done);
        }
    }
    if (access.data != nullptr && done != 0)
        access.data -= access.beatBytes() * done;
    access.beatsDone = beats;
}
} // namespace

// What the general path does with a multi-beat access to a device block when the device takes
// whole accesses, no grant is asked for and no payload rides along: one call, its answer for the
// beats the device left undone.
template <bool isRead>
inline bool MemoryPage::deviceWhole(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address,
                                    Tx_Result& result)
{
    const BusSlave::WholeAccessDevice& whole = owner_->wholeAccessDevice();
    const int32_t s = access.beatLog2;
    if (whole.context == nullptr || s < 0 || s > 12 || access.beatCount < 2 || access.beatsDone != 0 ||
        access.grantRequested || access.userPayload != nullptr || attributes.payloadKind() != PayloadNone)
        return false;
    const uint64_t offset = address & kOffsetMask;
    const uint64_t bytes = uint64_t(access.beatCount) << s;
    if (bytes > kPageBytes - offset)
        return false;
    if (!deviceTakes<isRead>(attributes, access, offset, bytes))
        return false;
    if constexpr (isRead) {
        const ReadTransaction tx(address, &access, &attributes);
        result = attributes.isDebug() ? whole.debugRead(whole.context, tx) : whole.read(whole.context, tx);
    } else {
        const WriteTransaction tx(address, &access, &attributes);
        result = attributes.isDebug() ? whole.debugWrite(whole.context, tx) : whole.write(whole.context, tx);
    }
    completeWholeBeats(access, result);
    if (result != Tx_Result::OK)
        dropRefusedGrant(access, isRead);
    return true;
}

template <class A>
Tx_Result MemoryPageHandler<A>::handleRequest(DownstreamRequest<A>* request)
{
    return serveAt(request->attributes(), *request->access, request->address);
}

template <class A>
Tx_Result MemoryPageHandler<A>::serveOther(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    return serveAt(attributes, access, address);
}

template <class A>
inline Tx_Result MemoryPageHandler<A>::serveAt(const MemoryAttributes& attributes, bus_access_t& access,
                                               uint64_t address)
{
    // The plain beat of at most 8 bytes inline here, in a frame of scratch registers only:
    // everything else, any wider beat and a latency looked up afresh, out of line in tail calls.
    MemoryPage* page = page_;
    if (page->isDeviceLane<A::isRead>())
        return page->serveDeviceLane<A::isRead>(attributes, access, address);
    if (static_cast<uint32_t>(access.beatLog2) > 3)
        return page->serveWide<A::isRead>(attributes, access, address);
    uint64_t bytes;
    if (!page->plainBeat(attributes, access, address, A::isRead, bytes))
        return page->serveNotPlain<A::isRead>(attributes, access, address);
    if constexpr (A::isRead)
        page->movePlainRead<true>(access, address, bytes);
    else
        page->movePlainWrite<true>(access, address, bytes);
    return page->owner_->chargeLatency<A::isRead>(access, address, bytes);
}

template <bool isRead>
Tx_Result MemoryPage::serveWide(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    uint64_t bytes;
    if (!plainBeat(attributes, access, address, isRead, bytes))
        return serveNotPlain<isRead>(attributes, access, address);
    if constexpr (isRead)
        movePlainRead<false>(access, address, bytes);
    else
        movePlainWrite<false>(access, address, bytes);
    return owner_->chargeLatency<isRead>(access, address, bytes);
}

template <bool isRead>
Tx_Result MemoryPage::serveNotPlain(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    Tx_Result result;
    if (deviceBeat<isRead>(attributes, access, address, result))
        return result;
    if (deviceWhole<isRead>(attributes, access, address, result))
        return result;
    return handle(isRead, attributes, access, address);
}

template class MemoryPageHandler<AccessRead>;
template class MemoryPageHandler<AccessWrite>;
// For end points served in line (memory_page_serve.h).
template Tx_Result MemoryPage::serveNotPlain<true>(const MemoryAttributes&, bus_access_t&, uint64_t);
template Tx_Result MemoryPage::serveNotPlain<false>(const MemoryAttributes&, bus_access_t&, uint64_t);

Tx_Result MemoryPage::handle(bool isRead, const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    const uint64_t offset = address & kOffsetMask;
    uint64_t bytes;
    // No byte of an access is ever served beyond its page.
    if (!fitsInPage(access, offset, bytes)) {
        access.completeAllBeats(Tx_Result::ABORT);
        return Tx_Result::ABORT;
    }
    const int32_t maxLog2 = owner_->maxAccessLog2();
    if (maxLog2 >= 0 && maxLog2 < access.beatLog2 && access.responses != nullptr && bytes > 0)
        return splitWidth(isRead, attributes, access, address);
    if (isSplit() && bytes > 0 && ((offset + bytes - 1) >> blockLog2_) != (offset >> blockLog2_))
        return splitAtBlocks(isRead, attributes, access, address);
    if (!owner_->acceptsOperation(access.operation, attributes))
        return Tx_Result::OK;
    return isRead ? grantAndRead(attributes, access, address) : grantAndWrite(attributes, access, address);
}

Tx_Result MemoryPage::splitWidth(bool isRead, const MemoryAttributes& attributes, bus_access_t& access,
                                 uint64_t address)
{
    const uint32_t beats = remainingBeats(access);
    const uint64_t parts = uint64_t(1) << (access.beatLog2 - owner_->maxAccessLog2());
    // Where blocks differ, a cut beat could be served in part: each beat goes on its own.
    if (isSplit() && access.userPayload == nullptr && attributes.payloadKind() == PayloadNone)
        return splitWidthByBeat(isRead, attributes, access, address);
    ScratchBytes temp(beats * parts);
    const SavedBeats saved(access);
    uint8_t* const savedResponses = saved.responses;
    const uint32_t savedDone = saved.done;
    access.beatLog2 = owner_->maxAccessLog2();
    access.beatCount = static_cast<uint32_t>(beats * parts);
    access.beatsDone = 0;
    access.responses = temp.data();
    const Tx_Result result = handle(isRead, attributes, access, address);
    for (uint32_t i = 0; i < beats; ++i) {
        uint8_t r = Tx_Result::OK;
        for (uint64_t j = 0; j < parts; ++j)
            r = temp.data()[i * parts + j] > r ? temp.data()[i * parts + j] : r;
        savedResponses[savedDone + i] = r;
    }
    return result;
}

Tx_Result MemoryPage::splitWidthByBeat(bool isRead, const MemoryAttributes& attributes, bus_access_t& access,
                                       uint64_t address)
{
    const uint32_t beats = remainingBeats(access);
    const uint64_t beatBytes = access.beatBytes();
    const uint64_t parts = uint64_t(1) << (access.beatLog2 - owner_->maxAccessLog2());
    const SavedBeats saved(access);
    uint8_t* const savedData = saved.data;
    uint8_t* const savedResponses = saved.responses;
    const uint32_t savedDone = saved.done;
    const uint64_t savedPosition = saved.position;
    ScratchBytes temp(parts);
    ScratchBytes staging(isRead && savedData != nullptr ? beatBytes : 0);
    Tx_Result result(Tx_Result::OK);
    Tx_Result stop(Tx_Result::Undefined);
    for (uint32_t i = 0; i < beats; ++i) {
        const uint64_t first = address + i * beatBytes;
        uint8_t* const beatData = savedData != nullptr ? savedData + i * beatBytes : nullptr;
        Tx_Result beat(stop);
        if (stop == Tx_Result::Undefined) {
            if (refusedByMode(isRead, first & kOffsetMask, beatBytes)) {
                beat = Tx_Result::ABORT;
            } else {
                std::memset(temp.data(), Tx_Result::Undefined, parts);
                access.beatLog2 = owner_->maxAccessLog2();
                access.beatCount = static_cast<uint32_t>(parts);
                access.beatsDone = 0;
                access.responses = temp.data();
                // The staged beat starts as the requester's bytes: what no part moves stays so.
                if (isRead && beatData != nullptr)
                    std::memcpy(staging.data(), beatData, beatBytes);
                access.data = isRead && beatData != nullptr ? staging.data() : beatData;
                access.metaDataPosition = savedPosition + i * beatBytes;
                const Tx_Result r = handle(isRead, attributes, access, first);
                uint8_t merged = Tx_Result::OK;
                for (uint64_t j = 0; j < parts; ++j) {
                    const uint8_t part = temp.data()[j] == Tx_Result::Undefined ? r.asResponseByte() : temp.data()[j];
                    merged = part > merged ? part : merged;
                }
                beat = Tx_Result::fromRaw(merged);
                if (r != Tx_Result::OK && !refusesOnlyItsBytes(r))
                    stop = r;
                if (isRead && beatData != nullptr && beat == Tx_Result::OK)
                    std::memcpy(beatData, staging.data(), beatBytes);
            }
        }
        result = combine_tx_results(result, beat);
        savedResponses[savedDone + i] = beat.asResponseByte();
    }
    return result;
}

Tx_Result MemoryPage::splitAtBlocks(bool isRead, const MemoryAttributes& attributes, bus_access_t& access,
                                    uint64_t address)
{
    const uint32_t beats = remainingBeats(access);
    const uint64_t beatBytes = access.beatBytes();
    const uint64_t end = address + beats * beatBytes;
    const SavedBeats saved(access);
    uint8_t* const savedData = saved.data;
    uint8_t* const savedResponses = saved.responses;
    const uint32_t savedDone = saved.done;
    const uint64_t savedPosition = saved.position;

    // The parts may grant again; afterwards the grant fields hold what the last part left.
    access.grantRequested = 0;
    access.protectRead = 0;
    access.readGrant = nullptr;
    access.writeGrant = nullptr;
    access.grantFirst = 1;
    access.grantLast = 0;

    // A request riding along (a payload, a far atomic) is served once: its split ends at the
    // first part that does not answer OK.
    const bool plain = access.userPayload == nullptr && attributes.payloadKind() == PayloadNone;
    const SplitOrigin origin{address, savedPosition, plain};
    Tx_Result result(Tx_Result::OK);
    Tx_Result stop(Tx_Result::Undefined);
    // Beats that a block boundary would cut are carried out as bytes, one beat at a time, so
    // that a beat moves all its bytes or none.
    const bool asBytes = (address & (beatBytes - 1)) != 0 || blockBytes() < beatBytes;
    if (!asBytes) {
        result = splitParts(isRead, attributes, access, origin, address, end, savedData,
                            savedResponses != nullptr ? savedResponses + savedDone : nullptr, stop);
    } else {
        access.beatLog2 = 0;
        ScratchBytes byteResponses(beatBytes);
        ScratchBytes staging(isRead && savedData != nullptr ? beatBytes : 0);
        for (uint32_t i = 0; i < beats; ++i) {
            const uint64_t first = address + i * beatBytes;
            uint8_t* const beatData = savedData != nullptr ? savedData + i * beatBytes : nullptr;
            Tx_Result beat(stop);
            if (stop == Tx_Result::Undefined) {
                if (plain && refusedByMode(isRead, first & kOffsetMask, beatBytes)) {
                    beat = Tx_Result::ABORT;
                } else {
                    // Reads land in the beat's own bytes only when every byte was served.
                    uint8_t* const into = isRead && beatData != nullptr ? staging.data() : beatData;
                    splitParts(isRead, attributes, access, origin, first, first + beatBytes, into,
                               byteResponses.data(), stop);
                    beat = Tx_Result::fromRaw(mergeByteResponses(byteResponses.data(), beatBytes));
                    if (isRead && beatData != nullptr && beat == Tx_Result::OK)
                        std::memcpy(beatData, staging.data(), beatBytes);
                }
            }
            result = combine_tx_results(result, beat);
            if (savedResponses != nullptr)
                savedResponses[savedDone + i] = beat.asResponseByte();
        }
    }

    return result;
}

Tx_Result MemoryPage::splitParts(bool isRead, const MemoryAttributes& attributes, bus_access_t& access,
                                 const SplitOrigin& origin, uint64_t from, uint64_t to, uint8_t* data,
                                 uint8_t* responses, Tx_Result& stop)
{
    const uint64_t unit = access.beatBytes();
    Tx_Result result(Tx_Result::OK);
    uint64_t part = from;
    while (part < to) {
        const uint64_t boundary = (part | (blockBytes() - 1)) + 1;
        const uint64_t partEnd = boundary < to && boundary > part ? boundary : to;
        const uint64_t units = (partEnd - part) / unit;
        if (responses != nullptr)
            std::memset(responses, Tx_Result::Undefined, units);
        access.data = data;
        access.beatsDone = 0;
        access.beatCount = static_cast<uint32_t>(units);
        access.responses = responses;
        access.metaDataPosition = origin.position + (part - origin.address);
        const Tx_Result r = handle(isRead, attributes, access, part);
        result = combine_tx_results(result, r);
        const bool ends = r != Tx_Result::OK && !(origin.plain && refusesOnlyItsBytes(r));
        // Beats the part left unanswered, and on an end every beat after it, take its result.
        if (responses != nullptr) {
            for (uint64_t i = 0; i < units; ++i)
                if (responses[i] == Tx_Result::Undefined)
                    responses[i] = r.asResponseByte();
            if (ends)
                std::memset(responses + units, r.asResponseByte(), (to - partEnd) / unit);
        }
        if (ends) {
            stop = r;
            break;
        }
        if (data != nullptr)
            data += partEnd - part;
        if (responses != nullptr)
            responses += units;
        part = partEnd;
    }
    return result;
}

bool MemoryPage::refusedByMode(bool isRead, uint64_t offset, uint64_t bytes)
{
    for (uint64_t b = offset >> blockLog2_; b <= (offset + bytes - 1) >> blockLog2_; ++b) {
        const block_t& block = blockAt(b << blockLog2_);
        if ((isRead ? block.readMode() : block.writeMode()) == ACCESSMODE_ABORT)
            return true;
    }
    return false;
}

// ---- grants ----

Tx_Result MemoryPage::grantAndRead(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    const slave_config_t& config = owner_->config();
    const bool farAtomicHolder = access.userPayload != nullptr && access.userPayload->kind == PayloadFarAtomic;
    if (farAtomicHolder && !config.accept_payload_accesses &&
        !(config.far_atomics_at_memory && attributes.payloadKind() == PayloadFarAtomic))
        return Tx_Result::WONTPREFETCH;
    if (access.grantRequested)
        access.page = this;
    const uint64_t offset = address & kOffsetMask;
    const bool exclusive = attributes.isExclusive();
    // An exclusive access gets no grant: a later exclusive must reach the slave again.
    if (blockAt(offset).readMode() == ACCESSMODE_MEMORY && !config.tracked_memory && !exclusive) {
        // Grant fields matter only to a requester of a grant (and to whoever traces them).
        if (access.grantRequested || owner_->dmiTraced())
            grantRead(access, address);
        if (access.beatCount == 0 && !farAtomicHolder)
            return Tx_Result::OK;
    } else if (access.beatCount == 0 && !farAtomicHolder && !config.serve_grant_only_requests) {
        return Tx_Result::WONTPREFETCH;
    }
    return readBeats(attributes, access, address);
}

void MemoryPage::grantRead(bus_access_t& access, uint64_t address)
{
    const uint64_t offset = address & kOffsetMask;
    bool alsoWritable;
    const AddressRange range = readRun(offset, alsoWritable);
    const StorageProvision& entry = owner_->provisionAt(address);
    uint8_t* p = readStorageAt(range.first & kOffsetMask);
    owner_->traceDmi(BusSlave::ChannelReadAccessRead, address, range.bytes(), p);
    access.readGrant = p;
    access.grantFirst = range.first;
    access.grantLast = range.last;
    access.readGranted = !range.empty() && p != nullptr;
    access.readLatency = entry.readLatency;
    noteReadGrant(range);
    if (access.protectRead)
        protectReadGrant(range);
    const block_t& b = blockAt(offset);
    if (alsoWritable && !(b.flags & kReadGrantProtected) && b.writeMode() == ACCESSMODE_MEMORY &&
        b.write != nullptr) {
        uint8_t* w = writeStorageAt(range.first & kOffsetMask);
        owner_->traceDmi(BusSlave::ChannelReadAccessWrite, address, range.bytes(), w);
        access.writeGrant = w;
        access.writeGranted = !range.empty() && w != nullptr;
        access.writeLatency = entry.writeLatency;
        noteWriteGrant(range);
    }
}

Tx_Result MemoryPage::grantAndWrite(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    const slave_config_t& config = owner_->config();
    if (access.grantRequested)
        access.page = this;
    const uint64_t offset = address & kOffsetMask;
    const bool exclusive = attributes.isExclusive();
    if (blockAt(offset).writeMode() == ACCESSMODE_MEMORY && !config.tracked_memory && !exclusive) {
        if (access.grantRequested || owner_->dmiTraced())
            grantWrite(access, address);
        if (access.beatCount == 0)
            return Tx_Result::OK;
    } else if (access.beatCount == 0 && !config.serve_grant_only_requests) {
        return (blockAt(offset).writeMode() != ACCESSMODE_MEMORY || config.tracked_memory) ? Tx_Result::WONTPREFETCH
                                                                                             : Tx_Result::OK;
    }
    return writeBeats(attributes, access, address);
}

void MemoryPage::grantWrite(bus_access_t& access, uint64_t address)
{
    const uint64_t offset = address & kOffsetMask;
    if (access.grantRequested) {
        // Restored on the way out, also when storage cannot be had.
        struct Granting
        {
            BusSlave* slave;
            bool was;
            ~Granting() { slave->setGrantingStorage(was); }
        } granting{owner_, owner_->grantingStorage()};
        owner_->setGrantingStorage(true);
        prepareWriteRun(offset);
    }
    bool alsoReadable;
    const AddressRange range = writeRun(offset, alsoReadable);
    const StorageProvision& entry = owner_->provisionAt(address);
    uint8_t* w = grantWriteStorage(range.first & kOffsetMask, nullptr);
    owner_->traceDmi(BusSlave::ChannelWriteAccessWrite, address, range.bytes(), w);
    access.writeGrant = w;
    access.grantFirst = range.first;
    access.grantLast = range.last;
    access.writeGranted = !range.empty() && w != nullptr;
    access.writeLatency = entry.writeLatency;
    noteWriteGrant(range);
    const block_t& b = blockAt(offset);
    if (alsoReadable && b.readMode() == ACCESSMODE_MEMORY && b.read != nullptr) {
        uint8_t* r = readStorageAt(range.first & kOffsetMask);
        owner_->traceDmi(BusSlave::ChannelWriteAccessRead, address, range.bytes(), r);
        access.readGrant = r;
        access.readGranted = !range.empty() && r != nullptr;
        access.readLatency = entry.readLatency;
        noteReadGrant(range);
    }
}

// ---- beat paths ----

void MemoryPage::deviceGrantFollowUp(bus_access_t& access, uint64_t offset, bool isRead, bool exclusive)
{
    const void* pointer = isRead ? static_cast<const void*>(access.readGrant) : access.writeGrant;
    if (access.grantRequested && pointer != nullptr) {
        uint64_t first, last;
        access.effectiveGrantWindow(first, last);
        if (isRead)
            markReadGranted(AddressRange{first, last});
        else
            markWriteGranted(AddressRange{first, last});
    }
    const block_t& b = blockAt(offset);
    const accessMode mode = isRead ? b.readMode() : b.writeMode();
    if (mode == ACCESSMODE_MEMORY && !owner_->config().tracked_memory && !exclusive) {
        if (isRead)
            access.readGranted = 1;
        else
            access.writeGranted = 1;
    }
}

Tx_Result MemoryPage::deviceAccess(bool isRead, const MemoryAttributes& attributes, bus_access_t& access,
                                   uint64_t address, bool debug)
{
    Device& device = owner_->device;
    auto call = [&](uint64_t at) -> Tx_Result {
        if (isRead)
            return debug ? device.debugRead(ReadTransaction(at, &access, &attributes))
                         : device.read(ReadTransaction(at, &access, &attributes));
        return debug ? device.debugWrite(WriteTransaction(at, &access, &attributes))
                     : device.write(WriteTransaction(at, &access, &attributes));
    };
    const uint32_t beats = remainingBeats(access);
    const uint64_t beatBytes = access.beatBytes();
    const BusSlave::WholeAccessDevice& whole = owner_->wholeAccessDevice();
    Tx_Result result(Tx_Result::OK);
    if (beats > 1 && whole.context != nullptr) {
        if (isRead) {
            const ReadTransaction tx(address, &access, &attributes);
            result = debug ? whole.debugRead(whole.context, tx) : whole.read(whole.context, tx);
        } else {
            const WriteTransaction tx(address, &access, &attributes);
            result = debug ? whole.debugWrite(whole.context, tx) : whole.write(whole.context, tx);
        }
        // The beats the device did not complete itself take its answer.
        access.completeAllBeats(result);
    } else if (beats == 0) {
        result = call(address);
    } else {
        // Each beat completes with its own answer; the access with the last failure.
        for (uint32_t i = 0; i < beats; ++i) {
            const Tx_Result r = call(address + i * beatBytes);
            access.completeBeat(r);
            if (r != Tx_Result::OK)
                result = r;
        }
    }
    if (result == Tx_Result::OK)
        deviceGrantFollowUp(access, address & kOffsetMask, isRead, attributes.isExclusive());
    else
        dropRefusedGrant(access, isRead);
    return result;
}

Tx_Result MemoryPage::farAtomicAtMemory(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    far_atomic::far_atomic_request_t* request = farAtomicOf(access);
    if (request == nullptr)
        return Tx_Result::WONTPREFETCH;
    const uint64_t offset = address & kOffsetMask;
    const AddressRange block = blockRange(offset);
    // A malformed request, or one whose bytes would leave the block, touches no memory.
    if (!request->isWellFormed() || address + request->size - 1 > block.last) {
        request->set_result(Tx_Result::ABORT);
        request->handled() = true;
        return Tx_Result::WONTPREFETCH;
    }
    uint8_t* p = grantWriteStorage(offset, nullptr);
    if (owner_->config().tracked_memory)
        markWritten(offset, request->size);
    request->perform(p);
    request->handled() = true;
    owner_->traceAtomicSlaveAccess(attributes, address, *request, p);
    return Tx_Result::WONTPREFETCH;
}

Tx_Result MemoryPage::readBeats(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    const slave_config_t& config = owner_->config();
    const uint64_t offset = address & kOffsetMask;
    const bool debug = attributes.isDebug();
    const bool multi = remainingBeats(access) > 1 || debug;
    far_atomic::far_atomic_request_t* farAtomic =
        attributes.payloadKind() == PayloadFarAtomic ? farAtomicOf(access) : nullptr;
    switch (blockAt(offset).readMode()) {
    case ACCESSMODE_DEVICE:
        if (!multi && attributes.payloadKind() != PayloadNone && !config.accept_payload_accesses)
            return Tx_Result::WONTPREFETCH;
        return deviceAccess(true, attributes, access, address, debug);
    case ACCESSMODE_ABORT:
        if (farAtomic != nullptr) {
            farAtomic->handled() = true;
            farAtomic->set_result(Tx_Result::ABORT);
            return Tx_Result::WONTPREFETCH;
        }
        access.completeAllBeats(Tx_Result::ABORT);
        return Tx_Result::ABORT;
    case ACCESSMODE_IGNORE: {
        if (farAtomic != nullptr) {
            static const uint8_t zeros[16] = {};
            farAtomic->complete_with_loaded_value(zeros);
            farAtomic->handled() = true;
            return Tx_Result::WONTPREFETCH;
        }
        if (access.data != nullptr)
            std::memset(access.data, 0, remainingBeats(access) * access.beatBytes());
        access.completeAllBeats(Tx_Result::OK);
        return Tx_Result::OK;
    }
    default:
        break;
    }
    // Memory. Every path applies one rule: the beat's bytes are those at its own address.
    if (attributes.payloadKind() != PayloadNone) {
        if (attributes.payloadKind() == PayloadFarAtomic && blockAt(offset).writeMode() == ACCESSMODE_MEMORY &&
            config.far_atomics_at_memory)
            return farAtomicAtMemory(attributes, access, address);
        return Tx_Result::WONTPREFETCH;
    }
    if (attributes.isExclusive()) {
        if (config.exclusives_to_device)
            return deviceAccess(true, attributes, access, address, debug);
        owner_->traceUnmonitoredExclusive(address, attributes.isNonSecure(), true);
        access.completeAllBeats(Tx_Result::EXCLUSIVEABORT);
        return Tx_Result::EXCLUSIVEABORT;
    }
    if (ACE::isDataLess(access.operation))
        return deviceAccess(true, attributes, access, address, debug);
    const uint32_t beats = remainingBeats(access);
    const uint64_t beatBytes = access.beatBytes();
    const uint64_t bytes = beats * beatBytes;
    access.readGranted = 1;
    access.userData += bytes * owner_->provisionAt(address).readLatency;
    if (config.tracked_memory)
        for (uint32_t i = 0; i < beats; ++i)
            checkUnwritten(address + i * beatBytes, offset + i * beatBytes, beatBytes);
    if (bytes > 0 && access.data != nullptr)
        std::memcpy(access.data, readSourceAt(offset), bytes);
    access.completeAllBeats(Tx_Result::OK);
    return Tx_Result::OK;
}

Tx_Result MemoryPage::writeBeats(const MemoryAttributes& attributes, bus_access_t& access, uint64_t address)
{
    const slave_config_t& config = owner_->config();
    const uint64_t offset = address & kOffsetMask;
    const bool debug = attributes.isDebug();
    switch (blockAt(offset).writeMode()) {
    case ACCESSMODE_DEVICE:
        return deviceAccess(false, attributes, access, address, debug);
    case ACCESSMODE_ABORT:
        access.completeAllBeats(Tx_Result::ABORT);
        return Tx_Result::ABORT;
    case ACCESSMODE_IGNORE:
        access.completeAllBeats(Tx_Result::OK);
        return Tx_Result::OK;
    default:
        break;
    }
    if (attributes.isExclusive()) {
        if (config.exclusives_to_device)
            return deviceAccess(false, attributes, access, address, debug);
        owner_->traceUnmonitoredExclusive(address, attributes.isNonSecure(), false);
        access.completeAllBeats(Tx_Result::EXCLUSIVEABORT);
        return Tx_Result::EXCLUSIVEABORT;
    }
    const uint32_t beats = remainingBeats(access);
    const uint64_t bytes = beats * access.beatBytes();
    prepareWrite(offset);
    if (config.tracked_memory)
        markWritten(offset, bytes);
    if (bytes > 0 && access.data != nullptr)
        std::memcpy(writeStorageAt(offset), access.data, bytes);
    access.writeGranted = 1;
    access.userData += bytes * owner_->provisionAt(address).writeLatency;
    access.completeAllBeats(Tx_Result::OK);
    return Tx_Result::OK;
}

} // namespace pv

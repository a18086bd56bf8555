/*
 * Turns typed, sized and burst accesses into bus accesses on one reusable record, and keeps the
 * channel that served the last read and the last write so that repeats in the same window need no
 * new resolution. Calls pass through issue, which picks a quick path, a path that first clears old
 * grants, or a nested path, by way of the state byte; run then fills the record and hands it to
 * the stored channel of its direction. Changes of the attributes must go through refresh, which
 * keeps that byte and both channels in step. Fills and direct-access probes bypass the stored
 * channels.
 */
#include "bus/master/transaction_generator.h"

#include "bus/master/bus_master.h"
#include "bus/master/channel_bus_master.h"
#include "bus/metadata/metadata_op.h"
#include "bus/range_fill.h"
#include "bus/slave/memory_page_serve.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pv {

namespace {

// The masks take alternate bits and do not overlap, so run can strip one direction's rights and
// leave the other's: rights of binary 1111 less the read mask leave 1010.
constexpr uint64_t kReadRights = 0x5555555555555555ull;
constexpr uint64_t kWriteRights = 0xAAAAAAAAAAAAAAAAull;

} // namespace

// ---- typed accesses ----

bool TransactionGenerator::read8(uint64_t address, uint8_t* value, bool debug)
{
    // The access lands in scratch first, so *value changes only when the read succeeded.
    uint8_t scratch[32];
    if (!read(address, 0, scratch, debug, nullptr))
        return false;
    *value = scratch[0];
    return true;
}

// The second argument of read is the base-2 logarithm of the size: 1 here for two bytes, 2 in
// read32 for four, 3 in read64 for eight. The memcpy puts the bytes in the value in host order and
// needs no alignment of scratch.
bool TransactionGenerator::read16(uint64_t address, uint16_t* value, bool debug)
{
    uint8_t scratch[32];
    if (!read(address, 1, scratch, debug, nullptr))
        return false;
    std::memcpy(value, scratch, sizeof *value);
    return true;
}

bool TransactionGenerator::read32(uint64_t address, uint32_t* value, bool debug)
{
    uint8_t scratch[32];
    if (!read(address, 2, scratch, debug, nullptr))
        return false;
    std::memcpy(value, scratch, sizeof *value);
    return true;
}

bool TransactionGenerator::read64(uint64_t address, uint64_t* value, bool debug)
{
    uint8_t scratch[32];
    if (!read(address, 3, scratch, debug, nullptr))
        return false;
    std::memcpy(value, scratch, sizeof *value);
    return true;
}

bool TransactionGenerator::write8(uint64_t address, const uint8_t* value, bool debug)
{
    // A single byte needs no scratch copy, so the caller's pointer is passed straight on.
    return write(address, 0, value, debug, nullptr);
}

bool TransactionGenerator::write16(uint64_t address, const uint16_t* value, bool debug)
{
    uint8_t scratch[32];
    std::memcpy(scratch, value, sizeof *value);
    return write(address, 1, scratch, debug, nullptr);
}

bool TransactionGenerator::write32(uint64_t address, const uint32_t* value, bool debug)
{
    uint8_t scratch[32];
    std::memcpy(scratch, value, sizeof *value);
    return write(address, 2, scratch, debug, nullptr);
}

bool TransactionGenerator::write64(uint64_t address, const uint64_t* value, bool debug)
{
    // The low word goes first whatever the host's word order: 0x1122334455667788 puts 0x55667788
    // in bytes 0 to 3 and 0x11223344 in bytes 4 to 7.
    uint8_t scratch[32];
    const uint32_t low = static_cast<uint32_t>(*value);
    const uint32_t high = static_cast<uint32_t>(*value >> 32);
    std::memcpy(scratch, &low, 4);
    std::memcpy(scratch + 4, &high, 4);
    return write(address, 3, scratch, debug, nullptr);
}

// ---- stored channels ----

template <class A>
void StoredChannel<A>::forget()
{
    // The observer must come off before the pointer is cleared, or the channel would still hold
    // this object as its observer. With no channel kept, the call does nothing, so it may be
    // repeated.
    if (channel != nullptr)
        channel->removeObserverOnce(this);
    channel = nullptr;
}

// A kept channel was resolved under the old attributes, so a real change lets go of it and the
// next access resolves anew. Equal attributes keep it, which makes repeated refresh calls cheap.
template <class A>
void StoredChannel<A>::setAttributes(const MemoryAttributes& a)
{
    if (attributes == a)
        return;
    forget();
    attributes = a;
}

// Tells whether the kept channel can take this access whole. The start must lie in the upstream
// window, bounds included, and with a record given the access must also fit before the window's
// last address. A revoked channel or one with an open path never serves.
template <class A>
bool StoredChannel<A>::serves(uint64_t address, const bus_access_t* record) const
{
    return channel != nullptr && channel->pathState != Channel<A>::PathOpen && !channel->isRevoked() &&
           channel->upstreamLow <= address && address <= channel->upstreamHigh &&
           (record == nullptr || record->fitsBefore(address, channel->upstreamHigh));
}

// Inline: every access on a kept channel passes it; a new resolution is out of line.
template <class A>
[[gnu::always_inline]] inline Tx_Result StoredChannel<A>::access(uint64_t address, bus_access_t& record,
                                                                 bool& grantsCleared, uint8_t* state,
                                                                 uint8_t clearedState)
{
    // A channel that serves has a path that is not open: its first entry takes the request.
    if (serves(address, &record)) {
        // Held in a local because a nested access, or a change of attributes made during this one,
        // can replace or clear the member while the call is still running.
        Channel<A>* c = channel;
        // Moves the address from the upstream to the downstream window: with upstreamLow 0x8000
        // and downstreamLow 0x200, address 0x8010 becomes 0x210.
        const uint64_t at = address - c->upstreamLow + c->downstreamLow;
        // When the kept path ends in a memory page handler, the page serves the record directly
        // and no downstream request is built. Other paths are walked with a request. Either way
        // the channel reports through grantsCleared, and state is left alone.
        if (MemoryPageHandler<A>* end = servingPageEnd(c))
            return c->doAccessHoldingServed(
                [end, c, at, &record] {
                    return end->serve(c->attributes, record, at);
                },
                &record, grantsCleared);
        DownstreamRequest<A> request(at, &record, c, 1);
        return c->doAccessHoldingOnPath(&request, &record, grantsCleared);
    }
    return accessAfresh(address, record, state, clearedState);
}

template <class A>
Tx_Result StoredChannel<A>::accessAfresh(uint64_t address, bus_access_t& record, uint8_t* state,
                                         uint8_t clearedState)
{
    // The old channel goes first, since it did not serve this access. The result may bring a new
    // one; without it nothing is kept and the next access comes here again.
    forget();
    typename ChannelAttributeMap<A>::Result r;
    if constexpr (A::isRead)
        r = owner->read(address, record, attributes);
    else
        r = owner->write(address, record, attributes);
    if (r.channel != nullptr) {
        // A nested access through the same generator may have kept a channel meanwhile.
        forget();
        channel = r.channel;
        channel->addObserver(this);
    }
    // The mark in clearedState comes off only if the record ended with no grant in either
    // direction and with exactly the empty tag view that run writes. That lets the next access
    // skip the clearing. A clearedState of 0 takes nothing off.
    const MetaData::TagView& v = record.tagView;
    if (record.readGrant == nullptr && record.writeGrant == nullptr && v.tags == nullptr && v.first == 1 &&
        v.last == 0 && v.rights == 0)
        *state &= static_cast<uint8_t>(~clearedState);
    return r.result;
}

template class StoredChannel<AccessRead>;
template class StoredChannel<AccessWrite>;

// Turns a finished access into a descriptor. A grant needs an OK result, a storage pointer for the
// asked direction and a window that is not empty; otherwise the refusal carries a window and
// rights but sets no pointer.
DMIDescriptor grantedDescriptor(const bus_access_t& record, bool forRead, Tx_Result result)
{
    DMIDescriptor d;
    uint64_t first, last;
    const uint8_t* pointer = forRead ? record.readStorageWindow(first, last) : record.writeStorageWindow(first, last);
    if (result != Tx_Result::OK || pointer == nullptr || last < first) {
        // Refused: the window the path answered about, and the rights asked for (both when
        // the access asked for both directions).
        d.low = first;
        d.high = last;
        d.rights = record.protectRead ? 3u : (forRead ? 1u : 2u);
        return d;
    }
    uint64_t otherFirst, otherLast;
    const uint8_t* other =
        forRead ? record.writeStorageWindow(otherFirst, otherLast) : record.readStorageWindow(otherFirst, otherLast);
    d.low = first;
    d.high = last;
    d.pointer = const_cast<uint8_t*>(pointer);
    // Rights are 1 for read, 2 for write and 3 for both. A read probe whose record also holds a
    // write pointer yields 3, yet the range stays that of the read window.
    d.rights = other != nullptr ? 3u : (forRead ? 1u : 2u);
    d.readLatency = record.readLatency;
    d.writeLatency = record.writeLatency;
    return d;
}

bool probeDirectAccess(ChannelBusMaster& master, bool forRead, const MemoryAttributes& a, access_head_t* head,
                       uint64_t address, DMIDescriptor* descriptor, UserPayloadBase* userPayload, bool block)
{
    bus_access_t record = freshGrantRecord();
    // Only the head part of the fresh record is overwritten, so its grant request stays as set up.
    // The head is copied back after the access, whatever the outcome, so the caller sees what the
    // path changed in it.
    static_cast<access_head_t&>(record) = *head;
    record.userPayload = userPayload;
    record.grantBlock = block ? 1 : 0;
    const Tx_Result result = forRead ? master.read(address, record, a).result
                                     : master.write(address, record, a).result;
    *head = static_cast<access_head_t&>(record);
    const DMIDescriptor d = grantedDescriptor(record, forRead, result);
    // The descriptor is filled on refusal too; the return value alone tells whether there is a
    // pointer to use.
    if (descriptor != nullptr)
        *descriptor = d;
    return d.pointer != nullptr;
}

// ---- the plain generator ----

TransactionGeneratorImpl::TransactionGeneratorImpl(TransactionGeneratorFactory<TransactionGenerator>* factory,
                                                   ChannelBusMaster* master)
    : factory_(factory), probeMaster_(master), busMaster_(master), readChannel_(master), writeChannel_(master)
{
    access_.operation = ACE::Default;
    access_.beatCount = 1;
    access_.beatLog2 = -1;
    access_.tagView = MetaData::TagView(nullptr, 1, 0, 3);
    // The record's first tag view is not the empty one.
    issueState_ = static_cast<uint8_t>((attributes_.isDebug() ? 1 : 0) | kGranted);
}

TransactionGeneratorImpl::~TransactionGeneratorImpl()
{
    // The factory drops its entry first, if the generator is still attached to one. Both channels
    // must then be let go, because they hold the stored channels, members of this object, as
    // observers.
    if (factory_ != nullptr)
        factory_->forgetGenerator(this);
    writeChannel_.forget();
    readChannel_.forget();
}

// Must follow every change of attributes_. It rebuilds the debug bit and keeps the busy and
// granted marks, so a change made from inside an access does not make the record look free.
void TransactionGeneratorImpl::refresh()
{
    issueState_ = static_cast<uint8_t>((issueState_ & (kBusy | kGranted)) | (attributes_.isDebug() ? 1 : 0));
    readChannel_.setAttributes(attributes_);
    writeChannel_.setAttributes(attributes_);
}

void TransactionGeneratorImpl::setFlag(uint32_t bit, bool on)
{
    attributes_.flags = on ? (attributes_.flags | bit) : (attributes_.flags & ~bit);
    refresh();
}

void TransactionGeneratorImpl::syncDebug(bool debug)
{
    // Tested first so that a run of accesses with the same debug flag keeps its channels.
    // Alternating the flag drops both channels at each switch.
    if (attributes_.isDebug() != debug)
        setFlag(MemoryAttributes::kDebug, debug);
}

void TransactionGeneratorImpl::setAddressSpace(int8_t code)
{
    // Only the low three bits of the code count, so -1 becomes 7.
    attributes_.setAddressSpaceCode(static_cast<uint32_t>(code) & 7u);
    refresh();
}

void TransactionGeneratorImpl::setMemoryAttributes(const MemoryAttributes& attributes)
{
    attributes_ = attributes;
    refresh();
}

void TransactionGeneratorImpl::setUserFlags(uint32_t flags)
{
    attributes_.setUserFlags(flags);
    refresh();
}

void TransactionGeneratorImpl::setManagerId64(uint64_t id)
{
    // The id is split into two 32-bit halves: 0x0000000100000002 gives masterId 2 and
    // extendedManagerId 1.
    attributes_.masterId = static_cast<uint32_t>(id);
    attributes_.extendedManagerId = static_cast<uint32_t>(id >> 32);
    refresh();
}

// One access on the generator's own record, marked busy meanwhile: a change of the debug flag
// made during it is kept, and a slave's throw takes the mark off as it passes.
template <bool cleared>
[[gnu::always_inline]] inline bool TransactionGeneratorImpl::runOwn(bool isRead, uint64_t address, int32_t log2Size,
                                                                    uint8_t* data, uint32_t beats, uint8_t* responses,
                                                                    MetaData::MetaDataOpInterface* metaDataOp)
{
    try {
        bool grantsCleared = false;
        const bool ok = isRead ? run<true, cleared>(access_, address, log2Size, data, beats, responses, metaDataOp,
                                                    grantsCleared, &issueState_, kGranted)
                               : run<false, cleared>(access_, address, log2Size, data, beats, responses, metaDataOp,
                                                     grantsCleared, &issueState_, kGranted);
        // A kept channel reports cleared grants here, and both marks come off. Otherwise only busy
        // does, and granted stays unless accessAfresh has already removed it. The marks are masked
        // off, not the whole byte rewritten, so a debug bit changed during the access survives.
        if (grantsCleared)
            issueState_ &= static_cast<uint8_t>(~(kBusy | kGranted));
        else
            issueState_ &= static_cast<uint8_t>(~kBusy);
        return ok;
    } catch (...) {
        endThrownAccess();
        throw;
    }
}

// Inline: each direction's accesses take their own run, with the kept channel's access in it.
[[gnu::always_inline]] inline bool TransactionGeneratorImpl::issue(bool isRead, uint64_t address, int32_t log2Size,
                                                                   uint8_t* data, uint32_t beats, bool debug,
                                                                   uint8_t* responses,
                                                                   MetaData::MetaDataOpInterface* metaDataOp)
{
    // One comparison checks three things: no access in flight, no grant left in the record, and
    // the debug bit already as asked. With debug false the byte must be 0, with debug true it must
    // be 1.
    if (issueState_ != static_cast<uint8_t>(debug))
        return issueAside(isRead, address, log2Size, data, beats, debug, responses, metaDataOp);
    // Granted is set before the access, as the path may leave a grant in the record; it comes off
    // only once the record is known to be empty again.
    issueState_ = static_cast<uint8_t>(debug | kBusy | kGranted);
    return runOwn<true>(isRead, address, log2Size, data, beats, responses, metaDataOp);
}

bool TransactionGeneratorImpl::issueAside(bool isRead, uint64_t address, int32_t log2Size, uint8_t* data,
                                          uint32_t beats, bool debug, uint8_t* responses,
                                          MetaData::MetaDataOpInterface* metaDataOp)
{
    // The debug flag is brought in line before the branch, so a nested access also runs with the
    // attributes it asked for. The flag then stays as the nested access left it.
    syncDebug(debug);
    if (issueState_ & kBusy)
        return issueNested(isRead, address, log2Size, data, beats, responses, metaDataOp);
    // The record is free but may still hold a grant, so runOwn is told to clear it before the
    // access.
    issueState_ |= kBusy | kGranted;
    return runOwn<false>(isRead, address, log2Size, data, beats, responses, metaDataOp);
}

// An access that a slave's throw ended is no longer in flight: later accesses use the record
// again instead of running as nested ones. The record may hold what the slave left in it.
void TransactionGeneratorImpl::endThrownAccess()
{
    // With granted set, the next access fails the quick test in issue and has the record's grants
    // cleared first.
    issueState_ = static_cast<uint8_t>((issueState_ & ~kBusy) | kGranted);
}

bool TransactionGeneratorImpl::issueNested(bool isRead, uint64_t address, int32_t log2Size, uint8_t* data,
                                           uint32_t beats, uint8_t* responses,
                                           MetaData::MetaDataOpInterface* metaDataOp)
{
    // A device issues through this generator from inside one of its accesses: the nested
    // access gets a record of its own, so the outer one is not overwritten.
    bus_access_t nested = access_;
    bool grantsCleared = false;
    // The nested run gets a throwaway state byte and a cleared mark of 0, so it cannot take the
    // busy or granted mark off the outer access. The copied record may carry the outer grants,
    // hence the clearing form of run.
    uint8_t unused = 0;
    const bool ok = isRead ? run<true, false>(nested, address, log2Size, data, beats, responses, metaDataOp,
                                              grantsCleared, &unused, 0)
                           : run<false, false>(nested, address, log2Size, data, beats, responses, metaDataOp,
                                               grantsCleared, &unused, 0);
    // userData is the one field carried back to the generator's record.
    access_.userData = nested.userData;
    return ok;
}

// Fills may stop short: the return value is the length of the first stretch reached, so a caller
// with a longer range has to go on from there.
uint64_t TransactionGeneratorImpl::fill(uint64_t address, uint64_t length, uint8_t value, bool debug,
                                        Tx_Result* result)
{
    return sendFill(address, length, value, debug, false, result);
}

// Adds up stretches until the length is covered or one reports 0. For length 0x3000 with stretches
// of 0x1000 and then 0, the answer is 0x1000. Each request asks only for what remains, so the sum
// never passes length.
uint64_t TransactionGeneratorImpl::memoryExtent(uint64_t address, uint64_t length, bool debug)
{
    uint64_t reached = 0;
    while (reached < length) {
        const uint64_t more = sendFill(address + reached, length - reached, 0, debug, true, nullptr);
        if (more == 0)
            break;
        reached += more;
    }
    return reached;
}

uint64_t TransactionGeneratorImpl::sendFill(uint64_t address, uint64_t length, uint8_t value, bool debug, bool probe,
                                            Tx_Result* result)
{
    syncDebug(debug);
    RangeFill request(length, value);
    request.probe = probe;
    // Works on a copy, so a fill sent from inside an access leaves the outer record alone. The
    // copy carries no data, beats or grant request; the length and value travel in the RangeFill
    // as user payload, which is also where the filled count comes back.
    bus_access_t r = access_;
    r.data = nullptr;
    r.beatCount = 0;
    r.beatLog2 = -1;
    r.beatsDone = 0;
    r.responses = nullptr;
    r.metaDataOp = nullptr;
    r.userPayload = &request;
    r.grantRequested = 0;
    r.clearGrant();
    // ABORT stands when nothing is sent, that is for length 0 or an unbound write port.
    Tx_Result outcome(Tx_Result::ABORT);
    if (length != 0 && !busMaster_->busPort->doWriteAccess.isUnbound()) {
        // A channel of its own, never kept: its window is the fill's first stretch only.
        Channel<AccessWrite>* channel = Channel<AccessWrite>::create();
        channel->initialise(attributes_, static_cast<Channel<AccessWrite>::Handler*>(busMaster_));
        DownstreamRequest<AccessWrite> downstream(address, &r, channel);
        outcome = channel->doAccess(&downstream);
        channel->release();
    }
    access_.userData = r.userData;
    // The count is capped at the length asked for. If nothing was filled the result is ABORT even
    // when the path answered OK, so OK always comes with progress.
    const uint64_t filled = std::min(request.filled, length);
    if (result != nullptr)
        *result = filled != 0 ? outcome : Tx_Result(Tx_Result::ABORT);
    return filled;
}

template <bool isRead, bool cleared>
[[gnu::always_inline]] inline bool TransactionGeneratorImpl::run(bus_access_t& r, uint64_t address, int32_t log2Size,
                                                                 uint8_t* data, uint32_t beats, uint8_t* responses,
                                                                 MetaData::MetaDataOpInterface* metaDataOp,
                                                                 bool& grantsCleared, uint8_t* state,
                                                                 uint8_t clearedState)
{
    r.beatCount = beats;
    r.beatLog2 = log2Size;
    r.data = data;
    r.beatsDone = 0;
    r.responses = responses;
    r.metaDataOp = metaDataOp;
    // The other direction's grant keeps its tag view, less this direction's rights; without
    // one the view is emptied whole.
    if constexpr (isRead) {
        r.readGranted = 0;
        // Skipped when the caller knows that the record holds no grant and an empty view, which is
        // what the quick path in issue has checked.
        if constexpr (!cleared) {
            r.readGrant = nullptr;
            // A write grant that is still whole keeps its view and loses only the read bits:
            // rights of binary 11 become 10. If the grant, its request or its range is absent, the
            // view has nothing left to describe.
            if (r.writeGrant != nullptr && r.grantRequested && r.hasGrantRange())
                r.tagView.rights &= ~kReadRights;
            else
                r.tagView = MetaData::TagView(nullptr, 1, 0, 0);
        }
    } else {
        r.writeGranted = 0;
        if constexpr (!cleared) {
            // The mirror of the read case: the old write grant goes, and a whole read grant keeps
            // its view less the write bits, so binary 11 becomes 01.
            r.writeGrant = nullptr;
            if (r.readGrant != nullptr && r.grantRequested && r.hasGrantRange())
                r.tagView.rights &= ~kWriteRights;
            else
                r.tagView = MetaData::TagView(nullptr, 1, 0, 0);
        }
    }
    // Starts as ABORT, so an access refused for crossing its page returns false without reaching a
    // channel.
    Tx_Result result(Tx_Result::ABORT);
    // Kept channel or not, no access runs past its page.
    if (crossesPage(address, r))
        refuseAccess(r);
    else if constexpr (isRead)
        result = readChannel_.access(address, r, grantsCleared, state, clearedState);
    else
        result = writeChannel_.access(address, r, grantsCleared, state, clearedState);
    // Between calls the record holds one beat and no metadata operation.
    r.beatCount = 1;
    // A throw skips these resets; the next run sets both fields again before it uses the record.
    r.metaDataOp = nullptr;
    return result == Tx_Result::OK;
}

namespace {

// A plain read or write moves data: without a size (log2 below 0) nothing would move, which
// is a failure, not a success. Every beat's response says so.
bool refuseSizeless(int32_t log2Size, uint32_t beats, uint8_t* responses)
{
    // A log2Size of 0 is a valid one-byte beat. For a refused burst of 4 beats with a response
    // array, all 4 bytes are set to ABORT.
    if (log2Size >= 0)
        return false;
    if (responses != nullptr)
        for (uint32_t i = 0; i < beats; ++i)
            responses[i] = Tx_Result(Tx_Result::ABORT).asResponseByte();
    return true;
}

} // namespace

bool TransactionGeneratorImpl::read(uint64_t address, int32_t log2Size, uint8_t* data, bool debug, uint8_t* responses)
{
    // Refused before issue, so neither the record nor the kept channels are touched.
    if (refuseSizeless(log2Size, 1, responses))
        return false;
    return issue(true, address, log2Size, data, 1, debug, responses, nullptr);
}

bool TransactionGeneratorImpl::write(uint64_t address, int32_t log2Size, const uint8_t* data, bool debug,
                                     uint8_t* responses)
{
    if (refuseSizeless(log2Size, 1, responses))
        return false;
    // The record's data pointer is only read on writes.
    return issue(false, address, log2Size, const_cast<uint8_t*>(data), 1, debug, responses, nullptr);
}

bool TransactionGeneratorImpl::readBeats(uint64_t address, uint8_t* data, int32_t log2Size, uint32_t beats, bool debug,
                                         uint8_t* responses)
{
    if (refuseSizeless(log2Size, beats, responses))
        return false;
    return issue(true, address, log2Size, data, beats, debug, responses, nullptr);
}

bool TransactionGeneratorImpl::writeBeats(uint64_t address, const uint8_t* data, int32_t log2Size, uint32_t beats,
                                          bool debug, uint8_t* responses)
{
    if (refuseSizeless(log2Size, beats, responses))
        return false;
    return issue(false, address, log2Size, const_cast<uint8_t*>(data), beats, debug, responses, nullptr);
}

bool TransactionGeneratorImpl::readWithPayload(uint64_t address, int32_t log2Size, uint8_t* data, uint8_t* responses,
                                               MetaData::MetaDataOpInterface* payload)
{
    // Without a buffer the access lands in scratch room for one beat of at most 64 bytes.
    uint8_t scratch[64];
    if (data == nullptr) {
        // 6 is the largest size that fits, 1 << 6 being 64 bytes; 7 would need 128. A negative
        // size is let through here, unlike in read, so the payload can travel without data.
        if (log2Size > 6)
            return false;
        data = scratch;
    }
    return issue(true, address, log2Size, data, 1, false, responses, payload);
}

bool TransactionGeneratorImpl::writeWithPayload(uint64_t address, int32_t log2Size, const uint8_t* data,
                                                uint8_t* responses, MetaData::MetaDataOpInterface* payload)
{
    if (data != nullptr)
        return issue(false, address, log2Size, const_cast<uint8_t*>(data), 1, false, responses, payload);
    // With neither data nor payload there is nothing to write. A payload alone goes to the bus
    // master as a metadata write, past the record and the kept channel.
    if (payload == nullptr)
        return false;
    // This path does not go through issue, so the debug flag has to be cleared here before
    // attributes_ is handed over.
    syncDebug(false);
    Tx_Result result;
    return busMaster_->writeMetaData(&attributes_, address, &result, payload, 0) == 1;
}

bool TransactionGeneratorImpl::acquireDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head,
                                          uint64_t address, DMIDescriptor* descriptor, UserPayloadBase* userPayload)
{
    // Null attributes mean the generator's own, with the debug flag as the last access or setter
    // left it. The probe uses a fresh record, so a grant held in access_ is not disturbed.
    return probeDirectAccess(*probeMaster_, forRead, attributes != nullptr ? *attributes : attributes_, head, address,
                             descriptor, userPayload);
}

bool TransactionGeneratorImpl::acquireDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head,
                                          uint64_t address, DMIDescriptor* descriptor)
{
    return acquireDMI(forRead, attributes, head, address, descriptor, nullptr);
}

bool TransactionGeneratorImpl::acquireBlockDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head,
                                               uint64_t address, DMIDescriptor* descriptor)
{
    // Differs from acquireDMI only in setting grantBlock in the record and in carrying no user
    // payload.
    return probeDirectAccess(*probeMaster_, forRead, attributes != nullptr ? *attributes : attributes_, head, address,
                             descriptor, nullptr, true);
}

void TransactionGeneratorImpl::setBusMasterObserver(BusMasterObserver* observer) { busMaster_->setObserver(observer); }

void TransactionGeneratorImpl::reportBusDeadlock(bool master, bool interconnect, bool slave)
{
    busMaster_->reportBusDeadlock(master, interconnect, slave);
}

// Reports only a range that starts in memory and runs out of it. Length 0, no memory at the start
// (held 0) and a full fit are no problem here. For 0x3000 bytes at 0x1000 with 0x2000 held, the
// text names 0x3000 as the end, the first address past the memory.
std::string memoryFitProblem(TransactionGenerator& generator, uint64_t address, uint64_t length, bool debug)
{
    if (length == 0)
        return "";
    const uint64_t held = generator.memoryExtent(address, length, debug);
    if (held == 0 || held >= length)
        return "";
    char text[200];
    std::snprintf(text, sizeof text,
                  "the 0x%llx bytes at 0x%llx do not fit the memory they land in, which ends at 0x%llx",
                  static_cast<unsigned long long>(length), static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(address + held));
    return text;
}

} // namespace pv

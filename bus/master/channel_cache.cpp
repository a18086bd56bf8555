/*
 * Caches opened channels by memory attributes and then by address, so that repeated accesses skip
 * routing and, where storage was granted, become plain memory copies. An access picks the address
 * map for its attributes, looks for a channel covering the address, and then copies directly,
 * reuses the channel or opens a fresh one. Fresh channels sit on a pending list until their access
 * returns, which lets an invalidation during that access revoke them. A cached channel is owned by
 * its address map through one reference, given up on revocation, invalidation or destruction.
 * Observers and hooks may re-enter the maps, so entries are unlinked before notifications and
 * looked up again after callbacks.
 */
#include "bus/master/channel_cache.h"

#include "bus/master/channel_hold.h"
#include <cstring>
#include <tuple>
#include <vector>

namespace pv {

namespace {

// Tells every observer but except that the channel is revoked, and marks it revoked.
template <class A>
void revokeExcept(Channel<A>* channel, typename Channel<A>::Observer* except)
{
    // Observers may drop their references while being told; the hold keeps the channel alive until
    // its state is written.
    ChannelHold<A> hold(channel);
    channel->removeObserversAndNotify(except, nullptr);
    channel->state = Channel<A>::Revoked;
}

// The usual access sizes as single moves.
inline void copyBytes(uint8_t* to, const uint8_t* from, uint64_t bytes)
{
    switch (bytes) {
    case 4: std::memcpy(to, from, 4); break;
    case 8: std::memcpy(to, from, 8); break;
    default: std::memcpy(to, from, bytes); break;
    }
}

uint64_t remainingBytes(const bus_access_t& r)
{
    // Example: 4 beats of 4 bytes (beatLog2 2) with 1 done leave 3 << 2 = 12 bytes. A done count
    // beyond the total gives 0 instead of wrapping.
    const uint64_t beats = r.beatsDone < r.beatCount ? r.beatCount - r.beatsDone : 0;
    return r.beatLog2 < 0 ? 0 : beats << r.beatLog2;
}

} // namespace

// ---- address map ----

template <class A>
ChannelAddressMap<A>::~ChannelAddressMap()
{
    // The entries move to a local map first, so anything that calls back during teardown finds no
    // channels here.
    std::map<uint64_t, Channel<A>*> held;
    held.swap(channels);
    recent_.clear();
    last_ = Recent();
    for (auto& entry : held) {
        Channel<A>* channel = entry.second;
        // The map stops observing before it releases, so giving up its reference cannot lead back
        // into channelRevoked.
        channel->removeObserverOnce(this);
        if (observer != nullptr)
            channel->removeBusMasterObserver(observer);
        channel->release();
    }
}

template <class A>
Channel<A>* ChannelAddressMap<A>::search(uint64_t address)
{
    const uint64_t page = address >> 12;
    Recent& r = slotOf(page);
    // Channels are keyed by the last address of their window, so the first key not below the
    // address is the only candidate. With windows 0x1000 to 0x1FFF and 0x3000 to 0x3FFF, address
    // 0x2500 finds the second one, whose low end lies above it, and the result is null.
    auto it = channels.lower_bound(address);
    if (it == channels.end() || it->second->upstreamLow > address)
        return nullptr;
    // The recent table has one slot per page number, so only a channel lying within a single page
    // may be entered; a later hit overwrites whatever shared the slot.
    if (withinOnePage(it->second)) {
        r.page = page;
        r.channel = it->second;
        last_ = r;
    }
    return it->second;
}

template <class A>
void ChannelAddressMap<A>::forgetRecent(uint64_t key, Channel<A>* channel)
{
    // Windows only narrow, so a one-page channel stays in the page of its key.
    Recent& r = slotOf(key >> 12);
    if (r.channel == channel)
        r = Recent();
    // last_ is a separate copy of a slot and must be cleared too, or it would keep pointing to a
    // channel the map is about to release.
    if (last_.channel == channel)
        last_ = Recent();
}

template <class A>
void ChannelAddressMap<A>::erase(typename std::map<uint64_t, Channel<A>*>::iterator it)
{
    // The shortcuts are cleared while the iterator is still valid. Removing observers and
    // releasing the reference is left to the caller.
    forgetRecent(it->first, it->second);
    channels.erase(it);
}

template <class A>
bool ChannelAddressMap<A>::insert(Channel<A>* channel)
{
    // Two channels cannot share an end address. On failure nothing has been registered and the
    // caller keeps its reference; on success that reference belongs to the map.
    if (!channels.emplace(channel->upstreamHigh, channel).second)
        return false;
    // The table keeps at least two slots per channel to limit collisions: with 8 slots, the fifth
    // channel makes it grow to 16. Slots depend on the table size, so the old contents cannot
    // simply be carried over.
    if (channels.size() * 2 > recent_.size()) {
        // Grow the table and enter every one-page channel again.
        std::vector<Recent>(recent_.size() * 2).swap(recent_);
        for (auto& entry : channels)
            if (withinOnePage(entry.second))
                slotOf(entry.second->upstreamLow >> 12) = Recent{entry.second->upstreamLow >> 12, entry.second};
    }
    channel->addObserver(this);
    if (observer != nullptr)
        channel->addBusMasterObserver(observer);
    return true;
}

template <class A>
void ChannelAddressMap<A>::setObserver(BusMasterObserver* o)
{
    for (auto& entry : channels) {
        if (observer != nullptr)
            entry.second->removeBusMasterObserver(observer);
        if (o != nullptr)
            entry.second->addBusMasterObserver(o);
    }
    // The member changes last because the loop still needs the old observer to detach it from each
    // channel.
    observer = o;
}

template <class A>
void ChannelAddressMap<A>::channelRevoked(Channel<A>* channel)
{
    // The key is the window's end at the time of insertion, so a hit also has to be the same
    // channel.
    auto it = channels.find(channel->upstreamHigh);
    if (it == channels.end() || it->second != channel) {
        // The window moved since the channel was cached: look for it by identity.
        for (it = channels.begin(); it != channels.end() && it->second != channel; ++it) {
        }
        if (it == channels.end())
            return;
    }
    // The entry goes before the observer is told, so a lookup made from the observer no longer
    // finds the channel. The release comes last, since the window is read until then and the
    // channel may end with it.
    erase(it);
    if (observer != nullptr)
        observer->rangeInvalidated(channel->upstreamLow, channel->upstreamHigh);
    channel->release();
}

// ---- attribute map ----

template <class A>
bool ChannelAttributeMap<A>::AttributesLess::operator()(const MemoryAttributes& a, const MemoryAttributes& b) const
{
    // Attributes differing in any of these fields get separate address maps, so a path opened
    // under one set is not reused for another.
    return std::tie(a.flags, a.masterId, a.extendedManagerId, a.reserved, a.user, a.extendedId) <
           std::tie(b.flags, b.masterId, b.extendedManagerId, b.reserved, b.user, b.extendedId);
}

template <class A>
ChannelAttributeMap<A>::~ChannelAttributeMap()
{
    lastMap_ = nullptr;
    addressMaps_.clear();
    pending_.clear();
}

template <class A>
ChannelAddressMap<A>& ChannelAttributeMap<A>::lookUp(const MemoryAttributes& attributes)
{
    auto it = addressMaps_.find(attributes);
    if (it == addressMaps_.end()) {
        std::unique_ptr<ChannelAddressMap<A>> map(new ChannelAddressMap<A>());
        // A new map takes over the observer and direct-access setting, so attributes first seen
        // after those were set behave like earlier ones.
        map->setObserver(observer_);
        map->directAccess = directAccess_;
        it = addressMaps_.emplace(attributes, std::move(map)).first;
    }
    lastAttributes_ = attributes;
    lastMap_ = it->second.get();
    return *it->second;
}

template <class A>
size_t ChannelAttributeMap<A>::cachedChannelCount() const
{
    size_t n = 0;
    for (const auto& entry : addressMaps_)
        n += entry.second->channels.size();
    return n;
}

template <class A>
typename ChannelAttributeMap<A>::Result ChannelAttributeMap<A>::access(uint64_t address, bus_access_t& record,
                                                                        const MemoryAttributes& attributes,
                                                                        typename Channel<A>::Handler* firstHandler,
                                                                        ChannelAccessObserver* hooks)
{
    // The direct copy is tried first, then the cached channel, then a fresh one. The channel in
    // the result is borrowed from the map: the caller gets no reference of its own, and null means
    // that nothing was cached for the address.
    ChannelAddressMap<A>& map = addressMapFor(attributes);
    Channel<A>* cached = map.find(address);
    // An access running past the channel's window is routed afresh, piece by piece.
    if (cached != nullptr && !record.fitsBefore(address, cached->upstreamHigh))
        cached = nullptr;
    // Exclusive accesses and accesses carrying a payload must reach the slave every time, as must
    // one without a buffer, which the slave answers without moving bytes.
    const bool direct = directAccess_ && record.metaDataOp == nullptr && record.userPayload == nullptr &&
                        record.data != nullptr && !attributes.isExclusive();
    if (direct) {
        if (cached != nullptr && cached->directStorage[0] != 0) {
            const uint64_t bytes = remainingBytes(record);
            const uint64_t first = cached->directStorage[1];
            const uint64_t last = cached->directStorage[2];
            // Only an access wholly inside the granted range is served by the copy.
            if (storageHolds(cached, address, bytes)) {
                uint8_t* host = reinterpret_cast<uint8_t*>(cached->directStorage[0]);
                const uint64_t latency = cached->directStorage[3];
                if (bytes > 0) {
                    if (A::isRead)
                        copyBytes(record.data, host + (address - first), bytes);
                    else
                        copyBytes(host + (address - first), record.data, bytes);
                    // The latency is counted per byte: 64 bytes at a latency of 2 add 128.
                    record.userData += bytes * latency;
                    if (record.beatCount > 1)
                        record.completeAllBeats(Tx_Result::OK);
                }
                if (A::isRead) {
                    // The grant describes the whole cached range: the pointer belongs to its first
                    // address, not to the address accessed.
                    record.readGrant = host;
                    record.readGranted = 1;
                    record.readLatency = latency;
                } else {
                    record.writeGrant = host;
                    record.writeGranted = 1;
                    record.writeLatency = latency;
                }
                record.grantFirst = first;
                record.grantLast = last;
                if (hooks != nullptr)
                    hooks->direct(attributes, &cached->directStorage[3]);
                return Result{Tx_Result::OK, cached};
            }
        }
        // A set masterFlag records that an earlier grant did not cover the channel's window, so no
        // new grant is requested here. Otherwise the request starts from an empty range and null
        // pointers, so that leftovers are not taken for a grant.
        if (cached == nullptr || !cached->masterFlag) {
            record.grantRequested = 1;
            record.grantFirst = 1;
            record.grantLast = 0;
            record.readGrant = nullptr;
            record.writeGrant = nullptr;
        }
    }
    uint64_t context = 0;
    if (hooks != nullptr) {
        hooks->before(attributes, &context);
        if (cached != nullptr) {
            // The hook may have caused the channel to be revoked and released, so the old pointer
            // is only compared with null and a new lookup replaces it.
            cached = addressMapFor(attributes).find(address);
            if (cached != nullptr && !record.fitsBefore(address, cached->upstreamHigh))
                cached = nullptr;
        }
    }

    Tx_Result result;
    Channel<A>* usable = nullptr;
    if (cached != nullptr) {
        // Translation keeps the offset within the window: with upstreamLow 0x80000000 and
        // downstreamLow 0, address 0x80000040 goes down as 0x40.
        DownstreamRequest<A> request(cached->downstreamLow + (address - cached->upstreamLow), &record, cached);
        // The access itself may revoke the channel and make the map release it; the hold keeps it
        // readable for the check that follows.
        ChannelHold<A> hold(cached);
        result = cached->doAccess(&request);
        if (cached->pathState != Channel<A>::PathOpen && !cached->isRevoked())
            usable = cached;
    } else {
        Channel<A>* fresh = Channel<A>::create();
        fresh->initialise(attributes, firstHandler);
        // Until the access returns, the channel is in no address map, and this list is the only
        // way invalidateRange can reach it.
        pending_.push_back(fresh);
        // Two references are now held: one can pass to the address map, the other covers this
        // function. Each outcome below has to account for both.
        fresh->addReference();
        // A throw through the access takes the channel off the pending list and drops both
        // references, so that nothing keeps it.
        struct Unwind
        {
            ChannelAttributeMap& map;
            Channel<A>* channel;
            ~Unwind()
            {
                if (channel == nullptr)
                    return;
                map.pending_.remove(channel);
                channel->release();
                channel->release();
            }
        } unwind{*this, fresh};
        DownstreamRequest<A> request(address, &record, fresh);
        result = fresh->doAccess(&request);
        // The access returned normally, so the guard is disarmed; otherwise it would release the
        // references a second time.
        unwind.channel = nullptr;
        // False means that invalidateRange took the channel off the list meanwhile, so its path
        // may be outdated and it must not be cached.
        const bool stillPending = pending_.remove(fresh);
        // The map is looked up again instead of reusing the earlier reference, since nested
        // accesses may have worked on the cache meanwhile.
        ChannelAddressMap<A>& after = addressMapFor(attributes);
        if (Channel<A>* nested = after.find(address)) {
            // A nested access cached a channel for this address meanwhile.
            fresh->release();
            fresh->release();
            usable = nested;
        } else if (fresh->pathState != Channel<A>::PathOpen && !fresh->isRevoked() && stillPending &&
                   after.insert(fresh)) {
            // Only this function's reference is dropped; the other now belongs to the map. The
            // insertion is the last condition tested because it changes the map.
            fresh->release();
            usable = fresh;
        } else {
            fresh->release();
            fresh->release();
        }
    }

    if (direct && usable != nullptr && record.grantRequested) {
        uint64_t gFirst, gLast;
        record.effectiveGrantWindow(gFirst, gLast);
        const uint8_t* pointer = A::isRead ? record.readGrant : record.writeGrant;
        // The pointer given belongs to grantFirst; it is moved to where the effective window
        // starts.
        if (pointer != nullptr)
            pointer += gFirst - record.grantFirst;
        const uint64_t wFirst = usable->upstreamLow;
        const uint64_t wLast = usable->upstreamHigh;
        const bool windowEmpty = wLast < wFirst;
        // Storage is kept only if the grant covers the channel's whole window. A window of 0x1000
        // to 0x1FFF with a grant ending at 0x17FF sets the flag instead, and later accesses stop
        // asking.
        if (!windowEmpty && (gLast < gFirst || wFirst < gFirst || wLast > gLast)) {
            usable->masterFlag = true;
        } else if (!windowEmpty) {
            // The pointer is rebased to the window: a grant from 0 and a window from 0x3000 store
            // the pointer plus 0x3000. A null pointer is stored as 0, which keeps the copy path
            // off and lets the next access ask again.
            usable->directStorage[0] = pointer == nullptr ? 0 : reinterpret_cast<uint64_t>(pointer + (wFirst - gFirst));
            usable->directStorage[1] = wFirst;
            usable->directStorage[2] = wLast;
            usable->directStorage[3] = A::isRead ? record.readLatency : record.writeLatency;
            usable->storageChanged();
        }
    }
    if (hooks != nullptr) {
        hooks->after(attributes, &context);
        // The hook may have dropped the channel, so the result comes from a new lookup and not
        // from the old pointer.
        if (usable != nullptr)
            usable = addressMapFor(attributes).find(address);
    }
    return Result{result, usable};
}

template <class A>
void ChannelAttributeMap<A>::invalidateRange(uint64_t low, uint64_t high)
{
    for (auto& entry : addressMaps_) {
        ChannelAddressMap<A>& map = *entry.second;
        while (true) {
            // The search restarts on each round because revoking notifies observers, which may
            // change the map and invalidate an iterator. For 0x2000 to 0x2FFF, a channel ending at
            // 0x1FFF is passed over and one starting at 0x3000 ends the loop.
            auto it = map.channels.lower_bound(low);
            if (it == map.channels.end() || high < low || it->second->upstreamLow > high)
                break;
            Channel<A>* channel = it->second;
            map.erase(it);
            // The map is left out of the notification because it has already unlinked the channel
            // and releases it itself below.
            revokeExcept<A>(channel, &map);
            if (map.observer != nullptr)
                channel->removeBusMasterObserver(map.observer);
            channel->release();
        }
        // The observer hears of the full range even when no channel was cached in it, as it may
        // hold pointers of its own.
        if (map.observer != nullptr)
            map.observer->rangeInvalidated(low, high);
    }
    // Channels still being opened are revoked whatever the range. No reference is released here:
    // access() holds them, sees that its channel left the list and drops them.
    while (!pending_.empty()) {
        Channel<A>* channel = pending_.back();
        pending_.pop_back();
        if (channel != nullptr)
            revokeExcept<A>(channel, nullptr);
    }
}

template <class A>
void ChannelAttributeMap<A>::resetChannels()
{
    // The channels stay cached; they are only told of the reset.
    for (auto& entry : addressMaps_)
        for (auto& c : entry.second->channels)
            c.second->noteIntermediaryReset();
}

template <class A>
void ChannelAttributeMap<A>::setObserver(BusMasterObserver* observer)
{
    // Remembered for address maps that lookUp makes later.
    observer_ = observer;
    for (auto& entry : addressMaps_)
        entry.second->setObserver(observer);
}

template <class A>
void ChannelAttributeMap<A>::enableDirectAccess()
{
    // Channels already cached hold no storage yet; their next eligible access asks for a grant.
    directAccess_ = true;
    for (auto& entry : addressMaps_)
        entry.second->directAccess = true;
}

// The member bodies live in this source file, so the two access kinds in use have to be
// instantiated here for other sources to link against.
template class ChannelAddressMap<AccessRead>;
template class ChannelAddressMap<AccessWrite>;
template class ChannelAttributeMap<AccessRead>;
template class ChannelAttributeMap<AccessWrite>;

} // namespace pv

// The channel caches of a bus master: per direction, per attribute record and by address, the
// channels its accesses resolved, reused until the bus map changes; with direct access on, a
// channel's granted host storage serves later accesses by a plain copy.
#pragma once

#include "bus/channel.h"
#include "bus/master/channel_hold.h"
#include "bus/memory_attributes.h"
#include "framework/support/fixed_vector.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace pv {

// The bytes of a direct access moved between the requester's data and granted host memory, in
// the direction of A; the usual access sizes as single moves.
template <class A>
[[gnu::always_inline]] inline void moveDirectBytes(uint8_t* data, uint8_t* host, uint64_t bytes)
{
    uint8_t* const to = A::isRead ? data : host;
    const uint8_t* const from = A::isRead ? host : data;
    if (bytes == 8)
        std::memcpy(to, from, 8);
    else if (bytes == 4)
        std::memcpy(to, from, 4);
    else
        std::memcpy(to, from, bytes);
}

// Hooks of one access through a cache; every hook may reshape the cache.
class ChannelAccessObserver
{
public:
    virtual ~ChannelAccessObserver() = default;
    // Before a routed access; context starts at 0 and is handed to after().
    virtual void before(const MemoryAttributes& attributes, uint64_t* context) {}
    // After an access served by a direct pointer, with the channel's latency per byte.
    virtual void direct(const MemoryAttributes& attributes, const uint64_t* latency) {}
    virtual void after(const MemoryAttributes& attributes, uint64_t* context) {}
};

// The channels of one attribute record, keyed by the last address of their upstream window.
// The map holds one reference on each and observes it.
template <class A>
class ChannelAddressMap : public Channel<A>::Observer
{
public:
    ChannelAddressMap() = default;
    ~ChannelAddressMap() override;
    ChannelAddressMap(const ChannelAddressMap&) = delete;
    ChannelAddressMap& operator=(const ChannelAddressMap&) = delete;

    // The cached channel whose window holds address, or null.
    Channel<A>* find(uint64_t address)
    {
        const uint64_t page = address >> 12;
        // The last one-page channel found first: held here, it is one load nearer than the table.
        if (last_.page == page && last_.channel->upstreamLow <= address && address <= last_.channel->upstreamHigh)
            return last_.channel;
        const Recent& r = slotOf(page);
        if (r.page == page && r.channel->upstreamLow <= address && address <= r.channel->upstreamHigh) {
            last_ = r;
            return r.channel;
        }
        return search(address);
    }
    // Takes the channel out of the map (its reference stays with the caller).
    void erase(typename std::map<uint64_t, Channel<A>*>::iterator it);
    // Takes over the caller's reference; false (and nothing taken) when a channel with the same
    // window end is cached already.
    bool insert(Channel<A>* channel);
    void setObserver(BusMasterObserver* observer);
    void channelRevoked(Channel<A>* channel) override;

    std::map<uint64_t, Channel<A>*> channels;
    bool directAccess = false;
    BusMasterObserver* observer = nullptr;

private:
    // Channels within one 4 KiB page, found by page without searching the ordered map: a
    // direct-mapped table kept at twice the number of channels (a collision only means a search).
    struct Recent
    {
        uint64_t page = ~uint64_t(0);
        Channel<A>* channel = nullptr;
    };
    static bool withinOnePage(const Channel<A>* c) { return (c->upstreamLow >> 12) == (c->upstreamHigh >> 12); }
    Recent& slotOf(uint64_t page) { return recent_[page & (recent_.size() - 1)]; }
    void forgetRecent(uint64_t key, Channel<A>* channel);
    Channel<A>* search(uint64_t address);
    std::vector<Recent> recent_ = std::vector<Recent>(256);
    // One of the map's one-page channels, dropped when it leaves the map.
    Recent last_;
};

// One per master and direction: an address map for every distinct attribute record.
template <class A>
class ChannelAttributeMap
{
public:
    struct Result
    {
        Tx_Result result;
        Channel<A>* channel; // cached and usable, or null; not referenced for the caller
    };

    ChannelAttributeMap() = default;
    ~ChannelAttributeMap();
    ChannelAttributeMap(const ChannelAttributeMap&) = delete;
    ChannelAttributeMap& operator=(const ChannelAttributeMap&) = delete;

    // One access: the cached channel, its direct storage, or a new channel whose first handler
    // is firstHandler.
    Result access(uint64_t address, bus_access_t& record, const MemoryAttributes& attributes,
                  typename Channel<A>::Handler* firstHandler, ChannelAccessObserver* hooks);
    // The same access on the channel cached for the address, when that channel neither serves
    // it from direct storage nor has a grant to find out: true with the result; false, and
    // nothing done, when access() must take it. For records with no payload, metadata operation
    // or grant request.
    bool accessCached(uint64_t address, bus_access_t& record, const MemoryAttributes& attributes, Tx_Result& result);
    // accessCached() for a fresh record of bytes bytes in all (no beat done yet) whose grant words
    // its caller does not read after the access: they are not cleared afterwards.
    bool accessCachedDropped(uint64_t address, bus_access_t& record, uint64_t bytes, const MemoryAttributes& attributes,
                             Tx_Result& result);
    // The cached channel accessCachedDropped() would send such a record down, or null.
    Channel<A>* cachedForDropped(uint64_t address, uint64_t bytes, const MemoryAttributes& attributes);
    // accessCachedDropped()'s access on the channel cachedForDropped() gave.
    static Tx_Result accessDroppedOn(Channel<A>* cached, uint64_t address, bus_access_t& record);
    // accessCached() for a record with a payload or metadata operation (and no grant request),
    // which access() never serves from direct storage nor asks a grant for: whenever a cached
    // channel holds it.
    bool accessCachedUndirected(uint64_t address, bus_access_t& record, const MemoryAttributes& attributes,
                                Tx_Result& result);
    // The copy access() makes from (or into) direct storage, for an access of bytes bytes at
    // address with no payload, metadata operation, grant request or hooks: true, with the data
    // moved and userData grown by the latency, when the cached channel's granted storage holds
    // the whole access; false, and nothing done, otherwise.
    // used, when given, is set to the channel whose storage took the copy.
    bool copyDirect(uint64_t address, uint8_t* data, uint64_t bytes, const MemoryAttributes& attributes,
                    uint64_t& userData, Channel<A>** used = nullptr);
    // The same copy through a given channel found for address: its granted storage and its
    // upstream window must hold the whole access.
    [[gnu::always_inline]] static bool copyThrough(Channel<A>* channel, uint64_t address, uint8_t* data,
                                                   uint64_t bytes, uint64_t& userData);
    ChannelAddressMap<A>& addressMapFor(const MemoryAttributes& attributes)
    {
        if (lastMap_ != nullptr && lastAttributes_ == attributes)
            return *lastMap_;
        return lookUp(attributes);
    }
    // Drops every cached channel overlapping [low, high] and every channel still pending.
    void invalidateRange(uint64_t low, uint64_t high);
    // Counts one master reset in every cached channel.
    void resetChannels();
    void setObserver(BusMasterObserver* observer);
    void enableDirectAccess();

    BusMasterObserver* getObserver() const { return observer_; }
    bool directAccessEnabled() const { return directAccess_; }
    size_t cachedChannelCount() const;
    size_t addressMapCount() const { return addressMaps_.size(); }
    size_t pendingCount() const { return pending_.size(); }

private:
    struct AttributesLess
    {
        bool operator()(const MemoryAttributes& a, const MemoryAttributes& b) const;
    };

    ChannelAddressMap<A>& lookUp(const MemoryAttributes& attributes);
    // The rest of accessCached() once the channel is found and holds the access.
    bool accessOnCached(Channel<A>* cached, uint64_t address, bus_access_t& record, const MemoryAttributes& attributes,
                        Tx_Result& result);
    // With direct access on, access() copies to and from granted storage, and asks for a grant
    // until the channel is known to have none: such accesses are not the cached paths' to take.
    bool leftToAccess(const Channel<A>* cached, const MemoryAttributes& attributes) const
    {
        return directAccess_ && !attributes.isExclusive() && (cached->directStorage[0] != 0 || !cached->masterFlag);
    }
    // Whether the channel's granted storage holds all bytes bytes from address.
    static bool storageHolds(const Channel<A>* channel, uint64_t address, uint64_t bytes)
    {
        const uint64_t first = channel->directStorage[1];
        const uint64_t last = channel->directStorage[2];
        return channel->directStorage[0] != 0 && address >= first && address <= last && bytes <= last - address + 1;
    }

    std::map<MemoryAttributes, std::unique_ptr<ChannelAddressMap<A>>, AttributesLess> addressMaps_;
    BusMasterObserver* observer_ = nullptr;
    mn::FixedVector<Channel<A>*, 4> pending_;
    bool directAccess_ = false;
    // The attribute record asked for last and its map: most masters use a few records in turn.
    MemoryAttributes lastAttributes_;
    ChannelAddressMap<A>* lastMap_ = nullptr;
};

template <class A>
inline bool ChannelAttributeMap<A>::accessCached(uint64_t address, bus_access_t& record,
                                                 const MemoryAttributes& attributes, Tx_Result& result)
{
    Channel<A>* cached = addressMapFor(attributes).find(address);
    // An access running past the channel's window is routed afresh, piece by piece.
    if (cached == nullptr || !record.fitsBefore(address, cached->upstreamHigh))
        return false;
    return accessOnCached(cached, address, record, attributes, result);
}

template <class A>
[[gnu::always_inline]] inline bool ChannelAttributeMap<A>::accessOnCached(Channel<A>* cached, uint64_t address,
                                                                        bus_access_t& record,
                                                                        const MemoryAttributes& attributes,
                                                                        Tx_Result& result)
{
    if (leftToAccess(cached, attributes))
        return false;
    DownstreamRequest<A> request(cached->downstreamLow + (address - cached->upstreamLow), &record, cached);
    result = cached->doAccessHolding(&request);
    return true;
}

template <class A>
[[gnu::always_inline]] inline bool ChannelAttributeMap<A>::accessCachedDropped(uint64_t address, bus_access_t& record,
                                                                             uint64_t bytes,
                                                                             const MemoryAttributes& attributes,
                                                                             Tx_Result& result)
{
    Channel<A>* cached = cachedForDropped(address, bytes, attributes);
    if (cached == nullptr)
        return false;
    result = accessDroppedOn(cached, address, record);
    return true;
}

template <class A>
[[gnu::always_inline]] inline Channel<A>* ChannelAttributeMap<A>::cachedForDropped(uint64_t address, uint64_t bytes,
                                                                                const MemoryAttributes& attributes)
{
    Channel<A>* cached = addressMapFor(attributes).find(address);
    // As fitsBefore() for a record with no beat done: a window may have narrowed since its
    // channel was cached, so the address itself may lie past it.
    if (cached == nullptr || (bytes != 0 && (address > cached->upstreamHigh || bytes - 1 > cached->upstreamHigh - address)))
        return nullptr;
    return leftToAccess(cached, attributes) ? nullptr : cached;
}

template <class A>
[[gnu::always_inline]] inline Tx_Result ChannelAttributeMap<A>::accessDroppedOn(Channel<A>* cached, uint64_t address,
                                                                             bus_access_t& record)
{
    DownstreamRequest<A> request(cached->downstreamLow + (address - cached->upstreamLow), &record, cached);
    return cached->doAccessHoldingDropped(&request);
}

template <class A>
inline bool ChannelAttributeMap<A>::accessCachedUndirected(uint64_t address, bus_access_t& record,
                                                           const MemoryAttributes& attributes, Tx_Result& result)
{
    Channel<A>* cached = addressMapFor(attributes).find(address);
    if (cached == nullptr || !record.fitsBefore(address, cached->upstreamHigh))
        return false;
    DownstreamRequest<A> request(cached->downstreamLow + (address - cached->upstreamLow), &record, cached);
    result = cached->doAccessHolding(&request);
    return true;
}

template <class A>
inline bool ChannelAttributeMap<A>::copyThrough(Channel<A>* channel, uint64_t address, uint8_t* data, uint64_t bytes,
                                                uint64_t& userData)
{
    if (!storageHolds(channel, address, bytes) || (bytes != 0 && bytes - 1 > channel->upstreamHigh - address))
        return false;
    moveDirectBytes<A>(data, reinterpret_cast<uint8_t*>(channel->directStorage[0]) + (address - channel->directStorage[1]),
                       bytes);
    userData += bytes * channel->directStorage[3];
    return true;
}

template <class A>
inline bool ChannelAttributeMap<A>::copyDirect(uint64_t address, uint8_t* data, uint64_t bytes,
                                               const MemoryAttributes& attributes, uint64_t& userData,
                                               Channel<A>** used)
{
    if (!directAccess_ || attributes.isExclusive())
        return false;
    Channel<A>* cached = addressMapFor(attributes).find(address);
    if (cached == nullptr || !copyThrough(cached, address, data, bytes, userData))
        return false;
    if (used != nullptr)
        *used = cached;
    return true;
}

extern template class ChannelAddressMap<AccessRead>;
extern template class ChannelAddressMap<AccessWrite>;
extern template class ChannelAttributeMap<AccessRead>;
extern template class ChannelAttributeMap<AccessWrite>;

} // namespace pv

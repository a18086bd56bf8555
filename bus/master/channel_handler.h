// Channel handlers: what a bus mapper installs at the end of an upstream channel when a remap
// decision attaches a transaction intermediary. The handler hands every access of the channel
// to the intermediary together with a small generator whose accesses travel downstream through
// a private channel of the handler; it observes both channels and passes invalidations and
// resets on.
#pragma once

#include "bus/bus_port.h"
#include "bus/channel.h"
#include "bus/remap_request.h"
#include "framework/support/fixed_vector.h"

#include <cstdint>

namespace pv {

class ChannelHandlerBase;

// The handlers registered with one component (a mapper, an intermediary). A token stays valid
// while its handler is listed; freed slots are reused, most recently freed first.
class ChannelHandlerList : public BusMasterObserver
{
public:
    ChannelHandlerList() = default;
    ~ChannelHandlerList() override = default;
    ChannelHandlerList(const ChannelHandlerList&) = delete;
    ChannelHandlerList& operator=(const ChannelHandlerList&) = delete;

    uint64_t add(ChannelHandlerBase* handler);
    void remove(uint64_t token);
    // Every listed handler in slot order; handlers may leave or join during the walk.
    template <typename F>
    void forEach(F f)
    {
        slots_.beginWalk();
        for (size_t i = 0; i < slots_.size(); ++i)
            if (ChannelHandlerBase* h = at(i))
                f(h);
        slots_.endWalk();
    }
    size_t count() const { return slots_.size() - freeCount_; }
    size_t slotCount() const { return slots_.size(); }

    void rangeInvalidated(uint64_t, uint64_t) override {}
    // The base takes note of nothing.
    void resetDuringAccess(bool, bool, bool) override {}

private:
    // A free slot holds 2 * (next free index) + 1; the chain ends at -1.
    ChannelHandlerBase* at(size_t i) const
    {
        ChannelHandlerBase* p = slots_.at(i);
        return (reinterpret_cast<uintptr_t>(p) & 1) ? nullptr : p;
    }

    mn::FixedVector<ChannelHandlerBase*, 4> slots_;
    int64_t freeHead_ = -1;
    size_t freeCount_ = 0;
};

class ChannelHandlerBase
{
public:
    using Observer = ChannelHandlerList;

    // Joins first (the mapper's list) and second (the intermediary's, may be null).
    ChannelHandlerBase(ChannelHandlerList* first, ChannelHandlerList* second);
    virtual ~ChannelHandlerBase();
    ChannelHandlerBase(const ChannelHandlerBase&) = delete;
    ChannelHandlerBase& operator=(const ChannelHandlerBase&) = delete;

    // The intermediary went away: accesses continue without it.
    virtual void cancel() = 0;
    // The bus map changed over [address, address + size - 1].
    virtual void invalidateRange(uint64_t address, uint64_t size) = 0;
    virtual void noteReset() = 0;

    // The component whose list holds the handler (the first list) is going away: the handler
    // forgets it and the output port it was given, and stops serving its channel.
    virtual void ownerGone() = 0;

    // The mappers' names for the same three operations.
    void intermediaryGone() { cancel(); }
    void busMapChanged(uint64_t base, uint64_t size) { invalidateRange(base, size); }
    void notifyReset() { noteReset(); }

protected:
    void leaveSecondList();

    ChannelHandlerList* firstList_;
    uint64_t firstToken_;
    ChannelHandlerList* secondList_;
    uint64_t secondToken_ = 0;
};

// The generator a channel handler offers its intermediary.
class RemapContextTransactionGenerator
{
public:
    RemapContextTransactionGenerator(const RemapRequestAttributes& description, const MemoryAttributes& attributes)
        : description(description), attributes(attributes)
    {
    }
    virtual ~RemapContextTransactionGenerator() = default;
    // final false: the access leaves no direct-storage grant behind.
    virtual Tx_Result access(Tx_Result* result, uint64_t address, bus_access_t* record, bool final) = 0;
    virtual void retain() = 0;
    virtual void release() = 0;

    RemapRequestAttributes description;
    MemoryAttributes attributes;
};

// What a remap decision attaches to an access path to see every access of it.
class RemapTransactionIntermediary
{
public:
    RemapTransactionIntermediary() = default;
    // Cancels every handler still serving it.
    virtual ~RemapTransactionIntermediary();
    RemapTransactionIntermediary(const RemapTransactionIntermediary&) = delete;
    RemapTransactionIntermediary& operator=(const RemapTransactionIntermediary&) = delete;

    virtual Tx_Result read(Tx_Result* result, uint64_t address, bus_access_t* record,
                           RemapContextTransactionGenerator* generator) = 0;
    virtual Tx_Result write(Tx_Result* result, uint64_t address, bus_access_t* record,
                            RemapContextTransactionGenerator* generator) = 0;
    // The generator's path is finished.
    virtual void generatorDone(RemapContextTransactionGenerator* generator) {}

    ChannelHandlerList& handlers() { return handlers_; }

private:
    ChannelHandlerList handlers_;
};

template <class A>
class ChannelHandler : public Channel<A>::Handler,
                       public Channel<A>::Observer,
                       public Channel<A>::DestroyedAndEmptyObserver,
                       public BusMasterObserver,
                       public RemapContextTransactionGenerator,
                       public ChannelHandlerBase
{
public:
    // Sends an access down the mapper's output port.
    class forward_downstream_handler_t : public Channel<A>::Handler
    {
    public:
        explicit forward_downstream_handler_t(Bus* port) : port(port) {}
        Tx_Result handleRequest(DownstreamRequest<A>* request) override;
        Bus* port;
    };

    enum State : uint32_t { Created = 0, UpstreamGone = 1, Activated = 2 };

    // Reference count 2: the mapper's, dropped after activation, and the upstream channel's
    // end-point role, dropped when that channel is destroyed and empty.
    ChannelHandler(ChannelHandlerList* mapperList, ChannelHandlerList* intermediaryList, Bus* downstream,
                   Channel<A>* upstream, const RemapRequest& request);
    ~ChannelHandler() override;

    void activate();

    // End point of the upstream channel.
    Tx_Result handleRequest(DownstreamRequest<A>* request) override;
    // The generator.
    Tx_Result access(Tx_Result* result, uint64_t address, bus_access_t* record, bool final) override;
    void retain() override;
    void release() override;
    // Observer of the private channels.
    void channelRevoked(Channel<A>* channel) override;
    void channelDestroyedAndEmpty(Channel<A>* channel) override;
    // Bus-master observer.
    void rangeInvalidated(uint64_t low, uint64_t high) override;
    void resetDuringAccess(bool master, bool interconnect, bool slave) override;
    // Handler base.
    void cancel() override;
    void invalidateRange(uint64_t address, uint64_t size) override;
    void noteReset() override;
    void ownerGone() override;

    Channel<A>* upstreamChannel() const { return upstream_; }
    Channel<A>* privateChannel() const { return private_; }
    RemapTransactionIntermediary* intermediary() const { return intermediary_; }
    uint32_t state() const { return state_; }
    uint32_t references() const { return references_; }
    bool closed() const { return closed_; }
    uint64_t windowLow() const { return windowLow_; }
    uint64_t windowHigh() const { return windowHigh_; }

private:
    void revokeChannel(Channel<A>* channel, bool skipSelf);
    static void cleanGrants(bus_access_t& record);

    forward_downstream_handler_t forward_;
    Channel<A>* upstream_;
    Channel<A>* private_ = nullptr;
    uint64_t windowLow_ = 1;
    uint64_t windowHigh_ = 0;
    RemapTransactionIntermediary* intermediary_;
    uint32_t state_ = Created;
    uint32_t invalidations_ = 0;
    uint32_t resets_ = 0;
    mn::FixedVector<Channel<A>*, 4> revoked_;
    // New paths whose first access is under way.
    mn::FixedVector<Channel<A>*, 2> opening_;
    bool closed_ = false;
    uint32_t references_ = 2;
};

extern template class ChannelHandler<AccessRead>;
extern template class ChannelHandler<AccessWrite>;

} // namespace pv

// The end point of channels that end in a component (pv::DownstreamRequestEndpoint<A>): it
// answers the requests of its channels and keeps the list of channels that end in it, revoking
// them when it goes away.
#pragma once

#include "bus/channel.h"
#include "framework/support/fixed_vector.h"

namespace pv {

template <class A>
class DownstreamRequestEndpoint : public Channel<A>::Handler, public Channel<A>::Observer
{
public:
    DownstreamRequestEndpoint() = default;
    // Revokes every channel still ending here.
    ~DownstreamRequestEndpoint() override
    {
        while (!channels.empty()) {
            Channel<A>* channel = channels.back();
            channels.pop_back();
            if (channel == nullptr)
                continue;
            if (channel->listedBy == &channels)
                channel->listedBy = nullptr;
            channel->addReference();
            channel->removeObserversAndNotify(this, nullptr);
            channel->state = Channel<A>::Revoked;
            channel->release();
        }
    }

    // Lists the channel (its first access is about to end here). The channel drops itself from
    // the list when it is revoked, set up again or destroyed; one that another end point lists
    // already is observed instead, with the same effect.
    void attachChannel(Channel<A>* channel)
    {
        if (channel->listedBy == nullptr)
            channel->listedBy = &channels;
        else
            channel->addObserver(this);
        channels.push_back(channel);
    }
    // Hands the request to this end point, which becomes its channel's end point.
    Tx_Result terminate(DownstreamRequest<A>* request)
    {
        return request->channel->terminateAt(this, request);
    }

    void channelRevoked(Channel<A>* channel) override { channels.remove(channel); }

    // Walks the listed channels; removals during the walk only null their slots.
    template <typename F>
    void forEachChannel(F f)
    {
        channels.forEach(f);
    }

    mn::FixedVector<Channel<A>*, 4> channels;
};

} // namespace pv

// One reference on a channel for a scope: what every holder of a channel takes around an access
// or a revocation, so that the channel outlives the call.
#pragma once

#include "bus/channel.h"

namespace pv {

template <class A>
class ChannelHold
{
public:
    explicit ChannelHold(Channel<A>* channel) : channel_(channel) { channel_->addReference(); }
    ~ChannelHold() { channel_->release(); }
    ChannelHold(const ChannelHold&) = delete;
    ChannelHold& operator=(const ChannelHold&) = delete;

private:
    Channel<A>* channel_;
};

} // namespace pv

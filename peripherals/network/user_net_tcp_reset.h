// What the user-mode network answers to the guest's TCP while it has no TCP relay: every segment
// but a reset is answered with a reset (RFC 793), so a guest's connection fails at once as
// refused instead of waiting for its timeouts.
#pragma once

#include "peripherals/network/user_net_stack.h"

namespace UserNetProxy {

class TcpReset : public transport_handler
{
public:
    explicit TcpReset(Stack& stack) : stack_(stack) {}
    void input(packet_reader& segment, uint32_t source, uint32_t destination, const error_quote& quote) override;

private:
    Stack& stack_;
};

} // namespace UserNetProxy

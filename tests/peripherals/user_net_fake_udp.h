// A host UDP socket for tests of the user-mode stack, without any host behind it.
#pragma once

#include "peripherals/network/user_net_stack.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace usernettest {

using UserNetProxy::host_udp_socket;
using UserNetProxy::socket_callback_receiver;

// A host UDP socket the test sees into: what the flow sent, and datagrams it will receive.
struct FakeUdp : host_udp_socket
{
    struct Datagram
    {
        uint32_t address;
        uint16_t port;
        std::vector<uint8_t> data;
    };
    std::vector<Datagram> sent, incoming;
    socket_callback_receiver* receiver = nullptr;
    std::vector<FakeUdp*>* registry = nullptr;
    ~FakeUdp() override
    {
        if (registry)
            for (FakeUdp*& s : *registry)
                if (s == this)
                    s = nullptr;
    }
    void send_to(uint32_t a, uint16_t p, const uint8_t* b, int32_t n) override { sent.push_back({a, p, {b, b + n}}); }
    int32_t receive_from(uint32_t& a, uint16_t& p, uint8_t* buffer, int32_t size) override
    {
        if (incoming.empty())
            return -1;
        Datagram d = incoming.front();
        incoming.erase(incoming.begin());
        a = d.address, p = d.port;
        const int32_t n = std::min<int32_t>(size, static_cast<int32_t>(d.data.size()));
        if (n > 0)
            std::memcpy(buffer, d.data.data(), n);
        return n;
    }
};

} // namespace usernettest

// The user-mode network's DHCP server: it leases addresses from the first half of the subnet and
// hands out the gateway as router, the DNS aliases as name servers and the host's search list.
#pragma once

#include "peripherals/network/user_net_stack.h"
#include "peripherals/network/user_net_udp.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace UserNetProxy {

class DHCPv4
{
public:
    static constexpr uint64_t kLeaseMs = 86400000;
    // A reply's IPv4 datagram size every client takes (RFC 2131), and the most this server sends
    // to a client that allows more: one unfragmented frame.
    static constexpr uint32_t kMinimumMessage = 576;
    static constexpr uint32_t kLargestMessage = 1500;
    struct lease
    {
        uint32_t address = 0;
        std::array<uint8_t, 6> hardware{};
        bool declined = false;
        uint64_t expiry = 0;
    };
    enum ParameterBits
    {
        SubnetMask = 1,
        Router = 2,
        NameServers = 4,
        BroadcastAddress = 8,
        DomainSearch = 16,
    };

    explicit DHCPv4(Stack& stack) : stack_(stack) {}
    void input(packet_reader& request, uint32_t source, uint32_t destination);
    // maximumSize: the largest IPv4 datagram the client takes (its option 57, else 576); options
    // that do not fit are left out.
    void output(uint8_t type, uint32_t transaction, const uint8_t* hardware, uint32_t parameters, uint32_t destination,
                uint32_t giaddr, uint32_t yiaddr, uint32_t maximumSize = kMinimumMessage);

    uint32_t poolFirst() const;
    uint32_t poolSize() const;
    const std::map<uint32_t, lease>& leases() const { return leases_; }

    // Option 119's value for a search list (RFC 1035 names with suffix compression).
    static std::vector<uint8_t> encodeSearchList(const std::vector<std::string>& domains);

private:
    Stack& stack_;
    std::map<uint32_t, lease> leases_;
    bool warnedFull_ = false;
    bool warnedCut_ = false;
};

} // namespace UserNetProxy

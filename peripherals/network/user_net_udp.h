// The user-mode network's UDP layer. DHCP requests go to the stack's server; DNS queries to a
// DNS alias go to the host's name server behind it, and the answers come back from the alias;
// datagrams to the outside leave through one host socket per guest address and port (a flow),
// which takes replies only from the addresses it has sent to and ends after 5 idle minutes.
#pragma once

#include "peripherals/network/user_net_stack.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace UserNetProxy {

class UDP : public transport_handler
{
public:
    static constexpr uint64_t kIdleMs = 300000;
    static constexpr int kReadsPerRound = 64;  // datagrams one flow takes from its socket per round

    class connection : public socket_callback_receiver
    {
    public:
        connection(UDP& handler, uint32_t guestAddress, uint16_t guestPort, bool dnsRelay);
        ~connection() override;
        void on_readable(bool urgent) override;
        void on_timer() override { schedule_delete(); }
        // While the guest's queue is full, datagrams wait in the host socket.
        bool wants_read() override { return stack_.world.guest_has_room(); }
        bool wants_write() override { return false; }
        bool next_timer(uint64_t& deadline) override
        {
            deadline = lastActivity_ + kIdleMs;
            return true;
        }
        void send(uint32_t destination, uint16_t port, const uint8_t* data, int32_t length);
        bool dnsRelay() const { return dnsRelay_; }

    private:
        void noteDrops();

        UDP& handler_;
        uint32_t guestAddress_;
        uint16_t guestPort_;
        bool dnsRelay_;
        std::unique_ptr<host_udp_socket> socket_;
        uint64_t lastActivity_;
        // Where the flow has sent to, each with when it was last sent to (a count of sends);
        // past kPeers the one longest unused is forgotten.
        static constexpr size_t kPeers = 256;
        std::map<std::pair<uint32_t, uint16_t>, uint64_t> peers_;
        uint64_t sends_ = 0;
        uint64_t nextDropReport_ = 1;  // the host socket's drop count that is said next
    };

    explicit UDP(Stack& stack) : stack_(stack) {}
    ~UDP() override;
    void input(packet_reader& segment, uint32_t source, uint32_t destination, const error_quote& quote) override;
    void output(uint32_t source, uint32_t destination, uint16_t sourcePort, uint16_t destinationPort,
                const uint8_t* data, int32_t length);
    size_t flows() const { return flows_.size(); }

    bool noFragmentation = false;

private:
    friend class connection;
    Stack& stack_;
    std::vector<uint8_t> receiveBuffer_ = std::vector<uint8_t>(65536);  // one datagram from the host
    std::map<std::pair<uint32_t, uint16_t>, connection*> flows_;
};

// 127.0.0.0/8 and 0.0.0.0/8: the host's own addresses, closed to the guest unless allowed.
inline bool isHostLoopback(uint32_t address) { return (address >> 24) == 127 || (address >> 24) == 0; }

} // namespace UserNetProxy

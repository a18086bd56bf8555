// The user-mode network's TCP: every conversation the guest opens to an outside address ends
// here and is relayed over a host TCP socket of the world; a connection accepted on a port
// forward is opened towards the guest. A connection keeps one byte queue per direction and runs
// the guest's side of TCP (sequence space, windows, retransmission from the queue, delayed
// acknowledgement, zero-window probes, close). Guest data past a hole is kept in the queue's
// free part, within the window announced, until the hole fills.
#pragma once

#include "peripherals/network/user_net_config.h"
#include "peripherals/network/user_net_stack.h"

#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace UserNetProxy {

class TCP : public transport_handler
{
public:
    enum Flags : uint8_t
    {
        FIN = 0x01,
        SYN = 0x02,
        RST = 0x04,
        PSH = 0x08,
        ACK = 0x10,
        URG = 0x20,
    };
    class connection;

    explicit TCP(Stack& stack);
    ~TCP() override;
    void input(packet_reader& segment, uint32_t source, uint32_t destination, const error_quote& quote) override;
    void output(uint32_t source, uint32_t destination, uint16_t sourcePort, uint16_t destinationPort, uint32_t sequence,
                uint32_t acknowledgement, uint8_t flags, uint16_t window, uint16_t urgent, const uint8_t* data,
                int32_t length, uint32_t windowShift);
    void send_reset(uint32_t source, uint32_t destination, uint16_t sourcePort, uint16_t destinationPort,
                    uint8_t extraFlags, uint32_t sequence, uint32_t acknowledgement);
    // A connection accepted on a port forward: opened towards the guest over the given socket.
    // The socket is the connection's from then on; null when none was made (the socket is gone).
    connection* accept(uint32_t guest, uint32_t remote, uint16_t guestPort, uint16_t remotePort,
                       host_tcp_socket* socket);

    size_t connections() const { return connections_.size(); }
    bool has(const socket_callback_receiver* receiver) const;
    // Initial sequence numbers come from the stack's own generator.
    uint32_t initial_sequence();

    // The offload setting for the connections made from now on.
    void setOffload(uint32_t offload);

    Stack& stack;
    bool largeReceiveWindow = false;  // offload bit 0
    bool largeSegments = false;       // offload bit 2
    usernet::TcpOptions options;

private:
    friend class connection;
    using Key = std::tuple<uint32_t, uint32_t, uint16_t, uint16_t>;  // guest, remote, guest port, remote port
    // Room for a new connection with this key: a finished one with the same key ends at once
    // (its ports are in use again), and at the limit the finished one whose close deadline comes
    // first makes way. False when the key is taken by a live connection or every one is live.
    bool makeRoom(const Key& key);
    // Leaves the table now and is deleted with the stack's deferred deletions.
    void retire(connection* c);
    std::map<Key, connection*> connections_;
    uint64_t isnState_;
};

class TCP::connection : public socket_callback_receiver
{
public:
    connection(TCP& handler, uint32_t guest, uint32_t remote, uint16_t guestPort, uint16_t remotePort);
    ~connection() override;

    void segment_arrived(uint8_t flags, uint32_t sequence, uint32_t acknowledgement, uint32_t urgentEnd,
                         uint16_t window, uint32_t guestMss, uint32_t guestShift, packet_reader& data,
                         const error_quote& quote);
    bool transmit(int mode);
    void send_segment(uint32_t sequence, uint32_t acknowledgement, uint8_t flags, const uint8_t* data, int32_t length);

    void on_connected() override;
    void on_readable(bool urgent) override;
    void on_writable() override;
    void on_timer() override;
    bool wants_read() override;
    bool wants_write() override;
    bool next_timer(uint64_t& deadline) override;

    std::unique_ptr<host_tcp_socket> socket;

    // The retransmission timeout now (before backing off), from the measured round trip.
    uint64_t retransmissionTimeout() const { return rto_; }
    uint32_t congestionWindow() const { return cwnd_; }
    // Both directions have ended: only the close deadline keeps the connection.
    bool finished() const { return closeArmed_; }
    uint64_t closeDeadline() const { return closeDeadline_; }
    // The bytes the two queues hold room for.
    size_t queueCapacity() const { return toGuest_.capacity() + fromGuest_.capacity(); }

private:
    friend class TCP;
    void closeCheck();
    uint64_t now() { return handler_.stack.world.now(); }
    uint64_t retransmitDeadline() const;
    void sampleRoundTrip(uint64_t ms);
    // Resets the guest at the next sequence it expects (0 before it is synchronised) and ends.
    void resetGuest();
    // Sends the first unacknowledged segment again, leaving what follows it as it is.
    void resendFront();
    void acknowledged(uint32_t bytes);
    // Makes the guest's queue hold at least need bytes, growing it as the limits allow.
    void growFromGuest(uint32_t need);
    // Keeps guest data that starts past the next expected byte; returns how much of it fitted.
    uint32_t keepOutOfOrder(uint32_t sequence, const uint8_t* data, uint32_t length);
    // Moves the next expected byte past the kept data it now reaches; true if it reached any.
    bool absorbKept();
    // The queue's bytes in use: the in-order ones and any kept past a hole.
    uint32_t fromGuestHeld() const;

    TCP& handler_;
    uint32_t guest_, remote_;
    uint16_t guestPort_, remotePort_;
    error_quote lastQuote_;
    std::vector<uint8_t> toGuest_ = std::vector<uint8_t>(256);
    uint32_t toGuestLimit_ = 0;
    uint32_t sendBase_ = 0;
    uint32_t urgentEnd_ = 0;
    bool synchronised_ = false, hostFinished_ = false, finAcknowledged_ = false;
    uint32_t guestWindow_ = 4, guestMss_ = 536, segmentSize_ = 536, ownShift_ = 0;
    uint32_t toGuestCount_ = 0, highestSent_ = 0, nextSend_ = 0;
    std::vector<uint8_t> fromGuest_ = std::vector<uint8_t>(256);
    uint32_t fromGuestLimit_ = 0, lastAck_ = 0, receiveBase_ = 0, fromGuestCount_ = 0, urgentCount_ = 0;
    uint32_t lastWindow_ = 0;
    bool synReceived_ = false, finReceived_ = false, finPassedOn_ = false;
    bool gapSeen_ = false;  // data beyond a gap came: the segment filling it is acknowledged at once
    // Guest data kept past a hole, as sorted disjoint [start, end) sequence ranges that do not
    // touch; its bytes sit in fromGuest_ at their distance from receiveBase_.
    std::vector<std::pair<uint32_t, uint32_t>> kept_;
    bool finPending_ = false;  // a FIN came past a hole, at finAt_
    uint32_t finAt_ = 0;
    uint32_t guestShift_ = 0;
    bool retransmitArmed_ = false;
    uint64_t retransmitStart_ = 0;
    uint64_t retransmitArmedAt_ = 0;  // when the data now unacknowledged was first sent
    uint32_t retransmitCount_ = 0;
    // Round-trip estimate (RFC 6298), in ms scaled by 8 and 4; one segment timed at a time.
    bool rttMeasured_ = false;
    uint64_t srtt8_ = 0, rttvar4_ = 0, rto_ = 3000;
    bool timing_ = false;
    uint32_t timedEnd_ = 0;  // sequence number just past the timed data
    uint64_t timedAt_ = 0;
    // Congestion control (RFC 5681, with NewReno's recovery of RFC 6582).
    uint32_t cwnd_ = 0, ssthresh_ = 0xFFFFFFFF;
    uint32_t duplicateAcks_ = 0;
    bool recovering_ = false;
    uint32_t recover_ = 0;   // sequence number just past what was sent when recovery began
    uint32_t lastGuestWindowRaw_ = 0;
    bool retransmitting_ = false;
    uint32_t inFlightLimit_ = 0;
    bool delayedAckEnabled_ = true, delayedAckPending_ = false;
    uint64_t delayedAckDeadline_ = 0, delayedAckDelay_ = 18;
    bool pushPending_ = false;
    uint64_t forwardDeadline_ = 0, forwardWait_ = 8;
    bool closeArmed_ = false;
    uint64_t closeDeadline_ = 0, probeTime_ = 0;
};

} // namespace UserNetProxy

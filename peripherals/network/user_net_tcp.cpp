#include "peripherals/network/user_net_tcp.h"

#include "peripherals/network/user_net_config.h"
#include "peripherals/network/user_net_udp.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace UserNetProxy {

namespace {

constexpr uint32_t kGrowthCap = 262143;     // past this a growing queue goes straight to its limit
constexpr uint32_t kLargeSegment = 65464;
// Retransmission timeouts: 3 s until a round trip is measured (as for the SYN), never below
// 200 ms once one is, backed off up to the longest wait the fixed timer had; the connection is
// given up at the first timeout 381 s or more after the data was sent.
constexpr uint64_t kInitialRto = 3000;
constexpr uint64_t kMinimumRto = 200;
constexpr uint64_t kLongestRto = 192000;
constexpr uint64_t kGiveUpMs = 381000;
constexpr uint32_t kInitialSegments = 10;  // the initial congestion window (RFC 6928)
constexpr size_t kMaxKeptRanges = 64;      // separate ranges of guest data kept past holes

// Signed distance from a to b in sequence space.
int32_t after(uint32_t b, uint32_t a) { return static_cast<int32_t>(b - a); }

} // namespace

// ---------------------------------------------------------------- handler

TCP::TCP(Stack& s)
    : stack(s), largeReceiveWindow((s.offload & 1) != 0), largeSegments((s.offload & 4) != 0),
      options(usernet::readTcpOptions(s.options, s.offload)), isnState_(s.world.now() * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(this))
{
}

void TCP::setOffload(uint32_t offload)
{
    largeReceiveWindow = (offload & 1) != 0;
    largeSegments = (offload & 4) != 0;
    options = usernet::readTcpOptions(stack.options, offload);
}

TCP::~TCP()
{
    // Connections still open are deleted here, while the table they leave exists.
    while (!connections_.empty())
        delete connections_.begin()->second;
}

bool TCP::has(const socket_callback_receiver* receiver) const
{
    for (const auto& entry : connections_)
        if (static_cast<const socket_callback_receiver*>(entry.second) == receiver)
            return true;
    return false;
}

uint32_t TCP::initial_sequence()
{
    // xorshift64*: each stack draws its own numbers.
    isnState_ ^= isnState_ >> 12;
    isnState_ ^= isnState_ << 25;
    isnState_ ^= isnState_ >> 27;
    if (isnState_ == 0)
        isnState_ = 0x2545F4914F6CDD1Dull;
    return static_cast<uint32_t>((isnState_ * 0x2545F4914F6CDD1Dull) >> 32);
}

void TCP::input(packet_reader& segment, uint32_t source, uint32_t destination, const error_quote& quote)
{
    stack.world.dump(segment.current(), segment.remaining(), "tcpin");
    const int cls = stack.ipv4.classify(destination);
    if (cls == IPv4::Broadcast || destination == 0xFFFFFFFF)
        return;
    const uint8_t* start = segment.current();
    const int32_t length = segment.remaining();
    if (length < 20)
        return;
    const uint16_t sourcePort = segment.read_u16();
    const uint16_t destinationPort = segment.read_u16();
    const uint32_t sequence = segment.read_u32();
    const uint32_t acknowledgement = segment.read_u32();
    const uint8_t offset = segment.read_u8();
    const uint8_t flags = segment.read_u8();
    const uint16_t window = segment.read_u16();
    segment.read_u16();  // the checksum, checked over the whole segment
    const uint16_t urgent = segment.read_u16();
    const int32_t headerLength = (offset >> 4) * 4;
    if (headerLength < 20 || pseudo_header_checksum(source, destination, 6, start, length) != 0)
        return;

    uint32_t guestMss = 536, guestShift = 0;
    int32_t options = std::min(headerLength - 20, segment.remaining());
    while (options > 0) {
        const uint8_t kind = segment.read_u8();
        options -= 1;
        if (kind == 0)
            break;
        if (kind == 1)
            continue;
        if (options < 1)
            throw DecodingFailure();
        const uint8_t optionLength = segment.read_u8();
        options -= 1;
        int32_t rest = 0;
        if (kind == 2) {
            rest = 2;
        } else if (kind == 3) {
            rest = 1;
        } else {
            rest = optionLength < 3 ? 0 : optionLength - 2;
        }
        if (rest > options)
            throw DecodingFailure();
        if (kind == 2)
            guestMss = segment.read_u16();
        else if (kind == 3)
            guestShift = std::min<uint32_t>(segment.read_u8(), 14);
        else
            segment.skip(rest);
        options -= rest;
    }
    // Whatever the option list left of its area is skipped to reach the data.
    {
        const int32_t consumed = static_cast<int32_t>(segment.current() - start) - 20;
        const int32_t area = std::min(headerLength - 20, length - 20);
        if (area > consumed)
            segment.skip(area - consumed);
    }

    auto it = connections_.find(Key{source, destination, sourcePort, destinationPort});
    // A SYN on a connection that has finished both ways opens a new one: the guest uses the
    // port again.
    if (it != connections_.end() && it->second->finished() && (flags & (SYN | ACK | RST)) == SYN) {
        retire(it->second);
        it = connections_.end();
    }
    if (it != connections_.end()) {
        it->second->segment_arrived(flags, sequence, acknowledgement, sequence + urgent, window, guestMss, guestShift,
                                    segment, quote);
        return;
    }
    const uint32_t dataLength = static_cast<uint32_t>(segment.remaining());
    auto refuse = [&] {
        if (flags & ACK)
            send_reset(destination, source, destinationPort, sourcePort, 0, acknowledgement, 0);
        else
            send_reset(destination, source, destinationPort, sourcePort, ACK, 0,
                       sequence + dataLength + ((flags & SYN) ? 1 : 0) + ((flags & FIN) ? 1 : 0));
    };
    if (flags & RST)
        return;
    if ((flags & (SYN | ACK)) != SYN) {
        refuse();
        return;
    }
    uint32_t target = destination;
    if (cls != IPv4::Outside) {
        if (destinationPort != 53 || !stack.ipv4.dns_alias_to_server(destination, target)) {
            refuse();
            return;
        }
    } else if (isHostLoopback(destination) && !stack.limits.hostLoopback) {
        refuse();
        return;
    }
    if (!makeRoom(Key{source, destination, sourcePort, destinationPort})) {
        refuse();
        return;
    }
    connection* c = new connection(*this, source, destination, sourcePort, destinationPort);
    const uint32_t buffer = guestShift >= 32 ? 0 : static_cast<uint32_t>(window) << guestShift;
    c->socket.reset(stack.world.connect_tcp(target, destinationPort, *c, buffer));
    if (!c->socket) {
        // No TCP relay in this world: refused at once.
        delete c;
        refuse();
        return;
    }
    c->segment_arrived(flags, sequence, acknowledgement, sequence + urgent, window, guestMss, guestShift, segment,
                       quote);
}

void TCP::output(uint32_t source, uint32_t destination, uint16_t sourcePort, uint16_t destinationPort,
                 uint32_t sequence, uint32_t acknowledgement, uint8_t flags, uint16_t window, uint16_t urgent,
                 const uint8_t* data, int32_t length, uint32_t windowShift)
{
    packet_buffer s;
    s.append_u16(sourcePort);
    s.append_u16(destinationPort);
    s.append_u32(sequence);
    s.append_u32(acknowledgement);
    s.append_u8((flags & SYN) ? 0x70 : 0x50);
    s.append_u8(flags);
    s.append_u16(window);
    s.append_u16(0);
    s.append_u16(urgent);
    if (flags & SYN) {
        s.append_u8(2);
        s.append_u8(4);
        s.append_u16(1460);
        s.append_u8(3);
        s.append_u8(3);
        s.append_u8(static_cast<uint8_t>(windowShift));
        s.append_u8(0);
    }
    if (length > 0)
        s.append_bytes(data, length);
    s.write_u16(16, pseudo_header_checksum(source, destination, 6, s.data(), s.length()));
    stack.world.dump(s.data(), s.length(), "tcpout");
    stack.ipv4.output(source, destination, 6, s.data(), s.length(), !largeSegments);
}

void TCP::send_reset(uint32_t source, uint32_t destination, uint16_t sourcePort, uint16_t destinationPort,
                     uint8_t extraFlags, uint32_t sequence, uint32_t acknowledgement)
{
    output(source, destination, sourcePort, destinationPort, sequence, acknowledgement, extraFlags | RST, 0, 0,
           nullptr, 0, 0);
}

TCP::connection* TCP::accept(uint32_t guest, uint32_t remote, uint16_t guestPort, uint16_t remotePort,
                             host_tcp_socket* socket)
{
    std::unique_ptr<host_tcp_socket> owned(socket);
    if (!makeRoom(Key{guest, remote, guestPort, remotePort}))
        return nullptr;  // the host peer sees its connection closed
    connection* c = new connection(*this, guest, remote, guestPort, remotePort);
    c->socket = std::move(owned);
    return c;
}

bool TCP::makeRoom(const Key& key)
{
    auto same = connections_.find(key);
    if (same != connections_.end()) {
        if (!same->second->finished())
            return false;
        retire(same->second);
    }
    if (connections_.size() < stack.limits.tcpConnections)
        return true;
    connection* oldest = nullptr;
    for (const auto& entry : connections_)
        if (entry.second->finished() && (!oldest || entry.second->closeDeadline() < oldest->closeDeadline()))
            oldest = entry.second;
    if (!oldest)
        return false;
    retire(oldest);
    return true;
}

void TCP::retire(connection* c)
{
    connections_.erase(Key{c->guest_, c->remote_, c->guestPort_, c->remotePort_});
    c->schedule_delete();
}

// ---------------------------------------------------------------- connection

TCP::connection::connection(TCP& handler, uint32_t guest, uint32_t remote, uint16_t guestPort, uint16_t remotePort)
    : socket_callback_receiver(handler.stack), handler_(handler), guest_(guest), remote_(remote),
      guestPort_(guestPort), remotePort_(remotePort)
{
    sendBase_ = handler.initial_sequence();
    retransmitStart_ = retransmitArmedAt_ = closeDeadline_ = probeTime_ = now();
    rto_ = kInitialRto;
    const usernet::TcpOptions& o = handler.options;
    toGuestLimit_ = o.recvBuffer;
    fromGuestLimit_ = o.sendBuffer;
    inFlightLimit_ = o.recvLimit;
    delayedAckEnabled_ = o.delayedAck;
    delayedAckDelay_ = o.delayedAckMs;
    forwardWait_ = o.forwardWaitMs;
    toGuestLimit_ = std::max<uint32_t>(toGuestLimit_, 256);
    fromGuestLimit_ = std::max<uint32_t>(fromGuestLimit_, 256);
    if (fromGuestLimit_ >= 65536)
        for (ownShift_ = 1; (fromGuestLimit_ >> ownShift_) >= 65536;)
            ++ownShift_;
    handler.connections_[Key{guest, remote, guestPort, remotePort}] = this;
}

TCP::connection::~connection()
{
    // A retired connection has left the table already, and a new one may hold its key.
    auto it = handler_.connections_.find(Key{guest_, remote_, guestPort_, remotePort_});
    if (it != handler_.connections_.end() && it->second == this)
        handler_.connections_.erase(it);
}

void TCP::connection::closeCheck()
{
    if (finReceived_ && finPassedOn_ && hostFinished_ && finAcknowledged_ && !closeArmed_) {
        closeArmed_ = true;
        closeDeadline_ = now() + 120000;
        // The host has nothing more to say or hear: its descriptor is not kept for the wait, nor
        // the room the queues grew to.
        socket->release();
        if (toGuestCount_ == 0 && fromGuestHeld() == 0) {
            toGuest_ = std::vector<uint8_t>(256);
            fromGuest_ = std::vector<uint8_t>(256);
        }
    }
}

void TCP::connection::segment_arrived(uint8_t flags, uint32_t sequence, uint32_t acknowledgement, uint32_t urgentEnd,
                                      uint16_t window, uint32_t guestMss, uint32_t guestShift, packet_reader& data,
                                      const error_quote& quote)
{
    lastQuote_ = quote;
    if (flags & RST) {
        bool accepted;
        if (!synReceived_) {
            const uint32_t d = acknowledgement - sendBase_;
            accepted = (flags & ACK) && d > 0 && d <= toGuestCount_ + 1;
        } else {
            accepted = after(sequence, lastAck_) >= 0 && after(receiveBase_ + fromGuestCount_, sequence) >= 0;
        }
        if (accepted) {
            schedule_delete();
            return;
        }
    }
    bool reply = false;
    if ((flags & SYN) && !synReceived_) {
        receiveBase_ = lastAck_ = sequence + 1;
        synReceived_ = true;
        guestShift_ = guestShift;
        guestMss_ = std::max<uint32_t>(guestMss, 64);
        segmentSize_ = handler_.largeSegments ? kLargeSegment : guestMss_;
        // Without "tcp.recv_limit" only the guest's window and the congestion window bound what
        // is in flight.
        if (inFlightLimit_ == 0)
            inFlightLimit_ = toGuestLimit_;
        if (inFlightLimit_ < guestMss_ + 200)
            inFlightLimit_ = guestMss_ + 200;
        cwnd_ = kInitialSegments * segmentSize_;
        reply = socket->state() != host_tcp_socket::Connecting;
    }
    if (flags & ACK) {
        const uint32_t d = acknowledgement - sendBase_;
        const uint32_t reach = highestSent_ + (hostFinished_ ? 1 : 0);
        bool resend = false;
        if (!synchronised_) {
            if (d == 1) {
                synchronised_ = true;
                sendBase_ += 1;
                retransmitArmed_ = false;
                if (retransmitCount_ == 0)
                    sampleRoundTrip(now() - retransmitStart_);
                retransmitCount_ = 0;
            }
        } else if (d > 0 && d <= reach) {
            uint32_t a = d;
            if (d > highestSent_) {
                finAcknowledged_ = true;
                a = highestSent_;
            }
            if (timing_ && after(acknowledgement, timedEnd_) >= 0) {
                timing_ = false;
                sampleRoundTrip(now() - timedAt_);
            }
            toGuestCount_ -= a;
            highestSent_ -= a;
            if (a < nextSend_) {
                nextSend_ -= a;
                retransmitArmed_ = true;
                retransmitStart_ = retransmitArmedAt_ = now();
                retransmitCount_ = 0;
            } else {
                nextSend_ = 0;
                retransmitArmed_ = false;
                retransmitCount_ = 0;
            }
            std::memmove(toGuest_.data(), toGuest_.data() + a, toGuestCount_);
            urgentEnd_ = urgentEnd_ > a ? urgentEnd_ - a : 0;
            sendBase_ += d;
            duplicateAcks_ = 0;
            if (recovering_) {
                if (after(acknowledgement, recover_) >= 0) {
                    recovering_ = false;
                    cwnd_ = std::max(ssthresh_, segmentSize_);
                } else {
                    // A partial acknowledgement: the next hole goes at once (RFC 6582).
                    cwnd_ = cwnd_ > a ? cwnd_ - a + segmentSize_ : segmentSize_;
                    resend = highestSent_ > 0;
                }
            } else {
                acknowledged(a);
            }
        } else if (synchronised_ && d == 0 && highestSent_ > 0 && data.remaining() == 0 &&
                   !(flags & (SYN | FIN)) && window == lastGuestWindowRaw_) {
            // A duplicate acknowledgement: the third starts a fast retransmit (RFC 5681); each
            // further one stands for a segment that left the network.
            ++duplicateAcks_;
            if (duplicateAcks_ == 3 && !recovering_) {
                ssthresh_ = std::max(highestSent_ / 2, 2 * segmentSize_);
                cwnd_ = ssthresh_ + 3 * segmentSize_;
                recovering_ = true;
                recover_ = sendBase_ + highestSent_;
                timing_ = false;
                resend = true;
            } else if (duplicateAcks_ > 3 && recovering_) {
                cwnd_ += segmentSize_;
            }
        }
        if (synchronised_ && d <= reach)
            retransmitting_ = false;
        if (window == 0 && guestWindow_ != 0)
            probeTime_ = now() + 100;
        lastGuestWindowRaw_ = window;
        guestWindow_ = static_cast<uint32_t>(window) << guestShift_;
        if (resend)
            resendFront();
        if (synchronised_ && !retransmitting_ && nextSend_ < guestWindow_ &&
            ((nextSend_ < toGuestCount_ && nextSend_ < std::min(inFlightLimit_, cwnd_)) ||
             (nextSend_ >= toGuestCount_ && hostFinished_ && !finAcknowledged_)))
            reply = true;
    }
    const uint32_t n = static_cast<uint32_t>(data.remaining());
    bool inOrder = true, keptFin = false;
    if (n > 0 && synReceived_) {
        const uint32_t e = receiveBase_ + fromGuestCount_;
        if (after(e, sequence) >= 0 && after(e, sequence + n) < 0 && fromGuestCount_ < fromGuestLimit_) {
            const uint32_t skip = e - sequence;
            const uint32_t room = fromGuestLimit_ - fromGuestCount_;
            const uint32_t take = std::min(n - skip, room);
            if (take < n - skip)
                inOrder = false;  // the rest was dropped: the guest hears at once
            growFromGuest(fromGuestCount_ + take);
            std::memcpy(fromGuest_.data() + fromGuestCount_, data.current() + skip, take);
            fromGuestCount_ += take;
            const bool filled = absorbKept();
            if (flags & PSH) {
                pushPending_ = true;
                forwardDeadline_ = 0;
            } else if (!pushPending_ && forwardDeadline_ == 0) {
                forwardDeadline_ = now() + forwardWait_;
            }
            if ((flags & URG) && urgentEnd - receiveBase_ < fromGuest_.size())
                urgentCount_ = urgentEnd - receiveBase_;
            if (!inOrder) {
                reply = true;
            } else if (gapSeen_ || filled || receiveBase_ + fromGuestCount_ - lastAck_ >= 2 * guestMss_) {
                // At least every second full-sized segment, and a segment that fills a gap, is
                // acknowledged at once (RFC 5681): the guest's recovery waits for it.
                gapSeen_ = !kept_.empty();
                reply = true;
            } else if (delayedAckEnabled_) {
                if (!delayedAckPending_) {
                    delayedAckDeadline_ = now() + delayedAckDelay_;
                    delayedAckPending_ = true;
                }
            } else {
                reply = true;
            }
        } else {
            // Past a hole: kept if it fits the window, and answered at once with the byte the
            // hole starts at, so that the guest sends only that again.
            inOrder = false;
            reply = true;
            if (after(sequence, e) > 0) {
                gapSeen_ = true;
                keptFin = keepOutOfOrder(sequence, data.current(), n) == n;
            }
        }
    } else if (n == 0 && synReceived_ && (flags & FIN) && after(sequence, receiveBase_ + fromGuestCount_) > 0 &&
               static_cast<uint32_t>(after(sequence, receiveBase_ + fromGuestCount_)) <=
                   fromGuestLimit_ - fromGuestCount_) {
        inOrder = false;
        keptFin = true;
        reply = true;
    }
    if ((flags & FIN) && keptFin && !finReceived_) {
        finPending_ = true;
        finAt_ = sequence + n;
    }
    // A FIN counts only once every byte before it is here: an early one would end the host's
    // stream with data missing.
    const bool finReached = finPending_ && receiveBase_ + fromGuestCount_ == finAt_ && kept_.empty();
    if (synReceived_ && (finReached || ((flags & FIN) && inOrder &&
                                        (finReceived_ || sequence + n == receiveBase_ + fromGuestCount_)))) {
        finPending_ = false;
        finReceived_ = true;
        if (socket->state() == host_tcp_socket::Connected && fromGuestCount_ == 0) {
            if (!finPassedOn_) {
                socket->shutdown_send();
                receiveBase_ += 1;
                finPassedOn_ = true;
            }
            reply = true;
        }
    }
    if (reply && !transmit(0))
        return;
    closeCheck();
}

bool TCP::connection::transmit(int mode)
{
    switch (socket->state()) {
    case host_tcp_socket::Connecting:
        return true;
    case host_tcp_socket::Connected:
        break;
    case host_tcp_socket::Refused:
    case host_tcp_socket::Failed:
        // A connect the host refused is told to a guest still opening (sequence 0, its SYN
        // acknowledged); a socket that fails later (a send into a peer that has reset) is
        // told at the sequence the guest expects, since a synchronised guest drops a reset
        // outside its window and would wait on the connection for ever.
        if (synchronised_) {
            resetGuest();
            return false;
        }
        handler_.send_reset(remote_, guest_, remotePort_, guestPort_, ACK, 0, receiveBase_);
        schedule_delete();
        return false;
    case host_tcp_socket::Unreachable:
        handler_.stack.icmpv4.send_error(ICMPv4::HostUnreachable, lastQuote_, handler_.stack.ipv4.gateway);
        schedule_delete();
        return false;
    default:
        schedule_delete();
        return false;
    }
    uint8_t flags = 0;
    uint32_t ack = 0;
    if (synReceived_) {
        flags = ACK;
        ack = lastAck_ = receiveBase_ + fromGuestCount_;
        delayedAckPending_ = false;
    }
    bool sent = false;
    if (!synchronised_) {
        flags |= SYN;
        send_segment(sendBase_ + nextSend_, ack, flags, nullptr, 0);
        sent = true;
    } else {
        uint32_t limit = std::min(inFlightLimit_, std::max(cwnd_, segmentSize_));
        if (mode & 1) {
            nextSend_ = 0;
            retransmitting_ = true;
            limit = guestMss_ + 200;
            // A timeout: start again from one segment (RFC 5681).
            ssthresh_ = std::max(highestSent_ / 2, 2 * segmentSize_);
            cwnd_ = segmentSize_;
            recovering_ = false;
            duplicateAcks_ = 0;
            timing_ = false;
        }
        const uint32_t u = std::min(guestWindow_, limit);
        uint32_t end;
        bool probe = false;
        if (u < toGuestCount_) {
            end = u;
            probe = u <= guestMss_ && (nextSend_ < guestWindow_ || (mode & 2));
        } else {
            end = toGuestCount_;
            if (hostFinished_ && !finAcknowledged_)
                flags |= FIN;
        }
        if (nextSend_ < end) {
            if (!timing_ && !(mode & 1) && end > highestSent_) {
                timing_ = true;
                timedEnd_ = sendBase_ + end;
                timedAt_ = now();
            }
            highestSent_ = std::max(highestSent_, end);
            while (nextSend_ < end) {
                const uint32_t length = std::min(segmentSize_, end - nextSend_);
                const bool last = nextSend_ + length == end;
                const uint8_t f = last ? (flags | PSH) : (flags & ~FIN);
                send_segment(sendBase_ + nextSend_, ack, f, toGuest_.data() + nextSend_, static_cast<int32_t>(length));
                nextSend_ += length;
            }
            sent = true;
        } else if (!probe) {
            send_segment(sendBase_ + nextSend_, ack, flags, nullptr, 0);
            sent = (flags & FIN) != 0;
        }
        if (probe) {
            const uint32_t at = nextSend_ == 0 ? 0 : nextSend_ - 1;
            send_segment(sendBase_ + nextSend_ - 1, ack, (flags & ~FIN) | PSH, toGuest_.data() + at, 1);
            sent = true;
        }
    }
    if (sent) {
        retransmitStart_ = now();
        if (!retransmitArmed_) {
            retransmitArmed_ = true;
            retransmitArmedAt_ = retransmitStart_;
            retransmitCount_ = 0;
        }
    }
    closeCheck();
    return true;
}

void TCP::connection::resetGuest()
{
    const uint32_t sequence = synchronised_ ? sendBase_ + std::max(nextSend_, highestSent_) : 0;
    handler_.send_reset(remote_, guest_, remotePort_, guestPort_, ACK, sequence, receiveBase_ + fromGuestCount_);
    schedule_delete();
}

void TCP::connection::resendFront()
{
    if (socket->state() != host_tcp_socket::Connected || !synchronised_ || highestSent_ == 0)
        return;
    const uint32_t length = std::min(segmentSize_, highestSent_);
    uint8_t flags = ACK | (length == highestSent_ ? PSH : 0);
    const uint32_t ack = lastAck_ = receiveBase_ + fromGuestCount_;
    delayedAckPending_ = false;
    send_segment(sendBase_, ack, flags, toGuest_.data(), static_cast<int32_t>(length));
    retransmitStart_ = now();
}

void TCP::connection::growFromGuest(uint32_t need)
{
    if (fromGuest_.size() >= need)
        return;
    size_t size = fromGuest_.size();
    while (size < need)
        size *= 4;
    if (size > fromGuestLimit_ || size > kGrowthCap)
        size = fromGuestLimit_;
    fromGuest_.resize(std::max<size_t>(size, need));
}

uint32_t TCP::connection::fromGuestHeld() const
{
    return kept_.empty() ? fromGuestCount_ : kept_.back().second - receiveBase_;
}

uint32_t TCP::connection::keepOutOfOrder(uint32_t sequence, const uint8_t* data, uint32_t length)
{
    const uint32_t e = receiveBase_ + fromGuestCount_;
    const uint32_t offset = sequence - e;
    const uint32_t room = fromGuestLimit_ - fromGuestCount_;
    if (offset >= room)
        return 0;
    const uint32_t take = std::min(length, room - offset);
    const uint32_t end = sequence + take;
    // The ranges this one touches are merged into it; a guest that scatters small pieces is
    // refused once the list is full, which bounds the work per segment.
    auto first = kept_.begin();
    while (first != kept_.end() && after(sequence, first->second) > 0)
        ++first;
    auto last = first;
    while (last != kept_.end() && after(last->first, end) <= 0)
        ++last;
    if (first == last && kept_.size() >= kMaxKeptRanges)
        return 0;
    growFromGuest(fromGuestCount_ + offset + take);
    std::memcpy(fromGuest_.data() + fromGuestCount_ + offset, data, take);
    uint32_t start = sequence, stop = end;
    if (first != last) {
        if (after(first->first, start) < 0)
            start = first->first;
        if (after(std::prev(last)->second, stop) > 0)
            stop = std::prev(last)->second;
        first = kept_.erase(first, last);
    }
    kept_.insert(first, {start, stop});
    return take;
}

bool TCP::connection::absorbKept()
{
    bool any = false;
    while (!kept_.empty() && after(kept_.front().first, receiveBase_ + fromGuestCount_) <= 0) {
        const int32_t past = after(kept_.front().second, receiveBase_ + fromGuestCount_);
        if (past > 0)
            fromGuestCount_ += static_cast<uint32_t>(past);
        kept_.erase(kept_.begin());
        any = true;
    }
    return any;
}

void TCP::connection::acknowledged(uint32_t bytes)
{
    if (cwnd_ < ssthresh_)
        cwnd_ += std::min(bytes, 2 * segmentSize_);  // slow start, counting bytes (RFC 3465)
    else
        cwnd_ += std::max<uint32_t>(1, segmentSize_ * segmentSize_ / std::max(cwnd_, 1u));
    cwnd_ = std::min(cwnd_, std::max(toGuestLimit_, 2 * segmentSize_));
}

void TCP::connection::sampleRoundTrip(uint64_t ms)
{
    // RFC 6298: SRTT and RTTVAR in fixed point, RTO = SRTT + max(G, 4 RTTVAR) with a 1 ms clock.
    if (!rttMeasured_) {
        rttMeasured_ = true;
        srtt8_ = ms * 8;
        rttvar4_ = ms * 2;
    } else {
        const uint64_t srtt = srtt8_ / 8;
        const uint64_t deviation = srtt > ms ? srtt - ms : ms - srtt;
        rttvar4_ = rttvar4_ - rttvar4_ / 4 + deviation;
        srtt8_ = srtt8_ - srtt8_ / 8 + ms;
    }
    rto_ = std::max<uint64_t>(kMinimumRto, srtt8_ / 8 + std::max<uint64_t>(1, rttvar4_));
}

uint64_t TCP::connection::retransmitDeadline() const
{
    const uint64_t backoff = retransmitCount_ >= 20 ? kLongestRto : std::min(kLongestRto, rto_ << retransmitCount_);
    return retransmitStart_ + backoff;
}

void TCP::connection::send_segment(uint32_t sequence, uint32_t acknowledgement, uint8_t flags, const uint8_t* data,
                                   int32_t length)
{
    const uint32_t w = std::min<uint32_t>((fromGuestLimit_ - fromGuestCount_) >> ownShift_, 65535);
    lastWindow_ = w << ownShift_;
    uint16_t urgent = 0;
    const int32_t at = after(sequence, sendBase_);
    if (urgentEnd_ != 0 && at >= 0 && static_cast<uint32_t>(at) < urgentEnd_) {
        flags |= URG;
        urgent = static_cast<uint16_t>(urgentEnd_ - static_cast<uint32_t>(at));
    }
    handler_.output(remote_, guest_, remotePort_, guestPort_, sequence, acknowledgement, flags,
                    static_cast<uint16_t>(w), urgent, data, length, ownShift_);
}

void TCP::connection::on_connected()
{
    if (!synchronised_)
        transmit(0);
}

void TCP::connection::on_readable(bool urgent)
{
    if (toGuestCount_ == toGuest_.size()) {
        size_t size = toGuest_.size() * 4;
        if (size > toGuestLimit_ || size > kGrowthCap)
            size = toGuestLimit_;
        toGuest_.resize(std::max(size, toGuest_.size()));
    }
    const int32_t room = static_cast<int32_t>(toGuest_.size() - toGuestCount_);
    if (room <= 0)
        return;
    bool urgentFlag = urgent;
    int status = 1;
    const int32_t n = socket->receive(toGuest_.data() + toGuestCount_, room, urgent ? &urgentFlag : nullptr, status);
    if (status < 0) {
        // The host peer reset the connection: the guest, which may only be waiting for data, is
        // reset at the next sequence it expects.
        resetGuest();
        return;
    }
    if (status == 0)
        hostFinished_ = true;
    toGuestCount_ += static_cast<uint32_t>(std::max(n, 0));
    if (urgent && urgentFlag)
        urgentEnd_ = toGuestCount_;
    if (!retransmitting_ && nextSend_ < guestWindow_ &&
        ((nextSend_ < toGuestCount_ && nextSend_ < std::min(inFlightLimit_, std::max(cwnd_, segmentSize_))) ||
         (nextSend_ >= toGuestCount_ && hostFinished_ && !finAcknowledged_)))
        transmit(0);
}

void TCP::connection::on_writable()
{
    if (fromGuestCount_ == 0) {
        pushPending_ = false;
        return;
    }
    int status = 1;
    int32_t sent;
    if (urgentCount_ != 0 && urgentCount_ <= fromGuestCount_)
        sent = socket->send(fromGuest_.data(), static_cast<int32_t>(urgentCount_), MSG_OOB, status);
    else
        sent = socket->send(fromGuest_.data(), static_cast<int32_t>(fromGuestCount_), 0, status);
    if (status < 0) {
        if (!transmit(0))
            return;
        return;
    }
    if (sent <= 0)
        return;
    const uint32_t s = static_cast<uint32_t>(sent);
    // The guest hears of the room at once only when the window it knows is less than half of what
    // is free now, and by a segment or more (RFC 9293's receiver side of silly window avoidance);
    // else the next acknowledgement carries it. An update after every write would double the
    // frames a guest has to read while it uploads.
    const uint32_t expected = receiveBase_ + fromGuestCount_;
    const int32_t knownWindow = after(lastAck_ + lastWindow_, expected);
    const uint32_t known = knownWindow > 0 ? static_cast<uint32_t>(knownWindow) : 0;
    const uint32_t free = fromGuestLimit_ - (fromGuestCount_ - s);
    const bool windowUpdate = !delayedAckEnabled_ || (free >= 2 * known && free - known >= guestMss_);
    std::memmove(fromGuest_.data(), fromGuest_.data() + s, fromGuestHeld() - s);
    receiveBase_ += s;
    fromGuestCount_ -= s;
    if (urgentCount_ != 0)
        urgentCount_ = urgentCount_ > s ? urgentCount_ - s : 0;
    if (fromGuestCount_ == 0) {
        pushPending_ = false;
        if (finReceived_ && !finPassedOn_) {
            socket->shutdown_send();
            receiveBase_ += 1;
            finPassedOn_ = true;
            transmit(0);
            return;
        }
    }
    if (windowUpdate)
        transmit(0);
}

void TCP::connection::on_timer()
{
    const uint64_t t = now();
    if (closeArmed_ && closeDeadline_ <= t) {
        schedule_delete();
        return;
    }
    int mode = 0;
    if (retransmitArmed_ && retransmitDeadline() <= t) {
        if (retransmitCount_ > 5 && t - retransmitArmedAt_ >= kGiveUpMs) {
            schedule_delete();
            return;
        }
        retransmitCount_ += 1;
        mode |= 1;
    }
    if (forwardDeadline_ != 0 && forwardDeadline_ <= t) {
        pushPending_ = true;
        forwardDeadline_ = 0;
    }
    if (synchronised_ && guestWindow_ == 0 && probeTime_ <= t) {
        probeTime_ = t + 100;
        mode |= 2;
    }
    if (mode != 0)
        transmit(mode);
    else if (delayedAckPending_ && delayedAckDeadline_ <= t)
        transmit(0);
}

bool TCP::connection::wants_read() { return synchronised_ && !hostFinished_ && toGuestCount_ < toGuestLimit_; }

// Unpushed data waits for the forward wait only while it is less than two segments: a stream
// goes on to the host as it comes.
bool TCP::connection::wants_write() { return pushPending_ || (synReceived_ && fromGuestCount_ >= 2 * guestMss_); }

bool TCP::connection::next_timer(uint64_t& deadline)
{
    bool any = false;
    auto consider = [&](uint64_t d) {
        deadline = any ? std::min(deadline, d) : d;
        any = true;
    };
    if (closeArmed_)
        consider(closeDeadline_);
    if (retransmitArmed_)
        consider(retransmitDeadline());
    if (delayedAckPending_)
        consider(delayedAckDeadline_);
    if (forwardDeadline_ != 0)
        consider(forwardDeadline_);
    if (synchronised_ && guestWindow_ == 0)
        consider(probeTime_);
    return any;
}

} // namespace UserNetProxy

/*
 * Serves the debug wire protocol over TCP with two threads that run the same loop, serve(), and
 * trade two roles: one polls the sockets, the other runs queued calls one at a time. poll_round()
 * accepts clients and cuts their bytes into frames; handle_frame() answers connects and discovery
 * on the spot and queues most calls with post(). A queued call goes through answer_call(), whose
 * result returns by send_frame(). In the other direction an adapter calls the connection as its
 * callback object, and callback() can block until the polling thread hands over the client's
 * answer. jobs_lock_ guards the queue and both roles, connections_lock_ the list of clients.
 * start() must have succeeded before clients are served, and stop() joins the threads before it
 * closes the descriptors they use.
 */
#include "outside/hobframework/zumo_server.h"

#include "debug/zumo/zumo_wire.h"
#include "framework/host/mutex.h"
#include "outside/hobframework/zumo_server_calls.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace hob {

using namespace rezoza;
using W = ZumoWire;

namespace {

// With 1023 connections open, the next newcomer either displaces an idle client or is refused;
// accept_all() decides which.
constexpr size_t kMaxChannels = 1023;
// Bytes waiting for a client that does not read; a frame queued behind more than this drops the
// client, whose memory would otherwise grow with everything the simulation has to say.
constexpr size_t kMaxPendingOutput = 4u << 20;
// How long the listener rests when not even the reserve descriptor can answer a connection.
constexpr auto kListenerRest = std::chrono::milliseconds(100);
// The largest piece of console data one callback carries, for input and for output.
constexpr size_t kClientIoBuffer = 65536;
// Text sent to the client is cut to one byte less than this, 99999, which leaves room for the
// closing zero.
constexpr size_t kClientTextBuffer = 100000;
// Compared before the target names, so while the broker is offered a target of the same name
// cannot be reached.
const char kBrokerChannel[] = "_BROKER_CHANNEL_";
const char kBrokerFeature[] = "SUPPORTS_ZUMO20_FACTORY";
// The one handle select_simulation() gives out; 0 there means that the selection failed.
constexpr uint64_t kSimulationHandle = 1;

// Reads a little-endian word byte by byte, so neither the host's byte order nor the alignment of p
// matters: 08 00 00 00 gives 8. The caller makes sure that four bytes are there.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// One client connection. Any thread may send on it; the I/O thread alone reads it.
struct zumo_server::connection : zumo_call_context, ZumoCallbackObj, std::enable_shared_from_this<connection>
{
    // The part the channel plays, settled by its instance connect. While it is none,
    // handle_frame() lets discovery requests through and closes the connection on other packets.
    enum class role { none, target, broker, refused };

    // Not owned. The methods use its options, wake pipe and epoll set without a check, so the
    // server has to outlive its connections.
    zumo_server* server;
    // Set to -1 under send_lock once closed, which is how senders and the poll loop learn that the
    // socket is gone.
    int fd;
    // Both the channel number told to the client and the tag of the socket in the epoll set.
    // Events carry this number rather than a pointer, so an event for a connection already removed
    // simply finds no match.
    uint32_t id;
    role kind = role::none;
    // Null until an instance connect names a target.
    Zumo* target = nullptr;
    ZumoWire codec;
    // Stays 0 until the client announces a version. Atomic because the polling thread stores it
    // while a thread inside callback() may be loading it.
    std::atomic<uint32_t> peer_version{0};

    // Reading (I/O thread only).
    std::vector<uint8_t> input;
    // Number of valid bytes at the start of input. The vector itself is usually larger, so its
    // size says nothing about what has arrived.
    size_t have = 0;
    // When the unfinished frame at the start of input began to arrive; meaningful while have is
    // above 0. poll_round() measures the stall limit from here.
    std::chrono::steady_clock::time_point partial_since;
    // Lets drop_idle_client() pick the client that has been silent longest.
    const std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
    bool sent_anything = false; // a frame (or part of one) has come from the client

    // Writing, from any thread.
    std::mutex send_lock;
    // Bytes the socket has not taken yet, frame counts included, in the order they must go out.
    // Guarded by send_lock.
    std::vector<uint8_t> output;
    // A request as much as a state: whichever thread meets an error sets it, and the socket is
    // then closed by the thread on the sockets or by stop(). This way no descriptor is closed
    // under a thread that is polling it.
    std::atomic<bool> closed{false};
    // The epoll set also asks for room to write (the thread on the sockets only).
    bool watching_output = false;

    // Callbacks: one that needs an answer at a time; the answer comes from the I/O thread.
    std::mutex callback_lock;
    // Guards the fields of the pending answer below and input_notified. It is given up during the
    // wait, whereas callback_lock is kept for the whole exchange.
    std::mutex answer_lock;
    std::condition_variable answer_changed;
    bool waiting = false;
    uint32_t waiting_type = 0;
    uint32_t waiting_sequence = 0;
    bool answered = false;
    std::vector<uint8_t> answer;
    uint32_t callback_sequence = 0;
    // Stays set until wait_input() consumes it, so a notice that comes before the wait has begun
    // is not lost.
    bool input_notified = false;

    // State of calls (worker thread).
    std::set<Zumo*> registered;
    // Kept within 0 to 65535 by reference(), so it never wraps.
    uint16_t references = 0;
    bool selected = false;
    uint64_t error_handle = 0;
    uint64_t simulation_handle_ = 0;
    // One flag per kind of simulation callback, indexed by simulation_callback(), whose argument
    // must therefore be 0, 1 or 2.
    uint8_t enable[3] = {0, 0, 0};
    // Guards the set of adapters and the simulation selection, because announce_end() reads both
    // on its caller's thread while a call may be changing them.
    std::mutex registration_lock;

    connection(zumo_server* s, int socket, uint32_t channel) : server(s), fd(socket), id(channel) {}

    // ---- sending

    bool send_frame(const uint8_t* p, size_t n)
    {
        // The count leads the frame in little-endian order and does not include itself: a frame of
        // 8 bytes is sent as 08 00 00 00 and then the 8 bytes, 12 in all.
        uint8_t count[4];
        for (int i = 0; i < 4; ++i)
            count[i] = static_cast<uint8_t>(n >> (8 * i));
        // Held across both sending and queueing. Without it the frames of two threads could mix on
        // the wire, or close_socket() could close the descriptor between the test and the send.
        std::lock_guard<std::mutex> lock(send_lock);
        if (closed.load() || fd < 0)
            return false;
        // A direct send is allowed only when nothing waits; otherwise this frame would overtake
        // the end of an earlier one.
        if (output.empty()) {
            // Straight out when the socket takes it; what it does not take waits for the I/O thread.
            iovec parts[2] = {{count, 4}, {const_cast<uint8_t*>(p), n}};
            msghdr m{};
            m.msg_iov = parts;
            m.msg_iovlen = 2;
            ssize_t sent = ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full socket or an interrupted call counts as nothing sent, so the whole frame is
            // queued. Any other error means that the connection broke.
            if (sent < 0)
                sent = (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
            if (sent < 0) {
                // The socket is not closed here, since another thread may be polling it; the flag
                // and the wake-up leave that to poll_round().
                closed.store(true);
                server->wake();
                return false;
            }
            size_t done = static_cast<size_t>(sent);
            if (done == n + 4)
                return true;
            // Keeps exactly what was not sent. With 2 bytes sent, the last two count bytes and the
            // whole payload are queued; with 54 sent, the count is out and the payload continues
            // at byte 50.
            if (done < 4)
                output.insert(output.end(), count + done, count + 4);
            const size_t from = done > 4 ? done - 4 : 0;
            output.insert(output.end(), p + from, p + n);
        } else {
            // A client that reads nothing is dropped, not buffered for ever.
            if (output.size() >= kMaxPendingOutput) {
                closed.store(true);
                server->wake();
                return false;
            }
            // The limit was tested before this frame is added, so the queue may exceed it by one
            // frame.
            output.insert(output.end(), count, count + 4);
            output.insert(output.end(), p, p + n);
        }
        // The poll loop has to run a round to see that output waits, as it asks for EPOLLOUT only
        // then.
        server->wake();
        return true;
    }

    // Writes what waits; false when the connection broke.
    bool flush()
    {
        std::lock_guard<std::mutex> lock(send_lock);
        while (!output.empty() && fd >= 0) {
            const ssize_t sent = ::send(fd, output.data(), output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                // A partial send leaves the rest at the front, so the next pass continues in the
                // middle of the frame.
                output.erase(output.begin(), output.begin() + sent);
                continue;
            }
            // The socket is full, not broken: the rest stays queued for the next report that there
            // is room.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return true;
            return false;
        }
        return true;
    }

    bool wants_output()
    {
        std::lock_guard<std::mutex> lock(send_lock);
        return !output.empty();
    }

    // May be called repeatedly: the descriptor is closed once and then marked -1. Taking send_lock
    // keeps a sender from writing to a number that the system may already have given to a new
    // connection.
    void close_socket()
    {
        {
            std::lock_guard<std::mutex> lock(send_lock);
            closed.store(true);
            if (fd >= 0) {
                // Out of the set before the close: a copy of the descriptor in a child would
                // keep it reporting.
                if (server->epoll_ >= 0)
                    ::epoll_ctl(server->epoll_, EPOLL_CTL_DEL, fd, nullptr);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
            }
            fd = -1;
        }
        // Wakes a thread that waits for an answer, which then finds closed set and gives up.
        // Taking the lock first means that a waiter between its test and its sleep cannot miss the
        // signal.
        std::lock_guard<std::mutex> lock(answer_lock);
        answer_changed.notify_all();
    }

    // [3][seq] when the request was wrapped, then [kind][type]; the body follows.
    static WireOut packet_head(bool sequenced, uint32_t sequence, uint32_t kind_, uint32_t type)
    {
        WireOut out(64);
        if (sequenced) {
            W::WriteU32(out, ZUMO_PACKET_SEQUENCED);
            W::WriteU32(out, sequence);
        }
        W::WriteU32(out, kind_);
        W::WriteU32(out, type);
        return out;
    }

    // Serves a call and sends its answer, the results written right behind the header.
    void answer_call(const ZumoPacketHeader& h, WireIn& args)
    {
        // The header goes in first and the call appends its results to it; a sequenced request
        // gets its own number back. Nothing is sent unless the outcome is answered.
        WireOut out = packet_head(h.sequenced, h.sequence, ZUMO_PACKET_CALL, h.type);
        if (serve_zumo_call(codec, h.type, args, target, kind == role::broker, *this, out)
            == zumo_call_outcome::answered)
            send_frame(out.data(), out.size());
    }

    // ---- callbacks to the client

    // Sends a callback; with an answer expected, waits for it (or for the connection's end).
    bool callback(uint32_t type, const WireOut& args, std::vector<uint8_t>* reply)
    {
        // Fails early on a connection already given up, before any waiting state is touched.
        if (closed.load())
            return false;
        // There is one set of fields for a pending answer, so callbacks that want one queue up
        // here. One-way notices skip the lock and can go out while another thread still waits for
        // its answer.
        std::unique_lock<std::mutex> serial(callback_lock, std::defer_lock);
        if (reply)
            serial.lock();
        const bool sequenced = peer_version.load() >= ZUMO_WIRE_VERSION_SEQUENCED;
        uint32_t sequence;
        {
            std::lock_guard<std::mutex> lock(answer_lock);
            sequence = callback_sequence++;
            // Set up before the frame is sent, because the client's answer can reach take_answer()
            // before this thread gets to its wait.
            if (reply) {
                waiting = true;
                waiting_type = type;
                waiting_sequence = sequence;
                answered = false;
            }
        }
        WireOut out = packet_head(sequenced, sequence, ZUMO_PACKET_CALLBACK, type);
        W::WriteBytes(out, args.data(), args.size());
        // The result can be ignored: a failed send leaves closed set, and the loop below ends on
        // that.
        send_frame(out.data(), out.size());
        if (!reply)
            return true;
        // This thread may be the one that polled the sockets until it took the current call.
        // Unless the other thread takes them over, nobody reads the answer being waited for.
        server->ensure_reader();
        // A client that leaves the answer out past the stall limit is dropped: it would hold up
        // the simulation and every client behind it for ever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(server->options_.stall_ms);
        std::unique_lock<std::mutex> lock(answer_lock);
        while (!answered && !closed.load() && !server->stopping_.load()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // Flagging the connection also makes later callbacks on it fail at once instead of
                // waiting out the limit again.
                closed.store(true);
                server->wake();
                break;
            }
            // The wait is sliced because stop() sets its flag without signalling this condition
            // and then joins the thread. The slices also give the owner a regular turn.
            answer_changed.wait_for(lock, std::chrono::milliseconds(10));
            if (!answered && server->owner_) {
                // Released while the owner works, since take_answer() needs this lock to deliver
                // the answer and would otherwise hold up the polling thread.
                lock.unlock();
                server->owner_->serve_pending_work();
                lock.lock();
            }
        }
        // Cleared under the lock, so an answer that comes after the deadline is dropped by
        // take_answer().
        waiting = false;
        if (!answered)
            return false;
        reply->swap(answer);
        return true;
    }

    // An answer to a callback, from the I/O thread: the header is already checked.
    void take_answer(const ZumoPacketHeader& h, const uint8_t* p, size_t n)
    {
        // Drops an answer nobody waits for, a second one, and one of the wrong type. A sequenced
        // answer must also carry the number of the pending callback, which sorts out late answers
        // to an earlier callback of the same type.
        std::lock_guard<std::mutex> lock(answer_lock);
        if (!waiting || answered || h.type != waiting_type || (h.sequenced && h.sequence != waiting_sequence))
            return;
        // Copies the body without its header, because p points into the input buffer, which is
        // reused after this frame.
        answer.assign(p + h.size, p + n);
        answered = true;
        answer_changed.notify_all();
    }

    // Reached on the polling thread through answer_call(), not through the queue, as the call that
    // waits for this notice may be occupying the worker.
    void notify_input()
    {
        std::lock_guard<std::mutex> lock(answer_lock);
        input_notified = true;
        answer_changed.notify_all();
    }

    // Waits for call 107 after the client took a console input request without data.
    bool wait_input()
    {
        // No stall limit applies here, in contrast to callback(): the wait lasts until the notice
        // comes, the connection closes or the server stops.
        server->ensure_reader();
        std::unique_lock<std::mutex> lock(answer_lock);
        while (!input_notified && !closed.load() && !server->stopping_.load()) {
            answer_changed.wait_for(lock, std::chrono::milliseconds(10));
            if (!input_notified && server->owner_) {
                lock.unlock();
                server->owner_->serve_pending_work();
                lock.lock();
            }
        }
        const bool ok = input_notified;
        // Consumed here, so the next empty console read waits for a notice of its own.
        input_notified = false;
        return ok;
    }

    // Answers to its own interface name and to the base one, at revision 0 alone. The cast
    // matters: the object has several bases, and the caller needs the address of the callback
    // part.
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (!ifName || minRev != 0)
            return nullptr;
        if (std::strcmp(ifName, ZumoCallbackObj::IFNAME()) != 0 && std::strcmp(ifName, CAInterface::IFNAME()) != 0)
            return nullptr;
        if (actualRev)
            *actualRev = 0;
        return static_cast<ZumoCallbackObj*>(this);
    }

    // A null name or mode goes out as an empty string, and 0 is returned when the client gives no
    // answer.
    uint32_t appliOpen(const char* file, const char* mode) override
    {
        WireOut args;
        W::WriteCountedString(args, file ? file : "");
        W::WriteCountedString(args, mode ? mode : "");
        std::vector<uint8_t> reply;
        uint32_t result = 0;
        if (callback(ZUMO_CB_AppliOpen, args, &reply)) {
            WireIn in(reply.data(), reply.size());
            W::ReadU32(in, result);
        }
        return result;
    }

    // Asks the client for at most 65536 bytes, even when count is larger. An empty answer on
    // stream 0 means that the client is still reading its console, so the request is repeated
    // after its notice; on other streams an empty answer is final.
    void appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer) override
    {
        uint32_t got = 0;
        const uint32_t ask = static_cast<uint32_t>(std::min<size_t>(count, kClientIoBuffer));
        for (;;) {
            WireOut args;
            W::WriteU32(args, stream);
            W::WriteU32(args, ask);
            std::vector<uint8_t> reply;
            if (!callback(ZUMO_CB_AppliInput, args, &reply))
                break;
            WireIn in(reply.data(), reply.size());
            uint32_t n = 0;
            W::ReadU32(in, n);
            // The count comes from the client: it must fit both what was asked for, or the
            // caller's buffer would overflow, and what the reply really holds.
            if (!in.ok() || n > ask || n > in.remaining())
                break;
            if (n && buffer)
                std::memcpy(buffer, in.take(n), n);
            got = n;
            // Console input: the client reads it on its own thread and says so with call 107.
            if (n > 0 || stream != 0 || !wait_input())
                break;
        }
        // Written on failure too, as 0, so the caller need not preset it.
        if (actual)
            *actual = got;
    }

    // Sends the data in pieces, each waiting for its answer: 150000 bytes go as 65536, 65536 and
    // 18928. When an answer fails to come, the remaining pieces are not sent.
    void appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* buffer) override
    {
        uint32_t total = 0;
        for (uint32_t done = 0; done < count && buffer;) {
            const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(count - done, kClientIoBuffer));
            WireOut args;
            W::WriteU32(args, stream);
            W::WriteU32(args, piece);
            W::WriteBytes(args, buffer + done, piece);
            std::vector<uint8_t> reply;
            if (!callback(ZUMO_CB_AppliOutput, args, &reply))
                break;
            WireIn in(reply.data(), reply.size());
            uint32_t n = 0;
            W::ReadU32(in, n);
            // The client's count is capped at the size of the piece, so the total cannot exceed
            // count.
            total += std::min(n, piece);
            done += piece;
        }
        if (actual)
            *actual = total;
    }

    // As with appliOpen(), a missing answer yields 0.
    uint32_t appliClose(uint32_t stream) override
    {
        WireOut args;
        W::WriteU32(args, stream);
        std::vector<uint8_t> reply;
        uint32_t result = 0;
        if (callback(ZUMO_CB_AppliClose, args, &reply)) {
            WireIn in(reply.data(), reply.size());
            W::ReadU32(in, result);
        }
        return result;
    }

    // Sends the text without its length, ended by one zero; null text sends just the zero. No
    // answer is awaited, so the caller is not held up by a slow client.
    void doString(const char* text) override
    {
        WireOut args;
        const size_t n = text ? strnlen(text, kClientTextBuffer - 1) : 0;
        W::WriteBytes(args, text, n);
        W::WriteU8(args, 0);
        callback(ZUMO_CB_String, args, nullptr);
    }

    // Sends a one-way callback whose body is nothing but 32-bit words; the notices below all go
    // through here and return without waiting for the client.
    void words(uint32_t type, std::initializer_list<uint32_t> values)
    {
        WireOut args;
        for (uint32_t v : values)
            W::WriteU32(args, v);
        callback(type, args, nullptr);
    }
    void modeChange(uint32_t mode, uint32_t bpt) override { words(ZUMO_CB_ModeChange, {mode, bpt}); }
    void reset(uint32_t level) override { words(ZUMO_CB_Reset, {level}); }
    void cycleTick() override { words(ZUMO_CB_CycleTick, {}); }
    void killInterface() override { words(ZUMO_CB_KillInterface, {}); }
    void refresh(uint32_t reason) override { words(ZUMO_CB_Refresh, {reason}); }

    // Sends the caller's length as it is, followed by the text up to its first zero: length 10
    // with "abc" goes out as 10, abc, a zero and maxResponse. Without an answer the response
    // buffer stays untouched.
    ZumoReturn_t bypass(uint32_t length, const char* command, uint32_t maxResponse, char* response) override
    {
        WireOut args;
        const size_t n = command ? strnlen(command, std::min<size_t>(length, kClientTextBuffer - 1)) : 0;
        W::WriteU32(args, length);
        W::WriteBytes(args, command, n);
        W::WriteU8(args, 0);
        W::WriteU32(args, maxResponse);
        std::vector<uint8_t> reply;
        if (!callback(ZUMO_CB_Bypass, args, &reply))
            return ZUMO_STATUS_TargetNotResponding;
        if (response && maxResponse) {
            // The whole reply is the response text, with no length or status in it, so its size is
            // what limits the copy.
            const size_t take = std::min<size_t>(reply.size(), maxResponse);
            std::memcpy(response, reply.data(), take);
            if (take < maxResponse)
                response[take] = 0;
        }
        return ZUMO_STATUS_OK;
    }

    // Builds the same request as bypass(), but the reply holds a text followed by a status word,
    // and that status becomes the return value.
    ZumoReturn_t lookupSymbol(uint32_t length, const char* symbol, uint32_t maxResponse, char* response) override
    {
        WireOut args;
        const size_t n = symbol ? strnlen(symbol, std::min<size_t>(length, kClientTextBuffer - 1)) : 0;
        W::WriteU32(args, length);
        W::WriteBytes(args, symbol, n);
        W::WriteU8(args, 0);
        W::WriteU32(args, maxResponse);
        std::vector<uint8_t> reply;
        if (!callback(ZUMO_CB_LookupSymbol, args, &reply))
            return ZUMO_STATUS_TargetNotResponding;
        WireIn in(reply.data(), reply.size());
        std::string text;
        uint32_t result = 0;
        // The limit leaves a byte for the closing zero added below: maxResponse 16 admits 15
        // characters.
        W::ReadLimitedText(in, text, maxResponse ? maxResponse - 1 : 0);
        W::ReadU32(in, result);
        if (response && maxResponse) {
            std::memcpy(response, text.data(), text.size());
            response[text.size()] = 0;
        }
        return static_cast<ZumoReturn_t>(result);
    }

    // ---- zumo_call_context (worker thread)

    ZumoReturn_t add_callback(Zumo* t, const char* flags) override
    {
        // The adapter receives this connection itself as its callback object. Remembering the
        // successful registrations lets withdraw_all() take the pointer back before the connection
        // goes away.
        const ZumoReturn_t s = t->ZumoXfaceAddCallback(this, flags);
        if (s == ZUMO_STATUS_OK) {
            std::lock_guard<std::mutex> lock(registration_lock);
            registered.insert(t);
        }
        return s;
    }

    ZumoReturn_t remove_callback(Zumo* t) override
    {
        {
            // Forgotten first, whatever the adapter then answers. The lock is not held over the
            // call into the adapter.
            std::lock_guard<std::mutex> lock(registration_lock);
            registered.erase(t);
        }
        return t->ZumoXfaceRemoveCallback(this);
    }

    // Takes the whole set under the lock and calls the adapters outside it. A second call finds
    // the set empty and does nothing, so close_connection() and stop() may both ask for it.
    void withdraw_all()
    {
        std::set<Zumo*> all;
        {
            std::lock_guard<std::mutex> lock(registration_lock);
            all.swap(registered);
        }
        for (Zumo* t : all)
            t->ZumoXfaceRemoveCallback(this);
    }

    bool has_registration()
    {
        std::lock_guard<std::mutex> lock(registration_lock);
        return !registered.empty();
    }

    void console_input_notified() override { notify_input(); }

    // Without the wish to end the simulation, or without an owner, this merely withdraws the
    // callbacks; the connection itself stays open.
    void shutdown(bool endSimulation) override
    {
        if (endSimulation && server->owner_)
            server->owner_->end_simulation();
        else
            withdraw_all();
    }

    // Only the sign of delta counts: 5 adds one, and 0 just reads the count.
    uint16_t reference(int delta) override
    {
        if (delta < 0 && references > 0)
            --references;
        else if (delta > 0 && references < 0xFFFF)
            ++references;
        return references;
    }

    // The simulation id is the port the server listens on. A wrong id returns 0 and leaves an
    // earlier selection as it was; en must point to three flags.
    uint64_t select_simulation(uint32_t simulationId, uint64_t errorHandle, uint64_t simulationHandle,
                               const uint8_t* en) override
    {
        if (simulationId != static_cast<uint32_t>(server->port_))
            return 0;
        std::lock_guard<std::mutex> lock(registration_lock);
        selected = true;
        error_handle = errorHandle;
        simulation_handle_ = simulationHandle;
        std::memcpy(enable, en, 3);
        return kSimulationHandle;
    }

    bool simulation_handle(uint64_t handle) override
    {
        std::lock_guard<std::mutex> lock(registration_lock);
        return selected && handle == kSimulationHandle;
    }

    // The handle to echo in a simulation callback, 0 when the client wants none of this kind.
    uint64_t simulation_callback(int which)
    {
        std::lock_guard<std::mutex> lock(registration_lock);
        return selected && enable[which] ? simulation_handle_ : 0;
    }

    // Each record is a copy whose id is its position in the list, starting at 0. The discovery
    // answer puts the port in that place instead.
    std::vector<ZumoTargetInfo_t> target_infos() override
    {
        std::vector<ZumoTargetInfo_t> all;
        uint32_t index = 0;
        for (const zumo_server_target& t : server->targets_) {
            all.push_back(t.info);
            all.back().id = index++;
        }
        return all;
    }
};

// ---------------------------------------------------------------- life

zumo_server::zumo_server(const zumo_server_options& options, std::vector<zumo_server_target> targets,
                         zumo_server_owner* owner)
    : options_(options), targets_(std::move(targets)), owner_(owner)
{
    // These facts are gathered once for the discovery answers. A lookup that fails is passed over
    // and leaves its member as it was.
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    start_time_ = text;
    char path[PATH_MAX];
    if (::getcwd(path, sizeof path))
        working_directory_ = path;
    // readlink() writes no closing zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0)
        program_path_.assign(path, static_cast<size_t>(n));
    // Filled with zeros and offered one byte short, so the name is terminated even if
    // gethostname() cuts it.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        host_name_ = host;
}

// stop() returns at once when it has run before, so an explicit stop followed by destruction is
// fine.
zumo_server::~zumo_server()
{
    stop();
}

// On failure the reason is put into *error, which must not be null, and descriptors already stored
// in members are left for stop() to close.
bool zumo_server::start(std::string* error)
{
    // Neither end may block: wake() must return even if the pipe is full, and the poll loop reads
    // until the pipe is empty.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0 || !watch(wake_[0], kWakeTag)) {
        *error = std::string("epoll: ") + std::strerror(errno);
        return false;
    }
    const bool any = options_.first_port == 0 && options_.last_port == 0;
    // Tries the ports in ascending order until one can be bound and listened on: with 7000 to 7002
    // and 7000 taken, 7001 is used.
    for (int port = options_.first_port; port <= options_.last_port; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            *error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        int one = 1;
        // Lets a restarted server bind a port on which connections of the previous run are still
        // in their closing wait.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(options_.allow_remote ? INADDR_ANY : INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 64) == 0) {
            // With port 0 the system picks the number, so the real one is read back; clients must
            // later quote it as the simulation id.
            socklen_t len = sizeof at;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
            listener_ = fd;
            port_ = ntohs(at.sin_port);
            break;
        }
        ::close(fd);
        if (any)
            break;
    }
    if (listener_ < 0) {
        *error = any ? std::string("no port to listen on")
                     : "no free port in " + std::to_string(options_.first_port) + "-" + std::to_string(options_.last_port);
        return false;
    }
    if (!watch(listener_, kListenerTag)) {
        *error = std::string("epoll: ") + std::strerror(errno);
        return false;
    }
    // Held so that it can be given up when the process runs out of descriptors. If it cannot be
    // opened, accept_all() falls back on pausing the listener.
    reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Started last, when the epoll set and listener are ready, since the loop uses them without
    // checks. Whichever thread gets there first takes the sockets; the names do not fix the roles.
    io_ = std::thread([this] {
        mn::setThreadName(nullptr, "KY Zumo Socket");
        serve();
    });
    worker_ = std::thread([this] {
        mn::setThreadName(nullptr, "KY Zumo Calls");
        serve();
    });
    return true;
}

// One byte ends a running epoll_wait(). The result does not matter: if the pipe is full, a wake-up
// is already waiting to be read.
void zumo_server::wake()
{
    if (wake_[1] >= 0) {
        const uint8_t one = 1;
        ssize_t r = ::write(wake_[1], &one, 1);
        (void)r;
    }
}

void zumo_server::post(std::function<void()> job)
{
    // Decided under the lock, as the roles can change as soon as it is released. If the poster is
    // the thread on the sockets, waking the other one would only cost a thread switch.
    bool leader;
    {
        std::lock_guard<std::mutex> lock(jobs_lock_);
        jobs_.push_back(std::move(job));
        leader = leading_ && leader_ == std::this_thread::get_id();
    }
    // The thread on the sockets takes the call itself at the end of its round.
    if (!leader)
        jobs_changed_.notify_one();
}

size_t zumo_server::connection_count()
{
    std::lock_guard<std::mutex> lock(connections_lock_);
    return connections_.size();
}

void zumo_server::announce_end()
{
    std::vector<std::shared_ptr<connection>> all;
    {
        std::lock_guard<std::mutex> lock(connections_lock_);
        // A copy, so that sending happens without connections_lock_; the shared pointers keep each
        // connection alive meanwhile.
        all = connections_;
    }
    for (const std::shared_ptr<connection>& c : all) {
        if (c->closed.load())
            continue;
        if (c->has_registration()) {
            c->modeChange(ZUMO_SIM_SHUTDOWN, 0);
            c->killInterface();
        }
        // Independent of the registration above: this goes to a client that selected the
        // simulation and enabled flag 1. It gets back the handle it supplied itself.
        if (const uint64_t handle = c->simulation_callback(1)) {
            WireOut args;
            c->codec.WriteAddressValue(args, handle);
            c->callback(ZumoSimulationCallback_simShutdown, args, nullptr);
        }
    }
}

void zumo_server::stop()
{
    {
        std::lock_guard<std::mutex> lock(jobs_lock_);
        // Set under jobs_lock_, so a thread in serve() cannot test the flag, miss the signal below
        // and then go to sleep.
        if (stopping_.exchange(true))
            return;
    }
    // One thread may be in epoll_wait() and the other on the condition, hence both signals before
    // the joins.
    wake();
    jobs_changed_.notify_all();
    if (io_.joinable())
        io_.join();
    if (worker_.joinable())
        worker_.join();
    std::vector<std::shared_ptr<connection>> all;
    {
        std::lock_guard<std::mutex> lock(connections_lock_);
        all.swap(connections_);
    }
    // Adapters must not keep a forwarder of a connection that is gone.
    for (const std::shared_ptr<connection>& c : all) {
        // Closed first, so a callback under way or started by an adapter in the meantime fails
        // instead of waiting for a client that is no longer read.
        c->close_socket();
        c->withdraw_all();
    }
    // The descriptors go after the joins, because poll_round() uses them without a lock.
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
    if (reserve_ >= 0)
        ::close(reserve_);
    reserve_ = -1;
    for (int& fd : wake_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (epoll_ >= 0)
        ::close(epoll_);
    epoll_ = -1;
}

// Level-triggered reading: whatever is left unread is reported again in the next round. The tag
// comes back with each event and tells the sources apart.
bool zumo_server::watch(int fd, uint64_t tag)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// Each pass picks one of four things: run a queued job, leave, take the sockets, or sleep.
// jobs_lock_ is held except while a job or a poll round runs. running_job_ allows one job at a
// time, so calls are served in the order they were queued although either thread may run them.
void zumo_server::serve()
{
    std::vector<epoll_event> events(64);
    std::unique_lock<std::mutex> lock(jobs_lock_);
    for (;;) {
        std::function<void()> job;
        // Tested before the stop flag, which is why jobs queued before a stop still run.
        if (!running_job_ && !jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_job_ = true;
        } else if (stopping_.load()) {
            // What was queued before the stop is still served, by the thread running calls.
            return;
        } else if (!leading_) {
            leading_ = true;
            leader_ = std::this_thread::get_id();
            lock.unlock();
            for (bool lead = true; lead;) {
                poll_round(events);
                lock.lock();
                // While the other thread runs a job, this one stays on the sockets even if more
                // jobs are queued; that thread fetches them itself when it is done.
                if (stopping_.load() || (!running_job_ && !jobs_.empty())) {
                    // The sockets are given up before the job starts, so the other thread is free
                    // to take them.
                    lead = false;
                    leading_ = false;
                    leader_ = std::thread::id();
                    if (!jobs_.empty() && !running_job_) {
                        job = std::move(jobs_.front());
                        jobs_.pop_front();
                        running_job_ = true;
                    }
                } else {
                    lock.unlock();
                }
            }
            if (!job) {
                // No job means that the loop ended because of a stop; the other thread is woken to
                // see it too.
                jobs_changed_.notify_all();
                continue;
            }
            // The call runs here, on a thread awake already. The other thread takes over the
            // sockets when the call waits for its client (ensure_reader) or runs long.
        } else {
            // The time limit is what hands over the sockets during a long call that never asks for
            // a reader: the sleeper wakes, finds no leader and begins to poll.
            jobs_changed_.wait_for(lock, std::chrono::milliseconds(kTakeOverMs));
            continue;
        }
        lock.unlock();
        // Runs without the lock, since a job may itself post work or call ensure_reader(), which
        // take it.
        job();
        lock.lock();
        running_job_ = false;
    }
}

// Called by a job about to wait for its client. If nobody polls, the sleeping thread is woken at
// once instead of after kTakeOverMs.
void zumo_server::ensure_reader()
{
    bool none;
    {
        std::lock_guard<std::mutex> lock(jobs_lock_);
        none = !leading_ && !stopping_.load();
    }
    if (none)
        jobs_changed_.notify_all();
}

// The socket closes first, so nothing more is sent, then the connection leaves the list. The job's
// shared pointer keeps the object alive until the adapters have dropped their plain pointers to
// it.
void zumo_server::close_connection(const std::shared_ptr<connection>& c)
{
    c->close_socket();
    {
        std::lock_guard<std::mutex> lock(connections_lock_);
        connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
    }
    // Withdrawn on the worker: the adapters are called from there only.
    post([c] { c->withdraw_all(); });
}

// ---------------------------------------------------------------- sockets

void zumo_server::poll_round(std::vector<epoll_event>& events)
{
    // Iterates over a copy, because close_connection() changes the list on the way.
    std::vector<std::shared_ptr<connection>> all;
    {
        std::lock_guard<std::mutex> lock(connections_lock_);
        all = connections_;
    }
    const auto now = std::chrono::steady_clock::now();
    for (const std::shared_ptr<connection>& c : all) {
        // A client with no partial frame never counts as stalled, however long it is silent; one
        // that stops in the middle of a frame does.
        const bool stalled = c->have > 0 && now - c->partial_since > std::chrono::milliseconds(options_.stall_ms);
        if (c->closed.load() || stalled) {
            close_connection(c);
            continue;
        }
        // Room to write is asked for only while output waits: a writable socket is reported at
        // once.
        const bool out = c->wants_output();
        // The set is changed only on a difference. If the change fails, watching_output keeps its
        // old value and the next round tries again.
        if (out != c->watching_output) {
            epoll_event ev{};
            ev.events = EPOLLIN | (out ? uint32_t(EPOLLOUT) : 0u);
            ev.data.u64 = c->id;
            if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &ev) == 0)
                c->watching_output = out;
        }
    }
    // Caps the sleep, so stalled clients are noticed even when no socket reports anything.
    int wait_ms = 250;
    if (listener_paused_) {
        if (now >= listener_resumes_) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = kListenerTag;
            if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &ev) == 0)
                listener_paused_ = false;
        } else {
            // The cast cuts off fractions, so one is added: with 40.7 ms left the wait is 41, not
            // 40, which would wake just before the time.
            wait_ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(listener_resumes_ - now).count() + 1);
        }
    }
    int r;
    do
        r = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), std::min(wait_ms, 250));
    while (r < 0 && errno == EINTR);
    if (stopping_.load() || r <= 0)
        return;
    for (int i = 0; i < r; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) {
            // Empties the pipe, so many wake-ups cost a single round.
            uint8_t drain[256];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (tag == kListenerTag) {
            accept_all();
            continue;
        }
        std::shared_ptr<connection> c;
        {
            std::lock_guard<std::mutex> lock(connections_lock_);
            for (const std::shared_ptr<connection>& each : connections_)
                if (each->id == tag) {
                    c = each;
                    break;
                }
        }
        // Closed earlier in this round: its socket left the set with it.
        if (!c || c->closed.load() || c->fd < 0)
            continue;
        if ((events[i].events & EPOLLOUT) && !c->flush()) {
            // Output is tried before input; when the connection breaks here, its input is not
            // looked at.
            close_connection(c);
            continue;
        }
        // Hang-ups and errors take the same path: recv() first yields data that arrived before the
        // end, then reports the end itself, and read_from() closes the connection.
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            read_from(c);
    }
}

// Takes over fd and closes it. The answer has the layout of the handshake, a count of 8 and two
// words, but the first word is one higher, which marks the refusal. It is sent once, without
// queueing, as no connection object exists to hold the rest.
void zumo_server::refuse(int fd, uint32_t channel)
{
    uint8_t answer[12];
    const uint32_t words[3] = {8, kZumoHandshakeConstant + 1, channel};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b)
            answer[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    ssize_t r = ::send(fd, answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
    ::close(fd);
}

// Picks the earliest accepted client that has not sent a single byte; clients that have begun to
// talk are left alone. False means that there is none to give up.
bool zumo_server::drop_idle_client()
{
    std::shared_ptr<connection> idle;
    {
        std::lock_guard<std::mutex> lock(connections_lock_);
        for (const std::shared_ptr<connection>& c : connections_)
            if (!c->sent_anything && c->have == 0 && !c->closed.load() && (!idle || c->accepted < idle->accepted))
                idle = c;
    }
    if (!idle)
        return false;
    close_connection(idle);
    return true;
}

void zumo_server::pause_listener()
{
    epoll_event ev{};
    // No events are asked for, but the listener stays in the set. Left active it would report the
    // waiting connection in every round, and the loop would spin; poll_round() turns it on again.
    ev.data.u64 = kListenerTag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &ev) == 0) {
        listener_paused_ = true;
        listener_resumes_ = std::chrono::steady_clock::now() + kListenerRest;
    }
}

// Accepts until the non-blocking listener has nothing left, so a burst of clients is handled in
// one round.
void zumo_server::accept_all()
{
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        bool atFileLimit = false;
        if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
            // The connection waits in the backlog, and the listener stays ready: the reserve
            // descriptor takes it, to be answered rather than left without a word.
            if (reserve_ >= 0) {
                ::close(reserve_);
                // Closing the reserve frees exactly one descriptor, which the second accept then
                // uses.
                reserve_ = -1;
                fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                atFileLimit = true;
            }
            if (fd < 0) {
                // Even the freed descriptor did not bring in a connection, so the listener rests
                // before the next attempt.
                pause_listener();
                reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                return;
            }
        }
        if (fd < 0)
            return;
        size_t open;
        {
            std::lock_guard<std::mutex> lock(connections_lock_);
            open = connections_.size();
        }
        // Drawn before the decision below, because a refusal carries a channel number as well.
        const uint32_t channel = next_channel_++;
        // Full (channels or descriptors): room is made by the longest-idle client that never
        // began; without one the newcomer hears "server full".
        const bool full = atFileLimit || open >= kMaxChannels;
        if (full && !drop_idle_client()) {
            // refuse() closes the newcomer's descriptor before the reserve is opened again, since
            // that is the slot the reserve needs.
            refuse(fd, channel);
            if (atFileLimit)
                reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            continue;
        }
        if (atFileLimit) {
            // The descriptor of the dropped idle client becomes the new reserve, while the
            // newcomer keeps the old one.
            reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (reserve_ < 0) {
                // The idle client's descriptor went elsewhere: no reserve for the next one.
                refuse(fd, channel);
                pause_listener();
                return;
            }
        }
        int one = 1;
        // Small answers leave at once instead of being held back to be joined with later data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<connection>(this, fd, channel);
        if (!watch(fd, c->id)) {
            // The connection is not in the list yet and its destruction does not close the socket,
            // so refuse() is what closes it.
            refuse(fd, channel);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(connections_lock_);
            connections_.push_back(c);
        }
        uint8_t handshake[8];
        const uint32_t words[2] = {kZumoHandshakeConstant, channel};
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                handshake[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        // If this send fails, closed is set, and the next poll round removes the connection from
        // the list.
        c->send_frame(handshake, 8);
    }
}

// Runs on the polling thread alone, which is why input and have need no lock.
void zumo_server::read_from(const std::shared_ptr<connection>& c)
{
    // Reads what the socket has, up to a little past the frame being read, so a count and a small
    // frame come in one call; every whole frame read is served in order. A read that leaves room
    // unfilled emptied the socket: the next poll reports more. Room for a large frame doubles with
    // what has come, so a count alone commits no memory for the bytes it announces.
    constexpr size_t ahead = 4096;
    for (;;) {
        // Until the four count bytes are there, want is just those four. A count left over from an
        // earlier read has already passed the size limit below.
        const size_t want = c->have < 4 ? 4 : 4 + le32(c->input.data());
        // With nothing read, room is 4096. For a frame of 100000 bytes it then grows as data
        // comes, to 8192, 16384, 32768 and 65536, and finally to 100004, the frame with its count.
        const size_t room = std::max(std::min(want, 2 * c->have), c->have + ahead);
        if (c->input.size() < room)
            c->input.resize(room);
        const size_t asked = room - c->have;
        const ssize_t got = ::recv(c->fd, c->input.data() + c->have, asked, MSG_DONTWAIT);
        // A result of 0 means that the client closed its side; errors other than "nothing there"
        // and "interrupted" end the connection as well.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            close_connection(c);
            return;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return;
        // The stall clock starts with the first bytes of a frame and is not reset by further
        // pieces of it, so a client that trickles bytes still runs into the limit.
        if (c->have == 0)
            c->partial_since = std::chrono::steady_clock::now();
        c->have += static_cast<size_t>(got);
        c->sent_anything = true;
        size_t at = 0;
        while (c->have - at >= 4) {
            const size_t n = le32(c->input.data() + at);
            // Refused on the count alone, before its bytes are awaited or stored.
            if (n > kZumoMaxFrameBytes) {
                close_connection(c);
                return;
            }
            if (c->have - at < 4 + n)
                break;
            // An empty frame is skipped, and the connection stays open.
            if (n > 0)
                handle_frame(c, c->input.data() + at + 4, n);
            at += 4 + n;
            // handle_frame() reports a protocol error or a failed send through this flag; the
            // frames behind it are then no longer served.
            if (c->closed.load()) {
                close_connection(c);
                return;
            }
        }
        if (at > 0) {
            // The remainder is moved once per read rather than once per frame, so many small
            // frames cost one move.
            std::memmove(c->input.data(), c->input.data() + at, c->have - at);
            c->have -= at;
            if (c->have > 0)
                c->partial_since = std::chrono::steady_clock::now();
        }
        // Swapping with an empty vector really returns the memory, which shrinking the size would
        // not. It happens once a buffer above 1 MiB has been emptied.
        if (c->have == 0 && c->input.size() > (1u << 20))
            std::vector<uint8_t>().swap(c->input);
        if (static_cast<size_t>(got) < asked)
            return;
    }
}

// p points into the input buffer and is valid just for this call; whatever outlives it has to be
// copied.
void zumo_server::handle_frame(const std::shared_ptr<connection>& c, const uint8_t* p, size_t n)
{
    // Too short to hold even the packet kind: ignored without closing the connection.
    if (n < 4)
        return;
    const uint32_t first = le32(p);
    if (first == ZUMO_PACKET_INSTANCE_CONNECT) {
        const size_t textSize = n - 4;
        const char* name = reinterpret_cast<const char*>(p + 4);
        // The name is used as a C string below, so its zero must lie inside the frame; a name
        // without one gets result 3.
        const bool terminated = textSize > 0 && std::memchr(name, 0, textSize) != nullptr;
        uint32_t result = 3;
        if (c->kind == connection::role::none && terminated) {
            if (std::strcmp(name, kBrokerChannel) == 0 && options_.offer_broker) {
                c->kind = connection::role::broker;
                result = 0;
            } else {
                for (const zumo_server_target& t : targets_)
                    if (t.instance_name == name) {
                        c->kind = connection::role::target;
                        c->target = t.zumo;
                        result = 0;
                        break;
                    }
            }
            // A refused channel stays open; its calls answer "target not responding".
            if (result != 0)
                c->kind = connection::role::refused;
        }
        WireOut answer;
        W::WriteU32(answer, ZUMO_PACKET_INSTANCE_CONNECT);
        W::WriteU32(answer, result);
        c->send_frame(answer.data(), answer.size());
        return;
    }
    if (c->kind == connection::role::none) {
        // Before an instance is chosen only the discovery requests exist.
        if (first != ZUMO_PACKET_CALL || n < 8) {
            // Only flagged: read_from() tests closed after this returns and does the closing.
            c->closed.store(true);
            return;
        }
        discovery(c, le32(p + 4), n);
        return;
    }
    ZumoPacketHeader h;
    if (!ParsePacketHeader(p, n, c->peer_version.load(), &h))
        return;
    // Delivered here and never queued: the job that waits for this answer is holding the queue, so
    // a queued answer would not be seen before the stall limit.
    if (h.kind == ZUMO_PACKET_CALLBACK_ANSWER) {
        c->take_answer(h, p, n);
        return;
    }
    if (h.kind != ZUMO_PACKET_CALL)
        return;
    if (h.type == QODI_XFACE_BYPASS) {
        // The version applies from the next packet on; taken here, before later frames.
        if (const uint32_t v = announced_version(p + h.size, n - h.size)) {
            // Later frames of the same read are parsed by the new version, so it cannot wait until
            // the queued call runs.
            c->codec.SetVersion(v);
            c->peer_version.store(v);
        }
    }
    // The input buffer is moved and reused after this returns, while the queued call may run much
    // later.
    std::vector<uint8_t> frame(p, p + n);
    if (h.type == QODI_CONSOLE_NOTIFY_INPUT) {
        // Served here: the call that waits for this input may hold the worker.
        WireIn in(frame.data() + h.size, frame.size() - h.size);
        c->answer_call(h, in);
        return;
    }
    // Served even when the client has hung up meanwhile: what it sent before closing (a shutdown,
    // a write) still takes effect; the answer then goes nowhere.
    post([c, h, frame = std::move(frame)] {
        // Built inside the job, so that it reads from the frame the job owns. The captured shared
        // pointer likewise keeps the connection alive until the answer is made.
        WireIn in(frame.data() + h.size, frame.size() - h.size);
        c->answer_call(h, in);
    });
}

// Answers on the polling thread from facts gathered at construction, without touching an adapter,
// so a client can look around while a call is running.
void zumo_server::discovery(const std::shared_ptr<connection>& c, uint32_t type, size_t size)
{
    // A local codec: target names go out with the long name limit, as answer kind 8 says.
    ZumoWire codec;
    codec.SetVersion(0x70000);
    WireOut out;
    W::WriteU32(out, ZUMO_PACKET_CALL);
    auto text = [&](const std::string& s) { W::WriteLimitedText(out, s.c_str(), kZumoDiscoveryTextLength); };
    switch (type) {
    case ZUMO_DISCOVERY_FACTORIES:
        W::WriteU32(out, type);
        W::WriteU64(out, 0); // no factories
        break;
    case ZUMO_DISCOVERY_SIMULATION_INFO:
        W::WriteU32(out, type);
        W::WriteU32(out, 0);
        text(host_name_);
        text(options_.system_name + " (pid " + std::to_string(::getpid()) + ")");
        text("");
        text("");
        text("");
        W::WriteU32(out, 1); // it has targets: the client asks for them next
        break;
    case ZUMO_DISCOVERY_TARGETS: {
        // The request must hold the packet kind, the type and one more word, 12 bytes in all; that
        // last word is not looked at.
        if (size < 12) {
            c->closed.store(true);
            return;
        }
        W::WriteU32(out, 8);
        W::WriteU32(out, static_cast<uint32_t>(::getpid()));
        text("");
        text(working_directory_);
        text("");
        text(start_time_);
        text("");
        W::WriteU32(out, static_cast<uint32_t>(targets_.size()));
        // Taken after the version was set, since the limit follows from it.
        const size_t names = codec.NameLimit();
        for (const zumo_server_target& t : targets_) {
            // A server without broker is reached per target at the record's id: the port.
            W::WriteU32(out, static_cast<uint32_t>(port_));
            W::WriteLimitedText(out, t.info.targetName, names);
            W::WriteLimitedText(out, t.instance_name.c_str(), names);
            W::WriteLimitedText(out, t.info.version, sizeof t.info.version);
            W::WriteLimitedText(out, t.info.description, sizeof t.info.description);
            W::WriteLimitedText(out, t.info.componentType, names);
            W::WriteU32(out, t.info.numberOfParameters);
            W::WriteU8(out, t.info.executesSoftware ? 1 : 0);
            W::WriteU32(out, t.info.isHardwareModel);
            W::WriteLimitedText(out, options_.system_name.c_str(), names);
            W::WriteCountedString(out, program_path_);
        }
        break;
    }
    case ZUMO_DISCOVERY_FEATURES:
        W::WriteU32(out, type);
        W::WriteCountedString(out, options_.offer_broker ? kBrokerFeature : "");
        break;
    default:
        // An unknown request ends the connection without an answer.
        c->closed.store(true);
        return;
    }
    c->send_frame(out.data(), out.size());
}

} // namespace hob

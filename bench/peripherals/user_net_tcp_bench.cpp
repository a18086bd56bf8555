// A guest's TCP upload through the user-mode network beside the host's own loopback, same run:
// an in-process guest hands frames to the real user-mode backend as the simulation thread does
// (ARP, handshake, data segments of the size given, as many as the stack's window allows, then
// FIN) and reads the stack's acknowledgements from the backend's receive ring; the backend's
// worker relays the stream through a host socket to a sink on 127.0.0.1. Beside it, the same
// 256 MiB are written over a loopback TCP connection to the same kind of sink. Both sinks check
// every byte. Reported: MiB/s of each and the user-mode network's share of the loopback's.
#include "gen/simcontrol/hob_simcontroller.h"
#include "outside/hobframework/hob.h"
#include "framework/component/component.h"
#include "peripherals/network/user_net.h"
#include "tests/peripherals/ipv4_frames.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace ipv4frames;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kTotal = 256ull << 20;
constexpr size_t kPeriod = 65521;  // the stream repeats with this period: no segment size divides it

// The stream: byte o is pattern[o % kPeriod]; stored twice over so any slice up to kPeriod bytes
// is contiguous, behind room for the headers a frame puts in front of it.
struct Stream
{
    static constexpr size_t kRoom = 64;  // Ethernet, IPv4 and TCP headers with options
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kRoom + 2 * kPeriod);
    // Sums of the bytes before each index as the high (even index) and low byte of a word, and
    // the other way round: the checksum of any slice without reading it.
    // A copy the sinks compare with: frames are built in place in the buffer while they read.
    std::vector<uint8_t> reference;
    std::vector<uint64_t> evenHigh = std::vector<uint64_t>(2 * kPeriod + 1), oddHigh = evenHigh;
    Stream()
    {
        uint64_t x = 0x243F6A8885A308D3ull;
        for (size_t i = 0; i < kPeriod; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            data()[i] = data()[i + kPeriod] = static_cast<uint8_t>(x >> 24);
        }
        for (size_t i = 0; i < 2 * kPeriod; ++i) {
            evenHigh[i + 1] = evenHigh[i] + (i % 2 == 0 ? data()[i] << 8 : data()[i]);
            oddHigh[i + 1] = oddHigh[i] + (i % 2 == 1 ? data()[i] << 8 : data()[i]);
        }
        reference.assign(data(), data() + 2 * kPeriod);
    }
    uint8_t* data() { return buffer.data() + kRoom; }
    const uint8_t* at(uint64_t offset) { return data() + offset % kPeriod; }
    const uint8_t* expected(uint64_t offset) const { return reference.data() + offset % kPeriod; }
    uint64_t sum(uint64_t offset, size_t length)
    {
        const size_t a = offset % kPeriod;
        const std::vector<uint64_t>& s = a % 2 == 0 ? evenHigh : oddHigh;
        return s[a + length] - s[a];
    }
};

Stream& stream()
{
    static Stream s;
    return s;
}

// Accepts one connection and reads it to its end, checking every byte against the stream.
struct Sink
{
    int listener = -1;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> done{false};
    uint64_t received = 0;
    bool intact = true;
    Clock::time_point end;

    Sink()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
        thread = std::thread([this] { run(); });
    }
    ~Sink()
    {
        ::shutdown(listener, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        ::close(listener);
    }
    void run()
    {
        pollfd p = {listener, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) {
            intact = false;
            done = true;
            return;
        }
        const int fd = ::accept(listener, nullptr, nullptr);
        timeval t = {30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        std::vector<uint8_t> in(1 << 20);
        for (;;) {
            const ssize_t got = ::recv(fd, in.data(), in.size(), 0);
            if (got <= 0) {
                intact = intact && got == 0;
                break;
            }
            size_t checked = 0;
            while (checked < static_cast<size_t>(got)) {
                const size_t piece = std::min<size_t>(got - checked, kPeriod - (received + checked) % kPeriod);
                intact = intact && std::memcmp(in.data() + checked, stream().expected(received + checked), piece) == 0;
                checked += piece;
            }
            received += static_cast<uint64_t>(got);
        }
        end = Clock::now();
        ::close(fd);
        done = true;
    }
    bool wait()
    {
        if (thread.joinable())
            thread.join();
        return intact && received == kTotal;
    }
};

// The host's own copy: the stream written in pieces of the segment size over loopback TCP.
double loopbackSeconds(size_t segment, benchmark::State& state)
{
    Sink sink;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(sink.port);
    const Clock::time_point start = Clock::now();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("no loopback connection");
        ::close(fd);
        return 0;
    }
    for (uint64_t sent = 0; sent < kTotal;) {
        const size_t length = std::min<uint64_t>(segment, kTotal - sent);
        const ssize_t n = ::send(fd, stream().at(sent), length, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<uint64_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    const bool ok = sink.wait();
    ::close(fd);
    if (!ok)
        state.SkipWithError("the loopback sink did not get the stream intact");
    return std::chrono::duration<double>(sink.end - start).count();
}

// The guest: one connection to the sink through the backend, driven from this thread.
struct Guest
{
    static constexpr uint8_t kMac[6] = {0x02, 0, 0, 0, 0, 0x21};
    const uint32_t address = ip(172, 20, 51, 9);
    const uint32_t host = ip(127, 0, 0, 1);
    const uint16_t sourcePort = 40001;
    const uint32_t isn = 1000;
    uint16_t sinkPort = 0;

    mn::Component owner{"bench:hostbridge", nullptr};
    VirtualEthernet eth;
    UserNet net;
    uint8_t stackMac[6] = {};
    bool resolved = false, synAcked = false, finAcked = false;
    uint32_t stackNext = 0;  // the stack's next sequence number
    uint32_t shift = 0;
    uint64_t acked = 0;      // stream bytes the stack has acknowledged
    uint64_t window = 0;     // the stack's window, scaled
    bool badChecksum = false;

    Guest()
        : net(hob::hob_get_simulation_context(), owner, "172.20.51.0/24", "", "net.allow_host_loopback=1", eth,
              5)  // offloads 0 and 2: the large buffers a virtual adapter with offloads gets
    {
        eth.sendToMaster.bindBehaviour<&Guest::receive>(this);
        net.setResolverFile("/nonexistent");
    }
    bool start()
    {
        if (!net.open())
            return false;
        net.start();
        return true;
    }

    void receive(EthernetFrame* f)
    {
        const uint8_t* b = f->data;
        if (f->length >= 42 && b[12] == 0x08 && b[13] == 0x06 && b[21] == 2) {
            std::memcpy(stackMac, b + 22, 6);
            resolved = true;
            return;
        }
        Segment s;
        if (!segmentOf(b, static_cast<size_t>(f->length), s, false) || s.destinationPort != sourcePort)
            return;
        badChecksum = badChecksum || !s.checksumGood;
        if ((s.flags & (kSyn | kAck)) == (kSyn | kAck) && !synAcked) {
            synAcked = true;
            stackNext = s.sequence + 1;
            for (size_t i = 0; i + 2 < s.options.size();) {
                if (s.options[i] == 3)
                    shift = s.options[i + 2];
                if (s.options[i] <= 1)
                    ++i;
                else
                    i += s.options[i + 1];
            }
            window = s.window;
            return;
        }
        if (!(s.flags & kAck))
            return;
        if (s.flags & kFin)
            stackNext = s.sequence + 1;
        const uint64_t upTo = static_cast<uint32_t>(s.acknowledgement - isn - 1);
        if (upTo == (kTotal + 1) % (1ull << 32))
            finAcked = true;
        // The 32-bit number wraps over 256 MiB: take the nearest count at or after what was acked.
        uint64_t count = (acked & ~0xFFFFFFFFull) | upTo;
        if (count < acked)
            count += 1ull << 32;
        if (count <= kTotal) {
            acked = count;
            window = static_cast<uint64_t>(s.window) << shift;
        }
    }

    // A frame built in place in front of the stream's bytes at offset (length bytes of it).
    bool sendSegment(uint8_t flags, uint64_t offset, size_t length, const Bytes& options = {})
    {
        const uint32_t sequence = isn + (flags & kSyn ? 0 : 1) + static_cast<uint32_t>(offset);
        const size_t headers = 14 + 20 + 20 + options.size();
        uint8_t* data = const_cast<uint8_t*>(stream().at(offset));
        uint8_t* frame = data - headers;
        uint8_t saved[Stream::kRoom + 8];
        std::memcpy(saved, frame, headers);
        const size_t segment = 20 + options.size() + length;
        Bytes h(headers, 0);
        std::memcpy(h.data(), stackMac, 6);
        std::memcpy(h.data() + 6, kMac, 6);
        put16(h, 12, 0x0800);
        h[14] = 0x45;
        put16(h, 16, static_cast<uint32_t>(20 + segment));
        put16(h, 20, 0x4000);
        h[22] = 64;
        h[23] = 6;
        put32(h, 26, address);
        put32(h, 30, host);
        put16(h, 24, sum16(h.data() + 14, 20));
        put16(h, 34, sourcePort);
        put16(h, 36, sinkPort);
        put32(h, 38, sequence);
        put32(h, 42, flags & kAck ? stackNext : 0);
        h[46] = static_cast<uint8_t>((20 + options.size()) / 4 << 4);
        h[47] = flags;
        put16(h, 48, 0xFFFF);
        std::copy(options.begin(), options.end(), h.begin() + 54);
        const uint64_t sum = sumWords(h.data() + 34, 20 + options.size(),
                                      pseudoSum(address, host, 6, segment) + stream().sum(offset, length));
        put16(h, 50, fold(sum));
        std::memcpy(frame, h.data(), headers);
        const bool taken = net.sendFrame(frame, static_cast<uint32_t>(headers + length), nullptr);
        std::memcpy(frame, saved, headers);
        return taken;
    }

    // Hands over what the backend has queued for the guest until done says so or 30 s pass.
    template <typename Done>
    bool until(Done done)
    {
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
        while (!done()) {
            net.drainReceived();
            if (Clock::now() > limit)
                return false;
        }
        return true;
    }

    bool upload(size_t segmentSize, std::string& error)
    {
        Bytes arp = ethernet(Bytes(6, 0xFF).data(), kMac, 0x0806, arpPacket(1, kMac, address, ip(172, 20, 51, 254)));
        if (!net.sendFrame(arp.data(), static_cast<uint32_t>(arp.size()), nullptr) || !until([&] { return resolved; }))
            return error = "no ARP reply", false;
        const Bytes synOptions = {2, 4, 0x05, 0xB4, 1, 3, 3, 7};
        if (!sendSegment(kSyn, 0, 0, synOptions) || !until([&] { return synAcked; }))
            return error = "no SYN-ACK", false;
        uint64_t sent = 0;
        sendSegment(kAck, 0, 0);
        Clock::time_point lastProgress = Clock::now();
        while (acked < kTotal) {
            bool progressed = false;
            while (sent < kTotal) {
                const uint64_t room = acked + window > sent ? acked + window - sent : 0;
                const size_t length = static_cast<size_t>(std::min<uint64_t>({segmentSize, kTotal - sent, room}));
                // Small pieces only when nothing is in flight, as a sender avoiding a silly window does.
                if (length == 0 || (length < std::min<uint64_t>(segmentSize, kTotal - sent) && sent > acked))
                    break;
                if (!sendSegment(kAck | kPsh, sent, length))
                    break;
                sent += length;
                progressed = true;
            }
            // Waits for an acknowledgement or a window update (a full transmit ring is tried
            // again after a while).
            const uint64_t ackedBefore = acked, windowBefore = window;
            const Clock::time_point retry = Clock::now() + std::chrono::microseconds(200);
            net.drainReceived();
            while (!progressed && acked == ackedBefore && window == windowBefore && Clock::now() < retry) {
                std::this_thread::yield();
                net.drainReceived();
            }
            if (acked != ackedBefore || progressed)
                lastProgress = Clock::now();
            else if (Clock::now() - lastProgress > std::chrono::seconds(30))
                return error = "the stack stopped acknowledging", false;
        }
        if (!sendSegment(kAck | kFin, kTotal, 0) || !until([&] { return finAcked; }))
            return error = "the FIN was not acknowledged", false;
        if (badChecksum)
            return error = "a segment from the stack had a bad checksum", false;
        return true;
    }
};

void BM_UserNetTcpUploadBesideLoopback(benchmark::State& state)
{
    const size_t segment = static_cast<size_t>(state.range(0));
    stream();
    double natTime = 0, loopTime = 0;
    for (auto _ : state) {
        loopTime += loopbackSeconds(segment, state);
        Sink sink;
        Guest guest;
        guest.sinkPort = sink.port;
        std::string error;
        const Clock::time_point start = Clock::now();
        if (!guest.start() || !guest.upload(segment, error)) {
            state.SkipWithError(error.empty() ? "the backend did not start" : error.c_str());
            return;
        }
        if (!sink.wait()) {
            state.SkipWithError("the sink behind the user-mode network did not get the stream intact");
            return;
        }
        const double t = std::chrono::duration<double>(sink.end - start).count();
        natTime += t;
        state.SetIterationTime(t);
    }
    const double mib = static_cast<double>(kTotal >> 20) * state.iterations();
    state.counters["user_net_MiB_per_s"] = mib / natTime;
    state.counters["loopback_MiB_per_s"] = mib / loopTime;
    state.counters["user_net_over_loopback"] = loopTime / natTime;
}
BENCHMARK(BM_UserNetTcpUploadBesideLoopback)
    ->Arg(65495)  // the largest segment one IPv4 datagram carries
    ->Arg(1460)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

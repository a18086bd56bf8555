// The telnet terminal against real sockets on 127.0.0.1 and a UART fixture driven by a real
// SystemC kernel: rings and modem lines, port search and the listening message, telnet
// negotiation and the two data modes, one client at a time, clients that hang up mid-stream,
// the "Port" register and the start of a terminal client.
#include "device_test_support.h"

#include "framework/params/params.h"
#include "peripherals/terminals/telnet_terminal.h"
#include "tests/tools/program_bound.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Waits for the condition as long as the test program may run, or the limit a test gives to see
// that something does not happen.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::milliseconds(-1))
{
    const auto end = Clock::now() + (limit.count() < 0 ? kt_test::ProgramBoundLeft() : Clock::duration(limit));
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

Bytes allByteValues()
{
    Bytes b(256);
    for (int i = 0; i < 256; ++i)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

// A TCP client of the terminal.
class Client
{
public:
    // Buffers given make a client that the terminal's output soon fills.
    explicit Client(uint16_t port, int buffers = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (buffers > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffers, sizeof buffers);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffers, sizeof buffers);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    bool connected() const { return connected_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    void send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
    // Reads until n bytes arrived or the peer closed, as long as the test program may run; a
    // limit only where the test checks that bytes do not come.
    Bytes read(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(-1))
    {
        Bytes out;
        const auto end = Clock::now() + (limit.count() < 0 ? kt_test::ProgramBoundLeft() : Clock::duration(limit));
        while (out.size() < n && Clock::now() < end) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[65536];
            const size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
            const ssize_t got = ::recv(fd_, buf, want, 0);
            if (got <= 0) {
                closedByPeer_ = true;
                break;
            }
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    bool closedByPeer() const { return closedByPeer_; }
    int fd() const { return fd_; }
    // The terminal's end of this connection (the test and the terminal share the process) gets
    // buffers of a few kilobytes, as on a busy host: its socket then takes part of a pass of
    // output at a time, and holds little of what the client sends.
    bool shrinkTerminalBuffers()
    {
        sockaddr_in mine{}, peer{};
        socklen_t length = sizeof mine;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &length) != 0)
            return false;
        DIR* fds = ::opendir("/proc/self/fd");
        bool found = false;
        for (dirent* e; fds && (e = ::readdir(fds));) {
            const int fd = std::atoi(e->d_name);
            length = sizeof peer;
            if (fd == fd_ || fd <= 2 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
                peer.sin_family != AF_INET || peer.sin_port != mine.sin_port)
                continue;
            const int size = 4096;
            found = ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0 &&
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0;
        }
        if (fds)
            ::closedir(fds);
        return found;
    }
    // Answers the terminal's five requests as an agreeing client; returns the requests.
    Bytes agreeToNegotiation()
    {
        Bytes requests;
        for (int i = 0; i < 5; ++i) {
            Bytes r = read(3);
            requests.insert(requests.end(), r.begin(), r.end());
            if (r.size() != 3)
                break;
            const uint8_t reply = r[1] == TelnetIO::DO ? TelnetIO::WILL : TelnetIO::DO;
            send({TelnetIO::IAC, reply, r[2]});
        }
        return requests;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closedByPeer_ = false;
};

// A terminal made by its factory, as the platform makes it, with the behaviours bound.
struct Terminal
{
    std::unique_ptr<TelnetTerminal> t;
    SerialData uart;  // the UART's end of the port

    explicit Terminal(mn::Params params, const std::string& name = "top:terminal_0")
    {
        devicetest::context();
        if (!params.count("start_port"))
            params["start_port"] = "0";
        if (!params.count("quiet"))
            params["quiet"] = "1";
        mn::ComponentFactory* f = TelnetTerminal_GetFactory();
        t.reset(static_cast<TelnetTerminal*>(f->instantiate(name, devicetest::context(), params)));
        f->release();
        uart.connect(t->findPort("serial"));
        t->controlPort().init();
        EXPECT_TRUE(eventually([&] { return port() != 0; }));
    }
    uint16_t port() { return t->getSocketIO().getPort(); }
    void transmit(const Bytes& b)
    {
        for (uint8_t c : b)
            uart.dataTransmit(c);
    }
    // Everything received, until n bytes came or the test program's bound ran out.
    Bytes receive(size_t n)
    {
        Bytes out;
        eventually(
            [&] {
                for (uint16_t c; out.size() < n && (c = uart.dataReceive()) != kSerialNoData;)
                    out.push_back(static_cast<uint8_t>(c));
                return out.size() >= n;
            });
        return out;
    }
};

// What is left of the program's bound in whole seconds (at least 1), for a helper's own waits.
std::string boundLeftSeconds()
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(kt_test::ProgramBoundLeft()).count();
    return std::to_string(s > 0 ? s : 1);
}

const mn::Params kRaw = {{"mode", "raw"}, {"start_telnet", "0"}};

TEST(TelnetTerminal, RingsAndModemLines)
{
    Terminal term(kRaw);
    EXPECT_EQ(term.uart.dataReceive(), kSerialNoData);
    EXPECT_EQ(term.uart.signalsGet(), 0x0E);
    term.uart.signalsSet(0xFF);
    EXPECT_EQ(term.uart.signalsGet(), 0xFE);
    term.uart.signalsSet(0x50);
    EXPECT_EQ(term.uart.signalsGet(), 0x5E);

    // No client: only the newest 16383 characters wait (0x1041 queues the byte 0x41).
    Bytes sent;
    for (uint32_t i = 0; i < RawTerminal::kRingSize + 99; ++i)
        sent.push_back(static_cast<uint8_t>(i * 7));
    term.uart.dataTransmit(0x1041);
    term.transmit(sent);
    EXPECT_TRUE(term.t->hasLostData());
    EXPECT_EQ(term.uart.signalsGet() & 0x02, 0x02);  // flow control off: CTS stays asserted

    // Flow control on with the ring full: CTS drops, and one warning tells of the loss.
    testing::internal::CaptureStderr();
    term.t->setQuiet(false);
    term.t->setCTSFlowControl(true);
    term.t->setCTSFlowControl(true);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings, "terminal_0: warning: lost data because CTS flow control was disabled (now enabling CTS "
                        "flow control)");
    EXPECT_EQ(term.uart.signalsGet(), 0x5C);

    Client c(term.port());
    ASSERT_TRUE(c.connected());
    const Bytes got = c.read(RawTerminal::kRingSize - 1);
    EXPECT_EQ(got, Bytes(sent.end() - (RawTerminal::kRingSize - 1), sent.end()));
    EXPECT_TRUE(eventually([&] { return (term.uart.signalsGet() & 0x02) != 0; }));

    // A NUL from the client arrives as 0, not as "nothing".
    c.send({0});
    EXPECT_EQ(term.receive(1), Bytes{0});
}

TEST(TelnetTerminal, ListensOnLoopbackFromTheFirstFreePort)
{
    // Occupy a port, then ask for it: the terminal takes the next one and says so.
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t taken = ntohs(a.sin_port);

    devicetest::context();  // the layer's banner comes before
    testing::internal::CaptureStdout();
    Terminal term({{"mode", "raw"}, {"start_telnet", "0"}, {"quiet", "0"}, {"start_port", std::to_string(taken)}});
    const std::string out = testing::internal::GetCapturedStdout();
    ::close(blocker);
    EXPECT_NE(term.port(), taken);
    EXPECT_EQ(out, "terminal_0: Listening for serial connection on port " + std::to_string(term.port()) + "\n");

    // ss lists the port on the loopback address only.
    std::FILE* ss = ::popen(("ss -Hltn 'sport = :" + std::to_string(term.port()) + "'").c_str(), "r");
    ASSERT_NE(ss, nullptr);
    std::string listing;
    char line[512];
    while (std::fgets(line, sizeof line, ss))
        listing += line;
    ::pclose(ss);
    std::istringstream columns(listing);
    std::string state, recvQ, sendQ, local;
    columns >> state >> recvQ >> sendQ >> local;
    EXPECT_EQ(local, "127.0.0.1:" + std::to_string(term.port())) << listing;
}

// An address of no interface here: no port of the range can be bound. The search goes on pass
// after pass but warns once, and the terminal goes away in the middle of an hour's pause.
TEST(TelnetTerminal, NoUsablePortWarnsOnceAndStopsPromptly)
{
    devicetest::context();
    testing::internal::CaptureStderr();
    auto* t = new TelnetTerminal("top:terminal_1", devicetest::context(),
                                 {{"mode", "raw"}, {"start_telnet", "0"}, {"listen_address", "192.0.2.1"}});
    SocketIO& io = t->getSocketIO();
    io.setRetryPause(1);
    EXPECT_TRUE(eventually([&] { return io.failedSearches() >= 3; }));
    io.setRetryPause(3600 * 1000);
    const uint32_t passes = io.failedSearches();
    EXPECT_TRUE(eventually([&] { return io.failedSearches() > passes; }));  // now in the long pause
    EXPECT_EQ(io.getPort(), 0);
    // A stop that waited out the pause would outlast the test program's bound.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::thread([t, gone] {
        delete t;
        gone->store(true);
    }).detach();
    ASSERT_TRUE(eventually([&] { return gone->load(); })) << "the terminal did not stop in its pause";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "terminal_1: warning: no free TCP port in 5000..5999, retrying\n");
}

TEST(TelnetTerminal, StartPortTexts)
{
    struct Case
    {
        const char* text;
        uint32_t first;  // where the search starts
    } cases[] = {{"0x1388", 5000}, {"6000", 6000}, {"0", 0}};
    for (const Case& c : cases) {
        Terminal term({{"mode", "raw"}, {"start_telnet", "0"}, {"start_port", c.text}}, "top:t");
        if (c.first == 0)
            EXPECT_GE(term.port(), 1024) << c.text;  // the system chose one
        else
            EXPECT_TRUE(term.port() >= c.first && term.port() < c.first + 1000) << c.text << " " << term.port();
    }
    // The listed range is the real one.
    mn::ComponentFactory* f = TelnetTerminal_GetFactory();
    const rezoza::ZumoParameterInfo_t& listed = f->getEntry(0)->parameterInfos[2];
    EXPECT_STREQ(listed.name, "start_port");
    EXPECT_EQ(listed.minValue, 0);
    EXPECT_EQ(listed.maxValue, 65535);
    f->release();
}

// A port or an address the terminal cannot take ends its construction with one error naming the
// parameter and the value, where before 70000 listened on 4464 and a bad address on 127.0.0.1.
TEST(TelnetTerminal, SettingsItCannotTakeAreRefused)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* error;
    } cases[] = {
        {"start_port", "70000", "top.t: start_port '70000' is not a TCP port (0 to 65535"},
        {"start_port", "-1", "top.t: start_port '-1' is not a TCP port"},
        {"start_port", "no number", "top.t: start_port 'no number' is not a TCP port"},
        {"listen_address", "999.1.1.1", "top.t: listen_address '999.1.1.1' is not an IPv4 address"},
        {"listen_address", "localhost; rm", "top.t: listen_address 'localhost; rm' is not an IPv4 address"},
    };
    devicetest::context();
    for (const Case& c : cases) {
        mn::ComponentFactory* f = TelnetTerminal_GetFactory();
        try {
            delete f->instantiate("top:t", devicetest::context(), {{"mode", "raw"}, {"start_telnet", "0"}, {c.name, c.text}});
            ADD_FAILURE() << c.name << "=" << c.text << " was taken";
        } catch (const mn::ParameterError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
        f->release();
    }
}

TEST(TelnetTerminal, PortRegisterShowsTheBoundPort)
{
    Terminal term(kRaw);
    rezoza::CAInterface* target = term.t->removeZumoTarget("");
    term.t->addZumoTarget("", target);
    auto* zumo = static_cast<kt::ZumoInterface*>(target->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    ASSERT_NE(zumo, nullptr);
    uint8_t bytes[8] = {};
    ASSERT_EQ(zumo->RegisterRead(0, bytes, false), 0u);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, term.port());
    const uint8_t other[2] = {0x89, 0x13};
    EXPECT_EQ(zumo->RegisterWrite(0, other, false), 5u);
    EXPECT_EQ(zumo->RegisterRead(0, bytes, false), 0u);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, term.port());
}

TEST(TelnetTerminal, RawModePassesEveryByteValueBothWays)
{
    Terminal term(kRaw);
    Client c(term.port());
    ASSERT_TRUE(c.connected());
    const Bytes all = allByteValues();
    c.send(all);
    EXPECT_EQ(term.receive(256), all);
    term.transmit(all);
    EXPECT_EQ(c.read(256), all);
    EXPECT_TRUE(c.read(1, 200ms).empty());  // nothing was added
}

TEST(TelnetTerminal, TelnetModeNegotiatesAndEscapes)
{
    Terminal term(mn::Params{{"start_telnet", "0"}});
    Client c(term.port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.agreeToNegotiation(), (Bytes{0xFF, 0xFD, 3, 0xFF, 0xFB, 3, 0xFF, 0xFD, 0, 0xFF, 0xFB, 0, 0xFF, 0xFB, 1}));
    // CTS flow control comes on with the client.
    term.transmit(Bytes(RawTerminal::kRingSize, 'x'));
    EXPECT_TRUE(eventually([&] { return c.read(RawTerminal::kRingSize, 50ms).size() > 0; }));

    // Input: IAC IAC is one 0xFF; commands, option requests and subnegotiations vanish; an
    // option nobody offered (terminal type, 24) is refused.
    Bytes wire;
    for (uint8_t b : allByteValues()) {
        wire.push_back(b);
        if (b == 0xFF)
            wire.push_back(0xFF);
        if (b == 0x40) {
            const Bytes commands = {0xFF, 0xF1, 0xFF, 0xFD, 24, 0xFF, 0xFA, 24, 1, 0xFF, 0xF0, 0xFF, 0xFB, 3};
            wire.insert(wire.end(), commands.begin(), commands.end());
        }
    }
    (void)c.read(RawTerminal::kRingSize, 500ms);
    // A subnegotiation split across two receives, after its IAC SB: the second part goes once
    // the data before the commands, 0x00 to 0x40, has come through.
    constexpr int split = 0x41 + 7;
    ASSERT_EQ(wire[split - 1], 0xFA);
    c.send(Bytes(wire.begin(), wire.begin() + split));
    const Bytes all = allByteValues();
    Bytes received = term.receive(0x41);
    ASSERT_EQ(received, Bytes(all.begin(), all.begin() + 0x41));
    c.send(Bytes(wire.begin() + split, wire.end()));
    const Bytes rest = term.receive(256 - 0x41);
    received.insert(received.end(), rest.begin(), rest.end());
    EXPECT_EQ(received, all);
    EXPECT_EQ(c.read(3), (Bytes{0xFF, 0xFC, 24}));

    // Output: 0xFF is doubled.
    term.transmit(allByteValues());
    Bytes expected = allByteValues();
    expected.push_back(0xFF);
    EXPECT_EQ(c.read(257), expected);
}

std::string hexOf(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b)
        s += {digits[c >> 4], digits[c & 15]};
    return s;
}

// Outside clients: Python's telnet implementation in telnet mode (it refuses every option, escapes
// 0xFF itself and, as a network virtual terminal, drops NUL and XON from what it reads), socat in
// raw mode, which sees the 256 byte values unchanged.
TEST(TelnetTerminal, RealClientsPassEveryByteValue)
{
    {
        Terminal term(mn::Params{{"start_telnet", "0"}});
        std::string received;
        std::thread client([&] {
            const std::string cmd = "python3 " KT_SOURCE_DIR "/tests/peripherals/telnet_client.py " +
                                    std::to_string(term.port()) + " 254 " + boundLeftSeconds() + " 2>&1";
            std::FILE* p = ::popen(cmd.c_str(), "r");
            char line[1024] = {};
            while (p && std::fgets(line, sizeof line, p))
                received += line;
            if (p)
                ::pclose(p);
        });
        ASSERT_TRUE(eventually([&] { return term.t->getSocketIO().isConnected(); }));
        term.transmit(allByteValues());
        EXPECT_EQ(term.receive(256), allByteValues());
        client.join();
        Bytes shown;
        for (uint8_t c : allByteValues())
            if (c != 0x00 && c != 0x11)
                shown.push_back(c);
        EXPECT_EQ(received, hexOf(shown) + "\n");
    }
    {
        Terminal term(kRaw);
        char dirTemplate[] = "/tmp/kt_socat_XXXXXX";
        ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
        const std::string dir = dirTemplate, in = dir + "/in", out = dir + "/out";
        const Bytes all = allByteValues();
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), 256);
        const std::string address = "TCP:127.0.0.1:" + std::to_string(term.port());
        term.transmit(all);
        ASSERT_EQ(std::system(("timeout " + boundLeftSeconds() + " socat -u " + address + ",readbytes=256 CREATE:" + out).c_str()), 0);
        std::ifstream got(out, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(got), {}), all);
        ASSERT_TRUE(eventually([&] { return !term.t->getSocketIO().isConnected(); }));
        ASSERT_EQ(std::system(("timeout " + boundLeftSeconds() + " socat -u OPEN:" + in + " " + address).c_str()), 0);
        EXPECT_EQ(term.receive(256), all);
        ::unlink(in.c_str());
        ::unlink(out.c_str());
        ::rmdir(dir.c_str());
    }
}

TEST(TelnetTerminal, ARefusingClientIsServedAnyway)
{
    Terminal term(mn::Params{{"start_telnet", "0"}});
    Client c(term.port());
    for (int i = 0; i < 5; ++i) {
        const Bytes r = c.read(3);
        ASSERT_EQ(r.size(), 3u);
        c.send({0xFF, r[1] == 0xFD ? uint8_t(0xFC) : uint8_t(0xFE), r[2]});  // WONT / DONT
    }
    c.send({'o', 'k'});
    EXPECT_EQ(term.receive(2), (Bytes{'o', 'k'}));
}

TEST(TelnetTerminal, ASecondClientIsRefusedAndTheFirstKeepsItsSession)
{
    Terminal term(kRaw);
    Client first(term.port());
    ASSERT_TRUE(first.connected());
    first.send({'a'});
    ASSERT_EQ(term.receive(1), Bytes{'a'});

    Client second(term.port());
    const Bytes notice = second.read(4096);
    EXPECT_TRUE(second.closedByPeer());
    EXPECT_EQ(std::string(notice.begin(), notice.end()), "terminal_0: another client is connected to this terminal\r\n");

    term.transmit({'b'});
    EXPECT_EQ(first.read(1), Bytes{'b'});
    first.send({'c'});
    EXPECT_EQ(term.receive(1), Bytes{'c'});
}

// A UART on a real kernel sends a long numbered stream while CTS allows; the first client
// hangs up mid-stream and a second one picks up: it sees one contiguous run to the end, so
// nothing was lost inside the terminal, and the first client saw a prefix of the stream.
TEST(TelnetTerminal, AClientHangingUpMidStreamLosesNothingForTheNext)
{
    // start_telnet on with a client that can start: CTS flow control from the start.
    Terminal term(mn::Params{{"mode", "raw"}, {"terminal_command", "true %port"}});
    const size_t total = 1 << 20;
    auto byteAt = [](size_t i) { return static_cast<uint8_t>((i * 131) ^ (i >> 9)); };
    std::atomic<size_t> sent{0};
    simtest::spawnThread([&] {
        while (sent < total) {
            if (term.uart.signalsGet() & 0x02)
                term.uart.dataTransmit(byteAt(sent++));
            else
                sc_core::wait(1, sc_core::SC_US), std::this_thread::sleep_for(20us);
        }
        sc_core::sc_stop();
    });
    std::thread host([&] {
        Client first(term.port());
        const Bytes a = first.read(100000);
        first.close();
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], byteAt(i)) << i;
        Client second(term.port());
        // Everything that comes until the UART is done and the line stays quiet.
        Bytes b;
        for (auto quietSince = Clock::now(); sent < total || Clock::now() - quietSince < 500ms;) {
            const Bytes more = second.read(total, 50ms);
            if (!more.empty())
                quietSince = Clock::now();
            b.insert(b.end(), more.begin(), more.end());
        }
        ASSERT_FALSE(b.empty());
        // Find where the second client joined: the run must end exactly at the stream's end.
        const size_t start = total - b.size();
        EXPECT_GE(start, a.size());
        for (size_t i = 0; i < b.size(); ++i)
            ASSERT_EQ(b[i], byteAt(start + i)) << "offset " << start + i;
    });
    sc_core::sc_start();
    host.join();
    EXPECT_FALSE(term.t->hasLostData());
}

// The output waits for a client only where one can come: a terminal command naming the port (or,
// not tried here, a display for the default client). Otherwise a UART that prints more than the ring holds goes
// on (the oldest characters are given up) instead of waiting for ever; so it does when the
// command cannot be started.
TEST(TelnetTerminal, OutputWaitsOnlyForAClientThatCanCome)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    struct Case
    {
        const char* command;
        bool held;
    } cases[] = {
        {"", false},
        {"true %port", true},
        {"true", false},                                // no %port: not used
        {"/nonexistent/terminal-client %port", false}, // started and failed at the first use
    };
    for (const Case& c : cases) {
        Terminal term({{"mode", "raw"}, {"terminal_command", c.command}, {"quiet", "0"}});
        ::testing::internal::CaptureStderr();
        term.transmit(Bytes(RawTerminal::kRingSize + 10, 'x'));
        ::testing::internal::GetCapturedStderr();
        const bool clearToSend = (term.uart.signalsGet() & 0x02) != 0;
        EXPECT_EQ(clearToSend, !c.held) << c.command;
    }
}

// Terminals made one after the other take their ports in that order, whatever their listener
// threads do.
TEST(TelnetTerminal, PortsAreTakenInTheOrderTheTerminalsAreMade)
{
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<Terminal>> terms;
        for (int i = 0; i < 4; ++i)
            terms.emplace_back(new Terminal({{"mode", "raw"}, {"start_telnet", "0"}, {"start_port", "5300"}},
                                            "top:terminal_" + std::to_string(i)));
        for (int i = 1; i < 4; ++i)
            EXPECT_LT(terms[i - 1]->port(), terms[i]->port()) << "round " << round << " terminal " << i;
    }
}

// A client that never answers the negotiation is served at once: the requests go out together
// and the output follows them without waiting for answers.
TEST(TelnetTerminal, AClientThatNeverAnswersIsServedAtOnce)
{
    Terminal term(mn::Params{{"start_telnet", "0"}});
    Client c(term.port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(eventually([&] { return term.t->getSocketIO().isConnected(); }));
    term.transmit({'o', 'k'});
    const Bytes got = c.read(17);
    ASSERT_EQ(got.size(), 17u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 15),
              (Bytes{0xFF, 0xFD, 3, 0xFF, 0xFB, 3, 0xFF, 0xFD, 0, 0xFF, 0xFB, 0, 0xFF, 0xFB, 1}));
    EXPECT_EQ(Bytes(got.begin() + 15, got.end()), (Bytes{'o', 'k'}));
}

// Fills the terminal while its client reads nothing, until the output has waited a while with
// the client's socket full and the ring full behind it; returns what the UART sent.
Bytes fillBehindAStalledClient(Terminal& term)
{
    Bytes sent;
    auto quietSince = Clock::now();
    eventually([&] {
        bool moved = false;
        while (term.uart.signalsGet() & 0x02) {
            sent.push_back(static_cast<uint8_t>((sent.size() * 7) ^ (sent.size() >> 8)));
            term.uart.dataTransmit(sent.back());
            moved = true;
        }
        if (moved)
            quietSince = Clock::now();
        return Clock::now() - quietSince > 200ms;
    });
    return sent;
}

// Output still queued when the simulation stops goes to the client before the terminal closes:
// a run that ends right after printing shows its last lines there as in its output file, in raw
// and telnet mode (0xFF doubled) alike.
TEST(TelnetTerminal, OutputQueuedAtTheStopReachesTheClient)
{
    for (const char* mode : {"raw", "telnet"}) {
        Terminal term(mn::Params{{"mode", mode}, {"terminal_command", "true %port"}});
        Client c(term.port());
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(eventually([&] { return term.t->getSocketIO().isConnected(); }));
        const Bytes sent = fillBehindAStalledClient(term);
        ASSERT_FALSE(term.t->getSocketIO().txRing.isEmpty()) << mode;
        Bytes wire;
        if (std::string(mode) == "telnet")
            wire = {0xFF, 0xFD, 3, 0xFF, 0xFB, 3, 0xFF, 0xFD, 0, 0xFF, 0xFB, 0, 0xFF, 0xFB, 1};
        for (uint8_t b : sent) {
            wire.push_back(b);
            if (b == 0xFF && std::string(mode) == "telnet")
                wire.push_back(b);
        }
        // The stop as the platform makes it, while the client takes its bytes.
        std::thread stop([&] {
            term.t->controlPort().terminate();
            term.t.reset();
        });
        const Bytes got = c.read(wire.size() + 1);
        stop.join();
        EXPECT_TRUE(c.closedByPeer()) << mode;
        ASSERT_EQ(got.size(), wire.size()) << mode;
        EXPECT_TRUE(got == wire) << mode;
    }
}

// Output of 0xFF characters, doubled on the wire, so that a socket taking part of the output often
// takes half of a pair; every seventh character counts up instead (seven, so that the pairs fall
// differently in each pass of output).
uint8_t mostlyEscapes(size_t i) { return i % 7 == 6 ? static_cast<uint8_t>((i / 7) % 200) : 0xFF; }

// A UART that sends that output for as long as flow control lets it, until told to stop.
class Producer
{
public:
    Producer(Terminal& term, size_t total) : thread_([this, &term, total] {
        while (sent < total && !stop_)
            if (term.uart.signalsGet() & 0x02)
                term.uart.dataTransmit(mostlyEscapes(sent++));
            else
                std::this_thread::sleep_for(50us);
    }) {}
    ~Producer()
    {
        stop_ = true;
        thread_.join();
    }
    std::atomic<size_t> sent{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A telnet stream taken apart: its data and its commands (each from IAC to its last byte).
struct TelnetStream
{
    Bytes data;
    std::vector<Bytes> commands;
    bool endsInsideCommand = false;
};

TelnetStream parseTelnet(const Bytes& wire)
{
    TelnetStream t;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] != 0xFF) {
            t.data.push_back(wire[i]);
        } else if (i + 1 < wire.size() && wire[i + 1] == 0xFF) {
            t.data.push_back(0xFF);
            ++i;
        } else {
            const size_t length = i + 1 < wire.size() && wire[i + 1] >= TelnetIO::WILL ? 3 : 2;
            if (i + length > wire.size()) {
                t.endsInsideCommand = true;
                break;
            }
            t.commands.emplace_back(wire.begin() + i, wire.begin() + i + length);
            i += length - 1;
        }
    }
    return t;
}

const Bytes kRequests = {0xFF, 0xFD, 3, 0xFF, 0xFB, 3, 0xFF, 0xFD, 0, 0xFF, 0xFB, 0, 0xFF, 0xFB, 1};

// A client reading slowly asks for an option nobody offered again and again while the output
// flows: each answer comes whole, between two characters of the output (never between the two
// bytes of a doubled 0xFF, where the client would read data as a command), and none is lost
// while the socket is full.
TEST(TelnetTerminal, AnswersGoBetweenCharactersOfTheOutput)
{
    Terminal term(mn::Params{{"start_telnet", "0"}});
    Client c(term.port(), 2048);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(eventually([&] { return term.t->getSocketIO().isConnected(); }));
    ASSERT_TRUE(c.shrinkTerminalBuffers());
    const size_t total = 64 * 1024;
    Producer producer(term, total);
    size_t wireLength = kRequests.size();
    for (size_t i = 0; i < total; ++i)
        wireLength += mostlyEscapes(i) == 0xFF ? 2 : 1;
    Bytes wire;
    size_t asked = 0;
    const auto end = Clock::now() + kt_test::ProgramBoundLeft();
    while (wire.size() < wireLength + 3 * asked && Clock::now() < end) {
        const Bytes more = c.read(256, 50ms);
        if (more.empty() && c.closedByPeer())
            break;
        wire.insert(wire.end(), more.begin(), more.end());
        if (wire.size() < wireLength && wire.size() / 1024 > asked) {
            c.send({0xFF, 0xFD, 24});
            ++asked;
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(asked, 100u);
    const TelnetStream got = parseTelnet(wire);
    EXPECT_FALSE(got.endsInsideCommand);
    ASSERT_EQ(got.data.size(), total);
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(got.data[i], mostlyEscapes(i)) << "character " << i;
    std::vector<Bytes> expected;
    for (size_t i = 0; i < kRequests.size(); i += 3)
        expected.emplace_back(kRequests.begin() + i, kRequests.begin() + i + 3);
    expected.insert(expected.end(), asked, Bytes{0xFF, 0xFC, 24});
    EXPECT_EQ(got.commands, expected);
}

// A client that sends request after request and reads none of the answers is no longer read from
// once a few kilobytes of answers wait: it cannot make the terminal hold more and more.
TEST(TelnetTerminal, AClientThatReadsNoAnswerIsHeldBack)
{
    Terminal term(mn::Params{{"start_telnet", "0"}});
    Client c(term.port(), 2048);
    ASSERT_TRUE(eventually([&] { return term.t->getSocketIO().isConnected(); }));
    ASSERT_TRUE(c.shrinkTerminalBuffers());
    Bytes requests;
    for (int i = 0; i < 4096; ++i)
        requests.insert(requests.end(), {0xFF, 0xFD, 24});
    size_t sent = 0;
    bool held = false;
    while (!held && sent < (4u << 20)) {
        pollfd p = {c.fd(), POLLOUT, 0};
        held = ::poll(&p, 1, 500) == 0;
        if (!held) {
            const ssize_t n = ::send(c.fd(), requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            sent += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    EXPECT_TRUE(held) << sent << " bytes of requests taken";
    // With the answers read, the requests are taken and the input flows again.
    std::atomic<bool> done{false};
    std::atomic<size_t> answered{0};
    std::thread reader([&] {
        while (!done)
            answered += c.read(65536, 20ms).size();
    });
    c.send({'o', 'k'});
    EXPECT_EQ(term.receive(2), (Bytes{'o', 'k'}));
    EXPECT_TRUE(eventually([&] { return answered.load() >= kRequests.size() + sent; }));
    done = true;
    reader.join();
    EXPECT_EQ(answered.load(), kRequests.size() + sent);
}

// Clients that read slowly and leave while the socket took half of a doubled 0xFF: the next one
// gets that character whole, so what it reads after the terminal's requests is data from its
// first byte on, never a command made of the pair's second half and the next character.
TEST(TelnetTerminal, ACharacterHalfSentToALeavingClientGoesWholeToTheNext)
{
    Terminal term(mn::Params{{"terminal_command", "true %port"}});
    Producer producer(term, SIZE_MAX);
    for (int round = 0; round < 30; ++round) {
        Bytes wire;
        {
            Client c(term.port(), 2048);
            ASSERT_TRUE(c.connected());
            ASSERT_TRUE(eventually([&] { return term.t->getSocketIO().isConnected(); }));
            ASSERT_TRUE(c.shrinkTerminalBuffers());
            // A slow reader, behind which the terminal sends a pass of output in parts; it leaves
            // in the middle.
            wire = c.read(kRequests.size() + 1000);
            for (int i = 0; i < 20; ++i) {
                const Bytes more = c.read(256, 50ms);
                wire.insert(wire.end(), more.begin(), more.end());
                std::this_thread::sleep_for(1ms);
            }
        }
        ASSERT_TRUE(eventually([&] { return !term.t->getSocketIO().isConnected(); }));
        ASSERT_EQ(Bytes(wire.begin(), wire.begin() + kRequests.size()), kRequests) << "round " << round;
        const TelnetStream got = parseTelnet(Bytes(wire.begin() + kRequests.size(), wire.end()));
        EXPECT_TRUE(got.commands.empty()) << "round " << round << ": the client read a command in the data";
        // The characters in order from the first: six 0xFF between two counts.
        size_t counts = 0, last = 0;
        for (size_t i = 0; i < got.data.size(); ++i) {
            if (got.data[i] == 0xFF)
                continue;
            if (counts++ > 0) {
                ASSERT_EQ(i - last, 7u) << "round " << round << " character " << i;
                ASSERT_EQ(got.data[i], (got.data[last] + 1) % 200) << "round " << round << " character " << i;
            }
            last = i;
        }
        EXPECT_GT(counts, 10u) << "round " << round;
    }
}

// A client that takes nothing does not hold the end of the run: the stop gives it up.
TEST(TelnetTerminal, AClientThatTakesNothingDoesNotHoldTheStop)
{
    Terminal term(mn::Params{{"mode", "raw"}, {"terminal_command", "true %port"}});
    Client c(term.port());
    ASSERT_TRUE(eventually([&] { return term.t->getSocketIO().isConnected(); }));
    fillBehindAStalledClient(term);
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
        term.t->controlPort().terminate();
        term.t.reset();
        stopped = true;
    });
    EXPECT_TRUE(eventually([&] { return stopped.load(); }));
    stop.join();
}

// The launch runs an argument vector: a ';' stays in a file name instead of starting a command.
TEST(TelnetTerminal, StartsTheTerminalCommandOnceAtFirstUse)
{
    char dirTemplate[] = "/tmp/kt_terminal_XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    auto exists = [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    };
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    struct Case
    {
        std::string command;
        bool startTelnet;
        std::vector<std::string> made;  // files the command makes, %P standing for the port
    } cases[] = {
        {"touch " + dir + "/a;b-%port " + dir + "/second-%port " + dir + "/t-%title", true,
         {"a;b-%P", "second-%port", "t-terminal_0"}},
        {"touch " + dir + "/notitle-%title", true, {}},  // no %port: not used; no display: no xterm
        {"touch " + dir + "/off-%port", false, {}},      // start_telnet 0: nothing starts
    };
    for (const Case& c : cases) {
        Terminal term({{"mode", "raw"}, {"start_telnet", c.startTelnet ? "1" : "0"}, {"terminal_command", c.command}});
        term.transmit({'x'});
        term.transmit({'y'});
        const std::string port = std::to_string(term.port());
        // The client is started at the first use, in it, or never.
        EXPECT_EQ(term.t->startedClient(), !c.made.empty()) << c.command;
        for (std::string f : c.made) {
            if (f.find("%P") != std::string::npos)
                f.replace(f.find("%P"), 2, port);
            EXPECT_TRUE(eventually([&] { return exists(dir + "/" + f); })) << f;
            ::unlink((dir + "/" + f).c_str());
        }
    }
    {
        // A client already connected at the first use: nothing starts, also after it left.
        Terminal term({{"mode", "raw"}, {"terminal_command", "touch " + dir + "/connected-%port"}});
        Client c(term.port());
        ASSERT_TRUE(eventually([&] { return term.t->getSocketIO().isConnected(); }));
        term.transmit({'x'});
        c.close();
        ASSERT_TRUE(eventually([&] { return !term.t->getSocketIO().isConnected(); }));
        term.transmit({'y'});
        EXPECT_FALSE(term.t->startedClient());
    }
    // Only the commands started made files, each seen and removed above.
    EXPECT_EQ(::rmdir(dir.c_str()), 0) << "a command that should not have run left a file";
}

} // namespace

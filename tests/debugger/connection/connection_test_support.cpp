#include "connection_test_support.h"

#include "tests/tools/program_bound.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// The SystemC library asks for sc_main; these tests never start the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[])
{
    return 0;
}

namespace connection_test {

using namespace rezoza;

TestEngine::TestEngine() : mn::SimulationEngine("engine", nullptr)
{
    publishPort("zumoExec", &zumoExec);
    zumoExec.run.bindBehaviour<&TestEngine::run>(this);
    zumoExec.stop.bindBehaviour<&TestEngine::stop>(this);
    zumoExec.getExecMode.bindBehaviour<&TestEngine::mode>(this);
    zumoExec.reset.bindFunction(this, [](void*, uint32_t) { return ZUMO_STATUS_OK; });
    zumoExec.stepCycle.bindFunction(this, [](void*, uint64_t) { return ZUMO_STATUS_ArgNotSupported; });
}

TestEngine::~TestEngine()
{
    unpublishPort("zumoExec");
}

ZumoReturn_t TestEngine::run()
{
    mode_.store(ZUMO_EXECMODE_Run);
    zumoExec.callbackModeChangeRun();
    return ZUMO_STATUS_OK;
}

ZumoReturn_t TestEngine::stop()
{
    mode_.store(ZUMO_EXECMODE_Stop);
    zumoExec.callbackModeChangeStop();
    return ZUMO_STATUS_OK;
}

ServerRig::ServerRig(int n, bool broker, const kt_test::ZumoTestCore::Options& coreOptions)
{
    std::vector<hob::zumo_server_target> targets;
    for (int i = 0; i < n; ++i) {
        const std::string name = "top.cpu" + std::to_string(i);
        cores.emplace_back(new kt_test::ZumoTestCore(name, &engine, coreOptions));
        hob::zumo_server_target t;
        t.instance_name = name;
        t.zumo = &cores.back()->adapter();
        t.info = ZumoTargetInfo_t(0, "TestCore", name.c_str(), "1.0", "a test core", "Core", 0, true, 0,
                                  "Dorn_Kestr_Plxv8R", 0, "", false);
        targets.push_back(t);
    }
    hob::zumo_server_options options;
    options.first_port = options.last_port = 0;
    options.offer_broker = broker;
    server.reset(new hob::zumo_server(options, targets, this));
    std::string error;
    if (!server->start(&error))
        throw std::runtime_error("server: " + error);
}

ServerRig::~ServerRig()
{
    server->stop();
}

// ---------------------------------------------------------------- Recorder

void Recorder::log(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
}

bool Recorder::waitFor(const std::string& text, int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto wait = milliseconds < 0 ? kt_test::ProgramBoundLeft() : std::chrono::milliseconds(milliseconds);
    return changed_.wait_for(lock, wait, [&] {
        for (const std::string& l : lines_)
            if (l == text)
                return true;
        return false;
    });
}

std::vector<std::string> Recorder::lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void Recorder::type(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    typed_ = text;
    changed_.notify_all();
}

bool Recorder::waitUntilInputIsWanted()
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kt_test::ProgramBoundLeft(), [&] { return inputWanted_; });
}

uint32_t Recorder::appliOpen(const char* f, const char* m)
{
    log(std::string("appliOpen ") + f + " " + m);
    return 42;
}

void Recorder::appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer)
{
    std::string text;
    {
        // A user types after a while; the wait ends when the test types.
        std::unique_lock<std::mutex> lock(mutex_);
        inputWanted_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kt_test::ProgramBoundLeft(), [&] { return !typed_.empty(); });
        text.swap(typed_);
    }
    const size_t n = std::min<size_t>(count, text.size());
    std::memcpy(buffer, text.data(), n);
    *actual = static_cast<uint32_t>(n);
    log("appliInput " + std::to_string(stream) + " " + std::to_string(count));
}

void Recorder::appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* buffer)
{
    *actual = count;
    log("appliOutput " + std::to_string(stream) + " " + std::string(buffer, count));
}

uint32_t Recorder::appliClose(uint32_t stream)
{
    log("appliClose " + std::to_string(stream));
    return 7;
}

void Recorder::doString(const char* text)
{
    log(std::string("doString ") + text);
}

void Recorder::modeChange(uint32_t mode, uint32_t bpt)
{
    log("modeChange " + std::to_string(mode) + " " + std::to_string(bpt));
}

void Recorder::reset(uint32_t level)
{
    log("reset " + std::to_string(level));
}

void Recorder::cycleTick()
{
    log("cycleTick");
}

void Recorder::killInterface()
{
    log("killInterface");
}

ZumoReturn_t Recorder::bypass(uint32_t, const char* command, uint32_t max, char* response)
{
    log(std::string("bypass ") + command);
    std::snprintf(response, max, "done %s", command);
    return ZUMO_STATUS_OK;
}

ZumoReturn_t Recorder::lookupSymbol(uint32_t, const char* symbol, uint32_t max, char* response)
{
    log(std::string("lookupSymbol ") + symbol);
    std::snprintf(response, max, "0x1000");
    return ZUMO_STATUS_OK;
}

void Recorder::refresh(uint32_t reason)
{
    log("refresh " + std::to_string(reason));
}

// ---------------------------------------------------------------- ScriptedPeer

std::vector<uint8_t> words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

namespace {

bool readAll(int fd, void* p, size_t n)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    while (n) {
        const ssize_t got = ::recv(fd, b, n, 0);
        if (got <= 0)
            return false;
        b += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

void writeFrame(int fd, const std::vector<uint8_t>& frame)
{
    std::vector<uint8_t> out = words({static_cast<uint32_t>(frame.size())});
    append(out, frame);
    ssize_t r = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    (void)r;
}

} // namespace

ScriptedPeer::ScriptedPeer(Answer answer) : answer_(std::move(answer))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 4) != 0)
        throw std::runtime_error("scripted peer cannot listen");
    socklen_t len = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer()
{
    stop_.store(true);
    ::shutdown(listener_, SHUT_RDWR);
    closeClient();
    thread_.join();
    ::close(listener_);
}

// Shut down only: the peer's thread, which may be reading the socket, closes it when its read
// ends, so the descriptor is not reused under that read.
void ScriptedPeer::closeClient()
{
    const int fd = client_.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void ScriptedPeer::send(const std::vector<uint8_t>& frame)
{
    const int fd = client_.load();
    if (fd >= 0)
        writeFrame(fd, frame);
}

void ScriptedPeer::sendRaw(const std::vector<uint8_t>& bytes)
{
    const int fd = client_.load();
    if (fd >= 0) {
        ssize_t r = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        (void)r;
    }
}

std::vector<std::vector<uint8_t>> ScriptedPeer::received()
{
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
}

void ScriptedPeer::run()
{
    while (!stop_.load()) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // As the server does: frames go out at once, not behind the client's delayed ack.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        writeFrame(fd, words({kZumoHandshakeConstant, 1}));
        client_.store(fd);
        for (;;) {
            uint8_t count[4];
            if (!readAll(fd, count, 4))
                break;
            const uint32_t n = uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16
                               | uint32_t(count[3]) << 24;
            std::vector<uint8_t> frame(n);
            if (!readAll(fd, frame.data(), n))
                break;
            {
                std::lock_guard<std::mutex> lock(lock_);
                received_.push_back(frame);
            }
            // The instance connect is accepted; everything else is the test's.
            if (n >= 4 && frame[0] == ZUMO_PACKET_INSTANCE_CONNECT) {
                writeFrame(fd, words({ZUMO_PACKET_INSTANCE_CONNECT, 0}));
                continue;
            }
            for (const std::vector<uint8_t>& a : answer_(frame))
                writeFrame(fd, a);
        }
        int expected = fd;
        if (client_.compare_exchange_strong(expected, -1))
            ::close(fd);
    }
}

RawClient::RawClient(int port, int receiveBuffer, int seconds)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (receiveBuffer)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
}

RawClient::~RawClient() { ::close(fd); }

bool RawClient::read(void* to, size_t n)
{
    auto* p = static_cast<uint8_t*>(to);
    while (n) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool RawClient::frame(std::vector<uint8_t>& payload)
{
    uint8_t count[4];
    if (!read(count, 4))
        return false;
    payload.resize(uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 | uint32_t(count[3]) << 24);
    return read(payload.data(), payload.size());
}

bool RawClient::send(const std::vector<uint8_t>& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

bool RawClient::sendFrame(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out = words({static_cast<uint32_t>(payload.size())});
    append(out, payload);
    return send(out);
}

bool RawClient::select(const char* instance)
{
    std::vector<uint8_t> f;
    if (!frame(f) || f.size() != 8)
        return false;
    std::vector<uint8_t> request = words({ZUMO_PACKET_INSTANCE_CONNECT});
    request.insert(request.end(), instance, instance + std::strlen(instance) + 1);
    return sendFrame(request) && frame(f) && f == words({ZUMO_PACKET_INSTANCE_CONNECT, 0});
}

bool RawClient::closedByServer()
{
    uint8_t byte;
    for (;;) {
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
    }
}

} // namespace connection_test

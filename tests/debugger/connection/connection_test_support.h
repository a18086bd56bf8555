// Helpers of the target connection tests: the export layer's server over test cores, a callback
// object that records what reaches it, and a scripted peer that answers frames as a test says.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug/zumo/zumo_interface.h"
#include "debug/zumo/zumo_wire.h"
#include "framework/component/simulation_engine.h"
#include "outside/hobframework/zumo_server.h"
#include "tests/tools/zumo_test_core.h"

namespace connection_test {

// The least a simulation engine offers its adapters: run and stop change the mode and tell
// every adapter; work runs where it is asked for.
class TestEngine : public mn::SimulationEngine
{
public:
    TestEngine();
    ~TestEngine() override;
    rezoza::ZumoReturn_t run();
    rezoza::ZumoReturn_t stop();
    uint32_t mode() { return mode_.load(); }

    mn::ZumoExecutionControlProtocolMandrel zumoExec;

private:
    std::atomic<uint32_t> mode_{rezoza::ZUMO_EXECMODE_Stop};
};

// A server on a free port of 127.0.0.1 over cores named top.cpu0, top.cpu1, ...
struct ServerRig : hob::zumo_server_owner
{
    explicit ServerRig(int cores = 2, bool broker = true,
                       const kt_test::ZumoTestCore::Options& options = kt_test::ZumoTestCore::Options());
    ~ServerRig() override;
    void end_simulation() override { ++endRequests; }
    int port() const { return server->port(); }
    kt_test::ZumoTestCore& core(size_t i) { return *cores[i]; }

    TestEngine engine;
    std::vector<std::unique_ptr<kt_test::ZumoTestCore>> cores;
    std::unique_ptr<hob::zumo_server> server;
    std::atomic<int> endRequests{0};
};

// A raw client of the server on 127.0.0.1: its socket, a wait of at most the given seconds on
// every read.
struct RawClient
{
    explicit RawClient(int port, int receiveBuffer = 0, int seconds = 10);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    // False when the server closed or nothing came in time.
    bool read(void* to, size_t n);
    // A frame's payload; false when the server closed or nothing came.
    bool frame(std::vector<uint8_t>& payload);
    [[nodiscard]] bool send(const std::vector<uint8_t>& bytes);
    [[nodiscard]] bool sendFrame(const std::vector<uint8_t>& payload);
    // The handshake, then the instance; true when the server took it.
    bool select(const char* instance);
    // True once the server closed the connection.
    bool closedByServer();

    int fd = -1;
    bool connected = false;
};

// Records every callback as a line; waits for a line to arrive.
class Recorder : public rezoza::ZumoCallbackObj
{
public:
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char* f, const char* m) override;
    void appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer) override;
    void appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* buffer) override;
    uint32_t appliClose(uint32_t stream) override;
    void doString(const char* text) override;
    void modeChange(uint32_t mode, uint32_t bpt) override;
    void reset(uint32_t level) override;
    void cycleTick() override;
    void killInterface() override;
    rezoza::ZumoReturn_t bypass(uint32_t length, const char* command, uint32_t max, char* response) override;
    rezoza::ZumoReturn_t lookupSymbol(uint32_t length, const char* symbol, uint32_t max, char* response) override;
    void refresh(uint32_t reason) override;

    // True once a line equal to text arrived, within the time.
    // Waits for the line; a time-out (milliseconds) only where the test checks that a line does not
    // come, else as long as the test program may run.
    bool waitFor(const std::string& text, int milliseconds = -1);
    std::vector<std::string> lines();
    // What appliInput on stream 0 gives the next time (as a user would type it).
    void type(const std::string& text);
    // True once appliInput waits for what the user types, within the test program's bound.
    bool waitUntilInputIsWanted();

private:
    void log(const std::string& line);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string typed_;
    bool inputWanted_ = false;
};

// A peer on a free port of 127.0.0.1 that sends the handshake, then answers each frame it
// gets with what answer() returns (frames without their count; none: no answer).
class ScriptedPeer
{
public:
    using Answer = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& frame)>;
    explicit ScriptedPeer(Answer answer);
    ~ScriptedPeer();
    int port() const { return port_; }
    // Sends a frame of its own to the client, from the test's thread.
    void send(const std::vector<uint8_t>& frame);
    // Bytes as they are, without a count in front.
    void sendRaw(const std::vector<uint8_t>& bytes);
    std::vector<std::vector<uint8_t>> received();
    void closeClient();

private:
    void run();
    Answer answer_;
    int listener_ = -1;
    std::atomic<int> client_{-1};
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> received_;
};

// Little-endian words and bytes for building frames by hand.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values);
void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more);

} // namespace connection_test

// The remote proxy against a peer that answers as the test says: answers longer or shorter
// than their layout, lists longer than asked for, late answers, a peer that goes away or
// stalls inside a frame, callbacks around a registration, and the kill of the interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "ZumoTools/Vistrel/GUI/connection/connection_lost_callback.h"
#include "ZumoTools/Vistrel/GUI/connection/tcp_transport.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "connection_test_support.h"
#include "tests/tools/program_bound.h"

namespace {

using namespace rezoza;
using connection_test::append;
using connection_test::Recorder;
using connection_test::ScriptedPeer;
using connection_test::words;

struct Call
{
    bool wrapped = false;
    uint32_t sequence = 0, kind = 0, type = 0;
    std::vector<uint8_t> args;
};

uint32_t word(const std::vector<uint8_t>& f, size_t i)
{
    return uint32_t(f[4 * i]) | uint32_t(f[4 * i + 1]) << 8 | uint32_t(f[4 * i + 2]) << 16 | uint32_t(f[4 * i + 3]) << 24;
}

Call parse(const std::vector<uint8_t>& f)
{
    Call c;
    size_t at = 2;
    c.kind = word(f, 0);
    c.type = word(f, 1);
    if (c.kind == 3) {
        c.wrapped = true;
        c.sequence = word(f, 1);
        c.kind = word(f, 2);
        c.type = word(f, 3);
        at = 4;
    }
    c.args.assign(f.begin() + static_cast<long>(4 * at), f.end());
    return c;
}

// The answer to c: its wrapper and header, then body.
std::vector<uint8_t> reply(const Call& c, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out = c.wrapped ? words({3, c.sequence, 0, c.type}) : words({0, c.type});
    append(out, body);
    return out;
}

// A call's time-out that the test program's bound ends first: a call that returns at all did not
// wait for it.
constexpr int kPastTheProgramBoundMs = 3600 * 1000;

// A proxy connected to a scripted peer, with the version announced.
class Scripted : public ::testing::Test
{
protected:
    void start(ScriptedPeer::Answer answer, int timeoutMs = 5000)
    {
        ::setenv("CLIENT_ZUMO_TIMEOUT", std::to_string(timeoutMs).c_str(), 1);
        peer.reset(new ScriptedPeer([answer](const std::vector<uint8_t>& f) {
            const Call c = parse(f);
            if (c.kind == 0 && c.type == QODI_XFACE_BYPASS)
                return std::vector<std::vector<uint8_t>>{reply(c, words({0}))};
            return answer(f);
        }));
        proxy.reset(new ZDIClientEnh());
        ASSERT_TRUE(proxy->Initialize(static_cast<uint32_t>(peer->port()), "127.0.0.1", "top.cpu0"));
        // The peer's accept of the instance, which binds the request server, comes ahead of every
        // answer and event and is served before them: the events the tests hear show it bound.
        proxy->AnnounceVersion();
    }
    // Declared first: the proxy tells a registered callback object of its end.
    Recorder recorder;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<ZDIClientEnh> proxy;
};

TEST_F(Scripted, AListLongerThanAskedForFailsWithoutWritingPastTheArray)
{
    start([](const std::vector<uint8_t>& f) {
        const Call c = parse(f);
        std::vector<uint8_t> body = words({3}); // three overlay ids for a caller with room for two
        append(body, words({7, 8, 9, 0}));
        return std::vector<std::vector<uint8_t>>{reply(c, body)};
    });
    // Exactly two entries: ASan sees a write of the third.
    std::unique_ptr<uint32_t[]> overlays(new uint32_t[2]{1, 1});
    uint32_t n = 55;
    EXPECT_EQ(proxy->ZumoMemGetOverlays(0, 2, &n, overlays.get()), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(n, 55u);
}

TEST_F(Scripted, RegisterMapsAreCutToTheRoomGiven)
{
    start([](const std::vector<uint8_t>& f) {
        const Call c = parse(f);
        ZumoWire codec;
        codec.SetVersion(0x70002);
        WireOut body;
        ZumoWire::WriteU32(body, 5);
        ZumoWire::WriteU32(body, 0);
        for (int i = 0; i < 5; ++i) {
            ZumoRegInfo_t r;
            std::memset(&r, 0, sizeof r);
            std::snprintf(r.name, sizeof r.name, "R%d", i);
            codec.WriteRegInfo(body, r);
        }
        return std::vector<std::vector<uint8_t>>{reply(c, std::vector<uint8_t>(body.data(), body.data() + body.size()))};
    });
    std::unique_ptr<ZumoRegInfo_t[]> regs(new ZumoRegInfo_t[2]);
    uint32_t n = 0;
    EXPECT_EQ(proxy->ZumoRegGetMap(0, 0, 2, &n, regs.get()), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(regs[1].name, "R1");
}

TEST_F(Scripted, AnswersThatDoNotFitTheirLayoutFail)
{
    // Table of answers to a memory read of 4 units of 1 byte, and what the call gives.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> body;
        ZumoReturn_t status;
    };
    const std::vector<Case> cases = {
        {"well formed", [] {
             std::vector<uint8_t> b = words({4});
             append(b, {1, 2, 3, 4});
             append(b, words({0}));
             return b;
         }(), ZUMO_STATUS_OK},
        {"cut short", words({4, 0x01020304}), ZUMO_STATUS_GeneralError},
        {"more units than asked", [] {
             std::vector<uint8_t> b = words({5});
             append(b, {1, 2, 3, 4, 5});
             append(b, words({0}));
             return b;
         }(), ZUMO_STATUS_GeneralError},
        {"bytes after the status", [] {
             std::vector<uint8_t> b = words({0, 0});
             b.push_back(0xEE);
             return b;
         }(), ZUMO_STATUS_GeneralError},
        {"a count of four billion", words({0xFFFFFFFFu, 0}), ZUMO_STATUS_GeneralError},
    };
    size_t next = 0;
    start([&](const std::vector<uint8_t>& f) {
        return std::vector<std::vector<uint8_t>>{reply(parse(f), cases[next].body)};
    });
    for (; next < cases.size(); ++next) {
        SCOPED_TRACE(cases[next].what);
        std::unique_ptr<uint8_t[]> data(new uint8_t[4]());
        uint32_t n = 77;
        ZumoAddress_t at{};
        EXPECT_EQ(proxy->ZumoMemRead(at, 4, 1, data.get(), &n, 0), cases[next].status);
        if (cases[next].status == ZUMO_STATUS_OK) {
            EXPECT_EQ(n, 4u);
            EXPECT_EQ(data[3], 4);
        } else {
            EXPECT_EQ(n, 77u);
        }
    }
}

TEST_F(Scripted, ALateAnswerFailsOnlyItsOwnCall)
{
    // The first call is answered only when the next one comes, its time-out past: the late
    // answer goes just ahead of the next call's own. The time-out is long enough for every other
    // answer to come in time on a busy machine.
    Call unanswered;
    bool held = false;
    start(
        [&](const std::vector<uint8_t>& f) {
            const Call c = parse(f);
            if (c.type != QODI_EXEC_GETMODE)
                return std::vector<std::vector<uint8_t>>{reply(c, words({0}))};
            if (!held) {
                held = true;
                unanswered = c;
                return std::vector<std::vector<uint8_t>>{};
            }
            return std::vector<std::vector<uint8_t>>{reply(unanswered, words({2, 0})), reply(c, words({1, 0}))};
        },
        2000);
    uint32_t mode = 9;
    EXPECT_EQ(proxy->ZumoExecGetMode(&mode), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(mode, 9u);
    // The late answer arrives while the next call waits: it is dropped as out of sequence.
    EXPECT_EQ(proxy->ZumoExecGetMode(&mode), ZUMO_STATUS_OK);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(proxy->ZumoExecStop(), ZUMO_STATUS_OK);
}

TEST_F(Scripted, AFailedSendFailsTheCallAtOnce)
{
    start([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; }, kPastTheProgramBoundMs);
    peer->closeClient();
    // The peer's close is seen by the receiver (not connected, 7) or by the send (1): never the
    // call's wait for an answer, which outlasts the test program.
    auto call = std::async(std::launch::async, [this] {
        uint32_t mode = 0;
        return proxy->ZumoExecGetMode(&mode);
    });
    ASSERT_EQ(call.wait_for(kt_test::ProgramBoundLeft()), std::future_status::ready)
        << "the call waits for an answer on a closed connection";
    const ZumoReturn_t s = call.get();
    EXPECT_TRUE(s == ZUMO_STATUS_TargetNotResponding || s == ZUMO_STATUS_GeneralError) << s;
}

// A peer that goes away while a call waits for its answer: the call fails as soon as the
// receiver sees the close, not at the client's time-out (past the test program's bound here).
TEST_F(Scripted, ACallPendingWhenThePeerClosesFailsAtOnce)
{
    ScriptedPeer* self = nullptr;
    start(
        [&](const std::vector<uint8_t>& f) {
            if (parse(f).type == QODI_EXEC_GETMODE)
                self->closeClient();
            return std::vector<std::vector<uint8_t>>{reply(parse(f), words({0}))};
        },
        kPastTheProgramBoundMs);
    self = peer.get();
    auto call = std::async(std::launch::async, [this] {
        uint32_t mode = 7;
        const ZumoReturn_t s = proxy->ZumoExecGetMode(&mode);
        return std::make_pair(s, mode);
    });
    ASSERT_EQ(call.wait_for(kt_test::ProgramBoundLeft()), std::future_status::ready)
        << "the call still waits for an answer from a closed connection";
    const auto result = call.get();
    EXPECT_NE(result.first, ZUMO_STATUS_OK);
    EXPECT_EQ(result.second, 7u);
    // Later calls fail too, without a wait.
    auto later = std::async(std::launch::async, [this] {
        uint32_t mode = 0;
        return proxy->ZumoExecGetMode(&mode);
    });
    ASSERT_EQ(later.wait_for(kt_test::ProgramBoundLeft()), std::future_status::ready);
    EXPECT_NE(later.get(), ZUMO_STATUS_OK);
}

TEST_F(Scripted, AModeChangeDuringTheRegistrationIsNotPassedOn)
{
    ScriptedPeer* self = nullptr;
    start([&](const std::vector<uint8_t>& f) {
        const Call c = parse(f);
        // A mode change that crosses the registration: on the connection before its answer, so
        // served before the registration returns, whichever thread reads it.
        if (c.type == QODI_XFACE_ADDCALLBACK)
            self->send(words({1, ZUMO_CB_ModeChange, 1, 0}));
        return std::vector<std::vector<uint8_t>>{reply(c, words({0}))};
    });
    self = peer.get();
    char enable[16] = {};
    enable[ZUMO_CB_ModeChange] = 1;
    ASSERT_EQ(proxy->ZumoXfaceAddCallback(&recorder, enable), ZUMO_STATUS_OK);
    peer->send(words({1, ZUMO_CB_ModeChange, 0, 0}));
    ASSERT_TRUE(recorder.waitFor("modeChange 0 0"));
    // Events reach the object in the order sent: the crossing one would have come before.
    const std::vector<std::string> heard = recorder.lines();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "modeChange 1 0"), 0);
    // Only one callback object per connection.
    Recorder other;
    EXPECT_EQ(proxy->ZumoXfaceAddCallback(&other, enable), ZUMO_STATUS_CmdNotSupported);
}

// The debugger learns that a target has reported everything it sent before a moment by making a
// call: a mode change that comes ahead of a call's answer on the same connection has reached the
// callback object when the call returns, whether it came in the answer's frames, or just before
// them while the caller reads the connection itself, or long enough before for the receiver
// thread to take it.
TEST_F(Scripted, AModeChangeAheadOfAnAnswerIsPassedOnWhenTheCallReturns)
{
    struct Case {
        const char* what;
        bool inTheAnswer;
        bool heardFirst; // the answer goes once the callback object has heard the report
    } cases[] = {
        {"with the answer", true, false},
        {"just before the answer", false, false},
        {"a while before the answer", false, true},
    };
    uint32_t first = 1; // each case's reports are numbered on from the last case's
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedPeer* self = nullptr;
        std::atomic<uint32_t> round{0};
        std::atomic<int> unheard{0};
        start([&](const std::vector<uint8_t>& f) {
            const Call c = parse(f);
            std::vector<std::vector<uint8_t>> frames;
            if (c.type == QODI_EXEC_GETMODE) {
                const std::vector<uint8_t> report = words({1, ZUMO_CB_ModeChange, ZUMO_EXECMODE_Run, round.load()});
                if (k.inTheAnswer) {
                    frames.push_back(report);
                } else {
                    self->send(report);
                    // The receiver thread takes the report while the caller waits for its answer.
                    if (k.heardFirst && !recorder.waitFor("modeChange " + std::to_string(ZUMO_EXECMODE_Run) + " " +
                                                          std::to_string(round.load())))
                        ++unheard;
                }
                frames.push_back(reply(c, words({0, ZUMO_EXECMODE_Stop})));
                return frames;
            }
            frames.push_back(reply(c, words({0})));
            return frames;
        });
        self = peer.get();
        char enable[16] = {};
        enable[ZUMO_CB_ModeChange] = 1;
        ASSERT_EQ(proxy->ZumoXfaceAddCallback(&recorder, enable), ZUMO_STATUS_OK);
        for (uint32_t n = first; n < first + 30; ++n) {
            round.store(n);
            uint32_t mode = 0;
            ASSERT_EQ(proxy->ZumoExecGetMode(&mode), ZUMO_STATUS_OK);
            EXPECT_EQ(mode, static_cast<uint32_t>(ZUMO_EXECMODE_Stop));
            const std::vector<std::string> heard = recorder.lines();
            const std::string expected = "modeChange " + std::to_string(ZUMO_EXECMODE_Run) + " " + std::to_string(n);
            ASSERT_NE(std::find(heard.begin(), heard.end(), expected), heard.end()) << "round " << n;
        }
        EXPECT_EQ(unheard.load(), 0) << "reports the receiver thread did not take while the call waited";
        first += 30;
        proxy.reset();
        peer.reset();
    }
}

TEST_F(Scripted, KillInterfaceEndsTheConnectionForEveryLaterCall)
{
    start([](const std::vector<uint8_t>& f) { return std::vector<std::vector<uint8_t>>{reply(parse(f), words({0}))}; });
    char enable[16] = {};
    enable[ZUMO_CB_KillInterface] = 1;
    ASSERT_EQ(proxy->ZumoXfaceAddCallback(&recorder, enable), ZUMO_STATUS_OK);
    peer->send(words({1, ZUMO_CB_KillInterface}));
    ASSERT_TRUE(recorder.waitFor("killInterface"));
    EXPECT_TRUE(kt_test::WaitUntil([&] { return !proxy->isConnected(); }));
    uint32_t mode = 0;
    EXPECT_EQ(proxy->ZumoExecGetMode(&mode), ZUMO_STATUS_TargetNotResponding);
    EXPECT_EQ(proxy->ZumoExecContinue(), ZUMO_STATUS_TargetNotResponding);
    EXPECT_EQ(proxy->ZumoGetPC(), 1u);
}

// A callback object that can be told of a lost connection, as the debugger's engines are.
class LostRecorder : public Recorder, public ConnectionLostCallback
{
public:
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override
    {
        return std::strcmp(name, ConnectionLostCallback::IFNAME()) == 0 ? static_cast<ConnectionLostCallback*>(this)
                                                                        : nullptr;
    }
    void connectionLost() override { doString("connection lost"); }
};

// A peer that goes without a word (a simulator killed) is a lost connection to a callback object
// that can hear it, and killInterface to one that cannot; a peer's own kill-interface callback
// stays killInterface.
TEST_F(Scripted, APeerThatGoesIsALostConnectionAndItsKillInterfaceIsNot)
{
    struct Case {
        bool offersLost;
        bool peerKills;
        const char* heard;
        const char* notHeard;
    } cases[] = {
        {true, false, "doString connection lost", "killInterface"},
        {false, false, "killInterface", "doString connection lost"},
        {true, true, "killInterface", "doString connection lost"},
    };
    for (const Case& c : cases) {
        start([](const std::vector<uint8_t>& f) { return std::vector<std::vector<uint8_t>>{reply(parse(f), words({0}))}; });
        LostRecorder lost;
        Recorder plain;
        Recorder& heard = c.offersLost ? static_cast<Recorder&>(lost) : plain;
        char enable[16] = {};
        enable[ZUMO_CB_KillInterface] = 1;
        ASSERT_EQ(proxy->ZumoXfaceAddCallback(&heard, enable), ZUMO_STATUS_OK);
        if (c.peerKills)
            peer->send(words({1, ZUMO_CB_KillInterface}));
        else
            peer.reset();
        EXPECT_TRUE(heard.waitFor(c.heard)) << c.heard;
        peer.reset();
        EXPECT_TRUE(kt_test::WaitUntil([&] { return !proxy->isConnected(); }));
        EXPECT_FALSE(heard.waitFor(c.notHeard, 200)) << c.notHeard;
        EXPECT_EQ(heard.lines().size(), 1u) << c.heard;
        proxy.reset();
    }
}

// The debugger withdraws a callback object and deletes it while the receiver thread tells it
// that its peer went (a simulator killed under several cores' connections: the first one lost
// closes every engine). The withdrawal returns only once the receiver thread is done with the
// object, for a lost connection and for the peer's own kill-interface callback alike.
TEST_F(Scripted, WithdrawingACallbackObjectWaitsUntilTheReceiverIsDoneWithIt)
{
    class SlowLost : public LostRecorder
    {
    public:
        void connectionLost() override { tell(); }
        void killInterface() override { tell(); }
        std::atomic<bool> inside{false};
        std::atomic<bool> done{false};

    private:
        void tell()
        {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            done = true;
        }
    };
    for (bool peerKills : {false, true}) {
        start([](const std::vector<uint8_t>& f) { return std::vector<std::vector<uint8_t>>{reply(parse(f), words({0}))}; });
        SlowLost told;
        char enable[16] = {};
        enable[ZUMO_CB_KillInterface] = 1;
        ASSERT_EQ(proxy->ZumoXfaceAddCallback(&told, enable), ZUMO_STATUS_OK);
        if (peerKills)
            peer->send(words({1, ZUMO_CB_KillInterface}));
        else
            peer.reset();
        ASSERT_TRUE(kt_test::WaitUntil([&] { return told.inside.load(); })) << "the peer's end was not told";
        proxy->ZumoXfaceRemoveCallback(&told);
        EXPECT_TRUE(told.done) << (peerKills ? "kill-interface" : "lost connection")
                               << ": withdrawn while the receiver thread still tells it";
        peer.reset();
        proxy.reset();
    }
}

// A frame whose count passes the limit, or a peer that stops inside a frame, closes the
// channel: the callback object hears killInterface and later calls find nobody connected.
TEST_F(Scripted, OversizedOrStalledFramesCloseTheChannel)
{
    TCPIPConnection::setDefaultReceiveTimeout(300);
    for (const std::vector<uint8_t>& raw : {words({kZumoMaxFrameBytes + 1}), words({100, 0})}) {
        start([](const std::vector<uint8_t>& f) { return std::vector<std::vector<uint8_t>>{reply(parse(f), words({0}))}; });
        Recorder recorder;
        char enable[16] = {};
        enable[ZUMO_CB_KillInterface] = 1;
        ASSERT_EQ(proxy->ZumoXfaceAddCallback(&recorder, enable), ZUMO_STATUS_OK);
        peer->sendRaw(raw);
        EXPECT_TRUE(recorder.waitFor("killInterface"));
        uint32_t mode = 0;
        EXPECT_EQ(proxy->ZumoExecGetMode(&mode), ZUMO_STATUS_TargetNotResponding);
        proxy.reset();
        peer.reset();
    }
}

// The same frames as the answer to a call, read by the waiting caller itself: the call fails
// well before its time-out, and the channel closes as when the receiver thread reads them.
TEST_F(Scripted, OversizedOrStalledAnswersFailTheCallAndCloseTheChannel)
{
    TCPIPConnection::setDefaultReceiveTimeout(300);
    for (const std::vector<uint8_t>& raw : {words({kZumoMaxFrameBytes + 1}), words({100, 0})}) {
        ScriptedPeer* self = nullptr;
        start(
            [&](const std::vector<uint8_t>& f) {
                const Call c = parse(f);
                if (c.type == QODI_EXEC_GETMODE) {
                    self->sendRaw(raw);
                    return std::vector<std::vector<uint8_t>>{};
                }
                return std::vector<std::vector<uint8_t>>{reply(c, words({0}))};
            },
            kPastTheProgramBoundMs);
        self = peer.get();
        Recorder recorder;
        char enable[16] = {};
        enable[ZUMO_CB_KillInterface] = 1;
        ASSERT_EQ(proxy->ZumoXfaceAddCallback(&recorder, enable), ZUMO_STATUS_OK);
        auto call = std::async(std::launch::async, [this] {
            uint32_t mode = 7;
            return proxy->ZumoExecGetMode(&mode);
        });
        ASSERT_EQ(call.wait_for(kt_test::ProgramBoundLeft()), std::future_status::ready)
            << "the call waits for its time-out after a broken answer";
        EXPECT_NE(call.get(), ZUMO_STATUS_OK);
        EXPECT_TRUE(recorder.waitFor("killInterface"));
        uint32_t mode = 0;
        EXPECT_EQ(proxy->ZumoExecGetMode(&mode), ZUMO_STATUS_TargetNotResponding);
        proxy.reset();
        peer.reset();
    }
}

// Two threads call at once while the peer sends an event before and after each answer: every
// answer reaches the thread that asked for it, and every event reaches the callback object once,
// in the order it was sent, whichever thread read it from the socket.
TEST_F(Scripted, ConcurrentCallersGetTheirOwnAnswersAmongEvents)
{
    ::setenv("CLIENT_ZUMO_TIMEOUT", "20000", 1);
    auto sent = std::make_shared<uint32_t>(0); // the peer's thread only
    peer.reset(new ScriptedPeer([sent](const std::vector<uint8_t>& f) {
        const Call c = parse(f);
        std::vector<std::vector<uint8_t>> out;
        if (c.kind != 0)
            return out;
        const std::vector<uint8_t>& a = c.args;
        const uint32_t n = a.size() >= 4 ? word(a, 0) : 0;
        if (c.type != QODI_XFACE_BYPASS || a.size() < 8 + size_t(n) || n % 4) {
            out.push_back(reply(c, words({0})));
            return out;
        }
        const std::string command(a.begin() + 4, a.begin() + 4 + n);
        if (command.rfind("QODI_VERSION ", 0) == 0) {
            out.push_back(reply(c, words({0})));
            return out;
        }
        const uint32_t room = word(a, 1 + n / 4);
        std::vector<uint8_t> body(room, 0);
        std::memcpy(body.data(), command.data(), std::min<size_t>(room ? room - 1 : 0, command.find('\0')));
        append(body, words({0}));
        out.push_back(words({1, ZUMO_CB_ModeChange, 1, (*sent)++}));
        out.push_back(reply(c, body));
        out.push_back(words({1, ZUMO_CB_ModeChange, 1, (*sent)++}));
        return out;
    }));
    proxy.reset(new ZDIClientEnh());
    ASSERT_TRUE(proxy->Initialize(static_cast<uint32_t>(peer->port()), "127.0.0.1", "top.cpu0"));
    proxy->AnnounceVersion();
    char enable[16] = {};
    enable[ZUMO_CB_ModeChange] = 1;
    ASSERT_EQ(proxy->ZumoXfaceAddCallback(&recorder, enable), ZUMO_STATUS_OK);

    const int calls = 150;
    auto caller = [this](int who) {
        std::vector<std::string> wrong;
        for (int i = 0; i < calls; ++i) {
            // A multiple of four bytes, so the peer finds the room after it.
            char command[32] = {};
            std::snprintf(command, sizeof command, "caller %d call %d", who, i);
            char response[64];
            std::memset(response, 'x', sizeof response);
            const ZumoReturn_t s = proxy->ZumoXfaceBypass(sizeof command, command, sizeof response, response);
            response[sizeof response - 1] = 0;
            if (s != ZUMO_STATUS_OK || std::string(response) != command)
                wrong.push_back(std::string(command) + " -> " + std::to_string(s) + " " + response);
        }
        return wrong;
    };
    auto first = std::async(std::launch::async, caller, 1);
    auto second = std::async(std::launch::async, caller, 2);
    for (auto* f : {&first, &second}) {
        ASSERT_EQ(f->wait_for(kt_test::ProgramBoundLeft()), std::future_status::ready);
        const std::vector<std::string> wrong = f->get();
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, first: " << wrong.front();
    }
    const uint32_t events = 4 * calls;
    ASSERT_TRUE(recorder.waitFor("modeChange 1 " + std::to_string(events - 1)));
    std::vector<std::string> seen;
    for (const std::string& line : recorder.lines())
        if (line.rfind("modeChange", 0) == 0)
            seen.push_back(line);
    ASSERT_EQ(seen.size(), events);
    for (uint32_t k = 0; k < events; ++k)
        ASSERT_EQ(seen[k], "modeChange 1 " + std::to_string(k)) << "event " << k << " lost or out of order";
}

// Between calls the caller hands the socket back to the receiver thread: an event that follows
// an answer, and one sent while no call is made at all, reach the callback object without
// waiting for a next call.
TEST_F(Scripted, EventsBetweenCallsArriveWithoutANextCall)
{
    ::setenv("CLIENT_ZUMO_TIMEOUT", "20000", 1);
    auto next = std::make_shared<std::atomic<uint32_t>>(0);
    peer.reset(new ScriptedPeer([next](const std::vector<uint8_t>& f) {
        const Call c = parse(f);
        std::vector<std::vector<uint8_t>> out;
        if (c.kind != 0)
            return out;
        const std::vector<uint8_t>& a = c.args;
        const uint32_t n = a.size() >= 4 ? word(a, 0) : 0;
        if (c.type != QODI_XFACE_BYPASS || a.size() < 8 + size_t(n) || n % 4 ||
            std::string(a.begin() + 4, a.begin() + 4 + n).rfind("QODI_VERSION ", 0) == 0) {
            out.push_back(reply(c, words({0})));
            return out;
        }
        std::vector<uint8_t> body(word(a, 1 + n / 4), 0);
        append(body, words({0}));
        out.push_back(reply(c, body));
        out.push_back(words({1, ZUMO_CB_ModeChange, 1, (*next)++}));
        return out;
    }));
    proxy.reset(new ZDIClientEnh());
    ASSERT_TRUE(proxy->Initialize(static_cast<uint32_t>(peer->port()), "127.0.0.1", "top.cpu0"));
    proxy->AnnounceVersion();
    char enable[16] = {};
    enable[ZUMO_CB_ModeChange] = 1;
    ASSERT_EQ(proxy->ZumoXfaceAddCallback(&recorder, enable), ZUMO_STATUS_OK);

    for (int round = 0; round < 20; ++round) {
        char command[16] = "ping";
        char response[16];
        ASSERT_EQ(proxy->ZumoXfaceBypass(sizeof command, command, sizeof response, response), ZUMO_STATUS_OK);
        const uint32_t trailing = next->load() - 1;
        ASSERT_TRUE(recorder.waitFor("modeChange 1 " + std::to_string(trailing)))
            << "the event after answer " << round << " waited for a next call";
        const uint32_t own = (*next)++;
        peer->send(words({1, ZUMO_CB_ModeChange, 1, own}));
        ASSERT_TRUE(recorder.waitFor("modeChange 1 " + std::to_string(own)))
            << "an event sent while no call was made, after call " << round << ", was not delivered";
    }
    std::vector<std::string> seen;
    for (const std::string& line : recorder.lines())
        if (line.rfind("modeChange", 0) == 0)
            seen.push_back(line);
    ASSERT_EQ(seen.size(), next->load());
    for (uint32_t k = 0; k < seen.size(); ++k)
        EXPECT_EQ(seen[k], "modeChange 1 " + std::to_string(k));
}

// The stall limit for one test, then the usual one again.
struct StallLimit
{
    explicit StallLimit(int milliseconds) { TCPIPConnection::setDefaultReceiveTimeout(milliseconds); }
    ~StallLimit() { TCPIPConnection::setDefaultReceiveTimeout(30000); }
};

std::vector<uint8_t> framed(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out = words({static_cast<uint32_t>(payload.size())});
    append(out, payload);
    return out;
}

// The caller reads what the socket has at once, so bytes that follow its answer in the same
// segment land in its hands: a whole event still reaches the callback object without a next
// call, and a frame begun there and never finished, or refused by its count, closes the channel
// as it would when the receiver thread reads it.
TEST_F(Scripted, WhatFollowsAnAnswerInItsSegmentIsServedWithoutANextCall)
{
    StallLimit limit(300);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> after;
        bool stays;
    };
    const Case cases[] = {
        {"an event", framed(words({1, ZUMO_CB_ModeChange, 1, 5})), true},
        {"a frame begun", words({100, 0}), false},
        {"a count past the limit", words({kZumoMaxFrameBytes + 1}), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPeer* self = nullptr;
        start(
            [&](const std::vector<uint8_t>& f) {
                const Call c = parse(f);
                if (c.type != QODI_EXEC_GETMODE || c.kind != 0)
                    return std::vector<std::vector<uint8_t>>{reply(c, words({0}))};
                std::vector<uint8_t> segment = framed(reply(c, words({1, 0})));
                append(segment, k.after);
                self->sendRaw(segment);
                return std::vector<std::vector<uint8_t>>{};
            },
            20000);
        self = peer.get();
        Recorder seen;
        char enable[16] = {};
        enable[ZUMO_CB_ModeChange] = 1;
        enable[ZUMO_CB_KillInterface] = 1;
        ASSERT_EQ(proxy->ZumoXfaceAddCallback(&seen, enable), ZUMO_STATUS_OK);
        uint32_t mode = 9;
        ASSERT_EQ(proxy->ZumoExecGetMode(&mode), ZUMO_STATUS_OK);
        EXPECT_EQ(mode, 1u);
        if (k.stays) {
            EXPECT_TRUE(seen.waitFor("modeChange 1 5")) << "the event waited for a next call";
            EXPECT_TRUE(proxy->isConnected());
        } else {
            EXPECT_TRUE(seen.waitFor("killInterface"));
            EXPECT_EQ(proxy->ZumoExecGetMode(&mode), ZUMO_STATUS_TargetNotResponding);
        }
        proxy.reset();
        peer.reset();
    }
}

// The stall limit counts from the last bytes that came, not from the frame's start: an answer
// that trickles in a byte at a time, each pause a twentieth of the limit and all of them well
// past it, is taken whole.
TEST_F(Scripted, AnAnswerThatTricklesInWithinTheStallLimitIsTaken)
{
    StallLimit limit(3000);
    ScriptedPeer* self = nullptr;
    start(
        [&](const std::vector<uint8_t>& f) {
            const Call c = parse(f);
            if (c.type != QODI_EXEC_GETMODE)
                return std::vector<std::vector<uint8_t>>{reply(c, words({0}))};
            const std::vector<uint8_t> all = framed(reply(c, words({1, 0})));
            for (size_t at = 0; at < all.size(); ++at) {
                if (at)
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                self->sendRaw(std::vector<uint8_t>(all.begin() + long(at), all.begin() + long(at + 1)));
            }
            return std::vector<std::vector<uint8_t>>{};
        },
        20000);
    self = peer.get();
    uint32_t mode = 9;
    EXPECT_EQ(proxy->ZumoExecGetMode(&mode), ZUMO_STATUS_OK);
    EXPECT_EQ(mode, 1u);
    EXPECT_TRUE(proxy->isConnected());
    // The peer's thread is done with self before it goes.
    proxy.reset();
    peer.reset();
}

} // namespace

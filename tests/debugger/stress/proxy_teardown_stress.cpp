// The remote proxy let go right after its peer sent the kill-interface callback: the proxy's
// receiver thread still serves that callback, which disconnects the client, while the debugger's
// thread destroys the proxy. Over real sockets on 127.0.0.1, no Qt and no SystemC kernel, so the
// ThreadSanitizer build runs it too.
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "tests/debugger/connection/connection_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace rezoza;
using connection_test::words;

// Every call answered with a zero word after its header (a sequenced call keeps its wrapper).
std::vector<std::vector<uint8_t>> answerAll(const std::vector<uint8_t>& f)
{
    auto word = [&](size_t i) {
        return uint32_t(f[4 * i]) | uint32_t(f[4 * i + 1]) << 8 | uint32_t(f[4 * i + 2]) << 16
               | uint32_t(f[4 * i + 3]) << 24;
    };
    if (f.size() < 8)
        return {};
    if (word(0) == ZUMO_PACKET_SEQUENCED && f.size() >= 16)
        return {words({ZUMO_PACKET_SEQUENCED, word(1), ZUMO_PACKET_CALL, word(3), 0})};
    return {words({ZUMO_PACKET_CALL, word(1), 0})};
}

TEST(ProxyTeardownStress, DestroyedWhileItsReceiverServesTheKillInterface)
{
    ::setenv("CLIENT_ZUMO_TIMEOUT", "5000", 1);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Declared first: the proxy tells its registered callback object of its end.
        connection_test::Recorder recorder;
        connection_test::ScriptedPeer peer(answerAll);
        std::unique_ptr<ZDIClientEnh> proxy(new ZDIClientEnh());
        ASSERT_TRUE(proxy->Initialize(static_cast<uint32_t>(peer.port()), "127.0.0.1", "top.cpu0"));
        char enable[16] = {};
        enable[ZUMO_CB_KillInterface] = 1;
        // The request server is bound once the peer has accepted the instance.
        ZumoReturn_t added = ZUMO_STATUS_GeneralError;
        for (int i = 0; i < 200 && added != ZUMO_STATUS_OK; ++i) {
            added = proxy->ZumoXfaceAddCallback(&recorder, enable);
            if (added != ZUMO_STATUS_OK)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(added, ZUMO_STATUS_OK);
        peer.send(words({ZUMO_PACKET_CALLBACK, ZUMO_CB_KillInterface}));
        ASSERT_TRUE(recorder.waitFor("killInterface"));
        // At once: the receiver thread is still in the callback, or has just left it.
        proxy.reset();
        EXPECT_EQ(recorder.lines(), std::vector<std::string>{"killInterface"});
    }
}

} // namespace

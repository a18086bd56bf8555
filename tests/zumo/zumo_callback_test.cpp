// The adapter's callback object: which registered debugger objects hear which callback,
// and registrations that change while a callback is being delivered.
#include <gtest/gtest.h>

#include "debug/zumo/zumo_base.h"
#include "zumo_test_support.h"

namespace {

using namespace rezoza;
using zumo_test::RecordingCallback;
using zumo_test::flags;

// Three recording clients write to one shared log beside their own lists, so a test can check the
// order of delivery across clients and not just what each of them heard.
class Callbacks : public ::testing::Test
{
protected:
    mn::ZumoBase adapter{"top.dev", nullptr};
    // Bound to an object inside the adapter, so it has to be declared after the adapter.
    mn::ZumoBase::CallbackObj& cb = adapter.getCallbackObj();
    std::vector<std::string> log;
    RecordingCallback a{"a"}, b{"b"}, c{"c"};
    void SetUp() override
    {
        a.shared = &log;
        b.shared = &log;
        c.shared = &log;
    }
};

TEST_F(Callbacks, NobodyRegisteredGivesTheDefaults)
{
    // With no one to open the file, all ones is the answer in place of a stream number.
    EXPECT_EQ(cb.appliOpen("f", "r"), 0xFFFFFFFFu);
    EXPECT_EQ(cb.appliClose(1), 0u);
    EXPECT_EQ(cb.lookupSymbol(1, "s", 0, nullptr), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(cb.bypass(1, "x", 0, nullptr), ZUMO_STATUS_OK);
    uint32_t n = 99;
    cb.appliOutput(1, 3, &n, "abc");
    // The count is not set to 0 when nobody takes the output; the caller's value stays.
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(cb.ObtainInterface("rezoza.ZumoCallbackObj2", 0, nullptr), &cb);
}

TEST_F(Callbacks, EachCallbackReachesTheRegistrationsThatEnabledIt)
{
    ASSERT_EQ(adapter.ZumoXfaceAddCallback(&a, zumo_test::allFlags().data()), ZUMO_STATUS_OK);
    ASSERT_EQ(adapter.ZumoXfaceAddCallback(&b, flags({ZUMO_CB_ModeChange, ZUMO_CB_AppliOpen}).data()), ZUMO_STATUS_OK);
    ASSERT_EQ(adapter.ZumoXfaceAddCallback(&c, flags({ZUMO_CB_String, ZUMO_CB_Refresh}).data()), ZUMO_STATUS_OK);
    // Both a and b enabled this callback, but a was registered first and b must not appear for it
    // in the log.
    EXPECT_EQ(cb.appliOpen("file", "r"), 1u); // the first enabled only
    adapter.signalRun();
    adapter.signalMessage("hello");
    cb.refresh(4);
    cb.reset(0);
    adapter.signalKillInterface();
    adapter.signalBreakpointHit(12);
    // Every other callback here goes to all clients that enabled it, in the order of registration:
    // the mode change reaches a and then b, and c is skipped.
    EXPECT_EQ(log, std::vector<std::string>({"a: appliOpen file", "a: modeChange 1 0", "b: modeChange 1 0",
                                             "a: doString hello", "c: doString hello", "a: refresh 4",
                                             "c: refresh 4", "a: reset 0", "a: killInterface", "a: modeChange 2 12",
                                             "b: modeChange 2 12"}));
}

TEST_F(Callbacks, ApplicationOutputFallsBackToStringListeners)
{
    adapter.ZumoXfaceAddCallback(&a, flags({ZUMO_CB_String}).data());
    uint32_t n = 0;
    // Stream 3 is dropped even for the string listener, so the fallback does not widen the
    // accepted streams.
    cb.appliOutput(3, 2, &n, "hi"); // only streams 1 and 2
    EXPECT_TRUE(log.empty());
    const char text[] = {'o', 'u', 't', 'X'}; // not terminated: exactly count bytes are taken
    cb.appliOutput(2, 3, &n, text);
    EXPECT_EQ(log, std::vector<std::string>({"a: doString out"}));
    EXPECT_EQ(n, 3u);
    // As soon as one client enables application output, the string listener a no longer gets it;
    // otherwise the text would be reported twice.
    adapter.ZumoXfaceAddCallback(&b, flags({ZUMO_CB_AppliOutput}).data());
    log.clear();
    cb.appliOutput(1, 2, &n, "ok");
    EXPECT_EQ(log, std::vector<std::string>({"b: appliOutput 1 ok"}));
}

TEST_F(Callbacks, LookupStopsAtTheFirstSuccessBypassKeepsTheLastFailure)
{
    a.lookupResult = ZUMO_STATUS_CmdNotSupported;
    b.lookupResult = ZUMO_STATUS_OK;
    c.lookupResult = ZUMO_STATUS_ArgNotSupported;
    a.bypassResult = ZUMO_STATUS_ArgNotSupported;
    b.bypassResult = ZUMO_STATUS_OK;
    for (RecordingCallback* r : {&a, &b, &c})
        adapter.ZumoXfaceAddCallback(r, zumo_test::allFlags().data());
    EXPECT_EQ(cb.lookupSymbol(3, "sym", 0, nullptr), ZUMO_STATUS_OK);
    // Must be checked before the bypass call, which does not stop at a success and would reach c
    // as well.
    EXPECT_TRUE(c.calls.empty());
    // The success of b, asked after a, does not cover up the failure a reported.
    EXPECT_EQ(cb.bypass(3, "cmd", 0, nullptr), ZUMO_STATUS_ArgNotSupported);
}

TEST_F(Callbacks, RegisteringAgainReplacesFlagsRemovingUnknownIsRefused)
{
    adapter.ZumoXfaceAddCallback(&a, flags({ZUMO_CB_Reset}).data());
    adapter.ZumoXfaceAddCallback(&b, flags({ZUMO_CB_Reset}).data());
    // A second registration of the same object replaces its flags and adds no entry: the count
    // stays at 2, and a hears the tick but no longer the reset.
    adapter.ZumoXfaceAddCallback(&a, flags({ZUMO_CB_CycleTick}).data());
    EXPECT_EQ(cb.registrationCount(), 2u);
    cb.reset(1);
    cb.cycleTick();
    EXPECT_EQ(log, std::vector<std::string>({"b: reset 1", "a: cycleTick"}));
    EXPECT_EQ(adapter.ZumoXfaceRemoveCallback(&c), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoXfaceRemoveCallback(nullptr), ZUMO_STATUS_ArgNotSupported);
    EXPECT_EQ(adapter.ZumoXfaceAddCallback(nullptr, flags({}).data()), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoXfaceAddCallback(&c, nullptr), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoXfaceRemoveCallback(&a), ZUMO_STATUS_OK);
    EXPECT_EQ(cb.registrationCount(), 1u);
}

TEST_F(Callbacks, ARegistrationMayChangeFromInsideACallback)
{
    // a removes itself and b, and registers c: b is not called, c first hears the next one.
    a.during = [&] {
        // Runs inside a's own mode change, while the adapter is still walking the registrations.
        // Delivery must therefore cope with entries vanishing and appearing under it.
        adapter.ZumoXfaceRemoveCallback(&a);
        adapter.ZumoXfaceRemoveCallback(&b);
        adapter.ZumoXfaceAddCallback(&c, flags({ZUMO_CB_ModeChange}).data());
    };
    adapter.ZumoXfaceAddCallback(&a, flags({ZUMO_CB_ModeChange}).data());
    adapter.ZumoXfaceAddCallback(&b, flags({ZUMO_CB_ModeChange}).data());
    adapter.signalStop();
    // b was registered when the delivery began and is still skipped, because a removed client may
    // already be gone by its turn.
    EXPECT_EQ(log, std::vector<std::string>({"a: modeChange 0 0"}));
    EXPECT_EQ(cb.registrationCount(), 1u);
    adapter.signalResetDone();
    // The finished reset is reported as mode 5, and c, now the sole registration, hears it.
    EXPECT_EQ(log.back(), "c: modeChange 5 0");
}

TEST_F(Callbacks, RefreshSignalledWithoutAStoppedEngineReachesNobody)
{
    adapter.ZumoXfaceAddCallback(&a, zumo_test::allFlags().data());
    adapter.signalRefresh(1); // no engine tells the mode, so it is not known to be stopped
    EXPECT_TRUE(a.calls.empty());
}

} // namespace

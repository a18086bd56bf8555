#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_semihosting.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using vantortest::resultText;
using Semi = VantorInstanceSemihosting;

std::string text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The client side of the semihosting streams: records each event as "<source> <fields>", then
// runs the hook for that stream (which may call back into the target) and answers.
struct Sink
{
    std::map<uint64_t, std::string> sourceOfStream;
    std::vector<std::string> events;
    std::map<std::string, VantorValue> lastData;
    std::function<void(uint64_t esId)> hook;

    void callback(VantorReceivedRequest& req)
    {
        uint64_t esId = 0;
        req.getArg(VantorU64JsonKey("esId"), esId);
        VantorValueMap fields;
        req.getArg(VantorU64JsonKey("fields"), fields);
        std::string line = sourceOfStream[esId];
        for (const auto& f : fields) {
            if (f.first == "DATA") {
                lastData[sourceOfStream[esId]] = f.second;
                line += std::string(" DATA:") + f.second.typeName();
                continue;
            }
            line += " " + f.first + "=" + f.second.toString();
        }
        events.push_back(line);
        if (hook)
            hook(esId);
        req.respondVoid();
    }
};

class SemihostingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.decoder().registerFunction(&sink, "sink_event", &Sink::callback, "{}");
        semi = target.getBuilder()->getSemihostingService();
    }
    // The stream's esId, or the error code of its creation (as a negative number).
    int64_t stream(const std::string& source, bool syncEc = false, bool disable = false)
    {
        EventSourceInfo* info = target.getBuilder()->getEventService()->findEventSource(source);
        if (!info)
            return -1;
        VantorCallContext ctx;
        VantorErrorCode rc = callJson(client, ctx, target.getInstanceId(), "eventStream_create",
                                      "{\"evSrcId\": " + std::to_string(info->evSrcId) + ", \"ecInstId\": " +
                                          std::to_string(client.getInstanceId()) + ", \"ecFunc\": \"sink_event\"" +
                                          (syncEc ? ", \"syncEc\": true" : "") + (disable ? ", \"disable\": true" : "") +
                                          "}");
        if (rc != E_ok) {
            lastError = ctx.errorMessage;
            return -int64_t(rc);
        }
        VantorU64JsonReader r = ctx.result;
        uint64_t esId = 0;
        r.openObject().readMember(VantorU64JsonKey("esId"), esId);
        std::string shortName = source.substr(std::string("VANTOR_SEMIHOSTING_").size());
        sink.sourceOfStream[esId] = shortName;
        return int64_t(esId);
    }
    VantorErrorCode call(const std::string& method, const std::string& params, std::string* message = nullptr)
    {
        VantorCallContext ctx;
        VantorErrorCode rc = callJson(client, ctx, target.getInstanceId(), method, params);
        if (message)
            *message = rc == E_ok ? resultText(ctx) : ctx.errorMessage;
        return rc;
    }
    VantorErrorCode provide(uint64_t fDes, const std::string& bytes, int64_t size = -1)
    {
        VantorCallContext ctx;
        ctx.beginRequest("semihosting_provideInputData", target.getInstanceId());
        ctx.encoder.params().addMember("fDes").putU64(fDes);
        ctx.encoder.params().addMember("data").putByteArray(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                             bytes.size());
        if (size >= 0)
            ctx.encoder.params().addMember("size").putU64(uint64_t(size));
        ctx.encoder.finishMessage();
        client.client().callAndWait(ctx);
        return ctx.errorCode;
    }
    std::vector<std::string> sourceNames()
    {
        std::string list;
        EXPECT_EQ(call("event_getEventSources", "{}", &list), E_ok);
        std::vector<std::string> names;
        for (std::size_t p = list.find("\"name\":\""); p != std::string::npos; p = list.find("\"name\":\"", p + 1)) {
            std::size_t b = p + 8;
            std::string name = list.substr(b, list.find('"', b) - b);
            if (name.find("VANTOR_SEMIHOSTING_") == 0)
                names.push_back(name);
        }
        return names;
    }

    hob::vantor_transport hub;
    VantorInstance target{&hub, "component.cpu"};
    VantorInstance client{&hub, "component.debugger"};
    Sink sink;
    Semi* semi = nullptr;
    std::string lastError;
};

TEST_F(SemihostingTest, SourcesFunctionsAndTheExtensionAreDeclaredOnce)
{
    EXPECT_EQ(semi, target.getBuilder()->getSemihostingService());
    EXPECT_EQ(semi->logger().getName(), "component.cpu");
    EXPECT_EQ(sourceNames(), (std::vector<std::string>{"VANTOR_SEMIHOSTING_INPUT_REQUEST",
                                                       "VANTOR_SEMIHOSTING_INPUT_UNBLOCKED",
                                                       "VANTOR_SEMIHOSTING_OUTPUT", "VANTOR_SEMIHOSTING_CALL"}));
    EXPECT_FALSE(target.decoder().hasFunction("semihosting_return"));
    std::string message;
    EXPECT_EQ(call("semihosting_return", "{\"retval\": 1}", &message), E_function_not_supported_by_instance);

    semi->enableCallExtension();
    semi->enableCallExtension();
    EXPECT_EQ(semi->callState(), Semi::Idle);
    EXPECT_EQ(sourceNames().size(), 5u);
    EXPECT_EQ(sourceNames().back(), "VANTOR_SEMIHOSTING_CALL_EXTENSION");
    EXPECT_TRUE(target.decoder().hasFunction("semihosting_notImplemented"));

    std::string source;
    EXPECT_EQ(call("event_getEventSource", "{\"name\": \"VANTOR_SEMIHOSTING_OUTPUT\"}", &source), E_ok);
    EXPECT_NE(source.find("\"options\":{\"useByteArray\":{\"type\":\"bool\""), std::string::npos) << source;
    EXPECT_NE(source.find("\"name\":\"SIZE\",\"type\":\"uint\",\"size\":8"), std::string::npos) << source;
    std::string request;
    EXPECT_EQ(call("event_getEventSource", "{\"name\": \"VANTOR_SEMIHOSTING_INPUT_REQUEST\"}", &request), E_ok);
    EXPECT_NE(request.find("\"hasSideEffects\":true"), std::string::npos) << request;

    // A service with an event service but no instance declares and registers nothing.
    std::size_t before = target.getBuilder()->getEventService()->eventSourceCount();
    Semi unattached(nullptr, target.getBuilder()->getEventService());
    EXPECT_EQ(target.getBuilder()->getEventService()->eventSourceCount(), before);
    EventSourceInfo foreign;
    foreign.evSrcId = 999;
    EventStream* out = nullptr;
    EXPECT_EQ(semi->createEventStream(foreign, out), E_unknown_event_source);
    EXPECT_EQ(out, nullptr);
}

TEST_F(SemihostingTest, StreamsTakeTheByteArrayOptionAndDisableTwice)
{
    int64_t es = stream("VANTOR_SEMIHOSTING_OUTPUT");
    ASSERT_GE(es, 0);
    std::string message;
    std::string esArg = "{\"esId\": " + std::to_string(es);
    EXPECT_EQ(call("eventStream_setOptions", esArg + ", \"options\": {\"foo\": 1}}", &message),
              E_unsupported_option_name);
    EXPECT_EQ(message, "Unknown option 'foo'");

    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_TRUE(semi->writeOutput(1, hello, 5));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0], "OUTPUT DATA:ByteArray FDES=0x1 SIZE=0x5");
    EXPECT_EQ(text(sink.lastData["OUTPUT"].getAsByteArray()), "hello");

    // "false" and a text that is no boolean both switch to word arrays; "true" switches back.
    struct Case
    {
        const char* value;
        const char* kind;
    } cases[] = {{"\"false\"", "U64Array"}, {"true", "ByteArray"}, {"\"maybe\"", "U64Array"}};
    for (const Case& c : cases) {
        EXPECT_EQ(call("eventStream_setOptions", esArg + ", \"options\": {\"useByteArray\": " + c.value + "}}"), E_ok);
        EXPECT_TRUE(semi->writeOutput(2, hello, 5));
        EXPECT_EQ(sink.events.back(), std::string("OUTPUT DATA:") + c.kind + " FDES=0x2 SIZE=0x5") << c.value;
    }
    EXPECT_EQ(sink.lastData["OUTPUT"].getAsU64Array(), std::vector<uint64_t>{0x6f6c6c6568ull});
    const uint8_t nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    semi->writeOutput(2, nine, 9);
    EXPECT_EQ(sink.lastData["OUTPUT"].getAsU64Array(), (std::vector<uint64_t>{0x0807060504030201ull, 9}));

    // Size 0 with a listener: true and no event; disabling twice is fine; then nobody listens.
    std::size_t n = sink.events.size();
    EXPECT_TRUE(semi->writeOutput(1, hello, 0));
    EXPECT_EQ(sink.events.size(), n);
    EXPECT_EQ(call("eventStream_disable", esArg + "}"), E_ok);
    EXPECT_EQ(call("eventStream_disable", esArg + "}"), E_ok);
    EXPECT_FALSE(semi->writeOutput(1, hello, 5));
    EXPECT_FALSE(semi->writeOutput(1, hello, 0));
    EXPECT_EQ(sink.events.size(), n);
}

TEST_F(SemihostingTest, BufferedInputIsReadLineByLineOrRawWithoutAskingAnyone)
{
    ASSERT_GE(stream("VANTOR_SEMIHOSTING_INPUT_REQUEST"), 0);
    ASSERT_EQ(provide(0, "ab\ncd"), E_ok);
    EXPECT_EQ(text(semi->readInput(0, 0, 0)), "ab\n");
    EXPECT_EQ(text(semi->readInput(0, 0, 0)), "cd");
    EXPECT_TRUE(sink.events.empty());

    struct Case
    {
        uint64_t maxSize;
        uint64_t flags;
        const char* first;
    } cases[] = {
        {0, Semi::ReadRaw, "ab\ncd"},
        {3, Semi::ReadRaw, "ab\n"},
        {2, 0, "ab"},
        {0, Semi::ReadRaw | 0xF0, "ab\ncd"},  // unknown bits are ignored
    };
    for (const Case& c : cases) {
        ASSERT_EQ(provide(5, "ab\ncd"), E_ok);
        EXPECT_EQ(text(semi->readInput(5, c.maxSize, c.flags)), c.first) << c.maxSize << " " << c.flags;
        semi->readInput(5, 0, Semi::ReadRaw | Semi::ReadBufferedOnly);  // drain
    }
    EXPECT_TRUE(sink.events.empty());

    // Size trims the bytes; a raw word gives eight bytes; descriptors nobody reads keep theirs.
    VantorCallContext words;
    words.beginRequest("semihosting_provideInputData", target.getInstanceId());
    words.encoder.params().addMember("fDes").putU64(7);
    words.encoder.params().addMember("data").putU64Array(std::vector<uint64_t>{0x3837363534333231ull});
    words.encoder.params().addMember("size").putU64(3);
    words.encoder.finishMessage();
    client.client().callAndWait(words);
    EXPECT_EQ(words.errorCode, E_ok);
    EXPECT_EQ(provide(8, "xyz", 10), E_ok);
    EXPECT_EQ(text(semi->readInput(7, 0, Semi::ReadRaw | Semi::ReadBufferedOnly)), "123");
    EXPECT_EQ(text(semi->readInput(8, 0, Semi::ReadRaw | Semi::ReadBufferedOnly)), "xyz");

    std::string message;
    EXPECT_EQ(call("semihosting_provideInputData", "{\"fDes\": 0}", &message), E_missing_mandatory_argument);
    EXPECT_EQ(message, "Missing mandatory argument.");
    EXPECT_EQ(call("semihosting_provideInputData", "{\"fDes\": 0, \"data\": \"text\"}", &message),
              E_argument_type_mismatch);
    EXPECT_NE(message.find("Expected ByteArray but got String"), std::string::npos) << message;
    EXPECT_EQ(call("semihosting_provideInputData", "{\"data\": [1]}"), E_missing_mandatory_argument);
    EXPECT_TRUE(semi->readInput(0, 0, Semi::ReadBufferedOnly).empty());
}

TEST_F(SemihostingTest, EmptyQueuesAskTheClientsAndBlockingReadsWaitForTheirAnswer)
{
    // Nobody to ask: a blocking read returns at once with nothing.
    EXPECT_TRUE(semi->readInput(0, 0, 0).empty());

    int64_t request = stream("VANTOR_SEMIHOSTING_INPUT_REQUEST", true);
    int64_t unblocked = stream("VANTOR_SEMIHOSTING_INPUT_UNBLOCKED");
    ASSERT_GE(request, 0);
    ASSERT_GE(unblocked, 0);

    EXPECT_TRUE(semi->readInput(3, 16, Semi::ReadNonBlocking).empty());
    EXPECT_EQ(sink.events, (std::vector<std::string>{"INPUT_REQUEST FDES=0x3 NONBLOCK=true SIZEHINT=0x10",
                                                     "INPUT_UNBLOCKED FDES=0x3"}));
    // Buffered-only never asks.
    sink.events.clear();
    EXPECT_TRUE(semi->readInput(3, 16, Semi::ReadBufferedOnly).empty());
    EXPECT_TRUE(sink.events.empty());

    // Input given from within the request callback is read, even without blocking.
    sink.hook = [&](uint64_t esId) {
        if (int64_t(esId) == request)
            provide(3, "typed\nmore");
    };
    EXPECT_EQ(text(semi->readInput(3, 0, Semi::ReadNonBlocking)), "typed\n");
    EXPECT_EQ(text(semi->readInput(3, 0, 0)), "more");  // buffered: no event
    EXPECT_EQ(sink.events.size(), 2u);

    // A blocking raw read says RAW and waits for the answer; empty data ends the wait.
    sink.events.clear();
    EXPECT_EQ(text(semi->readInput(3, 4, Semi::ReadRaw)), "type");
    EXPECT_EQ(sink.events[0], "INPUT_REQUEST FDES=0x3 RAW=true SIZEHINT=0x4");
    semi->readInput(3, 0, Semi::ReadRaw | Semi::ReadBufferedOnly);
    sink.events.clear();
    sink.hook = [&](uint64_t esId) {
        if (int64_t(esId) == request)
            provide(3, "");
    };
    EXPECT_TRUE(semi->readInput(3, 0, 0).empty());
    EXPECT_EQ(sink.events, (std::vector<std::string>{"INPUT_REQUEST FDES=0x3 SIZEHINT=0x0", "INPUT_UNBLOCKED FDES=0x3"}));
}

TEST_F(SemihostingTest, BlockingReadsEndByInputFromAnotherThreadOrByUnblocking)
{
    ASSERT_GE(stream("VANTOR_SEMIHOSTING_INPUT_REQUEST"), 0);
    // An unblock issued before the read starts waiting is dropped: the read waits for the input.
    semi->unblockInput();
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        VantorInstance typist(&hub, "component.typist");
        VantorCallContext ctx;
        ctx.beginRequest("semihosting_provideInputData", target.getInstanceId());
        ctx.encoder.params().addMember("fDes").putU64(0);
        ctx.encoder.params().addMember("data").putByteArray(reinterpret_cast<const uint8_t*>("late\n"), 5);
        ctx.encoder.finishMessage();
        typist.client().callAndWait(ctx);
    });
    EXPECT_EQ(text(semi->readInput(0, 0, 0)), "late\n");
    late.join();

    std::thread unblocker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        semi->unblockInput();
    });
    EXPECT_TRUE(semi->readInput(0, 0, 0).empty());
    unblocker.join();
}

TEST_F(SemihostingTest, CallsAreReportedAndOfferedToExtensionClientsInTurn)
{
    ASSERT_GE(stream("VANTOR_SEMIHOSTING_CALL"), 0);
    Semi::SemihostingCallResult r = semi->performSemihostingCall(4, 0x1000);
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(sink.events, std::vector<std::string>{"CALL OPERATION=0x4 PARAMETER=0x1000"});
    EXPECT_EQ(semi->callState(), Semi::NoExtension);

    semi->enableCallExtension();
    // Without syncEc an extension stream cannot be enabled.
    EXPECT_EQ(stream("VANTOR_SEMIHOSTING_CALL_EXTENSION"), -int64_t(E_error_enabling_event_stream));
    EXPECT_EQ(lastError, "Failed to enable event stream for event 'VANTOR_SEMIHOSTING_CALL_EXTENSION'");
    sink.events.clear();
    r = semi->performSemihostingCall(5, 6);
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(semi->callState(), Semi::Idle);

    int64_t first = stream("VANTOR_SEMIHOSTING_CALL_EXTENSION", true);
    int64_t second = stream("VANTOR_SEMIHOSTING_CALL_EXTENSION", true);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::map<int64_t, std::string> answers;
    std::map<int64_t, int> seen;
    sink.hook = [&](uint64_t esId) {
        int64_t es = int64_t(esId);
        if (es != first && es != second)
            return;
        ++seen[es];
        const std::string& a = answers[es];
        if (a == "notImplemented")
            EXPECT_EQ(call("semihosting_notImplemented", "{}"), E_ok);
        else if (!a.empty()) {
            EXPECT_EQ(call("semihosting_return", "{\"retval\": " + a + "}"), E_ok);
        }
    };
    struct Case
    {
        const char* first;
        const char* second;
        bool handled;
        uint64_t value;
        int secondEvents;
    } cases[] = {
        {"notImplemented", "42", true, 42, 1},
        {"notImplemented", "notImplemented", false, 0, 1},
        {"7", "42", true, 7, 0},
    };
    for (const Case& c : cases) {
        answers = {{first, c.first}, {second, c.second}};
        seen.clear();
        sink.events.clear();
        r = semi->performSemihostingCall(0x18, 0x20);
        EXPECT_EQ(r.handled, c.handled) << c.first << c.second;
        EXPECT_EQ(r.value, c.value) << c.first << c.second;
        EXPECT_EQ(seen[first], 1);
        EXPECT_EQ(seen[second], c.secondEvents);
        EXPECT_EQ(sink.events.front(), "CALL OPERATION=0x18 PARAMETER=0x20");
        EXPECT_EQ(semi->callState(), Semi::Idle);
    }

    // Out of turn answers change nothing.
    std::string message;
    EXPECT_EQ(call("semihosting_return", "{\"retval\": 1}", &message), E_invalid_context);
    EXPECT_EQ(message, "Unprompted semihosting_return() call.");
    EXPECT_EQ(call("semihosting_notImplemented", "{}", &message), E_invalid_context);
    EXPECT_EQ(message, "Unprompted semihosting_notImplemented() call.");
    EXPECT_EQ(semi->callState(), Semi::Idle);
}

TEST_F(SemihostingTest, CallsInProgressRefuseNestingStreamChangesAndLateAnswersAreAwaited)
{
    semi->enableCallExtension();
    int64_t calls = stream("VANTOR_SEMIHOSTING_CALL", true);
    int64_t ext = stream("VANTOR_SEMIHOSTING_CALL_EXTENSION", true);
    int64_t idle = stream("VANTOR_SEMIHOSTING_CALL_EXTENSION", true, true);
    ASSERT_GE(idle, 0);
    std::vector<std::string> seen;
    std::thread later;
    sink.hook = [&](uint64_t esId) {
        std::string message;
        if (int64_t(esId) == calls) {
            // The call event comes before any extension client is asked: answers are out of turn.
            call("semihosting_return", "{\"retval\": 3}", &message);
            seen.push_back("call: " + message);
            return;
        }
        try {
            semi->performSemihostingCall(1, 2);
        } catch (const VantorInternalError& e) {
            seen.push_back("nested: " + e.getMessage());
        }
        call("eventStream_enable", "{\"esId\": " + std::to_string(idle) + "}", &message);
        seen.push_back("enable: " + message);
        call("eventStream_destroy", "{\"esId\": " + std::to_string(ext) + "}", &message);
        seen.push_back("destroy: " + message);
        // Answer later, from elsewhere: the call waits for it.
        later = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            VantorInstance other(&hub, "component.other");
            VantorCallContext ctx;
            callJson(other, ctx, target.getInstanceId(), "semihosting_return", "{\"retval\": 99}");
        });
    };
    Semi::SemihostingCallResult r = semi->performSemihostingCall(0x10, 0);
    later.join();
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.value, 99u);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "call: Unprompted semihosting_return() call.",
                        "nested: Cannot perform a semihosting call while another semihosting call is in progress.",
                        "enable: Failed to enable event stream.",
                        "destroy: Failed to disable event stream (event source VANTOR_SEMIHOSTING_CALL_EXTENSION)"}));
    EXPECT_EQ(semi->callState(), Semi::Idle);

    // Between calls the streams change freely. A return without retval, or with a value of the
    // wrong type, is refused and answers nothing: the call waits for the client's next answer.
    sink.hook = [&](uint64_t esId) {
        if (int64_t(esId) != ext)
            return;
        EXPECT_EQ(call("semihosting_return", "{}"), E_missing_mandatory_argument);
        EXPECT_EQ(semi->callState(), Semi::WaitingForClient);
        EXPECT_EQ(call("semihosting_return", "{\"retval\": \"five\"}"), E_argument_type_mismatch);
        EXPECT_EQ(semi->callState(), Semi::WaitingForClient);
        EXPECT_EQ(call("semihosting_return", "{\"retval\": 5}"), E_ok);
    };
    r = semi->performSemihostingCall(0x10, 0);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.value, 5u);
    EXPECT_EQ(call("eventStream_destroy", "{\"esId\": " + std::to_string(ext) + "}"), E_ok);
    sink.hook = nullptr;
    r = semi->performSemihostingCall(0x10, 0);
    EXPECT_FALSE(r.handled);
}

TEST(SemihostingTeardownTest, StreamsLeftOpenOutliveTheServiceSafely)
{
    hob::vantor_transport hub;
    VantorInstance client(&hub, "component.debugger");
    Sink sink;
    client.decoder().registerFunction(&sink, "sink_event", &Sink::callback, "{}");
    {
        VantorInstance target(&hub, "component.cpu");
        Semi* semi = target.getBuilder()->getSemihostingService();
        semi->enableCallExtension();
        VantorInstanceEvent* events = target.getBuilder()->getEventService();
        for (const char* name : {"VANTOR_SEMIHOSTING_OUTPUT", "VANTOR_SEMIHOSTING_CALL_EXTENSION",
                                 "VANTOR_SEMIHOSTING_INPUT_REQUEST"}) {
            for (bool disable : {false, true}) {
                VantorCallContext ctx;
                EXPECT_EQ(callJson(client, ctx, target.getInstanceId(), "eventStream_create",
                                   "{\"evSrcId\": " + std::to_string(events->findEventSource(name)->evSrcId) +
                                       ", \"ecInstId\": " + std::to_string(client.getInstanceId()) +
                                       ", \"ecFunc\": \"sink_event\", \"syncEc\": true" +
                                       (disable ? ", \"disable\": true" : "") + "}"),
                          E_ok);
            }
        }
        const uint8_t x = 'x';
        EXPECT_TRUE(semi->writeOutput(1, &x, 1));
    }
    EXPECT_EQ(sink.events.size(), 1u);
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs f on a thread of its own and waits for its result: the deadline is a safety net that
// turns a hang into a failure, not the measure of the test.
template <class F>
auto withinDeadline(F f) -> decltype(f())
{
    auto result = std::async(std::launch::async, f);
    if (result.wait_for(kt_test::ProgramBoundLeft()) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting after 30 s";
        std::quick_exit(1);
    }
    return result.get();
}

// A client instance of its own, which a test can make go away.
struct LeavingClient
{
    Sink sink;
    std::unique_ptr<VantorInstance> inst;
    LeavingClient(hob::vantor_transport& hub, const char* name) : inst(new VantorInstance(&hub, name))
    {
        inst->decoder().registerFunction(&sink, "sink_event", &Sink::callback, "{}");
    }
    int64_t stream(VantorInstance& target, const std::string& source, bool syncEc)
    {
        EventSourceInfo* info = target.getBuilder()->getEventService()->findEventSource(source);
        VantorCallContext ctx;
        if (callJson(*inst, ctx, target.getInstanceId(), "eventStream_create",
                     "{\"evSrcId\": " + std::to_string(info->evSrcId) + ", \"ecInstId\": " +
                         std::to_string(inst->getInstanceId()) + ", \"ecFunc\": \"sink_event\"" +
                         (syncEc ? ", \"syncEc\": true" : "") + "}") != E_ok)
            return -1;
        uint64_t esId = 0;
        VantorU64JsonReader r = ctx.result;
        r.openObject().readMember(VantorU64JsonKey("esId"), esId);
        return int64_t(esId);
    }
};

TEST_F(SemihostingTest, ExtensionEventsThatReachNoClientEndTheCallUnhandled)
{
    semi->enableCallExtension();
    // The client's ranges hold the call's event back: nobody will answer it.
    int64_t ranged = stream("VANTOR_SEMIHOSTING_CALL_EXTENSION", true);
    ASSERT_GE(ranged, 0);
    ASSERT_EQ(call("eventStream_setTraceRanges", "{\"esId\": " + std::to_string(ranged) +
                                                     ", \"ranges\": [256, 511, 18446744073709551615], \"aspect\": "
                                                     "\"OPERATION\"}"),
              E_ok);
    Semi::SemihostingCallResult r = withinDeadline([&] { return semi->performSemihostingCall(4, 0); });
    EXPECT_FALSE(r.handled);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(semi->callState(), Semi::Idle);
    // Within the ranges the client is asked as usual.
    sink.hook = [&](uint64_t) { call("semihosting_return", "{\"retval\": 9}"); };
    r = withinDeadline([&] { return semi->performSemihostingCall(0x180, 0); });
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.value, 9u);
    ASSERT_EQ(call("eventStream_destroy", "{\"esId\": " + std::to_string(ranged) + "}"), E_ok);

    // The client that made the stream has gone before the call: its event cannot be delivered.
    LeavingClient gone(hub, "component.gone");
    ASSERT_GE(gone.stream(target, "VANTOR_SEMIHOSTING_CALL_EXTENSION", true), 0);
    gone.inst.reset();
    r = withinDeadline([&] { return semi->performSemihostingCall(5, 6); });
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(semi->callState(), Semi::Idle);
}

TEST_F(SemihostingTest, WaitsForAClientEndWhenItGoesAwayAndDoNotSpin)
{
    semi->enableCallExtension();
    // The client takes the call, returns from its callback without answering, and goes away.
    LeavingClient leaving(hub, "component.leaving");
    ASSERT_GE(leaving.stream(target, "VANTOR_SEMIHOSTING_CALL_EXTENSION", true), 0);
    std::thread away;
    leaving.sink.hook = [&](uint64_t) {
        away = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            leaving.inst.reset();
        });
    };
    double cpu = 0;
    Semi::SemihostingCallResult r = withinDeadline([&] {
        double before = threadCpuMs();
        Semi::SemihostingCallResult result = semi->performSemihostingCall(0x18, 0x20);
        cpu = threadCpuMs() - before;
        return result;
    });
    away.join();
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(leaving.sink.events.size(), 1u);
    EXPECT_EQ(semi->callState(), Semi::Idle);
    // Waiting 300 ms by polling would have cost about as much CPU time.
    EXPECT_LT(cpu, 150.0);

    // A blocking read whose only asked client goes away ends with nothing.
    LeavingClient reader(hub, "component.reader");
    ASSERT_GE(reader.stream(target, "VANTOR_SEMIHOSTING_INPUT_REQUEST", false), 0);
    std::thread readerAway([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.inst.reset();
    });
    std::vector<uint8_t> got = withinDeadline([&] {
        double before = threadCpuMs();
        std::vector<uint8_t> bytes = semi->readInput(0, 0, 0);
        cpu = threadCpuMs() - before;
        return bytes;
    });
    readerAway.join();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(reader.sink.events.size(), 1u);
    EXPECT_LT(cpu, 150.0);
}

} // namespace

// Arguments as a handler reads them from the request it serves: the argument error codes its
// caller receives, optional arguments that leave the destination alone, and lists and maps.
#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_services.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vantor::r0main;

// A request "f" to instance 1 whose params are instId followed by the members of paramsJson.
std::vector<uint64_t> requestWords(const std::string& paramsJson)
{
    // The JSON text is first turned into encoded words and then copied member by member into the
    // params that beginRequest has opened. This way the cases can be written as plain JSON and
    // still reach the handler in the real message format.
    VantorU64JsonWriter w;
    VantorU64JsonEncoder e = VantorU64JsonWriter::beginRequest(w, "f", 1);
    std::vector<uint64_t> params = vantortest::fromJson(paramsJson);
    VantorU64JsonReader r(params);
    VantorU64JsonObjectReader o = r.openObject();
    std::string name;
    VantorValue value;
    while (o.readNextMember(name, value))
        e.params().addMember(name).putValue(value);
    // Ends the message before its words are copied out.
    e.finishMessage();
    return w.toVector();
}

// "ok", or the code, message and data of the argument error raised.
std::string outcome(const std::string& paramsJson, const std::function<void(VantorReceivedRequest&)>& read)
{
    // parse is given a pointer to these words, so they stay alive in this scope until read has
    // finished with the request.
    std::vector<uint64_t> words = requestWords(paramsJson);
    VantorReceivedRequest req;
    req.parse(words.data(), words.size());
    try {
        read(req);
    } catch (const VantorErrorExceptionString& e) {
        return errorCodeToString(e.getErrorCode()) + " " + e.getMessage() + " " + e.getData();
    }
    return "ok";
}

TEST(RequestArgsTest, MissingAndMistypedArgumentsGetTheArgumentCodes)
{
    // The reading lambdas share these destinations by reference. The closing checks on id and stop
    // therefore show what the last case stored, as the first case fails before it can set id.
    uint64_t id = 0;
    std::string name;
    bool stop = false;
    const struct {
        const char* params;
        std::function<void(VantorReceivedRequest&)> read;
        const char* expected;
    } cases[] = {
        {"{}", [&](VantorReceivedRequest& r) { r.getArg(VantorU64JsonKey("rscId"), id); },
         "E_missing_mandatory_argument Missing mandatory argument. {name:\"rscId\"}"},
        {"{\"name\": 3}", [&](VantorReceivedRequest& r) { r.getArg(VantorU64JsonKey("name"), name); },
         "E_argument_type_mismatch Value is not a string. {name:\"name\"}"},
        {"{\"stop\": 2}", [&](VantorReceivedRequest& r) { r.getOptionalArg(VantorU64JsonKey("stop"), stop); },
         "E_argument_type_mismatch Cannot convert value to bool. {name:\"stop\"}"},
        {"{\"list\": [\"a\", 1]}",
         [&](VantorReceivedRequest& r) {
             // One element of the wrong type fails the whole list, and the error names the
             // argument, not the position of the element.
             std::vector<std::string> list;
             r.getOptionalArg(VantorU64JsonKey("list"), list);
         },
         "E_argument_type_mismatch Value is not a string. {name:\"list\"}"},
        {"{\"streams\": [{\"esId\": 1}, {\"esId\": \"x\"}]}",
         [&](VantorReceivedRequest& r) {
             // For a list of records the error names the path to the member, "streams.esId",
             // because the second record holds a string where a number belongs.
             std::vector<EventStreamInfo> list;
             r.getArg(VantorU64JsonKey("streams"), list);
         },
         "E_argument_type_mismatch Cannot convert non-numeric type to Number. {name:\"streams.esId\"}"},
        {"{\"rscId\": 4, \"stop\": 1}",
         [&](VantorReceivedRequest& r) {
             r.getArg(VantorU64JsonKey("rscId"), id);
             r.getOptionalArg(VantorU64JsonKey("stop"), stop);
         },
         "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.params, c.read), c.expected) << c.params;
    // In the last case the number 1 was accepted as true for stop, while the earlier case shows
    // that 2 is a type mismatch.
    EXPECT_EQ(id, 4u);
    EXPECT_TRUE(stop);
}

TEST(RequestArgsTest, OptionalArgumentsListsAndMaps)
{
    std::vector<uint64_t> words = requestWords(
        "{\"map\": {\"a\": 1, \"b\": true, \"a\": \"last\"}, \"streams\": [{\"esId\": 1}, {}, {\"esId\": 3}], "
        "\"counterMode\": {\"overflowTrace\": true}}");
    VantorReceivedRequest req;
    req.parse(words.data(), words.size());

    // Starts as true so that an absent argument that was wrongly reset to false would show.
    bool stop = true;
    EXPECT_FALSE(req.getOptionalArg(VantorU64JsonKey("stop"), stop));
    EXPECT_TRUE(stop);

    // The stale entry must disappear: the two names left are "a" and "b", and of the two values
    // sent for "a" the later one wins.
    VantorValueMap map{{"stale", VantorValue(uint64_t(9))}};
    req.getArg(VantorU64JsonKey("map"), map);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map["a"].getAsString(), "last");

    // The list shrinks from five entries to the three sent. The empty object in the middle takes
    // the default esId with all bits set and nothing from its neighbours.
    std::vector<EventStreamInfo> streams(5);
    streams[4].evSrcName = "old";
    req.getArg(VantorU64JsonKey("streams"), streams);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].esId, 1u);
    EXPECT_EQ(streams[1].esId, ~uint64_t(0));
    EXPECT_EQ(streams[2].esId, 3u);

    // overflowReload is set beforehand and missing from the request. It must end up false, since a
    // record that is present replaces the destination as a whole instead of being merged into it.
    EventCounterMode mode;
    mode.overflowReload = true;
    EXPECT_TRUE(req.getOptionalArg(VantorU64JsonKey("counterMode"), mode));
    EXPECT_TRUE(mode.overflowTrace);
    EXPECT_FALSE(mode.overflowReload || mode.overflowDisableTrace || mode.overflowStopSim || mode.nonOverflowTrace);
}

} // namespace

#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_services.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace vantor::r0main;
using vantortest::decoded;
using vantortest::decodedText;
using vantortest::fromJson;
using vantortest::text;
using vantortest::words;

OptionInfo option(const std::string& type, const VantorValue& defval, bool optional, const std::string& description)
{
    OptionInfo o;
    o.type = type;
    o.defval = defval;
    o.optional = optional;
    o.description = description;
    return o;
}

TEST(EventRecordsTest, OptionInfoWritesOnlyWhatHoldsSomethingAndReadsBackEqual)
{
    OptionInfo withEnums = option("uint", VantorValue(uint64_t(2)), false, "");
    withEnums.enums.push_back({VantorValue(uint64_t(1)), "one", ""});
    withEnums.enums.push_back({VantorValue(uint64_t(2)), "two", "the second"});
    const struct {
        OptionInfo info;
        const char* json;
    } cases[] = {
        {OptionInfo(), "{\"type\":\"\"}"},
        {option("bool", VantorValue(true), true, "Use byte array."),
         "{\"type\":\"bool\",\"description\":\"Use byte array.\",\"optional\":true,\"defval\":true}"},
        {option("string", VantorValue(""), false, ""), "{\"type\":\"string\",\"defval\":\"\"}"},
        {withEnums, "{\"type\":\"uint\",\"enums\":[{\"value\":1,\"symbol\":\"one\"},{\"value\":2,\"symbol\":\"two\","
                    "\"description\":\"the second\"}],\"defval\":2}"},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> ws = words(c.info);
        EXPECT_EQ(text(ws), c.json);
        OptionInfo back = decoded<OptionInfo>(ws);
        EXPECT_EQ(back.type, c.info.type);
        EXPECT_EQ(back.description, c.info.description);
        EXPECT_EQ(back.optional, c.info.optional);
        EXPECT_EQ(back.defval.type(), c.info.defval.type());
        ASSERT_EQ(back.enums.size(), c.info.enums.size());
        for (std::size_t i = 0; i < back.enums.size(); ++i)
            EXPECT_EQ(back.enums[i].symbol, c.info.enums[i].symbol);
        EXPECT_EQ(words(back), ws) << c.json;
    }
}

TEST(EventRecordsTest, OptionInfoDecodingNamesTheFaultyMember)
{
    EXPECT_THROW(decodedText<OptionInfo>("{\"description\":\"x\"}"), VantorErrorUnknownMember);
    const struct {
        const char* json;
        const char* member;
    } mismatches[] = {
        {"{\"type\":5}", "type"},
        {"{\"type\":\"bool\",\"optional\":\"yes\"}", "optional"},
        {"{\"type\":\"bool\",\"enums\":[{\"value\":1,\"symbol\":2}]}", "enums"},
    };
    for (const auto& m : mismatches) {
        try {
            decodedText<OptionInfo>(m.json);
            ADD_FAILURE() << "decoded " << m.json;
        } catch (const VantorErrorTypeMismatch& e) {
            EXPECT_NE(std::string(e.what()).find(m.member), std::string::npos) << e.what();
        }
    }
    // A map of options: a repeated name keeps its last value, and the map is emptied first.
    std::map<std::string, OptionInfo> opts;
    opts["stale"] = OptionInfo();
    VantorU64JsonWriter w;
    jsonTextToU64Json("{\"a\":{\"type\":\"int\"},\"b\":{\"type\":\"bool\"},\"a\":{\"type\":\"uint\"}}", w);
    VantorU64JsonReader r(w.data(), w.size());
    fromU64Json(r, opts);
    ASSERT_EQ(opts.size(), 2u);
    EXPECT_EQ(opts["a"].type, "uint");
    EXPECT_EQ(opts["b"].type, "bool");
}

EventStreamInfo fullStream(uint64_t esId)
{
    EventStreamInfo s;
    s.sInstId = 7;
    s.evSrcId = 3;
    s.evSrcName = "INST";
    s.fields = {"PC", "OPCODE"};
    s.options["useByteArray"] = VantorValue(false);
    s.disable = true;
    s.counter = true;
    s.counterMode.overflowStopSim = true;
    s.ecFunc = "ec_INST";
    s.ecInstId = 1;
    s.startVal = 0xFFFFFFFFFFFFFFF0ull;
    s.stop = true;
    s.syncEc = true;
    s.esId = esId;
    return s;
}

TEST(EventRecordsTest, EventStreamAndBufferRoundTripThroughTheTypedWriter)
{
    EventStreamInfo s = fullStream(9);
    std::vector<uint64_t> ws = words(s);
    EXPECT_EQ(text(ws), "{\"sInstId\":7,\"evSrcId\":3,\"evSrcName\":\"INST\",\"fields\":[\"PC\",\"OPCODE\"],"
                        "\"options\":{\"useByteArray\":false},\"disable\":true,\"counter\":true,\"counterMode\":"
                        "{\"overflowReload\":false,\"overflowDisableTrace\":false,\"overflowStopSim\":true,"
                        "\"overflowTrace\":false,\"nonOverflowTrace\":false},\"ecFunc\":\"ec_INST\",\"ecInstId\":1,"
                        "\"startVal\":18446744073709551600,\"stop\":true,\"syncEc\":true,\"esId\":9}");
    EventStreamInfo back = decoded<EventStreamInfo>(ws);
    EXPECT_EQ(back.fields, s.fields);
    EXPECT_EQ(back.startVal, s.startVal);
    EXPECT_TRUE(back.counterMode.overflowStopSim);
    EXPECT_FALSE(back.counterMode.overflowReload);
    EXPECT_EQ(words(back), ws);

    // Absent members take their defaults, all-ones ids included.
    EventStreamInfo sparse = decodedText<EventStreamInfo>("{\"evSrcId\":2}");
    EXPECT_EQ(sparse.evSrcId, 2u);
    EXPECT_EQ(sparse.esId, ~uint64_t(0));
    EXPECT_EQ(sparse.ecInstId, ~uint64_t(0));
    EXPECT_TRUE(sparse.fields.empty());
    EXPECT_FALSE(sparse.syncEc);

    EventBufferInfo buf;
    buf.evBufId = 4;
    buf.eventStreamInfos = {fullStream(0), EventStreamInfo()};
    std::vector<uint64_t> bw = words(buf);
    EXPECT_EQ(text(bw).rfind("{\"evBufId\":4,\"eventStreamInfos\":[{\"sInstId\":7,", 0), 0u) << text(bw);
    EventBufferInfo bufBack = decoded<EventBufferInfo>(bw);
    ASSERT_EQ(bufBack.eventStreamInfos.size(), 2u);
    EXPECT_EQ(bufBack.eventStreamInfos[1].esId, ~uint64_t(0));
    EXPECT_EQ(words(bufBack), bw);

    // As members and list elements of an enclosing object.
    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::ObjectScope o(w);
        o.addMember("buffers", std::vector<EventBufferInfo>{buf});
        o.addMember("options", std::map<std::string, OptionInfo>{{"k", option("bool", VantorValue(true), true, "")}});
    }
    std::string all = u64JsonToString(w.data(), w.size(), Compact);
    EXPECT_EQ(all.rfind("{\"buffers\":[{\"evBufId\":4,", 0), 0u) << all;
    EXPECT_NE(all.find(",\"options\":{\"k\":{\"type\":\"bool\",\"optional\":true,\"defval\":true}}}"),
              std::string::npos) << all;
}

TEST(EventRecordsTest, StreamListsResizeToTheArrayAndRefuseBadInput)
{
    std::vector<EventStreamInfo> list(5, fullStream(1));
    VantorU64JsonWriter w;
    putTypedValue(w, std::vector<EventStreamInfo>{fullStream(10), EventStreamInfo(), fullStream(12)});
    VantorU64JsonReader r(w.data(), w.size());
    fromU64Json(r, list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].esId, 10u);
    EXPECT_EQ(list[1].evSrcName, "");
    EXPECT_EQ(list[1].esId, ~uint64_t(0));
    EXPECT_EQ(list[2].esId, 12u);

    // A count larger than the data is refused before anything is allocated.
    std::vector<uint64_t> ws(w.data(), w.data() + w.size());
    ws[1] = ~uint64_t(0) >> 4;
    VantorU64JsonReader bad(ws.data(), ws.size());
    EXPECT_THROW(fromU64Json(bad, list), VantorErrorU64JsonEncodingError);

    // Truncated data and wrongly typed members inside a buffer fail instead of being read.
    std::vector<uint64_t> cut(w.data(), w.data() + w.size() / 2);
    VantorU64JsonReader trunc(cut.data(), cut.size());
    EXPECT_ANY_THROW(fromU64Json(trunc, list));
    EXPECT_THROW(decodedText<EventBufferInfo>("{\"eventStreamInfos\":[]}"), VantorErrorUnknownMember);
    try {
        decodedText<EventBufferInfo>("{\"evBufId\":1,\"eventStreamInfos\":[{\"esId\":\"x\"}]}");
        ADD_FAILURE() << "decoded a text esId";
    } catch (const VantorErrorTypeMismatch& e) {
        EXPECT_NE(std::string(e.what()).find("eventStreamInfos"), std::string::npos) << e.what();
    }
}

} // namespace

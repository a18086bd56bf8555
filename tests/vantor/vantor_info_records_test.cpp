// Information records as clients exchange them: member order and omission on writing, defaults
// and required members on reading, the helpers of event sources, and which member a decoding
// fault names, level by level.
#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_resource.h"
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

// The data text of the exception a decoding of json raises, with the exception's class name.
template <class T>
std::string faultOf(const std::string& json)
{
    try {
        decodedText<T>(json);
    } catch (const VantorErrorExceptionString& e) {
        return std::string(e.getExceptionName()) + " " + e.getData();
    }
    return "decoded";
}

EventSourceInfo traceSource()
{
    EventSourceInfo s;
    s.name = "INST";
    s.description = "Executed instructions.";
    s.evSrcId = 4;
    s.counter = true;
    s.hasSideEffects = true;
    s.addField("PC", "uint", 8, "Program counter.");
    s.addField("MODE", "uint", 1);
    s.addEnumElement(0, "user");
    s.addEnumElement("MODE", 1, "kernel", "Privileged.");
    s.addOption("useByteArray", "bool", VantorValue(true), true,
                "Use byte array type for data (true, default) or use uint64_t[] array for data (false).");
    return s;
}

TEST(InfoRecordsTest, EventSourceWritesInItsOrderAndReadsBackEqual)
{
    EventSourceInfo s = traceSource();
    std::vector<uint64_t> ws = words(s);
    EXPECT_EQ(text(ws),
              "{\"name\":\"INST\",\"fields\":[{\"name\":\"PC\",\"type\":\"uint\",\"size\":8,\"description\":"
              "\"Program counter.\"},{\"name\":\"MODE\",\"type\":\"uint\",\"size\":1,\"enums\":[{\"value\":0,"
              "\"symbol\":\"user\"},{\"value\":1,\"symbol\":\"kernel\",\"description\":\"Privileged.\"}]}],"
              "\"evSrcId\":4,\"description\":\"Executed instructions.\",\"counter\":true,\"hasSideEffects\":true,"
              "\"options\":{\"useByteArray\":{\"type\":\"bool\",\"description\":\"Use byte array type for data "
              "(true, default) or use uint64_t[] array for data (false).\",\"optional\":true,\"defval\":true}}}");
    EventSourceInfo back = decoded<EventSourceInfo>(ws);
    EXPECT_TRUE(back.counter);
    EXPECT_TRUE(back.hasSideEffects);
    ASSERT_EQ(back.fields.size(), 2u);
    EXPECT_EQ(back.fields[1].enums.at(1).symbol, "kernel");
    EXPECT_TRUE(back.options.at("useByteArray").defval.getAsBool(false));
    EXPECT_EQ(words(back), ws);

    // No fields still writes an empty array; flags and options holding nothing are left out.
    EventSourceInfo bare;
    bare.name = "E";
    bare.evSrcId = 0;
    bare.hidden = true;
    EXPECT_EQ(text(words(bare)), "{\"name\":\"E\",\"fields\":[],\"evSrcId\":0}");
    EventSourceInfo bareBack = decodedText<EventSourceInfo>("{\"evSrcId\":0,\"fields\":[],\"name\":\"E\"}");
    EXPECT_FALSE(bareBack.counter);
    EXPECT_TRUE(bareBack.options.empty());
    EXPECT_EQ(bareBack.instanceInfo.instId, 0u);
}

TEST(InfoRecordsTest, RequiredMembersAndDefaultsOfEachRecord)
{
    const struct {
        std::string fault;
        std::string expected;
    } missing[] = {
        {faultOf<EventSourceInfo>("{\"name\":\"E\",\"fields\":[]}"), "VantorErrorUnknownMember {name:\"evSrcId\"}"},
        {faultOf<EventSourceInfo>("{\"name\":\"E\",\"evSrcId\":1}"), "VantorErrorUnknownMember {name:\"fields\"}"},
        {faultOf<FieldInfo>("{\"name\":\"F\",\"type\":\"uint\"}"), "VantorErrorUnknownMember {name:\"size\"}"},
        {faultOf<MemorySpaceInfo>("{\"name\":\"ram\"}"), "VantorErrorUnknownMember {name:\"spaceId\"}"},
        {faultOf<ResourceInfo>("{\"name\":\"r\",\"cname\":\"r\"}"), "VantorErrorUnknownMember {name:\"bitWidth\"}"},
        {faultOf<ResourceInfo>("{\"name\":3,\"cname\":\"r\",\"bitWidth\":1}"), "VantorErrorTypeMismatch {name:\"name\"}"},
        {faultOf<ResourceGroupInfo>("{\"name\":\"g\",\"cname\":\"g\"}"),
         "VantorErrorUnknownMember {name:\"resourceList\"}"},
        {faultOf<InstanceInfo>("{\"instName\":\"a\"}"), "VantorErrorUnknownMember {name:\"instId\"}"},
        {faultOf<FunctionInfo>("{\"args\":{},\"retval\":{\"type\":\"Null\"}}"),
         "VantorErrorUnknownMember {name:\"description\"}"},
        {faultOf<FunctionInfo>("{\"description\":\"\",\"retval\":{\"type\":\"Null\"}}"),
         "VantorErrorUnknownMember {name:\"args\"}"},
        {faultOf<FunctionInfo>("{\"description\":\"\",\"args\":{}}"), "VantorErrorUnknownMember {name:\"retval\"}"},
        {faultOf<FunctionInfo>("{\"description\":\"\",\"args\":{\"a\":{\"type\":1}},\"retval\":{\"type\":\"Null\"}}"),
         "VantorErrorTypeMismatch {name:\"args.a.type\"}"},
        {faultOf<std::map<std::string, FunctionInfo>>("{\"f\":{\"description\":7,\"args\":{},\"retval\":{}}}"),
         "VantorErrorTypeMismatch {name:\"f.description\"}"},
    };
    for (const auto& m : missing)
        EXPECT_EQ(m.fault, m.expected);

    ResourceInfo r = decodedText<ResourceInfo>("{\"name\":\"r\",\"cname\":\"r\",\"bitWidth\":8}");
    EXPECT_EQ(r.rscId, ~uint64_t(0));
    EXPECT_EQ(r.subRscId, ~uint64_t(0));
    EXPECT_EQ(r.parentRscId, ~uint64_t(0));
    EXPECT_FALSE(r.isParameter);
    EXPECT_FALSE(r.isRegister);
    EXPECT_EQ(r.registerInfo.breakpointSupport, "?");
    EXPECT_TRUE(r.tags.empty() && r.enums.empty() && r.type.empty());

    MemorySpaceInfo m = decodedText<MemorySpaceInfo>("{\"spaceId\":2,\"name\":\"ram\"}");
    EXPECT_EQ(m.minAddr, 0u);
    EXPECT_EQ(m.maxAddr, ~uint64_t(0));
    EXPECT_EQ(m.canonicalMsn, ~uint64_t(0));
    EXPECT_EQ(m.supportedByteWidths, ~uint64_t(0));
    EXPECT_TRUE(m.attrib.empty() && m.attribDefaults.empty() && m.endianness.empty());
}

TEST(InfoRecordsTest, FunctionInfoWritesItsThreeMembersAndReadsBackEqual)
{
    // The reader passes over members it does not know; the writer writes only the three.
    FunctionInfo f = decodedText<FunctionInfo>(
        "{\"errors\":[\"E_io_error\"],\"retval\":{\"type\":\"Null\",\"description\":\"Nothing.\"},\"args\":"
        "{\"size\":{\"type\":\"NumberU64\",\"optional\":true},\"instId\":{\"type\":\"NumberU64\"}},"
        "\"description\":\"\"}");
    EXPECT_EQ(f.args.size(), 2u);
    EXPECT_TRUE(f.args.at("size").optional);
    std::vector<uint64_t> ws = words(f);
    EXPECT_EQ(text(ws), "{\"description\":\"\",\"args\":{\"instId\":{\"type\":\"NumberU64\"},\"size\":{\"type\":"
                        "\"NumberU64\",\"optional\":true}},\"retval\":{\"type\":\"Null\",\"description\":"
                        "\"Nothing.\"}}");
    EXPECT_EQ(words(decoded<FunctionInfo>(ws)), ws);
    std::map<std::string, FunctionInfo> map = decodedText<std::map<std::string, FunctionInfo>>(
        "{\"g\":{\"description\":\"one\",\"args\":{},\"retval\":{\"type\":\"Null\"}},\"g\":{\"description\":"
        "\"two\",\"args\":{},\"retval\":{\"type\":\"Null\"}}}");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map["g"].description, "two");
}

TEST(InfoRecordsTest, ParameterAndRegisterInfoRoundTripWithTheirFlags)
{
    ResourceInfo p;
    p.rscId = 5;
    p.name = "count";
    p.cname = "count";
    p.bitWidth = 64;
    p.hasParameterInfo() = true;
    p.parameterInfo.defaultData = {2};
    p.parameterInfo.min = {~uint64_t(0)};
    p.parameterInfo.max = {5};
    p.parameterInfo.topology = true;
    ResourceInfo back = decoded<ResourceInfo>(words(p));
    EXPECT_TRUE(back.hasParameterInfo());
    EXPECT_FALSE(back.hasRegisterInfo());
    EXPECT_EQ(back.parameterInfo.min, p.parameterInfo.min);
    EXPECT_TRUE(back.parameterInfo.topology);
    EXPECT_EQ(words(back), words(p));

    // canonicalRn 0 is written when flagged; lsbOffset all ones is left out; "?" is written.
    RegisterInfo g;
    g.hasCanonicalRn = true;
    g.canonicalRn = 0;
    EXPECT_EQ(text(words(g)), "{\"canonicalRn\":0,\"breakpointSupport\":\"?\"}");
    g.hasAddressOffset = true;
    g.addressOffset = 0x10;
    g.lsbOffset = 3;
    g.writeMask = {0xF0};
    RegisterInfo gBack = decoded<RegisterInfo>(words(g));
    EXPECT_TRUE(gBack.hasCanonicalRn);
    EXPECT_TRUE(gBack.hasAddressOffset);
    EXPECT_EQ(gBack.addressOffset, 0x10u);
    EXPECT_EQ(gBack.lsbOffset, 3u);
    EXPECT_EQ(words(gBack), words(g));
    RegisterInfo empty = decodedText<RegisterInfo>("{}");
    EXPECT_FALSE(empty.hasCanonicalRn || empty.hasAddressOffset);
    EXPECT_EQ(empty.breakpointSupport, "?");
}

TEST(InfoRecordsTest, MemorySpaceLeavesDefaultsOutAndReadsBackEqual)
{
    MemorySpaceInfo m;
    m.spaceId = 1;
    m.name = "Physical";
    EXPECT_EQ(text(words(m)), "{\"spaceId\":1,\"name\":\"Physical\"}");
    m.description = "Bus view.";
    m.minAddr = 0x1000;
    m.maxAddr = 0xFFFF;
    m.canonicalMsn = 0;
    m.endianness = "little";
    m.attrib["secure"].type = "bool";
    m.attrib["secure"].optional = true;
    m.attribDefaults["secure"] = VantorValue(false);
    m.supportedByteWidths = 0xF;
    std::vector<uint64_t> ws = words(m);
    EXPECT_EQ(text(ws), "{\"spaceId\":1,\"name\":\"Physical\",\"description\":\"Bus view.\",\"minAddr\":4096,"
                        "\"maxAddr\":65535,\"canonicalMsn\":0,\"endianness\":\"little\",\"attrib\":{\"secure\":"
                        "{\"type\":\"bool\",\"optional\":true}},\"attribDefaults\":{\"secure\":false},"
                        "\"supportedByteWidths\":15}");
    MemorySpaceInfo back = decoded<MemorySpaceInfo>(ws);
    EXPECT_EQ(back.attrib.at("secure").type, "bool");
    EXPECT_FALSE(back.attribDefaults.at("secure").getAsBool(true));
    EXPECT_EQ(words(back), ws);
}

TEST(InfoRecordsTest, NestedMismatchNamesEveryLevel)
{
    const struct {
        std::string fault;
        const char* path;
    } cases[] = {
        {faultOf<EventSourceInfo>("{\"name\":\"E\",\"evSrcId\":1,\"fields\":[{\"name\":\"F\",\"type\":\"uint\","
                                  "\"size\":1,\"enums\":[{\"value\":1,\"symbol\":[]}]}]}"),
         "fields.enums.symbol"},
        {faultOf<EventSourceInfo>("{\"name\":\"E\",\"evSrcId\":1,\"fields\":[],\"options\":{\"useByteArray\":"
                                  "{\"type\":false}}}"),
         "options.useByteArray.type"},
        {faultOf<ResourceInfo>("{\"name\":\"r\",\"cname\":\"r\",\"bitWidth\":8,\"registerInfo\":{\"lsbOffset\":\"x\"}}"),
         "registerInfo.lsbOffset"},
        {faultOf<MemorySpaceInfo>("{\"spaceId\":1,\"name\":\"m\",\"attrib\":{\"a\":{\"type\":\"t\",\"enums\":[3]}}}"),
         "attrib.a.enums"},
        {faultOf<EventBufferInfo>("{\"evBufId\":1,\"eventStreamInfos\":[{\"counterMode\":{\"overflowTrace\":[]}}]}"),
         "eventStreamInfos.counterMode.overflowTrace"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fault, std::string("VantorErrorTypeMismatch {name:\"") + c.path + "\"}");

    // The path is kept as the exception is copied and rethrown further.
    VantorErrorTypeMismatch e("Value is not a string.", "c");
    e.addMemberContext("b");
    VantorErrorTypeMismatch copy = e;
    copy.addMemberContext(VantorU64JsonKey("a"));
    EXPECT_EQ(copy.getData(), "{name:\"a.b.c\"}");
    EXPECT_EQ(e.getData(), "{name:\"b.c\"}");
}

TEST(InfoRecordsTest, EventSourceHelpersEditFieldsEnumsAndOptions)
{
    EventSourceInfo s;
    try {
        s.addEnumElement(1, "one");
        ADD_FAILURE() << "added to no field";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(), "EventSourceInfo has no fields to add an enum element to.");
    }
    s.addField("A", "uint", 1);
    s.addField("B", "uint", 1);
    s.addEnumElement(7, "seven");
    EXPECT_TRUE(s.fields[0].enums.empty());
    ASSERT_EQ(s.fields[1].enums.size(), 1u);
    EXPECT_EQ(s.fields[1].enums[0].value.getAsU64(0), 7u);

    const struct {
        void (*call)(EventSourceInfo&);
        const char* message;
    } unknown[] = {
        {[](EventSourceInfo& x) { x.addEnumElement("C", 1, "c"); }, "addEnumElement(): Field C not found"},
        {[](EventSourceInfo& x) { x.removeEnumElement("C", 1); }, "removeEnumElement(): Field C not found"},
        {[](EventSourceInfo& x) { x.renameEnumElement("C", 1, "c"); }, "renameEnumElement(): Field C not found"},
    };
    for (const auto& u : unknown) {
        std::vector<uint64_t> before = words(s);
        try {
            u.call(s);
            ADD_FAILURE() << u.message;
        } catch (const VantorInternalError& e) {
            EXPECT_EQ(e.getMessage(), u.message);
        }
        EXPECT_EQ(words(s), before);
    }

    s.addEnumElement("A", 1, "x");
    s.addEnumElement("A", 2, "y");
    s.addEnumElement("A", 1, "z");
    s.removeEnumElement("A", 9);
    EXPECT_EQ(s.fields[0].enums.size(), 3u);
    s.renameEnumElement("A", 1, "one");
    EXPECT_EQ(s.fields[0].enums[2].symbol, "one");
    s.removeEnumElement("A", 1);
    ASSERT_EQ(s.fields[0].enums.size(), 1u);
    EXPECT_EQ(s.fields[0].enums[0].symbol, "y");

    s.addOption("o", "uint", VantorValue(uint64_t(1)), false, "first");
    s.options["o"].enums.push_back(EnumElementInfo());
    s.addOption("o", "bool", VantorValue(true), true, "second");
    ASSERT_EQ(s.options.size(), 1u);
    EXPECT_EQ(s.options["o"].type, "bool");
    EXPECT_EQ(s.options["o"].description, "second");
    EXPECT_TRUE(s.options["o"].enums.empty());
}

TEST(InfoRecordsTest, DefaultKeyIsAllZeroAndNamesNoMember)
{
    VantorU64JsonKey none;
    EXPECT_EQ(none.wordCount(), 1u);
    EXPECT_EQ(none.words()[0], 0u);
    EXPECT_EQ(none.name(), "");
    std::vector<uint64_t> ws = fromJson("{\"\":1}");
    VantorU64JsonReader r(ws.data(), ws.size());
    VantorU64JsonObjectReader o = r.openObject();
    EXPECT_FALSE(o.findMember(none));
    EXPECT_TRUE(o.findMember(VantorU64JsonKey("")));
    EXPECT_EQ(VantorU64JsonKey("").words()[0], 0x2000000000000000ull);
}

TEST(InfoRecordsTest, RequestReaderGettersKeepTheReaderCodes)
{
    VantorU64JsonRequestReader none;
    EXPECT_EQ(none.getMethodName(), "<invalid>");
    EXPECT_FALSE(none.isNotification());

    VantorU64JsonWriter w;
    {
        VantorU64JsonEncoder e = VantorU64JsonWriter::beginRequest(w, "m", 3);
        e.addParam("name", std::string("x"));
        e.addParam("list", std::vector<std::string>{"a", "b"});
        e.finishMessage();
    }
    std::vector<uint64_t> ws(w.data(), w.data() + w.size());
    ws.push_back(0xCD00000000000000ull);  // a value after the message stays outside it
    VantorU64JsonReader r(ws.data(), ws.size());
    r.setCur(ws.data() + 1);
    {
        VantorU64JsonRequestReader req(r, ws.data() + w.size());
        EXPECT_EQ(req.getMethodName(), "m");
        EXPECT_TRUE(req.isNotification());
        EXPECT_EQ(req.getTargetInstanceId(), 3u);
        std::string name;
        req.getParam(VantorU64JsonKey("name"), name);
        EXPECT_EQ(name, "x");
        std::vector<std::string> list;
        EXPECT_TRUE(req.getOptionalParam(VantorU64JsonKey("list"), list));
        EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
        uint64_t untouched = 42;
        EXPECT_FALSE(req.getOptionalParam(VantorU64JsonKey("absent"), untouched));
        EXPECT_EQ(untouched, 42u);
        try {
            req.getParam(VantorU64JsonKey("absent"), untouched);
            ADD_FAILURE();
        } catch (const VantorErrorUnknownMember& e) {
            EXPECT_EQ(e.getErrorCode(), E_unknown_member);
        }
        try {
            req.getParam(VantorU64JsonKey("name"), untouched);
            ADD_FAILURE();
        } catch (const VantorErrorTypeMismatch& e) {
            EXPECT_EQ(e.getErrorCode(), E_type_mismatch);
            EXPECT_EQ(e.getData(), "{name:\"name\"}");
        }
    }
    EXPECT_EQ(r.remaining(), 1u);
}

} // namespace

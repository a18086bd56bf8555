/*
 * Exercises resource records and the services an instance offers, from the plain encoding up to
 * calls made by another instance. The first tests work on records and on a bare resource service,
 * where ids follow the order of declaration. The later ones connect a target and a client instance
 * through one hub: the client sends a method with JSON params, the target's service checks them
 * and calls the registered delegate, and the test compares the result or error text that comes
 * back. Delegates get a pointer to their test object and log what reaches them, which separates
 * requests refused by the service from those refused by the delegate.
 */
#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_resource.h"
#include "debug/vantor/vantor_services.h"

#include <gtest/gtest.h>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using vantortest::resultText;

// Goes through the real writer and back to compact text, so the expected strings show both which
// members are written and their order.
std::string encoded(const ResourceInfo& info)
{
    VantorU64JsonWriter w;
    toU64Json(w, info);
    return u64JsonToString(w.data(), w.size(), Compact);
}

// Names, cname and bitWidth are written even when empty or zero; the other members appear when
// they were given something. An rscId set to all ones is still written, while param, whose id is
// not set, has no such member.
TEST(ResourceRecordTest, EncodingWritesOnlyTheMembersThatHoldSomething)
{
    ResourceInfo plain;
    plain.rscId = 3;
    plain.name = "r0";
    plain.cname = "r0";
    plain.bitWidth = 32;
    EXPECT_EQ(encoded(plain), "{\"rscId\":3,\"name\":\"r0\",\"cname\":\"r0\",\"bitWidth\":32}");

    ResourceInfo param;
    param.isParameter = true;
    param.name = "p";
    param.cname = "p";
    param.parameterInfo.min = {0xFFFFFFFFFFFFFFFFull};
    param.parameterInfo.initOnly = true;
    EXPECT_EQ(encoded(param), "{\"name\":\"p\",\"cname\":\"p\",\"bitWidth\":0,\"parameterInfo\":{\"min\":"
                              "[18446744073709551615],\"initOnly\":true}}");

    ResourceInfo reg;
    reg.rscId = ~uint64_t(0);
    reg.isRegister = true;
    reg.subRscId = 2;
    reg.parentRscId = 1;
    reg.type = "string";
    reg.rwMode = "r";
    // Inserted as b then a, yet expected as a then b: the tags come out sorted by name, which
    // keeps the encoding stable.
    reg.tags["b"].setBool(true);
    reg.tags["a"].setU64(1);
    EXPECT_EQ(encoded(reg), "{\"rscId\":18446744073709551615,\"name\":\"\",\"cname\":\"\",\"bitWidth\":0,\"type\":"
                            "\"string\",\"rwMode\":\"r\",\"subRscId\":2,\"tags\":{\"a\":1,\"b\":true},"
                            "\"parentRscId\":1,\"registerInfo\":{\"breakpointSupport\":\"?\"}}");
    // An emptied breakpointSupport is still written, as "", because it says something other than
    // the default "?".
    reg.registerInfo.breakpointSupport.clear();
    EXPECT_NE(encoded(reg).find("\"registerInfo\":{\"breakpointSupport\":\"\"}"), std::string::npos);

    // Both results go into one writer, one after the other. The empty object takes two words, head
    // and member count, so the second value starts at p + 2. A read result writes data even when
    // it is empty.
    VantorU64JsonWriter w;
    toU64Json(w, ResourceWriteResult());
    toU64Json(w, ResourceReadResult());
    const uint64_t* p = w.data();
    EXPECT_EQ(u64JsonToString(p, 2, Compact), "{}");
    EXPECT_EQ(u64JsonToString(p + 2, w.size() - 2, Compact), "{\"data\":[]}");
}

// Names are built from the chain of parents, and a chain that loops must still end. Group names
// come from the first group listing the resource, unless the resource already has one.
TEST(ResourceRecordTest, HierarchicalNamesFollowParentsEndCyclesAndTakeTheFirstGroup)
{
    std::vector<ResourceInfo> r(5);
    const char* names[] = {"A", "B", "REG", "F", "lonely"};
    for (std::size_t i = 0; i < r.size(); ++i) {
        // Ids equal positions here, so the parent ids and resource lists below can be read as
        // indexes into r.
        r[i].rscId = i;
        r[i].name = names[i];
        r[i].cname = std::string(names[i]) + "c";
    }
    // B sits under A and reads "A.B". A in turn sits under that B and reads "A.B.A", where the
    // loop is cut instead of being followed again.
    r[0].parentRscId = 1;  // A and B name each other
    r[1].parentRscId = 0;
    r[3].parentRscId = 2;  // field of a register
    r[4].groupName = "kept";
    std::vector<ResourceGroupInfo> groups(2);
    groups[0].name = "G0";
    // Resource 3 is in both groups and gets G0, the earlier one; resource 4 is listed too but
    // keeps the name set above.
    groups[0].resourceList = {3, 4};
    groups[1].name = "G1";
    groups[1].resourceList = {3, 2};
    calcHierarchicalNames(r, groups);
    EXPECT_EQ(r[1].hierarchicalName, "A.B");
    EXPECT_EQ(r[0].hierarchicalName, "A.B.A");
    EXPECT_EQ(r[3].hierarchicalName, "REG.F");
    // The C name joins its parts with an underscore where the display name uses a dot, so that it
    // remains a valid identifier.
    EXPECT_EQ(r[3].hierarchicalCName, "REGc_Fc");
    EXPECT_EQ(r[3].groupName, "G0");
    EXPECT_EQ(r[2].groupName, "G1");
    EXPECT_EQ(r[4].groupName, "kept");
    EXPECT_EQ(r[0].groupName, "");
    // The calculation leaves name as it was; this call is the step that puts the full name there.
    applyHierarchicalNames(r, groups);
    EXPECT_EQ(r[3].name, "REG.F");
}

// Covers the numbering rules of a service without any hub: rscId counts all declarations, while
// subRscId counts within a group from the start value given to it.
TEST(ResourceServiceTest, DeclarationsNumberResourcesAndRefuseBadIds)
{
    VantorInstanceResource s;
    // The resource is created before the missing group is noticed, so it survives the exception
    // and uses up id 0. That is why the resources declared next begin at 1.
    try {
        s.addResource("", "early", "");
        FAIL() << "no exception";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Please call VantorInstanceResource::beginResourceGroup() before calling "
                                  "addResource(). All resources must be in (at least one) resource group.");
    }
    EXPECT_EQ(s.resourceCount(), 1u);  // kept, in no group

    s.beginResourceGroup("1st group!", "first", 0);
    // A cname has to be an identifier: space and "!" become underscores, and one more is put in
    // front because the name starts with a digit.
    EXPECT_EQ(s.groups()[0].cname, "_1st_group_");
    EXPECT_EQ(s.addResource("", "a", "").info.subRscId, 0u);
    EXPECT_EQ(s.addResource("", "b", "").info.subRscId, 1u);
    // A start value of all ones means no sub-numbering, so "c" keeps that value instead of
    // counting on from it.
    s.beginResourceGroup("second", "", ~uint64_t(0), "sec");
    EXPECT_EQ(s.addResource("", "c", "").info.subRscId, ~uint64_t(0));
    // Naming an existing group continues it. Its description stays "first", but the new start
    // value 10 applies to what is added from here on, as "2d" shows.
    s.beginResourceGroup("1st group!", "ignored", 10, "ignored");
    ResourceInfo& d = s.addResource("", "2d", "").info;
    EXPECT_EQ(d.rscId, 4u);
    EXPECT_EQ(d.cname, "_2d");
    EXPECT_EQ(d.subRscId, 10u);
    EXPECT_EQ(s.groups()[0].description, "first");
    EXPECT_EQ(s.groups()[0].resourceList, (std::vector<uint64_t>{1, 2, 4}));

    // Adding an existing resource by id puts it in a further group without creating a new one, and
    // doing so twice leaves one entry. Resource 1 is then in both groups until it is removed from
    // this one.
    s.addResource(1, 1);
    s.addResource(1, 1);
    EXPECT_EQ(s.groups()[1].resourceList, (std::vector<uint64_t>{3, 1}));
    s.removeResource(1, 1);
    EXPECT_EQ(s.groups()[1].resourceList, (std::vector<uint64_t>{3}));
    // Without a value the tag is set to true.
    s.setTag(2, "isInstructionCounter");
    EXPECT_TRUE(s.entry(2).info.tags["isInstructionCounter"].getAsBool());

    // Resources 0 to 4 and groups 0 and 1 exist at this point, so resource id 5 and group id 2 are
    // the first ones out of range. Each message quotes the bad value.
    struct Case
    {
        std::function<void()> call;
        VantorErrorCode code;
        std::string message;
    } cases[] = {
        {[&] { s.addResource(5, 0); }, E_unknown_resource_id,
         "VantorInstanceResource::addResource() was called with an invalid rscId (5)."},
        {[&] { s.addResource(0, 7); }, E_unknown_resource_group,
         "VantorInstanceResource::addResource() was called with an invalid groupId (7) (or without a groupId and no "
         "group has been started yet)."},
        {[&] { s.beginResourceGroup(uint64_t(2)); }, E_unknown_resource_group,
         "VantorInstanceResource::beginResourceGroup() was called with an invalid groupId (2)."},
        {[&] { s.getResourceGroupId("nope"); }, E_unknown_resource_group,
         "VantorInstanceResource::getResourceGroupId(nope): Unknown group name."},
        {[&] { s.removeResource(9, 0); }, E_unknown_resource_id,
         "VantorInstanceResource::removeResource() was called with an invalid rscId (9)."},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const VantorErrorException& e) {
            EXPECT_EQ(e.getErrorCode(), c.code);
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
    VantorInstanceResource fresh;
    try {
        fresh.addResource(0, ~uint64_t(0));
    } catch (const VantorErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_unknown_resource_id);
    }
    // With no group declared, the empty name yields all ones and does not throw, unlike an unknown
    // name.
    EXPECT_EQ(fresh.getResourceGroupId(""), ~uint64_t(0));
}

// A component whose resources answer from fixed behaviours.
struct Device
{
    // The rscId and first value of each write, in the order the service made them. Refused writes
    // are included, because the entry is added before the error is returned.
    std::vector<std::pair<uint64_t, std::string>> writes;
    int reads = 0;

    // A static function taking the object as void*, the form the delegates need. The word 0x1000 +
    // rscId tells which resource was read: 4096 for id 0, 4099 for id 3.
    static VantorErrorCode readWords(void* self, const ResourceInfo& info, ResourceReadResult& r)
    {
        static_cast<Device*>(self)->reads++;
        // String resources answer in strings alone and leave data empty, so they must not take up
        // a data position.
        if (info.isString()) {
            r.strings.push_back("text" + std::to_string(info.rscId));
            return E_ok;
        }
        // One word per call whatever the width: the service fits it to the width.
        r.data.push_back(0x1000 + info.rscId);
        if (info.name == "undef")
            r.undefinedBits.push_back(0xF0);
        // Makes three words for a 96-bit resource that has room for two, to show that the surplus
        // is cut off.
        if (info.name == "three")
            r.data.insert(r.data.end(), {1, 2});
        // "broken" has already stored a word when it reports the error; the result must hold zeros
        // in its place.
        return info.name == "broken" ? E_error_reading_resource : E_ok;
    }
    static VantorErrorCode write(void* self, const ResourceInfo& info, const ResourceWriteValue& v)
    {
        // The service passes a string, data words or neither, the last for a resource without a
        // value. Only the first word is logged, even for wide resources.
        std::string what = v.string ? *v.string : v.data ? std::to_string(v.data[0]) : "null";
        static_cast<Device*>(self)->writes.push_back({info.rscId, what});
        return info.rwMode == "r" ? E_error_writing_read_only_resource : E_ok;
    }
};

// One target with ten resources in fixed order and a client that calls it over the hub. The tests
// name resources by these ids, so inserting one in the middle of SetUp would shift the ids they
// expect.
class ResourceFunctionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VantorInstanceResource& s = *target.getBuilder()->getResourceService();
        s.beginResourceGroup("Registers", "All registers.", 0);
        add(s, "", "r32", 32);          // 0
        add(s, "", "wide", 96);         // 1
        add(s, "", "three", 96);        // 2
        add(s, "", "undef", 32);        // 3
        add(s, "string", "str", 0);     // 4
        add(s, "", "broken", 64);       // 5
        add(s, "noValue", "action", 0); // 6
        add(s, "", "hidden", 8).info.isHidden = true; // 7
        // At 65 bits it needs two 64-bit words, just past the edge of one, which the size checks
        // on writing depend on.
        add(s, "", "ro", 65).info.rwMode = "r";       // 8
        s.addResource("", "plain", "").info.bitWidth = 16; // 9: default delegates
        // A group whose name is empty, holding r32 and the hidden resource. It lets the tests tell
        // an empty group argument from an absent one.
        s.beginResourceGroup("", "empty-named group", ~uint64_t(0));
        s.addResource(0, ~uint64_t(0));
        s.addResource(7, ~uint64_t(0));
    }
    VantorInstanceResource::ResourceEntry& add(VantorInstanceResource& s, const char* type, const char* name,
                                               uint64_t width)
    {
        auto& e = s.addResource(type, name, "");
        e.info.bitWidth = width;
        e.readDelegate = VantorInstanceResource::ReadDelegate(&dev, &Device::readWords);
        e.writeDelegate = VantorInstanceResource::WriteDelegate(&dev, &Device::write);
        return e;
    }
    // Sends one request on a new context and checks its error code here, so callers that ignore
    // the returned text still test something. The text is the encoded result on success and the
    // error message otherwise.
    std::string call(const char* method, const char* params, VantorErrorCode expected = E_ok)
    {
        VantorCallContext ctx;
        EXPECT_EQ(callJson(client, ctx, target.getInstanceId(), method, params), expected) << method << params;
        return expected == E_ok ? resultText(ctx) : ctx.errorMessage;
    }

    // Declared ahead of both instances because they connect to it when constructed, and so
    // destroyed after them.
    hob::vantor_transport hub;
    VantorInstance target{&hub, "component.target"};
    VantorInstance client{&hub, "component.client"};
    Device dev;
};

// Hidden resources are left out of lists without an error. An id outside the named group gives an
// empty list as well, whereas an id or group that does not exist is an error.
TEST_F(ResourceFunctionsTest, ListsByGroupAndIdLeavingHiddenOut)
{
    EXPECT_EQ(call("resource_getList", "{\"rscId\": 0}"),
              "[{\"rscId\":0,\"name\":\"r32\",\"cname\":\"r32\",\"bitWidth\":32,\"subRscId\":0}]");
    EXPECT_EQ(call("resource_getList", "{\"rscId\": 7}"), "[]");
    EXPECT_EQ(call("resource_getList", "{\"rscId\": 1, \"group\": \"\"}"), "[]");
    // The empty string selects the group of that name; were it taken as no group, all visible
    // resources would be listed.
    EXPECT_EQ(call("resource_getList", "{\"group\": \"\"}"),
              "[{\"rscId\":0,\"name\":\"r32\",\"cname\":\"r32\",\"bitWidth\":32,\"subRscId\":0}]");
    EXPECT_EQ(call("resource_getList", "{\"rscId\": 10, \"group\": \"Registers\"}", E_unknown_resource_id),
              "Unknown resource id.");
    EXPECT_EQ(call("resource_getList", "{\"group\": \"nope\"}", E_unknown_resource_group), "Unknown resource group.");
    std::string all = call("resource_getList", "{}");
    EXPECT_EQ(all.find("hidden"), std::string::npos);
    EXPECT_NE(all.find("\"plain\""), std::string::npos);

    // Resource 7 belongs to both groups but is missing from both lists, so its id is not revealed
    // here either.
    std::string groups = call("resource_getListOfResourceGroups", "{}");
    EXPECT_EQ(groups, "[{\"name\":\"Registers\",\"cname\":\"Registers\",\"description\":\"All registers.\","
                      "\"resourceList\":[0,1,2,3,4,5,6,8,9]},{\"name\":\"\",\"cname\":\"\",\"description\":"
                      "\"empty-named group\",\"resourceList\":[0]}]");

    EXPECT_NE(call("resource_getResourceInfo", "{\"group\": \"Registers\", \"name\": \"wide\"}").find("\"rscId\":1"),
              std::string::npos);
    EXPECT_EQ(call("resource_getResourceInfo", "{\"group\": \"Registers\", \"name\": \"zz\"}", E_unknown_resource_name),
              "Unknown resource name.");
    // The name "wide" exists, yet the error is about the group, which has to be found first.
    EXPECT_EQ(call("resource_getResourceInfo", "{\"group\": \"G\", \"name\": \"wide\"}", E_unknown_resource_group),
              "Unknown resource group.");
    EXPECT_EQ(call("resource_getResourceInfo", "{\"group\": \"Registers\"}", E_missing_mandatory_argument),
              "Missing mandatory argument.");
}

// Data words of several resources are packed one after another, so each must fill exactly the
// words its width needs or all later values would shift. Id 1 is padded from one word to two and
// id 2 cut from three to two. A failed read leaves zeros and an id and code pair in error.
TEST_F(ResourceFunctionsTest, ReadFitsEachValueToItsWidthAndKeepsPositions)
{
    struct Case
    {
        const char* ids;
        std::string result;
    } cases[] = {
        {"[]", "{\"data\":[]}"},
        {"[0, 0]", "{\"data\":[4096,4096]}"},
        {"[1]", "{\"data\":[4097,0]}"},
        {"[2]", "{\"data\":[4098,1]}"},
        {"[0, 3]", "{\"data\":[4096,4099],\"undefinedBits\":[0,240]}"},
        {"[4, 0]", "{\"data\":[4096],\"strings\":[\"text4\"]}"},
        {"[5, 0]", "{\"data\":[0,4096],\"error\":[5," + std::to_string(E_error_reading_resource) + "]}"},
        {"[9, 6]", "{\"data\":[0],\"error\":[9," + std::to_string(E_not_implemented) + "]}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("resource_read", (std::string("{\"rscIds\": ") + c.ids + "}").c_str()), c.result) << c.ids;

    // Ids are looked up while reading: resource 0 is read once, then 10 is found unknown and the
    // whole call fails without a result.
    int before = dev.reads;
    EXPECT_EQ(call("resource_read", "{\"rscIds\": [0, 10]}", E_unknown_resource_id), "Unknown resource id.");
    EXPECT_EQ(dev.reads, before + 1);
    call("resource_read", "{\"rscIds\": \"x\"}", E_argument_type_mismatch);
}

// Data words and strings are consumed by two separate positions, each moved on only by resources
// of its kind. Of the data 7, 8, 9, r32 takes 7 and the 96-bit resource takes 8 and 9; the string
// goes to id 4 and id 6 takes nothing.
TEST_F(ResourceFunctionsTest, WriteWalksDataAndStringsAndReportsFailures)
{
    EXPECT_EQ(call("resource_write", "{\"rscIds\": [0, 4, 6, 1], \"data\": [7, 8, 9], \"strings\": [\"s\"]}"), "{}");
    EXPECT_EQ(dev.writes, (std::vector<std::pair<uint64_t, std::string>>{{0, "7"}, {4, "s"}, {6, "null"}, {1, "8"}}));

    dev.writes.clear();
    // The read-only resource uses up its two words, 1 and 2, although it refuses them. Resource 0
    // therefore still gets 3, and the call succeeds with the failure listed in error.
    EXPECT_EQ(call("resource_write", "{\"rscIds\": [8, 0], \"data\": [1, 2, 3]}"),
              "{\"error\":[8," + std::to_string(E_error_writing_read_only_resource) + "]}");
    EXPECT_EQ(dev.writes.back(), (std::pair<uint64_t, std::string>{0, "3"}));

    EXPECT_EQ(call("resource_write", "{\"rscIds\": [6], \"data\": []}"), "{}");
    EXPECT_EQ(call("resource_write", "{\"rscIds\": [4], \"data\": []}", E_data_size_error),
              "Not enough strings for specified resources.");
    EXPECT_EQ(call("resource_write", "{\"rscIds\": [8], \"data\": [1]}", E_data_size_error),
              "Not enough data for specified resources.");
    // A refused request writes nothing, wherever in the list the fault sits.
    dev.writes.clear();
    // Ids and sizes are checked for the whole request before the first write. In the last case the
    // widths 32, 96 and 65 need 1 + 2 + 2 = 5 words and four are given, so not even resource 0 is
    // written.
    struct Refused
    {
        const char* params;
        VantorErrorCode code;
        const char* message;
    } refused[] = {
        {"{\"rscIds\": [0, 99], \"data\": [1]}", E_unknown_resource_id, "Unknown resource id."},
        {"{\"rscIds\": [0, 1, 99], \"data\": [1, 2, 3]}", E_unknown_resource_id, "Unknown resource id."},
        {"{\"rscIds\": [0, 4], \"data\": [1]}", E_data_size_error, "Not enough strings for specified resources."},
        {"{\"rscIds\": [0, 1, 8], \"data\": [1, 2, 3, 4]}", E_data_size_error,
         "Not enough data for specified resources."},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(call("resource_write", r.params, r.code), r.message) << r.params;
    EXPECT_TRUE(dev.writes.empty());
    EXPECT_EQ(call("resource_write", "{\"rscIds\": [0]}", E_missing_mandatory_argument), "Missing mandatory argument.");
}

// Setting a breakpoint passes through the service's own checks, then the delegate, and is recorded
// only if the delegate accepts. The log at the end shows which requests got as far as the
// delegate.
TEST(ServicesTest, BreakpointsAreSetThroughTheDelegateAndHitsRouted)
{
    hob::vantor_transport hub;
    VantorInstance target(&hub, "component.target");
    VantorInstance client(&hub, "component.client");
    VantorInstanceBreakpoint& bp = *target.getBuilder()->getBreakpointService();

    struct Fixture
    {
        std::vector<std::string> log;
        int stops = 0;
        static VantorErrorCode set(void* self, BreakpointInfo& b)
        {
            // An exception from a delegate has to reach the caller as E_internal_error with its
            // text. It is thrown before the log entry, so this request leaves no trace in log.
            if (b.type == "register" && b.rscId == ~uint64_t(0))
                throw VantorInternalError("Tried to set a register breakpoint with an invalid rscId");
            static_cast<Fixture*>(self)->log.push_back("set " + b.type);
            return b.type == "data" ? E_unsupported_breakpoint_type : E_ok;
        }
        static VantorErrorCode del(void* self, BreakpointInfo& b)
        {
            static_cast<Fixture*>(self)->log.push_back("delete " + std::to_string(b.bptId));
            return E_ok;
        }
        static VantorErrorCode stop(void* self)
        {
            static_cast<Fixture*>(self)->stops++;
            return E_ok;
        }
    } fx;

    // Before a delegate is set, breakpoint_set answers E_not_implemented.
    VantorCallContext unset;
    EXPECT_EQ(callJson(client, unset, target.getInstanceId(), "breakpoint_set", "{\"type\": \"code\"}"),
              E_not_implemented);

    bp.setSetDelegate(VantorInstanceBreakpoint::BreakpointDelegate(&fx, &Fixture::set));
    bp.setDeleteDelegate(VantorInstanceBreakpoint::BreakpointDelegate(&fx, &Fixture::del));
    bp.setStopDelegate(VantorInstanceBreakpoint::StopDelegate(&fx, &Fixture::stop));

    VantorCallContext ok;
    ASSERT_EQ(callJson(client, ok, target.getInstanceId(), "breakpoint_set",
                       "{\"type\": \"register\", \"rscId\": 4, \"rwMode\": \"w\"}"),
              E_ok);
    EXPECT_EQ(resultText(ok), "{\"bptId\":0}");
    struct Case
    {
        const char* params;
        VantorErrorCode code;
        const char* message;
    } refused[] = {
        {"{\"type\": \"data\", \"address\": 16}", E_unsupported_breakpoint_type, "Failed to set breakpoint."},
        {"{\"type\": \"register\"}", E_internal_error, "Tried to set a register breakpoint with an invalid rscId"},
        {"{\"type\": \"bogus\"}", E_unsupported_breakpoint_type, "Unsupported breakpoint type 'bogus'."},
        {"{}", E_missing_mandatory_argument, "Missing mandatory argument."},
    };
    for (const Case& c : refused) {
        VantorCallContext ctx;
        EXPECT_EQ(callJson(client, ctx, target.getInstanceId(), "breakpoint_set", c.params), c.code) << c.params;
        EXPECT_EQ(ctx.errorMessage, c.message);
    }
    VantorCallContext list;
    ASSERT_EQ(callJson(client, list, target.getInstanceId(), "breakpoint_getList"), E_ok);
    // Just the accepted breakpoint is listed; the four refused requests have left nothing behind.
    EXPECT_EQ(resultText(list), "[{\"bptId\":0,\"type\":\"register\",\"rscId\":4,\"rwMode\":\"w\"}]");

    // The hit carries its own copy of the breakpoint, so setting dontStop on quiet changes neither
    // hit nor the one held by the service.
    RegisterBreakpointHit hit;
    hit.breakpoint = bp.breakpoints().at(0);
    hit.data = {5};
    RegisterBreakpointHit quiet = hit;
    quiet.breakpoint.dontStop = true;
    bp.reportRegisterBreakpointHits({quiet});
    EXPECT_EQ(fx.stops, 0);
    // One hit that wants a stop is enough to stop for the batch, and the stop delegate runs once
    // for it.
    bp.reportRegisterBreakpointHits({quiet, hit});
    EXPECT_EQ(fx.stops, 1);

    VantorCallContext del;
    EXPECT_EQ(callJson(client, del, target.getInstanceId(), "breakpoint_delete", "{\"bptId\": 0}"), E_ok);
    VantorCallContext delAgain;
    // The second delete fails on the unknown id before the delegate is called, which is why the
    // log holds a single "delete 0".
    EXPECT_EQ(callJson(client, delAgain, target.getInstanceId(), "breakpoint_delete", "{\"bptId\": 0}"),
              E_unknown_breakpoint_id);
    EXPECT_EQ(fx.log, (std::vector<std::string>{"set register", "set data", "delete 0"}));
}

// Tables answer through a read function that may succeed for some rows and report others, with the
// index range checked before it runs. Event sources and the remaining services are checked for
// creation, lookup and listing.
TEST(ServicesTest, TablesReadThroughTheirCallbackAndEventSourcesListed)
{
    hob::vantor_transport hub;
    VantorInstance target(&hub, "component.target");
    VantorInstance client(&hub, "component.client");
    VantorInstanceBuilder& b = *target.getBuilder();
    VantorInstanceTable& tables = *b.makeTableService();
    // Asking again returns the service already made, so tables added through either reference end
    // up in one place.
    EXPECT_EQ(b.makeTableService(), &tables);
    tables.addTable("locked");
    // Captures nothing, so it converts to a plain function pointer; the first argument is the user
    // pointer, null here.
    auto read = [](void*, VantorInstance*, uint64_t start, uint64_t count, TableReadResult& r) -> VantorErrorCode {
        for (uint64_t i = start; i < start + count; ++i) {
            // A bad row becomes an entry in errors and the loop goes on, so the call as a whole
            // still returns E_ok.
            if (i == 2) {
                r.errors.push_back(TableError{i, "line is invalid", E_value_not_available});
                continue;
            }
            TableRecord rec;
            rec.index = i;
            rec.row["tag"].setU64(i * 16);
            rec.row["valid"].setBool(true);
            r.records.push_back(rec);
        }
        return E_ok;
    };
    auto& cache = tables.addTable("cache").setDescription("Cache lines.").setMaxIndex(3).setReadFunction(nullptr, read);
    cache.addColumn("tag").setBitWidth(32);
    cache.addColumn("valid").setType("Boolean").setBitWidth(1);

    // Start 1 with count 2 covers rows 1 and 2: row 1 gives the tag 1 * 16 = 16 and row 2 the
    // error entry.
    VantorCallContext ok;
    ASSERT_EQ(callJson(client, ok, target.getInstanceId(), "table_read",
                       "{\"tableId\": 1, \"startIndex\": 1, \"indexCount\": 2}"),
              E_ok);
    EXPECT_EQ(resultText(ok), "{\"records\":[{\"index\":1,\"row\":{\"tag\":16,\"valid\":true}}],\"errors\":[{\"index\":"
                              "2,\"text\":\"line is invalid\",\"code\":" +
                                  std::to_string(E_value_not_available) + "}]}");
    // Table 0 exists without a read function and table 2 does not exist. With a maximum index of
    // 3, start 3 and count 2 would reach index 4, so the range is refused even though its first
    // row is valid.
    struct Case
    {
        const char* params;
        VantorErrorCode code;
    } refused[] = {
        {"{\"tableId\": 0, \"startIndex\": 0, \"indexCount\": 1}", E_not_implemented},
        {"{\"tableId\": 2, \"startIndex\": 0, \"indexCount\": 1}", E_unknown_table_id},
        {"{\"tableId\": 1, \"startIndex\": 3, \"indexCount\": 2}", E_index_out_of_range},
        {"{\"tableId\": 1, \"startIndex\": 4, \"indexCount\": 1}", E_index_out_of_range},
    };
    for (const Case& c : refused) {
        VantorCallContext ctx;
        EXPECT_EQ(callJson(client, ctx, target.getInstanceId(), "table_read", c.params), c.code) << c.params;
    }

    VantorInstanceEvent& events = *b.getEventService();
    EXPECT_EQ(target.getEventService(), &events);
    events.addEventSource("READ").addField("value", "uint", 8);
    // The second argument hides the source: the list leaves it out, but a request naming it is
    // still answered until it is deleted.
    events.addEventSource("secret", true);
    try {
        events.addEventSource("READ");
        FAIL() << "no exception";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Duplicate event source added (READ)");
    }
    try {
        events.deleteEventSource("nope");
        FAIL() << "no exception";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(), "deleteEventSource(nope): Unknown event source");
    }
    VantorCallContext list;
    ASSERT_EQ(callJson(client, list, target.getInstanceId(), "event_getEventSources"), E_ok);
    EXPECT_EQ(resultText(list),
              "[{\"name\":\"READ\",\"fields\":[{\"name\":\"value\",\"type\":\"uint\",\"size\":8}],\"evSrcId\":0}]");
    VantorCallContext one;
    ASSERT_EQ(callJson(client, one, target.getInstanceId(), "event_getEventSource", "{\"name\": \"secret\"}"), E_ok);
    events.deleteEventSource("secret");
    VantorCallContext gone;
    EXPECT_EQ(callJson(client, gone, target.getInstanceId(), "event_getEventSource", "{\"name\": \"secret\"}"),
              E_unknown_event_source);

    EXPECT_NE(b.makeImageService(), nullptr);
    EXPECT_NE(b.makeImageCallbackService(), nullptr);
    EXPECT_NE(b.makeDisassemblerService(), nullptr);
    VantorCallContext images;
    // No images have been added, so the call succeeds with an empty array.
    ASSERT_EQ(callJson(client, images, target.getInstanceId(), "image_getMetaInfoList"), E_ok);
    EXPECT_EQ(resultText(images), "[]");
}

} // namespace

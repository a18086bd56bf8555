// Trace sources as an instance debug client sees them: every source attached to a component's
// instance is listed with its fields, type texts, enum elements and options, and the listing
// follows every change of the source; sources never attached are never listed.
#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_trace_mirror.h"
#include "trace/event_source.h"
#include "vantor_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantortest;
using Xolt::v1::Bool;
using Xolt::v1::Enum;
using Xolt::v1::Float;
using Xolt::v1::Signed;
using Xolt::v1::String;
using Xolt::v1::Unsigned;

// A component's instance and trace registry, and a second instance that acts as the client.
struct MirrorTest : ::testing::Test
{
    // Members are destroyed in reverse order, so the trace and both instances go before the hub
    // that the instances were built on.
    hob::vantor_transport hub;
    VantorInstance target{&hub, "component.board.uart"};
    VantorInstance client{&hub, "component.client"};
    mn::ComponentTrace trace;

    // Asks through the client, as a debugger would, and decodes the reply into records keyed by
    // name. Records sharing a name would fall together in the map, so its size counts distinct
    // names.
    std::map<std::string, EventSourceInfo> listed()
    {
        VantorCallContext ctx;
        EXPECT_EQ(callJson(client, ctx, target.getInstanceId(), "event_getEventSources"), E_ok);
        std::vector<EventSourceInfo> all;
        VantorU64JsonReader r(ctx.result.cur(), ctx.result.remaining());
        readTypedValue(r, all);
        std::map<std::string, EventSourceInfo> byName;
        for (EventSourceInfo& s : all)
            byName[s.name] = s;
        return byName;
    }
    // Fetches one record by name as JSON text, or the error message if another code is expected.
    // The name goes into the JSON unescaped, so it must hold no quotes or backslashes.
    std::string one(const std::string& name, VantorErrorCode expected = E_ok)
    {
        return callText(client, target.getInstanceId(), "event_getEventSource", "{\"name\": \"" + name + "\"}",
                        expected);
    }
};

// Shows each element as "value=symbol" and keeps the order of the listing, so tests can check that
// order too.
std::vector<std::string> symbols(const FieldInfo& f)
{
    std::vector<std::string> out;
    for (const EnumElementInfo& e : f.enums)
        out.push_back(std::to_string(e.value.getAsU64(0)) + "=" + e.symbol);
    return out;
}

TEST_F(MirrorTest, AttachedSourcesAreListedAsTheyAre)
{
    mn::EventSourceBase rx("RX_BYTE", "A byte received");
    rx.addField("DATA", "The byte", Unsigned, 1, 0);
    rx.addField("PARITY", "Parity state", Enum, 1, 0);
    // The first argument is the field's index, 1 for PARITY. The values go in as 2, 0, 1, yet the
    // record made on attaching lists them as 0, 1, 2.
    rx.addEnumElement(1, 2, "Bad");
    rx.addEnumElement(1, 0, "None");
    rx.addEnumElement(1, 1, "Good");
    rx.addField("LINE", "Line text", String, 0, 80);
    mn::EventSourceBase hidden("DEBUG_STATE", "Internal");
    mn::EventSourceBase never("NEVER_ADDED", "Not in the registry");
    trace.addTraceSource(&rx);
    // A hidden source is attached like the others and can be asked for by name; it is only left
    // out of the full list.
    trace.addHiddenTraceSource(&hidden);
    target.getBuilder(); // the instance offers its event functions, but lists nothing yet
    EXPECT_TRUE(listed().empty());

    // Up to here the sources exist in the registry alone. This call makes the records for those
    // already added, and later additions get theirs in addTraceSource().
    setVantorInstance(trace, &target);
    EXPECT_EQ(trace.getVantorInstance(), &target);
    // An enum field is reported as "uint", and its enums list is what sets it apart. The string's
    // limit of 80 does not appear; its size stays 0.
    EXPECT_EQ(one("RX_BYTE"),
              "{\"name\":\"RX_BYTE\",\"fields\":["
              "{\"name\":\"DATA\",\"type\":\"uint\",\"size\":1,\"description\":\"The byte\"},"
              "{\"name\":\"PARITY\",\"type\":\"uint\",\"size\":1,\"description\":\"Parity state\",\"enums\":["
              "{\"value\":0,\"symbol\":\"None\"},{\"value\":1,\"symbol\":\"Good\"},{\"value\":2,\"symbol\":\"Bad\"}]},"
              "{\"name\":\"LINE\",\"type\":\"string\",\"size\":0,\"description\":\"Line text\"}],"
              "\"evSrcId\":0,\"description\":\"A byte received\"}");

    // A source added later is attached as it is added.
    mn::EventSourceBase wide("WIDE", "Wide values");
    // 16 bytes do not fit in one 64-bit word, which is what brings the useByteArray option checked
    // below.
    wide.addField("Q", "", Unsigned, 16, 0);
    trace.addTraceSource(&wide);

    std::map<std::string, EventSourceInfo> all = listed();
    ASSERT_EQ(all.size(), 2u); // the hidden source is left out of the list
    EXPECT_EQ(all.count("NEVER_ADDED"), 0u);
    // The count must be asserted before the lookup, since operator[] on a map would insert an
    // empty option when none is there.
    ASSERT_EQ(all["WIDE"].options.count("useByteArray"), 1u);
    const OptionInfo& o = all["WIDE"].options["useByteArray"];
    EXPECT_EQ(o.type, "bool");
    EXPECT_TRUE(o.optional);
    EXPECT_EQ(o.defval.getAsU64(0), 1u);
    EXPECT_EQ(o.description, "Use byte array type for data (true, default) or use uint64_t[] array for data (false).");
    EXPECT_NE(one("DEBUG_STATE").find("\"description\":\"Internal\""), std::string::npos);
    // never was not added to the registry, so even a request by name fails, unlike the one for the
    // hidden source.
    one("NEVER_ADDED", E_unknown_event_source);

    // Setting an instance again changes nothing.
    VantorInstance other{&hub, "component.other"};
    // The first instance wins: both the registry and the sources already attached keep pointing to
    // target.
    setVantorInstance(trace, &other);
    EXPECT_EQ(trace.getVantorInstance(), &target);
    EXPECT_EQ(rx.getVantorInstance(), &target);
}

// Runs one field of each type and size through the mirror and checks the type text, the size and
// whether the source offers the byte array option.
TEST_F(MirrorTest, TypeTextsAndTheByteArrayOption)
{
    struct Case
    {
        uint32_t type;
        uint16_t size;
        const char* text;
        bool byteArray;
    };
    // The option goes with integers that may exceed 64 bits: those wider than 8 bytes and those of
    // size 0, whose length varies. Unsigned 8 stays without it, Unsigned 16 has it. Strings never
    // get it here, even at size 0, and the unknown type 9 gets a marker text instead of failing.
    const Case cases[] = {
        {Unsigned, 1, "uint", false}, {Unsigned, 8, "uint", false},  {Unsigned, 16, "uint", true},
        {Unsigned, 0, "uint", true},  {Signed, 4, "int", false},     {Signed, 0, "int", true},
        {Bool, 1, "bool", false},     {Enum, 4, "uint", false},      {Float, 8, "float", false},
        {String, 0, "string", false}, {9, 4, "(invalid XOLT field type)", false},
    };
    // The registry is given raw pointers, so each source lives on the heap: the vector may move
    // its unique_ptrs as it grows, but the sources keep their addresses.
    std::vector<std::unique_ptr<mn::EventSourceBase>> sources;
    setVantorInstance(trace, &target);
    for (const Case& c : cases) {
        std::string name = std::string("S") + std::to_string(sources.size());
        sources.emplace_back(new mn::EventSourceBase(name.c_str(), ""));
        // Fields of size 0 get 64 as their last argument, an upper limit for the variable length;
        // fixed sizes pass 0.
        sources.back()->addField("F", "", c.type, c.size, c.size == 0 ? 64 : 0);
        trace.addTraceSource(sources.back().get());
    }
    std::map<std::string, EventSourceInfo> all = listed();
    // Source names carry the case index, so S2 is checked against cases[2] although the map sorts
    // by name.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        const EventSourceInfo& s = all["S" + std::to_string(i)];
        ASSERT_EQ(s.fields.size(), 1u);
        EXPECT_EQ(s.fields[0].type, cases[i].text);
        EXPECT_EQ(s.fields[0].size, cases[i].size);
        EXPECT_EQ(s.options.count("useByteArray"), cases[i].byteArray ? 1u : 0u);
    }
}

// Changes one attached source step by step and lists it after each group of changes, to show that
// the record is kept in step and not only built on attaching.
TEST_F(MirrorTest, ListingFollowsEveryChangeOfTheSource)
{
    mn::EventSourceBase s("", "");
    trace.addTraceSource(&s);
    setVantorInstance(trace, &target);
    s.setName("STATE"); // attached without a name: the record takes the name
    s.setDescription("Controller state");
    s.addField("MODE", "Mode", Enum, 1, 0);
    s.addField("COUNT", "Count", Unsigned, 4, 0);
    EXPECT_EQ(one("STATE"), "{\"name\":\"STATE\",\"fields\":["
                            "{\"name\":\"MODE\",\"type\":\"uint\",\"size\":1,\"description\":\"Mode\"},"
                            "{\"name\":\"COUNT\",\"type\":\"uint\",\"size\":4,\"description\":\"Count\"}],"
                            "\"evSrcId\":0,\"description\":\"Controller state\"}");
    EXPECT_EQ(listed().count(""), 0u);

    // Elements added after attaching are appended: 3 stays ahead of 1, while elements present
    // before attaching came out sorted by value.
    EXPECT_TRUE(s.addEnumElement(0, 3, "Run"));
    EXPECT_TRUE(s.addEnumElement(0, 1, "Idle"));
    EXPECT_FALSE(s.addEnumElement(0, 1, "Again")); // taken: neither the source nor the listing changes
    EXPECT_EQ(symbols(listed()["STATE"].fields[0]), (std::vector<std::string>{"3=Run", "1=Idle"}));
    // The element is found by its value, 3, and only the symbol changes, so its place in the list
    // stays.
    EXPECT_TRUE(s.renameEnumElement(0, 3, "Running"));
    EXPECT_TRUE(s.removeEnumElement(0, 1));
    // No element has the value 7, so the call returns false and the record stays as it is.
    EXPECT_FALSE(s.removeEnumElement(0, 7));
    EXPECT_EQ(symbols(listed()["STATE"].fields[0]), (std::vector<std::string>{"3=Running"}));

    // A wide field added later brings its option.
    s.addField("WIDE", "", Unsigned, 16, 0);
    EXPECT_EQ(listed()["STATE"].options.count("useByteArray"), 1u);

    // Renaming must move the record to the new name with its id, description and fields. The
    // checks below find one record with id 0 and three fields, and nothing under the old name.
    s.setName("CTRL_STATE");
    std::map<std::string, EventSourceInfo> all = listed();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all["CTRL_STATE"].evSrcId, 0u); // renamed, not made anew
    EXPECT_EQ(all["CTRL_STATE"].description, "Controller state");
    EXPECT_EQ(all["CTRL_STATE"].fields.size(), 3u);
    one("STATE", E_unknown_event_source);
    EXPECT_STREQ(s.GetName(), "CTRL_STATE");
    s.setName("CTRL_STATE"); // the same name keeps the record
    EXPECT_EQ(listed().count("CTRL_STATE"), 1u);
}

// When two sources share a name, the later one takes over the record. The earlier source lives on,
// but calls that mirror its enum elements no longer find its field there.
TEST_F(MirrorTest, TwoSourcesOfOneNameAndAMissingField)
{
    mn::EventSourceBase first("IRQ", "first");
    first.addField("LINE", "", Unsigned, 1, 0);
    mn::EventSourceBase second("IRQ", "second");
    second.addField("LEVEL", "", Bool, 1, 0);
    setVantorInstance(trace, &target);
    trace.addTraceSource(&first);
    // The warning is printed while the second source is attached, so the capture has to start
    // before that call and takes in nothing else.
    testing::internal::CaptureStdout();
    trace.addTraceSource(&second);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: EventSourceBase::createVantorEventSource(): Overwriting existing event source 'IRQ'\n");
    std::map<std::string, EventSourceInfo> all = listed();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all["IRQ"].description, "second");

    // The record now describes the second source: the first one's field is not in it.
    try {
        // Field 0 of this source is LINE, and the record is searched by that name. It now holds
        // only LEVEL, so the mirroring step throws.
        first.addEnumElement(0, 1, "One");
        FAIL() << "no exception";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(), "addEnumElement(): Field LINE not found");
    }
    // Adding changes the source before the record, so the element stays in the source even though
    // the call threw.
    EXPECT_STREQ(first.GetField(0)->LookupEnumName(1), "One"); // already made in the source
    // Removing and renaming work the other way round: the record is looked up first, so the
    // exception leaves the source untouched. That is why "One" is still there for the rename in
    // the second pass.
    for (bool rename : {false, true}) {
        try {
            if (rename)
                first.renameEnumElement(0, 1, "Uno");
            else
                first.removeEnumElement(0, 1);
            FAIL() << "no exception";
        } catch (const VantorInternalError& e) {
            EXPECT_EQ(e.getMessage(), std::string(rename ? "renameEnumElement" : "removeEnumElement") +
                                          "(): Field LINE not found");
        }
        EXPECT_STREQ(first.GetField(0)->LookupEnumName(1), "One"); // unchanged
    }
}

// Renaming onto a taken name drops the record that held it, so one record is left, and it
// describes the renamed source.
TEST_F(MirrorTest, RenamingOntoAnotherSourcesNameReplacesItsRecord)
{
    setVantorInstance(trace, &target);
    mn::EventSourceBase a("A", "a"), b("B", "b");
    trace.addTraceSource(&a);
    trace.addTraceSource(&b);
    a.setName("B");
    std::map<std::string, EventSourceInfo> all = listed();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all["B"].description, "a");
    try {
        // Calls the event service directly, without a source. The record A moved to B above, so
        // the old name is unknown and the service throws instead of returning an error code.
        target.getBuilder()->getEventService()->renameEventSource("A", "C");
        FAIL() << "no exception";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(), "renameEventSource(A, C): Unknown event source");
    }
}

} // namespace

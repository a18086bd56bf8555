/*
 * Drives a component's run-time parameters from two sides: the debugger's end of the protocol and
 * the values given at init time. Fixture wires a CacheParameters, which keeps its values in a map,
 * to an owner whose messages land in a Sink and to the ZumoProtocol the tests call. Requests are
 * checked against kInfos; run-time rows then go through getParameter or setParameter, while
 * init-time rows are answered from the given Params. Construction does not fill the map, so tests
 * that need initial values there call initFromInitTimeParams first.
 */
#include "framework/component/component_factory.h"
#include "framework/component/component_runtime_parameters.h"
#include "framework/component/component_with_scheduler_access.h"
#include "framework/connect/zumo_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using rezoza::ZumoFactoryErrorMessage_t;
using rezoza::ZumoParameterInfo_t;
using rezoza::ZumoParameterValue_t;

// The fifth value separates init-time rows (0), which cannot be written, from run-time rows (1).
// Row 3, whose description is "null", is left out of listings and of the initial push, and its ID
// is refused for reads and writes, though lookup by name finds it. Row 6 has a maximum below its
// minimum and accepts even -1.
const ZumoParameterInfo_t kInfos[] = {
    ZumoParameterInfo_t(0, "size", rezoza::ZUMO_PARAM_INT, "bytes", 0, 0, 1 << 20, 64, ""),
    ZumoParameterInfo_t(1, "mode", rezoza::ZUMO_PARAM_STRING, "how", 0, 0, 0, 0, "fast"),
    ZumoParameterInfo_t(2, "enabled", rezoza::ZUMO_PARAM_BOOL, "switch", 1, 0, 1, 0, ""),
    ZumoParameterInfo_t(3, "secret", rezoza::ZUMO_PARAM_INT, "null", 1, 0, 100, 0, ""),
    ZumoParameterInfo_t(4, "level", rezoza::ZUMO_PARAM_INT, "0 to 15", 1, 0, 15, 0, ""),
    ZumoParameterInfo_t(5, "tag", rezoza::ZUMO_PARAM_STRING, "label", 1, 0, 0, 0, ""),
    ZumoParameterInfo_t(6, "mask", rezoza::ZUMO_PARAM_INT, "any", 1, 0, -1, 0, ""),
};

mn::FactoryEntry entry()
{
    mn::FactoryEntry e;
    // The count follows the table, but the tests spell out the expected IDs, so a new row affects
    // those too.
    e.parameterCount = sizeof kInfos / sizeof kInfos[0];
    e.parameterInfos = kInfos;
    return e;
}

struct Sink
{
    std::vector<std::pair<std::string, int>> messages;
    void take(const std::string& text, int severity) { messages.emplace_back(text, severity); }
};

// A component's run-time parameters kept in a map; names in refuse are not applied.
class CacheParameters : public mn::ComponentRuntimeParameters
{
public:
    using ComponentRuntimeParameters::ComponentRuntimeParameters;

    // An unknown name leaves value and text alone; the false return makes GetParameterValues fail.
    bool getParameter(const std::string& name, int64_t& value, std::string& text) override
    {
        auto it = values.find(name);
        if (it == values.end())
            return false;
        value = it->second.first;
        text = it->second.second;
        return true;
    }
    bool setParameter(const std::string& name, int64_t value, const std::string& text) override
    {
        // Recorded before the refusal check, so calls shows attempts too: a refused level still
        // appears as "level=7/7".
        calls.push_back(name + "=" + std::to_string(value) + "/" + text);
        if (refuse.count(name) != 0)
            return false;
        values[name] = {value, text};
        return true;
    }

    std::map<std::string, std::pair<int64_t, std::string>> values;
    std::vector<std::string> calls;
    std::set<std::string> refuse;
};

// params and the message binding are given the addresses of members, so a Fixture must stay where
// it was built. params is declared last and so destroyed first, while owner, e and debugger still
// exist.
struct Fixture
{
    explicit Fixture(const mn::Params& p) : owner("top:cache", nullptr), e(entry())
    {
        // Bound before params is built, so that no message from it is missed. The colon in the
        // owner's name shows up as a dot in the messages.
        owner.controlPort().message.bindBehaviour<&Sink::take>(&sink);
        params.reset(new CacheParameters(&e, p, &debugger, &owner));
    }
    mn::ComponentWithSchedulerAccess owner;
    Sink sink;
    mn::FactoryEntry e;
    mn::ZumoProtocol debugger; // the adapter's end
    std::unique_ptr<CacheParameters> params;
};

// Clearing the record first is what terminates the text, since strncpy stops one byte short;
// longer text is cut. Reads pass just the ID, as the call fills in the type and value.
ZumoParameterValue_t valueFor(uint32_t id, uint32_t type = 0, int64_t v = 0, const char* text = "")
{
    ZumoParameterValue_t value;
    std::memset(&value, 0, sizeof value);
    value.parameterID = id;
    value.dataType = type;
    value.intValue = v;
    std::strncpy(value.stringValue, text, sizeof value.stringValue - 1);
    return value;
}

TEST(ComponentRuntimeParameters, ListingAndLookupThroughTheDebuggerPort)
{
    Fixture f({{"size", "1"}, {"mode", "x"}, {"enabled", "1"}, {"level", "1"}, {"tag", "t"}, {"mask", "0"}});
    ZumoParameterInfo_t out[8];
    uint32_t count = 99;
    ASSERT_EQ(f.debugger.GetParameters(0, 8, &count, out), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(count, 6u); // "secret" is unlisted
    const uint32_t ids[] = {0, 1, 2, 4, 5, 6};
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(out[i].id, ids[i]);
        EXPECT_STRNE(out[i].name, "secret");
    }
    // Slot 3 holds ID 4 because row 3 is skipped. memcmp covers the whole record, so bytes after
    // the string terminators must match too.
    EXPECT_EQ(std::memcmp(&out[3], &kInfos[4], sizeof out[3]), 0);
    // The start index counts listed rows, not IDs: index 4 is ID 5, and two rows remain. Index 6,
    // one past the last, gives none; 7 is refused.
    ASSERT_EQ(f.debugger.GetParameters(4, 8, &count, out), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0].id, 5u);
    ASSERT_EQ(f.debugger.GetParameters(1, 2, &count, out), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[1].id, 2u);
    EXPECT_EQ(f.debugger.GetParameters(6, 8, &count, out), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(f.debugger.GetParameters(7, 8, &count, out), rezoza::ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(f.debugger.GetParameters(0, 8, nullptr, out), rezoza::ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(f.debugger.GetParameters(0, 8, &count, nullptr), rezoza::ZUMO_STATUS_IllegalArgument);

    ZumoParameterInfo_t one;
    ASSERT_EQ(f.debugger.GetParameterInfo("secret", &one), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(one.id, 3u);
    ASSERT_EQ(f.debugger.GetParameterInfo("tag", &one), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(one.id, 5u);
    // Names must match whole and in case; a prefix or a trailing blank is not enough.
    for (const char* bad : {"ta", "tag ", "TAG", ""})
        EXPECT_EQ(f.debugger.GetParameterInfo(bad, &one), rezoza::ZUMO_STATUS_IllegalArgument) << bad;
    EXPECT_EQ(f.debugger.GetParameterInfo(nullptr, &one), rezoza::ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(f.debugger.GetParameterInfo("tag", nullptr), rezoza::ZUMO_STATUS_IllegalArgument);
    // The protocol's other behaviours stay for the component to bind.
    EXPECT_TRUE(f.params->parameterPort().GetProperty.isUnbound());
}

TEST(ComponentRuntimeParameters, InitialValuesArePushedAndProblemsWarned)
{
    Fixture f({{"enabled", "on"}, {"level", "16"}, {"secret", "5"}, {"mask", "0xffffffffffffffff"}});
    // Rows are handled in table order. "on" becomes 1; level 16 exceeds 15, so it is warned about
    // and not pushed; secret is passed over silently; the all-ones mask reads as -1 in signed 64
    // bits.
    f.params->initFromInitTimeParams();
    // "tag" is absent: warned, then checked as empty text and still pushed.
    EXPECT_EQ(f.params->calls, (std::vector<std::string>{"enabled=1/on", "tag=0/", "mask=-1/0xffffffffffffffff"}));
    const std::vector<std::pair<std::string, int>> expected{
        {"top.cache: '" "level': value is out of range\n", 0},
        {"top.cache: internal error: parameter 'tag' not found (runtime parameters will not be properly "
         "initialized from init-time params)\n", 0},
    };
    ASSERT_EQ(f.sink.messages.size(), 2u);
    EXPECT_EQ(f.sink.messages[0].second, 0);
    EXPECT_EQ(f.sink.messages[0].first, expected[0].first);
    EXPECT_EQ(f.sink.messages[1], expected[1]);

    Fixture g({{"enabled", "maybe"}, {"level", "7"}, {"tag", "t"}, {"mask", "1"}});
    // Level 7 is in range but refused by the component, which gives a warning and does not hold up
    // tag and mask. "maybe" fails before setParameter, so it is not in calls.
    g.params->refuse.insert("level");
    g.params->initFromInitTimeParams();
    EXPECT_EQ(g.params->calls, (std::vector<std::string>{"level=7/7", "tag=0/t", "mask=1/1"}));
    ASSERT_EQ(g.sink.messages.size(), 2u);
    EXPECT_EQ(g.sink.messages[0].first, "top.cache: 'enabled': invalid boolean value\n");
    EXPECT_EQ(g.sink.messages[1].first, "top.cache: 'level': error while setting parameter\n");
}

TEST(ComponentRuntimeParameters, ValuesOfInitTimeAndRunTimeParameters)
{
    const std::string longMode(1500, 'm');
    Fixture f({{"size", "0x10"}, {"mode", longMode}, {"enabled", "yes"}, {"level", "3"}, {"tag", "blue"}, {"mask", "0"}});
    f.params->initFromInitTimeParams();
    // Differs from the init-time "3", so the read below proves that run-time rows come from
    // getParameter.
    f.params->values["level"] = {9, "nine"};

    ZumoParameterValue_t v[4] = {valueFor(0), valueFor(1), valueFor(4), valueFor(5)};
    std::memset(v[2].stringValue, 'q', sizeof v[2].stringValue); // stale text is cleared
    uint32_t count = 0;
    ASSERT_EQ(f.debugger.GetParameterValues(4, &count, v), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(v[0].dataType, uint32_t(rezoza::ZUMO_PARAM_INT));
    EXPECT_EQ(v[0].intValue, 16);
    EXPECT_EQ(v[1].dataType, uint32_t(rezoza::ZUMO_PARAM_STRING));
    // The 1500 characters do not fit: the read keeps 1023 and a terminator, and still succeeds.
    EXPECT_EQ(std::string(v[1].stringValue), longMode.substr(0, 1023));
    EXPECT_EQ(v[2].intValue, 9);
    EXPECT_STREQ(v[2].stringValue, "nine");
    EXPECT_STREQ(v[3].stringValue, "blue");

    // Stops at the first record it cannot fill; count says how far it got.
    ZumoParameterValue_t w[3] = {valueFor(0), valueFor(3), valueFor(1)};
    // The second record names the unlisted row 3, so the valid third one is not counted.
    EXPECT_EQ(f.debugger.GetParameterValues(3, &count, w), rezoza::ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(count, 1u);
    ZumoParameterValue_t unknown[1] = {valueFor(42)};
    EXPECT_EQ(f.debugger.GetParameterValues(1, &count, unknown), rezoza::ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(f.debugger.GetParameterValues(0, &count, unknown), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(f.debugger.GetParameterValues(1, nullptr, unknown), rezoza::ZUMO_STATUS_IllegalArgument);

    // A run-time parameter the component does not answer, an init-time one never given.
    f.params->values.erase("tag");
    ZumoParameterValue_t tag[1] = {valueFor(5)};
    EXPECT_EQ(f.debugger.GetParameterValues(1, &count, tag), rezoza::ZUMO_STATUS_IllegalArgument);
    Fixture g({});
    ZumoParameterValue_t size[1] = {valueFor(0)};
    // The 64 in the size row does not stand in for a value never given.
    EXPECT_EQ(g.debugger.GetParameterValues(1, &count, size), rezoza::ZUMO_STATUS_IllegalArgument);

    // An init-time switch reads as the component reads it.
    Fixture h(mn::Params{{"size", "true"}});
    ZumoParameterValue_t sz[1] = {valueFor(0)};
    ASSERT_EQ(h.debugger.GetParameterValues(1, &count, sz), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(sz[0].intValue, 1);
}

// Fills every byte with 0x5a to show what a call wrote: an untouched errorCode reads 0x5a5a5a5a,
// and a missing terminator leaves the last message byte nonzero.
ZumoFactoryErrorMessage_t markedError()
{
    ZumoFactoryErrorMessage_t e;
    std::memset(&e, 0x5a, sizeof e);
    return e;
}

TEST(ComponentRuntimeParameters, WritesAreCheckedAndStopAtTheFirstRefusal)
{
    Fixture f({});
    struct Case
    {
        ZumoParameterValue_t value;
        int32_t code;
        int32_t kind;
        const char* message;
    };
    ZumoParameterValue_t unterminated = valueFor(5, rezoza::ZUMO_PARAM_STRING);
    std::memset(unterminated.stringValue, 'x', sizeof unterminated.stringValue);
    // The bool 1 would fit level's range, so that case turns on the type alone; 16 has the right
    // type but is one above the maximum.
    const Case refusals[] = {
        {valueFor(42, rezoza::ZUMO_PARAM_INT, 1), 10, 2, "unknown parameter ID"},
        {valueFor(3, rezoza::ZUMO_PARAM_INT, 1), 10, 2, "unknown parameter ID"}, // unlisted
        {valueFor(0, rezoza::ZUMO_PARAM_INT, 1), 11, 2, "cannot set init-time parameter"},
        {valueFor(4, rezoza::ZUMO_PARAM_INT, 16), 8, 1, "value is out of range"},
        {valueFor(4, rezoza::ZUMO_PARAM_BOOL, 1), 7, 1, "type mispatch"},
        {unterminated, 9, 1, "string value length exceeds maximum"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.message);
        f.params->calls.clear();
        // A good record goes first, so calls must end up with "level=5/" alone: the refused record
        // never reaches setParameter.
        ZumoParameterValue_t batch[2] = {valueFor(4, rezoza::ZUMO_PARAM_INT, 5), c.value};
        ZumoFactoryErrorMessage_t e = markedError();
        EXPECT_EQ(f.debugger.SetParameters(2, batch, &e), rezoza::ZUMO_STATUS_IllegalArgument);
        // The first record stays applied.
        EXPECT_EQ(f.params->calls, (std::vector<std::string>{"level=5/"}));
        EXPECT_EQ(e.errorCode, c.code);
        EXPECT_EQ(e.erroneousParameterId, c.value.parameterID);
        EXPECT_STREQ(e.message, c.message);
        EXPECT_EQ(e.severity, c.kind);
        EXPECT_EQ(e.message[sizeof e.message - 1], 0);
    }

    f.params->refuse.insert("tag");
    ZumoParameterValue_t tag[1] = {valueFor(5, rezoza::ZUMO_PARAM_STRING, 0, "red")};
    ZumoFactoryErrorMessage_t e = markedError();
    EXPECT_EQ(f.debugger.SetParameters(1, tag, &e), rezoza::ZUMO_STATUS_IllegalArgument);
    // Writing an init-time parameter gives code 11 as well, so the message tells the two apart.
    EXPECT_EQ(e.errorCode, 11);
    EXPECT_STREQ(e.message, "error while setting parameter");

    f.params->calls.clear();
    ZumoParameterValue_t good[3] = {valueFor(2, rezoza::ZUMO_PARAM_BOOL, 1), valueFor(4, rezoza::ZUMO_PARAM_INT, 15),
                                    valueFor(6, rezoza::ZUMO_PARAM_INT, -1)};
    // Marked again because the refused call above wrote into e.
    e = markedError();
    EXPECT_EQ(f.debugger.SetParameters(3, good, &e), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(f.params->calls, (std::vector<std::string>{"enabled=1/", "level=15/", "mask=-1/"}));
    EXPECT_EQ(e.errorCode, 0x5a5a5a5a); // untouched on success
    // Zero records succeed, but a null value array or error record is refused when there is one to
    // write.
    EXPECT_EQ(f.debugger.SetParameters(0, good, &e), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(f.debugger.SetParameters(1, nullptr, &e), rezoza::ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(f.debugger.SetParameters(1, good, nullptr), rezoza::ZUMO_STATUS_IllegalArgument);
}

} // namespace

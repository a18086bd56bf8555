// Parameters through a debug adapter as a debugger lists, reads and writes them: the tables a
// generated component registers, the value store of a hand-written one built from its type's
// description, the factory error record of refused writes, and the composite's proxy.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"
#include "debug/zumo/zumo_proxies.h"
#include "framework/component/zumo_target_info.h"
#include "framework/params/parameter_check.h"
#include "framework/params/parameter_filter.h"
#include "framework/params/zumo_parameter.h"
#include "zumo_test_support.h"

namespace {

using namespace rezoza;

// A generated component's parameter storage: every write its access functions get is applied.
struct Storage
{
    // Ids 0 and 2 match the integer entries of the fixture's table. Id 1 is the text parameter,
    // kept in name, so it has no entry here.
    std::map<uint32_t, int64_t> numbers{{0, 1}, {2, 64}};
    std::string name = "uart";
    int writes = 0;

    // All four functions share one signature, so v is untyped: it points to an int64_t in the
    // integer pair and to a std::string in the text pair. The at() call throws on an id that
    // numbers does not hold, so a read with a wrong id cannot pass unnoticed.
    static AccessFuncResult readInt(void* s, uint32_t id, void* v, const mn::ZumoParameterAccess*)
    {
        *static_cast<int64_t*>(v) = static_cast<Storage*>(s)->numbers.at(id);
        return 0;
    }
    // Stores whatever it gets, with no check of range, type or id. A refusal seen by a test
    // therefore comes from the adapter, and the writes count shows whether a value got this far.
    static AccessFuncResult writeInt(void* s, uint32_t id, void* v, const mn::ZumoParameterAccess*)
    {
        ++static_cast<Storage*>(s)->writes;
        static_cast<Storage*>(s)->numbers[id] = *static_cast<int64_t*>(v);
        return 0;
    }
    static AccessFuncResult readString(void* s, uint32_t, void* v, const mn::ZumoParameterAccess*)
    {
        *static_cast<std::string*>(v) = static_cast<Storage*>(s)->name;
        return 0;
    }
    // Ignores the id, because the tests have a single text parameter in this storage. It shares
    // the writes counter with writeInt.
    static AccessFuncResult writeString(void* s, uint32_t, void* v, const mn::ZumoParameterAccess*)
    {
        ++static_cast<Storage*>(s)->writes;
        static_cast<Storage*>(s)->name = *static_cast<std::string*>(v);
        return 0;
    }
};

class GeneratedParameters : public testing::Test
{
protected:
    // Registers three parameters and a client before each test. The body runs after all members
    // are constructed, so the addresses of storage and client taken here are valid although both
    // are declared after adapter.
    GeneratedParameters()
    {
        // The arguments after the description are the run-time settable flag, minimum, maximum,
        // default number and default text. So count takes 1 to 8, while size has flag 0 and can be
        // set only at construction time.
        const ZumoParameterInfo_t infos[] = {
            ZumoParameterInfo_t(0, "count", ZUMO_PARAM_INT, "", 1, 1, 8, 1, ""),
            ZumoParameterInfo_t(1, "name", ZUMO_PARAM_STRING, "", 1, 0, 0, 0, "uart"),
            ZumoParameterInfo_t(2, "size", ZUMO_PARAM_INT, "", 0, 0, 1024, 64, ""),
        };
        mn::ZumoParameterAccess records[3];
        for (uint32_t i = 0; i < 3; ++i) {
            records[i].id = static_cast<int32_t>(i);
            // Each record gets both the integer and the text functions, whatever its type. It is
            // the type in infos that tells which pair fits.
            records[i].readInt = {&storage, Storage::readInt};
            records[i].writeInt = {&storage, Storage::writeInt};
            records[i].readString = {&storage, Storage::readString};
            records[i].writeString = {&storage, Storage::writeString};
        }
        adapter.registerParameters(records, 3, infos, 3);
        adapter.ZumoXfaceAddCallback(&client, zumo_test::flags({ZUMO_CB_Refresh}).data());
    }
    // Clears the whole record first, so the fields a case does not set are zero. The text is
    // copied without a length check, so it must fit stringValue with its terminator; the callers
    // here pass short literals.
    static ZumoParameterValue_t value(uint32_t id, uint32_t type, int64_t v, const char* text = "")
    {
        ZumoParameterValue_t p;
        std::memset(&p, 0, sizeof p);
        p.parameterID = id;
        p.dataType = type;
        p.intValue = v;
        std::strcpy(p.stringValue, text);
        return p;
    }

    mn::ZumoBase adapter{"uart0", nullptr};
    Storage storage;
    zumo_test::RecordingCallback client{"debugger"};
};

// Runs one write per case against the same adapter, in order, so accepted values add up: after the
// loop count is 8 and name is uart1. A case added later changes those final expectations if its
// write is accepted.
TEST_F(GeneratedParameters, WritesAreCheckedLikeTheComponentsOwnParameterPort)
{
    struct Case
    {
        const char* what;
        ZumoParameterValue_t v;
        ZumoReturn_t status;
        int32_t code;
    };
    // Fills the whole text field with letters and leaves no terminator. The adapter has to notice
    // this within the field's size, and the expected answer is an invalid value, not a cut text.
    ZumoParameterValue_t unterminated = value(1, ZUMO_PARAM_STRING, 0);
    std::memset(unterminated.stringValue, 'a', sizeof unterminated.stringValue);
    const std::vector<Case> cases = {
        {"in range", value(0, ZUMO_PARAM_INT, 8), ZUMO_STATUS_OK, 0},
        {"above the maximum", value(0, ZUMO_PARAM_INT, 9), ZUMO_STATUS_IllegalArgument, mn::PARAMETER_OUT_OF_RANGE},
        {"below the minimum", value(0, ZUMO_PARAM_INT, 0), ZUMO_STATUS_IllegalArgument, mn::PARAMETER_OUT_OF_RANGE},
        {"wrong type", value(0, ZUMO_PARAM_BOOL, 1), ZUMO_STATUS_IllegalArgument, mn::PARAMETER_TYPE_MISMATCH},
        {"init-time", value(2, ZUMO_PARAM_INT, 128), ZUMO_STATUS_IllegalArgument, mn::PARAMETER_NOT_SETTABLE},
        {"text without end", unterminated, ZUMO_STATUS_IllegalArgument, mn::PARAMETER_INVALID_VALUE},
        {"text", value(1, ZUMO_PARAM_STRING, 0, "uart1"), ZUMO_STATUS_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.calls.clear();
        // The counter runs on over all cases, so each case compares with its own starting point.
        const int writes = storage.writes;
        // The call takes a pointer to non-const values, so it gets a copy and the table stays as
        // written.
        ZumoParameterValue_t v = c.v;
        // Left uninitialised on purpose of the check below: a code of 0 after an accepted write
        // means the call fills the record on success too.
        ZumoFactoryErrorMessage_t error;
        EXPECT_EQ(adapter.ZumoSetParameters(1, &v, &error), c.status);
        EXPECT_EQ(error.errorCode, c.code);
        const bool ok = c.status == ZUMO_STATUS_OK;
        EXPECT_EQ(storage.writes, writes + (ok ? 1 : 0)); // a refused value never reaches the component
        // An accepted write sends exactly one refresh to the client, and a refused one sends none.
        EXPECT_EQ(client.calls, ok ? std::vector<std::string>{"refresh 8"} : std::vector<std::string>{});
        if (!ok) {
            // When the id is known but the value is refused, the record names the parameter. An
            // unknown id is reported differently, as the next test shows.
            EXPECT_EQ(error.erroneousParameterId, c.v.parameterID);
            EXPECT_NE(error.message[0], '\0');
        }
    }
    EXPECT_EQ(storage.numbers[0], 8);
    // Still the starting value, because the init-time case tried to write 128 and was refused.
    EXPECT_EQ(storage.numbers[2], 64);
    EXPECT_EQ(storage.name, "uart1");

    // Once construction allows it, init-time parameters can be set too.
    adapter.setInitTimeParametersWritable(true);
    // The same write that the init-time case had refused; only the adapter's switch has changed in
    // between.
    ZumoParameterValue_t size = value(2, ZUMO_PARAM_INT, 128);
    ZumoFactoryErrorMessage_t error;
    EXPECT_EQ(adapter.ZumoSetParameters(1, &size, &error), ZUMO_STATUS_OK);
    EXPECT_EQ(storage.numbers[2], 128);
}

TEST_F(GeneratedParameters, ErrorRecordForUnknownIdsAndMissingValues)
{
    ZumoFactoryErrorMessage_t error;
    // Fills the record with a non-zero pattern, so each zero found afterwards was written by the
    // call. Checking message[100] shows that the text is cleared well past its first byte.
    std::memset(&error, 0x55, sizeof error);
    // With a count of 0 the value pointer is not needed, so null is accepted. The id 0xFFFFFFFF
    // then stands for no parameter at fault.
    EXPECT_EQ(adapter.ZumoSetParameters(0, nullptr, &error), ZUMO_STATUS_OK);
    EXPECT_EQ(error.errorCode, 0);
    EXPECT_EQ(error.erroneousParameterId, 0xFFFFFFFFu);
    EXPECT_EQ(error.message[100], '\0');
    EXPECT_EQ(adapter.ZumoSetParameters(1, nullptr, &error), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(error.errorCode, 11);
    EXPECT_STREQ(error.message, "Argument 'params' must not be NULL");
    ZumoParameterValue_t v = value(0, ZUMO_PARAM_INT, 2);
    // The value 2 lies within 1 to 8, so the refusal comes from the missing error record alone.
    EXPECT_EQ(adapter.ZumoSetParameters(1, &v, nullptr), ZUMO_STATUS_IllegalArgument);

    // Earlier values stay written when a later one is refused.
    ZumoParameterValue_t two[2] = {value(0, ZUMO_PARAM_INT, 3), value(42, ZUMO_PARAM_INT, 1)};
    // The first entry is valid and stored; the second has an id that is in no table and stops the
    // call. There is no rollback, so a caller can't take a failure to mean that nothing changed.
    EXPECT_EQ(adapter.ZumoSetParameters(2, two, &error), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(error.errorCode, 10);
    // The unknown id 42 appears only in the message text. The id field keeps its no-parameter
    // value.
    EXPECT_EQ(error.erroneousParameterId, 0xFFFFFFFFu);
    // The message holds two runs of 26 spaces, and the comparison is exact, so changing the
    // spacing in the adapter's text breaks this test.
    const std::string gap(26, ' ');
    EXPECT_EQ(std::string(error.message),
              "Invalid parameter ID 42 (note that the parameter IDs reported by ZumoFactory::GetParameters()" + gap +
                  "can not be used for Zumo::ZumoSetParameters(), instead the ones reported by "
                  "Zumo::ZumoGetparameters()" +
                  gap + "of the same Zumo interface must be used)\n");
    EXPECT_EQ(storage.numbers[0], 3);
    // No refresh is sent for the call as a whole, even though its first value was written.
    EXPECT_TRUE(client.calls.empty());
}

// A timer's description of its type, as its factory keeps it.
class TimerInfo : public BasicTargetInfo
{
public:
    // Ids follow the order of the add calls, from num_timers at 0 to banner at 4. Inserting a
    // parameter in the middle shifts the ids that the test below uses as plain numbers.
    void describe() override
    {
        setPeripheral("Timer", "Programmable timer", nullptr);
        // For an integer the numbers are minimum, maximum and default, followed by the run-time
        // flag: here 1 to 8, default 1, settable only at construction.
        addIntParameter("num_timers", 1, 8, 1, false, "Number of timer frames");
        addBoolParameter("enabled", false, false, "Counts from reset");
        addStringParameter("label", "none", false, "Shown in traces");
        addIntParameter("prescale", 0, 255, 0, true, "Clock divider");
        addStringParameter("banner", "", false, "Long text");
    }
};

// Follows one description through listing, lookup by name, reading and writing, then shows what
// changes when the component binds its own function or when there is no description at all.
TEST(HandWrittenParameters, ValueStoreFromTheDescriptionAndTheInitTimeTexts)
{
    TimerInfo info;
    // The texts cover a hexadecimal number, an upper-case boolean and a text longer than its
    // field. Nothing is given for label and prescale, so they show their defaults, none and 0.
    mn::Params init = {{"num_timers", "0x4"}, {"enabled", "TRUE"}, {"banner", std::string(2000, 'b')}};
    mn::ZumoBase adapter("timer", nullptr);
    adapter.setTargetInfo(*info.getFactoryEntry(), init);

    ZumoParameterInfo_t list[8];
    uint32_t n = 0;
    // Asks for up to 100 entries although list has room for 8. That fits only because the
    // description has 5 parameters, so a longer description needs a larger array.
    ASSERT_EQ(adapter.ZumoGetParameters(0, 100, &n, list), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(list[4].name, "banner");
    // The first argument is a start index: from 3 there are two entries left, 3 and 4, and they
    // are placed from list[0] on.
    ASSERT_EQ(adapter.ZumoGetParameters(3, 100, &n, list), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(list[0].id, 3u);
    ASSERT_EQ(adapter.ZumoGetParameters(7, 2, &n, list), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0u);
    // Start plus count wraps in 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10, which looks like a valid
    // end. The expected 0 entries need a range check that survives this wrap.
    ASSERT_EQ(adapter.ZumoGetParameters(0xFFFFFFF0u, 0x20, &n, list), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0u);
    // Names are matched with case, so Label is unknown while label is found.
    EXPECT_EQ(adapter.ZumoGetParameterInfo("Label", list), ZUMO_STATUS_GeneralError);
    ASSERT_EQ(adapter.ZumoGetParameterInfo("label", list), ZUMO_STATUS_OK);
    EXPECT_EQ(list[0].id, 2u);

    ZumoParameterValue_t v[5];
    std::memset(v, 0, sizeof v);
    // A read must state the type of each parameter as well as its id, so this list has to stay in
    // step with the order in TimerInfo.
    const uint32_t types[5] = {ZUMO_PARAM_INT, ZUMO_PARAM_BOOL, ZUMO_PARAM_STRING, ZUMO_PARAM_INT, ZUMO_PARAM_STRING};
    for (uint32_t i = 0; i < 5; ++i) {
        v[i].parameterID = i;
        v[i].dataType = types[i];
    }
    ASSERT_EQ(adapter.ZumoGetParameterValues(5, &n, v), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(v[0].intValue, 4);
    EXPECT_EQ(v[1].intValue, 1);
    EXPECT_STREQ(v[2].stringValue, "none");
    EXPECT_EQ(v[3].intValue, 0);
    // The 2000 characters given are cut to 1023, which leaves room for the terminator.
    EXPECT_EQ(std::string(v[4].stringValue), std::string(1023, 'b'));

    // Reading stops at the first bad entry, and n tells how many were read before it: a wrong type
    // at index 0 gives 0, and the unknown id at index 1 below gives 1.
    v[0].dataType = 0;
    EXPECT_EQ(adapter.ZumoGetParameterValues(5, &n, v), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(n, 0u);
    v[0].dataType = ZUMO_PARAM_INT;
    v[1].parameterID = 9;
    EXPECT_EQ(adapter.ZumoGetParameterValues(5, &n, v), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(n, 1u);

    // The store keeps the configured values: a run-time write is refused by it, with no refresh.
    zumo_test::RecordingCallback client("c");
    adapter.ZumoXfaceAddCallback(&client, zumo_test::flags({ZUMO_CB_Refresh}).data());
    ZumoParameterValue_t w;
    std::memset(&w, 0, sizeof w);
    w.parameterID = 3;
    w.dataType = ZUMO_PARAM_INT;
    // Prescale is declared settable at run time and 7 lies within 0 to 255, so neither the flag
    // nor the range explains the refusal.
    w.intValue = 7;
    ZumoFactoryErrorMessage_t error;
    EXPECT_EQ(adapter.ZumoSetParameters(1, &w, &error), ZUMO_STATUS_IllegalArgument);
    // The status alone carries this refusal; the error code stays 0, unlike the refusals of the
    // generated tables above.
    EXPECT_EQ(error.errorCode, 0);
    EXPECT_TRUE(client.calls.empty());

    // A component that serves its parameters itself takes the operations over.
    adapter.parameterPort().GetParameterInfo.bindFunction(&n, [](void*, const char*, ZumoParameterInfo_t*) {
        return ZUMO_STATUS_TargetBusy;
    });
    EXPECT_EQ(adapter.ZumoGetParameterInfo("label", list), ZUMO_STATUS_TargetBusy);

    // With neither registered tables nor a description the operations are not supported. A null
    // count pointer is still reported as a bad argument, so that check comes before the question
    // of support.
    mn::ZumoBase empty("e", nullptr);
    EXPECT_EQ(empty.ZumoGetParameters(0, 1, &n, list), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(empty.ZumoGetParameterInfo("x", list), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(empty.ZumoGetParameters(0, 1, nullptr, list), ZUMO_STATUS_IllegalArgument);
}

// Describes a core without parameters and counts how often describe() runs, so the test can tell
// that the getters share one description.
class EmptyInfo : public BasicTargetInfo
{
public:
    void describe() override
    {
        ++described;
        setCore("Cpu", "A core", "c");
    }
    int described = 0;
};

class ArrayInfo : public BasicTargetInfo
{
public:
    void describe() override
    {
        // The element index replaces %u in both name and description, and is added to the tag:
        // with 3 elements and tag 10, the last one is irq2_line with tag 12. With kNoTag the
        // elements all keep -1.
        addIntParameterArray(3, "irq%u_line", 0, 31, 5, false, "Line of interrupt %u", 10);
        addBoolParameterArray(2, "en%u", true, true, "Enable %u", kNoTag);
        // The leading digit, the quote and the tab are there for the dump, which has to escape the
        // texts and turn the name into an identifier.
        addStringParameter("0file", "a\"b", false, "tab\there");
    }
};

TEST(TargetDescriptions, RecordsEntriesAndTheParameterDump)
{
    EmptyInfo empty;
    const ZumoTargetInfo_t* t = empty.getZumoTargetInfo();
    EXPECT_EQ(t->numberOfParameters, 0u);
    EXPECT_STREQ(t->componentType, "Core");
    EXPECT_EQ(t->executesSoftware, 1);
    EXPECT_STREQ(t->version, "11.28.23");
    const ZumoParameterInfo_t* none = empty.getParameterInfos();
    // The array ends with a record whose name is empty, so even a type without parameters hands
    // out one readable record.
    EXPECT_EQ(none[0].name[0], '\0');
    // The type's own entry: its description and parameters, no sub-instance path; made once.
    const mn::FactoryEntry* own = empty.getFactoryEntry();
    EXPECT_EQ(own->targetInfo, t);
    EXPECT_EQ(own->parameterCount, 0u);
    EXPECT_EQ(own->parameterInfos, none);
    EXPECT_EQ(own->instancePath, "");
    EXPECT_EQ(empty.getFactoryEntry(), own);
    const mn::FactoryEntry* core = empty.getCoreFactoryEntry(2);
    EXPECT_EQ(core->instancePath, "cpu2");
    EXPECT_STREQ(core->targetInfo->instanceName, "cpu2");
    // Unlike the type's own entry, a core entry is made anew on each call, even for the same
    // index. Callers may hold on to earlier ones, so adding an entry must not move them.
    EXPECT_NE(empty.getCoreFactoryEntry(2), core);
    EXPECT_STREQ(core->targetInfo->instanceName, "cpu2"); // earlier entries stay where they were
    EXPECT_EQ(empty.described, 1);

    TimerInfo timer;
    EXPECT_EQ(timer.getZumoTargetInfo()->instanceName[0], '\0');
    timer.getParameterCount();
    const std::string first = "PARAMETER {\n"
              "        name( \"num_timers\" ),\n"
              "        description( \"Number of timer frames\" ),\n"
              "        type( uint64_t ),\n"
              "        default( 0x0000000000000001 ),    min( 0x0000000000000001),    max( 0x0000000000000008)\n"
              "        } num_timers;\n";
    EXPECT_EQ(timer.dumpParameters().substr(0, first.size()), first);

    ArrayInfo arrays;
    // 3 interrupt lines, 2 enables and 1 text make 6 records, so index 2 is the last line, 3 and 4
    // are the enables, and infos[6] is the end record.
    ASSERT_EQ(arrays.getParameterCount(), 6u);
    const std::vector<DescribedParameter>& p = arrays.parameters();
    EXPECT_EQ(p[2].info.name, "irq2_line");
    EXPECT_EQ(p[2].info.description, "Line of interrupt 2");
    EXPECT_EQ(p[0].userTag, 10);
    EXPECT_EQ(p[2].userTag, 12);
    EXPECT_EQ(p[4].userTag, -1);
    // A boolean is given no bounds in its description; it gets 0 and 1.
    EXPECT_EQ(p[3].info.minValue, 0);
    EXPECT_EQ(p[3].info.maxValue, 1);
    EXPECT_EQ(p[3].info.defaultValue, 1);
    const ZumoParameterInfo_t* infos = arrays.getParameterInfos();
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(infos[i].id, i);
    EXPECT_EQ(infos[6].name[0], '\0');
    const std::string dump = arrays.dumpParameters();
    EXPECT_NE(dump.find("        type( bool ),\n        default( true )\n        } en1;\n"), std::string::npos);
    // An identifier can't begin with a digit, so the closing name gets an underscore, while the
    // quoted name stays 0file.
    EXPECT_NE(dump.find("        name( \"0file\" ),\n        description( \"tab\\there\" ),\n        type( string ),\n"
                        "        default( \"a\\\"b\" )\n        } _0file;\n"),
              std::string::npos);
    std::unique_ptr<ZumoParameterInfo_t[]> prefixed = arrays.getPrefixedParameterInfos("sub.");
    // The prefix goes into a separate array owned by the caller; the type's own records keep their
    // plain names.
    EXPECT_STREQ(prefixed[1].name, "sub.irq1_line");
    EXPECT_STREQ(infos[1].name, "irq1_line");
}

// Texts at and past a field's length, empty and absent ones, and values at their ends: every
// record a description hands out is byte for byte the one a parameter object makes of the same.
class EdgeInfo : public BasicTargetInfo
{
public:
    // Returns a temporary. Using c_str() on it directly in an add call works because the temporary
    // lives until that call has ended.
    static std::string longText(char c, size_t n) { return std::string(n, c); }

    void describe() override
    {
        setPeripheral("Edge", nullptr, "edge");
        addStringParameter(longText('n', 1023).c_str(), longText('d', 1500).c_str(), true, "", 7);
        addStringParameter("", nullptr, false, nullptr);
        addIntParameter("wide", INT64_MIN, INT64_MAX, -1, true, longText('x', 1024).c_str(), INT64_MAX);
        addBoolParameter("flag", true, false, "On");
        // These edits apply to the parameter added last, so they must stay between the line for
        // flag and the array below.
        lastParameter().defaultString = "(none)";
        lastParameter().maxValue = 0;
        addStringParameterArray(2, "s%u", "v", false, "S %u");
    }

    // The same parameters as objects of their own, with the same edits.
    static std::vector<ZumoParameterInfo_t> madeTheObjectWay()
    {
        const std::string n = longText('n', 1023), d = longText('d', 1500), x = longText('x', 1024);
        std::vector<BasicZumoParameter> p;
        p.emplace_back(n.c_str(), ZUMO_PARAM_STRING, "", 1, 0, 0, 0, d.c_str(), nullptr, 7);
        p.emplace_back("", ZUMO_PARAM_STRING, nullptr, 0, 0, 0, 0, nullptr, nullptr, -1);
        p.emplace_back("wide", ZUMO_PARAM_INT, x.c_str(), 1, INT64_MIN, INT64_MAX, -1, "", nullptr, INT64_MAX);
        p.emplace_back("flag", ZUMO_PARAM_BOOL, "On", 0, 0, 1, 1, "", nullptr, -1);
        rezoza::copyZumoText(p.back().getInfo().defaultString, sizeof p.back().getInfo().defaultString, "(none)");
        p.back().getInfo().maxValue = 0;
        p.emplace_back("s0", ZUMO_PARAM_STRING, "S 0", 0, 0, 0, 0, "v", nullptr, -1);
        p.emplace_back("s1", ZUMO_PARAM_STRING, "S 1", 0, 0, 0, 0, "v", nullptr, -1);
        std::vector<ZumoParameterInfo_t> out;
        for (uint32_t i = 0; i < p.size(); ++i) {
            out.push_back(p[i].getInfo());
            // The objects are made without an id, so it is set here from the position, just as the
            // description numbers its own.
            out.back().id = i;
        }
        // Stands for the end record, which is why the test adds one to the parameter count.
        out.emplace_back();
        return out;
    }
};

TEST(TargetDescriptions, HandedOutRecordsAreTheParameterObjectsOwn)
{
    const std::vector<ZumoParameterInfo_t> expected = EdgeInfo::madeTheObjectWay();
    EdgeInfo edge;
    ASSERT_EQ(edge.getParameterCount() + 1, expected.size());
    const mn::FactoryEntry* own = edge.getFactoryEntry();
    const mn::FactoryEntry* core = edge.getCoreFactoryEntry(1);
    std::unique_ptr<ZumoParameterInfo_t[]> prefixed = edge.getPrefixedParameterInfos("p.");
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Compares whole records, including the bytes behind a text's terminator. Leftover
        // characters there would fail the test though the texts read the same.
        EXPECT_EQ(std::memcmp(&edge.getParameterInfos()[i], &expected[i], sizeof expected[i]), 0);
        EXPECT_EQ(std::memcmp(&own->parameterInfos[i], &expected[i], sizeof expected[i]), 0);
        EXPECT_EQ(std::memcmp(&core->parameterInfos[i], &expected[i], sizeof expected[i]), 0);
        ZumoParameterInfo_t withPrefix = expected[i];
        // The end record is told by its position, not by its empty name: the second parameter has
        // an empty name too and does become p. here. The first name grows from 1023 to 1025
        // characters and is cut to the field.
        if (i + 1 < expected.size())
            rezoza::copyZumoText(withPrefix.name, sizeof withPrefix.name,
                                 (std::string("p.") + expected[i].name).c_str());
        EXPECT_EQ(std::memcmp(&prefixed[i], &withPrefix, sizeof withPrefix), 0);
    }
    EXPECT_EQ(edge.parameters()[0].info.name.size(), 1023u);
    EXPECT_EQ(edge.parameters()[0].info.defaultString.size(), 1023u);
    EXPECT_EQ(edge.parameters()[2].userTag, INT64_MAX);
    // The dump shows the boolean's default value and no bounds, so the edited default text and
    // maximum leave no trace in it.
    EXPECT_NE(edge.dumpParameters().find("        type( bool ),\n        default( true )\n        } flag;\n"), std::string::npos);
}

// A composite's view of one sub-instance: "b" hidden, "c" given other bounds and default.
class Filter : public mn::ParameterFilter
{
public:
    Filter()
    {
        ZumoParameterInfo_t hidden(kHiddenBits | 1, "b", ZUMO_PARAM_INT, "", 1, 0, 0, 0, "");
        overrides_["b"] = hidden;
        overrides_["c"] = ZumoParameterInfo_t(4, "c", ZUMO_PARAM_INT, "clamped", 1, 0, 15, 3, "");
    }
};

TEST(ParameterProxy, ShowsTheSubInstanceThroughItsCompositesFilter)
{
    mn::ZumoBase sub("sub", nullptr);
    Storage storage;
    // The ids 0, 1 and 4 have a gap, so a mix-up of id and list position would show for c, which
    // is third but has id 4.
    storage.numbers = {{0, 0}, {1, 0}, {4, 0}};
    const ZumoParameterInfo_t infos[] = {
        ZumoParameterInfo_t(0, "a", ZUMO_PARAM_BOOL, "", 1, 0, 1, 0, ""),
        ZumoParameterInfo_t(1, "b", ZUMO_PARAM_INT, "", 1, 0, 100, 0, ""),
        ZumoParameterInfo_t(4, "c", ZUMO_PARAM_INT, "", 1, 0, 1000, 0, ""),
    };
    mn::ZumoParameterAccess records[3];
    for (uint32_t i = 0; i < 3; ++i) {
        records[i].id = static_cast<int32_t>(infos[i].id);
        records[i].readInt = {&storage, Storage::readInt};
        records[i].writeInt = {&storage, Storage::writeInt};
    }
    sub.registerParameters(records, 3, infos, 3);

    Filter filter;
    ZumoParameterProxy proxy(&sub, &filter);
    ZumoParameterInfo_t list[3];
    uint32_t n = 0;
    ASSERT_EQ(proxy.ZumoGetParameters(0, 3, &n, list), ZUMO_STATUS_OK);
    // Hiding b closes the gap in the list: c moves up to index 1 but keeps id 4, the one that
    // writes must use.
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(list[0].name, "a");
    EXPECT_STREQ(list[1].name, "c");
    EXPECT_EQ(list[1].id, 4u);
    EXPECT_EQ(list[1].maxValue, 15);
    EXPECT_EQ(list[1].defaultValue, 3);

    ZumoParameterValue_t v[2];
    std::memset(v, 0, sizeof v);
    v[0].parameterID = 4;
    v[0].dataType = ZUMO_PARAM_INT;
    // 100 is within the sub-instance's own limit of 1000 but above the filter's 15. It is clamped,
    // not refused, and the caller's record is changed to 15 as well, so v can't be taken as
    // unchanged after the call.
    v[0].intValue = 100;
    v[1].parameterID = 0;
    v[1].dataType = ZUMO_PARAM_BOOL;
    v[1].intValue = 1;
    ZumoFactoryErrorMessage_t error;
    ASSERT_EQ(proxy.ZumoSetParameters(2, v, &error), ZUMO_STATUS_OK);
    EXPECT_EQ(v[0].intValue, 15);
    EXPECT_EQ(storage.numbers[4], 15);
    EXPECT_EQ(storage.numbers[0], 1);

    // Values and single descriptions pass unfiltered; caches are never offered.
    ASSERT_EQ(proxy.ZumoGetParameterInfo("b", list), ZUMO_STATUS_OK);
    EXPECT_EQ(list[0].maxValue, 100);
    ZumoCacheInfo_t cache;
    EXPECT_EQ(proxy.ZumoGetCacheInfo(0, &cache), ZUMO_STATUS_CmdNotSupported);
    // The interface handed out is the sub-instance's own, not the proxy. The cast selects the Zumo
    // base, so that the pointers compare as the same type.
    EXPECT_EQ(proxy.ObtainInterface("rezoza.Zumo2", 0, nullptr), static_cast<Zumo*>(&sub));

    // A null filter is allowed and hides nothing, so all three parameters are listed.
    ZumoParameterProxy plain(&sub, nullptr);
    ASSERT_EQ(plain.ZumoGetParameters(0, 3, &n, list), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 3u);
}

} // namespace

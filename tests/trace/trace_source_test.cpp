// Trace sources declared from a signature: field codes and sizes, enumeration names from
// field descriptions, and the per-field overrides made before the declaration.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "trace/trace_source.h"
#include "trace_test_support.h"

namespace {

// Checks how a source built from a function signature describes its fields and lays out its
// records. Sample declares six fields of different kinds, and the tests read them back through the
// model interface, before and after overrides, or fire them and look at the raw bytes. Other tests
// use field_description alone to check how duplicate values are handled and that enumeration names
// outlive the object they were added to. Overrides have to come before declareFields, which is
// where they take effect.
enum class Op : uint8_t { Nop = 0, Load = 1, Store = 2 };

class Sample : public trace_source_t<void(bool, uint16_t, Op, trace_fixed_length_string<64>,
                                          mn::size_and_pointer<128>, uint32_t)>
{
public:
    void declareFields() override
    {
        // The defaults apply only to empty texts, which lets setName before the declaration win
        // while the description still gets its default.
        if (!*GetName())
            setName("SAMPLE");
        if (!*GetDescription())
            setDescription("a sample source");
        declareField<0>("valid", "is it");
        declareField<1>("count", "how many");
        field_description ops("operation");
        // The second name for value 1 does not replace the first, and the declared field ends up
        // with a single entry for it.
        ops.addEnumValue(2, "store").addEnumValue(1, "load").addEnumValue(1, "LOAD-again");
        // Names of a shared table fill only the gaps the declaration left.
        const std::pair<int32_t, const char*> table[] = {{0, "nop"}, {1, "table-load"}};
        // Value 0 has no name yet and gets "nop"; value 1 already has "load", so "table-load" is
        // skipped.
        for (const auto& e : table)
            if (!ops.findEnumName(e.first))
                ops.addEnumValue(e.first, e.second);
        declareField<2>("op", ops);
        declareField<3>("text", "words");
        declareField<4>("data", "bytes");
        // Having an enumeration name turns this uint32_t field into an Enum. The value -1 is
        // looked up later as 0xFFFFFFFF, the same 32 bits.
        declareField<5>("flags", field_description("bits").addEnumValue(-1, std::string("all")));
    }
};

TEST(TraceSourceTemplate, DeclaresFieldsFromTheSignature)
{
    Sample s;
    s.declareFields();
    EXPECT_STREQ(s.GetName(), "SAMPLE");
    EXPECT_STREQ(s.GetDescription(), "a sample source");
    struct Expect
    {
        const char* name;
        uint32_t type;
        uint16_t size;
        uint16_t maxSize;
        uint32_t enums;
    };
    // Rows follow the field index. Size 0 marks variable length, with the limit in maxSize; op
    // takes 1 byte from its uint8_t base and has 3 names because the repeated value 1 counts once.
    const Expect fields[] = {
        {"valid", Xolt::v1::Bool, 1, 1, 0},         {"count", Xolt::v1::Unsigned, 2, 2, 0},
        {"op", Xolt::v1::Enum, 1, 1, 3},            {"text", Xolt::v1::String, 0, 64, 0},
        {"data", Xolt::v1::Unsigned, 0, 128, 0},    {"flags", Xolt::v1::Enum, 4, 4, 1},
    };
    // Fatal, so the loop does not ask for fields that were not declared.
    ASSERT_EQ(s.GetNumFields(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(fields[i].name);
        const Xolt::v1::EventFieldType* f = s.GetField(i);
        EXPECT_STREQ(f->GetName(), fields[i].name);
        EXPECT_EQ(f->GetType(), fields[i].type);
        EXPECT_EQ(f->GetSize(), fields[i].size);
        EXPECT_EQ(f->GetMaxSize(), fields[i].maxSize);
        EXPECT_EQ(f->GetNumEnumElements(), fields[i].enums);
    }
    const Xolt::v1::EventFieldType* op = s.GetField(2);
    EXPECT_STREQ(op->GetEnumElement(0).name, "nop"); // ascending value order
    EXPECT_STREQ(op->LookupEnumName(1), "load");     // the first name of a value stays
    EXPECT_STREQ(op->LookupEnumName(2), "store");
    EXPECT_STREQ(s.GetField(5)->LookupEnumName(0xFFFFFFFFu), "all");
}

// Every instance of a component declares the same fields: their names, descriptions and
// enumeration names are kept once, not copied per instance (enumeration names were copied for
// every declaration and never freed, so each platform built grew the process).
TEST(TraceSourceTemplate, InstancesShareOneCopyOfTheirFieldTexts)
{
    Sample a, b;
    a.declareFields();
    b.declareFields();
    ASSERT_EQ(a.GetNumFields(), b.GetNumFields());
    for (uint32_t i = 0; i < a.GetNumFields(); ++i) {
        const Xolt::v1::EventFieldType* fa = a.GetField(i);
        const Xolt::v1::EventFieldType* fb = b.GetField(i);
        // On const char* EXPECT_EQ compares addresses, not text, which is how sharing is proved;
        // EXPECT_STREQ would also pass for two separate copies.
        EXPECT_EQ(fa->GetName(), fb->GetName()) << fa->GetName();
        EXPECT_EQ(fa->GetDescription(), fb->GetDescription()) << fa->GetName();
        ASSERT_EQ(fa->GetNumEnumElements(), fb->GetNumEnumElements());
        for (uint32_t e = 0; e < fa->GetNumEnumElements(); ++e)
            EXPECT_EQ(fa->GetEnumElement(e).name, fb->GetEnumElement(e).name) << fa->GetEnumElement(e).name;
    }
    // One name comes from a std::string and the other from a literal, so the equal addresses show
    // that names are matched by content, not by where they came from.
    trace_source_details::field_description d("y"), e("z");
    d.addEnumValue(1, std::string("shared"));
    e.addEnumValue(1, "shared");
    EXPECT_EQ(d.findEnumName(1), e.findEnumName(1));
}

TEST(TraceSourceTemplate, OverridesMadeBeforeTheDeclarationApply)
{
    Sample s;
    s.setName("renamed-source");
    // Overrides are keyed by the name used in declareField, here "count", and not by the new one.
    s.renameField("count", "n");
    s.setFieldDescription("text", "replaced");
    // The declared 0, 1 and 2 plus the new 3 give four entries, and value 1 changes from "load" to
    // "ld".
    s.addFieldEnumValues("op", {{3, "flush"}, {1, "ld"}}); // merged: override names win
    s.setFieldEnumValues("flags", {});                    // replaced by nothing
    // Names given to a bool field change its type code from Bool to Enum.
    s.addFieldEnumValues("valid", {{1, "yes"}});
    s.renameField("nosuch", "ignored");
    s.declareFields();
    EXPECT_STREQ(s.GetName(), "renamed-source");
    EXPECT_STREQ(s.GetDescription(), "a sample source");
    EXPECT_STREQ(s.GetField(1)->GetName(), "n");
    EXPECT_STREQ(s.GetField(3)->GetDescription(), "replaced");
    const Xolt::v1::EventFieldType* op = s.GetField(2);
    ASSERT_EQ(op->GetNumEnumElements(), 4u);
    EXPECT_STREQ(op->LookupEnumName(1), "ld");
    EXPECT_STREQ(op->LookupEnumName(3), "flush");
    EXPECT_STREQ(op->LookupEnumName(0), "nop");
    EXPECT_EQ(s.GetField(5)->GetType(), uint32_t(Xolt::v1::Unsigned)); // no entries: declared code
    EXPECT_EQ(s.GetField(5)->GetNumEnumElements(), 0u);
    EXPECT_EQ(s.GetField(0)->GetType(), uint32_t(Xolt::v1::Enum));
    EXPECT_EQ(s.GetFieldByName("count"), nullptr);

    s.renameField("n", "late"); // after the declaration: changes nothing
    EXPECT_STREQ(s.GetField(1)->GetName(), "n");
}

TEST(TraceSourceTemplate, FiresWhatItDeclared)
{
    trace_test::ScopedEnv noBypass("KY_TRACE_BYPASS", nullptr);
    Sample s;
    s.declareFields();
    // The callback is static because a plain function pointer is registered, with the object
    // passed as user data. It copies the record so that the bytes can be examined after fire()
    // returns.
    struct Got
    {
        std::vector<uint8_t> bytes;
        static void cb(void* self, const Xolt::v1::EventClass* c, const uint8_t* r)
        {
            static_cast<Got*>(self)->bytes.assign(r, r + c->GetRecordSize());
        }
    } got;
    // 0x0D is binary 1101, so bits 0, 2 and 3 are set.
    Xolt::v1::EventClass* c = s.CreateEventClass(0x0D); // valid, op, text
    c->RegisterCallback(Got::cb, &got);
    EXPECT_TRUE(s.isEnabled());
    const uint8_t data[2] = {1, 2};
    // fire() takes all six arguments whatever the mask; count, data and flags do not reach this
    // record.
    s.fire(true, 7, Op::Store, "txt", mn::size_and_pointer<128>{2, data}, 9);
    // 2 bytes of id, 1 of valid, 1 of op, 2 of length and 64 of text make 70. The check is fatal
    // because the lines below index into the buffer.
    ASSERT_EQ(got.bytes.size(), 2u + 1 + 1 + 2 + 64);
    EXPECT_EQ(got.bytes[2], 1);
    EXPECT_EQ(got.bytes[3], 2);
    // Low byte of the text length on a little-endian host: "txt" and its closing zero make 4. The
    // text itself starts at offset 6.
    EXPECT_EQ(got.bytes[4], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got.bytes[6])), "txt");
}

// The names are kept for the life of the process, however many a platform declares: beyond the
// room reserved at start-up for 4000 the list grows.
TEST(TraceSourceTemplate, MoreThanFourThousandEnumNamesAllSurvive)
{
    constexpr int kNames = 5000;
    // Holds bare pointers, not copies, so the final loop reads the stored names themselves.
    std::vector<const char*> kept;
    {
        trace_source_details::field_description d("state");
        for (int i = 0; i < kNames; ++i)
            d.addEnumValue(i, "many_states_" + std::to_string(i));
        for (int i = 0; i < kNames; ++i)
            kept.push_back(d.findEnumName(i));
    }
    // The description is gone by now, so the names must be held somewhere other than in it.
    for (int i = 0; i < kNames; ++i)
        ASSERT_EQ(std::string(kept[i]), "many_states_" + std::to_string(i));
}

TEST(TraceSourceTemplate, FieldDescriptionsKeepTheirNamesAfterTheyAreDropped)
{
    const char* kept;
    {
        trace_source_details::field_description d("x");
        // Both this string and the description end with the block, so the name read afterwards has
        // to be a separate copy.
        std::string temporary = "temporary";
        d.addEnumValue(4, temporary);
        kept = d.findEnumName(4);
    }
    EXPECT_STREQ(kept, "temporary");
    trace_source_details::field_description d;
    // The description itself keeps both entries for value 1: enumCount is 2, enumAt reaches "b",
    // and findEnumName returns the first.
    d.addEnumValue(1, "a").addEnumValue(1, "b");
    EXPECT_STREQ(d.findEnumName(1), "a");
    EXPECT_EQ(d.findEnumName(2), nullptr);
    EXPECT_EQ(d.enumCount(), 2u);
    EXPECT_STREQ(d.enumAt(1).second, "b");
    try {
        // Valid positions are 0 and 1. FAIL is reached only if no exception is thrown, and the
        // message text is part of what is checked.
        d.enumAt(2);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    Sample s;
    const char* own = s.ownString("copy me");
    EXPECT_STREQ(own, "copy me");
}

} // namespace

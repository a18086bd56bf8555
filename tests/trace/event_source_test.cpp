// Firing typed trace sources: the records each event class receives, the dispatch walk
// while callbacks register and unregister, nesting, and record buffers that always fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trace/event_source.h"
#include "trace_test_support.h"

namespace {

// One delivered record: a copy of its bytes for later comparison, and the original address, which
// lets a test look at the source's buffer after the dispatch.
struct Received
{
    const Xolt::v1::EventClass* eventClass;
    const uint8_t* pointer;
    std::vector<uint8_t> bytes;
};

// A listener that stores what it is given and then runs an optional action from inside the
// callback. Tests use that action to register, unregister or fire in the middle of a dispatch.
struct Recorder
{
    std::vector<Received> got;
    std::function<void(const Xolt::v1::EventClass*)> during;

    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        Recorder* r = static_cast<Recorder*>(self);
        // The copy is taken before the action runs, since the action may fire the source again.
        // Its length comes from the event class, as the callback receives no size.
        r->got.push_back(Received{c, record, std::vector<uint8_t>(record, record + c->GetRecordSize())});
        if (r->during)
            r->during(c);
    }
};


// Independent oracle: python3's struct packs the expected record.
std::vector<uint8_t> pythonPack(const std::string& format, const std::string& values)
{
    // The command sits in double quotes for the shell and the format in single quotes for Python,
    // so neither argument may contain a double quote. Byte literals such as b'hi' are fine in the
    // values.
    std::string cmd = "python3 -c \"import struct,sys; sys.stdout.buffer.write(struct.pack('" + format + "'," +
                      values + "))\"";
    FILE* p = popen(cmd.c_str(), "r");
    // Stays empty if the command cannot be started or prints nothing, which the caller notices
    // when it compares sizes.
    std::vector<uint8_t> out;
    if (!p)
        return out;
    // An int, not a char, so that the byte 0xFF stays distinct from EOF.
    int c;
    while ((c = fgetc(p)) != EOF)
        out.push_back(static_cast<uint8_t>(c));
    pclose(p);
    return out;
}

class EventSourceTest : public ::testing::Test
{
protected:
    trace_test::ScopedEnv noBypass{"KY_TRACE_BYPASS", nullptr};
};

TEST_F(EventSourceTest, ClassOffsetsAndRecordMatchAnIndependentPacker)
{
    // u32, string max 260, u8, 16-byte, s16, block max 4 (given as length and pointer).
    mn::EventSource<uint32_t, const char*, uint8_t, uint64_t, uint64_t, int16_t, mn::size_and_pointer<4>> s("s", "");
    s.addField("a", "", Xolt::v1::Unsigned, 4, 0);
    s.addField("text", "", Xolt::v1::String, 0, 260);
    s.addField("b", "", Xolt::v1::Unsigned, 1, 0);
    // A 16-byte field consumes two uint64_t arguments, which is why the source has seven argument
    // types for six fields.
    s.addField("wide", "", Xolt::v1::Unsigned, 16, 0);
    s.addField("neg", "", Xolt::v1::Signed, 2, 0);
    s.addField("blk", "", Xolt::v1::Unsigned, 0, 4);

    // Mask 0x7 selects a, text and b. The class id takes bytes 0-1, a takes 2-5, the text's length
    // word 6-7, the text slot 8-267 and b byte 268, giving 269 bytes. For a variable field the
    // offset names the value, not its length word.
    Xolt::v1::EventClass* three = s.CreateEventClass(0x7);
    EXPECT_EQ(three->GetFieldOffset(0), 2u);
    EXPECT_EQ(three->GetFieldOffset(1), 8u);
    EXPECT_EQ(three->GetFieldOffset(2), 268u);
    EXPECT_EQ(three->GetRecordSize(), 269u);
    // A field the class does not select reports offset 0, which no selected field can have because
    // the id stands there.
    EXPECT_EQ(three->GetFieldOffset(3), 0u);

    Xolt::v1::EventClass* all = s.CreateEventClass(0x3F);
    EXPECT_NE(all->GetId(), three->GetId());
    // Asking again for the same mask returns the existing class, while a different mask above gave
    // a different id.
    EXPECT_EQ(s.CreateEventClass(0x3F), all);
    Recorder r;
    all->RegisterCallback(Recorder::callback, &r);
    const uint8_t blk[] = {9, 8, 7, 6, 5};
    s.fire(0x11223344, "hi", 0xAB, 0x0102030405060708ull, 0x1112131415161718ull, -2,
           mn::size_and_pointer<4>{5, blk});
    ASSERT_EQ(r.got.size(), 1u);
    // The "<" format means little-endian without padding. The string length is 3 because the
    // closing zero counts, and the five-byte block is cut to 4. Python fills the rest of 260s with
    // zeros, so the unused part of the text slot must be zero in this first record too.
    std::vector<uint8_t> expected =
        pythonPack("<HIH260sBQQhH4s", std::to_string(all->GetId()) +
                                          ",0x11223344,3,b'hi',0xAB,0x0102030405060708,0x1112131415161718,-2,4,bytes([9,8,7,6])");
    ASSERT_EQ(expected.size(), all->GetRecordSize());
    EXPECT_EQ(r.got[0].bytes, expected);
}

TEST_F(EventSourceTest, EachClassGetsItsOwnRecordInCreationOrder)
{
    mn::EventSource<uint16_t, uint32_t> s("s", "");
    s.addField("x", "", Xolt::v1::Unsigned, 2, 0);
    s.addField("y", "", Xolt::v1::Unsigned, 4, 0);
    // A class without fields still gets a record, made of the two id bytes alone.
    Xolt::v1::EventClass* none = s.CreateEventClass(0);
    Xolt::v1::EventClass* onlyY = s.CreateEventClass(0x2);
    Xolt::v1::EventClass* beyond = s.CreateEventClass(0x80000001); // bit 31 names no field
    EXPECT_EQ(none->GetRecordSize(), 2u);
    // The count includes bit 31, although that position has no field behind it: GetField(1) is
    // null and the record gains no bytes from it.
    EXPECT_EQ(beyond->GetNumFields(), 2u);
    EXPECT_NE(beyond->GetField(0), nullptr);
    EXPECT_EQ(beyond->GetField(1), nullptr);
    EXPECT_EQ(beyond->GetField(99), nullptr);
    // The index is the position within the class, not within the source: y is the source's second
    // field but this class's first.
    EXPECT_EQ(onlyY->GetFieldIndex("y"), 0);
    EXPECT_EQ(onlyY->GetFieldIndex("x"), -1);
    EXPECT_EQ(onlyY->GetFieldIndex("nosuch"), -1);
    Recorder r;
    for (Xolt::v1::EventClass* c : {beyond, none, onlyY})
        c->RegisterCallback(Recorder::callback, &r);
    // Values are stored low byte first: 0xCAFEF00D appears as 0D F0 FE CA and 0xBEEF as EF BE.
    s.fire(0xBEEF, 0xCAFEF00D);
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[0].eventClass, none); // creation order, not registration order
    EXPECT_EQ(r.got[1].eventClass, onlyY);
    EXPECT_EQ(r.got[2].eventClass, beyond);
    uint16_t id = none->GetId();
    EXPECT_EQ(r.got[0].bytes, std::vector<uint8_t>({uint8_t(id), uint8_t(id >> 8)}));
    EXPECT_EQ(r.got[1].bytes, std::vector<uint8_t>({uint8_t(onlyY->GetId()), uint8_t(onlyY->GetId() >> 8), 0x0D, 0xF0, 0xFE, 0xCA}));
    EXPECT_EQ(r.got[2].bytes, std::vector<uint8_t>({uint8_t(beyond->GetId()), uint8_t(beyond->GetId() >> 8), 0xEF, 0xBE}));
}

TEST_F(EventSourceTest, ArgumentsReachTheirFields)
{
    struct Case
    {
        const char* what;
        std::function<void(mn::EventSource<uint64_t, uint64_t, const char*, mn::size_and_pointer<300>, uint8_t>&)> fire;
        std::vector<uint8_t> record; // after the class id
    };
    // Fields: wide(16, unselected), str(max 6), blob(max 3), tail(1). Mask selects str, blob, tail.
    const std::string longText = "abcdefghij";
    const uint8_t data[] = {1, 2, 3, 4, 5};
    // The rows must stay in this order, because each expected record includes bytes left by the
    // rows before it. Row one writes "abcde" and a zero; row two writes just 'x' and a zero, so c,
    // d, e and 0 remain. The 1, 2, 3 in the last two rows are likewise left from row two, as their
    // own blocks are empty.
    std::vector<Case> cases = {
        {"text cut to max-1 plus zero; unselected 16-byte field takes two arguments",
         [&](auto& s) { s.fire(1, 2, longText.c_str(), {2, data}, 0x77); },
         {6, 0, 'a', 'b', 'c', 'd', 'e', 0, 2, 0, 1, 2, 0, 0x77}},
        {"block longer than the field stores exactly the field's maximum",
         [&](auto& s) { s.fire(1, 2, "x", {300, data}, 0x55); },
         {2, 0, 'x', 0, 'c', 'd', 'e', 0, 3, 0, 1, 2, 3, 0x55}},
        {"negative length stores an empty block and keeps later fields in place",
         [&](auto& s) { s.fire(1, 2, "", {-1, data}, 0x66); },
         {1, 0, 0, 0, 'c', 'd', 'e', 0, 0, 0, 1, 2, 3, 0x66}},
        {"null text and null block are empty, not dereferenced",
         [&](auto& s) { s.fire(1, 2, nullptr, {3, nullptr}, 0x44); },
         {1, 0, 0, 0, 'c', 'd', 'e', 0, 0, 0, 1, 2, 3, 0x44}},
    };
    mn::EventSource<uint64_t, uint64_t, const char*, mn::size_and_pointer<300>, uint8_t> s("s", "");
    s.addField("wide", "", Xolt::v1::Unsigned, 16, 0);
    s.addField("str", "", Xolt::v1::String, 0, 6);
    s.addField("blob", "", Xolt::v1::Unsigned, 0, 3);
    s.addField("tail", "", Xolt::v1::Unsigned, 1, 0);
    // Mask 0xE leaves out field 0, yet its two arguments must still be skipped; otherwise str
    // would be given the wrong argument.
    Xolt::v1::EventClass* c = s.CreateEventClass(0xE);
    Recorder r;
    c->RegisterCallback(Recorder::callback, &r);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        r.got.clear();
        k.fire(s);
        ASSERT_EQ(r.got.size(), 1u);
        // Bytes a slot does not write keep an earlier record's bytes: the table follows that.
        EXPECT_EQ(std::vector<uint8_t>(r.got[0].bytes.begin() + 2, r.got[0].bytes.end()), k.record);
    }
}

TEST_F(EventSourceTest, SizeAndPointerForAStringFieldStoresTheText)
{
    // An integral argument offered to a string field is skipped; the pointer is the text.
    mn::EventSource<mn::size_and_pointer<8>, uint8_t> s("s", "");
    s.addField("str", "", Xolt::v1::String, 0, 8);
    s.addField("b", "", Xolt::v1::Unsigned, 1, 0);
    Recorder r;
    s.CreateEventClass(0x3)->RegisterCallback(Recorder::callback, &r);
    // The announced size of 100 has no effect here: the stored length is 4, for "hey" and its
    // closing zero.
    s.fire(mn::size_and_pointer<8>{100, "hey"}, 9);
    ASSERT_EQ(r.got.size(), 1u);
    // Compares the length word and the text, bytes 2-7, and leaves out the unused rest of the
    // slot.
    EXPECT_EQ(std::vector<uint8_t>(r.got[0].bytes.begin() + 2, r.got[0].bytes.begin() + 8),
              std::vector<uint8_t>({4, 0, 'h', 'e', 'y', 0}));
    EXPECT_EQ(r.got[0].bytes.back(), 9);
}

TEST_F(EventSourceTest, FiringWithoutListenersTouchesNothing)
{
    mn::EventSource<uint32_t> s("s", "");
    s.addField("v", "", Xolt::v1::Unsigned, 4, 0);
    // A class without a callback does not make the source active, so the ten events below are not
    // even counted.
    s.CreateEventClass(1);
    for (int i = 0; i < 10; ++i)
        s.fire(i);
    EXPECT_EQ(s.getEventCount(), 0u);
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(s.getBypassState(), 0u);
}

TEST_F(EventSourceTest, CallbacksMayUnregisterAndRegisterDuringTheDispatch)
{
    mn::EventSource<uint32_t> s("s", "");
    s.addField("v", "", Xolt::v1::Unsigned, 4, 0);
    Xolt::v1::EventClass* c = s.CreateEventClass(1);
    Recorder first, second, third, late;
    // Runs while the first entry is being served: it removes itself, an entry still ahead and adds
    // a new one. The const_cast is needed because the callback receives a const class while
    // registration changes it.
    first.during = [&](const Xolt::v1::EventClass* k) {
        EXPECT_EQ(const_cast<Xolt::v1::EventClass*>(k)->UnregisterCallback(Recorder::callback, &first), 0u);
        EXPECT_EQ(const_cast<Xolt::v1::EventClass*>(k)->UnregisterCallback(Recorder::callback, &second), 0u);
        EXPECT_EQ(const_cast<Xolt::v1::EventClass*>(k)->RegisterCallback(Recorder::callback, &late), 0u);
    };
    c->RegisterCallback(Recorder::callback, &first);
    c->RegisterCallback(Recorder::callback, &second);
    c->RegisterCallback(Recorder::callback, &third);
    s.fire(1);
    EXPECT_EQ(first.got.size(), 1u);
    EXPECT_EQ(second.got.size(), 0u); // emptied before its turn
    EXPECT_EQ(third.got.size(), 1u);
    EXPECT_EQ(late.got.size(), 0u); // first called at the next event
    // The two are third and late; the entries emptied during the dispatch are not counted.
    EXPECT_EQ(static_cast<mn::MNEventClass*>(c)->liveCallbackCount(), 2u);
    s.fire(2);
    EXPECT_EQ(first.got.size(), 1u);
    EXPECT_EQ(third.got.size(), 2u);
    EXPECT_EQ(late.got.size(), 1u);
    EXPECT_EQ(c->UnregisterCallback(Recorder::callback, &second), 3u); // never there now
}

TEST_F(EventSourceTest, UnregisterAllFromInsideADispatchIsSafe)
{
    mn::EventSource<uint32_t> s("s", "");
    s.addField("v", "", Xolt::v1::Unsigned, 4, 0);
    Xolt::v1::EventClass* c = s.CreateEventClass(1);
    Recorder a, b;
    // Clears the list while it is being walked, so b's entry is gone before its turn comes.
    a.during = [&](const Xolt::v1::EventClass*) { s.UnregisterAll(); };
    c->RegisterCallback(Recorder::callback, &a);
    c->RegisterCallback(Recorder::callback, &b);
    s.fire(1);
    EXPECT_EQ(a.got.size(), 1u);
    EXPECT_EQ(b.got.size(), 0u);
    EXPECT_EQ(static_cast<mn::MNEventClass*>(c)->liveCallbackCount(), 0u);
}

TEST_F(EventSourceTest, ANestedFireDoesNotOverwriteTheOuterRecord)
{
    mn::EventSource<uint32_t> s("s", "");
    s.addField("v", "", Xolt::v1::Unsigned, 4, 0);
    Xolt::v1::EventClass* c = s.CreateEventClass(1);
    Recorder firer, after;
    int depth = 0;
    // The nested event calls this listener again; the depth check stops it from firing a third
    // time and recursing without end.
    firer.during = [&](const Xolt::v1::EventClass*) {
        if (depth++ == 0)
            s.fire(0x22222222);
    };
    c->RegisterCallback(Recorder::callback, &firer);
    c->RegisterCallback(Recorder::callback, &after);
    s.fire(0x11111111);
    // Calls run in this order: firer for the outer event, firer and after for the nested one, then
    // after for the outer one.
    ASSERT_EQ(after.got.size(), 2u);
    // The nested event reaches `after` first; then the outer record, still intact, follows.
    uint32_t nested, outer;
    std::memcpy(&nested, after.got[0].bytes.data() + 2, 4);
    std::memcpy(&outer, after.got[1].bytes.data() + 2, 4);
    EXPECT_EQ(nested, 0x22222222u);
    EXPECT_EQ(outer, 0x11111111u);
    // Read through the original address once fire has returned, so this checks the buffer itself
    // and not the copy made in the callback.
    uint32_t stillThere;
    std::memcpy(&stillThere, after.got[1].pointer + 2, 4);
    EXPECT_EQ(stillThere, 0x11111111u);
    EXPECT_EQ(s.getEventCount(), 2u);
}

// The bytes of one record that holds a variable field without a maximum followed by an 8-byte
// field, read where the event class says each field stands, as a plug-in reads them.
struct UnboundedRecord
{
    uint16_t length = 0;
    std::vector<uint8_t> value;
    uint64_t after = 0;
    std::function<void()> during;

    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        UnboundedRecord* r = static_cast<UnboundedRecord*>(self);
        // The reported offset points at the value; its two-byte length word stands directly before
        // it.
        const uint8_t* value = record + c->GetFieldOffset(0);
        std::memcpy(&r->length, value - 2, 2);
        r->value.assign(value, value + r->length);
        // Copied with memcpy because the offset need not be a multiple of 8: in the block test
        // below it is 65539.
        std::memcpy(&r->after, record + c->GetFieldOffset(1), 8);
        // Called last, so the action sees the members of the record just read.
        if (r->during)
            r->during();
    }
};

TEST_F(EventSourceTest, AVariableFieldWithoutAMaximumKeepsItsValueAndTheOffsetsAfterIt)
{
    // Its slot holds the longest value the length word can state, so the field after it stands
    // at the offset the class reports in every record, whatever the value's length.
    mn::EventSource<mn::size_and_pointer<65535>, uint64_t> block("block", "");
    block.addField("blk", "", Xolt::v1::Unsigned, 0, 0);
    block.addField("w", "", Xolt::v1::Unsigned, 8, 0);
    EXPECT_EQ(block.GetField(0)->GetMaxSize(), 0u);
    Xolt::v1::EventClass* both = block.CreateEventClass(0x3);
    // Two bytes of class id and two of length word precede the value. The 8-byte field then starts
    // at 4 + 65535 = 65539 and the record ends at 65547.
    EXPECT_EQ(both->GetFieldOffset(0), 4u);
    EXPECT_EQ(both->GetFieldOffset(1), 4u + 65535u);
    EXPECT_EQ(both->GetRecordSize(), 4u + 65535u + 8u);
    UnboundedRecord b;
    both->RegisterCallback(UnboundedRecord::callback, &b);
    std::vector<uint8_t> bytes(70000);
    // Varies the bytes by position, so a value copied from a shifted place would not compare
    // equal.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    // Short blocks follow long ones, so a length or following field left over from the record
    // before would show. An announced -4 stores nothing and 70000 is cut to 65535, the largest
    // value a two-byte length can hold.
    const struct
    {
        int32_t announced;
        uint16_t stored;
    } blocks[] = {{3, 3}, {10000, 10000}, {0, 0}, {-4, 0}, {70000, 65535}, {12, 12}};
    for (const auto& k : blocks) {
        // The second argument changes with the stored length, so the field after the block is
        // checked against a value tied to its own row.
        block.fire(mn::size_and_pointer<65535>{k.announced, bytes.data()}, 0x1122334455667788ull + k.stored);
        EXPECT_EQ(b.length, k.stored) << k.announced;
        EXPECT_TRUE(std::equal(b.value.begin(), b.value.end(), bytes.begin())) << k.announced;
        EXPECT_EQ(b.after, 0x1122334455667788ull + k.stored) << k.announced;
    }

    mn::EventSource<const char*, uint64_t> text("text", "");
    text.addField("s", "", Xolt::v1::String, 0, 0);
    text.addField("w", "", Xolt::v1::Unsigned, 8, 0);
    UnboundedRecord t;
    text.CreateEventClass(0x3)->RegisterCallback(UnboundedRecord::callback, &t);
    const std::string texts[] = {"", "abc", std::string(5000, 'x'), std::string(70000, 'y'), "de"};
    for (const std::string& s : texts) {
        text.fire(s.c_str(), s.size());
        // The closing zero counts towards the 65535 limit, leaving 65534 characters: the text of
        // 70000 is stored as 65534 plus the zero.
        const size_t kept = std::min<size_t>(s.size(), 65534);
        ASSERT_EQ(t.length, kept + 1) << s.size();
        EXPECT_EQ(std::string(t.value.begin(), t.value.end() - 1), s.substr(0, kept));
        EXPECT_EQ(t.value.back(), 0);
        EXPECT_EQ(t.after, s.size());
    }
}

TEST_F(EventSourceTest, ALongerValueInANestedFireLeavesTheOuterRecordWhole)
{
    // The nested event needs a larger buffer while the outer record is being dispatched.
    mn::EventSource<const char*, uint64_t> s("s", "");
    s.addField("s", "", Xolt::v1::String, 0, 0);
    s.addField("w", "", Xolt::v1::Unsigned, 8, 0);
    Xolt::v1::EventClass* c = s.CreateEventClass(0x3);
    UnboundedRecord firer, after;
    // Far longer than "outer", so the nested record needs much more room than the one being
    // dispatched.
    const std::string longer(20000, 'n');
    int depth = 0;
    firer.during = [&] {
        if (depth++ == 0)
            s.fire(longer.c_str(), 2);
    };
    std::vector<std::pair<std::string, uint64_t>> seen;
    // The members of after are overwritten by the next record, so each result is copied out here.
    // The end() - 1 drops the closing zero.
    after.during = [&] { seen.emplace_back(std::string(after.value.begin(), after.value.end() - 1), after.after); };
    c->RegisterCallback(UnboundedRecord::callback, &firer);
    c->RegisterCallback(UnboundedRecord::callback, &after);
    s.fire("outer", 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(longer, uint64_t(2)));
    EXPECT_EQ(seen[1], std::make_pair(std::string("outer"), uint64_t(1)));
}

TEST_F(EventSourceTest, AFieldAddedAfterTheFirstEventGrowsTheBuffer)
{
    mn::EventSource<mn::size_and_pointer<300>, uint64_t, uint64_t> s("s", "");
    s.addField("blk", "", Xolt::v1::Unsigned, 0, 300);
    // Declared with a maximum of 2 below its size of 8; the larger of the two is kept.
    s.addField("w", "", Xolt::v1::Unsigned, 8, 2);
    EXPECT_EQ(s.GetField(1)->GetMaxSize(), 8u); // a fixed field's maximum is at least its size
    Recorder r;
    s.CreateEventClass(0x3)->RegisterCallback(Recorder::callback, &r);
    std::vector<uint8_t> big(1000, 0x5A);
    // The block is cut from 1000 to 300 bytes and 7 goes to w. The last argument, 8, has no field
    // yet and is ignored.
    s.fire(mn::size_and_pointer<300>{1000, big.data()}, 7, 8);
    ASSERT_EQ(r.got.size(), 1u);
    uint16_t len;
    std::memcpy(&len, r.got[0].bytes.data() + 2, 2);
    EXPECT_EQ(len, 300u);

    s.addField("late", "", Xolt::v1::Unsigned, 8, 0);
    // The wider class is created after an event has already been fired, so its record needs 8
    // bytes more than the first class's.
    Xolt::v1::EventClass* all = s.CreateEventClass(0x7);
    all->RegisterCallback(Recorder::callback, &r);
    s.fire(mn::size_and_pointer<300>{1000, big.data()}, 7, 8);
    // One record from the first event and two from the second, one for each class. The wider class
    // was created later, so its record is the last.
    ASSERT_EQ(r.got.size(), 3u);
    uint64_t late;
    // The offset is 312: 4 bytes of id and length word, 300 of block and 8 of w come before it.
    // The once ignored third argument now fills this field.
    std::memcpy(&late, r.got[2].bytes.data() + all->GetFieldOffset(2), 8);
    EXPECT_EQ(late, 8u);
}

TEST_F(EventSourceTest, FieldsAndEnumerationElements)
{
    mn::EventSourceBase s("s", "d");
    EXPECT_EQ(s.addField("f", "", Xolt::v1::Unsigned, 4, 0), 0u);
    EXPECT_TRUE(s.addEnumElement(0, 5, "five"));
    // Values are added as 5, 1, 3 but read back by position in ascending order: 1, 3, 5.
    EXPECT_TRUE(s.addEnumElement(0, 1, "one"));
    EXPECT_TRUE(s.addEnumElement(0, 3, "three"));
    // A value that is already present is refused, and so is an element for a field index that does
    // not exist.
    EXPECT_FALSE(s.addEnumElement(0, 3, "again"));
    EXPECT_FALSE(s.addEnumElement(1, 3, "no field"));
    const Xolt::v1::EventFieldType* f = s.GetField(0);
    ASSERT_EQ(f->GetNumEnumElements(), 3u);
    EXPECT_EQ(f->GetEnumElement(0).value, 1u);
    EXPECT_EQ(f->GetEnumElement(2).value, 5u);
    EXPECT_EQ(f->GetEnumElement(3).name, nullptr); // position from a plug-in: checked
    EXPECT_STREQ(f->LookupEnumName(3), "three");
    // Renaming needs an existing value; it does not add one.
    EXPECT_FALSE(s.renameEnumElement(0, 4, "four"));
    EXPECT_TRUE(s.renameEnumElement(0, 5, "FIVE"));
    EXPECT_STREQ(f->LookupEnumName(5), "FIVE");
    EXPECT_TRUE(s.removeEnumElement(0, 1));
    EXPECT_FALSE(s.removeEnumElement(0, 1));
    EXPECT_EQ(f->LookupEnumName(1), nullptr);
    // The new field takes over the enumeration of the given one as it now stands, with 3 and 5
    // left after the removal of 1. The result is the new field's index.
    EXPECT_EQ(s.addField("copy", "c", *static_cast<const mn::MNEventFieldType*>(f)), 1u);
    EXPECT_EQ(s.GetField(1)->GetNumEnumElements(), 2u);
    EXPECT_EQ(s.GetFieldByName("copy"), s.GetField(1));
    EXPECT_EQ(s.GetField(2), nullptr);
    EXPECT_EQ(s.GetFieldByName(nullptr), nullptr);
    EXPECT_EQ(mn::EventSourceBase::fieldMaskBelow(3), 0x7u);
    // All 32 bits need handling of their own, since shifting a 32-bit value by 32 is undefined in
    // C++.
    EXPECT_EQ(mn::EventSourceBase::fieldMaskBelow(32), 0xFFFFFFFFu);
}

TEST_F(EventSourceTest, ActivityFollowsRegistrationsAndMirrorsCopyIt)
{
    struct Watched : mn::EventSource<uint32_t>
    {
        using mn::EventSource<uint32_t>::EventSource;
        void activityChanged(bool a) override { changes.push_back(a); }
        std::vector<bool> changes;
    } s("s", "");
    // Starts out true so that the check below proves that adding a mirror copies the current state
    // into it at once.
    bool mirror = true;
    s.addActivityMirror(&mirror);
    EXPECT_FALSE(mirror);
    uint64_t c64 = 0;
    Xolt::v1::EventClass* c = s.CreateEventClass(0);
    // The null self is never used because nothing is fired here; Recorder::callback would write
    // through it.
    c->RegisterCallback(Recorder::callback, nullptr);
    EXPECT_TRUE(mirror);
    s.RegisterCounter(&c64);
    // The raw counter is still registered, so the source stays active and no change is reported.
    // That is why the list below holds one true and one false for four registration calls.
    c->UnregisterCallback(Recorder::callback, nullptr);
    EXPECT_TRUE(s.isActive());
    s.UnregisterCounter(&c64);
    EXPECT_FALSE(mirror);
    EXPECT_EQ(s.changes, std::vector<bool>({true, false}));
    // After UnregisterAll the flag keeps its value until the next registration change.
    s.RegisterCounter(&c64);
    s.UnregisterAll();
    EXPECT_TRUE(s.isActive());
    s.removeActivityMirror(&mirror);
    // A null mirror is accepted and changes nothing.
    s.removeActivityMirror(nullptr);
}

} // namespace

namespace {

TEST(EventSourceFlag, ObserversFollowTheActivationFlagAndItsEnd)
{
    // Logs the flag's changes and its end as words in one list, so their order can be compared. It
    // is declared outside the source's block because the last notification comes when the source
    // is destroyed.
    struct Watcher : mn::ActivationFlagObserver
    {
        void valueChanged(bool v) override { seen.push_back(v ? "on" : "off"); }
        void flagDestroyed() override { seen.push_back("gone"); }
        std::vector<std::string> seen;
    } watcher;
    {
        mn::EventSource<> s("s", "");
        s.getActivationFlag().addObserver(&watcher);
        uint32_t c = 0;
        s.RegisterCounter(&c);
        s.RegisterCounter(&c); // no change: nobody told
        // One of the two registrations remains, so the flag stays on; removing the second one
        // produces the single "off".
        s.UnregisterCounter(&c);
        s.UnregisterCounter(&c);
    }
    EXPECT_EQ(watcher.seen, std::vector<std::string>({"on", "off", "gone"}));
}

} // namespace

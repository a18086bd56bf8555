// Typed firing as the generated components use it, read back through the trace core's own
// interfaces: the power controller's signal and register sources and the UART's character
// source, with no, one and two listeners, counters, and the bypass consumer; and named trace
// source classes deleted through their event-source base.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "trace/trace_source.h"
#include "trace_test_support.h"

namespace {

enum SignalInput : int32_t { STANDBYWFI = 0, STANDBYWFIL2 = 1, DBGNOPWRDWN = 2, WAKEREQUEST = 3, SYSTEMRESETREQ = 4 };

struct Records
{
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> got; // class id, record

    static void take(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        static_cast<Records*>(self)->got.emplace_back(c->GetId(),
                                                      std::vector<uint8_t>(record, record + c->GetRecordSize()));
    }
};

// Prints what the bypass path hands over, one word per call.
class RecordingConsumer : public mn::BypassTraceConsumer
{
public:
    std::vector<std::string> calls;
    void put(const std::string& s) { calls.push_back(s); }
    void writePointer(void*, uint32_t i, const void*) override { put("pointer " + std::to_string(i)); }
    void writeString(void*, uint32_t i, const char* v) override { put("string " + std::to_string(i) + " " + v); }
    void writeBytes(void*, uint32_t i, const void*, size_t n) override
    {
        put("bytes " + std::to_string(i) + " " + std::to_string(n));
    }
    void writeUInt64(void*, uint32_t i, uint64_t v) override { put("u64 " + std::to_string(i) + " " + std::to_string(v)); }
    void writeInt64(void*, uint32_t i, int64_t v) override { put("s64 " + std::to_string(i) + " " + std::to_string(v)); }
    void writeULong(void*, uint32_t i, uint32_t v) override { put("ulong " + std::to_string(i) + " " + std::to_string(v)); }
    void writeLong(void*, uint32_t i, int32_t v) override { put("long " + std::to_string(i) + " " + std::to_string(v)); }
    void writeUInt32(void*, uint32_t i, uint32_t v) override { put("u32 " + std::to_string(i) + " " + std::to_string(v)); }
    void writeInt32(void*, uint32_t i, int32_t v) override { put("s32 " + std::to_string(i) + " " + std::to_string(v)); }
    void writeUInt16(void*, uint32_t i, uint16_t v) override { put("u16 " + std::to_string(i) + " " + std::to_string(v)); }
    void writeInt16(void*, uint32_t i, int16_t v) override { put("s16 " + std::to_string(i) + " " + std::to_string(v)); }
    void writeUInt8(void*, uint32_t i, uint8_t v) override { put("u8 " + std::to_string(i) + " " + std::to_string(v)); }
    void writeSChar(void*, uint32_t i, int8_t v) override { put("schar " + std::to_string(i) + " " + std::to_string(v)); }
    void writeChar(void*, uint32_t i, int8_t v) override { put("char " + std::to_string(i) + " " + std::to_string(v)); }
    void writeBool(void*, uint32_t i, bool v) override { put("bool " + std::to_string(i) + " " + std::to_string(v)); }
    void writeEnum(void*, uint32_t i, uint64_t v, uint32_t w) override
    {
        put("enum " + std::to_string(i) + " " + std::to_string(v) + " size " + std::to_string(w));
    }
    void endRecord(void* h) override { put("end " + std::to_string(reinterpret_cast<uintptr_t>(h))); }
    void registerSource(mn::EventSourceBase*) override {}
    void unregisterSource(mn::EventSourceBase*, void*) override {}
};

class TypedFire : public ::testing::Test
{
protected:
    trace_test::ScopedEnv noBypass{"KY_TRACE_BYPASS", nullptr};
};

using SignalSource = mn::EventSource<SignalInput, uint32_t, bool>;

void declareSignal(SignalSource& s)
{
    s.addField("signal", "input signal", Xolt::v1::Enum, 4, 0);
    s.addField("index", "index into the port array", Xolt::v1::Unsigned, 4, 0);
    s.addField("value", "whether the signal is asserted", Xolt::v1::Bool, 1, 0);
}

TEST_F(TypedFire, NoneOneAndTwoListenersAndCounters)
{
    SignalSource s("PWRC_signal_input", "");
    declareSignal(s);
    // Nobody listens: nothing is counted, and without KY_TRACE_BYPASS the bypass stays off.
    s.fire(SYSTEMRESETREQ, 0, true);
    EXPECT_EQ(s.getEventCount(), 0u);
    EXPECT_EQ(s.getBypassState(), 0u);

    // One listener on every field.
    Records first;
    Xolt::v1::EventClass* all = s.CreateEventClass(0x7);
    all->RegisterCallback(Records::take, &first);
    s.fire(WAKEREQUEST, 41, true);
    ASSERT_EQ(first.got.size(), 1u);
    const std::vector<uint8_t>& r = first.got[0].second;
    ASSERT_EQ(r.size(), all->GetRecordSize());
    int32_t signal;
    uint32_t index;
    std::memcpy(&signal, r.data() + all->GetFieldOffset(0), 4);
    std::memcpy(&index, r.data() + all->GetFieldOffset(1), 4);
    EXPECT_EQ(signal, WAKEREQUEST);
    EXPECT_EQ(index, 41u);
    EXPECT_EQ(r[all->GetFieldOffset(2)], 1);

    // Two classes with different masks: two records a fire, in class-list order, each with
    // only its own fields; registered counters move once a fire.
    Records second;
    Xolt::v1::EventClass* indexOnly = s.CreateEventClass(0x2);
    indexOnly->RegisterCallback(Records::take, &second);
    uint64_t c64 = 0;
    uint32_t c32 = 0;
    std::atomic<uint64_t> cAtomic{0};
    s.RegisterCounter(&c64);
    s.RegisterCounter(&c32);
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.RegisterCounter(&cAtomic), 1u); // the trace core takes no atomic counters
    testing::internal::GetCapturedStdout();
    const uint32_t before = s.getEventCount();
    s.fire(STANDBYWFI, 7, false);
    s.fire(DBGNOPWRDWN, 8, false);
    ASSERT_EQ(first.got.size(), 3u);
    ASSERT_EQ(second.got.size(), 2u);
    EXPECT_EQ(second.got[0].second.size(), indexOnly->GetRecordSize());
    std::memcpy(&index, second.got[1].second.data() + indexOnly->GetFieldOffset(0), 4);
    EXPECT_EQ(index, 8u);
    EXPECT_EQ(c64, 2u);
    EXPECT_EQ(c32, 2u);
    EXPECT_EQ(cAtomic.load(), 0u);
    EXPECT_EQ(s.getEventCount() - before, 2u);
}

// Signed 32-bit arguments as the caches fire them: sign-extended into 8- and 16-byte fields,
// skipped when the class leaves the field out, and as the count of a variable-size byte field
// whose pointer follows; and a source of one unsigned 32-bit argument.
TEST_F(TypedFire, SignedArgumentsAndOneArgumentSources)
{
    mn::EventSource<int32_t, int32_t, int32_t, int32_t, int32_t, const void*> s("signed", "");
    s.addField("wide", "", Xolt::v1::Signed, 8, 0);
    s.addField("skipped", "", Xolt::v1::Signed, 4, 0);
    s.addField("pair", "", Xolt::v1::Signed, 16, 0);
    s.addField("bytes", "", Xolt::v1::Unsigned, 0, 16);
    Records got;
    Xolt::v1::EventClass* c = s.CreateEventClass(0xD);  // every field but "skipped"
    c->RegisterCallback(Records::take, &got);
    const uint8_t payload[3] = {0xA1, 0xB2, 0xC3};
    s.fire(-1, 0x7777, -2, -3, 3, payload);
    ASSERT_EQ(got.got.size(), 1u);
    const std::vector<uint8_t>& r = got.got[0].second;
    uint64_t wide, low, high;
    std::memcpy(&wide, r.data() + c->GetFieldOffset(0), 8);
    EXPECT_EQ(wide, 0xFFFFFFFFFFFFFFFFull);
    std::memcpy(&low, r.data() + c->GetFieldOffset(1), 8);  // positions count the class's fields
    std::memcpy(&high, r.data() + c->GetFieldOffset(1) + 8, 8);
    EXPECT_EQ(low, static_cast<uint64_t>(-2));
    EXPECT_EQ(high, static_cast<uint64_t>(-3));
    // Nothing of the skipped field's 0x7777 reached the record.
    for (size_t i = 0; i + 1 < r.size(); ++i)
        EXPECT_FALSE(r[i] == 0x77 && r[i + 1] == 0x77) << i;
    // The bytes at the variable field's place, their count in the two bytes before them.
    const uint8_t* bytes = r.data() + c->GetFieldOffset(2);
    uint16_t count;
    std::memcpy(&count, bytes - 2, 2);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), std::vector<uint8_t>(payload, payload + 3));

    mn::EventSource<uint32_t> one("one", "");
    one.addField("value", "", Xolt::v1::Unsigned, 4, 0);
    one.fire(5);  // nobody listens, bypass off: nothing is recorded or counted
    EXPECT_EQ(one.getEventCount(), 0u);
    EXPECT_EQ(one.getBypassState(), 0u);
    Records values;
    Xolt::v1::EventClass* all = one.CreateEventClass(0x1);
    all->RegisterCallback(Records::take, &values);
    one.fire(0xFFFFFFFEu);
    ASSERT_EQ(values.got.size(), 1u);
    uint32_t value;
    std::memcpy(&value, values.got[0].second.data() + all->GetFieldOffset(0), 4);
    EXPECT_EQ(value, 0xFFFFFFFEu);
    EXPECT_EQ(one.getEventCount(), 1u);
}

// With bypass on and nobody listening only the bypass path runs: one writer per declared field,
// in order, by argument type, then the end of the event.
TEST_F(TypedFire, BypassWritersPerArgumentType)
{
    RecordingConsumer consumer;
    void* handle = reinterpret_cast<void*>(uintptr_t(9));

    SignalSource signals("PWRC_signal_output", "");
    declareSignal(signals);
    signals.setBypassConsumer(&consumer, handle, true);
    signals.fire(static_cast<SignalInput>(2), 3, true);
    EXPECT_EQ(consumer.calls, (std::vector<std::string>{"enum 0 2 size 4", "u32 1 3", "bool 2 1", "end 9"}));
    EXPECT_EQ(signals.getEventCount(), 0u);

    consumer.calls.clear();
    mn::EventSource<uint64_t, uint8_t, bool> chars("character_out", "");
    chars.addField("tick", "", Xolt::v1::Unsigned, 8, 0);
    chars.addField("char", "", Xolt::v1::Unsigned, 1, 0);
    chars.addField("fifo_overflow", "", Xolt::v1::Bool, 1, 0);
    chars.setBypassConsumer(&consumer, handle, true);
    chars.fire(123456789012ull, 'A', false);
    EXPECT_EQ(consumer.calls, (std::vector<std::string>{"u64 0 123456789012", "u8 1 65", "bool 2 0", "end 9"}));

    // A source with fewer declared fields than arguments writes only those, and still ends.
    consumer.calls.clear();
    mn::EventSource<bool, uint32_t, bool, uint32_t> registers("PWRC_register_read", "");
    registers.addField("ns", "", Xolt::v1::Bool, 1, 0);
    registers.addField("offset", "", Xolt::v1::Unsigned, 4, 0);
    registers.setBypassConsumer(&consumer, handle, true);
    registers.fire(true, 16, false, 0xFFFF);
    EXPECT_EQ(consumer.calls, (std::vector<std::string>{"bool 0 1", "u32 1 16", "end 9"}));

    // Bypass off again: the consumer hears nothing more.
    consumer.calls.clear();
    registers.setBypassConsumer(&consumer, handle, false);
    registers.fire(false, 0, false, 0);
    EXPECT_TRUE(consumer.calls.empty());
}

// A named trace-source class over the signature template, as the power controller declares its
// sources; deleted through its event-source base, every part goes (LeakSanitizer checks).
class SignalInputTrace : public trace_source_t<void(SignalInput, uint32_t, bool)>
{
public:
    void declareFields() override
    {
        if (!*GetName())
            setName("PWRC_signal_input");
        if (!*GetDescription())
            setDescription("Power controller signal inputs");
        field_description signal("input signal");
        signal.addEnumValue(STANDBYWFI, "STANDBYWFI").addEnumValue(SYSTEMRESETREQ, "SYSTEMRESETREQ");
        declareField<0>("signal", signal);
        declareField<1>("index", "index into the port array");
        declareField<2>("value", "whether the signal is asserted");
    }
};

TEST_F(TypedFire, NamedSourcesDeleteThroughTheirBase)
{
    auto* named = new SignalInputTrace();
    named->declareFields();
    mn::EventSourceBase* base = named;
    EXPECT_STREQ(base->GetName(), "PWRC_signal_input");
    EXPECT_STREQ(base->GetDescription(), "Power controller signal inputs");
    EXPECT_EQ(base->GetNumFields(), 3u);
    EXPECT_STREQ(base->GetField(0)->LookupEnumName(SYSTEMRESETREQ), "SYSTEMRESETREQ");
    Records got;
    base->CreateEventClass(0x1)->RegisterCallback(Records::take, &got);
    named->fire(SYSTEMRESETREQ, 0, true);
    EXPECT_EQ(got.got.size(), 1u);
    delete base;
}

} // namespace

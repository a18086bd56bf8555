#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_event_stream.h"
#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_resource.h"
#include "debug/vantor/vantor_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantor::r0main;
using Words = std::vector<uint64_t>;

Words slice(const VantorU64JsonWriter& w, std::size_t from) {
    return Words(w.data() + from, w.data() + w.size());
}

// ---- typed members, parameters and elements ----

TEST(TypedMemberTest, MemberIsCountedAndTheObjectClosesAroundIt) {
    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::ObjectScope o(w);
        o.addMember(VantorU64JsonKey("stop"), true);
        EXPECT_EQ(w.toVector(), (Words{u64json::kPlaceholder, 1, 0x200000706f747304ull, 0xCF00000000000000ull}));
    }
    EXPECT_EQ(w.toVector(), (Words{0xB000000000000004ull, 1, 0x200000706f747304ull, 0xCF00000000000000ull}));
}

TEST(TypedMemberTest, ValueEncodingsPerType) {
    struct Case {
        const char* what;
        void (*write)(VantorU64JsonWriter::ObjectScope&);
        Words value;  // the words after the key
    };
    const Case cases[] = {
        {"float", [](VantorU64JsonWriter::ObjectScope& o) { o.addMember(std::string("k"), 0.5f); },
         {0xCA00000000000000ull, 0x3FE0000000000000ull}},
        {"int64 -1", [](VantorU64JsonWriter::ObjectScope& o) { o.addMember(std::string("k"), int64_t(-1)); },
         {0x1FFFFFFFFFFFFFFFull}},
        {"empty string list",
         [](VantorU64JsonWriter::ObjectScope& o) { o.addMember(VantorU64JsonKey("k"), std::vector<std::string>{}); },
         {0xA000000000000002ull, 0}},
        {"empty map of values",
         [](VantorU64JsonWriter::ObjectScope& o) { o.addMember(VantorU64JsonKey("k"), VantorValueMap{}); },
         {0xB000000000000002ull, 0}},
        {"large uint64",
         [](VantorU64JsonWriter::ObjectScope& o) { o.addMember(VantorU64JsonKey("k"), uint64_t(1) << 63); },
         {0xC000000000000000ull, 0x8000000000000000ull}},
        {"key as a string value",
         [](VantorU64JsonWriter::ObjectScope& o) { o.addMember(VantorU64JsonKey("k"), VantorU64JsonKey("stop")); },
         {0x200000706f747304ull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VantorU64JsonWriter w;
        VantorU64JsonWriter::ObjectScope o(w);
        c.write(o);
        EXPECT_EQ(o.count(), 1u);
        // Both key forms of "k" give the one-word short string.
        Words expect{u64json::kPlaceholder, 1, 0x2000000000006B01ull};
        expect.insert(expect.end(), c.value.begin(), c.value.end());
        EXPECT_EQ(w.toVector(), expect);
    }
}

TEST(TypedMemberTest, OptionalMemberWritesNothingWhenAbsent) {
    VantorU64JsonWriter w;
    VantorU64JsonWriter::ObjectScope o(w);
    o.addOptionalMember(VantorU64JsonKey("a"), std::string("x"), false);
    o.addOptionalMember(VantorU64JsonKey("b"), std::vector<std::string>{"y"}, false);
    EXPECT_EQ(w.toVector(), (Words{u64json::kPlaceholder, 0}));
    o.addOptionalMember(VantorU64JsonKey("c"), uint64_t(7), true);
    EXPECT_EQ(o.count(), 1u);
    EXPECT_EQ(slice(w, 2), (Words{0x2000000000006301ull, 7}));
}

TEST(TypedMemberTest, NestedListsMapsAndRecordsRoundTripThroughTheReader) {
    FieldInfo f1;
    f1.name = "addr";
    f1.type = "uint";
    f1.size = 8;
    FieldInfo f2;
    f2.name = "kind";
    f2.type = "enum";
    f2.size = 1;
    f2.enums.push_back(EnumElementInfo{VantorValue(uint64_t(1)), "READ", ""});
    std::map<std::string, std::vector<std::string>> groups{{"b", {"x", "y"}}, {"a", {}}};

    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::ObjectScope o(w);
        o.addMember(VantorU64JsonKey("fields"), std::vector<FieldInfo>{f1, f2});
        o.addMember(std::string("groups"), groups);
        o.addMember(VantorU64JsonKey("words"), Words{1, 2});
        o.addMember(std::string("neg"), int64_t(-5));
        o.addMember(std::string("half"), 0.5);
        o.addMember(VantorU64JsonKey("v"), VantorValue(std::string("text")));
        o.addMember(VantorU64JsonKey("mode"), EventCounterMode{true, false, false, false, false});
    }

    VantorU64JsonReader r(w.data(), w.size());
    auto obj = r.openObject();
    EXPECT_EQ(obj.count(), 7u);
    Words words;
    obj.readMember(VantorU64JsonKey("words"), words);
    EXPECT_EQ(words, (Words{1, 2}));
    int64_t neg = 0;
    obj.readMember(VantorU64JsonKey("neg"), neg);
    EXPECT_EQ(neg, -5);
    double half = 0;
    obj.readMember(VantorU64JsonKey("half"), half);
    EXPECT_EQ(half, 0.5);
    ASSERT_TRUE(obj.findMember(VantorU64JsonKey("fields")));
    {
        auto arr = obj.reader().openArray();
        EXPECT_EQ(arr.count(), 2u);
        std::vector<std::string> names;
        while (!arr.atEnd()) {
            auto rec = arr.reader().openObject();
            std::string name;
            rec.readMember(VantorU64JsonKey("name"), name);
            names.push_back(name);
            rec.close();
        }
        EXPECT_EQ(names, (std::vector<std::string>{"addr", "kind"}));
    }

    // The text output sees the same structure; maps come out in key order.
    std::string text = u64JsonToString(w.data(), Compact);
    EXPECT_NE(text.find("\"groups\":{\"a\":[],\"b\":[\"x\",\"y\"]}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"v\":\"text\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"neg\":-5"), std::string::npos) << text;
    EXPECT_NE(text.find("\"symbol\":\"READ\""), std::string::npos) << text;
}

TEST(TypedMemberTest, ElementsAndParamsAreCounted) {
    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::ArrayScope a(w);
        a.addElement(std::string("one"));
        a.addElement(EnumElementInfo{VantorValue(uint64_t(2)), "TWO", "second"});
        EXPECT_EQ(a.count(), 2u);
    }
    std::string text = u64JsonToString(w.data(), Compact);
    EXPECT_EQ(text.rfind("[\"one\",{", 0), 0u) << text;

    VantorCallContext ctx;
    ctx.beginRequest("f", 3);
    ctx.addParam(VantorU64JsonKey("names"), std::vector<std::string>{"p", "q"});
    ctx.addParam(VantorU64JsonKey("flag"), false);
    ctx.addParam(VantorU64JsonKey("n"), uint64_t(9));
    ctx.encoder.finishMessage();
    VantorU64JsonReader r(ctx.request.data(), ctx.request.size());
    auto req = r.openRequest();
    (void)req;
    std::string msg = u64JsonToString(ctx.request.data(), Compact);
    EXPECT_NE(msg.find("\"instId\":3,\"names\":[\"p\",\"q\"],\"flag\":false,\"n\":9"), std::string::npos) << msg;
}

TEST(TypedMemberTest, KeyBuiltFromNameMatchesTheStringForm) {
    for (const char* name : {"", "a", "abcdef", "abcdefg", "abcdefghijklmno", "abcdefghijklmnopqrstuvw"}) {
        SCOPED_TRACE(name);
        VantorU64JsonKey key(name);
        EXPECT_EQ(key.wordCount(), std::strlen(name) / 8 + 1);
        VantorU64JsonWriter w;
        w.putString(std::string(name));
        EXPECT_EQ(Words(key.words(), key.words() + key.wordCount()), w.toVector());
        EXPECT_EQ(key.name(), name);
    }
}

// ---- event fields ----

class Stream : public EventStream {
public:
    VantorErrorCode enable() override { return E_ok; }
    VantorErrorCode disable() override { return E_ok; }

    // A closed copy of the open "fields" object of the current event.
    Words fields() const {
        const VantorU64JsonWriter* b = eventBuffer();
        std::size_t head = fieldsHeadIndex();
        Words out(b->data() + head, b->data() + b->size());
        out[0] = u64json::kObject | out.size();
        return out;
    }
    std::string fieldsText() const {
        Words f = fields();
        return u64JsonToString(f.data(), f.size(), Compact);
    }
    // The words of the one member whose value comes after the key's words.
    Words memberValue(std::size_t keyWords = 1) const {
        Words f = fields();
        return Words(f.begin() + 2 + std::ptrdiff_t(keyWords), f.end());
    }
};

TEST(EventFieldTest, TypedFieldsAndTheAspect) {
    Stream s;
    s.setTraceRanges("count", {0, 10, ~uint64_t(0)});
    s.addField("ignored", int64_t(1));  // no event open: nothing happens
    s.beginEvent(5);
    s.addField("f", 1.5f);
    s.addField("d", 0.25);
    s.addField("s", std::string("hi"));
    s.addField("w", Words{1, 2});
    const uint8_t bytes[3] = {1, 2, 3};
    s.addField("b", bytes, 3);
    EXPECT_FALSE(s.aspectValuePresent());
    s.addField("count", int64_t(-2));
    EXPECT_TRUE(s.aspectValuePresent());
    EXPECT_EQ(s.aspectValue(), uint64_t(-2));
    s.addField("count", int64_t(4));
    EXPECT_EQ(s.aspectValue(), 4u);

    Words f = s.fields();
    VantorU64JsonReader r(f);
    auto o = r.openObject();
    EXPECT_EQ(o.count(), 7u);
    double d = 0;
    o.readMember(VantorU64JsonKey("f"), d);
    EXPECT_EQ(d, 1.5);
    std::vector<uint8_t> got;
    o.readMember(VantorU64JsonKey("b"), got);
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(s.fieldsText().rfind("{\"f\":1.5,\"d\":0.25,\"s\":\"hi\",", 0), 0u) << s.fieldsText();
    s.finishEvent(false);
    EXPECT_EQ(s.eventBuffer(), nullptr);
}

// A trace event class laid out from a list of field types.
struct FieldType : Xolt::v1::EventFieldType {
    std::string name;
    uint32_t type;
    uint16_t size;
    FieldType(std::string n, uint32_t t, uint16_t s) : name(std::move(n)), type(t), size(s) {}
    Xolt::v1::TraceSource* GetSource() const override { return nullptr; }
    uint32_t GetIndex() const override { return 0; }
    const char* GetName() const override { return name.c_str(); }
    const char* GetDescription() const override { return ""; }
    uint32_t GetType() const override { return type; }
    uint16_t GetSize() const override { return size; }
    uint16_t GetMaxSize() const override { return size; }
    uint32_t GetNumEnumElements() const override { return 0; }
    Xolt::v1::EnumElement GetEnumElement(uint32_t) const override { return {0, nullptr}; }
    const char* LookupEnumName(uint32_t) const override { return nullptr; }
};

struct EventClass : Xolt::v1::EventClass {
    std::vector<FieldType> types;
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> record;
    // Each field gets a 2-byte length slot (used only by variable-size fields) before its value.
    void add(const std::string& name, uint32_t type, uint16_t size, std::vector<uint8_t> value) {
        types.emplace_back(name, type, size);
        uint16_t len = uint16_t(value.size());
        record.push_back(uint8_t(len));
        record.push_back(uint8_t(len >> 8));
        offsets.push_back(uint32_t(record.size()));
        record.insert(record.end(), value.begin(), value.end());
    }
    uint16_t GetId() const override { return 0; }
    Xolt::v1::TraceSource* GetSource() const override { return nullptr; }
    uint32_t GetMask() const override { return 0; }
    uint32_t GetRecordSize() const override { return uint32_t(record.size()); }
    uint32_t GetNumFields() const override { return uint32_t(types.size()); }
    const Xolt::v1::EventFieldType* GetField(uint32_t i) const override { return &types[i]; }
    int32_t GetFieldIndex(const char*) const override { return -1; }
    uint32_t GetFieldOffset(uint32_t i) const override { return offsets[i]; }
    uint32_t RegisterCallback(Xolt::v1::EventCallback, void*) override { return 0; }
    uint32_t UnregisterCallback(Xolt::v1::EventCallback, void*) override { return 0; }
    uint32_t DumpState(Xolt::v1::EventCallback, void*) override { return 0; }
};

// The words one trace field produces (after the key "x").
Words traceFieldWords(uint32_t type, uint16_t size, std::vector<uint8_t> value, bool useByteArray = true) {
    EventClass ec;
    ec.add("x", type, size, std::move(value));
    Stream s;
    s.setTraceEventClass(&ec);
    s.setUseByteArray(useByteArray);
    s.beginEvent(0);
    s.addTraceRecordFields(ec.record.data());
    return s.memberValue();
}

TEST(EventFieldTest, TraceFieldEncodings) {
    struct Case {
        const char* what;
        uint32_t type;
        uint16_t size;
        std::vector<uint8_t> value;
        Words expect;
    };
    const Case cases[] = {
        {"signed 2 bytes", 1, 2, {0xFE, 0xFF}, {0x1FFFFFFFFFFFFFFEull}},
        {"unsigned 2 bytes", 0, 2, {0xFE, 0xFF}, {0xFFFE}},
        {"type 3 as unsigned", 3, 1, {0x80}, {0x80}},
        {"unsigned 2^63", 0, 8, {0, 0, 0, 0, 0, 0, 0, 0x80}, {0xC000000000000000ull, 0x8000000000000000ull}},
        {"signed 8 bytes not extended", 1, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         {u64json::kS64, 0x7FFFFFFFFFFFFFFFull}},
        {"bool", 2, 1, {0x10}, {u64json::kTrue}},
        {"float of size 2 is unsigned", 4, 2, {0x34, 0x12}, {0x1234}},
        {"float", 4, 4, {0x00, 0x00, 0xC0, 0x3F}, {u64json::kDouble, 0x3FF8000000000000ull}},
        {"double", 4, 8, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}, {u64json::kDouble, 0x3FE0000000000000ull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(traceFieldWords(c.type, c.size, c.value), c.expect);
    }
}

TEST(EventFieldTest, WideAndVariableFieldsInBothForms) {
    std::vector<uint8_t> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EventClass ec;
    ec.add("data", 0, 0, ten);
    {
        Stream s;
        s.setTraceEventClass(&ec);
        s.setUseByteArray(false);
        s.setTraceRanges("data__size", {0, 100, ~uint64_t(0)});
        s.beginEvent(0);
        s.addTraceRecordFields(ec.record.data());
        EXPECT_EQ(s.fieldsText(), "{\"data__size\":10,\"data\":[506097522914230528,2312]}");
        Words f = s.fields();
        EXPECT_EQ(f[1], 2u);
        // The last four words: key "data", then the word array with bytes 8 and 9 in its second word.
        EXPECT_EQ(Words(f.end() - 4, f.end()),
                  (Words{0x2000006174616404ull, 0x8000000000000002ull, 0x0706050403020100ull, 0x0908ull}));
        EXPECT_TRUE(s.aspectValuePresent());
        EXPECT_EQ(s.aspectValue(), 10u);
    }
    {
        Stream s;
        s.setTraceEventClass(&ec);
        s.setTraceRanges("data__size", {0, 100, ~uint64_t(0)});
        s.beginEvent(0);
        s.addTraceRecordFields(ec.record.data());
        Words f = s.fields();
        EXPECT_EQ(f[1], 1u);
        VantorU64JsonReader r(f);
        auto o = r.openObject();
        std::vector<uint8_t> got;
        o.readMember(VantorU64JsonKey("data"), got);
        EXPECT_EQ(got, ten);
        EXPECT_FALSE(s.aspectValuePresent());
    }
    // A fixed 16-byte field: no size member in either form; an empty variable field: empty array.
    std::vector<uint8_t> sixteen(16, 0xAB);
    EXPECT_EQ(traceFieldWords(0, 16, sixteen, false).size(), 3u);
    EXPECT_EQ(traceFieldWords(0, 16, sixteen, false)[0], 0x8000000000000002ull);
    Words bytesForm = traceFieldWords(0, 16, sixteen, true);
    VantorU64JsonWriter expect;
    expect.putByteArray(sixteen);
    EXPECT_EQ(bytesForm, expect.toVector());
    {
        EventClass empty;
        empty.add("z", 0, 0, {});
        Stream s;
        s.setTraceEventClass(&empty);
        s.setUseByteArray(false);
        s.beginEvent(0);
        s.addTraceRecordFields(empty.record.data());
        EXPECT_EQ(s.fieldsText(), "{\"z__size\":0,\"z\":[]}");
    }
}

TEST(EventFieldTest, StringsUnknownTypesAndAspectOfTraceFields) {
    EventClass ec;
    ec.add("flag", 2, 1, {1});
    ec.add("odd", 7, 4, {1, 2, 3, 4});
    ec.add("name", 5, 0, {'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'});
    ec.add("fixed", 5, 4, {'w', 'x', 'y', 'z'});
    ec.add("temp", 4, 4, {0, 0, 0x80, 0x3F});
    ec.add("neg", 1, 1, {0xFF});

    Stream s;
    s.setTraceEventClass(&ec);
    s.setTraceRanges("flag", {1, 1, 1});
    s.beginEvent(0);
    s.addTraceRecordFields(ec.record.data());
    EXPECT_EQ(s.fieldsText(), "{\"flag\":true,\"name\":\"ab\",\"fixed\":\"wxyz\",\"temp\":1.0,\"neg\":-1}");
    EXPECT_TRUE(s.aspectValuePresent());
    EXPECT_EQ(s.aspectValue(), 1u);

    Stream t;
    t.setTraceEventClass(&ec);
    t.setTraceRanges("temp", {0, 1, 1});
    t.beginEvent(0);
    t.addTraceRecordFields(ec.record.data());
    EXPECT_FALSE(t.aspectValuePresent());

    // The readers, against the same record.
    const uint8_t* rec = ec.record.data();
    EXPECT_EQ(readTraceRecordField<bool>(rec, &ec, 0), true);
    EXPECT_EQ(readTraceRecordStoredLength(rec, &ec, 2), 8u);
    EXPECT_EQ(readTraceRecordFieldSize(rec, &ec, 2), 8u);
    EXPECT_EQ(readTraceRecordFieldSize(rec, &ec, 3), 4u);
    EXPECT_EQ(readTraceRecordField<float>(rec, &ec, 4), 1.0f);
    EXPECT_EQ(readTraceRecordInteger(rec, &ec, 5), -1);
    EXPECT_EQ(readTraceRecordInteger(rec, &ec, 1), 0x04030201);
    EXPECT_EQ(readTraceRecordField<const uint8_t*>(rec, &ec, 3), rec + ec.offsets[3]);
}

}  // namespace

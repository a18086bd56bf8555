#include <gtest/gtest.h>

#include <cmath>

#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/u64json_writer.h"

using namespace vantor::r0main;
using Words = std::vector<uint64_t>;

TEST(U64JsonWriter, NumberEncodings) {
    struct U {
        uint64_t v;
        Words words;
    } unsignedCases[] = {
        {0, {0}},
        {0x0FFFFFFFFFFFFFFFull, {0x0FFFFFFFFFFFFFFFull}},
        {0x1000000000000000ull, {0xC000000000000000ull, 0x1000000000000000ull}},
        {~0ull, {0xC000000000000000ull, ~0ull}},
    };
    for (const U& c : unsignedCases) {
        VantorU64JsonWriter w;
        w.putU64(c.v);
        EXPECT_EQ(w.toVector(), c.words) << c.v;
        VantorU64JsonReader r(w.data(), w.size());
        EXPECT_EQ(r.readNumberU64(), c.v);
        EXPECT_TRUE(r.atEnd());
    }
    struct S {
        int64_t v;
        Words words;
    } signedCases[] = {
        {-1, {0x1FFFFFFFFFFFFFFFull}},
        {-(int64_t(1) << 60), {0x1000000000000000ull}},
        {-(int64_t(1) << 60) - 1, {0xC100000000000000ull, 0xEFFFFFFFFFFFFFFFull}},
        {int64_t(1) << 60, {0xC100000000000000ull, 0x1000000000000000ull}},
        {INT64_MIN, {0xC100000000000000ull, 0x8000000000000000ull}},
        {5, {5}},
    };
    for (const S& c : signedCases) {
        VantorU64JsonWriter w;
        w.putS64(c.v);
        EXPECT_EQ(w.toVector(), c.words) << c.v;
        VantorU64JsonReader r(w.data(), w.size());
        EXPECT_EQ(r.readNumberS64(), c.v);
    }
    VantorU64JsonWriter w;
    w.putFloat(1.5f);
    EXPECT_EQ(w.toVector(), (Words{0xCA00000000000000ull, 0x3FF8000000000000ull}));
}

TEST(U64JsonWriter, StringForms) {
    auto enc = [](const std::string& s) {
        VantorU64JsonWriter w;
        w.putString(s);
        return w.toVector();
    };
    EXPECT_EQ(enc("instId"), (Words{0x20644974736e6906ull}));
    EXPECT_EQ(enc("__u8a"), (Words{0x20006138755f5f05ull}));
    EXPECT_EQ(enc(""), (Words{0x2000000000000000ull}));
    EXPECT_EQ(enc("message"), (Words{0x6567617373656d07ull}));
    EXPECT_EQ(enc("description"), (Words{0x706972637365640bull, 0x000000006e6f6974ull}));
    EXPECT_EQ(enc("abcdef")[0] >> 56, 0x20u);
    EXPECT_EQ(enc("abcdefg"), (Words{0x6766656463626107ull}));
    EXPECT_EQ(enc("abcdefgh").size(), 2u);
    EXPECT_EQ(enc(std::string("abcdef\n", 7)), (Words{0xCC00000000000007ull, 0x000a666564636261ull}));
    EXPECT_EQ(enc(std::string("abcdef\xC3", 7))[0], 0xCC00000000000007ull);
    EXPECT_EQ(enc(std::string("abcdef\x80", 7))[0], 0xCC00000000000007ull);
    EXPECT_EQ(enc(std::string("\x01\x02\n")).size(), 1u);  // below 7 bytes: always short
    EXPECT_EQ(enc(std::string(256, 'a')).size(), 33u);
    EXPECT_EQ(enc(std::string(256, 'a'))[0], 0xCC00000000000100ull);
    EXPECT_EQ(enc(std::string(255, 'a')).size(), 32u);
    for (const std::string& s : {std::string("x"), std::string(255, 'q'), std::string(256, 'q'),
                                 std::string("a\0b\0c\0d\0e", 9), std::string(1000, '\xff')}) {
        Words words = enc(s);
        VantorU64JsonReader r(words);
        EXPECT_EQ(r.readString(), s);
        EXPECT_TRUE(r.atEnd());
    }
    EXPECT_EQ(VantorU64JsonKey("instId").words()[0], 0x20644974736e6906ull);
    EXPECT_EQ(VantorU64JsonKey("description").wordCount(), 2u);
    EXPECT_EQ(VantorU64JsonKey("description").name(), "description");
}

TEST(U64JsonWriter, ByteArrayObjectForm) {
    VantorU64JsonWriter w;
    w.putByteArray(nullptr, 0);
    EXPECT_EQ(w.toVector(), (Words{0xB000000000000005ull, 1, 0x20006138755f5f05ull, 0x8000000000000001ull,
                                   0xCB00000000000000ull}));
    std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    VantorU64JsonWriter w9;
    w9.putByteArray(nine);
    EXPECT_EQ(w9.size(), 7u);
    EXPECT_EQ(w9[6], 9u);  // padding after the ninth byte is zero
    VantorU64JsonReader r(w9.data(), w9.size());
    EXPECT_EQ(r.peekType(), VantorValue::ByteArray);
    std::vector<uint8_t> back;
    r.readByteArray(back);
    EXPECT_EQ(back, nine);
}

TEST(U64JsonWriter, GrowthRule) {
    VantorU64JsonWriter w;
    w.putU64(1);
    EXPECT_EQ(w.capacity(), 22u);
    VantorU64JsonWriter big;
    for (int i = 0; i < 100; ++i) big.putWord(i);
    while (big.capacity() > big.size()) big.putWord(0);  // fill exactly
    std::size_t size = big.size();
    big.putWords(Words{1, 2, 3}.data(), 3);
    EXPECT_EQ(big.capacity(), 3 + 2 * size + 20);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(big[i], i);
}

TEST(U64JsonWriter, ScopesAndRepeatedClose) {
    VantorU64JsonWriter w;
    { VantorU64JsonWriter::ObjectScope o(w); }
    { VantorU64JsonWriter::ArrayScope a(w); }
    EXPECT_EQ(w.toVector(), (Words{0xB000000000000002ull, 0, 0xA000000000000002ull, 0}));

    VantorU64JsonWriter n;
    {
        VantorU64JsonWriter::ObjectScope o(n);
        o.addMember("a", VantorValue(uint64_t(1)));
        o.close();
        EXPECT_EQ(n[0], 0xB000000000000004ull);
        VantorU64JsonWriter::ArrayScope inner(o.addMember(VantorU64JsonKey("b")));
        inner.addElement(VantorValue(true));
        inner.addElement(VantorValue("x"));
    }
    EXPECT_EQ(u64JsonToString(n.data(), Compact), "{\"a\":1,\"b\":[true,\"x\"]}");
}

TEST(U64JsonWriter, RequestThenNotificationThenRequest) {
    VantorU64JsonWriter w;
    VantorU64JsonEncoder enc = VantorU64JsonWriter::beginRequest(w, "resource_read", 7);
    enc.finishMessage();
    EXPECT_EQ(w[0] >> 56, 0xE1u);
    EXPECT_EQ((w[0] >> 48) & 0xFF, 0x20u);
    EXPECT_EQ(w[0] & 0xFFFFFFFFFFFFull, w.size());
    EXPECT_EQ(w[2], 7u);
    EXPECT_EQ(u64JsonToString(w.data(), Compact),
              "{\"jsonrpc\":\"2.0\",\"method\":\"resource_read\",\"params\":{\"instId\":7}}");
    enc.addParam("rscId", VantorValue(uint64_t(4)));
    enc.setRequestId(0x300000002ull);
    enc.finishMessage();
    EXPECT_EQ(w[0] >> 56, 0xE0u);
    EXPECT_EQ(w[1], 0x300000002ull);
    EXPECT_EQ(w[0] & 0xFFFFFFFFFFFFull, w.size());
    VantorU64JsonReader r(w.data(), w.size());
    {
        VantorU64JsonRequestReader req = r.openRequest();
        EXPECT_EQ(req.getMethodName(), "resource_read");
        EXPECT_EQ(req.getRequestId(), 0x300000002ull);
        EXPECT_EQ(req.getCallerInstanceId(), 3u);
        uint64_t rsc = 0;
        req.params().readMember(VantorU64JsonKey("rscId"), rsc);
        EXPECT_EQ(rsc, 4u);
    }
    EXPECT_TRUE(r.atEnd());

    // Attaching to the finished words finds the params scope again.
    VantorU64JsonEncoder again;
    again.attach(&w);
    ASSERT_TRUE(again.attached());
    EXPECT_FALSE(again.isNotification());
    again.addParam("extra", VantorValue(true));
    again.finishMessage();
    EXPECT_EQ(u64JsonToString(w.data(), Compact),
              "{\"jsonrpc\":\"2.0\",\"id\":12884901890,\"method\":\"resource_read\",\"params\":{\"instId\":7,"
              "\"rscId\":4,\"extra\":true}}");
    VantorU64JsonWriter tooShort;
    tooShort.putWord(0xE120000000000002ull);
    tooShort.putWord(0);
    again.attach(&tooShort);
    EXPECT_FALSE(again.attached());
}

TEST(U64JsonWriter, ResponseMessages) {
    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::MessageScope ms(w, 3);
        ms.setRequestId(0x300000001ull);
    }
    EXPECT_EQ(w.toVector(), (Words{0xE220000000000005ull, 0x300000001ull, 3, 0, 0xCD00000000000000ull}));
    w.clear();
    {
        VantorU64JsonWriter::MessageScope ms(w, 3);
        ms.setRequestId(9);
        ms.setError(E_unknown_resource_id, "no such resource", VantorValue(uint64_t(12)));
    }
    VantorU64JsonReader r(w.data(), w.size());
    VantorU64JsonResponseReader res = r.openResponse();
    ASSERT_TRUE(res.isError());
    int32_t code;
    std::string message;
    EXPECT_TRUE(res.getError(code, message));
    EXPECT_EQ(code, E_unknown_resource_id);
    EXPECT_EQ(message, "no such resource");
    EXPECT_EQ(res.getErrorData().readNumberU64(), 12u);
    EXPECT_THROW(res.getResult(), VantorInternalError);

    // A negative code is stored sign-extended; only its low 32 bits decide success.
    w.clear();
    {
        VantorU64JsonWriter::MessageScope ms(w, 0);
        ms.setError(E_malformatted_request, "bad");
    }
    EXPECT_EQ(w[3], 0xFFFFFFFFFFFFFF4Full);
    Words success = {0xE220000000000005ull, 1, 0, 0xFFFFFFFF00000000ull, 5};
    VantorU64JsonReader s(success);
    VantorU64JsonResponseReader ok = s.openResponse();
    EXPECT_FALSE(ok.isError());
    EXPECT_EQ(ok.getResult().readNumberU64(), 5u);
}

TEST(U64JsonWriter, RetargetRequest) {
    VantorU64JsonWriter req;
    VantorU64JsonEncoder enc = VantorU64JsonWriter::beginRequest(req, "f", 7);
    enc.setRequestId(1);
    enc.finishMessage();
    VantorU64JsonWriter out;
    retargetRequest(out, req.data(), req.size(), 9);
    EXPECT_EQ(out[2], 9u);
    EXPECT_EQ(u64JsonToString(out.data(), Compact),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"f\",\"params\":{\"instId\":9}}");

    // A two-word instId is left alone while word 2 still changes.
    VantorU64JsonWriter wide;
    VantorU64JsonEncoder e2 = VantorU64JsonWriter::beginRequest(wide, "f", 0x1000000000000000ull);
    e2.finishMessage();
    retargetRequest(out, wide.data(), wide.size(), 9);
    EXPECT_EQ(out[2], 9u);
    EXPECT_NE(u64JsonToString(out.data(), Compact).find("\"instId\":1152921504606846976"), std::string::npos);

    // The length field is checked against the words actually held.
    Words lying = req.toVector();
    lying[0] = (lying[0] & ~0xFFFFFFFFFFFFull) | 0xFFFFFFFFFFFFull;
    EXPECT_THROW(retargetRequest(out, lying.data(), lying.size(), 9), VantorErrorU64JsonEncodingError);
}

TEST(U64JsonWriter, SetMemberAtPath) {
    auto run = [](const std::string& json, const std::string& path) {
        VantorU64JsonWriter src;
        src.putObject({});
        if (!json.empty()) {
            src.clear();
            // {"a":1,"c":2} or {"c":2}
            VantorU64JsonWriter::ObjectScope o(src);
            if (json == "ac") o.addMember("a", VantorValue(uint64_t(1)));
            o.addMember("c", VantorValue(uint64_t(2)));
        }
        VantorU64JsonWriter value;
        value.putString("v");
        VantorU64JsonReader r(src.data(), src.size());
        VantorU64JsonWriter out;
        setMemberAtPath(out, r, path, value.data(), value.size());
        EXPECT_TRUE(r.atEnd());
        return u64JsonToString(out.data(), Compact);
    };
    EXPECT_EQ(run("ac", "a.b"), "{\"a\":{\"b\":\"v\"},\"c\":2}");
    EXPECT_EQ(run("c", "a.b"), "{\"c\":2,\"a\":{\"b\":\"v\"}}");
    EXPECT_EQ(run("ac", "c"), "{\"a\":1,\"c\":\"v\"}");

    // A path from outside cannot recurse without bound.
    VantorU64JsonWriter src, out;
    src.putObject({});
    VantorU64JsonReader r(src.data(), src.size());
    uint64_t one = 1;
    std::string deep = "a";
    for (int i = 0; i < 100000; ++i) deep += ".a";
    EXPECT_THROW(setMemberAtPath(out, r, deep, &one, 1), VantorErrorExceptionString);
}

TEST(U64JsonWriter, ValuesOfEveryKindRoundTrip) {
    VantorU64JsonWriter obj;
    obj.putObject({{"k", VantorValue(uint64_t(1))}});
    VantorValue objectValue;
    objectValue.setU64JsonDataForObjectOrArray(obj.data(), obj.size());
    std::vector<VantorValue> values = {
        VantorValue(),
        VantorValue(true),
        VantorValue(uint64_t(1) << 63),
        VantorValue(int64_t(-12345678901234)),
        VantorValue(0.1),
        VantorValue(std::string("text\n\"")),
        VantorValue(std::vector<uint8_t>{1, 2, 3}),
        VantorValue(std::vector<uint64_t>{~0ull, 0}),
        objectValue,
    };
    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::ArrayScope a(w);
        for (const VantorValue& v : values) a.addElement(v);
    }
    VantorU64JsonReader r(w.data(), w.size());
    VantorU64JsonArrayReader arr = r.openArray();
    EXPECT_EQ(arr.count(), values.size());
    for (const VantorValue& v : values) {
        VantorValue back = r.readValue();
        EXPECT_EQ(back, v) << v.typeName() << " " << back.typeName();
    }
    EXPECT_TRUE(arr.atEnd());
}

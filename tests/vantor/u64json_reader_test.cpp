#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_writer.h"

using namespace vantor::r0main;
using Words = std::vector<uint64_t>;

static uint64_t doubleBits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

template <class F>
static std::string failure(F f) {
    try {
        f();
    } catch (const VantorErrorException& e) {
        return std::string(e.getExceptionName()) + ": " + e.getMessage();
    }
    return "no failure";
}

TEST(U64JsonReader, NumberConversions) {
    struct Case {
        Words words;
        const char* u64;  // expected value as text, or failure message
        const char* s64;
    } cases[] = {
        {{0xCF00000000000000ull}, "1", "1"},
        {{0xCE00000000000000ull}, "0", "0"},
        {{0xC100000000000000ull, 5}, "5", "5"},
        {{0xC100000000000000ull, uint64_t(-5)}, "Cannot convert negative number to NumberU64.", "-5"},
        {{0x1FFFFFFFFFFFFFFFull}, "Cannot convert negative number to NumberU64.", "-1"},
        {{0xF000000000000001ull}, "17293822569102704641",
         "Cannot convert non-numeric type or high positive number to NumberS64."},
        {{0xC000000000000000ull, 1ull << 63}, "9223372036854775808", "Cannot convert high positive number to NumberS64."},
        {{0xCA00000000000000ull, doubleBits(18446744073709551616.0)}, "Double out of range when converting to NumberU64.",
         "Double out of range when converting to NumberS64."},
        {{0xCA00000000000000ull, doubleBits(18446744073709549568.0)}, "18446744073709549568",
         "Double out of range when converting to NumberS64."},
        {{0xCA00000000000000ull, doubleBits(-2.9)}, "Double out of range when converting to NumberU64.", "-2"},
        {{0xCA00000000000000ull, doubleBits(-9223372036854775808.0)}, "Double out of range when converting to NumberU64.",
         "-9223372036854775808"},
        // NaN must be refused, never converted.
        {{0xCA00000000000000ull, doubleBits(std::numeric_limits<double>::quiet_NaN())},
         "Double out of range when converting to NumberU64.", "Double out of range when converting to NumberS64."},
        {{0xCA00000000000000ull, doubleBits(std::numeric_limits<double>::infinity())},
         "Double out of range when converting to NumberU64.", "Double out of range when converting to NumberS64."},
        {{0x2000000000000000ull}, "Cannot convert non-numeric type to Number.",
         "Cannot convert non-numeric type or high positive number to NumberS64."},
        {{0xC000000000000000ull}, "Out of data.", "Out of data."},
    };
    for (const Case& c : cases) {
        auto check = [&](bool isU64, const char* expected) {
            VantorU64JsonReader r(c.words);
            std::string got;
            try {
                got = isU64 ? std::to_string(r.readNumberU64()) : std::to_string(r.readNumberS64());
                EXPECT_TRUE(r.atEnd());
            } catch (const VantorErrorException& e) {
                got = e.getMessage();
                if (e.getErrorCode() == E_type_mismatch) {
                    EXPECT_EQ(r.cur(), c.words.data()) << "a type error leaves the reader on the value";
                }
            }
            EXPECT_EQ(got, expected) << std::hex << c.words[0];
        };
        check(true, c.u64);
        check(false, c.s64);
    }
}

TEST(U64JsonReader, BoolStringAndArrayReads) {
    Words one = {1}, two = {2};
    VantorU64JsonReader r1(one);
    EXPECT_TRUE(r1.readBool());
    VantorU64JsonReader r2(two);
    EXPECT_EQ(failure([&] { r2.readBool(); }), "VantorErrorTypeMismatch: Cannot convert value to bool.");

    Words number = {5};
    VantorU64JsonReader r3(number);
    EXPECT_EQ(failure([&] { r3.readString(true); }), "VantorErrorU64JsonEncodingError: Member name is not a string.");
    EXPECT_EQ(failure([&] { r3.readString(false); }), "VantorErrorTypeMismatch: Value is not a string.");
    Words longString = {0xCC00000000000010ull, 0x6161616161616161ull};  // claims 16 bytes, holds 8
    VantorU64JsonReader r4(longString);
    EXPECT_EQ(failure([&] { r4.readString(); }), "VantorErrorU64JsonEncodingError: Out of data.");

    VantorU64JsonWriter w;
    w.putByteArray(std::vector<uint8_t>(12, 7));
    w.putByteArray(std::vector<uint8_t>(16, 1));
    {
        VantorU64JsonWriter::ArrayScope a(w);
        a.addElement(VantorValue(uint64_t(3)));
        a.addElement(VantorValue(int64_t(-1)));
    }
    VantorU64JsonReader r(w.data(), w.size());
    std::vector<uint64_t> words;
    EXPECT_EQ(failure([&] { r.readU64Array(words); }),
              "VantorErrorTypeMismatch: Expecting array of uint64_t and got ByteArray with unaligned size.");
    r.skipValue();
    r.readU64Array(words);
    EXPECT_EQ(words, (Words{0x0101010101010101ull, 0x0101010101010101ull}));
    const uint64_t* arrayHead = r.cur();
    EXPECT_EQ(failure([&] { r.readU64Array(words); }),
              "VantorErrorTypeMismatch: Cannot convert negative number to NumberU64.");
    EXPECT_EQ(r.cur(), arrayHead);
    EXPECT_EQ(r.end(), w.data() + w.size()) << "a failed element read gives the reader its own end back";
    std::vector<uint8_t> bytes;
    Words nullWord = {0xCD00000000000000ull};
    VantorU64JsonReader rn(nullWord);
    EXPECT_EQ(failure([&] { rn.readByteArray(bytes); }), "VantorErrorTypeMismatch: Expected ByteArray but got Null.");
}

TEST(U64JsonReader, ObjectsAndMembers) {
    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::ObjectScope o(w);
        o.addMember("instId", VantorValue(uint64_t(3)));
        o.addMember("instId", VantorValue(uint64_t(4)));
        o.addMember("name", VantorValue("x"));
    }
    VantorU64JsonReader r(w.data(), w.size());
    {
        VantorU64JsonObjectReader obj = r.openObject();
        uint64_t id = 0;
        obj.readMember(VantorU64JsonKey("instId"), id);
        EXPECT_EQ(id, 3u);
        EXPECT_FALSE(obj.findMember(VantorU64JsonKey("missing")));
        EXPECT_EQ(r.cur(), obj.containerEnd());
        std::string name;
        obj.readOptionalMember(VantorU64JsonKey("other"), name, nullptr, std::string("dflt"));
        EXPECT_EQ(name, "dflt");
        try {
            obj.readMember(VantorU64JsonKey("absent"), id);
            ADD_FAILURE();
        } catch (const VantorErrorUnknownMember& e) {
            EXPECT_EQ(e.getData(), "{name:\"absent\"}");
        }
        try {
            obj.readMember(VantorU64JsonKey("name"), id);
            ADD_FAILURE();
        } catch (const VantorErrorTypeMismatch& e) {
            EXPECT_EQ(e.getData(), "{name:\"name\"}");
        }
    }
    EXPECT_TRUE(r.atEnd());
}

TEST(U64JsonReader, StructuralFaults) {
    struct Case {
        Words words;
        std::function<void(VantorU64JsonReader&)> op;
        const char* expected;
    } cases[] = {
        {{0xB000000000000001ull, 0}, [](VantorU64JsonReader& r) { r.openObject(); },
         "VantorErrorU64JsonEncodingError: Malformatted object."},
        {{0xB000000000000009ull, 0, 0, 0}, [](VantorU64JsonReader& r) { r.openObject(); },
         "VantorErrorU64JsonEncodingError: Object length exceeds data length."},
        {{0xA000000000000009ull, 0}, [](VantorU64JsonReader& r) { r.openArray(); },
         "VantorErrorU64JsonEncodingError: Array length exceeds data length."},
        {{5}, [](VantorU64JsonReader& r) { r.openArray(); }, "VantorErrorTypeMismatch: Expected array."},
        {{0xE220000000000005ull, 0, 0, 0, 0}, [](VantorU64JsonReader& r) { r.openRequest(); },
         "VantorErrorTypeMismatch: Expected request."},
        {{0xE021000000000005ull, 0, 0, 0x2000000000000000ull, 0}, [](VantorU64JsonReader& r) { r.openRequest(); },
         "VantorErrorU64JsonEncodingError: Unrecognised JSON-RPC version"},
        {{0xE020000000000003ull, 0, 0, 0}, [](VantorU64JsonReader& r) { r.openRequest(); },
         "VantorErrorU64JsonEncodingError: Malformatted request."},
        {{0xE020000000000009ull, 0, 0, 0}, [](VantorU64JsonReader& r) { r.openRequest(); },
         "VantorErrorU64JsonEncodingError: Request length exceeds data length."},
        {{0xE220000000000004ull, 0, 0, 0, 0}, [](VantorU64JsonReader& r) { r.openResponse(); },
         "VantorErrorU64JsonEncodingError: Malformatted response."},
        {{0xC200000000000000ull}, [](VantorU64JsonReader& r) { r.valueSize(); },
         "VantorErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0xC200000000000000."},
        {{0xD000000000000001ull}, [](VantorU64JsonReader& r) { r.skipValue(); },
         "VantorErrorU64JsonEncodingError: Invalid MSB4 in uint64_t 0xD000000000000001."},
        {{0x9000000000000009ull}, [](VantorU64JsonReader& r) { r.peekType(); },
         "VantorErrorU64JsonEncodingError: Invalid MSB4 in uint64_t 0x9000000000000009."},
        {{0x8300000000000002ull}, [](VantorU64JsonReader& r) { r.peekType(); },
         "VantorErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0x8300000000000002."},
        {{0xE220000000000005ull, 0, 0, 1, 0x2000000000000000ull},
         [](VantorU64JsonReader& r) { r.openResponse().getErrorData(); }, "VantorErrorU64JsonEncodingError: Out of data."},
        {{0xE020000000000005ull, 0, 0, 0x2000000000000000ull, 0xB000000000000002ull},
         [](VantorU64JsonReader& r) { r.openRequest().getRequestId(); }, "VantorErrorU64JsonEncodingError: Out of data."},
    };
    for (auto& c : cases) {
        VantorU64JsonReader r(c.words);
        EXPECT_EQ(failure([&] { c.op(r); }), c.expected) << std::hex << c.words[0];
    }
    Words sizes = {0x9000000000000009ull, 0, 0, 0x8300000000000002ull, 0, 0, 0xCD00000000000000ull};
    VantorU64JsonReader r(sizes);
    EXPECT_EQ(r.valueSize(), 3u);
    r.skipValue();
    EXPECT_EQ(r.valueSize(), 3u);
    r.skipValue();
    r.readNull();
    EXPECT_TRUE(r.atEnd());
}

TEST(U64JsonReader, ZeroOrOneWordContainersNeverStallASkip) {
    // An object whose member value claims T = 0 must end the walk with an error, not spin.
    for (uint64_t t : {0ull, 1ull}) {
        Words words = {0xB000000000000006ull, 2, 0x2000000000006101ull, 0xA000000000000000ull | t, 0x2000000000006201ull, 1};
        VantorU64JsonReader r(words);
        VantorU64JsonObjectReader obj = r.openObject();
        if (t == 0) {
            EXPECT_THROW(obj.findMember(VantorU64JsonKey("b")), VantorErrorU64JsonEncodingError);
        } else {
            // T = 1 is one word: the walk moves on and finds nothing past the malformed value.
            EXPECT_NO_THROW(obj.findMember(VantorU64JsonKey("zz")));
        }
    }
}

TEST(U64JsonReader, MessageTargetAndValueInit) {
    Words msg = {0xE020000000000005ull, 1, 42, 0x2000000000000000ull, 0xB000000000000002ull};
    EXPECT_EQ(VantorU64JsonReader::messageTargetInstance(msg.data(), msg.size()), 42u);
    EXPECT_EQ(VantorU64JsonReader::messageTargetInstance(msg.data(), 2), 0u);
    Words notMsg = {1, 2, 3};
    EXPECT_EQ(VantorU64JsonReader::messageTargetInstance(notMsg.data(), 3), 0u);
    EXPECT_THROW(VantorU64JsonReader(VantorValue(uint64_t(1))), VantorInternalError);
}

TEST(U64JsonReader, ByteArrayObjectFormIsRecognisedOnlyWhenExact) {
    Words exact = {0xB000000000000006ull, 1, 0x20006138755f5f05ull, 0x8000000000000002ull, 0xCB00000000000003ull, 0x030201};
    VantorU64JsonReader r(exact);
    EXPECT_EQ(r.peekType(), VantorValue::ByteArray);
    EXPECT_EQ(r.readValue(), VantorValue(std::vector<uint8_t>{1, 2, 3}));
    // One word off in each place that must match: each reads as an ordinary object.
    std::vector<std::pair<std::size_t, uint64_t>> changes = {
        {1, 2}, {2, 0x20006138755f5f06ull}, {3, 0x8000000000000001ull}, {4, 0xCB00000000000009ull}, {4, 0xCC00000000000003ull}};
    for (const auto& c : changes) {
        Words w = exact;
        w[c.first] = c.second;
        VantorU64JsonReader o(w);
        EXPECT_EQ(o.peekType(), VantorValue::Object) << c.first;
        VantorValue v = o.readValue();
        EXPECT_EQ(v.type(), VantorValue::Object);
        std::vector<uint8_t> bytes;
        VantorU64JsonReader b(w);
        EXPECT_THROW(b.readByteArray(bytes), VantorErrorTypeMismatch);
    }
}

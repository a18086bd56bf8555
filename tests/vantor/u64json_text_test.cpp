#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/u64json_writer.h"

using namespace vantor::r0main;
using Words = std::vector<uint64_t>;

static std::string text(const Words& w, int format) { return u64JsonToString(w.data(), w.size(), format); }

TEST(U64JsonText, ScalarsInEveryFormat) {
    for (int f = Compact; f <= IndentedAnnotated; ++f) EXPECT_EQ(text({5}, f), "5");
    EXPECT_EQ(text({255}, Annotated), "255 /*0xffu*/");
    EXPECT_EQ(text({0x1FFFFFFFFFFFFFFFull}, Annotated), "-1 /*0xffffffffffffffff*/");
    EXPECT_EQ(text({0x1FFFFFFFFFFFFFFBull}, Compact), "-5");
    struct C64 {
        Words w;
        const char* expected;
    } c64[] = {
        {{0x100000000ull}, "{\"__VantorU64H\":1,\"__Vantor64L\":0}"},
        {{0xFFFFFFFFull}, "4294967295"},
        {{0xC100000000000000ull, uint64_t(INT64_C(-2147483648))}, "{\"__VantorS64H\":4294967295,\"__Vantor64L\":2147483648}"},
        {{0x1FFFFFFF80000001ull}, "-2147483647"},
        {{0x1FFFFF0000000000ull}, "{\"__VantorS64H\":4294967040,\"__Vantor64L\":0}"},
    };
    for (const C64& c : c64) EXPECT_EQ(text(c.w, Compact64), c.expected);
}

static Words doubleWords(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return {0xCA00000000000000ull, b};
}

TEST(U64JsonText, DoublesKeepFullPrecisionAndStayJson) {
    EXPECT_EQ(text(doubleWords(0.1), Compact), "0.1");
    EXPECT_EQ(text(doubleWords(5.0), Compact), "5.0");
    EXPECT_EQ(text(doubleWords(-0.0), Compact), "-0.0");
    EXPECT_EQ(text(doubleWords(1e20), Compact), "1e+20");
    EXPECT_EQ(text(doubleWords(std::numeric_limits<double>::quiet_NaN()), Compact), "null");
    EXPECT_EQ(text(doubleWords(-std::numeric_limits<double>::infinity()), Indented), "null");
    EXPECT_EQ(text(doubleWords(std::numeric_limits<double>::infinity()), Annotated), "\"Infinity\"");
    for (double x : {0.1, 1.0 / 3, 123456789.123456789, 5e-324, 1.7976931348623157e308, -2.5e-10}) {
        std::string t = text(doubleWords(x), Compact);
        VantorU64JsonWriter back;
        jsonTextToU64Json(t, back);
        VantorU64JsonReader r(back.data(), back.size());
        EXPECT_EQ(r.readNumberDouble(), x) << t;
    }
}

TEST(U64JsonText, ContainerLayouts) {
    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::ObjectScope o(w);
        VantorU64JsonWriter::ArrayScope a(o.addMember("a"));
        a.addElement(VantorValue(int64_t(1)));
        a.addElement(VantorValue(int64_t(-2)));
    }
    Words words = w.toVector();
    EXPECT_EQ(text(words, Compact), "{\"a\":[1,-2]}");
    EXPECT_EQ(text(words, Annotated), "{a:[1, -2 /*0xfffffffffffffffe*/]}");
    EXPECT_EQ(text(words, Indented), "{\n    \"a\": [\n        1,\n        -2\n    ]\n}");
    EXPECT_EQ(text(words, IndentedAnnotated), "{\n    a: [\n        1,\n        -2 /*0xfffffffffffffffe*/\n    ]\n}");

    EXPECT_EQ(text({0x8000000000000000ull}, Compact), "[]");
    EXPECT_EQ(text({0x8000000000000000ull}, IndentedAnnotated), "[\n]");
    EXPECT_EQ(text({0x8000000000000002ull, 0, 16}, Annotated), "[0, 0x10]");
    EXPECT_EQ(text({0x8000000000000001ull, 0x100000000ull}, Compact64), "[{\"__VantorU64H\":1,\"__Vantor64L\":0}]");
    EXPECT_EQ(text({0xA000000000000002ull, 0}, Indented), "[\n]");

    VantorU64JsonWriter bytes;
    bytes.putByteArray(std::vector<uint8_t>{0xAB, 1});
    EXPECT_EQ(text(bytes.toVector(), Compact), "{\"__u8a\":[14627691589699371010,427]}");
    Words bare = {0xCB00000000000002ull, 0x01AB};
    EXPECT_EQ(text(bare, Annotated), "/*ByteArray[AB 01]*/{__u8a:[0xcb00000000000002, 0x1ab]}");
    EXPECT_EQ(text(bare, Compact), "{\"__u8a\":[14627691589699371010,427]}");
}

TEST(U64JsonText, Messages) {
    VantorU64JsonWriter w;
    VantorU64JsonEncoder enc = VantorU64JsonWriter::beginRequest(w, "instance_ping", 5);
    enc.finishMessage();
    EXPECT_EQ(text(w.toVector(), Compact), "{\"jsonrpc\":\"2.0\",\"method\":\"instance_ping\",\"params\":{\"instId\":5}}");

    VantorU64JsonWriter r;
    {
        VantorU64JsonWriter::MessageScope ms(r, 0);
        ms.setRequestId(7);
        ms.setError(0xE10A, "no", VantorValue("d"));
    }
    EXPECT_EQ(text(r.toVector(), Annotated),
              "{jsonrpc:\"2.0\", id:7, error:{code:57610 /*E_counter_mode_not_supported*/, message:\"no\", "
              "data:\"d\"}}");
    EXPECT_EQ(text(r.toVector(), Indented),
              "{\n    \"jsonrpc\": \"2.0\",\n    \"id\": 7,\n    \"error\": {\n        \"code\": 57610,\n        "
              "\"message\": \"no\",\n        \"data\": \"d\"\n    }\n}");
    Words shortResponse = {0xE220000000000006ull, 1, 0, 0, 5};
    EXPECT_EQ(text(shortResponse, Compact), "{(encoding error: message too long)");
}

TEST(U64JsonText, EncodingErrorMarkers) {
    struct Case {
        Words w;
        int format;
        const char* expected;
    } cases[] = {
        {{}, Compact, "(encoding error: no JSON data)"},
        {{0x2000000000000009ull}, Compact, "(encoding error: string too long)"},
        {{0xC000000000000000ull}, Compact, "(encoding error: missing data for U64)"},
        {{0xC100000000000000ull}, Compact, "(encoding error: missing data for S64)"},
        {{0xCA00000000000000ull}, Compact, "(encoding error: missing data for double)"},
        {{0xCC00000000000009ull, 0}, Compact, "(encoding error: missing data for string)"},
        {{0xCB00000000000009ull, 0}, Compact, "(encoding error: missing data for ByteArray)"},
        {{0x8000000000000002ull, 0}, Compact, "(encoding error: array/0x8x-encoding too long)"},
        {{0xA000000000000003ull, 1}, Compact, "(encoding error: array/0xax-encoding too long)"},
        {{0xB000000000000003ull, 1}, Compact, "(encoding error: object/0xbx-encoding too long)"},
        {{0x9000000000000009ull, 0}, Compact, "(encoding error: missing data for 0x9x-encoding)"},
        {{0xC500000000000000ull}, Compact, "(encoding error: unknown MSB8 in uint64_t 0xC500000000000000)"},
        {{0xD000000000000000ull}, Compact, "(encoding error: unknown MSB4 in uint64_t 0xD000000000000000)"},
        {{0xE021000000000004ull, 0, 0, 0}, Compact, "{(encoding error: invalid jsonrpc version)"},
        {{0xE320000000000003ull, 0, 0}, Compact, "{\"jsonrpc\":\"2.0\",\"id\":0(encoding error: invalid message type)"},
        {{0xA000000000000003ull, 1, 5, 6}, Compact, "[5](encoding error: not all data consumed)"},
        {{0xA000000000000000ull, 0}, Compact, "(encoding error: malformatted array)"},
        {{0xA000000000000004ull, 2, 1, 0xC000000000000000ull}, Compact, "[1,(encoding error: missing data for U64)"},
        {{0x8300000000000002ull, 1, 2}, Annotated, "[/*Reserved 0x83 enconding*/]"},
        {{0xB100000000000003ull, 1, 2}, Compact, "{}"},
        {{0xA100000000000000ull}, IndentedAnnotated, "[\n/*Reserved 0xa1 enconding*/]"},
        {{5}, 9, "(encoding error: invalid JSON format)"},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        VantorErrorCode rc = u64JsonToJsonText(c.format, c.w.data(), c.w.size(), os);
        EXPECT_EQ(os.str(), c.expected) << std::hex << (c.w.empty() ? 0 : c.w[0]);
        bool isError = std::string(c.expected).find("encoding error") != std::string::npos;
        EXPECT_EQ(rc, isError ? E_u64json_encoding_error : E_ok);
    }
    // The stream entry moves the position to the end after an error.
    Words bad = {0xC000000000000000ull};
    const uint64_t* pos = bad.data();
    std::ostringstream os;
    EXPECT_EQ(u64JsonToJsonText(Compact, pos, bad.data() + 1, os), E_u64json_encoding_error);
    EXPECT_EQ(pos, bad.data() + 1);
}

// The stream entries hand large texts over in blocks; what arrives must be the text the string
// form makes, in every format, also when an error marker ends it after several blocks.
TEST(U64JsonText, StreamTextEqualsStringTextForLargeValues) {
    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::ArrayScope top(w);
        for (int i = 0; i < 3000; ++i) {
            VantorU64JsonWriter::ObjectScope o(top.addElement());
            o.addMember("name", VantorValue("register \"" + std::to_string(i) + "\"\twith a long description"));
            o.addMember("reset", VantorValue(~uint64_t(0) - uint64_t(i)));
            o.addMember("offset", VantorValue(-int64_t(i) * 4));
            o.addMember("words", VantorValue(std::vector<uint64_t>(40, uint64_t(i) << 40)));
        }
        top.addElement(VantorValue(std::string(100000, 'x')));
    }
    Words good = w.toVector();
    // An invalid head word where the long string starts: the marker comes after many blocks.
    Words cut = good;
    auto head = std::find(cut.begin(), cut.end(), 0xCC00000000000000ull | 100000);
    ASSERT_NE(head, cut.end());
    *head = 0xC200000000000000ull;
    for (const Words* words : {&good, &cut}) {
        for (int f = Compact; f <= IndentedAnnotated; ++f) {
            std::string expected = text(*words, f);
            ASSERT_GT(expected.size(), 200000u);
            std::ostringstream os;
            os.width(40);
            VantorErrorCode rc = u64JsonToJsonText(f, words->data(), words->size(), os);
            EXPECT_EQ(rc, words == &good ? E_ok : E_u64json_encoding_error);
            EXPECT_TRUE(os.str() == expected) << "format " << f;
            std::ostringstream byPosition;
            const uint64_t* pos = words->data();
            u64JsonToJsonText(f, pos, words->data() + words->size(), byPosition);
            EXPECT_TRUE(byPosition.str() == expected) << "format " << f;
            EXPECT_EQ(pos, words->data() + words->size());
        }
    }
    EXPECT_NE(text(cut, Compact).find("(encoding error: unknown MSB8 in uint64_t 0xC200000000000000)"), std::string::npos);
}

TEST(U64JsonText, DeepNestingIsCutOffNotRecursedInto) {
    // 100000 nested arrays: far beyond any sane message and deep enough to overflow the stack
    // of an unbounded printer.
    const std::size_t depth = 100000;
    Words w(depth * 2 + 1);
    for (std::size_t i = 0; i < depth; ++i) {
        w[2 * i] = 0xA000000000000000ull | (2 * (depth - i) + 1);
        w[2 * i + 1] = 1;
    }
    w[2 * depth] = 7;
    std::string t = text(w, Compact);
    EXPECT_NE(t.find("(encoding error: nesting too deep)"), std::string::npos);
    Words shallow(2 * 10 + 1);
    for (std::size_t i = 0; i < 10; ++i) {
        shallow[2 * i] = 0xA000000000000000ull | (2 * (10 - i) + 1);
        shallow[2 * i + 1] = 1;
    }
    shallow[20] = 7;
    EXPECT_EQ(text(shallow, Compact), std::string(10, '[') + "7" + std::string(10, ']'));
}

TEST(U64JsonText, WordDumpsAndMessagePrint) {
    Words msg = {0xE220000000000005ull, 1, 0, 0, 0xCD00000000000000ull};
    std::ostringstream os;
    printVantorMessage("p:", os, msg.data(), true);
    EXPECT_EQ(os.str(),
              "p:VantorMessage: {\n    jsonrpc: \"2.0\",\n    id: 1,\n    result: null\n}\n"
              "p:U64JSON: size=5, data=0xe220000000000005, 0x1, 0x0, 0x0, 0xcd00000000000000\n");
    std::ostringstream cut;
    printU64JsonWords("", cut, msg.data(), 2);
    EXPECT_EQ(cut.str(), "U64JSON: size=5, data=0xe220000000000005, 0x1...\n");
    Words big(200, 0);
    big[0] = 0x80000000000000C7ull;
    std::ostringstream sz;
    printU64JsonWords("", sz, big.data(), 1);
    EXPECT_EQ(sz.str(), "U64JSON: size=200 (  1.6 k), data=0x80000000000000c7...\n");
    std::ostringstream none;
    printVantorMessage("", none, nullptr, true);
    EXPECT_EQ(none.str(), "VantorMessage: (null)\n");
    EXPECT_EQ(u64JsonToString(nullptr), "(null)");
}

#include "framework/text/json_reader.h"
#include "framework/text/json_stream_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <cstring>
#include <random>
#include <sstream>

using mn::JSONStreamWriter;
using mn::JSONValue;

namespace {

std::string writeOut(const JSONValue& v, bool hex, bool pretty) {
    std::ostringstream os;
    JSONStreamWriter(hex, pretty).write(os, v);
    return os.str();
}

JSONValue readBack(const std::string& text) {
    mn::JSONStringReader r(text);
    JSONValue v;
    EXPECT_TRUE(r.read(v)) << text << "\n" << r.errorText();
    return v;
}

}  // namespace

TEST(JsonWriter, ScalarsAndEscapes) {
    EXPECT_EQ(writeOut(JSONValue(std::string("\"\\\n\x01\xe9")), false, false), "\"\\\"\\\\\\n\\u0001\\u00e9\"");
    EXPECT_EQ(writeOut(JSONValue(255), true, false), "0xff");
    EXPECT_EQ(writeOut(JSONValue(255), false, false), "255");
    EXPECT_EQ(writeOut(JSONValue(-5), true, false), "-5");
    EXPECT_EQ(writeOut(JSONValue(0.1), false, false), "0.1");
    EXPECT_EQ(writeOut(JSONValue(1234567.0), false, false), "1234567");
    EXPECT_EQ(writeOut(JSONValue(true), false, false), "true");
    EXPECT_EQ(writeOut(JSONValue(), false, true), "null");
    EXPECT_EQ(writeOut(JSONValue(std::string("a\0b", 3)), false, false), "\"a\\u0000b\"");
}

TEST(JsonWriter, CompactAndPrettyLayout) {
    JSONValue o = JSONValue::makeObject();
    o["a"] = 1;
    o["b"] = JSONValue::makeArray();
    o["b"].append(JSONValue(1));
    o["b"].append(JSONValue(2));
    EXPECT_EQ(writeOut(o, false, false), "{\"a\":1,\"b\":[1,2]}");
    EXPECT_EQ(writeOut(o, false, true), "{\n    \"a\" : 1,\n    \"b\" : [1, 2]\n}");
    JSONValue outer = JSONValue::makeObject();
    outer["x"] = o;
    EXPECT_EQ(writeOut(outer, true, true), "{\n    \"x\" : {\n        \"a\" : 0x1,\n        \"b\" : [0x1, 0x2]\n    }\n}");
    EXPECT_EQ(writeOut(JSONValue::makeObject(), false, false), "{}");
    EXPECT_EQ(writeOut(JSONValue::makeObject(), false, true), "{\n}");
    EXPECT_EQ(writeOut(JSONValue::makeArray(), false, true), "[]");
    JSONStreamWriter w(false, true);
    std::ostringstream os;
    w.write(os, outer);
    EXPECT_EQ(w.depth(), 0);
}

TEST(JsonWriter, KeysWithQuotesReadBack) {
    JSONValue o = JSONValue::makeObject();
    o["say \"hi\"\t\x7f"] = JSONValue("v");
    JSONValue back = readBack(writeOut(o, false, false));
    EXPECT_TRUE(back == o);
}

TEST(JsonWriter, StreamFormatStateIsKept) {
    std::ostringstream os;
    os << std::hex << std::uppercase;
    JSONStreamWriter(false, false).write(os, JSONValue(255));
    os << ' ' << 255;
    EXPECT_EQ(os.str(), "255 FF");
}

TEST(JsonWriter, DoublesRoundTripExactly) {
    std::mt19937_64 rng(42);
    std::vector<double> samples = {0.1, 0.1234567, 1.0 / 3, 5e-324, 1.7976931348623157e308, -2.5e-7, 1e21};
    for (int i = 0; i < 2000; ++i) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) samples.push_back(d);
    }
    for (double d : samples) {
        JSONValue v(d);
        JSONValue back = readBack(writeOut(v, false, false));
        if (v.isFloatingPoint()) {
            ASSERT_TRUE(back.isFloatingPoint()) << d;
            EXPECT_EQ(back.asDouble(), d);
        } else {
            EXPECT_TRUE(back == v) << d;
        }
    }
}

TEST(JsonWriter, DocumentPutsComponentAndVersionFirst) {
    JSONValue o = JSONValue::makeObject();
    o["version"] = 2;
    o["alpha"] = JSONValue("x");
    o["component"] = JSONValue("cpu");
    std::ostringstream os;
    JSONStreamWriter(false, true).writeDocument(os, o);
    EXPECT_EQ(os.str(), "{\n    \"component\" : \"cpu\",\n    \"version\" : 2,\n    \"alpha\" : \"x\"\n}");
    std::ostringstream compact;
    JSONStreamWriter(false, false).writeDocument(compact, o);
    EXPECT_EQ(compact.str(), "{\"component\" : \"cpu\",\"version\" : 2,\"alpha\" : \"x\"}");
    EXPECT_TRUE(readBack(compact.str()) == o);

    JSONValue only = JSONValue::makeObject();
    only["version"] = 1;
    std::ostringstream one;
    JSONStreamWriter(false, false).writeDocument(one, only);
    EXPECT_EQ(one.str(), "{\"version\" : 1}");
    std::ostringstream arr;
    JSONStreamWriter(false, false).writeDocument(arr, JSONValue::makeArray(1));
    EXPECT_EQ(arr.str(), "[null]");
}

// A derived writer changes how nested values look.
TEST(JsonWriter, NestedValuesGoThroughTheVirtualWrite) {
    struct Redacting : JSONStreamWriter {
        void write(std::ostream& os, const JSONValue& v) override {
            if (v.isString()) {
                os << "\"***\"";
                return;
            }
            JSONStreamWriter::write(os, v);
        }
    } w;
    JSONValue o = JSONValue::makeObject();
    o["k"] = JSONValue("secret");
    o["n"] = JSONValue::makeArray();
    o["n"].append(JSONValue("x"));
    std::ostringstream os;
    w.write(os, o);
    EXPECT_EQ(os.str(), "{\"k\":\"***\",\"n\":[\"***\"]}");
}

// Whatever the writer prints, the reader takes back: every kind, in every mode, through both
// entry points. Numbers without a JSON form come back as null.
TEST(JsonWriter, EveryKindReadsBackInEveryMode) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        JSONValue value;
        JSONValue expected;
    } cases[] = {
        {JSONValue("s\"\\\x01\xff"), JSONValue("s\"\\\x01\xff")},
        {JSONValue(uint64_t(UINT64_MAX)), JSONValue(uint64_t(UINT64_MAX))},
        {JSONValue(int64_t(INT64_MIN)), JSONValue(int64_t(INT64_MIN))},
        {JSONValue(-2.5e-300), JSONValue(-2.5e-300)},
        {JSONValue(1e300), JSONValue(1e300)},
        {JSONValue(true), JSONValue(true)},
        {JSONValue(false), JSONValue(false)},
        {JSONValue(), JSONValue()},
        {JSONValue(nan), JSONValue()},
        {JSONValue(inf), JSONValue()},
        {JSONValue(-inf), JSONValue()},
        {JSONValue::makeObject(), JSONValue::makeObject()},
        {JSONValue::makeArray(), JSONValue::makeArray()},
    };
    JSONValue all = JSONValue::makeObject(), allExpected = JSONValue::makeObject();
    JSONValue list = JSONValue::makeArray(), listExpected = JSONValue::makeArray();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        all["k" + std::to_string(i)] = cases[i].value;
        allExpected["k" + std::to_string(i)] = cases[i].expected;
        list.append(cases[i].value);
        listExpected.append(cases[i].expected);
    }
    all["list"] = list;
    allExpected["list"] = listExpected;
    for (int mode = 0; mode < 8; ++mode) {
        bool hex = mode & 1, pretty = mode & 2, document = mode & 4;
        std::ostringstream os;
        JSONStreamWriter w(hex, pretty);
        if (document)
            w.writeDocument(os, all);
        else
            w.write(os, all);
        SCOPED_TRACE(os.str());
        EXPECT_TRUE(readBack(os.str()) == allExpected);
        for (const Case& c : cases) EXPECT_TRUE(readBack(writeOut(c.value, hex, pretty)) == c.expected);
    }
}

// A decimal-comma locale with digit grouping, as a caller's stream may carry.
struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(JsonWriter, CallersFixedAndScientificFormsStayJson) {
    struct Case {
        std::ios::fmtflags field;
        int precision;
        double value;
        const char* text;
    } cases[] = {
        {std::ios::fixed, 2, 1234567.125, "1234567.12"},
        {std::ios::fixed, 0, 0.5, "0"},
        {std::ios::scientific, 3, -1234.5, "-1.234e+03"},
        {std::ios::fixed | std::ios::scientific, 6, 0.1, "0.1"},  // hexadecimal float: not JSON
        {std::ios::fixed, 3, std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        os.imbue(std::locale(os.getloc(), new CommaDecimals));
        os.flags(c.field | std::ios::showpos);
        os.precision(c.precision);
        JSONStreamWriter(false, false).write(os, JSONValue(c.value));
        std::string text = os.str();
        EXPECT_EQ(text, c.text);
        mn::JSONStringReader r(text);
        JSONValue back;
        EXPECT_TRUE(r.read(back)) << text;
    }
}

// Values built through the interface have no depth limit: write them without running out of
// call stack. A derived writer, which nests through its own write(), is cut off with a bad stream.
TEST(JsonWriter, DeepValuesBuiltThroughTheInterface) {
    auto build = [](int depth) {
        JSONValue v(1);
        for (int i = 0; i < depth; ++i) {
            JSONValue outer = (i % 2) ? JSONValue::makeObject() : JSONValue::makeArray();
            if (i % 2)
                outer["k"] = std::move(v);
            else
                outer.append(std::move(v));
            v = std::move(outer);
        }
        return v;
    };
    const int depth = 100000;
    JSONValue v = build(depth);
    std::string expected;
    for (int i = depth - 1; i >= 0; --i) expected += (i % 2) ? "{\"k\":" : "[";
    expected += "1";
    for (int i = 0; i < depth; ++i) expected += (i % 2) ? "}" : "]";
    EXPECT_TRUE(writeOut(v, false, false) == expected);
    // Pretty text grows with the square of the depth (indentation), so a shallower value.
    const int prettyDepth = 2000;
    std::string pretty;
    for (int i = prettyDepth - 1; i >= 0; --i)
        pretty += (i % 2) ? "{\n" + std::string((size_t(prettyDepth - 1 - i) / 2 + 1) * 4, ' ') + "\"k\" : " : "[";
    pretty += "1";
    for (int i = 0; i < prettyDepth; ++i)
        pretty += (i % 2) ? "\n" + std::string(size_t(prettyDepth - 1 - i) / 2 * 4, ' ') + "}" : "]";
    EXPECT_TRUE(writeOut(build(prettyDepth), false, true) == pretty);

    struct Passing : JSONStreamWriter {
        void write(std::ostream& os, const JSONValue& value) override { JSONStreamWriter::write(os, value); }
    };
    JSONValue shallow(1);
    for (int i = 0; i < 900; ++i) {
        JSONValue outer = JSONValue::makeArray();
        outer.append(std::move(shallow));
        shallow = std::move(outer);
    }
    std::ostringstream ok;
    Passing().write(ok, shallow);
    EXPECT_TRUE(ok.good());
    EXPECT_EQ(ok.str(), std::string(900, '[') + "1" + std::string(900, ']'));
    std::ostringstream cut;
    Passing().write(cut, v);
    EXPECT_TRUE(cut.bad());
}

namespace {

// A random document: strings and keys over every byte value (escapes, control characters and
// UTF-8 sequences), integers and doubles at their extremes, empty containers and, in some
// branches, nesting a few hundred levels deep.
JSONValue randomValue(std::mt19937_64& rng, int depth) {
    auto text = [&rng] {
        std::string s;
        size_t n = rng() % 24;
        for (size_t i = 0; i < n; ++i) {
            switch (rng() % 4) {
            case 0: s += static_cast<char>(rng() % 256); break;
            case 1: s += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"; break;  // two, three and four bytes
            default: s += static_cast<char>('a' + rng() % 26); break;
            }
        }
        return s;
    };
    auto number = [&rng]() -> JSONValue {
        switch (rng() % 8) {
        case 0: return JSONValue(uint64_t(UINT64_MAX - rng() % 3));
        case 1: return JSONValue(int64_t(INT64_MIN + int64_t(rng() % 3)));
        case 2: return JSONValue(uint64_t(rng() >> (rng() % 64)));
        case 3: return JSONValue(-int64_t(rng() >> (1 + rng() % 63)) - 1);
        case 4: {
            uint64_t bits = rng();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return JSONValue(std::isfinite(d) ? d : 0.5);
        }
        case 5: return JSONValue(std::ldexp(double(rng() % 1000 + 1), -1074 + int(rng() % 60)));  // subnormal
        case 6: return JSONValue(double(rng() % 100000) / 1000);
        default: return JSONValue(std::ldexp(double(rng() | 1), int(rng() % 900) - 450));
        }
    };
    // A long chain of single-member containers now and then.
    if (depth == 2 && rng() % 4 == 0) {
        JSONValue v(text());
        for (int i = 0; i < 400; ++i) {
            JSONValue outer = (i % 3) ? JSONValue::makeArray() : JSONValue::makeObject();
            if (outer.isArray())
                outer.append(std::move(v));
            else
                outer[text()] = std::move(v);
            v = std::move(outer);
        }
        return v;
    }
    unsigned pick = static_cast<unsigned>(rng() % (depth < 5 ? 9 : 6));
    switch (pick) {
    case 0: return JSONValue(text());
    case 1:
    case 2: return number();
    case 3: return JSONValue(rng() % 2 == 0);
    case 4: return JSONValue();
    case 5: return rng() % 2 ? JSONValue::makeObject() : JSONValue::makeArray();
    case 6:
    case 7: {
        JSONValue o = JSONValue::makeObject();
        for (size_t n = rng() % 7; n > 0; --n) o[text()] = randomValue(rng, depth + 1);
        return o;
    }
    default: {
        JSONValue a = JSONValue::makeArray();
        for (size_t n = rng() % 7; n > 0; --n) a.append(randomValue(rng, depth + 1));
        return a;
    }
    }
}

}  // namespace

// Whatever the document, the text reads back as that document in every mode, and a derived
// writer, which takes each nested value through write(), prints the very same text.
TEST(JsonWriter, RandomDocumentsReadBackAsWritten) {
    struct Passing : JSONStreamWriter {
        using JSONStreamWriter::JSONStreamWriter;
        void write(std::ostream& os, const JSONValue& value) override { JSONStreamWriter::write(os, value); }
    };
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        std::mt19937_64 rng(seed);
        JSONValue doc = JSONValue::makeObject();
        for (int i = 0; i < 8; ++i) doc["m" + std::to_string(i)] = randomValue(rng, 1);
        for (int mode = 0; mode < 4; ++mode) {
            bool hex = mode & 1, pretty = mode & 2;
            SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode));
            std::string text = writeOut(doc, hex, pretty);
            mn::JSONStringReader r(text);
            JSONValue back;
            ASSERT_TRUE(r.read(back)) << r.errorText();
            EXPECT_TRUE(back == doc);
            std::ostringstream nested;
            Passing(hex, pretty).write(nested, doc);
            EXPECT_TRUE(nested.str() == text);
        }
    }
}

// Strings longer than the writer's buffer go out in slices: none of the text is lost or doubled
// at a slice border, whatever byte lies there.
TEST(JsonWriter, LongStringsCrossTheBufferWhole) {
    for (size_t length : {2729u, 2730u, 16383u, 16384u, 16385u, 100003u}) {
        std::string s;
        std::string expected = "\"";
        for (size_t i = 0; i < length; ++i) {
            // Long plain runs with every byte value now and then, so escapes fall on the borders.
            unsigned char c = (i % 7 == 3) ? static_cast<unsigned char>(i * 31 % 256) : static_cast<unsigned char>('a' + i % 26);
            s += static_cast<char>(c);
            char e[8];
            if (c == '"' || c == '\\')
                std::snprintf(e, sizeof e, "\\%c", c);
            else if (c >= 32 && c <= 126)
                std::snprintf(e, sizeof e, "%c", c);
            else if (c == 8 || c == 9 || c == 10 || c == 12 || c == 13)
                std::snprintf(e, sizeof e, "\\%c", "btn?fr"[c == 8 ? 0 : c == 9 ? 1 : c == 10 ? 2 : c == 12 ? 4 : 5]);
            else
                std::snprintf(e, sizeof e, "\\u00%02x", c);
            expected += e;
        }
        expected += "\"";
        SCOPED_TRACE(length);
        std::string text = writeOut(JSONValue(s), false, false);
        EXPECT_TRUE(text == expected);
        JSONValue o = JSONValue::makeObject();
        o[s] = JSONValue(s);
        EXPECT_TRUE(readBack(writeOut(o, false, true)) == o);
    }
}

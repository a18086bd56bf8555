#include "framework/json_reader.h"
#include "framework/json_stream_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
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

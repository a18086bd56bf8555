#include "framework/text/json_reader.h"
#include "framework/text/json_stream_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

using mn::JSONReader;
using mn::JSONStreamReader;
using mn::JSONStringReader;
using mn::JSONValue;

namespace {

struct Outcome {
    bool ok;
    JSONValue value;
    std::string errors;
};

Outcome readText(const std::string& text) {
    JSONStringReader r(text.c_str());
    Outcome o;
    o.ok = r.read(o.value);
    o.errors = r.errorText();
    return o;
}

Outcome readStream(const std::string& text) {
    std::istringstream in(text);
    JSONStreamReader r(in);
    Outcome o;
    o.ok = r.read(o.value);
    o.errors = r.errorText();
    return o;
}

// A reader over the abstract source only, to run the grammar through the virtual operations.
class VirtualTextReader : public JSONReader {
public:
    explicit VirtualTextReader(std::string t) : text_(std::move(t)) {}
    char peek() override { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void advance() override {
        if (pos_ < text_.size()) {
            if (text_[pos_] == '\n') {
                ++line_;
                column_ = 0;
            } else {
                ++column_;
            }
            ++pos_;
        }
    }
    bool atEnd() override { return pos_ >= text_.size(); }
    void error(const std::string& m) override { appendError(m, line_, column_); }

private:
    std::string text_;
    size_t pos_ = 0;
    uint32_t line_ = 0, column_ = 0;
};

Outcome readVirtual(const std::string& text) {
    VirtualTextReader r(text);
    Outcome o;
    o.ok = r.read(o.value);
    o.errors = r.errorText();
    return o;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string compact(const JSONValue& v) {
    std::ostringstream os;
    mn::JSONStreamWriter(false, false).write(os, v);
    return os.str();
}

}  // namespace

// The same table runs through the text reader, the stream reader and the virtual-source path.
TEST(JsonReader, GrammarTableOnEverySource) {
    struct Case {
        const char* text;
        bool ok;
        const char* expect;  // compact rendering on success, a message that must appear on failure
    } cases[] = {
        {"  {\"a\" : 1, \"b\" : [true, null, -2.5e1]}  ", true, "{\"a\":1,\"b\":[true,null,-25]}"},
        {"{\"a\":1,\"a\":2}", true, "{\"a\":2}"},
        {"{}", true, "{}"},
        {"[]", true, "[]"},
        {"[1,]", true, "[1]"},
        {"[ 1 , 2 ]", true, "[1,2]"},
        {"0x1F", true, "31"},
        {"0XfF", true, "255"},
        {"0xFFFFFFFFFFFFFFFF", true, "18446744073709551615"},
        {"0x00000000000000000001", true, "1"},
        {"0x", true, "0"},
        {"-0", true, "0"},
        {"1e19", true, "10000000000000000000"},
        {"1.0", true, "1"},
        {"1e20", true, "1e+20"},
        {"-9223372036854775808", true, "-9223372036854775808"},
        {"18446744073709551615", true, "18446744073709551615"},
        {"1e-400", true, "0"},
        {"\"\\u00e9\"", true, "\"\\u00e9\""},
        {"\"a\\/b\\\"\\\\\\b\\f\\n\\r\\t\"", true, "\"a/b\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"\"\"", true, "\"\""},
        {"nfalse", true, "false"},
        {"nul\"x\"", true, "\"x\""},
        {"True", false, "Number has no integral part"},
        {"{\"a\":1,}", false, "Invalid object, expecting another member after ','"},
        {"\"x\" y", false, "Non-whitespace characters found after object"},
        {"-0x1", false, "Negative hexadecimal number"},
        {"01", false, "Invalid non-zero number with leading zero"},
        {"00", false, "Non-whitespace characters found after object"},
        {"-", false, "Number has no integral part"},
        {".5", false, "Number has no integral part"},
        {"1.", false, "Number has a decimal point but no fractional digits"},
        {"1e", false, "Number has exponent with no digits"},
        {"\"\\u0100\"", false, "Value out of range"},
        {"\"\\u00g0\"", false, "\\u must be followed by 4 hex digits in the range 0000-00FF"},
        {"\"\\x\"", false, "Invalid string"},
        {"\"a\tb\"", false, "Invalid string"},
        {"\"caf\xc3\xa9\"", false, "Invalid string"},
        {"\"open", false, "Invalid string"},
        {"", false, "Invalid string"},
        // Broken last elements fail the read instead of vanishing.
        {"[1, tru]", false, "Invalid array, expecting another element after ','"},
        {"[1, -]", false, "Number has no integral part"},
        {"[1, nul]", false, "Invalid value"},
        {"[1 2]", false, "Invalid array, expecting ',' or ']'"},
        {"{\"a\" 1}", false, "Invalid pair, expecting ':'"},
        {"{\"a\":1 \"b\":2}", false, "Invalid object, expecting ',' or '}'"},
        {"{\"a\":}", false, "Invalid pair"},
        // Out-of-range numbers are refused, never wrapped.
        {"18446744073709551616", false, "Number out of range"},
        {"0x10000000000000000", false, "Number out of range"},
        {"-9223372036854775809", false, "Number out of range"},
        {"1e400", false, "Number out of range"},
        {"[1, 99999999999999999999]", false, "Number out of range"},
        // A failed escape after other characters fails the string instead of cutting it, also
        // right before the closing quote inside a container.
        {"\"ab\\u0100\"", false, "Invalid string"},
        {"[\"a\\u0100\"]", false, "Value out of range\nat line 0 column 9\nError: Invalid string\nat line 0 column 9"},
        {"[\"a\\u12\"]", false, "0000-00FF\nat line 0 column 7\nError: Invalid string\nat line 0 column 7"},
        {"{\"k\":\"a\\u00\"}", false, "0000-00FF\nat line 0 column 11\nError: Invalid string"},
        {"[\"a\\\"]", false, "Invalid string"},
    };
    for (const Case& c : cases) {
        for (int source = 0; source < 3; ++source) {
            Outcome o = source == 0 ? readText(c.text) : source == 1 ? readStream(c.text) : readVirtual(c.text);
            SCOPED_TRACE(std::string("input <") + c.text + "> source " + std::to_string(source));
            EXPECT_EQ(o.ok, c.ok) << o.errors;
            if (c.ok) {
                EXPECT_EQ(compact(o.value), c.expect);
            } else {
                EXPECT_TRUE(o.value.isNull());
                EXPECT_NE(o.errors.find(c.expect), std::string::npos) << o.errors;
            }
        }
    }
}

TEST(JsonReader, KindsOfReadNumbers) {
    EXPECT_EQ(readText("-2.5e1").value.kind(), JSONValue::Negative);
    EXPECT_EQ(readText("1e20").value.kind(), JSONValue::Float);
    EXPECT_EQ(readText("-0").value.kind(), JSONValue::Unsigned);
    EXPECT_EQ(readText("0.25").value.asDouble(), 0.25);
    Outcome s = readText("\"\\u00e9\"");
    EXPECT_EQ(s.value.asString(), "\xe9");
}

TEST(JsonReader, ErrorsCarryZeroBasedLineAndColumn) {
    Outcome o = readText("\"x\" y");
    EXPECT_NE(o.errors.find("Error: Non-whitespace characters found after object\nat line 0 column 4\n"),
              std::string::npos);
    for (int source = 0; source < 3; ++source) {
        std::string text = "[\n1,\n  -x]";
        Outcome p = source == 0 ? readText(text) : source == 1 ? readStream(text) : readVirtual(text);
        EXPECT_FALSE(p.ok);
        EXPECT_NE(p.errors.find("Error: Number has no integral part\nat line 2 column 3\n"), std::string::npos)
            << p.errors;
    }
    Outcome t = readText("{\"a\":1,}");
    EXPECT_TRUE(endsWith(t.errors, "Error: Invalid string\nat line 0 column 7\n"
                                   "Error: Invalid object, expecting another member after ','\nat line 0 column 7\n"))
        << t.errors;
    Outcome e = readStream("");
    EXPECT_NE(e.errors.find("Number has no integral part"), std::string::npos);
    EXPECT_NE(e.errors.find("Invalid string"), std::string::npos);
}

TEST(JsonReader, AllowTrailingStopsAfterTheValue) {
    std::istringstream in("{\"a\":1} {\"b\":2} junk");
    JSONStreamReader r(in);
    JSONValue v;
    ASSERT_TRUE(r.read(v, true));
    EXPECT_TRUE(v.hasKey("a"));
    ASSERT_TRUE(r.read(v, true));
    EXPECT_TRUE(v.hasKey("b"));
    EXPECT_FALSE(r.read(v, false));
    EXPECT_TRUE(v.isNull());
}

TEST(JsonReader, LargeAndDeepDocumentsEndWithAResultOrAClearError) {
    std::string flat = "[";
    for (int i = 0; i < 1000000; ++i) flat += i ? ",7" : "7";
    flat += "]";
    Outcome big = readText(flat);
    ASSERT_TRUE(big.ok);
    EXPECT_EQ(big.value.arraySize(), 1000000u);

    std::string members = "{";
    for (int i = 0; i < 100000; ++i) members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    members += "}";
    Outcome obj = readStream(members);
    ASSERT_TRUE(obj.ok);
    EXPECT_EQ(obj.value.objectSize(), 100000u);

    for (const char* open : {"[", "{\"a\":"}) {
        std::string deep;
        for (int i = 0; i < 100000; ++i) deep += open;
        Outcome d = readText(deep);
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.errors.find("Document nested deeper than 512 levels"), std::string::npos);
        Outcome dv = readVirtual(deep);
        EXPECT_FALSE(dv.ok);
    }
    std::string ok512(512, '[');
    ok512 += std::string(512, ']');
    EXPECT_TRUE(readText(ok512).ok);
}

// Differential check against python3's json module and jq on generated documents.
TEST(JsonReader, RoundTripAgreesWithPythonAndJq) {
    char dir[] = "/tmp/json_oracle_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    std::string gen = base + "/gen.py";
    {
        std::ofstream py(gen);
        py << "import json, random, sys\n"
              "def v(d):\n"
              "    k = r.randrange(9 if d < 6 else 6)\n"
              "    if k == 0: return r.randrange(-2**63, 2**64)\n"
              "    if k == 1: return r.uniform(-1e300, 1e300) * r.choice([1, 1e-300, 1e-10])\n"
              "    if k == 2: return ''.join(chr(r.randrange(0, 127)) for _ in range(r.randrange(12)))\n"
              "    if k == 3: return r.choice([True, False, None])\n"
              "    if k == 4: return r.random()\n"
              "    if k == 5: return r.randrange(0, 1000)\n"
              "    if k in (6, 7): return {''.join(chr(r.randrange(32, 127)) for _ in range(r.randrange(1, 6))): v(d + 1) for _ in range(r.randrange(5))}\n"
              "    return [v(d + 1) for _ in range(r.randrange(6))]\n"
              "for seed in range(1, int(sys.argv[2]) + 1):\n"
              "    r = random.Random(seed)\n"
              "    json.dump(v(0), open('%s/in%d.json' % (sys.argv[1], seed), 'w'),\n"
              "              indent=r.choice([None, 2]))\n";
    }
    std::string cmp = base + "/cmp.py";
    {
        std::ofstream py(cmp);
        py << "import json, sys\n"
              "for seed in range(1, int(sys.argv[2]) + 1):\n"
              "    a = json.load(open('%s/in%d.json' % (sys.argv[1], seed)))\n"
              "    b = json.load(open('%s/out%d.json' % (sys.argv[1], seed)))\n"
              "    print(seed, 'same' if a == b else 'differ')\n";
    }
    // One interpreter writes every document and one compares them all: starting python3
    // costs far more than the documents themselves.
    const int kSeeds = 12;
    ASSERT_EQ(std::system(("python3 " + gen + " " + base + " " + std::to_string(kSeeds)).c_str()), 0);
    for (int seed = 1; seed <= kSeeds; ++seed) {
        std::string in = base + "/in" + std::to_string(seed) + ".json";
        std::string out = base + "/out" + std::to_string(seed) + ".json";
        std::ifstream f(in);
        JSONStreamReader r(f);
        JSONValue v;
        ASSERT_TRUE(r.read(v)) << r.errorText();
        {
            std::ofstream o(out);
            mn::JSONStreamWriter(false, seed % 2 == 0).writeDocument(o, v);
        }
        std::string jq = "bash -c 'cmp -s <(jq -cS . " + in + ") <(jq -cS . " + out + ")'";
        EXPECT_EQ(std::system(jq.c_str()), 0) << "seed " << seed;
    }
    std::string verdicts = "\n";  // one "SEED same" or "SEED differ" line per document
    if (FILE* pipe = popen(("python3 " + cmp + " " + base + " " + std::to_string(kSeeds)).c_str(), "r")) {
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) verdicts.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0);
    }
    for (int seed = 1; seed <= kSeeds; ++seed) {
        EXPECT_NE(verdicts.find("\n" + std::to_string(seed) + " same\n"), std::string::npos)
            << "seed " << seed << "\n" << verdicts;
    }
    std::system(("rm -rf " + base).c_str());
}

#include "framework/text/json_reader.h"
#include "framework/text/json_typed_reader.h"

#include <gtest/gtest.h>

#include <sstream>

using mn::JSONTypedReader;
using mn::JSONValue;

namespace {

JSONValue parse(const char* text) {
    mn::JSONStringReader r(text);
    JSONValue v;
    EXPECT_TRUE(r.read(v)) << r.errorText();
    return v;
}

bool refuseSilently(const uint64_t*, std::ostream&) { return false; }

}  // namespace

TEST(JsonTypedReader, RegionObjectWithMissingPort) {
    JSONValue region = parse("{\"begin\": 4096, \"size\": 8192}");
    std::ostringstream err;
    JSONTypedReader r("region 0", region, err);
    uint64_t begin = 0, size = 0;
    int32_t port = -7;
    r.readRequiredKey("begin", "begin address of a range", begin, mn::alignedTo<4096>);
    r.readRequiredKey("size", "size", size);
    r.readRequiredKey("port", "port number", port);
    EXPECT_FALSE(r.finish());
    EXPECT_EQ(err.str(), "error related to key \"port\" (port number): required key missing\n");
    EXPECT_EQ(begin, 4096u);
    EXPECT_EQ(size, 8192u);
    EXPECT_EQ(port, -7);
}

TEST(JsonTypedReader, ValueErrorsTable) {
    struct Case {
        const char* doc;
        int target;  // 0: int32, 1: uint64, 2: uint64 optional
        const char* message;
    } cases[] = {
        {"{\"x\": 3000000000}", 0, "error related to key \"x\" (d): expected value in the range -2147483648..2147483647\n"},
        {"{\"x\": -3000000000}", 0, "error related to key \"x\" (d): expected value in the range -2147483648..2147483647\n"},
        {"{\"x\": -1}", 1, "error related to key \"x\" (d): expected value in the range 0..18446744073709551615\n"},
        {"{\"x\": \"s\"}", 1, "error related to key \"x\" (d): expected type integer but actual type is string\n"},
        {"{\"x\": 1.5}", 2, "error related to key \"x\" (d): expected type integer but actual type is floating point\n"},
        {"{\"x\": 5}", 2, "error related to key \"x\" (d): value  0x5 outside of expected range 0..3\n"},
        {"{\"x\": 4660}", 1, "error related to key \"x\" (d): value  0x1234 must be aligned to 0x1000\n"},
    };
    for (const Case& c : cases) {
        JSONValue v = parse(c.doc);
        std::ostringstream err;
        JSONTypedReader r("k", v, err);
        if (c.target == 0) {
            int32_t out = 0;
            r.readRequiredKey("x", "d", out);
        } else if (c.target == 1) {
            uint64_t out = 0;
            r.readRequiredKey("x", "d", out, mn::alignedTo<4096>);
        } else {
            uint64_t out = 0;
            r.readOptionalKey("x", "d", out, 9, mn::inRange<0, 3>);
        }
        EXPECT_FALSE(r.finish()) << c.doc;
        EXPECT_EQ(err.str(), c.message) << c.doc;
    }
}

TEST(JsonTypedReader, OptionalDefaultsUnexpectedKeysAndSilentValidators) {
    JSONValue v = parse("{\"a\": 1, \"extra\": 2}");
    std::ostringstream err;
    JSONTypedReader r("k", v, err);
    uint64_t a = 0, b = 0;
    r.readRequiredKey("a", "", a);
    r.readOptionalKey("b", "bee", b, 77);
    EXPECT_EQ(b, 77u);
    EXPECT_FALSE(r.finish());
    EXPECT_EQ(err.str(), "error related to key \"extra\" (unexpected key): \n");

    std::ostringstream err2;
    JSONTypedReader accepting("k", v, err2);
    accepting.setAcceptUnknownKeys(true);
    accepting.readRequiredKey("a", "", a, refuseSilently);
    EXPECT_FALSE(accepting.finish());
    EXPECT_EQ(err2.str(), "");

    std::ostringstream err3;
    JSONTypedReader fine("k", v, err3);
    JSONValue whole;
    fine.readRequiredKey("a", "", a, mn::inRange<0, 3>);
    fine.readRequiredKey("extra", "", whole);
    EXPECT_TRUE(fine.finish());
    EXPECT_EQ(whole.asU64(), 2u);
    EXPECT_EQ(err3.str(), "");
}

TEST(JsonTypedReader, WrongKindOfCheckedValue) {
    JSONValue arr = parse("[1, 2]");
    std::ostringstream err;
    JSONTypedReader r("k", arr, err);
    uint64_t x = 5;
    r.readRequiredKey("a", "d", x);
    r.readRequiredKey("b", "d", x);
    EXPECT_EQ(x, 5u);
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(r.finish());
    EXPECT_EQ(err.str(), "error: k: expected type object but actual type is array\n");

    JSONValue obj = parse("{}");
    std::ostringstream aerr;
    JSONTypedReader ar("list", obj, aerr, JSONTypedReader::ArrayForm);
    bool ok = true;
    ar.forEachElement([](const JSONValue&, void*, size_t) { return true; }, nullptr, ok);
    EXPECT_FALSE(ar.finishArray());
    EXPECT_EQ(aerr.str(), "list: expected type array but actual type is object\n"
                          "error: list: expected type array but actual type is object\n");
}

TEST(JsonTypedReader, ArrayElementsAreAllVisited) {
    JSONValue arr = parse("[1, \"x\", 3]");
    std::ostringstream err;
    JSONTypedReader r("list", arr, err, JSONTypedReader::ArrayForm);
    bool ok = true;
    uint64_t sum = 0;
    r.forEachElement(
        [](const JSONValue& e, void* ctx, size_t index, std::ostream& os) {
            if (!e.isInteger()) {
                os << "element " << index << " is not an integer\n";
                return false;
            }
            *static_cast<uint64_t*>(ctx) += e.asU64();
            return true;
        },
        &sum, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(sum, 4u);
    EXPECT_TRUE(r.finishArray());
    EXPECT_EQ(err.str(), "element 1 is not an integer\n");
}

TEST(JsonTypedReader, PrintHexPadded) {
    std::ostringstream os;
    mn::printHexPadded(os, uint32_t(0x1f), 4);
    os << ' ';
    mn::printHexPadded(os, uint64_t(0x1f), 1);
    os << ' ' << 31;
    os << std::setw(5) << std::setfill('*');
    mn::printHexPadded(os, uint64_t(0xabcdef0123ull), mn::hexDigitsForBits(64));
    os << 7;
    EXPECT_EQ(os.str(), "0x001f 0x1f 310x000000abcdef0123****7");
    EXPECT_EQ(mn::hexDigitsForBits(30), 8);
    EXPECT_EQ(mn::hexDigitsForBits(32), 8);
    EXPECT_EQ(mn::hexDigitsForBits(33), 9);
}

#include <gtest/gtest.h>

#include <cstring>

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_text.h"

using namespace vantor::r0main;
using Words = std::vector<uint64_t>;

static Words read(const std::string& text) {
    VantorU64JsonWriter w;
    jsonTextToU64Json(text, w);
    return w.toVector();
}

static std::string parseFailure(const std::string& text) {
    try {
        read(text);
    } catch (const VantorErrorJsonParseError& e) {
        return e.getMessage();
    }
    return "no failure";
}

TEST(JsonTextReader, ArraysOfNumbers) {
    EXPECT_EQ(read("[1, 0x10, 010]"), (Words{0x8000000000000003ull, 1, 16, 8}));
    EXPECT_EQ(read("[1, -1]"), (Words{0xA000000000000004ull, 2, 1, 0x1FFFFFFFFFFFFFFFull}));
    EXPECT_EQ(read("[1,]"), (Words{0x8000000000000001ull, 1}));
    EXPECT_EQ(read("[]"), (Words{0xA000000000000002ull, 0}));
    EXPECT_EQ(read("[ ]"), (Words{0xA000000000000002ull, 0}));
    EXPECT_EQ(read("[1 ,2]"), (Words{0xA000000000000004ull, 2, 1, 2}));  // whitespace before ',' leaves the fast path
    EXPECT_EQ(read("[18446744073709551615]"), (Words{0x8000000000000001ull, ~0ull}));
    EXPECT_EQ(parseFailure("[1, ]"), "syntax error at ']', expected JSON value");
    EXPECT_EQ(parseFailure("[1 2]"), "syntax error in array: expected , or ] after value at '2]'");

    VantorU64JsonWriter w;
    const char* text = "[ 1,2] x";
    const char* after = parseJsonTextValue(text, w);
    EXPECT_STREQ(after, "x");
}

TEST(JsonTextReader, NumbersAndTheirLimits) {
    EXPECT_EQ(read("5"), (Words{5}));
    EXPECT_EQ(read("-9223372036854775808"), (Words{0xC100000000000000ull, 0x8000000000000000ull}));
    EXPECT_EQ(read("1e+20")[0], 0xCA00000000000000ull);
    EXPECT_EQ(read("0x1p3")[0], 0xCA00000000000000ull);
    EXPECT_EQ(read("-0x10"), (Words{0x1FFFFFFFFFFFFFF0ull}));
    EXPECT_EQ(read("+7"), (Words{7}));
    EXPECT_EQ(parseFailure("18446744073709551616"),
              "integer value out of range at '18446744073709551616' (must be representable as uint64_t or int64_t)");
    // Negative numbers below INT64_MIN are refused, never wrapped modulo 2^64.
    for (const char* t : {"-18446744073709551615", "-9223372036854775809"})
        EXPECT_EQ(parseFailure(t), std::string("integer value out of range at '") + t +
                                       "' (must be representable as uint64_t or int64_t)");
    EXPECT_EQ(parseFailure("1e999"), "floating point value out of range at '1e999' (must be representable as double)");
    EXPECT_EQ(parseFailure("-x"), "syntax error at '-x' in integer");
    EXPECT_EQ(parseFailure(""), "unexpected end of string or missing JSON value");
    EXPECT_EQ(parseFailure("nul"), "syntax error at 'nul', expected JSON value");
    VantorU64JsonWriter w;
    EXPECT_STREQ(parseJsonTextValue("nullx", w), "x");  // nothing is checked after the letters
    EXPECT_EQ(w.toVector(), (Words{0xCD00000000000000ull}));
}

TEST(JsonTextReader, Strings) {
    VantorU64JsonWriter w;
    jsonTextToU64Json("\"\\u00e9\"", w);
    VantorU64JsonReader r(w.data(), w.size());
    EXPECT_EQ(r.readString(), "\xC3\xA9");
    EXPECT_EQ(u64JsonToString(w.data(), Compact), "\"\\u00c3\\u00a9\"");
    EXPECT_EQ(parseFailure("'it''s'"), "unexpected text after end of JSON value (''s'')");
    VantorU64JsonWriter e;
    jsonTextToU64Json("'a\\'b\\v\\/\\u20AC'", e);
    VantorU64JsonReader er(e.data(), e.size());
    EXPECT_EQ(er.readString(), "a'b\v/\xE2\x82\xAC");
    EXPECT_EQ(parseFailure("\"abc"), "syntax error in string: missing closing quote (unexpected end of string)");
    EXPECT_EQ(parseFailure("\"\\q\""), "syntax error in string: unknown escape sequence '\\q'");
    EXPECT_EQ(parseFailure("\"\\u12"), "syntax error in string: unexpected end of string in \\u espace");
    EXPECT_EQ(parseFailure("\"\\u12g4\""), "syntax error in string: syntax error in \\u espace '12g4'");
}

TEST(JsonTextReader, ObjectsAndSpecialForms) {
    EXPECT_EQ(u64JsonToString(read("{a:1,}").data(), Compact), "{\"a\":1}");
    EXPECT_EQ(parseFailure("{'a':1}"), "unexpected char in object at ''a':1}', expected member name");
    EXPECT_EQ(parseFailure("{\"a\" 1}"), "syntax error in object: expected colon after member name at '1}'");
    EXPECT_EQ(parseFailure("{\"a\":1 \"b\":2}"), "syntax error in object: expected , or } after value at '\"b\":2}'");
    EXPECT_EQ(read("{\"__VantorU64H\":1,\"__Vantor64L\":2}"), (Words{0x0000000100000002ull}));
    EXPECT_EQ(read("{ __Vantor64L : 0, other: 3, \"__VantorS64H\": 4294967040 }"),
              (Words{0x1FFFFF0000000000ull}));
    EXPECT_EQ(read("{\"__VantorU64H\":4294967295,\"__Vantor64L\":4294967295}"), (Words{0xC000000000000000ull, ~0ull}));
    // Not the exact form: read as ordinary objects.
    EXPECT_EQ(u64JsonToString(read("{\"__VantorU64H\":1}").data(), Compact), "{\"__VantorU64H\":1}");
    EXPECT_EQ(u64JsonToString(read("{\"__VantorU64H\":4294967296,\"__Vantor64L\":1}").data(), Compact),
              "{\"__VantorU64H\":4294967296,\"__Vantor64L\":1}");
    EXPECT_EQ(read("{}"), (Words{0xB000000000000002ull, 0}));
}

TEST(JsonTextReader, MessagesAreRecognised) {
    Words req = read("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"instance_ping\",\"params\":{\"instId\":5}}");
    EXPECT_EQ(req[0] >> 56, 0xE0u);
    EXPECT_EQ(req[1], 7u);
    EXPECT_EQ(req[2], 5u);
    EXPECT_EQ(u64JsonToString(req.data(), Compact),
              "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"instance_ping\",\"params\":{\"instId\":5,\"instId\":5}}");

    Words notif = read("{\"jsonrpc\":\"2.0\",\"method\":\"m\"}");
    EXPECT_EQ(notif[0] >> 56, 0xE1u);
    EXPECT_EQ(notif[2], 0u);

    Words res = read("{\"jsonrpc\": \"2.0\", \"id\": 3, \"result\": 4}");
    EXPECT_EQ(res, (Words{0xE220000000000005ull, 3, 0, 0, 4}));

    Words err = read("{jsonrpc:'2.0', id:{\"__VantorU64H\":9,\"__Vantor64L\":1}, error:{code:-177, message:'bad', data:[1]}}");
    EXPECT_EQ(err[1], 0x900000001ull);
    EXPECT_EQ(err[2], 9u);
    EXPECT_EQ(err[3], uint64_t(int64_t(-177)));
    EXPECT_EQ(u64JsonToString(err.data(), Annotated),
              "{jsonrpc:\"2.0\", id:38654705665 /*0x900000001u*/, error:{code:-177 /*E_malformatted_request*/, "
              "message:\"bad\", data:[0x1]}}");

    // Close but not a message: read as plain objects.
    for (const char* t : {"{\"jsonrpc\":\"1.0\",\"method\":\"m\"}", "{\"id\":1,\"result\":2}",
                          "{\"jsonrpc\":\"2.0\",\"result\":2}", "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"x\":1}",
                          "{\"jsonrpc\":\"2.0\",\"id\":-1,\"result\":2}"}) {
        Words w = read(t);
        EXPECT_EQ(w[0] >> 56, 0xB0u) << t;
    }
    // A recognised message with a broken error value raises the reader's errors.
    EXPECT_THROW(read("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"message\":\"m\"}}"), VantorErrorUnknownMember);
    EXPECT_THROW(read("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":[1]}"), VantorErrorTypeMismatch);
}

// Recognition decides from what an object holds once it is read: members in any order, messages
// inside messages, and near misses that stay plain objects.
TEST(JsonTextReader, MessageRecognitionAfterReadingTheObject) {
    struct Case {
        const char* text;
        const char* compact;
    } cases[] = {
        // "jsonrpc" may come last; a trailing comma is allowed.
        {"{\"id\":3,\"result\":[1,-2],\"jsonrpc\":\"2.0\",}", "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":[1,-2]}"},
        // A message inside the params of a message, and an exact number inside that.
        {"{jsonrpc:'2.0',method:'outer',params:{instId:4,inner:{jsonrpc:'2.0',id:{__VantorU64H:1,__Vantor64L:2},"
         "result:{__VantorU64H:0,__Vantor64L:7}}}}",
         "{\"jsonrpc\":\"2.0\",\"method\":\"outer\",\"params\":{\"instId\":4,\"instId\":4,\"inner\":{\"jsonrpc\":\"2.0\","
         "\"id\":4294967298,\"result\":7}}}"},
        // Error data that is a message; a message in a member the error form drops.
        {"{jsonrpc:'2.0',id:1,error:{x:{jsonrpc:'2.0',method:'a'},code:2,message:'m',data:{jsonrpc:'2.0',id:3,"
         "result:4}}}",
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":2,\"message\":\"m\",\"data\":{\"jsonrpc\":\"2.0\","
         "\"id\":3,\"result\":4}}}"},
        // Plain objects: a second payload, two kinds, a signed or fractional id, a wrong version,
        // a member a message cannot have, a method that is not a string.
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1,\"result\":2}", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1,\"result\":2}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"result\":2}",
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"result\":2}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":{\"__VantorS64H\":0,\"__Vantor64L\":1},\"result\":2}",
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":2}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1.5,\"result\":2}", "{\"jsonrpc\":\"2.0\",\"id\":1.5,\"result\":2}"},
        {"{\"jsonrpc\":\"2.0\",\"jsonrpc\":\"2.1\",\"method\":\"m\"}",
         "{\"jsonrpc\":\"2.0\",\"jsonrpc\":\"2.1\",\"method\":\"m\"}"},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{},\"extra\":0}",
         "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{},\"extra\":0}"},
        {"{\"jsonrpc\":\"2.0\",\"method\":5}", "{\"jsonrpc\":\"2.0\",\"method\":5}"},
        // The exact form is decimal whatever a leading zero would mean elsewhere.
        {"{\"__VantorU64H\":0,\"__Vantor64L\":09}", "9"},
    };
    for (const Case& c : cases) {
        Words w = read(c.text);
        EXPECT_EQ(u64JsonToString(w.data(), w.size(), Compact), c.compact) << c.text;
    }
    Words plain = read("{\"jsonrpc\":\"2.0\",\"id\":{\"__VantorS64H\":0,\"__Vantor64L\":1},\"result\":2}");
    EXPECT_EQ(plain[0] >> 56, 0xB0u);
    // Params or an error value that is itself a message is no object.
    EXPECT_THROW(read("{jsonrpc:'2.0',method:'m',params:{jsonrpc:'2.0',method:'n'}}"), VantorErrorTypeMismatch);
    EXPECT_THROW(read("{jsonrpc:'2.0',id:1,error:{jsonrpc:'2.0',id:2,result:3}}"), VantorErrorTypeMismatch);
}

// Each member is read once, whatever its name: a client cannot make a short request cost
// exponential time. Without that, the params chain below would never finish.
TEST(JsonTextReader, NestedMessageNamesReadInOnePass) {
    for (const char* name : {"params", "result", "error", "id"}) {
        std::string open, close;
        for (int i = 0; i < 500; ++i) {
            open += std::string("{\"") + name + "\":";
            close += "}";
        }
        Words w = read(open + "7" + close);
        const uint64_t* p = w.data();
        for (int i = 0; i < 500; ++i) {
            VantorU64JsonReader r(p, std::size_t(w.data() + w.size() - p));
            VantorU64JsonObjectReader o = r.openObject();
            ASSERT_TRUE(o.findMember(VantorU64JsonKey(name))) << name << " level " << i;
            p = r.cur();
        }
        EXPECT_EQ(*p, 7u);
    }
    // 250 requests, each in the params of the one around it.
    std::string chain;
    for (int i = 0; i < 250; ++i) chain += "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"next\":";
    chain += "null";
    for (int i = 0; i < 250; ++i) chain += "}}";
    Words w = read(chain);
    const uint64_t* p = w.data();
    for (int i = 0; i < 250; ++i) {
        VantorU64JsonReader r(p, std::size_t(w.data() + w.size() - p));
        VantorU64JsonRequestReader req = r.openRequest();
        ASSERT_EQ(req.getMethodName(), "m") << "level " << i;
        ASSERT_TRUE(req.params().findMember(VantorU64JsonKey("next"))) << "level " << i;
        p = r.cur();
    }
    EXPECT_EQ(*p, 0xCD00000000000000ull);
}

TEST(JsonTextReader, TrailingTextAndDepth) {
    EXPECT_EQ(parseFailure("1 2"), "unexpected text after end of JSON value ('2')");
    EXPECT_EQ(parseFailure(std::string("1\0 2", 4)), std::string("unexpected text after end of JSON value ('\0 2')", 47));
    std::string deep(100000, '[');
    std::string msg = parseFailure(deep);
    EXPECT_EQ(msg.rfind("nesting too deep at '", 0), 0u) << msg.substr(0, 80);
    std::string ok = std::string(512, '[') + std::string(512, ']');
    EXPECT_NO_THROW(read(ok));
    std::string objects;
    for (int i = 0; i < 600; ++i) objects += "{a:";
    EXPECT_EQ(parseFailure(objects + "1").rfind("nesting too deep", 0), 0u);
}

TEST(JsonTextReader, TextRoundTripThroughEveryJsonFormat) {
    const char* docs[] = {
        "{\"n\":18446744073709551615,\"s\":-9223372036854775808,\"d\":0.1,\"t\":\"a\\\"b\\\\c\\n\\u0001\","
        "\"a\":[[],{},[1,[2,{\"x\":null}]],true,false],\"big\":[1,2,3]}",
        "[-1,-2147483648,4294967296,1e-300]",
    };
    for (const char* doc : docs) {
        Words original = read(doc);
        for (int f : {Compact, Compact64, Indented}) {
            std::string t = u64JsonToString(original.data(), f);
            Words again = read(t);
            if (f == Compact64) {
                EXPECT_EQ(again, original) << t;
            } else {
                EXPECT_EQ(u64JsonToString(again.data(), Compact), u64JsonToString(original.data(), Compact)) << t;
            }
        }
    }
}

TEST(JsonTextReader, ErrorDataTextThatIsNotJsonBecomesAString) {
    VantorU64JsonWriter w;
    w.putNull();
    EXPECT_TRUE(appendJsonTextOrString(w, "{\"a\":[1]}"));
    EXPECT_FALSE(appendJsonTextOrString(w, "x"));
    EXPECT_FALSE(appendJsonTextOrString(w, "{\"a\":[1, "));  // half-written scopes are dropped
    EXPECT_EQ(u64JsonToString(w.data() + 1, 5, Compact), "{\"a\":[1]}");
    VantorU64JsonReader r(w.data(), w.size());
    r.readNull();
    r.skipValue();
    EXPECT_EQ(r.readString(), "x");
    EXPECT_EQ(r.readString(), "{\"a\":[1, ");
    EXPECT_TRUE(r.atEnd());

    VantorU64JsonWriter data;
    appendJsonTextOrString(data, "not json");
    VantorU64JsonWriter res;
    {
        VantorU64JsonWriter::MessageScope ms(res, 0);
        ms.setRequestId(0);
        ms.setError(E_io_error, "failed", data.data(), data.size());
    }
    EXPECT_EQ(u64JsonToString(res.data(), Compact),
              "{\"jsonrpc\":\"2.0\",\"id\":0,\"error\":{\"code\":57622,\"message\":\"failed\",\"data\":\"not json\"}}");
}

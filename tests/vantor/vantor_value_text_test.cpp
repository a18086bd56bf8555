// Resource values as text, against GMP for numbers of any size and python3 for floating point.
#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_resource.h"

#include <gtest/gtest.h>
#include <gmp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <unistd.h>

namespace {

using namespace vantor::r0main;

ResourceInfo resource(const std::string& type, uint64_t bitWidth)
{
    ResourceInfo r;
    r.name = "R";
    r.type = type;
    r.bitWidth = bitWidth;
    return r;
}

TEST(ValueTextTest, ValuesShowByTypeWidthAndEnum)
{
    ResourceInfo withEnum = resource("numeric", 8);
    EnumElementInfo e;
    e.value.setU64(0x1FF);
    e.symbol = "WIDE";
    withEnum.enums.push_back(e);
    struct Case
    {
        ResourceInfo info;
        std::vector<uint64_t> words;
        const char* text;
    } cases[] = {
        {resource("numeric", 8), {0x1FF}, "0xFF"},
        {withEnum, {0x1FF}, "0xFF (WIDE)"},  // the enum is looked up with the unmasked word
        {withEnum, {0xFF}, "0xFF"},
        {resource("", 64), {~uint64_t(0)}, "0xFFFFFFFFFFFFFFFF"},
        {resource("numeric", 0), {5}, "0x0"},
        {resource("numericSigned", 8), {0xFF}, "-0x1"},
        {resource("numericSigned", 8), {0x7F}, "0x7F"},
        {resource("numericSigned", 64), {0x8000000000000000ull}, "-0x8000000000000000"},
        {resource("numericSigned", 64), {~uint64_t(0)}, "-0x1"},
        {resource("numericSigned", 1), {1}, "-0x1"},
        {resource("numericFp", 32), {0x3FC00000}, "1.5"},
        {resource("numericFp", 16), {0x3E00}, "0x3E00"},
        {resource("numericFp", 64), {0x3FF8000000000000ull}, "1.5"},
        {resource("numeric", 128), {1, 0xAB}, "[0x1, 0xAB]"},
        {resource("numeric", 8), {}, "(no data)"},
        {resource("noValue", 0), {1}, "(noValue)"},
        {resource("string", 0), {}, "(string)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.info.valueToString(c.words), c.text) << c.info.type << " " << c.info.bitWidth;

    ResourceInfo hidden = resource("numeric", 32);
    hidden.isHidden = true;
    EXPECT_EQ(hidden.toString(), "R (bitWidth=32, hidden)");
    EXPECT_EQ(resource("string", 0).toString(), "R (string)");
    hidden.hierarchicalName = "group.R";
    EXPECT_EQ(hidden.toString(true).rfind("group.R (bitWidth=32, hidden, {", 0), 0u);

    std::vector<uint64_t> errors{3, uint64_t(E_error_reading_resource), 4, 0};
    EXPECT_EQ(ResourceReadResult::errorTextFor(errors, 3), "E_error_reading_resource");
    EXPECT_EQ(ResourceReadResult::errorTextFor(errors, 4), "");
    EXPECT_EQ(ResourceReadResult::errorTextFor(errors, 5), "");
    EXPECT_EQ(ResourceReadResult::errorCodeFor(errors, 3), E_error_reading_resource);
}

TEST(ValueTextTest, JsonTextBecomesResourceWords)
{
    struct Case
    {
        ResourceInfo info;
        const char* text;
        std::vector<uint64_t> words;
    } cases[] = {
        {resource("numeric", 8), "300", {0x2C}},
        {resource("", 64), "18446744073709551615", {~uint64_t(0)}},
        {resource("numeric", 96), "[300]", {300, 0}},
        {resource("numeric", 96), "[1, 18446744073709551615, 7]", {1, 0xFFFFFFFF}},
        {resource("numericSigned", 8), "-1", {~uint64_t(0)}},
        {resource("numericSigned", 16), "200", {200}},
        {resource("numericFp", 64), "1.5", {0x3FF8000000000000ull}},
        {resource("numericFp", 32), "-2", {0xC0000000}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> words{42};
        c.info.strToNumeric(c.text, words);
        words.erase(words.begin());
        EXPECT_EQ(words, c.words) << c.text;
    }
    struct Refused
    {
        ResourceInfo info;
        const char* text;
        const char* message;
    } refused[] = {
        {resource("numeric", 96), "300", "Expected an array of uint64_t but got NumberU64."},
        {resource("numeric", 8), "-1", "Not implicitly converting negative integer to NumberU64."},
        {resource("numericSigned", 8), "9223372036854775808", "Not implicitly converting high positive integer to NumberS64."},
        {resource("numericFp", 16), "1.5", "floating point value with non 32/64-bit bitWidth not supported"},
        {resource("string", 0), "\"x\"", "strToNumeric must not be called for string resources"},
        {resource("numeric", 8), "1 2", "unexpected text after end of JSON value ('2')"},
    };
    for (const Refused& r : refused) {
        std::vector<uint64_t> words;
        try {
            r.info.strToNumeric(r.text, words);
            ADD_FAILURE() << r.text << " was taken";
        } catch (const VantorErrorException& e) {
            EXPECT_NE(e.getMessage().find(r.message), std::string::npos) << r.text << ": " << e.getMessage();
        }
        EXPECT_TRUE(words.empty()) << r.text;
    }
}

TEST(ValueTextTest, NumberTextsOfTheTable)
{
    struct Case
    {
        const char* text;
        bool unsignedOnly;
        VantorErrorCode code;
        std::vector<uint64_t> words;
    } cases[] = {
        {"0x1f", true, E_ok, {31}},
        {"017", true, E_ok, {15}},
        {"0b101", true, E_ok, {5}},
        {"4k", true, E_ok, {4096}},
        {" 3M\t", true, E_ok, {3 << 20}},
        {"1P", true, E_ok, {uint64_t(1) << 50}},
        {"-1", false, E_ok, {~uint64_t(0)}},
        {"-0", false, E_ok, {0}},
        {"-2147483648", false, E_ok, {0xFFFFFFFF80000000ull}},
        {"-4294967296", false, E_ok, {0xFFFFFFFF00000000ull}},
        {"18446744073709551616", true, E_ok, {0, 1}},
        {"-18446744073709551616", false, E_ok, {0, ~uint64_t(0)}},
        {"", true, E_ok, {0}},
        {"0x", true, E_ok, {0}},
        {"12q", true, E_invalid_numeric_value, {}},
        {"-1", true, E_invalid_numeric_value, {}},
        {"0x1fk", true, E_invalid_numeric_value, {}},
        {"08", true, E_invalid_numeric_value, {}},
        {"1e2", true, E_invalid_numeric_value, {}},
        {"4kk", true, E_invalid_numeric_value, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> words{42};
        EXPECT_EQ(parseNumericText(c.text, words, c.unsignedOnly), c.code) << c.text;
        if (c.code == E_ok)
            EXPECT_EQ(words, c.words) << c.text;
        else
            EXPECT_EQ(words, std::vector<uint64_t>{42}) << "left alone: " << c.text;
    }
}

// GMP's reading of a number text, with the k/m/g/t/p suffix applied by hand, as the words of its
// two's complement over as many words as our result has.
std::vector<uint64_t> gmpWords(const std::string& digits, int base, bool negative, unsigned shift, std::size_t n)
{
    mpz_t v, mod;
    mpz_init(v);
    mpz_init(mod);
    EXPECT_EQ(mpz_set_str(v, digits.c_str(), base), 0) << digits;
    mpz_mul_2exp(v, v, shift);
    if (negative)
        mpz_neg(v, v);
    mpz_ui_pow_ui(mod, 2, 64 * n);
    mpz_mod(v, v, mod);
    std::vector<uint64_t> words(n, 0);
    size_t count = 0;
    mpz_export(words.data(), &count, -1, 8, 0, 0, v);
    mpz_clear(v);
    mpz_clear(mod);
    return words;
}

TEST(ValueTextTest, NumberTextsAgreeWithGmp)
{
    std::mt19937_64 rng(20240601);
    const char* alphabet = "0123456789abcdef";
    const struct
    {
        int base;
        const char* prefix;
    } bases[] = {{2, "0b"}, {8, "0"}, {10, ""}, {16, "0x"}};
    const char* suffixes = "kmgtp";
    for (int round = 0; round < 2000; ++round) {
        const auto& b = bases[rng() % 4];
        std::string digits(1 + rng() % 70, '0');
        for (char& d : digits)
            d = alphabet[rng() % unsigned(b.base)];
        if (b.base == 10)
            digits[0] = alphabet[1 + rng() % 9];  // a leading 0 would make it octal
        bool negative = rng() % 3 == 0;
        unsigned shift = 0;
        std::string text = std::string(negative ? "-" : (rng() % 2 ? "+" : "")) + b.prefix + digits;
        if (b.base == 10 && rng() % 3 == 0) {
            unsigned s = unsigned(rng() % 5);
            shift = 10 * (s + 1);
            text += char(suffixes[s] - (rng() % 2 ? 32 : 0));
        }
        if (rng() % 4 == 0)
            text = " " + text + "\n";
        std::vector<uint64_t> words;
        ASSERT_EQ(parseNumericText(text, words, false), E_ok) << text;
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words, gmpWords(digits, b.base, negative, shift, words.size())) << text;
        // A value that is not negative takes no more words than it needs.
        if (!negative) {
            EXPECT_TRUE(words.size() == 1 || words.back() != 0) << text;
        }
    }
}

// Runs python3 on the script with the given lines on standard input; its output lines.
std::vector<std::string> python(const std::string& script, const std::vector<std::string>& input)
{
    std::string dir = std::string(KT_BINARY_DIR) + "/tests/vantor";
    std::string in = dir + "/value_text_in_" + std::to_string(getpid());
    std::string code = dir + "/value_text_py_" + std::to_string(getpid()) + ".py";
    FILE* f = std::fopen(in.c_str(), "w");
    for (const std::string& l : input)
        std::fprintf(f, "%s\n", l.c_str());
    std::fclose(f);
    f = std::fopen(code.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
    std::vector<std::string> out;
    FILE* p = popen(("python3 " + code + " < " + in).c_str(), "r");
    char line[256];
    while (p && std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        out.push_back(s);
    }
    if (p)
        pclose(p);
    std::remove(in.c_str());
    std::remove(code.c_str());
    return out;
}

TEST(ValueTextTest, FloatingPointAgreesWithPythonStructAndPercentG)
{
    std::mt19937_64 rng(7);
    std::vector<uint64_t> doubles, floats;
    for (int i = 0; i < 300; ++i) {
        doubles.push_back(rng());
        floats.push_back(rng() & 0xFFFFFFFF);
    }
    doubles.insert(doubles.end(), {0, 0x8000000000000000ull, 0x7FF0000000000000ull, 0x3FF8000000000000ull, 1});
    floats.insert(floats.end(), {0, 0x80000000, 0x7F800000, 0x3FC00000, 1});
    std::vector<std::string> input;
    for (uint64_t d : doubles)
        input.push_back("d " + std::to_string(d));
    for (uint64_t x : floats)
        input.push_back("f " + std::to_string(x));
    std::vector<std::string> want = python(
        "import struct, sys\n"
        "for line in sys.stdin:\n"
        "    kind, bits = line.split()\n"
        "    if kind == 'd':\n"
        "        v = struct.unpack('<d', struct.pack('<Q', int(bits)))[0]\n"
        "    else:\n"
        "        v = struct.unpack('<f', struct.pack('<I', int(bits)))[0]\n"
        "    print('%g' % v)\n",
        input);
    ASSERT_EQ(want.size(), input.size());
    for (std::size_t i = 0; i < doubles.size(); ++i) {
        std::string got = resource("numericFp", 64).valueToString({doubles[i]});
        // python writes nan and inf as C does, but without the sign C gives a negative NaN.
        if (want[i] == "nan")
            EXPECT_NE(got.find("nan"), std::string::npos);
        else
            EXPECT_EQ(got, want[i]) << std::hex << doubles[i];
    }
    for (std::size_t i = 0; i < floats.size(); ++i) {
        std::string got = resource("numericFp", 32).valueToString({floats[i]});
        const std::string& w = want[doubles.size() + i];
        if (w == "nan")
            EXPECT_NE(got.find("nan"), std::string::npos);
        else
            EXPECT_EQ(got, w) << std::hex << floats[i];
    }

    // Texts read as doubles: the bytes python's struct packs.
    std::vector<std::string> texts{"1.5", "-0", "1e300", "0.1", "3.4028234663852886e38", "-2.5e-310", "42"};
    std::vector<std::string> packed = python(
        "import struct, sys\n"
        "for line in sys.stdin:\n"
        "    print(struct.pack('<d', float(line)).hex())\n",
        texts);
    ASSERT_EQ(packed.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        NamedValue v;
        ASSERT_EQ(v.setFromString(texts[i], resource("numericFp", 64)), E_ok) << texts[i];
        std::vector<uint8_t> bytes = v.value.getAsByteArray();
        char hex[17] = {};
        for (std::size_t k = 0; k < 8 && k < bytes.size(); ++k)
            std::snprintf(hex + 2 * k, 3, "%02x", bytes[k]);
        EXPECT_EQ(hex, packed[i]) << texts[i];
    }
}

TEST(ValueTextTest, NamedValuesFromText)
{
    ResourceInfo mode = resource("numeric", 8);
    EnumElementInfo e;
    e.value.setU64(3);
    e.symbol = "FAST";
    mode.enums.push_back(e);
    EnumElementInfo s;
    s.value.setString("slow");
    s.symbol = "SLOW";
    mode.enums.push_back(s);
    NamedValue v;
    EXPECT_EQ(v.setFromString("FAST", mode), E_ok);
    EXPECT_EQ(v.name, "R");
    EXPECT_EQ(v.value.getAsU64Array(), std::vector<uint64_t>{3});
    EXPECT_EQ(v.setFromString("SLOW", mode), E_ok);
    EXPECT_EQ(v.value.getAsString(), "slow");
    EXPECT_EQ(v.setFromString("0x1234", mode), E_ok);
    EXPECT_EQ(v.value.getAsByteArray(), (std::vector<uint8_t>{0x34, 0x12, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(v.setFromString("-1", mode), E_invalid_numeric_value);
    EXPECT_EQ(v.setFromString("-1", resource("numericSigned", 8)), E_ok);
    EXPECT_EQ(v.value.getAsByteArray(), std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(v.setFromString("hello", resource("string", 0)), E_ok);
    EXPECT_EQ(v.value.getAsString(), "hello");
    EXPECT_EQ(v.setFromString("1.5x", resource("numericFp", 64)), E_invalid_numeric_value);
    EXPECT_EQ(v.setFromString("", resource("numericFp", 64)), E_invalid_numeric_value);
}

} // namespace

// Number, truth-value and version texts of the debugger.
#include "ZumoTools/Vistrel/GUI/core/getopt.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace {

struct S64Case {
    const char* text;
    int base;
    int64_t value;
    size_t used; // characters consumed
};

// Suffixes multiply by powers of 1024, so 10k is 10 * 1024 = 10240 and 1p is 2^50. In base 0 a
// leading zero selects octal, which is why the k of "0k" is left unread. Too large a number wraps
// instead of saturating: 2^64 - 1 becomes -1 and 2^64 becomes 0.
TEST(QoStrToS64, PrefixesSuffixesAndSigns)
{
    const S64Case cases[] = {
        {"0x1F", 0, 31, 4},
        {"-0b101", 0, -5, 6},
        {"017", 0, 15, 3},
        {"08", 0, 0, 1},       // octal stops at the 8
        {"10k", 0, 10240, 3},
        {"2M", 0, 2097152, 2},
        {"7t", 0, 7LL << 40, 2},
        {"1p", 10, 1LL << 50, 2},
        {"1.5k", 0, 1, 1},     // stops at the point
        {"0k", 0, 0, 1},       // no suffix outside base 10
        {" +42", 0, 42, 4},
        {"- 5", 0, 0, 1},      // no blank after the sign
        {"", 0, 0, 0},
        {"0x", 0, 0, 2},
        {"ff", 16, 255, 2},
        {"0XfF", 16, 255, 4},
        {"0b11", 2, 3, 4},
        {"12", 2, 1, 1},
        {"z", 36, 35, 1},
        {"18446744073709551615", 10, -1, 20}, // wraps modulo 2^64
        {"18446744073709551616", 10, 0, 20},
    };
    for (const S64Case& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(QoStrToS64(c.text, &end, c.base), c.value) << c.text;
        // The end pointer must stand right after the last character read, also where no digit was
        // found: "- 5" uses up its sign, and "0x" both characters.
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    }
}

// Where both read the same language (no suffixes, no binary, no overflow) the value and the end
// must match the C library's.
TEST(QoStrToS64, AgreesWithStrtoll)
{
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(7);
    const char digits[] = "0123456789abcdefABCDEF";
    int compared = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        int blanks = random() % 3;
        text.append(static_cast<size_t>(blanks), " \t\n"[random() % 3]);
        if (random() % 3 == 0)
            text += "+-"[random() % 2];
        int base = std::vector<int>{0, 8, 10, 16}[random() % 4];
        if (random() % 4 == 0)
            text += random() % 2 ? "0x" : "0X";
        // Up to 17 digits: in base 16 that can exceed 64 bits, and such texts are dropped by the
        // ERANGE check below.
        int length = 1 + random() % 17;
        // sizeof counts the terminating zero, which must not be picked as a digit.
        for (int i = 0; i < length; ++i)
            text += digits[random() % (sizeof digits - 1)];
        if (random() % 2)
            text += " xyz"[random() % 4];
        // Suffix letters after decimal digits are ours alone.
        if (base == 10 || base == 0) {
            size_t stop = text.find_first_not_of(" \t\n+-0123456789");
            if (stop != std::string::npos && std::string("kKmMgGtTpP").find(text[stop]) != std::string::npos)
                continue;
        }
        // A "0b" prefix, and a "0x" without digits after it, are read apart from the C library.
        size_t first = text.find_first_not_of(" \t\n+-");
        // The two characters after the first digit, or zero where the text ends before them.
        char p1 = first + 1 < text.size() ? text[first + 1] : 0;
        char p2 = first + 2 < text.size() ? text[first + 2] : 0;
        if (first != std::string::npos && text[first] == '0'
            && ((base == 0 && (p1 == 'b' || p1 == 'B'))
                || ((base == 0 || base == 16) && (p1 == 'x' || p1 == 'X') && !std::isxdigit(p2))))
            continue;
        // strtoll sets errno only on overflow and does not clear it on success, so an old ERANGE
        // would drop a good text.
        errno = 0;
        char* libEnd = nullptr;
        long long expected = std::strtoll(text.c_str(), &libEnd, base);
        // When strtoll finds no number it puts the end back at the start of the text, whereas
        // QoStrToS64 may have used up a sign, so the ends cannot be compared.
        if (errno == ERANGE || libEnd == text.c_str())
            continue;
        char* end = nullptr;
        int64_t got = QoStrToS64(text.c_str(), &end, base);
        ASSERT_EQ(got, expected) << "'" << text << "' base " << base;
        ASSERT_EQ(end, libEnd) << "'" << text << "' base " << base;
        ++compared;
    }
    // Makes sure that the skips above leave enough of the 20000 texts for the comparison to mean
    // something.
    EXPECT_GT(compared, 5000);
}

TEST(QoStrToBool, WordsAndErrors)
{
    struct Case {
        const char* text;
        bool value;
        bool error;
    } cases[] = {{"Yes", true, false},  {"ON", true, false},    {"T", true, false},
                 {"1", true, false},    {"off", false, false},  {"No", false, false},
                 {"0", false, false},   {"true ", false, true}, {"2", false, true},
                 {"", false, true}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so the test fails unless QoStrToBool writes
        // it on success as well as on error.
        bool error = !c.error;
        EXPECT_EQ(QoStrToBool(c.text, &error), c.value) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(QoIntToString, FormatsWithAndWithoutWidth)
{
    EXPECT_EQ(QoIntToString(7, "%d"), "7");
    // The star takes the width from the argument after the format: 4 gives three blanks and the
    // digit.
    EXPECT_EQ(QoIntToString(7, "%*d", 4), "   7");
    EXPECT_EQ(QoInt64ToString(-5, "(%lld)"), "(-5)");
    EXPECT_EQ(QoInt64ToString(0xABCDEF, "0x%llX "), "0xABCDEF ");
    // A text longer than the classic 80-character buffer is not cut.
    EXPECT_EQ(QoInt64ToString(1, "%*lld", 120).size(), 120u);
}

TEST(QoBuildVersionText, FamilyNameVersionAndTags)
{
    // An empty tag adds nothing after the version, and any other tag follows in brackets after two
    // blanks.
    EXPECT_EQ(QoBuildVersionText("Vistrel", "1.2", false, ""), "Keltra\n\nVistrel 1.2");
    EXPECT_EQ(QoBuildVersionText("Vistrel", "1.2", true, "beta"), "Keltra\n\nVistrel 1.2 - Win32  (beta)");
    // The tag "default" is replaced by a text that is not fixed here, so only the beginning and
    // the closing bracket are checked.
    std::string dated = QoBuildVersionText("Vistrel", "1.2", false, "default");
    EXPECT_EQ(dated.rfind("Keltra\n\nVistrel 1.2  (", 0), 0u) << dated;
    EXPECT_EQ(dated.back(), ')');
}

TEST(QoReplaceAll, ReplacesLeftToRightWithoutRescanning)
{
    std::string s = "aaa";
    // Returns the number of replacements and changes s in place. The inserted letters are not
    // searched again, so three become six and the call ends.
    EXPECT_EQ(QoReplaceAll(s, "a", "aa"), 3);
    EXPECT_EQ(s, "aaaaaa");
    s = "abab";
    // An empty search text matches nothing; the string stays as it is.
    EXPECT_EQ(QoReplaceAll(s, "", "x"), 0);
    EXPECT_EQ(s, "abab");
    EXPECT_EQ(QoReplaceAll(s, "aba", "-"), 1);
    EXPECT_EQ(s, "-b");
}

} // namespace

// The number formatters of diagnostic messages: their texts, and the stream left as it was.
#include "framework/text/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <iomanip>
#include <sstream>

namespace {

TEST(NumberText, FixedWidthHex)
{
    struct Case
    {
        uint64_t value;
        const char* hex32;
        const char* hex64;
    };
    const Case cases[] = {
        {0, "0x00000000", "0x0000000000000000"},
        {0x1F, "0x0000001f", "0x000000000000001f"},
        {0xABCDEF01, "0xabcdef01", "0x00000000abcdef01"},
        {0xFFFFFFFF, "0xffffffff", "0x00000000ffffffff"},
        {0xFFFFFFFFFFFFFFFFull, "0xffffffff", "0xffffffffffffffff"},
        {0x123456789ABCDEF0ull, "0x9abcdef0", "0x123456789abcdef0"},
    };
    for (const Case& c : cases) {
        std::ostringstream a, b;
        // The cast keeps the low 32 bits, so 0x123456789ABCDEF0 is written as 0x9abcdef0. This is
        // why the two text columns can differ in their digits and not just in padding.
        mn::writeHex32(a, static_cast<uint32_t>(c.value));
        mn::writeHex64(b, c.value);
        EXPECT_EQ(a.str(), c.hex32) << c.value;
        EXPECT_EQ(b.str(), c.hex64) << c.value;
    }
}

TEST(NumberText, StreamStateIsRestored)
{
    // Decimal, unpadded before: decimal, unpadded after.
    std::ostringstream plain;
    // The writer returns the stream, so 255 is inserted right after it. Had the hexadecimal base
    // stayed set, that would print as ff.
    mn::writeHex32(plain, 0x10) << 255 << ' ';
    mn::writeHex64(plain, 0x10) << 255;
    EXPECT_EQ(plain.str(), "0x00000010255 0x0000000000000010255");

    // A caller's own width, fill and base stay for its next insertion.
    std::ostringstream own;
    own << std::setfill('*') << std::left << std::uppercase;
    // A stream's width is used up by the next formatted insertion, so the writer has to put it
    // back. Then 42 is padded on the right to six characters, "42****". The hex digits stay lower
    // case and unpadded by '*' despite the caller's flags.
    own.width(6);
    mn::writeHex32(own, 0xab);
    own << 42;
    EXPECT_EQ(own.str(), "0x000000ab42****");
    EXPECT_EQ(own.fill(), '*');
    EXPECT_TRUE(own.flags() & std::ios_base::uppercase);

    std::ostringstream hexOut;
    hexOut << std::hex;
    // Here the caller's own base is hexadecimal, so restoring must not fall back to decimal: 255
    // comes out as ff.
    mn::writeHex32(hexOut, 1) << 255;
    EXPECT_EQ(hexOut.str(), "0x00000001ff");
}

TEST(NumberText, NewStrings)
{
    struct HexCase
    {
        uint64_t value;
        const char* text;
    };
    // These texts carry no leading zeros, unlike those of the fixed-width writers.
    const HexCase hex[] = {{0, "0x0"},
                           {255, "0xff"},
                           {0x1000, "0x1000"},
                           {0xFFFFFFFFFFFFFFFFull, "0xffffffffffffffff"}};
    for (const HexCase& c : hex)
        EXPECT_EQ(mn::hexToString(c.value), c.text);

    struct IntCase
    {
        int32_t value;
        const char* text;
    };
    // INT_MIN is included because its magnitude does not fit in int32_t, so negating it before
    // formatting would overflow.
    const IntCase ints[] = {{0, "0"}, {-1, "-1"}, {1234567, "1234567"}, {INT_MAX, "2147483647"},
                            {INT_MIN, "-2147483648"}};
    for (const IntCase& c : ints)
        EXPECT_EQ(mn::intToString(c.value), c.text);
    // One sign and ten digits make the longest text an int32_t can need.
    EXPECT_EQ(mn::intToString(INT_MIN).size(), 11u);
}

} // namespace

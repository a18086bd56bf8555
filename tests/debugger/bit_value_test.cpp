// Values of any width in the display formats of the views.
#include "ZumoTools/Vistrel/GUI/core/bit_value.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks how values of a given bit width are formatted, parsed, filled from bytes, compared and
// assigned. Values of up to 64 bits are built by this helper, which keeps only the bits that fit,
// so a width of 4 and 0xFF give 15; the wider ones are filled from bytes or left at zero. Two
// tables drive formatting and parsing with the expected text or number spelled out, and the
// remaining tests take the cases that need several steps on one value.
BitValue valueOf(uint32_t width, uint64_t v)
{
    BitValue b(width);
    b.SetU64(v);
    return b;
}

TEST(BitValue, FormatsTable)
{
    struct Case {
        // The width sets the number of digits: 12 bits print as three hexadecimal digits, 16 bits
        // as four. A width of 0 still prints one digit.
        uint32_t width;
        uint64_t value;
        int code;
        // A signed hexadecimal value prints as sign and magnitude: 0xFFFF in 16 bits is -1 and
        // gives -0x0001. Groups are counted from the right, 8 digits each in binary and
        // hexadecimal.
        bool isSigned, prefix, group;
        // A format that cannot show the width falls back to hexadecimal with a note, and that
        // fallback has prefix and grouping even where the row asks for neither.
        const char* expected;
    } cases[] = {
        {12, 0xABC, BitValue::Hex, false, true, false, "0xABC"},
        {12, 0xABC, BitValue::Octal, false, true, false, "05274"},
        {12, 0xABC, BitValue::Binary, false, true, false, "0b101010111100"},
        {16, 0xABCD, BitValue::Binary, false, false, true, "10101011 11001101"},
        {64, ~0ull, BitValue::Hex, false, true, true, "0xFFFFFFFF FFFFFFFF"},
        {64, ~0ull, BitValue::Decimal, true, false, false, "-1"},
        {64, ~0ull, BitValue::Decimal, false, false, false, "18446744073709551615"},
        {16, 0xFFFF, BitValue::Hex, true, true, false, "-0x0001"},
        {32, 0x3F800000, BitValue::Float, false, false, false, "1"},
        {16, 0x0180, BitValue::Fixed, false, false, false, "1.5"},
        {16, 0x1234, BitValue::Float, false, false, false,
         "0x1234 (float format only supported for 32 or 64 bits)"},
        {53, 1, BitValue::Fixed, false, false, false,
         "0x000000 00000001 (fixed point format only supported for up to 52 bits)"},
        {8, 200, BitValue::HexDecimal, false, true, false, "0xC8 (200)"},
        {0, 0, BitValue::Hex, false, false, false, "0"},
        {32, 0x41424344, BitValue::Chars, false, false, false, "ABCD"},
    };
    // The fourth argument is the number of fraction bits: with 8, 0x0180 is 384 / 256 = 1.5. The
    // null before it selects the default float format.
    for (const Case& c : cases)
        EXPECT_EQ(valueOf(c.width, c.value).Format(c.code, c.isSigned, nullptr, c.code == BitValue::Fixed ? 8 : 0,
                                                    c.prefix, c.group),
                  c.expected)
            << c.width << " " << c.value << " code " << c.code;
}

TEST(BitValue, WideDecimalOverflowNote)
{
    BitValue v(128);
    uint8_t bytes[16] = {};
    // Byte 8 of a little-endian source starts at bit 64, so the value is 2^64, the smallest that
    // no longer fits 64 bits.
    bytes[8] = 1;
    v.SetBytes(bytes, true, 128, 0);
    EXPECT_EQ(v.Format(BitValue::Decimal, false, nullptr, 0, false, false),
              "0x00000000 00000001 00000000 00000000 (decimal format: 64 bit overflow)");
    // In the combined format the decimal part is dropped without a note; a value that fits would
    // carry it in brackets, as 0xC8 (200) does.
    EXPECT_EQ(v.Format(BitValue::HexDecimal, false, nullptr, 0, true, true),
              "0x00000000 00000001 00000000 00000000");
}

TEST(BitValue, GroupingOfLongValues)
{
    // 512 hexadecimal digits: one blank every 8, two every 64, three every 512 from the end.
    BitValue v(4 * 520);
    std::string s = v.Format(BitValue::Hex, false, nullptr, 0, false, true);
    // The predicted width must count the blanks as well as the 520 digits.
    EXPECT_EQ(s.size(), v.FormattedWidth(BitValue::Hex, false, nullptr, 0, false, true));
    EXPECT_EQ(s.substr(0, 12), "00000000   0"); // 8 digits, then the 512-digit boundary
}

TEST(BitValue, ParseTable)
{
    struct Case {
        uint32_t width;
        const char* text;
        // The base decides what a prefix means: 0b101 is binary 5 in decimal mode, but in
        // hexadecimal b is a digit, which gives 0xB101.
        int code;
        // With detection on, a leading 0 selects octal, so 010 is 8, while 10 stays ten.
        bool autoDetect;
        // Empty text is accepted as 0; a digit outside the base, as in octal 019, or an unknown
        // suffix is refused.
        bool ok;
        // Results wrap to the width: 300 in 8 bits is 300 - 256 = 44, and -1.5 with 8 fraction
        // bits is -384, or 0xFE80 in 16 bits. In the combined format the bracketed number is
        // ignored, so 0x 12 (34) gives 0x12.
        uint64_t value;
    } cases[] = {
        {32, "0x1F", BitValue::Hex, false, true, 31},
        {32, "1f", BitValue::Hex, false, true, 31},
        {32, "0b101", BitValue::Hex, false, true, 0xB101},
        {32, "0b101", BitValue::Decimal, false, true, 5},
        {32, "4k", BitValue::Decimal, false, true, 4096},
        {32, "12q", BitValue::Decimal, false, false, 0},
        {32, "019", BitValue::Octal, false, false, 0},
        {32, "010", BitValue::Decimal, true, true, 8},
        {32, "10", BitValue::Decimal, true, true, 10},
        {8, "300", BitValue::Decimal, false, true, 44},
        {16, "1.5", BitValue::Fixed, false, true, 0x0180},
        {16, "-1.5", BitValue::Fixed, false, true, 0xFE80},
        {32, "1.0", BitValue::Float, false, true, 0x3F800000},
        {64, "-2", BitValue::Float, false, true, 0xC000000000000000ull},
        {16, "1.0", BitValue::Float, false, false, 0},
        {32, " 0x 12 (34)", BitValue::HexDecimal, false, true, 0x12},
        {32, "-1", BitValue::Decimal, false, true, 0xFFFFFFFF},
        {32, "", BitValue::Decimal, false, true, 0},
        {16, "1e400", BitValue::Fixed, false, false, 0},    // out of range, not undefined
        {16, "nan", BitValue::Fixed, false, false, 0},
    };
    for (const Case& c : cases) {
        // Starts from a pattern that no row expects, so a failed parse that still wrote something
        // is noticed.
        BitValue v = valueOf(c.width, 0x55);
        BitValue before(v);
        EXPECT_EQ(v.Parse(c.text, c.code, c.code == BitValue::Fixed ? 8 : 0, c.autoDetect), c.ok)
            << c.text << " code " << c.code;
        if (c.ok)
            EXPECT_EQ(v.ToU64(), c.value) << c.text << " code " << c.code;
        else
            EXPECT_EQ(v.Compare(before), 0) << c.text << " left the value unchanged";
    }
}

TEST(BitValue, BytesInChunks)
{
    BitValue v(32);
    const uint8_t three[] = {1, 2, 0xF3};
    v.SetU64(0xFFFFFFFF);
    v.SetBytes(three, true, 24, 0);
    EXPECT_EQ(v.ToU64(), 0xF30201u); // the fourth byte cleared
    v.SetU64(0xFFFFFFFF);
    // 20 bits take two whole bytes and the low half of the third, so 0xF3 contributes only the 3.
    v.SetBytes(three, true, 20, 0);
    EXPECT_EQ(v.ToU64(), 0x030201u); // and bits 20 to 23

    BitValue w = valueOf(32, 0x11223344);
    uint8_t out[4];
    // With the little-endian flag off, the most significant byte comes first.
    w.GetBytes(out, false, 32, 0);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[3], 0x44);
    w.SetBytes(out, false, 32, 0); // a big-endian source back
    EXPECT_EQ(w.ToU64(), 0x11223344u);
    w.SetBytes(out, true, 32, 1);  // a chunk past the value writes nothing
    EXPECT_EQ(w.ToU64(), 0x11223344u);

    // Comparison goes by number and ignores width; bits above the narrower value still count, as
    // 2^40 shows on the next line.
    EXPECT_EQ(valueOf(8, 5).Compare(valueOf(64, 5)), 0);
    EXPECT_EQ(valueOf(8, 5).Compare(valueOf(64, 1ull << 40)), -1);
    EXPECT_EQ(BitValue(0).Compare(BitValue(0)), 0);
}

TEST(BitValue, AssignmentKeepsWidthAndMasksTop)
{
    BitValue wide = valueOf(64, ~0ull);
    BitValue narrow = valueOf(4, 0xFF);
    EXPECT_EQ(narrow.ToU64(), 0xFu);
    // The target takes over the width of 4 from its source instead of widening the number to 64
    // bits.
    wide = narrow;
    EXPECT_EQ(wide.Width(), 4u);
    EXPECT_EQ(wide.ToU64(), 0xFu);
    // Negation wraps within the new width: 16 - 15 = 1.
    wide.Negate();
    EXPECT_EQ(wide.ToU64(), 1u);
}

TEST(BitValue, UnsafeFloatFormatsFallBack)
{
    BitValue v = valueOf(64, 0x3FF8000000000000ull); // 1.5
    EXPECT_EQ(v.Format(BitValue::Float, false, "%.3f", 0, false, false), "1.500");
    // A caller's format reaches a printf-style conversion with one double. Anything that would
    // read another type or a second argument, or write through a pointer as %n does, must give the
    // default text.
    EXPECT_EQ(v.Format(BitValue::Float, false, "%s", 0, false, false), "1.5");
    EXPECT_EQ(v.Format(BitValue::Float, false, "%f %f", 0, false, false), "1.5");
    EXPECT_EQ(v.Format(BitValue::Float, false, "%n", 0, false, false), "1.5");
    // A doubled percent sign is plain text and does not count as a conversion.
    EXPECT_EQ(v.Format(BitValue::Float, false, "x=%%%e", 0, false, false), "x=%1.500000e+00");
    // The width is reserved for the format, 12 + 2 = 14 characters, not for the 3 that this value
    // needs.
    EXPECT_EQ(v.FormattedWidth(BitValue::Float, false, nullptr, 0, false, false),
              std::strlen("-1.42857e-38") + 2);
    // A wide format is not cut; one asking for more digits than any value needs falls back.
    EXPECT_EQ(v.Format(BitValue::Float, false, "%.999f", 0, false, false).size(), 1001u);
    EXPECT_EQ(v.Format(BitValue::Float, false, "%.555555555e", 0, false, false), "1.5");
}

} // namespace

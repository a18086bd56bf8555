// Fixed-width, LEB128 and string readers of debug sections, and the padded section copies.

#include "loaders/debuginfo/dwarf_readers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace DebugInfoDB;

TEST(DwarfReaders, FixedWidthInBothByteOrders) {
    const unsigned char bytes[] = {0x34, 0x12, 0x78, 0x56};
    const unsigned char* p = bytes;
    EXPECT_EQ(ReadU16(p, false), 0x1234);
    EXPECT_EQ(p, bytes + 2);
    p = bytes;
    EXPECT_EQ(ReadU16(p, true), 0x3412);
    p = bytes;
    EXPECT_EQ(ReadU32(p, false), 0x56781234u);
    p = bytes;
    EXPECT_EQ(ReadU32(p, true), 0x34127856u);
    const unsigned char wide[] = {0x80, 0, 0, 0, 0, 0, 0, 0x01};
    p = wide;
    EXPECT_EQ(ReadU64(p, true), 0x8000000000000001ull);
    p = wide;
    EXPECT_EQ(ReadU64(p, false), 0x0100000000000080ull);
    EXPECT_EQ(p, wide + 8);
}

TEST(DwarfReaders, SizedReads) {
    const unsigned char bytes[] = {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x85};
    struct Case {
        unsigned size;
        bool big;
        uint64_t value;
        size_t consumed;
    } cases[] = {{1, false, 0xAB, 1},       {1, true, 0xAB, 1},
                 {2, true, 0xABCD, 2},      {4, false, 0x01EFCDAB, 4},
                 {8, true, 0xABCDEF0102030485ull, 8},
                 {3, false, 0, 0},          {0, true, 0, 0}};
    for (const Case& c : cases) {
        const unsigned char* p = bytes;
        EXPECT_EQ(ReadUnsigned(p, c.big, c.size), c.value) << c.size;
        EXPECT_EQ(size_t(p - bytes), c.consumed) << c.size;
    }
}

TEST(DwarfReaders, Leb128Table) {
    struct Case {
        std::vector<unsigned char> bytes;
        bool isSigned;
        int64_t value;
        size_t consumed;
    } cases[] = {
        {{0xE5, 0x8E, 0x26}, false, 624485, 3},
        {{0x80, 0x80, 0x00}, false, 0, 3},
        {{0x7F}, false, 127, 1},
        {{0xFF, 0x7F}, true, -1, 2},
        {{0x7F}, true, -1, 1},
        {{0x80, 0x7F}, true, -128, 2},
        {{0x3F}, true, 63, 1},
        {{0x40}, true, -64, 1},
        {{0xC0, 0xBB, 0x78}, true, -123456, 3},
        // A set bit only in the tenth group: bit 63, no sign extension after it.
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, true,
         int64_t(0x8000000000000000ull), 10},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false, -1, 10},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> padded = c.bytes;
        padded.resize(padded.size() + 16, 0);
        const unsigned char* p = padded.data();
        const unsigned char* q = padded.data();
        const unsigned char* end = padded.data() + c.bytes.size();
        if (c.isSigned) {
            EXPECT_EQ(ReadSLEB128Unchecked(p), c.value);
            EXPECT_EQ(ReadSLEB128(q, end), c.value);
        } else {
            EXPECT_EQ(ReadULEB128Unchecked(p), uint64_t(c.value));
            EXPECT_EQ(ReadULEB128(q, end), uint64_t(c.value));
        }
        EXPECT_EQ(size_t(p - padded.data()), c.consumed);
        EXPECT_EQ(size_t(q - padded.data()), c.consumed);
    }
}

TEST(DwarfReaders, BoundedLeb128StopsAtEnd) {
    const unsigned char bytes[] = {0x81, 0x81, 0x81, 0x01};
    const unsigned char* p = bytes;
    EXPECT_EQ(ReadULEB128(p, bytes + 2), 0x81u);
    EXPECT_EQ(p, bytes + 2);
    p = bytes + 2;
    EXPECT_EQ(ReadULEB128(p, bytes + 2), 0u);
    EXPECT_EQ(p, bytes + 2);
    p = bytes + 2;
    EXPECT_EQ(ReadSLEB128(p, bytes + 2), 0);
    EXPECT_EQ(p, bytes + 2);
    // Cut off by end: sign-extended from bit 6 of the last byte read.
    const unsigned char negative[] = {0xC0, 0xC0};
    p = negative;
    EXPECT_EQ(ReadSLEB128(p, negative + 1), int64_t(~uint64_t(0) << 7) | 0x40);
    EXPECT_EQ(p, negative + 1);
}

TEST(DwarfReaders, StringsAndSectionCopies) {
    const unsigned char text[] = {'a', 'b', 'c', 0, 'd'};
    const unsigned char* p = text;
    EXPECT_EQ(ReadCString(p, text + 5), "abc");
    EXPECT_EQ(p, text + 4);
    p = text;
    EXPECT_EQ(ReadCString(p, text + 3), "abc");
    EXPECT_EQ(p, text + 3);
    p = text + 4;
    EXPECT_EQ(ReadCString(p, text + 5), "d");
    EXPECT_EQ(p, text + 5);

    const unsigned char* end = nullptr;
    unsigned char* empty = CopyDebugSection(nullptr, 0, ".debug_info", end);
    EXPECT_EQ(end, empty);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(empty[i], 0);
    }
    delete[] empty;
    unsigned char* copy = CopyDebugSection(text, 5, ".debug_line", end);
    EXPECT_EQ(end, copy + 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), 5), std::string("abc\0d", 5));
    EXPECT_EQ(copy[5 + 15], 0);
    delete[] copy;
}

}  // namespace

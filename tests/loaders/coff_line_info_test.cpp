// COFF ".line" tables: file switches by FILE symbol index, unknown files, and the closing row.

#include "loaders/debuginfo/line_info_db.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace DebugInfoDB;

std::string table(std::initializer_list<std::pair<uint32_t, uint16_t>> entries, bool big) {
    std::string out;
    for (auto [value, line] : entries) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (big ? 24 - 8 * i : 8 * i));
        for (int i = 0; i < 2; ++i) out += static_cast<char>(line >> (big ? 8 - 8 * i : 8 * i));
    }
    return out;
}

void load(LineInfoDB& db, const std::string& bytes, bool big) {
    db.LoadCOFF(reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<uint32_t>(bytes.size()), big);
}

TEST(CoffLineInfo, RowsOfARegisteredFile) {
    for (bool big : {false, true}) {
        LineInfoDB db;
        db.SetSourceFileNumber("a.c", 3);
        load(db, table({{3, 0}, {0x100, 10}, {0x104, 11}}, big), big);
        ASSERT_EQ(db.GetLineInfoCount(), 3u);
        EXPECT_EQ(db.GetLineInfo(0)->address, 0x100u);
        EXPECT_EQ(db.GetLineInfo(0)->line, 10u);
        EXPECT_EQ(db.GetSourceFileName(db.GetLineInfo(1)->file), "a.c");
        const LineInfo* closing = db.GetLineInfo(2);
        EXPECT_EQ(closing->address, 0x108u);
        EXPECT_EQ(closing->line, 11u);
        EXPECT_TRUE(closing->end_sequence);
        EXPECT_TRUE(closing->is_stmt);
    }
}

TEST(CoffLineInfo, UnknownFilesAndEmptyTables) {
    LineInfoDB unknown;
    testing::internal::CaptureStdout();
    load(unknown, table({{3, 0}, {0x100, 10}, {0x104, 11}}, false), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "LineInfoDB::LoadCOFF() error: at offset 0x0000000000000000 cannot determine source "
              "file index for COFF file index 3\n");
    ASSERT_EQ(unknown.GetLineInfoCount(), 1u);
    EXPECT_EQ(unknown.GetLineInfo(0)->address, 0x108u);
    EXPECT_EQ(unknown.GetLineInfo(0)->file, 0xFFFFu);

    LineInfoDB early;
    testing::internal::CaptureStdout();
    load(early, table({{0x100, 10}}, false), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "LineInfoDB::LoadCOFF(): error: srcfileIdx (0) out of range (max 0)\n");

    LineInfoDB empty;
    load(empty, std::string("\x01\x02\x03", 3), false);  // a remainder is ignored
    ASSERT_EQ(empty.GetLineInfoCount(), 1u);
    EXPECT_EQ(empty.GetLineInfo(0)->address, 4u);
    EXPECT_EQ(empty.GetLineInfo(0)->line, 0u);
}

}  // namespace

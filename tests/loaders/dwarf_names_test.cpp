// Names of DWARF constants: the documented edge cases, and every tag, attribute and form of a
// compiled unit's abbreviations named as readelf names them.

#include "loader_test_support.h"
#include "loaders/debuginfo/dwarf_names.h"
#include "loaders/debuginfo/dwarf_readers.h"

#include <thread>

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

TEST(DwarfNames, EdgeCases) {
    struct Case {
        const char* (*function)(uint32_t);
        uint32_t value;
        const char* text;
    } cases[] = {
        {DW_TAG_Name, 0x34, "DW_TAG_variable"},
        {DW_TAG_Name, 0x4081, "DW_TAG_lo_user + 0x0001"},
        {DW_TAG_Name, 0x06, "DW_TAG_??? (0x0006)"},
        {DW_TAG_Name, 0x2F, "DW_TAG_template_type_param"},
        {DW_AT_Name, 0x2007, "DW_AT_MIPS_linkage_name"},
        {DW_AT_Name, 0x2008, "DW_AT_lo_user + 0x0008"},
        {DW_AT_Name, 0x4000, "DW_AT_??? (0x4000)"},
        {DW_AT_Name, 0x6B, "DW_AT_dat_bit_offset"},
        {DW_OP_Name, 0xE0, "DW_OP_lo_user + 0x0000"},
        {DW_OP_Name, 0x04, "DW_OP_??? (0x0004)"},
        {DW_OP_Name, 0x9B, "DW_OP_from_tls_address"},
        {DW_OP_Name, 0x97, "DW_OP_push_object_address"},
        {DW_CFA_Name, 0x40, "DW_CFA_advance_loc"},
        {DW_CFA_Name, 0x41, "DW_CFA_??? (0x0041)"},
        {DW_CFA_Name, 0x1C, "DW_CFA_lo_user + 0x0000"},
        {DW_FORM_Name, 0x02, "DW_FORM_??? (0x0002)"},
        {DW_FORM_Name, 0x12345, "DW_FORM_??? (0x12345)"},
        {DW_ATE_Description, 5, "signed"},
        {DW_ATE_Description, 16, "DW_ATE_UTF"},
        {DW_ATE_Description, 0x81, "DW_ATE_lo_user + 0x0001"},
        {DW_LANG_Description, 0x8001, "MIPS assembler"},
        {DW_LANG_Name, 0x8001, "DW_LANG_lo_user + 0x0001"},
        {DW_LANG_Name, 0x12, "DW_LANG_Upc"},
        {DW_INL_Description, 7, "DW_INL_??? (0x0007)"},
        {DW_CFA_RR_Name, 4, "DW_CFA_RR_unspecified"},
        {DW_VIRTUALITY_Name, 0xFFFFFFFF, "DW_VIRTUALITY_??? (0xFFFFFFFF)"},
        {DW_ACCESS_Name, 3, "DW_ACCESS_private"},
        {DW_MACINFO_Name, 0xFF, "DW_MACINFO_vendor_ext"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.function(c.value), c.text);
    }
    const char* first = DW_TAG_Name(0x06);
    DW_AT_Name(0x4000);
    EXPECT_STREQ(first, "DW_AT_??? (0x4000)");  // one shared buffer
    // Another thread formats into its own buffer.
    std::thread([] { DW_OP_Name(0x04); }).join();
    EXPECT_STREQ(first, "DW_AT_??? (0x4000)");
}

// The abbreviations of a compiled C++ unit decoded here by number, named by readelf by name.
TEST(DwarfNames, AbbreviationsMatchReadelf) {
    std::string dir = makeScratchDir();
    writeFile(dir + "/n.cpp",
              "namespace ns {\n"
              "template <typename T> struct Box { T value; virtual ~Box() {} T get() const { return value; } };\n"
              "enum class Color : unsigned char { red, green };\n"
              "union U { int i; float f; };\n"
              "inline int twice(int x) { return 2 * x; }\n"
              "}\n"
              "volatile int counter;\n"
              "const char* const names[] = {\"a\", \"b\"};\n"
              "int use(ns::Box<long>& b, ns::Color c, ns::U u, int&& r, int (*fn)(int)) {\n"
              "  static thread_local int cache;\n"
              "  int ns::U::*member = &ns::U::i;\n"
              "  try { cache += ns::twice(static_cast<int>(b.get())) + u.*member; } catch (...) { }\n"
              "  return cache + (int)c + r + fn(counter);\n"
              "}\n");
    CommandResult built = run("cd '" + dir + "' && g++ -O2 -gdwarf-4 -c n.cpp -o n.o 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    ASSERT_EQ(run("objcopy --dump-section .debug_abbrev='" + dir + "/abbrev.bin' '" + dir +
                  "/n.o' '" + dir + "/s.o'").status, 0);
    std::string bytes = readFile(dir + "/abbrev.bin");
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = cursor + bytes.size();
    std::vector<std::string> mine;
    while (cursor < end) {
        uint64_t code = ReadULEB128(cursor, end);
        if (code == 0) {
            continue;
        }
        mine.push_back(DW_TAG_Name(static_cast<uint32_t>(ReadULEB128(cursor, end))));
        ++cursor;  // children flag
        for (;;) {
            uint64_t attribute = ReadULEB128(cursor, end);
            uint64_t form = ReadULEB128(cursor, end);
            if (attribute == 0 && form == 0) {
                break;
            }
            mine.push_back(DW_AT_Name(static_cast<uint32_t>(attribute)));
            mine.push_back(DW_FORM_Name(static_cast<uint32_t>(form)));
        }
    }
    std::vector<std::string> theirs;
    CommandResult dump = run("readelf --debug-dump=abbrev '" + dir + "/n.o'");
    std::istringstream in(dump.output);
    std::string word;
    while (in >> word) {
        if (word.rfind("DW_TAG_", 0) == 0 || word.rfind("DW_AT_", 0) == 0 ||
            word.rfind("DW_FORM_", 0) == 0) {
            theirs.push_back(word);
        }
    }
    ASSERT_GT(theirs.size(), 100u);
    // Spellings this library keeps apart from readelf's.
    const std::map<std::string, std::string> renamed = {
        {"DW_AT_data_bit_offset", "DW_AT_dat_bit_offset"},
        {"DW_AT_byte_stride", "DW_AT_stride"},
        {"DW_AT_bit_stride", "DW_AT_stride_size"}};
    for (std::string& name : theirs) {
        auto found = renamed.find(name);
        if (found != renamed.end()) name = found->second;
    }
    ASSERT_EQ(mine.size(), theirs.size());
    size_t vendor = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        if (theirs[i].find("_GNU_") != std::string::npos) {
            // Vendor extensions are named only by their place in the user range here.
            EXPECT_NE(mine[i].find("_lo_user + 0x"), std::string::npos) << "entry " << i;
            ++vendor;
            continue;
        }
        EXPECT_EQ(mine[i], theirs[i]) << "entry " << i;
    }
    EXPECT_LT(vendor, mine.size() / 4);
    removeDir(dir);
}

}  // namespace

// Text dumps of tree nodes, location expressions and .debug_loc.

#include "loaders/debuginfo/dwarf_info_db.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace DebugInfoDB;

// DumpNode prints straight to stdout, so its text has to be captured to be compared. Captures
// can't nest, so each one is closed here before the next begins.
std::string dumpOf(DWARFInfoTreeNode& node, int style, int depth) {
    testing::internal::CaptureStdout();
    node.DumpNode(style, depth, false);
    return testing::internal::GetCapturedStdout();
}

TEST(DWARFInfoDump, NodeLines) {
    DWARFInfoDB db;
    static const unsigned char fbreg[] = {0x91, 0x7c};
    NodePtr variable = db.CreateNode(0x34, 0x40);
    variable->tag = 0x34;
    variable->dieOffset = 0x40;
    variable->db = &db;
    // The range from 0 to all ones covers every address, so the dump shows a plain block instead
    // of a list. In the block, 0x91 is DW_OP_fbreg and 0x7c is a signed LEB128 operand: 124 - 128
    // = -4.
    variable->SetLocation({{0, ~uint64_t(0), 0, 0, {fbreg, 2}}});
    EXPECT_EQ(dumpOf(*variable, 0, 2),
              "        DW_TAG_variable:\n"
              "         DW_AT_location    : 2 byte block: 91 7c \t(DW_OP_fbreg: -4)\n");

    NodePtr function = db.CreateNode(0x2e, 0x50);
    function->tag = 0x2e;
    function->dieOffset = 0x50;
    function->db = &db;
    function->SetAbbrevCode(3);
    function->ranges.push_back({0x8000, 0x8040, 0, 0});
    function->SetAttributePresent(0x12);
    // The cast is valid only because the node was created with tag 0x2e, DW_TAG_subprogram. This
    // one string supplies both linkage name lines expected below.
    static_cast<TreeNode_DW_TAG_subprogram*>(function.get())->linkageName = "_Z1fv";
    function->SetAttributePresent(0x6e);
    function->type = variable;
    EXPECT_EQ(dumpOf(*function, 1, 1),
              " <1><50>: Abbrev Number: 3 (DW_TAG_subprogram)\n"
              "     DW_AT_type        : <40>\n"
              "     DW_AT_low_pc      : 0x8000 32768\n"
              "     DW_AT_high_pc     : 0x8040x 32832\n"
              "     DW_AT_linkage_name: _Z1fv\n"
              "     DW_AT_MIPS_linkage_name: _Z1fv\n");
    // With one range the dump gave low and high pc. A second range, together with a ranges offset,
    // yields DW_AT_ranges, printed in decimal: 0x30 is 48.
    function->ranges.push_back({0x9000, 0x9010, 0, 0});
    function->SetRangesOffset(0x30);
    EXPECT_NE(dumpOf(*function, 1, 1).find("DW_AT_ranges      : 48\n"), std::string::npos);
    // This flag changes the reference form from <40>, as in the type line above, to <#40>.
    function->nodeFlags |= DWARFInfoTreeNode::kRefAddrSeen;
    EXPECT_EQ(function->FormatReference(variable.get()), "<#40>");
    function->type.reset();
}

TEST(DWARFInfoDump, Expressions) {
    struct Case {
        std::vector<unsigned char> bytes;
        const char* text;
    } cases[] = {
        {{0x03, 0x10, 0x20}, "DW_OP_addr"},  // operand cut short
        {{0x03, 0x78, 0x56, 0x34, 0x12}, "DW_OP_addr: 12345678"},
        {{0x23, 0x10, 0x91, 0x7c}, "DW_OP_plus_uconst: 16DW_OP_fbreg: -4"},
        {{0x92, 0x05, 0x7f}, "DW_OP_bregx: 5 -1"},
        {{0x0a, 0x34, 0x12, 0x96}, "DW_OP_const2u: 1234DW_OP_nop"},
    };
    // Operands are read little-endian with 4-byte addresses, so 78 56 34 12 gives 12345678. A
    // truncated operand leaves just the operation name, and consecutive operations are joined
    // without a separator.
    for (const Case& c : cases) {
        DataBlock block{c.bytes.data(), static_cast<uint32_t>(c.bytes.size())};
        EXPECT_EQ(LocationExpressionToString(block, false, 4), c.text);
    }
}

TEST(DWARFInfoDump, DebugLocLists) {
    // An all-ones start marks a base address entry, so the next pair, 4 and 8, becomes 0x1004 to
    // 0x1008. A two-byte length of 1 precedes the expression byte 0x50, and a zero pair ends the
    // list: 8 + 8 + 2 + 1 + 8 = 27 bytes.
    const unsigned char loc[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x10, 0, 0,  // base 0x1000
                                 0x04, 0, 0, 0, 0x08, 0, 0, 0, 1, 0, 0x50,
                                 0, 0, 0, 0, 0, 0, 0, 0};
    DWARFInfoDB db;
    db.LoadDWARF(nullptr, 0, nullptr, 0, loc, sizeof loc, nullptr, 0, nullptr, 0, false, 4);
    testing::internal::CaptureStdout();
    db.DumpDebugLoc();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "=== Dump of .debug_loc section === (len = 0x001B (27))\n"
              "Offset 0x0000 (0):\n"
              "    FFFFFFFF 00001000 (set new base address to 00001000)\n"
              "    00001004 00001008 len= 1 expr='DW_OP_reg0'\n"
              "    00000000 00000000 (end of list)\n\n"
              "correct end of .debug_loc section reached\n");
    // Cutting the section to 12 bytes leaves 4 after the base entry, too few for the 8-byte
    // start/end pair.
    db.LoadDWARF(nullptr, 0, nullptr, 0, loc, 12, nullptr, 0, nullptr, 0, false, 4);
    testing::internal::CaptureStdout();
    db.DumpDebugLoc();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("when reading start/end! only 4 bytes"),
              std::string::npos);
}

}  // namespace

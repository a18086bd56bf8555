// The variable engine on a target made to measure: every location operation against pieces
// computed by hand, values assembled from registers, memory and the call stack's registers,
// the value texts, typed-in values read back and written to the target's bytes, and the
// location texts the views show.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/variables.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"
#include "tests/debugger/dwarf/ram_target.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using debugger_test::MessageCapture;
using debugger_test::TestApplication;
using kt_test::RamTarget;

// Register i holds 0x1000 + 0x10 * i.
class VariablesTest : public testing::Test
{
protected:
    // Builds a target with 32 registers of 64 bits, r0 to r31, whose ids equal their numbers. It
    // has two memory spaces: "ram" with id 0 and 64 KiB, and "data" with id 1 and 4 KiB. The tests
    // rely on these sizes, for instance to find an address that cannot be read.
    void SetUp() override
    {
        std::vector<RamTarget::Register> regs;
        for (int i = 0; i < 32; ++i)
            regs.push_back({"r" + std::to_string(i), i, 64});
        target.reset(new RamTarget(regs, {{"ram", 0, false, 0x10000, {}}, {"data", 1, false, 0x1000, {}}}));
        // The distinct values show which register an expression has read: r3 holds 0x1030 and r4
        // holds 0x1040.
        for (size_t i = 0; i < 32; ++i)
            target->reg(i) = 0x1000 + 0x10 * i;
        // The engine works on the target's adapter, so the target has to exist first and must
        // outlive it.
        engine = dwarf_test::BindEngine(&target->adapter());
        engine->stackMemSpaceId = 0;
        view = engine->CreateInterface();
    }
    Variables& vars() { return view->GetVariables(); }

    // Members are destroyed in reverse order, so the engine goes before the target it is bound to.
    // The view is a plain pointer that this class does not delete.
    TestApplication app{false};
    std::unique_ptr<RamTarget> target;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
};

// A piece as it should come out. The location is a register number if reg is set, otherwise an
// address or a computed value. A bitSize of 0 means the expression gave no size.
struct Piece {
    uint64_t location;
    bool reg;
    uint32_t bitOffset;
    uint32_t bitSize;
};

// One expression with its expected pieces. A null warning means that messages are not checked for
// this case, not that none may appear.
struct ExpressionCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::vector<Piece> pieces;
    const char* warning = nullptr;
    uint32_t addressSize = 8;
    bool bigEndian = false;
};

// The base that operation 0x91 adds its signed offset to: operand 0x78 is -8 in LEB128, which
// gives 0x1FF8.
const uint64_t kFrameBase = 0x2000;

// The bytes are DWARF operations: 0x30+n pushes the number n, 0x50+n names register n, 0x70+n adds
// a signed offset to register n, and 0x93 n closes a piece of n bytes. So 0x50 0x93 4 0x51 0x93 4
// puts r0 at bits 0 to 31 and r1 at bits 32 to 63. A value left on the stack after the last piece
// comes out with offset and size 0.
std::vector<ExpressionCase> ExpressionCases()
{
    // Expected from signed_div: 7 divided by -2 is -3, rounded towards zero and held as a 64-bit
    // pattern. Modulo is unsigned instead, so -7 counts there as 2^64 - 7.
    const uint64_t minus3 = static_cast<uint64_t>(-3);
    // Faulty input has fixed outcomes too. Dividing by zero gives 0, and dup, over and pick on an
    // empty stack push 0. An operand that is cut off is filled with 0x96 bytes, so 0x0c 0x01 reads
    // 0x96969601. A jump of -3 lands on its own operation and runs until the step limit, which
    // leaves no piece. A piece without a location yields nothing but still moves the next one on
    // by its size.
    return {
        {"empty", {}, {}},
        {"register_alone", {0x55}, {{5, true, 0, 0}}},
        {"register_pieces", {0x50, 0x93, 4, 0x51, 0x93, 4}, {{0, true, 0, 32}, {1, true, 32, 32}}},
        {"frame_base_pieces", {0x91, 0x78, 0x93, 4, 0x91, 0x7c, 0x93, 4}, {{0x1FF8, false, 0, 32}, {0x1FFC, false, 32, 32}}},
        {"piece_without_location_moves_the_offset", {0x93, 2, 0x53, 0x93, 2}, {{3, true, 16, 16}}},
        {"regx", {0x90, 40}, {{40, true, 0, 0}}},
        {"breg_and_bregx", {0x73, 0x08, 0x92, 0x04, 0x70, 0x22}, {{0x1040 - 16 + 0x1038, false, 0, 0}}},
        {"lit_lt", {0x32, 0x35, 0x2d}, {{1, false, 0, 0}}},
        {"lit_minus", {0x35, 0x32, 0x1c}, {{3, false, 0, 0}}},
        {"signed_div", {0x37, 0x32, 0x1f, 0x1b}, {{minus3, false, 0, 0}}},
        {"div_by_zero_gives_0", {0x35, 0x30, 0x1b}, {{0, false, 0, 0}}, "DW_OP_div of 0x5 by 0x0"},
        {"mod_by_zero_gives_0", {0x35, 0x30, 0x1d}, {{0, false, 0, 0}}, "DW_OP_mod of 0x5 by 0"},
        {"most_negative_by_minus_1_gives_0",
         {0x0e, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x09, 0xff, 0x1b}, {{0, false, 0, 0}}, "DW_OP_div of 0x8000000000000000"},
        {"mod_is_unsigned", {0x09, 0xf9, 0x33, 0x1d}, {{(~uint64_t(0) - 6) % 3, false, 0, 0}}},
        {"constants_zero_and_sign_extended",
         {0x08, 0xff, 0x93, 1, 0x09, 0xff, 0x93, 1, 0x0a, 0xfe, 0xff, 0x93, 2, 0x0b, 0xfe, 0xff, 0x93, 2,
          0x0c, 1, 0, 0, 0x80, 0x93, 4, 0x0d, 1, 0, 0, 0x80, 0x93, 4, 0x0f, 1, 2, 3, 4, 5, 6, 7, 8, 0x93, 8},
         {{0xff, false, 0, 8}, {~uint64_t(0), false, 8, 8}, {0xfffe, false, 16, 16}, {~uint64_t(1), false, 32, 16},
          {0x80000001u, false, 48, 32}, {0xFFFFFFFF80000001ull, false, 80, 32}, {0x0807060504030201ull, false, 112, 64}}},
        {"leb128_constants", {0x10, 0xe5, 0x8e, 0x26, 0x93, 1, 0x11, 0xc0, 0xbb, 0x78}, {{624485, false, 0, 8},
                                                                                        {static_cast<uint64_t>(-123456), false, 0, 0}}},
        {"leb128_cut_off_reads_no_further", {0x10, 0x81}, {{1, false, 0, 0}}},
        {"fixed_operand_cut_off_reads_padding", {0x0c, 0x01}, {{0x96969601u, false, 0, 0}}},
        {"addr_little", {0x03, 0x78, 0x56, 0x34, 0x12}, {{0x12345678, false, 0, 0}}, nullptr, 4},
        {"addr_big", {0x03, 0x12, 0x34, 0x56, 0x78}, {{0x12345678, false, 0, 0}}, nullptr, 4, true},
        {"addr_of_odd_size_consumes_nothing", {0x03, 0x31}, {{1, false, 0, 0}}, nullptr, 3},
        {"dup_over_pick_on_empty_push_0", {0x12, 0x93, 1, 0x14, 0x93, 1, 0x15, 3, 0x93, 1}, {{0, false, 0, 8}, {0, false, 8, 8}, {0, false, 16, 8}}},
        {"drop_on_empty", {0x13}, {}},
        {"over_and_pick", {0x31, 0x32, 0x14, 0x93, 1, 0x15, 1, 0x93, 1}, {{1, false, 0, 8}, {1, false, 8, 8}, {2, false, 0, 0}}},
        {"swap", {0x31, 0x32, 0x16}, {{1, false, 0, 0}}},
        {"rot", {0x31, 0x32, 0x33, 0x17, 0x93, 1, 0x93, 1, 0x93, 1}, {{2, false, 0, 8}, {1, false, 8, 8}, {3, false, 16, 8}}},
        {"abs_neg_not", {0x11, 0x7b, 0x19, 0x93, 1, 0x35, 0x1f, 0x93, 1, 0x30, 0x20}, {{5, false, 0, 8}, {static_cast<uint64_t>(-5), false, 8, 8}, {~uint64_t(0), false, 0, 0}}},
        {"and_or_xor_mul_plus", {0x3c, 0x3a, 0x1a, 0x93, 1, 0x3c, 0x3a, 0x21, 0x93, 1, 0x3c, 0x3a, 0x27, 0x93, 1, 0x36, 0x37, 0x1e, 0x93, 1, 0x36, 0x37, 0x22},
         {{8, false, 0, 8}, {14, false, 8, 8}, {6, false, 16, 8}, {42, false, 24, 8}, {13, false, 0, 0}}},
        {"plus_uconst_on_empty", {0x23, 0x10}, {{16, false, 0, 0}}},
        {"shifts", {0x31, 0x34, 0x24, 0x93, 1, 0x11, 0x70, 0x32, 0x26, 0x93, 1, 0x11, 0x70, 0x32, 0x25},
         {{16, false, 0, 8}, {static_cast<uint64_t>(-4), false, 8, 8}, {0x3FFFFFFFFFFFFFFCull, false, 0, 0}}},
        {"signed_comparisons", {0x11, 0x7f, 0x30, 0x2d, 0x93, 1, 0x11, 0x7f, 0x30, 0x2b, 0x93, 1, 0x31, 0x31, 0x29, 0x93, 1,
                                0x31, 0x31, 0x2e, 0x93, 1, 0x31, 0x31, 0x2a, 0x93, 1, 0x32, 0x31, 0x2c},
         {{1, false, 0, 8}, {0, false, 8, 8}, {1, false, 16, 8}, {0, false, 24, 8}, {1, false, 32, 8}, {0, false, 0, 0}}},
        {"skip_loops_to_the_step_limit", {0x2f, 0xfd, 0xff}, {}, "too long (> 101 steps)"},
        {"skip_forward", {0x2f, 0x01, 0x00, 0x33, 0x34}, {{4, false, 0, 0}}},
        {"bra_taken_past_the_end_ends", {0x31, 0x28, 0x05, 0x00, 0x37}, {}},
        {"bra_not_taken_falls_through", {0x30, 0x28, 0x05, 0x00, 0x37}, {{7, false, 0, 0}}},
        {"bra_on_empty_skips_its_operand", {0x28, 0x01, 0x00, 0x37}, {{7, false, 0, 0}}},
        {"bra_before_the_start_restarts", {0x31, 0x28, 0x00, 0x80}, {}, "too long (> 101 steps)"},
        {"deref_and_deref_size", {0x0a, 0x00, 0x01, 0x06, 0x93, 8, 0x0a, 0x00, 0x01, 0x94, 2},
         {{0x1122334455667788ull, false, 0, 64}, {0x7788, false, 0, 0}}},
        {"xderef_from_another_space", {0x31, 0x0a, 0x10, 0x00, 0x95, 1}, {{0xAB, false, 0, 0}}},
        {"deref_size_on_empty_skips_its_operand", {0x94, 0x30}, {}},
        {"unimplemented_goes_on", {0x02, 0x33}, {{3, false, 0, 0}}, "unimplemented operation"},
        {"call_frame_cfa_unknown_is_unimplemented", {0x9c, 0x34}, {{4, false, 0, 0}}, "unimplemented operation"},
    };
}

// Runs as one test per expression, each with its own target and engine, so no case sees the memory
// or caches of another.
class LocationMachine : public VariablesTest, public testing::WithParamInterface<ExpressionCase>
{
};

TEST_P(LocationMachine, YieldsTheHandComputedPieces)
{
    const ExpressionCase& c = GetParam();
    // Memory for the cases that read through an address: eight bytes at 0x100 in space 0 and the
    // single byte 0xAB at 0x10 in space 1. The two-byte read at 0x100 yields 0x7788, the low end
    // of the little-endian value.
    target->Put(0, 0x100, 0x1122334455667788ull);
    target->Put(1, 0x10, 0xAB, 1);
    MessageCapture messages;
    std::vector<LocationPiece> pieces;
    std::string error;
    // The block only points at the bytes of the parameter, which stays alive for the whole test.
    DebugInfoDB::DataBlock block{c.bytes.data(), static_cast<uint32_t>(c.bytes.size())};
    vars().EvalDWARFExpression(pieces, block, kFrameBase, c.bigEndian, c.addressSize, 0, false, error);
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(pieces.size(), c.pieces.size()) << messages.Text();
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        EXPECT_EQ(pieces[i].location, c.pieces[i].location);
        EXPECT_EQ(pieces[i].isRegister, c.pieces[i].reg);
        EXPECT_EQ(pieces[i].bitOffset, c.pieces[i].bitOffset);
        EXPECT_EQ(pieces[i].bitSize, c.pieces[i].bitSize);
    }
    if (c.warning) {
        EXPECT_TRUE(messages.Contains(c.warning)) << messages.Text();
    }
    // Warnings and errors are separate channels: even a division by zero or the step limit is
    // reported as a message and leaves the error text empty.
    EXPECT_TRUE(error.empty()) << error;
}

// The case name becomes part of the test's name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, LocationMachine, testing::ValuesIn(ExpressionCases()),
                         [](const testing::TestParamInfo<ExpressionCase>& info) { return std::string(info.param.name); });

// Operations that make the value itself, or need the caller's call sites, as gcc emits them at
// -O1 even for -gdwarf-3 (readelf --debug-dump=loc of such a program shows these very lists): the
// location is refused by name, never shown as an address or as the operand read as operations.
TEST_F(VariablesTest, LocationsThatAreValuesOrEntryValuesAreRefusedByName)
{
    // The name is that of the operation which stops the evaluation, not of the first one in the
    // list. In the fifth case a register piece is already complete when the entry value is
    // reached.
    const struct {
        std::vector<unsigned char> bytes;
        const char* name;
    } cases[] = {
        {{0x7a, 0x00, 0x9f}, "DW_OP_stack_value"},                    // breg10 0; stack_value
        {{0x78, 0x00, 0x33, 0x1e, 0x7a, 0x00, 0x22, 0x9f}, "DW_OP_stack_value"},
        {{0xf3, 0x01, 0x5a, 0x9f}, "DW_OP_GNU_entry_value"},          // entry value of a0
        {{0xa3, 0x01, 0x5b, 0x9f}, "DW_OP_entry_value"},
        {{0x5a, 0x93, 0x04, 0xf3, 0x01, 0x5a, 0x33, 0x1e, 0x9f, 0x93, 0x04}, "DW_OP_GNU_entry_value"},
        {{0x9e, 0x04, 0x01, 0x02, 0x03, 0x04}, "DW_OP_implicit_value"},
        {{0xf2, 0x10, 0x00, 0x00, 0x00, 0x00}, "DW_OP_GNU_implicit_pointer"},
        {{0xfa, 0x10, 0x00, 0x00, 0x00}, "DW_OP_GNU_parameter_ref"},
    };
    for (const auto& c : cases) {
        std::vector<LocationPiece> pieces;
        std::string error;
        vars().EvalDWARFExpression(pieces, {c.bytes.data(), static_cast<uint32_t>(c.bytes.size())}, kFrameBase, false,
                                   8, 0, false, error);
        // Pieces finished before the refused operation are dropped as well, so a caller never gets
        // half a location.
        EXPECT_TRUE(pieces.empty()) << c.name;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
    // A variable with such a location shows why it has no value.
    std::vector<LocationPiece> pieces;
    // Both start at 7, so the 0 expected in value below shows that a failed read clears it instead
    // of leaving the old number.
    uint64_t value = 7, raw = 7;
    std::string error;
    const unsigned char stackValue[] = {0x7a, 0x00, 0x9f};
    // After the three outputs come the width in bits, then the size and offset of a bit field,
    // with 0 and 0 for none. The two blocks that follow are the location and the memory space
    // expression.
    vars().GetValue(pieces, value, raw, 32, 0, 0, {stackValue, 3}, {}, kFrameBase, false, 8, true, 0, false, error);
    EXPECT_EQ(error, "location uses DW_OP_stack_value, which is not evaluated");
    EXPECT_EQ(value, 0u);
}

TEST_F(VariablesTest, RegisterUsedAsValueWarnsOnceAndAddsToIt)
{
    MessageCapture messages;
    // Register 5, the number 4 and an addition. The register is named rather than read, but the
    // addition needs a number, so its content is taken: 0x1050 + 4 = 0x1054.
    const unsigned char bytes[] = {0x55, 0x34, 0x22};
    std::vector<LocationPiece> pieces;
    std::string error;
    for (int i = 0; i < 2; ++i) {
        vars().EvalDWARFExpression(pieces, {bytes, 3}, 0, false, 8, 0, false, error);
        // The same list is passed in both rounds and still holds one piece after the second, so a
        // call replaces earlier results and does not append to them.
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_FALSE(pieces[0].isRegister);
        EXPECT_EQ(pieces[0].location, 0x1054u);
    }
    const std::string text = messages.Text();
    const std::string warning = "DW_OP_reg* in non-register DWARF expression";
    const size_t first = text.find(warning);
    // The warning may appear once or not at all; a second copy in the text is what fails.
    EXPECT_TRUE(first == std::string::npos || text.find(warning, first + 1) == std::string::npos) << text;
}

TEST_F(VariablesTest, ValuesAreAssembledFromPiecesAndBitFields)
{
    std::vector<LocationPiece> pieces;
    uint64_t value = 0, raw = 0;
    std::string error;
    const DebugInfoDB::DataBlock none;

    // Two register halves.
    target->reg(0) = 0xAAAAAAAA11111111ull;
    target->reg(1) = 0xBBBBBBBB22222222ull;
    // The registers were changed directly in the target, behind the engine's back, so cached
    // values have to be dropped before the next read.
    engine->InvalidateTargetCaches();
    const unsigned char halves[] = {0x50, 0x93, 4, 0x51, 0x93, 4};
    vars().GetValue(pieces, value, raw, 64, 0, 0, {halves, 6}, none, 0, false, 8, true, 0, false, error);
    EXPECT_EQ(value, 0x2222222211111111ull);
    EXPECT_TRUE(error.empty()) << error;

    // A 3-bit field at bit offset 2 of a 4-byte unit: bits 29..27 hold 101.
    target->Put(0, 0x40, 0x28000000u | 0x3u, 4);
    const unsigned char unit[] = {0x0a, 0x40, 0x00};
    vars().GetValue(pieces, value, raw, 32, 3, 2, {unit, 3}, none, 0, false, 8, true, 0, false, error);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(raw, 0x28000003u);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0].readFromMemory);
    // The expression gave no size, so the piece gets the full 32 bits of the unit, not the 3 of
    // the field.
    EXPECT_EQ(pieces[0].bitSize, 32u);

    // An address the target cannot read.
    const unsigned char far[] = {0x0c, 0x00, 0x00, 0x02, 0x00};
    vars().GetValue(pieces, value, raw, 32, 0, 0, {far, 5}, none, 0, false, 8, true, 0, false, error);
    EXPECT_EQ(error, "can't read memory from 0x00020000 (size=4)");
    EXPECT_EQ(value, 0u);

    // Nothing to locate.
    MessageCapture messages;
    error.clear();
    vars().GetValue(pieces, value, raw, 32, 0, 0, none, none, 0, false, 8, true, 0, false, error);
    EXPECT_TRUE(messages.Contains("Variables::GetValue(): empty or invalid DWARF expression"));
    EXPECT_EQ(value, 0u);

    // A segment expression names the memory space.
    target->Put(1, 0x20, 0x5A, 1);
    const unsigned char at20[] = {0x08, 0x20};
    const unsigned char space1[] = {0x31};
    vars().GetValue(pieces, value, raw, 8, 0, 0, {at20, 2}, {space1, 1}, 0, false, 8, true, 0, false, error);
    EXPECT_EQ(value, 0x5Au);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].targetId, 1u);
}

TEST_F(VariablesTest, OuterFrameRegistersComeFromTheCallStack)
{
    std::vector<LocationPiece> pieces;
    uint64_t value = 0, raw = 0;
    std::string error;
    const DebugInfoDB::DataBlock none;
    // Register values of an outer frame, indexed by register number. While the list is filled, r1
    // reads as 11 and not as the target's 0x1010. The second list marks r2 as having no known
    // value in this frame.
    vars().stackRegisters = {10, 11, 12, 13};
    vars().stackRegisterDefined = {true, true, false, true};
    const unsigned char r1[] = {0x51};
    vars().GetValue(pieces, value, raw, 64, 0, 0, {r1, 1}, none, 0, false, 8, true, 0, false, error);
    EXPECT_EQ(value, 11u);
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0].fromCallStack);

    const unsigned char r2[] = {0x52};
    vars().GetValue(pieces, value, raw, 64, 0, 0, {r2, 1}, none, 0, false, 8, true, 0, false, error);
    EXPECT_EQ(error, "value is undefined in this stack frame");

    MessageCapture messages;
    // The error text is the same as for r2, so it is cleared to prove that this call sets it
    // again.
    error.clear();
    // The lists hold four entries, so register 9 lies past their end. It counts as undefined, and
    // a message is given in addition.
    const unsigned char r9[] = {0x59};
    vars().GetValue(pieces, value, raw, 64, 0, 0, {r9, 1}, none, 0, false, 8, true, 0, false, error);
    EXPECT_EQ(error, "value is undefined in this stack frame");
    EXPECT_TRUE(messages.Contains("register id 9 out of range for registers on stack"));
    // breg reads go through the same registers.
    const unsigned char breg3[] = {0x73, 0x01};
    vars().EvalDWARFExpression(pieces, {breg3, 2}, 0, false, 8, 0, false, error);
    ASSERT_EQ(pieces.size(), 1u);
    // Register 3 of the frame holds 13, and the offset adds 1.
    EXPECT_EQ(pieces[0].location, 14u);
    vars().stackRegisters.clear();
}

// A node of a class and width, by hand.
VariableRef Node(Variables& v, uint32_t valueClass, uint32_t byteSize, uint64_t value, bool isSigned = false)
{
    // The new object goes straight into the reference that is returned. Since no pieces are set,
    // the node has a value but no location until a test gives it one.
    VariableRef n(new VariableInfoDWARF(&v, "n", false, nullptr));
    n->valueClass = valueClass;
    n->byteSize = byteSize;
    n->value = value;
    n->isSigned = isSigned;
    // Structs and arrays are the two classes whose value is the address of their content rather
    // than a number of their own.
    n->isScalar = valueClass != VariableValueClass_Struct && valueClass != VariableValueClass_Array;
    return n;
}

TEST_F(VariablesTest, ValueTexts)
{
    // The decimal follows the type's signedness, as gdb prints it.
    struct Case {
        uint32_t valueClass, byteSize;
        uint64_t value;
        bool isSigned;
        const char* text;
        const char* shortText;
    };
    // The value text pads hex to two digits per byte and cuts the number to its type: 0x12345 in
    // two bytes shows 0x2345, which is 9029. The short text is not cut and shows 0x12345. A
    // character's decimal is filled up to four columns. The trailing blank is part of the text.
    const Case cases[] = {
        {VariableValueClass_Integer, 4, 0xFFFFFFFE, true, "0xFFFFFFFE (-2) ", "0xFFFFFFFE"},
        {VariableValueClass_Integer, 4, 0xFFFFFFFE, false, "0xFFFFFFFE (4294967294) ", "0xFFFFFFFE"},
        {VariableValueClass_Integer, 8, 0xFFFFFFFFFFFFFFF0ull, false, "0xFFFFFFFFFFFFFFF0 (18446744073709551600) ",
         "0xFFFFFFFFFFFFFFF0"},
        {VariableValueClass_Integer, 2, 0x12345, true, "0x2345 (9029) ", "0x12345"},
        {VariableValueClass_Char, 1, 65, true, "0x41 (  65) 'A' ", "0x41"},
        {VariableValueClass_Char, 1, 0x0A, true, "0x0A (  10) '\\n' ", "0x0A"},
        {VariableValueClass_Char, 1, 0xFF, true, "0xFF (  -1) '\\xff' ", "0xFF"},
        {VariableValueClass_Char, 1, 0xFF, false, "0xFF ( 255) '\\xff' ", "0xFF"},
        {VariableValueClass_Bool, 1, 5, false, "true (5) ", "true"},
        {VariableValueClass_Bool, 1, 0, false, "false (0) ", "false"},
        {VariableValueClass_Float, 4, 0x3FC00000, false, "1.5 (0x3FC00000) ", "1.5"},
        {VariableValueClass_Float, 8, 0xC002000000000000ull, false, "-2.25 (0xC002000000000000) ", "-2.25"},
        {VariableValueClass_Address, 4, 0x80, false, "0x00000080 ", "0x00000080"},
        {VariableValueClass_Void, 0, 0, false, "(void value) ", ""},
        {VariableValueClass_Unknown, 4, 0, false, "(unknown value class) ", ""},
    };
    for (const Case& c : cases) {
        VariableRef n = Node(vars(), c.valueClass, c.byteSize, c.value, c.isSigned);
        // FormatValue() stores the long text in the node, so it must run again whenever the value
        // changes. GetValueText() supplies the short one.
        vars().FormatValue(*n);
        EXPECT_EQ(n->valueText, c.text);
        EXPECT_EQ(n->GetValueText(), c.shortText) << c.text;
    }
    // A bit field of three bits holding 5: unsigned it reads 5, signed -3.
    for (const bool isSigned : {false, true}) {
        VariableRef b = Node(vars(), VariableValueClass_Integer, 4, 5, isSigned);
        b->bitSize = 3;
        vars().FormatValue(*b);
        EXPECT_EQ(b->valueText, isSigned ? "0x5 (-3) " : "0x5 (5) ");
    }

    // For a struct the value is its address and extent its size in bytes. An extent of 0xFFFFFFFF
    // leaves the size out of the text.
    VariableRef s = Node(vars(), VariableValueClass_Struct, 0, 0x1000);
    s->extent = 12;
    vars().FormatValue(*s);
    EXPECT_EQ(s->valueText, "@0x00001000 (size=12)");
    s->extent = 0xFFFFFFFF;
    vars().FormatValue(*s);
    EXPECT_EQ(s->valueText, "@0x00001000 ");

    // The later of two equal enumerators in the value column, the earlier in the short text;
    // a negative enumerator matches the value of its width.
    VariableRef e = Node(vars(), VariableValueClass_Enum, 4, 2, true);
    e->enumSymbols = {{2, "GREEN"}, {2, "VERT"}, {static_cast<uint64_t>(-3), "BLUE"}};
    vars().FormatValue(*e);
    EXPECT_EQ(e->valueText, "VERT 0x00000002 (2) ");
    EXPECT_EQ(e->GetValueText(), "GREEN");
    // The enumerator is stored as a 64-bit -3 while the value has just its lower 32 bits, so the
    // two match only when compared in the width of the type.
    e->value = 0xFFFFFFFD;
    vars().FormatValue(*e);
    EXPECT_EQ(e->valueText, "BLUE 0xFFFFFFFD (-3) ");
    e->value = 9;
    vars().FormatValue(*e);
    EXPECT_EQ(e->valueText, "??? 0x00000009 (9) ");

    // A 3-bit field is shown in its own width.
    VariableRef bits = Node(vars(), VariableValueClass_Integer, 4, 5, true);
    bits->bitSize = 3;
    vars().FormatValue(*bits);
    EXPECT_EQ(bits->valueText, "0x5 (-3) ");
}

TEST_F(VariablesTest, TypedInValues)
{
    struct Case {
        uint32_t valueClass, byteSize;
        const char* text;
        bool ok;
        uint64_t value;
    };
    // Numbers are read as in C: "017" is octal 15, so "09" is refused. A decimal point selects the
    // float pattern of the type's width even for an integer, so "1.5" becomes 0x3FC00000. Without
    // a point, "0x7F" typed into a float sets the raw bits. Two characters in quotes combine with
    // the first one on top: 97 * 256 + 98 = 24930.
    const Case cases[] = {
        {VariableValueClass_Integer, 4, "  -0x10 ", true, static_cast<uint64_t>(-16)},
        {VariableValueClass_Integer, 4, "0b101", true, 5},
        {VariableValueClass_Integer, 4, "017", true, 15},
        {VariableValueClass_Integer, 4, "+42", true, 42},
        {VariableValueClass_Integer, 4, "1.5", true, 0x3FC00000},
        {VariableValueClass_Integer, 4, "12x", false, 0},
        {VariableValueClass_Integer, 4, "09", false, 0},
        {VariableValueClass_Char, 1, "'\\n'", true, 10},
        {VariableValueClass_Char, 1, "'A'", true, 65},
        {VariableValueClass_Char, 2, "'ab'", true, 'a' * 256 + 'b'},
        {VariableValueClass_Char, 1, "'\\x41'", true, 0x41},
        {VariableValueClass_Bool, 1, "on", true, 1},
        {VariableValueClass_Bool, 1, "F", true, 0},
        {VariableValueClass_Float, 4, "1.5", true, 0x3FC00000},
        {VariableValueClass_Float, 8, "-2.25", true, 0xC002000000000000ull},
        {VariableValueClass_Float, 4, "0x7F", true, 0x7F},
        {VariableValueClass_Float, 4, "abc", false, 0},
        {VariableValueClass_Float, 2, "1.5", false, 0},
        {VariableValueClass_Pointer, 8, "0x1000", true, 0x1000},
    };
    for (const Case& c : cases) {
        // The node starts at 0x77, so the refused rows with an expected 0 show that a failed
        // number replaces the old value.
        VariableRef n = Node(vars(), c.valueClass, c.byteSize, 0x77);
        EXPECT_EQ(n->ParseValue(c.text), c.ok) << c.text;
        EXPECT_EQ(n->value, c.value) << c.text;
    }
    VariableRef b = Node(vars(), VariableValueClass_Bool, 1, 1);
    // A word that is no boolean leaves the value alone, unlike the failed numbers above.
    EXPECT_FALSE(b->ParseValue("maybe"));
    EXPECT_EQ(b->value, 1u); // unchanged
    VariableRef st = Node(vars(), VariableValueClass_Struct, 0, 0x100);
    EXPECT_FALSE(st->ParseValue("1"));
    VariableRef e = Node(vars(), VariableValueClass_Enum, 4, 0);
    e->enumSymbols = {{2, "GREEN"}};
    // An enumerator can be typed by name, and blanks around it are ignored.
    EXPECT_TRUE(e->ParseValue(" GREEN "));
    EXPECT_EQ(e->value, 2u);
}

TEST_F(VariablesTest, WritesGoToTheirPiecesAndBitFieldsKeepTheirNeighbours)
{
    // 5 into a 3-bit field at offset 2 of an all-ones unit.
    target->Put(0, 0x40, 0xFFFFFFFFu, 4);
    std::vector<LocationPiece> pieces;
    std::string error;
    VariableRef f = Node(vars(), VariableValueClass_Integer, 4, 0);
    // The field's size and offset are given twice, here and in the call below: GetValue() takes
    // them as arguments, whereas WriteValue() has none and depends on the node.
    f->bitSize = 3;
    f->bitOffset = 2;
    const unsigned char unit[] = {0x0a, 0x40, 0x00};
    // Reading comes before writing because it fills in the pieces, which tell WriteValue() where
    // the value lives.
    vars().GetValue(f->pieces, f->value, f->rawValue, 32, 3, 2, {unit, 3}, {}, 0, false, 8, true, 0, false, error);
    EXPECT_EQ(f->value, 7u);
    EXPECT_TRUE(f->IsWritable());
    f->value = 5;
    f->WriteValue();
    bool failed = true;
    // The field covers bits 29 to 27, all ones at first. Writing binary 101 clears bit 28 alone,
    // which turns 0xFFFFFFFF into 0xEFFFFFFF, and the neighbouring bits survive.
    EXPECT_EQ(view->GetDebugInterface().ReadMemory(0x40, 4, &failed), 0xEFFFFFFFu);

    // A value in two registers is split between them.
    VariableRef r = Node(vars(), VariableValueClass_Integer, 8, 0);
    // Register 2 takes the lower 32 bits of the value and register 3 the upper 32.
    const unsigned char halves[] = {0x52, 0x93, 4, 0x53, 0x93, 4};
    vars().GetValue(r->pieces, r->value, r->rawValue, 64, 0, 0, {halves, 6}, {}, 0, false, 8, true, 0, false, error);
    r->value = 0x0123456789ABCDEFull;
    r->WriteValue();
    // The mask limits the check to the half of the register that belongs to the variable.
    EXPECT_EQ(view->GetDebugInterface().ReadRegister(2) & 0xFFFFFFFF, 0x89ABCDEFu);
    EXPECT_EQ(view->GetDebugInterface().ReadRegister(3) & 0xFFFFFFFF, 0x01234567u);

    // Nothing is written through a frame the call stack rebuilt, nor to constants.
    r->pieces[0].fromCallStack = true;
    EXPECT_FALSE(r->IsWritable());
    VariableRef c = Node(vars(), VariableValueClass_Integer, 4, 0);
    c->constant = true;
    EXPECT_FALSE(c->IsWritable());
}

TEST_F(VariablesTest, LocationTexts)
{
    // The texts are made from pieces filled in by hand. Nothing is read from the target, but
    // register and memory space names come from it.
    VariableRef n = Node(vars(), VariableValueClass_Integer, 4, 0);
    LocationPiece reg;
    reg.location = 2;
    reg.isRegister = true;
    reg.bitSize = 16;
    // The list receives a copy, so each later change to the piece has to be assigned to the node
    // again before it shows.
    n->pieces = {reg};
    EXPECT_EQ(n->GetLocationText(), "Register r2[15:0]");
    // At 64 bits the piece fills the whole register, and the bit range disappears from the text.
    reg.bitSize = 64;
    reg.fromCallStack = true;
    n->pieces = {reg};
    EXPECT_EQ(n->GetLocationText(), "Register r2 (on stack)");
    LocationPiece high = reg;
    high.location = 3;
    // The range in brackets is the piece's position in the variable: offset 32 and size 32 give
    // [63:32], although the value sits in the lower half of r3.
    high.bitOffset = 32;
    high.bitSize = 32;
    high.fromCallStack = false;
    reg.bitSize = 32;
    n->pieces = {reg, high};
    EXPECT_EQ(n->GetLocationText(), "Piece 0: Register r2[31:0] (on stack), Piece 1: Register r3[63:32]");

    LocationPiece memory;
    memory.location = 0x80;
    memory.bitSize = 32;
    memory.targetId = 1;
    memory.readFromMemory = true;
    n->pieces = {memory};
    EXPECT_EQ(n->GetLocationText(), "Memory at 0x00000080 (bitwidth: 32, addrspace: data)");
    // There is no space with id 7, so the text gives the number in place of a name and everything
    // else stays as it was.
    memory.targetId = 7;
    n->pieces = {memory};
    EXPECT_EQ(n->GetLocationText(), "Memory at 0x00000080 (bitwidth: 32, addrspace: (unknown address space #7))");
    // The text counts the field's position from the least significant bit: 32 - 2 - 3 = 27.
    n->bitSize = 3;
    n->bitOffset = 2;
    EXPECT_EQ(n->GetLocationText(),
              "Memory at 0x00000080 (bitwidth: 32, addrspace: (unknown address space #7)) (bitfield size 3, lsb-offset 27)");
    // A piece that is neither a register nor read from memory is described as a constant. Setting
    // bitSize back to 0 removes the bit field's part of the text.
    memory.readFromMemory = false;
    n->bitSize = 0;
    n->pieces = {memory};
    EXPECT_EQ(n->GetLocationText(), "Constant (bitwith: 32)");
    EXPECT_FALSE(n->IsInMemory());
}

TEST_F(VariablesTest, BuiltinTypedViewsReadInTheTargetsOrder)
{
    target->Put(0, 0x30, 0xBEEF, 2);
    VariableRef v;
    // The arguments after the node are an address, a memory space id and the name of a built-in
    // type. The node is created by the call and replaces what the reference held before.
    vars().CreateTypedView(v, 0x30, 0, "QoU16");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value, 0xBEEFu);
    EXPECT_EQ(v->typeName, "QoU16");
    // The value was read from memory, yet a view of this kind records no pieces.
    EXPECT_TRUE(v->pieces.empty());
    vars().CreateTypedView(v, 0x30, 0, "QoS16");
    ASSERT_TRUE(v);
    // With its top bit set, 0xBEEF read as a signed 16-bit number is 48879 - 65536 = -16657.
    EXPECT_EQ(v->SignedView(), static_cast<int16_t>(0xBEEF));
    // Type names are case-sensitive. An unknown one clears the reference, so the previous view
    // does not linger.
    vars().CreateTypedView(v, 0x30, 0, "qou16");
    EXPECT_FALSE(v);
    vars().CreateTypedView(v, 0x30, 9, "QoU32"); // no such space: value 0
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value, 0u);
}

TEST_F(VariablesTest, WithoutDebugInformationEveryListSaysSo)
{
    VariableList list;
    // The reason is delivered as a message entry in the list, so a view can show it like a
    // variable and no separate error path is needed.
    vars().GetLocalVariables(list, false, 0x100);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0]->isMessage);
    EXPECT_EQ(list[0]->name, "no DWARF debug info available");
    // The list still holds the entry from above. A size of 1 afterwards shows that the call
    // replaces the content.
    engine->GetGlobalVariables(view, list, false, 0x100);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->name, "no DWARF debug info available");
    VariableRef found;
    engine->ExpandVariable(view, found, false, 0x100, "x");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->valueText, "???");
    EXPECT_EQ(found->name, "");
}

} // namespace

namespace {

// Debug information no compiler writes: types that name themselves, an array of 2^28
// characters, a pointer to one of 2^32 integers and an array of 2000 scalars of 1 MiB each. Assembled and linked with the host tools.
const char kHostileImage[] = R"(    .text
    .globl _start
_start:
    ret
    .section .debug_abbrev,"",@progbits
    .uleb128 1, 0x11
    .byte 1
    .uleb128 0x03, 0x08, 0x13, 0x0b
    .byte 0, 0
    .uleb128 2, 0x16
    .byte 0
    .uleb128 0x03, 0x08, 0x49, 0x13
    .byte 0, 0
    .uleb128 3, 0x34
    .byte 0
    .uleb128 0x03, 0x08, 0x49, 0x13, 0x02, 0x0a, 0x3f, 0x0c
    .byte 0, 0
    .uleb128 4, 0x0f
    .byte 0
    .uleb128 0x0b, 0x0b, 0x49, 0x13
    .byte 0, 0
    .uleb128 5, 0x01
    .byte 1
    .uleb128 0x49, 0x13
    .byte 0, 0
    .uleb128 6, 0x21
    .byte 0
    .uleb128 0x2f, 0x06
    .byte 0, 0
    .uleb128 7, 0x24
    .byte 0
    .uleb128 0x03, 0x08, 0x0b, 0x0b, 0x3e, 0x0b
    .byte 0, 0
    .uleb128 8, 0x24
    .byte 0
    .uleb128 0x03, 0x08, 0x0b, 0x06, 0x3e, 0x0b
    .byte 0, 0
    .byte 0
    .section .debug_info,"",@progbits
cu: .long end - 1f
1:  .short 3
    .long 0
    .byte 8
    .uleb128 1
    .asciz "hostile.c"
    .byte 1
t1: .uleb128 2
    .asciz "loop_t"
    .long t1 - cu
    .uleb128 3
    .asciz "g_loop"
    .long t1 - cu
    .byte 9, 3
    .quad 0x1000
    .byte 1
p1: .uleb128 4
    .byte 8
    .long p1 - cu
    .uleb128 3
    .asciz "g_ptrloop"
    .long p1 - cu
    .byte 9, 3
    .quad 0x1008
    .byte 1
a1: .uleb128 5
    .long a1 - cu
    .uleb128 6
    .long 1
    .byte 0
    .uleb128 3
    .asciz "g_arrloop"
    .long a1 - cu
    .byte 9, 3
    .quad 0x1010
    .byte 1
ch: .uleb128 7
    .asciz "char"
    .byte 1, 6
big: .uleb128 5
    .long ch - cu
    .uleb128 6
    .long 0x0FFFFFFF
    .byte 0
    .uleb128 3
    .asciz "g_big"
    .long big - cu
    .byte 9, 3
    .quad 0x100
    .byte 1
int: .uleb128 7
    .asciz "int"
    .byte 4, 5
huge: .uleb128 5
    .long int - cu
    .uleb128 6
    .long 0xFFFF
    .uleb128 6
    .long 0xFFFF
    .byte 0
hp: .uleb128 4
    .byte 8
    .long huge - cu
    .uleb128 3
    .asciz "g_hugep"
    .long hp - cu
    .byte 9, 3
    .quad 0x1018
    .byte 1
wide: .uleb128 8
    .asciz "wide_t"
    .long 0x100000
    .byte 7
wa: .uleb128 5
    .long wide - cu
    .uleb128 6
    .long 1999
    .byte 0
    .uleb128 3
    .asciz "g_wide"
    .long wa - cu
    .byte 9, 3
    .quad 0x200
    .byte 1
    .byte 0
end:
)";

// Builds the hostile image with the host's assembler and linker and loads its debug information,
// every unit in full.
void LoadHostileImage(DebugEngine& engine, const debugger_test::ScratchDir& dir)
{
    dir.File("hostile.s", kHostileImage);
    int status = 0;
    // The linker places the code at 0x4000, which is the address the tests later pass when they
    // ask for global variables.
    const std::string built = debugger_test::Run("cd '" + dir.Path() +
                                                     "' && as hostile.s -o hostile.o && ld -e _start -Ttext=0x4000 "
                                                     "hostile.o -o hostile.elf 2>&1",
                                                 &status);
    // A failed assertion leaves just this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(status, 0) << built;
    dwarf_test::LoadDebugInfo(engine, dir.Path() + "/hostile.elf");
    engine.GetDebugInfo()->dwarfInfo->LoadAllCompileUnits();
}

TEST_F(VariablesTest, HostileTypesAndHugeArraysStayBounded)
{
    // The global list shows the units loaded so far; this one is loaded in full first.
    debugger_test::ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(LoadHostileImage(*engine, dir));
    // Stored in little-endian order, this puts 'h' at 0x100 and 'i' at 0x101, the start of g_big.
    target->Put(0, 0x100, 0x6968, 2); // "hi"
    VariableList globals;
    engine->GetGlobalVariables(view, globals, false, 0x4000);
    std::map<std::string, VariableRef> byName;
    for (const VariableRef& v : globals)
        byName[v->name] = v;
    // Each count is 0 or 1, so the sum of 5 means that all five names are present. This guards the
    // lookups below, since operator[] would otherwise add an empty reference.
    ASSERT_EQ(byName.count("g_loop") + byName.count("g_ptrloop") + byName.count("g_arrloop") + byName.count("g_big") +
                  byName.count("g_hugep"),
              5u);

    // A typedef that leads back to itself never reaches a real type, so the search for one has to
    // give up and report an unknown type.
    EXPECT_EQ(byName["g_loop"]->typeName, "unknown_type");
    EXPECT_EQ(byName["g_loop"]->valueText, "(unknown value class) ");
    // Finding the text at position 0 makes this a test of how the name begins. How many levels are
    // spelled out before the chain is cut stays open.
    EXPECT_EQ(byName["g_ptrloop"]->typeName.rfind("unknown_type * *", 0), 0u) << byName["g_ptrloop"]->typeName;
    // There is no result to check: the point is that expanding a pointer to its own type returns.
    vars().ExpandNode(*byName["g_ptrloop"], false);
    EXPECT_EQ(byName["g_arrloop"]->typeName.rfind("unknown_type [2] [2]", 0), 0u) << byName["g_arrloop"]->typeName;

    // 2^28 characters: the first thousand elements, then a line that says what follows.
    VariableInfo& bigArray = *byName["g_big"];
    EXPECT_EQ(bigArray.typeName, "char [268435456]");
    // The image gives the highest index, 0x0FFFFFFF, so the count is one more: 268435456.
    EXPECT_EQ(bigArray.elementCount, uint64_t(1) << 28);
    EXPECT_NE(bigArray.valueText.find("\"hi\""), std::string::npos) << bigArray.valueText;
    vars().ExpandNode(bigArray, false);
    // A chunk is 1000 elements, and one message entry follows them. It counts what is left:
    // 268435456 - 1000 = 268434456.
    ASSERT_EQ(bigArray.children.size(), Variables::kElementChunk + 1);
    EXPECT_EQ(bigArray.children[1]->name, "g_big[1]");
    EXPECT_EQ(bigArray.children[1]->value, uint64_t('i'));
    EXPECT_TRUE(bigArray.children.back()->isMessage);
    EXPECT_EQ(bigArray.children.back()->name, "(268434456 more elements from g_big[1000])");
    // The next chunk takes the place of the message entry and a new one is added at the end. That
    // is why index 1000, where the message stood, is an element afterwards.
    vars().ExpandMoreElements(bigArray, false);
    ASSERT_EQ(bigArray.children.size(), 2 * Variables::kElementChunk + 1);
    EXPECT_EQ(bigArray.children[1000]->name, "g_big[1000]");
    EXPECT_EQ(bigArray.children[1000]->GetAddress(), 0x100u + 1000);

    // 65536 x 65536 integers behind a pointer: 2^32 elements, counted without wrapping to 0.
    VariableInfo& pointer = *byName["g_hugep"];
    EXPECT_EQ(pointer.typeName, "int [65536][65536] *");
    vars().ExpandNode(pointer, false);
    // Expanding a pointer yields one child, the object it points to. The array's elements appear
    // when that child is expanded in turn.
    ASSERT_EQ(pointer.children.size(), 1u);
    VariableInfo& huge = *pointer.children[0];
    EXPECT_EQ(huge.elementCount, uint64_t(1) << 32);
    vars().ExpandNode(huge, false);
    ASSERT_EQ(huge.children.size(), Variables::kElementChunk + 1);
    EXPECT_EQ(huge.children[999]->name, "*g_hugep[0][999]");
    // The elements of both dimensions form one flat list, so index 999 is still in row 0. The
    // pointer itself reads as 0 here, which leaves 999 * 4 as the address.
    EXPECT_EQ(huge.children[999]->GetAddress(), 999u * 4);
}

// Expanding an array of huge scalars reads its elements one by one (the thousand elements of
// one chunk are 1 GiB, far past any block the variable views read ahead in one piece), and each
// value text stays short.
TEST_F(VariablesTest, ArraysOfHugeScalarsStayBounded)
{
    debugger_test::ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(LoadHostileImage(*engine, dir));
    VariableList globals;
    engine->GetGlobalVariables(view, globals, false, 0x4000);
    VariableRef wide;
    for (const VariableRef& v : globals)
        if (v->name == "g_wide")
            wide = v;
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->typeName, "wide_t [2000]");
    // The peak is taken right before and right after the expansion. Since it never falls, memory
    // that was claimed and released in between is counted too.
    struct rusage before = {};
    getrusage(RUSAGE_SELF, &before);
    vars().ExpandNode(*wide, false);
    struct rusage after = {};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(wide->children.size(), Variables::kElementChunk + 1);
    // Element 1 starts 1 MiB after the array, far outside the target's 64 KiB. It still gets its
    // entry and the right address.
    EXPECT_EQ(wide->children[1]->GetAddress(), 0x200u + 0x100000);
    // Of 2000 elements the first 1000 are listed, so 1000 remain.
    EXPECT_EQ(wide->children.back()->name, "(1000 more elements from g_wide[1000])");
    // A value of a scalar that wide is shown in the digits of a 64-bit view, not padded to its
    // two million hex digits.
    vars().FormatValue(*wide->children[1]);
    EXPECT_LT(wide->children[1]->valueText.size(), 64u) << wide->children[1]->valueText.substr(0, 80);
    // ru_maxrss is in KiB: the peak grew by far less than the chunk's 1 GiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
}

} // namespace

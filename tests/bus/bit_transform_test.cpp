// The bit-transform language: its error reports, compiled form and inverse text, and random
// assignment texts evaluated against plain bit-by-bit integer arithmetic; and the transaction
// attribute transform built on it.
#include "bus/bit_transform.h"
#include "bus/transaction_attribute_transform.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace {

// The tests parse assignment texts into terms, set symbol values by index, call evaluate() and
// compare the results with worked numbers or with a separate model. This function gives most
// BitTransform tests their symbol table. The order of the add calls fixes each index in values:
// ExtendedID is 0, MasterID 1, MPAM_PARTID 2, MPAM_PMG 3, MPAM_SP 4 and MPAM_NS 5, so a symbol
// inserted in the middle would shift the numbers used further down. The later tests go through
// TransactionAttributeTransform, which packs fields into a MemoryAttributes with the forward
// transform and reads them back through the inverse one.
pv::BitTransform attributeSymbols()
{
    pv::BitTransform t("forward");
    t.addDestinationSymbol("ExtendedID", 64, 0);
    t.addDestinationSymbol("MasterID", 32, 0);
    t.addSourceSymbol("MPAM_PARTID", 16, 0);
    t.addSourceSymbol("MPAM_PMG", 8, 0);
    t.addSourceSymbol("MPAM_SP", 2, 0);
    t.addSourceSymbol("MPAM_NS", 1, 0);
    return t;
}

// The column counts from zero within the text. Both lines carry the same four-space indent, so the
// caret stands under the named character: column 16 of "ExtendedID[3:0]=Nope" is the N.
std::string marker(const std::string& text, size_t column)
{
    return "    " + text + "\n    " + std::string(column, ' ') + "^---HERE\n";
}

TEST(BitTransform, ErrorsAreReportedWithTheTextAndAMarkerAndNothingIsCompiled)
{
    struct Case
    {
        std::string text;
        std::string expected; // the start of the report
    };
    // The marker column differs by kind of error: the start of the assignment for width, overlap
    // and direction errors, and the offending bound or name otherwise. In the overlap row, bits 5
    // and 4 are written twice and column 31 is the start of the second assignment. The constant 17
    // needs five bits, so it is refused for a four-bit field, while 5 is narrowed and accepted in
    // the next test.
    const Case cases[] = {
        {"ExtendedID[3:0]=17",
         "Bitwidth on either side of assignment are different:-\n    left side's bit width is 4\n"
         "    right side's bit width is 64\n" + marker("ExtendedID[3:0]=17", 0)},
        {"ExtendedID[7:4]=MPAM_PMG[3:0], ExtendedID[5:0]=MPAM_PMG[5:0]",
         "Assignment alters bits that have already been altered:-\n" +
             marker("ExtendedID[7:4]=MPAM_PMG[3:0], ExtendedID[5:0]=MPAM_PMG[5:0]", 31)},
        {"MPAM_PMG=MasterID[7:0]", "Symbol cannot appear on the left-hand side of an assignment:-\n" +
                                       marker("MPAM_PMG=MasterID[7:0]", 0)},
        {"ExtendedID[64:0]=MPAM_PMG",
         "MSB is larger than width of symbol ExtendedID[63:0]:-\n" + marker("ExtendedID[64:0]=MPAM_PMG", 11)},
        {"ExtendedID[2:5]=MPAM_SP", "LSB is larger than the MSB:-\n" + marker("ExtendedID[2:5]=MPAM_SP", 13)},
        {"ExtendedID[MasterID]=MPAM_NS",
         "MSB expression has to be a numeric constant:-\n" + marker("ExtendedID[MasterID]=MPAM_NS", 11)},
        {"ExtendedID[3:0]=Nope", "Unrecognized symbol name:-\n" + marker("ExtendedID[3:0]=Nope", 16) +
                                     "Destination only symbols       : ExtendedID[63:0], MasterID[31:0]\n"
                                     "Source symbols                 : MPAM_PARTID[15:0], MPAM_PMG[7:0], "
                                     "MPAM_SP[1:0], MPAM_NS[0:0]\n"},
        {"ExtendedID[3:0]=5 ]", "Could not parse:-\n" + marker("ExtendedID[3:0]=5 ]", 18)},
        {"", "Expected a field name"},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh transform, so terms or symbols from an earlier row cannot affect
        // it.
        pv::BitTransform t = attributeSymbols();
        std::ostringstream errors;
        EXPECT_FALSE(t.parse(errors, c.text)) << c.text;
        // Only the start of the report is compared, so a row may leave out whatever follows, as
        // the row with the empty text does.
        EXPECT_EQ(errors.str().substr(0, c.expected.size()), c.expected) << c.text;
        // The row with the stray bracket checks its report only: a complete assignment precedes
        // the bracket, and no claim is made here about evaluate() after that failure.
        if (c.text.find(" ]") == std::string::npos) {
            // The value must be nonzero in its low bits. The sources are all zero, so a term left
            // behind for ExtendedID[3:0] would turn 0x1234 into 0x1230 and be noticed.
            t.values[0] = 0x1234;
            t.evaluate();
            EXPECT_EQ(t.values[0], 0x1234u) << "nothing compiled for " << c.text;
        }
    }
}

TEST(BitTransform, CompilesMasksAndShiftsWritesTheInverseAndPrintsItsCode)
{
    pv::BitTransform t = attributeSymbols();
    std::ostringstream errors;
    ASSERT_TRUE(t.parse(errors, "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS"))
        << errors.str();
    EXPECT_EQ(t.inverseText(), "MPAM_PMG=ExtendedID[62:55], MPAM_PARTID=ExtendedID[54:39], MPAM_NS=ExtendedID[38]");
    ASSERT_EQ(t.terms.size(), 3u);
    // The mask is held unshifted at bit 0 and the shift moves it to the destination, so the
    // one-bit MPAM_NS term has mask 1 and shift 38.
    EXPECT_EQ(t.terms[2].mask, 1u);
    EXPECT_EQ(t.terms[2].shift, 38);
    EXPECT_TRUE(t.symbolUsedAsSource(5));
    // Index 104 lies far beyond the six symbols; the query has to answer false for it.
    EXPECT_FALSE(t.symbolUsedAsSource(4 + 100));
    // The fields of 8, 16 and 1 bits lie side by side and cover bits 62 to 38, which are 25 ones
    // above 38 zeros.
    EXPECT_EQ(t.assignedBits(0), 0x7FFFFFC000000000ull);
    // Bits 63 and 0 lie outside every assigned field, so they show that evaluate() keeps the
    // destination bits it does not own.
    t.values[0] = 0x8000000000000001ull;
    t.values[2] = 0x1234;
    t.values[3] = 0x5A;
    t.values[5] = 1;
    t.evaluate();
    EXPECT_EQ(t.values[0], 0x8000000000000001ull | (0x5Aull << 55) | (0x1234ull << 39) | (1ull << 38));

    pv::BitTransform code = attributeSymbols();
    ASSERT_TRUE(code.parse(errors, "MasterID[9:8]=MPAM_SP, MasterID[0]=MPAM_NS"));
    std::ostringstream printed;
    code.printCode(printed);
    // The mask on the current value has zeros at the written bits 9, 8 and 0 and is as wide as the
    // symbol, 32 bits. A shift of zero is not printed.
    EXPECT_EQ(printed.str(),
              "            MasterID[31:0] = (current & 0b11111111_11111111_11111100_11111110)"
              " | ((MPAM_SP & 0b11) << 8) | ((MPAM_NS & 0b1))\n");
    std::ostringstream symbols;
    code.values[1] = 0x301;
    // Passing true adds the values, in hexadecimal padded to the symbol's width: eight digits for
    // 32 bits, one digit for two bits.
    code.printSymbols(symbols, true);
    EXPECT_EQ(symbols.str(),
              "Destination only symbols       : ExtendedID[63:0]=0x0000000000000000, MasterID[31:0]=0x00000301\n"
              "Source symbols                 : MPAM_PARTID[15:0]=0x0000, MPAM_PMG[7:0]=0x00, MPAM_SP[1:0]=0x0, "
              "MPAM_NS[0:0]=0x0\n");

    // A constant narrowed to the destination; another parse removes it again.
    pv::BitTransform constant = attributeSymbols();
    ASSERT_TRUE(constant.parse(errors, "ExtendedID[3:0]=5"));
    // The constant is kept as one more symbol beside the six declared ones. It is appended, so the
    // indices of the others stay valid.
    EXPECT_EQ(constant.symbols.size(), 7u);
    constant.values[0] = 0xF0;
    constant.evaluate();
    EXPECT_EQ(constant.values[0], 0xF5u);
    ASSERT_TRUE(constant.parse(errors, "ExtendedID[1:0]=MPAM_SP"));
    EXPECT_EQ(constant.symbols.size(), 6u);
}

TEST(BitTransform, SwappedSymbolsReadTheirOldValues)
{
    pv::BitTransform t;
    t.addSymbol("A", 16, 0x1234);
    t.addSymbol("B", 16, 0xABCD);
    std::ostringstream errors;
    // Both sources must be read before either destination is written. Done one after the other, A
    // would become 0xABCD and B would then read that back instead of 0x1234.
    ASSERT_TRUE(t.parse(errors, "A=B, B=A"));
    t.evaluate();
    EXPECT_EQ(t.values[0], 0xABCDu);
    EXPECT_EQ(t.values[1], 0x1234u);
}

// Random texts over random symbol widths against a bit-by-bit model written apart.
TEST(BitTransform, RandomAssignmentTextsEvaluateAsPlainIntegerArithmetic)
{
    // The seed is fixed, so a failing round comes up again on the next run.
    std::mt19937_64 random(20240601);
    for (int round = 0; round < 2000; ++round) {
        pv::BitTransform t;
        const unsigned destinations = 1 + random() % 3, sources = 1 + random() % 4;
        std::vector<unsigned> widths;
        for (unsigned i = 0; i < destinations + sources; ++i) {
            widths.push_back(1 + random() % 64);
            // Destinations are added first, so the number in a name is also the symbol's index in
            // widths and values.
            const std::string name = (i < destinations ? "D" : "S") + std::to_string(i);
            if (i < destinations)
                t.addDestinationSymbol(name, static_cast<uint8_t>(widths[i]), 0);
            else
                t.addSourceSymbol(name, static_cast<uint8_t>(widths[i]), 0);
        }
        struct Copy
        {
            unsigned d, dl, s, sl, width;
        };
        std::vector<Copy> copies;
        std::vector<uint64_t> taken(destinations, 0);
        std::string text;
        for (int k = 0, n = 1 + static_cast<int>(random() % 5); k < n; ++k) {
            const unsigned d = random() % destinations;
            const unsigned s = destinations + random() % sources;
            // The width is at most that of the narrower symbol, which keeps both moduli below at
            // least 1 and both slices inside their symbols. For widths 10 and 4 and a copy of 4
            // bits, dl ranges over 0 to 6 and sl is 0.
            const unsigned width = 1 + random() % std::min(widths[d], widths[s]);
            const unsigned dl = random() % (widths[d] - width + 1);
            const unsigned sl = random() % (widths[s] - width + 1);
            // The mask is built bit by bit because a shift by the whole width would be undefined
            // for a copy of 64 bits.
            uint64_t bits = 0;
            for (unsigned b = dl; b < dl + width; ++b)
                bits |= 1ull << b;
            // The first copy of a round is never skipped, since nothing is taken yet, so the text
            // handed to parse() is never empty.
            if (bits & taken[d])
                continue; // the language refuses overlapping writes; tested elsewhere
            taken[d] |= bits;
            copies.push_back({d, dl, s, sl, width});
            if (!text.empty())
                text += random() % 2 ? ", " : ",";
            text += "D" + std::to_string(d) + "[" + std::to_string(dl + width - 1) + ":" + std::to_string(dl) + "]=S" +
                    std::to_string(s) + "[" + std::to_string(sl + width - 1) + ":" + std::to_string(sl) + "]";
        }
        std::ostringstream errors;
        ASSERT_TRUE(t.parse(errors, text)) << text << "\n" << errors.str();
        std::vector<uint64_t> before;
        for (size_t i = 0; i < t.values.size(); ++i) {
            // Values are full 64-bit numbers even for narrower symbols, so bits above a symbol's
            // width are checked to stay as they were.
            t.values[i] = random();
            before.push_back(t.values[i]);
        }
        t.evaluate();
        std::vector<uint64_t> expected = before;
        for (const Copy& c : copies)
            for (unsigned b = 0; b < c.width; ++b) {
                // The model reads from the values before evaluation.
                const uint64_t bit = (before[c.s] >> (c.sl + b)) & 1u;
                expected[c.d] = (expected[c.d] & ~(1ull << (c.dl + b))) | (bit << (c.dl + b));
            }
        // The loop covers the sources too, which evaluate() must leave unchanged.
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(t.values[i], expected[i]) << text << " symbol " << i;
    }
}

TEST(BitTransform, RemoveRenameAndConflictReports)
{
    pv::BitTransform t = attributeSymbols();
    std::ostringstream errors;
    EXPECT_TRUE(t.renameSymbol("MasterID", "Requester", &errors));
    EXPECT_FALSE(t.renameSymbol("Requester", "ExtendedID", &errors));
    EXPECT_EQ(errors.str(), "Attempt to rename symbol:-\n    Requester\nto:-\n    ExtendedID\nfailed as:-\n"
                            "    - a symbol with the new name already exists.\n\n");
    // The stream collects every report, so it is emptied before the next exact comparison. The
    // comparison above also shows that the successful rename wrote nothing.
    errors.str("");
    EXPECT_FALSE(t.removeSymbol("Nothing", &errors));
    EXPECT_EQ(errors.str(), "Attempt to remove symbol:-\n    Nothing\nfailed as:-\n    - the symbol doesn't exist.\n");
    EXPECT_TRUE(t.removeSymbol("Requester", nullptr));
    EXPECT_FALSE(t.parse(errors, "Requester=MPAM_PMG"));

    pv::BitTransform a = attributeSymbols(), b = attributeSymbols();
    a.name = "mpe";
    b.name = "loader";
    ASSERT_TRUE(a.parse(errors, "ExtendedID[7:0]=MPAM_PMG"));
    ASSERT_TRUE(b.parse(errors, "ExtendedID[4]=MPAM_NS, MasterID[7:0]=MPAM_PMG"));
    std::ostringstream conflicts;
    // Bit 4 of ExtendedID is written by both transforms. The MasterID bits are written by loader
    // alone and are not reported.
    EXPECT_TRUE(pv::BitTransform::checkDestinationConflicts(conflicts, {&a, &b}));
    EXPECT_EQ(conflicts.str(), "ExtendedID has bit 4 set by loader.\n"
                               "However, this conflicts with some/all bits set by other transforms:-\n"
                               "    mpe conflicts on bit 4\n"
                               "loader is:-\n    ExtendedID[4]=MPAM_NS, MasterID[7:0]=MPAM_PMG\n"
                               "mpe is:-\n    ExtendedID[7:0]=MPAM_PMG\n");
    std::ostringstream sources;
    // A null filter counts all destinations of a transform, so the two uses of MPAM_PMG bits 7 to
    // 0 collide although they go to different destinations.
    EXPECT_TRUE(pv::BitTransform::checkSourceConflicts(sources, {{&a, nullptr}, {&b, nullptr}}));
    EXPECT_EQ(sources.str(), "Conflicts found. Some bits of the rhs symbols are used\nby more than one transform:\n"
                             "ExtendedID in transform mpe uses bits 7-0 from MPAM_PMG\n"
                             "MasterID in transform loader uses bits 7-0 from MPAM_PMG\n");
    const std::set<std::string> onlyExtended{"ExtendedID"};
    std::ostringstream none;
    // With loader limited to ExtendedID, its use of MPAM_PMG for MasterID no longer counts. What
    // remains is MPAM_NS, which mpe does not read.
    EXPECT_FALSE(pv::BitTransform::checkSourceConflicts(none, {{&a, nullptr}, {&b, &onlyExtended}}));
}

const char* const kMpamText = "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS";

TEST(TransactionAttributeTransform, PacksAndUnpacksMpamAndMecid)
{
    pv::TransactionAttributeTransform t;
    t.parse(kMpamText, "output_attributes", "example", true);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.warnings, "MPAM_NS is deprecated when RME is in use. Should use MPAM_SP\n");
    EXPECT_EQ(t.reverse->source_text,
              "MPAM_PMG=ExtendedID[62:55], MPAM_PARTID=ExtendedID[54:39], MPAM_NS=ExtendedID[38]");
    pv::MemoryAttributes a;
    // Bits 63, 1 and 0 are outside the mapped range 62 to 38 and must survive the packing.
    a.extendedId = 0x8000000000000003ull;
    t.applyForward(a, {0x1234, 0x5A, 1}, 0);
    EXPECT_EQ(a.extendedId, 0x8000000000000003ull | (0x5Aull << 55) | (0x1234ull << 39) | (1ull << 38));
    t.rme = false;
    const pv::TransactionAttributeTransform::mpam_t m = t.mpam(a);
    EXPECT_EQ(m.partid, 0x1234u);
    EXPECT_EQ(m.pmg, 0x5Au);
    EXPECT_EQ(m.space, 1u);

    pv::TransactionAttributeTransform e;
    // The two bits of MPAM_SP are mapped singly and in reverse order, so a value of 2 sets bit 37
    // and not bit 38. The inverse has to put them together again.
    e.parse("ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_SP[0], "
            "ExtendedID[37]=MPAM_SP[1], ExtendedID[36:21]=MECID",
            "output_attributes", "example", true);
    ASSERT_TRUE(e.isValid());
    EXPECT_EQ(e.warnings, "");
    pv::MemoryAttributes withMecid;
    withMecid.extendedId = 0xABull << 21;
    EXPECT_EQ(e.mecid(withMecid), 0xABu);
    std::ostringstream check;
    // The mask checks pass because the text carries all 16 bits of MECID and of MPAM_PARTID, all 8
    // of MPAM_PMG and both of MPAM_SP.
    EXPECT_TRUE(e.checkMecidMask(check, 16));
    EXPECT_TRUE(e.checkMpamMask(check, 0xffff, 255, 3));

    // The user flags word keeps its payload kind above the 32 transformed bits.
    pv::TransactionAttributeTransform flags;
    flags.parse("UserFlags[15:0]=MECID, ExtendedID[0]=MPAM_NS", "p", "h", false);
    ASSERT_TRUE(flags.isValid());
    pv::MemoryAttributes u;
    u.setPayloadKind(pv::PayloadFarAtomic);
    flags.applyForward(u, {}, 0xBEEF);
    EXPECT_EQ(u.userFlags(), 0xBEEFu);
    EXPECT_EQ(u.payloadKind(), uint32_t(pv::PayloadFarAtomic));
}

TEST(TransactionAttributeTransform, RefusesBadTextsAndInsufficientMasksWithReadableReasons)
{
    pv::TransactionAttributeTransform t;
    t.parse("ExtendedID[3:0]=Colour", "output_attributes", "Example: ExtendedID[15:0]=MECID", false);
    EXPECT_FALSE(t.isValid());
    std::ostringstream errors;
    EXPECT_TRUE(t.printErrors(errors));
    // Searching backwards from position 0 can match only there, so this tests that the report
    // starts with the parameter's name.
    EXPECT_EQ(errors.str().rfind("output_attributes: Unrecognized symbol name:-\n", 0), 0u);
    EXPECT_NE(errors.str().find("Example: ExtendedID[15:0]=MECID\n"), std::string::npos);
    pv::MemoryAttributes a;
    a.extendedId = 5;
    // A transform that failed to parse must act as none: the attributes keep their value and the
    // MECID reads as 0.
    t.applyForward(a, {1, 2, 1}, 3);
    EXPECT_EQ(a.extendedId, 5u);
    EXPECT_EQ(t.mecid(a), 0u);

    pv::TransactionAttributeTransform wide;
    // Widths must agree exactly: the 32-bit MasterID cannot take the 16-bit MPAM_PARTID until a
    // slice of 16 bits is named. The upper half then keeps its 0xFFFF.
    wide.parse("MasterID=MPAM_PARTID", "p", "h", false);
    EXPECT_FALSE(wide.isValid());
    pv::TransactionAttributeTransform narrow;
    narrow.parse("MasterID[15:0]=MPAM_PARTID", "p", "h", false);
    EXPECT_TRUE(narrow.isValid());
    a.masterId = 0xFFFF0000;
    narrow.applyForward(a, {0x1234, 0, 0}, 0);
    EXPECT_EQ(a.masterId, 0xFFFF1234u);

    pv::TransactionAttributeTransform part;
    // Mapping part of a field is a valid text, and only the mask check finds it too narrow: eight
    // bits give 0x00ff where a 16-bit MECID needs 0xffff.
    part.parse("ExtendedID[28:21]=MECID[7:0], ExtendedID[0]=MPAM_NS", "p", "h", false);
    ASSERT_TRUE(part.isValid());
    std::ostringstream mask;
    EXPECT_FALSE(part.checkMecidMask(mask, 16));
    EXPECT_EQ(mask.str(), "Transform mask for MECID is invalid\nMECID Available Mask: 0x00ff Required Mask: 0xffff\n");

    pv::TransactionAttributeTransform empty;
    // White space alone yields no valid transform, but the warning about the unset symbol is still
    // given.
    empty.parse("  \t\n", "p", "h", false);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.warnings, "MPAM_NS (or MPAM_SP for RME) should be set\n");
}

} // namespace

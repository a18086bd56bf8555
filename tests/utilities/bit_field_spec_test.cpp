/*
 * Checks the parser of field assignments such as "a[3:0]=b" by parsing a text, printing the result
 * back and comparing it with a literal. parseList gathers the result, the list, the error text and
 * the printed form in one Parsed, which the two table-driven tests read; the last test calls the
 * scanner and the parser directly. Field parts are offsets into the parsed text, so printing or
 * cutting one out needs that same text again.
 */
#include "framework/params/bit_field_spec.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Parsed {
    mn::ParseResult result;
    std::vector<mn::FieldAssignment> list;
    std::string errors;
    std::string printed;
};

// Prints the list even after a failed parse, since assignments read before the error stay in it:
// "a=b," fails yet leaves one.
Parsed parseList(const std::string& text) {
    Parsed p;
    std::ostringstream err, out;
    p.result = mn::parseFieldAssignmentList(err, text, p.list);
    mn::printFieldAssignmentList(out, p.list, text);
    p.errors = err.str();
    p.printed = out.str();
    return p;
}

std::string partText(const std::string& text, const mn::FieldPart& part) {
    return part.present ? text.substr(part.start, part.length) : "<absent>";
}

}  // namespace

TEST(BitFieldSpec, AcceptedLists) {
    struct Case {
        const char* text;
        size_t count;
        const char* printed;
        uint64_t next;
    } cases[] = {
        {"addr[11:4]=mask[7:0]", 1, "addr[0x000000000000000b:0x0000000000000004]=mask[0x0000000000000007:0x0000000000000000]",
         mn::npos},
        {"a[ 3 : 0 ]=b , c = d", 2, "a[0x0000000000000003:0x0000000000000000]=b, c=d", mn::npos},
        {"a[width-1:0]=b", 1, "a[width-1:0x0000000000000000]=b", mn::npos},
        {"a[x[2]:0]=b", 1, "a[x[2]:0x0000000000000000]=b", mn::npos},
        {"a[3 4:0]=b", 1, "a[0x0000000000000003:0x0000000000000000]=b", mn::npos},
        {"a=b c", 1, "a=b", 4},
        {"a=b;c", 1, "a=b;c", mn::npos},
        {"7=0x10[a:b:c]", 1, "0x0000000000000007=0x0000000000000010[a:b:c]", mn::npos},
        {"a[5]=b", 1, "a[0x0000000000000005]=b", mn::npos},
    };
    // A part that reads as a number prints as 16 hex digits, other text as written. next is npos
    // once the text is used up; "a=b c" still succeeds, with next 4, the index of c.
    for (const Case& c : cases) {
        Parsed p = parseList(c.text);
        EXPECT_TRUE(p.result.ok) << c.text << "\n" << p.errors;
        EXPECT_EQ(p.list.size(), c.count) << c.text;
        EXPECT_EQ(p.printed, c.printed) << c.text;
        EXPECT_EQ(p.result.next, c.next) << c.text;
        EXPECT_EQ(p.errors, "") << c.text;
    }
    Parsed p = parseList("a[width-1:0]=b");
    const mn::FieldSpec& left = p.list.at(0).left;
    EXPECT_EQ(partText("a[width-1:0]=b", left.msb), "width-1");
    // width-1 is present but has no numeric value, so valid is false here and true for the lsb 0.
    EXPECT_FALSE(left.msb.valid);
    EXPECT_TRUE(left.lsb.valid);
    Parsed q = parseList("a[ 3 : 0 ]=b , c = d");
    EXPECT_EQ(partText("a[ 3 : 0 ]=b , c = d", q.list.at(0).left.msb), "3");
    EXPECT_FALSE(q.list.at(1).left.msb.present);
}

TEST(BitFieldSpec, ErrorsAreMarkedWithACaret) {
    struct Case {
        const char* text;
        const char* message;
        uint64_t caret;
        size_t kept;
    } cases[] = {
        {"a[3", "Expected ']'", 3, 0},
        {"[3:0]=b", "Expected a field name", 0, 0},
        {"a[:0]=b", "Field's MSB expression should be non-zero in length", 2, 0},
        {"a[3:]=b", "Field's LSB expression should be non-zero in length", 4, 0},
        {"a[3:0]", "Expected '=' but found end of string!", 6, 0},
        {"a[3:0] b", "Expected '='", 7, 0},
        {"a=b,", "Expected a field name", 4, 1},
        {"a=b, c=d, =e", "Expected a field name", 10, 2},
        {"", "Expected a field name", 0, 0},
        {"a[", "Expected ']'", 2, 0},
    };
    for (const Case& c : cases) {
        Parsed p = parseList(c.text);
        std::string text = c.text;
        // Text and caret line are both indented by four, so the caret falls under the offending
        // character: 7 for "a[3:0] b" puts it below b.
        std::string expected = std::string(c.message) + ":-\n    " + text + "\n    " + std::string(c.caret, ' ') + "^-- HERE\n";
        EXPECT_FALSE(p.result.ok) << text;
        EXPECT_EQ(p.errors, expected) << text;
        // An error at the very end has no character to point at, so next is npos: "a[3" has caret
        // 3 and length 3.
        EXPECT_EQ(p.result.next, c.caret == text.size() ? mn::npos : c.caret) << text;
        EXPECT_EQ(p.list.size(), c.kept) << text;
    }
}

TEST(BitFieldSpec, ScanDebugFormAndRanges) {
    std::string text = "reg[ 0x1f : lo ] rest";
    mn::FieldSpecScan s = mn::scanFieldSpec(text);
    std::ostringstream os;
    mn::printFieldSpecScan(os, s, text);
    EXPECT_EQ(os.str(), "bitspec: field:reg msb:0x1f(0x000000000000001f) lsb:lo trailing:rest");
    mn::FieldSpecScan open = mn::scanFieldSpec("x[1:");
    std::ostringstream os2;
    mn::printFieldSpecScan(os2, open, "x[1:");
    EXPECT_EQ(os2.str(), "mismatched: field:x msb:1(0x0000000000000001) lsb:(null)");
    // A sub-range ends where the caller says, not at the end of the string.
    std::string two = "a=b,c=d";
    std::vector<mn::FieldAssignment> list;
    std::ostringstream err;
    // The range [0, 3) covers "a=b" and stops before the comma, so next is 3 rather than npos.
    mn::ParseResult r = mn::parseFieldAssignmentList(err, two, list, 0, 3);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.next, 3u);
    EXPECT_EQ(list.size(), 1u);
}

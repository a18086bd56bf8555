// Call-frame information: hand-made sections for the decoding rules, and the register rules at
// every address of every frame description of real images against readelf's interpretation.

#include "loader_test_support.h"
#include "loaders/debuginfo/dwarf_call_frame_info_db.h"

#include <functional>

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;
using DB = DWARFCallFrameInfoDB;

// Little-endian .debug_frame with one CIE (code 1, data -4, ra 8, given initial instructions)
// and one FDE at 0x1000 of length 0x100 with the given instructions.
std::string frameSection(const std::string& cieInstructions, const std::string& fdeInstructions,
                         uint32_t ciePointer = 0) {
    auto u32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    std::string cieBody = u32(0xFFFFFFFF) + std::string("\x01\x00\x01\x7C\x08", 5) + cieInstructions;
    std::string fdeBody = u32(ciePointer) + u32(0x1000) + u32(0x100) + fdeInstructions;
    return u32(uint32_t(cieBody.size())) + cieBody + u32(uint32_t(fdeBody.size())) + fdeBody;
}

struct Row {
    bool found = false;
    int32_t cfaRegister = 0, cfaOffset = 0, ra = 0;
    DB::RuleTable rules;
};

Row rowAt(const DB& db, uint64_t address) {
    Row row;
    row.found = db.GetRegisterRules(address, row.cfaRegister, row.cfaOffset, row.ra, row.rules);
    return row;
}

DB load(const std::string& section, std::function<void(DB&)> setup = nullptr) {
    DB db;
    if (setup) setup(db);
    db.LoadDWARF(reinterpret_cast<const unsigned char*>(section.data()),
                 static_cast<uint32_t>(section.size()), false, 4);
    return db;
}

TEST(CallFrameInfo, LoadingAndItsMessages) {
    testing::internal::CaptureStderr();
    DB tiny = load(std::string(7, '\0'));
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("FDE list is empty"), std::string::npos);
    EXPECT_NE(messages.find("CIE list is empty"), std::string::npos);

    testing::internal::CaptureStderr();
    DB orphan = load(frameSection("\x0C\x07\x08", "", 0x40));
    messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages, "DWARFCallFrameInfoDB::LoadDWARF: FDE entry 0 is pointing to invalid address "
                        "0x00000040\n");
    ASSERT_EQ(orphan.GetFDEs().size(), 1u);
    EXPECT_EQ(orphan.GetFDEs()[0].cieIndex, 0u);

    // A length that reaches beyond the section stops silently; earlier entries stay.
    std::string section = frameSection("\x0C\x07\x08", "");
    section += std::string("\xFF\xFF\x00\x00\x01\x02\x03\x04", 8);
    testing::internal::CaptureStderr();
    DB stopped = load(section);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stopped.GetCIEs().size(), 1u);
    EXPECT_EQ(stopped.GetFDEs().size(), 1u);
    EXPECT_EQ(stopped.GetCIEs()[0].dataAlignmentFactor, -4);
    EXPECT_EQ(stopped.GetFDEs()[0].lastAddress, 0x10FFu);
}

TEST(CallFrameInfo, RowsFollowTheLocation) {
    // CIE: def_cfa r7 ofs 8; FDE: advance 4, def_cfa_offset 16.
    DB db = load(frameSection("\x0C\x07\x08", "\x44\x0E\x10"));
    EXPECT_EQ(rowAt(db, 0x1000).cfaOffset, 8);
    EXPECT_EQ(rowAt(db, 0x1003).cfaOffset, 8);
    EXPECT_EQ(rowAt(db, 0x1004).cfaOffset, 16);
    EXPECT_EQ(rowAt(db, 0x10FF).cfaOffset, 16);
    EXPECT_EQ(rowAt(db, 0x10FF).ra, 8);
    EXPECT_FALSE(rowAt(db, 0x1100).found);
    EXPECT_FALSE(rowAt(db, 0xFFF).found);
    DB factored = load(frameSection("\x0C\x07\x08", "\x44\x0E\x10"),
                       [](DB& d) { d.factoredDefCfaOffset = true; });
    EXPECT_EQ(rowAt(factored, 0x1004).cfaOffset, 64);  // -(16 x -4)
}

TEST(CallFrameInfo, RuleTableOperations) {
    // r40 at cfa-8 grows the table; restore of r5 (never mentioned) leaves it unspecified;
    // a register number beyond the limit is ignored.
    std::string fde = std::string("\x05\x28\x02", 3) + "\xC5" + "\x07\x90\x7F" /* undefined r16272 */;
    DB db = load(frameSection("\x0C\x07\x08\x83\x01", fde));
    Row row = rowAt(db, 0x1000);
    ASSERT_EQ(row.rules.size(), 41u);
    EXPECT_EQ(row.rules[3].kind, DB::DW_CFA_RR_offset);
    EXPECT_EQ(row.rules[3].operand, -4);
    EXPECT_EQ(row.rules[40].kind, DB::DW_CFA_RR_offset);
    EXPECT_EQ(row.rules[40].operand, -8);
    EXPECT_EQ(row.rules[5].kind, DB::DW_CFA_RR_unspecified);
    EXPECT_EQ(row.rules[39].kind, DB::DW_CFA_RR_unspecified);

    // Restore brings back the CIE's rule.
    DB restored = load(frameSection("\x0C\x07\x08\x83\x01", "\x83\x05\xC3"));
    EXPECT_EQ(rowAt(restored, 0x1000).rules[3].operand, -4);
}

TEST(CallFrameInfo, RememberAndRestoreState) {
    // remember; r3 at cfa-12, cfa offset 32; restore.
    std::string fde = "\x0A\x83\x03\x0E\x20\x0B";
    DB keep = load(frameSection("\x0C\x07\x08", fde));
    Row row = rowAt(keep, 0x1000);
    EXPECT_LE(row.rules.size(), 3u);
    EXPECT_EQ(row.cfaOffset, 32);
    DB full = load(frameSection("\x0C\x07\x08", fde), [](DB& d) { d.restoreCfaOnRestoreState = true; });
    EXPECT_EQ(rowAt(full, 0x1000).cfaOffset, 8);
    // An empty stack: nothing; a remember in the CIE is not visible in the FDE.
    DB separate = load(frameSection("\x0C\x07\x08\x0A\x0E\x30", "\x0B"),
                       [](DB& d) { d.restoreCfaOnRestoreState = true; });
    EXPECT_EQ(rowAt(separate, 0x1000).cfaOffset, 48);
}

TEST(CallFrameInfo, SignedCfaOffsetsFollowTheStandard) {
    struct Case {
        std::string fde;
        bool negated, absolute;
        int32_t offset;
    } cases[] = {
        {"\x12\x07\x02", false, false, -8},   // 2 x -4
        {"\x12\x07\x7E", false, false, 8},    // -2 x -4
        {"\x12\x07\x02", true, false, 8},
        {"\x12\x07\x7E", true, false, -8},
        {"\x12\x07\x7E", true, true, 8},
        {"\x13\x7E", false, false, 8},
    };
    for (const Case& c : cases) {
        DB db = load(frameSection("\x0C\x07\x08", c.fde), [&](DB& d) {
            d.negatedSfCfaOffset = c.negated;
            d.absoluteSfCfaOffset = c.absolute;
        });
        EXPECT_EQ(rowAt(db, 0x1000).cfaOffset, c.offset);
    }
}

// The call stack sets the producer's quirks by these names; each must reach the row.
TEST(CallFrameInfo, ProducerSettingsByTheirCallStackNames) {
    struct Case {
        const char* what;
        std::string fde;
        bool negate, restore, absolute, negatedSf;
        int32_t offset;
    } cases[] = {
        {"def_cfa_offset plain", "\x0E\x10", false, false, false, false, 16},
        {"def_cfa_offset negated", "\x0E\x10", true, false, false, false, 64},
        {"def_cfa negated", "\x0C\x06\x04", true, false, false, false, 16},
        {"restore_state keeps the frame address", "\x0A\x0E\x20\x0B", false, false, false, false, 32},
        {"restore_state with the frame address", "\x0A\x0E\x20\x0B", false, true, false, false, 8},
        // Non-negative whichever way the producer signs the offset.
        {"def_cfa_sf 2, absolute", "\x12\x07\x02", false, false, true, false, 8},
        {"def_cfa_sf -2, absolute", "\x12\x07\x7E", false, false, true, false, 8},
        {"def_cfa_offset_sf 2, absolute", "\x13\x02", false, false, true, false, 8},
        {"def_cfa_sf 2, negated and absolute", "\x12\x07\x02", false, false, true, true, 8},
        {"def_cfa_sf -2, negated and absolute", "\x12\x07\x7E", false, false, true, true, 8},
        {"def_cfa_sf 0, absolute", "\x12\x07\x00", false, false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DB db = load(frameSection("\x0C\x07\x08", c.fde), [&](DB& d) {
            d.negateCfaOffset() = c.negate;
            d.restoreCfaWithState() = c.restore;
            d.absoluteSignedCfaOffset() = c.absolute;
            d.negatedSfCfaOffset = c.negatedSf;
        });
        int32_t reg = -1, offset = -1, ra = -1;
        DB::RuleTable rules;
        ASSERT_TRUE(db.GetFrameRules(0x10FF, reg, offset, ra, rules));
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(ra, 8);
        EXPECT_FALSE(db.GetFrameRules(0x1100, reg, offset, ra, rules));
    }
}

TEST(CallFrameInfo, UnknownOpcodesWarnAndContinue) {
    DB db = load(frameSection("\x0C\x07\x08", "\x2E\x0E\x18"));
    testing::internal::CaptureStderr();
    Row row = rowAt(db, 0x1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DWARFCallFrameInfoDB::ExecuteCallFrameInstructions: warning: unknown call frame "
              "instruction 0x2E ignored\n");
    EXPECT_EQ(row.cfaOffset, 24);
}

struct FrameImage {
    const char* name;
    const char* build;  // $D scratch folder, $S data folder, $O image
    const char* tools;
    bool bigEndian;
    int addressSize;
    std::vector<const char*> registerNames;  // index = DWARF number; others read as rN
};

const char kFunctions[] =
    "int g(int);\n"
    "int leaf(int x) { return x * 7 + 1; }\n"
    "int early(int x) { if (x < 0) return g(x); int s = 0; for (int i = 0; i < x; ++i) s += g(i); return s; }\n"
    "int frame(int n) { volatile char buffer[n + 1]; buffer[0] = 1; return g(buffer[0]) + early(n); }\n"
    "int g(int x) { return x + 1; }\n"
    "void _start(void) { for (;;) frame(leaf(3)); }\n";

void PrintTo(const FrameImage& kind, std::ostream* os) { *os << kind.name; }

class FrameImages : public ::testing::TestWithParam<FrameImage> {};

TEST_P(FrameImages, RulesAtEveryAddressMatchReadelf) {
    const FrameImage& kind = GetParam();
    std::string dir = makeScratchDir();
    writeFile(dir + "/f.c", kFunctions);
    std::string image = dir + "/image.elf";
    std::string command = kind.build;
    for (auto [from, to] : {std::pair<std::string, std::string>{"$D", dir}, {"$S", dataPath("")}, {"$O", image}}) {
        for (size_t at = command.find(from); at != std::string::npos; at = command.find(from)) {
            command.replace(at, from.size(), to);
        }
    }
    CommandResult built = run(command + " 2>&1");
    ASSERT_EQ(built.status, 0) << command << "\n" << built.output;
    std::string sectionPath = dir + "/frame.bin";
    ASSERT_EQ(run(std::string(kind.tools) + "objcopy --dump-section .debug_frame='" + sectionPath +
                  "' '" + image + "' '" + dir + "/scratch.o'").status, 0);
    std::string section = readFile(sectionPath);
    ASSERT_FALSE(section.empty());

    DB db;
    // The producers restore the whole row, frame address included.
    db.restoreCfaOnRestoreState = true;
    db.LoadDWARF(reinterpret_cast<const unsigned char*>(section.data()),
                 static_cast<uint32_t>(section.size()), kind.bigEndian, kind.addressSize);

    std::map<std::string, int> numberOf;
    for (size_t i = 0; i < kind.registerNames.size(); ++i) numberOf[kind.registerNames[i]] = int(i);
    auto registerNumber = [&](const std::string& name) {
        auto found = numberOf.find(name);
        if (found != numberOf.end()) return found->second;
        return name.size() > 1 && name[0] == 'r' ? std::stoi(name.substr(1)) : -1;
    };

    std::vector<ReadelfFde> frames = readelfFrames(image);
    ASSERT_GE(frames.size(), 2u);
    size_t checkedRows = 0;
    for (const ReadelfFde& fde : frames) {
        for (uint64_t address = fde.low; address < fde.high; ++address) {
            const ReadelfRow* expected = nullptr;
            for (const ReadelfRow& r : fde.rows) {
                if (r.location <= address) expected = &r;
            }
            ASSERT_NE(expected, nullptr);
            Row row = rowAt(db, address);
            ASSERT_TRUE(row.found) << std::hex << address;
            size_t plus = expected->cfa.find_first_of("+-");
            EXPECT_EQ(row.cfaRegister, registerNumber(expected->cfa.substr(0, plus))) << std::hex << address;
            EXPECT_EQ(row.cfaOffset, std::stoi(expected->cfa.substr(plus))) << std::hex << address;
            for (const auto& [column, cell] : expected->cells) {
                int reg = column == "ra" ? row.ra : registerNumber(column);
                ASSERT_GE(reg, 0) << column;
                DB::RegisterRule rule;
                if (size_t(reg) < row.rules.size()) rule = row.rules[reg];
                std::string mine;
                switch (rule.kind) {
                case DB::DW_CFA_RR_undefined:
                case DB::DW_CFA_RR_unspecified: mine = "u"; break;
                case DB::DW_CFA_RR_same_value: mine = "s"; break;
                case DB::DW_CFA_RR_offset: mine = "c" + std::to_string(rule.operand); break;
                case DB::DW_CFA_RR_register:
                    mine = rule.operand < int(kind.registerNames.size())
                               ? kind.registerNames[rule.operand]
                               : "r" + std::to_string(rule.operand);
                    break;
                }
                EXPECT_EQ(mine, cell) << column << " at " << std::hex << address;
            }
            ++checkedRows;
        }
    }
    EXPECT_GT(checkedRows, 20u);
    removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Images, FrameImages,
    ::testing::Values(
        FrameImage{"x86_64", "gcc -O2 -g -fno-asynchronous-unwind-tables -nostdlib -static -no-pie -fno-pic -fno-omit-frame-pointer $D/f.c -o $O", "", false, 8,
                   {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8", "r9", "r10", "r11",
                    "r12", "r13", "r14", "r15", "rip"}},
        FrameImage{"x86_64_no_frame_pointer", "gcc -O2 -g -fno-asynchronous-unwind-tables -nostdlib -static -no-pie -fno-pic $D/f.c -o $O", "", false, 8,
                   {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8", "r9", "r10", "r11",
                    "r12", "r13", "r14", "r15", "rip"}},
        FrameImage{"i386", "gcc -m32 -O2 -g -fno-asynchronous-unwind-tables -nostdlib -static -no-pie -fno-pic $D/f.c -o $O", "", false, 4,
                   {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip"}},
        FrameImage{"mips_be", "mips-linux-gnu-as -EB $S/cfi_mips.s -o $O.o && mips-linux-gnu-ld -e f1 -Ttext 0x80001000 $O.o -o $O",
                   "mips-linux-gnu-", true, 4, {}}),
    [](const ::testing::TestParamInfo<FrameImage>& info) { return std::string(info.param.name); });

}  // namespace

// The program cores' disassembler against the bare-metal toolchain's objdump on the RISC-V test
// programs with their C library: every instruction objdump shows must come out at the same
// address with the same length, mnemonic and operand values. LLVM writes immediates in decimal
// and branch targets relative to the instruction; objdump writes hexadecimal for some and the
// absolute target, so operands are compared as values.
#include "outside/qelctmodel/program_disassembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qelct::ProgramDisassembler;
using qelct::RiscvDecoder;

std::string program(const char* name)
{
    return std::string(KT_BINARY_DIR) + "/tests/platform/programs/" + name + ".elf";
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    ::pclose(p);
    return out;
}

// The executable sections of a little-endian ELF64 image, by address.
std::map<uint64_t, std::vector<uint8_t>> codeSections(const std::string& path)
{
    std::map<uint64_t, std::vector<uint8_t>> sections;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t o) { return uint64_t(f[o]) | uint64_t(f[o + 1]) << 8; };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    auto u64 = [&](size_t o) { return u32(o) | u32(o + 4) << 32; };
    if (f.size() < 64 || std::memcmp(f.data(), "\x7f" "ELF\x02\x01", 6) != 0)
        return sections;
    const uint64_t shoff = u64(0x28), shentsize = u16(0x3A), shnum = u16(0x3C);
    for (uint64_t i = 0; i < shnum; ++i) {
        const size_t h = shoff + i * shentsize;
        if (h + 64 > f.size())
            break;
        const uint64_t type = u32(h + 4), flags = u64(h + 8), addr = u64(h + 0x10), off = u64(h + 0x18),
                       size = u64(h + 0x20);
        if (type == 1 && (flags & 4) && off + size <= f.size())
            sections[addr].assign(f.begin() + off, f.begin() + off + size);
    }
    return sections;
}

struct Collector : rezoza::ZumoDisassemblerCB
{
    struct Line
    {
        uint64_t address;
        std::string opcodes, text;
    };
    std::vector<Line> lines;
    std::map<uint32_t, std::string> modes;
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t mode, const char* name) override { modes[mode] = name; }
    void ReceiveSourceReference(rezoza::ZumoLocation_t, const char*, uint32_t) override {}
    void ReceiveDisassembly(rezoza::ZumoLocation_t a, const char* opcodes, const char* text) override
    {
        lines.push_back({a.addr, opcodes, text});
    }
};

ProgramDisassembler::Reader readerOf(const std::map<uint64_t, std::vector<uint8_t>>& memory)
{
    return [&memory](uint64_t address, uint8_t* bytes, uint32_t size) {
        for (uint32_t i = 0; i < size; ++i) {
            auto it = memory.upper_bound(address + i);
            if (it == memory.begin())
                return false;
            --it;
            if (address + i - it->first >= it->second.size())
                return false;
            bytes[i] = it->second[address + i - it->first];
        }
        return true;
    };
}

std::string trim(std::string s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    return s.substr(b);
}

std::vector<std::string> operandsOf(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        out.push_back(trim(item));
    return out;
}

bool number(const std::string& s, int base, int64_t& value)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    value = static_cast<int64_t>(std::strtoull(s.c_str(), &end, base));
    if (s[0] == '-')
        value = std::strtoll(s.c_str(), &end, base);
    return end && *end == 0;
}

// One operand of objdump (o) against one of ours (l) at pc; branch targets absolute against relative.
bool sameOperand(const std::string& o, const std::string& l, uint64_t pc, bool target)
{
    if (o == l)
        return true;
    int64_t a, b;
    if (target)
        return number(o, 16, a) && number(l, 10, b) && uint64_t(a) == pc + uint64_t(b);
    // imm(reg)
    const size_t po = o.find('('), pl = l.find('(');
    if (po != std::string::npos && pl != std::string::npos)
        return o.substr(po) == l.substr(pl) && sameOperand(o.substr(0, po), l.substr(0, pl), pc, false);
    return number(o, 0, a) && number(l, 0, b) && a == b;
}

bool isJump(const std::string& m)
{
    static const std::set<std::string> jumps = {"beq", "bne", "blt", "bge", "bltu", "bgeu", "jal",
                                                "c.j", "c.jal", "c.beqz", "c.bnez"};
    return jumps.count(m) != 0;
}

// Whether the host's LLVM library is mapped into this process.
bool llvmMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libLLVM") != std::string::npos)
            return true;
    return false;
}

// Runs in a process of its own (the death test's fresh copy of this program), so that no other
// test has loaded LLVM before; failures go to the standard error and the exit code.
void loadOnFirstDisassembly()
{
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what.c_str());
            ++failures;
        }
    };
    expect(!llvmMapped(), "LLVM mapped at the start");
    const std::map<uint64_t, std::vector<uint8_t>> memory = {{0x1000, {0x13, 0x05, 0x05, 0x00}}};
    // Made as the platform makes one per core; asked what a debugger asks before it disassembles.
    ProgramDisassembler d(readerOf(memory));
    Collector col;
    d.GetModeNames(&col);
    expect(col.modes.size() == 2 && d.GetModeCount() == 2, "two modes");
    expect(!llvmMapped(), "LLVM mapped by making a disassembler");

    // A decoder library that cannot be found: a clear text, nothing decoded, no crash, and the
    // message on the standard error once for the process.
    for (int i = 0; i < 2; ++i) {
        RiscvDecoder missing("libqelct_no_such_decoder.so");
        const uint8_t bytes[] = {0x13, 0x05, 0x05, 0x00};
        const qelct::DecodedInstruction insn = missing.decode(bytes, 4, 0x1000, RiscvDecoder::kCanonical);
        expect(!insn.valid && insn.length == 4, "missing library: no instruction of 4 bytes");
        expect(insn.text.find("no disassembly") != std::string::npos
                   && insn.text.find("libqelct_no_such_decoder.so") != std::string::npos,
               "missing library: text '" + insn.text + "'");
        expect(!missing.available(), "missing library: not available");
    }
    expect(!llvmMapped(), "LLVM mapped by a failed load");

    // The first disassembly loads it and decodes as before.
    rezoza::ZumoLocation_t next{0, 0};
    expect(d.GetDisassembly(&col, {0, 0x1000}, &next, RiscvDecoder::kCanonical, 1)
               == rezoza::ZUMO_DISASSEMBLER_STATUS_OK,
           "status of the first disassembly");
    expect(col.lines.size() == 1 && col.lines[0].text == "addi    a0, a0, 0",
           "first disassembly: '" + (col.lines.empty() ? std::string() : col.lines[0].text) + "'");
    expect(llvmMapped(), "LLVM not mapped after a disassembly");
    std::fprintf(stderr, "%d failures\n", failures);
    std::exit(failures == 0 ? 0 : 1);
}

// LLVM is mapped into the process only once something asks for a disassembly; a decoder library
// that cannot be loaded gives a clear text instead of an instruction and a one-line message.
TEST(ProgramDisassemblerTest, LoadsLlvmAtTheFirstDisassembly)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(loadOnFirstDisassembly(), testing::ExitedWithCode(0),
                "^Disassembly is not available: cannot load 'libqelct_no_such_decoder.so'[^\n]*\n0 failures\n$");
}

TEST(ProgramDisassemblerTest, AgreesWithObjdumpOnTheProgramsWithTheirCLibrary)
{
    const std::regex line(R"(^\s*([0-9a-f]+):\t([0-9a-f]+) *\t(\S+)\t?(.*)$)");
    size_t compared = 0;
    std::vector<std::string> mismatches;
    for (const char* name : {"hello", "compute", "traps", "sdfat", "ping", "debug"}) {
        const std::string elf = program(name);
        const auto memory = codeSections(elf);
        ASSERT_FALSE(memory.empty()) << elf;
        ProgramDisassembler disassembler(readerOf(memory));
        std::stringstream listing(run("riscv64-unknown-elf-objdump -d -M no-aliases '" + elf + "'"));
        std::string text;
        std::smatch m;
        while (std::getline(listing, text)) {
            if (!std::regex_match(text, m, line))
                continue;
            const uint64_t pc = std::strtoull(m[1].str().c_str(), nullptr, 16);
            const uint32_t length = static_cast<uint32_t>(m[2].length() / 2);
            std::string mnemonic = m[3], operands = m[4];
            const size_t comment = operands.find(" <");
            if (comment != std::string::npos)
                operands.erase(comment);
            const size_t hash = operands.find('#');
            if (hash != std::string::npos)
                operands.erase(hash);
            Collector c;
            rezoza::ZumoLocation_t at{0, pc}, next{0, 0};
            ASSERT_EQ(disassembler.GetDisassembly(&c, at, &next, RiscvDecoder::kCanonical, 1),
                      rezoza::ZUMO_DISASSEMBLER_STATUS_OK);
            ASSERT_EQ(c.lines.size(), 1u);
            ++compared;
            const std::string ours = c.lines[0].text;
            const size_t space = ours.find(' ');
            std::string ourMnemonic = ours.substr(0, space);
            std::string ourOperands = space == std::string::npos ? "" : trim(ours.substr(space));
            // The hint c.addi to zero goes by the name c.nop with its immediate.
            if (ourMnemonic == "c.nop" && !ourOperands.empty()) {
                ourMnemonic = "c.addi";
                ourOperands = "zero, " + ourOperands;
            }
            // objdump decodes for the extensions the image declares (rv64imac); the cores also have
            // F, D and the CSR instructions, so bytes objdump shows as data (strings beside code)
            // may decode here. They must take the same room, so the listing stays in step.
            // Data whose first halfword announces an encoding longer than 32 bits is no instruction
            // here, one halfword at a time.
            if (mnemonic == ".2byte" || mnemonic == ".4byte" || mnemonic == ".word" || mnemonic == ".insn") {
                const bool longer = ours == RiscvDecoder::notAnInstruction() && next.addr - pc == 2 &&
                                    (std::strtoul(m[2].str().c_str(), nullptr, 16) & 0x1F) == 0x1F;
                if (next.addr - pc != length && !longer)
                    mismatches.push_back(std::string(name) + " " + m[1].str() + ": objdump '" + text + "', ours '" +
                                         ours + "' length " + std::to_string(next.addr - pc));
                continue;
            }
            bool same = next.addr - pc == length && ourMnemonic == mnemonic && c.lines[0].opcodes == m[2].str();
            const auto o = operandsOf(trim(operands)), l = operandsOf(ourOperands);
            same = same && o.size() == l.size();
            for (size_t i = 0; same && i < o.size(); ++i) {
                int64_t a, b;
                if (i == 1 && (mnemonic == "lui" || mnemonic == "c.lui" || mnemonic == "auipc") &&
                    number(o[i], 0, a) && number(l[i], 0, b))
                    same = ((a - b) & 0xFFFFF) == 0; // a 20-bit field, written signed or not
                else
                    same = sameOperand(o[i], l[i], pc, isJump(mnemonic) && i + 1 == o.size());
            }
            if (!same)
                mismatches.push_back(std::string(name) + " " + m[1].str() + ": objdump '" + m[3].str() + " " + operands +
                                     "' (" + m[2].str() + "), ours '" + ours + "' (" + c.lines[0].opcodes +
                                     ", length " + std::to_string(next.addr - pc) + ")");
        }
    }
    for (size_t i = 0; i < mismatches.size() && i < 20; ++i)
        ADD_FAILURE() << mismatches[i];
    EXPECT_EQ(mismatches.size(), 0u);
    // The programs with picolibc hold thousands of instructions; far fewer means objdump or the
    // images are missing and nothing was compared.
    EXPECT_GT(compared, 2000u);
}

// Encodings with a known text in both modes, the type of call instructions, bytes that are no
// instruction, unreadable memory and the end of the address space.
TEST(ProgramDisassemblerTest, ModesTypesAndPlacesWithoutCode)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        const char* canonical;
        const char* pseudo;
        uint32_t type; // 2: no instruction
    };
    const Case cases[] = {
        {{0x67, 0x80, 0x00, 0x00}, "jalr    zero, 0(ra)", "ret", 0},
        {{0x82, 0x80}, "c.jr    ra", "ret", 0},
        {{0x82, 0x90}, "c.jalr  ra", "jalr    ra", 1},
        {{0xef, 0x00, 0x80, 0x02}, "jal     ra, 40", "jal     40", 1},
        {{0x6f, 0x00, 0x80, 0x02}, "jal     zero, 40", "j       40", 0},
        {{0xe7, 0x80, 0x07, 0x00}, "jalr    ra, 0(a5)", "jalr    a5", 1},
        {{0x13, 0x05, 0x05, 0x00}, "addi    a0, a0, 0", "mv      a0, a0", 0},
        {{0x0b, 0x00, 0x00, 0x00}, RiscvDecoder::notAnInstruction(), RiscvDecoder::notAnInstruction(), 2},
    };
    for (const Case& c : cases) {
        const std::map<uint64_t, std::vector<uint8_t>> memory = {{0x1000, c.bytes}};
        ProgramDisassembler d(readerOf(memory));
        for (uint32_t mode : {0u, 1u}) {
            Collector col;
            rezoza::ZumoLocation_t next{0, 0};
            EXPECT_EQ(d.GetDisassembly(&col, {0, 0x1000}, &next, mode, 1), rezoza::ZUMO_DISASSEMBLER_STATUS_OK);
            ASSERT_EQ(col.lines.size(), 1u);
            EXPECT_EQ(col.lines[0].text, mode ? c.pseudo : c.canonical);
            EXPECT_EQ(next.addr, 0x1000 + c.bytes.size()) << c.canonical;
        }
        uint32_t type = 7;
        const uint32_t status = d.GetInstructionType({0, 0x1000}, &type);
        if (c.type == 2) {
            EXPECT_EQ(status, rezoza::ZUMO_DISASSEMBLER_STATUS_NO_INSTRUCTION);
        } else {
            EXPECT_EQ(status, rezoza::ZUMO_DISASSEMBLER_STATUS_OK);
            EXPECT_EQ(type, c.type) << c.canonical;
        }
    }

    // A batch over code, then memory that cannot be read: the readable part decodes, the rest is
    // reported unreadable two bytes at a time, and the batch is whole.
    const std::map<uint64_t, std::vector<uint8_t>> memory = {{0x2000, {0x41, 0x11, 0x13, 0x05, 0x05, 0x00}}};
    ProgramDisassembler d(readerOf(memory));
    Collector col;
    col.modes.clear();
    d.GetModeNames(&col);
    EXPECT_EQ(col.modes.size(), d.GetModeCount());
    rezoza::ZumoLocation_t next{0, 0};
    EXPECT_EQ(d.GetDisassembly(&col, {0, 0x2000}, &next, 0, 4), rezoza::ZUMO_DISASSEMBLER_STATUS_OK);
    ASSERT_EQ(col.lines.size(), 4u);
    EXPECT_EQ(col.lines[0].text, "c.addi  sp, -16");
    EXPECT_EQ(col.lines[0].opcodes, "1141");
    EXPECT_EQ(col.lines[1].address, 0x2002u);
    EXPECT_EQ(col.lines[1].opcodes, "00050513");
    EXPECT_EQ(col.lines[2].address, 0x2006u);
    EXPECT_EQ(col.lines[2].opcodes, "Memory Abort");
    EXPECT_EQ(col.lines[3].address, 0x2008u);
    EXPECT_EQ(next.addr, 0x200Au);
    // Nothing readable at the start: the status says so.
    col.lines.clear();
    EXPECT_EQ(d.GetDisassembly(&col, {0, 0x10}, &next, 0, 1), rezoza::ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS);
    // The last halfword of the space: the batch stops there instead of wrapping to 0.
    col.lines.clear();
    EXPECT_EQ(d.GetDisassembly(&col, {0, ~uint64_t(0) - 1}, &next, 0, 5),
              rezoza::ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS);
    EXPECT_EQ(col.lines.size(), 1u);
    EXPECT_EQ(next.addr, ~uint64_t(0));
    // Another space, a mode it does not have: refused.
    EXPECT_EQ(d.GetDisassembly(&col, {3, 0x2000}, &next, 0, 1), rezoza::ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS);
    EXPECT_EQ(d.GetDisassembly(&col, {0, 0x2000}, &next, 9, 1), rezoza::ZUMO_DISASSEMBLER_STATUS_ERROR);
}

} // namespace

// The program interpreter's host code against the interpreter alone: for each class of the
// integer and compressed instructions, and the double-precision arithmetic, seeded random loops of it (with the registers at edge
// values, the accesses in direct memory, in a device window and where nothing answers) run on
// two interpreters from the same state in the same random slices, one making host code of every
// block at its first run, the other never. After every slice both must have run the same count,
// stopped alike at the same pc with the same registers (f registers and their flags and
// rounding mode among them), made the same device and control-register
// accesses at the same counts, and left the same memory. Code the program writes and fences, and
// code the owner forgets now and then, runs as written.
#include "outside/qelctmodel/program_interpreter.h"
#include "tests/platform/riscv_encodings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace riscv;
using qelct::FloatRegisters;
using qelct::InterpreterRegion;
using qelct::ProgramInterpreter;

constexpr uint64_t kCode = 0x1000, kCodeSize = 0x8000;
constexpr uint64_t kData = 0x100000, kDataSize = 0x40000; // far from the code: no pointer drifts there
constexpr uint64_t kDevice = 0x40000, kDeviceSize = 0x1000;
constexpr uint64_t kNowhere = 0x80000;
constexpr uint32_t kEnd = 0x00000073; // ecall: the program's end
constexpr uint32_t kFenceI = 0x0000100F; // the owner forgets the code decoded
// A control register the owner refuses to make (the interpreter stops before it).
constexpr uint32_t kRefusedCsr = 0x7C0;

// Register roles: sp, s0 and s1 point into the data, gp into the device window, tp where nothing
// answers, t6 counts the rounds; the others take results.
constexpr uint32_t kSp = 2, kGp = 3, kTp = 4, kS0 = 8, kS1 = 9, kRounds = 31;
const uint32_t kResults[] = {1, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

uint64_t mix(uint64_t a, uint64_t b)
{
    uint64_t z = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull);
    z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
    return z ^ (z >> 29);
}

// What a slice did: its count, its stop, where and with which registers.
struct Outcome
{
    uint64_t executed = 0;
    int stop = 0;
    uint64_t pc = 0;
    uint64_t x[32] = {};
    FloatRegisters floats;
    bool operator==(const Outcome& o) const
    {
        return executed == o.executed && stop == o.stop && pc == o.pc && std::memcmp(x, o.x, sizeof x) == 0 &&
               std::memcmp(floats.f, o.floats.f, sizeof floats.f) == 0 && floats.fcsr() == o.floats.fcsr();
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    out << "ran " << o.executed << ", stop " << o.stop << " at " << std::hex << o.pc << ", registers";
    for (uint64_t v : o.x)
        out << " " << v;
    out << ", f registers";
    for (uint64_t v : o.floats.f)
        out << " " << v;
    return out << ", fcsr " << o.floats.fcsr() << std::dec;
}

// One side of the comparison: an interpreter on its own copy of the program and data.
struct Machine
{
    std::vector<uint8_t> code = std::vector<uint8_t>(kCodeSize, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(kDataSize, 0);
    std::string log;
    uint64_t total = 0; // instructions run before the current run
    uint64_t x[32] = {};
    uint64_t pc = kCode;
    FloatRegisters floats; // the owner's, as each run gives them back
    ProgramInterpreter interpreter{&Machine::regions, this, &Machine::devices, &Machine::csrs};

    Machine() { interpreter.takeFloats(&Machine::floatsOf); }
    static bool floatsOf(void* self, FloatRegisters* load)
    {
        if (load)
            *load = static_cast<Machine*>(self)->floats;
        return true;
    }

    static bool regions(void* self, uint64_t address, InterpreterRegion& out)
    {
        Machine& m = *static_cast<Machine*>(self);
        if (address - kCode < kCodeSize) {
            out = InterpreterRegion{kCode, kCode + kCodeSize - 1, m.code.data(), true};
            return true;
        }
        if (address - kData < kDataSize) {
            out = InterpreterRegion{kData, kData + kDataSize - 1, m.data.data(), true};
            return true;
        }
        return false;
    }
    static ProgramInterpreter::Device devices(void* self, uint64_t address, uint32_t size, bool write, uint64_t& value,
                                              uint64_t before, uint64_t&, InterpreterRegion& window)
    {
        Machine& m = *static_cast<Machine*>(self);
        if (address - kDevice >= kDeviceSize)
            return ProgramInterpreter::Device::Refused;
        if (!write)
            value = mix(address, m.total + before) >> (64 - 8 * size);
        m.log += (write ? "write " : "read ") + std::to_string(address) + "/" + std::to_string(size) + " " +
                 std::to_string(value) + " at " + std::to_string(m.total + before) + "\n";
        window = InterpreterRegion{kDevice, kDevice + kDeviceSize - 1, nullptr, true};
        return ProgramInterpreter::Device::Made;
    }
    static ProgramInterpreter::Device csrs(void* self, uint32_t word, uint64_t operand, uint64_t before, uint64_t&,
                                           uint64_t& value)
    {
        Machine& m = *static_cast<Machine*>(self);
        if (word >> 20 == kRefusedCsr)
            return ProgramInterpreter::Device::Refused;
        value = mix(word, m.total + before);
        m.log += "csr " + std::to_string(word) + " " + std::to_string(operand) + " at " +
                 std::to_string(m.total + before) + "\n";
        return ProgramInterpreter::Device::Made;
    }

    uint32_t lengthAt(uint64_t address) const { return (code[address - kCode] & 3) == 3 ? 4 : 2; }
    uint32_t wordAt(uint64_t address) const
    {
        uint32_t w = 0;
        std::memcpy(&w, &code[address - kCode], lengthAt(address));
        return w;
    }

    // One slice; false once the program has ended. The owner steps over what the interpreter
    // leaves to it (an access nothing answers, a refused control register) as a handler would.
    bool slice(uint64_t budget, bool leaveWhenFewStores, Outcome& outcome)
    {
        const ProgramInterpreter::Result r = interpreter.run(x, pc, budget, leaveWhenFewStores);
        total += r.executed;
        if (const FloatRegisters* left = interpreter.floatsLeft())
            floats = *left;
        outcome = Outcome{r.executed, static_cast<int>(r.stop), pc, {}, floats};
        std::memcpy(outcome.x, x, sizeof x);
        switch (r.stop) {
        case ProgramInterpreter::Stop::Instruction:
            if (wordAt(pc) == kEnd)
                return false;
            if (wordAt(pc) == kFenceI)
                interpreter.forgetCode();
            [[fallthrough]];
        case ProgramInterpreter::Stop::Access:
            ++total;
            [[fallthrough]];
        case ProgramInterpreter::Stop::Fault:
            if (pc - kCode >= kCodeSize - 4)
                return false; // a jump out of the code
            pc += lengthAt(pc);
            break;
        default: break;
        }
        return true;
    }
};

// A piece of the loop's body: an instruction, or a jump whose target is a later piece.
struct Piece
{
    uint32_t word = 0;
    uint32_t length = 4;
    enum Form : uint8_t { None, Branch, Jal, CompressedJump, CompressedBranch, AddToTarget } form = None;
    int target = -1;
    bool landing = true; // a jump may go to it (not into a loop's middle, nor past a target's making)
};

struct Generator
{
    std::mt19937_64 random;
    std::vector<Piece> body;
    bool longLoop = false; // a counted loop of thousands of rounds (one a body is enough)
    // The floating-point rounding mode most of a body's arithmetic has (kMixedModes: any).
    static constexpr uint32_t kMixedModes = 8;
    uint32_t roundingMode = 7;
    explicit Generator(uint64_t seed) : random(seed) {}
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(random() % n); }
    uint32_t result() { return kResults[below(sizeof kResults / sizeof kResults[0])]; }
    uint32_t any() { return below(32) == 0 ? 0 : result(); }
    uint32_t shortReg() { return 8 + below(8); } // x8..x15, as the compressed forms name them
    uint32_t shortResult()
    {
        const uint32_t r = 10 + below(6);
        return r;
    }
    uint32_t base()
    {
        const uint32_t bases[] = {kSp, kS0, kS1, kS0, kS1, kSp, kGp, kTp};
        return bases[below(8)];
    }
    int32_t offset(uint32_t size)
    {
        const int32_t o = static_cast<int32_t>(below(256)) - 128;
        return below(4) == 0 ? o : o * static_cast<int32_t>(size); // now and then misaligned
    }
    void add(uint32_t word, uint32_t length = 4)
    {
        Piece p;
        p.word = word;
        p.length = length;
        body.push_back(p);
    }
    void jump(Piece::Form form, uint32_t word, uint32_t length, int ahead)
    {
        Piece p;
        p.word = word;
        p.length = length;
        p.form = form;
        p.target = ahead; // pieces ahead, fixed up once the body is whole
        body.push_back(p);
    }
};

// Words of each class: one call adds one or a few.
using Class = std::function<void(Generator&)>;

void registerArithmetic(Generator& g)
{
    static const uint32_t forms[][2] = {{0, 0}, {0x20, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0x20, 5}, {0, 6}, {0, 7}};
    const auto& f = forms[g.below(10)];
    const uint32_t a = g.any(), b = g.any(), rd = g.below(8) == 0 ? 0 : g.result();
    g.add(rType(f[0], b, a, f[1], rd, 0x33));
}

void wordArithmetic(Generator& g)
{
    static const uint32_t forms[][2] = {{0, 0}, {0x20, 0}, {0, 1}, {0, 5}, {0x20, 5}};
    const auto& f = forms[g.below(5)];
    const uint32_t a = g.any(), b = g.any(), rd = g.result();
    g.add(rType(f[0], b, a, f[1], rd, 0x3B));
}

void immediates(Generator& g)
{
    const uint32_t a = g.any(), rd = g.below(10) == 0 ? 0 : g.result();
    const int32_t imm = g.below(4) == 0 ? static_cast<int32_t>(g.below(3)) - 1 : static_cast<int32_t>(g.below(4096)) - 2048;
    switch (g.below(11)) {
    case 0: g.add(iType(imm, a, 0, rd, 0x13)); break; // addi
    case 1: g.add(iType(imm, a, 2, rd, 0x13)); break; // slti
    case 2: g.add(iType(imm, a, 3, rd, 0x13)); break; // sltiu
    case 3: g.add(iType(imm, a, 4, rd, 0x13)); break; // xori
    case 4: g.add(iType(imm, a, 6, rd, 0x13)); break; // ori
    case 5: g.add(iType(imm, a, 7, rd, 0x13)); break; // andi
    case 6: g.add(iType(static_cast<int32_t>(g.below(64)), a, 1, rd, 0x13)); break;                // slli
    case 7: g.add(iType(static_cast<int32_t>(g.below(64)), a, 5, rd, 0x13)); break;                // srli
    case 8: g.add(iType(static_cast<int32_t>(0x400 | g.below(64)), a, 5, rd, 0x13)); break;        // srai
    case 9: g.add((g.random() & 0xFFFFF000u) | rd << 7 | 0x37); break;                              // lui
    default: g.add((g.random() & 0xFFFFF000u) | rd << 7 | 0x17); break;                             // auipc
    }
}

void wordImmediates(Generator& g)
{
    const uint32_t a = g.any(), rd = g.result();
    switch (g.below(4)) {
    case 0: g.add(iType(static_cast<int32_t>(g.below(4096)) - 2048, a, 0, rd, 0x1B)); break;  // addiw
    case 1: g.add(iType(static_cast<int32_t>(g.below(32)), a, 1, rd, 0x1B)); break;           // slliw
    case 2: g.add(iType(static_cast<int32_t>(g.below(32)), a, 5, rd, 0x1B)); break;           // srliw
    default: g.add(iType(static_cast<int32_t>(0x400 | g.below(32)), a, 5, rd, 0x1B)); break; // sraiw
    }
}

void multiplies(Generator& g)
{
    const uint32_t a = g.any(), b = g.any(), rd = g.result();
    const uint32_t f3 = g.below(5);
    g.add(f3 == 4 ? rType(1, b, a, 0, rd, 0x3B) : rType(1, b, a, f3, rd, 0x33)); // mul, mulh, mulhsu, mulhu, mulw
}

void divides(Generator& g)
{
    // The divisors at zero and -1 now and then, the dividends at the most negative numbers.
    if (g.below(4) == 0) {
        static const int32_t values[] = {0, -1, 1};
        g.add(iType(values[g.below(3)], 0, 0, g.result(), 0x13));
        return;
    }
    if (g.below(6) == 0) {
        const uint32_t rd = g.result();
        g.add(0x80000037 | rd << 7); // lui rd, 0x80000: the most negative word
        if (g.below(2))
            g.add(iType(32, rd, 1, rd, 0x13)); // slli rd, rd, 32: the most negative doubleword
        return;
    }
    const uint32_t a = g.any(), b = g.any(), rd = g.result();
    const uint32_t f3 = 4 + g.below(4);
    g.add(rType(1, b, a, f3, rd, g.below(2) ? 0x33 : 0x3B));
}

void loads(Generator& g)
{
    static const uint32_t widths[] = {0, 1, 2, 3, 4, 5, 6};
    const uint32_t f3 = widths[g.below(7)];
    const uint32_t rd = g.below(10) == 0 ? 0 : g.result();
    g.add(iType(g.offset(1u << (f3 & 3)), g.base(), f3, rd, 0x03));
}

void stores(Generator& g)
{
    const uint32_t f3 = g.below(4);
    g.add(sType(g.offset(1u << f3), g.any(), g.base(), f3));
}

void branches(Generator& g)
{
    static const uint32_t kinds[] = {0, 1, 4, 5, 6, 7};
    const uint32_t a = g.any(), b = g.any();
    g.jump(Piece::Branch, bType(0, b, a, kinds[g.below(6)]), 4, 1 + static_cast<int>(g.below(5)));
    registerArithmetic(g);
}

void jumps(Generator& g)
{
    const int ahead = 1 + static_cast<int>(g.below(4));
    switch (g.below(4)) {
    case 0: g.jump(Piece::Jal, jType(0, g.below(2) ? 1 : 0), 4, ahead); break;
    case 1: g.jump(Piece::CompressedJump, 0xA001, 2, ahead); break; // c.j
    default: {
        // The target's address made from the pc, then an indirect jump to it.
        const uint32_t r = g.result();
        g.add(0x17 | r << 7); // auipc r, 0
        g.jump(Piece::AddToTarget, iType(0, r, 0, r, 0x13), 4, ahead + 1);
        switch (g.below(3)) {
        case 0: g.add(0x8002 | r << 7, 2); break; // c.jr r
        case 1: g.add(0x9002 | r << 7, 2); break; // c.jalr r
        default: g.add(iType(0, r, 0, g.below(2) ? 1 : g.result(), 0x67)); break;
        }
        g.body[g.body.size() - 2].landing = g.body.back().landing = false;
    }
    }
    immediates(g);
}

void compressed(Generator& g)
{
    const uint32_t rd = g.result(), rs = g.any();
    const uint32_t s1 = g.shortResult(), s2 = g.shortReg();
    const uint32_t imm6 = g.below(64);
    const uint32_t i5 = (imm6 >> 5) << 12 | (imm6 & 31) << 2;
    switch (g.below(16)) {
    case 0: g.add(0x0001 | i5 | rd << 7, 2); break;               // c.addi
    case 1: g.add(0x2001 | i5 | rd << 7, 2); break;               // c.addiw
    case 2: g.add(0x4001 | i5 | rd << 7, 2); break;               // c.li
    case 3: g.add(0x6001 | (i5 ? i5 : 4) | rd << 7, 2); break;   // c.lui (rd not sp)
    case 4: g.add(0x8001 | (i5 & ~(1u << 12)) | (s1 - 8) << 7 | (imm6 ? 0 : 4), 2); break; // c.srli
    case 5: g.add(0x8401 | (i5 & ~(1u << 12)) | (s1 - 8) << 7 | (imm6 ? 0 : 4), 2); break; // c.srai
    case 6: g.add(0x8801 | i5 | (s1 - 8) << 7, 2); break;        // c.andi
    case 7: {
        static const uint32_t forms[] = {0x8C01, 0x8C21, 0x8C41, 0x8C61, 0x9C01, 0x9C21};
        g.add(forms[g.below(6)] | (s1 - 8) << 7 | (s2 - 8) << 2, 2); // c.sub, c.xor, c.or, c.and, c.subw, c.addw
        break;
    }
    case 8: g.add(0x0002 | (imm6 ? i5 : 4) | rd << 7, 2); break;  // c.slli
    case 9: g.add(0x8002 | rd << 7 | (rs ? rs : 5) << 2, 2); break; // c.mv
    case 10: g.add(0x9002 | rd << 7 | (rs ? rs : 5) << 2, 2); break; // c.add
    case 11: {
        // c.lw, c.ld (into a result), c.sw, c.sd off s0 or s1.
        const uint32_t b = 8 + g.below(2), form = g.below(4);
        const uint32_t forms[] = {0x4000, 0x6000, 0xC000, 0xE000};
        const uint32_t r = form < 2 ? g.shortResult() : g.shortReg();
        g.add(forms[form] | (b - 8) << 7 | (r - 8) << 2 | g.below(8) << 10 | g.below(2) << 5, 2);
        break;
    }
    case 12: {
        // c.lwsp, c.ldsp, c.swsp, c.sdsp.
        const uint32_t off = g.below(64);
        switch (g.below(4)) {
        case 0: g.add(0x4002 | rd << 7 | (off & 31) << 2 | (off >> 5) << 12, 2); break;
        case 1: g.add(0x6002 | rd << 7 | (off & 31) << 2 | (off >> 5) << 12, 2); break;
        case 2: g.add(0xC002 | rs << 2 | off << 7, 2); break;
        default: g.add(0xE002 | rs << 2 | off << 7, 2); break;
        }
        break;
    }
    case 13: g.add(0x0000 | (s1 - 8) << 2 | (1 + g.below(255)) << 5, 2); break; // c.addi4spn (bits scrambled)
    case 14: g.jump(Piece::CompressedBranch, g.below(2) ? 0xC001 : 0xE001 | 0, 2, 1 + static_cast<int>(g.below(3))); break;
    default: g.add(0x6101 | (g.below(2) << 12) | (g.below(32) << 2), 2); break; // c.addi16sp
    }
}

// The pairs and threes the interpreter runs as one: lui or li then addi of it, li then a branch
// comparing with it, slli then add of it, lw then sext.w of it, two addi, and a variable
// incremented in memory.
void pairs(Generator& g)
{
    const uint32_t r = g.result(), s = g.result();
    switch (g.below(6)) {
    case 0:
        g.add((g.random() & 0xFFFFF000u) | r << 7 | 0x37);
        g.add(iType(static_cast<int32_t>(g.below(4096)) - 2048, r, 0, g.below(3) ? s : r, 0x13));
        break;
    case 1: {
        static const uint32_t kinds[] = {0, 1, 4, 5, 6, 7};
        g.add(iType(static_cast<int32_t>(g.below(9)) - 4, 0, 0, r, 0x13));
        g.jump(Piece::Branch, bType(0, g.any(), r, kinds[g.below(6)]), 4, 1 + static_cast<int>(g.below(3)));
        registerArithmetic(g);
        break;
    }
    case 2:
        g.add(iType(static_cast<int32_t>(g.below(8)), g.any(), 1, r, 0x13));
        g.add(g.below(2) ? rType(0, r, g.any(), 0, s, 0x33) : rType(0, g.any(), r, 0, s, 0x33));
        break;
    case 3:
        g.add(iType(static_cast<int32_t>(g.below(64)) * 4, g.below(2) ? kS0 : kGp, 2, r, 0x03));
        g.add(iType(0, r, 0, s, 0x1B));
        break;
    case 4:
        g.add(iType(static_cast<int32_t>(g.below(32)) - 16, g.any(), 0, r, 0x13));
        g.add(iType(static_cast<int32_t>(g.below(32)) - 16, g.below(2) ? r : g.any(), 0, s, 0x13));
        break;
    default: {
        const bool word = g.below(2);
        const uint32_t b = g.below(4) == 0 ? kGp : kS1;
        const int32_t o = static_cast<int32_t>(g.below(64)) * 8;
        g.add(iType(o, b, word ? 2 : 3, r, 0x03));
        g.add(iType(static_cast<int32_t>(g.below(8)) - 4, r, 0, r, word ? 0x1B : 0x13));
        g.add(sType(o, r, b, word ? 2 : 3));
    }
    }
}

// Control registers read and written (one the owner refuses), atomics of each width: the
// interpreter's from where they are.
void exits(Generator& g)
{
    switch (g.below(3)) {
    case 0: {
        const uint32_t csr = g.below(4) == 0 ? kRefusedCsr : 0x340 + g.below(4);
        g.add(csr << 20 | g.any() << 15 | (1 + g.below(3)) << 12 | g.result() << 7 | 0x73);
        break;
    }
    case 1: {
        static const uint32_t operations[] = {0x00, 0x01, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C};
        g.add(operations[g.below(9)] << 27 | g.any() << 20 | kS0 << 15 | (2 + g.below(2)) << 12 | g.result() << 7 |
              0x2F);
        break;
    }
    default: registerArithmetic(g); break;
    }
}

// A counted loop without stores inside the body: a few loads stepped through the data, back to
// their start until a counter reaches a bound (up or down by a power of two), with many rounds or
// few.
void countedLoops(Generator& g)
{
    const uint32_t counter = 12, bound = 13, sum = 14;
    const int32_t step = 1 << g.below(3);
    const bool down = g.below(2);
    const bool many = !g.longLoop && g.below(4) == 0;
    g.longLoop |= many;
    const int32_t rounds = many ? 5300 + static_cast<int32_t>(g.below(200)) : 1 + static_cast<int32_t>(g.below(20));
    const size_t start = g.body.size();
    g.add(iType(0, 0, 0, counter, 0x13));
    if (rounds * step < 2048) {
        g.add(iType(down ? -rounds * step : rounds * step, 0, 0, bound, 0x13));
    } else {
        // Rounded down to a multiple of 4096, which every step divides.
        g.add(0x37 | bound << 7 | static_cast<uint32_t>((rounds * step) & ~0xFFF));
        if (down)
            g.add(rType(0x20, bound, 0, 0, bound, 0x33)); // neg
    }
    // The loop: one block, closed by bne counter, bound back to its first load.
    const size_t first = g.body.size();
    g.add(iType(static_cast<int32_t>(g.below(32)) * 8, kS0, 3, sum, 0x03));
    g.add(rType(0, sum, 15, 0, 15, 0x33));
    g.add(iType(down ? -step : step, counter, 0, counter, 0x13));
    const uint32_t back = static_cast<uint32_t>(-(static_cast<int32_t>(g.body.size() - first) * 4));
    g.add(bType(static_cast<int32_t>(back), bound, counter, 1));
    for (size_t i = start + 1; i < g.body.size(); ++i)
        g.body[i].landing = false;
}

// Code written by the code: the word after the fence.i made anew (its second source the round's
// count), stored over it, made visible by fence.i, then run.
void codeWritten(Generator& g)
{
    const uint32_t word = g.result(), scratch = g.result(), at = g.result();
    static const uint32_t forms[][2] = {{0, 0}, {0x20, 0}, {0, 4}, {0, 6}, {0, 7}, {1, 0}};
    const auto& f = forms[g.below(6)];
    const uint32_t replacement = rType(f[0], 0, g.any(), f[1], g.result(), 0x33);
    g.add(((replacement + 0x800) & 0xFFFFF000u) | word << 7 | 0x37); // lui word, the upper part
    g.add(iType(static_cast<int32_t>(replacement << 20) >> 20, word, 0, word, 0x1B)); // addiw word, the lower
    g.add(iType(15, kRounds, 7, scratch, 0x13));     // andi scratch, t6, 15
    g.add(iType(20, scratch, 1, scratch, 0x13));     // slli scratch, scratch, 20: as rs2
    g.add(rType(0, scratch, word, 6, word, 0x33));   // or word, word, scratch
    g.add(0x17 | at << 7);                           // auipc at, 0
    g.add(sType(12, word, at, 2));                   // sw word, 12(at): over the word after the fence.i
    g.add(kFenceI);
    g.add(iType(1, 0, 0, g.result(), 0x13)); // what is written over
    for (size_t i = g.body.size() - 8; i < g.body.size(); ++i)
        g.body[i].landing = false;
}

// Values of doubles: at the edges (zeros, infinities, quiet and signalling NaNs of either sign,
// subnormals, the extremes of the normal range), any bits, and mostly ordinary numbers.
uint64_t doubleEdge(Generator& g)
{
    static const uint64_t values[] = {0, uint64_t(1) << 63, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                                      0x7FF8000000000000ull, 0xFFF8000000000001ull, 0x7FF0000000000001ull,
                                      0xFFF4000000000000ull, 1, 0x800FFFFFFFFFFFFFull, 0x0010000000000000ull,
                                      0x7FEFFFFFFFFFFFFFull, 0xFFEFFFFFFFFFFFFFull, 0x3FF0000000000000ull,
                                      0xBFF0000000000000ull, 0x4008000000000000ull, 0x3FB999999999999Aull,
                                      0x5FE0000000000000ull, 0x2000000000000000ull};
    constexpr uint32_t kValues = sizeof values / sizeof values[0];
    switch (g.below(8)) {
    case 0:
    case 1: return values[g.below(kValues)];
    case 2: return g.random();
    default: {
        // An ordinary number, so that results stay numbers for a while.
        const uint64_t exponent = 1023 - 20 + g.below(40);
        return uint64_t(g.below(2)) << 63 | exponent << 52 | (g.random() & 0xFFFFFFFFFFFFFull);
    }
    }
}

// Double-precision add, subtract, multiply, divide and the four fused multiply-adds, mostly in one
// rounding mode (the dynamic one as compiled code has them, or one given) or each in any, now and
// then in another (the reserved and refused ones too); sign injections, moves to and from x
// registers, conversions from 32-bit integers; between loads of edge values and, seldom, writes of
// frm and reads and clears of fflags (each gives the host's control word back: the arithmetic
// after it in the block is the interpreter's); the body starts with arithmetic, which host code
// begins with.
void doubleArithmetic(Generator& g)
{
    const auto f = [&g] { return g.below(4) ? g.below(12) : g.below(32); };
    static const uint32_t kModes[] = {0, 1, 2, 3, 4, 5, 7};
    static const uint32_t kBodyModes[] = {7, 7, 7, 0, 1, 2, 3, Generator::kMixedModes};
    if (g.body.empty())
        g.roundingMode = kBodyModes[g.below(8)];
    static const uint32_t kHeld[] = {0, 1, 2, 3, 7};
    const uint32_t rm = g.roundingMode == Generator::kMixedModes ? kHeld[g.below(5)]
                        : g.below(30)                           ? g.roundingMode
                                                                : kModes[g.below(7)];
    const uint32_t pick = g.body.empty() ? 2 + g.below(98) : g.below(100);
    if (pick == 0) {
        g.add(iType(2, g.below(4) ? g.below(4) : 4 + g.below(4), 5, g.result(), 0x73)); // csrrwi frm, now and then refused
    } else if (pick == 1) {
        g.add(iType(1, 0, g.below(2) ? 2 : 5, g.result(), 0x73)); // csrr fflags, or its swap with 0
    } else if (pick < 30) {
        g.add(iType(8 * static_cast<int32_t>(g.below(64)) - 256, g.below(2) ? kS0 : kS1, 3, f(), 0x07)); // fld
    } else if (pick < 50) {
        static const uint32_t kFused[] = {0x43, 0x47, 0x4B, 0x4F};
        g.add(f() << 27 | 1u << 25 | f() << 20 | f() << 15 | rm << 12 | f() << 7 | kFused[g.below(4)]);
    } else if (pick < 75) {
        g.add(rType((g.below(4) << 2) | 1, f(), f(), rm, f(), 0x53));
    } else if (pick < 83) {
        const uint32_t a = f();
        g.add(rType(0x11, g.below(3) ? f() : a, a, g.below(3), f(), 0x53)); // fsgnj.d, fsgnjn.d, fsgnjx.d
    } else if (pick < 88) {
        g.add(rType(0x71, 0, f(), 0, g.below(8) ? g.result() : 0, 0x53)); // fmv.x.d
    } else if (pick < 93) {
        g.add(rType(0x79, 0, g.any(), 0, f(), 0x53)); // fmv.d.x
    } else {
        g.add(rType(0x69, g.below(2), g.any(), rm, f(), 0x53)); // fcvt.d.w, fcvt.d.wu
    }
}

struct ClassCase
{
    const char* name;
    Class add;
};

const ClassCase kClasses[] = {
    {"register arithmetic", registerArithmetic}, {"word arithmetic", wordArithmetic},
    {"immediates", immediates},                   {"word immediates", wordImmediates},
    {"multiplication", multiplies},               {"division", divides},
    {"loads", loads},                             {"stores", stores},
    {"branches", branches},                       {"jumps", jumps},
    {"compressed", compressed},                   {"pairs run as one", pairs},
    {"control registers and atomics", exits},     {"counted loops", countedLoops},
    {"code written and fenced", codeWritten},     {"double-precision arithmetic", doubleArithmetic},
};

// The loop: the body, then t6 counted down and back to the body's start, then the end.
std::vector<uint8_t> program(Generator& g)
{
    std::vector<uint64_t> at;
    uint64_t a = 0;
    for (const Piece& p : g.body) {
        at.push_back(a);
        a += p.length;
    }
    at.push_back(a);
    std::vector<uint8_t> out;
    auto put = [&](uint32_t w, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    };
    for (size_t i = 0; i < g.body.size(); ++i) {
        const Piece& p = g.body[i];
        size_t target = std::min(g.body.size(), i + static_cast<size_t>(std::max(p.target, 0)));
        while (target < g.body.size() && !g.body[target].landing)
            ++target;
        const int32_t by = static_cast<int32_t>(at[target] - at[i]);
        uint32_t w = p.word;
        switch (p.form) {
        case Piece::Branch: w = bType(by, (w >> 20) & 31, (w >> 15) & 31, (w >> 12) & 7); break;
        case Piece::Jal: w = jType(by, (w >> 7) & 31); break;
        case Piece::CompressedJump: w = cJump(by); break;
        case Piece::CompressedBranch: w = cBranch((w & 0xE000) == 0xE000, 8 + g.below(8), by); break;
        case Piece::AddToTarget:
            w = iType(static_cast<int32_t>(at[target] - at[i - 1]), (w >> 15) & 31, 0, (w >> 7) & 31, 0x13);
            break;
        case Piece::None: break;
        }
        put(w, p.length);
    }
    put(iType(-1, kRounds, 0, kRounds, 0x13), 4);
    put(bType(-static_cast<int32_t>(a + 4), 0, kRounds, 1), 4);
    put(kEnd, 4);
    return out;
}

uint64_t edgeValue(Generator& g)
{
    static const uint64_t values[] = {0, 1, ~uint64_t(0), uint64_t(1) << 63, ~(uint64_t(1) << 63), 0xFFFFFFFF80000000ull,
                                      0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 2, 31, 63, 64};
    return g.below(3) ? values[g.below(13)] : g.random();
}

// Both machines from the same state, in the same slices, until the program ends.
void expectSameRuns(const ClassCase& c, uint64_t seed)
{
    Generator g(seed);
    const uint32_t pieces = 1 + g.below(60);
    for (uint32_t i = 0; i < pieces; ++i)
        c.add(g);
    const std::vector<uint8_t> code = program(g);
    ASSERT_LE(code.size(), kCodeSize);
    Machine translated, interpreted;
    translated.interpreter.translateAfter(1);
    interpreted.interpreter.translateAfter(0);
    // Random bytes and edge values where the pointers reach.
    std::vector<uint8_t> data(kDataSize);
    constexpr uint64_t kReached = 0x10000, kReachedEnd = 0x30000;
    for (uint64_t o = kReached; o < kReachedEnd; o += 8) {
        const uint64_t v = g.random();
        std::memcpy(&data[o], &v, 8);
    }
    for (uint64_t o = kReached; o < kReachedEnd; o += 8 * (1 + g.below(8))) {
        const uint64_t v = edgeValue(g);
        std::memcpy(&data[o], &v, 8);
    }
    // Doubles at the edges among them, and in the f registers, from a generator of their own (the
    // integer classes' programs stay those of their seeds).
    Generator fg(~seed);
    for (uint64_t o = kReached; o < kReachedEnd; o += 8 * (1 + fg.below(8))) {
        const uint64_t v = doubleEdge(fg);
        std::memcpy(&data[o], &v, 8);
    }
    FloatRegisters floats;
    for (uint64_t& f : floats.f)
        f = doubleEdge(fg);
    floats.frm = fg.below(6) ? fg.below(4) : 4 + fg.below(4); // now and then one the dynamic mode refuses
    uint64_t x[32] = {};
    for (uint32_t r : kResults)
        x[r] = edgeValue(g);
    x[kSp] = kData + 0x18000;
    x[kS0] = kData + 0x20000;
    x[kS1] = kData + 0x28000;
    x[kGp] = kDevice + 0x800;
    x[kTp] = kNowhere;
    x[kRounds] = 2 + g.below(30);
    for (Machine* m : {&translated, &interpreted}) {
        std::memcpy(m->code.data(), code.data(), code.size());
        m->data = data;
        std::memcpy(m->x, x, sizeof x);
        m->floats = floats;
    }
    Outcome a, b;
    bool on = true;
    for (int slice = 0; on && slice < 100000; ++slice) {
        const uint64_t budget = g.below(3) ? 1 + g.below(40) : 1 + g.below(20000);
        const bool leave = g.below(2);
        if (g.below(50) == 0) {
            // As after a debugger's write: what was decoded goes, and is made again in another order.
            translated.interpreter.forgetCode();
            interpreted.interpreter.forgetCode();
        }
        on = translated.slice(budget, leave, a);
        const bool also = interpreted.slice(budget, leave, b);
        ASSERT_EQ(a, b) << c.name << ", seed " << seed << ", slice " << slice;
        ASSERT_EQ(on, also);
        ASSERT_EQ(translated.log, interpreted.log) << c.name << ", seed " << seed << ", slice " << slice;
    }
    EXPECT_FALSE(on) << c.name << ", seed " << seed << ": the program did not end";
    EXPECT_TRUE(translated.data == interpreted.data) << c.name << ", seed " << seed;
    EXPECT_GT(translated.interpreter.translated(), 0u) << c.name << ", seed " << seed;
    EXPECT_EQ(interpreted.interpreter.translated(), 0u);
}

TEST(BlockTranslator, EveryInstructionClassRunsAsOnTheInterpreter)
{
    for (const ClassCase& c : kClasses)
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            expectSameRuns(c, seed * 1000 + static_cast<uint64_t>(&c - kClasses));
            if (HasFatalFailure())
                return;
        }
}

// Loops of a few double-precision instructions, run until host code takes them with the f
// registers and the control word held: each round's results and flags as the interpreter alone
// gives them, and as the rules give them: an instruction of another rounding mode than the one
// held rounds in its own, an infinite times zero product added to a quiet NaN is invalid, the
// sign injections, moves and conversions give their bits, and a conversion in a dynamic rounding
// mode that frm makes reserved is refused.
TEST(BlockTranslator, DoubleArithmeticRoundsInItsModeAndRaisesItsFlags)
{
    constexpr uint64_t kOne = 0x3FF0000000000000ull, kInfinity = 0x7FF0000000000000ull;
    constexpr uint64_t kQuietNan = 0x7FF8000000000000ull, kMinusOneAndAHalf = 0xBFF8000000000000ull;
    constexpr uint32_t kA0 = 10, kA1 = 11;
    const uint64_t kThreeQuartersUlp = 0x3CA8000000000000ull; // 1.5 * 2^-53
    const auto arithmetic = [](uint32_t top, uint32_t rd, uint32_t rs1, uint32_t rs2, uint32_t rm) {
        return rType(top << 2 | 1, rs2, rs1, rm, rd, 0x53);
    };
    const auto fmadd = [](uint32_t rd, uint32_t rs1, uint32_t rs2, uint32_t rs3) {
        return rs3 << 27 | 1u << 25 | rs2 << 20 | rs1 << 15 | 7u << 12 | rd << 7 | 0x43;
    };
    const auto move = [](uint32_t top, uint32_t f3, uint32_t rd, uint32_t rs1, uint32_t rs2) {
        return rType(top << 2 | 1, rs2, rs1, f3, rd, 0x53);
    };
    struct Case
    {
        const char* name;
        std::vector<uint32_t> body;
        uint32_t reg;      // the f register the last round leaves
        uint64_t expected; // in it
        uint32_t flags;    // fflags after the rounds
        uint32_t frm = 1;  // toward zero
    };
    const Case cases[] = {
        // 1 + 0.75 ulp: to nearest 1 + ulp, toward zero 1, down 1, up 1 + ulp.
        {"toward zero after nearest", {arithmetic(0, 4, 1, 2, 0), arithmetic(0, 5, 1, 2, 1)}, 5, kOne, 1},
        {"nearest after toward zero", {arithmetic(0, 5, 1, 2, 1), arithmetic(0, 4, 1, 2, 0)}, 4, kOne + 1, 1},
        {"up after down", {arithmetic(0, 5, 1, 2, 2), arithmetic(0, 4, 1, 2, 3)}, 4, kOne + 1, 1},
        {"dynamic after up", {arithmetic(0, 4, 1, 2, 3), arithmetic(0, 5, 1, 2, 7)}, 5, kOne, 1},
        {"infinity times zero plus a quiet NaN", {arithmetic(0, 4, 1, 2, 7), fmadd(6, 3, 0, 7)}, 6, kQuietNan, 0x11},
        {"subtracted and divided", {arithmetic(1, 4, 1, 2, 7), arithmetic(3, 5, 4, 1, 7)}, 5, kOne - 2, 1},
        // The sign of the second (fsgnj), its inverse (fsgnjn), the two's exclusive or (fsgnjx).
        {"sign injected", {move(4, 0, 4, 1, 8), move(4, 1, 5, 4, 8)}, 5, kOne, 0},
        {"sign negated", {move(4, 1, 4, 8, 8), move(4, 0, 5, 4, 1)}, 5, 0x3FF8000000000000ull, 0},
        {"signs exclusive or'd", {move(4, 2, 4, 8, 8), move(4, 2, 5, 8, 4)}, 5, kMinusOneAndAHalf, 0},
        // a0 holds all ones: -1 as a signed word, 2^32 - 1 as an unsigned one.
        {"signed word converted", {move(4, 0, 4, 1, 2), move(0x1A, 7, 5, kA0, 0)}, 5, 0xBFF0000000000000ull, 0},
        {"unsigned word converted", {move(4, 0, 4, 1, 2), move(0x1A, 0, 5, kA0, 1)}, 5, 0x41EFFFFFFFE00000ull, 0},
        // frm made reserved, then a jump to a block whose host code starts with the conversion.
        {"converted in a reserved dynamic mode", {iType(2, 5, 5, 0, 0x73), jType(4, 0), move(0x1A, 7, 5, kA0, 0)}, 5, 0, 0},
        {"moved out and back", {move(0x1C, 0, kA1, 8, 0), move(0x1E, 0, 5, kA1, 0)}, 5, kMinusOneAndAHalf, 0},
    };
    for (const Case& c : cases) {
        Machine translated, interpreted;
        translated.interpreter.translateAfter(1);
        interpreted.interpreter.translateAfter(0);
        std::vector<uint32_t> words = c.body;
        words.push_back(iType(-1, kRounds, 0, kRounds, 0x13)); // addi t6, t6, -1
        words.push_back(bType(-4 * static_cast<int32_t>(words.size()), 0, kRounds, 1)); // bnez t6
        words.push_back(kEnd);
        for (Machine* m : {&translated, &interpreted}) {
            std::memcpy(m->code.data(), words.data(), 4 * words.size());
            m->x[kRounds] = 8;
            m->x[kA0] = ~uint64_t(0);
            m->floats.f[0] = 0;
            m->floats.f[1] = kOne;
            m->floats.f[2] = kThreeQuartersUlp;
            m->floats.f[3] = kInfinity;
            m->floats.f[7] = kQuietNan;
            m->floats.f[8] = kMinusOneAndAHalf;
            m->floats.frm = c.frm;
        }
        Outcome a, b;
        bool on = true;
        while (on) {
            on = translated.slice(1000, false, a);
            ASSERT_EQ(on, interpreted.slice(1000, false, b)) << c.name;
            ASSERT_EQ(a, b) << c.name;
        }
        EXPECT_EQ(translated.floats.f[c.reg], c.expected) << c.name;
        EXPECT_EQ(translated.floats.fflags, c.flags) << c.name;
        EXPECT_GT(translated.interpreter.translated(), 0u) << c.name;
    }
}

// Every class together: bodies of pieces drawn from all of them.
TEST(BlockTranslator, MixedInstructionsRunAsOnTheInterpreter)
{
    const ClassCase mixed{"mixed", [](Generator& g) {
                              const ClassCase& c = kClasses[g.below(sizeof kClasses / sizeof kClasses[0])];
                              c.add(g);
                          }};
    for (uint64_t seed = 1; seed <= 100; ++seed) {
        expectSameRuns(mixed, seed);
        if (HasFatalFailure())
            return;
    }
}

} // namespace

namespace {

// Code more than the translator holds: blocks one after another, the last back to the first, in
// a region of its own, run beside the interpreter alone in random slices for two rounds of all
// of them, so that translations are dropped for room and made again.
struct LongCode
{
    std::vector<uint8_t> memory;
    uint64_t x[32] = {};
    uint64_t pc = kCode;
    ProgramInterpreter interpreter{&LongCode::regions, this};
    static bool regions(void* self, uint64_t address, InterpreterRegion& out)
    {
        LongCode& c = *static_cast<LongCode*>(self);
        if (address - kCode >= c.memory.size())
            return false;
        out = InterpreterRegion{kCode, kCode + c.memory.size() - 1, c.memory.data(), true};
        return true;
    }
};

constexpr uint32_t kFirst = 5; // t0, which the blocks leave alone

void expectSameLongRuns(uint32_t blocks, uint32_t body, const std::function<uint32_t(uint32_t, uint32_t)>& word)
{
    LongCode translated, interpreted;
    translated.interpreter.translateAfter(1);
    interpreted.interpreter.translateAfter(0);
    const uint32_t blockBytes = 4 * (body + 1);
    for (LongCode* c : {&translated, &interpreted}) {
        c->memory.assign(uint64_t(blocks) * blockBytes, 0);
        for (uint32_t b = 0; b < blocks; ++b) {
            uint8_t* at = &c->memory[uint64_t(b) * blockBytes];
            for (uint32_t i = 0; i < body; ++i) {
                const uint32_t w = word(b, i);
                std::memcpy(at + 4 * i, &w, 4);
            }
            // The last goes back by t0, which holds the first's address.
            const uint32_t jump = b + 1 == blocks ? iType(0, kFirst, 0, 0, 0x67) : jType(4, 0);
            std::memcpy(at + 4 * body, &jump, 4);
        }
        for (uint32_t r = 1; r < 32; ++r)
            c->x[r] = mix(r, blocks);
        c->x[kFirst] = kCode;
    }
    Generator g(blocks);
    const uint64_t total = 2 * uint64_t(blocks) * (body + 1);
    uint64_t ran = 0;
    for (int slice = 0; ran < total; ++slice) {
        const uint64_t budget = g.below(4) ? 1 + g.below(100000) : 1 + g.below(50);
        const ProgramInterpreter::Result a = translated.interpreter.run(translated.x, translated.pc, budget, false);
        const ProgramInterpreter::Result b = interpreted.interpreter.run(interpreted.x, interpreted.pc, budget, false);
        ASSERT_EQ(a.executed, budget) << "slice " << slice;
        ASSERT_EQ(b.executed, budget) << "slice " << slice;
        ASSERT_EQ(translated.pc, interpreted.pc) << "slice " << slice;
        ASSERT_EQ(0, std::memcmp(translated.x, interpreted.x, sizeof translated.x)) << "slice " << slice;
        ran += budget;
    }
    // More translations than blocks: room was made, and blocks whose host code went for it were
    // made host code again.
    EXPECT_GT(translated.interpreter.translated(), uint64_t(blocks));
}

// More blocks than the translator keeps records of; fewer blocks whose host code, made of
// divisions, is more than its code memory.
TEST(BlockTranslator, CodeLargerThanTheTranslatorsRoomRunsAsOnTheInterpreter)
{
    expectSameLongRuns(20000, 1, [](uint32_t b, uint32_t) { return iType(int32_t(b % 2000), 10, 0, 10, 0x13); });
    if (HasFatalFailure())
        return;
    // divw, remw, div and rem, each on the others' results.
    const uint32_t shapes[] = {rType(1, 11, 12, 4, 13, 0x3B), rType(1, 13, 14, 6, 15, 0x3B),
                               rType(1, 15, 11, 4, 12, 0x33), rType(1, 12, 13, 6, 14, 0x33)};
    expectSameLongRuns(7000, 63, [&](uint32_t b, uint32_t i) { return shapes[(b + i) % 4]; });
}

} // namespace

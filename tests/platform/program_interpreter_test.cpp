// The program core's interpreter of store-heavy code against the core counting every instruction
// on the emulator: seeded random programs of the base, multiplication and compressed
// instructions and of atomic memory operations (misaligned and device accesses, forward branches
// and jumps, control-register reads, floating-point instructions, single-precision among them
// whose NaN-boxing must hold across its stretches, illegal
// instructions and timer interrupts taken by a handler), cut into random slices, must give the
// same registers after every slice, the same device accesses at the same counts and the same
// memory. Code written and made visible with
// fence.i, or by a debugger's write, runs as written.
#include "outside/qelctmodel/program_core.h"
#include "outside/qelctmodel/program_interpreter.h"
#include "tests/platform/riscv_encodings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace riscv;

constexpr uint64_t kRam = 0x40000, kDevice = 0x40000, kClearLine = kDevice + 0xc;
constexpr uint64_t kHandler = 0x800, kBody = 0x1000, kData = 0x20000;

// RAM from 0, and a device window above it whose reads give the core's count at the reading
// instruction (mixed with the address) and whose writes are logged with that count.
struct Board : qelct::CoreMemory
{
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRam, 0);
    qelct::ProgramCore* core = nullptr;
    std::string log;
    bool directMemory(uint64_t address, qelct::DirectMemory& out) override
    {
        if (address >= kRam)
            return false;
        out.pointer = ram.data();
        out.low = 0;
        out.high = kRam - 1;
        out.readable = out.writable = true;
        return true;
    }
    bool deviceRead(uint64_t address, uint32_t size, uint64_t& value) override
    {
        if (address - kDevice >= 0x1000)
            return false;
        value = core->retired() * 0x9E3779B97F4A7C15ull ^ address;
        log += "read " + std::to_string(address) + "/" + std::to_string(size) + " at " +
               std::to_string(core->retired()) + "\n";
        return true;
    }
    bool deviceWrite(uint64_t address, uint32_t size, uint64_t value) override
    {
        if (address - kDevice >= 0x1000)
            return false;
        log += "write " + std::to_string(address) + "/" + std::to_string(size) + " " + std::to_string(value) +
               " at " + std::to_string(core->retired()) + "\n";
        if (address == kClearLine)
            core->setInterruptLines(0);
        return true;
    }
};

// Registers: gp the device window, s0, s1 and sp into the data, tp the round counter, t5 and
// t6 the jump's and the handler's scratch; the others take random results.
constexpr uint32_t kGp = 3, kTp = 4, kS0 = 8, kS1 = 9, kSp = 2, kT5 = 30, kT6 = 31;
const uint32_t kResults[] = {1, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
const uint32_t kShortResults[] = {10, 11, 12, 13, 14, 15};

struct Piece
{
    uint32_t word = 0;
    uint32_t length = 4;
    int branchTo = -1; // a piece index: the offset is filled in once every piece has its place
    enum Form : uint8_t { None, Branch, Jal, CompressedJump, CompressedBranch, JumpPair } form = None;
};

struct Generator
{
    std::mt19937_64 random;
    explicit Generator(uint64_t seed) : random(seed) {}
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(random() % n); }
    uint32_t result() { return kResults[below(sizeof kResults / sizeof kResults[0])]; }
    uint32_t shortResult() { return kShortResults[below(6)]; }
    uint32_t any() { return below(32); }
    uint32_t dataBase()
    {
        const uint32_t bases[] = {kS0, kS1, kSp};
        return bases[below(3)];
    }

    // One random piece at index i of a body of n pieces (jumps go forward within the body).
    // Every draw has a statement of its own: the order of calls within one argument list or one
    // expression is the compiler's choice, and the same seed must give the same program anywhere.
    std::vector<Piece> piece(int i, int n, uint32_t storeWeight, bool atomics, bool devices)
    {
        std::vector<Piece> out;
        auto add = [&](uint32_t word, uint32_t length = 4) {
            Piece p;
            p.word = word;
            p.length = length;
            out.push_back(p);
        };
        auto forward = [&](Piece::Form form, uint32_t word, uint32_t length) {
            Piece p;
            p.word = word;
            p.length = length;
            p.form = form;
            p.branchTo = std::min(n, i + 1 + static_cast<int>(below(6)));
            out.push_back(p);
        };
        // A device access: the slice's core makes it at its count.
        auto deviceAccess = [&] {
            const uint32_t width = below(4);
            const int32_t offset = static_cast<int32_t>(below(0x100) << 3);
            add(below(2) ? sType(offset, any(), kGp, width) : iType(offset, kGp, width, result(), 0x03));
        };
        // Code that drives a device: one piece in twenty a device access or, one in three of
        // those, a control register read or written (the counts, the hart's number, interrupts
        // turned off or on).
        if (devices && below(20) == 0) {
            if (below(3)) {
                deviceAccess();
                return out;
            }
            static const uint32_t reads[] = {0xB0002073, 0xB0202073, 0xF1402073, 0x30402073, 0x30002073};
            switch (below(4)) {
            case 0: add(0x30047073); break; // csrci mstatus, 8
            case 1: add(0x30046073); break; // csrsi mstatus, 8
            default: {
                const uint32_t read = reads[below(5)]; // mcycle, minstret, mhartid, mie, mstatus
                add(read | result() << 7);
            }
            }
            return out;
        }
        // Out of 1000 (and stores beside them): the emulator's own instructions (device accesses,
        // control registers, floating point, traps) are rare, as in code the interpreter takes.
        const uint32_t pick = below(1000 + 10 * storeWeight);
        if (pick >= 1000) {
            // A store to the data, of any width and alignment, full or compressed, or an atomic
            // memory operation.
            switch (below(atomics ? 5 : 4)) {
            case 4: {
                // Of either width and any ordering, at a data base; now and then at an address of
                // its own, misaligned or in the device window (the core makes those), then and
                // now a load-reserved and store-conditional instead.
                static const uint32_t operations[] = {0x00, 0x01, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C};
                const uint32_t operation = operations[below(9)];
                const uint32_t wide = below(2) ? 3u : 2u;
                const uint32_t ordering = below(4);
                const uint32_t rs2 = any();
                const uint32_t rd = below(4) ? result() : 0;
                uint32_t base = dataBase();
                if (below(6) == 0) {
                    base = result();
                    const uint32_t from = below(8) ? dataBase() : kGp;
                    const int32_t slot = static_cast<int32_t>(below(256));
                    const int32_t offset = below(3) ? slot * 8 : slot;
                    add(iType(offset, from, 0, base, 0x13)); // addi base, from, offset
                }
                const uint32_t shape = below(3);
                if (shape == 0) {
                    add(operation << 27 | ordering << 25 | rs2 << 20 | base << 15 | wide << 12 | rd << 7 | 0x2F);
                    break;
                }
                // A load-reserved and a store-conditional, now and then with a store between them
                // (of the same value or not), at another address, or without the load-reserved.
                const uint32_t loaded = result();
                if (shape == 1 || below(4))
                    add(0x02u << 27 | ordering << 25 | base << 15 | wide << 12 | loaded << 7 | 0x2F); // lr
                switch (below(5)) {
                case 0: add(sType(0, below(2) ? loaded : any(), base, wide)); break;
                case 1: add(iType(1, loaded, 0, loaded, 0x13)); break;
                default: break;
                }
                const uint32_t at = below(6) ? base : dataBase();
                add(0x03u << 27 | ordering << 25 | rs2 << 20 | at << 15 | wide << 12 | rd << 7 | 0x2F); // sc
                break;
            }
            case 0:
            case 1: {
                const int32_t offset = static_cast<int32_t>(below(4096)) - 2048;
                const uint32_t rs2 = any();
                const uint32_t base = dataBase();
                add(sType(offset, rs2, base, below(4)));
                break;
            }
            case 2: {
                const uint32_t f3 = below(2) ? 7u : 6u;
                const uint32_t high = below(8);
                const uint32_t rs1 = kS0 + below(2);
                const uint32_t low = below(4);
                add(f3 << 13 | high << 10 | (rs1 - 8) << 7 | low << 5 | (shortResult() - 8) << 2, 2); // c.sw, c.sd
                break;
            }
            default: {
                const uint32_t f3 = below(2) ? 7u : 6u;
                const uint32_t offset = below(64);
                add(f3 << 13 | offset << 7 | any() << 2 | 2, 2); // c.swsp, c.sdsp
            }
            }
            return out;
        }
        if (pick < 120) {
            // Pairs as compilers emit them: a constant built in two, a constant and the branch
            // comparing with it, sext.w of a value that may already be sign-extended, two steps.
            const uint32_t rd = result(), rd2 = below(2) ? rd : result();
            const int32_t imm = static_cast<int32_t>(below(4096)) - 2048;
            const uint32_t upper = (static_cast<uint32_t>(random()) & 0xFFFFF000u) | rd << 7 | 0x37;
            switch (below(7)) {
            case 6: {
                // Two addi, the second now and then of the first's result or into its register.
                add(iType(imm, below(2) ? rd : any(), 0, rd, 0x13));
                const int32_t imm2 = static_cast<int32_t>(below(4096)) - 2048;
                const uint32_t from = below(2) ? rd : any();
                add(iType(imm2, from, 0, rd2, 0x13));
                const int32_t slot = static_cast<int32_t>(below(256) * 8) - 1024;
                const uint32_t kept = below(2) ? rd : rd2;
                add(sType(slot, kept, dataBase(), 3));
                break;
            }
            case 5: {
                // An index scaled and added: slli then add of it, either way round (now and then
                // of it twice), with either register kept where it shows.
                const uint32_t other = below(6) ? any() : rd;
                const int32_t shift = static_cast<int32_t>(below(64));
                add(iType(shift, below(2) ? rd : any(), 1, rd, 0x13));
                add(below(2) ? rType(0, other, rd, 0, rd2, 0x33) : rType(0, rd, other, 0, rd2, 0x33));
                const int32_t slot = static_cast<int32_t>(below(256) * 8) - 1024;
                const uint32_t kept = below(2) ? rd : rd2;
                add(sType(slot, kept, dataBase(), 3));
                break;
            }
            case 2: {
                // A variable in memory incremented (lw, addiw, sw or ld, addi, sd), now and then in
                // the device window, where each instruction goes on its own.
                const bool word = below(2);
                const uint32_t base = below(40) ? dataBase() : kGp;
                const int32_t offset = base == kGp ? static_cast<int32_t>(below(0x100) << 3)
                                                   : static_cast<int32_t>(below(512) * 4) - 1024;
                if (word && base != kGp && below(3) == 0) {
                    // A word at the edge of its range first, which the addiw may carry over.
                    add(0x80000037 | rd << 7); // lui rd, 0x80000
                    if (below(2))
                        add(iType(-1, rd, 0, rd, 0x1B)); // addiw rd, rd, -1
                    add(sType(offset, rd, base, 2));
                }
                add(iType(offset, base, word ? 2 : 3, rd, 0x03));
                add(iType(imm, rd, 0, rd, word ? 0x1B : 0x13));
                add(sType(below(6) ? offset : offset + 8, rd, base, word ? 2 : 3)); // now and then elsewhere
                const int32_t slot = static_cast<int32_t>(below(256) * 8) - 1024;
                add(sType(slot, rd, dataBase(), 3)); // the whole register
                break;
            }
            case 0: {
                add(upper);
                add(iType(imm, rd, 0, rd2, 0x13)); // addi rd2, rd, imm
                const int32_t slot = static_cast<int32_t>(below(256) * 8) - 1024;
                add(sType(slot, rd, dataBase(), 3));
                break;
            }
            case 1: {
                add(below(2) ? upper : iType(imm, 0, 0, rd, 0x13)); // lui or li
                const uint32_t rs2 = below(4) ? any() : rd;
                const uint32_t f3 = below(2) ? below(2) : 4 + below(4);
                forward(Piece::Branch, bType(0, rs2, rd, f3), 4);
                break;
            }
            default: {
                // addw, and, lw, add, lwu, xori: some give sign-extended words, some may not.
                const uint32_t a = any(), b = any();
                const uint32_t producers[] = {rType(0, b, a, 0, rd, 0x3B), rType(0, b, a, 7, rd, 0x33),
                                              iType(imm, dataBase(), 2, rd, 0x03), rType(0, b, a, 0, rd, 0x33),
                                              iType(imm, dataBase(), 6, rd, 0x03), iType(imm, a, 4, rd, 0x13)};
                add(producers[below(6)]);
                if (rd2 == rd && below(2))
                    add(0x2001 | rd << 7, 2); // c.addiw rd, 0
                else
                    add(iType(0, rd, 0, rd2, 0x1B)); // sext.w rd2, rd
                // Kept where it shows, before later pieces write it again.
                const int32_t slot = static_cast<int32_t>(below(256) * 8) - 1024;
                add(sType(slot, rd2, dataBase(), 3));
            }
            }
        } else if (pick < 220) {
            // Register-register operations, multiplication and division among them.
            static const uint32_t ops[][2] = {{0, 0}, {0x20, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0x20, 5},
                                              {0, 6}, {0, 7}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5},
                                              {1, 6}, {1, 7}};
            const auto& o = ops[below(18)];
            // The word forms: add, sub, the shifts, mulw and the divisions.
            const bool hasWord = o[0] == 1 ? (o[1] == 0 || o[1] >= 4) : (o[1] == 0 || o[1] == 1 || o[1] == 5);
            const uint32_t rs2 = any();
            const uint32_t rs1 = any();
            const uint32_t rd = result();
            const bool wordForm = hasWord && below(3) == 0;
            add(rType(o[0], rs2, rs1, o[1], rd, wordForm ? 0x3B : 0x33));
        } else if (pick < 400) {
            const uint32_t f3 = below(8);
            int32_t imm = static_cast<int32_t>(below(4096)) - 2048;
            if (f3 == 1)
                imm = static_cast<int32_t>(below(64));
            if (f3 == 5) {
                const uint32_t shamt = below(64);
                imm = static_cast<int32_t>(shamt | (below(2) ? 0x400 : 0));
            }
            const bool wordForm = below(4) == 0 && (f3 == 0 || f3 == 1 || f3 == 5);
            const uint32_t rs1 = any();
            const uint32_t rd = result();
            if (wordForm)
                add(iType(f3 == 0 ? imm : (imm & 0x41F), rs1, f3, rd, 0x1B)); // the word forms
            else
                add(iType(imm, rs1, f3, rd, 0x13));
        } else if (pick < 440) {
            const uint32_t upper = static_cast<uint32_t>(random()) & 0xFFFFF000u;
            const uint32_t rd = result();
            add(upper | rd << 7 | (below(2) ? 0x37 : 0x17));
        } else if (pick < 560) {
            // Loads of any width and alignment.
            const uint32_t f3 = below(7);
            if (below(3) == 0) {
                const uint32_t wide = below(2) ? 3u : 2u;
                const uint32_t high = below(8);
                const uint32_t rs1 = kS0 + below(2);
                const uint32_t low = below(4);
                add(wide << 13 | high << 10 | (rs1 - 8) << 7 | low << 5 | (shortResult() - 8) << 2, 2); // c.lw, c.ld
            } else {
                const int32_t offset = static_cast<int32_t>(below(4096)) - 2048;
                const uint32_t base = dataBase();
                add(iType(offset, base, f3, result(), 0x03));
            }
        } else if (pick < 620) {
            // Compressed operations.
            const uint32_t rd = result(), rs = shortResult(), imm = below(64), shamt = imm | 1;
            switch (below(10)) {
            case 0: add(0x0001 | ((imm >> 5) << 12) | rd << 7 | (imm & 31) << 2, 2); break;          // c.addi
            case 1: add(0x2001 | ((imm >> 5) << 12) | rd << 7 | (imm & 31) << 2, 2); break;          // c.addiw
            case 2: add(0x4001 | ((imm >> 5) << 12) | rd << 7 | (imm & 31) << 2, 2); break;          // c.li
            case 3: add(0x6001 | ((imm >> 5) << 12) | rd << 7 | ((imm | 1) & 31) << 2, 2); break;    // c.lui
            case 4: {
                const uint32_t f = below(3), v = f == 2 ? imm : shamt; // c.srli, c.srai, c.andi
                add(0x8001 | ((v >> 5) << 12) | f << 10 | (rs - 8) << 7 | (v & 31) << 2, 2);
                break;
            }
            case 5: {
                const uint32_t wordForm = below(2); // c.sub, c.xor, c.or, c.and; c.subw, c.addw
                const uint32_t operation = below(wordForm ? 2 : 4);
                add(0x8C01 | wordForm << 12 | (rs - 8) << 7 | operation << 5 | (shortResult() - 8) << 2, 2);
                break;
            }
            case 6: add(0x0002 | ((shamt >> 5) << 12) | rd << 7 | (shamt & 31) << 2, 2); break;      // c.slli
            case 7: {
                const uint32_t adds = below(2); // c.mv, c.add
                add(0x8002 | adds << 12 | rd << 7 | (1 + below(31)) << 2, 2);
                break;
            }
            case 8: add(0x0000 | (1 + below(255)) << 5 | (rs - 8) << 2, 2); break; // c.addi4spn
            default: {
                const uint32_t wide = below(2) ? 3u : 2u; // c.lwsp, c.ldsp
                const uint32_t high = below(2);
                add(wide << 13 | high << 12 | rd << 7 | below(32) << 2 | 2, 2);
            }
            }
        } else if (pick < 700) {
            const uint32_t rs2 = any();
            const uint32_t rs1 = any();
            const uint32_t f3 = below(2) ? below(2) : 4 + below(4);
            forward(Piece::Branch, bType(0, rs2, rs1, f3), 4);
        } else if (pick < 720) {
            forward(Piece::Jal, jType(0, below(2) ? 0 : result()), 4);
        } else if (pick < 740) {
            forward(Piece::CompressedJump, cJump(0), 2);
        } else if (pick < 770) {
            const bool notZero = below(2);
            forward(Piece::CompressedBranch, cBranch(notZero, shortResult(), 0), 2);
        } else if (pick < 790) {
            // auipc t5, 0 then jalr rd, offset(t5): the pair stands as one piece.
            forward(Piece::JumpPair, 0, 8);
        } else if (pick < 793) {
            deviceAccess();
        } else if (pick < 794) {
            const uint32_t counter = below(2) ? 0x200000u : 0; // mcycle or minstret
            add(0xB0002073 | counter | result() << 7); // csrr rd, counter
        } else if (pick < 797) {
            // Floating point, doubles and singles, through the x registers and memory: the
            // emulator runs these, and a single left unboxed shows in fmv.x.d, fsd and fsgnj.s.
            const uint32_t f = 1 + below(4);
            const int32_t offset = static_cast<int32_t>(below(512) * 8) - 2048;
            // An operation of two random registers into another (rs2 drawn first).
            auto twoRegisters = [&](uint32_t f7) {
                const uint32_t rs2 = 1 + below(4);
                add(rType(f7, rs2, f, 0, 1 + below(4), 0x53));
            };
            switch (below(7)) {
            case 0: add(0xF2000053 | any() << 15 | f << 7); break;                       // fmv.d.x
            case 1: twoRegisters(1); break;                                              // fadd.d
            case 2: twoRegisters(0); break;                                              // fadd.s
            case 3: twoRegisters(0x10); break;                                           // fsgnj.s
            case 4: add(iType(offset, dataBase(), 2, f, 0x07)); break;                   // flw
            case 5: add(sType(offset, f, dataBase(), 3) | 0x04); break;                  // fsd
            default: add(0xE2000053 | f << 15 | result() << 7);                          // fmv.x.d
            }
        } else if (pick < 798) {
            add(below(2) ? 0x0000000Bu : 0x00000073u); // an illegal instruction, ecall: the handler skips it
        } else if (below(2)) {
            add(0x0FF0000F); // fence
        } else {
            add(0x0001, 2); // c.nop
        }
        return out;
    }
};

// The pool of f register values loaded from kFloatPool (fld): doubles at the edges of their
// ranges and of the integers', NaNs quiet and signalling with payloads, boxed singles of the same
// kinds, and values that are not NaN-boxed, which single-precision operands read as the canonical
// NaN.
const uint64_t kFloatValues[] = {
    0, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x3FF8000000000000, 0x4004000000000000,
    0xC004000000000000, 0x3FE0000000000000, 0x3FD5555555555555, 0x3FF0000000000001, 0x0000000000000001,
    0x000FFFFFFFFFFFFF, 0x0010000000000000, 0x8010000000000000, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF,
    0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000, 0x7FF8000000000123, 0xFFF8000000000000,
    0x7FF0000000000001, 0x7FF4000000000000, 0x43E0000000000000, 0xC3E0000000000000, 0x43F0000000000000,
    0x41E0000000000000, 0xC1E0000000200000, 0x41EFFFFFFFF00000, 0x41F0000000000000, 0xC1E0000000000000,
    0x43DFFFFFFFFFFFFF, 0x3CA0000000000000, 0x0008000000000000, 0x3FEFFFFFFFFFFFFF, 0x4330000000000001,
    0xFFFFFFFF00000000, 0xFFFFFFFF80000000, 0xFFFFFFFF3F800000, 0xFFFFFFFFBF800000, 0xFFFFFFFF3FC00000,
    0xFFFFFFFF40200000, 0xFFFFFFFF3F000000, 0xFFFFFFFF3EAAAAAB, 0xFFFFFFFF3F800001, 0xFFFFFFFF00000001,
    0xFFFFFFFF007FFFFF, 0xFFFFFFFF00800000, 0xFFFFFFFF80800000, 0xFFFFFFFF7F7FFFFF, 0xFFFFFFFFFF7FFFFF,
    0xFFFFFFFF7F800000, 0xFFFFFFFFFF800000, 0xFFFFFFFF7FC00000, 0xFFFFFFFF7FC00123, 0xFFFFFFFFFFC00000,
    0xFFFFFFFF7F800001, 0xFFFFFFFF7FA00000, 0xFFFFFFFF4F000000, 0xFFFFFFFFCF000000, 0xFFFFFFFF4F800000,
    0xFFFFFFFF5F000000, 0xFFFFFFFFDF000000, 0xFFFFFFFF5F800000, 0xFFFFFFFF4B800001, 0xFFFFFFFF33800000,
    0x000000003F800000, 0x7FFFFFFF3F800000, 0xFFFFFFFE7FC00000};
constexpr uint64_t kFloatPool = kData + 0x6000; // beyond the stores' reach (lui t6, 0x26)
constexpr uint32_t kFloatValueCount = sizeof kFloatValues / sizeof kFloatValues[0];

enum class Floats : uint8_t {
    None,
    Performed,  // only what the interpreter performs itself
    FsOff,      // and mstatus.FS turned off, where a compressed load or store traps, and on again
    AndRefused, // and what it leaves to the emulator: rounding with ties away from zero, reserved
                // modes (which trap), mstatus.FS off (where an operation traps), initial or clean
};

// One random floating-point piece (writeProgram's floats): an F or D operation of any kind with a
// random rounding mode, its result stored where it shows; a load from the pool or a store, full
// or compressed; a rounding mode written, the flags read, cleared and set; and with refused, the
// pieces of Floats::AndRefused.
std::vector<Piece> floatPiece(Generator& g, Floats floats)
{
    const bool refused = floats == Floats::AndRefused;
    std::vector<Piece> out;
    auto add = [&](uint32_t word, uint32_t length = 4) { out.push_back(Piece{word, length}); };
    auto f = [&] { return g.below(12); };
    auto rm = [&] {
        static const uint32_t modes[] = {0, 0, 1, 2, 3, 7, 7, 7, 7, 4, 5};
        return modes[g.below(refused ? 11 : 9)];
    };
    // An x result kept in memory, the next pieces writing it again.
    auto keep = [&](uint32_t rd) {
        const int32_t slot = static_cast<int32_t>(g.below(256) * 8) - 1024;
        add(sType(slot, rd, g.dataBase(), 3));
    };
    const uint32_t pick = g.below(100);
    const uint32_t fmt = g.below(2);
    if (pick < 40) {
        // rType(f7, rs2, rs1, f3, rd, op): the operation in f7's top five bits, the format below.
        struct Shape
        {
            uint32_t op, f3s; // f3s: 0 the rounding mode, else how many f3 values it takes
            int rs2;          // -1 any f register, else the value it must hold (-2: the other format)
            bool toX, fromX;
        };
        static const Shape shapes[] = {
            {0x00, 0, -1, false, false}, {0x01, 0, -1, false, false}, {0x02, 0, -1, false, false},
            {0x03, 0, -1, false, false}, {0x0B, 0, 0, false, false},  {0x04, 3, -1, false, false},
            {0x05, 2, -1, false, false}, {0x08, 0, -2, false, false}, {0x14, 3, -1, true, false},
            {0x18, 0, 4, true, false},   {0x1A, 0, 4, false, true},   {0x1C, 2, 0, true, false},
            {0x1E, 1, 0, false, true}};
        const Shape& shape = shapes[g.below(sizeof shapes / sizeof shapes[0])];
        const uint32_t rs1 = shape.fromX ? g.any() : f();
        uint32_t rs2 = 0;
        if (shape.rs2 == -1)
            rs2 = f();
        else if (shape.rs2 == -2)
            rs2 = fmt ^ 1;
        else if (shape.rs2 == 4)
            rs2 = g.below(4);
        const uint32_t f3 = shape.f3s ? g.below(shape.f3s) : rm();
        const uint32_t rd = shape.toX ? g.result() : f();
        add(rType(shape.op << 2 | fmt, rs2, rs1, f3, rd, 0x53));
        if (shape.toX)
            keep(rd);
    } else if (pick < 52) {
        // fmadd, fmsub, fnmsub, fnmadd.
        static const uint32_t opcodes[] = {0x43, 0x47, 0x4B, 0x4F};
        const uint32_t opcode = opcodes[g.below(4)];
        const uint32_t rs3 = f();
        const uint32_t rs2 = f();
        const uint32_t rs1 = f();
        const uint32_t mode = rm();
        add(rType(rs3 << 2 | fmt, rs2, rs1, mode, f(), opcode));
    } else if (pick < 68) {
        // A load from the pool (fld, or flw of either half), or from the data (c.fld off s0 into
        // f8..f15, c.fldsp).
        const int32_t slot = static_cast<int32_t>(g.below(kFloatValueCount) * 8);
        const uint32_t rd = f();
        switch (g.below(5)) {
        case 0:
            add(0x00026fb7); // lui t6, 0x26
            add(iType(slot + 4 * static_cast<int32_t>(g.below(2)), kT6, 2, rd, 0x07)); // flw
            break;
        case 1: {
            const uint32_t high = g.below(8), low = g.below(4);
            add(0x2000 | high << 10 | low << 5 | (rd & 7) << 2, 2); // c.fld
            break;
        }
        case 2: {
            const uint32_t high = g.below(2), low = g.below(32);
            add(0x2002 | high << 12 | rd << 7 | low << 2, 2); // c.fldsp
            break;
        }
        default:
            add(0x00026fb7);
            add(iType(slot, kT6, 3, rd, 0x07)); // fld
        }
    } else if (pick < 80) {
        // A store to the data: fsd, fsw, c.fsd, c.fsdsp.
        const uint32_t rs2 = f();
        const int32_t offset = static_cast<int32_t>(g.below(256) * 8) - 1024;
        switch (g.below(4)) {
        case 0: add(sType(offset, rs2, g.dataBase(), 2) | 0x04); break;
        case 1: {
            const uint32_t high = g.below(8), low = g.below(4);
            add(0xA000 | high << 10 | g.below(2) << 7 | low << 5 | (rs2 & 7) << 2, 2); // c.fsd off s0 or s1
            break;
        }
        case 2: add(0xA002 | g.below(64) << 7 | rs2 << 2, 2); break; // c.fsdsp
        default: add(sType(offset, rs2, g.dataBase(), 3) | 0x04);
        }
    } else if (pick < 86) {
        // A store of an x result: stores stay frequent.
        keep(g.result());
    } else if (pick < 92) {
        switch (g.below(4)) {
        case 0: add(0x00205073 | (refused && g.below(4) == 0 ? 4 + g.below(4) : g.below(4)) << 15); break; // fsrmi
        case 1: {
            const uint32_t rd = g.result();
            add(0x00101073 | rd << 7); // fsflags rd, x0: read and cleared
            keep(rd);
            break;
        }
        case 2: {
            const uint32_t rd = g.result();
            add(0x00302073 | rd << 7); // frcsr rd
            keep(rd);
            break;
        }
        default: add(0x00106073 | g.below(32) << 15); // fsflagsi: flags set
        }
    } else if (pick < 94 && floats != Floats::Performed) {
        // mstatus.FS off, where an operation traps (the handler steps over it), then initial,
        // clean or dirty again (t6 the handler's scratch).
        static const uint32_t fields[] = {0x2000, 0x4000, 0x6000};
        add(0x00006fb7); // lui t6, 6
        add(0x300fb073); // csrc mstatus, t6
        switch (refused ? g.below(3) : 1) {
        case 0: {
            const uint32_t rs2 = f(), rs1 = f(), rd = f();
            add(rType(0x00 | fmt, rs2, rs1, 7, rd, 0x53)); // fadd
            break;
        }
        case 1:
            // c.fld or c.fsd off s0, then c.nop, twice: the handler steps over each pair where it
            // traps, and its mret goes back to the block-counting emulator with FS still off.
            for (int k = 0; k < 2; ++k) {
                const uint32_t store = g.below(2), fr = f();
                add((store ? 0xA000u : 0x2000u) | (fr & 7) << 2, 2);
                add(0x0001, 2);
            }
            break;
        default: break;
        }
        add(0x00000fb7 | fields[g.below(3)]); // lui t6, field >> 12
        add(0x300fa073);                      // csrs mstatus, t6
    } else {
        // A move through the x registers: a pattern into an f register, or the other way.
        const uint32_t rd = g.result();
        if (g.below(2)) {
            const uint32_t rs1 = g.any();
            add(rType(0x78 | fmt, 0, rs1, 0, f(), 0x53)); // fmv.w.x, fmv.d.x
        } else {
            add(rType(0x70 | fmt, 0, f(), 0, rd, 0x53)); // fmv.x.w, fmv.x.d
            keep(rd);
        }
    }
    return out;
}

void put(std::vector<uint8_t>& ram, uint64_t& at, uint32_t word, uint32_t length)
{
    std::memcpy(&ram[at], &word, length);
    at += length;
}

// The program: set-up at 0 (the handler, the data bases, interrupts and floating point on, the
// result registers loaded from the data), rounds of a random body of `pieces` pieces and a loop
// without stores, for ever. With floats, FS starts dirty, f0..f15 come from the pool and two
// pieces in three are floatPiece's.
void writeProgram(Board& board, uint64_t seed, int pieces, uint32_t storeWeight, bool atomics, bool devices,
                  Floats floats = Floats::None)
{
    Generator g(seed);
    std::vector<uint8_t>& ram = board.ram;
    for (uint64_t a = kData; a < kData + 0x10000; a += 8) {
        static const uint64_t interesting[] = {0, 1, ~uint64_t(0), uint64_t(1) << 63, 0xFFFFFFFF80000000ull,
                                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        const uint64_t v = g.below(4) == 0 ? interesting[g.below(8)] : g.random();
        std::memcpy(&ram[a], &v, 8);
    }
    if (floats != Floats::None)
        std::memcpy(&ram[kFloatPool], kFloatValues, sizeof kFloatValues);
    uint64_t at = 0;
    const uint32_t setup[] = {
        0x000401b7,              // lui gp, 0x40
        0x00024437, 0x000284b7, 0x0002c137, // lui s0, s1, sp
        0x00001fb7,              // lui t6, 1
        0x800f8f93,              // addi t6, t6, -2048 (the handler)
        0x305f9073,              // csrw mtvec, t6
        0x08000f93,              // li t6, 128
        0x304f9073,              // csrw mie, t6
        0x00002fb7,              // lui t6, 2 (mstatus.FS initial)
        0x300fa073,              // csrs mstatus, t6
        0x30046073,              // csrsi mstatus, 8
    };
    for (uint32_t w : setup)
        put(ram, at, w, 4);
    for (size_t k = 0; k < sizeof kResults / sizeof kResults[0]; ++k)
        put(ram, at, iType(static_cast<int32_t>(8 * k), kS0, 3, kResults[k], 0x03), 4); // ld
    if (floats != Floats::None) {
        put(ram, at, 0x00006fb7, 4); // lui t6, 6
        put(ram, at, 0x300fa073, 4); // csrs mstatus, t6: FS dirty
        put(ram, at, 0x00026fb7, 4); // lui t6, 0x26 (the pool)
        for (uint32_t r = 0; r < 16; ++r)
            put(ram, at, iType(static_cast<int32_t>(8 * (r * 5 % kFloatValueCount)), kT6, 3, r, 0x07), 4); // fld
    }
    put(ram, at, 0x00100237, 4); // lui tp, 0x100 (rounds enough for any run here)
    put(ram, at, jType(static_cast<int32_t>(kBody - at), 0), 4);

    at = kHandler;
    const uint32_t handler[] = {
        0x34202ff3, // csrr t6, mcause
        bType(20, 0, kT6, 4), // bltz t6, 1f
        0x34102ff3, // csrr t6, mepc
        0x004f8f93, // addi t6, t6, 4
        0x341f9073, // csrw mepc, t6
        0x30200073, // mret
        0x01f1a623, // 1: sw t6, 12(gp): clears the line
        0x30200073, // mret
    };
    for (uint32_t w : handler)
        put(ram, at, w, 4);

    std::vector<Piece> body;
    std::vector<int> startOf; // piece index where each of the `pieces` starts
    for (int i = 0; i < pieces; ++i) {
        startOf.push_back(static_cast<int>(body.size()));
        for (const Piece& p : floats != Floats::None && g.below(3) ? floatPiece(g, floats)
                                                                   : g.piece(i, pieces, storeWeight, atomics, devices))
            body.push_back(p);
    }
    startOf.push_back(static_cast<int>(body.size()));
    std::vector<uint64_t> address(body.size() + 1);
    uint64_t a = kBody;
    for (size_t i = 0; i < body.size(); ++i) {
        address[i] = a;
        a += body[i].length;
    }
    address[body.size()] = a;
    at = kBody;
    for (size_t i = 0; i < body.size(); ++i) {
        Piece& p = body[i];
        const int32_t offset =
            p.branchTo < 0 ? 0 : static_cast<int32_t>(address[startOf[p.branchTo]] - address[i]);
        switch (p.form) {
        case Piece::None: put(ram, at, p.word, p.length); break;
        case Piece::Branch: put(ram, at, p.word | (bType(offset, 0, 0, 0) & ~0x7Fu), 4); break;
        case Piece::Jal: put(ram, at, p.word | (jType(offset, 0) & ~0x7Fu), 4); break;
        case Piece::CompressedJump: put(ram, at, cJump(offset), 2); break;
        case Piece::CompressedBranch: put(ram, at, (p.word & ~0x1C7Cu) | (cBranch(false, 8, offset) & 0x1C7C), 2); break;
        case Piece::JumpPair:
            put(ram, at, 0x00000f17, 4); // auipc t5, 0
            put(ram, at, iType(offset, kT5, 0, g.below(2) ? 0 : g.result(), 0x67), 4);
            break;
        }
    }
    // A loop without stores: 40 rounds of random operations.
    put(ram, at, 0x02800e93, 4); // li t4, 40 (t4 is a result register too)
    const uint64_t loop = at;
    for (int i = 0; i < 6; ++i) {
        const uint32_t rs2 = g.any();
        const uint32_t rs1 = g.any();
        const uint32_t f3 = g.below(8);
        put(ram, at, rType(0, rs2, rs1, f3, 5 + g.below(3), 0x33), 4); // into t0..t2
    }
    put(ram, at, 0xfffe8e93, 4); // addi t4, t4, -1
    put(ram, at, bType(static_cast<int32_t>(loop - at), 0, 29, 1), 4); // bnez t4, loop
    put(ram, at, 0xfff20213, 4); // addi tp, tp, -1
    put(ram, at, bType(8, 0, kTp, 0), 4); // beqz tp, end
    put(ram, at, jType(static_cast<int32_t>(kBody - at), 0), 4);
    put(ram, at, 0x0000006f, 4); // end: j end
}

struct Outcome
{
    std::vector<std::string> states; // after each slice
    std::string log, ram;
    uint64_t interpreted = 0, retired = 0;
    uint64_t described = 0, decoded = 0; // blocks described for counting, decoded by the interpreter
    uint64_t loopRounds = 0;             // rounds of counted loops run at once
};

std::string state(qelct::ProgramCore& core, const qelct::SliceResult& r)
{
    std::string s = "end " + std::to_string(int(r.end)) + " ran " + std::to_string(r.executed);
    for (uint32_t reg = 1; reg <= qelct::kRegPc; ++reg)
        s += " " + std::to_string(core.readRegister(reg));
    s += " f";
    for (uint32_t reg = 0; reg < 32; ++reg)
        s += " " + std::to_string(core.floatRegister(reg));
    s += " fcsr " + std::to_string(core.floatStatus()) + " mstatus " +
         std::to_string(core.readRegister(qelct::kRegMstatus));
    return s + " mcause " + std::to_string(core.readRegister(qelct::kRegMcause));
}

const std::vector<uint64_t> kSliceSizes = {1, 3, 50, 999, 4096, 10000, 25000, 60000};

// storesOnly: the block-counting emulator runs what stores rarely, the interpreter only code that
// stores often (that emulator's own road, where the core would take the interpreter's host code).
Outcome runProgram(const std::function<void(Board&)>& write, uint64_t seed, bool everyInstruction, uint64_t total,
                   const std::vector<uint64_t>& sizes = kSliceSizes, bool storesOnly = false)
{
    Board board;
    write(board);
    qelct::ProgramCore core(board, 0, false);
    board.core = &core;
    Outcome run;
    EXPECT_TRUE(core.reset(0)) << core.error();
    if (storesOnly)
        core.interpreterForStoresOnly();
    if (everyInstruction)
        core.setBreakpoints({kRam - 4}); // never reached: the core counts every instruction itself
    std::mt19937_64 slices(seed * 7 + 1);
    uint64_t done = 0;
    for (int k = 0; done < total; ++k) {
        const uint64_t budget = std::min(sizes[slices() % sizes.size()], total - done);
        const qelct::SliceResult r = core.run(budget);
        if (r.end == qelct::SliceEnd::Failed) {
            ADD_FAILURE() << "failed after " << done << ": " << core.error();
            break;
        }
        run.states.push_back(state(core, r));
        done += r.executed;
        if (k % 7 == 3)
            core.setInterruptLines(qelct::kMachineTimer);
    }
    run.log = board.log;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : board.ram)
        hash = (hash ^ b) * 0x100000001b3ull;
    run.ram = std::to_string(hash);
    run.interpreted = core.interpreted();
    run.retired = core.retired();
    run.described = core.blocksDescribed();
    run.decoded = core.interpreterBlocksDecoded();
    run.loopRounds = core.countedLoopRounds();
    return run;
}

// The same registers after every slice, the same device accesses at the same counts and the same
// memory, with the interpreter as with the core counting every instruction.
void expectSameRun(const Outcome& fast, const Outcome& every)
{
    ASSERT_EQ(fast.states.size(), every.states.size());
    for (size_t i = 0; i < every.states.size(); ++i)
        ASSERT_EQ(fast.states[i], every.states[i]) << "after slice " << i;
    EXPECT_EQ(fast.log, every.log);
    EXPECT_NE(every.log.find("write"), std::string::npos);
    EXPECT_EQ(fast.ram, every.ram);
}

TEST(ProgramInterpreter, RandomProgramsRunAsOnTheEmulatorSliceBySlice)
{
    struct Case
    {
        uint64_t seed;
        int pieces;
        uint32_t storeWeight; // stores per 100 other pieces
        bool atomics;         // a fifth of the stores atomic memory operations
        bool devices = false; // a twentieth of the pieces device and control-register accesses
    } cases[] = {{1, 200, 25, false}, {2, 400, 45, false}, {9, 140, 25, false}, {4, 700, 30, false},
                 {5, 300, 60, false}, {6, 250, 20, false}, {7, 500, 15, false}, {8, 150, 45, false},
                 {1, 200, 25, true},  {2, 400, 45, true},  {3, 300, 40, true},  {5, 300, 45, true},
                 {6, 250, 40, true},  {8, 150, 45, true},  {10, 300, 40, true}, {12, 400, 35, true},
                 {13, 200, 50, true}, {3, 300, 30, false, true}, {4, 400, 10, false, true},
                 {14, 150, 5, false, true}, {15, 250, 35, true, true}, {16, 300, 30, true, true},
                 {17, 200, 40, true, true}};
    constexpr uint64_t kTotal = 400000;
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + (c.atomics ? ", atomics" : "") +
                     (c.devices ? ", devices" : ""));
        const auto write = [&c](Board& board) {
            writeProgram(board, c.seed, c.pieces, c.storeWeight, c.atomics, c.devices);
        };
        const Outcome every = runProgram(write, c.seed, true, kTotal);
        const Outcome fast = runProgram(write, c.seed, false, kTotal);
        EXPECT_EQ(every.interpreted, 0u);
        // The interpreter took part (its share is a figure of bench_interpreter_share).
        EXPECT_GT(fast.interpreted, 0u) << "of " << fast.retired;
        expectSameRun(fast, every);
    }
}

// Random F and D instructions over the pool's special values (NaNs with payloads, signalling
// NaNs, zeros of both signs, infinities, subnormals, the integers' edges, singles not NaN-boxed)
// in every rounding mode, with the mode and flags read and written, mstatus.FS turned off and on
// and reserved modes trapping: the f and x registers, fcsr and mstatus after every slice and the
// memory are those of the core counting every instruction, on the interpreter's road (which runs
// most of it, floating point and all) as on the block-counting emulator's.
TEST(ProgramInterpreter, RandomFloatingPointRunsAsOnTheEmulatorSliceBySlice)
{
    struct Case
    {
        uint64_t seed;
        int pieces;
        bool devices;
        Floats floats;
    } cases[] = {{21, 300, false, Floats::Performed},  {22, 500, true, Floats::Performed},
                 {23, 200, false, Floats::Performed},  {24, 400, true, Floats::Performed},
                 {28, 300, false, Floats::FsOff},      {29, 400, true, Floats::FsOff},
                 {30, 200, false, Floats::FsOff},
                 {25, 700, false, Floats::AndRefused}, {26, 250, true, Floats::AndRefused},
                 {27, 400, false, Floats::AndRefused}};
    constexpr uint64_t kTotal = 400000;
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const auto write = [&c](Board& board) { writeProgram(board, c.seed, c.pieces, 40, false, c.devices, c.floats); };
        const Outcome every = runProgram(write, c.seed, true, kTotal);
        const Outcome fast = runProgram(write, c.seed, false, kTotal);
        const Outcome storesOnly = runProgram(write, c.seed, false, kTotal, kSliceSizes, true);
        // The interpreter keeps code of frequent stores through the floating-point instructions it
        // performs.
        if (c.floats == Floats::Performed) {
            EXPECT_GT(fast.interpreted * 2, fast.retired);
        }
        expectSameRun(fast, every);
        expectSameRun(storesOnly, every);
    }
}

// li reg, value (lui and addi) for a value below 2^31.
void li(std::vector<uint8_t>& ram, uint64_t& at, uint32_t reg, uint64_t value)
{
    const uint32_t high = static_cast<uint32_t>((value + 0x800) >> 12);
    put(ram, at, high << 12 | reg << 7 | 0x37, 4);
    put(ram, at, iType(static_cast<int32_t>(value - (uint64_t(high) << 12)), reg, 0, reg, 0x13), 4);
}

// The set-up the loop tests below share: random data from 0x20000, a handler at kHandler that
// steps over the instruction that trapped (mepc += 4, mret), and tp loaded with rounds enough for
// any run here. Returns where the set-up ends.
uint64_t loopSetUp(std::vector<uint8_t>& ram)
{
    std::mt19937_64 bytes(3);
    for (uint64_t a = 0x20000; a < kRam; ++a)
        ram[a] = static_cast<uint8_t>(bytes());
    uint64_t at = kHandler;
    for (uint32_t w : {0x34102ff3u, 0x004f8f93u, 0x341f9073u, 0x30200073u}) // mepc += 4, mret
        put(ram, at, w, 4);
    at = 0;
    li(ram, at, kT6, kHandler);
    put(ram, at, 0x305f9073, 4); // csrw mtvec, t6
    li(ram, at, kTp, 1000000);
    return at;
}

// The end of the loop tests' programs: tp counted down, back to round until it reaches 0.
void closeRounds(std::vector<uint8_t>& ram, uint64_t& at, uint64_t round)
{
    put(ram, at, 0xfff20213, 4); // addi tp, tp, -1
    put(ram, at, bType(static_cast<int32_t>(round - at), 0, kTp, 1), 4);
    put(ram, at, 0x0000006f, 4); // j .
}

// Loops of one block without stores, of random shapes, one after another and over and over:
// a counter stepped by a power of two (up or down) to a bound register, the counter the loads'
// base or not, or down to zero with the counter only counted; steps that are no power of two;
// loops whose counter and bound are both read, so that neither can be moved; loads of random
// widths, some misaligned, from the random data, and walks that run on into the device window
// and past it (each access there traps and the handler goes on after it). Rounds from a few to
// tens of thousands, in random slices up to a million instructions: the registers after every
// slice, the device's reads with their counts and the memory must be those of the core
// counting every instruction, and the long loops' rounds run at once.
void writeCountedLoops(Board& board, uint64_t seed)
{
    std::vector<uint8_t>& ram = board.ram;
    uint64_t at = loopSetUp(ram);
    li(ram, at, kGp, kDevice);
    Generator g(seed);
    const uint64_t round = at;
    const uint32_t counters[] = {10, 11, 12}, bounds[] = {13, 14}, results[] = {5, 6, 7, 18, 19, 20, 21};
    const uint64_t roundsChoice[] = {3, 700, 5000, 7000, 12000, 40000};
    for (int l = 0; l < 6; ++l) {
        // 0, 1: to a bound, the counter the loads' base or not; 2: down to zero; 3: a step no power
        // of two; 4: counter and bound both read; 5: the bound read, the counter only counted.
        const uint32_t shape = g.below(6);
        const uint32_t counter = counters[g.below(3)];
        const uint32_t bound = shape == 2 ? 0 : bounds[g.below(2)];
        const uint32_t logStep = g.below(4);
        const bool down = shape == 2 || g.below(2) != 0;
        int64_t step = shape == 3 ? 3 * (int64_t(1) << g.below(2)) : int64_t(1) << logStep;
        if (down)
            step = -step;
        const uint64_t magnitude = static_cast<uint64_t>(step < 0 ? -step : step);
        uint64_t rounds = roundsChoice[g.below(6)];
        const bool based = shape == 0 || shape == 4; // the counter is the loads' base
        const bool intoDevice = based && !down && g.below(2) == 0;
        uint64_t start = 0;
        if (based) {
            rounds = std::min<uint64_t>(rounds, 0x1E000 / magnitude);
            if (intoDevice)
                start = kDevice - (rounds / 2) * magnitude; // half the rounds in RAM, then the window and past
            else
                start = down ? kData + 0x1F000 : kData + 0x100 + 8 * g.below(16);
        } else {
            start = shape == 2 ? rounds * magnitude : 0x10000 + 8 * g.below(64);
        }
        const uint64_t end = down ? start - rounds * magnitude : start + rounds * magnitude;
        li(ram, at, counter, start);
        if (bound)
            li(ram, at, bound, end);
        li(ram, at, kS0, kData + 0x800 + 8 * g.below(64));
        const uint64_t loop = at;
        const uint32_t ops = 1 + g.below(5), stepAt = g.below(ops + 1);
        for (uint32_t i = 0; i <= ops; ++i) {
            if (i == stepAt) {
                put(ram, at, iType(static_cast<int32_t>(step), counter, 0, counter, 0x13), 4); // addi
                continue;
            }
            const uint32_t rd = results[g.below(7)];
            const uint32_t kind = g.below(3);
            if (kind == 0) {
                // A load: ld, lw, lwu, lhu, lbu, lh or lb, now and then misaligned.
                const uint32_t f3s[] = {3, 2, 6, 5, 4, 1, 0};
                const uint32_t f3 = f3s[g.below(7)];
                const uint32_t width = 1u << (f3 & 3);
                const bool misaligned = width > 1 && g.below(10) == 0;
                const int32_t offset = static_cast<int32_t>(width * g.below(8)) + (misaligned ? 1 : 0);
                put(ram, at, iType(offset, based ? counter : kS0, f3, rd, 0x03), 4);
            } else {
                // A register operation of the results, the counter's value too where it may be read.
                const uint32_t f3 = g.below(8);
                const uint32_t rs1 = (shape == 0 || shape == 4) && g.below(3) == 0 ? counter : results[g.below(7)];
                const uint32_t rs2 = shape >= 4 && g.below(3) == 0 ? bound : results[g.below(7)];
                put(ram, at, rType(f3 == 0 || f3 == 5 ? 32 * g.below(2) : 0, rs2, rs1, f3, rd, 0x33), 4);
            }
        }
        if (shape >= 4)
            put(ram, at, rType(0, bound, 7, 0, 7, 0x33), 4); // add t2, t2, bound
        put(ram, at, bType(static_cast<int32_t>(loop - at), bound, counter, 1), 4); // bne counter, bound
        // t0 and t1 folded into s6 after each loop, so that every loop's outcome stays seen.
        put(ram, at, rType(0, 5, 22, 4, 22, 0x33), 4); // xor s6, s6, t0
        put(ram, at, rType(0, 6, 22, 0, 22, 0x33), 4); // add s6, s6, t1
    }
    closeRounds(ram, at, round);
}

TEST(ProgramInterpreter, CountedLoopsRunAtOnceAsOnTheEmulator)
{
    constexpr uint64_t kTotal = 2000000;
    const std::vector<uint64_t> sizes = {1, 7, 999, 4096, 20000, 60000, 250000, 1000000};
    uint64_t atOnce = 0;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto write = [seed](Board& board) { writeCountedLoops(board, seed); };
        const Outcome every = runProgram(write, seed, true, kTotal, sizes);
        EXPECT_EQ(every.loopRounds, 0u);
        for (bool storesOnly : {true, false}) {
            SCOPED_TRACE(storesOnly ? "on the block-counting emulator" : "on the road chosen");
            const Outcome fast = runProgram(write, seed, false, kTotal, sizes, storesOnly);
            ASSERT_EQ(fast.states.size(), every.states.size());
            for (size_t i = 0; i < every.states.size(); ++i)
                ASSERT_EQ(fast.states[i], every.states[i]) << "after slice " << i;
            EXPECT_EQ(fast.log, every.log);
            EXPECT_EQ(fast.ram, every.ram);
            if (storesOnly)
                atOnce += fast.loopRounds;
        }
    }
    EXPECT_GT(atOnce, kTotal);
}

// The program write makes run in random slices of three seeds, the greater part on the
// interpreter, as on the core counting every instruction.
void expectLoopsRunAsOnTheEmulator(const std::function<void(Board&)>& write)
{
    constexpr uint64_t kTotal = 300000;
    for (uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE("slices " + std::to_string(seed));
        const Outcome every = runProgram(write, seed, true, kTotal);
        const Outcome fast = runProgram(write, seed, false, kTotal);
        EXPECT_GT(fast.interpreted, kTotal / 2) << "of " << fast.retired;
        expectSameRun(fast, every);
    }
}

// Floating-point loads and stores in a loop the interpreter makes host code of, between
// floating-point operations it performs: a single loaded (either half of a word) is NaN-boxed
// where a 64-bit store shows it, a double stored as a single keeps its low half, and the loads
// and stores in the host code and in the interpreter after an operation agree, as on the core
// counting every instruction (a device written at every round's end).
TEST(ProgramInterpreter, FloatingPointLoadsAndStoresInHostCodeRunAsOnTheEmulator)
{
    expectLoopsRunAsOnTheEmulator([](Board& board) {
        std::vector<uint8_t>& ram = board.ram;
        uint64_t at = loopSetUp(ram);
        put(ram, at, 0x00006fb7, 4); // lui t6, 6
        put(ram, at, 0x300fa073, 4); // csrs mstatus, t6: FS dirty
        li(ram, at, kS0, kData + 0x100);
        li(ram, at, kGp, kDevice);
        const uint64_t round = at;
        put(ram, at, iType(4, kS0, 2, 4, 0x07), 4);          // flw f4, 4(s0)
        put(ram, at, sType(32, 4, kS0, 3) | 0x04u, 4);       // fsd f4, 32(s0)
        put(ram, at, iType(8, kS0, 3, 2, 0x07), 4);          // fld f2, 8(s0)
        put(ram, at, sType(40, 2, kS0, 2) | 0x04u, 4);       // fsw f2, 40(s0)
        put(ram, at, rType(0x00, 4, 4, 0, 3, 0x53), 4);      // fadd.s f3, f4, f4
        put(ram, at, sType(48, 3, kS0, 3) | 0x04u, 4);       // fsd f3, 48(s0)
        put(ram, at, iType(0, kS0, 2, 5, 0x07), 4);          // flw f5, 0(s0)
        put(ram, at, sType(56, 5, kS0, 3) | 0x04u, 4);       // fsd f5, 56(s0)
        put(ram, at, iType(64, kS0, 4, kS0, 0x13), 4);       // xori s0, s0, 64
        put(ram, at, sType(0, kS0, kGp, 2), 4);              // sw s0, 0(gp): the device
        closeRounds(ram, at, round);
    });
}

// Byte copy loops as a C library's memcpy makes them (lb or lbu, sb, the three steps in any order,
// bnez), which the interpreter runs many rounds at a time: apart, the target just ahead of the
// source (each byte copied again), behind it, one and two rounds, from and into the device window
// past the end of RAM and on past the window's end (each access there traps, and the handler goes
// on after it), over and over in random slices. Registers after every slice, the device's
// accesses with their counts and the memory must be those of the core counting every instruction.
TEST(ProgramInterpreter, ByteCopyLoopsRunAsOnTheEmulator)
{
    constexpr uint32_t kT2 = 7, kA1 = 11, kT1 = 6, kA2 = 12, kA3 = 13, kA4 = 14, kA5 = 15;
    struct Copy
    {
        uint64_t from, to, count;
        bool compressed, signedLoad;
        uint32_t value, source, target, counter; // the loop's registers
    } copies[] = {
        {0x20000, 0x28000, 1460, true, true, kT2, kA1, kT1, kA2},
        {0x21000, 0x21001, 700, false, false, kA3, kA4, kA5, kA2},
        {0x22000, 0x22005, 333, true, false, kA5, kA3, kA4, kA2},
        {0x23010, 0x23000, 900, false, true, kT2, kA1, kT1, kA2},
        {0x24000, 0x25000, 1, true, true, kT2, kA1, kT1, kA2},
        {0x24100, 0x25100, 2, false, false, kT2, kA1, kT1, kA2},
        {0x30000, kDevice - 100, 140, true, false, kT2, kA1, kT1, kA2},
        {kDevice - 30, 0x31000, 64, false, true, kA3, kA4, kA5, kA2},
        {0x32000, kDevice + 0x1000 - 4, 12, true, false, kT2, kA1, kT1, kA2},
        {kDevice + 0x1000 - 4, 0x33000, 12, false, true, kA3, kA4, kA5, kA2},
    };
    const auto write = [&](Board& board) {
        std::vector<uint8_t>& ram = board.ram;
        uint64_t at = loopSetUp(ram);
        const uint64_t round = at;
        for (const Copy& c : copies) {
            li(ram, at, c.source, c.from);
            li(ram, at, c.target, c.to);
            li(ram, at, c.counter, c.count);
            const uint64_t loop = at;
            put(ram, at, iType(0, c.source, c.signedLoad ? 0 : 4, c.value, 0x03), 4);
            put(ram, at, sType(0, c.value, c.target, 0), 4);
            const uint32_t steps[3][2] = {{c.counter, 0x3F}, {c.target, 1}, {c.source, 1}}; // c.addi
            for (int k = 0; k < 3; ++k) {
                const uint32_t reg = steps[(k + c.counter + c.value) % 3][0], imm = steps[(k + c.counter + c.value) % 3][1];
                if (c.compressed)
                    put(ram, at, 0x0001 | (imm & 31) << 2 | (imm >> 5) << 12 | reg << 7, 2);
                else
                    put(ram, at, iType(imm == 0x3F ? -1 : 1, reg, 0, reg, 0x13), 4);
            }
            if (c.compressed)
                put(ram, at, cBranch(true, c.counter, static_cast<int32_t>(loop - at)), 2);
            else
                put(ram, at, bType(static_cast<int32_t>(loop - at), 0, c.counter, 1), 4);
        }
        closeRounds(ram, at, round);
    };
    expectLoopsRunAsOnTheEmulator(write);
}

// Misaligned loads and stores of 2, 4 and 8 bytes across the device window's edges, from RAM into
// it and from it into where nothing answers, each after a loop of stores that the interpreter runs
// on into the access (which the core makes part by part), under a handler that logs each trap's
// mtval and mcause and steps over the access: registers after every slice, the device's accesses
// with their counts and the memory must be those of the core counting every instruction.
TEST(ProgramInterpreter, MisalignedAccessesAcrossTheWindowsEdgesRunAsOnTheEmulator)
{
    constexpr uint32_t kA1 = 11, kA2 = 12;
    const auto write = [](Board& board) {
        std::vector<uint8_t>& ram = board.ram;
        uint64_t at = loopSetUp(ram);
        li(ram, at, kS0, kData + 0x100);
        const uint64_t round = at;
        li(ram, at, kS1, kData + 0x1000);
        int32_t slot = 0;
        for (const uint64_t edge : {kDevice, kDevice + 0x1000})
            for (const uint32_t f3 : {1u, 2u, 3u})
                for (const uint32_t before : {1u, 3u, 7u}) {
                    if (before >= (1u << f3))
                        continue;
                    for (const bool store : {false, true}) {
                        // A loop of stores first, which the interpreter runs on into the access.
                        li(ram, at, kA1, 1000);
                        const uint64_t loop = at;
                        put(ram, at, sType(0, kA1, kS0, 3), 4);
                        put(ram, at, iType(-1, kA1, 0, kA1, 0x13), 4);
                        put(ram, at, bType(static_cast<int32_t>(loop - at), 0, kA1, 1), 4);
                        li(ram, at, kA1, edge - before);
                        li(ram, at, kA2, 0x8877665544332211ull >> (8 * slot % 64));
                        put(ram, at, store ? sType(0, kA2, kA1, f3) : iType(0, kA1, f3, kA2, 0x03), 4);
                        for (int k = 0; k < 4; ++k, slot += 8)
                            put(ram, at, sType(slot, kA2, kS0, 3), 4);
                    }
                }
        closeRounds(ram, at, round);
        // The handler: mtval and mcause logged at s1, mepc past the access.
        at = kHandler;
        for (uint32_t w : {0x34302ff3u, sType(0, kT6, kS1, 3), 0x34202ff3u, sType(8, kT6, kS1, 3),
                           iType(16, kS1, 0, kS1, 0x13), 0x34102ff3u, 0x004f8f93u, 0x341f9073u, 0x30200073u})
            put(ram, at, w, 4);
    };
    expectLoopsRunAsOnTheEmulator(write);
}

// Timer interrupts taken in a loop that only computes, by a handler that saves a register on the
// stack, counts in memory, clears the line through the device and returns with mret: the core
// returns from the trap itself where the interpreter, which runs the handler's body, stops at
// the mret. Registers after every slice, the device writes and their counts, and memory as on
// the core counting every instruction.
TEST(ProgramInterpreter, HandlersEndingInMretRunAsOnTheEmulator)
{
    constexpr uint32_t kA0 = 10;
    constexpr uint64_t kCounter = 0x30000, kStack = 0x38000;
    constexpr uint32_t kBodyLength = 8; // the handler's instructions before its mret
    const auto write = [&](Board& board) {
        std::vector<uint8_t>& ram = board.ram;
        uint64_t at = loopSetUp(ram);
        uint64_t handler = kHandler; // in place of the set-up's
        for (uint32_t w : {iType(-16, kSp, 0, kSp, 0x13), sType(8, kT5, kSp, 3), iType(0, kS1, 3, kT5, 0x03),
                           iType(1, kT5, 0, kT5, 0x13), sType(0, kT5, kS1, 3), sType(12, 0, kGp, 2),
                           iType(8, kSp, 3, kT5, 0x03), iType(16, kSp, 0, kSp, 0x13), 0x30200073u})
            put(ram, handler, w, 4);
        li(ram, at, kGp, kDevice);
        li(ram, at, kS1, kCounter);
        li(ram, at, kSp, kStack);
        for (uint32_t w : {0x08000f93u, 0x304f9073u, 0x30046073u}) // mie.MTIE, mstatus.MIE
            put(ram, at, w, 4);
        const uint64_t round = at;
        put(ram, at, rType(0, kTp, kS0, 0, kS0, 0x33), 4);   // add s0, s0, tp
        put(ram, at, rType(0, kA0, kS0, 4, kS0, 0x33), 4);   // xor s0, s0, a0
        put(ram, at, iType(3, kA0, 0, kA0, 0x13), 4);        // addi a0, a0, 3
        put(ram, at, iType(7, kT5, 0, kT5, 0x13), 4);        // addi t5, t5, 7: kept by the handler
        closeRounds(ram, at, round);
    };
    constexpr uint64_t kTotal = 2000000; // a timer interrupt every seventh slice
    for (uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE("slices " + std::to_string(seed));
        const Outcome every = runProgram(write, seed, true, kTotal);
        const Outcome fast = runProgram(write, seed, false, kTotal);
        expectSameRun(fast, every);
        const std::string clear = "write " + std::to_string(kClearLine) + "/";
        uint64_t taken = 0;
        for (size_t p = fast.log.find(clear); p != std::string::npos; p = fast.log.find(clear, p + 1))
            ++taken;
        EXPECT_GT(taken, 10u);
        // Nothing else in the program is the interpreter's: the bodies of the handlers entered
        // at a slice long enough for the fast emulator (most of them) ran there.
        EXPECT_GE(fast.interpreted, kBodyLength * (taken / 2)) << taken << " interrupts";
    }
}

// Fill loops, which the interpreter runs many rounds at a time: counted down to zero as a C
// library's memset makes them (sb, the two steps in either order, bnez; x0 stored as a start-up
// clearing memory stores it), and of each store size stepped up to an end address (bne either way
// round, an offset on the store, misaligned), of one and two rounds, into the device window past
// the end of RAM and on past the window's end (each access there traps, and the handler goes on
// after it), over and over in random slices. Registers after every slice, the device's accesses
// with their counts and the memory must be those of the core counting every instruction.
TEST(ProgramInterpreter, FillLoopsRunAsOnTheEmulator)
{
    constexpr uint32_t kZero = 0, kT2 = 7, kA1 = 11, kT1 = 6, kA2 = 12, kA3 = 13, kA4 = 14, kA5 = 15;
    struct Fill
    {
        uint64_t to, rounds;
        uint32_t size; // of the store: 1, 2, 4 or 8
        bool counted;  // else up to an end address
        bool turned;   // the steps the other way round, or bne end, p
        bool compressed;
        int32_t offset;
        uint32_t value, target, other; // the loop's registers; other counts or holds the end
    } fills[] = {
        {0x20000, 1460, 1, true, false, true, 0, kA1, kT1, kA2},
        {0x21003, 700, 1, true, true, false, 0, kZero, kA5, kA2},
        {0x22000, 333, 4, true, false, true, 0, kT2, kA4, kA2},
        {0x23000, 900, 4, false, true, true, 0, kA3, kA5, kA4},
        {0x24000, 300, 8, false, false, false, 16, kT2, kA1, kT1},
        {0x25001, 250, 2, false, true, false, -2, kA5, kA3, kA4},
        {0x26003, 200, 4, false, false, true, 0, kA3, kA5, kA4},
        {0x27000, 1, 1, true, false, true, 0, kA1, kT1, kA2},
        {0x27100, 2, 8, false, false, true, 0, kA1, kT1, kA2},
        {0x27200, 1, 4, false, true, true, 0, kA1, kT1, kA2},
        {kDevice - 100, 140, 1, true, false, true, 0, kT2, kA1, kA2},
        {kDevice - 64, 32, 4, false, false, false, 0, kA3, kA4, kA5},
        {kDevice + 0x1000 - 12, 6, 4, false, true, true, 0, kA3, kA4, kA5},
        {kDevice + 0x1000 - 4, 12, 1, true, true, true, 0, kT2, kA1, kA2},
    };
    const auto write = [&](Board& board) {
        std::vector<uint8_t>& ram = board.ram;
        uint64_t at = loopSetUp(ram);
        const uint64_t round = at;
        uint32_t filled = 0;
        for (const Fill& f : fills) {
            // A value with every byte different, changed each time round.
            li(ram, at, kT2, 0x5A3C1E0F ^ ++filled * 0x01010101u);
            li(ram, at, kA1, 0x1D2B3948 ^ filled);
            put(ram, at, iType(0, kTp, 0, kA3, 0x13), 4); // addi a3, tp, 0
            li(ram, at, kA5, 0x61728394);
            li(ram, at, f.target, f.to - f.offset);
            li(ram, at, f.other, f.counted ? f.rounds : f.to - f.offset + f.rounds * f.size);
            const uint64_t loop = at;
            put(ram, at, sType(f.offset, f.value, f.target, __builtin_ctz(f.size)), 4);
            auto step = [&](uint32_t reg, int32_t imm) {
                if (f.compressed)
                    put(ram, at, 0x0001 | (imm & 31) << 2 | ((imm >> 5) & 1) << 12 | reg << 7, 2);
                else
                    put(ram, at, iType(imm, reg, 0, reg, 0x13), 4);
            };
            if (f.counted) {
                step(f.turned ? f.other : f.target, f.turned ? -1 : static_cast<int32_t>(f.size));
                step(f.turned ? f.target : f.other, f.turned ? static_cast<int32_t>(f.size) : -1);
                if (f.compressed)
                    put(ram, at, cBranch(true, f.other, static_cast<int32_t>(loop - at)), 2);
                else
                    put(ram, at, bType(static_cast<int32_t>(loop - at), 0, f.other, 1), 4);
            } else {
                step(f.target, static_cast<int32_t>(f.size));
                put(ram, at,
                    bType(static_cast<int32_t>(loop - at), f.turned ? f.target : f.other,
                          f.turned ? f.other : f.target, 1),
                    4);
            }
            // The loop's registers as it left them, kept where every slice's end shows them.
            put(ram, at, rType(0, f.target, kS1, 0, kS1, 0x33), 4); // add s1, s1, target
            put(ram, at, rType(0, f.other, kS1, 0, kS1, 0x33), 4);  // add s1, s1, other
        }
        closeRounds(ram, at, round);
    };
    expectLoopsRunAsOnTheEmulator(write);
}

// A loop of stores that calls a function at 0x2000 after rewriting its one addi: by its own
// store and fence.i each round, or by a debugger's write between slices (memory changed outside,
// then the code dropped). Either way the function runs as last written, on the interpreter as
// on the emulator.
TEST(ProgramInterpreter, CodeWrittenRunsAsWritten)
{
    constexpr uint64_t kFunction = 0x2000;
    constexpr uint32_t kRounds = 3000;
    struct Case
    {
        const char* name;
        bool fenceI; // else a debugger writes the function
    } cases[] = {{"stored and fence.i", true}, {"a debugger's write", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome[2];
        for (int every = 0; every < 2; ++every) {
            Board board;
            std::vector<uint8_t>& ram = board.ram;
            uint64_t at = 0;
            const uint32_t high = (kRounds + 0x800) >> 12;
            for (uint32_t w : {0x00024437u, 0x00000493u, 0x00000513u, 0x00002937u, high << 12 | 7u << 7 | 0x37u,
                               iType(static_cast<int32_t>(kRounds - (high << 12)), 7, 0, 7, 0x13)}) // s0, s1, a0, s2, t2
                put(ram, at, w, 4);
            const uint64_t loop = at;
            for (int k = 0; k < 24; ++k)
                put(ram, at, sType(8 * k, 9, kS0, 3), 4); // sd s1, 8k(s0)
            if (c.fenceI) {
                // addi a0, a0, s1 as the function's first instruction; the fence.i in a block of
                // its own, after the stores.
                for (uint32_t w : {iType(20, 9, 1, 5, 0x13), 0x00050337u, iType(0x513, 6, 0, 6, 0x13),
                                   rType(0, 6, 5, 6, 5, 0x33), sType(0, 5, 18, 2), bType(4, 0, 0, 0), 0x0000100fu})
                    put(ram, at, w, 4);
                // The core's stint after the fence.i ends before the call, which the interpreter
                // makes.
                for (int k = 0; k < 20; ++k)
                    put(ram, at, iType(1, 28, 0, 28, 0x13), 4); // addi t3, t3, 1
            }
            put(ram, at, iType(0, 18, 0, 1, 0x67), 4);  // jalr ra, 0(s2)
            put(ram, at, iType(1, 9, 0, 9, 0x13), 4);   // addi s1, s1, 1
            put(ram, at, bType(static_cast<int32_t>(loop - at), 7, 9, 1), 4); // bne s1, t2, loop
            put(ram, at, 0x0000006f, 4);                // j .
            at = kFunction;
            put(ram, at, 0x00050513, 4); // addi a0, a0, 0
            put(ram, at, 0x00008067, 4); // ret
            qelct::ProgramCore core(board, 0, false);
            board.core = &core;
            ASSERT_TRUE(core.reset(0)) << core.error();
            if (every)
                core.setBreakpoints({kRam - 4});
            for (int slice = 0; slice < 10000 && core.readRegister(kS1) != kRounds; ++slice) {
                const qelct::SliceResult r = core.run(2000);
                ASSERT_NE(r.end, qelct::SliceEnd::Failed) << core.error();
                if (!c.fenceI && slice % 3 == 1) {
                    // The debugger writes addi a0, a0, slice into the function.
                    const uint32_t word = 0x00050513 | static_cast<uint32_t>(slice) << 20;
                    std::memcpy(&ram[kFunction], &word, 4);
                    core.flushCode(kFunction, kFunction + 3);
                }
            }
            ASSERT_EQ(core.readRegister(kS1), kRounds) << "the loop did not end";
            if (c.fenceI) {
                int64_t expected = 0;
                for (uint32_t k = 0; k < kRounds; ++k)
                    expected += static_cast<int32_t>(k << 20) >> 20;
                EXPECT_EQ(static_cast<int64_t>(core.readRegister(10)), expected);
            } else {
                EXPECT_GT(core.readRegister(10), 1000u); // the writes were seen
            }
            if (!every) {
                EXPECT_GT(core.interpreted(), core.retired() / 2);
            }
            outcome[every] = std::to_string(core.readRegister(10)) + " " + std::to_string(core.retired());
        }
        EXPECT_EQ(outcome[0], outcome[1]);
    }
}

// A loop that calls a function of many stores, which returns through a block the interpreter runs
// (a load after its base register changed, as a register-restoring tail does), then converts to
// floating point, which the interpreter leaves to the emulator: each round both roads run part of
// it. The fast emulator's looks at its stores still give them to the interpreter (it takes each
// store on its slow path), and the count and memory are those of the core counting every
// instruction.
TEST(ProgramInterpreter, StoresBetweenFloatsAndRestoresStayInterpreted)
{
    constexpr uint64_t kFunction = 0x2000, kRestore = 0x3000;
    constexpr uint32_t kRounds = 20000, kStores = 100;
    std::string outcome[2];
    for (int every = 0; every < 2; ++every) {
        SCOPED_TRACE(every ? "every instruction" : "blocks");
        Board board;
        std::vector<uint8_t>& ram = board.ram;
        uint64_t at = 0;
        const uint32_t high = (kRounds + 0x800) >> 12;
        // s0 the data, s1 the round, sp the stack, t2 the rounds, mstatus.FS on.
        const uint32_t rounds = iType(static_cast<int32_t>(kRounds - (high << 12)), 7, 0, 7, 0x13);
        for (uint32_t w :
             {0x00024437u, 0x00000493u, 0x00038137u, 0x00002fb7u, 0x300fa073u, high << 12 | 7u << 7 | 0x37u, rounds})
            put(ram, at, w, 4);
        const uint64_t loop = at;
        put(ram, at, jType(static_cast<int32_t>(kFunction - at), 1), 4); // jal ra, function
        put(ram, at, rType(0x69, 0, 9, 0, 15, 0x53), 4);                    // fcvt.d.w fa5, s1
        put(ram, at, sType(0, 15, kS0, 3) | 0x04u, 4);                      // fsd fa5, 0(s0)
        put(ram, at, iType(1, 9, 0, 9, 0x13), 4);                           // addi s1, s1, 1
        put(ram, at, bType(static_cast<int32_t>(loop - at), 7, 9, 1), 4);   // bne s1, t2, loop
        put(ram, at, 0x0000006f, 4);                                        // j .
        at = kFunction;
        put(ram, at, iType(-16, 2, 0, 2, 0x13), 4); // addi sp, sp, -16
        for (uint32_t k = 1; k <= kStores; ++k)
            put(ram, at, sType(static_cast<int32_t>(8 * k), 9, kS0, 3), 4); // sd s1, 8k(s0)
        put(ram, at, jType(static_cast<int32_t>(kRestore - at), 0), 4);     // j restore
        at = kRestore;
        for (uint32_t w : {iType(0, 2, 3, 5, 0x03), iType(16, 2, 0, 2, 0x13), iType(-8, 2, 3, 6, 0x03),
                           iType(0, 1, 0, 0, 0x67)}) // ld t0, 0(sp); addi sp, sp, 16; ld t1, -8(sp); ret
            put(ram, at, w, 4);
        qelct::ProgramCore core(board, 0, false);
        board.core = &core;
        ASSERT_TRUE(core.reset(0)) << core.error();
        if (every)
            core.setBreakpoints({kRam - 4});
        uint64_t budget = 0;
        for (int slice = 0; slice < 100000 && core.readRegister(kS1) != kRounds; ++slice) {
            const qelct::SliceResult r = core.run(50000);
            ASSERT_NE(r.end, qelct::SliceEnd::Failed) << core.error();
            budget += 50000;
        }
        ASSERT_EQ(core.readRegister(kS1), kRounds) << "the loop did not end";
        if (!every) {
            EXPECT_GT(core.interpreted(), core.retired() / 8); // about a thirtieth when the fast emulator kept them
        }
        uint64_t hash = 0xcbf29ce484222325ull;
        for (uint8_t b : ram)
            hash = (hash ^ b) * 0x100000001b3ull;
        outcome[every] = std::to_string(hash) + " " + std::to_string(core.retired()) + " " + std::to_string(budget);
    }
    EXPECT_EQ(outcome[0], outcome[1]);
}

// Four functions called in turn whose first blocks fall in one set of the tables that keep the
// blocks' descriptions (the counting emulator's: starts a multiple of 8 KiB apart; the
// interpreter's: starts its hash puts in one set, or that a hash of the address's halfwords
// would): each is described or decoded once, not again at every call, and the run is the one of
// the core counting every instruction.
TEST(ProgramInterpreter, FunctionsWhoseBlocksShareAPlaceKeepTheirDescriptions)
{
    struct Case
    {
        const char* name;
        uint64_t functions[4];
        bool stores; // the interpreter runs them
    } cases[] = {
        {"computing, 8 KiB apart", {0x4000, 0x6000, 0x8000, 0xa000}, false},
        {"storing, 8 KiB and a halfword apart", {0x8000, 0xa002, 0xc004, 0xe006}, true},
        {"storing, one set of the interpreter's table", {0x4000, 0x4a18, 0x8b6c, 0x9584}, true},
    };
    constexpr uint32_t kA0 = 10, kA1 = 11, kA2 = 12, kRa = 1;
    constexpr uint64_t kTotal = 400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto write = [&c](Board& board) {
            std::vector<uint8_t>& ram = board.ram;
            uint64_t at = 0;
            put(ram, at, 0x000f4237, 4); // lui tp, 0xf4 (rounds enough)
            put(ram, at, 0x000204b7, 4); // lui s1, 0x20 (data at 0x20000)
            const uint64_t round = at;
            for (uint64_t f : c.functions)
                put(ram, at, jType(static_cast<int32_t>(f - at), kRa), 4);
            put(ram, at, 0xfff20213, 4); // addi tp, tp, -1
            put(ram, at, bType(static_cast<int32_t>(round - at), 0, kTp, 1), 4);
            put(ram, at, 0x0000006f, 4); // j .
            for (int i = 0; i < 4; ++i) {
                at = c.functions[i];
                if (c.stores)
                    put(ram, at, sType(8 * i, kA0, kS1, 3), 4); // sd a0, 8i(s1)
                if (i % 2 == 0) {
                    put(ram, at, iType(3 + i, kA0, 0, kA0, 0x13), 4);  // addi a0, a0, 3 + i
                    put(ram, at, rType(0, kA0, kA1, 4, kA1, 0x33), 4); // xor a1, a1, a0
                } else {
                    put(ram, at, iType(i, kA1, 1, kA2, 0x13), 4);      // slli a2, a1, i
                    put(ram, at, rType(0, kA2, kA0, 0, kA0, 0x33), 4); // add a0, a0, a2
                }
                if (c.stores)
                    put(ram, at, sType(32 + 8 * i, kA1, kS1, 3), 4); // sd a1, 32 + 8i(s1)
                put(ram, at, iType(0, kRa, 0, 0, 0x67), 4);          // ret
            }
        };
        const Outcome every = runProgram(write, 5, true, kTotal);
        const Outcome chosen = runProgram(write, 5, false, kTotal);
        ASSERT_EQ(chosen.states, every.states);
        EXPECT_EQ(chosen.ram, every.ram);
        const Outcome fast = runProgram(write, 5, false, kTotal, kSliceSizes, true);
        ASSERT_EQ(fast.states.size(), every.states.size());
        for (size_t i = 0; i < every.states.size(); ++i)
            ASSERT_EQ(fast.states[i], every.states[i]) << "after slice " << i;
        EXPECT_EQ(fast.ram, every.ram);
        if (c.stores)
            EXPECT_GT(fast.interpreted, kTotal / 2) << "of " << fast.retired;
        else
            EXPECT_EQ(fast.interpreted, 0u);
        // A round is 20 to 28 instructions: described again at each call, that would be
        // tens of thousands of times.
        EXPECT_LT(fast.described, 200u);
        EXPECT_LT(fast.decoded, 200u);
    }
}

// A straight run of thousands of calls to as many functions, over and over: twice as many blocks
// as there are functions, more than the tables that keep the blocks' descriptions hold (the
// counting emulator's, computing; the interpreter's, storing, whose decoded operations also take
// more than one pool). Each block is described or decoded about once, not again in every round,
// and the run is the one of the core counting every instruction.
TEST(ProgramInterpreter, MoreBlocksThanTheTablesHoldAreEachDescribedOnce)
{
    struct Case
    {
        const char* name;
        uint32_t calls;
        uint32_t stores; // per function, each with a c.addi after it
        uint64_t total;
    } cases[] = {{"computing", 10000, 0, 200000}, {"storing", 8000, 3, 330000}};
    constexpr uint32_t kA0 = 10, kRa = 1;
    constexpr uint64_t kFunctions = 0x10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t spacing = c.stores ? 24 : 4;
        const auto write = [&](Board& board) {
            std::vector<uint8_t>& ram = board.ram;
            uint64_t at = 0;
            put(ram, at, iType(6, 0, 0, kTp, 0x13), 4); // li tp, 6 (rounds)
            put(ram, at, 0x0003f4b7, 4);                // lui s1, 0x3f (kData)
            const uint64_t round = at;
            for (uint32_t i = 0; i < c.calls; ++i)
                put(ram, at, jType(static_cast<int32_t>(kFunctions + spacing * i - at), kRa), 4);
            put(ram, at, 0xfff20213, 4); // addi tp, tp, -1
            put(ram, at, bType(static_cast<int32_t>(round - at), 0, kTp, 1), 4);
            put(ram, at, 0x0000006f, 4); // j .
            for (uint32_t i = 0; i < c.calls; ++i) {
                at = kFunctions + spacing * i;
                const uint32_t imm = 1 + i % 31;
                for (uint32_t k = 0; k < c.stores; ++k) {
                    put(ram, at, sType(8 * k, kA0, kS1, 3), 4);         // sd a0, 8k(s1)
                    put(ram, at, 0x0001 | 1 << 2 | kA0 << 7, 2);         // c.addi a0, 1
                }
                if (c.stores)
                    put(ram, at, 0x0001 | 2 << 2 | kA0 << 7, 2);         // c.addi a0, 2
                put(ram, at, 0x0001 | (imm & 31) << 2 | kA0 << 7, 2); // c.addi a0, imm
                put(ram, at, 0x8082, 2);                              // c.jr ra
            }
        };
        const Outcome every = runProgram(write, 11, true, c.total);
        const Outcome chosen = runProgram(write, 11, false, c.total);
        ASSERT_EQ(chosen.states, every.states);
        EXPECT_EQ(chosen.ram, every.ram);
        const Outcome fast = runProgram(write, 11, false, c.total, kSliceSizes, true);
        ASSERT_EQ(fast.states.size(), every.states.size());
        for (size_t i = 0; i < every.states.size(); ++i)
            ASSERT_EQ(fast.states[i], every.states[i]) << "after slice " << i;
        EXPECT_EQ(fast.ram, every.ram);
        // Described or decoded again in every round, that would be over 60,000.
        if (c.stores) {
            EXPECT_GT(fast.interpreted, c.total / 2) << "of " << fast.retired;
            EXPECT_LT(fast.decoded, 3u * c.calls);
            EXPECT_GT(fast.decoded, c.calls);
        } else {
            EXPECT_EQ(fast.interpreted, 0u);
            EXPECT_LT(fast.described, 3u * c.calls);
            EXPECT_GT(fast.described, c.calls);
        }
    }
}

// Code whose loads and stores go back and forth between two mappings (its data in one, a buffer
// in another) finds both again without asking its owner each time; once told the mappings may
// have changed it asks again, and stores go where the owner now says.
TEST(ProgramInterpreter, AccessesMovingBetweenMappingsFindThemAgainUntilTheyChange)
{
    constexpr uint64_t kBuffer = 0x100000, kCounter = 0x400;
    constexpr uint32_t kA0 = 10;
    constexpr uint64_t kRounds = 1000, kRound = 6;
    struct Owner
    {
        std::vector<uint8_t> code = std::vector<uint8_t>(0x1000, 0);
        std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(0x1000, 0), std::vector<uint8_t>(0x1000, 0)};
        int buffer = 0;
        uint32_t asked = 0;
        static bool regions(void* self, uint64_t address, qelct::InterpreterRegion& out)
        {
            Owner& o = *static_cast<Owner*>(self);
            ++o.asked;
            std::vector<uint8_t>& memory = address < kBuffer ? o.code : o.buffers[o.buffer];
            out.low = address < kBuffer ? 0 : kBuffer;
            out.high = out.low + memory.size() - 1;
            if (address > out.high)
                return false;
            out.host = memory.data();
            out.writable = true;
            return true;
        }
    } owner;
    uint64_t at = 0;
    put(owner.code, at, 0x001004b7, 4); // lui s1, 0x100 (the buffer)
    put(owner.code, at, iType(kRounds, 0, 0, kTp, 0x13), 4); // li tp, rounds
    const uint64_t loop = at;
    put(owner.code, at, iType(kCounter, 0, 3, kA0, 0x03), 4); // ld a0, counter(zero)
    put(owner.code, at, iType(1, kA0, 0, kA0, 0x13), 4);      // addi a0, a0, 1
    put(owner.code, at, sType(0, kA0, kS1, 3), 4);            // sd a0, 0(s1)
    put(owner.code, at, sType(kCounter, kA0, 0, 3), 4);       // sd a0, counter(zero)
    put(owner.code, at, 0xfff20213, 4);                       // addi tp, tp, -1
    put(owner.code, at, bType(static_cast<int32_t>(loop - at), 0, kTp, 1), 4); // bnez tp, loop
    put(owner.code, at, 0x0000006f, 4);                       // j .
    qelct::ProgramInterpreter interpreter(&Owner::regions, &owner);
    auto doubleAt = [](const std::vector<uint8_t>& memory, uint64_t address) {
        uint64_t v = 0;
        std::memcpy(&v, &memory[address], sizeof v);
        return v;
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        uint64_t x[32] = {}, pc = 0;
        interpreter.forgetMemory();
        owner.asked = 0;
        const auto r = interpreter.run(x, pc, 2 + kRound * kRounds, false);
        ASSERT_EQ(r.executed, 2 + kRound * kRounds);
        EXPECT_EQ(pc, at - 4);
        EXPECT_EQ(doubleAt(owner.code, kCounter), run * kRounds);
        EXPECT_EQ(doubleAt(owner.buffers[owner.buffer], 0), run * kRounds);
        // Asked at every change of mapping, that would be twice a round.
        EXPECT_LT(owner.asked, 10u);
        // The buffer's addresses now lead somewhere else.
        owner.buffer = 1;
    }
    EXPECT_EQ(doubleAt(owner.buffers[0], 0), kRounds);
}

// An interpreter's owner with one writable memory from address 0.
struct FlatMemory
{
    FlatMemory(size_t size, uint8_t fill) : memory(size, fill) {}
    std::vector<uint8_t> memory;
    static bool regions(void* self, uint64_t address, qelct::InterpreterRegion& out)
    {
        FlatMemory& m = *static_cast<FlatMemory*>(self);
        if (address >= m.memory.size())
            return false;
        out = qelct::InterpreterRegion{0, m.memory.size() - 1, m.memory.data(), true};
        return true;
    }
};

// A run that reaches a counted loop without stores with many rounds left (summing a buffer)
// hands back before its next round, where it may leave for few stores: its owner runs such rounds
// at once. It runs the loop where it starts there (an owner that hands the loop over again gets it
// run), where few rounds are left, and where it may not leave.
TEST(ProgramInterpreter, ARunLeavesBeforeACountedLoopWithManyRoundsLeft)
{
    constexpr uint32_t kA2 = 12, kA3 = 13, kA4 = 14, kA5 = 15;
    const struct
    {
        const char* name;
        uint32_t rounds;
        bool before;  // instructions before the loop in the run
        bool mayLeave;
        bool leaves;
    } cases[] = {
        {"many rounds", 6000, true, true, true},
        {"many rounds, the run starting at the loop", 6000, false, true, false},
        {"few rounds", 5120, true, true, false},
        {"many rounds, no leaving", 6000, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlatMemory owner(0x40000, 1);
        uint64_t at = 0x100;
        const uint64_t start = at;
        li(owner.memory, at, kA5, 0x10000);
        li(owner.memory, at, kA3, 0x10000 + 8 * uint64_t(c.rounds));
        const uint64_t loop = at;
        put(owner.memory, at, iType(0, kA5, 3, kA4, 0x03), 4);                        // ld a4, 0(a5)
        put(owner.memory, at, iType(8, kA5, 0, kA5, 0x13), 4);                        // addi a5, a5, 8
        put(owner.memory, at, rType(0, kA4, kA2, 0, kA2, 0x33), 4);                   // add a2, a2, a4
        put(owner.memory, at, bType(static_cast<int32_t>(loop - at), kA3, kA5, 1), 4); // bne a5, a3, loop
        put(owner.memory, at, 0x0000006f, 4);                                         // j .
        qelct::ProgramInterpreter interpreter(&FlatMemory::regions, &owner);
        uint64_t x[32] = {}, pc = start;
        if (!c.before) {
            x[kA5] = 0x10000;
            x[kA3] = 0x10000 + 8 * uint64_t(c.rounds);
            pc = loop;
        }
        const uint64_t setUp = (loop - start) / 4;
        const auto r = interpreter.run(x, pc, 1000000, c.mayLeave);
        if (c.leaves) {
            // The set-up and the first round are one block, which is no loop of its own.
            EXPECT_EQ(r.stop, qelct::ProgramInterpreter::Stop::FewStores);
            EXPECT_EQ(r.executed, setUp + 4);
            EXPECT_EQ(pc, loop);
            EXPECT_EQ(x[kA5], 0x10000u + 8);
            EXPECT_EQ(x[kA2], 0x0101010101010101ull);
        } else {
            // The loop's rounds run, all of them or up to the look at the share of stores 16,384
            // instructions on, which hands back for few stores as before.
            const uint64_t rounds = (x[kA5] - 0x10000) / 8;
            EXPECT_GE(rounds, std::min<uint64_t>(c.rounds, 16384 / 4 - 1));
            EXPECT_GE(r.executed, (c.before ? setUp : 0) + 4 * rounds);
            EXPECT_EQ(x[kA2], 0x0101010101010101ull * rounds);
            if (!c.mayLeave) {
                EXPECT_EQ(r.stop, qelct::ProgramInterpreter::Stop::Budget);
                EXPECT_EQ(rounds, c.rounds);
                EXPECT_EQ(pc, loop + 16);
            }
        }
    }
}

// A flag to leave by, raised before a long run, ends it within kLeaveEvery instructions, on the
// interpreter and in host code alike (the loop's block becomes host code after a few rounds). A
// run as short as a busy core's slice goes to its end, as does a long one with the flag down.
TEST(ProgramInterpreter, ARaisedFlagEndsALongRunSoonAndAShortOneAtItsEnd)
{
    using qelct::ProgramInterpreter;
    constexpr uint32_t kA0 = 10;
    const struct
    {
        const char* name;
        bool raised;
        uint64_t budget;
        ProgramInterpreter::Stop stop;
    } cases[] = {
        {"raised, long run", true, 999999, ProgramInterpreter::Stop::Left},
        {"raised, short run", true, 3 * ProgramInterpreter::kLeaveEvery, ProgramInterpreter::Stop::Budget},
        {"down, long run", false, 999999, ProgramInterpreter::Stop::Budget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlatMemory owner(0x10000, 0);
        uint64_t at = 0x100;
        const uint64_t loop = at;
        put(owner.memory, at, iType(1, kA0, 0, kA0, 0x13), 4); // addi a0, a0, 1
        put(owner.memory, at, sType(0, kA0, kS1, 3), 4);       // sd a0, 0(s1)
        put(owner.memory, at, jType(static_cast<int32_t>(loop - at), 0), 4); // j loop
        ProgramInterpreter interpreter(&FlatMemory::regions, &owner);
        std::atomic<bool> flag{c.raised};
        interpreter.leaveWhen(&flag);
        uint64_t x[32] = {}, pc = loop;
        x[kS1] = 0x8000; // data, pages away from the code
        const auto r = interpreter.run(x, pc, c.budget, false);
        EXPECT_EQ(r.stop, c.stop);
        if (c.stop == ProgramInterpreter::Stop::Left) {
            EXPECT_GT(r.executed, 0u);
            EXPECT_LE(r.executed, ProgramInterpreter::kLeaveEvery);
        } else {
            EXPECT_EQ(r.executed, c.budget);
        }
        // Whole rounds ran, each counted once.
        EXPECT_EQ(r.executed % 3, 0u);
        EXPECT_EQ(x[kA0], r.executed / 3);
        EXPECT_EQ(pc, loop);
    }
}

} // namespace

#include "outside/qelctmodel/program_interpreter.h"

#include "outside/qelctmodel/instruction_decoder.h"
#include "outside/qelctmodel/interpreter_operations.h"
#include "outside/qelctmodel/loop_shapes.h"

#include <cstring>

namespace qelct {

// Decodes at most `most` instructions from pc into block.ops (room for most + 1); a block ended
// by `most` alone goes on at the next address, or, for a block shorter than the whole one (cut by
// the budget), stops there.
ProgramInterpreter::Block* ProgramInterpreter::decode(Block& b, uint64_t pc, uint32_t most)
{
    b.pc = pc;
    b.generation = generation_;
    b.takenBlock = b.endBlock = b.jumpBlock = nullptr;
    b.host = nullptr;
    b.hostGeneration = 0;
    b.runs = 0;
    b.stores = 0;
    uint32_t n = 0;
    uint64_t at = pc;
    // The register the operation before wrote (0: none), whose value run() also holds at hand:
    // an operand that is that register is taken from there.
    uint32_t lastWritten = 0;
    auto fetch = [&](uint64_t address, uint32_t size, uint32_t& word) {
        const uint64_t last = address + size - 1;
        if (address < codeRegion_.low || last > codeRegion_.high || last < address) {
            if (!regions_(context_, address, codeRegion_) || !codeRegion_.host || address < codeRegion_.low ||
                last > codeRegion_.high || last < address) {
                codeRegion_ = InterpreterRegion();
                return false;
            }
        }
        std::memcpy(&word, codeRegion_.host + (address - codeRegion_.low), size);
        return true;
    };
    // The instructions first, then their operations: some pairs become one.
    InterpretedInstruction ds[kLongestBlock];
    uint8_t halves[kLongestBlock], lengths[kLongestBlock];
    uint8_t closing = kEnd;
    bool jumps = false; // the last instruction closes the block
    for (;;) {
        if (n == most) {
            closing = most == kLongestBlock ? kEnd : kBudgetEnd;
            break;
        }
        uint32_t word = 0;
        if (!fetch(at, 2, word)) {
            closing = kStopFetch;
            break;
        }
        const uint32_t length = (word & 3) == 3 ? 4 : 2;
        if (length == 4 && !fetch(at, 4, word)) {
            closing = kStopFetch;
            break;
        }
        InterpretedInstruction d = length == 4 ? decodeFull(word) : decodeCompressed(word);
        if ((d.kind == kCsr && !csrs_) || (d.kind >= kFlw && d.kind <= kFloat && !floats_))
            d.kind = kStopInstruction;
        if (d.kind == kStopInstruction) {
            closing = kStopInstruction;
            break;
        }
        ds[n] = d;
        halves[n] = static_cast<uint8_t>((at - pc) / 2);
        lengths[n] = static_cast<uint8_t>(length);
        ++n;
        b.stores += (d.kind >= kSb && d.kind <= kSd) || d.kind == kAmoWord || d.kind == kAmoDouble ||
                    d.kind == kScWord || d.kind == kScDouble || d.kind == kFsw || d.kind == kFsd;
        if (d.jumps) {
            b.taken = at + static_cast<uint64_t>(static_cast<int64_t>(d.imm));
            jumps = true;
            at += length;
            break;
        }
        at += length;
    }
    Op* o = b.ops;
    auto operation = [&](uint32_t kind, uint32_t form, int32_t imm, uint8_t rd, uint8_t rs1, uint8_t rs2, uint8_t half,
                         uint8_t index, uint8_t rd2, int16_t imm2, uint8_t length = 0) {
        return Op{handlers_[kOperandForms * kind + form], imm, rd, rs1, rs2, half, index, rd2, imm2, length,
                  static_cast<uint8_t>(kind), static_cast<uint8_t>(form), static_cast<uint8_t>(lastWritten)};
    };
    if (jumps && b.taken == pc) {
        if (isCopyLoop(ds, n)) {
            *o++ = operation(kCopyLoop, 0, ds[0].kind == kLb, ds[0].rd, ds[0].rs1, ds[1].rs1, 0, 0, ds[5].rs1, 0);
        } else if (const FillLoop f = fillLoop(ds, n); f.kind) {
            // The store's offset, its registers, the round's instructions and the store's size.
            *o++ = operation(f.kind, 0, ds[0].imm, 0, ds[0].rs1, ds[0].rs2, 0, 0, f.count, static_cast<int16_t>(n),
                             static_cast<uint8_t>(1u << (ds[0].kind - kSb)));
        } else if (CountedLoop l; b.stores == 0 && countedLoopIn(ds, n, 2u * halves[n - 1], l)) {
            *o++ = operation(kLoopLeave, 0, l.packed(), 0, 0, 0, 0, 0, 0, 0, 0);
        }
    }
    // Registers known to hold a 32-bit value sign-extended (x0 always), so that sext.w of one is
    // nothing to do.
    uint64_t words = 1;
    auto isWord = [&](uint32_t reg) { return reg < kSink && ((words >> reg) & 1); };
    for (uint32_t i = 0; i < n; ++i) {
        const InterpretedInstruction& d = ds[i];
        const bool writes = d.rd != kSink;
        const uint8_t index = static_cast<uint8_t>(i);
        auto form = [&](uint32_t rs1, uint32_t rs2) {
            return (rs1 != 0 && rs1 == lastWritten ? 1u : 0u) | (rs2 != 0 && rs2 == lastWritten ? 2u : 0u);
        };
        if (d.kind == kLui && writes && i + 1 < n) {
            const InterpretedInstruction& e = ds[i + 1];
            if (e.kind == kAddi && e.rs1 == d.rd) {
                // A constant built in two: both registers written by one operation.
                *o++ = operation(kLuiAddi, 0, d.imm, d.rd, 0, 0, halves[i], index, e.rd, static_cast<int16_t>(e.imm));
                const int64_t value = int64_t(d.imm) + e.imm;
                words |= uint64_t(1) << d.rd;
                if (e.rd != kSink)
                    words = value == int32_t(value) ? words | uint64_t(1) << e.rd : words & ~(uint64_t(1) << e.rd);
                lastWritten = e.rd == kSink ? 0 : e.rd;
                ++i;
                continue;
            }
            if (e.kind >= kBeq && e.kind <= kBgeu && e.rs1 == d.rd && e.rs2 != d.rd) {
                // A constant and the branch that compares with it.
                *o++ = operation(kBeqConstant + (e.kind - kBeq), form(0, e.rs2), d.imm, d.rd, 0, e.rs2, halves[i],
                                 index, 0, 0);
                ++i;
                continue;
            }
        }
        if (d.kind == kAddi && i + 1 < n && ds[i + 1].kind == kAddi) {
            const InterpretedInstruction& e = ds[i + 1];
            *o++ = operation(kAddiAddi, form(d.rs1, 0), d.imm, d.rd, d.rs1, e.rs1, halves[i], index, e.rd,
                             static_cast<int16_t>(e.imm));
            words &= ~(uint64_t(1) << d.rd | uint64_t(1) << e.rd);
            lastWritten = e.rd == kSink ? 0 : e.rd;
            ++i;
            continue;
        }
        if (d.kind == kSextw && writes && d.rs1 == d.rd && isWord(d.rd))
            continue; // counted, nothing to do
        if (d.kind == kLw && writes && i + 1 < n) {
            const InterpretedInstruction& e = ds[i + 1];
            if (e.kind == kSextw && e.rs1 == d.rd && e.rd != d.rd && e.rd != kSink) {
                // The word loaded is sign-extended already: sext.w copies it.
                *o++ = operation(kLwCopy, form(d.rs1, 0), d.imm, d.rd, d.rs1, 0, halves[i], index, e.rd, 0);
                words |= uint64_t(1) << d.rd | uint64_t(1) << e.rd;
                lastWritten = e.rd;
                ++i;
                continue;
            }
        }
        if (d.kind == kSlli && writes && i + 1 < n) {
            const InterpretedInstruction& e = ds[i + 1];
            if (e.kind == kAdd && (e.rs1 == d.rd) != (e.rs2 == d.rd)) {
                const uint32_t other = e.rs1 == d.rd ? e.rs2 : e.rs1;
                *o++ = operation(kShiftAdd, form(d.rs1, other), d.imm, d.rd, d.rs1, static_cast<uint8_t>(other),
                                 halves[i], index, e.rd, 0);
                words &= ~(uint64_t(1) << d.rd);
                if (e.rd != kSink)
                    words &= ~(uint64_t(1) << e.rd);
                lastWritten = e.rd == kSink ? 0 : e.rd;
                ++i;
                continue;
            }
        }
        if ((d.kind == kLw || d.kind == kLd) && writes && d.rs1 != d.rd && i + 2 < n) {
            // A variable in memory incremented (lw, addiw, sw; ld, addi, sd): one operation where
            // the memory is writable, else the three after it.
            const InterpretedInstruction& e = ds[i + 1];
            const InterpretedInstruction& f = ds[i + 2];
            const bool word = d.kind == kLw;
            if (e.kind == (word ? kAddiw : kAddi) && e.rd == d.rd && e.rs1 == d.rd &&
                f.kind == (word ? kSw : kSd) && f.rs1 == d.rs1 && f.rs2 == d.rd && f.imm == d.imm)
                *o++ = operation(word ? kIncrementWord : kIncrementDouble, form(d.rs1, 0), d.imm, d.rd, d.rs1, 0,
                                 halves[i], index, 0, static_cast<int16_t>(e.imm));
        }
        *o++ = operation(d.kind, form(d.rs1, d.rs2), d.imm, d.rd, d.rs1, d.rs2, halves[i], index, 0, 0, lengths[i]);
        const bool store = d.kind >= kSb && d.kind <= kSd;
        // Stores and fences write no register and leave the value at hand as it was.
        if (store || d.kind == kNop || d.jumps)
            continue;
        lastWritten = writes ? d.rd : 0;
        if (writes) {
            const bool word = (d.kind >= kAddw && d.kind <= kRemuw) || (d.kind >= kAddiw && d.kind <= kSraiw) ||
                              d.kind == kSextw || d.kind == kLui || (d.kind >= kLb && d.kind <= kLw) ||
                              d.kind == kLbu || d.kind == kLhu || d.kind == kSlt || d.kind == kSltu ||
                              d.kind == kSlti || d.kind == kSltiu || d.kind == kAmoWord || d.kind == kLrWord ||
                              d.kind == kScWord || d.kind == kScDouble ||
                              ((d.kind == kAnd || d.kind == kOr || d.kind == kXor) && isWord(d.rs1) && isWord(d.rs2)) ||
                              ((d.kind == kAndi || d.kind == kOri || d.kind == kXori) && isWord(d.rs1)) ||
                              (d.kind == kMv && isWord(d.rs2));
            words = word ? words | uint64_t(1) << d.rd : words & ~(uint64_t(1) << d.rd);
        }
    }
    if (!jumps)
        *o++ = operation(closing, 0, 0, 0, 0, 0, static_cast<uint8_t>((at - pc) / 2), static_cast<uint8_t>(n), 0, 0);
    b.opCount = static_cast<uint16_t>(o - b.ops);
    b.end = at;
    b.count = static_cast<uint16_t>(n);
    return &b;
}

} // namespace qelct

/*
 * Turns a RISC-V instruction word into an InterpretedInstruction by switching on the opcode field
 * and then on the smaller function fields. Both decoders gather their immediates and register
 * numbers first and pass an accepted encoding to make(), which swaps in cheaper kinds for moves
 * and fills the record. An encoding that matches nothing leaves the switch and returns a default
 * record, whose kind is kStopInstruction. Nothing is remembered between calls, so instructions can
 * be decoded in any order.
 */
#include "outside/qelctmodel/instruction_decoder.h"

#include "outside/qelctmodel/float_instructions.h"
#include "outside/qelctmodel/machine_instructions.h"

namespace qelct {

namespace {

// Sends writes of x0 to slot 32, so x0 itself is not overwritten. Callers also pass 0 for
// instructions without an x destination, such as stores and branches.
uint8_t dest(uint32_t rd) { return rd == 0 ? kSink : static_cast<uint8_t>(rd); }

// Flips the sign bit, then subtracts its weight. With 6 bits, 63 becomes 31 - 32 = -1, while 31
// becomes 63 - 32 = 31. The value must have no bits set above the given width.
int32_t signExtend(uint32_t value, unsigned bits)
{
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ m) - m);
}

InterpretedInstruction make(uint8_t kind, uint32_t rd, uint32_t rs1, uint32_t rs2, int32_t imm)
{
    // The commonest moves and sign extensions as operations of their own.
    if (kind == kAdd && (rs1 == 0 || rs2 == 0)) {
        // At least one source is x0, so the OR yields the other register: 0 | 7 and 7 | 0 both
        // give 7. A kMv therefore has its source in rs2, whichever operand held it.
        kind = kMv;
        rs2 = rs1 | rs2;
    } else if (kind == kAddi && rs1 == 0) {
        // Adding to x0 just loads the immediate. kLui serves because its imm is already the
        // finished value, not the raw upper field: li of -3 is a kLui with imm -3.
        kind = kLui;
    } else if (kind == kAddiw && imm == 0) {
        kind = kSextw;
    }
    InterpretedInstruction d;
    d.kind = kind;
    d.rd = dest(rd);
    d.rs1 = static_cast<uint8_t>(rs1);
    d.rs2 = static_cast<uint8_t>(rs2);
    d.imm = imm;
    // This range test relies on the branches, kJal and kJalr standing together in Kind; a kind
    // inserted among them would be marked as a jump.
    d.jumps = (kind >= kBeq && kind <= kJalr);
    return d;
}

} // namespace

InterpretedInstruction decodeFull(uint32_t w)
{
    const uint32_t opcode = w & 0x7F, rd = (w >> 7) & 31, f3 = (w >> 12) & 7, rs1 = (w >> 15) & 31,
                   rs2 = (w >> 20) & 31, f7 = w >> 25;
    // Shifting the word as a signed number carries bit 31 down, which sign-extends the immediate.
    const int32_t immI = static_cast<int32_t>(w) >> 20;
    const int32_t immS = (static_cast<int32_t>(w & 0xFE000000u) >> 20) | static_cast<int32_t>((w >> 7) & 31);
    // Branch offsets are scattered: bit 31 goes to bit 12 with the sign, bit 7 to bit 11, bits
    // 30-25 to 10-5 and bits 11-8 to 4-1. For 0xFE000EE3 the parts are -4096 + 2048 + 2016 + 28 =
    // -4.
    const int32_t immB = (static_cast<int32_t>(w & 0x80000000u) >> 19) | static_cast<int32_t>((w & 0x80) << 4) |
                         static_cast<int32_t>((w >> 20) & 0x7E0) | static_cast<int32_t>((w >> 7) & 0x1E);
    const int32_t immU = static_cast<int32_t>(w & 0xFFFFF000u);
    // Bit 31 goes to bit 20 with the sign, bits 19-12 stay in place, bit 20 goes to bit 11 and
    // bits 30-21 to 10-1.
    const int32_t immJ = (static_cast<int32_t>(w & 0x80000000u) >> 11) | static_cast<int32_t>(w & 0xFF000) |
                         static_cast<int32_t>((w >> 9) & 0x800) | static_cast<int32_t>((w >> 20) & 0x7FE);
    switch (opcode) {
    case 0x37: return make(kLui, rd, 0, 0, immU);
    case 0x17: return make(kAuipc, rd, 0, 0, immU);
    case 0x6F: return make(kJal, rd, 0, 0, immJ);
    case 0x67:
        if (f3 == 0)
            return make(kJalr, rd, rs1, 0, immI);
        break;
    case 0x63:
        // The zeros in this table equal kAdd, not a stop, so the unused values of f3 must be kept
        // out before the lookup.
        if (f3 != 2 && f3 != 3) {
            static const uint8_t kinds[8] = {kBeq, kBne, 0, 0, kBlt, kBge, kBltu, kBgeu};
            return make(kinds[f3], 0, rs1, rs2, immB);
        }
        break;
    case 0x03:
        if (f3 != 7) {
            static const uint8_t kinds[7] = {kLb, kLh, kLw, kLd, kLbu, kLhu, kLwu};
            return make(kinds[f3], rd, rs1, 0, immI);
        }
        break;
    case 0x23:
        if (f3 <= 3) {
            static const uint8_t kinds[4] = {kSb, kSh, kSw, kSd};
            return make(kinds[f3], 0, rs1, rs2, immS);
        }
        break;
    case 0x13: {
        // A 64-bit shift amount takes six bits and reaches into bit 25, so only the top six bits
        // tell the shifts apart. For srai by 40, f7 is 0x21 but f6 is 0x10.
        const uint32_t shamt = (w >> 20) & 63, f6 = w >> 26;
        switch (f3) {
        case 0: return make(kAddi, rd, rs1, 0, immI);
        case 2: return make(kSlti, rd, rs1, 0, immI);
        case 3: return make(kSltiu, rd, rs1, 0, immI);
        case 4: return make(kXori, rd, rs1, 0, immI);
        case 6: return make(kOri, rd, rs1, 0, immI);
        case 7: return make(kAndi, rd, rs1, 0, immI);
        case 1:
            if (f6 == 0)
                return make(kSlli, rd, rs1, 0, static_cast<int32_t>(shamt));
            break;
        default:
            if (f6 == 0)
                return make(kSrli, rd, rs1, 0, static_cast<int32_t>(shamt));
            if (f6 == 0x10)
                return make(kSrai, rd, rs1, 0, static_cast<int32_t>(shamt));
        }
        break;
    }
    case 0x1B:
        if (f3 == 0)
            return make(kAddiw, rd, rs1, 0, immI);
        // Word shifts have a five-bit amount, held in the rs2 field. Testing all of f7 rejects a
        // set bit 25, which would mean an amount of 32 or more.
        if (f3 == 1 && f7 == 0)
            return make(kSlliw, rd, rs1, 0, static_cast<int32_t>(rs2));
        if (f3 == 5 && f7 == 0)
            return make(kSrliw, rd, rs1, 0, static_cast<int32_t>(rs2));
        if (f3 == 5 && f7 == 0x20)
            return make(kSraiw, rd, rs1, 0, static_cast<int32_t>(rs2));
        break;
    case 0x33: {
        static const uint8_t base[8] = {kAdd, kSll, kSlt, kSltu, kXor, kSrl, kOr, kAnd};
        static const uint8_t multiply[8] = {kMul, kMulh, kMulhsu, kMulhu, kDiv, kDivu, kRem, kRemu};
        if (f7 == 0)
            return make(base[f3], rd, rs1, rs2, 0);
        if (f7 == 1)
            return make(multiply[f3], rd, rs1, rs2, 0);
        if (f7 == 0x20 && (f3 == 0 || f3 == 5))
            return make(f3 == 0 ? kSub : kSra, rd, rs1, rs2, 0);
        break;
    }
    case 0x3B:
        if (f7 == 0 && (f3 == 0 || f3 == 1 || f3 == 5))
            return make(f3 == 0 ? kAddw : f3 == 1 ? kSllw : kSrlw, rd, rs1, rs2, 0);
        if (f7 == 0x20 && (f3 == 0 || f3 == 5))
            return make(f3 == 0 ? kSubw : kSraw, rd, rs1, rs2, 0);
        // Only mulw and the word divisions and remainders exist here; f3 from 1 to 3 would fetch a
        // zero, which is kAdd.
        if (f7 == 1 && (f3 == 0 || f3 >= 4)) {
            static const uint8_t kinds[8] = {kMulw, 0, 0, 0, kDivw, kDivuw, kRemw, kRemuw};
            return make(kinds[f3], rd, rs1, rs2, 0);
        }
        break;
    case 0x07:
        // The rd field names an f register, so it travels in rs2 and avoids dest(), which would
        // turn f0 into the sink.
        if (f3 == 2 || f3 == 3)
            return make(f3 == 2 ? kFlw : kFld, 0, rs1, rd, immI);
        break;
    case 0x27:
        if (f3 == 2 || f3 == 3)
            return make(f3 == 2 ? kFsw : kFsd, 0, rs1, rs2, immS);
        break;
    case 0x43:
    case 0x47:
    case 0x4B:
    case 0x4F:
    case 0x53:
        // The x registers are filled in only where the shape says they are used. The f registers
        // and rounding mode remain in the word carried by imm.
        if (const FloatShape shape = floatShape(w); shape.valid)
            return make(kFloat, shape.writesX ? rd : 0, shape.readsX ? rs1 : 0, 0, static_cast<int32_t>(w));
        break;
    case 0x0F:
        if (f3 == 0)
            return make(kNop, 0, 0, 0, 0); // fence: one hart on its own memory
        break;
    case 0x73:
        // Leaves out f3 of 0 and 4, which are not control-register instructions; ecall and ebreak
        // therefore stop the block.
        if (f3 & 3)
            return make(kCsr, rd, rs1, 0, static_cast<int32_t>(w)); // rs1: the register or the immediate
        break;
    case 0x2F: {
        // One hart runs at a time: an atomic operation is its load and its store. The ordering
        // bits (aq, rl) ask for nothing more here.
        const uint32_t operation = w >> 27;
        if (f3 != 2 && f3 != 3)
            break;
        if (isAmoOperation(operation))
            return make(f3 == 2 ? kAmoWord : kAmoDouble, rd, rs1, rs2, static_cast<int32_t>(operation));
        // Load-reserved has no second source, so a non-zero rs2 field is a reserved encoding and
        // stops.
        if (operation == amo::kLoadReserved && rs2 == 0)
            return make(f3 == 2 ? kLrWord : kLrDouble, rd, rs1, 0, 0);
        if (operation == amo::kStoreConditional)
            return make(f3 == 2 ? kScWord : kScDouble, rd, rs1, rs2, 0);
        break;
    }
    default: break;
    }
    return InterpretedInstruction();
}

// The low two bits choose the group, and the default branch takes 3 as well as 2, so the caller
// must have told 32-bit instructions apart beforehand. The record has no length: the caller must
// itself account for the two bytes when it works out the next or link address.
InterpretedInstruction decodeCompressed(uint32_t h)
{
    const uint32_t f3 = (h >> 13) & 7, rd = (h >> 7) & 31, rs2 = (h >> 2) & 31;
    // Three-bit register fields reach only registers 8 to 15, of the x or the f file.
    const uint32_t rdShort = 8 + ((h >> 2) & 7), rs1Short = 8 + ((h >> 7) & 7);
    const uint32_t wordOffset = (((h >> 10) & 7) << 3) | (((h >> 6) & 1) << 2) | (((h >> 5) & 1) << 6);
    const uint32_t doubleOffset = (((h >> 10) & 7) << 3) | (((h >> 5) & 3) << 6);
    // The same six bits are read twice: signed as -32 to 31 here, and unsigned as a shift amount
    // of 0 to 63 below.
    const int32_t imm6 = signExtend((((h >> 12) & 1) << 5) | ((h >> 2) & 31), 6);
    const uint32_t shamt = (((h >> 12) & 1) << 5) | ((h >> 2) & 31);
    switch (h & 3) {
    case 0:
        switch (f3) {
        case 0: {
            // Stack address in steps of 4, up to 1020. Zero is reserved, so an all-zero halfword
            // stops here.
            const uint32_t nzuimm = (((h >> 6) & 1) << 2) | (((h >> 5) & 1) << 3) | (((h >> 11) & 3) << 4) |
                                    (((h >> 7) & 15) << 6);
            if (nzuimm)
                return make(kAddi, rdShort, 2, 0, static_cast<int32_t>(nzuimm));
            break;
        }
        case 1: return make(kFld, 0, rs1Short, rdShort, static_cast<int32_t>(doubleOffset));
        case 2: return make(kLw, rdShort, rs1Short, 0, static_cast<int32_t>(wordOffset));
        case 3: return make(kLd, rdShort, rs1Short, 0, static_cast<int32_t>(doubleOffset));
        // In stores the field called rdShort is the source register, so it is passed as rs2.
        case 5: return make(kFsd, 0, rs1Short, rdShort, static_cast<int32_t>(doubleOffset));
        case 6: return make(kSw, 0, rs1Short, rdShort, static_cast<int32_t>(wordOffset));
        case 7: return make(kSd, 0, rs1Short, rdShort, static_cast<int32_t>(doubleOffset));
        default: break;
        }
        break;
    case 1:
        switch (f3) {
        case 0: return make(kAddi, rd, rd, 0, imm6); // c.addi, c.nop
        case 1:
            if (rd)
                return make(kAddiw, rd, rd, 0, imm6);
            break;
        case 2:
            // Adding to x0 makes make() turn this into a kLui with the small constant.
            if (rd)
                return make(kAddi, rd, 0, 0, imm6); // c.li
            break;
        case 3:
            if (rd == 2) {
                // With rd 2 this encoding adjusts the stack pointer in steps of 16. For -64 the
                // gathered bits are 0x3C0, and extending from 10 bits gives 448 - 512 = -64.
                const uint32_t v = (((h >> 12) & 1) << 9) | (((h >> 6) & 1) << 4) | (((h >> 5) & 1) << 6) |
                                   (((h >> 3) & 3) << 7) | (((h >> 2) & 1) << 5);
                if (v)
                    return make(kAddi, 2, 2, 0, signExtend(v, 10));
            } else if (rd && imm6) {
                // Shifted as unsigned so that the negative case is well defined: -1 becomes
                // 0xFFFFF000, the form kLui expects.
                return make(kLui, rd, 0, 0, static_cast<int32_t>(static_cast<uint32_t>(imm6) << 12));
            }
            break;
        case 4: {
            const uint32_t rs2Short = 8 + ((h >> 2) & 7);
            switch ((h >> 10) & 3) {
            case 0:
                if (shamt)
                    return make(kSrli, rs1Short, rs1Short, 0, static_cast<int32_t>(shamt));
                break;
            case 1:
                if (shamt)
                    return make(kSrai, rs1Short, rs1Short, 0, static_cast<int32_t>(shamt));
                break;
            case 2: return make(kAndi, rs1Short, rs1Short, 0, imm6);
            default: {
                static const uint8_t kinds[8] = {kSub, kXor, kOr, kAnd, kSubw, kAddw, 0, 0};
                // Bit 12 and bits 6-5 form the index. 6 and 7 are reserved, and their table
                // entries would read as kAdd.
                const uint32_t which = (((h >> 12) & 1) << 2) | ((h >> 5) & 3);
                if (which < 6)
                    return make(kinds[which], rs1Short, rs1Short, rs2Short, 0);
            }
            }
            break;
        }
        case 5: {
            const uint32_t v = (((h >> 12) & 1) << 11) | (((h >> 11) & 1) << 4) | (((h >> 9) & 3) << 8) |
                               (((h >> 8) & 1) << 10) | (((h >> 7) & 1) << 6) | (((h >> 6) & 1) << 7) |
                               (((h >> 3) & 7) << 1) | (((h >> 2) & 1) << 5);
            // Destination 0 means no return address is kept.
            return make(kJal, 0, 0, 0, signExtend(v, 12));
        }
        default: {
            const uint32_t v = (((h >> 12) & 1) << 8) | (((h >> 10) & 3) << 3) | (((h >> 5) & 3) << 6) |
                               (((h >> 3) & 3) << 1) | (((h >> 2) & 1) << 5);
            // These branches compare with x0, hence rs2 of 0; the offset runs from -256 to 254.
            return make(f3 == 6 ? kBeq : kBne, 0, rs1Short, 0, signExtend(v, 9));
        }
        }
        break;
    default:
        switch (f3) {
        case 0:
            if (rd && shamt)
                return make(kSlli, rd, rd, 0, static_cast<int32_t>(shamt));
            break;
        // Unlike the integer loads below, this needs no test of rd, since f0 is an ordinary
        // register.
        case 1:
            return make(kFld, 0, 2, rd,
                        static_cast<int32_t>((((h >> 12) & 1) << 5) | (((h >> 5) & 3) << 3) | (((h >> 2) & 7) << 6)));
        case 2:
            if (rd)
                return make(kLw, rd, 2, 0,
                            static_cast<int32_t>((((h >> 12) & 1) << 5) | (((h >> 4) & 7) << 2) | (((h >> 2) & 3) << 6)));
            break;
        case 3:
            if (rd)
                return make(kLd, rd, 2, 0,
                            static_cast<int32_t>((((h >> 12) & 1) << 5) | (((h >> 5) & 3) << 3) | (((h >> 2) & 7) << 6)));
            break;
        case 4:
            // Bit 12 parts c.jr and c.mv from c.jalr and c.add. With both register fields zero
            // nothing matches, so ebreak stops too.
            if (!((h >> 12) & 1)) {
                if (rs2 == 0 && rd)
                    return make(kJalr, 0, rd, 0, 0); // c.jr
                if (rs2 && rd)
                    return make(kAdd, rd, 0, rs2, 0); // c.mv
            } else {
                if (rs2 == 0 && rd)
                    return make(kJalr, 1, rd, 0, 0); // c.jalr
                if (rs2 && rd)
                    return make(kAdd, rd, rd, rs2, 0);
            }
            break;
        // The stack stores take their source from bits 6-2, and x0 or f0 is a valid one.
        case 5: return make(kFsd, 0, 2, rs2, static_cast<int32_t>((((h >> 10) & 7) << 3) | (((h >> 7) & 7) << 6)));
        case 6: return make(kSw, 0, 2, rs2, static_cast<int32_t>((((h >> 9) & 15) << 2) | (((h >> 7) & 3) << 6)));
        case 7: return make(kSd, 0, 2, rs2, static_cast<int32_t>((((h >> 10) & 7) << 3) | (((h >> 7) & 7) << 6)));
        default: break;
        }
    }
    return InterpretedInstruction();
}

} // namespace qelct

// An assembler of the few x86-64 instructions the block translator writes: moves, loads and
// stores of each width, the integer arithmetic, shifts, multiplication and division, compares
// and conditional jumps to labels, jumps through memory, and the scalar double-precision
// arithmetic of SSE2 and FMA. It writes into a buffer of its own for code that will run at
// origin (the address of its first byte).
#pragma once

#include <cstdint>
#include <vector>

namespace qelct {
namespace x86 {

enum Reg : uint8_t { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
enum Cond : uint8_t { kO, kNo, kB, kAe, kE, kNe, kBe, kA, kS, kNs, kP, kNp, kL, kGe, kLe, kG };
// The group-1 arithmetic, by its opcode extension.
enum class Alu : uint8_t { Add = 0, Or = 1, And = 4, Sub = 5, Xor = 6, Cmp = 7 };
enum class Shift : uint8_t { Left = 4, Right = 5, RightSigned = 7 };
// The one-operand group-3 instructions, by their opcode extension.
enum class Unary : uint8_t { Not = 2, Neg = 3, Mul = 4, Imul = 5, Div = 6, Idiv = 7 };
// Scalar double-precision arithmetic, by its opcode after 0F.
enum class Scalar : uint8_t { Add = 0x58, Mul = 0x59, Sub = 0x5C, Div = 0x5E };
// The fused multiply-adds of the 231 form (dst = src1 * src2 + dst, with the product or dst
// negated), by their opcode after 0F 38.
enum class Fused : uint8_t { Add = 0xB9, Sub = 0xBB, NegatedAdd = 0xBD, NegatedSub = 0xBF };

// base + index * scale + disp (no index: index RSP); rip: disp from the next instruction.
struct Mem
{
    Reg base = RAX;
    int32_t disp = 0;
    Reg index = RSP;
    uint8_t scaleLog2 = 0;
};
inline Mem at(Reg base, int32_t disp = 0) { return Mem{base, disp, RSP, 0}; }
inline Mem at(Reg base, Reg index, uint8_t scaleLog2, int32_t disp = 0) { return Mem{base, disp, index, scaleLog2}; }

// The condition that holds where cond does not.
inline Cond inverse(Cond c) { return static_cast<Cond>(c ^ 1); }

class Assembler
{
public:
    explicit Assembler(uint64_t origin) : origin_(origin) {}

    const std::vector<uint8_t>& bytes() const { return code_; }
    uint64_t here() const { return origin_ + code_.size(); }

    // Labels: made, jumped to from anywhere, placed once.
    using Label = uint32_t;
    Label label();
    void place(Label l);
    // Whether every label jumped to was placed.
    bool whole() const;
    uint64_t addressOf(Label l) const { return origin_ + static_cast<uint64_t>(placed_[l]); }

    // Register to register, 64 bits (wide) or 32 (the upper half cleared).
    void alu(Alu op, Reg dst, Reg src, bool wide = true);
    void alu(Alu op, Reg dst, const Mem& src, bool wide = true);
    void alu(Alu op, const Mem& dst, Reg src, bool wide = true);
    void aluImm(Alu op, Reg dst, int32_t imm, bool wide = true);
    void aluImm(Alu op, const Mem& dst, int32_t imm, bool wide = true);
    void test(Reg a, Reg b, bool wide = true);
    void mov(Reg dst, Reg src, bool wide = true);
    // The value, in as few bytes as it can be moved in.
    void movImm(Reg dst, uint64_t value);
    // Loads of size 1, 2, 4 or 8 bytes, sign- or zero-extended to 64 bits.
    void load(Reg dst, const Mem& src, uint32_t size, bool signExtend);
    void store(const Mem& dst, Reg src, uint32_t size);
    void storeImm(const Mem& dst, int32_t imm, uint32_t size);
    void lea(Reg dst, const Mem& src);
    void movsxd(Reg dst, Reg src); // the low 32 bits of src, sign-extended
    void shiftImm(Shift op, Reg dst, uint8_t count, bool wide = true);
    void shiftCl(Shift op, Reg dst, bool wide = true);
    void imul(Reg dst, Reg src, bool wide = true);
    void unary(Unary op, Reg r, bool wide = true);
    void cqo();
    void cdq();
    void setcc(Cond c, Reg dst); // the low byte of dst
    void movzxByte(Reg dst, Reg src);
    void push(Reg r);
    void pop(Reg r);

    // xmm registers 0 to 15 by number. movsd from memory, the arithmetic with its second operand
    // in memory, the low 64 bits of an xmm register into a general one.
    void loadDouble(uint32_t xmm, const Mem& src);
    void scalar(Scalar op, uint32_t xmm, const Mem& src);
    void fused(Fused op, uint32_t dst, uint32_t src1, const Mem& src2);
    void movqFrom(Reg dst, uint32_t xmm);
    // cvtsi2sd: a signed integer of 64 bits (wide) or 32 into a double, in the rounding mode held.
    void convertSigned(uint32_t xmm, Reg src, bool wide);
    void ret();

    void jcc(Cond c, Label to);
    void jmp(Label to);
    void jmp(Reg to);
    void jmp(const Mem& through);
    void jmpTo(uint64_t address); // within 2 GiB of the code
    // A jump through the 8 bytes at address (within 2 GiB of the code).
    void jmpThrough(uint64_t address);
    // The address (within 2 GiB of the code) into dst.
    void leaRip(Reg dst, uint64_t address);

private:
    void byte(uint8_t b) { code_.push_back(b); }
    void dword(uint32_t v);
    void rex(bool wide, uint32_t reg, uint32_t index, uint32_t base, bool byteRegs = false);
    // The ModRM byte (and SIB, displacement) of reg with the operand in memory.
    void memory(uint32_t reg, const Mem& m);
    void direct(uint32_t reg, uint32_t rm) { byte(static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7))); }
    void rel32To(Label to);
    int32_t ripFrom(uint64_t address, uint32_t after) const;

    uint64_t origin_;
    std::vector<uint8_t> code_;
    std::vector<int64_t> placed_; // by label, -1 until placed
    struct Use
    {
        uint32_t at; // the rel32's offset in the code
        Label label;
    };
    std::vector<Use> uses_;
};

} // namespace x86
} // namespace qelct

#include "outside/qelctmodel/x86_assembler.h"

#include <cstring>

namespace qelct {
namespace x86 {

namespace {

bool fitsByte(int64_t v) { return v >= -128 && v <= 127; }

} // namespace

Assembler::Label Assembler::label()
{
    placed_.push_back(-1);
    return static_cast<Label>(placed_.size() - 1);
}

void Assembler::place(Label l)
{
    placed_[l] = static_cast<int64_t>(code_.size());
    // Jumps to it written before it was placed.
    for (const Use& u : uses_)
        if (u.label == l) {
            const int32_t rel = static_cast<int32_t>(placed_[l] - (int64_t(u.at) + 4));
            std::memcpy(&code_[u.at], &rel, 4);
        }
}

bool Assembler::whole() const
{
    for (const Use& u : uses_)
        if (placed_[u.label] < 0)
            return false;
    return true;
}

void Assembler::dword(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        byte(static_cast<uint8_t>(v >> (8 * i)));
}

void Assembler::rex(bool wide, uint32_t reg, uint32_t index, uint32_t base, bool byteRegs)
{
    const uint8_t r = static_cast<uint8_t>(0x40 | (wide ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 |
                                           ((base >> 3) & 1));
    // Byte registers 4 to 7 are spl, bpl, sil and dil only with a prefix (else ah to bh).
    if (r != 0x40 || (byteRegs && ((reg >= 4 && reg < 8) || (base >= 4 && base < 8))))
        byte(r);
}

void Assembler::memory(uint32_t reg, const Mem& m)
{
    const uint32_t base = m.base & 7;
    const bool sib = m.index != RSP || base == (RSP & 7);
    // rbp and r13 as a base always take a displacement (mod 0 means another form there).
    const uint32_t mod = m.disp == 0 && base != (RBP & 7) ? 0 : fitsByte(m.disp) ? 1 : 2;
    byte(static_cast<uint8_t>(mod << 6 | (reg & 7) << 3 | (sib ? 4 : base)));
    if (sib)
        byte(static_cast<uint8_t>(m.scaleLog2 << 6 | (m.index & 7) << 3 | base));
    if (mod == 1)
        byte(static_cast<uint8_t>(m.disp));
    else if (mod == 2)
        dword(static_cast<uint32_t>(m.disp));
}

void Assembler::alu(Alu op, Reg dst, Reg src, bool wide)
{
    rex(wide, src, 0, dst);
    byte(static_cast<uint8_t>(0x01 + 8 * static_cast<uint32_t>(op)));
    direct(src, dst);
}

void Assembler::alu(Alu op, Reg dst, const Mem& src, bool wide)
{
    rex(wide, dst, src.index, src.base);
    byte(static_cast<uint8_t>(0x03 + 8 * static_cast<uint32_t>(op)));
    memory(dst, src);
}

void Assembler::alu(Alu op, const Mem& dst, Reg src, bool wide)
{
    rex(wide, src, dst.index, dst.base);
    byte(static_cast<uint8_t>(0x01 + 8 * static_cast<uint32_t>(op)));
    memory(src, dst);
}

void Assembler::aluImm(Alu op, Reg dst, int32_t imm, bool wide)
{
    rex(wide, 0, 0, dst);
    byte(fitsByte(imm) ? 0x83 : 0x81);
    direct(static_cast<uint32_t>(op), dst);
    if (fitsByte(imm))
        byte(static_cast<uint8_t>(imm));
    else
        dword(static_cast<uint32_t>(imm));
}

void Assembler::aluImm(Alu op, const Mem& dst, int32_t imm, bool wide)
{
    rex(wide, 0, dst.index, dst.base);
    byte(fitsByte(imm) ? 0x83 : 0x81);
    memory(static_cast<uint32_t>(op), dst);
    if (fitsByte(imm))
        byte(static_cast<uint8_t>(imm));
    else
        dword(static_cast<uint32_t>(imm));
}

void Assembler::loadDouble(uint32_t xmm, const Mem& src)
{
    byte(0xF2);
    rex(false, xmm, src.index, src.base);
    byte(0x0F);
    byte(0x10);
    memory(xmm, src);
}

void Assembler::scalar(Scalar op, uint32_t xmm, const Mem& src)
{
    byte(0xF2);
    rex(false, xmm, src.index, src.base);
    byte(0x0F);
    byte(static_cast<uint8_t>(op));
    memory(xmm, src);
}

// The three-byte VEX prefix: R, X and B inverted, map 0F 38, W1 (double), src1 in vvvv
// inverted, scalar length, the 66 prefix.
void Assembler::fused(Fused op, uint32_t dst, uint32_t src1, const Mem& src2)
{
    byte(0xC4);
    byte(static_cast<uint8_t>((((dst >> 3) & 1) ^ 1) << 7 | (((src2.index >> 3) & 1) ^ 1) << 6 |
                              (((src2.base >> 3) & 1) ^ 1) << 5 | 0x02));
    byte(static_cast<uint8_t>(0x80 | ((~src1 & 15) << 3) | 0x01));
    byte(static_cast<uint8_t>(op));
    memory(dst, src2);
}

void Assembler::convertSigned(uint32_t xmm, Reg src, bool wide)
{
    byte(0xF2);
    rex(wide, xmm, 0, src);
    byte(0x0F);
    byte(0x2A);
    direct(xmm, src);
}

void Assembler::movqFrom(Reg dst, uint32_t xmm)
{
    byte(0x66);
    rex(true, xmm, 0, dst);
    byte(0x0F);
    byte(0x7E);
    direct(xmm, dst);
}

void Assembler::test(Reg a, Reg b, bool wide)
{
    rex(wide, b, 0, a);
    byte(0x85);
    direct(b, a);
}

void Assembler::mov(Reg dst, Reg src, bool wide)
{
    rex(wide, src, 0, dst);
    byte(0x89);
    direct(src, dst);
}

void Assembler::movImm(Reg dst, uint64_t value)
{
    if (value == 0) {
        alu(Alu::Xor, dst, dst, false);
    } else if (value <= 0xFFFFFFFFu) {
        rex(false, 0, 0, dst); // mov r32, imm32 clears the upper half
        byte(static_cast<uint8_t>(0xB8 + (dst & 7)));
        dword(static_cast<uint32_t>(value));
    } else if (static_cast<int64_t>(value) == static_cast<int32_t>(value)) {
        rex(true, 0, 0, dst);
        byte(0xC7);
        direct(0, dst);
        dword(static_cast<uint32_t>(value));
    } else {
        rex(true, 0, 0, dst);
        byte(static_cast<uint8_t>(0xB8 + (dst & 7)));
        dword(static_cast<uint32_t>(value));
        dword(static_cast<uint32_t>(value >> 32));
    }
}

void Assembler::load(Reg dst, const Mem& src, uint32_t size, bool signExtend)
{
    switch (size) {
    case 1:
    case 2:
        rex(signExtend, dst, src.index, src.base);
        byte(0x0F);
        byte(static_cast<uint8_t>((signExtend ? 0xBE : 0xB6) + (size == 2)));
        break;
    case 4:
        rex(signExtend, dst, src.index, src.base);
        byte(signExtend ? 0x63 : 0x8B); // movsxd, or mov r32 (the upper half cleared)
        break;
    default:
        rex(true, dst, src.index, src.base);
        byte(0x8B);
        break;
    }
    memory(dst, src);
}

void Assembler::store(const Mem& dst, Reg src, uint32_t size)
{
    if (size == 2)
        byte(0x66);
    rex(size == 8, src, dst.index, dst.base, size == 1);
    byte(size == 1 ? 0x88 : 0x89);
    memory(src, dst);
}

void Assembler::storeImm(const Mem& dst, int32_t imm, uint32_t size)
{
    if (size == 2)
        byte(0x66);
    rex(size == 8, 0, dst.index, dst.base);
    byte(size == 1 ? 0xC6 : 0xC7);
    memory(0, dst);
    if (size == 1)
        byte(static_cast<uint8_t>(imm));
    else if (size == 2) {
        byte(static_cast<uint8_t>(imm));
        byte(static_cast<uint8_t>(imm >> 8));
    } else {
        dword(static_cast<uint32_t>(imm));
    }
}

void Assembler::lea(Reg dst, const Mem& src)
{
    rex(true, dst, src.index, src.base);
    byte(0x8D);
    memory(dst, src);
}

void Assembler::movsxd(Reg dst, Reg src)
{
    rex(true, dst, 0, src);
    byte(0x63);
    direct(dst, src);
}

void Assembler::shiftImm(Shift op, Reg dst, uint8_t count, bool wide)
{
    rex(wide, 0, 0, dst);
    if (count == 1) {
        byte(0xD1);
        direct(static_cast<uint32_t>(op), dst);
    } else {
        byte(0xC1);
        direct(static_cast<uint32_t>(op), dst);
        byte(count);
    }
}

void Assembler::shiftCl(Shift op, Reg dst, bool wide)
{
    rex(wide, 0, 0, dst);
    byte(0xD3);
    direct(static_cast<uint32_t>(op), dst);
}

void Assembler::imul(Reg dst, Reg src, bool wide)
{
    rex(wide, dst, 0, src);
    byte(0x0F);
    byte(0xAF);
    direct(dst, src);
}

void Assembler::unary(Unary op, Reg r, bool wide)
{
    rex(wide, 0, 0, r);
    byte(0xF7);
    direct(static_cast<uint32_t>(op), r);
}

void Assembler::cqo()
{
    byte(0x48);
    byte(0x99);
}

void Assembler::cdq() { byte(0x99); }

void Assembler::setcc(Cond c, Reg dst)
{
    rex(false, 0, 0, dst, true);
    byte(0x0F);
    byte(static_cast<uint8_t>(0x90 + c));
    direct(0, dst);
}

void Assembler::movzxByte(Reg dst, Reg src)
{
    rex(false, dst, 0, src, true);
    byte(0x0F);
    byte(0xB6);
    direct(dst, src);
}

void Assembler::push(Reg r)
{
    rex(false, 0, 0, r);
    byte(static_cast<uint8_t>(0x50 + (r & 7)));
}

void Assembler::pop(Reg r)
{
    rex(false, 0, 0, r);
    byte(static_cast<uint8_t>(0x58 + (r & 7)));
}

void Assembler::ret() { byte(0xC3); }

void Assembler::rel32To(Label to)
{
    const uint32_t at = static_cast<uint32_t>(code_.size());
    dword(0);
    if (placed_[to] >= 0) {
        const int32_t rel = static_cast<int32_t>(placed_[to] - (int64_t(at) + 4));
        std::memcpy(&code_[at], &rel, 4);
    } else {
        uses_.push_back(Use{at, to});
    }
}

void Assembler::jcc(Cond c, Label to)
{
    byte(0x0F);
    byte(static_cast<uint8_t>(0x80 + c));
    rel32To(to);
}

void Assembler::jmp(Label to)
{
    byte(0xE9);
    rel32To(to);
}

void Assembler::jmp(Reg to)
{
    rex(false, 0, 0, to);
    byte(0xFF);
    direct(4, to);
}

void Assembler::jmp(const Mem& through)
{
    rex(false, 0, through.index, through.base);
    byte(0xFF);
    memory(4, through);
}

void Assembler::jmpTo(uint64_t address)
{
    byte(0xE9);
    dword(static_cast<uint32_t>(ripFrom(address, 4)));
}

int32_t Assembler::ripFrom(uint64_t address, uint32_t after) const
{
    return static_cast<int32_t>(static_cast<int64_t>(address - (here() + after)));
}

void Assembler::jmpThrough(uint64_t address)
{
    byte(0xFF);
    byte(0x25); // [rip + disp32]
    dword(static_cast<uint32_t>(ripFrom(address, 4)));
}

void Assembler::leaRip(Reg dst, uint64_t address)
{
    rex(true, dst, 0, 0);
    byte(0x8D);
    byte(static_cast<uint8_t>(0x05 | (dst & 7) << 3));
    dword(static_cast<uint32_t>(ripFrom(address, 4)));
}

} // namespace x86
} // namespace qelct

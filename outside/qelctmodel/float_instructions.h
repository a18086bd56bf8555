// The F and D instructions the program interpreter performs itself, on the host's floating-point
// unit with the instruction's rounding mode: IEEE results, exception flags accrued as the
// instruction raises them, canonical NaNs, NaN-boxed singles, saturating conversions. What the
// host cannot do exactly (rounding to nearest with ties away from zero, a reserved rounding mode)
// is refused and left to the emulator.
#pragma once

#include <cstdint>

namespace qelct {

// The f registers and the floating-point control and status register's fields.
struct FloatRegisters
{
    uint64_t f[32] = {};
    uint32_t fflags = 0; // NX 1, UF 2, OF 4, DZ 8, NV 16
    uint32_t frm = 0;
    uint32_t fcsr() const { return frm << 5 | fflags; }
    void setFcsr(uint64_t v)
    {
        fflags = static_cast<uint32_t>(v) & 31;
        frm = (static_cast<uint32_t>(v) >> 5) & 7;
    }
};

// What a 32-bit F or D instruction other than a load or store reads and writes of the x
// registers (valid false: not one performed here).
struct FloatShape
{
    bool valid = false;
    bool readsX = false;  // rs1 is an x register
    bool writesX = false; // rd is an x register
};
FloatShape floatShape(uint32_t word);

// The host's floating-point control word while instructions are performed one after another:
// loaded with an instruction's rounding mode and kept while the next ones round alike, the flags
// they raise gathered in it (loading it for each instruction and back cost more than the
// instruction). The interpreter's host code performs its instructions under it where it holds the
// one they need; the simulator's own code that computes in floating point runs only once it is let
// go.
struct HostFloatMode
{
    bool held = false;
    uint32_t host = 0;   // the control word to put back
    uint32_t loaded = 0; // the one in place while held, else 0
};

// The control word an instruction of rounding mode rm (0 to 3, or 7 with frm's) runs under, once
// held; kNoFloatControl, never loaded, for a mode that is refused.
constexpr uint32_t kNoFloatControl = 1;
uint32_t floatControlFor(uint32_t rm, uint32_t frm);

// Performs the instruction (floatShape valid), xs1 the value of its x source; the x result in
// xOut where it writes one. False, with nothing changed, where it is refused (a rounding mode
// not performed here, or a reserved one: the emulator decides). The flags it raises on the host
// reach s.fflags once the mode is let go.
bool performFloat(uint32_t word, FloatRegisters& s, uint64_t xs1, uint64_t& xOut, HostFloatMode& mode);

// The flags gathered since the mode was held into s.fflags, and the host's own control word back.
void letGoFloatMode(HostFloatMode& mode, FloatRegisters& s);

// A control-register instruction (word) of fflags, frm or fcsr with its operand: true, with old
// the register's value before, where it is one of those (a write keeps the field's bits). The
// mode is let go first.
bool floatCsrAccess(uint32_t word, uint64_t operand, FloatRegisters& s, uint64_t& old, HostFloatMode& mode);

} // namespace qelct

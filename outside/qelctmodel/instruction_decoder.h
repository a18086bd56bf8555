// The RISC-V instructions the program interpreter runs, decoded: the 64-bit base integer
// instructions with multiplication, atomics and control registers, the F and D instructions the
// interpreter performs, and the compressed forms.
#pragma once

#include "outside/qelctmodel/interpreter_operations.h"

namespace qelct {

// A 32-bit instruction; kStopInstruction for anything not run here (system instructions, fence.i,
// reserved encodings, floating point the host does not perform).
InterpretedInstruction decodeFull(uint32_t word);
// A compressed instruction, as the 32-bit one it stands for; hints and reserved encodings are
// left to the emulator.
InterpretedInstruction decodeCompressed(uint32_t half);

} // namespace qelct

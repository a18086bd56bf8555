// The C interface of the small library that holds the program cores' use of the host's LLVM
// disassembler. The platform loads it (and with it LLVM, about 100 MB to map and relocate) only
// when something first asks for a disassembly.
#pragma once

#include <cstddef>
#include <cstdint>

#define QELCT_LLVM_DECODER_LIBRARY "libqelct_llvm_decoder.so"

extern "C" {

// A decoder for RV64GC; null when the host's LLVM has no RISC-V disassembler.
typedef void* (*QelctLlvmDecoderCreate)();
typedef void (*QelctLlvmDecoderDispose)(void* decoder);
// Decodes the instruction at bytes (size bytes there) at address pc into text (always
// terminated); pseudo-instructions when pseudo is non-zero. Answers the bytes used, 0 for none.
typedef size_t (*QelctLlvmDecoderDecode)(void* decoder, const uint8_t* bytes, size_t size, uint64_t pc, int pseudo,
                                         char* text, size_t textSize);

void* qelct_llvm_decoder_create();
void qelct_llvm_decoder_dispose(void* decoder);
size_t qelct_llvm_decoder_decode(void* decoder, const uint8_t* bytes, size_t size, uint64_t pc, int pseudo, char* text,
                                 size_t textSize);
}

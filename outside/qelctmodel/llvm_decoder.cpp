/*
 * Wraps LLVM's C disassembler in three exported functions: create, decode and dispose. Decoders
 * are separate handles, but naming style is a process-wide LLVM option, so decoding is serialised
 * by one lock and the option is set anew each time.
 */
#include "outside/qelctmodel/llvm_decoder.h"

#include <llvm-c/Disassembler.h>
#include <llvm-c/Target.h>
#include <llvm/Support/CommandLine.h>

#include <mutex>

namespace {

// LLVM chooses between canonical names and pseudo-instructions through one process-wide option,
// so every decode sets it under this lock.
std::mutex& printerLock()
{
    static std::mutex lock;
    return lock;
}

llvm::cl::opt<bool>* noAliasesOption()
{
    // The lookup runs once and its result is kept, including null when this LLVM has no such
    // option.
    static llvm::cl::opt<bool>* option = [] {
        auto& options = llvm::cl::getRegisteredOptions();
        auto it = options.find("riscv-no-aliases");
        return it == options.end() ? nullptr : static_cast<llvm::cl::opt<bool>*>(it->second);
    }();
    return option;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void* qelct_llvm_decoder_create()
{
    static std::once_flag targets;
    // The RISC-V target must be registered before a decoder can be created, and once per process
    // is enough.
    std::call_once(targets, [] {
        LLVMInitializeRISCVTargetInfo();
        LLVMInitializeRISCVTargetMC();
        LLVMInitializeRISCVDisassembler();
    });
    return LLVMCreateDisasmCPUFeatures("riscv64-unknown-elf", "generic-rv64", "+m,+a,+f,+d,+c", nullptr, 0, nullptr,
                                       nullptr);
}

__attribute__((visibility("default"))) void qelct_llvm_decoder_dispose(void* decoder)
{
    if (decoder)
        LLVMDisasmDispose(static_cast<LLVMDisasmContextRef>(decoder));
}

__attribute__((visibility("default"))) size_t qelct_llvm_decoder_decode(void* decoder, const uint8_t* bytes,
                                                                        size_t size, uint64_t pc, int pseudo,
                                                                        char* text, size_t textSize)
{
    if (!decoder || !text || textSize == 0)
        return 0;
    // Leaves an empty, terminated string if nothing is decoded.
    text[0] = '\0';
    std::lock_guard<std::mutex> hold(printerLock());
    // Without the option, decoding still works but pseudo has no effect.
    if (llvm::cl::opt<bool>* option = noAliasesOption())
        option->setValue(pseudo == 0);
    return LLVMDisasmInstruction(static_cast<LLVMDisasmContextRef>(decoder), const_cast<uint8_t*>(bytes), size, pc,
                                 text, textSize);
}
}

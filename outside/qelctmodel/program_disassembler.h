// The program cores' disassembler: RV64GC instructions decoded by the host's LLVM disassembler,
// read through a function the core's owner gives (the debug view of the bus). It answers the
// debugger's disassembler interface in two modes: the instructions as the ISA names them
// (compressed ones with their "c." names, no pseudo-instructions) and the readable form with
// pseudo-instructions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "debug/zumo/zumo_interface.h"

namespace qelct {

// One decoded instruction.
struct DecodedInstruction
{
    uint32_t length = 2;  // bytes; from the encoding when nothing decodes
    bool valid = false;   // false: the bytes are no instruction
    uint32_t encoding = 0; // the instruction's value (16 bits for a compressed one)
    std::string text;     // "mnemonic operands"; a clear note when the bytes are no instruction
};

// Decoding alone, without memory. Not thread-safe per object; objects may be used on several
// threads at once.
class RiscvDecoder
{
public:
    enum Mode : uint32_t { kCanonical = 0, kPseudo = 1, kModeCount = 2 };
    static const char* modeName(uint32_t mode);
    // The text shown for bytes that decode to nothing.
    static const char* notAnInstruction();

    // The LLVM disassembler is loaded (from the named library) at the first decode, not before.
    RiscvDecoder();
    explicit RiscvDecoder(std::string library);
    ~RiscvDecoder();
    RiscvDecoder(const RiscvDecoder&) = delete;
    RiscvDecoder& operator=(const RiscvDecoder&) = delete;

    // Loads the disassembler on the first call. False when it cannot be loaded or the host's LLVM
    // has no RISC-V disassembler; decode then marks everything invalid with a text saying why.
    bool available();
    const std::string& unavailableReason() const { return unavailable_; }
    // Decodes the instruction at the start of bytes (size bytes there, at least 2 for a result);
    // pc is its address.
    DecodedInstruction decode(const uint8_t* bytes, size_t size, uint64_t pc, uint32_t mode);
    // The length the encoding announces from its first halfword: 2 for a compressed one, 4 for a
    // 32-bit one. Longer encodings are no instructions of these cores and count 2, so that the
    // listing goes on at the next halfword.
    static uint32_t encodedLength(uint16_t firstHalfword)
    {
        return (firstHalfword & 3) == 3 && (firstHalfword & 0x1C) != 0x1C ? 4 : 2;
    }
    // Whether the instruction writes a return address (jal, jalr or c.jalr with a link register).
    static bool isCall(uint32_t encoding, uint32_t length);

private:
    std::string library_;
    bool loaded_ = false;
    std::string unavailable_;
    void* context_ = nullptr;
    size_t (*decode_)(void*, const uint8_t*, size_t, uint64_t, int, char*, size_t) = nullptr;
    void (*dispose_)(void*) = nullptr;
};

// The debugger's view of a program core's code. read fills bytes from the core's address space
// and answers false where nothing can be read.
class ProgramDisassembler : public rezoza::ZumoDisassembler
{
public:
    using Reader = std::function<bool(uint64_t address, uint8_t* bytes, uint32_t size)>;
    explicit ProgramDisassembler(Reader read, uint32_t spaceId = 0);

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t GetType() override;
    uint32_t GetModeCount() override;
    void GetModeNames(rezoza::ZumoDisassemblerCB* callback) override;
    uint32_t GetCurrentMode() override;
    uint32_t GetSourceReferenceForAddress(rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address) override;
    uint32_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                          rezoza::ZumoLocation_t* address) override;
    uint32_t GetDisassembly(rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address,
                            rezoza::ZumoLocation_t* nextAddr, uint32_t mode, uint32_t desiredCount) override;
    uint32_t GetInstructionType(rezoza::ZumoLocation_t address, uint32_t* insn_type) override;

    // One instruction from memory; false when its first halfword cannot be read. The opcode text
    // is the encoding in hexadecimal (4 digits for a compressed instruction, else 8).
    bool read(uint64_t address, uint32_t mode, DecodedInstruction& out);

private:
    Reader read_;
    uint32_t spaceId_;
    RiscvDecoder decoder_;
};

} // namespace qelct

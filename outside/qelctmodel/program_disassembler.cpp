/*
 * Answers the debugger's questions about program memory with the help of an LLVM disassembler in a
 * separately loaded library. GetDisassembly and GetInstructionType go through read, which fetches
 * one or two halfwords with the Reader and hands them to decode; decode takes length and encoding
 * from the bytes, then asks the library for the text, which tidy lays out. The library's functions
 * sit in one table per process, kept under a lock, while each decoder creates its own context at
 * the first decode that needs it. Without the library only the text is lost: lengths and encodings
 * still come out, so a listing keeps its addresses.
 */
#include "outside/qelctmodel/program_disassembler.h"

#include "framework/host/shared_library.h"
#include "outside/qelctmodel/llvm_decoder.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

namespace qelct {

namespace {

// The library holding the LLVM disassembler, loaded once per process and name, at the first
// decode. A failure is remembered (and told once on the standard error), not retried.
struct DecoderLibrary
{
    QelctLlvmDecoderCreate create = nullptr;
    QelctLlvmDecoderDispose dispose = nullptr;
    QelctLlvmDecoderDecode decode = nullptr;
    std::string error; // empty when loaded
};

// The reference stays good after the lock is let go: std::map does not move its entries, none is
// erased here, and an entry is not written again once the call that made it returns.
const DecoderLibrary& decoderLibrary(const std::string& name)
{
    static std::mutex lock;
    static std::map<std::string, DecoderLibrary> libraries;
    std::lock_guard<std::mutex> hold(lock);
    auto found = libraries.find(name);
    if (found != libraries.end())
        return found->second;
    DecoderLibrary& library = libraries[name];
    std::ostringstream errors;
    mn::LibraryHandle handle =
        mn::loadSharedLibrary(reinterpret_cast<const void*>(&decoderLibrary), name, errors, false);
    if (handle) {
        library.create = reinterpret_cast<QelctLlvmDecoderCreate>(mn::getLibrarySymbol(handle, "qelct_llvm_decoder_create"));
        library.dispose =
            reinterpret_cast<QelctLlvmDecoderDispose>(mn::getLibrarySymbol(handle, "qelct_llvm_decoder_dispose"));
        library.decode =
            reinterpret_cast<QelctLlvmDecoderDecode>(mn::getLibrarySymbol(handle, "qelct_llvm_decoder_decode"));
        // All three or none: decode and the destructor call through these pointers without testing
        // them.
        if (!library.create || !library.dispose || !library.decode)
            library.error = "'" + name + "' lacks the decoder's functions";
    } else {
        // One line per place searched: a decoder found whose own dependencies are missing says
        // so in an earlier line than the host's search.
        std::string lines = errors.str(), said;
        std::istringstream in(lines);
        // A line is left out where it already occurs anywhere in the text so far: the lines a, b,
        // a give "a; b".
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && said.find(line) == std::string::npos)
                said += (said.empty() ? "" : "; ") + line;
        library.error = "cannot load '" + name + "'" + (said.empty() ? std::string() : ": " + said);
    }
    if (!library.error.empty()) {
        // available() tests create alone, so a null here marks the entry as failed even where the
        // library has this function and lacks another.
        library.create = nullptr;
        std::cerr << "Disassembly is not available: " << library.error << std::endl;
    }
    return library;
}

// "\tmnemonic\top1, op2" → "mnemonic op1, op2", the mnemonic padded to eight columns.
std::string tidy(const char* raw)
{
    // Leading blanks go first, else a tab in front would be taken for the one between mnemonic and
    // operands.
    while (*raw == '\t' || *raw == ' ')
        ++raw;
    std::string mnemonic, operands;
    const char* tab = std::strchr(raw, '\t');
    if (tab) {
        mnemonic.assign(raw, tab);
        operands = tab + 1;
    } else {
        mnemonic = raw;
    }
    while (!operands.empty() && (operands.back() == ' ' || operands.back() == '\t'))
        operands.pop_back();
    while (!mnemonic.empty() && mnemonic.back() == ' ')
        mnemonic.pop_back();
    if (operands.empty())
        return mnemonic;
    // At least one blank always follows: "addi" gets four, and a name of nine letters gets one,
    // with its operands after ten columns.
    if (mnemonic.size() < 8)
        mnemonic.resize(8, ' ');
    else
        mnemonic += ' ';
    return mnemonic + operands;
}

} // namespace

const char* RiscvDecoder::modeName(uint32_t mode)
{
    switch (mode) {
    case kCanonical: return "RV64GC";
    case kPseudo: return "RV64GC pseudo-instructions";
    default: return "";
    }
}

const char* RiscvDecoder::notAnInstruction() { return "(not an instruction)"; }

RiscvDecoder::RiscvDecoder() : library_(QELCT_LLVM_DECODER_LIBRARY) {}

RiscvDecoder::RiscvDecoder(std::string library) : library_(std::move(library)) {}

RiscvDecoder::~RiscvDecoder()
{
    if (context_)
        dispose_(context_);
}

bool RiscvDecoder::available()
{
    if (!loaded_) {
        // Set before the attempt, so this decoder makes it once: later calls answer from context_,
        // and unavailable_ keeps the reason.
        loaded_ = true;
        const DecoderLibrary& library = decoderLibrary(library_);
        if (library.create) {
            context_ = library.create();
            decode_ = library.decode;
            dispose_ = library.dispose;
            if (!context_)
                unavailable_ = "the host's LLVM has no RISC-V disassembler";
        } else {
            unavailable_ = library.error;
        }
    }
    return context_ != nullptr;
}

bool RiscvDecoder::isCall(uint32_t encoding, uint32_t length)
{
    if (length == 4) {
        // 0x6F is jal, 0x67 is jalr. With rd zero the return address is dropped, so it is a plain
        // jump or a return: 0x00008067 (ret) is no call, 0x000080E7 with rd 1 is one.
        const uint32_t opcode = encoding & 0x7F, rd = (encoding >> 7) & 0x1F;
        return (opcode == 0x6F || opcode == 0x67) && rd != 0;
    }
    // c.jalr: funct4 1001, rs1 not zero, rs2 zero, quadrant 2.
    return (encoding & 0xF07F) == 0x9002 && ((encoding >> 7) & 0x1F) != 0;
}

DecodedInstruction RiscvDecoder::decode(const uint8_t* bytes, size_t size, uint64_t pc, uint32_t mode)
{
    DecodedInstruction out;
    if (size < 2) {
        out.length = static_cast<uint32_t>(size);
        out.text = notAnInstruction();
        return out;
    }
    // Halfwords come low byte first and the low half first: the bytes 13 05 15 00 give first
    // 0x0513, which announces 4 bytes, and then the encoding 0x00150513.
    const uint16_t first = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    out.length = encodedLength(first);
    out.encoding = first;
    if (out.length == 4) {
        // Half of a 32-bit instruction: the length drops to 2, so that a caller stepping by it
        // does not pass over bytes it never gave.
        if (size < 4) {
            out.length = 2;
            out.text = notAnInstruction();
            return out;
        }
        out.encoding |= uint32_t(bytes[2] | bytes[3] << 8) << 16;
    }
    // Asked after length and encoding are set, so both hold even without the library; valid stays
    // false.
    if (!available()) {
        out.text = "(no disassembly: " + unavailable_ + ")";
        return out;
    }
    char text[160] = {};
    const size_t used = decode_(context_, bytes, out.length, pc, mode == kPseudo, text, sizeof text);
    if (used != out.length) {
        out.text = notAnInstruction();
        return out;
    }
    out.valid = true;
    out.text = tidy(text);
    return out;
}

ProgramDisassembler::ProgramDisassembler(Reader read, uint32_t spaceId) : read_(std::move(read)), spaceId_(spaceId) {}

rezoza::CAInterface* ProgramDisassembler::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    // On a refusal actualRev is left unwritten.
    if (!ifName || minRev > IFREVISION() || std::strcmp(ifName, IFNAME()) != 0)
        return nullptr;
    if (actualRev)
        *actualRev = IFREVISION();
    return this;
}

uint32_t ProgramDisassembler::GetType() { return rezoza::ZUMO_DISASSEMBLER_TYPE_STANDARD; }

uint32_t ProgramDisassembler::GetModeCount() { return RiscvDecoder::kModeCount; }

void ProgramDisassembler::GetModeNames(rezoza::ZumoDisassemblerCB* callback)
{
    if (!callback)
        return;
    for (uint32_t m = 0; m < RiscvDecoder::kModeCount; ++m)
        callback->ReceiveModeName(m, RiscvDecoder::modeName(m));
}

uint32_t ProgramDisassembler::GetCurrentMode() { return RiscvDecoder::kCanonical; }

// The core knows no debug information: the debugger reads it from the image.
uint32_t ProgramDisassembler::GetSourceReferenceForAddress(rezoza::ZumoDisassemblerCB*, rezoza::ZumoLocation_t)
{
    return rezoza::ZUMO_DISASSEMBLER_STATUS_ERROR;
}

uint32_t ProgramDisassembler::GetAddressForSourceReference(const char*, uint32_t, rezoza::ZumoLocation_t*)
{
    return rezoza::ZUMO_DISASSEMBLER_STATUS_ERROR;
}

bool ProgramDisassembler::read(uint64_t address, uint32_t mode, DecodedInstruction& out)
{
    uint8_t bytes[4] = {};
    if (!read_ || !read_(address, bytes, 2))
        return false;
    uint32_t size = 2;
    // The second halfword is read on its own, so a compressed instruction in the last readable
    // halfword is still found. address + 2 > address fails where the sum wraps past the end of the
    // address space. If the second read fails, size stays 2 and decode gives its note for half an
    // instruction.
    if (RiscvDecoder::encodedLength(static_cast<uint16_t>(bytes[0] | bytes[1] << 8)) == 4 && address + 2 > address
        && read_(address + 2, bytes + 2, 2))
        size = 4;
    out = decoder_.decode(bytes, size, address, mode);
    return true;
}

uint32_t ProgramDisassembler::GetDisassembly(rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address,
                                             rezoza::ZumoLocation_t* nextAddr, uint32_t mode, uint32_t desiredCount)
{
    if (mode >= RiscvDecoder::kModeCount)
        return rezoza::ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (address.spaceId != spaceId_)
        return rezoza::ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
    uint64_t at = address.addr;
    uint32_t status = rezoza::ZUMO_DISASSEMBLER_STATUS_OK;
    for (uint32_t i = 0; i < desiredCount; ++i) {
        rezoza::ZumoLocation_t where = address;
        where.addr = at;
        DecodedInstruction insn;
        // An unreadable place takes up one halfword, the smallest instruction, so the listing
        // finds the next readable code wherever it starts.
        uint64_t step = 2;
        if (!read(at, mode, insn)) {
            // Nothing readable here: the debugger shows the place as unreadable and goes on.
            if (callback)
                callback->ReceiveDisassembly(where, "Memory Abort", "(memory not readable)");
            // An unreadable place further on leaves the status OK; even with this one the loop
            // goes on to the desired count.
            if (i == 0)
                status = rezoza::ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
        } else {
            char opcodes[16];
            if (insn.length == 4)
                std::snprintf(opcodes, sizeof opcodes, "%08x", insn.encoding);
            else
                std::snprintf(opcodes, sizeof opcodes, "%04x", insn.encoding & 0xFFFF);
            if (callback)
                callback->ReceiveDisassembly(where, opcodes, insn.text.c_str());
            step = insn.length;
        }
        // Unsigned wrap: from 0xFFFFFFFFFFFFFFFE a step of 2 gives 0, which is less than at.
        if (at + step < at) {
            // The end of the address space: nothing follows.
            at = ~uint64_t(0);
            break;
        }
        at += step;
    }
    if (nextAddr) {
        nextAddr->spaceId = address.spaceId;
        nextAddr->addr = at;
    }
    return status;
}

uint32_t ProgramDisassembler::GetInstructionType(rezoza::ZumoLocation_t address, uint32_t* insn_type)
{
    DecodedInstruction insn;
    if (!insn_type)
        return rezoza::ZUMO_DISASSEMBLER_STATUS_ERROR;
    if (address.spaceId != spaceId_)
        return rezoza::ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
    if (!read(address.addr, RiscvDecoder::kCanonical, insn))
        return rezoza::ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
    // Without the library valid is false too, so the answer is then the same as for bytes that are
    // no instruction.
    if (!insn.valid)
        return rezoza::ZUMO_DISASSEMBLER_STATUS_NO_INSTRUCTION;
    *insn_type = RiscvDecoder::isCall(insn.encoding, insn.length) ? rezoza::ZUMO_DISASSEMBLER_INSTRUCTION_TYPE_CALL
                                                                  : rezoza::ZUMO_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL;
    return rezoza::ZUMO_DISASSEMBLER_STATUS_OK;
}

} // namespace qelct

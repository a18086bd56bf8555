/*
 * Turns an ELF core file into a debug adapter that serves registers and memory from copies held in
 * the CoreFileTarget object. Load reads the whole file, walks its program headers to fill
 * segments, regs and eflags, and only then builds the adapter over them. The adapter's registers
 * point straight into regs and eflags, and each memory block carries a pointer to its Segment,
 * which the two access callbacks get back through the request. The segments vector must therefore
 * not grow or shrink while the adapter is in use.
 */
#include "tests/debugger/dwarf/core_file_target.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>

namespace kt_test {

using namespace rezoza;

namespace {

// Offset of pr_reg in the x86-64 struct elf_prstatus, and the user_regs_struct slot of each
// DWARF register 0..16.
constexpr size_t kPrRegOffset = 112;
// Counted in eight-byte slots, 216 bytes in all, so a usable note descriptor has at least 112 +
// 216 = 328 bytes.
constexpr size_t kUserRegsCount = 27;
// The index is the DWARF number and the value is the slot: DWARF 1 is rdx, found in slot 12, and
// DWARF 7 is rsp, found in slot 19. kDwarfNames has to keep the same order.
constexpr int kSlotOfDwarf[17] = {10, 12, 11, 5, 13, 14, 4, 19, 9, 8, 7, 6, 3, 2, 1, 0, 16};
constexpr int kEflagsSlot = 18;
const char* const kDwarfNames[17] = {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8",
                                     "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip"};

// The layout of buffer depends on the request. With mauCount above 1 it receives packed bytes and
// mausDone reports how many; otherwise it receives one uint64_t for each byte, so a count of 4
// fills 32 bytes of buffer. The offset counts from the start of the segment, and a nonzero result
// means failure.
AccessFuncResult readSegment(void*, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                             mn::MemoryAccessRequest* request)
{
    const auto* segment = static_cast<const CoreFileTarget::Segment*>(request->blockUser);
    if (request->mauCount > 1) {
        if (offset + request->mauCount > segment->bytes.size())
            return 1;
        std::memcpy(buffer, segment->bytes.data() + offset, request->mauCount);
        request->mausDone = request->mauCount;
        return 0;
    }
    if (offset + count > segment->bytes.size())
        return 1;
    uint64_t* values = static_cast<uint64_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = segment->bytes[offset + i];
    return 0;
}

// Mirrors readSegment with the same two buffer layouts. On the path with one uint64_t for each
// byte only the low eight bits are stored, so 0x1FF becomes 0xFF.
AccessFuncResult writeSegment(void*, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                              mn::MemoryAccessRequest* request)
{
    auto* segment = static_cast<CoreFileTarget::Segment*>(request->blockUser);
    if (request->mauCount > 1) {
        if (offset + request->mauCount > segment->bytes.size())
            return 1;
        std::memcpy(segment->bytes.data() + offset, buffer, request->mauCount);
        request->mausDone = request->mauCount;
        return 0;
    }
    if (offset + count > segment->bytes.size())
        return 1;
    const uint64_t* values = static_cast<const uint64_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        segment->bytes[offset + i] = static_cast<uint8_t>(values[i]);
    return 0;
}

template <typename T>
bool readAt(const std::vector<char>& file, uint64_t offset, T* out)
{
    // Subtracting after the first test avoids the sum offset + sizeof(T), which could wrap for a
    // huge offset taken from the file. With 100 bytes and offset 60, 40 remain, too few for a
    // 56-byte program header.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

} // namespace

CoreFileTarget::CoreFileTarget() = default;
CoreFileTarget::~CoreFileTarget() = default;

// The error pointer is written without a null test, so callers have to pass a real string.
// adapter() may be used only after this has returned true.
bool CoreFileTarget::Load(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open '" + path + "'";
        return false;
    }
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    // The entry size is checked because the loop below steps through the program headers by
    // sizeof(Elf64_Phdr).
    if (!readAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_CORE || header.e_machine != EM_X86_64
        || header.e_phentsize != sizeof(Elf64_Phdr)) {
        *error = "'" + path + "' is no x86-64 ELF core file";
        return false;
    }
    bool haveRegisters = false;
    segments.clear();
    for (uint32_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        // Both the header entry and the contents it describes are checked here, before data is
        // formed from the offset.
        if (!readAt(file, header.e_phoff + uint64_t(i) * sizeof ph, &ph) || ph.p_offset > file.size()
            || file.size() - ph.p_offset < ph.p_filesz) {
            *error = "program header " + std::to_string(i) + " lies outside '" + path + "'";
            return false;
        }
        const char* data = file.data() + ph.p_offset;
        if (ph.p_type == PT_LOAD && ph.p_filesz > 0) {
            segments.push_back({ph.p_vaddr, std::vector<uint8_t>(data, data + ph.p_filesz)});
        } else if (ph.p_type == PT_NOTE && !haveRegisters) {
            // The first NT_PRSTATUS is the thread that stopped.
            uint64_t at = 0;
            while (at + sizeof(Elf64_Nhdr) <= ph.p_filesz) {
                Elf64_Nhdr note;
                std::memcpy(&note, data + at, sizeof note);
                const uint64_t name = at + sizeof note;
                // Name and descriptor are each padded to four bytes. A name of 5 bytes takes 8, so
                // after the 12-byte note header the descriptor starts at at + 20.
                const uint64_t desc = name + ((uint64_t(note.n_namesz) + 3) & ~uint64_t(3));
                const uint64_t next = desc + ((uint64_t(note.n_descsz) + 3) & ~uint64_t(3));
                if (next > ph.p_filesz)
                    break;
                if (note.n_type == NT_PRSTATUS && note.n_descsz >= kPrRegOffset + kUserRegsCount * 8) {
                    uint64_t user[kUserRegsCount];
                    std::memcpy(user, data + desc + kPrRegOffset, sizeof user);
                    for (int r = 0; r < 17; ++r)
                        regs[r] = user[kSlotOfDwarf[r]];
                    eflags = user[kEflagsSlot];
                    haveRegisters = true;
                    break;
                }
                at = next;
            }
        }
    }
    if (!haveRegisters) {
        *error = "'" + path + "' holds no thread state (NT_PRSTATUS)";
        return false;
    }

    adapter_.reset(new mn::ZumoBase("core", nullptr));
    mn::ZumoBase& a = *adapter_;
    for (uint32_t r = 0; r < 17; ++r) {
        mn::RegisterTableEntry e;
        e.name = kDwarfNames[r];
        e.groups = "Core";
        e.registerId = r;
        e.bitsWide = 64;
        e.display = r == kRipRegister ? ZUMO_REGTYPE_PC : ZUMO_REGTYPE_HEX;
        e.description = "general register";
        e.dwarfIndex = static_cast<int32_t>(r);
        mn::RegisterAccessFunctions f;
        f.storage = &regs[r];
        a.AddRegister(e, f);
    }
    mn::RegisterTableEntry flags;
    flags.name = "eflags";
    flags.groups = "Core";
    flags.registerId = 17;
    flags.bitsWide = 32;
    flags.description = "flags (no DWARF number)";
    mn::RegisterAccessFunctions f;
    f.storage = &eflags;
    a.AddRegister(flags, f);
    a.features().nPCRegNum = kRipRegister;
    a.features().targetName = "CoreFile";
    a.AddMemorySpace("memory", "process memory", kMemorySpace, 8, ~uint64_t(0), 1, 1, 0, 0, 0);
    const uint32_t sizes[32] = {1, 2, 4, 8};
    // Taken by reference, since the address of the vector's own element is handed to the block; a
    // copy would be gone after the loop step.
    for (Segment& s : segments) {
        mn::MemoryBlockEntry* block = a.AddMemoryBlock(kMemorySpace, "segment", "core file segment", 0xFFFF, s.address,
                                                       s.bytes.size(), 1, writable ? ZUMO_MEM_ReadWrite : ZUMO_MEM_ReadOnly, sizes,
                                                       &s, 1, 0);
        if (block)
            block->readMaus = {this, readSegment};
        if (block && writable)
            block->writeMaus = {this, writeSegment};
    }
    return true;
}

} // namespace kt_test

/*
 * Builds a core file from registers and memory ranges, and reads the program headers of an ELF
 * image. The writer settles the whole layout before it opens the output: ELF header, program
 * headers, note, then the bytes of each range in the caller's order. File offsets are a running
 * sum over that layout, so the writes at the end must keep the same order and sizes. The reader
 * loads the whole image and returns address and size pairs, with the flags a core for that image
 * needs.
 */
#include "tests/tools/elf_core_writer.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kt_test {

namespace {

// The Linux prstatus of a 64-bit target: signal and process fields (112 bytes), the register
// set, then the floating-point flag and padding.
constexpr size_t kPrstatusHead = 112;
// 112 + 256 + 8 = 376 bytes, already a multiple of 4.
constexpr size_t kPrstatusSize = kPrstatusHead + 32 * 8 + 8;

void put(std::vector<uint8_t>& out, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Note names and descriptors start on 4-byte boundaries. "CORE" with its NUL takes 5 bytes after
// the 12-byte note header, so 3 zeros bring the descriptor to offset 20.
void pad4(std::vector<uint8_t>& out)
{
    while (out.size() % 4)
        out.push_back(0);
}

} // namespace

bool WriteRiscv64Core(const std::string& path, uint64_t pc, const uint64_t (&x)[32], uint32_t elfFlags,
                      const std::vector<CoreRange>& ranges, std::string* error)
{
    std::vector<uint8_t> status(kPrstatusSize, 0);
    std::memcpy(status.data() + kPrstatusHead, &pc, 8);
    // Starts at 1 because slot 0 already holds the pc; x[31] lands at 112 + 248 = 360.
    for (int r = 1; r < 32; ++r)
        std::memcpy(status.data() + kPrstatusHead + 8 * r, &x[r], 8);
    std::vector<uint8_t> notes;
    Elf64_Nhdr note{};
    // Counts the terminating NUL but not the padding.
    note.n_namesz = 5;
    note.n_descsz = static_cast<Elf64_Word>(status.size());
    note.n_type = NT_PRSTATUS;
    put(notes, &note, sizeof note);
    put(notes, "CORE", 5);
    pad4(notes);
    put(notes, status.data(), status.size());
    pad4(notes);

    const size_t count = 1 + ranges.size();
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_CORE;
    header.e_machine = EM_RISCV;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_flags = elfFlags;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(count);

    std::vector<Elf64_Phdr> segments;
    // Data begins after the header and all program headers: with two ranges, 64 + 3 * 56 = 232 for
    // the note.
    uint64_t offset = sizeof header + count * sizeof(Elf64_Phdr);
    Elf64_Phdr n{};
    n.p_type = PT_NOTE;
    n.p_offset = offset;
    n.p_filesz = notes.size();
    segments.push_back(n);
    offset += notes.size();
    for (const CoreRange& r : ranges) {
        Elf64_Phdr p{};
        p.p_type = PT_LOAD;
        p.p_flags = PF_R | PF_W | PF_X;
        p.p_offset = offset;
        p.p_vaddr = r.address;
        p.p_filesz = p.p_memsz = r.bytes.size();
        // No alignment is promised, so ranges can follow each other at whatever offset results.
        p.p_align = 1;
        segments.push_back(p);
        offset += r.bytes.size();
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(segments.data()),
              static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)));
    out.write(reinterpret_cast<const char*>(notes.data()), static_cast<std::streamsize>(notes.size()));
    for (const CoreRange& r : ranges)
        out.write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
    if (!out) {
        if (error)
            *error = "short write to " + path;
        return false;
    }
    return true;
}

// An empty result is a failure only if the error was set; elfFlags is written only once the header
// is accepted.
std::vector<std::pair<uint64_t, uint64_t>> LoadableRanges(const std::string& image, uint32_t* elfFlags,
                                                          std::string* error)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::ifstream in(image, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    // The size test comes first to keep the other two inside the buffer. An image that cannot be
    // opened reads as empty and is rejected here too.
    if (bytes.size() < sizeof header || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64) {
        if (error)
            *error = image + " is no 64-bit ELF image";
        return ranges;
    }
    std::memcpy(&header, bytes.data(), sizeof header);
    if (elfFlags)
        *elfFlags = header.e_flags;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        const size_t at = header.e_phoff + i * header.e_phentsize;
        if (at + sizeof(Elf64_Phdr) > bytes.size())
            break;
        Elf64_Phdr p;
        std::memcpy(&p, bytes.data() + at, sizeof p);
        // Uses the size in memory, so zero-initialised data absent from the file counts as well.
        if (p.p_type == PT_LOAD && p.p_memsz)
            ranges.push_back({p.p_vaddr, p.p_memsz});
    }
    return ranges;
}

} // namespace kt_test

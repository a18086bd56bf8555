// One ELF image's load as the ELF loader's steps share it (the file's header, its sections'
// names, where its debug information goes), and the checked reads and checks the steps use.
// Only the ELF loader's own files include it.
#pragma once

#include "loaders/debuginfo/coff_debug_symbols_db.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/elf_loader.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace elf_load {

constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint64_t SHF_ALLOC_FLAG = 0x2;
constexpr uint64_t SHF_COMPRESSED_FLAG = 0x800;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint32_t SHT_MIPS_DWARF = 0x7000001E;
constexpr uint32_t PT_LOAD = 1;
constexpr uint16_t kMachine40 = 40;

struct FreeDeleter {
    void operator()(unsigned char* p) const { free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

[[noreturn]] void fail(const std::string& message);
std::string hex(uint64_t value);
// Checks that [offset, offset + size) lies inside the file, without wrapping.
bool fitsInFile(uint64_t offset, uint64_t size, uint64_t fileLength);
void seekOrFail(FileInterface* file, uint64_t offset);
// File-backed buffers only: their size has been checked against the file size.
Buffer allocate(uint64_t size, const char* what);
// Zero fill must stay inside the address space of the image's class and below 64 GiB.
void checkZeroFill(const std::string& what, uint64_t start, uint64_t size, bool is64);
// The spaces that line a section's name up in the verbose listing.
std::string padTo15(const std::string& name);

struct ElfHeader {
    bool is64 = false;
    bool bigEndian = false;
    uint16_t e_type = 0, e_machine = 0;
    uint32_t e_version = 0;
    uint64_t e_entry = 0, e_phoff = 0, e_shoff = 0;
    uint32_t e_flags = 0;
    uint16_t e_ehsize = 0, e_phentsize = 0, e_phnum = 0, e_shentsize = 0, e_shnum = 0,
             e_shstrndx = 0;
};

struct ElfLoad {
    ElfLoad(FileInterface* file, ObjectLoaderRawInterface* receiver, bool verbose)
        : file(file), receiver(receiver), verbose(verbose) {}

    FileInterface* file;
    ObjectLoaderRawInterface* receiver;
    bool verbose;
    uint64_t fileLength = 0;
    ElfHeader h;
    // Whether the segments of the program header table give the image's contents (else its
    // sections do).
    bool useProgramHeader = false;
    bool deliverZeroes = true;
    // The section name string table, and each section's name by index.
    ElfSection names;
    std::map<uint32_t, std::string> sectionNames;

    // Debug information goes to the client's root, or to a temporary one for this load only.
    DebugInfoDB::DebugInfoRoot* root = nullptr;
    std::unique_ptr<DebugInfoDB::LineInfoDB> tempLines;
    std::unique_ptr<DebugInfoDB::COFFDebugSymbolsDB> tempCoff;
    std::unique_ptr<DebugInfoDB::DebugInfoRoot> tempRoot;
    std::map<std::string, std::unique_ptr<ElfSection>> debugSections;
    // The sections the DWARF database keeps are read straight into the padded buffers it takes
    // over, so that they are never held twice.
    std::map<std::string, DebugInfoDB::DWARFInfoDB::OwnedSection> dwarfSections;
    // Debug sections the image holds compressed (SHF_COMPRESSED), which are not read.
    std::vector<std::string> compressedDebugSections;
    // Whether the image places anything at address 0 (see the line rows of the hand-over).
    bool allocatedAtZero = false;
    uint32_t extendedLineShift = 0;
    bool hasLineSection = false;

    // A section record set up to be read from the image's section header table.
    void tableRecord(ElfSection& record) const;
    const ElfSection* kept(const char* name) const;
    const unsigned char* keptData(const char* name) const;
    DebugInfoDB::DWARFInfoDB::OwnedSection take(const char* name);
    uint32_t keptSize(const char* name) const;
};

}  // namespace elf_load

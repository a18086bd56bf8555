#pragma once
// Format loader for ELF images of either class and byte order.

#include "loaders/object_loader.h"

#include <cstdint>
#include <string>

struct ElfSection {
    ElfSection() = default;
    ~ElfSection();
    ElfSection(const ElfSection&) = delete;
    ElfSection& operator=(const ElfSection&) = delete;

    unsigned char* data = nullptr;  // sh_size bytes (1 for an empty section) when read with data
    size_t mappedLength = 0;        // non-zero when data is a mapping of zero pages
    uint32_t sh_name = 0;
    uint32_t sh_type = 0;
    uint64_t sh_flags = 0;
    uint64_t sh_addr = 0;
    uint64_t sh_offset = 0;
    uint64_t sh_size = 0;
    uint32_t sh_link = 0;
    uint32_t sh_info = 0;
    uint64_t sh_addralign = 0;
    uint64_t sh_entsize = 0;
    // Geometry of the table the header is read from.
    uint64_t tableOffset = 0;
    uint32_t entryCount = 0;
    uint32_t entrySize = 0;
    bool is64 = false;

    void releaseData();
};

struct ElfProgramHeader {
    uint32_t p_type = 0;
    uint32_t p_flags = 0;
    uint64_t p_offset = 0;
    uint64_t p_vaddr = 0;
    uint64_t p_paddr = 0;
    uint64_t p_filesz = 0;
    uint64_t p_memsz = 0;
    uint64_t p_align = 0;
};

struct ElfSymbol {
    uint32_t st_name = 0;
    unsigned char st_info = 0;
    unsigned char st_other = 0;
    uint16_t st_shndx = 0;
    uint64_t st_value = 0;
    uint64_t st_size = 0;
};

// Readers of header fields; a file that ends inside a header is an ObjectLoaderError.
uint16_t readElfHalf(FileInterface* file, bool bigEndian);
uint32_t readElfWord(FileInterface* file, bool bigEndian);
uint64_t readElfAddress(FileInterface* file, bool bigEndian, bool is64);
void readElfSection(ElfSection& record, FileInterface* file, uint32_t index, bool bigEndian,
                    bool withData);
ElfProgramHeader readElfProgramHeader(FileInterface* file, uint64_t tableOffset,
                                      uint32_t entrySize, uint32_t index, bool bigEndian, bool is64);
ElfSymbol decodeElfSymbol(const unsigned char* entry, bool bigEndian, bool is64);

namespace DebugInfoDB {
class COFFDebugSymbolsDB;
}
namespace elf_load {
struct ElfLoad;
}

// The load's steps, each in a file of its own: the file header (elf_file_header.cpp), the
// segments (elf_segments.cpp), the sections (elf_sections.cpp), the symbol tables
// (elf_symbols.cpp) and the debug information (elf_debug_info.cpp).
class ObjectLoaderFormatSpecificLoaderELFType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* receiver, bool verbose) override;
    const char* getName() override { return "ELF"; }
    void setLoaderParameter(const char* parameterName, const char* value) override;

private:
    void readFileHeader(elf_load::ElfLoad& load);
    // Writes the loadable segments; finds none that is not empty, and the sections give the image.
    void loadSegments(elf_load::ElfLoad& load);
    void readSectionNames(elf_load::ElfLoad& load);
    void chooseDebugRoot(elf_load::ElfLoad& load);
    void declareSections(elf_load::ElfLoad& load);
    void loadSections(elf_load::ElfLoad& load);
    void loadSymbolTable(elf_load::ElfLoad& load, uint32_t index, ElfSection& section, ElfSection& strings);
    // Keeps a debug section for the hand-over (false: not a debug section).
    bool keepDebugSection(elf_load::ElfLoad& load, uint32_t index, const ElfSection& section,
                          const std::string& name);
    void handOverDebugInfo(elf_load::ElfLoad& load);
    void handOverLineInfo(elf_load::ElfLoad& load, DebugInfoDB::COFFDebugSymbolsDB* coff);
    void handOverSymbol(DebugInfoDB::DebugInfoRoot* root, const std::string& name,
                        const ElfSymbol& symbol, unsigned type, uint64_t index,
                        bool hasLineSection, bool verbose);

public:
    bool ignoreProgramHeader = false;
    int32_t useVirtualAddresses = 2;
    bool loadLocalFunctionsForFunctionInfo = false;
    bool loadWeakFunctionsForFunctionInfo = false;
    bool putLineInfoIntoSimulator = false;
    std::string localFunctionPrefix;
    std::string weakFunctionPrefix;
    int32_t tryToLoadExtLineInfo = -1;
    bool loadDWARFDebugInfo = true;
    int32_t loadNOBITSRegions = 1;
};

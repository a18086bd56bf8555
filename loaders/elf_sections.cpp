// The sections: their names from the section name string table, a first pass that declares the
// data sections to the client, and a second that loads their contents (unless the segments gave
// them), keeps the debug sections and reads the symbol tables.
#include "loaders/elf_load.h"

#include <cstdio>
#include <cstring>

using namespace elf_load;

namespace {

// The scratch buffer is written only for a type the switch doesn't know. The known types return
// string literals, so the result must not be used once scratch is gone. The longest text, such as
// "(unknown type 0x12345678)", takes 26 bytes with its terminator and fits the 40 that
// loadSections provides.
const char* sectionTypeName(uint32_t type, char* scratch, size_t scratchSize) {
    switch (type) {
    case 0: return "SHT_NULL";
    case 3: return "SHT_STRTAB";
    case 4: return "SHT_RELA";
    case 5: return "SHT_HASH";
    case 6: return "SHT_DYNAMIC";
    case 7: return "SHT_NOTE";
    case 9: return "SHT_REL";
    case 10: return "SHT_SHLIB";
    case 0x70000003: return "SHT_QEL_ATTR";
    default: snprintf(scratch, scratchSize, "(unknown type 0x%08X)", type); return scratch;
    }
}

}  // namespace

// Has to run before declareSections, which takes each section's name out of load.names. It also
// fills the name map for the reserved section indexes, so that loadSymbolTable finds an entry for
// a symbol that belongs to no real section.
void ObjectLoaderFormatSpecificLoaderELFType::readSectionNames(ElfLoad& load) {
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    FileInterface* file = load.file;
    const bool verbose = load.verbose;
    if (verbose) {
        printf("ELF loader: loading section name string table\n");
    }
    load.tableRecord(load.names);
    readElfSection(load.names, file, h.e_shstrndx, be, true);

    std::map<uint32_t, std::string>& sectionNames = load.sectionNames;
    char text[32];
    // Covers the 256 reserved indexes: 0xFF1F, for instance, becomes "<SHN_LORESERVE+0x1F>".
    for (uint32_t i = 0xFF00; i <= 0xFFFF; ++i) {
        snprintf(text, sizeof text, "<SHN_LORESERVE+0x%02X>", i - 0xFF00);
        sectionNames[i] = text;
    }
    // The special names come after the loop because 0xFFF1 and 0xFFF2 lie inside its range and
    // would be overwritten by the generic text. loadSymbolTable compares against the exact
    // spelling "<SHN_ABS>".
    sectionNames[0] = "<SHN_UNDEF>";
    sectionNames[0xFFF1] = "<SHN_ABS>";
    sectionNames[0xFFF2] = "<SHN_COMMON>";
}

// Reads the section headers without their contents and records every name in load.sectionNames.
// Both loadSections and the symbol lookup depend on that map, so this pass must be complete before
// either starts.
void ObjectLoaderFormatSpecificLoaderELFType::declareSections(ElfLoad& load) {
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    FileInterface* file = load.file;
    ObjectLoaderRawInterface* receiver = load.receiver;
    const bool verbose = load.verbose;
    const ElfSection& names = load.names;
    const uint64_t namesSize = names.sh_size;
    std::map<uint32_t, std::string>& sectionNames = load.sectionNames;
    if (verbose) {
        printf("ELF loader: first pass: declaring sections\n");
    }
    ElfSection section;
    load.tableRecord(section);
    for (uint32_t j = 0; j < h.e_shnum; ++j) {
        readElfSection(section, file, j, be, false);
        // An offset equal to the table's size is already outside it. The check also keeps the
        // subtraction in the strnlen bound from wrapping.
        if (section.sh_name >= namesSize) {
            fail("invalid section name string table index");
        }
        const char* start = reinterpret_cast<const char*>(names.data) + section.sh_name;
        // The bound ends a name that has no terminator at the end of the table: with a table of
        // 0x20 bytes and sh_name 0x1B, at most 5 characters are taken.
        std::string name(start, strnlen(start, static_cast<size_t>(namesSize - section.sh_name)));
        sectionNames[j] = name;
        if (verbose) {
            printf("ELF loader: declaring section %2d (%s):%s", static_cast<int>(j), name.c_str(),
                   padTo15(name).c_str());
        }
        if (section.sh_type == SHT_PROGBITS || section.sh_type == SHT_NOBITS ||
            section.sh_type == SHT_MIPS_DWARF) {
            if (verbose) {
                printf("PROGBITS, NOBITS or MIPS_DWARF: addr=%08llX, size=%08llX\n",
                       (unsigned long long)section.sh_addr, (unsigned long long)section.sh_size);
            }
            // Address 0, size 0 and a null pointer make this a declaration only: the client learns
            // the name, the low 32 bits of the flags and the type. The real address and contents
            // follow in loadSections.
            receiver->putRawData(name.c_str(), 0, 0, nullptr,
                                 static_cast<int32_t>(section.sh_flags & 0xFFFFFFFF),
                                 static_cast<int32_t>(section.sh_type));
        } else if (verbose) {
            printf("ignored\n");
        }
    }
}

// Relies on the names gathered by declareSections and on load.useProgramHeader, which loadSegments
// clears when it finds no loadable segment with memory. Debug sections and symbol tables are
// handled in either case; only the delivery of raw data depends on that flag.
void ObjectLoaderFormatSpecificLoaderELFType::loadSections(ElfLoad& load) {
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    FileInterface* file = load.file;
    ObjectLoaderRawInterface* receiver = load.receiver;
    const bool verbose = load.verbose;
    const bool useProgramHeader = load.useProgramHeader;
    const bool deliverZeroes = load.deliverZeroes;
    std::map<uint32_t, std::string>& sectionNames = load.sectionNames;
    if (verbose) {
        printf("ELF loader: second pass: loading data and symbols and debug info from sections\n");
    }
    ElfSection section;
    load.tableRecord(section);
    ElfSection strings;
    load.tableRecord(strings);
    // Settled before the main loop because a symbol table may stand ahead of the .line section in
    // the header table, and handOverSymbol needs the answer while it goes through the symbols.
    for (const auto& entry : sectionNames) {
        load.hasLineSection = load.hasLineSection || entry.second == ".line";
    }
    for (uint32_t j = 0; j < h.e_shnum; ++j) {
        readElfSection(section, file, j, be, false);
        const std::string& name = sectionNames[j];
        // Once set, the flag stays set. Empty sections don't count, nor do those without the
        // allocation flag, for which an address of 0 says nothing about placement.
        load.allocatedAtZero = load.allocatedAtZero || ((section.sh_flags & SHF_ALLOC_FLAG) != 0 &&
                                                        section.sh_addr == 0 && section.sh_size != 0);
        if (verbose) {
            printf("ELF loader: considering section %2d (%s):%s", static_cast<int>(j), name.c_str(),
                   padTo15(name).c_str());
        }
        uint32_t type = section.sh_type;
        if (type == SHT_PROGBITS || type == SHT_NOBITS || type == SHT_MIPS_DWARF) {
            if (verbose) {
                printf("PROGBITS, NOBITS or MIPS_DWARF: addr=%08llX, size=%08llX\n",
                       (unsigned long long)section.sh_addr, (unsigned long long)section.sh_size);
            }
            // Asked before the useProgramHeader test, so that debug sections are still kept when
            // the segments supplied the program's data. A true result means that nothing more is
            // to be done with this section.
            if (keepDebugSection(load, j, section, name)) {
                continue;
            }
            if (useProgramHeader) {
                if (verbose) {
                    printf("ELF loader: \tnot loaded because using program header table to load "
                           "all data\n");
                }
                continue;
            }
            // SHT_PROGBITS is delivered unconditionally. The other types that reach this point
            // depend on deliverZeroes.
            bool deliver = type == SHT_PROGBITS || deliverZeroes;
            if (deliver) {
                if (verbose) {
                    printf("ELF loader: \tloading raw data to address 0x%08llX (size=0x%08llX, "
                           "flags=0x%08llX, type=0x%08X)\n",
                           (unsigned long long)section.sh_addr, (unsigned long long)section.sh_size,
                           (unsigned long long)section.sh_flags, type);
                }
                const int32_t flags = static_cast<int32_t>(section.sh_flags & 0xFFFFFFFF);
                // A NOBITS section occupies no bytes in the file, so its contents must not be
                // read. Its range is checked first, and then only address and size are passed on.
                if (type == SHT_NOBITS) {
                    checkZeroFill("section " + std::to_string(j) + " (" + name + ")",
                                  section.sh_addr, section.sh_size, h.is64);
                    receiver->putZeroFill(name.c_str(), section.sh_addr, section.sh_size, flags,
                                          static_cast<int32_t>(type));
                    continue;
                }
                // The read at the top of the loop fetched the header alone; the contents are
                // loaded only for a section that is really delivered.
                readElfSection(section, file, j, be, true);
                receiver->putRawData(name.c_str(), section.sh_addr, section.sh_size, section.data,
                                     flags, static_cast<int32_t>(type));
                // Released only after putRawData has returned, since the pointer given to the
                // client belongs to this record.
                section.releaseData();
            } else if (verbose) {
                printf("ELF loader: \tsuppressing zero data for address 0x%08llX (size=0x%08llX, "
                       "flags=0x%08llX, type=0x%08X)\n",
                       (unsigned long long)section.sh_addr, (unsigned long long)section.sh_size,
                       (unsigned long long)section.sh_flags, type);
            }
        } else if (type == SHT_SYMTAB || type == SHT_DYNSYM) {
            // Only the header has been read so far. loadSymbolTable loads the contents of both the
            // table and its strings, and releases them again, so the one strings record serves
            // every symbol table.
            loadSymbolTable(load, j, section, strings);
        } else if (verbose) {
            char scratch[40];
            printf("ELF loader: section type %s ignored\n",
                   sectionTypeName(type, scratch, sizeof scratch));
        }
    }
}

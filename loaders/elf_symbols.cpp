// The symbol tables: every named symbol told to the client, and the functions, sections and
// source files among them handed to the debug information.
#include "loaders/elf_load.h"

#include "loaders/debuginfo/function_info_db.h"

#include <cstdio>
#include <cstring>

using namespace elf_load;

// Needs load.sectionNames complete, because each symbol's section index is looked up there. Each
// symbol that is kept goes first to the client and then through handOverSymbol to the debug
// information. A bad name offset or section index ends the load, though symbols before it have
// already been delivered.
void ObjectLoaderFormatSpecificLoaderELFType::loadSymbolTable(ElfLoad& load, uint32_t j, ElfSection& section,
                                                              ElfSection& strings) {
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    FileInterface* file = load.file;
    ObjectLoaderRawInterface* receiver = load.receiver;
    const bool verbose = load.verbose;
    DebugInfoDB::DebugInfoRoot* root = load.root;
    const std::map<uint32_t, std::string>& sectionNames = load.sectionNames;
    const bool hasLineSection = load.hasLineSection;
    // A reference, so that the value found below is stored in load and outlasts this call.
    uint32_t& extendedLineShift = load.extendedLineShift;
    if (verbose) {
        printf("SYMTAB or DYNSYM: entsize=%08llX, size=%08llX\n",
               (unsigned long long)section.sh_entsize, (unsigned long long)section.sh_size);
    }
    // A 64-bit entry is 24 bytes: a smaller stride would decode past the entry.
    if (section.sh_entsize < (h.is64 ? 24u : 16u)) {
        fail("symbol table entries too small");
    }
    readElfSection(section, file, j, be, true);
    // For a symbol table, sh_link holds the index of the section with its names.
    readElfSection(strings, file, section.sh_link, be, true);
    const uint64_t stringsSize = strings.sh_size;
    uint64_t index = 0;
    // Comparing the remaining bytes with the stride avoids an overflow in offset + sh_entsize, and
    // leaves out a partial entry at the end: 50 bytes with a stride of 24 give entries at 0 and
    // 24, and the 2 bytes left are ignored. The index also advances over skipped symbols, so it
    // remains the position in the table.
    for (uint64_t offset = 0;
         offset <= section.sh_size && section.sh_size - offset >= section.sh_entsize;
         offset += section.sh_entsize, ++index) {
        ElfSymbol symbol = decodeElfSymbol(section.data + offset, be, h.is64);
        if (symbol.st_name >= stringsSize) {
            fail("invalid symbol name string table index");
        }
        unsigned type4 = symbol.st_info & 0xF;
        // Unnamed symbols are dropped, except those of type 3: section symbols commonly have no
        // name of their own but still carry an address.
        if (symbol.st_name == 0 && type4 != 3) {
            continue;
        }
        // Reserved indexes are found as well, through the entries readSectionNames made. Only an
        // index that is neither reserved nor in the section table fails.
        auto found = sectionNames.find(symbol.st_shndx);
        if (found == sectionNames.end()) {
            fail("invalid section header table index");
        }
        // An absolute symbol is reported with an empty section name; other placeholders, such as
        // "<SHN_COMMON>", are passed on as they are.
        const char* sectionName =
            found->second == "<SHN_ABS>" ? "" : found->second.c_str();
        const char* start = reinterpret_cast<const char*>(strings.data) + symbol.st_name;
        std::string symbolName(
            start, strnlen(start, static_cast<size_t>(stringsSize - symbol.st_name)));
        receiver->putSymbol(symbolName.c_str(), symbol.st_value, symbol.st_size,
                            sectionName, symbol.st_info >> 4, static_cast<int32_t>(type4));
        handOverSymbol(root, symbolName, symbol, type4, index, hasLineSection, verbose);
        if (symbolName == "debug_line_ext_shift_value__") {
            extendedLineShift = static_cast<uint32_t>(symbol.st_value);
        }
    }
    section.releaseData();
    strings.releaseData();
}

// The upper four bits of st_info are the binding, the lower four the type: 0x12 is a global (1)
// function (2). Functions, sections and source files are handed over only if root has the matching
// database; other types are ignored.
void ObjectLoaderFormatSpecificLoaderELFType::handOverSymbol(
    DebugInfoDB::DebugInfoRoot* root, const std::string& name, const ElfSymbol& symbol,
    unsigned type, uint64_t index, bool hasLineSection, bool verbose) {
    unsigned binding = symbol.st_info >> 4;
    if (type == 2 && root->functionInfo) {
        // A null prefix means the function is not wanted. Global functions therefore point to an
        // empty string, which adds nothing to the name but still lets them through.
        const std::string* prefix = nullptr;
        static const std::string none;
        if (binding == 1) {
            prefix = &none;
        } else if (binding == 0 && loadLocalFunctionsForFunctionInfo) {
            prefix = &localFunctionPrefix;
        } else if (binding == 2 && loadWeakFunctionsForFunctionInfo) {
            prefix = &weakFunctionPrefix;
        }
        if (prefix) {
            // The end address is exclusive: a function at 0x100 with size 0x20 is entered as 0x100
            // to 0x120.
            root->functionInfo->AddFunction(DebugInfoDB::FunctionInfo(
                *prefix + name, symbol.st_value, symbol.st_value + symbol.st_size));
        }
    } else if (type == 3 && root->functionInfo) {
        root->functionInfo->AddSection(
            DebugInfoDB::FunctionInfo(name, symbol.st_value, symbol.st_value + symbol.st_size));
    } else if (type == 4 && root->lineInfo) {
        // File symbols are of use only with a .line section; there the symbol's index in its table
        // serves as the number of the source file.
        if (hasLineSection) {
            if (verbose) {
                printf("ELF loader: pushing FILE symbol for COFF .line section into DebugLineInfo "
                       "(name=%s, index=%d);\n", name.c_str(), static_cast<int>(index));
            }
            root->lineInfo->SetSourceFileNumber(name, index);
        }
    }
}

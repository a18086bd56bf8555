#include "loaders/elf_loader.h"

#include "loaders/debuginfo/coff_debug_symbols_db.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_call_frame_info_db.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/object_loader.h"
#include "loaders/zero_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>


namespace {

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

void zeroBufferOrFail(ZeroBuffer& buffer, uint64_t size, const char* what) {
    if (!buffer.allocate(size)) {
        char text[128];
        snprintf(text, sizeof text, "cannot allocate 0x%llx bytes for %s",
                 static_cast<unsigned long long>(size), what);
        throw ObjectLoaderError(text, -1);
    }
}

[[noreturn]] void fail(const std::string& message) { throw ObjectLoaderError(message, -1); }

// Zero fill beyond this is refused: no platform memory is that large, and a corrupt size would
// otherwise make the client fill terabytes.
constexpr uint64_t kMaxZeroFill = uint64_t(64) << 30;

std::string hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Zero fill must stay inside the address space of the image's class and below kMaxZeroFill.
void checkZeroFill(const std::string& what, uint64_t start, uint64_t size, bool is64) {
    const std::string fill = what + ": zero fill of " + hex(size) + " bytes at " + hex(start);
    const bool outside = is64 ? start != 0 && size > (~uint64_t(0) - start) + 1
                              : start > 0xFFFFFFFFull || size > 0x100000000ull - start;
    if (outside) {
        fail(fill + (is64 ? " runs past the end of the 64-bit address space"
                          : " runs past the 4 GiB address space of a 32-bit image"));
    }
    if (size > kMaxZeroFill) {
        fail(fill + " is larger than the limit of " + hex(kMaxZeroFill) + " bytes (64 GiB)");
    }
}

// Loadable segments that share memory would write over each other in the order of the table:
// the program would run with whichever bytes came last. Refused before anything is written.
void checkSegmentsApart(const std::vector<ElfProgramHeader>& headers, bool useVirtual) {
    struct Range {
        uint64_t start, size;
        size_t index;
    };
    std::vector<Range> ranges;
    for (size_t i = 0; i < headers.size(); ++i) {
        const ElfProgramHeader& ph = headers[i];
        if (ph.p_type == PT_LOAD && ph.p_memsz != 0) {
            ranges.push_back({useVirtual ? ph.p_vaddr : ph.p_paddr, ph.p_memsz, i});
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    for (size_t k = 1; k < ranges.size(); ++k) {
        const Range& a = ranges[k - 1];
        const Range& b = ranges[k];
        if (b.start - a.start < a.size) {
            fail("segments " + std::to_string(a.index) + " and " + std::to_string(b.index) +
                 " overlap in memory: " + hex(a.start) + " to " + hex(a.start + (a.size - 1)) + " and " +
                 hex(b.start) + " to " + hex(b.start + (b.size - 1)));
        }
    }
}

// Header fields must be complete: a truncated table is an error, never a run of zeroes.
void readHeaderBytes(void* data, size_t count, FileInterface* file) {
    if (file->read(data, count) != count) {
        if (!file->eof()) {
            reportFileError("fread error");
        }
        fail("file ends inside an ELF header or table (truncated file)");
    }
}

uint64_t decode(const unsigned char* p, size_t size, bool bigEndian) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= uint64_t(p[bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
    }
    return value;
}

uint64_t readField(FileInterface* file, size_t size, bool bigEndian) {
    unsigned char bytes[8];
    readHeaderBytes(bytes, size, file);
    return decode(bytes, size, bigEndian);
}

void seekOrFail(FileInterface* file, uint64_t offset) {
    if (offset > uint64_t(INT64_MAX) || fseek(file, static_cast<int64_t>(offset), 0) != 0) {
        reportFileError("fseek");
    }
}

// Checks that [offset, offset + size) lies inside the file, without wrapping.
bool fitsInFile(uint64_t offset, uint64_t size, uint64_t fileLength) {
    return offset <= fileLength && size <= fileLength - offset;
}

// File-backed buffers only: their size has been checked against the file size.
Buffer allocate(uint64_t size, const char* what) {
    size_t bytes = size ? static_cast<size_t>(size) : 1;
    void* p = nullptr;
    if (size <= SIZE_MAX) {
        p = malloc(bytes);
    }
    if (!p) {
        fail(std::string("cannot allocate ") + std::to_string(size) + " bytes for " + what);
    }
    return Buffer(static_cast<unsigned char*>(p));
}

std::string padTo15(const std::string& name) {
    return name.size() < 15 ? std::string(15 - name.size(), ' ') : std::string();
}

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

bool isDwarfDatabaseSection(const std::string& name) {
    return name == ".debug_info" || name == ".debug_abbrev" || name == ".debug_loc" ||
           name == ".debug_str" || name == ".debug_ranges";
}

// A section's first min(size, 1 GiB) bytes (the most the DWARF database keeps; size being the
// low 32 bits of sh_size) followed by 16 zero bytes.
DebugInfoDB::DWARFInfoDB::OwnedSection readPaddedSection(FileInterface* file,
                                                         const ElfSection& section) {
    DebugInfoDB::DWARFInfoDB::OwnedSection out;
    out.size = static_cast<uint32_t>(section.sh_size & 0xFFFFFFFF);
    const size_t held = std::min<uint32_t>(out.size, 0x40000000);
    out.data.reset(new (std::nothrow) unsigned char[held + 16]);
    if (!out.data) {
        fail("cannot allocate " + std::to_string(held) + " bytes for a debug section");
    }
    memset(out.data.get() + held, 0, 16);
    if (section.sh_type == SHT_NOBITS) {
        memset(out.data.get(), 0, held);
    } else {
        seekOrFail(file, section.sh_offset);
        readExact(out.data.get(), uint64_t(held), file);
    }
    return out;
}

bool isDebugSectionName(const std::string& name) {
    static const char* const kNames[] = {
        ".debug_line", ".debug_line_ext", ".debug_frame", ".debug_info", ".debug_abbrev",
        ".debug_loc",  ".debug_str",      ".debug_ranges", "dbg_syms",   "dbg_strs",
        "dbg_line",    ".line"};
    for (const char* n : kNames) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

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

}  // namespace

ElfSection::~ElfSection() { releaseData(); }

void ElfSection::releaseData() {
    ZeroBuffer::Release(data, mappedLength);
    data = nullptr;
    mappedLength = 0;
}

uint16_t readElfHalf(FileInterface* file, bool bigEndian) {
    return static_cast<uint16_t>(readField(file, 2, bigEndian));
}

uint32_t readElfWord(FileInterface* file, bool bigEndian) {
    return static_cast<uint32_t>(readField(file, 4, bigEndian));
}

uint64_t readElfAddress(FileInterface* file, bool bigEndian, bool is64) {
    return readField(file, is64 ? 8 : 4, bigEndian);
}

void readElfSection(ElfSection& record, FileInterface* file, uint32_t index, bool bigEndian,
                    bool withData) {
    if (index >= record.entryCount) {
        fail("invalid section header table index");
    }
    seekOrFail(file, record.tableOffset + uint64_t(index) * record.entrySize);
    bool is64 = record.is64;
    record.sh_name = readElfWord(file, bigEndian);
    record.sh_type = readElfWord(file, bigEndian);
    record.sh_flags = readElfAddress(file, bigEndian, is64);
    record.sh_addr = readElfAddress(file, bigEndian, is64);
    record.sh_offset = readElfAddress(file, bigEndian, is64);
    record.sh_size = readElfAddress(file, bigEndian, is64);
    record.sh_link = readElfWord(file, bigEndian);
    record.sh_info = readElfWord(file, bigEndian);
    record.sh_addralign = readElfAddress(file, bigEndian, is64);
    record.sh_entsize = readElfAddress(file, bigEndian, is64);
    if (record.sh_size > 0xFFFFFFFFull) {
        printf("warning: large section (size=0x%llX >= 4GB)\n",
               static_cast<unsigned long long>(record.sh_size));
    }
    record.releaseData();
    if (!withData) {
        return;
    }
    if (record.sh_type == SHT_NOBITS) {
        ZeroBuffer zeroes;
        zeroBufferOrFail(zeroes, record.sh_size, "a zero-filled section");
        record.data = zeroes.release(record.mappedLength);
        return;
    }
    uint64_t length = static_cast<uint64_t>(fileSize(file));
    if (!fitsInFile(record.sh_offset, record.sh_size, length)) {
        char where[96];
        snprintf(where, sizeof where, " (offset 0x%llx, size 0x%llx)",
                 static_cast<unsigned long long>(record.sh_offset),
                 static_cast<unsigned long long>(record.sh_size));
        fail("section " + std::to_string(index) + " extends beyond end of file" + where);
    }
    Buffer buffer = allocate(record.sh_size, "section contents");
    seekOrFail(file, record.sh_offset);
    readExact(buffer.get(), record.sh_size, file);
    record.data = buffer.release();
}

ElfProgramHeader readElfProgramHeader(FileInterface* file, uint64_t tableOffset,
                                      uint32_t entrySize, uint32_t index, bool bigEndian,
                                      bool is64) {
    seekOrFail(file, tableOffset + uint64_t(entrySize) * index);
    ElfProgramHeader h;
    h.p_type = readElfWord(file, bigEndian);
    if (is64) {
        h.p_flags = readElfWord(file, bigEndian);
        h.p_offset = readElfAddress(file, bigEndian, true);
        h.p_vaddr = readElfAddress(file, bigEndian, true);
        h.p_paddr = readElfAddress(file, bigEndian, true);
        h.p_filesz = readElfAddress(file, bigEndian, true);
        h.p_memsz = readElfAddress(file, bigEndian, true);
        h.p_align = readElfAddress(file, bigEndian, true);
    } else {
        h.p_offset = readElfAddress(file, bigEndian, false);
        h.p_vaddr = readElfAddress(file, bigEndian, false);
        h.p_paddr = readElfAddress(file, bigEndian, false);
        h.p_filesz = readElfAddress(file, bigEndian, false);
        h.p_memsz = readElfAddress(file, bigEndian, false);
        h.p_flags = readElfWord(file, bigEndian);
        h.p_align = readElfAddress(file, bigEndian, false);
    }
    return h;
}

ElfSymbol decodeElfSymbol(const unsigned char* entry, bool bigEndian, bool is64) {
    ElfSymbol s;
    s.st_name = static_cast<uint32_t>(decode(entry, 4, bigEndian));
    if (is64) {
        s.st_info = entry[4];
        s.st_other = entry[5];
        s.st_shndx = static_cast<uint16_t>(decode(entry + 6, 2, bigEndian));
        s.st_value = decode(entry + 8, 8, bigEndian);
        s.st_size = decode(entry + 16, 8, bigEndian);
    } else {
        s.st_value = decode(entry + 4, 4, bigEndian);
        s.st_size = decode(entry + 8, 4, bigEndian);
        s.st_info = entry[12];
        s.st_other = entry[13];
        s.st_shndx = static_cast<uint16_t>(decode(entry + 14, 2, bigEndian));
    }
    return s;
}

void ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(const char* parameterName,
                                                                 const char* value) {
    std::string name = parameterName;
    long number = strtol(value, nullptr, 0);
    auto refuse = [&](const char* range) {
        throw ObjectLoaderError(
            std::string("ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"") +
                parameterName + "\", \"" + value + "\"): value must be " + range,
            -1);
    };
    if (name == "ignoreProgramHeader") {
        ignoreProgramHeader = number != 0;
    } else if (name == "loadLocalFunctionsForFunctionInfo") {
        loadLocalFunctionsForFunctionInfo = number != 0;
    } else if (name == "loadWeakFunctionsForFunctionInfo") {
        loadWeakFunctionsForFunctionInfo = number != 0;
    } else if (name == "localFunctionPrefix") {
        localFunctionPrefix = value;
    } else if (name == "weakFunctionPrefix") {
        weakFunctionPrefix = value;
    } else if (name == "useVirtualAddresses") {
        if (number < 0 || number > 3) {
            refuse("0, 1, 2 or 3");
        }
        useVirtualAddresses = static_cast<int32_t>(number);
    } else if (name == "putLineInfoIntoSimulator") {
        putLineInfoIntoSimulator = number != 0;
    } else if (name == "tryToLoadExtLineInfo") {
        tryToLoadExtLineInfo = static_cast<int32_t>(number);
    } else if (name == "loadDWARFDebugInfo") {
        loadDWARFDebugInfo = number != 0;
    } else if (name == "loadNOBITSRegions") {
        if (number < 0 || number > 2) {
            refuse("0, 1, or 2");
        }
        loadNOBITSRegions = static_cast<int32_t>(number);
    } else {
        throw ObjectLoaderError(
            std::string("ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: unknown "
                        "loader parameter '") +
                parameterName + "'!",
            -1);
    }
}

void ObjectLoaderFormatSpecificLoaderELFType::handOverSymbol(
    DebugInfoDB::DebugInfoRoot* root, const std::string& name, const ElfSymbol& symbol,
    unsigned type, uint64_t index, bool hasLineSection, bool verbose) {
    unsigned binding = symbol.st_info >> 4;
    if (type == 2 && root->functionInfo) {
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
            root->functionInfo->AddFunction(DebugInfoDB::FunctionInfo(
                *prefix + name, symbol.st_value, symbol.st_value + symbol.st_size));
        }
    } else if (type == 3 && root->functionInfo) {
        root->functionInfo->AddSection(
            DebugInfoDB::FunctionInfo(name, symbol.st_value, symbol.st_value + symbol.st_size));
    } else if (type == 4 && root->lineInfo) {
        if (hasLineSection) {
            if (verbose) {
                printf("ELF loader: pushing FILE symbol for COFF .line section into DebugLineInfo "
                       "(name=%s, index=%d);\n", name.c_str(), static_cast<int>(index));
            }
            root->lineInfo->SetSourceFileNumber(name, index);
        }
    }
}

void ObjectLoaderFormatSpecificLoaderELFType::load(FileInterface* file,
                                                   ObjectLoaderRawInterface* receiver,
                                                   bool verbose) {
    if (!file) {
        reportFileError("open");
    }
    // The identification comes first: a file that is not ELF is refused from its first bytes,
    // before anything needs its full size (a compressed file would have to be inflated whole).
    file->rewind();
    unsigned char ident[16];
    if (file->read(ident, sizeof ident) != sizeof ident) {
        if (!file->eof()) {
            reportFileError("fread error");
        }
        throw ObjectLoaderErrorFormatNotRecognized("not an ELF file (size too small)");
    }
    if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') {
        throw ObjectLoaderErrorFormatNotRecognized("not an ELF file (no elf header found)");
    }
    const uint64_t fileLength = static_cast<uint64_t>(fileSize(file));
    ElfHeader h;
    if (ident[4] == 1 || ident[4] == 2) {
        h.is64 = ident[4] == 2;
    } else {
        fail("ELF file class must be ELFCLASS32 or ELFCLASS64");
    }
    if (ident[5] == 1 || ident[5] == 2) {
        h.bigEndian = ident[5] == 2;
    } else {
        fail("ELF data encoding must be either ELFDATA2LSB or ELFDATA2MSB");
    }
    if (ident[6] != 1) {
        fail("ELF file version must be EV_CURRENT");
    }
    const bool be = h.bigEndian;
    h.e_type = readElfHalf(file, be);
    h.e_machine = readElfHalf(file, be);
    h.e_version = readElfWord(file, be);
    h.e_entry = readElfAddress(file, be, h.is64);
    h.e_phoff = readElfAddress(file, be, h.is64);
    h.e_shoff = readElfAddress(file, be, h.is64);
    h.e_flags = readElfWord(file, be);
    h.e_ehsize = readElfHalf(file, be);
    h.e_phentsize = readElfHalf(file, be);
    h.e_phnum = readElfHalf(file, be);
    h.e_shentsize = readElfHalf(file, be);
    h.e_shnum = readElfHalf(file, be);
    h.e_shstrndx = readElfHalf(file, be);

    char text[32];
    receiver->putSpecificObjectInfo("ELF:class", nullptr, h.is64 ? "64" : "32", 0, nullptr);
    receiver->putSpecificObjectInfo("ELF:endianness", nullptr, be ? "big" : "little", 0, nullptr);
    snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(h.e_type));
    receiver->putSpecificObjectInfo("ELF:type", nullptr, text, 0, nullptr);
    snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(h.e_machine));
    receiver->putSpecificObjectInfo("ELF:machine", nullptr, text, 0, nullptr);
    snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(h.e_flags));
    receiver->putSpecificObjectInfo("ELF:flags", nullptr, text, 0, nullptr);
    // Whether the file has program headers at all, for clients that run only what its segments
    // place: without them the contents come from the sections.
    snprintf(text, sizeof text, "0x%08llX",
             static_cast<unsigned long long>(h.e_phoff != 0 ? h.e_phnum : 0));
    receiver->putSpecificObjectInfo("ELF:phnum", nullptr, text, 0, nullptr);
    if (verbose) {
        printf("ELF loader: %d bit, %s-endian\n", h.is64 ? 64 : 32, be ? "big" : "little");
        printf("ELF loader: entry point: %08llX\n", static_cast<unsigned long long>(h.e_entry));
    }

    bool useProgramHeader = h.e_phoff != 0 && h.e_phnum != 0 && !ignoreProgramHeader;
    if (h.e_version != 1) {
        fail("ELF file version must be EV_CURRENT");
    }
    if (h.e_shentsize < 40) {
        fail("section header entry size too small");
    }
    // A 64-bit header is 64 bytes even though the smallest accepted entry size is 40.
    const uint32_t sectionHeaderBytes = h.is64 ? 64 : 40;
    if (h.e_shentsize < sectionHeaderBytes) {
        fail("section header entry size too small (" + std::to_string(h.e_shentsize) +
             " bytes; a 64-bit ELF section header takes 64)");
    }
    if (h.e_shoff != 0 && (h.e_shnum == 0 || h.e_shstrndx == 0xFFFF) &&
        fitsInFile(h.e_shoff, sectionHeaderBytes, fileLength)) {
        // More than 65279 sections: the count and the string table index move into section 0.
        ElfSection zero;
        zero.tableOffset = h.e_shoff;
        zero.entryCount = 1;
        zero.entrySize = h.e_shentsize;
        zero.is64 = h.is64;
        readElfSection(zero, file, 0, be, false);
        if (zero.sh_size != 0 || h.e_shstrndx == 0xFFFF) {
            fail("the file uses extended section numbering (" +
                 (h.e_shnum ? std::to_string(h.e_shnum) : std::to_string(zero.sh_size)) +
                 " sections, counted in section 0), which this loader does not support");
        }
    }
    if (h.e_shoff == 0 || h.e_shnum == 0) {
        fail("empty or no section header table found (it is optional in the file format, but "
             "required by this loader)");
    }
    if (h.e_shstrndx == 0) {
        fail("no section name string table found");
    }
    const uint32_t programHeaderBytes = h.is64 ? 56 : 32;
    if (useProgramHeader && h.e_phentsize < programHeaderBytes) {
        fail(h.e_phentsize < 32 ? std::string("program header entry size too small")
                                : "program header entry size too small (" +
                                      std::to_string(h.e_phentsize) +
                                      " bytes; a 64-bit ELF program header takes 56)");
    }
    if (!fitsInFile(h.e_shoff, uint64_t(h.e_shnum - 1) * h.e_shentsize + sectionHeaderBytes,
                    fileLength)) {
        fail("section header table extends beyond end of file");
    }

    if (h.e_entry != 0 || (h.e_machine == kMachine40 && (h.e_flags & 2))) {
        receiver->putProgramExecutionStartAddress(h.e_entry);
    }

    auto tableRecord = [&](ElfSection& record) {
        record.tableOffset = h.e_shoff;
        record.entryCount = h.e_shnum;
        record.entrySize = h.e_shentsize;
        record.is64 = h.is64;
    };
    const bool deliverZeroes = loadNOBITSRegions == 1 ||
                               (loadNOBITSRegions == 2 && h.e_machine != kMachine40);

    if (useProgramHeader) {
        if (verbose) {
            printf("ELF loader: loading segments from program header table ...\n");
        }
        uint32_t count = h.e_phnum;
        if (h.e_phnum == 0xFFFF) {
            ElfSection zero;
            tableRecord(zero);
            readElfSection(zero, file, 0, be, false);
            count = zero.sh_info;
            // The escape says the count is in section 0; a count of 0 there is no count at all,
            // and loading nothing would leave the program unloaded without a word.
            if (count == 0) {
                fail("e_phnum is 0xFFFF (the program header count is in section 0), but section 0's "
                     "sh_info is 0");
            }
            if (verbose) {
                printf("ELF loader: using %d program headers because e_phnum is 0xFFFF\n",
                       static_cast<int>(count));
            }
        }
        if (count != 0 && !fitsInFile(h.e_phoff,
                                      uint64_t(count - 1) * h.e_phentsize + programHeaderBytes,
                                      fileLength)) {
            fail("program header table extends beyond end of file");
        }
        std::vector<ElfProgramHeader> headers;
        headers.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            headers.push_back(readElfProgramHeader(file, h.e_phoff, h.e_phentsize, i, be, h.is64));
        }
        bool useVirtual = (useVirtualAddresses & 1) != 0;
        if (useVirtualAddresses >= 2) {
            uint64_t physicalOr = 0;
            uint64_t virtualOr = 0;
            for (const auto& ph : headers) {
                if (ph.p_type == PT_LOAD) {
                    physicalOr |= ph.p_paddr;
                    virtualOr |= ph.p_vaddr;
                }
            }
            if (physicalOr == 0 && !useVirtual) {
                useVirtual = true;
                if (verbose) {
                    printf("ELF loader: using virtual addresses of program headers because "
                           "physical addresses are all zero\n");
                }
            } else if (virtualOr == 0 && useVirtual) {
                useVirtual = false;
                if (verbose) {
                    printf("ELF loader: using physical addresses of program headers because "
                           "virtual addresses are all zero\n");
                }
            }
            if (verbose) {
                printf("ELF loader: finally using %s addresses of program headers\n",
                       useVirtual ? "virtual" : "physical");
            }
        }
        // A segment the file cannot give, or whose memory cannot hold its bytes, is refused before
        // any segment is written: an image is never left loaded in part.
        for (uint32_t i = 0; i < count; ++i) {
            const ElfProgramHeader& ph = headers[i];
            if (ph.p_type != PT_LOAD) {
                continue;
            }
            const uint64_t address = useVirtual ? ph.p_vaddr : ph.p_paddr;
            if (ph.p_filesz != 0) {
                if (!fitsInFile(ph.p_offset, ph.p_filesz, fileLength)) {
                    fail("segment " + std::to_string(i) + " extends beyond end of file");
                }
                // The file's bytes are the start of the segment's memory: more of them than
                // memory would be written past the segment's end.
                if (ph.p_filesz > ph.p_memsz) {
                    fail("segment " + std::to_string(i) + ": its file size " + hex(ph.p_filesz) +
                         " is larger than its memory size " + hex(ph.p_memsz));
                }
                if (address != 0 && ph.p_filesz - 1 > ~uint64_t(0) - address) {
                    fail("segment " + std::to_string(i) + ": its " + hex(ph.p_filesz) +
                         " bytes of data at " + hex(address) +
                         " run past the end of the 64-bit address space");
                }
            }
            if (ph.p_memsz > ph.p_filesz && deliverZeroes) {
                checkZeroFill("segment " + std::to_string(i), address + ph.p_filesz,
                              ph.p_memsz - ph.p_filesz, h.is64);
            }
        }
        checkSegmentsApart(headers, useVirtual);
        // Every segment the client is to get must fit where it lands before any is written.
        for (const ElfProgramHeader& ph : headers) {
            if (ph.p_type == PT_LOAD && ph.p_memsz != 0) {
                const uint64_t bytes = deliverZeroes ? ph.p_memsz : std::min(ph.p_filesz, ph.p_memsz);
                const int32_t flags = 2 | ((ph.p_flags & 1) ? 4 : 0) | ((ph.p_flags & 2) ? 1 : 0);
                receiver->checkPlacement("PT_LOAD", useVirtual ? ph.p_vaddr : ph.p_paddr, bytes, flags, 1);
            }
        }
        bool anyNonEmpty = false;
        for (uint32_t i = 0; i < count; ++i) {
            const ElfProgramHeader& ph = headers[i];
            if (ph.p_type != PT_LOAD) {
                continue;
            }
            uint64_t address = useVirtual ? ph.p_vaddr : ph.p_paddr;
            int32_t flags = 2 | ((ph.p_flags & 1) ? 4 : 0) | ((ph.p_flags & 2) ? 1 : 0);
            if (ph.p_memsz != 0) {
                anyNonEmpty = true;
            }
            if (ph.p_filesz != 0) {
                if (verbose) {
                    printf("ELF loader: loading data of segment %d from file[0x%08llX..0x%08llX] "
                           "(size 0x%08llX) into mem[0x%08llX..0x%08llX] (size 0x%08llX)\n",
                           static_cast<int>(i), (unsigned long long)ph.p_offset,
                           (unsigned long long)(ph.p_offset + ph.p_filesz - 1),
                           (unsigned long long)ph.p_filesz, (unsigned long long)address,
                           (unsigned long long)(address + ph.p_filesz - 1),
                           (unsigned long long)ph.p_filesz);
                }
                Buffer contents = allocate(ph.p_filesz, "segment contents");
                seekOrFail(file, ph.p_offset);
                readExact(contents.get(), ph.p_filesz, file);
                receiver->putRawData("PT_LOAD", address, ph.p_filesz, contents.get(), flags, 1);
            }
            if (ph.p_memsz > ph.p_filesz) {
                uint64_t tail = ph.p_memsz - ph.p_filesz;
                uint64_t tailStart = address + ph.p_filesz;
                if (deliverZeroes) {
                    if (verbose) {
                        printf("ELF loader: loading zeroes of segment %d into "
                               "mem[0x%08llX..0x%08llX] (size 0x%08llX)\n",
                               static_cast<int>(i), (unsigned long long)tailStart,
                               (unsigned long long)(address + ph.p_memsz - 1),
                               (unsigned long long)tail);
                    }
                    receiver->putZeroFill("PT_LOAD", tailStart, tail, flags, 8);
                } else if (verbose) {
                    printf("ELF loader: suppressing zeroes of segment %d into "
                           "mem[0x%08llX..0x%08llX] (size 0x%08llX)\n",
                           static_cast<int>(i), (unsigned long long)tailStart,
                           (unsigned long long)(address + ph.p_memsz - 1),
                           (unsigned long long)tail);
                }
            }
        }
        if (!anyNonEmpty) {
            if (verbose) {
                printf("ELF loader: no nonempty program header table entry found: loading data "
                       "from sections ...\n");
            }
            useProgramHeader = false;
        }
    } else if (verbose) {
        printf("ELF loader: loading data from sections ...\n");
    }
    if (!useProgramHeader && verbose && h.e_phoff != 0 && h.e_phnum != 0 && !ignoreProgramHeader) {
        // The fallback above already announced itself; both lines appear.
        printf("ELF loader: loading data from sections ...\n");
    }

    if (verbose) {
        printf("ELF loader: loading section name string table\n");
    }
    ElfSection names;
    tableRecord(names);
    readElfSection(names, file, h.e_shstrndx, be, true);
    const uint64_t namesSize = names.sh_size;

    std::map<uint32_t, std::string> sectionNames;
    for (uint32_t i = 0xFF00; i <= 0xFFFF; ++i) {
        snprintf(text, sizeof text, "<SHN_LORESERVE+0x%02X>", i - 0xFF00);
        sectionNames[i] = text;
    }
    sectionNames[0] = "<SHN_UNDEF>";
    sectionNames[0xFFF1] = "<SHN_ABS>";
    sectionNames[0xFFF2] = "<SHN_COMMON>";

    // Debug information goes to the client's root, or to a temporary one for this load only.
    DebugInfoDB::DebugInfoRoot* root = nullptr;
    std::unique_ptr<DebugInfoDB::LineInfoDB> tempLines;
    std::unique_ptr<DebugInfoDB::COFFDebugSymbolsDB> tempCoff;
    std::unique_ptr<DebugInfoDB::DebugInfoRoot> tempRoot;
    auto* owner = dynamic_cast<ObjectLoader*>(receiver);
    if (owner && owner->getDebugInfoRoot()) {
        if (verbose) {
            printf("debug info already present in loader\n");
        }
        root = owner->getDebugInfoRoot();
    } else {
        if (verbose) {
            printf("creating dummy debug info\n");
        }
        if (putLineInfoIntoSimulator) {
            tempLines.reset(new DebugInfoDB::LineInfoDB);
            tempCoff.reset(new (std::nothrow) DebugInfoDB::COFFDebugSymbolsDB);
            if (verbose) {
                printf(tempCoff ? "creating temp Coff Symbols -- success\n"
                                : "creating temp Coff Symbols -- failed\n");
            }
        }
        tempRoot.reset(new DebugInfoDB::DebugInfoRoot(tempLines.get(), tempCoff.get(), nullptr,
                                                      nullptr, nullptr));
        root = tempRoot.get();
    }
    root->machine = h.e_machine;
    root->bigEndian = be;
    // The mark describes this image: left over from an earlier one it would keep a root that
    // was cleared for a new application from ever loading DWARF again.
    if (root->coffSymbols) {
        root->coffSymbols->holdsCOFFInfo = 0;
    }
    const uint32_t addressBytes = h.is64 ? 8 : 4;
    std::map<std::string, std::unique_ptr<ElfSection>> debugSections;
    // The sections the DWARF database keeps are read straight into the padded buffers it takes
    // over, so that they are never held twice.
    std::map<std::string, DebugInfoDB::DWARFInfoDB::OwnedSection> dwarfSections;
    auto kept = [&](const char* name) -> const ElfSection* {
        auto found = debugSections.find(name);
        return found == debugSections.end() ? nullptr : found->second.get();
    };
    auto keptData = [&](const char* name) -> const unsigned char* {
        auto padded = dwarfSections.find(name);
        if (padded != dwarfSections.end()) {
            return padded->second.data.get();
        }
        const ElfSection* s = kept(name);
        return s ? s->data : nullptr;
    };
    auto take = [&](const char* name) {
        DebugInfoDB::DWARFInfoDB::OwnedSection taken;
        auto padded = dwarfSections.find(name);
        if (padded != dwarfSections.end()) {
            taken = std::move(padded->second);
            dwarfSections.erase(padded);
        }
        return taken;
    };
    auto keptSize = [&](const char* name) -> uint32_t {
        const ElfSection* s = kept(name);
        return s ? static_cast<uint32_t>(s->sh_size & 0xFFFFFFFF) : 0;
    };

    if (verbose) {
        printf("ELF loader: first pass: declaring sections\n");
    }
    ElfSection section;
    tableRecord(section);
    for (uint32_t j = 0; j < h.e_shnum; ++j) {
        readElfSection(section, file, j, be, false);
        if (section.sh_name >= namesSize) {
            fail("invalid section name string table index");
        }
        const char* start = reinterpret_cast<const char*>(names.data) + section.sh_name;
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
            receiver->putRawData(name.c_str(), 0, 0, nullptr,
                                 static_cast<int32_t>(section.sh_flags & 0xFFFFFFFF),
                                 static_cast<int32_t>(section.sh_type));
        } else if (verbose) {
            printf("ignored\n");
        }
    }

    if (verbose) {
        printf("ELF loader: second pass: loading data and symbols and debug info from sections\n");
    }
    ElfSection strings;
    tableRecord(strings);
    uint32_t extendedLineShift = 0;
    bool hasLineSection = false;
    for (const auto& entry : sectionNames) {
        hasLineSection = hasLineSection || entry.second == ".line";
    }
    // Debug sections the image holds compressed (SHF_COMPRESSED), which are not read.
    std::vector<std::string> compressedDebugSections;
    // Whether the image places anything at address 0 (see the line rows below).
    bool allocatedAtZero = false;
    for (uint32_t j = 0; j < h.e_shnum; ++j) {
        readElfSection(section, file, j, be, false);
        const std::string& name = sectionNames[j];
        allocatedAtZero = allocatedAtZero || ((section.sh_flags & SHF_ALLOC_FLAG) != 0 &&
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
            if (isDebugSectionName(name)) {
                bool wanted = false;
                if (name == ".debug_line" || name == ".debug_line_ext") {
                    wanted = root->lineInfo != nullptr;
                } else if (name == ".debug_frame") {
                    wanted = root->callFrames != nullptr;
                } else if (name == ".line") {
                    wanted = root->lineInfo != nullptr;
                } else if (name.compare(0, 7, ".debug_") == 0) {
                    wanted = root->dwarfInfo != nullptr || root->lineInfo != nullptr;
                } else {
                    wanted = true;  // COFF debug symbols inside ELF: always kept
                }
                if (!wanted) {
                    continue;
                }
                if ((section.sh_flags & SHF_COMPRESSED_FLAG) != 0) {
                    // Its bytes are a compressed stream, not DWARF: read as DWARF they would
                    // give made-up units and rows.
                    compressedDebugSections.push_back(name);
                    continue;
                }
                if (type != SHT_NOBITS && !fitsInFile(section.sh_offset, section.sh_size,
                                                      fileLength)) {
                    // Only this section's information is lost; the image itself still loads.
                    printf("ELF loader: warning: section %u (%s) extends beyond end of file "
                           "(offset 0x%llx, size 0x%llx, file size 0x%llx): its debug "
                           "information is not loaded\n",
                           j, name.c_str(), (unsigned long long)section.sh_offset,
                           (unsigned long long)section.sh_size, (unsigned long long)fileLength);
                    continue;
                }
                if (name.compare(0, 7, ".debug_") != 0 && name != ".line") {
                    if (!root->coffSymbols) {
                        auto* made = new DebugInfoDB::COFFDebugSymbolsDB;
                        if (tempRoot) {
                            tempCoff.reset(made);
                        } else {
                            delete root->ownedCoffSymbols;
                            root->ownedCoffSymbols = made;
                        }
                        root->coffSymbols = made;
                    }
                    root->coffSymbols->holdsCOFFInfo = 1;
                }
                if (verbose) {
                    if (name == "dbg_syms") {
                        printf("ELF loader: \tloading COFF Debug Symbols\n");
                    } else if (name == "dbg_strs") {
                        printf("ELF loader: \tloading COFF Debug Info: Strings\n");
                    } else if (name == "dbg_line") {
                        printf("ELF loader: \tloading COFF Debug Line Info\n");
                    } else if (name == ".line") {
                        printf("ELF loader: \tloading COFF LineInfo\n");
                    } else if (name == ".debug_frame") {
                        printf("ELF loader: \tloading DWARF/.debug_frame call frame info\n");
                    } else if (name == ".debug_line" || name == ".debug_line_ext") {
                        printf("ELF loader: \tloading DWARF/%s info\n", name.c_str());
                    } else {
                        printf("ELF loader: \tloading DWARF/%s debug info\n", name.c_str());
                    }
                }
                std::unique_ptr<ElfSection> contents(new ElfSection);
                tableRecord(*contents);
                if (isDwarfDatabaseSection(name)) {
                    readElfSection(*contents, file, j, be, false);
                    dwarfSections[name] = readPaddedSection(file, *contents);
                    debugSections[name] = std::move(contents);
                    continue;
                }
                readElfSection(*contents, file, j, be, true);
                if (name == ".debug_frame") {
                    root->callFrames->LoadDWARF(contents->data,
                                                static_cast<uint32_t>(contents->sh_size),
                                                be, static_cast<int32_t>(addressBytes));
                } else {
                    debugSections[name] = std::move(contents);
                }
                continue;
            }
            if (useProgramHeader) {
                if (verbose) {
                    printf("ELF loader: \tnot loaded because using program header table to load "
                           "all data\n");
                }
                continue;
            }
            bool deliver = type == SHT_PROGBITS || deliverZeroes;
            if (deliver) {
                if (verbose) {
                    printf("ELF loader: \tloading raw data to address 0x%08llX (size=0x%08llX, "
                           "flags=0x%08llX, type=0x%08X)\n",
                           (unsigned long long)section.sh_addr, (unsigned long long)section.sh_size,
                           (unsigned long long)section.sh_flags, type);
                }
                const int32_t flags = static_cast<int32_t>(section.sh_flags & 0xFFFFFFFF);
                if (type == SHT_NOBITS) {
                    checkZeroFill("section " + std::to_string(j) + " (" + name + ")",
                                  section.sh_addr, section.sh_size, h.is64);
                    receiver->putZeroFill(name.c_str(), section.sh_addr, section.sh_size, flags,
                                          static_cast<int32_t>(type));
                    continue;
                }
                readElfSection(section, file, j, be, true);
                receiver->putRawData(name.c_str(), section.sh_addr, section.sh_size, section.data,
                                     flags, static_cast<int32_t>(type));
                section.releaseData();
            } else if (verbose) {
                printf("ELF loader: \tsuppressing zero data for address 0x%08llX (size=0x%08llX, "
                       "flags=0x%08llX, type=0x%08X)\n",
                       (unsigned long long)section.sh_addr, (unsigned long long)section.sh_size,
                       (unsigned long long)section.sh_flags, type);
            }
        } else if (type == SHT_SYMTAB || type == SHT_DYNSYM) {
            if (verbose) {
                printf("SYMTAB or DYNSYM: entsize=%08llX, size=%08llX\n",
                       (unsigned long long)section.sh_entsize, (unsigned long long)section.sh_size);
            }
            // A 64-bit entry is 24 bytes: a smaller stride would decode past the entry.
            if (section.sh_entsize < (h.is64 ? 24u : 16u)) {
                fail("symbol table entries too small");
            }
            readElfSection(section, file, j, be, true);
            readElfSection(strings, file, section.sh_link, be, true);
            const uint64_t stringsSize = strings.sh_size;
            uint64_t index = 0;
            for (uint64_t offset = 0;
                 offset <= section.sh_size && section.sh_size - offset >= section.sh_entsize;
                 offset += section.sh_entsize, ++index) {
                ElfSymbol symbol = decodeElfSymbol(section.data + offset, be, h.is64);
                if (symbol.st_name >= stringsSize) {
                    fail("invalid symbol name string table index");
                }
                unsigned type4 = symbol.st_info & 0xF;
                if (symbol.st_name == 0 && type4 != 3) {
                    continue;
                }
                auto found = sectionNames.find(symbol.st_shndx);
                if (found == sectionNames.end()) {
                    fail("invalid section header table index");
                }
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
        } else if (verbose) {
            char scratch[40];
            printf("ELF loader: section type %s ignored\n",
                   sectionTypeName(type, scratch, sizeof scratch));
        }
    }
    DebugInfoDB::COFFDebugSymbolsDB* coff = root->coffSymbols;
    if (coff && kept("dbg_syms") && kept("dbg_strs")) {
        coff->verbose = verbose;
        coff->StoreSymbols(keptData("dbg_syms"), keptSize("dbg_syms"), std::string());
        coff->StoreStrings(keptData("dbg_strs"), keptSize("dbg_strs"));
        // Without a DWARF database the nodes are built into a scratch one all the same: the
        // line table needs the source files that only the build collects.
        std::unique_ptr<DebugInfoDB::DWARFInfoDB> scratch;
        DebugInfoDB::DWARFInfoDB* nodes = root->dwarfInfo;
        if (!nodes && root->lineInfo && kept("dbg_line")) {
            scratch.reset(new DebugInfoDB::DWARFInfoDB);
            nodes = scratch.get();
        }
        if (nodes) {
            coff->framePointerRegister = root->framePointerRegister;
            std::string moduleName;
            coff->LoadDebugSymbols(be, moduleName, nodes);
        }
    }
    if (!compressedDebugSections.empty() && (!tempRoot || putLineInfoIntoSimulator)) {
        std::string names;
        for (const std::string& name : compressedDebugSections) {
            names += (names.empty() ? "" : ", ") + name;
        }
        printf("ELF loader: warning: compressed debug sections are not supported, their debug "
               "information is not loaded (%s); link without -gz or decompress them with "
               "objcopy --decompress-debug-sections\n", names.c_str());
    }
    DebugInfoDB::LineInfoDB* lines = root->lineInfo;
    if (lines) {
        if (verbose) {
            printf("ELF loader: debug_line_ext_shift_value__=%d tryToLoadExtLineInfo=%d\n",
                   static_cast<int>(extendedLineShift), static_cast<int>(tryToLoadExtLineInfo));
        }
        const char* lineSection = nullptr;
        if (int64_t(extendedLineShift) == tryToLoadExtLineInfo && kept(".debug_line_ext")) {
            if (lines->extendedAddressShift != extendedLineShift) {
                if (verbose) {
                    printf("ELF loader: clearing LineInfo because extendedAddressShift is different\n");
                }
                lines->Clear();
            }
            if (verbose) {
                printf("ELF loader: pushing DWARF extended LineInfo into DebugInfoDB "
                       "(extendedAddressShift=%d)\n", static_cast<int>(extendedLineShift));
            }
            lineSection = ".debug_line_ext";
        } else if (kept("dbg_line") && coff) {
            if (verbose) {
                printf("ELF loader: pushing COFF line info into DebugInfoDB\n");
            }
            lines->LoadCOFFDebugLines(keptData("dbg_line"), keptSize("dbg_line"),
                                      keptData("dbg_syms"), keptSize("dbg_syms"), be,
                                      std::string(), coff->sourceFiles);
        } else if (kept(".debug_line")) {
            if (lines->extendedAddressShift != 0) {
                if (verbose) {
                    printf("ELF loader: clearing LineInfo because extendedAddressShift is different\n");
                }
                lines->Clear();
            }
            if (verbose) {
                printf("ELF loader: pushing DWARF LineInfo into DebugInfoDB\n");
            }
            lineSection = ".debug_line";
        }
        if (lineSection) {
            lines->LoadDWARF(keptData(lineSection), keptSize(lineSection), keptData(".debug_info"),
                             keptSize(".debug_info"), keptData(".debug_abbrev"),
                             keptSize(".debug_abbrev"), keptData(".debug_loc"),
                             keptSize(".debug_loc"), keptData(".debug_str"),
                             keptSize(".debug_str"), keptData(".debug_ranges"),
                             keptSize(".debug_ranges"), be, static_cast<int32_t>(addressBytes));
            // The linker resolves the addresses of code it discarded (--gc-sections) to 0, so
            // their line programs still start there. Where the image has nothing at 0 they
            // describe no code: their lines would take breakpoints at 0.
            if (!allocatedAtZero) {
                size_t dropped = lines->RemoveSequencesStartingAt(0);
                if (verbose && dropped) {
                    printf("ELF loader: %u line sequences at address 0 dropped: the image holds "
                           "nothing there\n", static_cast<unsigned>(dropped));
                }
            }
            lines->extendedAddressShift =
                lineSection == std::string(".debug_line_ext") ? extendedLineShift : 0;
        }
        if (kept(".line")) {
            if (lines->extendedAddressShift != 0) {
                if (verbose) {
                    printf("ELF loader: clearing LineInfo because extendedAddressShift is different\n");
                }
                lines->Clear();
            }
            if (verbose) {
                printf("ELF loader: pushing COFF LineInfo into DebugInfoDB\n");
            }
            lines->LoadCOFF(keptData(".line"), keptSize(".line"), be);
        }
        if (putLineInfoIntoSimulator) {
            if (verbose) {
                printf("ELF loader: pushing LineInfo into simulator\n");
            }
            lines->SortLineInfos();
            uint64_t count = lines->GetLineInfoCount();
            for (uint64_t i = 0; i < count; ++i) {
                const DebugInfoDB::LineInfo* row = lines->GetLineInfo(static_cast<uint32_t>(i));
                receiver->putSourceReference(row->address >> lines->extendedAddressShift, nullptr,
                                             lines->GetSourceFileName(row->file).c_str(),
                                             static_cast<int32_t>(row->line));
            }
        }
    }
    if (kept(".debug_info") && kept(".debug_abbrev") && root->dwarfInfo && loadDWARFDebugInfo &&
        !(coff && coff->holdsCOFFInfo)) {
        if (verbose) {
            printf("ELF loader: pushing DWARF debug info into DebugInfoDB\n");
        }
        root->dwarfInfo->SetVerbose(verbose);
        root->dwarfInfo->AdoptDWARF(take(".debug_info"), take(".debug_abbrev"),
                                    take(".debug_loc"), take(".debug_str"),
                                    take(".debug_ranges"), be, addressBytes);
    }
    if (h.e_machine == kMachine40 && root->functionInfo) {
        if (verbose) {
            printf("ELF loader: machine type is QEL: adjusting tamble functions\n");
        }
        root->functionInfo->AdjustTambleFunctions();
    }
    if (verbose) {
        printf("ELF loader: second pass: done\n");
        printf("ELF loader: done\n");
    }
}

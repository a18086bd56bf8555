// ELF's records as the file holds them, each read whole and checked, and the checks the loader's
// steps share.
#include "loaders/elf_load.h"

#include "loaders/zero_buffer.h"

#include <cstdio>
#include <cstring>

namespace elf_load {

namespace {

void zeroBufferOrFail(ZeroBuffer& buffer, uint64_t size, const char* what) {
    if (!buffer.allocate(size)) {
        char text[128];
        snprintf(text, sizeof text, "cannot allocate 0x%llx bytes for %s",
                 static_cast<unsigned long long>(size), what);
        throw ObjectLoaderError(text, -1);
    }
}

// Zero fill beyond this is refused: no platform memory is that large, and a corrupt size would
// otherwise make the client fill terabytes.
constexpr uint64_t kMaxZeroFill = uint64_t(64) << 30;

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

}  // namespace

[[noreturn]] void fail(const std::string& message) { throw ObjectLoaderError(message, -1); }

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

void ElfLoad::tableRecord(ElfSection& record) const {
    record.tableOffset = h.e_shoff;
    record.entryCount = h.e_shnum;
    record.entrySize = h.e_shentsize;
    record.is64 = h.is64;
}

}  // namespace elf_load

using namespace elf_load;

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

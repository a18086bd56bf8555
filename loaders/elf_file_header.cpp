// The ELF file header: the identification, the header's fields told to the client, and the checks
// that refuse a header the loader cannot follow before anything else is read.
#include "loaders/elf_load.h"

#include <cstdio>

using namespace elf_load;

namespace {

// The header's version and the geometry of its tables: the section header table is required, and
// read only where it lies whole inside the file in entries this loader can read.
void checkTables(const ElfLoad& load) {
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    FileInterface* file = load.file;
    const uint64_t fileLength = load.fileLength;
    const bool useProgramHeader = load.useProgramHeader;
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
}

}  // namespace

void ObjectLoaderFormatSpecificLoaderELFType::readFileHeader(ElfLoad& load) {
    FileInterface* file = load.file;
    ObjectLoaderRawInterface* receiver = load.receiver;
    const bool verbose = load.verbose;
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
    load.fileLength = static_cast<uint64_t>(fileSize(file));
    ElfHeader& h = load.h;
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

    load.useProgramHeader = h.e_phoff != 0 && h.e_phnum != 0 && !ignoreProgramHeader;
    checkTables(load);

    if (h.e_entry != 0 || (h.e_machine == kMachine40 && (h.e_flags & 2))) {
        receiver->putProgramExecutionStartAddress(h.e_entry);
    }
}

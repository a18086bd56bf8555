/*
 * Reads a COFF object file in either byte order and passes its entry address and loadable section
 * contents to a receiver. load recognises the format from the first two bytes, then uses
 * FieldReader to take the header fields strictly in file order. The section table is read and
 * checked against the file length before any section contents are handed over. Failures leave as
 * exceptions, with a separate type for files that are not this format.
 */
#include "loaders/coff_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct CoffSection {
    // Eight bytes come from the file; the ninth stays zero, so a name that fills all eight is
    // still terminated for printing.
    char name[9] = {};
    uint32_t physicalAddress = 0;
    uint32_t size = 0;
    uint32_t rawDataOffset = 0;
    uint32_t flags = 0;
};

[[noreturn]] void fail(const std::string& message) { throw ObjectLoaderError(message, -1); }

class FieldReader {
public:
    FieldReader(FileInterface* file, bool bigEndian) : file_(file), bigEndian_(bigEndian) {}

    // Headers must be complete: a file that ends inside them is refused, not read as zeroes.
    uint32_t read(size_t size) {
        unsigned char bytes[4];
        readBytes(bytes, size);
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) {
            value |= uint32_t(bytes[bigEndian_ ? i : size - 1 - i]) << (8 * (size - 1 - i));
        }
        return value;
    }

    void readBytes(void* data, size_t size) {
        // A short read has two causes that are told apart: a read error goes to reportFileError,
        // and the end of the file is reported as truncation.
        if (file_->read(data, size) != size) {
            if (!file_->eof()) {
                reportFileError("fread error");
            }
            fail("file ends inside the COFF headers (truncated file)");
        }
    }

private:
    FileInterface* file_;
    bool bigEndian_;
};

}  // namespace

void ObjectLoaderFormatSpecificLoaderCOFFType::load(FileInterface* file,
                                                    ObjectLoaderRawInterface* receiver,
                                                    bool verbose) {
    if (!file) {
        reportFileError("open");
    }
    // Recognised from the first bytes, before the full size is needed.
    file->rewind();
    unsigned char magic[20];
    // 20 bytes is the length of the COFF file header, so a shorter file is treated as another
    // format and not as a damaged one.
    if (file->read(magic, sizeof magic) != sizeof magic) {
        if (!file->eof()) {
            reportFileError("fread error");
        }
        throw ObjectLoaderErrorFormatNotRecognized("not an COFF file (size too small)");
    }
    bool bigEndian;
    // The same two-byte number, 0x0019, identifies the format and, by the order of its bytes, sets
    // the byte order for every later field.
    if (magic[0] == 0x19 && magic[1] == 0x00) {
        bigEndian = false;
    } else if (magic[0] == 0x00 && magic[1] == 0x19) {
        bigEndian = true;
    } else {
        throw ObjectLoaderErrorFormatNotRecognized("not a COFF file (no coff header found)");
    }
    const int64_t fileLength = fileSize(file);
    // The seek is absolute, so it does not matter where the calls above left the position. It
    // lands just after the magic number.
    file->seek(2, 0);
    if (verbose) {
        printf("target processor is 'ParthusCeva OAK'");
        printf("\n");
    }
    FieldReader in(file, bigEndian);
    uint32_t sectionCount = in.read(2);
    // Unused fields must still be read, because each read moves the file position to the next
    // field.
    in.read(4);  // time stamp
    in.read(4);  // symbol table offset
    in.read(4);  // number of symbols
    uint32_t optionalHeaderSize = in.read(2);
    in.read(2);  // flags
    if (sectionCount == 0) {
        fail("empty section header table found");
    }
    // The reads that follow take exactly 28 bytes, and the section table is expected at 20 + 28 =
    // 48. Another length would shift everything after it.
    if (optionalHeaderSize != 28) {
        fail("optional header has invalid size");
    }
    in.read(2);  // magic
    in.read(2);  // version stamp
    in.read(4);  // text size
    in.read(4);  // data size
    in.read(4);  // bss size
    uint32_t entry = in.read(4);
    in.read(4);  // text start
    in.read(4);  // data start
    // The whole section table must be present before anything is reported.
    if (uint64_t(48) + uint64_t(sectionCount) * 40 > uint64_t(fileLength)) {
        fail("file size does not match header information");
    }
    // An entry of 0 is treated as none. The address is reported before the section checks below,
    // so the receiver may already have it when load throws.
    if (entry != 0) {
        receiver->putProgramExecutionStartAddress(entry);
    }
    std::vector<CoffSection> sections(sectionCount);
    // Counts the smallest file that could hold the headers and the counted data. Two sections, one
    // of 100 bytes with flags 0 and one of 50 with flag 0x2, need 48 + 2 * 40 + 100 = 228 bytes.
    uint64_t expected = 48;
    for (auto& s : sections) {
        in.readBytes(s.name, 8);
        s.physicalAddress = in.read(4);
        in.read(4);  // virtual address
        s.size = in.read(4);
        s.rawDataOffset = in.read(4);
        in.read(4);  // relocation offset
        in.read(4);  // line number offset
        in.read(2);  // number of relocations
        in.read(2);  // number of line numbers
        s.flags = in.read(4);
        expected += 40;
        // This mask includes bit 0x1, while the 0xE12 used further down does not. A section with
        // only that bit set is left out of the sum but is still range-checked and loaded.
        if ((s.flags & 0xE13) == 0) {
            expected += s.size;
        }
    }
    if (expected > uint64_t(fileLength)) {
        fail("file size does not match header information");
    }
    // Every loaded section's data must lie inside the file, not merely the sum of the sizes.
    for (const auto& s : sections) {
        // The addition is done in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in
        // 32 bits and pass. Sections that are not loaded may hold any offset.
        if (s.size != 0 && (s.flags & 0xE12) == 0 &&
            uint64_t(s.rawDataOffset) + s.size > uint64_t(fileLength)) {
            fail(std::string("section '") + s.name + "' extends beyond end of file");
        }
    }
    for (size_t i = 0; i < sections.size(); ++i) {
        const CoffSection& s = sections[i];
        if (verbose) {
            printf("section %d: name=%s flags=%X addr=%x size=%X\n", static_cast<int>(i), s.name,
                   s.flags, s.physicalAddress, s.size);
        }
        // Empty sections must be skipped before the allocation, as malloc(0) may return null and
        // would look like a lack of memory.
        if (s.size == 0) {
            if (verbose) {
                printf("  (not loaded.)\n");
            }
            continue;
        }
        if (s.flags & 0xE12) {
            continue;
        }
        // The buffer is released at the end of each pass, also when a read or the receiver throws.
        // The receiver therefore cannot keep using the pointer after putRawData returns.
        std::unique_ptr<unsigned char, decltype(&free)> data(
            static_cast<unsigned char*>(malloc(s.size)), &free);
        if (!data) {
            fail("cannot allocate memory for section contents");
        }
        if (fseek(file, s.rawDataOffset, 0) != 0) {
            reportFileError("fseek");
        }
        readExact(data.get(), uint64_t(s.size), file);
        if (verbose) {
            printf("  %08X:", s.physicalAddress);
            // The dump shows at most the first eight bytes and stops earlier for a shorter
            // section.
            for (uint32_t b = 0; b < s.size && b < 8; ++b) {
                printf(" %02x", data.get()[b]);
            }
            printf("\n");
        }
        receiver->putRawData(s.name, s.physicalAddress, s.size, data.get(), 7, 1);
    }
}

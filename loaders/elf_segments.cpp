// The segments of the program header table: every loadable one checked against the file, the
// address space and the client's memory before any is written, then handed over.
#include "loaders/elf_load.h"

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace elf_load;

namespace {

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

// The program header table, its count taken from section 0 where e_phnum says it is there.
std::vector<ElfProgramHeader> readProgramHeaders(ElfLoad& load) {
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    FileInterface* file = load.file;
    const bool verbose = load.verbose;
    const uint64_t fileLength = load.fileLength;
    const uint32_t programHeaderBytes = h.is64 ? 56 : 32;
    auto tableRecord = [&load](ElfSection& record) { load.tableRecord(record); };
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
    return headers;
}

// Whether the segments' virtual addresses place them: as asked, or, asked to choose, the kind of
// address that is not zero in every loadable segment.
bool usesVirtualAddresses(int32_t useVirtualAddresses, const std::vector<ElfProgramHeader>& headers,
                          bool verbose) {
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
    return useVirtual;
}

// A segment the file cannot give, or whose memory cannot hold its bytes, is refused before any
// segment is written: an image is never left loaded in part.
void checkSegments(const ElfLoad& load, const std::vector<ElfProgramHeader>& headers, bool useVirtual) {
    const ElfHeader& h = load.h;
    ObjectLoaderRawInterface* receiver = load.receiver;
    const uint64_t fileLength = load.fileLength;
    const bool deliverZeroes = load.deliverZeroes;
    const uint32_t count = static_cast<uint32_t>(headers.size());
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
}

}  // namespace

void ObjectLoaderFormatSpecificLoaderELFType::loadSegments(ElfLoad& load) {
    FileInterface* file = load.file;
    ObjectLoaderRawInterface* receiver = load.receiver;
    const bool verbose = load.verbose;
    const bool deliverZeroes = load.deliverZeroes;
    if (verbose) {
        printf("ELF loader: loading segments from program header table ...\n");
    }
    const std::vector<ElfProgramHeader> headers = readProgramHeaders(load);
    const uint32_t count = static_cast<uint32_t>(headers.size());
    const bool useVirtual = usesVirtualAddresses(useVirtualAddresses, headers, verbose);
    checkSegments(load, headers, useVirtual);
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
        load.useProgramHeader = false;
    }
}


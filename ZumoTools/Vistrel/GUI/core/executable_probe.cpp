/*
 * Reads the start of a file and decides from its ELF header what kind of image it is. The word
 * width comes from five identification bytes, while the test for a program goes on to the file
 * type and, for position-independent files, to the program headers. A file that cannot be opened
 * or is too short gives 0 or false, with no reason reported.
 */
#include "ZumoTools/Vistrel/GUI/core/executable_probe.h"

#include <cstdio>
#include <cstdint>
#include <cstring>

int GetLibraryBitness(const std::string& fileName)
{
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return 0;
    // Magic and class only: e_ident[EI_CLASS] is 1 for 32-bit and 2 for 64-bit images.
    unsigned char ident[5];
    size_t got = std::fread(ident, 1, sizeof ident, f);
    std::fclose(f);
    if (got != sizeof ident || std::memcmp(ident, "\177ELF", 4) != 0)
        return 0;
    return ident[4] == 1 ? 32 : ident[4] == 2 ? 64 : 0;
}

bool IsLibrary32Bit(const std::string& fileName)
{
    return GetLibraryBitness(fileName) == 32;
}

bool IsElfProgram(const std::string& fileName)
{
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return false;
    unsigned char header[64] = {};
    const size_t got = std::fread(header, 1, sizeof header, f);
    bool program = false;
    // Little-endian 64-bit images only: the debugger starts programs of its own host.
    if (got == sizeof header && std::memcmp(header, "\177ELF", 4) == 0 && header[4] == 2 && header[5] == 1) {
        // Joins two header bytes, low byte first: 02 00 gives 2.
        auto u16 = [&](size_t at) { return static_cast<unsigned>(header[at] | header[at + 1] << 8); };
        uint64_t phoff = 0;
        // The table offset fills bytes 32 to 39, low byte first, so the loop starts with the
        // highest one.
        for (int i = 7; i >= 0; --i)
            phoff = phoff << 8 | header[32 + i];
        const unsigned type = u16(16), phentsize = u16(54), phnum = u16(56);
        if (type == 2) { // ET_EXEC
            program = true;
        } else if (type == 3 && phentsize >= 4 && phnum < 4096) { // ET_DYN: a program has PT_INTERP
            // The first four bytes of an entry are its type, and type 3 ends the search with true.
            // With phoff 64 and phentsize 56, the entry for i = 2 is read at 64 + 2 * 56 = 176. A
            // failed seek or read leaves the answer false.
            for (unsigned i = 0; i < phnum && !program; ++i) {
                unsigned char entry[4] = {};
                if (std::fseek(f, static_cast<long>(phoff + static_cast<uint64_t>(i) * phentsize), SEEK_SET) != 0
                    || std::fread(entry, 1, 4, f) != 4)
                    break;
                // The top byte becomes unsigned before the shift by 24, since a byte of 128 or
                // more would not fit an int there.
                program = (entry[0] | entry[1] << 8 | entry[2] << 16 | static_cast<unsigned>(entry[3]) << 24) == 3;
            }
        }
    }
    std::fclose(f);
    return program;
}

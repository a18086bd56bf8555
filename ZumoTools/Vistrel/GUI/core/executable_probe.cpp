#include "ZumoTools/Vistrel/GUI/core/executable_probe.h"

#include <cstdio>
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

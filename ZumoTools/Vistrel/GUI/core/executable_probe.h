// Which word width a model library was built for, read from its executable header.
#pragma once

#include <string>

// 32 or 64 by the ELF class of the file; 0 for a missing or short file or one that is no ELF
// image.
int GetLibraryBitness(const std::string& fileName);
bool IsLibrary32Bit(const std::string& fileName);

// Which word width a model library was built for, read from its executable header.
#pragma once

#include <string>

// 32 or 64 by the ELF class of the file; 0 for a missing or short file or one that is no ELF
// image.
int GetLibraryBitness(const std::string& fileName);
bool IsLibrary32Bit(const std::string& fileName);

// Whether the file is an ELF program that can be started (an executable, or a position-
// independent one with a program interpreter), as opposed to a shared library.
bool IsElfProgram(const std::string& fileName);

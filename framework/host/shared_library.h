// Run-time loading of shared libraries with the framework's search order, and module paths.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace mn {

typedef void* LibraryHandle;

// Searches the directory of the module holding callerAddress (unless skipModuleDirectory or
// callerAddress is null), then the executable's directory, then the host's standard search.
// Null after writing three lines (one per step, empty for a skipped one) to errors.
LibraryHandle loadSharedLibrary(const void* callerAddress, const std::string& name,
                                std::ostream& errors, bool skipModuleDirectory);
// Null for an empty name, else the host's standard search.
LibraryHandle loadLibraryByName(const std::string& name);
// As loadLibraryByName, for a large library that calls into itself: its names resolve in its
// own definitions (and what it links) before the process's, so relocating it takes one lookup a
// name. Under the address sanitizer, whose runtime refuses that order, the usual one.
LibraryHandle loadLibraryOwnNamesFirst(const std::string& name);
void* getLibrarySymbol(LibraryHandle handle, const char* symbol);
bool unloadSharedLibrary(LibraryHandle handle);

// Path functions answer 0 on success, else an error code; the output is untouched on error.
// A null module means the executable.
uint32_t getModuleFileName(LibraryHandle module, std::string& path);
// 6 when address is null.
uint32_t getModulePath(const void* address, std::string& path);
uint32_t getModuleDirectory(const void* address, std::string& directory);
uint32_t getExecutablePath(std::string& path);
uint32_t getExecutableDirectory(std::string& directory);
// The directory part of path with its trailing separator; empty when path has none.
std::string directoryOfPath(const std::string& path);

// The text of the last failed load or symbol lookup of this thread.
std::string lastLoaderErrorText();

// Name of the symbol containing address and the offset into it; false when unknown.
bool symbolFromAddress(const void* address, std::string& name, uint64_t& displacement);

} // namespace mn

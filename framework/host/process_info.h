#ifndef FRAMEWORK_HOST_PROCESS_INFO_H
#define FRAMEWORK_HOST_PROCESS_INFO_H

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace mn {

// The id of the calling process.
uint64_t getProcessId();

// True when the C stream, or the stream writing into the buffer of std::cout/std::cerr/std::clog,
// is connected to a terminal.
bool isTerminal(FILE* stream);
bool isTerminal(const std::ostream& stream);

// Sleeps for whole milliseconds, rounding the request up.
void sleepMicroseconds(uint64_t microseconds);

// The resident memory of this process in KiB (VmRSS); 0 when the host does not say.
uint64_t residentMemoryKiB();

namespace host {

// Unlocked access to the process environment, for code that must not take the environment
// lock (the lock itself is found through the process registry).
bool rawGetEnvironment(const char* name, std::string& value);
void rawSetEnvironment(const char* name, const char* value);
void rawUnsetEnvironment(const char* name);

// True when [address, address + length) can be read in this process without a fault.
bool isReadableMemory(const void* address, size_t length);

} // namespace host
} // namespace mn

#endif

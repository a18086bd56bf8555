// Small questions to the host: error texts, page size, memory and processor counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mn {

// The calling thread's last host error code (errno).
uint32_t getLastError();
// The host's message text for code; "Failed to translate error" when it has none.
std::string errorText(uint32_t code);
std::string lastErrorText();

size_t getPageSize();
// The smallest multiple of the page size not below size.
size_t roundUpToPage(size_t size);
uint64_t getPhysicalMemorySize();
// Logical processors the host reports; 1 when it reports none.
unsigned getNumberOfProcessors();

// The user name of the effective user; empty when the host has none for it.
std::string hostUserName();

// Why the host name does not resolve to an IPv4 address (the resolver's reason), or empty when
// it does.
std::string hostNameProblem(const std::string& host);
// A port given as decimal digits alone, from low to high.
bool parsePortNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t& port);

// Nanoseconds of the host's monotonic clock (CLOCK_MONOTONIC): the time base of host-time timers.
uint64_t monotonicNanoseconds();
// The host's time of day in whole seconds since 1 January 1970.
int64_t secondsSinceEpoch();

} // namespace mn

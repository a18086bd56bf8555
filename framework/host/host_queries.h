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

// Nanoseconds of the host's monotonic clock (CLOCK_MONOTONIC): the time base of host-time timers.
uint64_t monotonicNanoseconds();
// The host's time of day in whole seconds since 1 January 1970.
int64_t secondsSinceEpoch();

} // namespace mn

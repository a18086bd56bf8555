/*
 * Exercises the small process helpers against real system objects: a pseudo-terminal, a temporary
 * file, the steady clock and a few addresses. Each helper is checked on input it accepts and,
 * where it answers yes or no, on null as well.
 */
#include "framework/host/process_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

TEST(ProcessInfo, TerminalsAreRecognisedByTheirDevice) {
    // A pseudo-terminal supplies a real terminal device even when the test's own output is
    // redirected. O_NOCTTY keeps it from becoming the controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    FILE* tty = std::fopen(ptsname(master), "w");
    ASSERT_NE(tty, nullptr);
    EXPECT_TRUE(mn::isTerminal(tty));
    std::fclose(tty);
    close(master);

    FILE* file = std::tmpfile();
    EXPECT_FALSE(mn::isTerminal(file));
    std::fclose(file);
    EXPECT_FALSE(mn::isTerminal(static_cast<FILE*>(nullptr)));
    std::ostringstream text;
    EXPECT_FALSE(mn::isTerminal(text));
}

TEST(ProcessInfo, SleepRoundsUpToWholeMilliseconds) {
    auto start = std::chrono::steady_clock::now();
    mn::sleepMicroseconds(1001); // two milliseconds
    auto slept = std::chrono::steady_clock::now() - start;
    // Cutting 1001 down to one millisecond could end the sleep too early for this bound.
    EXPECT_GE(slept, std::chrono::milliseconds(2));
    EXPECT_EQ(mn::getProcessId(), static_cast<uint64_t>(getpid()));
}

TEST(ProcessInfo, ReadableMemoryCheckNeverFaults) {
    int local = 5;
    EXPECT_TRUE(mn::host::isReadableMemory(&local, sizeof local));
    EXPECT_FALSE(mn::host::isReadableMemory(nullptr, 8));
    EXPECT_FALSE(mn::host::isReadableMemory(reinterpret_cast<void*>(0x10), 8));
}

} // namespace

// Waiting for what a test expects, however busy the machine: a wait polls for its event with no
// bound of its own. The one bound is that of the whole test program, from its start, a little
// under ctest's own 600 seconds, so that a wait that never ends still fails with its message.
#pragma once

#include <chrono>
#include <thread>

namespace kt_test {

using ProgramClock = std::chrono::steady_clock;

inline const ProgramClock::time_point kProgramStart = ProgramClock::now();
constexpr std::chrono::seconds kProgramBound{540};

// True while the test program is within its bound.
inline bool WithinProgramBound() { return ProgramClock::now() - kProgramStart < kProgramBound; }

// Calls step until done answers true; false only when the program's bound ran out first.
template <class Done, class Step>
bool WaitUntil(Done done, Step step)
{
    while (!done()) {
        if (!WithinProgramBound())
            return done();
        step();
    }
    return true;
}

// The same, sleeping a millisecond between polls.
template <class Done>
bool WaitUntil(Done done)
{
    return WaitUntil(done, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

// What is left of the program's bound, for calls that take a time-out of their own.
inline ProgramClock::duration ProgramBoundLeft()
{
    const ProgramClock::duration left = kProgramBound - (ProgramClock::now() - kProgramStart);
    return left > ProgramClock::duration::zero() ? left : ProgramClock::duration::zero();
}

// The same in whole milliseconds, for the toolkit's waits (at least 1: 0 would not wait at all).
inline int ProgramBoundLeftMs()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ProgramBoundLeft()).count();
    return ms > 0 ? static_cast<int>(ms) : 1;
}

} // namespace kt_test

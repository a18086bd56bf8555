// A file name of this test process's own in the shared temporary folder, where the tests of
// parallel runs, other build trees and other checkouts write at the same time; whatever is made
// under it is removed when the test program ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

namespace kt_test {

// The paths handed out, removed (with what is in them) when the test program ends. The list
// outlives every static: a path added after the sweep (by a static's destructor) goes at once.
class TempPathsRemovedAtExit
{
public:
    static void Add(const std::string& path)
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.swept) {
            if (::getpid() == s.owner)
                remove(path);
        } else
            s.paths.insert(path);
    }

private:
    struct State
    {
        const pid_t owner = ::getpid();
        std::mutex mutex;
        std::set<std::string> paths;
        bool swept = false;
    };
    static State& state()
    {
        static State* s = [] {
            auto* made = new State;
            std::atexit(sweep);
            return made;
        }();
        return *s;
    }
    static void sweep()
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.swept = true;
        if (::getpid() != s.owner)
            return;  // a forked child that exits leaves its parent's files alone
        for (const std::string& path : s.paths)
            remove(path);
    }
    static void remove(const std::string& path)
    {
        std::error_code ignored;  // a test may have removed its own
        std::filesystem::remove_all(path, ignored);
    }
};

inline std::string UniqueTempPath(const std::string& name)
{
    std::string path = ::testing::TempDir() + "/kt_" + std::to_string(::getpid()) + "_" + name;
    TempPathsRemovedAtExit::Add(path);
    return path;
}

} // namespace kt_test

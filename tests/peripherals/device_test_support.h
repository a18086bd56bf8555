// Shared pieces of the flash and security device tests: the kernel and its simulation context,
// a record of a component's messages, and byte helpers.
#pragma once

#include "timer_test_support.h"

#include "framework/component/component.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devicetest {

using timertest::BusMaster;
using timertest::SignalProbe;

inline mn::SimulationContext* context()
{
    static hob::scheduler_mapping* kernel = [] {
        hob::scheduler_mapping* k = simtest::setUpKernel();
        k->releaseKernel();
        return k;
    }();
    (void)kernel;
    return hob::hob_get_simulation_context();
}

// Every message a component reports, with its severity (-2 fatal .. 2 debug); nothing reaches
// the console, and a fatal report does not end the test.
struct MessageLog
{
    struct Entry
    {
        std::string text;
        int severity;
    };
    std::vector<Entry> entries;

    explicit MessageLog(mn::Component& c) { c.controlPort().message.bindBehaviour<&MessageLog::add>(this); }
    void add(const std::string& text, int severity) { entries.push_back({text, severity}); }
    void clear() { entries.clear(); }
    // The texts of that severity, in order.
    std::vector<std::string> texts(int severity) const
    {
        std::vector<std::string> t;
        for (const Entry& e : entries)
            if (e.severity == severity)
                t.push_back(e.text);
        return t;
    }
    std::vector<std::string> all() const
    {
        std::vector<std::string> t;
        for (const Entry& e : entries)
            t.push_back(e.text);
        return t;
    }
    bool contains(const std::string& piece) const
    {
        for (const Entry& e : entries)
            if (e.text.find(piece) != std::string::npos)
                return true;
        return false;
    }
    size_t count(const std::string& piece) const
    {
        size_t n = 0;
        for (const Entry& e : entries)
            n += e.text.find(piece) != std::string::npos;
        return n;
    }
};

enum Severity
{
    Fatal = -2,
    Error = -1,
    Warning = 0,
    Info = 1,
    Debug = 2
};

} // namespace devicetest

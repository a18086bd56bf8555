// Timers shared by the simulation-control benchmarks: a bare kernel method re-notifying itself
// every tick, and a scheduler timer callback re-armed while active.
#pragma once

#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "framework/component/scheduler_interface.h"

#include <cstdint>
#include <memory>

namespace kt_bench {

struct RawTimer
{
    sc_core::sc_event ev;
    bool active = false;
    uint64_t count = 0;
    RawTimer()
    {
        sc_core::sc_spawn_options o;
        o.spawn_method();
        o.dont_initialize();
        o.set_sensitivity(&ev);
        sc_core::sc_spawn([this] {
            ++count;
            if (active)
                ev.notify(sc_core::sc_get_time_resolution());
        }, "raw_timer", &o);
    }
};

struct MappedTimer : mn::v1_scheduler::TimerCallback
{
    bool active = false;
    uint64_t count = 0;
    std::unique_ptr<mn::v1_scheduler::Timer> timer;
    const char* getName() override { return "bench_timer"; }
    uint64_t timerExpired() override
    {
        ++count;
        return active ? 1 : 0;
    }
};

} // namespace kt_bench

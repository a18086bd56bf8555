// Shared set-up of the tests that run the SystemC kernel: one controller with its scheduler
// mapping handed to the export layer, and helpers to run code as kernel processes.
#pragma once

#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/simcontrol/scheduler_mapping.h"
#include "outside/hobframework/hob.h"

#include <functional>
#include <string>
#include <vector>

namespace simtest {

using namespace mn::v1_scheduler;

// Must run before code that needs the scheduler mapping, which is null until the layer is
// initialised. The static_cast has no run-time check and relies on the layer holding this concrete
// mapping type.
inline hob::scheduler_mapping* setUpKernel()
{
    hob::hob_initialize("test", hob::hob_simcontroller::instance());
    return static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping());
}

// The result counts units of the kernel's time resolution, not seconds.
inline uint64_t now() { return sc_core::sc_time_stamp().value(); }

// sc_spawn copies the function object, but whatever it captures by reference must outlive the
// process. Without a name a unique one is generated, so repeated calls do not clash.
inline sc_core::sc_process_handle spawnThread(std::function<void()> body, const char* name = nullptr)
{
    return sc_core::sc_spawn(body, name ? name : sc_core::sc_gen_unique_name("test_thread"));
}

// The frequency is constantly 0.0, so observers have nothing to be told and are not kept.
struct FixedZero : FrequencySource
{
    const char* getName() override { return "zero"; }
    void addObserver(FrequencyObserver*) override {}
    void removeObserver(FrequencyObserver*) override {}
    double getFrequency() override { return 0.0; }
    void notifyObservers() override {}
};

struct FnCallback : TimerCallback
{
    std::function<uint64_t()> fn;
    explicit FnCallback(std::function<uint64_t()> f) : fn(std::move(f)) {}
    const char* getName() override { return "FnCallback"; }
    uint64_t timerExpired() override { return fn(); }
};

// Without onStop a stop request is answered with false. cleared counts the clearStopRequest calls
// for tests to check.
struct FnRunnable : SchedulerRunnable
{
    std::function<void()> body;
    std::function<bool()> onStop;
    uint64_t stack = 0;
    std::string name = "FnRunnable";
    int cleared = 0;
    explicit FnRunnable(std::function<void()> b) : body(std::move(b)) {}
    const char* getName() override { return name.c_str(); }
    void threadProc() override { body(); }
    bool stopRequest() override { return onStop ? onStop() : false; }
    void clearStopRequest() override { ++cleared; }
    bool getThreadProperty(int property, uint64_t* value) override
    {
        // A stack of 0 means no preference: false is returned and *value stays untouched.
        if (property != THREAD_PROPERTY_STACK_SIZE || !stack)
            return false;
        *value = stack;
        return true;
    }
};

struct FnSchedulerCallback : SchedulerCallback
{
    std::function<void()> fn;
    explicit FnSchedulerCallback(std::function<void()> f) : fn(std::move(f)) {}
    const char* getName() override { return "FnSchedulerCallback"; }
    void run() override { fn(); }
};

// Collects SystemC reports (type and message) instead of displaying them.
struct ReportCollector
{
    struct Item { sc_core::sc_severity severity; std::string type, msg; };
    // The handler is a static function without an object, so the list is static too. It is never
    // emptied, and counts add up over the process.
    static std::vector<Item>& items()
    {
        static std::vector<Item> v;
        return v;
    }
    // The texts are copied because the report owns its strings. The requested actions are ignored,
    // so an error report collected here neither prints nor throws.
    static void handler(const sc_core::sc_report& r, const sc_core::sc_actions&)
    {
        items().push_back({r.get_severity(), r.get_msg_type(), r.get_msg()});
    }
    static void install() { sc_core::sc_report_handler::set_handler(&handler); }
    // The type must match exactly; an empty msgPart is found in every message and so counts all
    // reports of that type.
    static int count(const std::string& type, const std::string& msgPart = "")
    {
        int n = 0;
        for (auto& i : items())
            if (i.type == type && i.msg.find(msgPart) != std::string::npos)
                ++n;
        return n;
    }
};

} // namespace simtest

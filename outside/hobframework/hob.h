// The SystemC export layer: what the simulator program calls to hand over its controller and
// top component, have the command line applied and learn how the run ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define HOB_API __attribute__((visibility("default")))

namespace mn {
class ComponentBase;
class ComponentFactory;
class SimulationContext;
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
class SchedulerRunnable;
} // namespace v1_scheduler
} // namespace mn

namespace hob {

// Message type of deprecation warnings.
HOB_API extern const char* const HOB_ID_KY_DEPRECATION;

// The program's report sink. Formats are printf-style.
class hob_report_handler_if
{
public:
    virtual int set_verbosity(int level) = 0;
    virtual int get_verbosity() = 0;
    virtual void info(const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual void info_at(int verbosity, const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 6, 7))) = 0;
    virtual void warning(const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual void error(const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual void fatal(const char* id, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual ~hob_report_handler_if() {}
};

// Told by the controller how the simulation's state changes.
class hob_simcontrol_listener_if
{
public:
    virtual void notify_running() = 0;
    virtual void notify_stopped() = 0;
    virtual void notify_debuggable() = 0;
    virtual void notify_idle() = 0;
    virtual ~hob_simcontrol_listener_if() {}
};

// The simulation controller, implemented by the program.
class hob_simcontrol_if
{
public:
    virtual mn::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() = 0;
    virtual hob_report_handler_if* get_report_handler() = 0;
    virtual void run() = 0;
    virtual void stop() = 0;
    virtual bool status() = 0;
    // Simulation thread; returns once the simulation is resumed.
    virtual void stop_acknowledge(mn::v1_scheduler::SchedulerRunnable* runnable) = 0;
    virtual void process_debuggable() = 0;
    virtual void wake() = 0;
    virtual void process_idle() = 0;
    virtual void shutdown() = 0;
    virtual void add_callback(hob_simcontrol_listener_if* listener) = 0;
    virtual void remove_callback(hob_simcontrol_listener_if* listener) = 0;
    virtual ~hob_simcontrol_if() {}
};

struct hob_exitcode_entry
{
    int32_t exit_code;
    std::string source;  // who reported it
};

// Base of the exported top module for the hooks that end elaboration and simulation.
class HOB_API hob_module_base
{
public:
    virtual ~hob_module_base();
    void end_of_elaboration();
    void end_of_simulation();
};

// Keeps the top component's factory; the component is created when elaboration ends, after the
// command line has been applied, and destroyed with this object (in a program that exits next,
// all of it but what hob_keep_platform_memory_at_exit leaves).
class HOB_API hob_evs_base : public hob_module_base
{
public:
    hob_evs_base(const std::string& fullName, mn::ComponentFactory* factory);
    ~hob_evs_base() override;
    void before_end_of_elaboration();
    void start_of_simulation();

    hob_evs_base(const hob_evs_base&) = delete;
    hob_evs_base& operator=(const hob_evs_base&) = delete;
};

HOB_API void hob_initialize(const std::string& platform, hob_simcontrol_if* controller);
// For a program that exits once the top module is gone: its deletion destroys only the parts of
// the platform that onlyMemory does not vouch for (files, threads and reports end as before) and
// leaves the rest allocated for the exit. Unset, the whole platform is deleted.
HOB_API void hob_keep_platform_memory_at_exit(bool (*onlyMemory)(const mn::ComponentBase& component));
HOB_API void hob_set_single_evs();
HOB_API void hob_set_min_sync_latency(double seconds);
// Applies the remaining options. With exitOnEnd, help, --list-params and command-line errors
// end the program (0 for help and listings, 1 for errors); otherwise errors are counted.
HOB_API void hob_parse_and_configure(int argc, char* const* argv, const char* help, bool exitOnEnd);
HOB_API uint64_t hob_get_error_count();
HOB_API std::vector<hob_exitcode_entry> hob_get_exitcode_list();
HOB_API hob_report_handler_if* hob_get_curr_report_handler();
HOB_API mn::v1_scheduler::SchedulerInterfaceForComponents* hob_get_curr_scheduler_mapping();

// How the model and plug-ins hand over an exit code, and the layer counts an error of its own.
HOB_API void hob_add_exitcode(int32_t code, const std::string& source);
HOB_API void hob_count_error();
// The simulation context given to the components: global interface registry with
// "mn.ComponentRegistry", whose component "scheduler" offers the scheduler interface.
HOB_API mn::SimulationContext* hob_get_simulation_context();
// Ends the run for good, from any thread (the controller's shutdown).
HOB_API void hob_end_simulation();
// The application image named with "-d IMAGE" (empty when none): the simulation serves the
// debugger and waits for it, and the top component loads this image.
HOB_API const std::string& hob_get_debug_application();

} // namespace hob

#include "outside/hobframework/hob.h"

#include "framework/component/component_base.h"
#include "framework/component/component_factory.h"
#include "framework/component/exit_teardown.h"
#include "framework/connect/control_protocol.h"
#include "framework/component/simulation_context.h"
#include "outside/hobframework/hob_internal.h"
#include "outside/hobframework/hob_options.h"
#include "outside/hobframework/hob_parameters.h"
#include "outside/hobframework/hob_plugins.h"
#include "outside/hobframework/hob_zumo.h"
#include "outside/hobframework/hob_vantor.h"

#include <algorithm>
#include <systemc>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>
#include <cstdlib>
#include <memory>
#include <string>

namespace hob {

namespace {

const char kFile[] = "outside/hobframework/hob_module";

void end_run_before_it_began();

// The layer's end of the top component's "$control" port: it drives the component's life,
// serves what the component asks of the simulation, and passes idle time on while stopped.
struct control_endpoint : hob_simcontrol_listener_if
{
    mn::MNControlProtocol port;

    control_endpoint()
    {
        port.quit.bindBehaviour<&control_endpoint::quit>(this);
        port.message.bindBehaviour<&control_endpoint::message>(this);
        if (hob_simcontrol_if* c = current_controller())
            c->add_callback(this);
    }
    ~control_endpoint() override
    {
        if (hob_simcontrol_if* c = current_controller())
            c->remove_callback(this);
    }
    void notify_running() override {}
    void notify_stopped() override {}
    void notify_debuggable() override {}
    void notify_idle() override
    {
        if (!port.idle.isUnbound())
            port.idle();
    }
    void quit() { hob_end_simulation(); }
    void message(const std::string& text, int severity)
    {
        hob_report_handler_if* rh = hob_get_curr_report_handler();
        switch (severity) {
        case -2:
            rh->fatal("hob::component", kFile, __LINE__, "%s", text.c_str());
            // A fatal report ends the run; one during elaboration keeps it from beginning.
            if (sc_core::sc_get_status() & (sc_core::SC_RUNNING | sc_core::SC_PAUSED))
                hob_end_simulation();
            else if (!(sc_core::sc_get_status() & (sc_core::SC_STOPPED | sc_core::SC_END_OF_SIMULATION)))
                end_run_before_it_began();
            break;
        case -1: rh->error("hob::component", kFile, __LINE__, "%s", text.c_str()); break;
        case 0: rh->warning("hob::component", kFile, __LINE__, "%s", text.c_str()); break;
        default: rh->info("hob::component", kFile, __LINE__, "%s", text.c_str()); break;
        }
    }
};

struct top_state
{
    std::string fullName;
    mn::ComponentFactory* factory = nullptr;
    bool moduleExists = false;
    bool configured = false;
    bool failed = false;
    mn::Params params;
    mn::ComponentBase* component = nullptr;
    std::unique_ptr<control_endpoint> control;
    bool terminated = false;
    bool (*onlyMemory)(const mn::ComponentBase&) = nullptr;  // set: the process exits after the teardown
    int hiddenVerbosity = -1;  // the verbosity to restore after a run that never began, or -1
};

top_state& top()
{
    static top_state* s = new top_state();
    return *s;
}

void print_help(const char* program, const char* simulatorHelp)
{
    std::printf("Usage: %s [options]\n\nOptions:\n%s", program,
                format_help(std::string(layer_help_text()) + (simulatorHelp ? simulatorHelp : "")).c_str());
}

// Ends a run that cannot begin. SystemC would report "Simulation stopped by user." when the
// kernel gives up; nobody asked for that stop, so infos stay hidden until the module goes.
void end_run_before_it_began()
{
    top_state& t = top();
    if (t.hiddenVerbosity < 0)
        t.hiddenVerbosity = sc_core::sc_report_handler::set_verbosity_level(sc_core::SC_NONE);
    hob_end_simulation();
}

// A failure thrown while the top's factory or the top itself was being built: a message and an
// error, never an abort.
void report_exception(const std::exception& e)
{
    std::string text = e.what();
    if (text.empty() || text.back() != '\n')
        text += '\n';
    std::fprintf(stderr, "ERROR: %s", text.c_str());
    std::fflush(stderr);
    hob_count_error();
}

// The top component's instance name: the last part of the module's hierarchical name.
std::string instance_name(const std::string& fullName)
{
    size_t dot = fullName.rfind('.');
    return dot == std::string::npos ? fullName : fullName.substr(dot + 1);
}

// Creates the top component once the parameters are known, and connects to its control port.
std::vector<std::string>& applications()
{
    static std::vector<std::string> images;
    return images;
}

void instantiate_top()
{
    top_state& t = top();
    if (t.component || t.failed || !t.factory)
        return;
    try {
        t.component =
            mn::instantiateComponent(t.factory, instance_name(t.fullName), hob_get_simulation_context(), t.params);
    } catch (const std::exception& e) {
        report_exception(e);
        t.failed = true;
        return;
    }
    if (!t.component) {
        std::fprintf(stderr, "error: the top component '%s' could not be created\n", t.fullName.c_str());
        std::fflush(stderr);
        hob_count_error();
        t.failed = true;
        return;
    }
    mn::Port* p = t.component->lookupPort("$control");
    if (!p)
        return;
    t.control.reset(new control_endpoint());
    t.control->port.connect(p);
    mn::MNControlProtocol& c = t.control->port;
    if (!c.configure.isUnbound())
        c.configure(t.params);
    if (!c.setSimulationEngine.isUnbound())
        c.setSimulationEngine(hob_get_simulation_context()->getSimulationEngine());
    if (!c.init.isUnbound())
        c.init();
    if (!c.interconnect.isUnbound())
        c.interconnect();
    // The components that load applications keep them for every reset.
    if (!c.loadApplicationFile.isUnbound())
        for (const std::string& image : applications())
            c.loadApplicationFile(image);
}

void terminate_top()
{
    top_state& t = top();
    if (t.terminated || !t.control)
        return;
    t.terminated = true;
    if (!t.control->port.terminate.isUnbound())
        t.control->port.terminate();
}

std::string& debug_application()
{
    static std::string image;
    return image;
}


} // namespace

hob_module_base::~hob_module_base() {}

void hob_module_base::end_of_elaboration() {}

void hob_module_base::end_of_simulation()
{
    hob_get_vantor_transport()->simulationTime().simulationEnded();
    zumo_simulation_ended();
    plugins_finish(top().control ? &top().control->port : nullptr);
    terminate_top();
}

void hob_keep_platform_memory_at_exit(bool (*onlyMemory)(const mn::ComponentBase& component))
{
    top().onlyMemory = onlyMemory;
}

hob_evs_base::hob_evs_base(const std::string& fullName, mn::ComponentFactory* factory)
{
    top_state& t = top();
    t.fullName = fullName;
    t.factory = factory;
    t.moduleExists = true;
}

hob_evs_base::~hob_evs_base()
{
    top_state& t = top();
    zumo_stop();
    plugins_finish(t.control ? &t.control->port : nullptr);  // while the components still stand
    terminate_top();
    t.control.reset();
    // What stays is reachable from here until the exit.
    if (!mn::destroyAllButMemory(t.component, t.onlyMemory))
        t.component = nullptr;
    if (t.factory)
        t.factory->release();
    t.factory = nullptr;
    t.moduleExists = false;
    if (t.hiddenVerbosity >= 0)
        sc_core::sc_report_handler::set_verbosity_level(t.hiddenVerbosity);
    t.hiddenVerbosity = -1;
}

// The top component is built here, once the command line has been applied: a program that only
// prints its version, help or parameter list never builds it.
void hob_evs_base::before_end_of_elaboration()
{
    top_state& t = top();
    if (!t.factory && !t.failed) {
        std::fprintf(stderr, "error: no top component is available in this build\n");
        std::fflush(stderr);
        hob_count_error();
        t.failed = true;
    }
    instantiate_top();
    if (!t.component)
        end_run_before_it_began();
}

void hob_evs_base::start_of_simulation()
{
    hob_get_vantor_transport()->simulationTime().simulationStarted();
    top_state& t = top();
    // Trace plug-ins see every event from the reset on.
    plugins_register_simulation(t.control ? &t.control->port : nullptr);
    if (t.control && !t.control->port.reset.isUnbound())
        t.control->port.reset(0);
    // The debug server goes up once the targets exist, before the first instant runs.
    mn::ComponentFactory* factory = t.factory;
    auto describe = [factory](const std::string& path) -> const rezoza::ZumoTargetInfo_t* {
        // Every target is described: the whole list at once costs less than one walk per path.
        if (factory)
            factory->getEntryCount();
        const mn::FactoryEntry* e = factory ? factory->findEntry(path) : nullptr;
        return e ? e->targetInfo : nullptr;
    };
    if (!zumo_start(t.control ? &t.control->port : nullptr, instance_name(t.fullName), describe))
        end_run_before_it_began();
}

void hob_parse_and_configure(int argc, char* const* argv, const char* help, bool exitOnEnd)
{
    const char* program = argc > 0 && argv && argv[0] ? argv[0] : "simulator";
    parsed_options opts = parse_command_line(argc, argv);
    if (opts.help) {
        print_help(program, help);
        if (exitOnEnd)
            std::exit(0);
        return;
    }
    plugins_load(plugin_files(opts.plugins), &opts.errors);
    if (opts.errors.empty() && opts.list_params) {
        try {
            list_parameters(top().factory, stdout);
            plugins_list_parameters(stdout);
        } catch (const std::exception& e) {
            std::fflush(stdout);
            report_exception(e);
            if (exitOnEnd)
                std::exit(1);
            top().failed = true;
            return;
        }
        std::fflush(stdout);
        if (exitOnEnd)
            std::exit(0);
        return;
    }
    debug_application() = opts.debug_application;
    applications() = opts.applications;
    // The image of "-d IMAGE" goes into the simulation as one of "-a IMAGE" would, so that the
    // debugger finds it there; the simulation then waits for the debugger as with "-S".
    if (!opts.debug_application.empty()
        && std::find(applications().begin(), applications().end(), opts.debug_application) == applications().end())
        applications().push_back(opts.debug_application);
    zumo_server_settings zumo;
    zumo.serve = opts.zumo_server;
    zumo.print_port = opts.print_port;
    zumo.run_at_once = opts.run_at_once;
    zumo.allow_remote = opts.zumo_allow_remote;
    zumo_configure(zumo);
    mn::Params params;
    plugins_take_settings(&opts.settings, &opts.errors);
    try {
        apply_settings(top().factory, opts.settings, &params, &opts.errors);
    } catch (const std::exception& e) {
        report_exception(e);
        if (exitOnEnd)
            std::exit(1);
        top().failed = true;
        return;
    }
    if (opts.errors.empty())
        plugins_instantiate(&opts.errors);
    for (const std::string& e : opts.errors) {
        std::fprintf(stderr, "%s: error: %s\n", program, e.c_str());
        hob_count_error();
    }
    std::fflush(stderr);
    if (!opts.errors.empty()) {
        if (exitOnEnd)
            std::exit(1);
        // A top built from a command line that was partly refused would run the wrong platform.
        top().failed = true;
        return;
    }
    top().params = params;
    top().configured = true;
}

const std::string& hob_get_debug_application()
{
    return debug_application();
}

} // namespace hob

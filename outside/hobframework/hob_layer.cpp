#include "outside/hobframework/hob.h"

#include "framework/registry/ca_interface.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "framework/component/simulation_engine.h"
#include "outside/hobframework/hob_internal.h"
#include "outside/hobframework/hob_options.h"
#include "outside/hobframework/hob_vantor.h"
#include "outside/hobframework/hob_zumo.h"

#include <systemc>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace hob {

const char* const HOB_ID_KY_DEPRECATION = "Keltra deprecation";

namespace {

// Used only while no controller has been handed over: reports go straight to SystemC.
class fallback_report_handler : public hob_report_handler_if
{
public:
    int set_verbosity(int level) override { return sc_core::sc_report_handler::set_verbosity_level(level); }
    int get_verbosity() override { return sc_core::sc_report_handler::get_verbosity_level(); }
#define HOB_FALLBACK_BODY(sev)                                                        \
    char buf[1024];                                                                   \
    va_list ap;                                                                       \
    va_start(ap, fmt);                                                                \
    std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);                              \
    va_end(ap);                                                                       \
    sc_core::sc_report_handler::report(sev, id ? id : "", buf, file ? file : "(unknown)", line);
    void info(const char* id, const char* file, int line, const char* fmt, ...) override
    {
        if (get_verbosity() < 200)
            return;
        HOB_FALLBACK_BODY(sc_core::SC_INFO)
    }
    void info_at(int verbosity, const char* id, const char* file, int line, const char* fmt, ...) override
    {
        if (get_verbosity() < verbosity)
            return;
        HOB_FALLBACK_BODY(sc_core::SC_INFO)
    }
    void warning(const char* id, const char* file, int line, const char* fmt, ...) override
    {
        HOB_FALLBACK_BODY(sc_core::SC_WARNING)
    }
    void error(const char* id, const char* file, int line, const char* fmt, ...) override
    {
        HOB_FALLBACK_BODY(sc_core::SC_ERROR)
    }
    void fatal(const char* id, const char* file, int line, const char* fmt, ...) override
    {
        HOB_FALLBACK_BODY(sc_core::SC_FATAL)
    }
#undef HOB_FALLBACK_BODY
};

class component_registry : public mn::ComponentRegistry
{
public:
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (!ifName)
            return nullptr;
        std::string n(ifName);
        uint32_t rev = 0;
        if (n == mn::ComponentRegistry::IFNAME())
            rev = mn::ComponentRegistry::IFREVISION();
        else if (n != rezoza::CAInterface::IFNAME())
            return nullptr;
        if (rev < minRev)
            return nullptr;
        if (actualRev)
            *actualRev = rev;
        return this;
    }
    rezoza::CAInterface* findComponent(const char* name) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = name ? entries_.find(name) : entries_.end();
        return it == entries_.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, rezoza::CAInterface* component) override
    {
        if (!name)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[name] = component;
    }
    void unregisterComponent(const char* name) override
    {
        if (!name)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(name);
    }
    void visitComponents(ComponentListVisitor* visitor) override
    {
        if (!visitor)
            return;
        std::map<std::string, rezoza::CAInterface*> copy;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            copy = entries_;
        }
        for (auto& kv : copy)
            visitor->visit(kv.first.c_str(), kv.second);
    }

private:
    std::mutex mutex_;
    std::map<std::string, rezoza::CAInterface*> entries_;
};

// The layer's simulation engine, with the ports "simExec" and "zumoExec" that adapters use.
class simulation_engine : public mn::SimulationEngine
{
public:
    simulation_engine(mn::SimulationContext* context, rezoza::CAInterface* global)
        : mn::SimulationEngine("simulation_engine", context), global_(global)
    {
        mn::SimExecutionControlProtocolMandrel& p = simExecPort();
        p.stop.bindBehaviour<&simulation_engine::stop>(this);
        p.stopAndFatalError.bindBehaviour<&simulation_engine::stopAndFatalError>(this);
        p.simShutdown.bindBehaviour<&simulation_engine::simShutdown>(this);
        p.simMessage.bindBehaviour<&simulation_engine::simMessage>(this);
        p.simKilled.bindBehaviour<&simulation_engine::simShutdown>(this);
        p.getGlobalInterface.bindBehaviour<&simulation_engine::globalInterface>(this);
        publishPort("zumoExec", &zumo_exec_port());
    }
    ~simulation_engine() override { unpublishPort(&zumo_exec_port()); }
    // With a debugger's server the simulation is held for it; without, a stop ends the run.
    void stop()
    {
        if (zumo_server_running())
            zumo_pause();
        else
            hob_end_simulation();
    }
    void stopAndFatalError(const std::string& text)
    {
        hob_get_curr_report_handler()->error("hob::simulation_engine", "outside/hobframework/hob_layer", __LINE__, "%s",
                                             text.c_str());
        hob_count_error();
        hob_end_simulation();
    }
    void simShutdown() { hob_end_simulation(); }
    void simMessage(const char* text)
    {
        std::printf("%s\n", text ? text : "");
        std::fflush(stdout);
    }
    rezoza::CAInterface* globalInterface() { return global_; }

private:
    rezoza::CAInterface* global_;
};

class simulation_context : public mn::SimulationContext
{
public:
    simulation_context() : global_("hob::globalInterfaceRegistry", true), vantor_(hob_get_vantor_transport())
    {
        global_.registerInterface(mn::ComponentRegistry::IFNAME(), mn::ComponentRegistry::IFREVISION(), &components_);
        global_.registerInterface(mn::CAVantorInterface::interfaceName(), mn::CAVantorInterface::interfaceRevision(),
                                  &vantor_);
    }
    // Made on first use: the engine is a component and needs this context.
    mn::SimulationEngine* getSimulationEngine() override
    {
        if (!engine_)
            engine_.reset(new simulation_engine(this, &global_));
        return engine_.get();
    }
    rezoza::CAInterface* getGlobalInterface() override { return &global_; }
    mn::Component* getSimulationEngineComponent() override { return getSimulationEngine(); }
    void requestHalt() override;

    component_registry& components() { return components_; }

private:
    rezoza::CAInterfaceRegistry global_;
    component_registry components_;
    ca_vantor_interface vantor_;
    std::unique_ptr<simulation_engine> engine_;
};

// Feeds the controller's running and stopped states to the global simulation-time event.
class simulation_time_listener : public hob_simcontrol_listener_if
{
public:
    void notify_running() override { hob_get_vantor_transport()->setSimulationTimeRunning(true); }
    void notify_stopped() override { hob_get_vantor_transport()->setSimulationTimeRunning(false); }
    void notify_debuggable() override {}
    void notify_idle() override {}
};

struct layer_state
{
    std::mutex mutex;
    std::string platform;
    hob_simcontrol_if* controller = nullptr;
    std::atomic<mn::v1_scheduler::SchedulerInterfaceForComponents*> mapping{nullptr};
    bool single_evs = false;
    std::atomic<uint64_t> errors{0};
    std::vector<hob_exitcode_entry> exitcodes;
    std::unique_ptr<simulation_context> context;
};

layer_state& layer()
{
    // Never destroyed: static destructors must not take what a late report still needs.
    static layer_state* s = new layer_state();
    return *s;
}

fallback_report_handler& fallback()
{
    static fallback_report_handler* h = new fallback_report_handler();
    return *h;
}

void simulation_context::requestHalt()
{
    // Without a debugger's server nobody could resume a held simulation: a halt ends it.
    if (zumo_server_running())
        zumo_pause();
    else
        hob_end_simulation();
}

} // namespace

void hob_initialize(const std::string& platform, hob_simcontrol_if* controller)
{
    layer_state& s = layer();
    s.platform = platform;
    s.controller = controller;
    if (!std::getenv("KY_HOB_DISABLE_BANNER"))
        std::printf("%s %s (SystemC %s)\n", platform.c_str(), HOB_PLATFORM_VERSION, sc_core::sc_release());
    if (controller) {
        // Made early, on the main thread, during elaboration: the mapping creates channels.
        controller->get_report_handler();
        s.mapping = controller->get_scheduler();
    }
    s.context.reset(new simulation_context());
    if (controller) {
        static simulation_time_listener* listener = new simulation_time_listener();
        controller->add_callback(listener);
    }
    hob_get_vantor_transport()->simulationTime().setController(controller);
    if (mn::v1_scheduler::SchedulerInterfaceForComponents* m = s.mapping.load())
        s.context->components().registerComponent("scheduler", m);
}

hob_simcontrol_if* current_controller()
{
    return layer().controller;
}

void hob_set_single_evs()
{
    layer().single_evs = true;
}

void hob_set_min_sync_latency(double seconds)
{
    mn::v1_scheduler::SchedulerInterfaceForComponents* m = layer().mapping.load();
    if (!m)
        return;
    double r = m->getSimulatedTimeResolution();
    m->setMinSyncLatency(mn::v1_scheduler::SchedulerInterfaceForComponents::secondsToTicks(seconds, r));
}

uint64_t hob_get_error_count()
{
    return layer().errors.load();
}

void hob_count_error()
{
    layer().errors.fetch_add(1);
}

std::vector<hob_exitcode_entry> hob_get_exitcode_list()
{
    layer_state& s = layer();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.exitcodes;
}

void hob_add_exitcode(int32_t code, const std::string& source)
{
    layer_state& s = layer();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.exitcodes.push_back(hob_exitcode_entry{code, source});
}

hob_report_handler_if* hob_get_curr_report_handler()
{
    hob_simcontrol_if* c = layer().controller;
    if (c) {
        if (hob_report_handler_if* h = c->get_report_handler())
            return h;
    }
    return &fallback();
}

mn::v1_scheduler::SchedulerInterfaceForComponents* hob_get_curr_scheduler_mapping()
{
    return layer().mapping.load();
}

void hob_end_simulation()
{
    if (hob_simcontrol_if* c = layer().controller)
        c->shutdown();
    else
        sc_core::sc_stop();
}

mn::SimulationContext* hob_get_simulation_context()
{
    layer_state& s = layer();
    if (!s.context)
        s.context.reset(new simulation_context());
    return s.context.get();
}

} // namespace hob

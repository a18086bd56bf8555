#include "outside/hobframework/hob_plugins.h"

#include "outside/hobframework/hob.h"
#include "outside/hobframework/hob_parameters.h"
#include "framework/component/simulation_context.h"
#include "trace/plugin_interface.h"
#include "trace/xolt_interface.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hob {

namespace {

struct plugin
{
    std::string file;
    std::string instanceName;  // "<type>.<base>", the prefix of its parameters
    void* handle = nullptr;
    Xolt::v0::PluginFactory* factory = nullptr;
    std::vector<rezoza::ZumoParameterInfo_t> infos;
    std::vector<rezoza::ZumoParameterValue_t> values;  // as set on the command line
    Xolt::v0::PluginInstance* instance = nullptr;
};

// Every component with a trace interface, in the order of their names.
class system_trace : public Xolt::v1::SystemTraceInterface, public Xolt::v1::PluginRunControl
{
public:
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (!ifName)
            return nullptr;
        if (std::strcmp(ifName, SystemTraceInterface::IFNAME()) == 0 && minRev <= SystemTraceInterface::IFREVISION()) {
            if (actualRev)
                *actualRev = SystemTraceInterface::IFREVISION();
            return static_cast<SystemTraceInterface*>(this);
        }
        if (std::strcmp(ifName, PluginRunControl::IFNAME()) == 0 && minRev <= PluginRunControl::IFREVISION()) {
            if (actualRev)
                *actualRev = PluginRunControl::IFREVISION();
            return static_cast<PluginRunControl*>(this);
        }
        return nullptr;
    }
    int32_t GetNumOfTraceComponents() override { return static_cast<int32_t>(components.size()); }
    const char* GetComponentTraceName(uint32_t i) override
    {
        return i < components.size() ? components[i].first.c_str() : nullptr;
    }
    void* Reserved() override { return nullptr; }
    rezoza::CAInterface* GetComponentTrace(uint32_t i) override
    {
        return i < components.size() ? components[i].second : nullptr;
    }
    // An instance's event callback asks for the end: the run stops as soon as the kernel can,
    // failed, and no exit happens under the callback.
    void RequestExit(int32_t exitCode, const char* who) override
    {
        if (exitRequested)
            return;
        exitRequested = true;
        if (exitCode != 0) {
            hob_count_error();
            hob_add_exitcode(exitCode, who ? who : "trace plug-in");
        }
        hob_end_simulation();
    }
    void ReportError(const char* who, const char* text) override
    {
        hob_get_curr_report_handler()->error(who && *who ? who : "trace plug-in", "outside/hobframework/hob_plugins",
                                             __LINE__, "%s", text ? text : "");
        hob_count_error();
    }

    std::vector<std::pair<std::string, rezoza::CAInterface*>> components;
    bool exitRequested = false;
};

struct plugin_state
{
    std::vector<std::unique_ptr<plugin>> plugins;
    system_trace trace;
    rezoza::CAInterfaceRegistryIF* registry = nullptr;  // where the trace interface was entered
    bool registered = false;
};

plugin_state& state()
{
    static plugin_state* s = new plugin_state();  // never destroyed: see layer()
    return *s;
}

// "libPimbrel.so" gives "Pimbrel".
std::string base_name(const std::string& file)
{
    std::string b = file.substr(file.rfind('/') + 1);
    if (b.compare(0, 3, "lib") == 0)
        b = b.substr(3);
    const size_t dot = b.find('.');
    return dot == std::string::npos ? b : b.substr(0, dot);
}

rezoza::ZumoParameterValue_t default_value(const rezoza::ZumoParameterInfo_t& info)
{
    rezoza::ZumoParameterValue_t v;
    std::memset(&v, 0, sizeof v);
    v.parameterID = info.id;
    v.dataType = info.dataType;
    v.intValue = info.defaultValue;
    rezoza::copyZumoText(v.stringValue, sizeof v.stringValue, info.defaultString);
    return v;
}

} // namespace

std::vector<std::string> plugin_files(const std::vector<std::string>& commandLine)
{
    std::vector<std::string> named;
    if (const char* env = std::getenv("KY_TRACE_PLUGINS")) {
        std::string list = env;
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = list.find(';', start);
            const std::string f = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!f.empty())
                named.push_back(f);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    named.insert(named.end(), commandLine.begin(), commandLine.end());
    // A library named twice (by any path) is loaded once.
    std::vector<std::string> files, seen;
    for (const std::string& f : named) {
        char resolved[PATH_MAX];
        const std::string key = ::realpath(f.c_str(), resolved) ? std::string(resolved) : f;
        bool known = false;
        for (const std::string& s : seen)
            known = known || s == key;
        if (!known) {
            seen.push_back(key);
            files.push_back(f);
        }
    }
    return files;
}

void plugins_load(const std::vector<std::string>& files, std::vector<std::string>* errors)
{
    plugin_state& s = state();
    for (const std::string& file : files) {
        std::unique_ptr<plugin> p(new plugin());
        p->file = file;
        // A name without '/' is looked for on the library search path only, never in the working
        // directory: a library left in whatever folder the run starts from must not be loaded in
        // place of the one named. The user who means that file is told how to name it.
        p->handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!p->handle) {
            const char* why = ::dlerror();
            std::string error = "cannot load trace plug-in '" + file + "': " + (why ? why : "unknown reason");
            if (file.find('/') == std::string::npos && ::access(file.c_str(), F_OK) == 0)
                error += " (a name without '/' is looked for on the library search path; for the file in the "
                         "working directory, give ./" + file + ")";
            errors->push_back(error);
            continue;
        }
        const std::string base = base_name(file);
        using entry_t = rezoza::CAInterface* (*)();
        auto entry = reinterpret_cast<entry_t>(::dlsym(p->handle, (base + "_GetCAInterface").c_str()));
        if (!entry)
            entry = reinterpret_cast<entry_t>(::dlsym(p->handle, "GetCAInterface"));
        if (!entry) {
            errors->push_back("trace plug-in '" + file + "' exports neither " + base +
                              "_GetCAInterface nor GetCAInterface");
            ::dlclose(p->handle);
            continue;
        }
        rezoza::CAInterface* top = entry();
        uint32_t rev = 0;
        p->factory = top ? static_cast<Xolt::v0::PluginFactory*>(
                               top->ObtainInterface(Xolt::v0::PluginFactory::IFNAME(), 1, &rev))
                         : nullptr;
        if (!p->factory) {
            errors->push_back("trace plug-in '" + file + "' offers no plug-in factory (PluginFactory0)");
            ::dlclose(p->handle);
            continue;
        }
        const char* type = p->factory->GetType();
        p->instanceName = std::string(type && *type ? type : "TRACE") + "." + base;
        // Two libraries of one name would share the instance's name and its parameters.
        const plugin* same = nullptr;
        for (const auto& other : s.plugins)
            if (other->instanceName == p->instanceName)
                same = other.get();
        if (same) {
            errors->push_back("trace plug-in '" + file + "' would make a second instance " + p->instanceName +
                              " (the first comes from '" + same->file + "')");
            ::dlclose(p->handle);
            continue;
        }
        const uint32_t n = p->factory->GetNumberOfParameters();
        p->infos.resize(n);
        if (n && p->factory->GetParameterInfos(p->infos.data()) != rezoza::ZUMO_STATUS_OK) {
            errors->push_back("trace plug-in '" + file + "' gave no parameter descriptions");
            ::dlclose(p->handle);
            continue;
        }
        for (rezoza::ZumoParameterInfo_t& info : p->infos) {
            info.name[sizeof info.name - 1] = 0;
            info.description[sizeof info.description - 1] = 0;
            info.defaultString[sizeof info.defaultString - 1] = 0;
        }
        s.plugins.push_back(std::move(p));
    }
}

void plugins_take_settings(std::vector<parameter_setting>* settings, std::vector<std::string>* errors)
{
    std::vector<parameter_setting> rest;
    for (const parameter_setting& set : *settings) {
        plugin* owner = nullptr;
        for (auto& p : state().plugins)
            if (set.instance == p->instanceName)
                owner = p.get();
        if (!owner) {
            rest.push_back(set);
            continue;
        }
        const std::string key = set.instance + "." + set.parameter;
        const rezoza::ZumoParameterInfo_t* info = nullptr;
        for (const rezoza::ZumoParameterInfo_t& i : owner->infos)
            if (set.parameter == i.name)
                info = &i;
        if (!info) {
            errors->push_back(set.origin + ": unknown parameter '" + key + "' (see --list-params)");
            continue;
        }
        rezoza::ZumoParameterValue_t v = default_value(*info);
        // The plug-in's values pass the checks the components' values pass, its bounds included.
        std::string value = set.value, error;
        int64_t number = 0;
        if (!check_value(*info, key, set.origin, &value, &number, &error)) {
            errors->push_back(error);
            continue;
        }
        if (info->dataType == rezoza::ZUMO_PARAM_BOOL || info->dataType == rezoza::ZUMO_PARAM_INT)
            v.intValue = number;
        else
            rezoza::copyZumoText(v.stringValue, sizeof v.stringValue, value.c_str());
        owner->values.push_back(v);
    }
    settings->swap(rest);
}

void plugins_list_parameters(std::FILE* out)
{
    for (auto& p : state().plugins)
        for (const rezoza::ZumoParameterInfo_t& i : p->infos)
            print_parameter(out, p->instanceName + "." + i.name, i);
}

void plugins_instantiate(std::vector<std::string>* errors)
{
    for (auto& p : state().plugins) {
        if (p->instance)
            continue;
        // The values set, preceded by the published defaults of the others (a value matched
        // later wins).
        std::vector<rezoza::ZumoParameterValue_t> values;
        for (const rezoza::ZumoParameterInfo_t& i : p->infos) {
            bool set = false;
            for (const rezoza::ZumoParameterValue_t& v : p->values)
                set = set || v.parameterID == i.id;
            if (!set)
                values.push_back(default_value(i));
        }
        values.insert(values.end(), p->values.begin(), p->values.end());
        p->instance = p->factory->Instantiate(p->instanceName.c_str(), static_cast<uint32_t>(values.size()),
                                              values.data());
        if (!p->instance)
            errors->push_back("trace plug-in '" + p->file + "' could not make its instance " + p->instanceName);
    }
}

void plugins_register_simulation(mn::MNControlProtocol* control)
{
    plugin_state& s = state();
    if (s.registered || s.plugins.empty())
        return;
    s.registered = true;
    mn::MNControlProtocol::ZumoMap map;
    if (control && !control->populateZumoMap.isUnbound())
        control->populateZumoMap(map, "");
    for (const auto& entry : map) {
        if (!entry.second ||
            !entry.second->ObtainInterface(Xolt::v1::ComponentTraceInterface::IFNAME(), 2, nullptr))
            continue;
        s.trace.components.push_back({entry.first, entry.second});
    }
    rezoza::CAInterface* global = hob_get_simulation_context()->getGlobalInterface();
    s.registry = global ? static_cast<rezoza::CAInterfaceRegistryIF*>(
                              global->ObtainInterface(rezoza::CAInterfaceRegistryIF::IFNAME(), 0, nullptr))
                        : nullptr;
    rezoza::CAInterface* simulation = static_cast<Xolt::v1::SystemTraceInterface*>(&s.trace);
    if (s.registry) {
        s.registry->registerInterface(Xolt::v1::SystemTraceInterface::IFNAME(), 0,
                                      static_cast<Xolt::v1::SystemTraceInterface*>(&s.trace));
        s.registry->registerInterface(Xolt::v1::PluginRunControl::IFNAME(), Xolt::v1::PluginRunControl::IFREVISION(),
                                      static_cast<Xolt::v1::PluginRunControl*>(&s.trace));
        simulation = s.registry;
    }
    for (auto& p : s.plugins)
        if (p->instance && p->instance->RegisterSimulation(simulation) != rezoza::ZUMO_STATUS_OK) {
            std::fprintf(stderr, "error: trace plug-in %s refused the simulation\n", p->instanceName.c_str());
            std::fflush(stderr);
            hob_count_error();
        }
}

void plugins_finish(mn::MNControlProtocol* control)
{
    plugin_state& s = state();
    bool any = false;
    for (auto& p : s.plugins)
        any = any || p->instance;
    if (!any)
        return;
    // No instance may see an event once it is gone, whatever it does itself on release. The
    // components are asked again: an adapter may have been replaced since the start.
    mn::MNControlProtocol::ZumoMap map;
    if (control && !control->populateZumoMap.isUnbound())
        control->populateZumoMap(map, "");
    for (const auto& c : map) {
        auto* trace = c.second ? static_cast<Xolt::v1::ComponentTraceInterface*>(c.second->ObtainInterface(
                                     Xolt::v1::ComponentTraceInterface::IFNAME(), 2, nullptr))
                               : nullptr;
        for (uint32_t i = 0; trace && i < trace->GetNumOfTraceSources(); ++i)
            if (Xolt::v1::TraceSource* source = trace->GetTraceSource(i))
                source->UnregisterAll();
    }
    for (auto& p : s.plugins) {
        if (p->instance)
            p->instance->Release();
        p->instance = nullptr;
        p->factory->Release();
    }
    if (s.registry) {
        s.registry->unregisterInterface(Xolt::v1::SystemTraceInterface::IFNAME());
        s.registry->unregisterInterface(Xolt::v1::PluginRunControl::IFNAME());
    }
    s.trace.components.clear();
}

} // namespace hob

// A top component that hosts a toggle control the way a serial port does, for the end-to-end
// tests of trace plug-in toggling through the simulator program. Two toggle units stand for
// loaded trace plug-ins. At each of its resets the host applies its toggle_xolt parameter and then
// transmits its output parameter byte by byte; it prints every completed line and every unit call.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "framework/records/zumo_types.h"
#include "framework/component/component_base.h"
#include "framework/component/component_factory.h"
#include "framework/connect/control_protocol.h"
#include "framework/component/simulation_context.h"
#include "trace/toggle_xolt.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class PrintingUnit : public ToggleXoltInterface
{
public:
    explicit PrintingUnit(const char* name) : name_(name) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t*) override
    {
        return std::string(ifName) == IFNAME() && minRev == 0 ? this : nullptr;
    }
    void enable() override { std::printf("unit %s enable (%d)\n", name_, ++count_); }
    void disable() override { std::printf("unit %s disable (%d)\n", name_, --count_); }

private:
    const char* name_;
    int count_ = 0;
};

// Output text with \n, \r and \t written as two characters.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

class ToggleHost : public mn::ComponentWithPorts
{
public:
    ToggleHost(const std::string& name, mn::SimulationContext* ctx, const mn::Params& params)
        : mn::ComponentWithPorts(name), name_(name), ctx_(ctx), params_(params)
    {
        publishPort("$control", &control_);
        control_.reset.bindBehaviour<&ToggleHost::reset>(this);
        rezoza::CAInterface* global = ctx->getGlobalInterface();
        registry_ = static_cast<mn::ComponentRegistry*>(global->ObtainInterface("mn.ComponentRegistry", 0, nullptr));
        registry_->registerComponent("ToggleXoltInterfaceTRACE.Alpha", &alpha_);
        registry_->registerComponent("ToggleXoltInterfaceTRACE.Beta", &beta_);
    }
    ~ToggleHost() override
    {
        registry_->unregisterComponent("ToggleXoltInterfaceTRACE.Alpha");
        registry_->unregisterComponent("ToggleXoltInterfaceTRACE.Beta");
    }
    std::string getTypeName() const override { return "ToggleHost"; }

private:
    std::string param(const char* name)
    {
        auto it = params_.find(name);
        return it == params_.end() ? std::string() : it->second;
    }

    void reset(int)
    {
        long resets = std::strtol(param("resets").c_str(), nullptr, 0);
        for (long i = 0; i < resets; ++i) {
            std::printf("host: reset %ld\n", i);
            toggle_xolt_host::ResetReport report =
                toggle_xolt_host::reset(toggle_, param("toggle_xolt"), name_, ctx_->getGlobalInterface());
            if (!report.information.empty())
                control_.message(report.information, 1);
            if (!report.warning.empty())
                control_.message(report.warning, 0);
            if (!report.error.empty())
                control_.message(report.error, -1);
            if (report.shutdown) {
                control_.quit();
                return;
            }
            for (char c : unescape(param("output")))
                if (lines_.put(static_cast<uint8_t>(c)))
                    std::printf("line: %s\n", lines_.text().c_str());
        }
        std::fflush(stdout);
        control_.quit();
    }

    std::string name_;
    mn::SimulationContext* ctx_;
    mn::Params params_;
    mn::MNControlProtocol control_;
    mn::ComponentRegistry* registry_;
    PrintingUnit alpha_{"TRACE.Alpha"};
    PrintingUnit beta_{"TRACE.Beta"};
    ToggleXoltControl toggle_;
    toggle_xolt_host::LineBuffer lines_{toggle_};
};

class ToggleHostFactory : public mn::KTComponentFactory
{
public:
    ToggleHostFactory()
    {
        params_[0] = {0, "toggle_xolt", rezoza::ZUMO_PARAM_STRING, toggle_xolt_host::kParameterDescription,
                      0, 0, 0, 0, ""};
        mn::FactoryEntry e;
        e.parameterCount = sizeof params_ / sizeof params_[0];
        e.parameterInfos = params_;
        addEntry(e, "");
    }
    mn::ComponentBase* instantiate(const std::string& name, mn::SimulationContext* ctx, const mn::Params& params) override
    {
        return new ToggleHost(name, ctx, params);
    }

private:
    rezoza::ZumoParameterInfo_t params_[3] = {
        {},
        {1, "output", rezoza::ZUMO_PARAM_STRING, "What the software prints (\\n, \\r, \\t escaped)", 0, 0, 0, 0, ""},
        {2, "resets", rezoza::ZUMO_PARAM_INT, "Resets of the host, each followed by the output", 0, 1, 100, 1, ""},
    };
};

} // namespace

// ASan's fake stacks cannot follow the kernel's coroutine switches.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "detect_stack_use_after_return=0";
}

namespace Dorn_Kestr_Plxv8R_NMS {

mn::ComponentFactory* Dorn_Kestr_Plxv8R_GetFactory()
{
    return new ToggleHostFactory();
}

// The whole test top is deleted at the end, as a library user deletes it.
bool Dorn_Kestr_Plxv8R_DestroysOnlyMemory(const mn::ComponentBase&) { return false; }

} // namespace Dorn_Kestr_Plxv8R_NMS

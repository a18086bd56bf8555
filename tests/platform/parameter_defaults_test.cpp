// Every component type the platform builds from a library factory, made with no parameters and
// made with every parameter its factory lists (as --list-params shows them) at its listed
// default: what a debugger reads of the two (each register of its debug view, each parameter's
// value) is the same, so a component works with the listed default also when it is not given.
// A switch that defaults to off can hide what the other parameters set, so each type is also
// compared with each such switch turned on in both builds.
#include "framework/connect/control_protocol.h"
#include "gen/platform/components.h"
#include "gen/platform/generated_factory.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

std::string field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

// Switches that start a host program or window when turned on: they change nothing a register
// shows and are left off.
const std::set<std::string> kHostSwitches = {"TelnetTerminal.start_telnet"};

// The default as --list-params gives it on the command line.
std::string defaultText(const rezoza::ZumoParameterInfo_t& p)
{
    if (p.dataType == rezoza::ZUMO_PARAM_STRING)
        return field(p.defaultString, sizeof p.defaultString);
    if (p.dataType == rezoza::ZUMO_PARAM_BOOL)
        return p.defaultValue ? "1" : "0";
    return std::to_string(p.defaultValue);
}

struct Driver
{
    mn::MNControlProtocol port;
    mn::ComponentBase* component;
    explicit Driver(mn::ComponentBase* c, const mn::Params& params) : component(c)
    {
        port.connect(c->findPort("$control"));
        if (!port.configure.isUnbound())
            port.configure(params);
        if (!port.init.isUnbound())
            port.init();
        if (!port.reset.isUnbound())
            port.reset(0);
    }
    ~Driver()
    {
        if (!port.terminate.isUnbound())
            port.terminate();
        port.disconnectFromPort(component->findPort("$control"));
    }
};

// What a debugger reads: "target register = value" and "target parameter = value" lines.
std::map<std::string, std::string> debuggerView(mn::ComponentBase& c, mn::MNControlProtocol& port)
{
    std::map<std::string, std::string> view;
    mn::MNControlProtocol::ZumoMap map;
    if (!port.populateZumoMap.isUnbound())
        port.populateZumoMap(map, "");
    for (const auto& target : map) {
        auto* z = static_cast<rezoza::Zumo*>(target.second->ObtainInterface("rezoza.Zumo2", 0, nullptr));
        if (!z)
            continue;
        std::vector<rezoza::ZumoRegGroup_t> groups(64);
        uint32_t ng = 0;
        if (z->ZumoRegGetGroups(0, static_cast<uint32_t>(groups.size()), &ng, groups.data()) != rezoza::ZUMO_STATUS_OK)
            ng = 0;
        for (uint32_t g = 0; g < ng; ++g) {
            std::vector<rezoza::ZumoRegInfo_t> regs(groups[g].numRegsInGroup);
            uint32_t nr = 0;
            if (regs.empty() || z->ZumoRegGetMap(groups[g].groupID, 0, static_cast<uint32_t>(regs.size()), &nr,
                                                 regs.data()) != rezoza::ZUMO_STATUS_OK)
                nr = 0;
            for (uint32_t i = 0; i < nr; ++i) {
                if (regs[i].display == rezoza::ZUMO_REGTYPE_STRING)
                    continue;
                rezoza::ZumoReg_t r;
                std::memset(&r, 0, sizeof r);
                r.regNumber = regs[i].regNumber;
                uint32_t n = 0;
                std::string value = "<unreadable>";
                if (z->ZumoRegRead(1, &r, &n, 0) == rezoza::ZUMO_STATUS_OK && n == 1) {
                    uint64_t v = 0;
                    std::memcpy(&v, r.bytes, 8);
                    char text[32];
                    std::snprintf(text, sizeof text, "0x%" PRIx64, v);
                    value = text;
                }
                view[target.first + " register " + field(regs[i].name, sizeof regs[i].name)] = value;
            }
        }
        std::vector<rezoza::ZumoParameterInfo_t> params(256);
        uint32_t np = 0;
        if (z->ZumoGetParameters(0, static_cast<uint32_t>(params.size()), &np, params.data()) != rezoza::ZUMO_STATUS_OK)
            np = 0;
        for (uint32_t i = 0; i < np; ++i) {
            rezoza::ZumoParameterValue_t v;
            std::memset(&v, 0, sizeof v);
            v.parameterID = params[i].id;
            v.dataType = params[i].dataType;
            uint32_t n = 0;
            std::string value = "<unreadable>";
            if (z->ZumoGetParameterValues(1, &n, &v) == rezoza::ZUMO_STATUS_OK && n == 1)
                value = params[i].dataType == rezoza::ZUMO_PARAM_STRING ? field(v.stringValue, sizeof v.stringValue)
                                                                         : std::to_string(v.intValue);
            view[target.first + " parameter " + field(params[i].name, sizeof params[i].name)] = value;
        }
    }
    (void)c;
    return view;
}

std::map<std::string, std::string> build(FactoryFunction get, const std::string& type, const mn::Params& params)
{
    FactoryHold f(get());
    std::unique_ptr<mn::ComponentBase> c(f->instantiate(type, hob::hob_get_simulation_context(), params));
    if (!c)
        return {{"", "<not built>"}};
    Driver driver(c.get(), params);
    return debuggerView(*c, driver.port);
}

TEST(ParameterDefaults, EveryLibraryComponentWorksWithItsListedDefaultsWhenNoneIsGiven)
{
    simtest::setUpKernel();
    size_t compared = 0;
    for (const NamedFactory* n = libraryFactories(); n->type; ++n) {
        const std::string type = n->type;
        std::vector<rezoza::ZumoParameterInfo_t> listed;
        {
            FactoryHold f(n->getFactory());
            const mn::FactoryEntry* own = f->findEntry("");
            if (!own)
                own = f->getEntry(0);
            if (!own)
                continue;  // a factory that describes nothing lists no parameter
            listed.assign(own->parameterInfos, own->parameterInfos + own->parameterCount);
        }
        std::vector<mn::Params> switches = {mn::Params()};
        for (const rezoza::ZumoParameterInfo_t& p : listed) {
            const std::string name = field(p.name, sizeof p.name);
            if (p.dataType == rezoza::ZUMO_PARAM_BOOL && p.defaultValue == 0 && !p.isRunTime &&
                !kHostSwitches.count(type + "." + name))
                switches.push_back(mn::Params{{name, "1"}});
        }
        for (const mn::Params& base : switches) {
            mn::Params all = base;
            for (const rezoza::ZumoParameterInfo_t& p : listed)
                all.emplace(field(p.name, sizeof p.name), defaultText(p));
            const std::string what = type + (base.empty() ? "" : " with " + base.begin()->first + "=1");
            const std::map<std::string, std::string> none = build(n->getFactory, type, base);
            const std::map<std::string, std::string> given = build(n->getFactory, type, all);
            EXPECT_EQ(none.size(), given.size()) << what;
            for (const auto& e : given) {
                // The port a terminal listens on is the first free one the host has at that moment:
                // tests running beside this one take ports between the two builds.
                const std::string port = " register Port";
                if (type == "TelnetTerminal" && e.first.size() > port.size() &&
                    e.first.compare(e.first.size() - port.size(), port.size(), port) == 0)
                    continue;
                auto it = none.find(e.first);
                if (it == none.end())
                    ADD_FAILURE() << what << ": " << e.first << " shown only with the defaults given";
                else
                    EXPECT_EQ(it->second, e.second)
                        << what << ": " << e.first << " differs when the listed defaults are not given";
            }
            compared += given.size();
        }
    }
    EXPECT_GT(compared, 0u) << "a debugger saw nothing to compare";
}

} // namespace

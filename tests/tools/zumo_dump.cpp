// Shows a generated component type as a debugger sees it on the component debug interface.
//   zumo_dump TYPE [NAME=VALUE]...   builds one with the parameters given, configures it through
//                                    its control port and prints its target features, register
//                                    groups and registers with their values, memory spaces,
//                                    parameters with their values and its debug map
//   zumo_dump --describe [TYPE...]   every type (or those named) in the line format the debug
//                                    table checks compare; composites are built with a stand-in
//                                    for each sub-instance, so their debug maps show every one
//   zumo_dump --platform [--reset]   the whole platform built and configured (--reset: then
//                                    initialised and reset), then every target of its debug map
//                                    with each record field a debugger can read
// A construction or parameter error is printed as "error: ..." with exit status 1.

#include "framework/connect/control_protocol.h"
#include "gen/platform/components.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "outside/hobframework/hob.h"

#include <cstdlib>
#include "tests/platform/test_composites.h"
#include "tests/tools/platform_dump_support.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using namespace Dorn_Kestr_Plxv8R_NMS;
using namespace platform_dump;

namespace {

const char* attributeName(uint32_t a)
{
    static const char* const names[] = {"read-write", "read-only", "write-only", "read-write restricted",
                                        "read-only restricted", "write-only restricted"};
    return a < 6 ? names[a] : "?";
}

// A generated type with every sub-instance created, each a stand-in.
class Composed : public GeneratedComponent
{
public:
    Composed(const ComponentDescription& d, const char* name) : GeneratedComponent(d, name, nullptr, mn::Params())
    {
        construct(true);
    }

protected:
    FactoryFunction subInstanceFactory(uint32_t) override { return &platformtest::StandIn_GetFactory; }
};

// Drives the control protocol as the simulation environment does.
struct Driver
{
    mn::MNControlProtocol port;
    mn::ComponentBase* component;
    explicit Driver(mn::ComponentBase* c) : component(c) { port.connect(c->findPort("$control")); }
    ~Driver()
    {
        port.terminate();
        port.disconnectFromPort(component->findPort("$control"));
    }
};

// A type built in a real simulation context (components with timers find the scheduler as on the
// platform) and configured through its control port; terminated before it is destroyed.
struct Configured
{
    FactoryHold factory;
    std::unique_ptr<mn::ComponentBase> component;
    GeneratedComponent* generated;
    std::unique_ptr<Driver> driver;
    Configured(const std::string& type, const mn::Params& params) : factory(findFactoryFunction(type)())
    {
        ::setenv("KY_HOB_DISABLE_BANNER", "1", 1);
        hob::hob_initialize("zumo_dump", hob::hob_simcontroller::instance());
        component.reset(factory->instantiate(type, hob::hob_get_simulation_context(), params));
        generated = dynamic_cast<GeneratedComponent*>(component.get());
        driver.reset(new Driver(component.get()));
        driver->port.configure(params);
    }
};

// The text of a string register, gathered 16 bytes at a time.
std::string readText(rezoza::Zumo& z, uint32_t regNumber)
{
    std::string text;
    for (uint16_t slice = 0; slice < 64; ++slice) {
        rezoza::ZumoReg_t r;
        std::memset(&r, 0, sizeof r);
        r.regNumber = regNumber;
        r.offset128 = slice;
        uint32_t n = 0;
        if (z.ZumoRegRead(1, &r, &n, 0) != rezoza::ZUMO_STATUS_OK || n != 1)
            return text + "<unreadable>";
        const size_t len = strnlen(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes);
        text.append(reinterpret_cast<const char*>(r.bytes), len);
        if (len < sizeof r.bytes)
            break;
    }
    return text;
}

std::string registerValue(rezoza::Zumo& z, const rezoza::ZumoRegInfo_t& info)
{
    if (info.display == rezoza::ZUMO_REGTYPE_STRING)
        return quoted(readText(z, info.regNumber));
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = info.regNumber;
    uint32_t n = 0;
    if (z.ZumoRegRead(1, &r, &n, 0) != rezoza::ZUMO_STATUS_OK || n != 1)
        return "<unreadable>";
    uint64_t v = 0;
    std::memcpy(&v, r.bytes, 8);
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, static_cast<int>((info.bitsWide + 3) / 4), v);
    return text;
}

std::vector<rezoza::ZumoRegGroup_t> groups(rezoza::Zumo& z)
{
    std::vector<rezoza::ZumoRegGroup_t> out(64);
    uint32_t n = 0;
    if (z.ZumoRegGetGroups(0, static_cast<uint32_t>(out.size()), &n, out.data()) != rezoza::ZUMO_STATUS_OK)
        n = 0;
    out.resize(n);
    return out;
}

std::vector<rezoza::ZumoRegInfo_t> registersOf(rezoza::Zumo& z, const rezoza::ZumoRegGroup_t& g)
{
    std::vector<rezoza::ZumoRegInfo_t> out(g.numRegsInGroup);
    uint32_t n = 0;
    if (out.empty() ||
        z.ZumoRegGetMap(g.groupID, 0, static_cast<uint32_t>(out.size()), &n, out.data()) != rezoza::ZUMO_STATUS_OK)
        n = 0;
    out.resize(n);
    return out;
}

std::vector<rezoza::ZumoParameterInfo_t> parameters(rezoza::Zumo& z)
{
    std::vector<rezoza::ZumoParameterInfo_t> out(256);
    uint32_t n = 0;
    if (z.ZumoGetParameters(0, static_cast<uint32_t>(out.size()), &n, out.data()) != rezoza::ZUMO_STATUS_OK)
        n = 0;
    out.resize(n);
    return out;
}

std::string parameterValue(rezoza::Zumo& z, const rezoza::ZumoParameterInfo_t& p)
{
    rezoza::ZumoParameterValue_t v;
    std::memset(&v, 0, sizeof v);
    v.parameterID = p.id;
    v.dataType = p.dataType;
    uint32_t n = 0;
    if (z.ZumoGetParameterValues(1, &n, &v) != rezoza::ZUMO_STATUS_OK || n != 1)
        return "<unreadable>";
    if (p.dataType == rezoza::ZUMO_PARAM_STRING)
        return quoted(field(v.stringValue, sizeof v.stringValue));
    if (p.dataType == rezoza::ZUMO_PARAM_BOOL)
        return v.intValue ? "true" : "false";
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 " (0x%" PRIx64 ")", v.intValue, static_cast<uint64_t>(v.intValue));
    return text;
}

int show(const std::string& type, const std::vector<std::string>& assignments)
{
    FactoryFunction get = findFactoryFunction(type);
    if (!get || !findDescription(type)) {
        std::fprintf(stderr, "error: no generated component type '%s'\n", type.c_str());
        return 1;
    }
    mn::Params params;
    for (const std::string& a : assignments)
        if (!mn::parseParameterAssignment(params, a)) {
            std::fprintf(stderr, "error: expected NAME=VALUE, got '%s'\n", a.c_str());
            return 1;
        }
    Configured built(type, params);
    GeneratedComponent* g = built.generated;
    rezoza::Zumo& z = *g->debugAdapter();

    rezoza::ZumoTargetFeatures_t features;
    z.ZumoXfaceGetFeatures(&features);
    char answer[32] = {};
    z.ZumoXfaceBypass(12, "GetFeatures", sizeof answer, answer);
    std::printf("target %s version %s (features %s)\n", field(features.targetName, sizeof features.targetName).c_str(),
                quoted(field(features.targetVersion, sizeof features.targetVersion)).c_str(), answer);
    std::printf("  extended features register %s%" PRIu32 ", program counter %s, %" PRIu32 " reset level(s)\n",
                features.nExtendedTargetFeaturesRegNumValid ? "" : "(invalid) ",
                features.nExtendedTargetFeaturesRegNum, features.nPCRegNum == 0xFFFFFFFFu ? "none" : "yes",
                features.nrResetLevels);
    for (const rezoza::ZumoRegGroup_t& grp : groups(z)) {
        std::printf("group %s%s: %" PRIu32 " register(s)\n", field(grp.name, sizeof grp.name).c_str(),
                    grp.isPseudoRegister ? " (pseudo)" : "", grp.numRegsInGroup);
        for (const rezoza::ZumoRegInfo_t& r : registersOf(z, grp))
            std::printf("  %3" PRIu32 " %-24s %2" PRIu32 " bits %-10s = %s  %s\n", r.regNumber,
                        field(r.name, sizeof r.name).c_str(), r.bitsWide, attributeName(r.attribute),
                        registerValue(z, r).c_str(), quoted(field(r.description, sizeof r.description)).c_str());
    }
    std::vector<rezoza::ZumoMemSpaceInfo_t> spaces(16);
    uint32_t ns = 0;
    z.ZumoMemGetSpaces(0, static_cast<uint32_t>(spaces.size()), &ns, spaces.data());
    for (uint32_t i = 0; i < ns; ++i)
        std::printf("memory space %" PRIu32 " %s %s: 0x%" PRIx64 " to 0x%" PRIx64 "\n", spaces[i].memSpaceId,
                    field(spaces[i].name, sizeof spaces[i].name).c_str(),
                    quoted(field(spaces[i].description, sizeof spaces[i].description)).c_str(), spaces[i].minAddress,
                    spaces[i].maxAddress);
    for (const rezoza::ZumoParameterInfo_t& p : parameters(z))
        std::printf("parameter 0x%08" PRIx32 " %-40s = %s%s\n", p.id, field(p.name, sizeof p.name).c_str(),
                    parameterValue(z, p).c_str(), p.isRunTime ? "  (run-time)" : "");
    std::printf("debug map:");
    for (const auto& e : g->zumoMap())
        std::printf(" %s", e.first.c_str());
    std::printf("\n");
    return 0;
}

// Every field of every record a debugger reads of one target, one record a line.
void printTarget(const std::string& name, rezoza::Zumo& z)
{
    std::printf("target %s\n", name.c_str());
    rezoza::ZumoTargetFeatures_t f;
    std::memset(&f, 0, sizeof f);
    const rezoza::ZumoReturn_t fs = z.ZumoXfaceGetFeatures(&f);
    std::printf("  features status %" PRIu32 " %s %s bpts %" PRIu32 " overlay %d profiling %d resets %" PRIu32
                " modes %" PRIu32 " exceptions %" PRIu32 " spaces %" PRIu32 " groups %" PRIu32 " stages %" PRIu32
                " pc 0x%08" PRIx32 " handled 0x%x threads %" PRIu32 " etfr %d/%" PRIu32 " %s %s multi %d\n",
                fs, quoted(field(f.targetName, sizeof f.targetName)).c_str(),
                quoted(field(f.targetVersion, sizeof f.targetVersion)).c_str(), f.nrBreakpointsAvailable,
                f.fOverlaySupportAvailable, f.fProfilingAvailable, f.nrResetLevels, f.nrExecModes, f.nrExceptions,
                f.nrMemSpaces, f.nrRegisterGroups, f.nrPipeStages, f.nPCRegNum, f.handledBreakpoints,
                f.nrOfHWThreads, f.nExtendedTargetFeaturesRegNumValid, f.nExtendedTargetFeaturesRegNum,
                quoted(field(f.canonicalRegisterDescription, sizeof f.canonicalRegisterDescription)).c_str(),
                quoted(field(f.canonicalMemoryDescription, sizeof f.canonicalMemoryDescription)).c_str(),
                f.canCompleteMultipleInstructionsPerCycle);
    for (const rezoza::ZumoRegGroup_t& grp : groups(z)) {
        std::printf("  group %" PRIu32 " %s %s pseudo %d registers %" PRIu32 "\n", grp.groupID,
                    quoted(field(grp.name, sizeof grp.name)).c_str(),
                    quoted(field(grp.description, sizeof grp.description)).c_str(), grp.isPseudoRegister,
                    grp.numRegsInGroup);
        for (const rezoza::ZumoRegInfo_t& r : registersOf(z, grp)) {
            std::printf("    register %" PRIu32 " %s bits %" PRIu32 " effects %" PRIu32 " type %" PRIu32
                        " count %" PRIu32 " display %" PRIu32 " symbols %" PRIu32 " %s lsb %" PRIu32
                        " dwarf %" PRId32 " profiled %d stage %d thread %" PRIu32 " attribute %" PRIu32
                        " canonical %" PRIu32 " %s = %s\n",
                        r.regNumber, quoted(field(r.name, sizeof r.name)).c_str(), r.bitsWide, r.hasSideEffects,
                        static_cast<uint32_t>(r.details.type), r.details.count, r.display, r.symbols.numSymbols,
                        quoted(field(r.fpFormat, sizeof r.fpFormat)).c_str(), r.lsbOffset, r.dwarfIndex,
                        r.isProfiled, r.isPipeStageField, r.threadID, r.attribute, r.canonicalRegisterNumber,
                        quoted(field(r.description, sizeof r.description)).c_str(), registerValue(z, r).c_str());
            uint32_t parts[64];
            uint32_t np = 0;
            if (z.ZumoRegGetCompound(r.regNumber, 0, 64, &np, parts) == rezoza::ZUMO_STATUS_OK && np) {
                std::printf("      compound");
                for (uint32_t k = 0; k < np && k < 64; ++k)
                    std::printf(" %" PRIu32, parts[k]);
                std::printf("\n");
            }
        }
    }
    std::vector<rezoza::ZumoMemSpaceInfo_t> spaces(64);
    uint32_t ns = 0;
    if (z.ZumoMemGetSpaces(0, static_cast<uint32_t>(spaces.size()), &ns, spaces.data()) != rezoza::ZUMO_STATUS_OK)
        ns = 0;
    for (uint32_t i = 0; i < ns && i < spaces.size(); ++i) {
        const rezoza::ZumoMemSpaceInfo_t& m = spaces[i];
        std::printf("  space %" PRIu32 " %s %s mau %" PRIu32 " 0x%" PRIx64 "-0x%" PRIx64 " blocks %" PRIu32
                    " program %" PRIu32 " virtual %" PRIu32 " cache %" PRIu32 " endian %d invariance %d dwarf %" PRId32
                    " canonical %" PRIu32 "\n",
                    m.memSpaceId, quoted(field(m.name, sizeof m.name)).c_str(),
                    quoted(field(m.description, sizeof m.description)).c_str(), m.bitsPerMau, m.minAddress,
                    m.maxAddress, m.nrMemBlocks, m.isProgramMemory, m.isVirtualMemory, m.isCache, m.endianness,
                    m.invariance, m.dwarfMemSpaceId, m.canonicalMemoryNumber);
        std::vector<rezoza::ZumoMemBlockInfo_t> blocks(m.nrMemBlocks);
        uint32_t nb = 0;
        if (blocks.empty() || z.ZumoMemGetBlocks(m.memSpaceId, 0, static_cast<uint32_t>(blocks.size()), &nb,
                                                 blocks.data()) != rezoza::ZUMO_STATUS_OK)
            nb = 0;
        for (uint32_t b = 0; b < nb && b < blocks.size(); ++b) {
            const rezoza::ZumoMemBlockInfo_t& k = blocks[b];
            std::printf("    block %d %s %s parent %d 0x%" PRIx64 "-0x%" PRIx64 " cycles %" PRIu32 " access %" PRIu32
                        " endian %d invariance %d multiples",
                        k.id, quoted(field(k.name, sizeof k.name)).c_str(),
                        quoted(field(k.description, sizeof k.description)).c_str(), k.parentID, k.startAddr,
                        k.endAddr, k.cyclesToAccess, k.readWrite, k.endianness, k.invariance);
            for (uint32_t u : k.supportedMultiplesOfMAU)
                if (u)
                    std::printf(" %" PRIu32, u);
            std::printf("\n");
        }
    }
    for (const rezoza::ZumoParameterInfo_t& p : parameters(z))
        std::printf("  parameter 0x%08" PRIx32 " %s type %" PRIu32 " runtime %" PRIu32 " range %" PRId64 "..%" PRId64
                    " default %" PRId64 " %s %s = %s\n",
                    p.id, quoted(field(p.name, sizeof p.name)).c_str(), p.dataType, p.isRunTime, p.minValue,
                    p.maxValue, p.defaultValue, quoted(field(p.defaultString, sizeof p.defaultString)).c_str(),
                    quoted(field(p.description, sizeof p.description)).c_str(), parameterValue(z, p).c_str());
}

// The platform's type with its real sub-instances, terminals without listening sockets.
int showPlatform(bool reset)
{
    const std::string type = "Dorn_Kestr_Plxv8R";
    mn::Params params;
    for (int t = 0; t < 4; ++t)
        params["bp.terminal_" + std::to_string(t) + ".start_telnet"] = "0";
    Configured built(type, params);
    GeneratedComponent* g = built.generated;
    if (reset) {
        built.driver->port.init();
        built.driver->port.reset(0);
    }
    for (const auto& e : g->zumoMap()) {
        auto* z = e.second ? static_cast<rezoza::Zumo*>(e.second->ObtainInterface("rezoza.Zumo2", 0, nullptr))
                           : nullptr;
        if (!z) {
            std::printf("target %s without a debug interface\n", e.first.c_str());
            continue;
        }
        printTarget(e.first, *z);
    }
    return 0;
}

// One type in the check format: adapter features, ETFR, the bindings a debugger can count, the
// debug map of a fully composed instance and its parameter proxies.
void describe(const ComponentDescription& d)
{
    std::printf("type %s\n", d.name);
    FactoryHold factory(findFactoryFunction(d.name)());
    std::unique_ptr<mn::ComponentBase> own(factory->instantiate(d.name, nullptr, mn::Params()));
    Driver ownDriver(own.get());
    ownDriver.port.configure(mn::Params());
    rezoza::Zumo& z = *dynamic_cast<GeneratedComponent&>(*own).debugAdapter();
    rezoza::ZumoTargetFeatures_t f;
    z.ZumoXfaceGetFeatures(&f);
    std::printf("adapter %s %s etfr %" PRIu32 " pc 0x%08" PRIx32 " profiling %d spaces %" PRIu32 "\n",
                quoted(field(f.targetName, sizeof f.targetName)).c_str(),
                quoted(field(f.targetVersion, sizeof f.targetVersion)).c_str(), f.nExtendedTargetFeaturesRegNum,
                f.nPCRegNum, f.fProfilingAvailable, f.nrMemSpaces);
    uint32_t device = 0;
    // The component's own ETFR only: a composite that shows its sub-instances as sub-targets
    // lists theirs after its own.
    bool ownEtfrSeen = false;
    for (const rezoza::ZumoRegGroup_t& grp : groups(z))
        for (const rezoza::ZumoRegInfo_t& r : registersOf(z, grp)) {
            if (std::strcmp(r.name, "ETFR") != 0) {
                // Registers after the own ETFR are the sub-targets'.
                if (!ownEtfrSeen)
                    ++device;
                continue;
            }
            if (ownEtfrSeen)
                continue;
            ownEtfrSeen = true;
            std::printf("etfr number %" PRIu32 " group %s display %" PRIu32 " attribute %" PRIu32
                        " bits %" PRIu32 " %s value %s\n",
                        r.regNumber, quoted(field(grp.name, sizeof grp.name)).c_str(), r.display, r.attribute,
                        r.bitsWide, quoted(field(r.description, sizeof r.description)).c_str(),
                        registerValue(z, r).c_str());
        }
    uint32_t integer = 0, text = 0;
    for (const rezoza::ZumoParameterInfo_t& p : parameters(z))
        (p.dataType == rezoza::ZUMO_PARAM_STRING ? text : integer) += 1;
    std::printf("bindings registers %" PRIu32 " integer %" PRIu32 " text %" PRIu32 "\n", device, integer, text);
    Composed c(d, d.name);
    Driver driver(&c);
    driver.port.configure(mn::Params());
    std::printf("zumo");
    for (const auto& e : c.zumoMap())
        std::printf(" %s", e.first.c_str());
    std::printf("\nproxies");
    for (uint32_t k = 0; k < d.subInstanceCount; ++k)
        if (c.parameterProxy(k))
            std::printf(" %s", d.subInstances[k].name);
    std::printf("\n");
}

} // namespace

// The SystemC library asks for sc_main; this driver never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

int main(int argc, char** argv)
{
    try {
        if (argc >= 2 && std::strcmp(argv[1], "--describe") == 0)
            return describeTypes(argc, argv, describe);
        if (std::strcmp(argv[1], "--platform") == 0 &&
            (argc == 2 || (argc == 3 && std::strcmp(argv[2], "--reset") == 0)))
            return showPlatform(argc == 3);
        if (argc >= 2 && argv[1][0] != '-')
            return show(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: zumo_dump TYPE [NAME=VALUE]... | --describe [TYPE...] | --platform [--reset]\n");
    return 2;
}

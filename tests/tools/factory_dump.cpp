// Shows the generated component types as their factories and instances present them.
//   factory_dump TYPE                     entries and parameter records of TYPE's factory (a
//                                         generated type, a library type of the platform or a
//                                         library component the platform does not use)
//   factory_dump --describe [TYPE...]     every type (or those named) in the line format the
//                                         platform table checks compare: target, parameters with
//                                         member types, published ports, sub-instances, entries
//   factory_dump --run TYPE [NAME=VALUE]...  constructs one, drives configure, init, reset and
//                                         terminate through its control port and prints each
//                                         component each behaviour reached
// A construction or parameter error is printed as "error: ..." with exit status 1.

#include "framework/connect/control_protocol.h"
#include "gen/platform/components.h"
#include "peripherals/security/filter_unit.h"
#include "peripherals/timers/realtime_clock_timer.h"
#include "tests/tools/platform_dump_support.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

using namespace Dorn_Kestr_Plxv8R_NMS;
using namespace platform_dump;

namespace {

const char* typeName(uint32_t t) { return t == 1 ? "string" : t == 2 ? "bool" : t == 3 ? "int" : "invalid"; }

// Types without a case of their own, strings among them, print as "text".
const char* storageName(StorageType s)
{
    switch (s) {
    case StorageType::Bool: return "bool";
    case StorageType::U8: return "uint8";
    case StorageType::U16: return "uint16";
    case StorageType::U32: return "uint32";
    case StorageType::S32: return "int32";
    case StorageType::S64: return "64-bit";
    default: return "text";
    }
}

const char* roleName(PortRole r) { return r == PortRole::Master ? "master" : r == PortRole::Slave ? "slave" : "peer"; }

// Prints one record on one line. The text members are fixed-size arrays, so each is passed to
// field with its size. A null storage leaves that column out, as listEntries wants; describe
// always passes a word.
void printRecord(const char* tag, const rezoza::ZumoParameterInfo_t& p, const char* storage)
{
    std::printf("%s 0x%08" PRIx32 " %s %s", tag, p.id, field(p.name, sizeof p.name).c_str(), typeName(p.dataType));
    if (storage)
        std::printf(" %s", storage);
    std::printf(" default %s %" PRId64 " range %" PRId64 " %" PRId64 " runtime %" PRIu32 " %s\n",
                quoted(field(p.defaultString, sizeof p.defaultString)).c_str(), p.defaultValue, p.minValue,
                p.maxValue, p.isRunTime, quoted(field(p.description, sizeof p.description)).c_str());
}

// Deleter for factory pointers: a factory is given back through release(), not delete. Held in a
// unique_ptr, it is also released when an exception leaves the function.
struct Releaser
{
    void operator()(mn::ComponentFactory* f) const { f->release(); }
};

// Library components with a factory that no platform type instantiates.
const NamedFactory unusedLibraries[] = {
    {"RealtimeClockTimer", &::RealtimeClockTimer_GetFactory},
    {"WLFilterUnit", &::WLFilterUnit_GetFactory},
};

// Prints the factory's own view without building a component, so it also works for types that have
// no generated description. Returns the exit status.
int listEntries(const std::string& type)
{
    FactoryFunction get = findFactoryFunction(type);
    // The platform's own lookup wins; this table is consulted only while get is still null.
    for (const NamedFactory& n : unusedLibraries)
        if (!get && type == n.type)
            get = n.getFactory;
    if (!get) {
        std::fprintf(stderr, "error: no component type '%s'\n", type.c_str());
        return 1;
    }
    std::unique_ptr<mn::ComponentFactory, Releaser> f(get());
    const int n = f->getEntryCount();
    for (int i = 0; i < n; ++i) {
        const mn::FactoryEntry* e = f->getEntry(static_cast<uint32_t>(i));
        const rezoza::ZumoTargetInfo_t& t = *e->targetInfo;
        std::printf("entry %s: %s (%s, version %s) %s, %" PRIu32 " parameters\n",
                    quoted(e->instancePath).c_str(), field(t.targetName, sizeof t.targetName).c_str(),
                    field(t.componentType, sizeof t.componentType).c_str(), field(t.version, sizeof t.version).c_str(),
                    quoted(field(t.description, sizeof t.description)).c_str(), e->parameterCount);
        for (uint32_t k = 0; k < e->parameterCount; ++k)
            printRecord("  param", e->parameterInfos[k], nullptr);
    }
    return 0;
}

// Prints one type from two sources: the factory's records and a component built with empty
// parameters. The factory lookup is not tested, so d must name a type that findFactoryFunction
// knows.
void describe(const ComponentDescription& d)
{
    std::printf("type %s\n", d.name);
    std::unique_ptr<mn::ComponentFactory, Releaser> f(findFactoryFunction(d.name)());
    // The empty path selects the entry of the type itself, not of a sub-instance.
    const mn::FactoryEntry* own = f->findEntry("");
    const rezoza::ZumoTargetInfo_t& t = *own->targetInfo;
    std::printf("target %s %s version %s parameters %" PRIu32 "\n",
                quoted(field(t.componentType, sizeof t.componentType)).c_str(),
                quoted(field(t.description, sizeof t.description)).c_str(), field(t.version, sizeof t.version).c_str(),
                t.numberOfParameters);
    // The instance's own records and member types; a shell is built to read its ports.
    std::unique_ptr<mn::ComponentBase> c(f->instantiate(d.name, nullptr, mn::Params()));
    auto* g = dynamic_cast<GeneratedComponent*>(c.get());
    for (uint32_t i = 0; i < own->parameterCount; ++i) {
        const rezoza::ZumoParameterInfo_t& p = own->parameterInfos[i];
        // Records are matched by id, not by position; "none" remains when the description has no
        // parameter with that id.
        const char* storage = "none";
        for (uint32_t k = 0; k < d.parameterCount; ++k)
            if (d.parameters[k].record.id == p.id)
                storage = storageName(d.parameters[k].storage);
        printRecord("param", p, storage);
    }
    for (uint32_t i = 0; i < d.portCount; ++i) {
        const PortRow& row = d.ports[i];
        for (uint32_t e = 0; e < row.elements; ++e) {
            // A port with one element keeps its bare name; one named p with 2 elements is looked
            // up as p[0] and p[1].
            std::string name = row.elements == 1 ? row.name : std::string(row.name) + "[" + std::to_string(e) + "]";
            mn::Port* published = c->lookupPort(name);
            auto* port = dynamic_cast<ProtocolPort*>(published);
            // The port published under the name must be the very object the component holds for
            // that row and element. A mismatch is reported per element and the loop goes on.
            if (!port || port != g->portObject(row.name, e)) {
                std::printf("port %s missing\n", name.c_str());
                continue;
            }
            // The row is printed once, at element 0, with its element count standing for the rest.
            if (e == 0)
                std::printf("port %s %s %s %" PRIu32 "\n", row.name, port->protocol().name, roleName(row.role),
                            row.elements);
        }
    }
    for (uint32_t k = 0; k < d.subInstanceCount; ++k)
        std::printf("sub %s\n", d.subInstances[k].name);
    const int n = f->getEntryCount();
    for (int i = 0; i < n; ++i) {
        const mn::FactoryEntry* e = f->getEntry(static_cast<uint32_t>(i));
        std::string names;
        for (uint32_t k = 0; k < e->parameterCount; ++k)
            names += (k ? "," : "") + field(e->parameterInfos[k].name, sizeof e->parameterInfos[k].name);
        // A dash stands for an empty path or name list, so that no column of the line is blank.
        std::printf("entry %s target %s count %" PRIu32 " names %s\n", e->instancePath.empty() ? "-" : e->instancePath.c_str(),
                    field(e->targetInfo->targetName, sizeof e->targetInfo->targetName).c_str(), e->parameterCount,
                    names.empty() ? "-" : names.c_str());
    }
}

// Prints every component the behaviours reach: each component's own implementation runs first,
// then this recorder, which was bound after it.
struct Visits
{
    // Each string is allocated on its own because the bound functions keep its address, which must
    // not move when the vector grows.
    std::vector<std::unique_ptr<std::string>> names;

    // Binds the recorder to a component and then, depth first, to its children. A component that
    // is not a GeneratedComponent ends the descent, so nothing below it is recorded.
    void watch(mn::ComponentBase* c)
    {
        auto* g = dynamic_cast<GeneratedComponent*>(c);
        if (!g)
            return;
        names.emplace_back(new std::string(g->getFullName()));
        std::string* name = names.back().get();
        mn::MNControlProtocol& p = g->controlPort();
        // The address of the name comes back as the first argument of each call, which is how one
        // function serves every component.
        p.configure.bindFunction(name, [](void* n, const mn::Params&) { say("configure", n); });
        p.init.bindFunction(name, [](void* n) { say("init", n); });
        p.reset.bindFunction(name, [](void* n, int) { say("reset", n); });
        p.terminate.bindFunction(name, [](void* n) { say("terminate", n); });
        for (mn::ComponentBase* child : g->children())
            watch(child);
    }
    // The name must point to a std::string, as the bindings in watch ensure.
    static void say(const char* behaviour, void* name)
    {
        std::printf("%s %s\n", behaviour, static_cast<std::string*>(name)->c_str());
    }
};

// Takes one component through its life in a fixed order: instantiate, watch, connect, configure,
// init, reset, terminate, disconnect. Returns 1 for an unknown type or a malformed assignment,
// before anything is built; later errors arrive in main as exceptions.
int run(const std::string& type, const std::vector<std::string>& assignments)
{
    FactoryFunction get = findFactoryFunction(type);
    // A factory alone is not enough: the type needs a generated description too, since the code
    // below uses the component as a GeneratedComponent.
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
    // Locals are destroyed in reverse order, so the component goes before the names its connectors
    // point to, and the factory is released last.
    std::unique_ptr<mn::ComponentFactory, Releaser> f(get());
    Visits visits; // outlives the component, whose connectors point to its names
    std::unique_ptr<mn::ComponentBase> c(f->instantiate(type, nullptr, params));
    // Must come before the first call through the driver, or the configure visits would not be
    // printed.
    visits.watch(c.get());
    // Stands in for a parent: calls made on it go through the component's "$control" port.
    mn::MNControlProtocol driver;
    driver.connect(c->findPort("$control"));
    driver.configure(params);
    auto* g = dynamic_cast<GeneratedComponent*>(c.get());
    // Read after configure and before init, so it shows the map as configure left it.
    std::printf("debug map:");
    for (const auto& e : g->zumoMap())
        std::printf(" %s", e.first.c_str());
    std::printf("\n");
    driver.init();
    driver.reset(0);
    driver.terminate();
    // Asked while the component still exists, to show whether terminate removed its adapter.
    std::printf("adapter after terminate: %s\n", g->debugAdapter() ? "kept" : "deleted");
    // Unhooks the driver while both ends are still alive.
    driver.disconnectFromPort(c->findPort("$control"));
    return 0;
}

} // namespace

// The SystemC library asks for sc_main; this driver never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

int main(int argc, char** argv)
{
    try {
        if (argc >= 2 && std::strcmp(argv[1], "--describe") == 0)
            return describeTypes(argc, argv, describe);
        // With no assignments argv + 3 equals argv + argc and the list is empty; without a TYPE
        // the usage text is printed.
        if (argc >= 3 && std::strcmp(argv[1], "--run") == 0)
            return run(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        // The dash test sends a mistyped option to the usage text and status 2 instead of looking
        // it up as a type.
        if (argc == 2 && argv[1][0] != '-')
            return listEntries(argv[1]);
    } catch (const std::exception& e) {
        // Output printed before the failure is flushed first, so it precedes the error when both
        // streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: factory_dump TYPE | --describe [TYPE...] | --run TYPE [NAME=VALUE]...\n");
    return 2;
}

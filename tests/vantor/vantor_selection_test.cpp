// Selecting instances by text, the help listing, and the canonical memory space names.
#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_memory.h"
#include "debug/vantor/vantor_selection.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace vantor::r0main;

InstanceInfo instance(uint64_t id, const std::string& name, const char* executesSoftware = nullptr)
{
    InstanceInfo i;
    i.instId = id;
    i.instName = name;
    if (executesSoftware)
        i.properties["executesSoftware"].setString(executesSoftware);
    return i;
}

const std::vector<InstanceInfo>& registry()
{
    static const std::vector<InstanceInfo> list = {
        instance(0, "framework.GlobalInstance"),
        instance(1, "framework.SimulationTime"),
        instance(7, "component.cluster0.cpu0", "true"),
        instance(8, "component.cluster0.cpu1", "1"),
        instance(9, "component.uart0"),
        instance(100, "component.cluster1.cpu0", "yes"),
        instance(101, "component.cluster1.cpu1", "maybe"),  // no boolean: not a core
        instance(102, "cluster1.cpu2", "true"),            // not a component: not a core
    };
    return list;
}

std::vector<uint64_t> ids(const std::string& selector)
{
    std::vector<uint64_t> out;
    for (const InstanceInfo& i : selectInstances(registry(), selector))
        out.push_back(i.instId);
    return out;
}

TEST(SelectionTest, SelectorsPickInPartOrderEachInstanceOnce)
{
    struct Case
    {
        const char* selector;
        std::vector<uint64_t> ids;
    } cases[] = {
        {"0x64", {100}},
        {"100", {100}},
        {"0144", {100}},
        {"100 ", {100}},
        {"1e2", {}},  // a pattern, not a number
        {"0", {0}},
        {"core,core", {7}},
        {"cores,core", {7, 8, 100}},
        {"core,cores", {7, 8, 100}},
        {"all,component.*", {0, 1, 7, 8, 9, 100, 101, 102}},
        {"components", {7, 8, 9, 100, 101}},
        {"component.cluster?.cpu[!0]", {8, 101}},
        {"9, component.cluster0.*", {9, 7, 8}},
        {"*.cpu1,,8", {8, 101}},
        {"", {}},
        {"nothing", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(c.selector), c.ids) << '"' << c.selector << '"';
}

TEST(SelectionTest, NumberWordsAreReadAsStrtoullReadsThem)
{
    // Each word read whole by strtoull with base 0 selects by id; the rest are name patterns.
    const char* words[] = {"7",   "07",  "0x7", "0X7", "+7", "-0x0", "08", "0x", "7 ", "0b111",
                           "7u",  "1e0", "",    "0x0007", "18446744073709551615", "99999999999999999999"};
    for (const char* w : words) {
        std::string word(w);
        char* end = nullptr;
        unsigned long long n = std::strtoull(word.c_str(), &end, 0);
        bool whole = !word.empty() && end == word.c_str() + word.size();
        for (const InstanceInfo& i : registry()) {
            bool expected = whole ? n == i.instId : wildcardMatch(word, i.instName);
            EXPECT_EQ(i.matchesSelector(word), expected) << '"' << word << "\" against " << i.instId;
        }
    }
}

TEST(SelectionTest, HelpListsTheSyntaxAndEveryInstance)
{
    try {
        selectInstances(registry(), "help");
        FAIL() << "help selected something";
    } catch (const VantorErrorExceptionString& e) {
        EXPECT_EQ(e.getErrorCode(), E_help_message);
        EXPECT_EQ(e.getMessage(),
                  "Syntax to select instances:\n"
                  "  - <name>         Select instance by name. Name may contain wildacrd patterns like "
                  "'component.*.cluster?.cpu[0-3]'.\n"
                  "  - <NUMERIC_ID>   Select instance by numeric instance id (0 for the global instance, 100 or 0x64 "
                  "for instance id 100).\n"
                  "  - \"core\"       Select first core (the first component instance which has property "
                  "executesSoftware=1).\n"
                  "  - \"cores\"      Select all cores (all component instances which have property "
                  "executesSoftware=1).\n"
                  "  - \"components\" All component instances (component.*).\n"
                  "  - \"all\"        Select all instances (*).\n"
                  "  - \"help\"       Print this help message and a list of all instances.\n"
                  "\n"
                  "List of instances (8 instances total):\n"
                  "    0 framework.GlobalInstance\n"
                  "    1 framework.SimulationTime\n"
                  "    7 component.cluster0.cpu0 (core)\n"
                  "    8 component.cluster0.cpu1 (core)\n"
                  "    9 component.uart0\n"
                  "  100 component.cluster1.cpu0 (core)\n"
                  "  101 component.cluster1.cpu1\n"
                  "  102 cluster1.cpu2\n");
    }
    InstanceInfo i = registry()[2];
    i.properties["n"].setU64(5);
    EXPECT_EQ(i.toString(false, true), "component.cluster0.cpu0 (core) {executesSoftware: \"true\", n: 5}");
    EXPECT_EQ(i.getProperty("n").getAsU64(), 5u);
    EXPECT_EQ(i.getProperty("none", VantorValue(uint64_t(9))).getAsU64(), 9u);
}

TEST(SelectionTest, CanonicalMemorySpaceNames)
{
    struct Case
    {
        const char* name;
        uint64_t number;
    } cases[] = {
        {"SecureMonitor", 0x1000}, {"Secure", 0x1000}, {"Normal", 0x1001}, {"Guest", 0x1001}, {"Current", 0x10FF},
        {"PhysicalMemoryRealm", 0x1204}, {"normal", ~uint64_t(0)}, {"", ~uint64_t(0)}, {"Physical", ~uint64_t(0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonicalMemorySpaceNumber(c.name), c.number) << c.name;
    std::size_t rows = 0;
    while (canonicalMemorySpaceTable[rows].name)
        ++rows;
    EXPECT_EQ(rows, 15u);
}

TEST(SelectionTest, InstancesSelectThroughTheRegistry)
{
    hob::vantor_transport hub;
    VantorInstance debugger(&hub, "debugger");
    VantorInstance cpu0(&hub, "component.cpu0");
    VantorInstance cpu1(&hub, "component.cpu1");
    cpu0.properties()["executesSoftware"].setU64(1);
    cpu1.properties()["executesSoftware"].setU64(1);
    EXPECT_EQ(debugger.selectInstance("core").instId, cpu0.getInstanceId());
    EXPECT_EQ(debugger.selectInstances("cores").size(), 2u);
    struct Refused
    {
        const char* pattern;
        const char* message;
    } refused[] = {
        {"component.gpu*", "No instance matched the pattern 'component.gpu*'"},
        {"component.cpu?", "More than one instance matched the pattern 'component.cpu?'"},
    };
    for (const Refused& r : refused) {
        try {
            debugger.selectInstance(r.pattern);
            ADD_FAILURE() << r.pattern;
        } catch (const VantorErrorExceptionString& e) {
            EXPECT_EQ(e.getErrorCode(), E_unknown_instance_name);
            EXPECT_EQ(e.getMessage(), r.message);
        }
    }

    // Event sources of the instances picked, each with its instance.
    vantortest::RegisterDevice dev(hub, "component.dev");
    std::vector<EventSourceInfo> sources = debugger.selectEventSources("all");
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].name, "REG_READ");
    EXPECT_EQ(sources[0].instanceInfo.instName, "component.dev");
    EXPECT_TRUE(debugger.selectEventSources("component.cpu*").empty());

    // Memory spaces by id, name or canonical name.
    VantorInstanceMemory& m = *cpu0.getBuilder()->getMemoryService();
    m.addMemorySpace("Secure view").canonicalMsn = 0x1000;
    m.addMemorySpace("Normal view").canonicalMsn = 0x1001;
    struct Space
    {
        const char* selector;
        uint64_t spaceId;
    } spaces[] = {{"1", 1}, {"0x0", 0}, {"Normal view", 1}, {"Normal", 1}, {"Guest", 1}, {"SecureMonitor", 0},
                  {"Host", ~uint64_t(0)}, {"2", ~uint64_t(0)}};
    for (const Space& s : spaces)
        EXPECT_EQ(debugger.selectMemorySpace(cpu0.getInstanceId(), s.selector), s.spaceId) << s.selector;
}

TEST(SelectionTest, ResourcesReadAndWrittenAsText)
{
    hob::vantor_transport hub;
    VantorInstance debugger(&hub, "debugger");
    VantorInstance dev(&hub, "component.dev");
    struct Regs
    {
        uint64_t ctrl = 0xFF;
        VantorErrorCode read(const ResourceInfo& info, ResourceReadResult& r)
        {
            if (info.name == "BROKEN") {
                r.error.push_back(info.rscId);
                r.error.push_back(uint64_t(E_error_reading_resource));
                r.data.push_back(0);
                return E_ok;
            }
            r.data.push_back(ctrl);
            return E_ok;
        }
        VantorErrorCode write(const ResourceInfo& info, const ResourceWriteValue& v)
        {
            if (info.name == "BROKEN")
                return E_error_writing_resource;
            ctrl = v.data[0];
            return E_ok;
        }
    } regs;
    VantorInstanceResource& s = *dev.getBuilder()->getResourceService();
    s.beginResourceGroup("Registers", "", 0);
    for (const char* name : {"CTRL", "BROKEN"}) {
        auto& e = s.addResource("numericSigned", name, "");
        e.info.bitWidth = 8;
        e.readDelegate = VantorInstanceResource::ReadDelegate::fromMember<Regs, &Regs::read>(&regs);
        e.writeDelegate = VantorInstanceResource::WriteDelegate::fromMember<Regs, &Regs::write>(&regs);
    }
    const ResourceInfo ctrl = s.entry(0).info, broken = s.entry(1).info;
    EXPECT_EQ(debugger.readResourceText(dev.getInstanceId(), ctrl), "-0x1");
    debugger.writeResourceText(dev.getInstanceId(), ctrl, "-2");
    EXPECT_EQ(regs.ctrl, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(debugger.readResourceText(dev.getInstanceId(), ctrl), "-0x2");
    EXPECT_EQ(debugger.readResourceText(dev.getInstanceId(), broken), "E_error_reading_resource");
    try {
        debugger.writeResourceText(dev.getInstanceId(), broken, "1");
        ADD_FAILURE() << "the failed write went unnoticed";
    } catch (const VantorErrorExceptionString& e) {
        EXPECT_EQ(e.getErrorCode(), E_error_writing_resource);
        EXPECT_EQ(e.getMessage(), "resource_write() succeeded but returned an error result for the written resource");
    }
    ResourceInfo missing = ctrl;
    missing.rscId = 9;
    EXPECT_THROW(debugger.readResourceText(dev.getInstanceId(), missing), VantorErrorExceptionString);
}

} // namespace

// The factories of the generated types: lazy entry lists, shared records, publication with a
// prefix and through parameter filters, and the records kept for filtered entries.
#include "gen/platform/components.h"
#include "gen/platform/protocol_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

struct Releaser
{
    void operator()(mn::ComponentFactory* f) const { f->release(); }
};
using Factory = std::unique_ptr<mn::ComponentFactory, Releaser>;

std::vector<std::string> paths(mn::ComponentFactory& f)
{
    std::vector<std::string> out;
    for (int i = 0; i < f.getEntryCount(); ++i)
        out.push_back(f.getEntry(static_cast<uint32_t>(i))->instancePath);
    return out;
}

std::vector<std::string> names(const mn::FactoryEntry& e)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < e.parameterCount; ++i)
        out.push_back(e.parameterInfos[i].name);
    return out;
}

TEST(GeneratedFactory, EntryListIsBuiltOnceOnFirstQuery)
{
    Factory a(ClockTimerThread_GetFactory());
    Factory b(ClockTimerThread_GetFactory());
    EXPECT_NE(a.get(), b.get());
    auto* ga = static_cast<GeneratedComponentFactory*>(a.get());
    std::unique_ptr<mn::ComponentBase> c(a->instantiate("t", nullptr, {}));
    EXPECT_NE(dynamic_cast<Component_ClockTimerThread*>(c.get()), nullptr);
    EXPECT_FALSE(ga->built());
    EXPECT_EQ(paths(*a), (std::vector<std::string>{"", "timer", "timer.thread", "timer.thread_event"}));
    EXPECT_TRUE(ga->built());
    const mn::FactoryEntry* first = a->getEntry(0);
    EXPECT_EQ(a->getEntryCount(), 4); // a second query does not rebuild: the same entries
    EXPECT_EQ(a->getEntry(0), first);
    EXPECT_EQ(a->getEntry(4), nullptr);
    EXPECT_EQ(a->getEntry(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(a->findEntry(""), first);
    EXPECT_EQ(a->findEntry("timer.thread")->targetInfo->targetName, std::string("SchedulerThread"));
    EXPECT_EQ(a->findEntry("timer.threa"), nullptr);
    EXPECT_EQ(a->findEntry("nothing"), nullptr);
    // Two factory objects of one type share the records; releasing one leaves the other usable.
    EXPECT_EQ(b->getEntry(0)->targetInfo, first->targetInfo);
    EXPECT_EQ(b->getEntry(1)->targetInfo, a->getEntry(1)->targetInfo);
    a.reset();
    EXPECT_EQ(b->getEntryCount(), 4);
}

// A path looked up before the list is built is found as the list would hold it: one with an
// empty part (a setting's "bp.uart0..out_file", "bp..dram_size") names no entry, before the list
// is built and after.
TEST(GeneratedFactory, PathsWithAnEmptyPartNameNoEntry)
{
    const char* const missing[] = {"timer.", "timer..thread", "timer.thread.", ".timer", "timer.thread..",
                                   "timer.thread_event."};
    Factory a(ClockTimerThread_GetFactory());
    auto* ga = static_cast<GeneratedComponentFactory*>(a.get());
    for (const char* path : missing)
        EXPECT_EQ(a->findEntry(path), nullptr) << path;
    ASSERT_NE(a->findEntry("timer.thread"), nullptr);
    EXPECT_FALSE(ga->built());
    EXPECT_EQ(a->getEntryCount(), 4);
    for (const char* path : missing)
        EXPECT_EQ(a->findEntry(path), nullptr) << path;
    Factory top(Dorn_Kestr_Plxv8R_GetFactory());
    EXPECT_NE(top->findEntry("bp.ku101_uart0"), nullptr);
    for (const char* path : {"bp.", "bp.ku101_uart0.", "bp..ku101_uart0", "bp.ku101_uart0..clk_divider"})
        EXPECT_EQ(top->findEntry(path), nullptr) << path;
}

TEST(GeneratedFactory, TargetRecordsAndLeafTypes)
{
    Factory gate(OrGate_GetFactory());
    ASSERT_EQ(gate->getEntryCount(), 1);
    const mn::FactoryEntry* e = gate->getEntry(0);
    EXPECT_EQ(e->parameterCount, 0u);
    EXPECT_EQ(e->targetInfo->numberOfParameters, 0u);
    EXPECT_EQ(e->extra, nullptr);
    EXPECT_STREQ(e->targetInfo->targetName, "OrGate");
    EXPECT_STREQ(e->targetInfo->componentType, "Signals");
    EXPECT_STREQ(e->targetInfo->description, "Or Gate");
    EXPECT_STREQ(e->targetInfo->version, "11.28.23");
    EXPECT_STREQ(e->targetInfo->instanceName, "");
    EXPECT_EQ(e->targetInfo->id, 0u);
    Factory top(Dorn_Kestr_Plxv8R_GetFactory());
    EXPECT_STREQ(top->findEntry("")->targetInfo->version, "unreleased");
    Factory labeller(Labeller_GetFactory());
    const rezoza::ZumoParameterInfo_t& label = labeller->findEntry("")->parameterInfos[0];
    EXPECT_STREQ(labeller->findEntry("")->targetInfo->description, "");
    EXPECT_STREQ(label.name, "label");
    EXPECT_EQ(label.minValue, 0);
    EXPECT_EQ(label.maxValue, 65535);
    EXPECT_STREQ(label.defaultString, "0");
    Factory lattice(Lattice4_GetFactory());
    ASSERT_EQ(lattice->getEntryCount(), 1);
    ASSERT_EQ(lattice->getEntry(0)->parameterCount, 10u);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(lattice->getEntry(0)->parameterInfos[i].isRunTime, i == 0 ? 1u : 0u) << i;
    EXPECT_STREQ(lattice->getEntry(0)->parameterInfos[0].name, "cache_state_modelled");
    // Texts kept as given, including the long ones.
    Factory uart(KU101_Uart_GetFactory());
    const mn::FactoryEntry* u = uart->findEntry("");
    EXPECT_STREQ(u->parameterInfos[11].description,
                 "Enable DC4 commands (try echo -e \"help\\024\" in a Linux shell in a serial console)");
    EXPECT_STREQ(u->parameterInfos[14].description,
                 "Start/stop token for any ToggleXolt source. Argument uses the JSON format:\n"
                 "[{ \"start\": \"START-TOKEN\", \"stop\": \"STOP-TOKEN\" }]\n"
                 "where 'START-TOKEN/END-TOKEN' are the corresponding start/stop tokens for toggling the trace "
                 "plugins. Note that '\\n' will be ignored if at start or end of the token. \n"
                 "For additional information, use 'help' as the value of this parameter.");
    Factory power(Base_PowerController_GetFactory());
    const rezoza::ZumoParameterInfo_t& mask = power->findEntry("")->parameterInfos[2];
    EXPECT_STREQ(mask.defaultString, "0xffffFFFFffffFFFF");
    EXPECT_EQ(mask.defaultValue, -1);
}

// Composites list their own entry, then each sub-instance's under its name in declaration order;
// a filter hides or replaces records of the published entries only.
TEST(GeneratedFactory, CompositesPublishThroughTheirFilters)
{
    Factory timer(KN801_Timer_GetFactory());
    EXPECT_EQ(paths(*timer), (std::vector<std::string>{"", "clk_div1", "clk_div0", "counter0", "counter1"}));
    EXPECT_EQ(names(*timer->findEntry("clk_div1")), (std::vector<std::string>{"mul", "div"}));
    Factory clcd(KL501_CLCD_GetFactory());
    EXPECT_EQ(paths(*clcd), (std::vector<std::string>{"", "kl50x_clcd", "kl50x_clcd.timer", "kl50x_clcd.timer.timer",
                                                      "kl50x_clcd.timer.timer.thread",
                                                      "kl50x_clcd.timer.timer.thread_event"}));
    const mn::FactoryEntry* core = clcd->findEntry("kl50x_clcd");
    EXPECT_EQ(core->parameterCount, 0u);
    EXPECT_EQ(core->parameterInfos, nullptr);
    EXPECT_EQ(core->targetInfo->numberOfParameters, 0u);
    EXPECT_STREQ(core->targetInfo->targetName, "KL50x_CLCD");
    // The core's own factory still lists its three parameters.
    Factory coreFactory(KL50x_CLCD_GetFactory());
    EXPECT_EQ(coreFactory->findEntry("")->parameterCount, 3u);
    EXPECT_EQ(coreFactory->findEntry("")->targetInfo->numberOfParameters, 3u);
    Factory rec(VisEventRecorder_GetFactory());
    EXPECT_EQ(names(*rec->findEntry("playbackDivider")), (std::vector<std::string>{"div"}));
    EXPECT_EQ(names(*rec->findEntry("recordingDivider")), (std::vector<std::string>{"div"}));
    Factory regs(LatticeRegisters_GetFactory());
    EXPECT_EQ(paths(*regs), (std::vector<std::string>{"", "clocktimer", "clocktimer.timer", "clocktimer.timer.thread",
                                                      "clocktimer.timer.thread_event", "clockdivider"}));
}

// Publication by hand, as an outside caller would: include-own, empty filters, published
// replacements that keep the sub-instance's id and name, and the other factory left unchanged.
TEST(GeneratedFactory, PublicationOperations)
{
    Factory vis(VisEventRecorder_GetFactory());
    Factory timer(ClockTimerThread_GetFactory());
    auto* host = static_cast<GeneratedComponentFactory*>(vis.get());
    host->publish(timer.get(), "t", false);
    std::vector<std::string> p = paths(*vis);
    EXPECT_EQ(std::vector<std::string>(p.end() - 3, p.end()),
              (std::vector<std::string>{"t.timer", "t.timer.thread", "t.timer.thread_event"}));

    Factory rec(VisEventRecorder_GetFactory());
    const mn::FactoryEntry* own = rec->findEntry("");
    const rezoza::ZumoTargetInfo_t* ownTarget = own->targetInfo;
    const FilterRow rows[] = {
        {0x100000FC, "verbose", 3, "shown", 1, 0, 3, 2, "2"},
        {0x900000F9, "recordingFileName", 1, "hidden", 0, INT64_MIN, INT64_MAX, 0, ""},
    };
    const FilterTable table = {"ParameterFilter_r_of_VisEventRecorder_to_Test", rows, 2};
    GeneratedParameterFilter filter(table);
    const FilterTable none = {"ParameterFilter_n_of_VisEventRecorder_to_Test", nullptr, 0};
    GeneratedParameterFilter empty(none);
    Factory a(OrGate_GetFactory());
    auto* ga = static_cast<GeneratedComponentFactory*>(a.get());
    ga->publishFiltered(rec.get(), "plain", true, &empty);
    ga->publishFiltered(rec.get(), "r", true, &filter);
    const mn::FactoryEntry* plain = a->findEntry("plain");
    EXPECT_EQ(plain->targetInfo, ownTarget);
    EXPECT_EQ(plain->parameterInfos, own->parameterInfos);
    const mn::FactoryEntry* r = a->findEntry("r");
    EXPECT_EQ(names(*r), (std::vector<std::string>{"playbackFileName", "recordingTimeBase", "verbose",
                                                   "checkInstructionCount"}));
    EXPECT_EQ(r->targetInfo->numberOfParameters, 4u);
    const rezoza::ZumoParameterInfo_t& verbose = r->parameterInfos[2];
    EXPECT_EQ(verbose.id, 0x100000FCu);
    EXPECT_STREQ(verbose.description, "shown");
    EXPECT_EQ(verbose.maxValue, 3);
    EXPECT_EQ(verbose.defaultValue, 2);
    // The sub-factory's own records are untouched.
    EXPECT_EQ(rec->findEntry("")->parameterCount, 5u);
    EXPECT_EQ(ownTarget->numberOfParameters, 5u);
    EXPECT_STREQ(own->parameterInfos[3].description, "enable verbose messages (1=normal, 2=even more)");
}

// Filtered records are made once per process: the same records through the same filter again
// are shared, whichever factory object publishes them.
TEST(GeneratedFactory, FilteredRecordsAreMadeOnceAndShared)
{
    Factory first(VisEventRecorder_GetFactory());
    ASSERT_GT(first->getEntryCount(), 0);
    Factory clcd(KL501_CLCD_GetFactory());
    ASSERT_GT(clcd->getEntryCount(), 0);
    const size_t kept = keptFilteredRecordSets();
    for (int i = 0; i < 20; ++i) {
        Factory again(VisEventRecorder_GetFactory());
        EXPECT_EQ(again->getEntryCount(), first->getEntryCount());
        EXPECT_EQ(again->findEntry("playbackDivider")->parameterInfos,
                  first->findEntry("playbackDivider")->parameterInfos);
        EXPECT_EQ(again->findEntry("playbackDivider")->targetInfo, first->findEntry("playbackDivider")->targetInfo);
        Factory clcdAgain(KL501_CLCD_GetFactory());
        EXPECT_EQ(clcdAgain->getEntryCount(), clcd->getEntryCount());
    }
    EXPECT_EQ(keptFilteredRecordSets(), kept);
}

// A path looked up before the list is built (as a -C setting is) finds what the built list
// holds: the same target and the same parameter records, field by field, for every path of every
// generated type, filtered ones included; paths the list lacks are found by neither. The lookups
// leave the list unbuilt.
TEST(GeneratedFactory, OnePathFoundWithoutTheListAsTheListHoldsIt)
{
    size_t paths = 0;
    for (const NamedFactory* f = generatedFactories(); f->type; ++f) {
        SCOPED_TRACE(f->type);
        Factory list(f->getFactory());
        Factory lookup(f->getFactory());
        std::vector<std::string> wanted;
        for (int i = 0; i < list->getEntryCount(); ++i) {
            const std::string path = list->getEntry(static_cast<uint32_t>(i))->instancePath;
            wanted.push_back(path);
            wanted.push_back(path + "x");
            wanted.push_back(path.empty() ? "nothing" : path + ".nothing");
            if (path.find('.') != std::string::npos)
                wanted.push_back(path.substr(0, path.rfind('.')) + "x" + path.substr(path.rfind('.')));
        }
        for (const std::string& path : wanted) {
            SCOPED_TRACE("'" + path + "'");
            const mn::FactoryEntry* want = list->findEntry(path);
            const mn::FactoryEntry* got = lookup->findEntry(path);
            ASSERT_EQ(got == nullptr, want == nullptr);
            if (!want)
                continue;
            ++paths;
            EXPECT_EQ(got->instancePath, want->instancePath);
            ASSERT_NE(got->targetInfo, nullptr);
            EXPECT_STREQ(got->targetInfo->targetName, want->targetInfo->targetName);
            EXPECT_EQ(got->targetInfo->numberOfParameters, want->targetInfo->numberOfParameters);
            ASSERT_EQ(got->parameterCount, want->parameterCount);
            // Filtered records are kept once per process: the lookup shares the list's.
            EXPECT_EQ(got->parameterInfos, want->parameterInfos);
            EXPECT_EQ(got->targetInfo, want->targetInfo);
            for (uint32_t p = 0; p < want->parameterCount; ++p) {
                const rezoza::ZumoParameterInfo_t &a = got->parameterInfos[p], &b = want->parameterInfos[p];
                EXPECT_STREQ(a.name, b.name);
                EXPECT_STREQ(a.description, b.description);
                EXPECT_STREQ(a.defaultString, b.defaultString) << a.name;
                EXPECT_EQ(a.id, b.id) << a.name;
                EXPECT_EQ(a.dataType, b.dataType) << a.name;
                EXPECT_EQ(a.isRunTime, b.isRunTime) << a.name;
                EXPECT_EQ(a.defaultValue, b.defaultValue) << a.name;
                EXPECT_EQ(a.minValue, b.minValue) << a.name;
                EXPECT_EQ(a.maxValue, b.maxValue) << a.name;
            }
            // Asked again: the same entry, not a new one.
            EXPECT_EQ(lookup->findEntry(path), got);
        }
        EXPECT_FALSE(static_cast<GeneratedComponentFactory*>(lookup.get())->built());
    }
    // Not vacuous: the top alone lists hundreds of instances.
    EXPECT_GT(paths, 300u);
}

// Every type and protocol name a build asks for is found as a walk of its tables finds it (the
// first row of a name), and a name no table holds is not.
TEST(GeneratedFactory, TypeAndProtocolNamesFoundAsTheTablesList)
{
    size_t types = 0;
    for (const NamedFactory* table : {generatedFactories(), libraryFactories()})
        for (const NamedFactory* t = table; t->type; ++t, ++types) {
            FactoryFunction first = nullptr;
            for (const NamedFactory* u : {generatedFactories(), libraryFactories()})
                for (; u->type && !first; ++u)
                    if (std::strcmp(u->type, t->type) == 0)
                        first = u->getFactory;
            EXPECT_EQ(findFactoryFunction(t->type), first) << t->type;
        }
    EXPECT_GT(types, 60u);
    size_t protocols = 0;
    for (const ProtocolInfo* const* p = allProtocols(); *p; ++p, ++protocols) {
        const ProtocolInfo* first = nullptr;
        for (const ProtocolInfo* const* q = allProtocols(); *q && !first; ++q)
            if (std::strcmp((*q)->name, (*p)->name) == 0)
                first = *q;
        EXPECT_EQ(findProtocol((*p)->name), first) << (*p)->name;
    }
    EXPECT_GT(protocols, 10u);
    for (const char* unknown : {"", "OrGat", "OrGateX", "orgate", "Signal ", "Plxv8RMPCT.cpu0"}) {
        EXPECT_EQ(findFactoryFunction(unknown), nullptr) << unknown;
        EXPECT_EQ(findProtocol(unknown), nullptr) << unknown;
    }
}

} // namespace

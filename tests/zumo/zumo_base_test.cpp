// A debug adapter as a debugger and a trace plug-in find it: its fixed lists, the
// interfaces it offers, its embedded trace registry, its forwarder and the error text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "debug/zumo/zumo_base.h"
#include "trace/event_source.h"
#include "zumo_test_support.h"

namespace {

using namespace rezoza;

// Every field the adapter's code sets comes back in the record a debugger gets: texts cut to
// the field's 1023 bytes and zero-filled behind, a null text empty, the numbers as set.
TEST(ZumoAdapter, FeaturesSetByTheAdapterComeBackFieldByField)
{
    mn::ZumoBase adapter("top.core", nullptr);
    const std::string longText(1500, 'r');
    mn::KeptTargetFeatures& k = adapter.features();
    k.targetName = "Core";
    k.targetVersion = nullptr;
    k.canonicalRegisterDescription = longText.c_str();
    k.canonicalMemoryDescription = "mem";
    k.nrBreakpointsAvailable = 7;
    k.fOverlaySupportAvailable = 1;
    k.fProfilingAvailable = 1;
    k.nrExceptions = 3;
    k.nrPipeStages = 5;
    k.nPCRegNum = 32;
    k.handledBreakpoints = 0x1F;
    k.nrOfHWThreads = 2;
    k.nExtendedTargetFeaturesRegNumValid = 1;
    k.nExtendedTargetFeaturesRegNum = 9;
    k.canCompleteMultipleInstructionsPerCycle = 1;
    ZumoTargetFeatures_t f;
    std::memset(&f, 0xA5, sizeof f);
    ASSERT_EQ(adapter.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
    EXPECT_STREQ(f.targetName, "Core");
    EXPECT_STREQ(f.targetVersion, "");
    EXPECT_EQ(std::string(f.canonicalRegisterDescription), longText.substr(0, ZUMO_TEXT_LENGTH - 1));
    EXPECT_STREQ(f.canonicalMemoryDescription, "mem");
    for (const char* field : {f.targetName, f.targetVersion, f.canonicalMemoryDescription})
        for (size_t i = std::strlen(field); i < ZUMO_TEXT_LENGTH; ++i)
            ASSERT_EQ(field[i], 0) << i;
    EXPECT_EQ(f.nrBreakpointsAvailable, 7u);
    EXPECT_EQ(f.fOverlaySupportAvailable, 1u);
    EXPECT_EQ(f.fProfilingAvailable, 1u);
    EXPECT_EQ(f.nrResetLevels, 1u);
    EXPECT_EQ(f.nrExecModes, 6u);
    EXPECT_EQ(f.nrExceptions, 3u);
    EXPECT_EQ(f.nrMemSpaces, 0u);
    EXPECT_EQ(f.nrRegisterGroups, 0u);
    EXPECT_EQ(f.nrPipeStages, 5u);
    EXPECT_EQ(f.nPCRegNum, 32u);
    EXPECT_EQ(f.handledBreakpoints, 0x1Fu);
    EXPECT_EQ(f.nrOfHWThreads, 2u);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNumValid, 1u);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, 9u);
    EXPECT_EQ(f.canCompleteMultipleInstructionsPerCycle, 1u);

    mn::ZumoBase fresh("top.other", nullptr);
    ASSERT_EQ(fresh.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNumValid, 0u);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(f.nrBreakpointsAvailable, 0u);
    EXPECT_EQ(f.canonicalRegisterDescription[0], 0);
}

TEST(ZumoAdapter, NewAdapterPublishesItsModesResetLevelAndFeatures)
{
    mn::ZumoBase adapter("top.uart", nullptr);
    ZumoTargetFeatures_t f;
    ASSERT_EQ(adapter.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
    EXPECT_STREQ(f.targetName, "Zumo");
    EXPECT_STREQ(f.targetVersion, "1.0");
    EXPECT_EQ(f.nrExecModes, 6u);
    EXPECT_EQ(f.nrResetLevels, 1u);
    EXPECT_EQ(f.nPCRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(adapter.ZumoXfaceGetFeatures(nullptr), ZUMO_STATUS_IllegalArgument);

    ZumoExecMode_t modes[10];
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoExecGetModes(0, 10, &n, modes), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 6u);
    const char* names[] = {"Stop", "Run", "Bpt", "Error", "HighLevelStep", "ResetDone"};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(modes[i].number, i);
        EXPECT_STREQ(modes[i].name, names[i]);
    }
    ASSERT_EQ(adapter.ZumoExecGetModes(4, 10, &n, modes), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(modes[0].name, "HighLevelStep");
    ZumoResetLevel_t levels[2];
    ASSERT_EQ(adapter.ZumoExecGetResetLevels(0, 2, &n, levels), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_STREQ(levels[0].name, "Hard reset");
    EXPECT_EQ(adapter.ZumoExecGetModes(0, 1, nullptr, modes), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoExecReset(1), ZUMO_STATUS_ArgNotSupported);
    EXPECT_EQ(adapter.ZumoExecSetMode(ZUMO_EXECMODE_HighLevelStep), ZUMO_STATUS_ArgNotSupported);
    EXPECT_EQ(adapter.reservedOperation(), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(adapter.ZumoGetPC(), 0u);
}

TEST(ZumoAdapter, OffersItsInterfacesAndWarnsOfTooNewTraceRevisions)
{
    mn::ZumoBase adapter("top.uart", nullptr);
    uint32_t rev = 99;
    EXPECT_EQ(adapter.ObtainInterface("rezoza.Zumo2", 0, &rev), static_cast<CAInterface*>(&adapter));
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(adapter.ObtainInterface("rezoza.CAInterfaceRegistry", 0, nullptr),
              static_cast<CAInterface*>(&adapter.getInterfaceRegistry()));
    EXPECT_EQ(adapter.ObtainInterface("ComponentTraceInterface1", 2, &rev),
              static_cast<CAInterface*>(&adapter.getComponentTrace()));
    EXPECT_EQ(rev, 2u);
    EXPECT_EQ(adapter.ObtainInterface("mn.ComponentTrace", 0, nullptr),
              static_cast<CAInterface*>(&adapter.getComponentTrace()));
    CAInterface* forwarder = adapter.ObtainInterface("rezoza.SZumo2", 0, nullptr);
    ASSERT_NE(forwarder, nullptr);
    EXPECT_NE(forwarder, static_cast<CAInterface*>(&adapter));
    // The forwarder hands out the adapter itself.
    EXPECT_EQ(forwarder->ObtainInterface("rezoza.Zumo2", 0, nullptr), static_cast<CAInterface*>(&adapter));

    struct Case
    {
        const char* name;
        uint32_t rev;
        const char* message;
    };
    const Case cases[] = {
        {"ComponentTraceInterface1", 3,
         "Error: Newer revision '3' of interface 'ComponentTraceInterface1' requested than available (2).\n"
         "You need a newer release of the model to work with this trace plugin.\n"},
        {"SystemTraceInterface1", 1,
         "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
         "You need a newer release of the model to work with this trace plugin.\n"},
        {"SystemTraceInterface1", 0, ""},
        {"no.such", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(adapter.ObtainInterface(c.name, c.rev, nullptr), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST(ZumoAdapter, TraceSourcesAreNamedAfterTheAdapter)
{
    unsetenv("KY_TRACE_BYPASS");
    mn::ZumoBase named("top.timer0", nullptr);
    mn::ComponentTrace* trace =
        static_cast<mn::ComponentTrace*>(named.ObtainInterface("mn.ComponentTrace", 0, nullptr));
    mn::EventSource<uint32_t> tick("tick", "");
    trace->addTraceSource(&tick);
    EXPECT_EQ(tick.fullName(), "top.timer0.tick");
    EXPECT_STREQ(trace->GetTargetName(), "Zumo");
    EXPECT_STREQ(trace->GetTargetVersion(), "1.0");

    mn::ZumoBase anonymous;
    mn::EventSource<> t("t", "");
    anonymous.getComponentTrace().addTraceSource(&t);
    EXPECT_EQ(t.fullName(), "<UNKNOWN Zumo>.t");
}

TEST(ZumoAdapter, ErrorTextIsHandedOutOnce)
{
    mn::ZumoBase adapter("a", nullptr);
    adapter.setLastError("0123456789abcdef");
    char buf[12];
    std::memset(buf, 'x', sizeof buf);
    uint32_t n = 0;
    // Cut to leave room for the terminator, so a reader of C texts never runs past the buffer.
    ASSERT_EQ(adapter.ZumoXfaceGetError(10, &n, buf), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(std::string(buf, 10), std::string("012345678") + '\0');
    EXPECT_EQ(buf[10], 'x'); // nothing written past the given length
    ASSERT_EQ(adapter.ZumoXfaceGetError(10, &n, buf), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::string(buf, 10), std::string(10, '\0'));
    EXPECT_EQ(adapter.ZumoXfaceGetError(10, nullptr, buf), ZUMO_STATUS_IllegalArgument);
}

TEST(ZumoAdapter, ForwarderReducesExecutionControl)
{
    mn::ZumoBase adapter("a", nullptr);
    Zumo* s = static_cast<Zumo*>(adapter.ObtainInterface("rezoza.SZumo2", 0, nullptr));
    zumo_test::RecordingCallback client("c");
    EXPECT_EQ(s->ZumoExecStop(), ZUMO_STATUS_OK);
    EXPECT_EQ(s->ZumoExecContinue(), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(s->ZumoXfaceAddCallback(&client, zumo_test::allFlags().data()), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(adapter.getCallbackObj().registrationCount(), 0u);
    EXPECT_EQ(s->ZumoXfaceBypass(3, "abc", 0, nullptr), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(s->ZumoGetDisassembler(), nullptr);
    ZumoTargetFeatures_t f;
    EXPECT_EQ(s->ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
    EXPECT_STREQ(f.targetName, "Zumo");

    ZumoAllUnsupported none;
    bool untouched = false;
    EXPECT_EQ(none.ZumoGetPC(&untouched), 0u);
    EXPECT_FALSE(untouched);
    ZumoAddress_t zero = none.ZumoVirtualToPhysical(ZumoAddress_t{5, {6, 7}});
    EXPECT_EQ(zero.overlay, 0u);
    EXPECT_EQ(zero.location.spaceId, 0u);
    EXPECT_EQ(zero.location.addr, 0u);
}

class Registry : public mn::ComponentRegistry
{
public:
    CAInterface* ObtainInterface(const char* n, uint32_t, uint32_t*) override
    {
        return std::string(n) == IFNAME() ? this : nullptr;
    }
    CAInterface* findComponent(const char* name) override
    {
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, CAInterface* c) override { entries[name] = c; }
    void unregisterComponent(const char* name) override { entries.erase(name); }
    void visitComponents(ComponentListVisitor*) override {}
    std::map<std::string, CAInterface*> entries;
};

TEST(ZumoAdapter, NamedComponentInterfaceLookup)
{
    Registry registry;
    mn::ZumoBase scheduler("scheduler", nullptr);
    registry.registerComponent("scheduler", &scheduler);
    mn::ZumoBase unrelated("x", nullptr);
    struct Case
    {
        CAInterface* registry;
        const char* component;
        const char* ifName;
        const char* error; // null: found
    };
    const Case cases[] = {
        {&registry, "scheduler", "rezoza.Zumo2", nullptr},
        {nullptr, "scheduler", "rezoza.Zumo2", "componentRegistryInterface pointer may not be NULL"},
        {&registry, nullptr, "rezoza.Zumo2", "componentName pointer may not be NULL"},
        {&registry, "scheduler", nullptr, "ifName pointer may not be NULL"},
        {&unrelated, "scheduler", "rezoza.Zumo2", "ComponentRegistry interface not found"},
        {&registry, "nobody", "rezoza.Zumo2", "component not found in component registry"},
        {&registry, "scheduler", "mn.SchedulerInterfaceForComponents", "interface not found"},
    };
    for (const Case& c : cases) {
        const char* error = "unchanged";
        CAInterface* i = mn::getComponentInterface(c.registry, c.component, c.ifName, 0, nullptr, &error);
        if (c.error) {
            EXPECT_EQ(i, nullptr);
            EXPECT_STREQ(error, c.error);
        } else {
            EXPECT_EQ(i, static_cast<CAInterface*>(&scheduler));
            EXPECT_STREQ(error, "unchanged");
        }
    }
    EXPECT_EQ(mn::getComponentInterface(&registry, nullptr, "x", 0, nullptr, nullptr), nullptr);
}

} // namespace

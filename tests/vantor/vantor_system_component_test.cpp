/*
 * Checks how a component is published as a named instance and how its parameters become resources
 * that a client can read. The tests build components on the context from
 * hob_get_simulation_context(); two of them then hand over parameters, once as a plain list and
 * once as a description object, and inspect the entries held by the resource service. Instance
 * names must be unique among the live components, which one test provokes on purpose. The list
 * test also reads a value through a second instance, so it covers the path from the client call to
 * the component's delegate.
 */
#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_system_component.h"
#include "framework/component/zumo_target_info.h"
#include "framework/component/simulation_context.h"
#include "outside/hobframework/hob.h"

#include <gtest/gtest.h>

namespace {

using namespace vantor::r0main;

// Answers a read with the resource's own subRscId instead of a stored value, so the data in the
// reply shows which parameter the delegate was asked for.
VantorErrorCode readParam(void*, const ResourceInfo& info, ResourceReadResult& r)
{
    r.data.push_back(info.subRscId);
    return E_ok;
}

TEST(SystemComponentTest, InstanceNamedAfterTheComponentAndPublishedInProcess)
{
    mn::SimulationContext* ctx = hob::hob_get_simulation_context();
    mn::VantorSystemComponent timer(ctx, "timer0", "MemoryMappedGenericTimer");
    EXPECT_EQ(timer.instance().getInstanceName(), "component.timer0");
    EXPECT_EQ(timer.instance().properties()["componentName"].getAsString(), "MemoryMappedGenericTimer");
    ASSERT_EQ(timer.instance().cppInterfaces().count("VantorSystemComponent"), 1u);
    // The published pointer is the component's own address as an integer, so it is of use only
    // within this process and while the component lives.
    EXPECT_EQ(timer.instance().cppInterfaces().at("VantorSystemComponent").pointer,
              uint64_t(reinterpret_cast<uintptr_t>(&timer)));
    EXPECT_TRUE(timer.registerEventsPending());

    mn::VantorSystemComponent untyped(ctx, "timer1", "");
    EXPECT_EQ(untyped.instance().properties().count("componentName"), 0u);
    // untyped still holds component.timer1 here, so the second registration of that name must fail
    // in the constructor.
    EXPECT_THROW(mn::VantorSystemComponent(ctx, "timer1", ""), VantorErrorExceptionString);
    try {
        // A null context leaves no transport to register on. The constructor throws, so no
        // unregistered component comes into being.
        mn::VantorSystemComponent none(nullptr, "x", "");
        FAIL() << "no exception";
    } catch (const VantorErrorExceptionString& e) {
        EXPECT_EQ(e.getErrorCode(), E_not_connected);
        EXPECT_EQ(e.getMessage(), "Failed to register instance 'component.x' (no connection interface).");
    }

    timer.finalizeRegisterEvents();
    EXPECT_FALSE(timer.registerEventsPending());
}

TEST(SystemComponentTest, ParametersBecomeResourcesOfTheParametersGroup)
{
    mn::SimulationContext* ctx = hob::hob_get_simulation_context();
    mn::VantorSystemComponent flash(ctx, "flash", "Flash");
    // An empty list makes no group and leaves the parameters pending, so the later call can still
    // supply them.
    flash.addParameterResources({}, {}, {});
    EXPECT_TRUE(flash.parametersPending());
    EXPECT_EQ(flash.builder().getResourceService()->groups().size(), 0u);

    using P = mn::VantorSystemComponent::Parameter;
    // The number after each ZumoParameterInfo_t becomes the subRscId and is separate from the id
    // inside it: count has id 1 but subRscId 7. The entry of type 9 gets no resource, hence three
    // resources from four entries.
    std::vector<P> params = {
        P{rezoza::ZumoParameterInfo_t(1, "count", rezoza::ZUMO_PARAM_INT, "A count.", 1, -1, 5, 2, ""), 7},
        P{rezoza::ZumoParameterInfo_t(2, "enable", rezoza::ZUMO_PARAM_BOOL, "", 0, 0, 1, 1, ""), ~uint64_t(0)},
        P{rezoza::ZumoParameterInfo_t(3, "file", rezoza::ZUMO_PARAM_STRING, "", 1, 0, 0, 0, "a.bin"), 9},
        P{rezoza::ZumoParameterInfo_t(4, "odd", 9, "", 1, 0, 0, 0, ""), 10},
    };
    flash.addParameterResources(params, VantorInstanceResource::ReadDelegate(nullptr, &readParam), {});
    EXPECT_FALSE(flash.parametersPending());
    VantorInstanceResource& s = *flash.builder().getResourceService();
    ASSERT_EQ(s.resourceCount(), 3u);
    EXPECT_EQ(s.groups()[0].name, "Parameters");
    EXPECT_EQ(s.groups()[0].description, "Group containing parameters of this component.");

    const ResourceInfo& count = s.entry(0).info;
    EXPECT_EQ(count.type, "numericSigned");
    EXPECT_EQ(count.bitWidth, 64u);
    // Limits are kept as unsigned 64-bit words, so the minimum -1 shows up as all ones; the type
    // numericSigned tells how to read it.
    EXPECT_EQ(count.parameterInfo.min, (std::vector<uint64_t>{~uint64_t(0)}));
    EXPECT_EQ(count.parameterInfo.max, (std::vector<uint64_t>{5}));
    EXPECT_EQ(count.parameterInfo.defaultData, (std::vector<uint64_t>{2}));
    EXPECT_EQ(count.subRscId, 7u);
    EXPECT_EQ(count.rwMode, "");
    EXPECT_FALSE(count.parameterInfo.initOnly);

    const ResourceInfo& enable = s.entry(1).info;
    EXPECT_EQ(enable.bitWidth, 1u);
    EXPECT_EQ(enable.parameterInfo.defaultData, (std::vector<uint64_t>{1}));
    // enable was built with 0 where count has 1, which makes it init-only and gives it the mode
    // "r".
    EXPECT_TRUE(enable.parameterInfo.initOnly);
    EXPECT_EQ(enable.rwMode, "r");
    EXPECT_EQ(enable.subRscId, ~uint64_t(0));

    EXPECT_EQ(s.entry(2).info.type, "string");
    EXPECT_EQ(s.entry(2).info.parameterInfo.defaultString, "a.bin");

    // The resources answer through the component's delegate, told apart by subRscId.
    VantorInstance client(hob::hob_get_vantor_transport(), "component.reader");
    ResourceReadResult r;
    // Resource id 0 is count, the first one added, so its subRscId 7 comes back.
    ASSERT_EQ(client.client().resourceRead(flash.instance().getInstanceId(), r, 0), E_ok);
    EXPECT_EQ(r.data, (std::vector<uint64_t>{7}));
}

struct TimerDescription : BasicTargetInfo
{
    void describe() override
    {
        setPeripheral("Timer", "A timer.", "timer");
        // The last argument, 3, is the subRscId. The bool parameter below passes none and ends up
        // with ~0.
        addIntParameter("ticks", -4, 100, 10, true, "Ticks.", 3);
        addBoolParameter("enabled", true, false, "On at start.");
    }
};

TEST(SystemComponentTest, ParametersComeFromTheComponentDescription)
{
    mn::VantorSystemComponent timer(hob::hob_get_simulation_context(), "descTimer", "Timer");
    TimerDescription desc;
    timer.addParameterResources(desc, {}, {});
    VantorInstanceResource& s = *timer.builder().getResourceService();
    ASSERT_EQ(s.resourceCount(), 2u);
    EXPECT_EQ(s.entry(0).info.name, "ticks");
    EXPECT_EQ(s.entry(0).info.type, "numericSigned");
    EXPECT_EQ(s.entry(0).info.subRscId, 3u);
    EXPECT_EQ(s.entry(0).info.parameterInfo.min, (std::vector<uint64_t>{uint64_t(-4)}));
    EXPECT_EQ(s.entry(1).info.bitWidth, 1u);
    EXPECT_EQ(s.entry(1).info.subRscId, ~uint64_t(0));
    EXPECT_EQ(s.entry(1).info.rwMode, "r");
    EXPECT_FALSE(timer.parametersPending());
}

} // namespace

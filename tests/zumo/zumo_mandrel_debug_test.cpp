// The debug half of the generated component base: its debug adapter joined to the component's
// debug protocol port, the generated tables handed over once, trace sources, the reduced
// interface and breakpoint hits.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>
#include <string>

#include "debug/vantor/vantor_instance.h"
#include "debug/zumo/mandrel_debug.h"
#include "framework/registry/ca_vantor_interface.h"
#include "framework/component/simulation_context.h"
#include "outside/hobframework/hob_vantor.h"
#include "trace/component_trace.h"
#include "trace/event_source.h"
#include "zumo_test_support.h"

namespace {

using namespace rezoza;

AccessFuncResult readCounter(void* context, uint32_t id, uint8_t* bytes, bool)
{
    const uint32_t v = *static_cast<uint32_t*>(context) + id;
    std::memcpy(bytes, &v, 4);
    return 0;
}

AccessFuncResult readLimit(void* context, uint32_t, void* value, const mn::ZumoParameterAccess*)
{
    *static_cast<int64_t*>(value) = *static_cast<int64_t*>(context);
    return 0;
}

AccessFuncResult writeLimit(void* context, uint32_t, void* value, const mn::ZumoParameterAccess*)
{
    *static_cast<int64_t*>(context) = *static_cast<int64_t*>(value);
    return 0;
}

TEST(MandrelDebug, GeneratedTablesReachTheDebuggerThroughTheComponentsAdapter)
{
    mn::MandrelDebugComponent uart("top:uart", nullptr, {}, nullptr);
    mn::ZumoBase adapter("top.uart", nullptr);
    uart.setDebugObject(&adapter);

    uint64_t pc = 0x8000;
    uint32_t counterBase = 100;
    // Only rows that say so take an access record, in row order: the middle row takes none.
    mn::RegisterTableEntry rows[3];
    rows[0].name = "PC";
    rows[0].groups = "core";
    rows[0].bitsWide = 64;
    rows[0].hasAccessFunctions = 1;
    rows[1].name = "SPARE";
    rows[1].groups = "core";
    rows[1].registerId = 4;
    rows[1].bitsWide = 32;
    rows[2].name = "COUNT";
    rows[2].groups = "core";
    rows[2].registerId = 5;
    rows[2].bitsWide = 32;
    rows[2].hasAccessFunctions = 1;
    mn::RegisterAccessFunctions records[2];
    records[0].storage = &pc;
    records[1].readById = {&counterBase, readCounter};

    int64_t limit = 4;
    mn::ZumoParameterAccess p;
    p.id = 0;
    p.readInt = {&limit, readLimit};
    p.writeInt = {&limit, writeLimit};
    const ZumoParameterInfo_t info(0, "limit", ZUMO_PARAM_INT, "", 1, 0, 16, 4, "");
    uart.initDebugInterfaces(rows, 3, records, 0, &p, 1, &info, 1);
    uart.initDebugInterfaces(rows, 3, records, 0, &p, 1, &info, 1); // taken once
    adapter.features().nPCRegNum = 0;

    Zumo& zumo = adapter;
    ZumoReg_t regs[2];
    std::memset(regs, 0, sizeof regs);
    regs[1].regNumber = 2;
    uint32_t n = 0;
    ASSERT_EQ(zumo.ZumoRegRead(2, regs, &n, 0), ZUMO_STATUS_OK);
    uint64_t v0 = 0;
    uint32_t v1 = 0;
    std::memcpy(&v0, regs[0].bytes, 8);
    std::memcpy(&v1, regs[1].bytes, 4);
    EXPECT_EQ(v0, 0x8000u);
    EXPECT_EQ(v1, 105u);
    EXPECT_EQ(adapter.getNumRegisters(), 3u);
    EXPECT_EQ(zumo.ZumoGetPC(), 0x8000u);

    ZumoParameterValue_t w;
    std::memset(&w, 0, sizeof w);
    w.dataType = ZUMO_PARAM_INT;
    w.intValue = 17; // above the maximum: refused before the component sees it
    ZumoFactoryErrorMessage_t error;
    EXPECT_EQ(zumo.ZumoSetParameters(1, &w, &error), ZUMO_STATUS_IllegalArgument);
    w.intValue = 9;
    EXPECT_EQ(zumo.ZumoSetParameters(1, &w, &error), ZUMO_STATUS_OK);
    EXPECT_EQ(limit, 9);

    // The adapter's application and property calls reach the component's debug protocol port.
    std::string loaded;
    uart.debugProtocolPort().LoadApplicationFile.bindFunction(&loaded, [](void* l, const std::string& f) {
        *static_cast<std::string*>(l) = f;
    });
    uart.debugProtocolPort().GetProperty.bindFunction(nullptr, [](void*, const std::string& name, std::string& value) {
        value = "value of " + name;
        return ZUMO_STATUS_OK;
    });
    EXPECT_EQ(zumo.ZumoExecLoadApplication("image.elf", true, false, nullptr), ZUMO_STATUS_OK);
    EXPECT_EQ(loaded, "image.elf");
    char response[32];
    const char command[] = "GetProperty:baud";
    EXPECT_EQ(zumo.ZumoXfaceBypass(sizeof command, command, sizeof response, response), ZUMO_STATUS_OK);
    EXPECT_STREQ(response, "value of baud");
}

TEST(MandrelDebug, TraceSourcesReducedInterfaceAndBreakpointHits)
{
    mn::MandrelDebugComponent timer("timer", nullptr, {}, nullptr);
    EXPECT_EQ(timer.getZumoInterface(), nullptr);
    mn::EventSource<> kept("kept", "");
    timer.addTraceSource(&kept); // no debug object: the caller keeps its source
    timer.signalBreakpointHit(1);

    mn::ZumoBase adapter("timer", nullptr);
    timer.setDebugObject(&adapter);
    timer.addTraceSource(new mn::EventSource<>("tick", "a tick")); // owned from here on
    EXPECT_EQ(adapter.getComponentTrace().GetNumOfTraceSources(), 1u);

    Zumo* reduced = timer.getZumoInterface();
    ASSERT_NE(reduced, nullptr);
    EXPECT_NE(reduced, static_cast<Zumo*>(&adapter));
    EXPECT_EQ(reduced->ZumoExecContinue(), ZUMO_STATUS_CmdNotSupported);

    zumo_test::RecordingCallback client("debugger");
    adapter.ZumoXfaceAddCallback(&client, zumo_test::flags({ZUMO_CB_ModeChange}).data());
    timer.signalBreakpointHit(3);
    EXPECT_EQ(client.calls, std::vector<std::string>({"modeChange 2 3"}));
}

// A simulation whose global interface registry offers the given transport (none when null).
class TransportContext : public mn::SimulationContext
{
public:
    explicit TransportContext(vantor::r0main::VantorInterface* transport) : registry_("global"), offer_(transport)
    {
        if (transport)
            registry_.registerInterface(mn::CAVantorInterface::interfaceName(), 0, &offer_);
    }
    mn::SimulationEngine* getSimulationEngine() override { return nullptr; }
    rezoza::CAInterface* getGlobalInterface() override { return &registry_; }
    mn::Component* getSimulationEngineComponent() override { return nullptr; }
    void requestHalt() override {}

private:
    rezoza::CAInterfaceRegistry registry_;
    hob::ca_vantor_interface offer_;
};

const mn::MandrelProperty kUartProperties[] = {
    {"component_name", "UartType", 0},
    {"component_type", "Peripheral", 0},
    {"version", "1.2.3-extra", 5},
    {"description", "A serial port", 0},
    {"loadfile_extension", ".elf", 0},
    {"executes_software", "0x1", 0},
    {nullptr, nullptr, 0},
};

TEST(MandrelDebug, InstanceRegisteredUnderItsPathWithTheComponentsProperties)
{
    using namespace vantor::r0main;
    hob::vantor_transport transport;
    TransportContext context(&transport);
    mn::MandrelDebugComponent uart("top.sys:uart", &context, {}, kUartProperties);
    mn::ZumoBase adapter("top.sys.uart", nullptr);
    uart.setDebugObject(&adapter);
    EXPECT_EQ(uart.getVantorInstance(), nullptr);
    uart.initDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);

    VantorInstance* own = uart.getVantorInstance();
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->isRegistered());
    EXPECT_EQ(own->getInstanceName(), "component.top.sys.uart");

    // Another instance finds it by path and reads its properties across the transport.
    VantorInstance debugger(&transport, "client.debugger", VantorInstance::ThrowOnRegistrationFailure);
    std::vector<InstanceInfo> list;
    ASSERT_EQ(debugger.client().instanceRegistryGetList(list, "component.top.sys.uart"), E_ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].instId, own->getInstanceId());

    VantorValueMap props;
    ASSERT_EQ(debugger.client().instanceGetProperties(own->getInstanceId(), props), E_ok);
    EXPECT_EQ(props["instName"].getAsString(), "component.top.sys.uart");
    EXPECT_EQ(props["componentName"].getAsString(), "UartType");
    EXPECT_EQ(props["componentType"].getAsString(), "Peripheral");
    EXPECT_EQ(props["version"].getAsString(), "1.2.3");
    EXPECT_EQ(props["description"].getAsString(), "A serial port");
    EXPECT_EQ(props["loadfileExtension"].getAsString(), ".elf");
    EXPECT_EQ(props["executesSoftware"].type(), VantorValue::NumberU64);
    EXPECT_EQ(props["executesSoftware"].getAsNumberU64(), 1u);
    EXPECT_EQ(props.count("documentationFile"), 0u); // absent from the table: not published

    // A second call replaces the instance under the same path instead of failing on the name.
    uart.initDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_NE(uart.getVantorInstance(), nullptr);
    EXPECT_TRUE(uart.getVantorInstance()->isRegistered());
    ASSERT_EQ(debugger.client().instanceRegistryGetList(list, "component.top.sys.uart"), E_ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].instId, uart.getVantorInstance()->getInstanceId());
}

TEST(MandrelDebug, WithoutTransportThereIsNoInstanceAndBadNumbersRaise)
{
    TransportContext bare(nullptr);
    for (mn::SimulationContext* context : {static_cast<mn::SimulationContext*>(&bare),
                                           static_cast<mn::SimulationContext*>(nullptr)}) {
        mn::MandrelDebugComponent uart("top:uart", context, {}, kUartProperties);
        mn::ZumoBase adapter("top.uart", nullptr);
        uart.setDebugObject(&adapter);
        ASSERT_NO_THROW(uart.initDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
        EXPECT_EQ(uart.getVantorInstance(), nullptr);
        EXPECT_EQ(uart.getScheduler(), nullptr);
    }

    hob::vantor_transport transport;
    TransportContext context(&transport);
    const mn::MandrelProperty notANumber[] = {{"executes_software", "yes", 0}, {nullptr, nullptr, 0}};
    const mn::MandrelProperty tooLarge[] = {{"executes_software", "0x10000000000000000", 0}, {nullptr, nullptr, 0}};
    mn::ZumoBase adapter("a", nullptr);
    mn::MandrelDebugComponent a("a", &context, {}, notANumber);
    a.setDebugObject(&adapter);
    EXPECT_THROW(a.initDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), std::invalid_argument);
    mn::ZumoBase adapter2("b", nullptr);
    mn::MandrelDebugComponent b("b", &context, {}, tooLarge);
    b.setDebugObject(&adapter2);
    EXPECT_THROW(b.initDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), std::out_of_range);
}

} // namespace

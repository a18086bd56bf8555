#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_emitter.h"

#include <gtest/gtest.h>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using vantortest::resultText;

VantorErrorCode readOne(void*, const ResourceInfo&, ResourceReadResult& r)
{
    r.data.push_back(1);
    return E_ok;
}

class BuilderTest : public ::testing::Test
{
protected:
    hob::vantor_transport hub;
    VantorInstance inst{&hub, "component.dev"};
    VantorInstance client{&hub, "component.client"};
    VantorInstanceBuilder& b = *inst.getBuilder();

    const FieldInfo& field(const std::string& source, std::size_t i)
    {
        return b.getEventService()->findEventSource(source)->fields.at(i);
    }
};

TEST_F(BuilderTest, RegistersFieldsAndParametersTakeTheirDefaults)
{
    EXPECT_EQ(inst.getEventService(), b.getEventService());
    // The resource service is made on first use and kept, and serves this instance's calls.
    EXPECT_FALSE(inst.decoder().hasFunction("resource_getList"));
    VantorInstanceResource* resources = b.getResourceService();
    ASSERT_NE(resources, nullptr);
    EXPECT_TRUE(inst.decoder().hasFunction("resource_getList"));
    EXPECT_EQ(b.getResourceService(), resources);

    b.beginResourceGroup("Registers", "", 0);
    auto plain = b.addRegister("CTRL", 32, "Control.");
    b.setDefaultReadDelegate(VantorInstanceResource::ReadDelegate(nullptr, &readOne));
    auto numbered = b.addRegister("STAT", 32, "Status.", 0x10, 0);
    EXPECT_TRUE(b.getResourceService()->entry(plain.rscId).readDelegate.empty());
    EXPECT_FALSE(b.getResourceService()->entry(numbered.rscId).readDelegate.empty());
    EXPECT_FALSE(plain.getInfo()->registerInfo.hasAddressOffset);
    EXPECT_FALSE(plain.getInfo()->registerInfo.hasCanonicalRn);
    EXPECT_TRUE(numbered.getInfo()->registerInfo.hasCanonicalRn);
    EXPECT_EQ(numbered.getInfo()->registerInfo.canonicalRn, 0u);
    EXPECT_EQ(numbered.getInfo()->registerInfo.addressOffset, 0x10u);
    EXPECT_EQ(plain.getInfo()->registerInfo.breakpointSupport, "");

    numbered.getInfo()->rwMode = "r";
    auto f = numbered.addField("READY", 1, "Ready.");
    EXPECT_EQ(f.getInfo()->rwMode, "r");
    EXPECT_EQ(f.getInfo()->parentRscId, numbered.rscId);
    EXPECT_EQ(f.getInfo()->registerInfo.breakpointSupport, "");
    EXPECT_EQ(f.getInfo()->registerInfo.lsbOffset, ~uint64_t(0));
    EXPECT_FALSE(b.getResourceService()->entry(f.rscId).readDelegate.empty());
    EXPECT_EQ(numbered.addField("MODE", 4, 2, "").getInfo()->registerInfo.lsbOffset, 4u);

    auto p = b.addParameter("count", 8, "A count.").setInitOnly(true).setMin(0).setMax(0x1FF).setDefault(3);
    ResourceInfo* pi = p.getInfo();
    EXPECT_TRUE(pi->isParameter);
    EXPECT_FALSE(pi->isRegister);
    EXPECT_EQ(pi->registerInfo.breakpointSupport, "?");
    EXPECT_EQ(pi->rwMode, "r");
    EXPECT_EQ(pi->parameterInfo.max, (std::vector<uint64_t>{0xFF}));
    auto wide = b.addParameter("signed", 64, "").setType("numericSigned").setMin(uint64_t(-1));
    EXPECT_EQ(wide.getInfo()->parameterInfo.min, (std::vector<uint64_t>{~uint64_t(0)}));
    EXPECT_EQ(b.addParameter("big", 65, "").setDefault(7).getInfo()->parameterInfo.defaultData,
              (std::vector<uint64_t>{7, 0}));
    EXPECT_EQ(b.addStringParameter("path", "").setDefaultString("/tmp").getInfo()->type, "string");
    EXPECT_EQ(b.getParameterBuilder(999).getInfo(), nullptr);

    b.setRegisterCanonicalRnScheme("one");
    b.setRegisterCanonicalRnScheme("two");
    b.setMemoryCanonicalMsnScheme("msn");
    EXPECT_EQ(inst.properties()["register.canonicalRnScheme"].getAsString(), "two");
    EXPECT_EQ(inst.properties()["memory.canonicalMsnScheme"].getAsString(), "msn");
}

TEST_F(BuilderTest, RegisterEventsMergeTypesAndSizesAndArePublishedOnce)
{
    b.beginResourceGroup("Registers", "", 0);
    b.setRegisterReadEvent("reads", "Register reads.");
    b.addRegister("A", 32, "first");
    b.addRegister("B", 16, "");
    b.setRegisterUpdateEvent("updates", "");
    auto both = b.addRegister("C", 64, "");
    b.clearRegisterUpdateEvent();
    auto readOnly = b.addRegister("D", 12, "");
    EXPECT_EQ(both.getInfo()->registerInfo.breakpointSupport, "rw");
    EXPECT_EQ(readOnly.getInfo()->registerInfo.breakpointSupport, "r");
    b.setRegisterReadEvent("unused", "");
    b.finalizeRegisterReadEvents();
    b.finalizeRegisterUpdateEvents();

    EXPECT_EQ(field("reads", 2).type, "uint");
    EXPECT_EQ(field("reads", 2).size, 8u);
    ASSERT_EQ(field("reads", 0).enums.size(), 4u);
    EXPECT_EQ(field("reads", 0).enums[0].symbol, "A");
    EXPECT_EQ(field("reads", 0).enums[0].description, "first");
    EXPECT_EQ(field("updates", 2).size, 8u);
    EXPECT_EQ(field("updates", 3).type, "uint");
    EXPECT_EQ(field("updates", 3).size, 8u);
    EXPECT_EQ(b.getEventService()->findEventSource("unused"), nullptr);

    struct Case
    {
        std::vector<std::pair<const char*, uint64_t>> regs;  // type, width
        std::string type;
        uint64_t size;
        std::string error;
    } cases[] = {
        {{{"", 8}, {"", 12}}, "uint", 2, ""},
        {{{"", 128}, {"", 32}}, "uint[]", 0, ""},
        {{{"", 32}, {"", 128}}, "uint[]", 0, ""},
        {{{"numericSigned", 24}}, "int", 4, ""},
        {{{"numericFp", 32}, {"numeric", 32}}, "", 0, "Register event has mismatched resource types"},
        {{{"", 128}, {"string", 0}}, "", 0, "Register event has mismatched resource types"},
        {{{"weird", 8}}, "", 0, "Invalid resource type"},
    };
    int n = 0;
    for (const Case& c : cases) {
        VantorInstance other(&hub, "component.case" + std::to_string(n++));
        VantorInstanceBuilder& ob = *other.getBuilder();
        ob.beginResourceGroup("R", "");
        ob.setRegisterReadEvent("ev", "");
        for (const auto& r : c.regs) {
            auto reg = ob.addRegister("r", r.second, "");
            reg.getInfo()->type = r.first;
        }
        try {
            ob.finalizeRegisterReadEvents();
            EXPECT_TRUE(c.error.empty());
            const FieldInfo& v = ob.getEventService()->findEventSource("ev")->fields[2];
            EXPECT_EQ(v.type, c.type);
            EXPECT_EQ(v.size, c.size);
        } catch (const VantorInternalError& e) {
            EXPECT_EQ(e.getMessage(), c.error);
        }
    }

    // Read and update events of one name collide when the second is published.
    VantorInstance clash(&hub, "component.clash");
    VantorInstanceBuilder& cb = *clash.getBuilder();
    cb.beginResourceGroup("R", "");
    cb.setRegisterReadEvent("same", "");
    cb.setRegisterUpdateEvent("same", "");
    cb.addRegister("r", 8, "");
    cb.finalizeRegisterReadEvents();
    try {
        cb.finalizeRegisterUpdateEvents();
        FAIL() << "no exception";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Duplicate event source added (same)");
    }
}

TEST_F(BuilderTest, RegisterBreakpointsAreRoutedToTheEmittersThatServeTheRegister)
{
    VantorRegisterReadEventEmitter<uint32_t> readEmitter;
    VantorRegisterUpdateEventEmitter<uint32_t> updateEmitter;
    VantorRegisterReadEventEmitter<uint32_t> idleEmitter;
    b.beginResourceGroup("Registers", "", 0);
    b.setRegisterReadEvent("reads", &readEmitter);
    b.setRegisterUpdateEvent("updates", &updateEmitter);
    auto both = b.addRegister("BOTH", 32, "");
    b.clearRegisterUpdateEvent();
    auto readOnly = b.addRegister("RO", 32, "");
    b.setRegisterReadEvent("idle", &idleEmitter);
    b.finalizeRegisterReadEvents();
    b.finalizeRegisterUpdateEvents();
    EXPECT_NE(readEmitter.eventSourceId, ~uint64_t(0));
    EXPECT_EQ(idleEmitter.eventSourceId, ~uint64_t(0));
    EXPECT_EQ(b.registerEmitters().size(), 2u);

    struct Stopper
    {
        int stops = 0;
        std::vector<uint64_t> hitIds;
        static VantorErrorCode stop(void* self)
        {
            static_cast<Stopper*>(self)->stops++;
            return E_ok;
        }
        static VantorErrorCode hits(void* self, const std::vector<RegisterBreakpointHit>& h)
        {
            for (const auto& x : h)
                static_cast<Stopper*>(self)->hitIds.push_back(x.breakpoint.bptId);
            return E_ok;
        }
    } stopper;
    VantorInstanceBreakpoint& bp = *b.getBreakpointService();
    bp.setStopDelegate(VantorInstanceBreakpoint::StopDelegate(&stopper, &Stopper::stop));
    bp.setHitDelegate(VantorInstanceBreakpoint::HitDelegate(&stopper, &Stopper::hits));

    auto set = [&](uint64_t rscId, const char* rw, const char* type = "register") {
        VantorCallContext ctx;
        std::string params = std::string("{\"type\": \"") + type + "\", \"rscId\": " + std::to_string(rscId) +
                             ", \"rwMode\": \"" + rw + "\"}";
        return callJson(client, ctx, inst.getInstanceId(), "breakpoint_set", params);
    };
    EXPECT_EQ(set(both.rscId, ""), E_ok);
    EXPECT_EQ(bp.breakpoints().at(0).rwMode, "rw");
    EXPECT_EQ(readEmitter.breakpoints().size(), 1u);
    EXPECT_EQ(updateEmitter.breakpoints().size(), 1u);
    EXPECT_EQ(set(readOnly.rscId, "w"), E_error_setting_breakpoint);
    EXPECT_EQ(set(readOnly.rscId, "x"), E_invalid_rwMode);
    EXPECT_EQ(set(readOnly.rscId, "r", "code"), E_not_implemented);
    EXPECT_EQ(set(readOnly.rscId, "r"), E_ok);
    EXPECT_EQ(readEmitter.breakpoints().size(), 2u);

    readEmitter.checkBreakpoints(readOnly.rscId, {7});
    EXPECT_EQ(stopper.hitIds, (std::vector<uint64_t>{1}));
    EXPECT_EQ(stopper.stops, 1);
    updateEmitter.checkBreakpoints(readOnly.rscId, {7});
    EXPECT_EQ(stopper.stops, 1);

    VantorCallContext del;
    ASSERT_EQ(callJson(client, del, inst.getInstanceId(), "breakpoint_delete", "{\"bptId\": 0}"), E_ok);
    EXPECT_EQ(readEmitter.breakpoints().size(), 1u);
    EXPECT_TRUE(updateEmitter.breakpoints().empty());

    BreakpointInfo bad;
    bad.rwMode = "r";
    try {
        readEmitter.addBreakpoint(bad);
        FAIL() << "no exception";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Tried to set a register breakpoint with an invalid rscId");
    }
    bad.rscId = 1;
    bad.rwMode = "rx";
    EXPECT_THROW(readEmitter.addBreakpoint(bad), VantorInternalError);
}

} // namespace

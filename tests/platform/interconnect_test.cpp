// The interconnect composite's construction: what it hands its register block and its
// interconnect engine, clamped and fixed; the register block's 64 KiB bus slave and its table of
// event sources; the ELF loader's defaults.
#include "bus/slave/bus_slave.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "tests/platform/test_composites.h"
#include "trace/component_trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using platformtest::platformContext;

template <typename T>
std::unique_ptr<T> make(FactoryFunction getFactory, const mn::Params& params)
{
    FactoryHold f(getFactory());
    std::unique_ptr<T> c(dynamic_cast<T*>(f->instantiate("ic", platformContext(), params)));
    EXPECT_NE(c, nullptr);
    return c;
}

std::string text(GeneratedComponent& c, const char* name)
{
    std::string v;
    c.parameter_read_string_func(c.parameterIdByName(name), v);
    return v;
}

uint64_t number(GeneratedComponent& c, const char* name)
{
    uint64_t v = 0;
    c.parameter_read_func(c.parameterIdByName(name), &v);
    return v;
}

TEST(Interconnect, SubInstancesGetTheCompositesSettings)
{
    // What the interconnect was built with, as it shows after a reset.
    struct Engine
    {
        uint32_t lineLength;
        bool modelled;
        uint32_t broadcastcachemain;
        uint32_t acchannelen;
        uint32_t barrierterminate;
        uint32_t bufferableoverride;
        bool forceOn; // DVM messages enabled from the start on every upstream port
    };
    struct Case
    {
        mn::Params given;
        Engine engine;
        std::string revision;
        uint64_t logLevel;
    };
    const Case cases[] = {
        // Nothing given: the defaults, with the cache line fixed at 64 bytes.
        {{},
         {64, true, 0, 31, 7, 0, false},
         "r0p0",
         1},
        // Out of range values are clamped; values addressed to the sub-instances are replaced.
        {{{"acchannelen", "40"},
          {"broadcastcachemain", "9"},
          {"bufferableoverride", "-3"},
          {"cache_state_modelled", "false"},
          {"force_on_from_start", "true"},
          {"revision", "r1p2"},
          {"log_enabled", "3"},
          {"latticeinterconnect.cache_line_length_in_bytes", "128"},
          {"latticeinterconnect.acchannelen", "2"},
          {"latticeregisters.revision", "r9p9"}},
         {64, false, 7, 31, 7, 0, true},
         "r1p2",
         3},
    };
    for (const Case& c : cases) {
        auto lattice = make<Component_Lattice4>(&Lattice4_GetFactory, c.given);
        auto* engine = dynamic_cast<LatticeInterconnect::Cache*>(lattice->subInstance("latticeinterconnect"));
        ASSERT_NE(engine, nullptr);
        lattice->control_configure({});
        lattice->control_init();
        lattice->control_reset(0);
        EXPECT_EQ(engine->engine().geometry().line_length, c.engine.lineLength);
        EXPECT_EQ(engine->getCacheStateModelled(), c.engine.modelled);
        const LatticeInterconnect::control_block& control = engine->control_state();
        EXPECT_EQ(control.broadcastcachemain_value, c.engine.broadcastcachemain);
        EXPECT_EQ(control.acchannelen_value, c.engine.acchannelen);
        EXPECT_EQ(control.barrierterminate_value, c.engine.barrierterminate);
        EXPECT_EQ(engine->engine().routing().bufferable_override, c.engine.bufferableoverride);
        EXPECT_EQ(control.dvm_enable_mask, c.engine.forceOn ? 0x1Fu : 0u);
        auto* registers = dynamic_cast<Component_LatticeRegisters*>(lattice->subInstance("latticeregisters"));
        ASSERT_NE(registers, nullptr);
        EXPECT_EQ(text(*registers, "revision"), c.revision);
        EXPECT_EQ(number(*registers, "log_enabled"), c.logLevel);
    }
}

TEST(Interconnect, RegisterBlockSlaveAndEventSources)
{
    auto block = make<Component_LatticeRegisters>(&LatticeRegisters_GetFactory, {{"busslave.size", "4096"}});
    EXPECT_EQ(text(*block, "revision"), "r0p0");
    EXPECT_EQ(number(*block, "log_enabled"), 1u);
    auto* slave = dynamic_cast<pv::BusSlave*>(block->subInstance("busslave"));
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->size(), 65536u);
    EXPECT_NE(block->clockTimer(), nullptr);

    // The interconnect publishes its sources by event number; a number without a slot is refused.
    EventBus_39 bus;
    ASSERT_TRUE(bus.connect(block->findPort("event_bus_s")));
    mn::EventSource<uint32_t> a("a"), b("b");
    bus.publishEventSource(0, &a);
    bus.publishEventSource(255, &b);
    bus.publishEventSource(256, &a);
    EXPECT_EQ(block->eventSource(0), &a);
    EXPECT_EQ(block->eventSource(255), &b);
    EXPECT_EQ(block->eventSource(1), nullptr);
    EXPECT_EQ(block->eventSource(256), nullptr);
}

// The composite gives its register block the two register traces at init, owned by its own
// component trace, with their fields; reset hands it the interconnect's control interface.
TEST(Interconnect, RegisterTracesBelongToTheComposite)
{
    auto lattice = make<Component_Lattice4>(&Lattice4_GetFactory, {});
    lattice->control_configure({});
    lattice->control_init();
    lattice->control_reset(0);
    auto* registers = dynamic_cast<Component_LatticeRegisters*>(lattice->subInstance("latticeregisters"));
    ASSERT_NE(registers, nullptr);
    struct Expect
    {
        mn::EventSourceBase* source;
        const char* name;
        const char* value;
    };
    const Expect expected[] = {{registers->readTrace(), "LATTICE_REGISTER_READ", "Value read"},
                               {registers->writeTrace(), "LATTICE_REGISTER_WRITE", "Value written"}};
    for (const Expect& e : expected) {
        ASSERT_NE(e.source, nullptr) << e.name;
        EXPECT_STREQ(e.source->GetName(), e.name);
        EXPECT_NE(e.source->getOwner(), nullptr) << e.name;
        ASSERT_EQ(e.source->GetNumFields(), 2u);
        EXPECT_STREQ(e.source->GetField(0)->GetName(), "Offset");
        EXPECT_STREQ(e.source->GetField(1)->GetName(), "Value");
        EXPECT_STREQ(e.source->GetField(1)->GetDescription(), e.value);
    }
    auto* engine = dynamic_cast<LatticeInterconnect::Cache*>(lattice->subInstance("latticeinterconnect"));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(registers->controlInterface(), &engine->control());
    // A source the interconnect publishes joins the same trace, once however often it is published.
    mn::EventSource<uint32_t> snoops("snoops");
    EventBus_39 bus;
    ASSERT_TRUE(bus.connect(registers->findPort("event_bus_s")));
    mn::ComponentTrace* trace = registers->readTrace()->getOwner();
    const uint32_t before = trace->GetNumOfTraceSources();
    bus.publishEventSource(4, &snoops);
    lattice->control_reset(0);
    bus.publishEventSource(4, &snoops);
    EXPECT_EQ(snoops.getOwner(), trace);
    EXPECT_EQ(trace->GetNumOfTraceSources(), before + 1u);
    // The register file answers through the composite's window all the same.
    EXPECT_EQ(registers->registerRead(uint64_t(0xFE8), true, false).value, 0x0Bu);
    lattice->control_terminate();
}

// The composite keeps its interconnect out of the debug map, so the interconnect's sources are
// listed in the composite's trace (the routing reasons hidden), and fire from there.
TEST(Interconnect, InterconnectTracesBelongToTheComposite)
{
    auto lattice = make<Component_Lattice4>(&Lattice4_GetFactory, {});
    lattice->control_configure({});
    lattice->control_init();
    auto* ic = dynamic_cast<LatticeInterconnect::Cache*>(lattice->subInstance("latticeinterconnect"));
    ASSERT_NE(ic, nullptr);
    auto* trace = static_cast<mn::ComponentTrace*>(lattice->getDebugObject()->ObtainInterface("mn.ComponentTrace", 0, nullptr));
    ASSERT_NE(trace, nullptr);
    pv::cache_trace_sources_t& s = ic->trace_sources();
    const std::pair<const char*, mn::EventSourceBase*> listed[] = {
        {"ArchMsg.Error.cached_attributes_mismatch", &s.attributes_mismatch},
        {"ArchMsg.Error.cached_attributes_mismatch#lineinfo", &s.attributes_mismatch_line},
        {"ArchMsg.Warning.ns_s_dirty_hit", &s.ns_s_dirty_hit},
        {"ENTRY_BECOMES_INVALID", &s.entry_becomes_invalid},
        {"CACHE_READ_MISS", &s.cache_read_miss},
        {"change_dvm_disabled_ports", &s.change_dvm_disabled_ports},
        {"read_for_4_came_from_snoop", &ic->engine().read_from_snoop_sources().source(4)},
        {"LATTICE_REGISTER_READ", nullptr}};
    for (const auto& l : listed) {
        SCOPED_TRACE(l.first);
        Xolt::v1::TraceSource* found = trace->GetTraceSourceByName(l.first);
        ASSERT_NE(found, nullptr);
        if (l.second != nullptr) {
            EXPECT_EQ(found, l.second);
            EXPECT_EQ(l.second->getOwner(), trace);
        }
    }
    EXPECT_EQ(trace->GetTraceSourceByName("CacheBase_REMAP_ROUTE_TRACE"), &s.remap_route);
    EXPECT_EQ(ic->debug_adapter().getComponentTrace().GetNumOfTraceSources(), 0u);
    lattice->control_terminate();
}

TEST(ElfLoaderConstruction, DefaultsLoadNothingAndCopyToTheNonSecureSpaceOnly)
{
    auto loader = make<Component_ElfLoader>(&ElfLoader_GetFactory, {});
    EXPECT_EQ(text(*loader, "elf"), "");
    EXPECT_EQ(text(*loader, "lfile"), "");
    EXPECT_EQ(number(*loader, "ns_copy"), 1u);
    for (const char* f : {"impdef_copy", "realm_copy", "root_copy"})
        EXPECT_EQ(number(*loader, f), 0u) << f;
    EXPECT_NE(loader->subInstance("pvbus_busmaster"), nullptr);
    // With no image named, a reset loads nothing and reports no error.
    EXPECT_TRUE(loader->loadImages());
}

} // namespace

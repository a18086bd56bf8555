// The bus slave as a component: its factory's parameters, its debug adapter and trace sources,
// its part in bus discovery, and the placement summary it prints.
#include "endpoint_test_support.h"

#include "bus/slave/bus_slave_zumo.h"
#include "framework/host/environment.h"
#include "framework/component/system_version.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using bus_test::BareContext;

TEST(BusSlaveFactory, ReadsItsFourParametersAndListsNone)
{
    struct Case
    {
        const char* width; // null: absent
        int32_t log2;
    } cases[] = {{nullptr, 3}, {"1", 0}, {"16", 4}, {"0x40", 6}, {"64", 6}, {"12", -1}, {"0", -1}, {"128", -1}};
    mn::ComponentFactory* factory = pv::BusSlave_GetFactory();
    EXPECT_EQ(factory->getEntryCount(), 0);
    EXPECT_EQ(factory->findEntry("size"), nullptr);
    for (const Case& c : cases) {
        mn::Params params{{"size", "0x10000"}, {"read_latency", "3"}, {"write_latency", "010"}};
        if (c.width != nullptr)
            params["max_access_width"] = c.width;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        std::unique_ptr<pv::BusSlave> slave(static_cast<pv::BusSlave*>(factory->instantiate("top.mem", nullptr, params)));
        const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(slave->maxAccessLog2(), c.log2) << (c.width ? c.width : "absent");
        EXPECT_EQ(slave->size(), 0x10000u);
        EXPECT_EQ(slave->defaultReadLatency(), 3u);
        EXPECT_EQ(slave->defaultWriteLatency(), 8u); // leading 0 is octal
        // A width that is no access size is reported, never silently kept.
        EXPECT_EQ(printed.find("max_access_width") != std::string::npos, c.log2 < 0) << printed;
    }
    factory->release();
}

TEST(BusSlave, AWidthThatIsNoAccessSizeStillMovesTheData)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    bus_test::MasterAndSlave bench(0, -1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    bench.makeMemory();
    pv::TransactionGenerator* g = bench.generator();
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t responses[1] = {};
    ASSERT_TRUE(g->write(0x40, 4, data, false, responses));
    uint8_t back[16] = {};
    ASSERT_TRUE(g->read(0x40, 4, back, false, responses));
    EXPECT_EQ(0, std::memcmp(back, data, 16));
}

TEST(BusSlave, WithoutContextItHasNoDebugAdapter)
{
    pv::BusSlave slave("top.mem", nullptr, 0, 3, 0, 0);
    EXPECT_EQ(slave.debugAdapter(), nullptr);
    mn::MNControlProtocol::ZumoMap map;
    slave.populateZumoMap(map, "");
    EXPECT_TRUE(map.empty());
    // Firing sites skip quietly.
    slave.traceDmi(pv::BusSlave::DmiClear, 0, 0, nullptr);
    slave.traceUninitializedRead(0, 8, 1);
}

TEST(BusSlave, DebugAdapterCarriesTheFourSources)
{
    BareContext context;
    pv::BusSlave slave("top.mem", &context, 0, 3, 0, 0);
    ASSERT_NE(slave.debugAdapter(), nullptr);
    mn::MNControlProtocol::ZumoMap map;
    slave.populateZumoMap(map, "");
    ASSERT_EQ(map.size(), 1u);

    auto* trace = static_cast<Xolt::v1::ComponentTraceInterface*>(
        slave.debugAdapter()->ObtainInterface(Xolt::v1::ComponentTraceInterface::IFNAME(), 0, nullptr));
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(trace->GetNumOfTraceSources(), 4u);
    const char* names[] = {"ArchMsg.Warning.uninitialized_data_read", "ArchMsg.Warning.unmonitored_exclusive_access",
                           "ATOMIC_SLAVE_ACCESS", "DMI_BUS_SLAVE"};
    for (const char* name : names)
        EXPECT_NE(trace->GetTraceSourceByName(name), nullptr) << name;

    Xolt::v1::TraceSource* dmi = trace->GetTraceSourceByName("DMI_BUS_SLAVE");
    ASSERT_EQ(dmi->GetNumFields(), 4u);
    EXPECT_EQ(dmi->GetField(0)->GetNumEnumElements(), 6u);
    EXPECT_STREQ(dmi->GetField(0)->LookupEnumName(5), "SET_STORAGE");
    Xolt::v1::TraceSource* atomic = trace->GetTraceSourceByName("ATOMIC_SLAVE_ACCESS");
    ASSERT_EQ(atomic->GetNumFields(), 9u);
    EXPECT_EQ(atomic->GetFieldByName("ACCESS_RESULT")->GetNumEnumElements(), 3u);
    EXPECT_EQ(atomic->GetFieldByName("OPERAND_VALUE")->GetSize(), 0u);
    EXPECT_EQ(atomic->GetFieldByName("OPERAND_VALUE")->GetMaxSize(), 64u);
    Xolt::v1::TraceSource* exclusive = trace->GetTraceSourceByName("ArchMsg.Warning.unmonitored_exclusive_access");
    EXPECT_STREQ(exclusive->GetFieldByName("DIRECTION")->LookupEnumName(0), "write");

    rezoza::ZumoTargetFeatures_t features;
    slave.debugAdapter()->ZumoXfaceGetFeatures(&features);
    EXPECT_STREQ(features.targetName, "PVBusSlave");
    EXPECT_STREQ(features.targetVersion, mn::kSystemVersionText);
}

// Every slave's sources describe themselves exactly as a source that declares its own fields,
// and each slave's fields and events are its own.
TEST(BusSlave, EverySlaveDescribesItsSourcesAsTheyDeclareThemselves)
{
    using Zumo = pv::BusSlave::BusSlave_Zumo;
    Zumo::warning_uninitialized_data_read_t uninitialized;
    Zumo::warning_unmonitored_exclusive_access_t exclusive;
    Zumo::atomic_slave_access_t atomic;
    Zumo::bus_slave_dmi_t dmi;
    Xolt::v1::TraceSource* expected[] = {&uninitialized, &exclusive, &atomic, &dmi};
    uninitialized.declareFields();
    exclusive.declareFields();
    atomic.declareFields();
    dmi.declareFields();

    BareContext context;
    std::vector<std::unique_ptr<pv::BusSlave>> slaves;
    for (const char* name : {"top.a", "top.b", "top.c"})
        slaves.emplace_back(new pv::BusSlave(name, &context, 0x1000, 3, 0, 0));
    for (auto& slave : slaves) {
        SCOPED_TRACE(slave->getFullName());
        Zumo& zumo = *slave->debugAdapter();
        Xolt::v1::TraceSource* sources[] = {&zumo.uninitializedRead, &zumo.unmonitoredExclusive,
                                            &zumo.atomicSlaveAccess, &zumo.dmi};
        for (size_t s = 0; s < 4; ++s) {
            const Xolt::v1::TraceSource& want = *expected[s];
            Xolt::v1::TraceSource& got = *sources[s];
            EXPECT_STREQ(got.GetName(), want.GetName());
            EXPECT_STREQ(got.GetDescription(), want.GetDescription());
            ASSERT_EQ(got.GetNumFields(), want.GetNumFields()) << want.GetName();
            for (uint32_t i = 0; i < want.GetNumFields(); ++i) {
                const Xolt::v1::EventFieldType* g = got.GetField(i);
                const Xolt::v1::EventFieldType* w = want.GetField(i);
                EXPECT_EQ(g->GetSource(), &got);
                EXPECT_EQ(g->GetIndex(), i);
                EXPECT_STREQ(g->GetName(), w->GetName());
                EXPECT_STREQ(g->GetDescription(), w->GetDescription());
                EXPECT_EQ(g->GetType(), w->GetType());
                EXPECT_EQ(g->GetSize(), w->GetSize());
                EXPECT_EQ(g->GetMaxSize(), w->GetMaxSize());
                ASSERT_EQ(g->GetNumEnumElements(), w->GetNumEnumElements());
                for (uint32_t e = 0; e < w->GetNumEnumElements(); ++e) {
                    EXPECT_EQ(g->GetEnumElement(e).value, w->GetEnumElement(e).value);
                    EXPECT_STREQ(g->GetEnumElement(e).name, w->GetEnumElement(e).name);
                }
            }
        }
    }
    // An event of one slave reaches only that slave's listeners, with its own field values.
    bus_test::TraceRecorder onA(slaves[0]->debugAdapter()->dmi), onB(slaves[1]->debugAdapter()->dmi);
    slaves[1]->traceDmi(pv::BusSlave::DmiClear, 0x40, 0x80, nullptr);
    EXPECT_TRUE(onA.events.empty());
    ASSERT_EQ(onB.events.size(), 1u);
    EXPECT_EQ(onB.events[0].u(1), 0x40u);
    EXPECT_EQ(onB.events[0].u(2), 0x80u);
}

TEST(BusSlave, ASourceNamedBeforeDescriptionKeepsItsName)
{
    pv::BusSlave::BusSlave_Zumo::bus_slave_dmi_t source;
    source.setName("MY_DMI");
    source.setDescription("mine");
    source.declareFields();
    EXPECT_STREQ(source.GetName(), "MY_DMI");
    EXPECT_STREQ(source.GetDescription(), "mine");
    EXPECT_EQ(source.GetNumFields(), 4u);
}

TEST(BusSlave, AFreshSlavePassesEveryAccessToItsDevice)
{
    bus_test::MasterAndSlave bench;
    pv::TransactionGenerator* g = bench.generator();
    bench.device.bytes[0x44] = 0x5A;
    uint8_t v = 0;
    ASSERT_TRUE(g->read8(0x44, &v));
    EXPECT_EQ(v, 0x5A);
    const uint8_t w = 0xC3;
    ASSERT_TRUE(g->write8(0x45, &w));
    ASSERT_EQ(bench.device.calls.size(), 2u);
    EXPECT_TRUE(bench.device.calls[1].write);
    EXPECT_EQ(bench.device.bytes[0x45], 0xC3);
}

TEST(BusSlave, EverySlavePrintsThePlacementSummaryWhenTheVariableIsSet)
{
    ASSERT_TRUE(mn::setEnvironmentVariable("KELTRA_BUS_SLAVE_UNALIGNED", "percent_aligned_1KiB=30"));
    testing::internal::CaptureStdout();
    {
        pv::BusSlave a("top.a", nullptr, 0, 3, 0, 0);
        pv::BusSlave b("top.b", nullptr, 0, 3, 0, 0);
        EXPECT_EQ(b.placement().alignedHostPage, 70u);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string summary = "KELTRA_BUS_SLAVE_UNALIGNED:-\n"
                                "    percent_aligned_host_page  = 70\n"
                                "    percent_aligned_1KiB       = 30\n"
                                "    percent_unaligned_1KiB     = 0\n";
    EXPECT_EQ(out, summary + summary);
}

// A discovery probe ends at the slave: it answers OK, records its size and name, and no page
// is made.
TEST(BusSlave, DiscoveryProbeNamesTheNodeWithoutTouchingPages)
{
    bus_test::MasterAndSlave bench(0x20000);
    EXPECT_TRUE(bench.master->onBusMapEvent(pv::Discover, nullptr));
    EXPECT_TRUE(bench.slave->pages().empty());
    EXPECT_EQ(bench.slave->node.size, 0x20000u);
    EXPECT_EQ(bench.slave->node.getName(), "top");
    ASSERT_EQ(bench.master->node.downstreamLinkCount(), 1u);
    EXPECT_EQ(bench.master->node.downstreamNeighbour(0), &bench.slave->node);
    // Writes are never probes: the same slave serves one normally afterwards.
    pv::TransactionGenerator* g = bench.generator();
    const uint8_t w = 1;
    EXPECT_TRUE(g->write8(0x10, &w));
    EXPECT_EQ(bench.slave->pages().size(), 1u);
}

} // namespace

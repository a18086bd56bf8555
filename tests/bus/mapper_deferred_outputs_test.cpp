// A bus mapper's downstream ports are made when first asked for. Every way of asking makes the
// output and those below it, and nothing above; a mapper used that way answers accesses, finds
// its DVM neighbours, takes part in bus discovery and lists its ports exactly as one whose
// outputs were all made first.
#include "mapper_test_support.h"

#include "bus/bus_node.h"
#include "bus/mapper/mapper_factories.h"
#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mappertest::Controller;
using mappertest::ProbeMaster;
using mappertest::ProbeSlave;
using mappertest::TestNode;

// Makes every output, as any listing of the published ports does.
void makeEveryOutput(pv::PVBusMapperBase& mapper)
{
    mapper.publishedPorts();
    ASSERT_EQ(mapper.madeDownstreamCount(), mapper.downstreamCount());
}

std::unique_ptr<pv::PVBusMapperBase> make(mn::ComponentFactory* (*factory)(), const mn::Params& params = {})
{
    mn::ComponentFactory* f = factory();
    std::unique_ptr<pv::PVBusMapperBase> mapper(
        static_cast<pv::PVBusMapperBase*>(f->instantiate("top:m", nullptr, params)));
    f->release();
    return mapper;
}

const mn::Params kAllTerminate{{"handling_of_dvm_messages_from_upstream", "terminate"},
                               {"handling_of_dvm_messages_from_downstream", "terminate"},
                               {"handling_of_upstream_snoop_requests", "terminate"}};

std::string outputName(uint32_t j) { return "pvbus_m[" + std::to_string(j) + "]"; }

TEST(MapperDeferredOutputs, EveryLookupMakesTheOutputAndThoseBelowItOnly)
{
    struct Form
    {
        const char* what;
        std::function<mn::Port*(pv::PVBusMapperBase&, uint32_t)> ask;
    };
    const Form forms[] = {
        {"findPortIndexed", [](pv::PVBusMapperBase& m, uint32_t j) { return m.findPortIndexed("pvbus_m", int(j)); }},
        {"findPort", [](pv::PVBusMapperBase& m, uint32_t j) { return m.findPort(outputName(j)); }},
        {"lookupPort", [](pv::PVBusMapperBase& m, uint32_t j) { return m.lookupPort(outputName(j)); }},
        {"lookupPortIndexed",
         [](pv::PVBusMapperBase& m, uint32_t j) { return m.lookupPortIndexed("pvbus_m", int(j)); }},
        {"downstreamPort", [](pv::PVBusMapperBase& m, uint32_t j) -> mn::Port* { return &m.downstreamPort(j); }},
        // Through the component interface a wiring uses.
        {"ComponentBase::findPort",
         [](pv::PVBusMapperBase& m, uint32_t j) { return static_cast<mn::ComponentBase&>(m).findPort(outputName(j)); }},
    };
    struct Shape
    {
        mn::ComponentFactory* (*factory)();
        bool terminate;
    };
    const Shape shapes[] = {{pv::PVBusModifierx2_GetFactory, false},
                            {pv::PVBusMapper_GetFactory, false},
                            {pv::PVBusMapper128_GetFactory, false},
                            {pv::PVBusMapper256_GetFactory, false},
                            {pv::PVBusMapper3to5_GetFactory, true}};
    for (const Shape& shape : shapes) {
        for (const Form& form : forms) {
            const uint32_t m = make(shape.factory, shape.terminate ? kAllTerminate : mn::Params())->downstreamCount();
            for (uint32_t j : {0u, 1u, m / 2, m - 1}) {
                SCOPED_TRACE(std::string(form.what) + " of output " + std::to_string(j) + " of " + std::to_string(m));
                auto mapper = make(shape.factory, shape.terminate ? kAllTerminate : mn::Params());
                EXPECT_EQ(mapper->madeDownstreamCount(), 0u);
                testing::internal::CaptureStdout();
                mn::Port* port = form.ask(*mapper, j);
                EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
                ASSERT_NE(port, nullptr);
                EXPECT_EQ(mapper->madeDownstreamCount(), j + 1);
                EXPECT_EQ(port, &mapper->downstreamPort(j));
                EXPECT_EQ(port->getFullName(), "top.m." + outputName(j));
                for (uint32_t k = 0; k <= j; ++k) {
                    mn::Port* below = mapper->lookupPort(outputName(k));
                    ASSERT_NE(below, nullptr) << k;
                    EXPECT_EQ(below, &mapper->downstreamPort(k));
                    EXPECT_EQ(below->getName(), outputName(k));
                    EXPECT_EQ(below->getParent(), mapper.get());
                    EXPECT_EQ(below->getProtocolName(), "QEL::pv.PVBus");
                }
                // Asking again, or for one below, makes nothing more.
                EXPECT_EQ(form.ask(*mapper, j), port);
                EXPECT_EQ(mapper->madeDownstreamCount(), j + 1);
            }
        }
    }
}

TEST(MapperDeferredOutputs, AOneOutputMapperMakesItsOutputUnderThePlainName)
{
    auto mapper = make(pv::PVBusModifier_GetFactory);
    EXPECT_EQ(mapper->lookupPort("pvbus_m[0]"), nullptr);
    EXPECT_EQ(mapper->lookupPortIndexed("pvbus_m", 0), nullptr);
    EXPECT_EQ(mapper->madeDownstreamCount(), 0u);
    mn::Port* port = mapper->lookupPort("pvbus_m");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port, &mapper->downstreamPort(0));
    EXPECT_EQ(port->getName(), "pvbus_m");
    EXPECT_EQ(mapper->madeDownstreamCount(), 1u);
}

// Names that are not an output's published name make nothing, and a failed findPort lists the
// ports of the mapper as it would with every output made.
TEST(MapperDeferredOutputs, OtherNamesMakeNothingAndAFailedFindListsEveryOutput)
{
    auto mapper = make(pv::PVBusMapper_GetFactory);
    for (const char* name : {"pvbus_m", "pvbus_m[64]", "pvbus_m[05]", "pvbus_m[00]", "pvbus_m[]", "pvbus_m[-1]",
                             "pvbus_m[+1]", "pvbus_m[ 1]", "pvbus_m[1", "pvbus_m1]", "pvbus_m[1]x", "pvbus_m[1][2]",
                             "pvbus_m[4294967296]", "pvbus_m[99999999999999999999]", "pvbus_mx[1]", "Pvbus_m[1]",
                             "pvbus_m[0x1]", ""}) {
        EXPECT_EQ(mapper->lookupPort(name), nullptr) << name;
        EXPECT_EQ(mapper->madeDownstreamCount(), 0u) << name;
    }
    EXPECT_EQ(mapper->lookupPortIndexed("pvbus_m", -1), nullptr);
    EXPECT_EQ(mapper->lookupPortIndexed("pvbus_m", 64), nullptr);
    EXPECT_EQ(mapper->madeDownstreamCount(), 0u);

    auto eager = make(pv::PVBusMapper_GetFactory);
    makeEveryOutput(*eager);
    testing::internal::CaptureStdout();
    EXPECT_EQ(eager->findPortIndexed("pvbus_m", 64), mn::getProcessNullPort());
    const std::string expected = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(mapper->findPortIndexed("pvbus_m", 64), mn::getProcessNullPort());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_NE(expected.find("\tpvbus_m[63]\tpv::Bus\n"), std::string::npos) << expected;
    EXPECT_EQ(mapper->madeDownstreamCount(), 64u);
}

TEST(MapperDeferredOutputs, APortListingForToolsListsEveryOutput)
{
    const char* old = std::getenv("KY_ENABLE_PORT_DISCOVERY");
    const std::string saved = old != nullptr ? old : "";
    auto listing = [](pv::PVBusMapperBase& m) {
        std::ostringstream out;
        mn::dbgPrintPortsOn(&m, out);
        return out.str();
    };
    auto lazy = make(pv::PVBusMapper128_GetFactory);
    lazy->downstreamPort(3);
    unsetenv("KY_ENABLE_PORT_DISCOVERY");
    EXPECT_EQ(listing(*lazy), "Ports:-\n    <no enumerable ports>\n");
    EXPECT_EQ(lazy->madeDownstreamCount(), 4u); // nothing listed, nothing made

    setenv("KY_ENABLE_PORT_DISCOVERY", "1", 1);
    auto eager = make(pv::PVBusMapper128_GetFactory);
    makeEveryOutput(*eager);
    const std::string expected = listing(*eager);
    EXPECT_EQ(listing(*lazy), expected);
    EXPECT_NE(expected.find("pvbus_m[127-0] : QEL::pv.PVBus"), std::string::npos) << expected;
    EXPECT_EQ(lazy->madeDownstreamCount(), 128u);
    if (old != nullptr)
        setenv("KY_ENABLE_PORT_DISCOVERY", saved.c_str(), 1);
    else
        unsetenv("KY_ENABLE_PORT_DISCOVERY");
}

// Decisions routing to an output nobody asked for, one that does not exist, the ignore end point
// and a connected output, on a lazy mapper and on one with every output made.
TEST(MapperDeferredOutputs, ARemapDecisionToAnOutputNotMadeAnswersAsAnUnconnectedOne)
{
    struct Outcome
    {
        std::vector<pv::Tx_Result> results;
        std::vector<uint64_t> values;
        uint32_t made;
    };
    auto run = [](bool everyOutputFirst) {
        pv::PVBusMapper<1, 64> mapper("top:m", nullptr);
        if (everyOutputFirst)
            makeEveryOutput(mapper);
        Controller controller(mapper);
        controller.decide = [](pv::RemapRequest& r) -> uint32_t {
            switch (r.getAddress() >> 12) {
            case 1: return 5;
            case 2: return 64;
            case 3: return pv::PVBUSMAPPER_IGNORE;
            default: return 2;
            }
        };
        ProbeSlave slave(7);
        mapper.downstreamPort(2).connect(&slave);
        ProbeMaster master;
        master.connect(&mapper.pvbus_s);
        Outcome o;
        for (uint64_t page : {1, 2, 3, 4, 1}) {
            uint64_t value = 0xdeadbeef;
            o.results.push_back(master.read64(page << 12 | 0x18, value));
            o.values.push_back(value);
        }
        o.made = mapper.madeDownstreamCount();
        return o;
    };
    const Outcome lazy = run(false);
    const Outcome eager = run(true);
    EXPECT_EQ(lazy.results, eager.results);
    EXPECT_EQ(lazy.values, eager.values);
    EXPECT_EQ(lazy.made, 6u); // the decision for output 5 made it
    EXPECT_EQ(lazy.results[0], lazy.results[1]) << "output 5 has nothing behind it: it aborts as 64 does";
    EXPECT_NE(lazy.results[0], pv::Tx_Result::OK);
    EXPECT_EQ(lazy.results[2], pv::Tx_Result::OK);
    EXPECT_EQ(lazy.results[3], pv::Tx_Result::OK);
    EXPECT_EQ(lazy.values[3], ProbeSlave::value(7, 0x4018));
}

struct DVMControl
{
    explicit DVMControl(pv::PVBusMapperBase& mapper)
    {
        mapper.control.connect(&port);
        port.handleUpstreamDVMMessageFromDownstream.bindBehaviour<&DVMControl::message>(this);
        port.handleDownstreamDVMMessageFromUpstream.bindBehaviour<&DVMControl::message>(this);
    }
    DVM::error_response_t message(uint32_t, void*, DVM::Message*) { return DVM::ok; }
    pv::PVBusMapperControl port;
};

// What the mapper's DVM side shows after a reset, node addresses left out: the neighbours it can
// send to, the nodes discovery from above and below finds through it, and its printed state.
std::string dvmPicture(const mn::Params& params, const std::vector<uint32_t>& outputs, bool everyOutputFirst)
{
    pv::PVBusMapper<1, 64> mapper("top:m", nullptr, params);
    if (everyOutputFirst)
        mapper.publishedPorts();
    DVMControl control(mapper);
    TestNode top("top.cpu", true, 3);
    top.port.connect(&mapper.pvbus_s);
    std::vector<std::unique_ptr<TestNode>> below;
    for (uint32_t j : outputs) {
        below.emplace_back(new TestNode("top.smmu" + std::to_string(j), false, int32_t(100 + j)));
        mapper.downstreamPort(j).connect(&below.back()->port);
    }
    mapper.controlPort().reset(0);
    std::ostringstream out;
    std::vector<pv::DVMNodeRecord> up, down;
    out << "valid:" << control.port.getDVMNodesCanSendTo(up, down) << "\n";
    for (const auto* list : {&up, &down})
        for (const pv::DVMNodeRecord& r : *list)
            out << "record port:" << r.localPort << " id:" << r.id << " dir:" << int(r.direction)
                << " node:" << r.node->getName() << "\n";
    out << "from above: ";
    for (const auto& found : top.lookDown().nodes)
        out << found.first->getName() << "/" << found.second << " ";
    out << "\nfrom below: ";
    for (auto& n : below)
        for (const auto& found : n->lookUp().nodes)
            out << found.first->getName() << "/" << found.second << " ";
    out << "\n";
    std::ostringstream dump;
    control.port.printDVMNodes(dump, "");
    // Arc identifiers are addresses: keep only the lines' other fields.
    std::istringstream lines(dump.str());
    for (std::string line; std::getline(lines, line);) {
        const size_t arc = line.find(" arc:");
        const size_t name = line.find(" name:");
        if (arc != std::string::npos && name != std::string::npos)
            line.erase(arc, name - arc);
        out << line << "\n";
    }
    return out.str();
}

TEST(MapperDeferredOutputs, DVMDiscoveryAndItsDumpEqualThoseWithEveryOutputMade)
{
    struct Case
    {
        const char* up;
        const char* down;
        std::vector<uint32_t> outputs; // asked for in this order
        const char* fromAbove;         // what discovery from above finds through the mapper
    };
    const Case cases[] = {
        // The second output asked for lies above the first: pvbus_s must still link them by index.
        {"forward", "forward", {9, 2}, "top.smmu2/102 top.smmu9/109 "},
        {"forward", "forward", {2, 9, 63}, "top.smmu2/102 top.smmu9/109 top.smmu63/163 "},
        {"handle", "handle", {9, 2}, "top.m/0 "},
        {"terminate", "handle", {40}, ""},
        {"handle", "terminate", {0}, "top.m/0 "},
        // No output asked for: the neighbour lists are still valid, and empty below.
        {"forward", "forward", {}, ""},
        {"handle", "handle", {}, "top.m/0 "},
    };
    for (const Case& c : cases) {
        const mn::Params params{{"handling_of_dvm_messages_from_upstream", c.up},
                                {"handling_of_dvm_messages_from_downstream", c.down}};
        const std::string lazy = dvmPicture(params, c.outputs, false);
        const std::string eager = dvmPicture(params, c.outputs, true);
        SCOPED_TRACE(lazy);
        EXPECT_EQ(lazy, eager) << c.up << "/" << c.down;
        EXPECT_NE(lazy.find("valid:1\n"), std::string::npos);
        EXPECT_NE(lazy.find(std::string("from above: ") + c.fromAbove + "\n"), std::string::npos);
        EXPECT_EQ(lazy.find("uninitialised"), std::string::npos);
    }
    // The records below list the ports in index order, whatever order they were asked for in.
    const std::string forward = dvmPicture(mn::Params(), {9, 2}, false);
    EXPECT_NE(forward.find("record port:2 id:102 dir:0 node:top.smmu2\nrecord port:9 id:109 dir:0 node:top.smmu9\n"),
              std::string::npos)
        << forward;
}

// Bus discovery through a mapper probes every output: one nobody asked for is recorded as an
// unconnected one, with the snoop flag an unconnected output has in each snoop mode.
TEST(MapperDeferredOutputs, BusDiscoveryProbesOutputsNotMadeAsUnconnectedOnes)
{
    struct SnoopSink
    {
        void onSnoop(ACE::SnoopRequest*) {}
    };
    struct Picture
    {
        std::string warnings;
        std::vector<std::string> links; // downstream neighbour and snoop flag, in order
        size_t ends = 0;
        std::string name;
    };
    auto discover = [](const char* snoops, bool everyOutputFirst) {
        pv::BusMaster master("top:cpu", nullptr);
        SnoopSink sink;
        master.pvbus_m.aceSnoopRequest.bindBehaviour<&SnoopSink::onSnoop>(&sink);
        pv::PVBusMapper<1, 64> mapper("top.bus:m", nullptr,
                                      mn::Params{{"handling_of_upstream_snoop_requests", snoops}});
        if (everyOutputFirst)
            mapper.publishedPorts();
        pv::BusSlave ram("top:ram", nullptr, 0x1000, 3), rom("top:rom", nullptr, 0x1000, 3);
        master.pvbus_m.connect(&mapper.pvbus_s);
        // Outputs 2 to 63 are never asked for: the first unconnected output probed is one of them.
        mapper.downstreamPort(1).connect(&ram.pvbus_s);
        mapper.downstreamPort(0).connect(&rom.pvbus_s);
        testing::internal::CaptureStderr();
        pv::BusMapSingleton::notify(pv::Rebuild, nullptr);
        Picture p;
        p.warnings = testing::internal::GetCapturedStderr();
        for (size_t i = 0; i < mapper.node.downstreamLinkCount(); ++i) {
            const pv::BusLink* link = mapper.node.downstreamLink(i);
            p.links.push_back(std::string(link->downstream == &ram.node   ? "ram"
                                          : link->downstream == &rom.node ? "rom"
                                          : link->downstream == nullptr   ? "none"
                                                                          : "other") +
                              (link->snoops ? "+snoops" : ""));
        }
        p.ends = mapper.node.links().ends.size();
        p.name = mapper.node.getName();
        return p;
    };
    struct Case
    {
        const char* snoops;
        std::vector<std::string> links;
    };
    const Case cases[] = {{"forward", {"rom+snoops", "ram+snoops", "none+snoops"}},
                          {"terminate", {"rom", "ram", "none"}},
                          {"handle", {"rom+snoops", "ram+snoops", "none+snoops"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snoops);
        const Picture lazy = discover(c.snoops, false);
        const Picture eager = discover(c.snoops, true);
        EXPECT_EQ(lazy.warnings, eager.warnings);
        EXPECT_EQ(lazy.warnings, "");
        EXPECT_EQ(lazy.links, eager.links);
        EXPECT_EQ(lazy.links, c.links);
        EXPECT_EQ(lazy.ends, eager.ends);
        EXPECT_EQ(lazy.ends, 65u); // one probe per output, one link from the master
        EXPECT_EQ(lazy.name, eager.name);
    }
}

} // namespace

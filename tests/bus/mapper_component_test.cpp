// The bus mapper as a component: its ports per shape, its factories, the refused handling
// parameters, the behaviours passed straight through a bus port, its bus node and discovery
// through it, and what its control port's remap answers do with an access.
#include "mapper_test_support.h"

#include "bus/mapper/mapper_factories.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

using mappertest::Controller;
using mappertest::ProbeMaster;
using mappertest::ProbeSlave;

// Parameters a mapper with several upstream ports needs, since it refuses the default 'forward'
// for these three. The bus-map parameter is left out because its default is accepted for any of
// the port counts tried here.
mn::Params allTerminate()
{
    return mn::Params{{"handling_of_dvm_messages_from_upstream", "terminate"},
                      {"handling_of_dvm_messages_from_downstream", "terminate"},
                      {"handling_of_upstream_snoop_requests", "terminate"}};
}

// Every shape of mapper with its factory.
struct Shape
{
    mn::ComponentFactory* (*factory)();
    uint32_t n, m;
};
// The shapes cover both naming schemes: counts of one, which publish a plain port name, and larger
// counts, which publish indexed names. The last three also have hundreds of ports on both sides.
const Shape kShapes[] = {{pv::PVBusModifier_GetFactory, 1, 1},
                         {pv::PVBusModifierx2_GetFactory, 1, 2},
                         {pv::PVBusMapper_GetFactory, 1, 64},
                         {pv::PVBusMapper128_GetFactory, 1, 128},
                         {pv::PVBusMapper256_GetFactory, 1, 256},
                         {pv::PVBusMapper3to5_GetFactory, 3, 5},
                         {pv::PVBusCrossBarNCI_GetFactory<256, 257>, 256, 257},
                         {pv::PVBusCrossBarNCI_GetFactory<256, 383>, 256, 383},
                         {pv::PVBusCrossBarNCI_GetFactory<260, 517>, 260, 517}};

// Collects the names in the order the port lists them, so comparing the result with a vector
// checks the order as well as the set.
std::vector<std::string> behaviourNames(const mn::Port& port)
{
    std::vector<std::string> names;
    for (const auto& b : port.behaviours())
        names.push_back(b.first);
    return names;
}

TEST(MapperComponent, ControlPortListsItsThirteenBehavioursInProtocolOrder)
{
    pv::PVBusMapperControl control;
    EXPECT_EQ(behaviourNames(control),
              (std::vector<std::string>{"remap", "allBusMapChanging", "sendAllBusMapChangingToUpstreamPort",
                                        "handleUpstreamDVMMessageFromDownstream",
                                        "handleDownstreamDVMMessageFromUpstream", "getDVMNodesCanSendTo",
                                        "sendDVMMessage", "getMyArcIdentifier", "printDVMNodes", "handleSnoopRequest",
                                        "injectSnoopRequest", "injectSnoopRequestOnUpstreamPort", "reset"}));
    // The two special answers are the highest 32-bit values, far above any output index in
    // kShapes, so they can't be mistaken for a real output.
    EXPECT_EQ(pv::PVBUSMAPPER_ABORT, 0xFFFFFFFFu);
    EXPECT_EQ(pv::PVBUSMAPPER_IGNORE, 0xFFFFFFFEu);
}

// A one-element port array is one port under the plain name; larger ones are indexed.
TEST(MapperComponent, PortsArePublishedPlainOrIndexedByCount)
{
    for (const Shape& shape : kShapes) {
        mn::ComponentFactory* f = shape.factory();
        // The factory returns a general component pointer, so the test casts it to the mapper base
        // and takes ownership. Only shapes with several upstream ports get explicit parameters;
        // the others must work with their defaults.
        std::unique_ptr<pv::PVBusMapperBase> mapper(static_cast<pv::PVBusMapperBase*>(
            f->instantiate("top:bus_mapper", nullptr, shape.n > 1 ? allTerminate() : mn::Params())));
        f->release();
        // The counts are asserted before the loops below, which use them as bounds for port
        // lookups.
        ASSERT_EQ(mapper->upstreamCount(), shape.n);
        ASSERT_EQ(mapper->downstreamCount(), shape.m);
        if (shape.n == 1) {
            // Addresses are compared, so the lookup by name must give the very port object that
            // the mapper hands out by index.
            EXPECT_EQ(mapper->findPort("pvbus_s"), &mapper->upstreamPort(0));
        } else {
            for (uint32_t i = 0; i < shape.n; ++i)
                EXPECT_EQ(mapper->findPortIndexed("pvbus_s", static_cast<int>(i)), &mapper->upstreamPort(i));
        }
        if (shape.m == 1) {
            EXPECT_EQ(mapper->findPort("pvbus_m"), &mapper->downstreamPort(0));
        } else {
            for (uint32_t j = 0; j < shape.m; ++j)
                EXPECT_EQ(mapper->findPortIndexed("pvbus_m", static_cast<int>(j)), &mapper->downstreamPort(j));
        }
        EXPECT_EQ(mapper->findPort("control"), &mapper->control);
        EXPECT_EQ(mapper->findPort("reset"), &mapper->resetPort);
        EXPECT_EQ(mapper->getName(), "bus_mapper");
    }
}

TEST(MapperComponent, FactoriesDescribeNothingAndMakeTheirShape)
{
    for (const Shape& shape : kShapes) {
        mn::ComponentFactory* f = shape.factory();
        mn::ComponentFactory* other = shape.factory();
        // Two calls give two separate factory objects, so each one has to be released on its own.
        EXPECT_NE(f, other);
        other->release();
        EXPECT_EQ(f->getEntryCount(), 0);
        EXPECT_EQ(f->findEntry(""), nullptr);
        EXPECT_EQ(f->findEntry("bus_mapper"), nullptr);
        EXPECT_EQ(f->getEntry(0), nullptr);
        std::unique_ptr<pv::PVBusMapperBase> mapper(static_cast<pv::PVBusMapperBase*>(
            f->instantiate("top.x:bus_mapper", nullptr, shape.n > 1 ? allTerminate() : mn::Params())));
        f->release(); // the mapper does not depend on its factory
        EXPECT_EQ(mapper->upstreamCount(), shape.n);
        EXPECT_EQ(mapper->downstreamCount(), shape.m);
        EXPECT_EQ(mapper->getName(), "bus_mapper");
        // The colon in the instance name separates the parent path from the component's own name:
        // "top.x:bus_mapper" gives the name "bus_mapper" and the full name "top.x.bus_mapper".
        EXPECT_EQ(mapper->getFullName(), "top.x.bus_mapper");
        // The defaults can only be seen on shapes with one upstream port, because the others were
        // built with 'terminate' for three of the four parameters.
        if (shape.n == 1) {
            EXPECT_EQ(mapper->dvmFromUpstream(), pv::PVBusMapperBase::Forward);
            EXPECT_EQ(mapper->dvmFromDownstream(), pv::PVBusMapperBase::Forward);
            EXPECT_EQ(mapper->snoopHandling(), pv::PVBusMapperBase::Forward);
            EXPECT_EQ(mapper->busMapHandling(), pv::PVBusMapperBase::ForwardBusMap);
        }
    }
}

TEST(MapperComponent, RefusedParametersAreDescribedInOneReport)
{
    using M = pv::PVBusMapperBase;
    // The arguments are the DVM handling from upstream, the DVM handling from downstream, the
    // snoop handling, the bus-map handling and the number of upstream ports. An empty string means
    // that all four values are accepted.
    EXPECT_EQ(M::describeRefusedParameters("forward", "forward", "forward", "forward", 1), "");
    EXPECT_EQ(M::describeRefusedParameters("handle", "terminate", "handle", "use_remapdecisiongroup", 1), "");
    EXPECT_EQ(M::describeRefusedParameters("handle", "terminate", "terminate", "forward", 3), "");

    // Three ports with the defaults: both DVM lines and the snoop line quote 'forward', and no
    // allowed-values block offers it.
    EXPECT_EQ(M::describeRefusedParameters("forward", "forward", "forward", "forward", 3),
              "Parameter 'handling_of_dvm_messages_from_upstream' is an unknown value 'forward'\n"
              "Parameter 'handling_of_dvm_messages_from_downstream' is an unknown value 'forward'\n"
              "Allowed values are:-\n"
              "    'terminate' -- terminate all DVM messages in the specified direction\n"
              "    'handle'    -- call the handleUpstreamDVMMessage/handleDownstreamDVMMessage behaviours\n"
              "                   on the PVBusMapper control port.\n"
              "Parameter 'handling_of_upstream_snoop_requests' is an unknown value 'forward'\n"
              "Allowed values are:-\n"
              "    'terminate' -- terminate all snoop requests\n");
    // Values are matched with their case, so 'Forward' is refused where 'forward' is not. Both DVM
    // lines share a single block of allowed values, and with one upstream port that block offers
    // 'forward' too.
    EXPECT_EQ(M::describeRefusedParameters("Forward", "handel", "forward", "forward", 1),
              "Parameter 'handling_of_dvm_messages_from_upstream' is an unknown value 'Forward'\n"
              "Parameter 'handling_of_dvm_messages_from_downstream' is an unknown value 'handel'\n"
              "Allowed values are:-\n"
              "    'terminate' -- terminate all DVM messages in the specified direction\n"
              "    'handle'    -- call the handleUpstreamDVMMessage/handleDownstreamDVMMessage behaviours\n"
              "                   on the PVBusMapper control port.\n"
              "    'forward'   -- forward all DVM messages in the specified direction across the PVBusMapper\n");
    // Only refused parameters appear: the two DVM values are fine here, so the report starts at
    // the snoop line. Snoops and bus-map changes each bring their own block of allowed values.
    EXPECT_EQ(M::describeRefusedParameters("forward", "forward", "snoop", "Forward", 1),
              "Parameter 'handling_of_upstream_snoop_requests' is an unknown value 'snoop'\n"
              "Allowed values are:-\n"
              "    'terminate' -- terminate all snoop requests\n"
              "    'forward'   -- forward all snoop requests\n"
              "Parameter 'handling_of_upstream_busmapchanged' is an unknown value 'Forward'\n"
              "Allowed values are:-\n"
              "    'forward'                  -- forward all busmapchanged events upstream\n"
              "    'use_remapdecisiongroup'   -- breaks the recursion in propagating busmapchanged events "
              "upstream in rare\n"
              "                                  topologies with loops and uses a remapdecisiongroup to safely "
              "propagate the\n"
              "                                  event upstream.\n");
}

using ThreeToFive = pv::PVBusMapper<3, 5>;

// Nobody can take a construction message: the fatal report ends the program.
TEST(MapperComponentDeathTest, AMultiPortMapperWithTheDefaultsIsFatal)
{
    // The statement runs in a child process, and the pattern is matched against that child's
    // standard error alone. Pointing descriptor 1 at descriptor 2 therefore brings the report
    // within reach of the match, and leaves the parent's own output as it was.
    EXPECT_DEATH(
        {
            dup2(2, 1); // the unbound message behaviour prints on the standard output
            ThreeToFive mapper("top:xbar", nullptr);
        },
        "FATAL ERROR: Parameter 'handling_of_dvm_messages_from_upstream' is an unknown value 'forward'");
}

// Which behaviours connectBehaviours joins for a mask, seen from the side that calls each.
struct Implementations
{
    // The bodies do nothing useful, because the test asks only whether a behaviour is bound and
    // never calls one. What matters is that each signature fits the behaviours it is bound to;
    // read and write also serve the debug variants.
    pv::Tx_Result read(pv::ReadTransaction) { return pv::Tx_Result::OK; }
    pv::Tx_Result write(pv::WriteTransaction) { return pv::Tx_Result::OK; }
    void busMapChanged(uint64_t, uint64_t) {}
    void discoverDown(DVM::DownstreamVisitor*) {}
    void discoverUp(DVM::UpstreamVisitor*) {}
    void snoop(ACE::SnoopRequest*) {}
    pv::Tx_Result doRead(pv::DownstreamRequest<pv::AccessRead>*) { return pv::Tx_Result::OK; }
    pv::Tx_Result doWrite(pv::DownstreamRequest<pv::AccessWrite>*) { return pv::Tx_Result::OK; }
};

// Bit per behaviour in the order read, write, debugRead, debugWrite, busMapChanged,
// discoverDownstream, discoverUpstream, snoop, debugSnoop, doRead, doWrite: joined or not.
uint32_t joinedFor(uint32_t mask)
{
    // Fresh ports for every call, so nothing joined under one mask is still joined under the next.
    pv::Bus upper, lower;
    Implementations impl;
    // Slave behaviours are implemented below and called from above; master ones the reverse.
    lower.read.bindBehaviour<&Implementations::read>(&impl);
    lower.write.bindBehaviour<&Implementations::write>(&impl);
    lower.debugRead.bindBehaviour<&Implementations::read>(&impl);
    lower.debugWrite.bindBehaviour<&Implementations::write>(&impl);
    lower.discoverDownstreamChildDVMNodes.bindBehaviour<&Implementations::discoverDown>(&impl);
    lower.doReadAccess.bindBehaviour<&Implementations::doRead>(&impl);
    lower.doWriteAccess.bindBehaviour<&Implementations::doWrite>(&impl);
    // These four travel upwards, so their implementation sits on the upper port and the lower port
    // is the one that calls them.
    upper.busMapChanged.bindBehaviour<&Implementations::busMapChanged>(&impl);
    upper.discoverUpstreamParentDVMNodes.bindBehaviour<&Implementations::discoverUp>(&impl);
    upper.aceSnoopRequest.bindBehaviour<&Implementations::snoop>(&impl);
    upper.debugACESnoopRequest.bindBehaviour<&Implementations::snoop>(&impl);
    upper.connectBehaviours(&lower, mask);
    // Each entry looks at the calling port, the one that was given no implementation above. It can
    // be bound there only through connectBehaviours, so a bound behaviour means that the mask
    // selected it. The position in this array is the bit number in the result.
    const bool joined[] = {!upper.read.isUnbound(),
                           !upper.write.isUnbound(),
                           !upper.debugRead.isUnbound(),
                           !upper.debugWrite.isUnbound(),
                           !lower.busMapChanged.isUnbound(),
                           !upper.discoverDownstreamChildDVMNodes.isUnbound(),
                           !lower.discoverUpstreamParentDVMNodes.isUnbound(),
                           !lower.aceSnoopRequest.isUnbound(),
                           !lower.debugACESnoopRequest.isUnbound(),
                           !upper.doReadAccess.isUnbound(),
                           !upper.doWriteAccess.isUnbound()};
    // With read and write joined and nothing else, bits 0 and 1 are set and the result is 0x3.
    uint32_t bits = 0;
    for (size_t i = 0; i < 11; ++i)
        bits |= uint32_t(joined[i]) << i;
    return bits;
}

TEST(MapperComponent, ConnectBehavioursJoinsWhatTheMaskSelects)
{
    // The mask and the result use different bit layouts. Mask 0x80 selects the bus-map change
    // alone, which is entry 4 of the joined array, hence 0x10. In 0x3060 the 0x60 part selects
    // nothing and the rest joins entries 9 and 10, hence 0x600. All eleven entries together make
    // 0x7FF.
    const struct
    {
        uint32_t mask;
        uint32_t joined;
    } cases[] = {
        {0, 0},
        {0x70, 0},                           // bits that select nothing
        {0x3060, 0x600},                     // a router's master port: doRead and doWrite only
        {0xFFFFF07F, 0x60F},                 // caches: all but bus-map changes, DVM discovery and snoops
        {0x100 | 0x200 | 0xC00, 0x1E0}, // a mapper's pass-through of DVM discovery and snoops
        {0x80, 0x10},
        {0x3FFF, 0x7FF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinedFor(c.mask), c.joined) << std::hex << c.mask;
}

TEST(MapperComponent, TheBusNodeIsAMapperThatOriginatesNothing)
{
    pv::PVBusMapper<1, 1> mapper("top:m", nullptr);
    // The kind and query answers are pinned as plain numbers, so a change to either value shows up
    // here.
    EXPECT_EQ(mapper.node.getNodeKind(), 4);
    EXPECT_EQ(mapper.node.nodeQuery(), 2);
    EXPECT_FALSE(mapper.node.originatesTransactions());
}

// A discovery read fans out through every output in port order and is answered without a
// decision; an ordinary read is decided.
TEST(MapperComponent, DiscoveryPassesEveryOutputInOrderAndIsNotDecided)
{
    bustest::Owner owner("d:owner");
    pv::BusMaster master("d:cpu", nullptr);
    pv::PVBusMapper<1, 5> mapper("d:map", nullptr);
    Controller controller(mapper);
    std::vector<std::unique_ptr<pv::BusSlave>> slaves;
    master.pvbus_m.connect(&mapper.pvbus_s);
    for (uint32_t j = 0; j < 5; ++j) {
        // The slaves are held by pointer, so their nodes keep their addresses while the vector
        // grows; the neighbour checks below compare those addresses.
        slaves.emplace_back(new pv::BusSlave("d:s" + std::to_string(j), nullptr, 0x1000, 3));
        mapper.downstreamPort(j).connect(&slaves.back()->pvbus_s);
    }
    // The links checked next come from this rebuild, so it has to follow all the connections.
    pv::BusMapSingleton::notify(pv::Rebuild, nullptr);
    // The count is asserted first because the loop below indexes the neighbours up to it.
    ASSERT_EQ(mapper.node.downstreamLinkCount(), 5u);
    for (uint32_t j = 0; j < 5; ++j)
        EXPECT_EQ(mapper.node.downstreamNeighbour(j), &slaves[j]->node);
    // The node carries the parent part of the instance name: "d:map" gives "d".
    EXPECT_EQ(mapper.node.getName(), "d");
    // The rebuild has gone through all five outputs by now, yet the controller has not been asked
    // for a single decision.
    EXPECT_EQ(controller.remaps, 0);

    // This opens the page at 0 of the first slave for reads and writes, ahead of the ordinary read
    // at 0x10.
    slaves[0]->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    uint64_t v = 0;
    pv::bus_access_t record;
    // One beat of 2^3 = 8 bytes, which exactly fills v.
    record.beatLog2 = 3;
    record.beatCount = 1;
    record.data = reinterpret_cast<uint8_t*>(&v);
    master.channelMaster().read(0x10, record, pv::MemoryAttributes());
    // The count goes from 0 to 1, so the decision belongs to this read and not to the discovery
    // before it.
    EXPECT_EQ(controller.remaps, 1);
}

// What the control port's answers do, with the slave behind each output recording its accesses.
struct RoutingBench
{
    // At most three slaves are connected, to outputs 0, 1 and 2. With the default of four outputs,
    // output 3 exists but has nothing behind it, and the test of the abort answers relies on that.
    explicit RoutingBench(uint32_t outputs = 4) : mapper("top:router", nullptr, outputs)
    {
        master.connect(&mapper.pvbus_s);
        for (uint32_t j = 0; j < 3 && j < outputs; ++j) {
            slaves.emplace_back(new ProbeSlave(j));
            mapper.downstreamPort(j).connect(slaves.back().get());
        }
    }
    // Members are destroyed in reverse order, so the mapper, being declared first, outlives the
    // master and the slaves whose ports are connected to it.
    pv::PVBusMapperBase mapper;
    ProbeMaster master;
    std::vector<std::unique_ptr<ProbeSlave>> slaves;
    // The total over all connected slaves. A total of zero shows that an access ended in the
    // mapper, and a total equal to one slave's count shows that no other slave was reached.
    size_t seenBySlaves() const
    {
        size_t n = 0;
        for (auto& s : slaves)
            n += s->seen.size();
        return n;
    }
};

TEST(MapperComponent, WithoutAControllerEveryAccessTakesOutputZero)
{
    RoutingBench b(64);
    uint64_t v = 0;
    // The addresses run from zero to the last 4 KB page of the 64-bit range, so the default route
    // must not depend on the address.
    for (uint64_t a : {0x0ull, 0x5000ull, 0xFFFFFFFFFFFFF000ull}) {
        ASSERT_EQ(b.master.read64(a, v), pv::Tx_Result::OK);
        // The expected value is computed from the slave number and the address, so the comparison
        // checks which slave answered and also that the address arrived unchanged.
        EXPECT_EQ(v, ProbeSlave::value(0, a));
    }
    EXPECT_EQ(b.slaves[0]->seen.size(), 3u);
    // Three accesses in total and three at slave 0 leave none for outputs 1 and 2.
    EXPECT_EQ(b.seenBySlaves(), 3u);
}

TEST(MapperComponent, AnswersAtOrBeyondTheOutputCountAbortAndIgnoreCompletes)
{
    // The bench has four outputs, so 4 is the first index out of range, while 3 is a valid index
    // that aborts for lack of a connection. Of the answers tried, only the ignore value lets the
    // access complete.
    const struct
    {
        uint32_t answer;
        pv::Tx_Result expected;
    } cases[] = {
        {4, pv::Tx_Result::ABORT},           // one past the last output
        {0x7FFFFFFF, pv::Tx_Result::ABORT},
        {pv::PVBUSMAPPER_ABORT, pv::Tx_Result::ABORT},
        {pv::PVBUSMAPPER_IGNORE, pv::Tx_Result::OK},
        {3, pv::Tx_Result::ABORT},           // an output with nothing connected
    };
    for (const auto& c : cases) {
        // A new bench for each answer keeps decisions and recorded accesses of one case out of the
        // next.
        RoutingBench b(4);
        Controller controller(b.mapper);
        // The lambda holds c by reference, which is sound because the controller lives no longer
        // than this pass of the loop.
        controller.decide = [&](pv::RemapRequest&) { return c.answer; };
        // A nonzero start value makes the later check for zero meaningful: the read has to
        // overwrite it.
        uint64_t v = 0x1234;
        EXPECT_EQ(b.master.read64(0x2000, v), c.expected) << c.answer;
        if (c.expected == pv::Tx_Result::OK) {
            EXPECT_EQ(v, 0u);
        } // the ignore end point reads zeros
        EXPECT_EQ(b.master.write64(0x3000, 7), c.expected) << c.answer;
        // Neither the read nor the write may reach a slave, even for the ignore answer, which
        // reports OK.
        EXPECT_EQ(b.seenBySlaves(), 0u);
    }
}

TEST(MapperComponent, AllBusMapChangingToAnUpstreamPortItDoesNotHaveDoesNothing)
{
    // Stands in for the component above the mapper and records the range of each bus-map change it
    // is told about.
    struct Above
    {
        void changed(uint64_t base, uint64_t size) { calls.emplace_back(base, size); }
        std::vector<std::pair<uint64_t, uint64_t>> calls;
    } above;
    for (const char* mode : {"forward", "use_remapdecisiongroup"}) {
        // The recorder is shared by both modes, so the calls of the first are dropped before the
        // second begins.
        above.calls.clear();
        pv::PVBusMapper<1, 2> mapper("top:m", nullptr, mn::Params{{"handling_of_upstream_busmapchanged", mode}});
        pv::Bus upstream;
        upstream.busMapChanged.bindBehaviour<&Above::changed>(&above);
        upstream.connect(&mapper.pvbus_s);
        Controller controller(mapper);
        // The mapper has one upstream port, so 1 is the first index out of range and 2 lies beyond
        // it. Both calls must return without telling port 0 anything.
        controller.port.sendAllBusMapChangingToUpstreamPort(1);
        controller.port.sendAllBusMapChangingToUpstreamPort(2);
        EXPECT_TRUE(above.calls.empty());
        // The valid index shows that the recorder is really connected; without this call the empty
        // list above would prove little.
        controller.port.sendAllBusMapChangingToUpstreamPort(0);
        ASSERT_EQ(above.calls.size(), 1u);
        // One call covers the whole address space. Its size is given as 2^64 - 1, the largest
        // value the type holds, because 2^64 itself does not fit in 64 bits.
        EXPECT_EQ(above.calls[0], std::make_pair(uint64_t(0), ~uint64_t(0)));
    }
}

} // namespace

// DVM messages (printed forms, validity, the two-word encoding checked against a table-driven
// encoder written apart and by random round trips) and DVM nodes (discovery through bus ports,
// relays by mask and port set, loop guards, port adapters' handlers).
#include "bus/bus_port.h"
#include "bus/dvm_message.h"
#include "bus/dvm_node.h"
#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "bus_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

namespace {

// Formats through the stream operator, so tests can compare two messages of any type by their text
// alone, without knowing which fields each type has.
std::string printed(const DVM::Message& m)
{
    std::ostringstream out;
    out << m;
    return out.str();
}

// Each field of the TLB invalidation as (source bits of the value, word, destination bit).
struct Move
{
    int word;     // 0 first, 1 second
    unsigned from; // lowest source bit
    unsigned count;
    unsigned to;   // lowest destination bit
};

// ORs one bit field of the value into its word. With the row {1, 4, 36, 4}, address 0x12340 gives
// field 0x1234, which lands at bit 4 of the second word as 0x12340 again.
uint64_t place(uint64_t value, const Move& m, uint64_t (&words)[2])
{
    // The mask works for counts below 64, since shifting a 64-bit one by 64 is undefined; the
    // widest row here has 36 bits.
    const uint64_t field = (value >> m.from) & ((1ull << m.count) - 1);
    // OR never clears anything, so the words must start at zero and no two rows may share a
    // destination bit.
    words[m.word] |= field << m.to;
    return field;
}

TEST(DVMMessages, TLBInvalidationEncodesAsTheTableSaysAndRoundTrips)
{
    // The rows together cover address bits 4 to 56 without gap or overlap: 4-39, 40, 41-44 and
    // 49-52 go to the second word, 45-48 and 53-56 to the first. Bit 40 drops to bit 3, just below
    // the run that starts at bit 4.
    const Move address[] = {{1, 4, 36, 4}, {1, 40, 1, 3}, {1, 41, 4, 40}, {1, 49, 4, 44}, {0, 45, 4, 40}, {0, 53, 4, 44}};
    // The fixed seed gives the same messages on every run, so the index printed by a failing
    // assertion leads back to the same case.
    std::mt19937_64 random(99);
    for (int i = 0; i < 5000; ++i) {
        DVM::TLBInvalidate m;
        // Regime 1 is left out because the two-bit field uses the value 1 for regime 4; a message
        // with regime 1 could not be told from it after decoding.
        const int regimes[] = {0, 2, 3, 4};
        m.regime = regimes[random() % 4];
        m.security = static_cast<int32_t>(random() % 4);
        m.vmidValid = random() % 2;
        m.asidValid = random() % 2;
        m.leaf = random() % 2;
        m.stage2 = random() % 2;
        // The two stages share one choice in the encoding, where stage 2 wins. Setting both would
        // lose stage 1 on the way back and fail the comparison.
        m.stage1 = !m.stage2 && random() % 2;
        m.addressValid = random() % 2;
        // A field whose valid flag is clear is held at zero. Its value does not travel, so
        // anything else here would differ from the decoded message.
        m.vmid = m.vmidValid ? static_cast<uint32_t>(random() % 256) : 0;
        m.asid = m.asidValid ? static_cast<uint32_t>(random() % 65536) : 0;
        // The mask keeps exactly bits 4 to 56, the ones the table carries; any other set bit would
        // be lost in the round trip.
        m.address = m.addressValid ? (random() & 0x01FFFFFFFFFFFFF0ull) : 0;

        uint64_t expected[2] = {0, 0};
        // Regime sits at bits 10-11 and security at bits 8-9. Regime 4 with security 2 gives 0x400
        // | 0x200 = 0x600.
        expected[0] |= uint64_t(m.regime == 4 ? 1 : m.regime) << 10 | uint64_t(m.security) << 8;
        if (m.vmidValid)
            expected[0] |= 1u << 6 | uint64_t(m.vmid) << 24;
        // The 16-bit ASID is split around the VMID, which takes bits 24-31: the low byte goes to
        // bit 16, the high byte to bit 32. ASID 258 (0x102) puts 2 at bit 16 and 1 at bit 32.
        if (m.asidValid)
            expected[0] |= 1u << 5 | uint64_t(m.asid & 0xFF) << 16 | uint64_t(m.asid >> 8) << 32;
        if (m.leaf)
            expected[0] |= 1u << 4;
        expected[0] |= m.stage2 ? 1u << 3 : m.stage1 ? 1u << 2 : 0;
        if (m.addressValid) {
            expected[0] |= 1;
            for (const Move& move : address)
                place(m.address, move, expected);
        }
        // A nonzero start shows that encode writes the second word itself, even when there is no
        // address and the word must come out zero.
        uint64_t second = 7;
        ASSERT_EQ(m.encode(&second), expected[0]) << i;
        ASSERT_EQ(second, expected[1]) << i;

        // The factory hands over a heap object that the caller owns, hence the unique_ptr. The
        // cast below checks the concrete type before any field is read.
        std::unique_ptr<DVM::Message> back(DVM::createMessage(expected[0], expected[1]));
        ASSERT_NE(back, nullptr);
        auto* t = dynamic_cast<DVM::TLBInvalidate*>(back.get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->regime, m.regime);
        EXPECT_EQ(t->security, m.security);
        EXPECT_EQ(t->vmidValid, m.vmidValid);
        EXPECT_EQ(t->asidValid, m.asidValid);
        EXPECT_EQ(t->vmid, m.vmid);
        EXPECT_EQ(t->asid, m.asid);
        EXPECT_EQ(t->leaf, m.leaf);
        EXPECT_EQ(t->stage1, m.stage1);
        EXPECT_EQ(t->stage2, m.stage2);
        EXPECT_EQ(t->addressValid, m.addressValid);
        EXPECT_EQ(t->address, m.address);
    }
}

TEST(DVMMessages, OtherMessagesRoundTripAndTypesFiveAndSevenMakeNothing)
{
    std::mt19937_64 random(5);
    for (int i = 0; i < 1000; ++i) {
        DVM::BranchPredictorInvalidate bp;
        bp.addressValid = random() % 2;
        bp.virtualAddress = bp.addressValid ? random() & ~0xFull : 0;
        DVM::PhysicalInstructionCacheInvalidate pic;
        pic.security = static_cast<int32_t>(random() % 4);
        pic.physicalAddressValid = random() % 2;
        pic.physicalAddress = pic.physicalAddressValid ? random() & ~0xFull : 0;
        pic.virtualIndexValid = random() % 2;
        pic.virtualIndex = pic.virtualIndexValid ? random() & 0x0FFFF000ull : 0;
        DVM::VirtualInstructionCacheInvalidate vic;
        vic.regime = static_cast<int32_t>(random() % 4);
        vic.security = static_cast<int32_t>(random() % 4);
        vic.vmidValid = random() % 2;
        vic.asidValid = random() % 2;
        vic.addressValid = random() % 2;
        vic.vmid = vic.vmidValid ? static_cast<uint32_t>(random() % 256) : 0;
        // Eight bits here, against sixteen in the TLB invalidation above.
        vic.asid = vic.asidValid ? static_cast<uint32_t>(random() % 256) : 0;
        vic.virtualAddress = vic.addressValid ? random() & ~0xFull : 0;
        // The list holds base pointers to the three stack objects, so one loop drives each type's
        // own encode; nothing here is owned or deleted.
        for (DVM::Message* m : std::initializer_list<DVM::Message*>{&bp, &pic, &vic}) {
            uint64_t w1 = 0;
            const uint64_t w0 = m->encode(&w1);
            std::unique_ptr<DVM::Message> back(DVM::createMessage(w0, w1));
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(printed(*back), printed(*m));
        }
    }
    // Types five and seven are the digit above bit 12. The factory answers null for them rather
    // than some default message, so a caller has to check before using the result.
    EXPECT_EQ(DVM::createMessage(0x5000, 0), nullptr);
    EXPECT_EQ(DVM::createMessage(0x7000, 0), nullptr);
    std::unique_ptr<DVM::Message> sync(DVM::createMessage(0xC000, 0));
    EXPECT_NE(dynamic_cast<DVM::Sync*>(sync.get()), nullptr);
    // Realm and root do not travel encoded; a monitor regime survives only in TLB invalidations.
    DVM::VirtualInstructionCacheInvalidate monitor;
    monitor.regime = DVM::SecureMonitor;
    monitor.security = DVM::Realm;
    uint64_t w1;
    const uint64_t w0 = monitor.encode(&w1);
    // Both two-bit fields come out as zero. Regime 0 then decodes as HypervisorAndGuest, so the
    // monitor regime is replaced on the way, not restored.
    EXPECT_EQ((w0 >> 10) & 3, 0u);
    EXPECT_EQ((w0 >> 8) & 3, 0u);
    std::unique_ptr<DVM::Message> decoded(DVM::createMessage(w0, w1));
    EXPECT_EQ(static_cast<DVM::VirtualInstructionCacheInvalidate*>(decoded.get())->regime, DVM::HypervisorAndGuest);
}

TEST(DVMMessages, PrintedFormsAndValidity)
{
    DVM::TLBInvalidate t;
    t.regime = DVM::Guest;
    t.security = DVM::NonSecure;
    t.vmidValid = t.asidValid = t.addressValid = t.leaf = true;
    t.vmid = 1;
    t.asid = 258;
    t.address = 0x12340;
    EXPECT_EQ(printed(t), "tlbinv-guest-ns-vmid:1-asid:258-va:0x0000000000012340-leaf-inner");
    DVM::TLBInvalidate all = DVM::TLBInvalidate::allByPhysicalAddress();
    EXPECT_TRUE(all.isValid());
    EXPECT_EQ(printed(all), "tlbinv-hyp+guest-s+ns-pa:0x0000000000000000-outer");
    // Taking the physical address flag away makes the message invalid: the text gains the ERROR-
    // prefix and loses its pa part, but still prints the rest.
    all.paOperation &= ~DVM::TLBInvalidate::kPhysicalAddress;
    EXPECT_EQ(printed(all), "ERROR-tlbinv-hyp+guest-s+ns-outer");
    DVM::TLBInvalidate byPa = DVM::TLBInvalidate::byPhysicalAddress(0x8000, 5, true);
    EXPECT_EQ(byPa.paInvalidation().kind, 1);
    EXPECT_EQ(byPa.paInvalidation().sizeCode, 5);

    DVM::PhysicalInstructionCacheInvalidate indexOnly;
    indexOnly.security = DVM::Secure;
    // An index without a physical address is not a valid message, and the printed form leaves the
    // index out.
    indexOnly.virtualIndexValid = true;
    indexOnly.virtualIndex = 0x1000;
    EXPECT_FALSE(indexOnly.isValid());
    EXPECT_EQ(printed(indexOnly), "ERROR-phyicinv-s");
    DVM::PhysicalInstructionCacheInvalidate root(pv::PAS_Root, 0x4000);
    EXPECT_EQ(printed(root), "phyicinv-root-pa:0x0000000000004000");
    DVM::Sync sync;
    sync.domain = DVM::Outer;
    EXPECT_EQ(printed(sync), "sync-outer");
    DVM::Hint hint;
    hint.domain = 7;
    EXPECT_EQ(printed(hint), "hint-<unknown>");
    // One error is enough to make the combined answer an error, which is how a send to several
    // neighbours reports its result.
    EXPECT_EQ(DVM::combine(DVM::ok, DVM::error), DVM::error);
    EXPECT_EQ(DVM::combine(DVM::ok, DVM::ok), DVM::ok);
}

// A node that counts the messages it handles and answers with a set response.
class Counting : public DVMNodeSimpleImpl
{
public:
    explicit Counting(const std::string& name) : DVMNodeSimpleImpl(name) {}
    // Overrides the handling step alone; relaying to neighbours stays with the base class, so the
    // count shows how often this node itself was reached.
    DVM::error_response_t handleMessage(DVMNode*, int32_t, DVM::Message*) override
    {
        ++handled;
        return answer;
    }
    int handled = 0;
    DVM::error_response_t answer = DVM::ok;
};

TEST(DVMNodes, DiscoveryThroughBusPortsRegistersNeighboursWithTheirPortSets)
{
    Counting top("top"), child("child"), other("other");
    pv::Bus portA, portB, childPort, otherPort;
    portA.connect(&childPort);
    portB.connect(&otherPort);
    // Binding a node's record to the port's discovery call is what makes the node visible to a
    // search from the other side. The id given here, 7, comes back in the searcher's record below.
    childPort.discoverDownstreamChildDVMNodes.bindBehaviour<&pv::DVMNodeRecord::discoverDownstream>(
        child.getDVMNodeRecord(7));
    otherPort.discoverDownstreamChildDVMNodes.bindBehaviour<&pv::DVMNodeRecord::discoverDownstream>(
        other.getDVMNodeRecord(3));
    // Asking twice for one id yields the same record, so the pointer bound above stays the one in
    // use.
    EXPECT_EQ(child.getDVMNodeRecord(7), child.getDVMNodeRecord(7));
    top.discover_downstream_ports(&portA, 0, 0x1);
    // The same neighbour found again through the same port adds no second record; the masks are
    // merged, 0x1 | 0x4 = 0x5.
    top.discover_downstream_ports(&portA, 0, 0x4);
    top.discover_downstream_ports(&portB, 2, 0x2);
    pv::Bus unbound;
    // Nothing answers on an unconnected port, so no record is made and port 5 does not lengthen
    // the port set checked below.
    top.discover_downstream_ports(&unbound, 5, 0x8);
    ASSERT_EQ(top.downstreamRecords().size(), 2u);
    EXPECT_EQ(top.downstreamRecords()[0].portMask, 0x5u);
    EXPECT_EQ(top.downstreamRecords()[0].port, 0u);
    EXPECT_EQ(top.downstreamRecords()[0].id, 7);
    EXPECT_EQ(top.getPortSet(false), (std::vector<bool>{true, false, true}));

    DVM::Sync message;
    std::vector<bool> onlyPort2{false, false, true};
    top.sendMessageDownstream(&message, onlyPort2, nullptr);
    EXPECT_EQ(child.handled, 0);
    EXPECT_EQ(other.handled, 1);
    // A neighbour gets the message if its port mask shares a bit with the send mask: 0x5 & 0x4 is
    // nonzero for child, 0x2 & 0x4 is zero for other.
    top.sendMask = 0x4;
    EXPECT_EQ(top.sendMessage(&message, nullptr), DVM::ok);
    EXPECT_EQ(child.handled, 1);
    // With no neighbour selected nothing is delivered, and the result is still ok.
    top.sendMask = 0;
    EXPECT_EQ(top.sendMessage(&message, nullptr), DVM::ok);
    EXPECT_EQ(child.handled + other.handled, 2);
    other.answer = DVM::error;
    top.sendMask = ~0u;
    EXPECT_EQ(top.sendMessage(&message, nullptr), DVM::error);
}

TEST(DVMNodes, RelaysGoUpFromBelowAndEverywhereButBackFromAbove)
{
    Counting a("a"), b("b"), relay("relay"), c("c");
    // Wire records by hand: relay has a and b upstream and c downstream.
    for (auto* node : {&a, &b}) {
        // Nodes are added between the enter and leave calls, the same bracket being used for
        // either direction.
        relay.enterUpstreamDiscovery(1, 0);
        relay.upstream.addNode(node, 0);
        relay.leaveUpstreamDiscovery();
    }
    relay.enterDownstreamDiscovery(1, 0);
    relay.downstream.addNode(&c, 0);
    relay.leaveDownstreamDiscovery();
    DVM::Hint message;
    // The sender is left out: a message from a goes across to b and down to c, but not back to a.
    relay.handleMessageFromUpstream(&a, 0, &message);
    EXPECT_EQ(a.handled, 0);
    EXPECT_EQ(b.handled, 1);
    EXPECT_EQ(c.handled, 1);
    // From below, the message goes up to both a and b and not back to c, so b now stands at two.
    // The relay handled each message once itself.
    relay.handleMessageFromDownstream(&c, 0, &message);
    EXPECT_EQ(a.handled, 1);
    EXPECT_EQ(b.handled, 2);
    EXPECT_EQ(c.handled, 1);
    EXPECT_EQ(relay.handled, 2);
}

TEST(DVMNodes, LoopsAreReportedAndEndWithoutHangingOrThrowing)
{
    // Two nodes that each relay to the other forever.
    Counting a("loopA"), b("loopB");
    // Each node has the other upstream, so a message sent up from a reaches b, goes up to a, and
    // so on; the depth guard has to end it.
    a.enterUpstreamDiscovery(1, 0);
    a.upstream.addNode(&b, 0);
    a.leaveUpstreamDiscovery();
    b.enterDownstreamDiscovery(1, 0);
    b.downstream.addNode(&a, 0);
    b.leaveDownstreamDiscovery();
    b.enterUpstreamDiscovery(1, 0);
    b.upstream.addNode(&a, 0);
    b.leaveUpstreamDiscovery();
    DVM::Sync message;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(a.sendMessage(&message, nullptr));
    const std::string report = testing::internal::GetCapturedStderr();
    // rfind with position 0 is a starts-with test: it can match at the beginning of the text and
    // nowhere else.
    EXPECT_EQ(report.rfind("Potential infinite loop involving nodes:-\n", 0), 0u);
    // The depth count must unwind to zero after a cut-off loop, or later sends would start with
    // part of the limit used up.
    EXPECT_EQ(a.upstream.sendDepth, 0);

    // Discovery that keeps re-entering one node.
    Counting node("spinner");
    pv::Bus port, back;
    port.connect(&back);
    struct Reenter
    {
        Counting* node;
        pv::Bus* port;
        // Starts the same node's discovery on the same port while the earlier one is still
        // running, which calls this function again until the guard stops it.
        void discover(DVM::DownstreamVisitor*) { node->discover_downstream_ports(port, 0, 1); }
    } reenter{&node, &port};
    back.discoverDownstreamChildDVMNodes.bindBehaviour<&Reenter::discover>(&reenter);
    testing::internal::CaptureStderr();
    node.discover_downstream_ports(&port, 0, 1);
    const std::string loop = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop.rfind("Potential infinite loop involving nodes:-\n", 0), 0u);
    // The report is the heading and eleven more lines, so its length stays bounded however long
    // the loop would run.
    EXPECT_EQ(std::count(loop.begin(), loop.end(), '\n'), 12);
    EXPECT_TRUE(node.downstream.discoveryStack.empty());
}

struct Handler : pv::dvm_handler_if
{
    bool accept = true;
    std::vector<int32_t> indices;
    // Keeps the index of the port that delivered the message; the returned flag becomes the result
    // of the sender's sendDVMMessage.
    bool handleDVMMessage(int32_t index, DVM::Message*) override
    {
        indices.push_back(index);
        return accept;
    }
};

// Fills in the device interface the slave needs at init; the test sends DVM messages and no reads
// or writes.
struct NoRegisters : pv::pvbusslave_t::device_if
{
    pv::Tx_Result read(int32_t, pv::ReadTransaction) override { return pv::Tx_Result::OK; }
    pv::Tx_Result write(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::OK; }
    pv::Tx_Result debugRead(int32_t, pv::ReadTransaction) override { return pv::Tx_Result::OK; }
    pv::Tx_Result debugWrite(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::OK; }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0xFFFFFFFF; }
};

TEST(DVMNodes, PortAdaptersDeliverMessagesToTheirOwnersHandlers)
{
    bustest::Owner owner;
    Handler masterHandler, slaveHandler;
    NoRegisters registers;
    pv::pvbusmaster_t master;
    // The indices 3 here and 6 for the slave are what each handler receives back, showing which
    // adapter delivered the message.
    master.initWithDVMHandler(3, "m", &owner, nullptr, &masterHandler);
    pv::pvbusslave_t slave;
    slave.initWithDVMHandler(nullptr, 6, "s", 0x1000, &registers, &slaveHandler, &owner, pv::slave_config_t(), nullptr);
    master.connect(&slave);
    // Discovery follows the connection made above, so it comes after connect and before the first
    // message in either direction.
    master.discoverDVMNodes();
    slave.discoverDVMNodes();
    DVM::Sync message;
    EXPECT_TRUE(master.sendDVMMessage(&message));
    EXPECT_EQ(slaveHandler.indices, std::vector<int32_t>{6});
    EXPECT_TRUE(slave.sendDVMMessage(&message));
    EXPECT_EQ(masterHandler.indices, std::vector<int32_t>{3});
    slaveHandler.accept = false;
    EXPECT_FALSE(master.sendDVMMessage(&message));
    // A master that was never initialised with a handler reports failure instead of delivering.
    pv::pvbusmaster_t plain;
    EXPECT_FALSE(plain.sendDVMMessage(&message));
}

} // namespace

#include "trace/component_trace.h"

namespace {

// The trace source of a node: named "DVM_Message", silent until something listens.
TEST(DVMNodes, TraceLinesAreWrittenOnlyWhileSomethingListens)
{
    mn::ComponentTrace trace;
    Counting top("top"), below("below");
    top.initTrace(&trace);
    top.enterDownstreamDiscovery(1, 0);
    top.downstream.addNode(&below, 4);
    top.leaveDownstreamDiscovery();
    DVM::Sync message;
    EXPECT_FALSE(top.isTraceActive());
    // Sent with no listener, this message must leave no line behind: the count of two below covers
    // the second send alone.
    top.sendMessage(&message, nullptr);

    Xolt::v1::TraceSource* source = trace.GetTraceSourceByName("DVM_Message");
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->GetDescription(), "DISPLAY DVM_msg (%{DVM_MESSAGE}).");
    struct Lines
    {
        std::vector<std::string> records;
        static void take(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
        {
            // The record is copied with its explicit size, so it outlives the callback and needs
            // no terminating zero.
            static_cast<Lines*>(self)->records.emplace_back(reinterpret_cast<const char*>(record), c->GetRecordSize());
        }
    } lines;
    Xolt::v1::EventClass* events = source->CreateEventClass(1);
    events->RegisterCallback(&Lines::take, &lines);
    EXPECT_TRUE(top.isTraceActive());
    top.sendMessage(&message, nullptr);
    // One line comes from the sender and one tells of the receiver's handling, though the trace
    // was set up on top alone.
    ASSERT_EQ(lines.records.size(), 2u);
    EXPECT_NE(lines.records[0].find("top:  Sending a DVM message"), std::string::npos);
    EXPECT_NE(lines.records[1].find("below: Handling DVM message from upstream node top"), std::string::npos);
    // Removal takes the same function and object pair as registration; with the last listener
    // gone, tracing turns inactive again.
    events->UnregisterCallback(&Lines::take, &lines);
    EXPECT_FALSE(top.isTraceActive());
}

} // namespace

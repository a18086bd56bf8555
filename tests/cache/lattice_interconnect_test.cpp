// The interconnect as its composite wires it: bus masters on upstream ports 0-4, a memory on
// downstream port 0, made by its factory. Routing decisions against the routing rules typed in
// as a table, traffic of every size checked against a shadow of the memory, the hardware reset in
// the middle of traffic, the value ports, the control port and the run-time switch of state
// modelling.
#include "bus/pvbusmaster.h"
#include "bus/remap_request.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "cache/engine/verbosity.h"
#include "framework/params/params.h"
#include "trace/event_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

using pv::MemoryAttributes;

// Remap answers with a route number or one of these two top values. In the cases below, 0 leads
// into the engine and 1 past it to the downstream port, so both markers must stay clear of real
// routes.
constexpr uint32_t kAbort = 0xFFFFFFFFu;
constexpr uint32_t kIgnore = 0xFFFFFFFEu;
// Set in the attribute word of a maintenance request. The tests combine it with a low byte of 0,
// so cacheability cannot be what sends the request into the engine.
constexpr uint32_t kCmo = 1u << 19;
// A routing decision must not leave this bit behind. The routing test masks it out of the word
// comparison and then checks it on its own, so a stray bit is reported as such.
constexpr uint32_t kPromoted = 1u << 23;

// The memory below the interconnect: it keeps the bytes and every access's operation and
// attribute word as it arrived.
class Memory
{
public:
    struct Call
    {
        uint64_t address;
        uint64_t width;
        bool write;
        ACE::ace_operation_t operation;
        uint32_t flags;
    };

    // The memory spans 64 KiB of zeroes, so addresses 0 to 0xFFFF are in range and an access
    // ending past 0x10000 is aborted.
    Memory() : bytes(0x10000, 0)
    {
        port.read.bindBehaviour(this, &Memory::read);
        port.write.bindBehaviour(this, &Memory::write);
        // Debug accesses share the handlers of ordinary ones, so they appear in calls and change
        // bytes just the same. A test that counts calls has to allow for its own debug reads.
        port.debugRead.bindBehaviour(this, &Memory::read);
        port.debugWrite.bindBehaviour(this, &Memory::write);
    }
    pv::Tx_Result read(pv::ReadTransaction tx) { return serve(tx.address, tx.access, tx.attributes, false); }
    pv::Tx_Result write(pv::WriteTransaction tx) { return serve(tx.address, tx.access, tx.attributes, true); }
    // Both directions end here. One invocation moves one beat of beatBytes() bytes, so the calls
    // record beats and not whole bursts.
    pv::Tx_Result serve(uint64_t address, pv::bus_access_t* access, const MemoryAttributes* a, bool isWrite)
    {
        const uint64_t width = access->beatBytes();
        // The access is recorded before the range check, so a refused one is listed too. Missing
        // attributes are recorded as a flag word of 0.
        calls.push_back({address, width, isWrite, access->operation, a != nullptr ? a->flags : 0});
        // Checked before either copy, because both would otherwise run past the vector: 8 bytes at
        // 0xFFFC end at 0x10004 and are aborted with no byte touched.
        if (address + width > bytes.size())
            return pv::Tx_Result::ABORT;
        if (isWrite) {
            std::memcpy(&bytes[address], access->data, width);
            // The complement is applied after the copy, so each write covering the byte spoils it
            // again. An 8-byte write at 0x1000 with corruptAt 0x1004 stores seven bytes as sent
            // and inverts the fifth. Zero means off, so address 0 itself cannot be chosen.
            if (corruptAt != 0 && address <= corruptAt && corruptAt < address + width)
                bytes[corruptAt] = uint8_t(~bytes[corruptAt]);
        }
        else
            std::memcpy(access->data, &bytes[address], width);
        return pv::Tx_Result::OK;
    }
    pv::Device port;
    std::vector<uint8_t> bytes;
    std::vector<Call> calls;
    uint64_t corruptAt = 0; // non-zero: a write there stores the complement
};

// The masters need a parent component. One instance serves all masters of a test and has to
// outlive them.
struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// A routing question as the bus fabric asks it for a new channel.
struct Question : pv::RemapRequest
{
    // The attributes are passed by pointer, so a decision that rewrites the flag word changes the
    // caller's object. The tests read the result back from there.
    Question(MemoryAttributes* a, uint64_t address, uint32_t port, bool read) : pv::RemapRequest(a, address, port, read)
    {
    }
    // No transaction stands behind the question, so remap has just the attributes, address, port
    // and direction to decide from.
    void* getTransaction() override { return nullptr; }
    void completeTransaction(const pv::Tx_Result&) override {}
};

// The coherent masters of ports 3 and 4 answer snoops.
// With `answering` set they answer every snoop with `flags` and `word`, and fill the snoop's data
// with `fill` when they transfer data; each snoop they see is recorded.
struct SnoopAnswer : pv::pvbusmaster_t::device_if
{
    // Ordinary and debug snoops get the same answer and the same count, which lets one table of
    // cases cover both.
    void aceSnoopRequest(int32_t, ACE::SnoopRequest* s) override { answer(s); }
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest* s) override { answer(s); }
    void answer(ACE::SnoopRequest* s)
    {
        ++snoops;
        // The copy is taken before anything is filled in, so seen holds each request as it
        // arrived, including the response the snooper had left in it.
        seen.push_back(*s);
        // A snoop that is not answered is still counted and recorded, but its request goes back
        // unchanged.
        if (!answering)
            return;
        // The range is inclusive: 0x1008 to 0x100F gives 8 bytes. The fill begins at the start of
        // the buffer whatever the address, so the buffer must hold the full range asked for.
        if ((flags & ACE::SnoopRequest::DataTransfer) != 0 && s->data != nullptr && s->first <= s->last)
            std::memset(s->data, fill, size_t(s->last - s->first + 1));
        s->response = word;
        s->setResponseFlags(flags);
    }
    int snoops = 0;
    bool answering = false;
    uint8_t flags = 0;
    uint32_t word = 0;
    uint8_t fill = 0;
    std::vector<ACE::SnoopRequest> seen;
};

// What the masters' DVM nodes received, by master.
struct DvmInbox : pv::dvm_handler_if
{
    // One inbox serves all masters. The index is the number given to initWithDVMHandler, so it
    // must stay within 0 to 4, the size of the array.
    bool handleDVMMessage(int32_t index, DVM::Message*) override
    {
        ++received[index];
        // Returning true reports the message as handled.
        return true;
    }
    int received[5] = {};
};

struct Composite
{
    // The modelled text goes into the parameter map as it stands, so a test picks the mode with
    // "0" or "1". Extra pairs are assigned last and therefore replace an earlier value of the same
    // name.
    explicit Composite(const char* modelled, std::vector<std::pair<const char*, const char*>> extra = {})
    {
        mn::Params params;
        mn::ParameterValue(params, "cache_line_length_in_bytes").assign(std::string("64"));
        mn::ParameterValue(params, "cache_state_modelled").assign(std::string(modelled));
        for (const auto& e : extra)
            mn::ParameterValue(params, e.first).assign(std::string(e.second));
        mn::ComponentFactory* factory = LatticeInterconnect_GetFactory();
        ic.reset(static_cast<LatticeInterconnect::Cache*>(factory->instantiate("top.ic", nullptr, params)));
        // The factory is needed for this one instantiation and is released at once. The
        // interconnect lives on in its unique_ptr.
        factory->release();
        slave.reset(new pv::BusSlave("top.mem", nullptr, 0, 6, 0, 0));
        // The slave stands between the interconnect and the memory: downstream port 0 drives
        // pvbus_s, and the slave calls the memory through its device port.
        slave->findPort("device")->connect(&memory.port);
        slaveControl.connect(slave->findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        ic->findPortIndexed("downstream", 0)->connect(slave->findPort("pvbus_s"));
        for (int32_t i = 0; i < 5; ++i) {
            // Ports 3 and 4 get a snoop interface and the others get null. That difference is what
            // later makes isSnoopSupported true for 3 and false for 2.
            masters[i].initWithDVMHandler(i, "m", &owner, i >= 3 ? &snoopAnswer : nullptr, &dvmInbox);
            masters[i].connect(ic->findPortIndexed("upstream", i));
        }
        reset.connect(ic->findPort("reset_in"));
        // The simulation reset runs once everything is wired. Parameters such as
        // force_on_from_start and the ports' snoop ability show in the control state from here on.
        ic->run_simulation_reset(0);
        // DVM nodes are discovered in a loop of their own, after all five masters are connected
        // and the reset has run, so the search sees the finished topology.
        for (auto& m : masters)
            m.discoverDVMNodes();
    }

    // The attributes are taken by value because a routing decision may rewrite them, for example
    // 0x2FF to 0x0FF when unmodelled. The caller's object keeps its word for the next access.
    pv::Tx_Result access(uint32_t m, bool write, uint64_t address, uint8_t* data, uint32_t width, uint32_t beats,
                         MemoryAttributes a, ACE::ace_operation_t op = ACE::Default)
    {
        pv::access_head_t head;
        head.operation = op;
        pv::transaction_context_t context;
        // One response byte per beat must exist while the transaction runs. The vector lives until
        // the call returns, and its contents are not examined.
        std::vector<uint8_t> responses(beats, 0);
        context.data = data;
        context.beats = beats;
        context.response = responses.data();
        // The width must be a non-zero power of two: 8 gives 3 and 1 gives 0. The builtin is
        // undefined for zero, which is why read_recipe refuses such a width.
        context.log2BeatSize = __builtin_ctz(width);
        return write ? masters[m].write(&a, &head, address, context) : masters[m].read(&a, &head, address, &context);
    }
    // Requests the engine counted (reads and writes of every kind it dispatches).
    uint64_t engine_requests()
    {
        // Callers compare this sum before and after an access; any change means the access was
        // dispatched by the engine. The first operand is widened so that the addition is carried
        // out in 64 bits.
        const cache::stats_t& s = ic->engine().stats();
        return uint64_t(s.read_no_snoop) + s.read_once + s.read_clean + s.read_shared + s.read_not_shared_dirty +
               s.read_unique + s.write_no_snoop + s.write_unique + s.write_line_unique + s.write_back + s.write_clean +
               s.write_unique_forwarded + s.write_unique_dirty_merge;
    }

    // Members are destroyed in reverse order of declaration. The masters and the slave go before
    // the interconnect, and the owner, snoop handler and inbox they point to go last. Keep this
    // order when adding members.
    Owner owner;
    SnoopAnswer snoopAnswer;
    DvmInbox dvmInbox;
    std::unique_ptr<LatticeInterconnect::Cache> ic;
    Memory memory;
    std::unique_ptr<pv::BusSlave> slave;
    pv::BusSlaveControl slaveControl;
    pv::pvbusmaster_t masters[5];
    mn::Signal reset;
};

MemoryAttributes attributes(uint32_t low, uint32_t shareability, uint32_t more = 0)
{
    MemoryAttributes a;
    // The low byte stays as given and shareability goes to bits 8 and 9: attributes(0xFF, 2) is
    // 0x2FF plus the non-secure bit. In the tables 0 is non-shareable, 1 inner, 2 outer and 3
    // system shareable.
    a.flags = low | (shareability << 8) | MemoryAttributes::kNonSecure | more;
    return a;
}

// Composites find ports by name, so a renamed or missing port breaks their wiring. Each array is
// probed at every valid index and once past its end, which pins its exact size.
TEST(LatticeInterconnect, PublishesEveryPortTheCompositeBindsAtFullSize)
{
    Composite c("1");
    const char* singles[] = {"reset_in", "ram_clear_on_reset_disable", "control", "event_bus", "errorirq",
                             "reset_state_of_upstream_port_3", "reset_state_of_upstream_port_4", "acchannelen",
                             "broadcastcachemain", "barrierterminate", "bufferableoverride"};
    for (const char* name : singles)
        EXPECT_NE(c.ic->lookupPort(name), nullptr) << name;
    const std::pair<const char*, int> arrays[] = {
        {"upstream", 8}, {"downstream", 8}, {"reset_state_of_ace_lite_ports", 3}, {"evntcntoverflow", 5}};
    for (const auto& a : arrays) {
        for (int i = 0; i < a.second; ++i)
            EXPECT_NE(c.ic->lookupPortIndexed(a.first, i), nullptr) << a.first << "[" << i << "]";
        // The index one past the end has to give null, or the array is larger than the composite
        // expects.
        EXPECT_EQ(c.ic->lookupPortIndexed(a.first, a.second), nullptr) << a.first;
    }
    EXPECT_EQ(c.ic->getTypeName(), "LatticeInterconnect");
    // One set of one way and the 32 phantom entries.
    EXPECT_EQ(c.ic->engine().ram().entries(), 33u);
}

TEST(LatticeInterconnect, RoutingDecisionsFollowTheRules)
{
    // Each row is asked on all five ports, so no rule in the table may depend on which upstream
    // port the request came from.
    struct Case
    {
        const char* what;
        const char* modelled;
        uint32_t flags;       // low byte, shareability << 8, more bits
        uint32_t payloadKind; // bits 32-35 of the user word
        bool held;            // reset_in holds the interconnect
        uint32_t route;
        uint32_t flagsAfter;  // the attribute word the decision leaves (without the non-secure bit)
    };
    // With modelling on, an inner or outer shareable word enters when bit 0x20 is set: 0x220 does
    // and 0x2C0 does not. 0x233 has that bit too but passes, since a low byte of 0x33 is the
    // non-cacheable bufferable type. Maintenance enters whatever its low byte.
    const Case cases[] = {
        {"non-shareable write-back passes", "1", 0xFF, 0, false, 1, 0xFF},
        {"outer shareable write-back enters", "1", 0x2FF, 0, false, 0, 0x2FF},
        {"inner shareable write-back enters", "1", 0x1FF, 0, false, 0, 0x1FF},
        {"outer modifiable bit alone is cacheable here", "1", 0x220, 0, false, 0, 0x220},
        {"allocate bits without modifiable pass", "1", 0x2C0, 0, false, 1, 0x2C0},
        {"normal non-cacheable bufferable passes", "1", 0x233, 0, false, 1, 0x233},
        {"system shareable passes", "1", 0x3FF, 0, false, 1, 0x3FF},
        {"maintenance enters", "1", kCmo, 0, false, 0, kCmo},
        {"a service payload is refused", "1", 0x2FF, 1, false, kAbort, 0x2FF},
        {"held in reset: refused", "1", 0x2FF, 0, true, kAbort, 0x2FF},
        {"held in reset: debug passes on", "1", 0x2FF | MemoryAttributes::kDebug, 0, true, 0,
         0x2FF | MemoryAttributes::kDebug},
        {"unmodelled: cacheable loses its shareability", "0", 0x2FF, 0, false, 1, 0xFF},
        {"unmodelled: non-cacheable keeps it", "0", 0x200, 0, false, 1, 0x200},
        {"unmodelled: maintenance stops here", "0", kCmo | 0x200, 0, false, kIgnore, kCmo},
        {"unmodelled: far atomic on write-back enters", "0", 0xFF, 2, false, 0, 0xFF},
        {"unmodelled: tag operation enters", "0", 0x00, 4, false, 0, 0x00},
        {"unmodelled: held in reset", "0", 0x00, 0, true, kAbort, 0x00},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A composite is built for each row, so neither a held reset nor the other mode carries
        // over from the row before.
        Composite c(k.modelled);
        if (k.held)
            c.reset.setValue(mn::Signal::Set);
        for (uint32_t port = 0; port < 5; ++port) {
            MemoryAttributes a;
            a.flags = k.flags | MemoryAttributes::kNonSecure;
            a.setPayloadKind(k.payloadKind);
            // The question points at the attributes above, which are rebuilt for each port.
            // Reusing them would let one port's rewritten word feed the next port's decision.
            Question q(&a, 0x12345, port, true);
            EXPECT_EQ(c.ic->remap(int32_t(port), q), k.route) << "port " << port;
            // The route and the remaining word are checked separately. An unmodelled 0x2FF must
            // give route 1 and leave 0x0FF, its shareability bits cleared, while 0x200 keeps them
            // because it is not cacheable.
            EXPECT_EQ(a.flags & ~MemoryAttributes::kNonSecure & ~kPromoted, k.flagsAfter) << "port " << port;
            EXPECT_EQ(a.flags & kPromoted, 0u);
        }
    }
}

TEST(LatticeInterconnect, UnmodelledDecisionsHoldForEveryAddressAndMaintenanceFollowsBroadcastCacheMain)
{
    Composite c("0");
    MemoryAttributes a = attributes(0x00, 2);
    Question q(&a, 0x5000, 1, false);
    EXPECT_EQ(c.ic->remap(1, q), 1u);
    // The decision rests on the attributes alone here, so the fabric may apply one answer to all
    // addresses.
    EXPECT_TRUE(q.isAddressIndependent());

    // Downstream port 0 terminates maintenance until broadcastcachemain bit 0 is set.
    {
        LatticeInterconnect::value_port_t driver;
        driver.connect(c.ic->findPort("broadcastcachemain"));
        // The same attribute object serves all three questions. Its shareability is 0 from the
        // start, so there is nothing in it for a decision to strip.
        MemoryAttributes cmo = attributes(0, 0, kCmo);
        Question q1(&cmo, 0x5000, 0, true);
        EXPECT_EQ(c.ic->remap(0, q1), kIgnore);
        driver.setValue(1);
        // A new question calls remap directly, so the answer reflects the port's present value and
        // no decision held by a channel.
        Question q2(&cmo, 0x5000, 0, true);
        EXPECT_EQ(c.ic->remap(0, q2), 1u);
        // 6 is binary 110: the bits of downstream ports 1 and 2 are set and bit 0 is not, so port
        // 0 stops maintenance again.
        driver.setValue(6); // bit 0 clear again
        Question q3(&cmo, 0x5000, 0, true);
        EXPECT_EQ(c.ic->remap(0, q3), kIgnore);
    }
}

// Where the rules send a plain read or write of these attributes: into the engine or past it.
bool enters_engine(bool modelled, const MemoryAttributes& a)
{
    // This states the expected route independently of the interconnect. It covers plain reads and
    // writes, leaving out maintenance, payload kinds and reset, which the routing table tests.
    const uint32_t low = a.flags & 0xFF, shareability = (a.flags >> 8) & 3;
    // 0x222 enters: outer shareable, bit 0x20 set, low byte not 0x33. 0x2CC lacks bit 0x20 and
    // 0x233 is the excepted type, so both pass.
    return modelled && (shareability == 1 || shareability == 2) && (low & 0x20) != 0 && low != 0x33;
}

// One access of the traffic bench: its master, direction, address, beat size and count, attribute
// kind and the seed of its bytes.
struct traffic_op_t
{
    // The kind is an index into kTrafficKinds and not an attribute word, so reordering that table
    // changes what a saved recipe means.
    uint32_t master, write, width, beats, kind;
    uint64_t address, seed;
};

// With modelling on, three of these seven enter the engine: 0x2FF, 0x1FF and 0x222. Both routes
// must stay represented, because the traffic test expects each to be used.
const MemoryAttributes kTrafficKinds[] = {attributes(0xFF, 0), attributes(0xFF, 2), attributes(0xFF, 1),
                                          attributes(0x33, 2), attributes(0x00, 0), attributes(0x22, 2),
                                          attributes(0xCC, 2)};
constexpr uint32_t kTrafficKindCount = sizeof kTrafficKinds / sizeof kTrafficKinds[0];

// The same seed gives the same list. The generator's sequence is fixed by the C++ standard and is
// reduced with a plain modulo, whereas the library's distributions may differ between
// implementations.
std::vector<traffic_op_t> traffic(uint64_t seed, int count)
{
    std::mt19937_64 rng(seed);
    std::vector<traffic_op_t> ops;
    for (int n = 0; n < count; ++n) {
        traffic_op_t op;
        op.master = uint32_t(rng() % 5);
        op.kind = uint32_t(rng() % kTrafficKindCount);
        // The widths are 1, 2, 4 and 8 bytes; with 1 to 24 beats an access covers 1 to 192 bytes
        // and may cross several 64-byte lines.
        op.width = 1u << (rng() % 4);
        op.beats = 1 + uint32_t(rng() % 24);
        // The address is rounded down to a multiple of the width. The highest access starts at
        // 0x2FF8 and ends at 0x30B8, well inside the memory, so none can be aborted for its range.
        op.address = (0x1000 + rng() % 0x2000) & ~uint64_t(op.width - 1);
        op.write = uint32_t(rng() % 2);
        // Each access carries the seed of its own bytes, so it writes the same data after its
        // neighbours have been dropped by the shrink.
        op.seed = rng();
        ops.push_back(op);
    }
    return ops;
}

struct traffic_outcome_t
{
    std::string mismatch; // the first disagreement with the model, or empty
    // Counted by the route taken, so a test can tell that a run really used the engine, or really
    // went past it.
    int entered = 0, passed = 0;
};

// Runs the accesses through a fresh composite beside a shadow of the memory. A non-zero corruptAt
// makes the memory store the complement of the byte written there (a fault for the shrink).
traffic_outcome_t run_traffic(bool modelled, const std::vector<traffic_op_t>& ops, uint64_t corruptAt = 0)
{
    traffic_outcome_t out;
    Composite c(modelled ? "1" : "0");
    c.memory.corruptAt = corruptAt;
    // The shadow starts as a copy of the memory's image, and from then on each accepted write is
    // applied to it as well.
    std::vector<uint8_t> shadow(c.memory.bytes);
    // The run ends at the first mismatch, since the shadow and the memory may differ from there on
    // and later reports would just repeat it.
    for (size_t n = 0; n < ops.size() && out.mismatch.empty(); ++n) {
        const traffic_op_t& op = ops[n];
        // The modulo keeps the table index in range for a recipe read from a file, where the kind
        // is not checked.
        const MemoryAttributes a = kTrafficKinds[op.kind % kTrafficKindCount];
        std::mt19937_64 bytes(op.seed);
        // The buffer is filled with random bytes for reads as well, so a read that reports success
        // without delivering data is very likely to be seen as a mismatch.
        std::vector<uint8_t> data(op.width * op.beats);
        for (auto& b : data)
            b = uint8_t(bytes());
        std::ostringstream where;
        where << "access " << n << " (" << (op.write ? "write" : "read") << " m" << op.master << " 0x" << std::hex
              << op.address << " flags 0x" << a.flags << std::dec << " " << op.beats << "x" << op.width << "): ";
        const uint64_t before = c.engine_requests();
        const pv::Tx_Result result = c.access(op.master, op.write != 0, op.address, data.data(), op.width, op.beats, a);
        // The memory takes every access in range, so only the engine refuses.
        const bool engine = c.engine_requests() != before || result == pv::Tx_Result::ABORT;
        if (engine != enters_engine(modelled, a)) {
            out.mismatch = where.str() + (engine ? "entered the engine" : "passed the engine");
            break;
        }
        (engine ? out.entered : out.passed) += 1;
        // A refusal is a mismatch in its own right, so the shadow is updated just for writes that
        // succeeded.
        if (result != pv::Tx_Result::OK)
            out.mismatch = where.str() + "refused";
        else if (op.write)
            std::memcpy(&shadow[op.address], data.data(), data.size());
        else if (std::memcmp(&shadow[op.address], data.data(), data.size()) != 0)
            out.mismatch = where.str() + "read other bytes than were written";
    }
    // This catches what no read in the list looked at, such as a corrupted byte or a write that
    // strayed outside its range.
    if (out.mismatch.empty() && c.memory.bytes != shadow)
        out.mismatch = "the memory's image differs from the model at the end";
    return out;
}

// One line of text per access, in the order read_recipe expects. A two-beat write by master 1
// reads "op 1 1 0x1008 8 2 0 5", with the address alone in hex.
std::string recipe_text(bool modelled, const std::vector<traffic_op_t>& ops)
{
    std::ostringstream out;
    out << "modelled " << modelled << "\n";
    // The stream is switched back to decimal right after the address, or the width, beats and seed
    // would be written in hex and read back as other numbers.
    for (const traffic_op_t& op : ops)
        out << "op " << op.master << " " << op.write << " 0x" << std::hex << op.address << std::dec << " " << op.width
            << " " << op.beats << " " << op.kind << " " << op.seed << "\n";
    return out.str();
}

// Reads a recipe back; false when a line is not one of the two forms.
bool read_recipe(std::istream& in, bool& modelled, std::vector<traffic_op_t>& ops)
{
    std::string word;
    int m = 0;
    // Empty text fails here, as does any first word other than "modelled".
    if (!(in >> word >> m) || word != "modelled")
        return false;
    modelled = m != 0;
    traffic_op_t op;
    // The end of the input finishes the loop normally, so a recipe without accesses is accepted as
    // an empty run.
    while (in >> word) {
        if (word != "op" || !(in >> op.master >> op.write >> std::hex >> op.address >> std::dec >> op.width >> op.beats >>
                              op.kind >> op.seed))
            return false;
        // These limits protect the replay: the master indexes an array of five, the width goes
        // through a count of trailing zeroes, and the range indexes the shadow. A width of 3 fails
        // since 3 & 2 is not zero, and 64 bytes at 0xFFFF end past 0x10000.
        if (op.master >= 5 || op.width == 0 || op.width > 8 || (op.width & (op.width - 1)) != 0 || op.beats == 0 ||
            op.beats > 64 || op.address + uint64_t(op.width) * op.beats > 0x10000)
            return false;
        // Accesses read before a bad line stay in the vector, so a caller must ignore it when the
        // result is false.
        ops.push_back(op);
    }
    return true;
}

// Drops accesses while the run still fails (halves, then single accesses), and writes what is left.
std::string shrink_to_file(bool modelled, std::vector<traffic_op_t> ops, uint64_t corruptAt, const std::string& path)
{
    // The chunk is halved from the original count down to one: 200 accesses are tried in steps of
    // 100, 50, 25, 12, 6, 3 and 1. A list of one access is kept as it is.
    for (size_t chunk = ops.size() / 2; chunk >= 1; chunk /= 2) {
        // A tail shorter than the chunk is left for the smaller sizes; the final pass with a chunk
        // of one reaches every access.
        for (size_t at = 0; at + chunk <= ops.size();) {
            std::vector<traffic_op_t> fewer(ops.begin(), ops.begin() + at);
            fewer.insert(fewer.end(), ops.begin() + at + chunk, ops.end());
            // Each trial is a complete run on a fresh composite. Any mismatch counts as still
            // failing, even if its text differs from the first one.
            if (!run_traffic(modelled, fewer, corruptAt).mismatch.empty())
                ops.swap(fewer);
            else
                at += chunk;
        }
    }
    // The temporary stream is flushed and closed at the end of this statement, so the file can be
    // read as soon as the function returns.
    std::ofstream(path) << recipe_text(modelled, ops);
    return path;
}

TEST(LatticeInterconnect, TrafficOfEverySizeReachesTheMemoryWholeByEitherRoute)
{
    for (bool modelled : {false, true}) {
        SCOPED_TRACE(testing::Message() << "cache_state_modelled " << modelled);
        // Both modes get the same 600 accesses, so a failure in just one of them points at the
        // route and not at the traffic.
        const std::vector<traffic_op_t> ops = traffic(7, 600);
        // Error output is captured so that the unmodelled run can be checked for silence from the
        // interconnect.
        testing::internal::CaptureStderr();
        const traffic_outcome_t run = run_traffic(modelled, ops);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        if (!run.mismatch.empty()) {
            // The name holds the mode and the seed, so failures of the two modes do not overwrite
            // each other's recipe.
            const std::string file = std::string("cache_interconnect_failure_") + (modelled ? "1" : "0") + "_7.recipe";
            ADD_FAILURE() << run.mismatch << "; shrunk to " << shrink_to_file(modelled, ops, 0, file);
            continue;
        }
        // Matching the expected routes proves little if one of them was not used, so the counts
        // are checked as well.
        EXPECT_GT(run.passed, 0);
        if (modelled)
            EXPECT_GT(run.entered, 0);
        else
            EXPECT_EQ(diagnostics.find("top.ic"), std::string::npos) << diagnostics;
    }
}

TEST(LatticeInterconnect, AFailingTrafficRunShrinksToARecipeThatReplaysIt)
{
    // A memory that corrupts one byte: the run fails, and the recipe keeps just what shows it.
    const std::vector<traffic_op_t> ops = traffic(11, 200);
    uint64_t corruptAt = 0;
    // Picks the middle byte of the first write: 8 beats of 4 bytes at 0x1000 give 0x1010. Traffic
    // addresses start at 0x1000, so the result cannot be the zero that switches corruption off.
    for (const traffic_op_t& op : ops)
        if (op.write && corruptAt == 0)
            corruptAt = op.address + (op.width * op.beats) / 2;
    testing::internal::CaptureStderr();
    const traffic_outcome_t run = run_traffic(false, ops, corruptAt);
    ASSERT_FALSE(run.mismatch.empty()) << "the injected fault went unseen";
    const std::string path = testing::TempDir() + "cache_interconnect_shrink_test.recipe";
    shrink_to_file(false, ops, corruptAt, path);
    // The captured text is thrown away. The capture keeps the many failing trial runs from filling
    // the test's output.
    testing::internal::GetCapturedStderr();
    std::ifstream in(path);
    // Starts as the opposite of what the recipe holds, so the check below shows that the value was
    // really read.
    bool modelled = true;
    std::vector<traffic_op_t> shrunk;
    ASSERT_TRUE(read_recipe(in, modelled, shrunk));
    EXPECT_FALSE(modelled);
    ASSERT_GE(shrunk.size(), 1u);
    // A single write covering the byte is enough to fail, through the comparison of the images at
    // the end of the run.
    EXPECT_LE(shrunk.size(), 2u) << recipe_text(modelled, shrunk);
    // Every access left touches the corrupted byte, and the replay fails as the run did.
    for (const traffic_op_t& op : shrunk)
        EXPECT_TRUE(op.address <= corruptAt && corruptAt < op.address + uint64_t(op.width) * op.beats);
    EXPECT_FALSE(run_traffic(modelled, shrunk, corruptAt).mismatch.empty());
    // The same recipe passes without the corruption, which ties the failure to the injected byte
    // and not to the accesses themselves.
    EXPECT_TRUE(run_traffic(modelled, shrunk, 0).mismatch.empty());
    std::remove(path.c_str());

    // A damaged recipe is refused, not replayed.
    for (const char* bad : {"", "modelled 1\nop 9 0 0x10 1 1 0 1\n", "modelled 0\nop 1 1 0x10 3 1 0 1\n",
                            "modelled 0\nop 1 1 0xFFFF 8 8 0 1\n", "nonsense"}) {
        // In order, the texts break these rules: a first line must exist, the master must be below
        // 5, the width must be a power of two, the range must end by 0x10000, and the first word
        // must be "modelled".
        std::istringstream text(bad);
        std::vector<traffic_op_t> none;
        EXPECT_FALSE(read_recipe(text, modelled, none)) << bad;
    }
}

TEST(LatticeInterconnect, HeldInResetEveryAccessIsRefusedOnceAndDebugAccessesPass)
{
    for (const char* modelled : {"0", "1"}) {
        SCOPED_TRACE(testing::Message() << "cache_state_modelled " << modelled);
        Composite c(modelled);
        const MemoryAttributes kinds[] = {attributes(0xFF, 0), attributes(0x00, 2)};
        uint8_t word[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Decisions made before the reset: both routes in use on every port.
        for (uint32_t m = 0; m < 5; ++m)
            for (const MemoryAttributes& a : kinds)
                ASSERT_EQ(c.access(m, true, 0x2000 + 64 * m, word, 8, 1, a), pv::Tx_Result::OK);
        c.reset.setValue(mn::Signal::Set);
        // The count and the image are taken after the reset is set, so whatever reaches the memory
        // from here on shows as a difference.
        const size_t callsBefore = c.memory.calls.size();
        const std::vector<uint8_t> image = c.memory.bytes;
        for (uint32_t m = 0; m < 5; ++m)
            for (const MemoryAttributes& a : kinds) {
                // The bytes differ from those already stored, so a write that got through would
                // change the image.
                uint8_t other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
                EXPECT_EQ(c.access(m, true, 0x2000 + 64 * m, other, 8, 1, a), pv::Tx_Result::ABORT);
                EXPECT_EQ(c.access(m, false, 0x2000 + 64 * m, other, 8, 1, a), pv::Tx_Result::ABORT);
            }
        EXPECT_EQ(c.memory.calls.size(), callsBefore) << "nothing refused reaches the memory";
        EXPECT_EQ(c.memory.bytes, image);
        // A debug read passes through the held interconnect.
        uint8_t seen[8] = {};
        // An outer shareable write-back word with the debug bit, which the routing rules let
        // through even while the interconnect is held.
        MemoryAttributes debug = attributes(0xFF, 2, MemoryAttributes::kDebug);
        EXPECT_EQ(c.access(3, false, 0x2000 + 64 * 3, seen, 8, 1, debug, ACE::DebugRead), pv::Tx_Result::OK);
        // The bytes master 3 stored before the reset are still there, which also shows that the
        // refused write of nines had no effect.
        EXPECT_EQ(0, std::memcmp(seen, word, 8));
        // Released: the refusals decided during the reset stand until the next revocation; then
        // traffic flows again by the same routes.
        c.reset.setValue(mn::Signal::Clear);
        for (uint32_t m = 0; m < 5; ++m)
            EXPECT_EQ(c.access(m, false, 0x2000 + 64 * m, seen, 8, 1, kinds[0]), pv::Tx_Result::ABORT);
        // Withdrawing the decisions makes each channel ask again, and the answers now reflect the
        // released state.
        c.ic->revoke_all_routing_decisions();
        for (uint32_t m = 0; m < 5; ++m)
            for (const MemoryAttributes& a : kinds) {
                uint8_t again[8] = {};
                EXPECT_EQ(c.access(m, false, 0x2000 + 64 * m, again, 8, 1, a), pv::Tx_Result::OK);
                EXPECT_EQ(0, std::memcmp(again, word, 8));
            }
    }
}

TEST(LatticeInterconnect, WritesBackThroughTheEngineWithTheBufferableOverrideAndMaskedOperationsDropped)
{
    Composite c("1");
    LatticeInterconnect::value_port_t bufferable;
    bufferable.connect(c.ic->findPort("bufferableoverride"));
    uint8_t line[64];
    for (int i = 0; i < 64; ++i)
        line[i] = uint8_t(0x40 + i);
    const MemoryAttributes wb = attributes(0xFF, 2);
    struct Case
    {
        uint32_t override;
        uint32_t bit4;
    };
    // Just bit 0, which belongs to downstream port 0, matters: 6 is binary 110 and leaves
    // attribute bit 0x10 set, while 1 and 7 clear it.
    for (const Case k : {Case{0, 0x10}, Case{1, 0}, Case{6, 0x10}, Case{7, 0}}) {
        SCOPED_TRACE(testing::Message() << "bufferableoverride " << k.override);
        bufferable.setValue(k.override);
        // The record is emptied so that the loop below sees the beats of this write-back alone.
        c.memory.calls.clear();
        // The first byte changes with each case, so the comparison at the end cannot be met by the
        // line of the case before.
        line[0] = uint8_t(k.override);
        ASSERT_EQ(c.access(3, true, 0x3000, line, 8, 8, wb, ACE::WriteBack), pv::Tx_Result::OK);
        // Without this check the loop would pass on an empty record when nothing was written down
        // to the memory.
        ASSERT_FALSE(c.memory.calls.empty());
        for (const Memory::Call& call : c.memory.calls) {
            EXPECT_TRUE(call.write);
            EXPECT_EQ(call.flags & 0x10, k.bit4);
        }
        EXPECT_EQ(0, std::memcmp(&c.memory.bytes[0x3000], line, 64));
    }
    EXPECT_GT(c.ic->engine().stats().write_back, 0u);
    // Evict is in every downstream port's mask: it leaves as nothing at all.
    c.memory.calls.clear();
    // The buffer is zero, so data leaking from the evict would replace the 0x41 that the earlier
    // write-backs left at 0x3001.
    uint8_t none[64] = {};
    c.access(3, true, 0x3000, none, 8, 8, wb, ACE::Evict);
    EXPECT_TRUE(c.memory.calls.empty());
    EXPECT_EQ(c.memory.bytes[0x3001], 0x41);
}

TEST(LatticeInterconnect, StateModellingSwitchedOnMidRunReachesTheEngineAndNeverOff)
{
    Composite c("0");
    uint8_t line[64];
    for (int i = 0; i < 64; ++i)
        line[i] = uint8_t(i);
    const MemoryAttributes wb = attributes(0xFF, 2);
    // This first write leaves an unmodelled routing decision on the channel, which the switch
    // below must withdraw for the second write to take the other route.
    ASSERT_EQ(c.access(4, true, 0x3000, line, 8, 8, wb, ACE::WriteBack), pv::Tx_Result::OK);
    EXPECT_EQ(c.ic->engine().stats().write_back, 0u) << "unmodelled: past the engine";
    EXPECT_FALSE(c.ic->effective_enabled(1));

    EXPECT_TRUE(c.ic->setCacheStateModelled(true));
    EXPECT_TRUE(c.ic->getCacheStateModelled());
    EXPECT_TRUE(c.ic->effective_enabled(0) && c.ic->effective_enabled(1));
    // The decision cached for the page was revoked: the same write now enters the engine.
    line[0] = 0xEE;
    ASSERT_EQ(c.access(4, true, 0x3000, line, 8, 8, wb, ACE::WriteBack), pv::Tx_Result::OK);
    // Remembers what one such line adds to the counter, so the last check can ask for exactly
    // twice that without assuming how a line is counted.
    const uint32_t entered = c.ic->engine().stats().write_back;
    EXPECT_GT(entered, 0u);
    EXPECT_EQ(c.memory.bytes[0x3000], 0xEE);
    // Switching on what is already on is accepted.
    EXPECT_TRUE(c.ic->setCacheStateModelled(true));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(c.ic->setCacheStateModelled(false));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("setCacheStateModelled() behaviour ignored. Cache state modelling can only be switched "
                        "from off to on at runtime"),
              std::string::npos)
        << said;
    EXPECT_TRUE(c.ic->getCacheStateModelled());
    ASSERT_EQ(c.access(4, true, 0x3000, line, 8, 8, wb, ACE::WriteBack), pv::Tx_Result::OK);
    // The third write adds the same amount again, so the refused request to switch off changed
    // neither the mode nor the route.
    EXPECT_EQ(c.ic->engine().stats().write_back, 2 * entered);
}

TEST(LatticeInterconnect, TheRegisterFileReachesTheControlStateThroughItsPorts)
{
    Composite c("1", {{"force_on_from_start", "1"}});
    LatticeInterconnect::control_port_t registers;
    registers.connect(c.ic->findPort("control"));
    LatticeInterconnect::control_if* control = registers.getControlIf();
    // The port hands out the very object that control() returns, so a change made through either
    // one is seen through the other.
    ASSERT_EQ(control, &c.ic->control());
    // Ports 3 and 4 answer snoops, so they are snooped from the start; DVM messages to 0-4.
    EXPECT_EQ(c.ic->engine().upstream().snoop_capable.words[0], 0x18u);
    for (uint32_t p = 0; p < 5; ++p)
        EXPECT_TRUE(control->getDvmEnable(p)) << p;
    EXPECT_TRUE(control->getSnoopEnable(3));
    EXPECT_TRUE(control->getSnoopEnable(4));
    EXPECT_FALSE(control->isChangePending(true));

    // Port 4's system held in reset: neither snoops nor DVM messages until it is released.
    mn::Signal port4;
    port4.connect(c.ic->findPort("reset_state_of_upstream_port_4"));
    port4.setValue(mn::Signal::Set);
    // Holding port 4's system turns off both of its enables and leaves port 3 as it was. Because
    // of force_on_from_start, releasing the signal turns them on again.
    EXPECT_FALSE(control->getSnoopEnable(4));
    EXPECT_FALSE(control->getDvmEnable(4));
    EXPECT_TRUE(control->getSnoopEnable(3));
    port4.setValue(mn::Signal::Clear);
    EXPECT_TRUE(control->getSnoopEnable(4));
    EXPECT_TRUE(control->getDvmEnable(4));
    mn::Signal lite1;
    // Index 1 of this array stands for upstream port 1, as the check on its DVM enable shows. The
    // signal stays set until the end of the test, which the last checks depend on.
    lite1.connect(c.ic->findPortIndexed("reset_state_of_ace_lite_ports", 1));
    lite1.setValue(mn::Signal::Set);
    EXPECT_FALSE(control->getDvmEnable(1));
    EXPECT_TRUE(control->getDvmEnable(0));

    // The AC channel mask through its value port: port 4 goes, and stays off when it comes back.
    LatticeInterconnect::value_port_t ac;
    ac.connect(c.ic->findPort("acchannelen"));
    // The mask has one bit per upstream port: 0x08 keeps port 3 and drops port 4.
    ac.setValue(0x08);
    EXPECT_TRUE(control->getSnoopEnable(3));
    EXPECT_FALSE(control->getSnoopEnable(4));
    // All five bits are set again, but the mask just permits snoops and does not enable them, so
    // port 4 stays off.
    ac.setValue(0x1F);
    EXPECT_FALSE(control->getSnoopEnable(4));

    // Barrier termination through its value port: bit 1 clear puts the barriers in port 1's mask.
    LatticeInterconnect::value_port_t barriers;
    barriers.connect(c.ic->findPort("barrierterminate"));
    // 5 is binary 101, so ports 0 and 2 terminate barriers and port 1 does not.
    barriers.setValue(5);
    // The operation mask holds one bit per operation number, and a set bit keeps that operation
    // from leaving through the port.
    const uint32_t barrierBits = (1u << ACE::MemoryBarrier) | (1u << ACE::SynchronisationBarrier);
    EXPECT_EQ(c.ic->engine().routing().operation_mask[0] & barrierBits, 0u);
    EXPECT_EQ(c.ic->engine().routing().operation_mask[1] & barrierBits, barrierBits);
    EXPECT_EQ(c.ic->engine().routing().operation_mask[2] & barrierBits, 0u);

    // reset_in resets the control state; leaving the reset restores nothing; force_on_from_start
    // turns the released ports on again at the entry.
    control->setShareableOverride(2, 3);
    c.reset.setValue(mn::Signal::Set);
    EXPECT_EQ(control->getShareableOverride(2), 0u);
    // Port 4 had been left off by the channel mask, so finding it on shows that entering the reset
    // applied force_on_from_start anew.
    EXPECT_TRUE(control->getSnoopEnable(4));
    EXPECT_FALSE(control->getDvmEnable(1)) << "port 1's system is still held";
    c.reset.setValue(mn::Signal::Clear);
    EXPECT_TRUE(control->getSnoopEnable(4));
}

TEST(LatticeInterconnect, WithoutForceOnNothingIsSnoopedUntilTheRegisterFileSaysSo)
{
    Composite c("1");
    LatticeInterconnect::control_if& control = c.ic->control();
    // Supported and enabled are separate: support follows from the master's snoop interface, while
    // the enable waits for the register file.
    EXPECT_TRUE(control.isSnoopSupported(3));
    EXPECT_TRUE(control.isSnoopSupported(4));
    EXPECT_FALSE(control.isSnoopSupported(2)) << "its master answers no snoops";
    for (uint32_t p = 0; p < 5; ++p) {
        EXPECT_FALSE(control.getSnoopEnable(p)) << p;
        EXPECT_FALSE(control.getDvmEnable(p)) << p;
    }
    control.setSnoopEnable(3, true);
    EXPECT_TRUE(control.getSnoopEnable(3));
    // Bit 3 alone is set: enabling the port through the control interface reaches the engine's
    // list of snoop targets.
    EXPECT_EQ(c.ic->engine().upstream().snoop_targets.words[0], 0x08u);
    c.reset.setValue(mn::Signal::Set);
    EXPECT_FALSE(control.getSnoopEnable(3));
    c.reset.setValue(mn::Signal::Clear);
    // The enable lost on entering the reset does not return on leaving it, so software has to set
    // it again.
    EXPECT_FALSE(control.getSnoopEnable(3));

    // A channel from a port whose AC channel is off is served, and reported at verbosity 1.
    const int saved = cache::verbosity_level;
    cache::verbosity_level = 1;
    MemoryAttributes a = attributes(0xFF, 0);
    // Port 6 has no master in this composite. The message is a warning and not a refusal: the
    // request still gets route 1.
    Question q(&a, 0x4000, 6, true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.ic->remap(6, q), 1u);
    const std::string said = testing::internal::GetCapturedStderr();
    cache::verbosity_level = saved;
    EXPECT_EQ(said, "top.ic: Received a request to setup transactions from upstream port 6 but ACCHANNELEN has "
                    "disabled this channel.\nThis seems somewhat suspicious!\n");
}

TEST(LatticeInterconnect, FactoryEntriesAndRefusedConstructionValues)
{
    mn::ComponentFactory* factory = LatticeInterconnect_GetFactory();
    EXPECT_EQ(factory->getEntryCount(), 1);
    ASSERT_NE(factory->getEntry(0), nullptr);
    EXPECT_EQ(factory->getEntry(0)->parameterCount, 11u);
    EXPECT_EQ(factory->getEntry(0)->parameterInfos, LatticeInterconnect::factory_entry().parameterInfos);
    EXPECT_EQ(factory->getEntry(1), nullptr);
    // The single entry is found under the empty name, and any other name such as "sub" gives null.
    EXPECT_NE(factory->findEntry(""), nullptr);
    EXPECT_EQ(factory->findEntry("sub"), nullptr);

    struct Case
    {
        const char* name;
        const char* value;
        bool modelled;  // when built
        const char* refusal; // text the error must hold, or null
    };
    // "0", "FALSE" and the empty text switch modelling off. A number with trailing characters is
    // refused as a whole, and a line length is refused both for 48, no power of two, and for 4096,
    // which is one.
    const Case cases[] = {
        {"cache_state_modelled", "0", false, nullptr},
        {"cache_state_modelled", "FALSE", false, nullptr},
        {"cache_state_modelled", "", false, nullptr},
        {"cache_state_modelled", "1", true, nullptr},
        {"squash_memory_type_to_non_cacheable_bitmap", "1x", true, "squash_memory_type_to_non_cacheable_bitmap"},
        {"cache_line_length_in_bytes", "48", true, "cache_line_length_in_bytes: 48"},
        {"cache_line_length_in_bytes", "4096", true, "cache_line_length_in_bytes: 4096"},
        {"number_of_phantom_entries", "4294967295", true, "number_of_phantom_entries"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.name << " = \"" << k.value << "\"");
        mn::Params params;
        mn::ParameterValue(params, "cache_line_length_in_bytes").assign(std::string("64"));
        // Assigned after the default line length, so the rows that test that parameter replace the
        // 64.
        mn::ParameterValue(params, k.name).assign(std::string(k.value));
        if (k.refusal != nullptr) {
            try {
                // The delete frees the component should the construction succeed against
                // expectation; the next line then reports it. An exception of another type is not
                // caught here and fails the test.
                delete factory->instantiate("top.bad", nullptr, params);
                ADD_FAILURE() << "built";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(k.refusal), std::string::npos) << e.what();
                // The message has to quote the offending text as well as name the parameter, so
                // that a user can find it in a configuration.
                if (std::string(k.value) == "1x") {
                    EXPECT_NE(std::string(e.what()).find("'1x'"), std::string::npos) << e.what();
                }
            }
            continue;
        }
        std::unique_ptr<LatticeInterconnect::Cache> ic(
            static_cast<LatticeInterconnect::Cache*>(factory->instantiate("top.ic", nullptr, params)));
        ASSERT_NE(ic, nullptr);
        EXPECT_EQ(ic->getCacheStateModelled(), k.modelled);
    }
    // Released after the last instantiation, since the loop uses this one factory for every row.
    factory->release();

    // Made directly, with the parameters' defaults for everything the map would hold.
    LatticeInterconnect::construction_values_t v;
    // A length other than the 64 used elsewhere shows that the engine takes it from these values.
    v.cache_line_length_in_bytes = 32;
    std::unique_ptr<LatticeInterconnect::Cache> direct(LatticeInterconnect_create("top.direct", nullptr, v, 8, 8));
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->engine().geometry().line_length, 32u);
    EXPECT_EQ(direct->engine().ram().entries(), 33u);
}

TEST(LatticeInterconnect, DvmMessagesGoToTheEnabledUpstreamPortsOnly)
{
    Composite c("1");
    LatticeInterconnect::control_if& control = c.ic->control();
    struct Case
    {
        // Bit p enables port p, so 0x1A, binary 11010, delivers to ports 1, 3 and 4. The sender in
        // that row is not enabled itself, yet its message goes out.
        uint32_t enabled; // DVM-enabled upstream ports
        bool override;
        uint32_t sender;
        int expected[5];
    };
    const Case cases[] = {
        {0x00, false, 0, {0, 0, 0, 0, 0}},
        {0x1A, false, 0, {0, 1, 0, 1, 1}},
        {0x1F, false, 2, {1, 1, 0, 1, 1}}, // never back to the sender
        {0x1F, true, 2, {0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "enabled 0x" << std::hex << k.enabled << " override " << k.override);
        // Every enable is written for each row, because the composite is shared and keeps the
        // state of the row before.
        for (uint32_t p = 0; p < 5; ++p)
            control.setDvmEnable(p, (k.enabled >> p) & 1u);
        control.setDvmDisableOverride(k.override);
        // The counts add up over messages, so they are cleared before each send.
        std::memset(c.dvmInbox.received, 0, sizeof c.dvmInbox.received);
        DVM::Sync sync;
        // Sending succeeds even when nobody receives the message, as in the first and last rows.
        EXPECT_TRUE(c.masters[k.sender].sendDVMMessage(&sync));
        for (int p = 0; p < 5; ++p)
            EXPECT_EQ(c.dvmInbox.received[p], k.expected[p]) << "port " << p;
    }
}

TEST(CacheBase, ACacheForwardsDvmMessagesToEveryOtherPortAndRefusesThemInReset)
{
    // An empty policy is enough to instantiate the cache, so what is tested here belongs to the
    // common base and not to the interconnect's own rules.
    struct policy
    {
    };
    pv::cache_geometry_args_t geometry;
    geometry.sets = 4;
    geometry.ways = 2;
    geometry.upstream_ports = 3;
    geometry.downstream_ports = 1;
    pv::CacheBase<cache::GCache<policy>> cache("top.l2", "TestCache", nullptr, geometry, mn::Params(), nullptr);
    // 4 sets of 2 ways make 8 entries, and the 32 phantom entries come on top.
    EXPECT_EQ(cache.engine().ram().entries(), 8u + 32u);
    Owner owner;
    DvmInbox inbox;
    pv::pvbusmaster_t masters[3];
    for (int32_t i = 0; i < 3; ++i) {
        masters[i].initWithDVMHandler(i, "m", &owner, nullptr, &inbox);
        masters[i].connect(cache.findPortIndexed("upstream", i));
    }
    mn::Signal reset;
    reset.connect(cache.findPort("reset_in"));
    // The reset is given through the control port here, before the DVM nodes are discovered.
    cache.controlPort().reset(0);
    for (auto& m : masters)
        m.discoverDVMNodes();

    DVM::Sync sync;
    EXPECT_TRUE(masters[1].sendDVMMessage(&sync));
    EXPECT_EQ(inbox.received[0], 1);
    EXPECT_EQ(inbox.received[1], 0);
    EXPECT_EQ(inbox.received[2], 1);

    reset.setValue(mn::Signal::Set);
    const int saved = cache::verbosity_level;
    // The refusal is reported at this level; the old one is restored before the text is checked.
    cache::verbosity_level = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(masters[0].sendDVMMessage(&sync)) << "refused";
    const std::string said = testing::internal::GetCapturedStderr();
    cache::verbosity_level = saved;
    // rfind with position 0 matches at the start alone, so this checks how the report begins and
    // leaves the message printed after 0x unchecked.
    EXPECT_EQ(said.rfind("Cache contents: Received a Distributed Virtual Memory (DVM) message whilst cache is held in "
                         "reset.\nThis could deadlock the hardware.  Message is:-\n    0x",
                         0),
              0u)
        << said;
    // The counts are those of the first message, so the refused one was dropped and not kept for
    // delivery after the reset.
    EXPECT_EQ(inbox.received[1], 0);
    EXPECT_EQ(inbox.received[2], 1);
    reset.setValue(mn::Signal::Clear);
    // Once the signal is cleared the next message is delivered without a new discovery.
    EXPECT_TRUE(masters[0].sendDVMMessage(&sync));
    EXPECT_EQ(inbox.received[1], 1);
    EXPECT_EQ(inbox.received[2], 2);
}

TEST(LatticeInterconnect, TheEventBusGetsThePerPortSourcesOnceAtTheFirstSimulationReset)
{
    struct Counters
    {
        LatticeInterconnect::event_bus_t port;
        std::vector<std::pair<uint32_t, std::string>> published;
        // The name is copied on arrival, so the checks do not depend on how long the source object
        // lives.
        void publish(uint32_t id, mn::EventSourceBase* source) { published.emplace_back(id, source->GetName()); }
    };
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "event bus connected" : "event bus unconnected at the first reset");
        LatticeInterconnect::construction_values_t v;
        v.cache_line_length_in_bytes = 64;
        std::unique_ptr<LatticeInterconnect::Cache> ic(LatticeInterconnect_create("top.ic", nullptr, v, 8, 8));
        Counters counters;
        counters.port.publishEventSource.bindBehaviour(&counters, &Counters::publish);
        if (connected)
            counters.port.connect(ic->findPort("event_bus"));
        // Publishing happens in the first reset. With the bus connected by then, the second reset
        // must add nothing, so five entries remain and not ten.
        ic->run_simulation_reset(0);
        // A bus connected after the first reset has missed the publication, and the second reset
        // does not make up for it.
        if (!connected)
            counters.port.connect(ic->findPort("event_bus"));
        ic->run_simulation_reset(0);
        if (!connected) {
            EXPECT_TRUE(counters.published.empty());
            continue;
        }
        ASSERT_EQ(counters.published.size(), 5u);
        for (uint32_t i = 0; i < 5; ++i) {
            // The identifiers step by 32 per port: 10, 42, 74, 106 and 138.
            EXPECT_EQ(counters.published[i].first, i * 32 + 10);
            EXPECT_EQ(counters.published[i].second, "read_for_" + std::to_string(i) + "_came_from_snoop");
        }
    }
}

} // namespace

TEST(LatticeInterconnect, ModelledSnoopsFromBelowArePassedUpAndAnsweredWithWhatTheMastersReturned)
{
    constexpr uint8_t D = ACE::SnoopRequest::DataTransfer, E = ACE::SnoopRequest::Error,
                      P = ACE::SnoopRequest::PassDirty, S = ACE::SnoopRequest::IsShared,
                      U = ACE::SnoopRequest::WasUnique;
    struct Case
    {
        ACE::ace_operation_t op;
        bool enabled;     // port 3's snoops on
        uint8_t above;    // what the master above answers
        uint32_t word;
        uint8_t expected; // what the snooper below gets
        uint32_t expected_word;
        bool whole_line;  // the master sees the whole line rather than the bytes asked
        bool data_copied; // the master's data reaches the snooper's buffer
    };
    // Most answers come back unchanged. The exceptions are a MakeInvalid, which keeps just
    // WasUnique and drops the word, a CleanShared that found nothing and reports IsShared, a
    // disabled port, which yields 0, and a WriteBack, which is no snoop and yields Error.
    const Case cases[] = {
        {ACE::ReadShared, true, D | S, 0, D | S, 0, false, true},
        {ACE::ReadShared, true, D | P | U, 0, D | P | U, 0, false, true},
        {ACE::ReadShared, true, 0, 0, 0, 0, false, false},
        {ACE::ReadOnce, true, S, 0, S, 0, false, false},
        {ACE::ReadClean, true, E | S, 0, E | S, 0, false, false},
        {ACE::ReadNotSharedDirty, false, D | S, 0, 0, 0, false, false},
        {ACE::CleanInvalid, true, D | P | U, 0x1234, D | P | U, 0x1234, true, true},
        {ACE::CleanShared, true, 0, 0, S, 0, true, false},
        {ACE::ReadUnique, true, D | U, 7, D | U, 7, true, true},
        {ACE::MakeInvalid, true, U | S | D, 9, U, 0, true, false},
        {ACE::DebugRead, true, D | S, 0, D | S, 0, false, true},
        {ACE::WriteBack, true, 0, 0, E, 0, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << int(k.op) << " above " << int(k.above));
        Composite c("1");
        c.ic->control().setSnoopEnable(3, k.enabled);
        c.snoopAnswer.answering = true;
        c.snoopAnswer.flags = k.above;
        c.snoopAnswer.word = k.word;
        c.snoopAnswer.fill = 0xAB;
        // The buffer holds a whole 64-byte line although 8 bytes are asked for, because operations
        // on whole lines let the master fill all of it.
        std::vector<uint8_t> buffer(64, 0x11);
        ACE::SnoopRequest s;
        s.operation = k.op;
        s.data = buffer.data();
        s.first = 0x1008;
        s.last = 0x100F;
        s.domain = 1;
        s.response = 0xFFFFFFFFull; // whatever the snooper left there is replaced
        const uint64_t fromSnoop = c.ic->engine().stats().reads_from_snoop;
        // The snoop is sent into the slave's bus port and travels up through the interconnect,
        // against the direction of ordinary traffic.
        static_cast<pv::Bus*>(c.slave->findPort("pvbus_s"))->aceSnoopRequest(&s);
        EXPECT_EQ(int(s.responseFlags()), int(k.expected));
        EXPECT_EQ(uint32_t(s.response), k.expected_word);
        // Neither a disabled port nor an operation that is no snoop may reach the master, so there
        // is nothing further to check.
        if (!k.enabled || k.op == ACE::WriteBack) {
            EXPECT_EQ(c.snoopAnswer.snoops, 0);
            continue;
        }
        // Ports 3 and 4 share this handler, but just port 3 is enabled, so one snoop from below
        // must appear exactly once.
        ASSERT_EQ(c.snoopAnswer.seen.size(), 1u);
        const ACE::SnoopRequest& up = c.snoopAnswer.seen[0];
        EXPECT_EQ(up.operation, k.op);
        EXPECT_EQ(up.first, k.whole_line ? 0x1000u : 0x1008u);
        EXPECT_EQ(up.last, k.whole_line ? 0x103Fu : 0x100Fu);
        EXPECT_NE(up.data, nullptr);
        // For MakeInvalid the buffer given to the master is left open here. The check on the first
        // byte then requires that the data it returned does not reach the snooper.
        if (k.op != ACE::MakeInvalid) {
            EXPECT_EQ(up.data, buffer.data()) << "the snooper's buffer receives the data";
        }
        EXPECT_EQ(buffer[0], k.data_copied ? 0xAB : 0x11);
        // A read counts as served from a snoop when data came back without an error. The three
        // operations left out transfer data or give up the line but are not counted: the
        // ReadUnique row returns data and must still add 0.
        const bool counted = (k.above & D) != 0 && (k.above & E) == 0 && k.op != ACE::CleanInvalid &&
                             k.op != ACE::ReadUnique && k.op != ACE::MakeInvalid;
        EXPECT_EQ(c.ic->engine().stats().reads_from_snoop - fromSnoop, counted ? 1u : 0u);
    }
}

// A far atomic to write-back memory that a processor-side cache sends on below: one that leaves the
// cache's coherency domain (shareable, with the broadcast inputs asserted) travels whole, so that what
// performs it below reads and writes its bytes in one step and another agent's write to them
// meanwhile is kept; one that stays inside the domain (non-shareable) is still performed at the
// cache, by a read and a write-back of its bytes.
#include "bus/far_atomic_request.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/mapper_control.h"
#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "bus/slave/slave_config.h"
#include "cache/pv_cache/pv_cache.h"
#include "framework/connect/signal_port.h"
#include "tests/cache/broadcast_inputs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t NS = pv::MemoryAttributes::kNonSecure;

// Below the cache: once the first access that meets the watched byte has been served, another
// agent writes that byte in memory, so it lands between that access and any the cache sends after
// it. Every access that meets the byte is noted with its payload kind.
class written_meanwhile_t : public pv::RemapTransactionIntermediary
{
public:
    pv::Tx_Result read(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        const pv::Tx_Result done = g->access(r, a, x, false);
        meet(a, *x, 'r');
        return done;
    }
    pv::Tx_Result write(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        const pv::Tx_Result done = g->access(r, a, x, false);
        meet(a, *x, 'w');
        return done;
    }
    pv::BusSlave* memory = nullptr;
    uint64_t watched = 0;
    uint8_t value = 0;
    bool written = false;
    // 'r' or 'w' per access, 'a' for one that carried a far-atomic payload.
    std::string seen;

private:
    void meet(uint64_t a, const pv::bus_access_t& x, char channel)
    {
        const uint64_t n = x.totalBytes() == 0 ? 1 : x.totalBytes();
        if (watched < a || watched - a >= n)
            return;
        const bool payload = x.userPayload != nullptr && x.userPayload->kind == pv::PayloadFarAtomic;
        seen += payload ? 'a' : channel;
        if (!written) {
            *memory->getWriteStorage(watched, nullptr) = value;
            written = true;
        }
    }
};

// A far-atomic master -> a cache of sets x 2 ways (no line when sets is 0), broadcast inputs
// asserted -> the path where another agent writes meanwhile -> memory that performs far atomics.
struct Rig
{
    explicit Rig(uint32_t sets)
    {
        PVCache::construction_args_t a;
        a.sets = sets;
        a.ways = 2;
        a.line_length = 64;
        a.upstream_ports = 2;
        a.downstream_ports = 1;
        cache.reset(PVCache::make_cache("top.l1", nullptr, a, {}));
        memory.reset(new pv::BusSlave("top.mem", nullptr, 0x100000, 20, 0, 0));
        control.connect(memory->findPort("control"));
        control.setAccess(0, 0x100000 - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        pv::slave_config_t config;
        config.enableOption5(); // far atomics that reach memory are carried out there
        memory->configure(&config);
        path.reset(new pv::PVBusMapper<1, 1>("top.path", nullptr));
        path->control.connect(&pathControl);
        pathControl.remap.bindBehaviour<&Rig::route>(this);
        path->downstreamPort(0).connect(memory->findPort("pvbus_s"));
        cache->findPortIndexed("downstream", 0)->connect(&path->upstreamPort(0));
        atomics.pvbus_m.connect(cache->findPortIndexed("upstream", 1));
        cache_test::connectBroadcastInputs(*cache, inputs, true);
        cache->controlPort().reset(0);
        meanwhile.memory = memory.get();
    }
    ~Rig() { cache.reset(); }
    uint32_t route(pv::RemapRequest& r)
    {
        r.intermediary = &meanwhile;
        return 0;
    }
    uint8_t& memory_byte(uint64_t address) { return *memory->getWriteStorage(address, nullptr); }

    std::unique_ptr<pv::CacheBaseCore> cache;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl control;
    std::unique_ptr<pv::PVBusMapper<1, 1>> path;
    pv::PVBusMapperControl pathControl;
    written_meanwhile_t meanwhile;
    pv::BusMasterImpl atomics{"top.cpu.atomics", nullptr};
    std::vector<std::unique_ptr<mn::Signal>> inputs;
};

struct atomic_case_t
{
    const char* what;
    uint32_t flags;
    uint32_t sets;
};

} // namespace

// A one-byte atomic add of 0x11 to 0x40 while another agent writes 0xC5 to the same byte: the add
// performed whole below comes before that write, which survives it (a read and write-back of the
// byte would have written 0x51 over it).
TEST(CacheFarAtomicBelow, AFarAtomicLeavingTheDomainKeepsAnotherAgentsWriteMeanwhile)
{
    const atomic_case_t cases[] = {
        {"write-back, allocating on reads only, inner shareable", NS | 0xEE | 0x100, 4},
        {"a cache that holds no line, inner shareable", NS | 0xFF | 0x100, 0},
        {"a cache that holds no line, outer shareable", NS | 0xFF | 0x200, 0},
    };
    const uint64_t address = 0x3024;
    for (const atomic_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.sets);
        for (uint64_t i = 0; i < 16; ++i)
            rig.memory_byte(0x3020 + i) = uint8_t(0x3C + i);
        rig.meanwhile.watched = address;
        rig.meanwhile.value = 0xC5;
        uint8_t operand[16] = {0x11};
        far_atomic::far_atomic_request_t request(far_atomic::atomic_add, false, true, operand, 1, 0);
        pv::MemoryAttributes a;
        a.flags = c.flags;
        a.setPayloadKind(pv::PayloadFarAtomic);
        rig.atomics.channelMaster().userPayloadAccess(sizeof request, &request, a, address, nullptr, 0);
        ASSERT_TRUE(request.handled());
        EXPECT_TRUE(request.get_result().isOK()) << request.get_result() << ", below: " << rig.meanwhile.seen;
        EXPECT_EQ(request.oldValue[0], 0x40) << "the old value";
        ASSERT_TRUE(rig.meanwhile.written) << "the other agent wrote";
        EXPECT_EQ(rig.memory_byte(address), 0xC5) << "the other agent's write survives the atomic";
        EXPECT_EQ(rig.meanwhile.seen, "a") << "one access below, carrying the atomic";
        for (uint64_t i = 0; i < 16; ++i)
            if (0x3020 + i != address) {
                EXPECT_EQ(rig.memory_byte(0x3020 + i), 0x3C + i) << "byte 0x" << std::hex << 0x3020 + i;
            }
        EXPECT_EQ(rig.cache->engine().stats().far_atomic_access, 0u) << "performed below, not here";
    }
}

// Non-shareable write-back memory that a write does not allocate: inside the domain, the storing
// cache performs the atomic on a copy of the byte it reads and writes back, and counts it.
TEST(CacheFarAtomicBelow, AFarAtomicInsideTheDomainIsPerformedAtTheCache)
{
    Rig rig(4);
    rig.memory_byte(0x3024) = 0x40;
    rig.meanwhile.watched = 0x3024;
    rig.meanwhile.value = 0x40;
    uint8_t operand[16] = {0x11};
    far_atomic::far_atomic_request_t request(far_atomic::atomic_add, false, true, operand, 1, 0);
    pv::MemoryAttributes a;
    a.flags = NS | 0xEE;
    a.setPayloadKind(pv::PayloadFarAtomic);
    rig.atomics.channelMaster().userPayloadAccess(sizeof request, &request, a, 0x3024, nullptr, 0);
    ASSERT_TRUE(request.handled());
    EXPECT_TRUE(request.get_result().isOK()) << request.get_result();
    EXPECT_EQ(request.oldValue[0], 0x40);
    EXPECT_EQ(rig.memory_byte(0x3024), 0x51);
    EXPECT_EQ(rig.meanwhile.seen, "rw") << "read, then written back";
    EXPECT_EQ(rig.cache->engine().stats().far_atomic_access, 1u);
}

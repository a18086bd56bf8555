// The "maintenance" port of the interconnect, driven by a peer bound to it as a processor model
// would be: content operations on an engine re-sized to hold lines, with real memory below and
// traffic from a master beside them, the configuration hooks, the in-reset refusals, and a derived
// component's hook answering through the same binding.
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/gcache.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "cache/engine/verbosity.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

// With these values an address belongs to set address / 64 % 4, and a line sits in entry set * 2 +
// way, eight entries in all. Addresses 256 bytes apart share a set.
constexpr uint32_t kLine = 64, kSets = 4, kWays = 2;

// The peer binds a port of the same protocol; its calls reach the cache's members.
using MaintenancePeer = pv::PVCacheMaintenance;

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// The level is a global shared with other tests, so the destructor puts it back, which also
// happens when a failed ASSERT leaves the test early. Scopes nest: an inner one restores the outer
// one's level.
struct VerbosityScope
{
    explicit VerbosityScope(int v) : saved(cache::verbosity_level) { cache::verbosity_level = v; }
    ~VerbosityScope() { cache::verbosity_level = saved; }
    int saved;
};

// Spreads a space code over the attribute word: bit 0 goes to bit 11, bit 1 to bit 28 and bit 2 to
// bit 29. Code 1, non-secure, gives 0x800; code 3, realm, gives 0x10000800.
uint32_t space_flags(uint32_t code)
{
    return ((code & 1u) << 11) | (((code >> 1) & 1u) << 28) | (((code >> 2) & 1u) << 29);
}

// The interconnect with a master above it, memory below it and a peer on its maintenance port. The
// type parameter lets a test put a derived component behind the same wiring. Members are destroyed
// in reverse order, so the peer, the reset signal and the master go before the memory and the
// interconnect they are connected to.
template <class IC = LatticeInterconnect::Cache>
struct Bench
{
    Bench()
    {
        LatticeInterconnect::construction_values_t v;
        v.cache_line_length_in_bytes = kLine;
        ic.reset(new IC("top.ic", "LatticeInterconnect", nullptr, v, 8, 8, mn::Params(),
                        &LatticeInterconnect::factory_entry()));
        memory.reset(new pv::BusSlave("top.mem", nullptr, 0, 20, 0, 0));
        memoryControl.connect(memory->findPort("control"));
        memoryControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        ic->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
        master.initDefault(0, "m", &owner, nullptr);
        master.connect(ic->findPortIndexed("upstream", 0));
        reset.connect(ic->findPort("reset_in"));
        peer.connect(ic->findPort("maintenance"));
        // Reset runs last, when every port is bound and the memory has its access rights.
        ic->run_simulation_reset(0);
    }
    cache::gcache_engine& engine() { return ic->engine(); }
    // Direct access to the memory's storage, past the cache. Tests use it to prepare memory and to
    // see whether a write-back arrived.
    uint8_t* image(uint64_t at) { return memory->getWriteStorage(at, nullptr); }
    // The line of address (space, shareability, dirty) in way `way` of its set, every byte `fill`.
    uint32_t put(uint64_t address, uint32_t space, uint32_t shareability, bool dirty, uint32_t way, uint8_t fill)
    {
        // The entry is worked out from the constants and not from the engine, so the cache must
        // first be re-sized to kSets by kWays. For 0x1040, way 1: 0x1040 / 64 = 65, 65 % 4 = set
        // 1, entry 1 * 2 + 1 = 3.
        const uint32_t entry = (uint32_t(address / kLine) % kSets) * kWays + way;
        pv::MemoryAttributes a;
        // Shareability goes to bits 8-9. The space bits set here also go into the tag key made
        // from this word, so they decide which maintenance calls find the line.
        a.flags = 0xFFu | 0x10u | (shareability << 8) | space_flags(space);
        engine().fill_entry(entry, dirty, true, cache::tag_key_for(address, a.flags, a.flags, kLine - 1), a);
        // The entry's data is written straight into the RAM and memory below is left alone, so a
        // line put as dirty with a new fill really differs from memory until it is cleaned.
        std::memset(engine().ram().data(entry), fill, kLine);
        return entry;
    }
    bool valid(uint32_t e) { return engine().ram().tag(e).valid(); }
    // Reads the state bit without looking at validity, so callers ask valid() first where the line
    // may be gone.
    bool dirty(uint32_t e) { return (engine().ram().tag(e).tag & cache::kTagDirty) != 0; }
    // Sends one whole line from the master as a non-secure write of 8 beats of 8 bytes. The
    // context just points at the local buffers, which live until the call returns.
    pv::Tx_Result write(uint64_t address, uint8_t fill)
    {
        std::vector<uint8_t> data(kLine, fill);
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | 0xFF;
        pv::access_head_t head;
        pv::transaction_context_t context;
        std::vector<uint8_t> responses(kLine / 8, 0);
        context.data = data.data();
        context.beats = kLine / 8;
        context.response = responses.data();
        context.log2BeatSize = 3;
        return master.write(&a, &head, address, context);
    }

    std::unique_ptr<IC> ic;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl memoryControl;
    Owner owner;
    pv::pvbusmaster_t master;
    mn::Signal reset;
    MaintenancePeer peer;
};

TEST(MaintenancePort, SizeOverrideAndItsRefusals)
{
    Bench<> b;
    // The engine comes up with a single set, which is why each test that places lines calls
    // cacheSizeOverride before put.
    EXPECT_EQ(b.engine().geometry().sets, 1u);
    b.peer.cacheSizeOverride(kLine, kSets, kWays);
    EXPECT_EQ(b.engine().geometry().sets, kSets);
    EXPECT_EQ(b.engine().geometry().ways, kWays);
    EXPECT_EQ(b.engine().ram().real_entries(), kSets * kWays);
    struct Bad
    {
        uint32_t line, sets, ways;
        const char* named;
    };
    // 48 is not a power of two and 33 ways is one more than the 32 used in the last row. That row
    // is the product case: 0x10000000 sets of 32 ways make 2^33 entries, though 32 ways alone are
    // not what is refused.
    const Bad bad[] = {
        {48, 4, 2, "line"}, {4096, 4, 2, "line"}, {64, 0, 2, "sets"}, {64, 4, 33, "ways"},
        {64, 0x10000000, 32, ""}, // more entries than 32-bit indices count
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(std::to_string(c.line) + "/" + std::to_string(c.sets) + "/" + std::to_string(c.ways));
        // Placed anew on each turn in entry 3, so every refusal is tried with a dirty line at
        // stake. The checks after the call show that neither the geometry nor this line changed.
        b.put(0x1040, 1, 1, true, 1, 0x3C);
        testing::internal::CaptureStderr();
        b.peer.cacheSizeOverride(c.line, c.sets, c.ways);
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_NE(text.find("top.ic: cache size override: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        EXPECT_NE(text.find("the cache keeps its size"), std::string::npos) << text;
        EXPECT_EQ(b.engine().geometry().sets, kSets);
        EXPECT_EQ(b.engine().geometry().ways, kWays);
        EXPECT_EQ(b.engine().geometry().line_length, kLine);
        EXPECT_TRUE(b.valid(3) && b.dirty(3)) << "the lines stay";
    }
    // A good re-size drops the lines; a dirty one is named.
    testing::internal::CaptureStderr();
    // The dirty line is the one put in the last turn of the loop, kept through the refusal; all
    // turns used entry 3, hence exactly 1 in the message. Its data does not reach memory, so a
    // caller who needs it has to clean before re-sizing.
    b.peer.cacheSizeOverride(128, 2, 4);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("top.ic: cache size override dropped 1 dirty line unwritten"), std::string::npos) << text;
    EXPECT_EQ(b.engine().geometry().line_length, 128u);
    for (uint32_t i = 0; i < b.engine().ram().real_entries(); ++i)
        EXPECT_FALSE(b.valid(i));
}

// Every case starts from a new bench with one dirty line in set 1, way 1, makes a single call
// through the peer and then looks at the line's state and at memory. This ties each port call to
// its operation, its space selection and its write-back.
TEST(MaintenancePort, EachBehaviourReachesItsOperation)
{
    using Call = std::function<void(MaintenancePeer&)>;
    const uint64_t at = 0x1040; // set 1
    struct Case
    {
        const char* what;
        Call call;
        // The space of the held line, not of the call; the rows combine the two to get hits and
        // misses.
        uint32_t space;
        // State after the call. dirty counts only for a line that is still valid, and written
        // tells whether memory received the line's bytes.
        bool valid, dirty, written;
    };
    const pv::PASpace_t ns = pv::PAS_NonSecure, s = pv::PAS_Secure;
    // In the address calls true means non-secure, so asking with false misses the non-secure line,
    // and at + 4 shows that an address inside the line finds it. Set/way calls differ: a secure
    // one also takes a non-secure line, while a non-secure one leaves a secure line alone. Plain
    // invalidates drop the dirty bytes, so memory keeps 0x11, and the if-clean forms leave a dirty
    // line in place.
    const Case cases[] = {
        {"clean_all", [](MaintenancePeer& p) { p.clean_all(); }, 1, true, false, true},
        {"clean_and_invalidate_all", [](MaintenancePeer& p) { p.clean_and_invalidate_all(); }, 0, false, false, true},
        {"invalidate_all", [](MaintenancePeer& p) { p.invalidate_all(); }, 1, false, false, false},
        {"clean_by_addr non-secure", [&](MaintenancePeer& p) { p.clean_by_addr(at + 4, true); }, 1, true, false, true},
        {"clean_by_addr_by_pas 1", [&](MaintenancePeer& p) { p.clean_by_addr_by_pas(at, ns); }, 1, true, false, true},
        {"clean_by_addr secure misses", [&](MaintenancePeer& p) { p.clean_by_addr(at, false); }, 1, true, true, false},
        {"clean_by_addr_by_pas 0", [&](MaintenancePeer& p) { p.clean_by_addr_by_pas(at, s); }, 0, true, false, true},
        {"clean_and_invalidate_by_addr", [&](MaintenancePeer& p) { p.clean_and_invalidate_by_addr(at, true); }, 1, false, false, true},
        {"clean_and_invalidate_by_addr_by_pas", [&](MaintenancePeer& p) { p.clean_and_invalidate_by_addr_by_pas(at, pv::PAS_Realm); }, 3, false, false, true},
        {"invalidate_by_addr", [&](MaintenancePeer& p) { p.invalidate_by_addr(at, false); }, 0, false, false, false},
        {"invalidate_by_addr_by_pas", [&](MaintenancePeer& p) { p.invalidate_by_addr_by_pas(at, ns); }, 1, false, false, false},
        {"invalidate_by_addr_if_clean", [&](MaintenancePeer& p) { p.invalidate_by_addr_if_clean(at, true); }, 1, true, true, false},
        {"invalidate_by_addr_if_clean_by_pas", [&](MaintenancePeer& p) { p.invalidate_by_addr_if_clean_by_pas(at, ns); }, 1, true, true, false},
        {"clean_by_set_way secure takes non-secure", [](MaintenancePeer& p) { p.clean_by_set_way(1, 1, false); }, 1, true, false, true},
        {"clean_by_set_way non-secure leaves secure", [](MaintenancePeer& p) { p.clean_by_set_way(1, 1, true); }, 0, true, true, false},
        {"clean_by_set_way_by_pas realm", [](MaintenancePeer& p) { p.clean_by_set_way_by_pas(1, 1, pv::PAS_Realm); }, 3, true, false, true},
        {"clean_by_set_way other way", [](MaintenancePeer& p) { p.clean_by_set_way(1, 0, true); }, 1, true, true, false},
        {"invalidate_by_set_way", [](MaintenancePeer& p) { p.invalidate_by_set_way(1, 1, true); }, 1, false, false, false},
        {"invalidate_by_set_way_by_pas", [](MaintenancePeer& p) { p.invalidate_by_set_way_by_pas(1, 1, pv::PAS_Secure); }, 0, false, false, false},
        {"clean_and_invalidate_by_set_way", [](MaintenancePeer& p) { p.clean_and_invalidate_by_set_way(1, 1, true); }, 1, false, false, true},
        {"clean_and_invalidate_by_set_way_by_pas", [](MaintenancePeer& p) { p.clean_and_invalidate_by_set_way_by_pas(1, 1, ns); }, 1, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench<> b;
        b.peer.cacheSizeOverride(kLine, kSets, kWays);
        std::memset(b.image(at), 0x11, kLine);
        const uint32_t e = b.put(at, c.space, 1, true, 1, 0xD7);
        c.call(b.peer);
        EXPECT_EQ(b.valid(e), c.valid);
        if (c.valid) {
            EXPECT_EQ(b.dirty(e), c.dirty);
        }
        EXPECT_EQ(b.image(at)[9], c.written ? 0xD7 : 0x11);
        // The last byte is checked next to byte 9 because a write-back has to carry the line to
        // its end and not just its first beats.
        EXPECT_EQ(b.image(at)[63], c.written ? 0xD7 : 0x11);
    }
}

TEST(MaintenancePort, ConfigurationHooks)
{
    Bench<> b;
    b.peer.cacheSizeOverride(kLine, kSets, 4);
    // The lock-down value names the ways that may not be used, and usable_ways is its complement
    // within the four ways: 0 gives 0xF, and 0x5 (0101) gives 0xA (1010).
    b.peer.setLockDown(0);
    EXPECT_EQ(b.engine().usable_ways, 0xFu);
    b.peer.setLockDown(0x5);
    EXPECT_EQ(b.engine().usable_ways, 0xAu);
    EXPECT_EQ(b.peer.getLockDown(), 0x5u);
    // Locking all four ways would leave nowhere to put a line, so way 0 stays usable. getLockDown
    // still returns the 0xF that was set and not the value in force.
    b.peer.setLockDown(0xF);
    EXPECT_EQ(b.engine().usable_ways, 1u) << "way 0 stays usable";
    EXPECT_EQ(b.peer.getLockDown(), 0xFu);

    b.peer.setIsInner(true);
    EXPECT_EQ(b.engine().is_inner, 1);
    b.peer.setIsInner(false);
    EXPECT_EQ(b.engine().is_inner, 0);

    EXPECT_TRUE(b.peer.getEnabled(true));
    // The second argument picks the security state, true for non-secure. The secure state stays
    // enabled, and effective_enabled takes the same choice as 1 or 0.
    b.peer.setEnabled(false, true);
    EXPECT_FALSE(b.peer.getEnabled(true));
    EXPECT_TRUE(b.peer.getEnabled(false));
    EXPECT_FALSE(b.ic->effective_enabled(1));
    EXPECT_TRUE(b.ic->effective_enabled(0));
    b.peer.setEnabled(true, true);
    EXPECT_TRUE(b.ic->effective_enabled(1));
    EXPECT_TRUE(b.peer.getCacheStateModelled());

    b.peer.setBitmapOfUpstreamPortsThatTreatNonSharedAsShared(0x12);
    EXPECT_EQ(b.ic->treat_non_shared_as_shared_ports(), 0x12u);

    // The flag set here goes back to the parameter's value (false) at the next re-size.
    b.peer.setNoDistinctionBetweenIshAndOsh(true);
    EXPECT_EQ(b.engine().geometry().no_ish_osh_distinction, 1);
    b.peer.cacheSizeOverride(kLine, kSets, kWays);
    EXPECT_EQ(b.engine().geometry().no_ish_osh_distinction, 0);

    // The interconnect's registers own the snoop and DVM enables: these calls change nothing.
    const cache::port_set_t before = b.engine().upstream().snoop_disabled;
    b.peer.enableUpstreamAcceptsSnoopRequests(3, false);
    b.peer.enableUpstreamAcceptsDVM(3, false);
    b.peer.enableLocalDVMMessageProcessing(true);
    b.peer.setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared(~0ull);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(b.engine().upstream().snoop_disabled.words[i], before.words[i]);
        EXPECT_EQ(b.ic->dvm_disabled_ports().words[i], 0u);
    }

    // find_in_cache: a held line, another space, the security state disabled.
    const uint32_t e = b.put(0x1040, 1, 1, false, 0, 1);
    pv::MemoryAttributes a;
    a.flags = pv::MemoryAttributes::kNonSecure | 0xFF;
    EXPECT_TRUE(b.peer.find_in_cache(a, 0x1050));
    EXPECT_FALSE(b.peer.find_in_cache(a, 0x1080));
    // The same word without the non-secure bit: the address matches but the space does not.
    pv::MemoryAttributes secure;
    secure.flags = 0xFF;
    EXPECT_FALSE(b.peer.find_in_cache(secure, 0x1040));
    // Disabling hides the line from lookups without dropping it, as the last check of the test
    // shows.
    b.peer.setEnabled(false, true);
    EXPECT_FALSE(b.peer.find_in_cache(a, 0x1040));
    uint64_t user = 7;
    EXPECT_EQ(b.peer.preload(a, 0x1040, false, user), pv::Tx_Result::OK) << "disabled: nothing brought in";
    EXPECT_TRUE(b.valid(e));
}

// The base's own snoop enable, where no derived component replaces it.
struct BaseSnoopEnables : LatticeInterconnect::Cache
{
    using LatticeInterconnect::Cache::Cache;
    // The qualified call goes straight to the base's version and skips the interconnect's own,
    // which ignores these requests. That is the sole way for the peer's call to have an effect
    // here.
    void enableUpstreamAcceptsSnoopRequests(uint32_t port, bool accepts) override
    {
        CacheBaseCore::enableUpstreamAcceptsSnoopRequests(port, accepts);
    }
    void enableUpstreamAcceptsDVM(uint32_t port, bool accepts) override
    {
        CacheBaseCore::enableUpstreamAcceptsDVM(port, accepts);
    }
    // A recognisable value that is not a lock-down setting made by the test, so seeing it at the
    // peer proves that the call arrived here.
    uint32_t getLockDown() override { return 0xC0DE; }
};

// The peer is bound exactly as in the other tests. What changes is the component's type, so the
// calls have to be dispatched to the overrides of the object behind the port.
TEST(MaintenancePort, ADerivedComponentsHooksAnswerThroughTheSameBinding)
{
    Bench<BaseSnoopEnables> b;
    EXPECT_EQ(b.peer.getLockDown(), 0xC0DEu);
    b.peer.enableUpstreamAcceptsSnoopRequests(3, false);
    // The set holds the ports that do not accept snoops, so false sets a bit and true clears it.
    // Port 3 is bit 3 of word 0, value 8.
    EXPECT_EQ(b.engine().upstream().snoop_disabled.words[0] & 8u, 8u);
    b.peer.enableUpstreamAcceptsSnoopRequests(3, true);
    EXPECT_EQ(b.engine().upstream().snoop_disabled.words[0] & 8u, 0u);
    b.peer.enableUpstreamAcceptsSnoopRequests(130, false);
    // Ports are spread over 64-bit words: 130 = 2 * 64 + 2, so bit 2 of word 2, value 4.
    EXPECT_EQ(b.engine().upstream().snoop_disabled.words[2], 4u);
    // Taken after port 130 was disabled, so its bit is part of what must survive. Eight words
    // cover ports 0 to 511, which makes 512 the first one outside.
    const cache::port_set_t before = b.engine().upstream().snoop_disabled;
    b.peer.enableUpstreamAcceptsSnoopRequests(512, false);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b.engine().upstream().snoop_disabled.words[i], before.words[i]) << "port 512 changes nothing";
    b.peer.enableUpstreamAcceptsDVM(70, false);
    // Port 70 = 64 + 6, so bit 6 of word 1, value 0x40.
    EXPECT_EQ(b.ic->dvm_disabled_ports().words[1], 0x40u);
    b.peer.enableUpstreamAcceptsDVM(70, true);
    EXPECT_EQ(b.ic->dvm_disabled_ports().words[1], 0u);
}

TEST(MaintenancePort, HeldInResetEveryOperationButInvalidateAllRefuses)
{
    // The refusals are reported at level 1; at level 0, tried near the end, they are silent.
    VerbosityScope v(1);
    Bench<> b;
    // The re-size and the dirty line come before the reset signal is set, so each refused
    // operation has something it could have changed. The signal then stays set to the end of the
    // test.
    b.peer.cacheSizeOverride(kLine, kSets, kWays);
    const uint32_t e = b.put(0x1040, 1, 1, true, 1, 0xD7);
    std::memset(b.image(0x1040), 0x11, kLine);
    b.reset.setValue(mn::Signal::Set);
    struct Case
    {
        std::function<void(MaintenancePeer&)> call;
        // The text that follows the component's name. Some entries stop early, since the check
        // compares just the start of the output.
        const char* error;
    };
    const Case cases[] = {
        {[](MaintenancePeer& p) { p.clean_all(); }, " received a 'clean all request' whilst it was in reset!\n\n"},
        {[](MaintenancePeer& p) { p.clean_and_invalidate_all(); },
         " received an 'clean-and-invalidate-all' whilst it was in reset! This implies that the core is not\nin reset whilst the cache is?\n"},
        {[](MaintenancePeer& p) { p.clean_by_addr(0x1040, true); },
         " received a 'clean all by addr' ns-0000000000001040 whilst it was in reset!\n           (NOTE that this might be part of a clean-and-invalidate but the cache can't tell.)\n\n"},
        {[](MaintenancePeer& p) { p.clean_and_invalidate_by_addr_by_pas(0x1040, pv::PAS_Secure); },
         " received an 'clean-and-invalidate-by-address'  s-0000000000001040 whilst it was in reset!\n\n"},
        {[](MaintenancePeer& p) { p.invalidate_by_addr(0x1040, true); }, " received an 'invalidate-by-address' ns-0000000000001040"},
        {[](MaintenancePeer& p) { p.invalidate_by_addr_if_clean(0x1040, true); }, " received an 'invalidate-by-address-if-clean' ns-"},
        {[](MaintenancePeer& p) { p.clean_by_set_way(1, 1, true); },
         " received a 'clean all by set-way' set = 1, way = 1 whilst it was in reset!\n"},
        {[](MaintenancePeer& p) { p.clean_and_invalidate_by_set_way(1, 1, true); },
         " received an 'clean-and-invalidate-by-set-way' set = 1, way = 1 whilst"},
        {[](MaintenancePeer& p) { p.invalidate_by_set_way(1, 1, true); }, " received an 'invalidate-by-set-way' set = 1, way = 1 whilst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        testing::internal::CaptureStderr();
        c.call(b.peer);
        const std::string text = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match at the very start only, so the result 0 means that the
        // output begins with this text and nothing was printed before it.
        EXPECT_EQ(text.rfind(std::string("\n\n*** ERROR: Cache top.ic") + c.error, 0), 0u) << text;
        // The refusal has to be complete: the line is still held and dirty, and memory keeps its
        // 0x11.
        EXPECT_TRUE(b.valid(e) && b.dirty(e));
        EXPECT_EQ(b.image(0x1040)[0], 0x11);
    }
    pv::MemoryAttributes a;
    a.flags = pv::MemoryAttributes::kNonSecure | 0xFF;
    uint64_t user = 0;
    testing::internal::CaptureStderr();
    // In reset a preload answers ABORT, unlike the OK it gives for a disabled cache. Its true
    // argument is what adds the words about making the line unique to the message.
    EXPECT_EQ(b.peer.preload(a, 0x1040, true, user), pv::Tx_Result::ABORT);
    EXPECT_FALSE(b.peer.find_in_cache(a, 0x1040));
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find(" to 0x0000000000001040 (and make it unique) whilst it was in reset!"), std::string::npos) << text;
    EXPECT_NE(text.find("received a 'find_in_cache' for "), std::string::npos) << text;
    // Verbosity 0: silent.
    {
        VerbosityScope quiet(0);
        testing::internal::CaptureStderr();
        b.peer.clean_all();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // invalidate_all has no in-reset check.
    b.peer.invalidate_all();
    // The dirty line is dropped even though reset is still held.
    EXPECT_FALSE(b.valid(e));
    EXPECT_EQ(b.engine().stats().invalidate_all_operations, 1u);
}

// Random operations through the port interleaved with a master's writes to lines the engine does
// not hold, against a model: line states and memory after every step.
TEST(MaintenancePort, InterleavedWithTrafficAgainstTheModel)
{
    // The model of one entry. A single fill value stands for all 64 bytes, which works because put
    // fills lines uniformly and nothing else changes them here.
    struct Line
    {
        bool valid = false, dirty = false;
        uint64_t address = 0;
        uint32_t space = 0;
        uint8_t fill = 0;
    };
    // The lines held lie below kLinesEnd, the master writes at kTraffic.
    constexpr uint64_t kRegion = 0x2000, kTraffic = 0x40000, kLinesEnd = 32 * kSets * kLine;
    // Fixed seeds make each sequence repeatable, and the trace names the seed, so a failing step
    // can be run again.
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Bench<> b;
        b.peer.cacheSizeOverride(kLine, kSets, kWays);
        std::array<Line, kSets * kWays> model{};
        // The model of memory, from 0 to the end of the traffic region. It starts as zeros, which
        // the first comparison also expects of the real memory.
        std::vector<uint8_t> image(kTraffic + kRegion, 0);
        for (int step = 0; step < 150; ++step) {
            const uint32_t set = rng() % kSets, way = rng() % kWays, e = set * kWays + way;
            Line& pick = model[e];
            const bool ns = rng() & 1;
            // The selector rule is taken from the engine itself, so this test does not judge it;
            // the table of single calls above does. Selector 0 or 1 comes from the call's security
            // flag, and 2 is used for the calls that act on all lines.
            auto matches = [&](const Line& l, uint32_t selector) {
                return l.valid && cache::gcache_engine::space_matches_selector(l.space, selector);
            };
            // Expects a valid line. An entry dropped by an invalidate may keep dirty set, and
            // cleaning it here would put stale bytes into the image; the callers therefore check
            // validity first.
            auto clean = [&](Line& l, bool invalidate) {
                if (l.dirty)
                    std::fill_n(image.begin() + long(l.address), kLine, l.fill);
                l.dirty = false;
                l.valid = l.valid && !invalidate;
            };
            switch (rng() % 8) {
            case 0:
            case 1:
                // Only an empty entry is filled: put replaces whatever is there, and the model has
                // no write-back for a line lost that way.
                if (!pick.valid) {
                    // Multiplying by kSets and adding the set keeps the address in the chosen set:
                    // 5 * 4 + 1 = 21, 21 * 64 = 0x540, and 0x540 / 64 % 4 is 1 again. Two lines in
                    // three are dirty.
                    Line l{true, (rng() % 3) != 0, (uint64_t(rng() % 32) * kSets + set) * kLine, uint32_t(rng() % 2),
                           uint8_t(rng())};
                    // The space is left out of the comparison on purpose of the image, which has
                    // one copy of each address: the same address held dirty in two spaces would
                    // give two candidates for the same bytes.
                    bool clash = false;
                    for (const Line& o : model)
                        clash |= o.valid && o.address == l.address;
                    if (!clash) {
                        b.put(l.address, l.space, 1, l.dirty, way, l.fill);
                        pick = l;
                    }
                }
                break;
            case 2: {
                // One of the 128 lines from 0x40000 on, far above any held line. The bytes must be
                // in memory right after the write, and the checks at the end of the step show that
                // no entry was taken for it.
                const uint64_t at = kTraffic + uint64_t(rng() % (kRegion / kLine)) * kLine;
                const uint8_t fill = uint8_t(rng());
                ASSERT_EQ(b.write(at, fill), pv::Tx_Result::OK);
                std::fill_n(image.begin() + long(at), kLine, fill);
                break;
            }
            case 3: {
                const bool inv = rng() & 1;
                inv ? b.peer.clean_and_invalidate_all() : b.peer.clean_all();
                for (Line& l : model)
                    if (matches(l, 2))
                        clean(l, inv);
                break;
            }
            case 4: {
                const bool inv = rng() & 1;
                inv ? b.peer.clean_and_invalidate_by_set_way(set, way, ns) : b.peer.clean_by_set_way(set, way, ns);
                // With ns false the call takes lines of both spaces used here, with ns true just
                // the non-secure ones.
                if (matches(pick, ns))
                    clean(pick, inv);
                break;
            }
            case 5: {
                if (!pick.valid)
                    break;
                const bool inv = rng() & 1;
                const pv::PASpace_t space = pv::PASpace_t(pick.space);
                // The call uses the line's own space, so it has to hit. The clean form also adds
                // an offset within the line, since any byte's address should reach it.
                inv ? b.peer.clean_and_invalidate_by_addr_by_pas(pick.address, space)
                    : b.peer.clean_by_addr_by_pas(pick.address + rng() % kLine, space);
                clean(pick, inv);
                break;
            }
            case 6:
                b.peer.invalidate_by_set_way(set, way, ns);
                // No change to the image: the bytes of a dirty line are lost, and memory must keep
                // what it had.
                if (matches(pick, ns))
                    pick.valid = false;
                break;
            default:
                if (pick.valid && (rng() & 1)) {
                    b.peer.invalidate_by_addr_if_clean(pick.address, pick.space == 1);
                    // A dirty line survives this call and a clean one goes, so the new validity
                    // equals the dirty flag.
                    pick.valid = pick.dirty;
                } else if (rng() % 4 == 0) {
                    b.peer.invalidate_all();
                    for (Line& l : model)
                        l.valid = false;
                }
                break;
            }
            // The whole state is compared after each step, and ASSERT ends the test at the first
            // difference, before later steps can bury its cause.
            for (uint32_t i = 0; i < kSets * kWays; ++i) {
                ASSERT_EQ(b.valid(i), model[i].valid) << "step " << step << " entry " << i;
                if (model[i].valid) {
                    ASSERT_EQ(b.dirty(i), model[i].dirty) << "step " << step << " entry " << i;
                }
            }
            // Walks the lines region and then the traffic region, skipping the gap that nothing
            // writes. At 0x1FC0 the next line would be 0x2000, the end of the first region, so the
            // step becomes 0x3E040 and lands on 0x40000.
            for (uint64_t at = 0; at < image.size(); at += at + kLine == kLinesEnd ? kTraffic - kLinesEnd + kLine : kLine)
                ASSERT_EQ(std::memcmp(b.image(at), image.data() + at, kLine), 0) << "step " << step << " at " << at;
        }
    }
}

} // namespace

namespace {

// The interconnect's engine re-sized through the port to hold lines: lines filled from the real
// memory below, changed in the cache, evicted by later fills and cleaned through the port; memory
// ends with every change.
TEST(MaintenancePort, FillsOnTheReSizedInterconnectEngine)
{
    Bench<> b;
    b.peer.cacheSizeOverride(kLine, kSets, kWays);
    cache::gcache_engine& g = b.engine();
    // Drives one fill directly on the engine, without the master. The request is built from a
    // piece that points to the access and its buffer, so these locals have to live until the fill
    // is done.
    auto fill = [&](uint64_t address) {
        uint8_t bytes[kLine] = {};
        pv::bus_access_t access;
        access.operation = ACE::ReadNoSnoop;
        access.beatLog2 = 3;
        access.beatCount = kLine / 8;
        access.data = bytes;
        cache::line_piece_t piece{address, &access, {}};
        piece.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x1FF;
        cache::request_t r;
        g.build_request(r, cache::form_read, &piece, 0);
        // The key is stored before the fill, and the entry is read from the request after it, when
        // the way has been chosen.
        g.store_tag_key(r);
        EXPECT_EQ(g.fill_line_without_snoop(r), pv::Tx_Result::OK);
        return r.entry;
    };
    // Twelve lines of set 1 through its two ways: each filled, checked against memory, then changed.
    for (uint32_t n = 0; n < 12; ++n) {
        // Steps of 256 bytes keep every address in set 1: 0x40, 0x140, 0x240 and so on. Set 1 owns
        // entries 2 and 3, so from the third fill on a held line has to make way.
        const uint64_t at = 0x40 + uint64_t(n) * kSets * kLine;
        std::memset(b.image(at), int(n + 1), kLine);
        const uint32_t e = fill(at);
        ASSERT_TRUE(e == 2 || e == 3) << e;
        EXPECT_EQ(g.ram().data(e)[7], n + 1);
        std::memset(g.ram().data(e), int(0x80 + n), kLine);
        // The memset went past the engine, so the entry must be marked by hand. Without the mark
        // an eviction or clean would skip the write-back and memory would keep n + 1.
        g.set_entry_dirty(e, true);
    }
    // Ten were evicted on the way (written back as victims), two are still dirty in the cache.
    b.peer.clean_all();
    for (uint32_t n = 0; n < 12; ++n)
        EXPECT_EQ(b.image(0x40 + uint64_t(n) * kSets * kLine)[33], 0x80 + n) << n;
    // Cleaning writes the lines back but keeps them, so both entries end valid and no longer
    // dirty.
    EXPECT_TRUE(b.valid(2) && !b.dirty(2) && b.valid(3) && !b.dirty(3));
}

} // namespace

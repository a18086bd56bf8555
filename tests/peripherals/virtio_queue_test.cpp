// The virtio device core and its split queues driven by a guest driver written from the kernel's
// ring headers: negotiation, chains (direct, indirect, malformed), the used ring's batching and
// wrap, and interrupt suppression checked against the kernel's own vring_need_event.
#include "peripherals/virtio/core/virtio_device.h"
#include "tests/peripherals/virtio_driver.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace virtiodriver;
using virtio_v1::DescriptorChain;
using virtio_v1::NameMap;
using virtio_v1::VirtQueue;

// Feature sets are 64-bit masks. VERSION_1 is bit 32, so the shift has to start from 1ull; a
// 32-bit 1 could not hold the result 0x100000000.
constexpr uint64_t kVersion1 = 1ull << VIRTIO_F_VERSION_1;
constexpr uint64_t kIndirect = 1ull << VIRTIO_RING_F_INDIRECT_DESC;
constexpr uint64_t kEventIdx = 1ull << VIRTIO_RING_F_EVENT_IDX;
constexpr uint64_t kNotifyOnEmpty = 1ull << VIRTIO_F_NOTIFY_ON_EMPTY;

// The device class the core asks for its identity: id 2, which typeName turns into "VirtioBlock".
// It adds one feature name, for bit 9, the bit ProbeDevice offers beside indirect descriptors.
class ProbeClass : public virtio_v1::VirtioDevice::Class
{
public:
    ProbeClass() : Class(2) {}
    void addDeviceFeatureNames(virtio_v1::NameMap& names, bool) const override
    {
        names.emplace(9, std::make_pair(std::string("Flush"), std::string("Cache flush")));
    }
};

// A device that takes every posted chain and keeps it; the test completes chains itself.
class ProbeDevice : public virtio_v1::VirtioDeviceWithClass<ProbeClass>
{
public:
    // The base class is complete before q is built with this, and config has its zero initialiser
    // before the body runs. No features are offered here; the rig calls init() once construction
    // is over.
    ProbeDevice(Transport& t, bool offerIndirect = true)
        : VirtioDeviceWithClass(&t, {}), q(this, "probeq"), indirect(offerIndirect)
    {
        // The core works directly on this 16-byte array, so a test sees an accepted driver write
        // by looking at config.
        setConfigSpace(config, sizeof config);
        // Slot 0 is where the driver in these tests sets up its ring, and it is the number in the
        // "<vq0-probeq>" prefix of the queue's messages.
        registerQueue(&q, 0);
    }
    // The conditional covers both bits: with indirect off, neither bit 28 nor bit 9 is offered.
    // The core adds the transport and ring features itself, as the negotiation test's expected
    // value shows.
    void offerFeatures() override { setOfferedFeatures(indirect ? kIndirect | (1u << 9) : 0, ~0ull); }
    // Declares which configuration bytes the driver may write: 4 to 7 in any part, and 8 to 9 only
    // as one two-byte write. This happens during negotiation, so a test that writes configuration
    // space starts the driver first.
    bool featuresAccepted() override
    {
        addWritableConfigField(4, 4, false);
        addWritableConfigField(8, 2, true);
        return true;
    }
    // Drains the queue until pop returns false, which happens both on an empty ring and on a chain
    // that breaks the queue. The index is ignored because the device serves one queue. Nothing is
    // completed here, so the used ring stays as it is until a test calls pushUsed.
    void processQueue(uint32_t) override
    {
        DescriptorChain chain;
        while (q.pop(chain))
            chains.push_back(chain);
    }
    VirtQueue q;
    bool indirect;
    uint8_t config[16] = {};
    // Chains in the order they were popped. Nothing clears them, not even a device reset, so a
    // test that restarts the driver still finds the earlier ones.
    std::vector<DescriptorChain> chains;
};

// One transport with 4 MiB of guest memory, one device and one driver. The members must stay in
// this order: dev is built on t, and drv refers to both.
struct Rig
{
    // n is the ring size the driver uses, 8 unless a test needs room for a larger batch. init()
    // runs in the body, when the device's overrides can already be called.
    explicit Rig(bool legacy = false, uint16_t n = 8) : t(1 << 22, legacy), dev(t), drv(t, dev, n) { dev.init(); }
    Transport t;
    ProbeDevice dev;
    Driver drv;
};

TEST(VirtioCore, OffersAndNegotiatesPerLayout)
{
    // The two layouts differ in one offered bit, so a single expected value serves both with
    // VERSION_1 masked out for legacy.
    for (bool legacy : {false, true}) {
        Rig r(legacy);
        // 0x129000000 holds the core's own bits: 32 (VERSION_1), 29 (EVENT_IDX), 27 (ANY_LAYOUT)
        // and 24 (NOTIFY_ON_EMPTY). The other two come from ProbeDevice::offerFeatures.
        uint64_t expected = 0x129000000ull | kIndirect | (1u << 9);
        if (legacy)
            expected &= ~kVersion1;
        EXPECT_EQ(r.dev.offeredFeatures(), expected) << legacy;
        // Bit 40 is not in the offer, so accepting it as well checks that the core masks the
        // driver's choice with what it offered.
        r.drv.start(expected | (1ull << 40));
        EXPECT_EQ(r.dev.acceptedFeatures(), expected) << "bits never offered are dropped";
        EXPECT_TRUE(r.dev.activated());
        EXPECT_EQ(r.dev.q.state(), VirtQueue::Live);
    }
    // The map collects names by bit number. Bit 9 comes from ProbeClass; bit 24 must have no entry
    // when the flag is false.
    NameMap names;
    Rig r;
    r.dev.deviceClass().featureNames(names, false);
    EXPECT_EQ(names.count(24), 0u);
    EXPECT_EQ(names.at(9).first, "Flush");
    EXPECT_EQ(r.dev.deviceClass().typeName("Virtio"), "VirtioBlock");
}

TEST(VirtioCore, StatusAndFeatureRules)
{
    Rig r;
    // Modern FEATURES_OK without VERSION_1: refused, the error once per write.
    r.dev.setStatus(0);
    // 3 is ACKNOWLEDGE and DRIVER, the state in which features may be written.
    r.dev.setStatus(3);
    r.dev.setDriverFeatures(0, 0);
    // The second argument picks the 32-bit half: word 1 carries bits 32 to 63. Writing 0 there
    // leaves VERSION_1 unaccepted.
    r.dev.setDriverFeatures(0, 1);
    // 0xB adds FEATURES_OK (8) to 3. A driver learns of a refusal by reading the status back and
    // finding that bit clear, which is what the next check does.
    r.dev.setStatus(0xB);
    EXPECT_EQ(r.dev.status() & VIRTIO_CONFIG_S_FEATURES_OK, 0);
    EXPECT_NE(r.t.error.str().find("board.dev: F_VERSION_1 feature should be specified for modern transport\n"),
              std::string::npos);

    // A second low word before FEATURES_OK replaces the first; after it, writes are refused.
    r.dev.setStatus(0);
    // EVENT_IDX is set in this first word and left out of the second. Had the core merged the two
    // writes, bit 29 would show up in the accepted features below.
    r.dev.setDriverFeatures(kIndirect | kEventIdx, 0);
    r.dev.setDriverFeatures(kIndirect, 0);
    r.dev.setDriverFeatures(1, 1);
    r.dev.setStatus(0xB);
    EXPECT_EQ(r.dev.acceptedFeatures(), kIndirect | kVersion1);
    r.dev.setDriverFeatures(0, 0);
    EXPECT_NE(r.t.warning.str().find("Set features more than once, ignored"), std::string::npos);
    EXPECT_EQ(r.dev.acceptedFeatures(), kIndirect | kVersion1);

    // FAILED after DRIVER_OK keeps only the plain bits.
    r.dev.setupQueue(0, Driver::kDesc, Driver::kAvail, Driver::kUsed, 8);
    // 0xF adds DRIVER_OK (4). The queue was set up before it, because activation depends on the
    // queue's state at this moment.
    r.dev.setStatus(0xF);
    ASSERT_TRUE(r.dev.activated());
    // 0x8F is FAILED (0x80) on top of 0xF. It reads back as 0x83: FEATURES_OK and DRIVER_OK are
    // dropped while the queue itself stays live.
    r.dev.setStatus(0x8F);
    EXPECT_EQ(r.dev.status(), 0x83);
    EXPECT_EQ(r.dev.q.state(), VirtQueue::Live);

    // Legacy: the first low word decides; later ones are ignored; a high word is reported.
    Rig l(true);
    l.dev.setStatus(0);
    // On the legacy transport this first low word settles the features at once, with no
    // FEATURES_OK step. The EVENT_IDX of the next write therefore never appears, and no warning is
    // given for it.
    l.dev.setDriverFeatures(kIndirect, 0);
    l.dev.setDriverFeatures(kIndirect | kEventIdx, 0);
    l.dev.setDriverFeatures(0, 1);
    EXPECT_EQ(l.dev.acceptedFeatures(), kIndirect);
    EXPECT_EQ(l.t.warning.str(), "");
}

TEST(VirtioCore, InterruptAcknowledgeAndConfigChanges)
{
    Rig r;
    r.drv.start(kVersion1);
    // Two changes in a row: the generation counts both, but the interrupt is raised once, because
    // the first one is still pending when the second arrives. A configuration change sets both
    // status bits, hence the 3 below.
    r.dev.notifyConfigChange();
    r.dev.notifyConfigChange();
    EXPECT_EQ(r.dev.configGeneration(), 2u);
    EXPECT_EQ(r.t.raised, 1);
    EXPECT_EQ(r.dev.interruptStatus(), 3u);
    // 4 names no known bit: the status stays 3 and a warning is written.
    r.dev.acknowledgeInterrupt(4);
    EXPECT_EQ(r.dev.interruptStatus(), 3u);
    // 5 is 4 plus bit 0. The unknown bit draws a second warning, yet bit 0 is still acknowledged,
    // leaving 2. The line stays up while a bit remains and falls with the last one.
    r.dev.acknowledgeInterrupt(5);
    EXPECT_EQ(r.dev.interruptStatus(), 2u);
    EXPECT_TRUE(r.t.line);
    r.dev.acknowledgeInterrupt(2);
    EXPECT_FALSE(r.t.line);
    size_t first = r.t.warning.str().find("Ignore ACK bits other than QUEUE and CONFIG");
    ASSERT_NE(first, std::string::npos);
    // Searching past the first hit proves that both the 4 and the 5 were reported.
    EXPECT_NE(r.t.warning.str().find("Ignore ACK", first + 1), std::string::npos);
}

TEST(VirtioCore, ConfigWritesOnlyInsideWritableFields)
{
    Rig r;
    r.drv.start(kVersion1);
    // A write must lie wholly inside one field. For example 5+2 covers bytes 5 and 6 of the field
    // 4 to 7 and passes, while 7+2 touches bytes 7 and 8, which belong to different fields, and is
    // refused although both bytes are writable.
    struct Case
    {
        uint32_t offset, length;
        bool allowed;
    } cases[] = {
        {4, 4, true}, {5, 2, true}, {7, 1, true}, {8, 2, true},  // inside a field, the exact field
        {8, 1, false},                                           // exact-only field, part of it
        {7, 2, false},                                           // last byte of one, first of the next
        {0, 1, false}, {3, 2, false}, {10, 1, false},            // outside every field
    };
    for (const Case& c : cases) {
        // Cleared for each case, since the check below looks for the value 1 at the offset and a
        // byte left from an earlier case would pass for a new write.
        std::memset(r.dev.config, 0, sizeof r.dev.config);
        // The first byte is non-zero so that an accepted write shows in the zeroed array. Four
        // bytes cover the longest length in the table.
        uint8_t bytes[4] = {1, 2, 3, 4};
        r.t.warning.str("");
        r.dev.writeConfig(c.offset, bytes, c.length);
        EXPECT_EQ(r.dev.config[c.offset] == 1, c.allowed) << c.offset << "+" << c.length;
        EXPECT_EQ(r.t.warning.str().empty(), c.allowed) << c.offset << "+" << c.length;
        if (!c.allowed) {
            EXPECT_EQ(r.t.warning.str(), "board.dev: Denied the write to config space @" + std::to_string(c.offset) +
                                             "\n");
        }
    }
}

TEST(VirtioCore, QueueTableSlots)
{
    Transport t;
    ProbeDevice dev(t);
    VirtQueue a(&dev, "a"), b(&dev, "b"), c(&dev, "c");
    // Index 600 is not kept: the queue lands in the first free slot, which is 1 because the
    // device's own queue holds 0. The second request for 600 gets slot 2 in the same way.
    dev.registerQueue(&a, 600);
    EXPECT_EQ(a.index(), 1u);
    dev.registerQueue(&b, 600);
    EXPECT_EQ(b.index(), 2u);
    // A usable index is taken as given, leaving slots 3 and 4 empty. The slot count is the highest
    // index plus one, so 6.
    dev.registerQueue(&c, 5);
    EXPECT_EQ(dev.queueSlots(), 6u);
    dev.unregisterQueue(&a);
    EXPECT_EQ(dev.queue(1), nullptr);
    // An unregistered queue reports 512, a value that stands for no slot.
    EXPECT_EQ(a.index(), 512u);
}

TEST(VirtioQueue, DirectAndIndirectChains)
{
    Rig r;
    r.drv.start(kVersion1 | kIndirect);
    // Descriptors 0, 1 and 2 in one chain. The middle one has length 0 and must not end the chain:
    // the 64 writable bytes after it still have to arrive.
    r.drv.postChain(0, {{Driver::kData, 16, false}, {Driver::kData + 16, 0, false}, {Driver::kData + 32, 64, true}});
    // An indirect table of 40 bytes: two entries, the remainder ignored.
    r.drv.setDesc(Driver::kIndirect, 0, Driver::kData + 0x100, 10, VRING_DESC_F_NEXT, 1);
    // Entry 1 of the table closes the chain. 40 bytes hold two 16-byte descriptors and 8 bytes
    // over, so a third entry is never looked at.
    r.drv.setDesc(Driver::kIndirect, 1, Driver::kData + 0x200, 20, VRING_DESC_F_WRITE);
    r.drv.setDesc(Driver::kDesc, 3, Driver::kIndirect, 40, VRING_DESC_F_INDIRECT);
    r.drv.post(3);
    // An indirect table of 8 bytes ends the chain after what was collected.
    r.drv.setDesc(Driver::kDesc, 4, Driver::kData + 0x300, 7, VRING_DESC_F_NEXT, 5);
    // 8 bytes are less than one descriptor, so the table contributes no entries. The chain keeps
    // the 7 bytes of descriptor 4 and the queue stays live.
    r.drv.setDesc(Driver::kDesc, 5, Driver::kIndirect + 0x100, 8, VRING_DESC_F_INDIRECT);
    r.drv.post(4);
    // A single notification is enough for the three posted chains, because processQueue pops until
    // the ring is empty.
    r.dev.notifyQueue(0);
    ASSERT_EQ(r.dev.chains.size(), 3u);
    const DescriptorChain& c0 = r.dev.chains[0];
    EXPECT_EQ(c0.head, 0);
    ASSERT_EQ(c0.readable.buffers.size(), 1u) << "zero-length descriptors are skipped";
    EXPECT_EQ(c0.readable.total, 16u);
    ASSERT_EQ(c0.writable.buffers.size(), 1u);
    EXPECT_EQ(c0.writable.buffers[0].first, Driver::kData + 32);
    const DescriptorChain& c1 = r.dev.chains[1];
    // The head is the descriptor in the main table, not an index inside the indirect table, since
    // that is the number the used ring must give back to the driver.
    EXPECT_EQ(c1.head, 3);
    EXPECT_EQ(c1.readable.total, 10u);
    EXPECT_EQ(c1.writable.total, 20u);
    EXPECT_EQ(r.dev.chains[2].readable.total, 7u);
    EXPECT_EQ(r.dev.q.state(), VirtQueue::Live);
    EXPECT_EQ(r.t.error.str(), "");
}

// Each case corrupts one chain; the queue breaks with its message, the device asks for a reset
// with a configuration interrupt, and nothing outside guest RAM is touched.
TEST(VirtioQueue, MalformedChainsBreakTheQueue)
{
    // The shapes capture nothing and so convert to plain function pointers; whatever they change
    // is in the rig they are handed.
    struct Case
    {
        const char* name;
        uint64_t features;
        void (*shape)(Rig&);
        const char* message;
    } cases[] = {
        {"head beyond the table", kVersion1, [](Rig& r) { r.drv.post(8); }, "Found invalid descriptor index"},
        {"next beyond the table", kVersion1,
         [](Rig& r) {
             r.drv.setDesc(Driver::kDesc, 0, Driver::kData, 4, VRING_DESC_F_NEXT, 200);
             r.drv.post(0);
         },
         "Found invalid descriptor index"},
        {"cycle", kVersion1,
         [](Rig& r) {
             r.drv.setDesc(Driver::kDesc, 0, Driver::kData, 4, VRING_DESC_F_NEXT, 1);
             // The second descriptor has length 0 on purpose: chain 0, 1, 0 must be found as a
             // loop even though one of its members adds no buffer.
             r.drv.setDesc(Driver::kDesc, 1, Driver::kData, 0, VRING_DESC_F_NEXT, 0);
             r.drv.post(0);
         },
         "Found unexpected loop in descriptor chain"},
        {"indirect not negotiated", kVersion1,
         [](Rig& r) {
             r.drv.setDesc(Driver::kDesc, 0, Driver::kIndirect, 32, VRING_DESC_F_INDIRECT);
             r.drv.post(0);
         },
         "Found unexpected indirect descriptor table"},
        {"nested indirect", kVersion1 | kIndirect,
         [](Rig& r) {
             // The table's own first entry points to a table again, which is refused even with
             // indirect descriptors negotiated.
             r.drv.setDesc(Driver::kIndirect, 0, Driver::kIndirect, 32, VRING_DESC_F_INDIRECT);
             r.drv.setDesc(Driver::kDesc, 0, Driver::kIndirect, 32, VRING_DESC_F_INDIRECT);
             r.drv.post(0);
         },
         "Found unexpected indirect descriptor table"},
        {"huge indirect table", kVersion1 | kIndirect,
         [](Rig& r) {
             // 0x100000 bytes would be 65536 descriptors of 16 bytes. The size is refused before
             // the table is read.
             r.drv.setDesc(Driver::kDesc, 0, Driver::kIndirect, 0x100000, VRING_DESC_F_INDIRECT);
             r.drv.post(0);
         },
         "Too large indirect descriptor table"},
        {"indirect table outside RAM", kVersion1 | kIndirect,
         [](Rig& r) {
             // The length passes the size check, but the end wraps past 2^64 to 0x7FF0. The read
             // must fail instead of carrying on at the bottom of guest memory.
             r.drv.setDesc(Driver::kDesc, 0, 0xFFFFFFFFFFFFFFF0ull, 0x8000, VRING_DESC_F_INDIRECT);
             r.drv.post(0);
         },
         "Failed to read indirect descriptor table"},
        {"readable after writable", kVersion1,
         [](Rig& r) { r.drv.postChain(0, {{Driver::kData, 4, true}, {Driver::kData, 4, false}}); },
         "Writeable buffer not follow readable buffer"},
        {"lengths overflow 32 bits", kVersion1,
         [](Rig& r) { r.drv.postChain(0, {{Driver::kData, 0x80000000u, false}, {Driver::kData, 0x80000000u, false}}); },
         "Too large data buffer"},
        {"descriptor table aborts", kVersion1,
         [](Rig& r) {
             r.drv.post(0);
             // Faults on the 16 bytes of descriptor 0, after the driver has posted it.
             r.t.bus.faultFrom = Driver::kDesc;
             r.t.bus.faultTo = Driver::kDesc + 16;
         },
         "Failed to read a descriptor"},
        {"available ring aborts", kVersion1,
         [](Rig& r) {
             r.drv.post(0);
             // The available ring starts with flags and idx, two bytes each, so offset 4 is its
             // first entry. The device still reads idx, learns that a chain is waiting, and fails
             // on fetching its head.
             r.t.bus.faultFrom = Driver::kAvail + 4;
             r.t.bus.faultTo = Driver::kAvail + 6;
         },
         "Failed to read the available ring"},
    };
    for (const Case& c : cases) {
        Rig r;
        r.drv.start(c.features);
        // Drops whatever the start raised, so the count below belongs to the broken chain alone.
        r.t.raised = 0;
        c.shape(r);
        r.dev.notifyQueue(0);
        EXPECT_TRUE(r.dev.chains.empty()) << c.name;
        EXPECT_EQ(r.dev.q.state(), VirtQueue::Broken) << c.name;
        // A guest's fault: a warning, and nothing on the error stream that would fail the run.
        EXPECT_EQ(r.t.warning.str(), std::string("board.dev: <vq0-probeq> ") + c.message + "\n") << c.name;
        EXPECT_EQ(r.t.error.str(), "") << c.name;
        EXPECT_TRUE(r.dev.status() & VIRTIO_CONFIG_S_NEEDS_RESET) << c.name;
        EXPECT_EQ(r.t.raised, 1) << c.name;
        // The transport gets this value in place of a queue number for a configuration interrupt.
        EXPECT_EQ(r.t.lastRaise, 0xFFFFFFFFu) << c.name;
        // A broken queue is not served again; a reset and a fresh start recover.
        r.dev.notifyQueue(0);
        // From the highest address to 0 is an empty range, so no access faults any more.
        r.t.bus.faultFrom = ~0ull;
        r.t.bus.faultTo = 0;
        // The restarted device counts the available ring from 0 again, so the driver's index has
        // to go back as well.
        r.drv.availIdx = 0;
        r.drv.start(c.features);
        EXPECT_EQ(r.dev.q.state(), VirtQueue::Live) << c.name;
    }
}

TEST(VirtioQueue, SetupChecks)
{
    // Two addresses are valid at their start but not to their end: at 64 bytes below the top of
    // memory the table of 8 descriptors needs 128 bytes, and at 8 bytes below it the available
    // ring needs 20 even without its event field.
    struct Case
    {
        uint64_t desc, avail, used;
        uint16_t size;
        const char* message;
    } cases[] = {
        {Driver::kDesc, Driver::kAvail, Driver::kUsed, 0, "Ring size is not specified"},
        {0, Driver::kAvail, Driver::kUsed, 8, "Fail to setup descriptor table"},
        {(1 << 22) - 64, Driver::kAvail, Driver::kUsed, 8, "Fail to setup descriptor table"},
        {Driver::kDesc, (1 << 22) - 8, Driver::kUsed, 8, "Fail to setup available ring"},
        {Driver::kDesc, Driver::kAvail, 0, 8, "Fail to setup used ring"},
    };
    for (const Case& c : cases) {
        Rig r;
        // The start sequence is written out by hand, up to FEATURES_OK, so that the case's own
        // addresses reach setupQueue.
        r.dev.setStatus(0);
        r.dev.setDriverFeatures(0, 0);
        r.dev.setDriverFeatures(1, 1);
        r.dev.setStatus(0xB);
        r.dev.setupQueue(0, c.desc, c.avail, c.used, c.size);
        EXPECT_EQ(r.dev.q.state(), VirtQueue::Broken) << c.message;
        EXPECT_EQ(r.t.warning.str(), std::string("board.dev: <vq0-probeq> ") + c.message + "\n");
        EXPECT_EQ(r.t.error.str(), "");
        r.dev.setStatus(0xF);
        EXPECT_FALSE(r.dev.activated()) << "a broken queue blocks activation";
        // Even correct values are refused now: a failed setup counts as the queue's one setup, and
        // a reset must come before another.
        r.dev.setupQueue(0, Driver::kDesc, Driver::kAvail, Driver::kUsed, 8);
        EXPECT_NE(r.t.warning.str().find("Setup the queue more than once, ignored"), std::string::npos);
    }
}

// The legacy block layout as the standard's legacy interface lays it out: descriptors, then the
// available ring with used_event, then the used ring at the next alignment boundary.
TEST(VirtioQueue, LegacyLayout)
{
    // With n = 8 the descriptors take 128 bytes, so the available ring is at 0x10080 and ends at
    // 0x10096. The used ring then starts at 0x11000 for an alignment of 4096 and at 0x100C0 for
    // 64.
    for (uint32_t align : {4096u, 64u}) {
        for (uint16_t n : {1, 8, 256}) {
            Rig r(true, n);
            uint64_t base = 0x10000;
            // The 3 counts the two-byte fields beside the n entries: flags, idx and used_event.
            uint64_t availEnd = base + sizeof(vring_desc) * n + sizeof(__virtio16) * (3 + n);
            r.dev.setupLegacyQueue(0, base, align, n);
            EXPECT_EQ(r.dev.q.descAddress(), base);
            EXPECT_EQ(r.dev.q.availAddress(), base + sizeof(vring_desc) * n);
            EXPECT_EQ(r.dev.q.usedAddress(), (availEnd + align - 1) / align * align) << n << " " << align;
            // Configured, not live: the driver has not set DRIVER_OK.
            EXPECT_EQ(r.dev.q.state(), VirtQueue::Configured);
        }
    }
}

// Puts count used elements into the queue without any chain having been posted. Element k has head
// k and length len + k, so a test can tell from a length which element it sees. It neither flushes
// nor signals, and heads start at 0 again on each call.
void complete(Rig& r, uint16_t count, uint32_t len = 1)
{
    for (uint16_t k = 0; k < count; ++k) {
        DescriptorChain chain;
        chain.head = k;
        chain.written = len + k;
        r.dev.q.pushUsed(chain);
    }
}

TEST(VirtioQueue, UsedRingBatchingAndWrap)
{
    // A ring of 256 takes the 129 elements without wrapping, so the batch limit is what makes the
    // queue write.
    Rig r(false, 256);
    r.drv.start(kVersion1);
    complete(r, 128);
    EXPECT_EQ(r.drv.used()->idx, 0) << "nothing is published before a flush";
    complete(r, 1);
    EXPECT_EQ(r.drv.used()->idx, 128) << "a full batch is written before the 129th element";
    // signalUsed flushes before it decides on the interrupt, which brings the last element out and
    // idx to 129.
    r.dev.q.signalUsed();
    EXPECT_EQ(r.drv.used()->idx, 129);
    EXPECT_EQ(r.t.raised, 1);
    r.dev.q.signalUsed();
    EXPECT_EQ(r.t.raised, 1) << "nothing new, no interrupt";
    auto elements = r.drv.takeUsed();
    ASSERT_EQ(elements.size(), 129u);
    // Stops at 128 because the 129th element came from the second call to complete and has length
    // 1 again.
    for (uint32_t k = 0; k < 128; ++k)
        EXPECT_EQ(elements[k].len, 1 + k);

    // A run across the ring's end: two element writes, then the idx.
    Rig w(false, 8);
    w.drv.start(kVersion1);
    // Fills slots 0 to 5. Logging starts after this flush so that the log holds just the run that
    // wraps.
    complete(w, 6);
    w.dev.q.flushUsed();
    w.t.bus.logging = true;
    w.t.bus.log.clear();
    // Five elements from slot 6 on go to slots 6, 7, 0, 1 and 2: 16 bytes at the end of the ring,
    // then 24 at its start.
    complete(w, 5, 100);
    w.dev.q.flushUsed();
    ASSERT_EQ(w.t.bus.log.size(), 3u);
    EXPECT_EQ(w.t.bus.log[0].address, Driver::kUsed + 4 + 8 * 6);
    EXPECT_EQ(w.t.bus.log[0].size, 16u);
    EXPECT_EQ(w.t.bus.log[1].address, Driver::kUsed + 4);
    EXPECT_EQ(w.t.bus.log[1].size, 24u);
    // The idx is written last. If it went first, the driver could read elements that are not in
    // memory yet.
    EXPECT_EQ(w.t.bus.log[2].address, Driver::kUsed + 2);
    // Slot 0 took the third element of the run, k = 2, so its length is 100 + 2.
    EXPECT_EQ(w.drv.used()->ring[0].len, 102u);
}

// The device's interrupt decisions against the kernel's vring_need_event over a sweep of
// used_event values, with the event index on, and the NO_INTERRUPT flag without it.
TEST(VirtioQueue, InterruptSuppressionMatchesTheKernel)
{
    // With one completion per step, the interrupt falls on the step that passes used_event: for 3
    // it comes at step 4 and at no other. Offsets 10 and 11 lie beyond the ten steps and give
    // none.
    for (uint16_t offset = 0; offset < 12; ++offset) {
        Rig r(false, 8);
        r.drv.start(kVersion1 | kEventIdx);
        *r.drv.usedEvent() = offset;
        uint16_t old = 0;
        for (uint16_t step = 1; step <= 10; ++step) {
            complete(r, 1);
            // Taken after the completion, so the difference measures what signalUsed alone raises.
            int before = r.t.raised;
            r.dev.q.signalUsed();
            bool expected = vring_need_event(*r.drv.usedEvent(), step, old);
            EXPECT_EQ(r.t.raised - before, expected ? 1 : 0) << "used_event " << offset << " step " << step;
            old = step;
        }
    }
    // A driver that moves used_event between completions, back as well as ahead (as it does when
    // it turns callbacks off and on again): every decision follows the value it wrote last.
    std::mt19937 random(116);
    // The generator has a fixed seed, so a failing round comes up again on the next run.
    Rig m(false, 8);
    m.drv.start(kVersion1 | kEventIdx);
    uint16_t signalled = 0, produced = 0;
    // used_event is placed from 4 behind to 7 ahead of the count produced so far. In early rounds
    // this goes below zero and wraps in 16 bits, for example to 65532, which the comparison has to
    // handle.
    for (int round = 0; round < 400; ++round) {
        *m.drv.usedEvent() = static_cast<uint16_t>(produced + random() % 12 - 4);
        const uint16_t completions = static_cast<uint16_t>(1 + random() % 3);
        complete(m, completions);
        produced = static_cast<uint16_t>(produced + completions);
        const int before = m.t.raised;
        m.dev.q.signalUsed();
        const bool expected = vring_need_event(*m.drv.usedEvent(), produced, signalled);
        ASSERT_EQ(m.t.raised - before, expected ? 1 : 0) << "round " << round;
        // Moves on even when no interrupt was raised: the next decision covers the elements since
        // the last signalUsed, not since the last interrupt.
        signalled = produced;
    }
    Rig r(false, 8);
    r.drv.start(kVersion1);
    r.drv.avail()->flags = VRING_AVAIL_F_NO_INTERRUPT;
    complete(r, 1);
    r.dev.q.signalUsed();
    EXPECT_EQ(r.t.raised, 0);
    // The flag is read at each signal. The suppressed completion is not made up for later, so the
    // total ends at 1.
    r.drv.avail()->flags = 0;
    complete(r, 1);
    r.dev.q.signalUsed();
    EXPECT_EQ(r.t.raised, 1);
}

TEST(VirtioQueue, AvailEventAndEmptyRing)
{
    Rig r(false, 8);
    // Both features matter here: EVENT_IDX makes the device publish the index it wants to hear
    // about, and NOTIFY_ON_EMPTY lets an empty ring interrupt.
    r.drv.start(kVersion1 | kEventIdx | kNotifyOnEmpty);
    r.drv.postChain(0, {{Driver::kData, 4, true}});
    r.drv.postChain(1, {{Driver::kData, 4, true}});
    r.t.raised = 0;
    r.dev.notifyQueue(0);
    EXPECT_EQ(r.dev.chains.size(), 2u);
    // Entries 0 and 1 are consumed, so the next one is number 2.
    EXPECT_EQ(*r.drv.availEvent(), 2) << "the driver is asked to notify at the next chain";
    EXPECT_EQ(r.t.raised, 1) << "the empty ring raises the queue interrupt with notify-on-empty";
    EXPECT_EQ(r.dev.interruptStatus(), 1u);
    // ProbeDevice completed nothing, so the interrupt above cannot have come from a used element.
    EXPECT_EQ(r.drv.used()->idx, 0) << "no used element for an empty ring";
}

} // namespace

// The legacy virtio 9P device driven as a guest driver would: legacy MMIO registers through the
// transport's bus entry points, a split virtqueue laid out in guest memory, 9P messages built by
// hand, and guest memory reached only through a bus-master transaction generator over flat RAM
// (which records every transaction and can fail one range). Results are checked against the host
// tree.
#include "peripherals/virtio/legacy/p9/p9_device.h"
#include "peripherals/virtio/legacy/virtio_model.h"
#include "peripherals/virtio/legacy/vring.h"
#include "tests/peripherals/flat_bus.h"
#include "tests/peripherals/host_tree.h"
#include "tests/peripherals/p9_client.h"

#include <gtest/gtest.h>

#include <linux/virtio_pci.h>

namespace {

using hosttree::HostTree;
using p9client::Bytes;
using p9client::Message;
using p9client::Reply;
using flatbus::FlatBus;
using namespace virtio_v0;

// A guest driver of the legacy MMIO layout with one queue of N entries at kRing.
struct Guest
{
    // Request and reply areas are cut into 0x8000-byte slots. Requests start at 0x40000 and
    // replies at 0x80000, so eight request slots fit before slot 8 would run into the reply area.
    static constexpr uint64_t kRing = 0x10000;
    static constexpr uint64_t kRequests = 0x40000;
    static constexpr uint64_t kReplies = 0x80000;

    // The model and the device refer to each other: the device takes the model's address when
    // built, and setDevice closes the loop afterwards, so no register access may come before it.
    // The callbacks write into line and messages through this, which ties the object to its
    // address: do not copy or move a Guest.
    explicit Guest(const std::string& root, const std::string& tag = "KY", bool pciLayout = false)
        : bus(1 << 21),
          model(&bus, [this](bool raised) { line = raised; },
                [this](const std::string& text, int severity) { messages.push_back({text, severity}); }, false,
                "board.virtio", pciLayout, 0),
          device(root, tag, &model, pciLayout), pci(pciLayout)
    {
        model.setDevice(&device);
    }

    // The buffer is loaded with fill first, so a read the device completes without supplying data
    // returns fill. That is how the tests tell a real 0 from a write-only register. The second
    // argument of busRead is the base-2 logarithm of the width (2 means 4 bytes), and a result of
    // 1 means the access completed.
    uint32_t read(uint32_t offset, uint32_t fill = 0xDEADBEEF)
    {
        uint8_t data[4];
        std::memcpy(data, &fill, 4);
        EXPECT_EQ(model.busRead(offset, 2, data), 1u) << offset;
        uint32_t value;
        std::memcpy(&value, data, 4);
        return value;
    }
    void write(uint32_t offset, uint32_t value)
    {
        uint8_t data[4];
        std::memcpy(data, &value, 4);
        EXPECT_EQ(model.busWrite(offset, 2, data), 1u) << offset;
    }
    // An access of the PCI window: width in bytes.
    uint64_t pciRead(uint32_t offset, unsigned width, uint32_t expect = 1)
    {
        // The buffer starts as zeros and only width bytes are copied into a zeroed 64-bit value,
        // so narrow reads come back zero-extended. An unsupported access can be tested by passing
        // expect 2, as for a wide read of the configuration bytes.
        uint8_t data[8] = {};
        EXPECT_EQ(model.busRead(offset, width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3, data), expect) << offset;
        uint64_t value = 0;
        std::memcpy(&value, data, width);
        return value;
    }
    void pciWrite(uint32_t offset, unsigned width, uint64_t value)
    {
        // Widths 1, 2, 4 and 8 become size codes 0 to 3. A write the window ignores must still
        // complete with 1, so callers have to check its effect through messages or a later read.
        uint8_t data[8];
        std::memcpy(data, &value, 8);
        EXPECT_EQ(model.busWrite(offset, width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3, data), 1u) << offset;
    }
    void notify()
    {
        // The PCI register takes a 16-bit write and the MMIO one a 32-bit write; both name queue
        // 0. Requests are served before the write returns, which is why callers read the used ring
        // straight after it.
        if (pci)
            pciWrite(VIRTIO_PCI_QUEUE_NOTIFY, 2, 0);
        else
            write(reg::QUEUE_NOTIFY, 0);
    }
    // The PCI driver's start: reset, acknowledge, features, the queue of the size the device
    // gives at the address it takes in 4 KiB units, driver OK.
    void startPci()
    {
        pciWrite(VIRTIO_PCI_STATUS, 1, 0);
        pciWrite(VIRTIO_PCI_STATUS, 1, 1 | 2);
        // The inner read runs first, so the driver accepts exactly the feature bits the device
        // offers.
        pciWrite(VIRTIO_PCI_GUEST_FEATURES, 4, pciRead(VIRTIO_PCI_HOST_FEATURES, 4));
        pciWrite(VIRTIO_PCI_QUEUE_SEL, 2, 0);
        // The ring size is read from the device here, not chosen as in start(). It has to be known
        // before the used ring's address is worked out below.
        n = static_cast<uint16_t>(pciRead(VIRTIO_PCI_QUEUE_NUM, 2));
        lastUsed = availIdx = 0;
        // Stale indices from an earlier run would look like available or used entries. The area is
        // cleared, and the driver's own counters restarted, before the device learns the ring's
        // address.
        std::fill(bus.ram.begin() + kRing, bus.ram.begin() + kRing + 0x10000, 0);
        pciWrite(VIRTIO_PCI_QUEUE_PFN, 4, kRing >> VIRTIO_PCI_QUEUE_ADDR_SHIFT);
        pciWrite(VIRTIO_PCI_STATUS, 1, 1 | 2 | 4);
        // The descriptor table takes 16 bytes an entry; the available ring follows with 2 bytes an
        // entry after 4 bytes of flags and index. With 256 entries that ends at 0x10000 + 4096 +
        // 512 + 4 = 0x11204, and rounding up to 4096 puts the used ring at 0x12000.
        uint64_t used = kRing + 16ull * n + 2ull * n + 4;
        usedAt = (used + VIRTIO_PCI_VRING_ALIGN - 1) / VIRTIO_PCI_VRING_ALIGN * VIRTIO_PCI_VRING_ALIGN;
    }

    // Asks the device directly, with the last argument marking a debug access, so it can show
    // registers that leave a bus read's data alone.
    uint32_t debugRead(uint32_t offset)
    {
        uint32_t value = 0;
        EXPECT_TRUE(device.readRegister(offset, value, true)) << offset;
        return value;
    }

    // Sets up the ring through the MMIO registers. Size, alignment and page size must be written
    // before QUEUE_PFN, because the write of QUEUE_PFN is what starts the queue with the values
    // held at that time. Status is not set to 0 first, so this also serves to restart a stopped
    // device without a reset.
    void start(uint16_t entries = 8, uint32_t align = 4096)
    {
        n = entries;
        lastUsed = 0;
        availIdx = 0;
        std::fill(bus.ram.begin() + kRing, bus.ram.begin() + kRing + 0x8000, 0);
        write(reg::STATUS, 1 | 2);
        write(reg::GUEST_PAGE_SIZE, 4096);
        write(reg::QUEUE_SEL, 0);
        write(reg::QUEUE_NUM, entries);
        write(reg::QUEUE_ALIGN, align);
        write(reg::QUEUE_PFN, static_cast<uint32_t>(kRing / 4096));
        write(reg::STATUS, 1 | 2 | 4);
        uint64_t used = kRing + 16ull * n + 2ull * n + 4;
        // Must agree with the device's own placement. For 8 entries the available ring ends at
        // 0x10000 + 128 + 16 + 4 = 0x10094, so an alignment of 4096 gives 0x11000. Alignment 0
        // means no rounding and also avoids the division by zero.
        usedAt = align ? (used + align - 1) / align * align : used;
    }

    // These helpers touch the RAM directly, not through the bus. They add nothing to the
    // transaction log and still work inside a range set to fault, so a test can build a ring that
    // only the device fails to read.
    void put16(uint64_t a, uint16_t v) { std::memcpy(&bus.ram[a], &v, 2); }
    void put32(uint64_t a, uint32_t v) { std::memcpy(&bus.ram[a], &v, 4); }
    void put64(uint64_t a, uint64_t v) { std::memcpy(&bus.ram[a], &v, 8); }
    uint16_t get16(uint64_t a) const { return static_cast<uint16_t>(bus.ram[a] | bus.ram[a + 1] << 8); }
    uint32_t get32(uint64_t a) const
    {
        uint32_t v;
        std::memcpy(&v, &bus.ram[a], 4);
        return v;
    }

    // Writes one 16-byte table entry: address at 0, length at 8, flags at 12, next at 14. Flag 1
    // says next is valid, 2 that the device writes the buffer, and 4 that it holds an indirect
    // table. Nothing is checked, so tests can build broken chains.
    void descriptor(uint16_t index, uint64_t address, uint32_t length, uint16_t flags, uint16_t next)
    {
        uint64_t d = kRing + 16ull * index;
        put64(d, address);
        put32(d + 8, length);
        put16(d + 12, flags);
        put16(d + 14, next);
    }
    // Makes head available without notifying.
    void offer(uint16_t head)
    {
        // availIdx runs freely and wraps at 65536; only the ring position is reduced modulo n.
        // With n = 8 and availIdx = 9 the head goes to position 1. The entry is stored before the
        // index that makes it visible.
        uint64_t avail = kRing + 16ull * n;
        put16(avail + 4 + 2ull * (availIdx % n), head);
        ++availIdx;
        put16(avail + 2, availIdx);
    }
    // Posts request (one readable buffer) with a reply buffer, as chain slot*2, slot*2+1.
    void post(uint16_t slot, const Bytes& request, uint32_t room = 8192)
    {
        // Slot 2 uses descriptors 4 and 5, its request at 0x50000 and its reply at 0x90000. A
        // queue of 8 entries therefore has room for slots 0 to 3.
        uint16_t head = static_cast<uint16_t>(2 * slot);
        uint64_t in = kRequests + 0x8000ull * slot, out = kReplies + 0x8000ull * slot;
        std::memcpy(&bus.ram[in], request.data(), request.size());
        // The head carries flag 1 to link to the reply buffer, which has flag 2 and ends the
        // chain. The default room of 8192 matches the message size proposed by versionMessage().
        descriptor(head, in, static_cast<uint32_t>(request.size()), 1, static_cast<uint16_t>(head + 1));
        descriptor(static_cast<uint16_t>(head + 1), out, room, 2, 0);
        offer(head);
    }
    // The used entries since the last call: (id, length).
    std::vector<std::pair<uint32_t, uint32_t>> used()
    {
        std::vector<std::pair<uint32_t, uint32_t>> result;
        // The device's index at offset 2 also runs freely, so the loop compares for inequality and
        // stays right across the wrap. lastUsed keeps its place between calls: each completion is
        // returned once, and a second call with no new work gives an empty list.
        uint16_t idx = get16(usedAt + 2);
        for (; lastUsed != idx; ++lastUsed) {
            uint64_t e = usedAt + 4 + 8ull * (lastUsed % n);
            result.push_back({get32(e), get32(e + 4)});
        }
        return result;
    }
    Reply replyIn(uint16_t slot, uint32_t length)
    {
        // The length comes from the used entry, so the reply holds just the bytes the device
        // reports as written. They are copied and stay valid when the slot is used again.
        const uint8_t* at = &bus.ram[kReplies + 0x8000ull * slot];
        return Reply(Bytes(at, at + length));
    }
    // One request, one notification, one reply.
    Reply call(const Bytes& request)
    {
        // Slot 0 is used every time, so the previous request must be finished and its used entry
        // collected. An entry left over from an earlier post() would break the expectation of
        // exactly one completion.
        post(0, request);
        notify();
        auto done = used();
        EXPECT_EQ(done.size(), 1u);
        // The expectation above does not stop the test, so an empty list has to be caught before
        // done[0] is read.
        if (done.empty())
            return Reply();
        EXPECT_EQ(done[0].first, 0u);
        return replyIn(0, done[0].second);
    }
    // Searches every message since the last clear, whatever its severity. A match can come from an
    // earlier step, so a test that needs to tie a message to one write clears the list first, as
    // the QUEUE_NUM loop does.
    bool warned(const std::string& part) const
    {
        for (const auto& m : messages)
            if (m.first.find(part) != std::string::npos)
                return true;
        return false;
    }

    // The order of these members matters: the model is built with the bus and with callbacks that
    // use line and messages, and the device is built with the model. Destruction runs the other
    // way, so the device goes before the model it points to.
    FlatBus bus;
    bool line = false;
    std::vector<std::pair<std::string, int>> messages;
    VirtioModel model;
    P9Device device;
    bool pci;
    // n must equal the queue size the device uses, since the available and used ring addresses and
    // both modulo steps are derived from it.
    uint16_t n = 8, availIdx = 0, lastUsed = 0;
    uint64_t usedAt = 0;
};

// Tversion (100) with the tag 0xFFFF that 9P reserves for it; it proposes messages of at most 8192
// bytes. The answer is type 101.
Bytes versionMessage()
{
    return Message().u32(8192).str("9P2000.L").build(100, 0xFFFF);
}
// Tattach (104): the fid to bind, no authentication fid (all ones), a user name, an empty tree
// name and numeric user 0. The answer is type 105.
Bytes attachMessage(uint32_t fid)
{
    return Message().u32(fid).u32(~0u).str("u").str("").u32(0).build(104, 1);
}

// Walks one device through its registers in sequence. Later steps rely on the state left by
// earlier ones, such as the selected queue and the page shift, so moving a block can change what
// the next one sees.
TEST(LegacyVirtio, RegisterFile)
{
    HostTree tree;
    Guest g(tree.root, "KY123");
    EXPECT_EQ(g.read(reg::MAGIC_VALUE), 0x74726976u);
    EXPECT_EQ(g.read(reg::VIRTIO_VERSION), 1u);
    EXPECT_EQ(g.read(reg::DEVICE_ID), 9u);
    EXPECT_EQ(g.read(reg::VENDOR_ID), 0u);
    EXPECT_EQ(g.read(reg::HOST_FEATURES), 1u);
    // Queue 0 is the only queue: any other reads QUEUE_NUM_MAX 0 and takes no size or page.
    EXPECT_EQ(g.read(reg::QUEUE_NUM_MAX), 256u);
    g.write(reg::QUEUE_SEL, 3);
    EXPECT_EQ(g.read(reg::QUEUE_NUM_MAX), 0u);
    g.write(reg::QUEUE_NUM, 8);
    g.write(reg::QUEUE_PFN, 0x12000);
    EXPECT_EQ(g.device.queueNum, 0u);
    EXPECT_EQ(g.device.queueAddress, 0u);
    // The fill of 0x1234 shows that the device supplies the 0 itself when an absent queue is
    // selected.
    EXPECT_EQ(g.read(reg::QUEUE_PFN, 0x1234), 0u);
    // Only bit 0 is offered, so of the 32 bits written just that one is kept.
    g.write(reg::GUEST_FEATURES, 0xFFFFFFFF);
    EXPECT_EQ(g.debugRead(reg::GUEST_FEATURES), 1u);
    // Write-only registers: a bus read leaves the data alone; a debug read shows them.
    for (uint32_t offset : std::initializer_list<uint32_t>{reg::HOST_FEATURES_SEL, reg::GUEST_FEATURES, reg::GUEST_PAGE_SIZE, reg::QUEUE_SEL,
                            reg::QUEUE_NUM, reg::QUEUE_ALIGN, reg::QUEUE_NOTIFY, reg::INTERRUPT_ACK, 0x018u, 0x0FCu})
        EXPECT_EQ(g.read(offset, 0x12345678), 0x12345678u) << offset;
    EXPECT_EQ(g.debugRead(reg::QUEUE_SEL), 3u);
    // Widths and alignment.
    uint8_t data[8] = {};
    // Result 2 is a refused access. The four cases are a 2-byte read of a register, a misaligned
    // offset, an 8-byte write, and a 4-byte read of the configuration area, which takes single
    // bytes.
    EXPECT_EQ(g.model.busRead(reg::MAGIC_VALUE, 1, data), 2u);
    EXPECT_EQ(g.model.busRead(0x002, 2, data), 2u);
    EXPECT_EQ(g.model.busWrite(reg::STATUS, 3, data), 2u);
    EXPECT_EQ(g.model.busRead(0x100, 2, data), 2u);
    // The configuration: tag length, tag, then zeros.
    std::string expected("\x05\x00KY123\x00\x00", 9);
    for (uint32_t i = 0; i < expected.size(); ++i) {
        // Preloading 0xAA proves that the zero bytes, both the upper half of the length and those
        // after the tag, are really written by the device.
        data[0] = 0xAA;
        EXPECT_EQ(g.model.busRead(0x100 + i, 0, data), 1u);
        EXPECT_EQ(data[0], static_cast<uint8_t>(expected[i])) << i;
    }
    data[0] = 'Z';
    EXPECT_EQ(g.model.busWrite(0x102, 0, data), 1u);  // read-only, ignored
    g.model.busRead(0x102, 0, data);
    EXPECT_EQ(data[0], 'K');

    // Page size and queue page frame; a size above QUEUE_NUM_MAX or not a power of two is
    // ignored with a warning that names the device.
    g.write(reg::QUEUE_SEL, 0);
    EXPECT_EQ(g.debugRead(reg::GUEST_PAGE_SIZE), 1u);  // shift 0 before any write
    // 3 is not a power of two, 1024 is above the limit of 256, and 257 is both. Clearing the
    // messages each time lets the test demand exactly one warning, and rfind with position 0
    // checks that it begins with the device's name.
    for (uint32_t size : {3u, 1024u, 257u}) {
        g.messages.clear();
        g.write(reg::QUEUE_NUM, size);
        EXPECT_EQ(g.device.queueNum, 0u) << size;
        ASSERT_EQ(g.messages.size(), 1u) << size;
        EXPECT_EQ(g.messages[0].first.rfind("board.virtio: QUEUE_NUM written " + std::to_string(size), 0), 0u)
            << g.messages[0].first;
    }
    g.write(reg::QUEUE_NUM, 8);
    g.write(reg::QUEUE_PFN, 0x12000);
    EXPECT_EQ(g.device.queueAddress, 0x12000u);  // shift 0: the PFN is the byte address
    g.write(reg::GUEST_PAGE_SIZE, 4096);
    // With 4096-byte pages the shift is 12, so frame 0x12 gives 0x12 << 12 = 0x12000, the same
    // address as before, and the register reads back as the frame.
    g.write(reg::QUEUE_PFN, 0x12);
    EXPECT_EQ(g.device.queueAddress, 0x12000u);
    EXPECT_EQ(g.read(reg::QUEUE_PFN), 0x12u);
    // Zero is accepted where 4097 is refused: the shift becomes 32 while the register reads 1. The
    // refused write that follows must leave that shift alone.
    g.write(reg::GUEST_PAGE_SIZE, 0);
    EXPECT_EQ(g.debugRead(reg::GUEST_PAGE_SIZE), 1u);
    EXPECT_EQ(g.device.pageShift, 32u);
    g.write(reg::GUEST_PAGE_SIZE, 4097);
    EXPECT_TRUE(g.warned("Ignored write to GUEST_PAGE_SIZE with a non power of two : 0x00001001"));
    EXPECT_EQ(g.device.pageShift, 32u);
    g.write(reg::QUEUE_ALIGN, 3);
    EXPECT_TRUE(g.warned("board.virtio: Ignored write to QUEUE_ALIGN with a non power of two : 0x00000003"));
    // Selectors 0 and 1 are taken. 2 is refused and leaves 0 selected, and the upper word chosen
    // by 1 holds no features.
    g.write(reg::HOST_FEATURES_SEL, 2);
    EXPECT_TRUE(g.warned("board.virtio: HOST_FEATURES_SEL written 0x00000002.  Write ignored.\n"));
    EXPECT_EQ(g.debugRead(reg::HOST_FEATURES_SEL), 0u);
    g.write(reg::HOST_FEATURES_SEL, 1);
    EXPECT_EQ(g.read(reg::HOST_FEATURES), 0u);
    g.write(reg::MAGIC_VALUE, 1);
    EXPECT_TRUE(g.warned("board.virtio: Unrecognised write to virtio device at offset : 0x00000000\n"));

    // Interrupt status and acknowledge.
    g.device.raiseQueueInterrupt();
    g.device.raiseConfigInterrupt();
    EXPECT_TRUE(g.line);
    EXPECT_EQ(g.read(reg::INTERRUPT_STATUS), 3u);
    g.write(reg::INTERRUPT_ACK, 5);
    EXPECT_TRUE(g.warned("INTERRUPT_ACK written with 1's not in the VRING and CONFIG positions : 0x00000005\n"));
    EXPECT_EQ(g.read(reg::INTERRUPT_STATUS), 2u);
    EXPECT_TRUE(g.line);
    g.write(reg::INTERRUPT_ACK, 2);
    EXPECT_FALSE(g.line);
    g.device.raiseQueueInterrupt();
    g.write(reg::STATUS, 0);  // reset lowers the line
    EXPECT_FALSE(g.line);
    EXPECT_EQ(g.read(reg::INTERRUPT_STATUS), 0u);
    EXPECT_EQ(g.read(reg::STATUS), 0u);
    // The transport's attribute words: non-secure reads and writes, inner shareable.
    EXPECT_EQ(g.model.readAttributes().flags, 0x1BBu | 0x800u);
    EXPECT_EQ(g.model.writeAttributes().flags, 0x177u | 0x800u);
}

TEST(LegacyVirtio, GuestAccessesSplitAtPages)
{
    HostTree tree;
    Guest g(tree.root);
    std::vector<uint8_t> buffer(6000);
    // 6000 bytes from 0x1F00 become 256 up to the page end at 0x2000, one full page of 4096, and
    // the remaining 1648 at 0x3000. No transaction crosses a 4 KiB boundary.
    ASSERT_TRUE(g.model.readGuestMemory(0x1F00, 6000, buffer.data()));
    ASSERT_EQ(g.bus.log.size(), 3u);
    EXPECT_EQ(g.bus.log[0].address, 0x1F00u);
    EXPECT_EQ(g.bus.log[0].size, 256u);
    EXPECT_EQ(g.bus.log[1].address, 0x2000u);
    EXPECT_EQ(g.bus.log[1].size, 4096u);
    EXPECT_EQ(g.bus.log[2].address, 0x3000u);
    EXPECT_EQ(g.bus.log[2].size, 1648u);
    EXPECT_EQ(g.bus.log[0].flags, 0x9BBu);
    g.bus.faultFrom = 0x2100;
    g.bus.faultTo = 0x2200;
    // The queue is started first so that the device is ready and the failed write can be seen to
    // stop it. The ring at 0x10000 lies outside the faulting range, and the expected message gives
    // 0x3000, the end of the page that contains that range.
    g.start();
    EXPECT_TRUE(g.device.isReady());
    EXPECT_FALSE(g.model.writeGuestMemory(0x1F00, 6000, buffer.data()));
    EXPECT_TRUE(g.warned("Virtio device failed to write memory at 0x0000000000003000\n"));
    EXPECT_FALSE(g.device.isReady());
}

TEST(LegacyVirtio, MountReadWriteListThroughTheQueue)
{
    HostTree tree;
    tree.dir("docs");
    tree.file("docs/readme", "hello from the host\n");
    for (int i = 0; i < 300; ++i)
        tree.file("docs/n" + std::to_string(i), "");
    Guest g(tree.root);
    g.start(8, 4096);
    EXPECT_EQ(g.usedAt, 0x11000u);  // 8 entries at 0x10000, aligned to 4096
    EXPECT_EQ(g.device.queue()->usedRingAddress(), 0x11000u);
    Reply v = g.call(versionMessage());
    EXPECT_EQ(v.type(), 101);
    EXPECT_TRUE(g.line);
    EXPECT_EQ(g.read(reg::INTERRUPT_STATUS), 1u);
    g.write(reg::INTERRUPT_ACK, 1);
    EXPECT_FALSE(g.line);
    EXPECT_EQ(g.call(attachMessage(0)).type(), 105);
    // Twalk from the root fid 0 to new fid 1 through two names. The next request opens fid 1 with
    // flags 2, read and write, because the test later writes through it as well.
    Reply w = g.call(Message().u32(0).u32(1).u16(2).str("docs").str("readme").build(110, 2));
    ASSERT_EQ(w.type(), 111);
    EXPECT_EQ(g.call(Message().u32(1).u32(2).build(12, 3)).type(), 13);
    Reply r = g.call(Message().u32(1).u64(0).u32(4096).build(116, 4));
    ASSERT_EQ(r.type(), 117);
    uint32_t count = static_cast<uint32_t>(r.u32());
    // Data begins at byte 11 of the reply: 4 bytes of size, 1 of type, 2 of tag and 4 of count.
    EXPECT_EQ(std::string(r.bytes.begin() + 11, r.bytes.begin() + 11 + count), tree.contents("docs/readme"));
    // A write split over three guest buffers (header, two data pieces).
    Bytes write = Message().u32(1).u64(6).u32(8).raw(Bytes{'F', 'R', 'O', 'M', ' ', 'T', 'H', 'E'}).build(118, 5);
    std::memcpy(&g.bus.ram[Guest::kRequests], write.data(), write.size());
    // The first 23 bytes are the 7-byte header, fid, offset and count; the 8 data bytes are split
    // 3 and 5. The device has to join the pieces, and at file offset 6 they replace "from the".
    // The 11 bytes expected back are header plus count.
    g.descriptor(0, Guest::kRequests, 23, 1, 1);
    g.descriptor(1, Guest::kRequests + 23, 3, 1, 2);
    g.descriptor(2, Guest::kRequests + 26, 5, 1, 3);
    g.descriptor(3, Guest::kReplies, 100, 2, 0);
    g.offer(0);
    g.write(reg::QUEUE_NOTIFY, 0);
    auto done = g.used();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, 11u);
    EXPECT_EQ(tree.contents("docs/readme"), "hello FROM THE host\n");

    // Listing a directory of 300 entries through pages of 512 bytes.
    ASSERT_EQ(g.call(Message().u32(0).u32(3).u16(1).str("docs").build(110, 6)).type(), 111);
    ASSERT_EQ(g.call(Message().u32(3).u32(0).build(12, 7)).type(), 13);
    std::set<std::string> names;
    uint64_t offset = 0;
    // Each Treaddir resumes from the offset carried by the last entry of the page before, and a
    // count of 0 ends the listing. The guard keeps a device that never reports the end from
    // hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        Reply page = g.call(Message().u32(3).u64(offset).u32(512).build(40, 8));
        ASSERT_EQ(page.type(), 41);
        if (page.u32() == 0)
            break;
        while (page.remaining()) {
            page.qid();
            offset = page.u64();
            page.u8();
            names.insert(page.str());
        }
    }
    EXPECT_EQ(names, HostTree::names(tree.at("docs")));
}

TEST(LegacyVirtio, OneNotificationServesEveryAvailableChain)
{
    HostTree tree;
    Guest g(tree.root);
    g.start();
    g.post(0, versionMessage());
    g.post(1, attachMessage(0));
    g.post(2, attachMessage(1));
    // Three chains are waiting for this single write. They must come back in the order offered,
    // with ids 0, 2 and 4, because the attaches depend on the version message being served first.
    g.write(reg::QUEUE_NOTIFY, 0);
    auto done = g.used();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0].first, 0u);
    EXPECT_EQ(done[1].first, 2u);
    EXPECT_EQ(done[2].first, 4u);
    EXPECT_EQ(g.replyIn(1, done[1].second).type(), 105);
    EXPECT_EQ(g.replyIn(2, done[2].second).type(), 105);
    // A notification before any queue, or with nothing available, does nothing.
    g.write(reg::QUEUE_NOTIFY, 0);
    EXPECT_TRUE(g.used().empty());
    // A debugger's write of QUEUE_NOTIFY serves the queue as the guest's would.
    g.post(0, attachMessage(2));
    EXPECT_TRUE(g.device.writeRegister(reg::QUEUE_NOTIFY, 0, true));
    done = g.used();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(g.replyIn(0, done[0].second).type(), 105);
    EXPECT_TRUE(g.device.fids().bound(2));
}

TEST(LegacyVirtio, UnalignedUsedRingAndTheNoInterruptHint)
{
    HostTree tree;
    Guest g(tree.root);
    g.start(8, 0);  // QUEUE_ALIGN 0: the used ring follows the available ring at once
    EXPECT_EQ(g.device.queue()->usedRingAddress(), Guest::kRing + 18 * 8 + 4);
    EXPECT_EQ(g.call(versionMessage()).type(), 101);
    // Available flags 1 (no interrupt wanted) are accepted; the device interrupts all the same.
    g.write(reg::INTERRUPT_ACK, 1);
    // Sets the flags word at the start of the available ring, 128 bytes after the table. offer()
    // writes only the index and the entries, so the flag is still set when the next call notifies.
    g.put16(Guest::kRing + 16 * 8, 1);
    EXPECT_EQ(g.call(attachMessage(0)).type(), 105);
    EXPECT_TRUE(g.line);
    EXPECT_TRUE(g.device.isReady());
}

TEST(LegacyVirtio, ResetEndsTheSessionSoTheGuestCanMountAgain)
{
    HostTree tree;
    Guest g(tree.root);
    g.start();
    g.call(versionMessage());
    EXPECT_EQ(g.call(attachMessage(0)).type(), 105);
    g.write(reg::STATUS, 0);
    // Reset drops the fids, so fid 0 can be attached again below. That attach is sent without a
    // new version message and must still succeed.
    EXPECT_EQ(g.device.fids().size(), 0u);
    g.start();
    EXPECT_EQ(g.call(attachMessage(0)).type(), 105);
}

TEST(LegacyVirtio, BrokenRingsStopTheDeviceAndTheRunGoesOn)
{
    HostTree tree;
    tree.file("f", "keep");
    // One broken ring: setup damages a freshly started guest and offers a chain, and message is a
    // part of the warning expected after the notification.
    struct Case
    {
        const char* what;
        std::function<void(Guest&)> setup;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"descriptor cycle",
         [](Guest& g) {
             // The chain runs 0, 1, 0 and so on without end; the device must give up once it has
             // followed more links than the queue has entries.
             g.descriptor(0, Guest::kRequests, 16, 1, 1);
             g.descriptor(1, Guest::kRequests, 16, 1, 0);
             g.offer(0);
         },
         "is longer than the queue"},
        {"next outside the table",
         [](Guest& g) {
             g.descriptor(0, Guest::kRequests, 16, 1, 200);
             g.offer(0);
         },
         "outside the queue"},
        {"4 GiB buffers",
         [](Guest& g) {
             // Each length is one byte short of 4 GiB, so the chain has to be refused by its total
             // size before any buffer is allocated or read.
             g.descriptor(0, Guest::kRequests, 0xFFFFFFFF, 1, 1);
             g.descriptor(1, Guest::kReplies, 0xFFFFFFFF, 2, 0);
             g.offer(0);
         },
         "spans more than"},
        {"indirect",
         [](Guest& g) {
             // Flags 5 are next (1) plus indirect (4), so a valid link does not make the indirect
             // flag acceptable.
             g.descriptor(0, Guest::kRequests, 16, 5, 1);
             g.offer(0);
         },
         "Virtio descriptor 0 has unsupported INDIRECT flag set. Ignoring descriptor.\n"},
        {"unknown flags",
         [](Guest& g) {
             g.descriptor(0, Guest::kRequests, 16, 8, 0);
             g.offer(0);
         },
         "Virtio descriptor 0 has unknown flags set (0x0008). Ignoring descriptor.\n"},
        {"available flags",
         [](Guest& g) {
             // Only bit 0 of the available flags is accepted, as the no-interrupt test shows. Bit
             // 1 stops the device before it takes a descriptor.
             g.put16(Guest::kRing + 16 * 8, 2);
             g.offer(0);
         },
         "Virtio available ring flags unrecognised (0x0002). Not fetching descriptor.\n"},
        {"head outside the table",
         [](Guest& g) { g.offer(9); },
         "Invalid ring index(9), too large (max 8)!"},
        {"ring in memory that faults",
         [](Guest& g) {
             // The range covers the descriptor table and the whole available ring, which ends at
             // 0x10094. offer() still works since it bypasses the bus.
             g.bus.faultFrom = Guest::kRing;
             g.bus.faultTo = Guest::kRing + 0x100;
             g.offer(0);
         },
         "Virtio device failed to read memory"},
    };
    for (const auto& c : cases) {
        Guest g(tree.root);
        g.start();
        c.setup(g);
        g.write(reg::QUEUE_NOTIFY, 0);
        EXPECT_FALSE(g.device.isReady()) << c.what;
        EXPECT_TRUE(g.warned(c.message)) << c.what;
        // The first message is the one checked for severity, so nothing may be reported between
        // building the guest and the broken notification.
        EXPECT_EQ(g.messages.at(0).second, 0) << c.what;  // a warning
        EXPECT_TRUE(g.used().empty()) << c.what;
        g.write(reg::QUEUE_NOTIFY, 0);  // ignored while stopped
        // A new ring starts the device again.
        g.bus.faultFrom = ~0ull;
        // A start above the end makes the range empty, which turns faults off before the ring is
        // used again.
        g.bus.faultTo = 0;
        g.start();
        EXPECT_EQ(g.call(versionMessage()).type(), 101) << c.what;
    }
    EXPECT_EQ(tree.contents("f"), "keep");

    // QUEUE_NUM 0: no queue starts, notifications do nothing.
    Guest g(tree.root);
    g.write(reg::GUEST_PAGE_SIZE, 4096);
    // The size was never written, so the write of the page frame warns and leaves the device not
    // ready.
    g.write(reg::QUEUE_PFN, 0x10);
    EXPECT_FALSE(g.device.isReady());
    EXPECT_TRUE(g.warned("QUEUE_NUM is 0"));
    g.write(reg::QUEUE_NOTIFY, 0);
}

TEST(LegacyVirtio, MalformedRequestsAreAnsweredWithAnError)
{
    HostTree tree;
    tree.file("f", "keep");
    Guest g(tree.root);
    g.start();
    g.call(versionMessage());
    g.call(attachMessage(0));
    // The size field says 3, less than the 7-byte header that carries it, yet the tag 7 is present
    // and must be echoed. The second request claims 5000 data bytes and brings 8. Both get error 5
    // and, unlike a broken ring, leave the device running.
    Bytes shortSize = {3, 0, 0, 0, 100, 7, 0};
    Bytes writePastData = Message().u32(0).u64(0).u32(5000).raw(Bytes(8, 'x')).build(118, 7);
    for (const Bytes& request : {shortSize, writePastData}) {
        Reply r = g.call(request);
        EXPECT_EQ(r.error(), 5u);
        EXPECT_EQ(r.tag(), 7);
        EXPECT_TRUE(g.warned("9P request 0 not served"));
        EXPECT_TRUE(g.device.isReady());
    }
    // The reply's buffer faults on the bus: the device stops, the host file is untouched.
    g.bus.faultFrom = Guest::kReplies;
    g.bus.faultTo = Guest::kReplies + 0x1000;
    g.post(0, versionMessage());
    g.write(reg::QUEUE_NOTIFY, 0);
    EXPECT_FALSE(g.device.isReady());
    EXPECT_EQ(tree.contents("f"), "keep");
}

TEST(LegacyVirtio, PciLayoutMountsAndReads)
{
    HostTree tree;
    tree.file("notes", "pci side");
    Guest g(tree.root, "KY5", true);
    g.startPci();
    // 256 is the size the device reports. It makes this the one test here whose ring is larger
    // than 8 entries.
    EXPECT_EQ(g.n, 256u);
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_HOST_FEATURES, 4), 1u);
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_QUEUE_PFN, 4), Guest::kRing >> 12);
    EXPECT_EQ(g.device.queueAddress, Guest::kRing);
    // The configuration after the header (MSI-X off): tag length, tag.
    std::string config;
    for (uint32_t i = 0; i < 6; ++i)
        config += static_cast<char>(g.pciRead(VIRTIO_PCI_CONFIG_OFF(0) + i, 1));
    EXPECT_EQ(config, std::string("\x03\x00KY5\x00", 6));
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_CONFIG_OFF(0), 4, 2), 0u);  // only byte accesses there

    EXPECT_EQ(g.call(versionMessage()).type(), 101);
    EXPECT_TRUE(g.line);
    // ISR: the read lowers the line and keeps the status.
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_ISR, 1), 1u);
    EXPECT_FALSE(g.line);
    // A second read still gives 1, so on this layout the status cannot be used to tell a new
    // interrupt from an old one; the line can.
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_ISR, 1), 1u);
    EXPECT_EQ(g.call(attachMessage(0)).type(), 105);
    EXPECT_EQ(g.call(Message().u32(0).u32(1).u16(1).str("notes").build(110, 2)).type(), 111);
    EXPECT_EQ(g.call(Message().u32(1).u32(0).build(12, 3)).type(), 13);
    Reply r = g.call(Message().u32(1).u64(0).u32(100).build(116, 4));
    ASSERT_EQ(r.type(), 117);
    EXPECT_EQ(std::string(r.bytes.begin() + 11, r.bytes.end()), "pci side");

    // Accesses the window does not serve: reported, read as 0, completed.
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_HOST_FEATURES, 2), 0u);
    EXPECT_TRUE(g.warned("Virtio PCI is not yet spec conformant. Ignoring 16 bit read at 0x0000000000000000\n"));
    // The queue size is fixed by the device on this layout: the write of 16 is reported and the
    // register keeps 256.
    g.pciWrite(VIRTIO_PCI_QUEUE_NUM, 2, 16);
    EXPECT_TRUE(g.warned("Ignoring 16 bit write at 0x000000000000000c"));
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_QUEUE_NUM, 2), 256u);
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_QUEUE_PFN, 8), 0u);
    EXPECT_TRUE(g.warned("Ignoring 64 bit read at 0x0000000000000008"));
    // With MSI-X on, the vectors appear and the configuration moves to 24.
    g.model.setMsixQuery([] { return true; });
    // The two vectors behave differently: the queue vector reads back 0xFFFF, the value for no
    // vector, after 5 is written, while the configuration vector keeps the 1.
    g.pciWrite(VIRTIO_MSI_QUEUE_VECTOR, 2, 5);
    EXPECT_EQ(g.pciRead(VIRTIO_MSI_QUEUE_VECTOR, 2), 0xFFFFu);
    g.pciWrite(VIRTIO_MSI_CONFIG_VECTOR, 2, 1);
    EXPECT_EQ(g.pciRead(VIRTIO_MSI_CONFIG_VECTOR, 2), 1u);
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_CONFIG_OFF(1), 1), 3u);
    // Status 0 resets to the PCI values.
    g.pciWrite(VIRTIO_PCI_STATUS, 1, 0);
    // The alignment returns to 4096, which the PCI driver has no register to set, and the page
    // frame reads 0 until a new ring is given.
    EXPECT_EQ(g.device.queueAlign, 4096u);
    EXPECT_EQ(g.pciRead(VIRTIO_PCI_QUEUE_PFN, 4), 0u);
}

} // namespace

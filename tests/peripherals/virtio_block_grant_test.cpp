// The virtio block device on a real bus master and slave, where guest RAM hands out direct
// grants: data read into granted RAM and written from it equals the image, a region remapped
// between or during requests (data, or the ring's header and status page) gets the bytes meant
// for it instead of the page it used to show, and
// a buffer that runs into a hole ends the request with IOERR and nothing written past the hole.
// The legacy 9P device on the same bus: a Tread lands in granted RAM and a Twrite takes its data
// from it, and a reply page remapped between requests gets its bytes where it now goes.
#include "peripherals/virtio/core/block_device.h"
#include "peripherals/virtio/legacy/p9/p9_device.h"
#include "peripherals/virtio/legacy/virtio_model.h"
#include "peripherals/virtio/legacy/virtio_device.h"
#include "tests/peripherals/p9_client.h"
#include "tests/bus/endpoint_test_support.h"
#include "tests/peripherals/host_tree.h"
#include "tests/peripherals/virtio_driver.h"

#include <gtest/gtest.h>

#include <linux/virtio_blk.h>

#include <random>

namespace {

using virtio_v1::VirtioBlockDevice;

constexpr uint64_t kDesc = 0x1000, kAvail = 0x9000, kUsed = 0xB000, kHeader = 0x10000, kStatus = 0x10800;
constexpr uint64_t kMemoryTop = 0x800000; // region tops are exclusive
constexpr uint64_t kDevice = 0x400000, kHole = 0x600000; // one page each
constexpr uint16_t kRing = 16;
constexpr uint64_t kImageBytes = 4 << 20;

std::string pattern(size_t bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string out(bytes, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

// RAM on a real slave, as the processor reaches it: page by page through the bus.
struct GuestMemory
{
    void poke(uint64_t address, const void* data, uint64_t length)
    {
        auto* in = static_cast<const uint8_t*>(data);
        while (length > 0) {
            const uint64_t piece = std::min<uint64_t>(length, 0x1000 - (address & 0xFFF));
            ASSERT_TRUE(guest->writeBeats(address, in, 0, static_cast<uint32_t>(piece), false, nullptr));
            address += piece, in += piece, length -= piece;
        }
    }
    std::string peek(uint64_t address, uint64_t length)
    {
        std::string out(length, '\0');
        for (uint64_t done = 0; done < length;) {
            const uint64_t piece = std::min<uint64_t>(length - done, 0x1000 - ((address + done) & 0xFFF));
            EXPECT_TRUE(guest->readBeats(address + done, reinterpret_cast<uint8_t*>(&out[done]), 0,
                                         static_cast<uint32_t>(piece), false, nullptr));
            done += piece;
        }
        return out;
    }
    template <class T>
    T peekAs(uint64_t address)
    {
        T value;
        std::string bytes = peek(address, sizeof value);
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    }

    bus_test::MasterAndSlave bus;
    pv::TransactionGenerator* guest = nullptr;
};

// Guest memory on a real slave: RAM with one page passed to a recording device and one page
// that aborts; the device core reaches it through its own random-context generator.
struct Board : GuestMemory
{
    struct Transport : virtiodriver::Transport
    {
        pv::RandomContextTransactionGenerator* guestGenerator() override { return real; }
        pv::RandomContextTransactionGenerator* real = nullptr;
    };
    struct Chunk
    {
        uint64_t address;
        uint32_t length;
        bool writable;
    };

    explicit Board(const std::string& image)
    {
        bus.makeMemory(0, kMemoryTop);
        bus.slaveControl.setAccess(kDevice, kDevice + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        bus.slaveControl.setAccess(kHole, kHole + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
        bus.device.bytes.assign(kMemoryTop, 0);
        guest = bus.generator();
        generator.reset(bus.control.createRandomContextTransactionGenerator());
        t.real = generator.get();
        mn::Params params;
        params["image_path"] = image;
        dev = std::make_unique<VirtioBlockDevice>(&t, params);
        dev->init();
        dev->setStatus(0);
        dev->setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE);
        dev->setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER);
        dev->setDriverFeatures(0, 0);
        dev->setDriverFeatures(1, 1); // VERSION_1
        dev->setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER | VIRTIO_CONFIG_S_FEATURES_OK);
        dev->setupQueue(0, kDesc, kAvail, kUsed, kRing);
        dev->setStatus(VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER | VIRTIO_CONFIG_S_FEATURES_OK |
                       VIRTIO_CONFIG_S_DRIVER_OK);
    }
    ~Board() { dev.reset(); }


    // One request: header, the data buffers, a status byte; returns (status, used length).
    std::pair<int, uint32_t> request(uint32_t type, uint64_t sector, const std::vector<Chunk>& data)
    {
        const virtio_blk_outhdr header{type, 0, sector};
        poke(kHeader, &header, sizeof header);
        const uint8_t unset = 0xEE;
        poke(kStatus, &unset, 1);
        std::vector<Chunk> chain{{kHeader, 16, false}};
        chain.insert(chain.end(), data.begin(), data.end());
        chain.push_back({kStatus, 1, true});
        for (size_t k = 0; k < chain.size(); ++k) {
            const bool last = k + 1 == chain.size();
            vring_desc d{chain[k].address, chain[k].length,
                         static_cast<uint16_t>((chain[k].writable ? VRING_DESC_F_WRITE : 0) |
                                               (last ? 0 : VRING_DESC_F_NEXT)),
                         static_cast<uint16_t>(k + 1)};
            poke(kDesc + 16 * k, &d, sizeof d);
        }
        const uint16_t head = 0;
        poke(kAvail + 4 + 2 * (availIdx % kRing), &head, 2);
        ++availIdx;
        poke(kAvail + 2, &availIdx, 2);
        dev->notifyQueue(0);
        EXPECT_EQ(peekAs<uint16_t>(kUsed + 2), availIdx);
        const uint32_t len = peekAs<uint32_t>(kUsed + 4 + 8 * ((availIdx - 1) % kRing) + 4);
        return {peekAs<uint8_t>(kStatus), len};
    }

    std::unique_ptr<pv::RandomContextTransactionGenerator> generator;
    Transport t;
    std::unique_ptr<VirtioBlockDevice> dev;
    uint16_t availIdx = 0;
};

TEST(VirtioBlockGrants, DataMovesStraightBetweenGrantedMemoryAndTheImage)
{
    hosttree::HostTree tree;
    const std::string image = pattern(kImageBytes, 7);
    tree.file("disk.img", image);
    Board board(tree.at("disk.img"));

    // Uneven buffers at odd addresses, and one request of 1.5 MiB across the chunk size.
    struct Case
    {
        uint64_t sector;
        std::vector<Board::Chunk> buffers;
    } cases[] = {
        {3, {{0x100123, 5000, true}, {0x110000, 0x20000 - 7, true}, {0x150001, 0x7000 - 5000 + 7, true}}},
        {2048, {{0x200000, 0x180000, true}}},
        {8191, {{0x1FF, 512, true}}},
    };
    for (const Case& c : cases) {
        uint64_t total = 0;
        for (const auto& b : c.buffers)
            total += b.length;
        auto [status, len] = board.request(VIRTIO_BLK_T_IN, c.sector, c.buffers);
        EXPECT_EQ(status, VIRTIO_BLK_S_OK) << c.sector;
        EXPECT_EQ(len, total + 1) << c.sector;
        uint64_t at = c.sector * 512;
        for (const auto& b : c.buffers) {
            EXPECT_TRUE(board.peek(b.address, b.length) == image.substr(at, b.length)) << std::hex << b.address;
            at += b.length;
        }
    }
    // Written from granted memory: the file holds the guest's bytes, its neighbours unchanged.
    const std::string fresh = pattern(0x30000, 8);
    board.poke(0x300000, fresh.data(), fresh.size());
    auto [status, len] = board.request(VIRTIO_BLK_T_OUT, 100, {{0x300000, 0x10000, false}, {0x310000, 0x20000, false}});
    EXPECT_EQ(status, VIRTIO_BLK_S_OK);
    EXPECT_EQ(len, 1u);
    std::string expected = image;
    expected.replace(100 * 512, fresh.size(), fresh);
    EXPECT_TRUE(tree.contents("disk.img") == expected);
    // None of it needed the bounce buffer.
    EXPECT_EQ(board.dev->chunkCapacity(), 0u);
}

TEST(VirtioBlockGrants, MemoryRemappedDuringARequestGetsNothingThroughItsOldPage)
{
    hosttree::HostTree tree;
    const std::string image = pattern(kImageBytes, 9);
    tree.file("disk.img", image);
    Board board(tree.at("disk.img"));
    constexpr uint64_t kPage = 0x201000;

    // The page once read into as RAM, so a grant for it was handed out.
    ASSERT_EQ(board.request(VIRTIO_BLK_T_IN, 0, {{kPage, 0x1000, true}}).first, VIRTIO_BLK_S_OK);
    ASSERT_TRUE(board.peek(kPage, 0x1000) == image.substr(0, 0x1000));

    // Between requests: the page now goes to the device.
    board.bus.slaveControl.setAccess(kPage, kPage + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    ASSERT_EQ(board.request(VIRTIO_BLK_T_IN, 8, {{kPage, 0x1000, true}}).first, VIRTIO_BLK_S_OK);
    EXPECT_TRUE(std::string(board.bus.device.bytes.begin() + kPage, board.bus.device.bytes.begin() + kPage + 0x1000) ==
                image.substr(8 * 512, 0x1000));
    board.bus.slaveControl.setAccess(kPage, kPage + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    EXPECT_TRUE(board.peek(kPage, 0x1000) == image.substr(0, 0x1000));

    // Within a request: the device's first write remaps the page that the last buffer names.
    ASSERT_EQ(board.request(VIRTIO_BLK_T_IN, 0, {{kPage, 0x1000, true}}).first, VIRTIO_BLK_S_OK);
    bool remapped = false;
    board.bus.device.hook = [&](uint64_t, bool isWrite) {
        if (isWrite && !remapped) {
            remapped = true;
            board.bus.slaveControl.setAccess(kPage, kPage + 0x1000, pv::ACCESSTYPE_READ_WRITE,
                                             pv::ACCESSMODE_DEVICE);
        }
    };
    std::fill(board.bus.device.bytes.begin(), board.bus.device.bytes.end(), 0);
    auto [status, len] =
        board.request(VIRTIO_BLK_T_IN, 64, {{0x100000, 0x1000, true}, {kDevice, 0x200, true}, {kPage, 0x1000, true}});
    board.bus.device.hook = nullptr;
    EXPECT_TRUE(remapped);
    EXPECT_EQ(status, VIRTIO_BLK_S_OK);
    EXPECT_EQ(len, 0x2201u);
    const uint64_t base = 64 * 512;
    EXPECT_TRUE(board.peek(0x100000, 0x1000) == image.substr(base, 0x1000));
    const auto& seen = board.bus.device.bytes;
    EXPECT_TRUE(std::string(seen.begin() + kDevice, seen.begin() + kDevice + 0x200) == image.substr(base + 0x1000, 0x200));
    EXPECT_TRUE(std::string(seen.begin() + kPage, seen.begin() + kPage + 0x1000) == image.substr(base + 0x1200, 0x1000));
    board.bus.slaveControl.setAccess(kPage, kPage + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    EXPECT_TRUE(board.peek(kPage, 0x1000) == image.substr(0, 0x1000));

    // The page of the request header and status byte, read and written at every request, moved
    // to the device: both are found there, none in the RAM page the device core reached before.
    const uint8_t unseen = 0x77;
    board.poke(kStatus, &unseen, 1);
    board.bus.slaveControl.setAccess(kHeader, kHeader + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    std::tie(status, len) = board.request(VIRTIO_BLK_T_IN, 200, {{0x100000, 0x1000, true}});
    EXPECT_EQ(status, VIRTIO_BLK_S_OK);
    EXPECT_EQ(board.bus.device.bytes[kStatus], VIRTIO_BLK_S_OK);
    EXPECT_TRUE(board.peek(0x100000, 0x1000) == image.substr(200 * 512, 0x1000));
    board.bus.slaveControl.setAccess(kHeader, kHeader + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    EXPECT_EQ(board.peekAs<uint8_t>(kStatus), unseen);
}

TEST(VirtioBlockGrants, ABufferRunningIntoAHoleGivesIoErrAndNothingPastIt)
{
    hosttree::HostTree tree;
    const std::string image = pattern(kImageBytes, 11);
    tree.file("disk.img", image);
    Board board(tree.at("disk.img"));
    const std::string sentinel(0x3000, '\xCC');
    board.poke(kHole - 0x1000, sentinel.data(), 0x1000);
    board.poke(kHole + 0x1000, sentinel.data(), 0x2000);

    // Read: the half page before the hole as the bus took it, nothing after.
    auto [status, len] = board.request(VIRTIO_BLK_T_IN, 16, {{kHole - 0x800, 0x1000, true}, {kHole + 0x1000, 0x1000, true}});
    EXPECT_EQ(status, VIRTIO_BLK_S_IOERR);
    EXPECT_EQ(len, 1u);
    EXPECT_TRUE(board.peek(kHole - 0x1000, 0x800) == sentinel.substr(0, 0x800));
    EXPECT_TRUE(board.peek(kHole - 0x800, 0x800) == image.substr(16 * 512, 0x800));
    EXPECT_TRUE(board.peek(kHole + 0x1000, 0x2000) == sentinel.substr(0, 0x2000));

    // Write from a buffer in the hole: IOERR, the image as it was.
    std::tie(status, len) = board.request(VIRTIO_BLK_T_OUT, 16, {{kHole + 0x1000, 0x800, false}, {kHole, 0x800, false}});
    EXPECT_EQ(status, VIRTIO_BLK_S_IOERR);
    EXPECT_EQ(len, 1u);
    EXPECT_TRUE(tree.contents("disk.img") == image);
}

// The legacy 9P device with its queue of 8 at kDesc (legacy layout, 4 KiB alignment), a request
// buffer at kHeader and a reply buffer the test names.
struct P9Board : GuestMemory
{
    explicit P9Board(const std::string& root)
    {
        bus.makeMemory(0, kMemoryTop);
        bus.slaveControl.setAccess(kDevice, kDevice + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        bus.device.bytes.assign(kMemoryTop, 0);
        guest = bus.generator();
        generator.reset(bus.control.createRandomContextTransactionGenerator());
        model = std::make_unique<virtio_v0::VirtioModel>(generator.get(), nullptr, nullptr, false, "board.p9", false, 0);
        device = std::make_unique<virtio_v0::P9Device>(root, "share", model.get());
        model->setDevice(device.get());
        for (const auto& [offset, value] : std::vector<std::pair<uint32_t, uint32_t>>{
                 {virtio_v0::reg::STATUS, 3}, {virtio_v0::reg::GUEST_PAGE_SIZE, 4096}, {virtio_v0::reg::QUEUE_SEL, 0},
                 {virtio_v0::reg::QUEUE_NUM, 8}, {virtio_v0::reg::QUEUE_ALIGN, 4096},
                 {virtio_v0::reg::QUEUE_PFN, kDesc / 4096}, {virtio_v0::reg::STATUS, 7}})
            EXPECT_TRUE(device->writeRegister(offset, value, false));
    }
    ~P9Board()
    {
        device.reset();
        model.reset();
    }
    // One request and its reply in `room` bytes at `at`; the reply's bytes as the guest sees them.
    std::string call(const p9client::Bytes& request, uint64_t at, uint32_t room)
    {
        poke(kHeader, request.data(), request.size());
        const vring_desc d[2] = {{kHeader, static_cast<uint32_t>(request.size()), VRING_DESC_F_NEXT, 1},
                                 {at, room, VRING_DESC_F_WRITE, 0}};
        poke(kDesc, d, sizeof d);
        const uint16_t head = 0;
        poke(kDesc + 16 * 8 + 4 + 2 * (availIdx % 8), &head, 2);
        ++availIdx;
        poke(kDesc + 16 * 8 + 2, &availIdx, 2);
        device->writeRegister(virtio_v0::reg::QUEUE_NOTIFY, 0, false);
        uint32_t used = 0;
        const std::string element = peek(0x1000 + kDesc + 4 + 8 * ((availIdx - 1) % 8) + 4, 4);
        std::memcpy(&used, element.data(), 4);
        return peek(at, used);
    }

    std::unique_ptr<pv::RandomContextTransactionGenerator> generator;
    std::unique_ptr<virtio_v0::VirtioModel> model;
    std::unique_ptr<virtio_v0::P9Device> device;
    uint16_t availIdx = 0;
};

TEST(P9Grants, ReadsAndWritesGoStraightThroughGrantedMemory)
{
    using p9client::Message;
    hosttree::HostTree tree;
    const std::string data = pattern(0x60000, 13);
    tree.file("f", data);
    P9Board board(tree.root);
    ASSERT_EQ(board.call(Message().u32(0x80000).str("9P2000.L").build(100, 0xFFFF), 0x100000, 0x1000)[4], 101);
    ASSERT_EQ(board.call(Message().u32(0).u32(~0u).str("u").str("").u32(0).build(104, 1), 0x100000, 0x1000)[4], 105);
    ASSERT_EQ(board.call(Message().u32(0).u32(1).u16(1).str("f").build(110, 1), 0x100000, 0x1000)[4], 111);
    ASSERT_EQ(board.call(Message().u32(1).u32(2).build(12, 1), 0x100000, 0x1000)[4], 13);

    // 384 KiB into a reply buffer at an odd address over many pages: the file's bytes.
    const uint64_t buffer = 0x100005;
    const uint64_t transactions = board.model->busTransactions();
    std::string reply = board.call(Message().u32(1).u64(0).u32(0x60000).build(116, 1), buffer, 0x60000 + 11);
    ASSERT_EQ(reply.size(), 0x60000u + 11);
    EXPECT_TRUE(reply.substr(11) == data);
    EXPECT_EQ(board.model->busTransactions(), transactions) << "no byte of it through a bus transaction";

    // The reply's second page goes to the device between requests: it gets its bytes there, and
    // the RAM page it showed before keeps what it held.
    const uint64_t page = 0x101000;
    board.bus.slaveControl.setAccess(page, page + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    board.call(Message().u32(1).u64(0x10000).u32(0x3000).build(116, 1), buffer, 0x3000 + 11);
    EXPECT_GT(board.model->busTransactions(), transactions) << "the device page through the bus";
    const auto& seen = board.bus.device.bytes;
    EXPECT_TRUE(std::string(seen.begin() + page, seen.begin() + page + 0x1000) ==
                data.substr(0x10000 + (page - buffer - 11), 0x1000));
    board.bus.slaveControl.setAccess(page, page + 0x1000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    EXPECT_TRUE(board.peek(page, 0x1000) == data.substr(page - buffer - 11, 0x1000));

    // A Twrite's data taken from granted memory reaches the file.
    const std::string fresh = pattern(0x20000, 14);
    p9client::Bytes write = Message().u32(1).u64(0x8000).u32(0x20000).raw(p9client::Bytes(fresh.begin(), fresh.end())).build(118, 1);
    reply = board.call(write, 0x200000, 0x1000);
    ASSERT_EQ(reply[4], 119);
    std::string expected = data;
    expected.replace(0x8000, fresh.size(), fresh);
    EXPECT_TRUE(tree.contents("f") == expected);
}

} // namespace

// The virtio block device serving a host image to a guest driver written from the kernel's
// block and ring headers: a whole ext2 image made by mke2fs read back byte for byte, a second
// file system written through the device and checked by e2fsck and debugfs, and a table of
// requests with the status byte and used length each must get.
#include "peripherals/virtio/core/block_device.h"
#include "tests/peripherals/host_tree.h"
#include "tests/peripherals/virtio_driver.h"
#include "tests/tools/loop_device.h"

#include <gtest/gtest.h>

#include <linux/virtio_blk.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace {

using namespace virtiodriver;
using virtio_v1::VirtioBlockDevice;

constexpr uint64_t kVersion1 = 1ull << VIRTIO_F_VERSION_1;
constexpr uint64_t kHeader = Driver::kData, kBuffer = Driver::kData + 0x1000;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int status = pipe ? pclose(pipe) : -1;
    return std::to_string(WEXITSTATUS(status)) + ":" + out;
}

struct Disk
{
    explicit Disk(const std::string& image, mn::Params params = {}, uint16_t ring = 64)
        : t(1 << 23), dev(&t, withImage(image, params)), drv(t, dev, ring)
    {
        dev.init();
        drv.start(kVersion1 | (1ull << VIRTIO_RING_F_EVENT_IDX) | (1ull << VIRTIO_RING_F_INDIRECT_DESC));
    }
    static mn::Params withImage(const std::string& image, mn::Params params)
    {
        params["image_path"] = image;
        return params;
    }
    // One request: header, data buffers, status byte; returns (status, used length).
    std::pair<int, uint32_t> request(uint32_t type, uint64_t sector, std::vector<Buffer> data)
    {
        virtio_blk_outhdr header{type, 0, sector};
        std::memcpy(&t.bus.ram[kHeader], &header, sizeof header);
        t.bus.ram[kHeader + 0x800] = 0xEE;
        std::vector<Buffer> chain{{kHeader, 16, false}};
        chain.insert(chain.end(), data.begin(), data.end());
        chain.push_back({kHeader + 0x800, 1, true});
        drv.postChain(static_cast<uint16_t>(drv.availIdx * 8 % 64), chain);
        dev.notifyQueue(0);
        auto used = drv.takeUsed();
        EXPECT_EQ(used.size(), 1u);
        return {t.bus.ram[kHeader + 0x800], used.empty() ? 0xFFFFFFFFu : used[0].len};
    }
    Transport t;
    VirtioBlockDevice dev;
    Driver drv;
};

TEST(VirtioBlock, Ext2ImageReadAndWrittenThroughTheDevice)
{
    hosttree::HostTree tree;
    ::mkdir(tree.at("src").c_str(), 0755);
    ::mkdir(tree.at("src2").c_str(), 0755);
    tree.file("src/hello", "hello from the host\n");
    tree.file("src2/greeting", std::string(5000, 'g') + "end\n");
    std::string image = tree.at("disk.img"), second = tree.at("second.img");
    ASSERT_EQ(run("mke2fs -q -F -t ext2 -d " + tree.at("src") + " " + image + " 1M >/dev/null 2>&1"), "0:");
    ASSERT_EQ(run("mke2fs -q -F -t ext2 -d " + tree.at("src2") + " " + second + " 1M >/dev/null 2>&1"), "0:");
    std::string expected = slurp(image), replacement = slurp(second);
    ASSERT_EQ(expected.size(), 1u << 20);

    Disk disk(image);
    EXPECT_EQ(disk.dev.capacity(), 2048u);
    EXPECT_EQ(disk.dev.offeredFeatures() & 0xFFFF, 0x204u);
    // Read the whole image in requests of 64 KiB split over three buffers of uneven sizes.
    std::string read;
    for (uint64_t sector = 0; sector < 2048; sector += 128) {
        auto [status, len] = disk.request(VIRTIO_BLK_T_IN, sector,
                                          {{kBuffer, 1000, true}, {kBuffer + 1000, 50000, true},
                                           {kBuffer + 51000, 65536 - 51000, true}});
        ASSERT_EQ(status, VIRTIO_BLK_S_OK);
        EXPECT_EQ(len, 65536u + 1);
        read.append(reinterpret_cast<const char*>(&disk.t.bus.ram[kBuffer]), 65536);
    }
    EXPECT_TRUE(read == expected) << "the image read through the device differs";

    // Write the second file system over the first in 4 KiB requests, in a shuffled order.
    std::vector<uint64_t> blocks(256);
    for (uint64_t i = 0; i < blocks.size(); ++i)
        blocks[i] = i;
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(5));
    for (uint64_t block : blocks) {
        std::memcpy(&disk.t.bus.ram[kBuffer], replacement.data() + block * 4096, 4096);
        auto [status, len] = disk.request(VIRTIO_BLK_T_OUT, block * 8, {{kBuffer, 4096, false}});
        ASSERT_EQ(status, VIRTIO_BLK_S_OK);
        EXPECT_EQ(len, 1u);
    }
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_FLUSH, 0, {}), std::make_pair(int(VIRTIO_BLK_S_OK), 1u));
    EXPECT_EQ(run("e2fsck -fn " + image + " >/dev/null 2>&1"), "0:");
    EXPECT_EQ(run("debugfs -R 'cat /greeting' " + image + " 2>/dev/null"), "0:" + std::string(5000, 'g') + "end\n");
}

TEST(VirtioBlock, RequestStatusesAndUsedLengths)
{
    hosttree::HostTree tree;
    tree.file("disk.img", std::string(4096, 'd'));
    Disk disk(tree.at("disk.img"));
    struct Case
    {
        const char* name;
        uint32_t type;
        uint64_t sector;
        std::vector<Buffer> data;
        int status;
        uint32_t used;
    } cases[] = {
        {"read of the last sector", VIRTIO_BLK_T_IN, 7, {{kBuffer, 512, true}}, VIRTIO_BLK_S_OK, 513},
        {"read without data", VIRTIO_BLK_T_IN, 0, {}, VIRTIO_BLK_S_OK, 1},
        {"read past the end", VIRTIO_BLK_T_IN, 8, {{kBuffer, 512, true}}, VIRTIO_BLK_S_IOERR, 1},
        {"read straddling the end", VIRTIO_BLK_T_IN, 7, {{kBuffer, 1024, true}}, VIRTIO_BLK_S_IOERR, 1},
        {"read at a sector that overflows", VIRTIO_BLK_T_IN, ~0ull / 256, {{kBuffer, 512, true}},
         VIRTIO_BLK_S_IOERR, 1},
        {"read larger than the disk", VIRTIO_BLK_T_IN, 0, {{kBuffer, 8192, true}}, VIRTIO_BLK_S_IOERR, 1},
        {"write past the end", VIRTIO_BLK_T_OUT, 8, {{kBuffer, 512, false}}, VIRTIO_BLK_S_IOERR, 1},
        {"write straddling the end", VIRTIO_BLK_T_OUT, 6, {{kBuffer, 1536, false}}, VIRTIO_BLK_S_IOERR, 1},
        {"read of part of a sector", VIRTIO_BLK_T_IN, 0, {{kBuffer, 100, true}}, VIRTIO_BLK_S_IOERR, 1},
        {"read of a sector and a part", VIRTIO_BLK_T_IN, 0, {{kBuffer, 512, true}, {kBuffer + 512, 88, true}},
         VIRTIO_BLK_S_IOERR, 1},
        {"write of part of a sector", VIRTIO_BLK_T_OUT, 0, {{kBuffer, 100, false}}, VIRTIO_BLK_S_IOERR, 1},
        {"flush", VIRTIO_BLK_T_FLUSH, 0, {}, VIRTIO_BLK_S_OK, 1},
        {"get id", VIRTIO_BLK_T_GET_ID, 0, {{kBuffer, 20, true}}, VIRTIO_BLK_S_UNSUPP, 1},
        {"scsi", VIRTIO_BLK_T_SCSI_CMD, 0, {}, VIRTIO_BLK_S_UNSUPP, 1},
        {"read with bit 31", 0x80000000u, 0, {{kBuffer, 512, true}}, VIRTIO_BLK_S_UNSUPP, 1},
        {"write with bit 31", 0x80000001u, 0, {{kBuffer, 512, false}}, VIRTIO_BLK_S_UNSUPP, 1},
    };
    for (const Case& c : cases) {
        auto [status, used] = disk.request(c.type, c.sector, c.data);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(used, c.used) << c.name;
    }
    EXPECT_EQ(slurp(tree.at("disk.img")), std::string(4096, 'd')) << "no request changed or grew the image";

    // Malformed chains: a header of 15 bytes, a chain without readable buffers, one without a
    // status byte. Each is completed; where a writable byte exists it holds IOERR.
    disk.t.bus.ram[kBuffer] = 0xEE;
    disk.drv.postChain(0, {{kHeader, 15, false}, {kBuffer, 1, true}});
    disk.drv.postChain(8, {{kBuffer + 1, 1, true}});
    disk.drv.postChain(16, {{kHeader, 16, false}});
    disk.t.bus.ram[kBuffer + 1] = 0xEE;
    disk.dev.notifyQueue(0);
    auto used = disk.drv.takeUsed();
    ASSERT_EQ(used.size(), 3u);
    EXPECT_EQ(disk.t.bus.ram[kBuffer], VIRTIO_BLK_S_IOERR);
    EXPECT_EQ(disk.t.bus.ram[kBuffer + 1], VIRTIO_BLK_S_IOERR);
    EXPECT_EQ(used[0].len, 1u);
    EXPECT_EQ(used[2].len, 0u);
    std::string warnings = disk.t.warning.str();
    for (const char* text : {"<vq0-req_q> Driver request dropped for malformatting",
                             "<vq0-req_q> Found no readable buffer at least containing the driver request header!",
                             "<vq0-req_q> Found no writable buffer to contain the Status returned by device!",
                             "Received unknown virtio block command type: 0x8"})
        EXPECT_NE(warnings.find(text), std::string::npos) << text;
    EXPECT_EQ(disk.dev.requestQueue().state(), virtio_v1::VirtQueue::Live);
}

// Another program shrinks the image under the device: what it no longer holds reads and writes as
// IOERR (a write never grows it back), what it holds still serves, and the device says so once;
// an image copied back whole serves again.
TEST(VirtioBlock, AnImageShrunkUnderTheDeviceFailsWhatIsGone)
{
    hosttree::HostTree tree;
    tree.file("disk.img", std::string(65536, 'd'));
    Disk disk(tree.at("disk.img"));
    ASSERT_EQ(::truncate(tree.at("disk.img").c_str(), 16384), 0);
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_IN, 64, {{kBuffer, 512, true}}), std::make_pair(int(VIRTIO_BLK_S_IOERR), 1u));
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_IN, 31, {{kBuffer, 1024, true}}), std::make_pair(int(VIRTIO_BLK_S_IOERR), 1u));
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_OUT, 96, {{kBuffer, 512, false}}), std::make_pair(int(VIRTIO_BLK_S_IOERR), 1u));
    EXPECT_EQ(slurp(tree.at("disk.img")), std::string(16384, 'd')) << "the image did not grow";
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_IN, 0, {{kBuffer, 4096, true}}), std::make_pair(int(VIRTIO_BLK_S_OK), 4097u));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&disk.t.bus.ram[kBuffer]), 4096), std::string(4096, 'd'));
    const std::string warnings = disk.t.warning.str();
    const std::string told = "'" + tree.at("disk.img") + "' is now 16384 bytes, shorter than the 65536 of the disk";
    EXPECT_NE(warnings.find(told), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find(told), warnings.rfind(told)) << "told once";
    tree.file("disk.img", std::string(65536, 'e'));
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_IN, 64, {{kBuffer, 512, true}}), std::make_pair(int(VIRTIO_BLK_S_OK), 513u));
    EXPECT_EQ(disk.t.bus.ram[kBuffer], 'e');
}

// A block device as the image (a loop device over an image file): the disk's capacity is what the
// device holds, and its sectors are read and written through it; past its end fails.
TEST(VirtioBlock, ABlockDeviceIsAnImage)
{
    hosttree::HostTree tree;
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i >> 9) * 7 + i);
    tree.file("disk.img", bytes);
    kt_test::LoopDevice loop(tree.at("disk.img"));
    if (!loop)
        GTEST_SKIP() << loop.why;
    Disk disk(loop.path);
    EXPECT_EQ(disk.dev.capacity(), 2048u);
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_IN, 2047, {{kBuffer, 512, true}}), std::make_pair(int(VIRTIO_BLK_S_OK), 513u));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&disk.t.bus.ram[kBuffer]), 512), bytes.substr(2047 * 512, 512));
    std::memset(&disk.t.bus.ram[kBuffer], 0x6B, 4096);
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_OUT, 8, {{kBuffer, 4096, false}}), std::make_pair(int(VIRTIO_BLK_S_OK), 1u));
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_FLUSH, 0, {}), std::make_pair(int(VIRTIO_BLK_S_OK), 1u));
    EXPECT_EQ(slurp(loop.path).substr(8 * 512, 4096), std::string(4096, 'k'));
    EXPECT_EQ(disk.request(VIRTIO_BLK_T_IN, 2048, {{kBuffer, 512, true}}), std::make_pair(int(VIRTIO_BLK_S_IOERR), 1u));
}

TEST(VirtioBlock, ReadOnlyImages)
{
    hosttree::HostTree tree;
    tree.file("ro.img", std::string(1000, 'r'));
    ::chmod(tree.at("ro.img").c_str(), 0444);
    bool root = ::geteuid() == 0;
    for (bool parameter : {true, false}) {
        if (!parameter && root)
            continue;  // root opens a mode-0444 file for writing
        Disk disk(tree.at("ro.img"), {{"read_only", parameter ? "true" : "false"}});
        EXPECT_FALSE(disk.dev.writable());
        EXPECT_EQ(disk.dev.capacity(), 1u);
        EXPECT_EQ(disk.dev.offeredFeatures() & 0xFFFF, 0x224u);
        EXPECT_EQ(disk.t.warning.str().find("in RW mode, will try RO") != std::string::npos, !parameter);
        auto [status, used] = disk.request(VIRTIO_BLK_T_OUT, 0, {{kBuffer, 512, false}});
        EXPECT_EQ(status, VIRTIO_BLK_S_IOERR);
        EXPECT_NE(disk.t.warning.str().find("Cannot write a read-only block device!"), std::string::npos);
        EXPECT_EQ(disk.request(VIRTIO_BLK_T_IN, 0, {{kBuffer, 512, true}}).first, VIRTIO_BLK_S_OK);
    }
    EXPECT_EQ(slurp(tree.at("ro.img")), std::string(1000, 'r'));
    // A missing file: the device is not made, and the error says why in words.
    Transport t;
    try {
        VirtioBlockDevice missing(&t, {{"image_path", tree.at("missing.img")}});
        ADD_FAILURE() << "made";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "VirtioBlockDevice: cannot open the disk image '" + tree.at("missing.img") +
                                             "': No such file or directory");
    }
}

// A directory named as the image is refused at construction with an error naming the path and
// the reason, whether or not read_only is set: no capacity taken from the directory's own size,
// nothing offered for writing, and every request failed as for an image that cannot be opened.
TEST(VirtioBlock, ADirectoryIsNoImage)
{
    hosttree::HostTree tree;
    tree.dir("disk");
    for (int k = 0; k < 64; ++k) // a listing large enough to have a size of its own
        tree.file("disk/entry-with-a-long-name-" + std::to_string(k), "x");
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly);
        Disk disk(tree.at("disk"), {{"read_only", readOnly ? "true" : "false"}});
        EXPECT_EQ(disk.dev.capacity(), 0u);
        EXPECT_FALSE(disk.dev.writable());
        EXPECT_EQ(disk.dev.offeredFeatures() & (1u << VIRTIO_BLK_F_RO), 1u << VIRTIO_BLK_F_RO);
        EXPECT_NE(disk.t.error.str().find("VirtioBlockDevice: Failed to open " + tree.at("disk") +
                                          ": it is a directory, not a disk image"),
                  std::string::npos)
            << disk.t.error.str();
        EXPECT_EQ(disk.t.warning.str().find("in RW mode"), std::string::npos);
        for (uint32_t type : {VIRTIO_BLK_T_IN, VIRTIO_BLK_T_OUT}) {
            auto [status, used] = disk.request(type, 0, {{kBuffer, 512, type == VIRTIO_BLK_T_IN}});
            EXPECT_EQ(status, VIRTIO_BLK_S_IOERR);
            EXPECT_EQ(used, 1u); // the status byte alone
        }
        EXPECT_NE(disk.t.error.str().find("Failed to open image path"), std::string::npos);
        EXPECT_EQ(disk.t.error.str().find("directory!"), std::string::npos) << disk.t.error.str();
    }
}

// A 256 MiB read into a chain of 64 writable buffers over the same guest pages: the data moves through one
// chunk of at most 1 MiB, not a host buffer sized by the guest.
TEST(VirtioBlock, LargeRequestsUseOneBoundedChunk)
{
    hosttree::HostTree tree;
    std::string image = tree.at("big.img");
    tree.file("big.img", "");
    ASSERT_EQ(::truncate(image.c_str(), 256ll << 20), 0);
    Disk disk(image, {}, 128);
    std::vector<Buffer> data;
    for (int i = 0; i < 64; ++i)
        data.push_back({Driver::kData + 0x10000, 4u << 20, true});
    virtio_blk_outhdr header{VIRTIO_BLK_T_IN, 0, 0};
    std::memcpy(&disk.t.bus.ram[kHeader], &header, sizeof header);
    data.insert(data.begin(), Buffer{kHeader, 16, false});
    data.push_back({kHeader + 0x800, 1, true});
    disk.drv.postChain(0, data);
    disk.dev.notifyQueue(0);
    auto used = disk.drv.takeUsed();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(disk.t.bus.ram[kHeader + 0x800], VIRTIO_BLK_S_OK);
    EXPECT_EQ(used[0].len, (256u << 20) + 1);
    EXPECT_LE(disk.dev.chunkCapacity(), size_t(1) << 20);
}

} // namespace

// The multimedia card on a host image, driven as software drives it: commands and FIFO block
// transfers through the card interface's registers. The image files are real; what the card
// reads is compared with the file's bytes and what it writes with a copy changed the same way.
#include "timer_test_support.h"

#include "gen/platform/components.h"
#include "gen/platform/mmc_card.h"
#include "tests/tools/loop_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace timertest;
using namespace Dorn_Kestr_Plxv8R_NMS;

const uint32_t MCIArgument = 0x08, MCICommand = 0x0C, MCIResponse0 = 0x14, MCIDataLength = 0x28, MCIDataCtrl = 0x2C,
               MCIStatus = 0x34, MCIClear = 0x38, MCIFIFO = 0x80;
const uint32_t kTimeOut = 1u << 2;
const uint32_t OUT_OF_RANGE = 1u << 31, BLOCK_LEN_ERROR = 1u << 29, WP_VIOLATION = 1u << 26,
               ILLEGAL_COMMAND = 1u << 22, READY = 1u << 8;
uint32_t inState(uint32_t s) { return s << 9; }
enum { IDLE, READY_ST, ID, STANDBY, TRANSFER, DATA, RECEIVE };

// A directory of its own for the images of one test.
struct TempDir
{
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/mmc_card_test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A file of size bytes whose contents are a pattern of the offset, so every block differs;
// sparse beyond dense bytes.
void makeImage(const std::string& path, uint64_t size, uint64_t dense = 8u << 20)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> chunk(1 << 16);
    for (uint64_t at = 0; at < std::min(size, dense); at += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); ++i) {
            const uint64_t o = at + i;
            chunk[i] = static_cast<uint8_t>((o >> 9) * 31 + o * 7 + (o >> 17));
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), std::min(size, dense) - at));
        ASSERT_EQ(::pwrite(fd, chunk.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    }
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

std::vector<uint8_t> fileBytes(const std::string& path, uint64_t offset, size_t length)
{
    std::vector<uint8_t> out(length);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, out.data(), length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
    ::close(fd);
    return out;
}

// Marks a file immutable while it lives, where the file system and the user allow it.
struct Immutable
{
    std::string path;
    bool set = false;
    explicit Immutable(const std::string& p) : path(p) { set = flags(FS_IMMUTABLE_FL, 0); }
    ~Immutable()
    {
        if (set)
            flags(0, FS_IMMUTABLE_FL);
    }
    bool flags(int add, int remove) const
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        int f = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &f) == 0;
        f = (f | add) & ~remove;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &f) == 0;
        ::close(fd);
        return ok;
    }
};

uint64_t fileSize(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<uint64_t>(st.st_size);
}

// The card interface with the card on its link, as the board wires them.
struct CardRig
{
    hob::scheduler_mapping* m = kernel();
    std::unique_ptr<Component_KM601_MCI> mci;
    std::unique_ptr<Component_MMC> card;
    std::unique_ptr<BusMaster> bus;
    MessageSink messages;
    explicit CardRig(mn::Params params, const std::string& tag = "")
    {
        FactoryHold fm(KM601_MCI_GetFactory());
        mci.reset(dynamic_cast<Component_KM601_MCI*>(fm->instantiate(("mci" + tag).c_str(), context(), {})));
        FactoryHold fc(MMC_GetFactory());
        card.reset(dynamic_cast<Component_MMC*>(fc->instantiate(("mmc" + tag).c_str(), context(), params)));
        card->controlPort().message.bindBehaviour<&MessageSink::take>(&messages);
        bus = std::make_unique<BusMaster>(*mci->findPort("pvbus"), "card_bus" + tag);
        EXPECT_TRUE(mci->findPort("mmc_m")->connect(card->findPort("mmc")));
        for (GeneratedComponent* c : {static_cast<GeneratedComponent*>(mci.get()), static_cast<GeneratedComponent*>(card.get())}) {
            c->control_configure({});
            c->control_interconnect();
            c->control_init();
            c->control_reset(0);
        }
    }
    bool said(const std::string& part, int severity) const
    {
        for (const auto& m : messages.all)
            if (m.second == severity && m.first.find(part) != std::string::npos)
                return true;
        return false;
    }
    ~CardRig()
    {
        card->control_terminate();
        mci->control_terminate();
    }

    // Sends a command; the short (or first long) response word, or nothing on a time-out.
    struct Answer
    {
        bool timedOut;
        uint32_t word[4];
    };
    Answer command(uint32_t index, uint32_t argument, bool longResponse = false)
    {
        bus->write32(MCIClear, 0x7FF);
        bus->write32(MCIArgument, argument);
        bus->write32(MCICommand, 0x400 | 0x40 | (longResponse ? 0x80 : 0) | index);
        Answer a{};
        a.timedOut = (bus->read32(MCIStatus) & kTimeOut) != 0;
        for (int i = 0; i < 4; ++i)
            a.word[i] = bus->read32(MCIResponse0 + 4 * i);
        return a;
    }
    uint32_t r1(uint32_t index, uint32_t argument)
    {
        const Answer a = command(index, argument);
        EXPECT_FALSE(a.timedOut) << "CMD" << index;
        return a.word[0];
    }
    // The usual bring-up: idle, identified, addressed as 1, selected into TRANSFER.
    void select()
    {
        command(0, 0);
        command(2, 0, true);
        command(3, 0x10000);
        command(7, 0x10000);
    }
    void readyToRead(uint32_t bytes)
    {
        bus->write32(MCIDataLength, bytes);
        bus->write32(MCIDataCtrl, 3);
    }
    void readyToWrite(uint32_t bytes)
    {
        bus->write32(MCIDataLength, bytes);
        bus->write32(MCIDataCtrl, 1);
    }
    std::vector<uint8_t> drain(size_t bytes)
    {
        std::vector<uint8_t> got;
        for (size_t i = 0; i < bytes / 4; ++i) {
            const uint32_t w = bus->read32(MCIFIFO);
            for (int b = 0; b < 4; ++b)
                got.push_back(static_cast<uint8_t>(w >> (8 * b)));
        }
        return got;
    }
    void fill(const std::vector<uint8_t>& data)
    {
        for (size_t i = 0; i + 4 <= data.size(); i += 4)
            bus->write32(MCIFIFO, uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                                      uint32_t(data[i + 3]) << 24);
    }
};

// The capacity a host computes from a CSD, by the card standard's two layouts.
uint64_t capacityOf(const uint32_t csd[4], bool highCapacity = true)
{
    if (highCapacity) {
        const uint64_t cSize = (uint64_t(csd[1] & 0x3F) << 16) | (csd[2] >> 16); // bits 69:48
        return (cSize + 1) * 512 * 1024;
    }
    const uint32_t readBlLen = (csd[1] >> 16) & 0xF;                    // bits 83:80
    const uint32_t cSize = ((csd[1] & 0x3FF) << 2) | (csd[2] >> 30);    // bits 73:62
    const uint32_t mult = (csd[2] >> 15) & 7;                           // bits 49:47
    return uint64_t(cSize + 1) << (mult + 2 + readBlLen);
}

TEST(MmcCard, IdentityAndCapacityFollowTheImage)
{
    struct Case
    {
        const char* type;
        uint64_t size;
        bool force;
        uint64_t capacity; // what the CSD must say
        uint32_t ocr;
    };
    const Case cases[] = {
        {"SD", 8192, false, 8192, 0x80FFFF80},
        {"SD", 64ull << 20, false, 64ull << 20, 0x80FFFF80},
        {"SD", 99999744, false, 100007936, 0x80FFFF80}, // the nearest the layout can say
        {"SD", 2ull << 30, false, 2ull << 30, 0x80FFFF80},
        {"SD", 2ull << 30, true, 2ull << 30, 0xC0FFFF80},
        {"SDHC", 1ull << 30, false, 1ull << 30, 0xC0FFFF80},
        {"SDHC", (1ull << 20) + 1000, false, 1ull << 20, 0xC0FFFF80}, // rounded down to 512 KiB units
        {"SDHC", 2ull << 40, false, 2ull << 40, 0xC0FFFF80},           // the largest C_SIZE, sparse
        {"SDHC", (2ull << 40) + 1000, false, 2ull << 40, 0xC0FFFF80},  // a tail past it is no unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.size));
        TempDir dir;
        makeImage(dir.file("card.img"), c.size, 1 << 16);
        CardRig r({{"p_mmc_file", dir.file("card.img")}, {"card_type", c.type},
                   {"force_sector_addressing", c.force ? "true" : "false"}});
        EXPECT_TRUE(r.card->imageAttached());
        EXPECT_EQ(r.r1(1, 0), c.ocr);
        const auto cid = r.command(2, 0, true);
        EXPECT_EQ(std::vector<uint32_t>(cid.word, cid.word + 4),
                  (std::vector<uint32_t>{0x02000051, 0x454C6D6D, 0x6301CA4D, 0x00011B00}));
        const auto csd = r.command(9, 0, true);
        EXPECT_EQ(capacityOf(csd.word, std::string(c.type) == "SDHC"), c.capacity);
        EXPECT_EQ(csd.word[3] & (3u << 12), 0u) << "a writable image is no protected card";
    }
}

// A block device as the image (a loop device over an image file): the card holds what the device
// holds, and blocks read and written go through the device.
TEST(MmcCard, ABlockDeviceIsAnImage)
{
    TempDir dir;
    const std::string img = dir.file("card.img");
    makeImage(img, 4 << 20);
    kt_test::LoopDevice loop(img);
    if (!loop)
        GTEST_SKIP() << loop.why;
    CardRig r({{"p_mmc_file", loop.path}});
    EXPECT_TRUE(r.card->imageAttached());
    r.command(0, 0);
    r.command(2, 0, true);
    r.command(3, 0x10000);
    EXPECT_EQ(capacityOf(r.command(9, 0x10000, true).word), 4u << 20);
    r.command(7, 0x10000);
    r.readyToRead(512);
    EXPECT_EQ(r.r1(17, 8191), inState(TRANSFER) | READY);
    EXPECT_EQ(r.drain(512), fileBytes(img, 8191 * 512, 512));
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 5 + 3);
    r.readyToWrite(512);
    EXPECT_EQ(r.r1(24, 9), inState(TRANSFER) | READY);
    r.fill(block);
    EXPECT_EQ(fileBytes(loop.path, 9 * 512, 512), block);
    r.readyToRead(512);
    EXPECT_EQ(r.r1(17, 8192), inState(TRANSFER) | READY | OUT_OF_RANGE) << "one past the device's end";
}

TEST(MmcCard, CsdFieldsOfTheStandardSizes)
{
    TempDir dir;
    makeImage(dir.file("sd.img"), 64ull << 20, 0);
    CardRig sd({{"p_mmc_file", dir.file("sd.img")}, {"card_type", "SD"}}, "_sd");
    const auto a = sd.command(9, 0, true);
    EXPECT_EQ(a.word[0], 0x4C780109u);
    EXPECT_EQ(((a.word[1] & 0x3FF) << 2) | (a.word[2] >> 30), 4095u); // C_SIZE
    EXPECT_EQ((a.word[2] >> 15) & 7, 1u);                             // C_SIZE_MULT
    makeImage(dir.file("hc.img"), 1ull << 30, 0);
    CardRig hc({{"p_mmc_file", dir.file("hc.img")}}, "_hc");
    const auto b = hc.command(9, 0, true);
    EXPECT_EQ(std::vector<uint32_t>(b.word, b.word + 4),
              (std::vector<uint32_t>{0x4C78013A, 0x13590000, 0x07FF0000, (0x20u | 9) << 22}));
}

// Images no card can be: each is refused with a fatal report naming the reason, and the card
// stays absent.
TEST(MmcCard, ImagesTheCardCannotBe)
{
    struct Case
    {
        const char* type;
        uint64_t size;
        const char* message;
    };
    const Case cases[] = {
        {"SD", 8191, "Backing store is 8191 bytes long; we need it to be at least 8192 bytes"},
        {"SD", (2ull << 30) + 1, "Backing store is too big (2 gigabytes) for an SD card;"},
        {"SDHC", 256 << 10, "Backing store is 262144 bytes long; we need it to be at least 524288 bytes"},
        {"SDHC", 2047, "we need it to be at least 524288 bytes"},
        // One 512 KiB unit more than C_SIZE can count: it would show as a card of 512 KiB.
        {"SDHC", (2ull << 40) + (512 << 10),
         "Backing store is too big (2199023779840 bytes) for an SDHC card, which holds at most 2199023255552 bytes;"},
        {"SDHC", 3ull << 40, "Backing store is too big (3298534883328 bytes) for an SDHC card"},
        {"MMC", 1 << 20, "card type MMC not recognised"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        makeImage(dir.file("card.img"), c.size, 0);
        CardRig r({{"p_mmc_file", dir.file("card.img")}, {"card_type", c.type}});
        EXPECT_TRUE(r.said(c.message, -2));
        EXPECT_FALSE(r.card->imageAttached());
        EXPECT_TRUE(r.command(17, 0).timedOut);
    }
    // Exactly the smallest sizes are cards, with no report.
    for (const auto& [type, size] : std::vector<std::pair<const char*, uint64_t>>{{"SD", 8192}, {"SDHC", 524288}}) {
        TempDir dir;
        makeImage(dir.file("card.img"), size, 0);
        CardRig r({{"p_mmc_file", dir.file("card.img")}, {"card_type", type}});
        EXPECT_TRUE(r.card->imageAttached()) << type;
        for (const auto& m : r.messages.all)
            EXPECT_NE(m.second, -2) << m.first;
    }
}

// A CSD that cannot say the image's size exactly is reported once, with both sizes.
TEST(MmcCard, InexactCapacityIsReported)
{
    TempDir dir;
    makeImage(dir.file("card.img"), 99999744, 0);
    CardRig r({{"p_mmc_file", dir.file("card.img")}, {"card_type", "SD"}});
    EXPECT_TRUE(r.said("Backing store size (100007936) adjusted to 99999744!", 0));
}

// The answers of a card bring-up and of the commands around it, each an R1 word carrying the
// state the command found and the error bits raised since the last R1.
TEST(MmcCard, CommandsAndTheirResponses)
{
    TempDir dir;
    makeImage(dir.file("card.img"), 1 << 20, 0);
    CardRig r({{"p_mmc_file", dir.file("card.img")}});
    struct Step
    {
        uint32_t index, argument;
        bool timedOut;
        uint32_t response; // word 0 when answered
        uint32_t state;    // the card's state afterwards
    };
    const Step steps[] = {
        {0, 0, true, 0, IDLE},                       // no response
        {8, 0x1AA, false, 0x1AA, IDLE},              // echoed
        {55, 0, false, 0x20, IDLE},                  // APP_CMD
        {41, 0, false, 0xC0FFFF80, IDLE},            // busy done, high capacity
        {2, 0, false, 0x02000051, ID},
        {3, 0x10000, false, 0x10000, STANDBY},       // RCA 1, no status bits
        {7, 0x10000, false, inState(STANDBY) | READY, TRANSFER},
        {13, 0x10000, false, inState(TRANSFER) | READY, TRANSFER},
        {13, 0x20000, true, 0, TRANSFER},            // another card's address: silence
        {16, 512, false, inState(TRANSFER) | READY, TRANSFER},
        {16, 1024, false, inState(TRANSFER) | READY | BLOCK_LEN_ERROR, TRANSFER},
        {13, 0x10000, false, inState(TRANSFER) | READY, TRANSFER}, // the error is told once
        {12, 0, true, 0, TRANSFER},                  // nothing to stop: illegal
        {13, 0x10000, false, inState(TRANSFER) | READY | ILLEGAL_COMMAND, TRANSFER},
        {23, 8, false, inState(TRANSFER) | READY, TRANSFER},
        {7, 0, true, 0, STANDBY},                    // deselected, no response
        {7, 0x10000, false, inState(STANDBY) | READY, TRANSFER},
        {15, 0, true, 0, 8},                         // DISABLED
    };
    for (const Step& s : steps) {
        const auto a = r.command(s.index, s.argument, s.index == 2);
        EXPECT_EQ(a.timedOut, s.timedOut) << "CMD" << s.index;
        if (!s.timedOut) {
            EXPECT_EQ(a.word[0], s.response) << "CMD" << s.index << " 0x" << std::hex << s.argument;
        }
        EXPECT_EQ(r.card->state(), s.state) << "CMD" << s.index;
    }
    EXPECT_EQ(r.card->cardRegisters().BLOCKLEN, 512u);
    EXPECT_EQ(r.card->cardRegisters().BLOCK_COUNT, 7u);
    EXPECT_STREQ(r.card->cmd_name(static_cast<mmc_cmd_t>(24)), "MMC_WRITE_BLOCK");
}

TEST(MmcCard, IllegalAndUnsupportedCommandsAreToldInTheNextStatus)
{
    TempDir dir;
    makeImage(dir.file("card.img"), 1 << 20, 0);
    CardRig r({{"p_mmc_file", dir.file("card.img")}});
    r.select();
    for (uint32_t index : {5u, 11u, 14u, 19u, 20u, 21u, 26u, 30u, 31u, 34u, 37u, 39u, 40u, 45u, 56u, 59u, 60u, 63u}) {
        EXPECT_TRUE(r.command(index, 0x1234).timedOut) << "CMD" << index;
        EXPECT_EQ(r.card->state(), uint32_t(TRANSFER)) << "CMD" << index;
        EXPECT_EQ(r.r1(13, 0x10000), inState(TRANSFER) | READY | ILLEGAL_COMMAND) << "CMD" << index;
    }
}

// Reads: single blocks and runs of blocks equal the image's bytes at the block's place.
TEST(MmcCard, BlocksReadEqualTheImage)
{
    TempDir dir;
    const std::string img = dir.file("card.img");
    makeImage(img, 4 << 20);
    CardRig r({{"p_mmc_file", img}});
    r.select();
    for (uint32_t sector : {0u, 1u, 4095u, 8191u, 4096u}) {
        r.readyToRead(512);
        EXPECT_EQ(r.r1(17, sector), inState(TRANSFER) | READY);
        EXPECT_EQ(r.drain(512), fileBytes(img, uint64_t(sector) * 512, 512)) << "sector " << sector;
        EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    }
    // CMD23 then CMD18: exactly that many blocks, then TRANSFER on its own.
    r.r1(23, 5);
    r.readyToRead(5 * 512);
    r.r1(18, 100);
    EXPECT_EQ(r.drain(5 * 512), fileBytes(img, 100 * 512, 5 * 512));
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    EXPECT_EQ(r.bus->read32(MCIFIFO), 0xDEADDEADu) << "no sixth block";
}

TEST(MmcCard, MultipleBlockReadWithoutACountRunsUntilStopped)
{
    TempDir dir;
    const std::string img = dir.file("card.img");
    makeImage(img, 1 << 20);
    CardRig r({{"p_mmc_file", img}});
    r.select();
    // The default count: 128 + 1 blocks, then the card is back in TRANSFER.
    r.readyToRead(0xFFFF);
    r.r1(18, 10);
    EXPECT_EQ(r.drain(129 * 512), fileBytes(img, 10 * 512, 129 * 512));
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    // Stopped after three blocks: the stop's R1 tells DATA; CMD12 with HPI set is refused.
    r.readyToRead(0xFFFF);
    r.r1(18, 0);
    EXPECT_EQ(r.drain(3 * 512), fileBytes(img, 0, 3 * 512));
    EXPECT_TRUE(r.command(12, 1).timedOut);
    EXPECT_EQ(r.card->state(), uint32_t(DATA));
    EXPECT_EQ(r.r1(12, 0), inState(DATA) | READY | ILLEGAL_COMMAND);
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    EXPECT_EQ(r.r1(13, 0x10000), inState(TRANSFER) | READY);
}

TEST(MmcCard, ReadsOutsideTheCardAreRefusedWithTheirErrorBit)
{
    TempDir dir;
    const std::string img = dir.file("card.img");
    makeImage(img, 1 << 20);
    CardRig r({{"p_mmc_file", img}});
    r.select();
    for (uint32_t sector : {2048u, 0xFFFFFFFFu}) {
        r.readyToRead(512);
        EXPECT_EQ(r.r1(17, sector), inState(TRANSFER) | READY | OUT_OF_RANGE) << sector;
        EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
        EXPECT_EQ(r.bus->read32(MCIFIFO), 0xDEADDEADu);
        EXPECT_EQ(r.r1(13, 0x10000), inState(TRANSFER) | READY);
    }
    // A run that reaches the end stops after the last block.
    r.r1(23, 4);
    r.readyToRead(4 * 512);
    r.r1(18, 2046);
    EXPECT_EQ(r.drain(2 * 512), fileBytes(img, 2046 * 512, 1024));
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    // From IDLE a read is refused: no response at all.
    r.command(0, 0);
    EXPECT_TRUE(r.command(17, 0).timedOut);
    EXPECT_EQ(r.card->state(), uint32_t(IDLE));
}

// Writes land in the image file at once; the file equals a copy changed the same way.
TEST(MmcCard, BlocksWrittenReachTheImage)
{
    TempDir dir;
    const std::string img = dir.file("card.img");
    makeImage(img, 2 << 20);
    std::vector<uint8_t> expected = fileBytes(img, 0, 2 << 20);
    CardRig r({{"p_mmc_file", img}});
    r.select();
    auto pattern = [](size_t n, uint8_t seed) {
        std::vector<uint8_t> p(n);
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
        return p;
    };
    const auto one = pattern(512, 0x5A);
    r.readyToWrite(512);
    EXPECT_EQ(r.r1(24, 7), inState(TRANSFER) | READY);
    EXPECT_EQ(r.card->state(), uint32_t(RECEIVE));
    r.fill(one);
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    std::copy(one.begin(), one.end(), expected.begin() + 7 * 512);
    EXPECT_EQ(fileBytes(img, 0, 2 << 20), expected);

    const auto run = pattern(3 * 512, 0x11);
    r.r1(23, 3);
    r.readyToWrite(3 * 512);
    r.r1(25, 4093);
    r.fill(run);
    std::copy(run.begin(), run.end(), expected.begin() + 4093 * 512);
    EXPECT_EQ(fileBytes(img, 0, 2 << 20), expected);
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));

    // A run that reaches the end of the card stops after the last block that fits.
    const auto tail = pattern(2 * 512, 0x77);
    r.r1(23, 4);
    r.readyToWrite(4 * 512);
    r.r1(25, 4094);
    r.fill(tail);
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    std::copy(tail.begin(), tail.end(), expected.begin() + 4094 * 512);
    EXPECT_EQ(fileBytes(img, 0, 2 << 20), expected);
    EXPECT_EQ(fileSize(img), 2u << 20) << "the image never grows";

    // Stopped after one block of four: the rest of the image is untouched.
    r.r1(23, 4);
    r.readyToWrite(4 * 512);
    r.r1(25, 0);
    r.fill(one);
    EXPECT_EQ(r.r1(12, 0), inState(RECEIVE) | READY);
    std::copy(one.begin(), one.end(), expected.begin());
    EXPECT_EQ(fileBytes(img, 0, 2 << 20), expected);
}

// A sparse 8 GiB image: sector 0x800000 is byte 4 GiB of the file, and however far apart the
// blocks are, at most 16 windows stay mapped.
TEST(MmcCard, LargeSparseImageAddressesBySector)
{
    TempDir dir;
    const std::string img = dir.file("big.img");
    makeImage(img, 8ull << 30, 0);
    CardRig r({{"p_mmc_file", img}});
    EXPECT_TRUE(r.card->sectorAddressing());
    r.select();
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < 512; ++i)
        block[i] = static_cast<uint8_t>(i ^ 0xA5);
    r.readyToWrite(512);
    r.r1(24, 0x800000);
    r.fill(block);
    EXPECT_EQ(fileBytes(img, 4ull << 30, 512), block);
    for (uint32_t k = 0; k < 40; ++k) {
        r.readyToRead(512);
        r.r1(17, k * 0x40000 + 3);
        r.drain(512);
        EXPECT_LE(r.card->image()->liveViews(), 16u);
    }
    const auto csd = r.command(9, 0, true);
    EXPECT_EQ(capacityOf(csd.word), 8ull << 30);
}

// An image another simulator holds is a write-protected card: writes are refused and the file
// keeps its bytes.
TEST(MmcCard, ImageInUseElsewhereIsWriteProtected)
{
    TempDir dir;
    const std::string img = dir.file("card.img");
    makeImage(img, 1 << 20);
    const std::vector<uint8_t> before = fileBytes(img, 0, 1 << 20);
    {
        CardRig first({{"p_mmc_file", img}}, "_a");
        CardRig second({{"p_mmc_file", img}}, "_b");
        EXPECT_TRUE(second.said("is in use by another process; the card is write-protected", 0));
        const auto csd = second.command(9, 0, true);
        EXPECT_EQ(csd.word[3] & (1u << 13), 1u << 13);
        second.select();
        second.readyToWrite(512);
        EXPECT_TRUE(second.command(24, 0).timedOut);
        EXPECT_EQ(second.r1(13, 0x10000), inState(TRANSFER) | READY | WP_VIOLATION);
        second.readyToRead(512);
        second.r1(17, 0);
        EXPECT_EQ(second.drain(512), fileBytes(img, 0, 512)) << "reading still works";
        const auto firstCsd = first.command(9, 0, true);
        EXPECT_EQ(firstCsd.word[3] & (1u << 13), 0u) << "the holder writes";
    }
    EXPECT_EQ(fileBytes(img, 0, 1 << 20), before);
    CardRig after({{"p_mmc_file", img}});
    EXPECT_EQ(after.command(9, 0, true).word[3] & (1u << 13), 0u) << "the lock goes with its holder";
}

// A file the process may only read is a write-protected card.
TEST(MmcCard, ReadOnlyImageIsWriteProtected)
{
    TempDir dir;
    const std::string img = dir.file("card.img");
    makeImage(img, 1 << 20);
    ASSERT_EQ(::chmod(img.c_str(), 0444), 0);
    // A user who may write any file (root) still cannot write an immutable one.
    Immutable immutable(img);
    const int probe = ::open(img.c_str(), O_RDWR);
    if (probe >= 0) {
        ::close(probe);
        GTEST_SKIP() << "this user may write any file, and the file system has no immutable files";
    }
    const std::vector<uint8_t> before = fileBytes(img, 0, 1 << 20);
    {
        CardRig r({{"p_mmc_file", img}});
        EXPECT_TRUE(r.card->isWriteProtected());
        r.select();
        r.readyToWrite(512);
        EXPECT_TRUE(r.command(24, 0).timedOut);
        EXPECT_EQ(r.r1(13, 0x10000), inState(TRANSFER) | READY | WP_VIOLATION);
        r.readyToRead(512);
        EXPECT_EQ(r.r1(17, 0), inState(TRANSFER) | READY);
        EXPECT_EQ(r.drain(512), fileBytes(img, 0, 512)) << "reads still served";
    }
    EXPECT_EQ(fileBytes(img, 0, 1 << 20), before);
}

TEST(MmcCard, OddSizedSdhcImageIsPaddedWhenAllowed)
{
    TempDir dir;
    const std::string img = dir.file("card.img");
    makeImage(img, (1 << 20) + 100);
    const std::vector<uint8_t> before = fileBytes(img, 0, (1 << 20) + 100);
    CardRig r({{"p_mmc_file", img}, {"support_unpadded_images", "true"}});
    EXPECT_EQ(fileSize(img), 3u << 19);
    std::vector<uint8_t> expected = before;
    expected.resize(3 << 19, 0);
    EXPECT_EQ(fileBytes(img, 0, 3 << 19), expected);
    EXPECT_EQ(capacityOf(r.command(9, 0, true).word), 3u << 19);
    // Up to the most an SDHC card holds (2 TiB, sparse), and not past it: an image that padding
    // would take beyond is refused and left as it was.
    const std::pair<uint64_t, bool> bigs[] = {{(2ull << 40) - 1000, true}, {(2ull << 40) + 1000, false}};
    for (const auto& [size, card] : bigs) {
        SCOPED_TRACE(size);
        const std::string big = dir.file("big.img");
        makeImage(big, size, 0);
        CardRig b({{"p_mmc_file", big}, {"support_unpadded_images", "true"}}, "_big");
        EXPECT_EQ(b.card->imageAttached(), card);
        EXPECT_EQ(fileSize(big), card ? 2ull << 40 : size);
        if (card)
            EXPECT_EQ(capacityOf(b.command(9, 0, true).word), 2ull << 40);
        else
            EXPECT_TRUE(b.said("Backing store is too big (2199023256552 bytes) for an SDHC card", -2));
    }
}

TEST(MmcCard, WithoutAnImageTheCardIsAbsentAndSilent)
{
    TempDir dir;
    makeImage(dir.file("empty.img"), 0);
    for (const std::string& path : {dir.file("missing.img"), dir.file("empty.img")}) {
        CardRig r({{"p_mmc_file", path}});
        EXPECT_FALSE(r.card->imageAttached());
        EXPECT_EQ(r.card->getValue(), mn::Signal::Clear);
        EXPECT_TRUE(r.command(0, 0).timedOut);
        EXPECT_TRUE(r.command(8, 0x1AA).timedOut);
    }
    makeImage(dir.file("card.img"), 1 << 20);
    CardRig present({{"p_mmc_file", dir.file("card.img")}});
    EXPECT_EQ(present.card->getValue(), mn::Signal::Set);
}

// The fixed blocks: ACMD51 reads the configuration register, CMD51 alone eight zero bytes.
TEST(MmcCard, ApplicationCommandsReadTheirFixedBlocks)
{
    TempDir dir;
    makeImage(dir.file("card.img"), 1 << 20);
    CardRig r({{"p_mmc_file", dir.file("card.img")}});
    r.select();
    r.readyToRead(8);
    r.r1(55, 0x10000);
    r.r1(51, 0);
    EXPECT_EQ(r.drain(8), (std::vector<uint8_t>{0, 5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    r.readyToRead(8);
    r.r1(51, 0);
    EXPECT_EQ(r.drain(8), std::vector<uint8_t>(8, 0));
    r.readyToRead(64);
    r.r1(55, 0x10000);
    EXPECT_EQ(r.r1(13, 0x10000), inState(TRANSFER) | READY);
    EXPECT_EQ(r.drain(64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
}

} // namespace

// The card's registers seen by a debugger: plain values, read and written without a command.
namespace {
enum { OCR_REG, CID_REG0, CID_REG1, CID_REG2, CID_REG3, CSD_REG0, CSD_REG1, CSD_REG2, CSD_REG3, RCA_REG, DSR_REG,
       BLOCKLEN_REG, STATUS_REG, BLOCK_COUNT_REG, ETFR };
} // namespace

TEST(MmcCard, RegisterViewListsTheCardRegisters)
{
    TempDir dir;
    makeImage(dir.file("card.img"), 1 << 20, 0);
    CardRig r({{"p_mmc_file", dir.file("card.img")}});
    mn::ZumoBase& z = *r.card->debugAdapter();
    std::string etfr;
    const std::vector<ListedRegister> expected = {
        {"OCR_REG", 32, 0},  {"CID_REG0", 32, 0}, {"CID_REG1", 32, 0}, {"CID_REG2", 32, 0}, {"CID_REG3", 32, 0},
        {"CSD_REG0", 32, 0}, {"CSD_REG1", 32, 0}, {"CSD_REG2", 32, 0}, {"CSD_REG3", 32, 0}, {"RCA_REG", 16, 0},
        {"DSR_REG", 16, 0},  {"BLOCKLEN_REG", 32, 0}, {"STATUS_REG", 32, 0}, {"BLOCK_COUNT_REG", 32, 0}};
    EXPECT_EQ(listedRegisters(z, &etfr), expected);
    EXPECT_EQ(etfr, "ExtendedTargetFeatureRegisterGroup 14");
    EXPECT_EQ(debugWrite(z, ETFR, 1), rezoza::ZUMO_STATUS_PermissionDenied);

    // After reset: what the identification commands answer, most significant word first.
    const auto cid = r.command(2, 0, true);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(debugRead(z, CID_REG0 + k), cid.word[k]) << "CID word " << k;
    r.command(3, 0x10000);
    const auto csd = r.command(9, 0x10000, true);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(debugRead(z, CSD_REG0 + k), csd.word[k]) << "CSD word " << k;
    EXPECT_EQ(debugRead(z, OCR_REG), 0x40FFFF80u) << "the busy bit is only in the answer";
    EXPECT_EQ(debugRead(z, BLOCKLEN_REG), 512u);
    EXPECT_EQ(debugRead(z, RCA_REG), 1u);

    // A written CID word is what the card sends afterwards; the others stay.
    ASSERT_EQ(debugWrite(z, CID_REG1, 0xA1B2C3D4u), rezoza::ZUMO_STATUS_OK);
    const auto cid2 = r.command(10, 0x10000, true);
    EXPECT_EQ(cid2.word[0], cid.word[0]);
    EXPECT_EQ(cid2.word[1], 0xA1B2C3D4u);
    EXPECT_EQ(cid2.word[2], cid.word[2]);
    EXPECT_EQ(cid2.word[3], cid.word[3]);
    EXPECT_EQ(r.card->state(), uint32_t(STANDBY)) << "a debugger write runs no command";

    // 16 bits wide: only the low half is kept; the card then answers to that address only.
    ASSERT_EQ(debugWrite(z, RCA_REG, 0x00012345u), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(debugRead(z, RCA_REG), 0x2345u);
    EXPECT_EQ(r.card->cardRegisters().RCA, 0x2345u);
    EXPECT_TRUE(r.command(7, 0x10000).timedOut);
    EXPECT_EQ(r.r1(7, 0x23450000), inState(STANDBY) | READY);
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    ASSERT_EQ(debugWrite(z, DSR_REG, 0xFFFF0404u), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(r.card->cardRegisters().DSR, 0x0404u);

    // Status flags: reading them clears nothing; written ones are told in the next status, with
    // the card's own state, and then cleared as the card clears its errors.
    ASSERT_EQ(debugWrite(z, STATUS_REG, OUT_OF_RANGE | READY), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(debugRead(z, STATUS_REG), OUT_OF_RANGE | READY);
    EXPECT_EQ(debugRead(z, STATUS_REG), OUT_OF_RANGE | READY);
    EXPECT_EQ(r.r1(13, 0x23450000), inState(TRANSFER) | READY | OUT_OF_RANGE);
    EXPECT_EQ(r.r1(13, 0x23450000), inState(TRANSFER) | READY);
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));

    // A reset overwrites whatever the debugger wrote.
    r.card->control_reset(0);
    EXPECT_EQ(debugRead(z, CID_REG1), cid.word[1]);
    EXPECT_EQ(debugRead(z, RCA_REG), 0u);
    EXPECT_EQ(debugRead(z, DSR_REG), 0u);
}

// A block length written by a debugger is the length of the next transfers; a length of 0 is
// refused with the block-length error instead of a block nobody can address.
TEST(MmcCard, BlockLengthFromTheDebuggerShapesTheNextTransfer)
{
    TempDir dir;
    const std::string img = dir.file("card.img");
    makeImage(img, 1 << 20);
    CardRig r({{"p_mmc_file", img}});
    r.select();
    mn::ZumoBase& z = *r.card->debugAdapter();
    ASSERT_EQ(debugWrite(z, BLOCKLEN_REG, 1024), rezoza::ZUMO_STATUS_OK);
    r.readyToRead(1024);
    EXPECT_EQ(r.r1(17, 3), inState(TRANSFER) | READY);
    EXPECT_EQ(r.drain(1024), fileBytes(img, 3 * 1024, 1024)) << "sector 3 of 1024 bytes";

    ASSERT_EQ(debugWrite(z, BLOCKLEN_REG, 0), rezoza::ZUMO_STATUS_OK);
    r.readyToRead(512);
    EXPECT_EQ(r.r1(17, 3), inState(TRANSFER) | READY | BLOCK_LEN_ERROR);
    EXPECT_EQ(r.bus->read32(MCIFIFO), 0xDEADDEADu) << "no block handed over";
    r.readyToWrite(512);
    EXPECT_EQ(r.r1(24, 3), inState(TRANSFER) | READY | BLOCK_LEN_ERROR);
    EXPECT_EQ(r.r1(13, 0x10000), inState(TRANSFER) | READY);
    EXPECT_EQ(r.card->state(), uint32_t(TRANSFER));
    EXPECT_EQ(fileBytes(img, 0, 4096), [&] {
        TempDir other;
        makeImage(other.file("same.img"), 1 << 20);
        return fileBytes(other.file("same.img"), 0, 4096);
    }()) << "nothing written";
}

// What the card tells: command and state names, and the image store's state at start-up.
TEST(MmcCard, NamesAndTheImageReport)
{
    const std::pair<uint32_t, const char*> commands[] = {{0, "MMC_GO_IDLE_STATE"}, {8, "MMC_SEND_EXT_CSD"},
                                                         {21, "MMC_CMD21"},         {41, "MMC_CMD41"},
                                                         {55, "MMC_APP_CMD"},       {63, "MMC_CMD63"}};
    const std::pair<uint32_t, const char*> states[] = {
        {0, "IDLE"}, {4, "TRANSFER"}, {12, "IRQWAIT"}, {13, "UNKNOWN (13)"}, {0xFFFFFFFFu, "UNKNOWN (-1)"}};
    {
        CardRig r(mn::Params{{"p_mmc_file", ""}});
        for (const auto& [n, text] : commands)
            EXPECT_STREQ(r.card->cmd_name(static_cast<mmc_cmd_t>(n)), text);
    }
    for (const auto& [n, text] : states)
        EXPECT_EQ(Component_MMC::cardStateName(n), text);

    TempDir dir;
    makeImage(dir.file("empty.img"), 0);
    makeImage(dir.file("odd.img"), (1 << 20) + 1000);
    ASSERT_EQ(::mkfifo(dir.file("pipe.img").c_str(), 0600), 0);
    struct Case
    {
        std::string path, diagnostics;
        int severity; // of the one message, or 99 for none
        std::string text;
    };
    const Case cases[] = {
        {dir.file("missing.img"), "1", 1,
         " backing store (" + dir.file("missing.img") + "): no image file connected\n"},
        {dir.file("missing.img"), "0", 99, ""},
        {dir.file("empty.img"), "0", 0,
         ": image file '" + dir.file("empty.img") + "' is empty; the card is left out\n"},
        {dir.path, "0", 0, ": image file '" + dir.path + "' is a directory; the card is left out\n"},
        {dir.file("pipe.img"), "0", 0,
         ": image file '" + dir.file("pipe.img") + "' is not a regular file; the card is left out\n"},
        {dir.file("odd.img"), "0", 0,
         ": image size 1049576 is not a multiple of 524288 bytes; the card's capacity is 1048576 bytes "
         "(support_unpadded_images=1 pads the image)\n"},
    };
    for (const Case& c : cases) {
        CardRig r({{"p_mmc_file", c.path}, {"diagnostics", c.diagnostics}});
        if (c.severity == 99) {
            EXPECT_TRUE(r.messages.all.empty()) << c.path << ": " << r.messages.all.front().first;
            continue;
        }
        // Level 1 also traces the card's presence; the store's report is told once.
        std::vector<std::pair<std::string, int>> told;
        for (const auto& m : r.messages.all)
            if (m.first.size() >= c.text.size() &&
                m.first.compare(m.first.size() - c.text.size(), c.text.size(), c.text) == 0)
                told.push_back(m);
        ASSERT_EQ(told.size(), 1u) << c.path;
        EXPECT_EQ(told[0].second, c.severity) << c.path;
        EXPECT_EQ(told[0].first, "mmc" + c.text) << c.path;
        if (c.diagnostics == "0") {
            EXPECT_EQ(r.messages.all.size(), 1u) << c.path;
        }
    }
}

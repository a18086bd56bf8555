// The flash loader with real files and real NOR flash devices: images made with the host's gzip
// (and plain) are loaded, changed through the flash's command protocol, saved, and checked with
// gzip -t and zcat | cmp against the bytes the test's own model expects; damaged images, saves
// that fail and the file-name rules are checked for their messages and for the files left behind.
#include "device_test_support.h"

#include "peripherals/flash/flash_loader.h"
#include "peripherals/flash/nor_flash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace devicetest;
using Flash = IntelStrataFlashJ3_NS::IntelStrataFlashJ3;

// A fresh directory for the test's files.
struct TempDir
{
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/kt_flash_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // Every entry, in name order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> v;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            v.push_back(entry.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
};

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int run(const std::string& command) { return WEXITSTATUS(std::system(command.c_str())); }

// What never-written flash storage holds.
std::vector<uint8_t> fillPattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t a = 0; a < n; ++a)
        v[a] = static_cast<uint8_t>(((a & 4) ? 0xE800E800u : 0xE7FF0010u) >> (8 * (a & 3)));
    return v;
}

// A loader with two flash devices of 256 KiB and 512 KiB; the second on the given port.
struct Rig
{
    Flash flash0;
    Flash flash1;
    FlashLoaderImpl loader;
    MessageLog log;
    BusMaster bus0, bus1;
    Rig(mn::Params loaderParams, int secondPort = 1, const std::string& top = "top")
        : flash0(top + ":flash0", context(), {{"size", "0x40000"}}),
          flash1(top + ":flash1", context(), {{"size", "0x80000"}}), loader(top + ":loader", context(), loaderParams),
          log(loader), bus0(flash0.pvbus, top + "m0"), bus1(flash1.pvbus, top + "m1")
    {
        loader.flash_device[0].connect(&flash0.flashloader);
        loader.flash_device[secondPort].connect(&flash1.flashloader);
        flash0.controlPort().init();
        flash1.controlPort().init();
    }
    // The devices' contents in port order, as the debugger sees them.
    std::vector<uint8_t> contents()
    {
        std::vector<uint64_t> a(0x40000), b(0x80000);
        flash0.readStorage(0, a.size(), a.data());
        flash1.readStorage(0, b.size(), b.data());
        std::vector<uint8_t> v;
        v.reserve(a.size() + b.size());
        for (const std::vector<uint64_t>* words : {&a, &b})
            for (uint64_t w : *words)
                v.push_back(static_cast<uint8_t>(w));
        return v;
    }
};

// Programs a word and erases a block through the command protocol, and does the same to the
// model of the two devices' contents (device 1 at offset 0x40000 of the model).
void programAndErase(Rig& r, std::vector<uint8_t>& model)
{
    r.bus0.write32(0x100, 0x40);
    r.bus0.write32(0x100, 0x0BADF00D);
    r.bus0.write32(0x100, 0xFF);
    for (int i = 0; i < 4; ++i)
        model[0x100 + i] = static_cast<uint8_t>(0x0BADF00Du >> (8 * i));
    r.bus1.write32(0x40000, 0x20);
    r.bus1.write32(0x40000, 0xD0);
    r.bus1.write32(0x40000, 0xFF);
    std::fill(model.begin() + 0x40000 + 0x40000, model.begin() + 0x40000 + 0x80000, 0xFF);
    r.bus1.write32(0x10, 0xE8);
    r.bus1.write32(0x10, 1);
    r.bus1.write32(0x10, 0x11223344);
    r.bus1.write32(0x14, 0x55667788);
    r.bus1.write32(0x10, 0xFF);
    const uint8_t words[8] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
    std::copy(words, words + 8, model.begin() + 0x40000 + 0x10);
}

TEST(FlashLoader, GzipImageLoadsIsChangedThroughCommandsAndIsSavedAsGzip)
{
    TempDir dir;
    // 700 KiB: the first device takes 256 KiB, the second the rest; its last 68 KiB keep the fill.
    const std::vector<uint8_t> image = randomBytes(700 * 1024, 7);
    writeFile(dir / "image.bin", image);
    ASSERT_EQ(run("gzip -c '" + (dir / "image.bin") + "' > '" + (dir / "image.gz") + "'"), 0);
    Rig r({{"fname", dir / "image.gz"}, {"fnameWrite", dir / "saved.gz"}});
    r.loader.controlPort().interconnect();
    EXPECT_TRUE(r.loader.loaded());
    EXPECT_EQ(r.log.texts(Info), std::vector<std::string>({"top.loader: FlashLoader: Loaded 700 kB from file '" +
                                                           (dir / "image.gz") + "'\n"}));
    std::vector<uint8_t> model = image;
    const std::vector<uint8_t> fill = fillPattern(0x80000);
    model.insert(model.end(), fill.begin() + (image.size() - 0x40000), fill.end());
    ASSERT_EQ(r.contents(), model);
    // Target software reads the loaded bytes from memory.
    EXPECT_EQ(r.bus1.read32(0x1000), uint32_t(image[0x41000]) | uint32_t(image[0x41001]) << 8 |
                                         uint32_t(image[0x41002]) << 16 | uint32_t(image[0x41003]) << 24);

    programAndErase(r, model);
    r.log.clear();
    r.loader.controlPort().terminate();
    EXPECT_EQ(r.log.texts(Info),
              std::vector<std::string>({"top.loader: FlashLoader: Saved 0MB to file '" + (dir / "saved.gz") + "'\n"}));
    writeFile(dir / "expected.bin", model);
    EXPECT_EQ(run("gzip -t '" + (dir / "saved.gz") + "'"), 0);
    EXPECT_EQ(run("zcat '" + (dir / "saved.gz") + "' | cmp - '" + (dir / "expected.bin") + "'"), 0);

    // The saved image loads back into a second pair of devices unchanged.
    Rig again({{"fname", dir / "saved.gz"}}, 1, "again");
    again.loader.controlPort().interconnect();
    EXPECT_EQ(again.contents(), model);
}

TEST(FlashLoader, PlainImageLoadsLikeItsGzipForm)
{
    TempDir dir;
    const std::vector<uint8_t> image = randomBytes(1000, 3);
    writeFile(dir / "plain.bin", image);
    Rig r({{"fname", dir / "plain.bin"}});
    r.loader.controlPort().interconnect();
    EXPECT_EQ(r.log.texts(Info), std::vector<std::string>({"top.loader: FlashLoader: Loaded 1000 bytes from file '" +
                                                           (dir / "plain.bin") + "'\n"}));
    std::vector<uint8_t> got = r.contents();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), got.begin()));
    EXPECT_EQ(got[1000], fillPattern(1024)[1000]);
}

TEST(FlashLoader, OnlyBoundPortsTakeBytesAndEachDeviceStopsAtItsSize)
{
    TempDir dir;
    // The second device alone, on port 2: it reads the file from its start.
    const std::vector<uint8_t> image = randomBytes(0x90000, 11);
    writeFile(dir / "i.bin", image);
    Flash f("top:only", context(), {{"size", "0x80000"}});
    FlashLoaderImpl loader("top:loader", context(), {{"fname", dir / "i.bin"}});
    MessageLog log(loader);
    loader.flash_device[2].connect(&f.flashloader);
    f.controlPort().init();
    loader.controlPort().interconnect();
    std::vector<uint64_t> got(0x80000);
    f.readStorage(0, got.size(), got.data());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin()));
    EXPECT_EQ(log.texts(Info), std::vector<std::string>({"top.loader: FlashLoader: Loaded 512 kB from file '" +
                                                         (dir / "i.bin") + "'\n"}));
}

// A device asking for 3 GiB at once: the request goes to the gzip layer in pieces it accepts,
// and the short file ends it without an error.
TEST(FlashLoader, RequestsOfTwoGibibytesAndMoreAreSplit)
{
    TempDir dir;
    const std::vector<uint8_t> image = randomBytes(5000, 4);
    writeFile(dir / "i.bin", image);
    struct Greedy
    {
        FlashLoaderPort port;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(5000);
        uint64_t got = 0;
        Greedy() { port.loadFlashFile.bindBehaviour<&Greedy::load>(this); }
        uint32_t load(flash_loader::FlashLoader* source)
        {
            // Only as many bytes as the file holds are written into the buffer.
            got = source->readData(buffer.data(), uint64_t(3) << 30);
            return static_cast<uint32_t>(got);
        }
    } device;
    FlashLoaderImpl loader("top:loader", context(), {{"fname", dir / "i.bin"}});
    MessageLog log(loader);
    loader.flash_device[0].connect(&device.port);
    loader.controlPort().interconnect();
    EXPECT_EQ(device.got, 5000u);
    EXPECT_EQ(device.buffer, image);
    EXPECT_TRUE(log.texts(Error).empty());
}

TEST(FlashLoader, DamagedGzipDataIsReportedWithTheBytesTaken)
{
    TempDir dir;
    const std::vector<uint8_t> image = randomBytes(600 * 1024, 5);
    writeFile(dir / "image.bin", image);
    ASSERT_EQ(run("gzip -c '" + (dir / "image.bin") + "' > '" + (dir / "image.gz") + "'"), 0);
    std::vector<uint8_t> gz = readFile(dir / "image.gz");

    // Damage inside the compressed data may be decoded into wrong bytes before it is noticed:
    // only truncation and a wrong checksum leave every byte taken equal to the image.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
        bool bytesExact;
    };
    std::vector<uint8_t> truncated(gz.begin(), gz.begin() + gz.size() / 2);
    std::vector<uint8_t> corrupt = gz;
    for (size_t i = gz.size() / 3; i < gz.size() / 3 + 64; ++i)
        corrupt[i] ^= 0x5A;
    std::vector<uint8_t> badCheck = gz;
    badCheck[gz.size() - 8] ^= 1; // the stored checksum
    const Case cases[] = {{"truncated.gz", truncated, "unexpected end of file", true},
                          {"corrupt.gz", corrupt, "", false},
                          {"badcheck.gz", badCheck, "incorrect data check", true}};
    for (const Case& c : cases) {
        writeFile(dir / c.name, c.bytes);
        Flash a(std::string("top:a_") + c.name, context(), {{"size", "0x40000"}});
        Flash b(std::string("top:b_") + c.name, context(), {{"size", "0x80000"}});
        FlashLoaderImpl loader(std::string("top:l_") + c.name, context(), {{"fname", dir / c.name}});
        MessageLog log(loader);
        loader.flash_device[0].connect(&a.flashloader);
        loader.flash_device[1].connect(&b.flashloader);
        a.controlPort().init();
        b.controlPort().init();
        loader.controlPort().interconnect();
        const std::vector<std::string> errors = log.texts(Error);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        const std::string& e = errors[0];
        EXPECT_NE(e.find("FlashLoader: Error while reading file '" + (dir / c.name) + "': "), std::string::npos) << e;
        EXPECT_NE(e.find(c.error), std::string::npos) << e;
        // The bytes taken are named, and the devices hold exactly those bytes of the image.
        const size_t at = e.find("; ");
        ASSERT_NE(at, std::string::npos) << e;
        const uint64_t taken = std::strtoull(e.c_str() + at + 2, nullptr, 10);
        EXPECT_NE(e.find("; " + std::to_string(taken) + " bytes were loaded"), std::string::npos) << e;
        std::vector<uint64_t> got(0x40000 + 0x80000);
        a.readStorage(0, 0x40000, got.data());
        b.readStorage(0, 0x80000, got.data() + 0x40000);
        EXPECT_GT(taken, 0u);
        EXPECT_LE(taken, image.size());
        for (uint64_t i = 0; c.bytesExact && i < taken; ++i)
            ASSERT_EQ(got[i], image[i]) << c.name << " byte " << i;
    }
}

// An image that could not be read whole is never saved over, at the end of the run or at a warm
// reset, under its own name or another that reaches it; the devices' contents still go to a
// file of another name. The kept file still shows its damage to the next load.
TEST(FlashLoader, AnImageThatFailedToLoadIsNeverSavedOver)
{
    TempDir dir;
    const std::vector<uint8_t> image = randomBytes(0xC0000, 6); // the two devices exactly
    writeFile(dir / "image.bin", image);
    ASSERT_EQ(run("gzip -c '" + (dir / "image.bin") + "' > '" + (dir / "image.gz") + "'"), 0);
    const std::vector<uint8_t> gz = readFile(dir / "image.gz");
    std::vector<uint8_t> flipped = gz;
    flipped[gz.size() * 3 / 10] ^= 0xFF;
    const std::vector<uint8_t> truncated(gz.begin(), gz.begin() + gz.size() * 7 / 10);
    ASSERT_EQ(symlink("damaged.gz", (dir / "link.gz").c_str()), 0);

    const struct
    {
        const char* name;
        const std::vector<uint8_t>& bytes;
        std::string fnameWrite; // relative to the directory; empty: the same text as fname
        bool skipped;
        const char* reason;
    } cases[] = {{"flipped byte", flipped, "", true, "incorrect data check"},
                 {"truncated", truncated, "", true, "unexpected end of file"},
                 {"through a link", flipped, "link.gz", true, "incorrect data check"},
                 {"another file", flipped, "other.gz", false, "incorrect data check"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "damaged.gz", c.bytes);
        const std::string out = c.fnameWrite.empty() ? dir / "damaged.gz" : dir / c.fnameWrite;
        Rig r({{"fname", dir / "damaged.gz"}, {"fnameWrite", out}, {"write_flash_after_reset", "true"}}, 1,
              "top" + std::to_string(&c - cases));
        r.loader.controlPort().interconnect();
        ASSERT_EQ(r.log.texts(Error).size(), 1u);
        EXPECT_NE(r.log.texts(Error)[0].find(c.reason), std::string::npos) << r.log.texts(Error)[0];
        // The firmware programs a word; a warm reset and the end of the run try to save.
        r.bus0.write32(0x100, 0x40);
        r.bus0.write32(0x100, 0x0BADF00D);
        r.log.clear();
        SignalProbe reset;
        reset.port.connect(&r.loader.warm_reset);
        reset.port.setValue(mn::Signal::Set);
        r.loader.controlPort().terminate();
        const std::string skip = r.loader.getFullName() + ": FlashLoader: Save to file '" + out +
                                 "' skipped: loading that file failed (" + c.reason +
                                 "); the file was left as it was\n";
        if (c.skipped) {
            EXPECT_EQ(r.log.texts(Error), std::vector<std::string>({skip, skip}));
            EXPECT_TRUE(r.log.texts(Info).empty());
        } else {
            EXPECT_TRUE(r.log.texts(Error).empty());
            EXPECT_EQ(r.log.count("FlashLoader: Saved 0MB to file '" + out + "'"), 2u);
            EXPECT_EQ(run("gzip -t '" + out + "'"), 0);
        }
        EXPECT_EQ(readFile(dir / "damaged.gz"), c.bytes);

        // The next run loads the same damage again.
        Rig next({{"fname", dir / "damaged.gz"}}, 1, "next" + std::to_string(&c - cases));
        next.loader.controlPort().interconnect();
        ASSERT_EQ(next.log.texts(Error).size(), 1u);
        EXPECT_NE(next.log.texts(Error)[0].find(c.reason), std::string::npos);
    }
}

// An image holding more than the devices take: the load says so with the file's name, and a save
// over that file is refused, since the bytes past the devices would be lost; a save to another
// file goes ahead, and an image the devices take whole is saved over as before.
TEST(FlashLoader, AnImageLargerThanTheFlashIsNeverSavedOver)
{
    TempDir dir;
    const struct
    {
        const char* name;
        size_t size;        // of the plain image; the two devices take 0xC0000 bytes
        bool compressed;
        const char* target; // the save's file: empty for the loaded one
        bool larger;
    } cases[] = {{"gzip, one page more", 0xC0000 + 0x1000, true, "", true},
                 {"plain, one byte more", 0xC0001, false, "", true},
                 {"gzip, to another file", 0xC0000 + 0x1000, true, "other.gz", true},
                 {"gzip, the devices exactly", 0xC0000, true, "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t k = &c - cases;
        const std::string image = dir / ("image" + std::to_string(k) + (c.compressed ? ".gz" : ".bin"));
        const std::vector<uint8_t> bytes = randomBytes(c.size, 20 + static_cast<uint32_t>(k));
        writeFile(dir / "plain.bin", bytes);
        ASSERT_EQ(run(std::string(c.compressed ? "gzip -c" : "cat") + " '" + (dir / "plain.bin") + "' > '" + image +
                      "'"),
                  0);
        const std::vector<uint8_t> before = readFile(image);
        const std::string out = *c.target ? dir / c.target : image;
        Rig r({{"fname", image}, {"fnameWrite", out}}, 1, "large" + std::to_string(k));
        r.loader.controlPort().interconnect();
        const std::string warning = r.loader.getFullName() + ": FlashLoader: File '" + image +
                                    "' holds more than the 768 kB the flash takes; the rest was not loaded\n";
        EXPECT_EQ(r.log.texts(Warning), c.larger ? std::vector<std::string>{warning} : std::vector<std::string>{});
        const std::vector<uint8_t> loaded = r.contents();
        EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), bytes.begin()));
        r.bus0.write32(0x100, 0x40); // the firmware programs a word
        r.bus0.write32(0x100, 0x0BADF00D);
        r.log.clear();
        r.loader.controlPort().terminate();
        if (c.larger && !*c.target) {
            EXPECT_EQ(r.log.texts(Error),
                      std::vector<std::string>({r.loader.getFullName() + ": FlashLoader: Save to file '" + out +
                                                "' skipped: the flash holds only its first 768 kB; the file was "
                                                "left as it was\n"}));
            EXPECT_EQ(readFile(image), before);
        } else {
            EXPECT_TRUE(r.log.texts(Error).empty()) << r.log.texts(Error)[0];
            EXPECT_EQ(r.log.count("FlashLoader: Saved 0MB to file '" + out + "'"), 1u);
            ASSERT_EQ(run("zcat '" + out + "' > '" + (dir / "saved.bin") + "'"), 0);
            std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 0xC0000);
            for (int i = 0; i < 4; ++i)
                expected[0x100 + i] = static_cast<uint8_t>(0x0BADF00Du >> (8 * i));
            EXPECT_EQ(readFile(dir / "saved.bin"), expected);
        }
    }
}

// Saving to a device node, as to /dev/null to throw the image away, writes to the device: the
// node is never replaced by a file of the image.
TEST(FlashLoader, ASaveToADeviceNodeLeavesTheNode)
{
    TempDir dir;
    const std::string node = dir / "null";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    Rig r({{"fnameWrite", node}});
    r.loader.controlPort().terminate();
    EXPECT_TRUE(r.log.texts(Error).empty());
    EXPECT_EQ(r.log.count("FlashLoader: Saved 0MB to file '" + node + "'"), 1u);
    struct stat st;
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Every failure to read an image is an error naming the file and the host's or zlib's reason.
// A file that is there and holds data is never saved over; a missing or empty one may be.
TEST(FlashLoader, LoadFailuresAreErrorsWithTheirReason)
{
    TempDir dir;
    writeFile(dir / "empty.bin", {});
    ASSERT_EQ(run("gzip -c < /dev/null > '" + (dir / "empty.gz") + "'"), 0);
    ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
    const struct
    {
        const char* file;
        std::string error;
        bool saveRefused;
    } cases[] = {{"missing.gz", "No such file or directory. Nothing loaded.", false},
                 {"empty.bin", "the file is empty. Nothing loaded.", false},
                 {"empty.gz", "the image it holds is empty. Nothing loaded.", false},
                 {"adir", "Is a directory. Nothing loaded.", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        Rig r({{"fname", path}, {"fnameWrite", path}}, 1, std::string("top_") + std::to_string(&c - cases));
        testing::internal::CaptureStdout();
        r.loader.controlPort().interconnect();
        r.loader.controlPort().reset(0); // tried once more, with the same outcome
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string error =
            r.loader.getFullName() + ": FlashLoader: Error while reading file '" + path + "': " + c.error + "\n";
        EXPECT_EQ(r.log.texts(Error), std::vector<std::string>({error, error}));
        EXPECT_EQ(out.find("Couldn't open file") != std::string::npos, c.error.find("empty") == std::string::npos);
        EXPECT_FALSE(r.loader.loaded());
        r.log.clear();
        r.loader.controlPort().terminate();
        EXPECT_EQ(r.log.count("skipped: loading that file failed"), c.saveRefused ? 1u : 0u);
        if (!c.saveRefused) {
            EXPECT_EQ(r.log.count("FlashLoader: Saved 0MB to file '" + path + "'"), 1u);
            EXPECT_EQ(run("gzip -t '" + path + "'"), 0);
        }
    }
}

TEST(FlashLoader, AFailedSaveReportsAndLeavesTheOldFileWhole)
{
    TempDir dir;
    const std::vector<uint8_t> old = randomBytes(5000, 9);
    writeFile(dir / "old.gz", old);

    const std::vector<uint8_t> image = randomBytes(0xC0000, 1); // incompressible
    writeFile(dir / "image.bin", image);
    // Writes beyond 64 KiB fail with "file too large" part of the way through the image.
    // Only the soft limit is lowered, and the old limits come back however the test ends: a
    // lowered hard limit could not be raised again without privileges, and every later test of
    // this process would meet it.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct Restore {
        rlimit limits;
        ~Restore() { setrlimit(RLIMIT_FSIZE, &limits); }
    } restore{saved};
    struct rlimit limit = {64 * 1024, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    {
        Rig r({{"fname", dir / "image.bin"}, {"fnameWrite", dir / "old.gz"}});
        r.loader.controlPort().interconnect();
        r.log.clear();
        r.loader.controlPort().terminate();
        const std::vector<std::string> errors = r.log.texts(Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("FlashLoader: Error while writing file '" + (dir / "old.gz") + "': "),
                  std::string::npos);
        EXPECT_NE(errors[0].find("; the file was left as it was"), std::string::npos) << errors[0];
        EXPECT_TRUE(r.log.texts(Info).empty()); // no "Saved"
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(readFile(dir / "old.gz"), old);
    EXPECT_EQ(run("ls -A '" + dir.path + "' | grep -c old.gz | grep -qx 1"), 0) << "a temporary file was left";

    // A target that cannot be created: the open failure's two outputs, an error with the reason.
    {
        Rig r(mn::Params{{"fnameWrite", std::string("/proc/no_such_dir/flash.gz")}});
        testing::internal::CaptureStdout();
        r.loader.controlPort().terminate();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " - Couldn't open file: /proc/no_such_dir/flash.gz\n");
        EXPECT_EQ(r.log.texts(Error), std::vector<std::string>({"top.loader: FlashLoader: Error while writing "
                                                                "file '/proc/no_such_dir/flash.gz': No such file or "
                                                                "directory. Nothing saved.\n"}));
    }
    // A target that is a directory: written in full, then refused in place of the directory.
    {
        ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
        Rig r({{"fnameWrite", dir / "adir"}});
        r.loader.controlPort().terminate();
        ASSERT_EQ(r.log.texts(Error).size(), 1u);
        struct stat st;
        ASSERT_EQ(stat((dir / "adir").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(run("ls -A '" + dir.path + "' | wc -l | grep -qx 3"), 0) << "a temporary file was left"; // old.gz, image.bin, adir
    }
}

TEST(FlashLoader, WithoutDevicesTheImageFileIsNotReplaced)
{
    // A loader whose ports nobody bound, saving to the file it loads: the image stays whole.
    TempDir dir;
    writeFile(dir / "image.bin", randomBytes(300000, 4));
    ASSERT_EQ(run("gzip -c '" + (dir / "image.bin") + "' > '" + (dir / "image.gz") + "'"), 0);
    const std::vector<uint8_t> before = readFile(dir / "image.gz");
    FlashLoaderImpl loader("top:lonely", context(),
                           {{"fname", dir / "image.gz"}, {"fnameWrite", dir / "image.gz"},
                            {"write_flash_after_reset", "true"}});
    MessageLog log(loader);
    loader.controlPort().interconnect();
    SignalProbe reset;
    reset.port.connect(&loader.warm_reset);
    reset.port.setValue(mn::Signal::Set);
    loader.controlPort().terminate();
    const std::string warning =
        "top.lonely: FlashLoader: no flash device is connected. Nothing saved to '" + (dir / "image.gz") + "'.\n";
    EXPECT_EQ(log.texts(Warning), std::vector<std::string>({warning, warning}));
    EXPECT_TRUE(log.texts(Info).empty());
    EXPECT_EQ(readFile(dir / "image.gz"), before);
    EXPECT_EQ(run("ls -A '" + dir.path + "' | wc -l | grep -qx 2"), 0) << "a temporary file was left";
}

TEST(FlashLoader, ASaveKeepsTheTargetsPermissionsAndGoesThroughALink)
{
    TempDir dir;
    writeFile(dir / "real.gz", {1, 2, 3});
    chmod((dir / "real.gz").c_str(), 0640);
    ASSERT_EQ(symlink((dir / "real.gz").c_str(), (dir / "link.gz").c_str()), 0);
    Rig r({{"fnameWrite", dir / "link.gz"}});
    r.loader.controlPort().terminate();
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.gz").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((dir / "real.gz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(run("gzip -t '" + (dir / "real.gz") + "'"), 0);
    EXPECT_EQ(static_cast<size_t>(run("zcat '" + (dir / "real.gz") + "' | wc -c | grep -qx 786432")), 0u);
}

// An image its user marked read-only (0444, also as root, also through a link) is not written,
// at a warm reset or at the end: said once, as an error, and the file stays byte for byte.
TEST(FlashLoader, AReadOnlyImageIsNotWrittenAndSaidOnce)
{
    TempDir dir;
    writeFile(dir / "ro.gz", {1, 2, 3});
    chmod((dir / "ro.gz").c_str(), 0444);
    ASSERT_EQ(symlink((dir / "ro.gz").c_str(), (dir / "ro_link.gz").c_str()), 0);
    for (const char* name : {"ro.gz", "ro_link.gz"}) {
        SCOPED_TRACE(name);
        Rig r({{"fnameWrite", dir / name}, {"write_flash_after_reset", "true"}}, 1, std::string("ro_") + name[3]);
        SignalProbe reset;
        reset.port.connect(&r.loader.warm_reset);
        reset.port.setValue(mn::Signal::Set);
        reset.port.setValue(mn::Signal::Clear);
        reset.port.setValue(mn::Signal::Set);
        r.loader.controlPort().terminate();
        EXPECT_EQ(r.log.texts(Error), std::vector<std::string>({r.loader.getFullName() + ": FlashLoader: File '" +
                                                                 dir / name +
                                                                 "' is read-only: not saved; the file was left as "
                                                                 "it was\n"}));
        EXPECT_EQ(readFile(dir / "ro.gz"), std::vector<uint8_t>({1, 2, 3}));
        EXPECT_EQ(dir.names(), std::vector<std::string>({"ro.gz", "ro_link.gz"}));
    }
}

TEST(FlashLoader, FileNamesNoneEmptyAndHome)
{
    TempDir dir;
    {
        // "(none)": nothing opened or printed, and the first reset does not try again.
        Rig r(mn::Params{});
        testing::internal::CaptureStdout();
        r.loader.controlPort().interconnect();
        r.loader.controlPort().reset(0);
        r.loader.controlPort().terminate();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(r.log.all().empty());
        EXPECT_TRUE(r.loader.loaded());
    }
    {
        // Empty names: the warning at interconnect and again at the first reset only.
        Rig r({{"fname", ""}, {"fnameWrite", ""}});
        r.loader.controlPort().interconnect();
        r.loader.controlPort().reset(0);
        r.loader.controlPort().reset(0);
        r.loader.controlPort().terminate();
        EXPECT_EQ(r.log.texts(Warning),
                  std::vector<std::string>({"top.loader: FlashLoader: fname parameter is empty. Nothing loaded.\n",
                                            "top.loader: FlashLoader: fname parameter is empty. Nothing loaded.\n",
                                            "top.loader: FlashLoader: fnameWrite parameter is empty. Nothing saved.\n"}));
    }
    const std::vector<uint8_t> image = randomBytes(4097, 2);
    writeFile(dir / "img.bin", image);
    {
        setenv("HOME", dir.path.c_str(), 1);
        Rig r({{"fname", "~/img.bin"}, {"fnameWrite", "~/out.gz"}});
        EXPECT_EQ(r.loader.fname(), dir / "img.bin");
        EXPECT_EQ(r.loader.fnameWrite(), dir / "out.gz");
        r.loader.controlPort().interconnect();
        EXPECT_EQ(r.log.texts(Info), std::vector<std::string>({"top.loader: FlashLoader: Loaded 5 kB from file '" +
                                                               (dir / "img.bin") + "'\n"}));
    }
    {
        // Without HOME the name stays as it is, and opening it fails with both outputs.
        unsetenv("HOME");
        Rig r(mn::Params{{"fname", std::string("~/img.bin")}});
        EXPECT_EQ(r.loader.fname(), "~/img.bin");
        testing::internal::CaptureStdout();
        r.loader.controlPort().interconnect();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " - Couldn't open file: ~/img.bin\n");
        EXPECT_EQ(r.log.texts(Error), std::vector<std::string>({"top.loader: FlashLoader: Error while reading file "
                                                                "'~/img.bin': No such file or directory. Nothing "
                                                                "loaded.\n"}));
        EXPECT_FALSE(r.loader.loaded());
    }
}

TEST(FlashLoader, WarmResetSavesWhenAskedTo)
{
    TempDir dir;
    struct Case
    {
        const char* diagnostics;
        bool report;
    } cases[] = {{"3", true}, {"2", false}};
    for (const Case& c : cases) {
        const std::string out = dir / (std::string("warm") + c.diagnostics + ".gz");
        Rig r({{"fnameWrite", out}, {"write_flash_after_reset", "true"}, {"diagnostics", c.diagnostics}});
        SignalProbe reset;
        reset.port.connect(&r.loader.warm_reset);
        reset.port.setValue(mn::Signal::Clear);
        EXPECT_TRUE(r.log.all().empty());
        EXPECT_NE(access(out.c_str(), F_OK), 0);
        reset.port.setValue(mn::Signal::Set);
        EXPECT_EQ(access(out.c_str(), F_OK), 0);
        EXPECT_EQ(r.log.contains("FlashLoader: Warm reset !!! \n"), c.report);
        EXPECT_TRUE(r.log.contains("FlashLoader: Saved 0MB to file '" + out + "'\n"));
    }
    // Not asked: a warm reset saves nothing.
    Rig r({{"fnameWrite", dir / "never.gz"}});
    SignalProbe reset;
    reset.port.connect(&r.loader.warm_reset);
    reset.port.setValue(mn::Signal::Set);
    EXPECT_NE(access((dir / "never.gz").c_str(), F_OK), 0);
}

TEST(FlashLoader, SizesAreReportedInBytesKilobytesOrMegabytes)
{
    const struct
    {
        uint64_t n;
        const char* text;
    } cases[] = {{0, "0 bytes"},          {1000, "1000 bytes"},     {4096, "4096 bytes"},
                 {4097, "5 kB"},          {0x400000, "4096 kB"},    {0x400001, "5 MB"},
                 {40 << 20, "40 MB"},     {64 << 20, "64 MB"},      {0x100000000ull, "4096 MB"},
                 {0x1FFFFFFFFull, "8192 MB"}};
    for (const auto& c : cases)
        EXPECT_EQ(FlashLoaderImpl::formatSize(c.n), c.text) << c.n;
}

} // namespace

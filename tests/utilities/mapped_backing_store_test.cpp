#include "framework/host/mapped_backing_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class TempFile {
public:
    explicit TempFile(uint64_t size, bool fill) {
        char p[] = "/tmp/card_image_XXXXXX";
        fd_ = mkstemp(p);
        path_ = p;
        if (fill) {
            std::vector<char> data(size);
            std::mt19937 rng(3);
            for (char& c : data) c = static_cast<char>(rng());
            EXPECT_EQ(pwrite(fd_, data.data(), size, 0), static_cast<ssize_t>(size));
        } else {
            EXPECT_EQ(ftruncate(fd_, static_cast<off_t>(size)), 0);
        }
    }
    ~TempFile() {
        close(fd_);
        unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_;
};

// Bytes of address space mapped from the file, as the kernel lists them. The kernel may merge
// views that happen to lie side by side in both address and file offset into one line (it does
// on tmpfs), so views are counted by their bytes, not by lines.
uint64_t mappedBytes(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uint64_t bytes = 0;
    while (std::getline(maps, line)) {
        if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
        const size_t dash = line.find('-');
        const uint64_t start = std::stoull(line.substr(0, dash), nullptr, 16);
        const uint64_t end = std::stoull(line.substr(dash + 1), nullptr, 16);
        bytes += end - start;
    }
    return bytes;
}

// File offsets of the file's mapped windows of 2 MiB, from the kernel's list (a line the kernel
// merged from views side by side gives each of its windows).
std::set<uint64_t> mappedOffsets(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::set<uint64_t> offsets;
    while (std::getline(maps, line)) {
        if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
        std::istringstream fields(line);
        std::string range, perms, offset;
        fields >> range >> perms >> offset;
        const size_t dash = range.find('-');
        const uint64_t length = std::stoull(range.substr(dash + 1), nullptr, 16) - std::stoull(range.substr(0, dash), nullptr, 16);
        for (uint64_t at = 0; at < length; at += 0x200000) offsets.insert(std::stoull(offset, nullptr, 16) + at);
    }
    return offsets;
}

}  // namespace

// The choice of the view to drop neither reseeds nor depends on the process-wide generator.
TEST(MappedBackingStore, EvictionUsesItsOwnGenerator) {
    const uint64_t size = 24 * 0x200000;
    TempFile a(size, false), b(size, false);
    std::srand(12345);
    int expected = std::rand();
    std::srand(12345);
    MappedBackingStore first(a.path(), "a");
    EXPECT_EQ(std::rand(), expected);
    MappedBackingStore second(b.path(), "b");
    std::mt19937 rng(8);
    for (int i = 0; i < 300; ++i) {
        uint64_t offset = (rng() % 24) * 0x200000;
        ASSERT_TRUE(first.mapWindow(offset));
        for (int k = 0; k < 5; ++k) std::rand();
        ASSERT_TRUE(second.mapWindow(offset));
    }
    EXPECT_EQ(mappedOffsets(a.path()).size(), 16u);
    EXPECT_EQ(mappedOffsets(a.path()), mappedOffsets(b.path()));
}

TEST(MappedBackingStore, ReadsAndWritesAgreeWithPreadAndPwrite) {
    const uint64_t size = 5 * 0x200000 + 1536;
    TempFile f(size, true);
    MappedBackingStore s(f.path(), "card");
    ASSERT_EQ(s.status(), 0) << s.errorText();
    EXPECT_EQ(s.windowSize(), 0x200000u);
    EXPECT_EQ(s.fileSize(), size);
    std::mt19937_64 rng(11);
    std::vector<uint8_t> expect(4096);
    for (int i = 0; i < 3000; ++i) {
        uint64_t accessSize = uint64_t(1) << (rng() % 13);
        uint64_t address = rng() % size;
        uint8_t* p = nullptr;
        uint64_t aligned = address & ~(accessSize - 1);
        bool inFile = aligned + accessSize <= size;
        bool oneWindow = (aligned / 0x200000) == ((aligned + accessSize - 1) / 0x200000);
        ASSERT_EQ(s.getRangePointer(address, accessSize, &p), inFile && oneWindow) << address << " " << accessSize;
        if (!p) continue;
        ASSERT_EQ(pread(f.fd(), expect.data(), accessSize, static_cast<off_t>(aligned)), static_cast<ssize_t>(accessSize));
        ASSERT_EQ(std::memcmp(p, expect.data(), accessSize), 0) << address;
        if (i % 7 == 0) {
            std::memset(p, i & 0xff, accessSize);
            ASSERT_EQ(pread(f.fd(), expect.data(), accessSize, static_cast<off_t>(aligned)), static_cast<ssize_t>(accessSize));
            EXPECT_EQ(expect[accessSize - 1], i & 0xff);
        }
        ASSERT_LE(s.liveViews(), 6u);
    }
}

TEST(MappedBackingStore, WindowCacheStaysWithinSixteenViews) {
    const uint64_t windows = 40;
    const uint64_t size = windows * 0x200000 - 1000;  // the last window is short
    TempFile f(size, false);
    MappedBackingStore s(f.path(), "card");
    ASSERT_EQ(s.status(), 0);
    // Every window maps 2 MiB of address space, the short last one too (mappings end on a page).
    const uint64_t window = 0x200000;
    EXPECT_EQ(mappedBytes(f.path()), window);

    // Two offsets in one window: the second finds the cached view.
    ASSERT_TRUE(s.mapWindow(0x200000 + 5));
    size_t views = s.liveViews();
    ASSERT_TRUE(s.mapWindow(0x200000 + 0x1000));
    EXPECT_EQ(s.liveViews(), views);
    EXPECT_EQ(mappedBytes(f.path()), views * window);

    ASSERT_TRUE(s.mapWindow(size - 1));
    EXPECT_EQ(s.currentViewOffset(), (windows - 1) * 0x200000);
    EXPECT_EQ(s.currentViewLength(), 0x200000u - 1000);

    std::mt19937 rng(5);
    for (int i = 0; i < 400; ++i) {
        uint64_t w = rng() % windows;
        ASSERT_TRUE(s.mapWindow(w * 0x200000 + 17)) << s.errorText();
        ASSERT_LE(s.liveViews(), MappedBackingStore::kMaxViews);
        EXPECT_EQ(s.currentViewOffset(), w * 0x200000);
    }
    EXPECT_EQ(s.liveViews(), 16u);
    EXPECT_EQ(mappedBytes(f.path()), 16u * window);
}

TEST(MappedBackingStore, OffsetsPastTheEndAreRefused) {
    TempFile f(3 * 4096 + 100, true);
    MappedBackingStore s(f.path(), "card");
    ASSERT_EQ(s.status(), 0);
    EXPECT_EQ(s.windowSize(), 3u * 4096);
    uint8_t* p = reinterpret_cast<uint8_t*>(1);
    for (uint64_t address : {uint64_t(4 * 4096), uint64_t(1) << 40, ~uint64_t(0), ~uint64_t(0) - 4095}) {
        EXPECT_FALSE(s.mapWindow(address)) << address;
        EXPECT_EQ(s.status(), -1);
        EXPECT_FALSE(s.getRangePointer(address, 512, &p));
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(s.errorText(), "map (off=0xfffffffffffff000) failed (offset beyond the end of the file).");
    // The short last window holds the tail only.
    EXPECT_FALSE(s.getRangePointer(3 * 4096 + 100, 1, &p));
    EXPECT_TRUE(s.getRangePointer(3 * 4096 + 99, 1, &p));
    EXPECT_TRUE(s.getRangePointer(3 * 4096 + 64, 32, &p));
    EXPECT_FALSE(s.getRangePointer(3 * 4096 + 64, 256, &p));
}

TEST(MappedBackingStore, OpenFailuresAreReported) {
    MappedBackingStore missing("/nonexistent/card.img", "card");
    EXPECT_EQ(missing.status(), 1);
    EXPECT_EQ(missing.errorText(), "no image file connected");
    EXPECT_EQ(missing.path(), "");
    uint8_t* p = nullptr;
    EXPECT_FALSE(missing.getRangePointer(0, 512, &p));

    TempFile empty(0, false);
    MappedBackingStore zero(empty.path(), "card");
    EXPECT_FALSE(zero.getRangePointer(0, 1, &p));
}

TEST(MappedBackingStore, RefusedMappingStoresTheOffsetAndHostError) {

    // A directory opens for reading, but the host refuses to map it.
    char dir[] = "/tmp/card_dir_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct stat st;
    ASSERT_EQ(stat(dir, &st), 0);
    if (st.st_size <= 0x123) {
        rmdir(dir);
        GTEST_SKIP() << "directories here are too small to be taken for an image";
    }
    MappedBackingStore d(dir, "card");
    EXPECT_FALSE(d.mapWindow(0x123));
    EXPECT_EQ(d.errorText().rfind("map (off=0x123) failed (", 0), 0u) << d.errorText();
    EXPECT_EQ(d.errorText().back(), '.');
    EXPECT_EQ(d.currentViewLength(), 0u);
    rmdir(dir);
}

// Another program shrinks the file and then copies it back (as cp does: truncate, then write):
// the pointer handed out before reads zeros instead of killing the process, what the file no
// longer holds is refused with one notice naming the file, and comes back with the copy.
TEST(MappedBackingStore, AFileShrunkUnderTheStoreIsRefusedAndComesBack) {
    const uint64_t size = 4ull << 20;
    TempFile f(size, true);
    std::vector<uint8_t> original(size);
    ASSERT_EQ(pread(f.fd(), original.data(), size, 0), static_cast<ssize_t>(size));
    MappedBackingStore s(f.path(), "card");
    ASSERT_EQ(s.status(), 0);
    const uint64_t far = 3ull << 20;
    uint8_t* held = nullptr;
    ASSERT_TRUE(s.getRangePointer(far, 512, &held));
    EXPECT_EQ(std::memcmp(held, &original[far], 512), 0);

    ASSERT_EQ(truncate(f.path().c_str(), 1 << 20), 0);
    EXPECT_EQ(*static_cast<volatile uint8_t*>(held + 100), 0) << "a zero page, not a bus error";
    uint8_t* p = reinterpret_cast<uint8_t*>(1);
    EXPECT_FALSE(s.getRangePointer(far, 512, &p));
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(s.shrunk());
    const std::string notice = s.takeNotice();
    EXPECT_NE(notice.find("'" + f.path() + "' is now 1048576 bytes"), std::string::npos) << notice;
    EXPECT_EQ(s.takeNotice(), "") << "told once";
    EXPECT_FALSE(s.getRangePointer(far + 4096, 512, &p));
    EXPECT_EQ(s.takeNotice(), "");
    ASSERT_TRUE(s.getRangePointer(4096, 512, &p));
    EXPECT_EQ(std::memcmp(p, &original[4096], 512), 0) << "what the file still holds is served";

    // The copy back: same size, other bytes beyond the first MiB.
    for (uint64_t i = 1 << 20; i < size; ++i)
        original[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(ftruncate(f.fd(), 0), 0);
    ASSERT_EQ(pwrite(f.fd(), original.data(), size, 0), static_cast<ssize_t>(size));
    ASSERT_TRUE(s.getRangePointer(far, 512, &p));
    EXPECT_EQ(std::memcmp(p, &original[far], 512), 0);
    EXPECT_FALSE(s.shrunk());
}

// A bus error outside the store's views is not the store's: it goes to the handler there was
// before (the default one kills the process; a sanitizer's reports and exits), never returning.
TEST(MappedBackingStore, OtherBusErrorsStillEndTheProcess) {
    TempFile card(8192, true);
    MappedBackingStore s(card.path(), "card");  // the handler is installed
    ASSERT_EQ(s.status(), 0);
    EXPECT_DEATH(
        {
            TempFile other(8192, true);
            // This child ends on the bus error and runs no destructor: the name goes now, the
            // descriptor keeps the file.
            unlink(other.path().c_str());
            auto* map = static_cast<volatile uint8_t*>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, other.fd(), 0));
            if (map == MAP_FAILED || ftruncate(other.fd(), 0) != 0) std::exit(0);
            const uint8_t byte = map[4096];
            (void)byte;
            std::exit(0);
        },
        "");
}

namespace {

// A small ext4 file system of its own, loop-mounted in a mount namespace of this thread (so a
// test that dies leaves no mount behind): a file system whose blocks are given to a page only
// when it is first written through a view, as most disk file systems do. Needs root and
// mkfs.ext4; why it could not be made is in skipReason.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const char* size) {
        if (geteuid() != 0) {
            skipReason_ = "a loop-mounted file system needs root";
            return;
        }
        char dir[] = "/tmp/card_fs_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            skipReason_ = std::strerror(errno);
            return;
        }
        dir_ = dir;
        mountPoint_ = dir_ + "/mnt";
        mkdir(mountPoint_.c_str(), 0700);
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skipReason_ = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        const std::string image = dir_ + "/fs.img";
        const std::string make = "truncate -s " + std::string(size) + " " + image + " && mkfs.ext4 -q -F " + image +
                                 " >/dev/null 2>&1 && mount -o loop " + image + " " + mountPoint_;
        if (std::system(make.c_str()) != 0) {
            skipReason_ = "no ext4 file system could be made and loop-mounted here";
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    const std::string& skipReason() const { return skipReason_; }
    std::string path(const std::string& name) const { return mountPoint_ + "/" + name; }

private:
    std::string dir_, mountPoint_, skipReason_;
    bool mounted_ = false;
};

}  // namespace

// A sparse image on a file system that fills while blocks are written into its holes, one page
// each: every write the store hands a pointer for lands in the file, the first it cannot store
// is refused (not handed a page of memory whose bytes would be lost) with one notice naming the
// file, and so is every later one.
TEST(MappedBackingStore, WritesAFullFileSystemCannotStoreAreRefused) {
    SmallFileSystem fs("8M");
    if (!fs.skipReason().empty()) GTEST_SKIP() << fs.skipReason();
    const std::string image = fs.path("card.img");
    {
        const int fd = open(image.c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
        close(fd);
    }
    MappedBackingStore s(image, "card");
    ASSERT_EQ(s.status(), 0);
    auto pattern = [](uint64_t n, uint8_t* block) {
        for (int i = 0; i < 512; ++i) block[i] = static_cast<uint8_t>(n * 31 + i * 7 + 1);
    };
    uint64_t stored = 0;
    uint8_t* p = nullptr;
    for (; stored < 16384 && s.getWritablePointer(stored * 4096, 512, &p); ++stored) pattern(stored, p);
    ASSERT_LT(stored, 16384u) << "64 MiB of pages fitted in 8 MiB";
    EXPECT_GT(stored, 256u);
    EXPECT_TRUE(s.writeRefused());
    EXPECT_EQ(p, nullptr);
    const std::string notice = s.takeNotice();
    EXPECT_NE(notice.find("'" + image + "' cannot store a write at "), std::string::npos) << notice;
    EXPECT_NE(notice.find("its host file system is full"), std::string::npos) << notice;
    EXPECT_FALSE(s.getWritablePointer((stored + 1) * 4096, 512, &p));
    EXPECT_EQ(s.takeNotice(), "") << "told once";
    EXPECT_FALSE(s.shrunk());

    // Reads of what was stored, through the store and through the file.
    const int fd = open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t want[512], got[512];
    uint64_t lost = 0;
    for (uint64_t n = 0; n < stored; ++n) {
        pattern(n, want);
        ASSERT_EQ(pread(fd, got, 512, static_cast<off_t>(n * 4096)), 512);
        if (std::memcmp(want, got, 512) != 0) ++lost;
    }
    close(fd);
    EXPECT_EQ(lost, 0u) << "of " << stored << " writes handed a pointer";
    ASSERT_TRUE(s.getRangePointer(0, 512, &p));
    pattern(0, want);
    EXPECT_EQ(std::memcmp(p, want, 512), 0);
}

// The 9P device as a guest driver uses it, beside the host doing the same work directly, in the
// same run:
// - Tread of a 256 MiB file on /dev/shm in msize 512 KiB requests through the legacy queue
//   (guest memory reached by page-sized bus transactions on flat RAM), beside pread of the same
//   chunks and a memcpy of each into guest RAM; bandwidth of both and their ratio;
// - a 10,000-entry directory listed with Treaddir (count 8192) beside a readdir and fstatat loop.
#include "peripherals/virtio/legacy/p9/p9_device.h"
#include "peripherals/virtio/legacy/virtio_model.h"
#include "tests/peripherals/flat_bus.h"
#include "tests/peripherals/host_tree.h"
#include "tests/peripherals/p9_client.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// The SystemC library asks for sc_main; the kernel is not started here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;
using namespace virtio_v0;
using p9client::Bytes;
using p9client::Message;

constexpr uint64_t kFileBytes = 256ull << 20;
constexpr uint32_t kMsize = 512 * 1024;
// Guest physical layout: the queue's rings at 0x10000, the request at 0x20000 and the reply at
// 0x100000. The reply buffer takes msize bytes, so it ends at 0x180000, the size handed to the
// bus.
constexpr uint64_t kRing = 0x10000, kRequest = 0x20000, kReply = 0x100000;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A guest driver with one chain: a request buffer and a reply buffer of msize.
struct Driver
{
    explicit Driver(const std::string& root)
        : bus(kReply + kMsize), model(&bus, nullptr, nullptr, false, "bench", false, 0), device(root, "b", &model)
    {
        bus.logging = false;
        model.setDevice(&device);
        // The page size, queue size and alignment go in before QUEUE_PFN, which places the queue
        // in units of that page size: 0x10000 / 4096 = 16.
        device.writeRegister(reg::GUEST_PAGE_SIZE, 4096, false);
        device.writeRegister(reg::QUEUE_NUM, 8, false);
        device.writeRegister(reg::QUEUE_ALIGN, 4096, false);
        device.writeRegister(reg::QUEUE_PFN, kRing / 4096, false);
    }
    // Sends one request and returns the reply's used length.
    uint32_t call(const Bytes& request)
    {
        std::memcpy(&bus.ram[kRequest], request.data(), request.size());
        uint8_t* d = &bus.ram[kRing];
        // Stores the low n bytes of a value at an offset into the ring page, lowest byte first.
        auto put = [&](uint64_t at, uint64_t value, int n) {
            for (int i = 0; i < n; ++i)
                d[at + i] = static_cast<uint8_t>(value >> (8 * i));
        };
        // Descriptor 0 is the request: flag 1 (NEXT) chains it to descriptor 1. Descriptor 1 is
        // the reply buffer: flag 2 (WRITE) lets the device write to it, and it ends the chain.
        put(0, kRequest, 8), put(8, request.size(), 4), put(12, 1, 2), put(14, 1, 2);
        put(16, kReply, 8), put(24, kMsize, 4), put(28, 2, 2), put(30, 0, 2);
        // The available ring follows the 8 descriptors of 16 bytes, at 128. The entry naming head
        // 0 is stored before the index at 128 + 2 moves past it, so the index covers a filled
        // entry.
        put(128 + 4 + 2 * (avail % 8), 0, 2);
        put(128 + 2, ++avail, 2);
        device.writeRegister(reg::QUEUE_NOTIFY, 0, false);
        // The used ring starts at the next 4096-byte boundary, as QUEUE_ALIGN asks. Nothing polls
        // its index: the length is read straight after the notify, so the request has to be
        // completed within that register write.
        const uint8_t* used = &bus.ram[kRing + 4096];
        // The used element of this request. For the ninth call avail goes from 8 to 9, so the slot
        // is 0 and the length lies at used[8] to used[11], after flags, index and the element's
        // id.
        uint16_t slot = static_cast<uint16_t>(avail - 1) % 8;
        return used[8 + 8 * slot] | used[9 + 8 * slot] << 8 | used[10 + 8 * slot] << 16 | used[11 + 8 * slot] << 24;
    }
    // Reads a field of the last reply, which the next call overwrites. The 9P header (size 4, type
    // 1, tag 2) takes 7 bytes, so offset 7 is the first field of the body.
    uint32_t replyU32(uint64_t at) const
    {
        uint32_t v;
        std::memcpy(&v, &bus.ram[kReply + at], 4);
        return v;
    }

    // Declaration order matters: the model is built on the bus's address and the device on the
    // model's.
    flatbus::FlatBus bus;
    VirtioModel model;
    P9Device device;
    // Free-running count of requests offered. It wraps at 65536, a multiple of 8, so the slot
    // sequence carries on unbroken.
    uint16_t avail = 0;
};

struct ShmFile
{
    std::string dir;
    ShmFile()
    {
        char pattern[] = "/dev/shm/kt_p9_bench_XXXXXX";
        dir = ::mkdtemp(pattern) ? pattern : "";
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31);
        int fd = ::open((dir + "/big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (uint64_t done = 0; fd >= 0 && done < kFileBytes; done += block.size())
            if (::write(fd, block.data(), block.size()) < 0)
                break;
        ::close(fd);
    }
    ~ShmFile() { hosttree::HostTree::removeAll(dir); }
};

// Opens a path under the share's root as fid: Tversion agrees msize, Tattach binds fid 0 to the
// root with no auth fid (~0), Twalk derives fid from it, and Tlopen opens it with flags 0, read
// only. Each step needs the one before it.
void mount(Driver& driver, uint32_t fid, const std::vector<std::string>& names)
{
    driver.call(Message().u32(kMsize).str("9P2000.L").build(100, 0xFFFF));
    driver.call(Message().u32(0).u32(~0u).str("u").str("").u32(0).build(104, 1));
    Message walk;
    walk.u32(0).u32(fid).u16(static_cast<uint16_t>(names.size()));
    for (const auto& n : names)
        walk.str(n);
    driver.call(walk.build(110, 2));
    driver.call(Message().u32(fid).u32(0).build(12, 3));
}

void BM_TreadBesidePreadMemcpy(benchmark::State& state)
{
    // Static, so the file is written once, outside the timed loop, and removed at exit.
    static ShmFile file;
    Driver driver(file.dir);
    mount(driver, 1, {"big"});
    // An Rread carries 11 bytes before its data (the 7-byte header and a 4-byte count), so a full
    // reply fills msize exactly.
    const uint32_t chunk = kMsize - 11;
    std::vector<uint8_t> host(chunk), guest(chunk);
    int fd = ::open((file.dir + "/big").c_str(), O_RDONLY);
    double deviceTime = 0, hostTime = 0;
    uint64_t moved = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (uint64_t offset = 0; offset < kFileBytes;) {
            driver.call(Message().u32(1).u64(offset).u32(chunk).build(116, 4));
            uint32_t count = driver.replyU32(7);
            if (count == 0)
                break;
            offset += count;
        }
        Clock::time_point middle = Clock::now();
        for (uint64_t offset = 0; offset < kFileBytes;) {
            ssize_t n = ::pread(fd, host.data(), chunk, static_cast<off_t>(offset));
            if (n <= 0)
                break;
            std::memcpy(guest.data(), host.data(), static_cast<size_t>(n));
            benchmark::DoNotOptimize(guest.data());
            offset += static_cast<uint64_t>(n);
        }
        Clock::time_point end = Clock::now();
        deviceTime += seconds(start, middle);
        hostTime += seconds(middle, end);
        moved += kFileBytes;
    }
    ::close(fd);
    state.counters["device_MiBps"] = moved / deviceTime / (1 << 20);
    state.counters["pread_memcpy_MiBps"] = moved / hostTime / (1 << 20);
    // Time over time, so this is device bandwidth over host bandwidth: 0.5 means the device moves
    // half as much per second.
    state.counters["ratio"] = hostTime / deviceTime;
    // 256 MiB in chunks of 524277 bytes is 512 full requests and a last one of 5632 bytes, hence
    // the quotient plus 1.
    state.counters["bus_tx_per_request"] =
        static_cast<double>(driver.model.busTransactions()) / (state.iterations() * (kFileBytes / chunk + 1));
}
BENCHMARK(BM_TreadBesidePreadMemcpy)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReaddirBesideReaddirFstatat(benchmark::State& state)
{
    static hosttree::HostTree tree;
    static bool made = [] {
        tree.dir("many");
        for (int i = 0; i < 10000; ++i)
            hosttree::HostTree::put(tree.at("many/entry_" + std::to_string(i)), "");
        return true;
    }();
    benchmark::DoNotOptimize(made);
    Driver driver(tree.root);
    mount(driver, 1, {"many"});
    double deviceTime = 0, hostTime = 0;
    uint64_t entries = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        // Offset 0 starts the listing again on the same open fid, so one mount serves all
        // iterations.
        uint64_t offset = 0;
        while (true) {
            driver.call(Message().u32(1).u64(offset).u32(8192).build(40, 5));
            uint32_t count = driver.replyU32(7);
            if (count == 0)
                break;
            // The last entry's offset: walk the entries of the reply.
            uint64_t at = 11;
            // An entry is a 13-byte qid, an 8-byte offset, a type byte, a 2-byte name length and
            // the name. "entry_42" takes 24 + 8 = 32 bytes. Each entry overwrites offset, so the
            // last one's value resumes the listing in the next Treaddir.
            while (at < 11 + count) {
                std::memcpy(&offset, &driver.bus.ram[kReply + at + 13], 8);
                uint16_t nameLength;
                std::memcpy(&nameLength, &driver.bus.ram[kReply + at + 22], 2);
                at += 24 + nameLength;
                ++entries;
            }
        }
        Clock::time_point middle = Clock::now();
        DIR* dir = ::opendir(tree.at("many").c_str());
        struct stat st;
        while (dirent* e = ::readdir(dir))
            benchmark::DoNotOptimize(::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW));
        ::closedir(dir);
        Clock::time_point end = Clock::now();
        deviceTime += seconds(start, middle);
        hostTime += seconds(middle, end);
    }
    state.counters["entries_per_listing"] = static_cast<double>(entries) / state.iterations();
    state.counters["device_ms"] = deviceTime * 1000 / state.iterations();
    state.counters["readdir_fstatat_ms"] = hostTime * 1000 / state.iterations();
    // Device time over host time, the other way up from the ratio of the Tread benchmark.
    state.counters["times_slower"] = deviceTime / hostTime;
}
BENCHMARK(BM_ReaddirBesideReaddirFstatat)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();

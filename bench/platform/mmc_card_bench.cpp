// The card's block paths beside what a host does with the same bytes, in the same run:
// - a 16 MiB multiple-block read drained word by word through the card interface's FIFO, beside
//   pread of the file in 512-byte blocks plus one TLM-2.0 b_transport 4-byte read per FIFO word,
//   each alone and both in turns (their ratio under the same load);
// - a single-block read handed over to the controller (a pointer into the mapped image), beside
//   a memcpy of 512 bytes from an mmap of the file;
// - a single-block write handed over and filled (the card makes sure first that the host can
//   store the block's page), beside a memcpy of 512 bytes into a shared mmap of the file.
#include <systemc>
#include <tlm>

#include "bench/platform/master_rig.h"
#include "bus/master/transaction_generator.h"
#include "gen/platform/components.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/simcontrol/scheduler_mapping.h"
#include "outside/hobframework/hob.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

// 16u << 20 is 16777216 bytes, which makes kBlocks 32768. Both image files have this size, and the
// loops below take their bounds from these two values, so a change here changes every workload
// together.
const uint64_t kImageBytes = 16u << 20;
const uint32_t kBlocks = kImageBytes / 512;
const uint32_t MCIArgument = 0x08, MCICommand = 0x0C, MCIDataLength = 0x28, MCIDataCtrl = 0x2C, MCIFIFO = 0x80;

// MasterInFront looks up "master" by that literal name, and CardBench passes "mci" as the device,
// so renaming a row means changing those strings too.
const SubInstanceRow benchSubs[] = {
    {"mci", "KM601_MCI", nullptr},
    {"master", "PVBusMaster", nullptr},
};
// The 2 after benchSubs is its row count and has to follow the table when a row is added.
const ComponentDescription benchDescription = {
    "CardBench", "Other", "a bus master in front of the card interface", "1", nullptr, 0, nullptr, 0,
    benchSubs, 2, true};

class CardBench : public bench_rig::MasterInFront
{
public:
    CardBench(const char* name, mn::SimulationContext* context, const mn::Params& params)
        : MasterInFront(benchDescription, name, context, params, "mci", "pvbus")
    {
    }
    static const ComponentDescription& description() { return benchDescription; }
    mn::ComponentBase& mci() const { return device(); }
};

// A controller that takes each block by pointer and is done with it at once.
struct Host
{
    // The constructor binds both behaviours to this very object, so a Host must stay where it was
    // built. World keeps it as a member and is itself created once with new.
    MMC_Protocol_39 port;
    const uint8_t* block = nullptr;
    uint8_t* writable = nullptr;
    Host()
    {
        port.Rx.bindBehaviour<&Host::rx>(this);
        port.Tx.bindBehaviour<&Host::tx>(this);
    }
    // Only the pointer is kept and nothing is copied. Returning at once is what leaves the
    // hand-over itself as the thing being timed.
    bool rx(const uint8_t* data, uint32_t) { block = data; return true; }
    bool tx(uint8_t* data, uint32_t) { writable = data; return true; }
};

// The process id in the file name keeps concurrent runs apart, and the name argument keeps the two
// images of one run apart.
std::string makeImage(const char* name)
{
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name +
                             std::to_string(::getpid()) + ".img";
    std::vector<uint8_t> bytes(kImageBytes);
    // The i >> 9 term adds the block number. Since 512 * 7 is a multiple of 256, the first byte of
    // block n is n modulo 256: byte 512 gets 3584 + 1, stored as 0x01. Without the term all blocks
    // would be identical.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    // A short write counts as a failure too, because the benchmarks read the image to its full
    // length.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
    return path;
}

// Two separate cards share one simulation context: fifoCard sits behind the card interface and is
// driven by register writes, while directCard is wired straight to Host. Commands sent on one path
// therefore leave the state of the other card alone.
struct World
{
    // Member initialisers run before the constructor body, so both files exist by the time their
    // paths are given to the cards as p_mmc_file.
    std::string fifoImage = makeImage("card_bench_fifo"), directImage = makeImage("card_bench_direct");
    std::unique_ptr<CardBench> bench;
    std::unique_ptr<Component_MMC> fifoCard, directCard;
    Host host;
    explicit World(mn::SimulationContext* context)
    {
        ComponentFactoryClass<CardBench> factory;
        bench.reset(dynamic_cast<CardBench*>(factory.instantiate("bench", context, {})));
        FactoryHold f(MMC_GetFactory());
        fifoCard.reset(dynamic_cast<Component_MMC*>(f->instantiate("card", context, {{"p_mmc_file", fifoImage}})));
        directCard.reset(
            dynamic_cast<Component_MMC*>(f->instantiate("direct", context, {{"p_mmc_file", directImage}})));
        bench->mci().findPort("mmc_m")->connect(fifoCard->findPort("mmc"));
        host.port.connect(directCard->findPort("mmc"));
        // All ports are connected by now. Each component goes through interconnect, init and reset
        // in that order before the first command is sent.
        for (GeneratedComponent* c : {static_cast<GeneratedComponent*>(bench.get()),
                                      static_cast<GeneratedComponent*>(fifoCard.get()),
                                      static_cast<GeneratedComponent*>(directCard.get())}) {
            c->control_interconnect();
            c->control_init();
            c->control_reset(0);
        }
        uint32_t r[4];
        // CMD2, CMD3 and CMD7 identify the card, give it its relative address and select it, which
        // brings it to TRANSFER, so their order matters. The address occupies the upper 16 bits of
        // the argument: address 1 is 0x10000. The commands below do the same for the other card
        // through the controller's registers.
        for (auto [index, argument] : {std::pair<uint32_t, uint32_t>{2, 0}, {3, 0x10000}, {7, 0x10000}})
            host.port.cmd(static_cast<mmc_cmd_t>(index), argument, r);
        command(2, 0);
        command(3, 0x10000);
        command(7, 0x10000);
    }
    // The names are removed while the cards still exist, since members are destroyed after this
    // body. On POSIX an unlinked file stays usable through existing mappings and descriptors.
    ~World()
    {
        ::unlink(fifoImage.c_str());
        ::unlink(directImage.c_str());
    }
    void command(uint32_t index, uint32_t argument)
    {
        // The index must stay below 64, or it would run into the 0x40 bit. Index 23 (0x17) gives
        // 0x457.
        const uint32_t command = 0x400 | 0x40 | index;
        // The argument is written before the command register, so that the command finds its own
        // argument there.
        bench->bus().write32(MCIArgument, &argument);
        bench->bus().write32(MCICommand, &command);
    }
};

// Benchmark functions receive nothing but their State, so they reach the rig through these two
// pointers. sc_main sets both before any benchmark runs.
World* g_world;
bench_rig::Initiator* g_initiator;

// One 16 MiB multiple-block read drained word by word through the FIFO; false when the card did
// not end it in TRANSFER.
bool readThroughFifo(uint32_t& sum)
{
    pv::TransactionGenerator& bus = g_world->bench->bus();
    // CMD23 announces the block count, so the CMD18 below ends by itself after 32768 blocks
    // without a stop command. The state check at the end relies on this.
    g_world->command(23, kBlocks);
    const uint32_t length = 0xFFFF, fromCard = 3;
    bus.write32(MCIDataLength, &length);
    bus.write32(MCIDataCtrl, &fromCard);
    g_world->command(18, 0);
    uint32_t v = 0;
    // 4194304 reads of the same register address, one for each word of the image. The sum may
    // wrap, as it serves only to keep the values in use.
    for (uint32_t w = 0; w < kImageBytes / 4; ++w) {
        bus.read32(MCIFIFO, &v);
        sum += v;
    }
    return g_world->fifoCard->state() == Component_MMC::TRANSFER;
}

// The peer: the same bytes by pread in 512-byte blocks, and one TLM-2.0 4-byte read per word.
bool preadPlusTlm(int fd, uint32_t& sum)
{
    uint8_t block[512];
    for (uint32_t b = 0; b < kBlocks; ++b) {
        // pread takes its own offset, so each call of this function starts again at block 0
        // without a seek.
        if (::pread(fd, block, 512, off_t(b) * 512) != 512)
            return false;
        // 128 words for each of 32768 blocks make 4194304 TLM reads, the same number as the FIFO
        // loop does.
        for (uint32_t w = 0; w < 128; ++w) {
            const uint32_t v = g_initiator->read32();
            uint32_t word;
            std::memcpy(&word, block + 4 * w, 4);
            // Both the file's word and the target's value enter the sum, so neither half of the
            // work is left without a use.
            sum += word + v;
        }
    }
    return true;
}

void BM_CardMultipleBlockReadThroughFifo16MiB(benchmark::State& state)
{
    uint32_t sum = 0;
    for (auto _ : state)
        if (!readThroughFifo(sum))
            state.SkipWithError("the read did not end in TRANSFER");
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_CardMultipleBlockReadThroughFifo16MiB)->Unit(benchmark::kMillisecond);

void BM_PreadBlocksPlusTlmReadPerWord16MiB(benchmark::State& state)
{
    const int fd = ::open(g_world->fifoImage.c_str(), O_RDONLY);
    uint32_t sum = 0;
    for (auto _ : state)
        if (!preadPlusTlm(fd, sum))
            state.SkipWithError("pread failed");
    ::close(fd);
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_PreadBlocksPlusTlmReadPerWord16MiB)->Unit(benchmark::kMillisecond);

// Both in turns within each iteration, so that both see the same load: the time of each and
// their ratio (the goal is at most 2).
void BM_FifoReadBesidePreadPlusTlm16MiB(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int fd = ::open(g_world->fifoImage.c_str(), O_RDONLY);
    uint32_t sum = 0;
    double fifo = 0, peer = 0;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        if (!readThroughFifo(sum))
            state.SkipWithError("the read did not end in TRANSFER");
        // This one stamp ends the FIFO part and starts the peer's, so no time falls between the
        // two.
        const Clock::time_point b = Clock::now();
        if (!preadPlusTlm(fd, sum))
            state.SkipWithError("pread failed");
        const Clock::time_point c = Clock::now();
        fifo += std::chrono::duration<double>(b - a).count();
        peer += std::chrono::duration<double>(c - b).count();
    }
    ::close(fd);
    benchmark::DoNotOptimize(sum);
    state.counters["fifo_ms"] = 1e3 * fifo / state.iterations();
    state.counters["peer_ms"] = 1e3 * peer / state.iterations();
    // A ratio of the summed times, not a mean of the ratios of single iterations: 0.6 s against
    // 0.4 s gives 1.5.
    state.counters["ratio"] = fifo / peer;
}
BENCHMARK(BM_FifoReadBesidePreadPlusTlm16MiB)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CardSingleBlockHandOver(benchmark::State& state)
{
    Host& host = g_world->host;
    // Declared outside the loop so that the last answer can be checked afterwards, at no cost to
    // the timed part.
    uint32_t r[4];
    uint32_t sector = 0, sum = 0;
    for (auto _ : state) {
        host.port.cmd(static_cast<mmc_cmd_t>(17), sector, r);
        host.port.Rx_rdy();
        // Touches a single byte of the block through the pointer that Host::rx stored. The mask
        // keeps the index inside the block: sector 582 reads byte 70.
        sum += host.block[sector & 511];
        // 97 is odd and kBlocks is a power of two, so the walk visits all 32768 blocks before it
        // repeats. Sector 32689 is followed by 18.
        sector = (sector + 97) % kBlocks;
    }
    benchmark::DoNotOptimize(sum);
    // In an R1 answer the state starts at bit 9 and bit 8 means ready for data: 4 << 9 is 0x800,
    // so the expected word is 0x900.
    if (r[0] != ((4u << 9) | 0x100))
        state.SkipWithError("CMD17 did not answer R1 from TRANSFER");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CardSingleBlockHandOver);

void BM_MemcpyBlockFromMmap(benchmark::State& state)
{
    const int fd = ::open(g_world->directImage.c_str(), O_RDONLY);
    auto* map = static_cast<uint8_t*>(::mmap(nullptr, kImageBytes, PROT_READ, MAP_SHARED, fd, 0));
    uint8_t block[512];
    uint32_t sector = 0, sum = 0;
    for (auto _ : state) {
        std::memcpy(block, map + uint64_t(sector) * 512, 512);
        benchmark::ClobberMemory();
        sum += block[sector & 511];
        sector = (sector + 97) % kBlocks;
    }
    benchmark::DoNotOptimize(sum);
    ::munmap(map, kImageBytes);
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyBlockFromMmap);

void BM_CardSingleBlockWriteHandOver(benchmark::State& state)
{
    Host& host = g_world->host;
    uint32_t r[4];
    uint8_t block[512];
    std::memset(block, 0x3C, sizeof block);
    uint32_t sector = 0;
    bool handed = true;
    for (auto _ : state) {
        // Cleared before each command, so that a pointer left from the previous block cannot pass
        // for a new hand-over.
        host.writable = nullptr;
        host.port.cmd(static_cast<mmc_cmd_t>(24), sector, r);
        if (host.writable == nullptr) {
            handed = false;
            break;
        }
        block[0] = static_cast<uint8_t>(sector);
        // The block has to be filled before Tx_done tells the card that the host has finished with
        // it.
        std::memcpy(host.writable, block, 512);
        host.port.Tx_done();
        sector = (sector + 97) % kBlocks;
    }
    if (!handed)
        state.SkipWithError("CMD24 did not hand a block over");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CardSingleBlockWriteHandOver);

void BM_MemcpyBlockIntoMmap(benchmark::State& state)
{
    const int fd = ::open(g_world->directImage.c_str(), O_RDWR);
    // A writable shared mapping needs a descriptor opened O_RDWR, and MAP_SHARED makes the stores
    // go to the file's pages instead of private copies.
    auto* map = static_cast<uint8_t*>(::mmap(nullptr, kImageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    uint8_t block[512];
    std::memset(block, 0x3C, sizeof block);
    uint32_t sector = 0;
    for (auto _ : state) {
        block[0] = static_cast<uint8_t>(sector);
        std::memcpy(map + uint64_t(sector) * 512, block, 512);
        // Makes the compiler treat the stores into the mapping as observed, so they cannot be
        // dropped or merged across iterations.
        benchmark::ClobberMemory();
        sector = (sector + 97) % kBlocks;
    }
    ::munmap(map, kImageBytes);
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyBlockIntoMmap);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob::hob_initialize("bench", hob::hob_simcontroller::instance());
    auto* map = static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping());
    map->releaseKernel();
    // The components need the simulation context, so the world is built only after the framework
    // has been initialised.
    g_world = new World(hob::hob_get_simulation_context());
    g_initiator = new bench_rig::Initiator("initiator");
    auto* target = new bench_rig::OneRegisterTarget("target", 0x5A5A5A5A);
    g_initiator->socket.bind(target->socket);
    // Running for zero time completes elaboration, which fixes the socket binding made above. The
    // benchmarks then call b_transport directly, outside any SystemC process.
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The World destructor is what removes the two image files, so it has to run after the last
    // benchmark that opens them.
    delete g_world;
    return 0;
}

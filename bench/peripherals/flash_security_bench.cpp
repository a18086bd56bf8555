// In one run, each beside its peer: a 4-byte read of a NOR flash block in read-array state
// beside the same read of RAM through the same bus types, both pages holding data (a mapper deciding once per page, then a
// bus slave's memory); an allowed read through a filter unit of the address space controller
// after its first decision beside the same read without it; loading a 64 MiB gzip image into a
// flash beside gzread of the file into a buffer.
#include "bus/mapper/mapper_factories.h"
#include "bus/master/bus_master.h"
#include "bus/master/transaction_generator.h"
#include "bus/slave/bus_slave.h"
#include "peripherals/flash/flash_loader.h"
#include "peripherals/flash/nor_flash.h"
#include "peripherals/security/address_space_controller.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// The SystemC library asks for sc_main; the kernel is not started here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using Flash = IntelStrataFlashJ3_NS::IntelStrataFlashJ3;

// A master with a transaction generator, connected to a bus port.
struct Master
{
    std::unique_ptr<pv::BusMasterImpl> master;
    pv::TransactionMasterControl control;
    std::unique_ptr<pv::TransactionGenerator> generator;
    Master(mn::Port& target, const std::string& name) : master(new pv::BusMasterImpl(name, nullptr))
    {
        master->pvbus_m.connect(&target);
        control.connect(master->findPort("control"));
        generator.reset(control.createTransactionGenerator());
    }
};

void quiet(void*, const std::string&, int) {}

struct Routing
{
    uint32_t remap(pv::RemapRequest& r)
    {
        r.addRemapDecisionGroup(&group);
        return 0;
    }
    pv::RemapDecisionGroup group;
};

struct World
{
    Flash flash{"bench:flash", nullptr, {{"size", "0x4000000"}}};
    Master toFlash{flash.pvbus, "bench.flash_master"};

    std::unique_ptr<mn::Component> mapper;
    pv::PVBusMapperControl mapperControl;
    Routing routing;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench:ram", nullptr, 0, 6)};
    std::unique_ptr<Master> toRamViaMapper;

    Gatek_4 gatek{"bench:gatek", nullptr,
                  {{"rst_gate_keeper", "0xF"}, {"rst_region_attributes_0", "0xC000000F"}}};
    std::unique_ptr<pv::BusSlave> protectedRam{pv::BusSlave::create("bench:protected", nullptr, 0, 6)};
    std::unique_ptr<Master> throughFilter;
    std::unique_ptr<Master> direct;

    World()
    {
        flash.controlPort().message.bindFunction(nullptr, &quiet);
        flash.controlPort().init();
        mn::ComponentFactory* f = pv::PVBusMapper_GetFactory();
        mapper.reset(static_cast<mn::Component*>(f->instantiate("bench:mapper", nullptr, mn::Params())));
        f->release();
        mapper->findPort("control")->connect(&mapperControl);
        mapperControl.remap.bindBehaviour<&Routing::remap>(&routing);
        mapper->findPortIndexed("pvbus_m", 0)->connect(&ram->pvbus_s);
        ram->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        toRamViaMapper.reset(new Master(*mapper->findPort("pvbus_s"), "bench.ram_master"));

        gatek.controlPort().message.bindFunction(nullptr, &quiet);
        protectedRam->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        gatek.filter_pvbus_m[0].connect(&protectedRam->pvbus_s);
        gatek.controlPort().init();
        gatek.controlPort().reset(0);
        throughFilter.reset(new Master(gatek.filter_pvbus_s[0], "bench.filter_master"));
        direct.reset(new Master(protectedRam->pvbus_s, "bench.direct_master"));

        // The pages read hold data, as a loaded image does: never-written pages answer with a
        // fill pattern instead of from memory.
        std::vector<uint64_t> bytes(0x1000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        flash.writeStorage(0x40000, bytes.size(), bytes.data());
        for (uint32_t a = 0; a < 0x1000; a += 4) {
            toRamViaMapper->generator->write32(0x40000 + a, &a);
            direct->generator->write32(0x1000 + a, &a);
        }
    }
};

World& world()
{
    static World* w = new World(); // lives to exit
    return *w;
}

// Words inside one page: the route is decided once for the page.
constexpr uint64_t kWordMask = 0xFFC;

void read4(benchmark::State& state, pv::TransactionGenerator* g, uint64_t base)
{
    uint32_t data = 0;
    uint64_t a = 0;
    for (auto _ : state) {
        g->read32(base + (a & kWordMask), &data);
        a += 4;
        benchmark::DoNotOptimize(data);
    }
}

void BM_FlashReadArray4(benchmark::State& state) { read4(state, world().toFlash.generator.get(), 0x40000); }
void BM_RamThroughMapper4(benchmark::State& state) { read4(state, world().toRamViaMapper->generator.get(), 0x40000); }
void BM_ReadThroughFilterUnit4(benchmark::State& state)
{
    read4(state, world().throughFilter->generator.get(), 0x1000);
}
void BM_ReadWithoutFilterUnit4(benchmark::State& state) { read4(state, world().direct->generator.get(), 0x1000); }

BENCHMARK(BM_FlashReadArray4);
BENCHMARK(BM_RamThroughMapper4);
BENCHMARK(BM_ReadThroughFilterUnit4);
BENCHMARK(BM_ReadWithoutFilterUnit4);

// ---------------------------------------------------------------- images

const uint64_t kImageBytes = 64ull << 20;

// A 64 MiB image that compresses about three to one, written once.
const std::string& imagePath()
{
    static const std::string path = [] {
        const std::string p = "/tmp/kt_bench_flash_" + std::to_string(getpid()) + ".gz";
        std::mt19937 rng(1);
        std::vector<uint8_t> chunk(1 << 20);
        gzFile g = gzopen(p.c_str(), "wb");
        for (uint64_t done = 0; done < kImageBytes; done += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); i += 4) {
                const uint32_t r = rng();
                const uint32_t w = (r & 3) == 0 ? r : 0x01000000u * (r >> 30) + 0x00123400u;
                std::memcpy(&chunk[i], &w, 4);
            }
            gzwrite(g, chunk.data(), static_cast<unsigned>(chunk.size()));
        }
        gzclose(g);
        std::atexit([] { unlink(imagePath().c_str()); });
        return p;
    }();
    return path;
}

void BM_LoadGzipImage64MiB(benchmark::State& state)
{
    const std::string& path = imagePath();
    Flash flash("bench:image_flash", nullptr, {{"size", "0x4000000"}});
    flash.controlPort().init();
    FlashLoaderImpl loader("bench:loader", nullptr, {{"fname", path}});
    loader.controlPort().message.bindFunction(nullptr, &quiet);
    loader.flash_device[0].connect(&flash.flashloader);
    for (auto _ : state)
        benchmark::DoNotOptimize(loader.load());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}

void BM_GzreadImage64MiB(benchmark::State& state)
{
    const std::string& path = imagePath();
    std::vector<uint8_t> buffer(kImageBytes);
    for (auto _ : state) {
        gzFile g = gzopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(gzread(g, buffer.data(), static_cast<unsigned>(buffer.size())));
        gzclose(g);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}

BENCHMARK(BM_LoadGzipImage64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GzreadImage64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();

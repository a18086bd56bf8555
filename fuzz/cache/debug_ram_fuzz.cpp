// A debugger's reads and writes of a cache's lines through "debug_ram", with any filter, index,
// address and buffer size, on an engine re-sized to any geometry the maintenance port accepts: no
// access outside the RAM, a filter that selects nothing zeroes the caller's buffer, a poke past the
// entries writes nothing, and a poked line reads back as written.
#include "cache/engine/cache_maintenance_port.h"
#include "cache/engine/gcache.h"
#include "cache/interconnect/lattice_interconnect.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct reader_t
{
    const uint8_t* data;
    size_t size;
    uint32_t next(uint32_t bytes)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < bytes && size != 0; ++i, ++data, --size)
            v |= uint32_t(*data) << (8 * i);
        return v;
    }
};

struct bench_t
{
    bench_t()
    {
        LatticeInterconnect::construction_values_t v;
        v.cache_line_length_in_bytes = 64;
        ic.reset(LatticeInterconnect_create("fuzz.ic", nullptr, v, 8, 8));
        ram.connect(ic->findPort("debug_ram"));
        maintenance.connect(ic->findPort("maintenance"));
    }
    std::unique_ptr<LatticeInterconnect::Cache> ic;
    pv::PVCache_DebugRamPort ram;
    pv::PVCacheMaintenance maintenance;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bench_t bench;
    reader_t in{data, size};
    // Line lengths 8-256 and small geometries keep each run quick; refused ones keep the old size.
    const uint32_t line = 1u << (in.next(1) % 9);
    const uint32_t sets = in.next(1) % 9, ways = in.next(1) % 6;
    bench.maintenance.cacheSizeOverride(line, sets, ways);
    pv::PVCache_DebugConfig config;
    bench.ram.getConfig(config);
    const uint32_t entries = bench.ic->engine().ram().entries();
    if (config.entries != int32_t(entries))
        std::abort();
    while (in.size != 0) {
        pv::PVCache_DebugFilter f;
        f.kind = int32_t(in.next(1) % 4);
        f.first = in.next(1) % 2 ? in.next(4) : in.next(1);
        f.second = in.next(1);
        f.address = uint64_t(in.next(4)) << (in.next(1) % 32);
        std::vector<uint8_t> bytes(in.next(2) % 512, 0xEE), tags(bytes.size() / 16 + 1, 0xEE);
        pv::PVCache_DebugLine l;
        l.buffer_length = uint32_t(bytes.size());
        l.data = bytes.data();
        l.metadata = tags.data();
        l.accept_short_copy = in.next(1) & 1;
        if (in.next(1) & 1) {
            l.valid = true;
            l.shareability = in.next(1);
            l.space = uint8_t(in.next(1));
            l.address = uint64_t(in.next(4)) << 6;
            l.metadata_valid = true;
            const bool poked = bench.ram.pokeLine(f, l);
            if (f.kind == pv::PVCache_DebugFilter::ByIndex && f.first >= entries && poked)
                std::abort();
            if (poked && f.kind == pv::PVCache_DebugFilter::ByIndex) {
                std::vector<uint8_t> back(bytes.size(), 0);
                pv::PVCache_DebugLine r;
                r.buffer_length = uint32_t(back.size());
                r.data = back.data();
                r.accept_short_copy = true;
                if (!bench.ram.peekLine(f, r) || !r.valid || r.space != (l.space & 7u))
                    std::abort();
                const uint32_t n = std::min<uint32_t>(uint32_t(bytes.size()), bench.ic->engine().geometry().line_length);
                if (n != 0 && std::memcmp(back.data(), bytes.data(), n) != 0)
                    std::abort();
            }
        } else if (!bench.ram.peekLine(f, l)) {
            for (uint8_t b : bytes)
                if (b != 0)
                    std::abort();
        }
    }
    return 0;
}

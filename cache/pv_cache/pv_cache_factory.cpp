/*
 * Describes the two cache components to the framework and builds them. Two record tables hold the
 * names, parameters, limits and defaults, and the wide table is derived from the narrow one. On
 * construction, the parameter map is read into a plain argument struct, the geometry and settings
 * are checked, and then the storing or the zero-size cache is created. Factories and direct
 * callers meet in one creation function, so each refusal reaches them as the same exception type.
 */
#include "cache/pv_cache/pv_cache.h"

#include "framework/records/zumo_types.h"

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace PVCache {

namespace {

using rezoza::ZumoParameterInfo_t;
// All 64 bits set, which as a signed value is -1; the parameter records hold the full unsigned
// range in this form.
constexpr int64_t kAll64 = int64_t(0xFFFFFFFFFFFFFFFFull);
// Stays positive in 64 bits (4294967295), unlike the 64-bit constant above.
constexpr int64_t kAll32 = 0xFFFFFFFFll;
// More line storage than a host can hold (the engine refuses the same).
constexpr uint64_t kMostLineStorage = uint64_t(1) << 40;

constexpr const char* kReentrancyText =
    "Must be one of: on/off/cacheglobal/env: 'on': hazard checking per cache line (normal mode), 'off': no hazard "
    "checking (use only for single master systems), 'cacheglobal': hazard checking globally for cache (not per "
    "cache line, testing feature, provokes more hazards than necessary), 'env' (or empty string): take value from "
    "KY_REENTRANCY_SUPPORT env var, if this is not set use 'on', default is 'env'";
// Shared by parameters 21 and 22, because the two bitmaps only make sense when set together across
// a group of caches.
constexpr const char* kDomainBoundaryText =
    "If there are a set of caches that treat non-shared as shared then all of those caches should have "
    "bitmap_of_upstream_ports_that_treat_non_shared_as_shared set and those caches that represent the boundary of "
    "where shared should be converted back to non-shared should have "
    "bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared set for the appropriate "
    "downstream ports.";

// The entry points at the target and parameter array of the same object, so a copied or moved
// instance would still refer to the original's records. Keep it at one fixed address.
struct tables_t
{
    rezoza::ZumoTargetInfo_t target{0, "PVCache", "", kVersion, "PV Cache", "Bus", kParameterCount, false, 0, "",
                                    0, "", false};
    // The defaults for sets, ways, line length and the snoop-channel map are repeated in
    // construction_args_t and read_construction_args, which do not consult this table; change them
    // together. Adding a row also means raising kParameterCount, or the initializer no longer fits
    // the array.
    ZumoParameterInfo_t parameters[kParameterCount] = {
        {1, "number_of_sets", rezoza::ZUMO_PARAM_INT, "Number of sets", 0, 1, kAll32, 2, ""},
        {2, "number_of_ways", rezoza::ZUMO_PARAM_INT, "Number of ways", 0, 1, kAll32, 2, ""},
        {3, "cache_line_length_in_bytes", rezoza::ZUMO_PARAM_INT, "Number of bytes in a cache line", 0, 16, kAll32,
         16, ""},
        {4, "allow_prefetch_responses", rezoza::ZUMO_PARAM_BOOL, "Allow prefetch responses.", 0, 0, 1, 1, ""},
        {5, "cache_state_modelled", rezoza::ZUMO_PARAM_BOOL, "Model the cache state.", 1, 0, 1, 1, ""},
        {6, "ignore_local_dvm_messages", rezoza::ZUMO_PARAM_BOOL, "Ignore local DVM messages passed to us.", 0, 0, 1,
         0, ""},
        {7, "percent_of_stexes_to_fail", rezoza::ZUMO_PARAM_INT,
         "The percent of store-exclusives to fail, even if they might have passed.", 0, 0, 99, 0, ""},
        {8, "bitmap_of_downstream_ports_with_a_snoop_channel", rezoza::ZUMO_PARAM_INT,
         "Bitmap of which downstream ports have a snoop channel.  Thus ACE-Lite ports do not have a snoop channel, "
         "neither do I-side caches.",
         0, 0, kAll32, kAll32, ""},
        {9, "reentrancy_support", rezoza::ZUMO_PARAM_STRING, kReentrancyText, 0, 0, 0, 0, "env"},
        {10, "number_of_phantom_entries", rezoza::ZUMO_PARAM_INT,
         "Number of phantom entries in the cache. Phantom entries are used by certain cache operations to hold "
         "temporary data. Usually this should be left at the default value which is safe for all systems "
         "containing up to 32 masters.",
         0, 1, kAll32, 32, ""},
        {11, "read_latency", rezoza::ZUMO_PARAM_INT,
         "Timing annotation latency for read accesses given in ticks per byte accessed. This is only used when "
         "cache_state_modelled=true",
         0, 0, kAll64, 0, ""},
        {12, "write_latency", rezoza::ZUMO_PARAM_INT,
         "Timing annotation latency for write accesses given in ticks per byte accessed. This is only used when "
         "cache_state_modelled=true",
         0, 0, kAll64, 0, ""},
        {13, "snoop_data_transfer_latency", rezoza::ZUMO_PARAM_INT,
         "Timing annotation latency for received snoop accesses that perform a data transfer given in ticks per "
         "byte accessed. This is only used when cache_state_modelled=true",
         0, 0, kAll64, 0, ""},
        {14, "snoop_issue_latency", rezoza::ZUMO_PARAM_INT,
         "Timing annotation latency for snoop accesses issued by this cache in total ticks. This is only used when "
         "cache_state_modelled=true",
         0, 0, kAll64, 0, ""},
        {15, "cache_maintenance_latency", rezoza::ZUMO_PARAM_INT,
         "Timing annotation latency for cache maintenance operations received by this cache in total ticks. This "
         "is only used when cache_state_modelled=true",
         0, 0, kAll64, 0, ""},
        {16, "read_access_latency", rezoza::ZUMO_PARAM_INT,
         "Timing annotation latency for read accesses given in ticks per access (based on the size of "
         "read_bus_width_in_bytes). If this parameter is non-zero, per-access latencies will be used instead of "
         "per-byte even if read_latency is set. This is only used when cache_state_modelled=true",
         0, 0, kAll64, 0, ""},
        {17, "write_access_latency", rezoza::ZUMO_PARAM_INT,
         "Timing annotation latency for write accesses given in ticks per access (based on the size of "
         "write_bus_width_in_bytes). If this parameter is non-zero, per-access latencies will be used instead of "
         "per-byte even if write_latency is set. This is only used when cache_state_modelled=true",
         0, 0, kAll64, 0, ""},
        {18, "read_bus_width_in_bytes", rezoza::ZUMO_PARAM_INT,
         "Read bus width in bytes used to calculate per-access timing annotations", 0, 1, kAll32, 8, ""},
        {19, "write_bus_width_in_bytes", rezoza::ZUMO_PARAM_INT,
         "Write bus width in bytes used to calculate per-access timing annotations", 0, 1, kAll32, 8, ""},
        {20, "cmo_eviction_attributes_policy", rezoza::ZUMO_PARAM_INT,
         "When a Cache Maintenance Operation received Dirty data from a snoop request then it has to write it "
         "downstream.  This describes what attributes to use:-\n    0 -- use WriteThrough (recommended by Ulvo)\n"
         "    1 -- use model-only extensions to the snoop response to use the real attributes (not available in "
         "SystemC)\n    2 -- use WriteBack",
         0, 0, 2, 0, ""},
        {21, "bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared", rezoza::ZUMO_PARAM_INT,
         kDomainBoundaryText, 0, 0, kAll64, 0, ""},
        {22, "bitmap_of_upstream_ports_that_treat_non_shared_as_shared", rezoza::ZUMO_PARAM_INT, kDomainBoundaryText,
         0, 0, kAll64, 0, ""},
        {23, "no_distinction_between_ish_and_osh", rezoza::ZUMO_PARAM_BOOL,
         "Whether the cache treats the distinction between Inner-Shareability and Outer-Shareability as meaningful "
         "when matching attributes. Note that the Outer/Inner Shareability distinction is preserved on the bus",
         0, 0, 1, 0, ""},
    };
    mn::FactoryEntry entry{&target, kParameterCount, parameters, "", nullptr};
};

const tables_t& tables()
{
    // Created on the first call and never deleted, so the records outlive every static object that
    // may still refer to them at exit. Another file's static initializer that asks early also gets
    // a finished table.
    static const tables_t* t = new tables_t();
    return *t;
}
// Forces the build during static initialization instead of at the first request.
const tables_t& built_at_start = tables();

// The wide variant: the same records, the snoop-channel map 64 bits wide.
struct tables64_t
{
    tables64_t()
    {
        // Going through the function rather than a global guarantees that the narrow records exist
        // before they are copied.
        const tables_t& narrow = tables();
        for (const ZumoParameterInfo_t& p : narrow.parameters) {
            parameters.push_back(p);
            // The row is found by its name, so renaming it in the narrow table without changing
            // this string would leave the wide variant with a 32-bit limit and default.
            if (std::string(p.name) == "bitmap_of_downstream_ports_with_a_snoop_channel") {
                parameters.back().maxValue = kAll64;
                parameters.back().defaultValue = kAll64;
            }
        }
        target = narrow.target;
        // The names are arrays inside the record, so they are overwritten in the copy after the
        // whole target is taken over; snprintf cuts a longer text to the array's size.
        std::snprintf(target.targetName, sizeof target.targetName, "%s", "PVCache64");
        std::snprintf(target.description, sizeof target.description, "%s", "PV Cache 64");
        target.numberOfParameters = uint32_t(parameters.size());
        // Taken only after the last push_back, since growing the vector may move its elements and
        // leave an earlier data() pointer dangling.
        entry = mn::FactoryEntry{&target, uint32_t(parameters.size()), parameters.data(), narrow.entry.instancePath,
                                 nullptr};
    }
    std::vector<ZumoParameterInfo_t> parameters;
    rezoza::ZumoTargetInfo_t target{};
    mn::FactoryEntry entry{};
};

} // namespace

const mn::FactoryEntry& factory_entry() { return tables().entry; }

const mn::FactoryEntry& factory64_entry()
{
    // Held on the heap and built once, so the entry keeps its address for later callers; unlike
    // the narrow tables, it is freed during static destruction.
    static const std::unique_ptr<tables64_t> t(new tables64_t());
    return t->entry;
}

// Each variable gets its default before the lookup, and a parameter absent from the map leaves
// that default in place. Nothing is validated here; check_construction does that afterwards.
construction_args_t read_construction_args(const mn::Params& params, bool wide)
{
    construction_args_t a;
    mn::ParameterLookup(params, "number_of_sets").getU32(a.sets);
    mn::ParameterLookup(params, "number_of_ways").getU32(a.ways);
    // A map without the entry gets the smallest line the cache can hold.
    a.line_length = 16;
    mn::ParameterLookup(params, "cache_line_length_in_bytes").getU32(a.line_length);
    mn::ParameterLookup(params, "cache_state_modelled").getBool(a.cache_state_modelled);
    mn::ParameterLookup(params, "ignore_local_dvm_messages").getBool(a.ignore_local_dvm_messages);
    if (wide) {
        uint64_t map = ~uint64_t(0);
        mn::ParameterLookup(params, "bitmap_of_downstream_ports_with_a_snoop_channel").getU64(map);
        // Bit i marks downstream port i: a map of 0x5 marks ports 0 and 2. Bits 64 to 511 of the
        // set stay clear.
        for (uint32_t i = 0; i < 64; ++i)
            a.snoop_channel_ports[i] = ((map >> i) & 1u) != 0;
        a.upstream_ports = 64;
        a.downstream_ports = 16;
    } else {
        uint32_t map = 0xFFFFFFFFu;
        mn::ParameterLookup(params, "bitmap_of_downstream_ports_with_a_snoop_channel").getU32(map);
        // Only 32 ports can be named by this map, so ports 32 to 47 stay unmarked even with the
        // all-ones default.
        for (uint32_t i = 0; i < 32; ++i)
            a.snoop_channel_ports[i] = ((map >> i) & 1u) != 0;
        a.upstream_ports = 48;
        a.downstream_ports = 48;
    }
    return a;
}

std::string check_construction(const construction_args_t& args, const mn::Params& params)
{
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass for a request
    // for the zero-size cache. A true product of 0 is accepted here.
    const uint64_t entries = uint64_t(args.sets) * args.ways;
    if (entries > 0xFFFFFFFFull)
        return "number_of_sets x number_of_ways: " + std::to_string(args.sets) + " x " + std::to_string(args.ways) +
               " entries do not fit a 32-bit entry count";
    const uint32_t l = args.line_length;
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is 32 and is
    // refused. The range test also catches 0, which the bit test alone would let through.
    if (l < 16 || l > 2048 || (l & (l - 1)) != 0)
        return "cache_line_length_in_bytes: " + std::to_string(l) + " is not a power of two from 16 to 2048";
    uint32_t phantoms = 32;
    mn::ParameterLookup phantomLookup(params, "number_of_phantom_entries");
    // Zero is refused only when the map supplies it; without the entry, the count of 32 set above
    // goes into the size check below.
    if (phantomLookup.getU32(phantoms) && phantoms == 0)
        return "number_of_phantom_entries: 0 (at least one is needed to serve snooping requests)";
    // Phantom entries count as full lines. With 65536 sets, 16384 ways and 1024-byte lines, the
    // entries alone make exactly 2^40 bytes, and the 32 phantoms push the total over the limit.
    // The product cannot overflow, as both counts are below 2^32 and the line is at most 2048
    // bytes.
    if ((entries + phantoms) * l > kMostLineStorage)
        return "number_of_sets x number_of_ways: " + std::to_string(args.sets) + " x " + std::to_string(args.ways) +
               " entries of " + std::to_string(l) + " bytes cannot be allocated";
    int64_t percent = 0;
    // Read as signed so that a negative setting is seen and reported as given, not as a huge
    // unsigned number.
    if (mn::ParameterLookup(params, "percent_of_stexes_to_fail").getS64(percent) && (percent < 0 || percent > 99))
        return "percent_of_stexes_to_fail: " + std::to_string(percent) + " is outside 0 to 99";
    return "";
}

// The caller owns the returned cache. Bad settings and failed allocation both surface as
// std::invalid_argument, with the instance name in front of the message.
pv::CacheBaseCore* create_cache(const std::string& instanceName, const std::string& typeName,
                                mn::SimulationContext* context, const construction_args_t& args,
                                const mn::Params& params, pv::CacheBase_Zumo** debugAdapter)
{
    // Runs before anything is allocated, so a refused geometry costs nothing and the code below
    // can rely on the checked ranges.
    const std::string error = check_construction(args, params);
    if (!error.empty())
        throw std::invalid_argument(instanceName + ": " + error);
    const mn::FactoryEntry* entry = &factory_entry();
    try {
        if (uint64_t(args.sets) * args.ways != 0) {
            // Owned by the smart pointer until release(), so an exception in the remaining setup
            // destroys the half-configured cache.
            std::unique_ptr<StorageCache> c(new StorageCache(instanceName, typeName, context, args, params, entry));
            int64_t percent = 0;
            mn::ParameterLookup(params, "percent_of_stexes_to_fail").getS64(percent);
            // The check above has limited the percentage to 0 to 99, so the cast keeps its value.
            c->set_stex_fail_percent(uint32_t(percent));
            // Written only on this path; for a zero-size cache the caller's pointer keeps whatever
            // it held before.
            if (debugAdapter != nullptr)
                *debugAdapter = &c->debug_adapter();
            return c.release();
        }
        // Zero in either dimension ends here, so 0 sets x 4 ways also becomes 1 x 1. Line length,
        // ports and the other settings carry over from the caller's arguments.
        construction_args_t one = args;
        one.sets = 1;
        one.ways = 1;
        return new ZeroSizeCache(instanceName, typeName, context, one, params, entry);
    } catch (const std::bad_alloc&) {
        // A size under the fixed limit can still exceed what the host has; the message quotes the
        // caller's own figures, not the replaced 1 x 1.
        throw std::invalid_argument(instanceName + ": number_of_sets x number_of_ways: " + std::to_string(args.sets) +
                                    " x " + std::to_string(args.ways) + " entries of " +
                                    std::to_string(args.line_length) + " bytes cannot be allocated");
    }
}

pv::CacheBaseCore* make_cache(const std::string& instanceName, mn::SimulationContext* context,
                              const construction_args_t& args, const mn::Params& params,
                              pv::CacheBase_Zumo** debugAdapter)
{
    // Computed before create_cache has checked the arguments, hence the same 64-bit widening; an
    // oversized product counts as nonzero here and is refused in the call below.
    const bool lines = uint64_t(args.sets) * args.ways != 0;
    return create_cache(instanceName, "PVCache", context, args, params, lines ? debugAdapter : nullptr);
}

mn::ComponentBase* Factory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                        const mn::Params& params)
{
    // The map is used twice: once for the arguments fixed before construction, and again in full
    // for the checks and the cache itself. Exceptions pass on to the framework.
    return create_cache(instanceName, "PVCache", context, read_construction_args(params, false), params);
}

mn::ComponentBase* Factory64::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                          const mn::Params& params)
{
    // The true argument selects the 64-bit snoop-channel map and the 64 upstream and 16 downstream
    // ports.
    return create_cache(instanceName, "PVCache64", context, read_construction_args(params, true), params);
}

} // namespace PVCache

// Each call makes a new factory, and a failed allocation of the object gives null instead of an
// exception.
mn::ComponentFactory* PVCache_GetFactory() { return new (std::nothrow) PVCache::Factory(); }
// Constructing the first wide factory also builds the wide tables, unless factory64_entry was
// called earlier.
mn::ComponentFactory* PVCache64_GetFactory() { return new (std::nothrow) PVCache::Factory64(); }

// Builds a small system from the component factories (bus masters, a processor-side cache "l1",
// memory "mem") and runs seeded traffic through it, every read's bytes, every far atomic's old
// value and the final memory image checked against a flat model of memory.
//
//   cache_system [INST.PARAM=VALUE ...]
//
// l1.type=PVCache|PVCache64 picks the factory; any other l1.PARAM is a parameter of that factory's
// table, and l1.supports_wt=true (a setting the table does not list) lets it cache write-through memory. run.interconnect=1 puts an interconnect "ic" between the cache and memory, ic.PARAM being a
// parameter of its factory's table. mem.PARAM goes to the memory's factory (size, read_latency, write_latency,
// max_access_width); memory performs the far atomics that reach it. run.PARAM sets the run:
//   seed, requests       the traffic (default 1, 400)
//   kinds                bit mask of what is drawn: 1 reads, 2 writes, 4 far atomics, 8 debug
//                        reads and writes, 16 resets mid-run, 32 exclusive-load / store-exclusive
//                        increments, 64 maintenance by address, set/way and all (default 31)
//   types                bit mask of the memory types drawn: 1 write-back cacheable, 2 non-cacheable,
//                        4 device, 8 write-back read-allocate only, 16 write-back write-allocate
//                        only, 32 write-through (default 7)
//   masters              masters making the reads, writes and increments, on upstream ports 0 up
//                        (default 1); the far atomics come from one more
//   refused              1: memory refuses every access from the last whole 4 KiB page of the window
//                        (which must hold one) to its own end, and those accesses must fail and
//                        change nothing (default 0)
//   check                every this many requests, each line the cache holds is checked against the
//                        model (and memory, when clean); 0 never (default 50)
//   latency              1: each read and write taken into a storing cache must carry the charge
//                        of its line pieces by the cache's latency settings, and the rest none
//                        (memory's own latencies must then be 0) (default 0)
//   enabled              sides the cache serves: both, secure, nonsecure, none (default both)
//   base, span           the window of memory the traffic touches (default 0x4000, 0x2000)
//   broadcastinner, broadcastouter, broadcastcachemaint, broadcastatomic_ncdv
//                        the cache's broadcast inputs, 0 or 1 (default 1)
//   log                  1 prints each request before it is made (default 0)
//   system               a, b, c or d: one of the coherent systems of coherent_system.cpp instead,
//                        its caches' parameters as cc.PARAM (every small cache) and l2.PARAM (the
//                        shared one of system b); run.zero picks the cache that holds no line;
//                        seed, requests, base, span and log as above; run.c0_line the line length of
//                        c0 in systems b and d (default 64; a shorter one ends the run before it
//                        begins unless l2 or c0 holds no line); run.clash=1 has every other agent use the
//                        window's first page as outer shareable while the rest use it as inner
//                        shareable, that page left out of the checks (default 0); run.threads=1
//                        puts every agent on its own SystemC thread over a memory that waits up to
//                        run.wait ns per access (default 20), reads then checked as linearisable;
//                        run.fault=N (with threads) spoils a bit of every N-th write to memory
//                        (default 0: none), to see a failure and its shrinking; run.hot the
//                        bytes at the start of each page the traffic touches (default 1024);
//                        run.untagged=1 leaves some pages without tags, where every tag
//                        operation must be refused (default 0); run.pages=mixed or a comma list
//                        of memory types the pages draw from; run.counters=1 adds counters that
//                        far-atomic adds and exclusive pairs increment (2: exclusive pairs alone); run.monitor=1 a global
//                        exclusive monitor in front of memory; run.grants=1 lets memory's
//                        direct-access grants reach the caches (the tags then kept by a store
//                        that passes them, and with threads the waiting path passes them too), so
//                        caches fill lines from them (default 0); run.seeds=N runs N seeds from
//                        run.seed on and names the first that fails
// With a cache that holds lines each line keeps one memory type and security side, as a program's
// mapping would, and the cache is cleaned before each reset and at the end. Prints "agrees" and
// exits 0, or the first disagreement and exits 1; exits 2, naming the argument, for one it refuses
// or a system that cannot be built.
#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/interconnect/lattice_factory.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "cache/engine/cache_maintenance_port.h"
#include "cache/pv_cache/pv_cache.h"
#include "coherent_system.h"
#include "framework/connect/signal_port.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/factory_made.h"

#include <systemc>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNonSecure = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t kDebug = pv::MemoryAttributes::kDebug;

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

// The arguments split by instance; false with a reason for one that is not INST.PARAM=VALUE or
// names an instance the system does not have.
struct arguments_t
{
    std::map<std::string, mn::Params> by_instance{{"l1", {}}, {"ic", {}}, {"mem", {}}, {"run", {}}, {"cc", {}}, {"l2", {}}};

    bool parse(int argc, char** argv, std::string& error)
    {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            const size_t dot = a.find('.'), eq = a.find('=');
            if (dot == std::string::npos || eq == std::string::npos || dot == 0 || eq < dot + 2)
                return error = "'" + a + "' is not INST.PARAM=VALUE", false;
            const std::string instance = a.substr(0, dot);
            auto it = by_instance.find(instance);
            if (it == by_instance.end())
                return error = "'" + a + "': no instance '" + instance + "' (l1, ic, mem, run, cc, l2)", false;
            it->second[a.substr(dot + 1, eq - dot - 1)] = a.substr(eq + 1);
        }
        return true;
    }
};

// A number from the run's settings; false with a reason for one that is not a number or is
// outside [low, high].
bool run_number(const mn::Params& run, const char* name, uint64_t low, uint64_t high, uint64_t& out,
                std::string& error)
{
    auto it = run.find(name);
    if (it == run.end())
        return true;
    const std::string& text = it->second;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v < low || v > high)
        return error = std::string("run.") + name + "=" + text + " is not a number in [" + std::to_string(low) +
                       ", " + std::to_string(high) + "]",
               false;
    out = v;
    return true;
}

// Far atomics on little-endian memory as the rules of each code say; the model's own code.
void model_far_atomic(uint8_t code, const uint8_t* operand, uint32_t size, uint8_t* memory)
{
    if (code == far_atomic::atomic_compare_and_swap) {
        if (std::memcmp(memory, operand, size) == 0)
            std::memcpy(memory, operand + size, size);
        return;
    }
    if (code == far_atomic::atomic_swap || code == far_atomic::atomic_bit_clear || code == far_atomic::atomic_bit_set ||
        code == far_atomic::atomic_exclusive_or) {
        for (uint32_t i = 0; i < size; ++i) {
            const uint8_t o = operand[i];
            uint8_t& m = memory[i];
            m = code == far_atomic::atomic_swap ? o
                : code == far_atomic::atomic_bit_clear ? uint8_t(m & ~o)
                : code == far_atomic::atomic_bit_set ? uint8_t(m | o)
                                                      : uint8_t(m ^ o);
        }
        return;
    }
    // Codes on numbers of at most 8 bytes.
    uint64_t m = 0, o = 0;
    std::memcpy(&m, memory, size);
    std::memcpy(&o, operand, size);
    const uint32_t bits = size * 8;
    const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    auto as_signed = [&](uint64_t v) { return bits == 64 ? int64_t(v) : int64_t(v << (64 - bits)) >> (64 - bits); };
    uint64_t r = m;
    switch (code) {
    case far_atomic::atomic_add: r = (m + o) & mask; break;
    case far_atomic::atomic_signed_max: r = as_signed(m) >= as_signed(o) ? m : o; break;
    case far_atomic::atomic_signed_min: r = as_signed(m) <= as_signed(o) ? m : o; break;
    case far_atomic::atomic_unsigned_max: r = m >= o ? m : o; break;
    case far_atomic::atomic_unsigned_min: r = m <= o ? m : o; break;
    default: break;
    }
    std::memcpy(memory, &r, size);
}

std::string hex(const uint8_t* p, uint32_t n)
{
    std::ostringstream o;
    o << std::hex;
    for (uint32_t i = 0; i < n; ++i)
        o << (p[i] < 16 ? "0" : "") << unsigned(p[i]);
    return o.str();
}

// Throws, naming the instance, for a parameter the factory's table does not have.
void check_parameters(const char* instance, const char* type, const mn::FactoryEntry& entry, const mn::Params& params)
{
    for (const auto& p : params) {
        bool known = p.first == "supports_wt";
        for (uint32_t i = 0; i < entry.parameterCount && !known; ++i)
            known = p.first == entry.parameterInfos[i].name;
        if (!known)
            throw std::runtime_error(std::string(instance) + "." + p.first + ": " + type + " has no such parameter");
    }
}


class cache_system_t
{
public:
    // Builds the system; throws std::runtime_error naming what it refuses.
    explicit cache_system_t(const arguments_t& args)
    {
        const mn::Params& l1 = args.by_instance.at("l1");
        mn::Params cacheParams = l1;
        std::string type = "PVCache";
        if (auto t = cacheParams.find("type"); t != cacheParams.end()) {
            type = t->second;
            cacheParams.erase(t);
        }
        if (type != "PVCache" && type != "PVCache64")
            throw std::runtime_error("l1.type=" + type + " is neither PVCache nor PVCache64");
        check_parameters("l1", type.c_str(),
                         type == "PVCache" ? PVCache::factory_entry() : PVCache::factory64_entry(), cacheParams);
        cache_ = cache_test::factoryMade<pv::CacheBaseCore>(
            type == "PVCache" ? PVCache_GetFactory() : PVCache64_GetFactory(), "top.l1", cacheParams);

        const mn::Params& run = args.by_instance.at("run");
        const mn::Params& icParams = args.by_instance.at("ic");
        const auto wanted = run.find("interconnect");
        if (wanted != run.end() && wanted->second != "0" && wanted->second != "1")
            throw std::runtime_error("run.interconnect=" + wanted->second + " is neither 0 nor 1");
        const bool withInterconnect = wanted != run.end() && wanted->second == "1";
        if (!withInterconnect && !icParams.empty())
            throw std::runtime_error("ic." + icParams.begin()->first + ": no interconnect without run.interconnect=1");
        if (withInterconnect) {
            check_parameters("ic", "LatticeInterconnect", LatticeInterconnect::factory_entry(), icParams);
            interconnect_ = cache_test::factoryMade<mn::Component>(LatticeInterconnect_GetFactory(), "top.ic", icParams);
        }

        mn::Params memParams = {{"size", "0x100000"}};
        for (const auto& p : args.by_instance.at("mem"))
            memParams[p.first] = p.second;
        mn::ComponentFactory* m = pv::BusSlave_GetFactory();
        memory_.reset(static_cast<pv::BusSlave*>(m->instantiate("top.mem", nullptr, memParams)));
        m->release();
        if (!memory_ || memory_->size() == 0)
            throw std::runtime_error("mem: no memory of size " + memParams["size"]);
        memoryControl_.connect(memory_->findPort("control"));
        memoryControl_.setAccess(0, memory_->size() - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        // Memory performs the far atomics that reach it.
        pv::slave_config_t performsAtomics;
        performsAtomics.enableOption5();
        memory_->configure(&performsAtomics);
        if (interconnect_) {
            cache_->findPortIndexed("downstream", 0)->connect(interconnect_->findPortIndexed("upstream", 0));
            interconnect_->findPortIndexed("downstream", 0)->connect(memory_->findPort("pvbus_s"));
        } else {
            cache_->findPortIndexed("downstream", 0)->connect(memory_->findPort("pvbus_s"));
        }

        // Plain reads and writes from run.masters masters, far atomics from one more.
        uint64_t masters = 1;
        std::string error;
        if (!run_number(run, "masters", 1, kMasters, masters, error))
            throw std::runtime_error(error);
        for (uint32_t i = 0; i < masters; ++i) {
            masters_[i].initDefault(int32_t(i), "cpu" + std::to_string(i), &owner_, nullptr);
            masters_[i].connect(cache_->findPortIndexed("upstream", i));
        }
        mn::ComponentFactory* b = pv::BusMaster_GetFactory();
        atomics_.reset(static_cast<pv::BusMasterImpl*>(
            b->instantiate("top.cpu[" + std::to_string(masters) + "].pvbusmaster", nullptr, {})));
        b->release();
        atomics_->pvbus_m.connect(cache_->findPortIndexed("upstream", uint32_t(masters)));
        maintenance_.connect(cache_->findPort("maintenance"));
        masterCount_ = uint32_t(masters);

        cache_test::connectBroadcastInputs(*cache_, signals_, false);
        resetIn_.connect(cache_->findPort("reset_in"));
    }

    pv::CacheBaseCore& cache() { return *cache_; }
    pv::BusSlave& memory() { return *memory_; }
    pv::BusSlaveControl& memory_control() { return memoryControl_; }
    pv::PVCacheMaintenance& maintenance() { return maintenance_; }
    mn::Signal& input(size_t i) { return *signals_[i]; }
    mn::Signal& reset_in() { return resetIn_; }
    uint32_t masters() const { return masterCount_; }
    bool holds_lines() const { return dynamic_cast<const PVCache::StorageCache*>(cache_.get()) != nullptr; }

    // latency: in, the transaction's accumulated latency; out, after the access.
    pv::Tx_Result access(uint32_t master, bool write, uint32_t flags, uint64_t address, uint8_t* data, uint32_t bytes,
                         uint64_t* latency = nullptr)
    {
        pv::MemoryAttributes a;
        a.flags = flags;
        a.masterId = master;
        pv::access_head_t head;
        pv::transaction_context_t context;
        std::vector<uint8_t> responses(bytes, 0);
        context.data = data;
        context.beats = bytes;
        context.response = responses.data();
        context.log2BeatSize = 0;
        // Through the master's generator, which hands the context back for writes too.
        pv::RandomContextTransactionGenerator& g = *masters_[master].generator;
        const pv::Tx_Result r = write ? g.write(&a, &head, address, &context) : g.read(&a, &head, address, &context);
        if (latency != nullptr)
            *latency = context.userData;
        return r;
    }

    void far_atomic(far_atomic::far_atomic_request_t& request, uint32_t flags, uint64_t address)
    {
        pv::MemoryAttributes a;
        a.flags = flags;
        a.setPayloadKind(pv::PayloadFarAtomic);
        atomics_->channelMaster().userPayloadAccess(sizeof request, &request, a, address, nullptr, 0);
    }

    ~cache_system_t()
    {
        atomics_.reset();
        cache_.reset();
        interconnect_.reset();
        memory_.reset();
    }

private:
    std::unique_ptr<pv::CacheBaseCore> cache_;
    std::unique_ptr<mn::Component> interconnect_;
    std::unique_ptr<pv::BusSlave> memory_;
    pv::BusSlaveControl memoryControl_;
    static constexpr uint32_t kMasters = 4;
    Owner owner_;
    pv::pvbusmaster_t masters_[kMasters];
    uint32_t masterCount_ = 1;
    pv::PVCacheMaintenance maintenance_;
    std::unique_ptr<pv::BusMasterImpl> atomics_;
    std::vector<std::unique_ptr<mn::Signal>> signals_;
    mn::Signal resetIn_;
};

struct run_settings_t
{
    uint64_t seed = 1, requests = 400, kinds = 31, types = 7, base = 0x4000, span = 0x2000;
    uint64_t broadcast[4] = {1, 1, 1, 1};
    uint64_t log = 0, refused = 0, check = 50, latency = 0;
    bool secure = true, nonsecure = true;

    bool parse(const mn::Params& run, uint64_t memorySize, std::string& error)
    {
        for (const auto& p : run) {
            static const char* known[] = {"seed",           "requests",       "kinds",
                                          "base",           "span",           "enabled",
                                          "broadcastinner", "broadcastouter", "broadcastcachemaint",
                                          "broadcastatomic_ncdv", "log",            "interconnect",
                                          "types",          "masters",        "refused",
                                          "check",          "latency"};
            bool ok = false;
            for (const char* k : known)
                ok = ok || p.first == k;
            if (!ok)
                return error = "run." + p.first + ": no such setting", false;
        }
        const char* inputs[] = {"broadcastinner", "broadcastouter", "broadcastcachemaint", "broadcastatomic_ncdv"};
        if (!run_number(run, "seed", 0, ~0ull, seed, error) || !run_number(run, "requests", 0, 1000000, requests, error) ||
            !run_number(run, "kinds", 1, 127, kinds, error) || !run_number(run, "types", 1, 63, types, error) ||
            !run_number(run, "span", 128, memorySize, span, error) ||
            !run_number(run, "base", 0, memorySize - span, base, error) ||
            !run_number(run, "refused", 0, 1, refused, error) || !run_number(run, "check", 0, 1000000, check, error) ||
            !run_number(run, "latency", 0, 1, latency, error))
            return false;
        if (refused && ((base + span) & ~0xFFFull) < base + 0x1000) {
            std::ostringstream o;
            o << std::hex << "run.refused=1: the window 0x" << base << "+0x" << span << " holds no whole 4 KiB page";
            return error = o.str(), false;
        }
        if (span > memorySize || base > memorySize - span) {
            std::ostringstream o;
            o << std::hex << "the window 0x" << base << "+0x" << span << " is outside memory of 0x" << memorySize
              << " bytes";
            return error = o.str(), false;
        }
        for (size_t i = 0; i < 4; ++i)
            if (!run_number(run, inputs[i], 0, 1, broadcast[i], error))
                return false;
        if (!run_number(run, "log", 0, 1, log, error))
            return false;
        if (auto it = run.find("enabled"); it != run.end()) {
            const std::string& e = it->second;
            if (e != "both" && e != "secure" && e != "nonsecure" && e != "none")
                return error = "run.enabled=" + e + " is not both, secure, nonsecure or none", false;
            secure = e == "both" || e == "secure";
            nonsecure = e == "both" || e == "nonsecure";
        }
        return true;
    }
};

// The cache's charge for one read or write piece of `bytes` bytes: per bus transfer when that
// latency is set (nothing with a bus width of 0), else per byte.
uint64_t piece_charge(const cache::latency_record_t& l, bool write, uint64_t bytes)
{
    const uint64_t perAccess = l.get_latency(write ? cache::write_access_latency : cache::read_access_latency);
    const uint64_t width = write ? l.write_bus_width : l.read_bus_width;
    if (perAccess != 0)
        return width == 0 ? 0 : perAccess * ((bytes + width - 1) / width);
    return l.get_latency(write ? cache::write_latency : cache::read_latency) * bytes;
}

// Each line the cache holds of the window against the model: its bytes, and memory's when clean.
std::string check_lines(cache_system_t& s, const run_settings_t& r, const std::vector<uint8_t>& model)
{
    cache::gcache_engine& e = s.cache().engine();
    cache::TagAndDataRam& ram = e.ram();
    const uint64_t line = e.geometry().line_length;
    for (uint32_t i = 0; i < ram.real_entries(); ++i) {
        const cache::tag_entry_t& t = ram.tag(i);
        if (!t.valid())
            continue;
        const uint64_t address = t.tag & 0x00FFFFFFFFFFFFF0ull & ~(line - 1);
        if (address < r.base || address + line > r.base + r.span)
            continue;
        const uint8_t* expected = &model[address - r.base];
        std::ostringstream o;
        o << std::hex << "entry " << std::dec << i << std::hex << " holding 0x" << address;
        if (std::memcmp(ram.data(i), expected, line) != 0)
            return o.str() + ": " + hex(ram.data(i), uint32_t(line)) + ", model " + hex(expected, uint32_t(line));
        if ((t.tag & cache::kTagDirty) == 0)
            for (uint64_t b = 0; b < line; ++b)
                if (*s.memory().getWriteStorage(address + b, nullptr) != expected[b])
                    return o.str() + ": clean, but memory differs at +0x" + std::to_string(b);
    }
    return std::string();
}

// The traffic and its checks: the empty string when everything agreed, else the first
// disagreement.
std::string run_traffic(cache_system_t& s, const run_settings_t& r)
{
    std::mt19937_64 rng(r.seed);
    for (size_t i = 0; i < 4; ++i)
        s.input(i).setValue(r.broadcast[i] ? mn::Signal::Set : mn::Signal::Clear);
    s.cache().controlPort().reset(0);
    s.cache().setEnabled(r.secure, 0);
    s.cache().setEnabled(r.nonsecure, 1);
    const bool lines = s.holds_lines();
    const uint64_t lineLength = s.cache().engine().geometry().line_length;
    // Memory refuses the last whole 4 KiB page of the window (a page of one access mode).
    const uint64_t refusedFrom = r.refused ? ((r.base + r.span) & ~0xFFFull) - 0x1000 : ~0ull;
    auto touches_refused = [&](uint64_t address, uint64_t bytes) { return address + bytes > refusedFrom; };
    // Bytes on both sides of the refused boundary: the first part may land, the rest fails.
    auto straddles = [&](uint64_t address, uint64_t bytes) {
        return address < refusedFrom && address + bytes > refusedFrom;
    };

    std::vector<uint8_t> model(r.span);
    // Memory's storage comes in pages: one byte at a time, each through its own page.
    for (uint64_t i = 0; i < r.span; ++i)
        *s.memory().getWriteStorage(r.base + i, nullptr) = model[i] = uint8_t(rng());
    // Refused only once its bytes are in place: storage taken for them afterwards would change how
    // the block answers.
    if (r.refused)
        s.memory_control().setAccess(refusedFrom, s.memory().size() - 1, pv::ACCESSTYPE_READ_WRITE,
                                     pv::ACCESSMODE_ABORT);

    // Memory types drawn as run.types says; every request non-shareable. A cache that holds lines
    // sees each line under one type and security side; otherwise each request draws both.
    std::vector<uint32_t> types;
    const uint32_t codes[] = {0xFF, 0x22, 0x00, 0x77, 0xBB, 0xEE};
    for (uint32_t t = 0; t < 6; ++t)
        if ((r.types >> t) & 1u)
            types.push_back(codes[t]);
    const uint64_t lineSalt = rng();
    auto line_flags = [&](uint64_t address) {
        const uint64_t h = ((address / lineLength) ^ lineSalt) * 0x9E3779B97F4A7C15ull;
        return ((h >> 40) & 1 ? kNonSecure : 0u) | types[(h >> 41) % types.size()];
    };
    // The flags of an access at offset..offset+bytes-1, false when any line it touches has other
    // ones (with lines shorter than the access, lines between its ends count too).
    auto flags_for = [&](uint64_t offset, uint64_t bytes, uint32_t& flags) {
        if (!lines) {
            flags = (rng() & 1 ? kNonSecure : 0u) | types[rng() % types.size()];
            return true;
        }
        flags = line_flags(r.base + offset);
        const uint64_t last = (r.base + offset + (bytes == 0 ? 0 : bytes - 1)) / lineLength;
        for (uint64_t line = (r.base + offset) / lineLength + 1; line <= last; ++line)
            if (line_flags(line * lineLength) != flags)
                return false;
        return true;
    };
    std::vector<uint32_t> kinds;
    for (uint32_t k = 0; k < 7; ++k)
        if ((r.kinds >> k) & 1u)
            kinds.push_back(k);
    const cache::latency_record_t& latencies = s.cache().engine().latencies();
    bool held = false;
    uint64_t increments = 0, stexFailures = 0;
    std::ostringstream fail;
    for (uint64_t n = 0; n < r.requests; ++n) {
        if (r.check != 0 && n % r.check == 0 && lines) {
            const std::string bad = check_lines(s, r, model);
            if (!bad.empty())
                return "before request " + std::to_string(n) + ": " + bad;
        }
        const uint32_t kind = kinds[rng() % kinds.size()];
        const uint32_t master = uint32_t(rng() % s.masters());
        fail.str("");
        fail << "request " << n << (held ? " (held in reset)" : "") << ": ";
        if (kind == 4) {
            // A simulation reset, or the reset input taken or let go; a cache that holds lines is
            // cleaned first, as software would before it.
            if (r.log)
                std::cout << n << ": reset\n";
            if (lines && !held)
                s.maintenance().clean_all();
            if (rng() & 1) {
                s.cache().controlPort().reset(0);
            } else {
                held = !held;
                s.reset_in().setValue(held ? mn::Signal::Set : mn::Signal::Clear);
            }
            continue;
        }
        if (kind == 6) {
            // Maintenance: clean or clean-and-invalidate by address, set/way or all; never an
            // invalidate that would drop written bytes.
            const uint64_t offset = rng() % r.span;
            const uint32_t what = uint32_t(rng() % 5);
            uint32_t flags = 0;
            flags_for(offset, 1, flags);
            if (r.log)
                std::cout << n << ": maintenance " << what << " at 0x" << std::hex << r.base + offset << std::dec << "\n";
            const cache::line_geometry_t& g = s.cache().engine().geometry();
            const uint32_t set = uint32_t(rng() % (g.sets ? g.sets : 1)), way = uint32_t(rng() % (g.ways ? g.ways : 1));
            switch (what) {
            case 0: s.maintenance().clean_by_addr(r.base + offset, (flags & kNonSecure) != 0); break;
            case 1: s.maintenance().clean_and_invalidate_by_addr(r.base + offset, (flags & kNonSecure) != 0); break;
            case 2: s.maintenance().clean_by_set_way(set, way, (flags & kNonSecure) != 0); break;
            case 3: s.maintenance().clean_and_invalidate_by_set_way(set, way, (flags & kNonSecure) != 0); break;
            default: s.maintenance().clean_all(); break;
            }
            continue;
        }
        if (kind == 5) {
            // An increment of a 4-byte word: exclusive load, then store-exclusive, again until the
            // store passes. Write-back cacheable lines only: exclusives reach no other monitor here.
            uint64_t offset = (rng() % (r.span - 4)) & ~uint64_t(3);
            uint32_t flags = 0;
            flags_for(offset, 4, flags);
            const bool served = (flags & kNonSecure) ? r.nonsecure : r.secure;
            if (!lines || !served || (flags & 0xFF) != 0xFF || touches_refused(r.base + offset, 4) || held)
                continue;
            const uint32_t exclusive = flags | pv::MemoryAttributes::kExclusive;
            if (r.log)
                std::cout << n << ": increment by " << master << " at 0x" << std::hex << r.base + offset << std::dec
                          << "\n";
            for (int attempt = 0;; ++attempt) {
                if (attempt == 1000)
                    return fail << "increment at 0x" << std::hex << r.base + offset << ": 1000 store-exclusives failed",
                           fail.str();
                uint8_t value[4];
                if (!s.access(master, false, exclusive, r.base + offset, value, 4).isOK())
                    return fail << "exclusive load at 0x" << std::hex << r.base + offset << " refused", fail.str();
                if (std::memcmp(value, &model[offset], 4) != 0)
                    return fail << "exclusive load at 0x" << std::hex << r.base + offset << ": " << hex(value, 4)
                                << ", model " << hex(&model[offset], 4),
                           fail.str();
                uint32_t v;
                std::memcpy(&v, value, 4);
                ++v;
                std::memcpy(value, &v, 4);
                const pv::Tx_Result stored = s.access(master, true, exclusive, r.base + offset, value, 4);
                if (stored.isOK()) {
                    std::memcpy(&model[offset], value, 4);
                    ++increments;
                    break;
                }
                if (stored != pv::Tx_Result::EXCLUSIVEABORT)
                    return fail << "store-exclusive at 0x" << std::hex << r.base + offset << " answered "
                                << stored.raw(),
                           fail.str();
                ++stexFailures;
            }
            continue;
        }
        if (kind == 2) {
            static const uint8_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
            const uint8_t code = codes[rng() % 10];
            const bool wide = code == 1 || code == 3 || code == 8 || code == 9;
            // One in eight is a size no far atomic has: refused, memory untouched.
            const bool bad = rng() % 8 == 0;
            const uint32_t size = bad ? 3u : 1u << (rng() % (wide ? 5 : 4));
            // Naturally aligned in memory, wherever the window starts.
            uint64_t offset = rng() % (r.span - 64);
            if (!bad)
                offset = ((r.base + offset + size - 1) & ~uint64_t(size - 1)) - r.base;
            uint8_t operand[32];
            for (uint8_t& b : operand)
                b = uint8_t(rng());
            uint32_t flags = 0;
            if (!flags_for(offset, size, flags) || straddles(r.base + offset, size))
                continue;
            if (code == far_atomic::atomic_compare_and_swap && (rng() & 1))
                std::memcpy(operand, &model[offset], size); // a compare that matches
            if (r.log)
                std::cout << n << ": far " << far_atomic::operationName(code) << " size " << size << " at 0x" << std::hex
                          << r.base + offset << " flags 0x" << flags << " operand " << hex(operand, 2 * size)
                          << std::dec << "\n";
            far_atomic::far_atomic_request_t request(code, false, true, operand, uint8_t(size), 0);
            s.far_atomic(request, flags, r.base + offset);
            const bool refused = bad || held || touches_refused(r.base + offset, size);
            if (refused) {
                if (request.get_result().isOK())
                    return fail.str() + "far " + far_atomic::operationName(code) + " of size " + std::to_string(size) +
                           " answered OK";
                continue;
            }
            if (!request.get_result().isOK())
                return fail << "far " << far_atomic::operationName(code) << " of " << size << " bytes at 0x" << std::hex
                            << r.base + offset << " flags 0x" << flags << " refused",
                       fail.str();
            if (std::memcmp(request.oldValue, &model[offset], size) != 0)
                return fail << "far " << far_atomic::operationName(code) << " of " << size << " bytes at 0x" << std::hex
                            << r.base + offset << ": old value " << hex(request.oldValue, size) << ", model "
                            << hex(&model[offset], size),
                       fail.str();
            model_far_atomic(code, operand, size, &model[offset]);
            if (r.log) {
                std::vector<uint8_t> now(size);
                for (uint32_t i = 0; i < size; ++i)
                    now[i] = *s.memory().getWriteStorage(r.base + offset + i, nullptr);
                std::cout << "   old " << hex(request.oldValue, size) << " model after " << hex(&model[offset], size)
                          << " memory after " << hex(now.data(), size) << "\n";
            }
            continue;
        }
        const bool write = kind == 1 || (kind == 3 && (rng() & 1));
        const bool debug = kind == 3;
        const uint32_t bytes = 1 + uint32_t(rng() % 64);
        const uint64_t offset = rng() % (r.span - bytes);
        std::vector<uint8_t> data(bytes);
        if (write)
            for (uint8_t& b : data)
                b = uint8_t(rng());
        uint32_t flags = 0;
        if (!flags_for(offset, bytes, flags) || straddles(r.base + offset, bytes))
            continue;
        if (r.log)
            std::cout << n << ": " << (debug ? "debug " : "") << (write ? "write" : "read") << " " << bytes
                      << " at 0x" << std::hex << r.base + offset << " flags 0x" << flags << std::dec << "\n";
        uint64_t latency = 0;
        const pv::Tx_Result result =
            s.access(master, write, flags | (debug ? kDebug : 0u), r.base + offset, data.data(), bytes, &latency);
        if (held && !debug) {
            if (result.isOK())
                return fail << (write ? "write" : "read") << " at 0x" << std::hex << r.base + offset << " served",
                       fail.str();
            continue;
        }
        if (touches_refused(r.base + offset, bytes)) {
            if (result.isOK())
                return fail << (write ? "write" : "read") << " at 0x" << std::hex << r.base + offset
                            << " reaching refused memory answered OK",
                       fail.str();
            continue;
        }
        if (!result.isOK())
            return fail << (debug ? "debug " : "") << (write ? "write" : "read") << " of " << bytes << " bytes at 0x"
                        << std::hex << r.base + offset << " flags 0x" << flags << " refused",
                   fail.str();
        if (write)
            std::memcpy(&model[offset], data.data(), bytes);
        else if (std::memcmp(data.data(), &model[offset], bytes) != 0)
            return fail << (debug ? "debug " : "") << "read of " << bytes << " bytes at 0x" << std::hex
                        << r.base + offset << " flags 0x" << flags << ": " << hex(data.data(), bytes) << ", model "
                        << hex(&model[offset], bytes),
                   fail.str();
        if (r.latency) {
            // Taken into the cache: a cacheable access to a side it serves, modelled (debug
            // accesses are charged nothing); each line piece is charged on its own.
            const bool side = (flags & kNonSecure) ? r.nonsecure : r.secure;
            const bool taken = lines && side && !debug && (flags & 0x0C) != 0 && (flags & 0xFF) != 0x33;
            uint64_t expected = 0;
            if (taken)
                for (uint64_t at = r.base + offset, end = r.base + offset + bytes; at < end;) {
                    const uint64_t next = std::min(end, (at | (lineLength - 1)) + 1);
                    expected += piece_charge(latencies, write, next - at);
                    at = next;
                }
            if (latency != expected)
                return fail << (write ? "write" : "read") << " of " << bytes << " bytes at 0x" << std::hex
                            << r.base + offset << " flags 0x" << flags << std::dec << ": latency " << latency
                            << ", expected " << expected,
                       fail.str();
        }
    }
    if (held)
        s.reset_in().setValue(mn::Signal::Clear);
    if (lines) {
        const std::string bad = check_lines(s, r, model);
        if (!bad.empty())
            return "after the traffic: " + bad;
    }
    s.maintenance().clean_and_invalidate_all();
    for (uint64_t i = 0; i < r.span; ++i)
        if (const uint8_t after = *s.memory().getWriteStorage(r.base + i, nullptr); after != model[i]) {
            std::ostringstream o;
            o << "memory at 0x" << std::hex << r.base + i << " holds " << unsigned(after) << ", model "
              << unsigned(model[i]);
            return o.str();
        }
    if (r.log)
        std::cout << increments << " increments, " << stexFailures << " store-exclusives failed\n";
    return std::string();
}

} // namespace

// The kernel library calls it from its own main.
__attribute__((visibility("default"))) int sc_main(int argc, char** argv)
{
    arguments_t args;
    std::string error;
    if (!args.parse(argc, argv, error)) {
        std::cerr << "cache_system: " << error << "\n";
        return 2;
    }
    const mn::Params& runArgs = args.by_instance.at("run");
    if (runArgs.count("system") != 0) {
        coherent::settings_t c;
        const std::string& which = runArgs.at("system");
        if (which != "a" && which != "b" && which != "c" && which != "d") {
            std::cerr << "cache_system: run.system=" << which << " is not a, b, c or d\n";
            return 2;
        }
        c.system = which[0];
        uint64_t zero = 99, log = 0, c0Line = 64, clash = 0, threads = 0, wait = c.max_wait,
                 fault = 0, hot = c.hot, untagged = 0, counters = 0, monitor = 0, grants = 0, seeds = 1;
        for (const auto& p : runArgs) {
            static const char* known[] = {"system", "zero",  "seed",    "requests", "base",     "span",
                                          "log",    "c0_line", "clash", "threads",  "wait",     "fault",
                                          "hot",    "untagged", "pages", "counters", "monitor", "grants",
                                          "seeds"};
            bool ok = false;
            for (const char* k : known)
                ok = ok || p.first == k;
            if (!ok) {
                std::cerr << "cache_system: run." << p.first << ": no such setting with run.system\n";
                return 2;
            }
        }
        if (!run_number(runArgs, "seed", 0, ~0ull, c.seed, error) ||
            !run_number(runArgs, "requests", 0, 1000000, c.requests, error) ||
            !run_number(runArgs, "span", 0x1000, 0x40000, c.span, error) ||
            !run_number(runArgs, "base", 0, 0x80000, c.base, error) || !run_number(runArgs, "log", 0, 1, log, error) ||
            !run_number(runArgs, "zero", 0, 4, zero, error) || !run_number(runArgs, "c0_line", 16, 64, c0Line, error) ||
            !run_number(runArgs, "clash", 0, 1, clash, error) || !run_number(runArgs, "threads", 0, 1, threads, error) ||
            !run_number(runArgs, "wait", 0, 1000, wait, error) || !run_number(runArgs, "fault", 0, 1000000, fault, error) || !run_number(runArgs, "hot", 128, 4096, hot, error) ||
            !run_number(runArgs, "untagged", 0, 1, untagged, error) ||
            !run_number(runArgs, "counters", 0, 2, counters, error) ||
            !run_number(runArgs, "monitor", 0, 1, monitor, error) || !run_number(runArgs, "grants", 0, 1, grants, error) ||
            !run_number(runArgs, "seeds", 1, 100000, seeds, error)) {
            std::cerr << "cache_system: " << error << "\n";
            return 2;
        }
        if (c.span % 0x1000 != 0 || c.base % 0x1000 != 0) {
            std::cerr << "cache_system: run.base and run.span must be whole 4 KB pages with run.system\n";
            return 2;
        }
        c.zero = zero == 99 ? -1 : int32_t(zero);
        if (c.system == 'd' && zero != 99 && zero != 0 && zero != 1 && zero != 4) {
            std::cerr << "cache_system: run.zero=" << zero << " names no cache of system d (0, 1 or 4)\n";
            return 2;
        }
        if (auto p = runArgs.find("pages"); p != runArgs.end()) {
            // Every memory type the caches' policies tell apart: allocation hints on either side.
            if (p->second == "mixed") {
                c.page_types = {0xFF, 0xEE, 0xBB, 0x77, 0x33, 0x22, 0x00, 0xF7, 0x7F};
            } else {
                std::stringstream list(p->second);
                std::string item;
                while (std::getline(list, item, ',')) {
                    char* end = nullptr;
                    const unsigned long t = std::strtoul(item.c_str(), &end, 0);
                    if (item.empty() || *end != '\0' || t > 0xFF) {
                        std::cerr << "cache_system: run.pages=" << p->second
                                  << " is not mixed or a list of memory types from 0x00 to 0xff\n";
                        return 2;
                    }
                    c.page_types.push_back(uint32_t(t));
                }
            }
        }
        c.counters = uint32_t(counters);
        c.monitor = monitor != 0;
        c.grants = grants != 0;
        if ((c0Line & (c0Line - 1)) != 0) {
            std::cerr << "cache_system: run.c0_line=" << c0Line << " is not 16, 32 or 64\n";
            return 2;
        }
        c.short_line = uint32_t(c0Line);
        c.log = log != 0;
        c.clash = clash != 0;
        c.threads = threads != 0;
        c.max_wait = uint32_t(wait);
        c.fault = uint32_t(fault);
        c.hot = hot;
        c.untagged = untagged != 0;
        if (c.fault != 0 && !c.threads) {
            std::cerr << "cache_system: run.fault needs run.threads=1\n";
            return 2;
        }
        c.caches = args.by_instance.at("cc");
        c.shared = args.by_instance.at("l2");
        c.interconnect = args.by_instance.at("ic");
        std::string outcome;
        // run.seeds runs the seeds from run.seed on, one after another, and stops at the first
        // that fails (its message names it).
        const uint64_t first = c.seed;
        try {
            for (uint64_t i = 0; i < seeds && outcome.empty(); ++i) {
                c.seed = first + i;
                outcome = coherent::run_system(c);
                if (!outcome.empty() && outcome.rfind("seed ", 0) != 0)
                    outcome = "seed " + std::to_string(c.seed) + ": " + outcome;
            }
        } catch (const std::exception& e) {
            std::cerr << "cache_system: " << e.what() << "\n";
            return 2;
        }
        std::cout << (outcome.empty() ? "agrees" : outcome) << "\n";
        return outcome.empty() ? 0 : 1;
    }
    for (const char* coherentOnly : {"cc", "l2"})
        if (!args.by_instance.at(coherentOnly).empty()) {
            std::cerr << "cache_system: " << coherentOnly << "." << args.by_instance.at(coherentOnly).begin()->first
                      << ": no coherent system without run.system\n";
            return 2;
        }
    std::unique_ptr<cache_system_t> system;
    try {
        system.reset(new cache_system_t(args));
    } catch (const std::exception& e) {
        std::cerr << "cache_system: " << e.what() << "\n";
        return 2;
    }
    run_settings_t run;
    if (!run.parse(args.by_instance.at("run"), system->memory().size(), error)) {
        std::cerr << "cache_system: " << error << "\n";
        return 2;
    }
    const std::string outcome = run_traffic(*system, run);
    std::cout << (outcome.empty() ? "agrees" : outcome) << "\n";
    return outcome.empty() ? 0 : 1;
}

// The coherent systems of the cache_system driver (run.system=a, b, c or d): several processor-side
// caches that must stay coherent with each other, checked against a flat model of memory.
//   a  caches "c3" and "c4" on an interconnect's snooped ports 3 and 4, masters without a cache on
//      ports 0-2 (never snooped)
//   b  caches "c0" (run.c0_line, default 64), "c1" and "c2" above a shared cache "l2" that snoops
//      them, a master without a cache on l2's port 3
//   c  system a with c4 holding no line (run.zero picks another: 3 or 4 in a, 0-2 in b)
//   d  three levels: caches "c0" (run.c0_line, default 64) and "c1" above a shared cache "l2" on
//      an interconnect's snooped port 3, a cache "c4" on its port 4, a master without a cache on
//      its port 0 and one on l2's port 2 (run.zero: 0, 1 or 4)
// run.pages picks the memory types pages draw from (every type of the caches' policies with
// "mixed"); run.counters=1 keeps an 8-byte counter in every shareable page that agents increment
// by far-atomic adds and by exclusive pairs retried until they succeed (2: by the pairs alone): the counter must count
// every increment and no two increments may read the same old value. run.monitor=1 puts a global
// exclusive monitor in front of memory, which then judges the exclusives that reach it.
// Every page of the window has one set of attributes for the whole run (memory type, shareability,
// security); a non-shareable page is used by one agent only. A MakeInvalid discards the bytes it
// covers: the model holds "any value" for them until one is seen (read, held, or left in memory),
// which every later look must then see again; the bytes of the lines it does not cover are kept. Checked: every read and every far
// atomic's old value against the model; at every quiescent point each valid copy of a line holds
// the model's bytes, a line held unique is held nowhere else, at most one cache holds it dirty, no
// phantom entry is in use; debug reads return the model's bytes and change no tag; no line is
// marked as met with mixed attributes; after every cache is cleaned, memory holds the model.
// Beside the requests, seeded memory-tag writes and reads of one granule (a tag per 16 bytes, kept
// by a metadata controller in front of memory) from every agent: every tag read against a model of
// the tags, and memory's tags against it at quiescent points (where no cache holds the line dirty)
// and after every cache is cleaned (everywhere). A MakeInvalid leaves the tags of the granules it
// meets as "any tag" until one is seen. With run.untagged=1 the controller keeps no tags for the
// last quarter of the window's pages (at least one once the window has two), on either security
// side: a tag operation on such a page must be refused, and changes neither tags nor data.
// With run.clash=1 the first page clashes (inner shareable for some agents, outer for the others):
// nothing of it is checked, lines met with mixed attributes are expected, and the caches' coherency
// reports at verbosity 2 are what the run shows.
// With run.threads=1 every agent issues its traffic on its own SystemC thread and memory waits a
// seeded time per access, so requests overlap: a read may then see the newest write done before it
// began or any write in flight beside it, and the quiescent checks run while every agent waits.
// At every quiescent point the caches' "Cache Content" rows (what a debugger shows) must also hold
// the model's bytes, with at most one dirty holder of a shareable line.
#define SC_INCLUDE_DYNAMIC_PROCESSES
#include "coherent_system.h"

#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/byte_beats.h"
#include "tests/cache/factory_made.h"
#include "tests/cache/granting_tag_path.h"
#include "tests/cache/sc_thread_scheduler.h"

#include "bus/exclusive/pv_bus_exclusive_monitor.h"
#include "bus/far_atomic_request.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/mapper_control.h"
#include "bus/metadata/metadata_controller.h"
#include "bus/metadata/metadata_op.h"
#include "bus/master/bus_master.h"
#include "bus/master/channel_handler.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/cache_debug_tables.h"
#include "cache/engine/cache_debug_view.h"
#include "cache/engine/gcache.h"
#include "cache/interconnect/lattice_factory.h"
#include "cache/interconnect/lattice_interconnect.h"
#include "cache/pv_cache/pv_cache.h"
#include "framework/component/simulation_context.h"
#include "framework/connect/signal_port.h"
#include "framework/registry/ca_interface.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace coherent {

namespace {

constexpr uint32_t kNonSecure = pv::MemoryAttributes::kNonSecure;
constexpr uint32_t kDebug = pv::MemoryAttributes::kDebug;
constexpr uint32_t kExclusive = pv::MemoryAttributes::kExclusive;
constexpr uint32_t kTagged = pv::MetaData::kTaggedAccess;
constexpr uint64_t kPage = 4096;
// Requests between two quiescent checks.
constexpr uint64_t kCheckEvery = 25;

struct Owner : mn::Component
{
    Owner() : mn::Component("top:agents", nullptr) {}
};

std::string hex(const uint8_t* p, uint32_t n)
{
    std::ostringstream o;
    o << std::hex;
    for (uint32_t i = 0; i < n; ++i)
        o << (p[i] < 16 ? "0" : "") << unsigned(p[i]);
    return o.str();
}

// Far atomics on little-endian memory, the model's own reading of each code.
void model_far_atomic(uint8_t code, const uint8_t* operand, uint32_t size, uint8_t* memory)
{
    if (code == far_atomic::atomic_compare_and_swap) {
        if (std::memcmp(memory, operand, size) == 0)
            std::memcpy(memory, operand + size, size);
        return;
    }
    if (code == far_atomic::atomic_swap) {
        std::memcpy(memory, operand, size);
        return;
    }
    uint64_t m = 0, o = 0;
    std::memcpy(&m, memory, size);
    std::memcpy(&o, operand, size);
    const uint64_t mask = size == 8 ? ~0ull : (1ull << (8 * size)) - 1;
    uint64_t r = m;
    switch (code) {
    case far_atomic::atomic_add: r = (m + o) & mask; break;
    case far_atomic::atomic_bit_clear: r = m & ~o; break;
    case far_atomic::atomic_bit_set: r = m | o; break;
    case far_atomic::atomic_exclusive_or: r = m ^ o; break;
    case far_atomic::atomic_unsigned_max: r = m >= o ? m : o; break;
    case far_atomic::atomic_unsigned_min: r = m <= o ? m : o; break;
    default: break;
    }
    std::memcpy(memory, &r, size);
}

// The scheduler the components find through their simulation context, on the SystemC kernel.
class thread_scheduler_t : public cache_test::sc_thread_scheduler
{
public:
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override
    {
        if (std::strcmp(name, IFNAME()) != 0 || minRev > IFREVISION())
            return nullptr;
        if (rev != nullptr)
            *rev = IFREVISION();
        return this;
    }
    double getSimulatedTimeResolution() override { return 1e-12; }
};

class components_t : public mn::ComponentRegistry
{
public:
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override
    {
        return std::strcmp(name, IFNAME()) == 0 ? this : nullptr;
    }
    rezoza::CAInterface* findComponent(const char* name) override
    {
        auto it = entries_.find(name);
        return it == entries_.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, rezoza::CAInterface* c) override { entries_[name] = c; }
    void unregisterComponent(const char* name) override { entries_.erase(name); }
    void visitComponents(ComponentListVisitor* visitor) override
    {
        for (auto& [name, c] : entries_)
            visitor->visit(name.c_str(), c);
    }

private:
    std::map<std::string, rezoza::CAInterface*> entries_;
};

// What the platform gives its components: a global registry whose "scheduler" waits on the kernel.
class context_t : public mn::SimulationContext
{
public:
    context_t()
    {
        registry_.registerInterface(mn::ComponentRegistry::IFNAME(), mn::ComponentRegistry::IFREVISION(), &components_);
        components_.registerComponent("scheduler", &scheduler_);
    }
    mn::SimulationEngine* getSimulationEngine() override { return nullptr; }
    rezoza::CAInterface* getGlobalInterface() override { return &registry_; }
    mn::Component* getSimulationEngineComponent() override { return nullptr; }
    void requestHalt() override {}

private:
    rezoza::CAInterfaceRegistry registry_{"coherent"};
    components_t components_;
    thread_scheduler_t scheduler_;
};

// On the path to memory: every access but a debug one waits a seeded time first, so that the
// requests of the agents overlap; every fault-th write loses a bit on its way (0 never).
class waiting_path_t : public pv::RemapTransactionIntermediary
{
public:
    waiting_path_t(uint64_t seed, uint32_t maxNs, uint32_t fault, bool grants)
        : rng_(seed), maxNs_(maxNs), fault_(fault), grants_(grants)
    {
    }
    pv::Tx_Result read(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        pause();
        return g->access(r, a, x, grants_);
    }
    pv::Tx_Result write(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        pause();
        uint8_t* first = x->data;
        const bool spoil = fault_ != 0 && first != nullptr && x->totalBytes() != 0 && ++writes_ % fault_ == 0;
        if (spoil)
            *first ^= 0x10;
        const pv::Tx_Result done = g->access(r, a, x, grants_);
        if (spoil)
            *first ^= 0x10;
        return done;
    }

private:
    void pause()
    {
        // Only a thread can wait; anything else (a reset before the run) passes at once.
        if (maxNs_ == 0 || sc_core::sc_get_current_process_handle().proc_kind() != sc_core::SC_THREAD_PROC_)
            return;
        sc_core::wait(sc_core::sc_time(double(rng_() % (maxNs_ + 1)), sc_core::SC_NS));
    }
    std::mt19937_64 rng_;
    uint32_t maxNs_, fault_;
    // Whether memory's grants pass: reads and writes through them then wait for nothing.
    bool grants_;
    uint64_t writes_ = 0;
};

// A write as the concurrent runs see it: its bytes between two stamps of the run's clock.
struct write_t
{
    static constexpr uint64_t kOpen = ~0ull;
    uint64_t begin = 0, end = kOpen;
    uint64_t offset = 0;
    std::vector<uint8_t> data;
    // Any value (a MakeInvalid, a far atomic not yet answered).
    bool any = false;
    // Ended without writing (a failed store-exclusive, a refused far atomic).
    bool cancelled = false;
    bool covers(uint64_t at) const { return at >= offset && at < offset + data.size(); }
};

// What a byte or granule may hold once the writes to it (ws) have ended: the value (of) each
// write that no other began after the end of, sorted and without repeats; any when one of those
// may leave any value.
template <class Value>
std::vector<uint8_t> settled_values(const std::vector<const write_t*>& ws, Value of, bool& any)
{
    std::vector<uint8_t> values;
    any = false;
    for (const write_t* w : ws) {
        bool replaced = false;
        for (const write_t* later : ws)
            replaced = replaced || later->begin > w->end;
        if (replaced)
            continue;
        if (w->any)
            any = true;
        else
            values.push_back(of(*w));
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// One cache with a master for reads and writes and one for far atomics.
struct cache_node_t
{
    std::string name;
    std::unique_ptr<pv::CacheBaseCore> cache;
    pv::pvbusmaster_t master;
    std::unique_ptr<pv::BusMasterImpl> atomics;
    std::vector<std::unique_ptr<mn::Signal>> inputs;
};

using tag_element_t = pv::MetaData::MetaDataElement_t;
using get_tag_t = pv::MetaData::details::GetMetaDataOp_t<tag_element_t, 0, 0>;
using set_tag_t = pv::MetaData::details::SetMetaDataOp_t<tag_element_t, 0, 0>;

struct page_t
{
    uint32_t flags = 0;
    // The agent that alone uses a non-shareable page; -1 for a shareable one.
    int32_t owner = -1;
    // Whether memory keeps tags for the page.
    bool tagged = true;
};

// Pages at the end of the window without tags: a quarter of them (half with grants, whose fills
// come from a grant only there), at least one once there are two.
uint64_t untagged_pages(const settings_t& s)
{
    const uint64_t pages = s.untagged ? s.span / kPage : 0;
    return pages < 2 ? 0 : std::max<uint64_t>(1, pages / (s.grants ? 2 : 4));
}

// The controller's storage regions: the secure and non-secure sides up to the window's untagged
// pages (the other sides everywhere); empty when no page is untagged.
std::string storage_regions(const settings_t& s)
{
    const uint64_t u = untagged_pages(s);
    if (u == 0)
        return "";
    std::ostringstream o;
    o << std::hex << "0x0, 0x" << s.base + s.span - u * kPage - 1;
    const std::string kept = o.str();
    return "{\"s\":[" + kept + "], \"ns\":[" + kept + "], \"rt\":[0x0, 0xfffff], \"rl\":[0x0, 0xfffff]}";
}

} // namespace

class system_t
{
public:
    system_t(const settings_t& s) : settings_(s), waiting_(s.seed, s.max_wait, s.fault, s.grants)
    {
        if (s.threads)
            context_.reset(new context_t());
        mn::Params memParams = {{"size", "0x100000"}};
        mn::ComponentFactory* m = pv::BusSlave_GetFactory();
        memory_.reset(static_cast<pv::BusSlave*>(m->instantiate("top.mem", nullptr, memParams)));
        m->release();
        memoryControl_.connect(memory_->findPort("control"));
        memoryControl_.setAccess(0, memory_->size() - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        pv::slave_config_t performsAtomics;
        performsAtomics.enableOption5();
        memory_->configure(&performsAtomics);
        // Threads: a one-to-one mapper before memory puts the waiting path on every access.
        mn::Port* memoryPort = memory_->findPort("pvbus_s");
        if (s.threads) {
            wait_.reset(new pv::PVBusMapper<1, 1>("top.wait", context_.get()));
            wait_->control.connect(&waitControl_);
            waitControl_.remap.bindBehaviour<&system_t::route>(this);
            wait_->downstreamPort(0).connect(memoryPort);
            memoryPort = &wait_->upstreamPort(0);
        }
        // The tags of memory's granules: kept by a metadata controller in front of it, or with
        // grants by a store that lets memory's grants through, its storage where the controller's
        // regions would put it.
        if (s.grants) {
            // The secure and non-secure sides keep no tags on the window's untagged pages.
            const uint64_t untaggedFrom = s.base + s.span - untagged_pages(s) * kPage;
            const uint64_t untaggedTo = s.base + s.span;
            grantingTags_.tagged = [untaggedFrom, untaggedTo](uint32_t space, uint64_t a) {
                return space > 1 || a < untaggedFrom || a >= untaggedTo;
            };
            grantingTagMapper_.reset(new pv::PVBusMapper<1, 1>("top.tags", context_.get()));
            grantingTagMapper_->control.connect(&grantingTagControl_);
            grantingTagControl_.remap.bindBehaviour<&system_t::route_tags>(this);
            grantingTagMapper_->downstreamPort(0).connect(memoryPort);
            memoryPort = &grantingTagMapper_->upstreamPort(0);
        } else {
            mn::Params tagParams = {{"is_enabled", "true"}};
            if (const std::string regions = storage_regions(s); !regions.empty())
                tagParams.emplace("pa_regions_with_metadata_storage", regions);
            tagStore_.reset(new pv::MetaData::MetaDataController("top.tags", context_.get(), tagParams));
            tagStore_->findPort("pvbus_m")->connect(memoryPort);
            memoryPort = tagStore_->findPort("pvbus_s");
        }
        if (s.monitor) {
            mn::Params monitorParams = {{"number_of_monitors", "16"}};
            monitor_ = cache_test::factoryMade<mn::Component>(PVBusExclusiveMonitor_GetFactory(), "top.monitor",
                                                              monitorParams, context_.get());
            monitor_->findPort("pvbus_m")->connect(memoryPort);
            memoryPort = monitor_->findPort("pvbus_s");
        }

        const bool a = s.system == 'a' || s.system == 'c';
        const uint32_t zero = s.zero >= 0 ? uint32_t(s.zero) : (s.system == 'c' ? 4u : 99u);
        // The interconnect, 64-byte lines, on from the start, over memory.
        auto make_interconnect = [&] {
            mn::Params ic = s.interconnect;
            ic.emplace("cache_line_length_in_bytes", "64");
            ic.emplace("force_on_from_start", "true");
            interconnect_ =
                cache_test::factoryMade<mn::Component>(LatticeInterconnect_GetFactory(), "top.ic", ic, context_.get());
            interconnect_->findPortIndexed("downstream", 0)->connect(memoryPort);
        };
        if (s.system == 'd') {
            make_interconnect();
            mn::Params l2 = s.shared;
            l2.emplace("number_of_sets", "16");
            l2.emplace("number_of_ways", "4");
            l2.emplace("cache_line_length_in_bytes", "64");
            shared_ = cache_test::factoryMade<pv::CacheBaseCore>(PVCache_GetFactory(), "top.l2", l2, context_.get());
            shared_->findPortIndexed("downstream", 0)->connect(interconnect_->findPortIndexed("upstream", 3));
            connect_inputs(*shared_, sharedInputs_);
            for (uint32_t i = 0; i < 2; ++i)
                add_cache(i, i == zero, i == 0 ? s.short_line : 64, shared_->findPortIndexed("upstream", i));
            add_cache(4, zero == 4, 64, interconnect_->findPortIndexed("upstream", 4));
            add_plain(0, interconnect_->findPortIndexed("upstream", 0));
            add_plain(2, shared_->findPortIndexed("upstream", 2));
        } else if (a) {
            make_interconnect();
            for (uint32_t i = 3; i <= 4; ++i)
                add_cache(i, i == zero, 64, interconnect_->findPortIndexed("upstream", i));
            for (uint32_t i = 0; i < 3; ++i)
                add_plain(i, interconnect_->findPortIndexed("upstream", i));
        } else {
            mn::Params l2 = s.shared;
            l2.emplace("number_of_sets", "16");
            l2.emplace("number_of_ways", "4");
            l2.emplace("cache_line_length_in_bytes", "64");
            shared_ = cache_test::factoryMade<pv::CacheBaseCore>(PVCache_GetFactory(), "top.l2", l2, context_.get());
            shared_->findPortIndexed("downstream", 0)->connect(memoryPort);
            connect_inputs(*shared_, sharedInputs_);
            for (uint32_t i = 0; i < 3; ++i)
                add_cache(i, i == zero, i == 0 ? s.short_line : 64, shared_->findPortIndexed("upstream", i));
            add_plain(3, shared_->findPortIndexed("upstream", 3));
        }
    }

    ~system_t()
    {
        for (auto& n : nodes_)
            n->atomics.reset();
        nodes_.clear();
        shared_.reset();
        interconnect_.reset();
        monitor_.reset();
        tagStore_.reset();
        grantingTagMapper_.reset();
        wait_.reset();
        memory_.reset();
    }

    std::string run();
    std::string run_threads();

private:
    void connect_inputs(pv::CacheBaseCore& c, std::vector<std::unique_ptr<mn::Signal>>& inputs)
    {
        cache_test::connectBroadcastInputs(c, inputs, false);
    }

    void add_cache(uint32_t index, bool zero, uint32_t line, mn::Port* below)
    {
        zeroCaches_.push_back(zero);
        mn::Params p = settings_.caches;
        p.emplace("number_of_sets", zero ? "0" : "4");
        p.emplace("number_of_ways", "2");
        p.emplace("cache_line_length_in_bytes", std::to_string(line));
        nodes_.emplace_back(new cache_node_t());
        cache_node_t& n = *nodes_.back();
        n.name = "c" + std::to_string(index);
        n.cache = cache_test::factoryMade<pv::CacheBaseCore>(PVCache_GetFactory(), "top." + n.name, p, context_.get());
        n.cache->findPortIndexed("downstream", 0)->connect(below);
        n.master.initDefault(int32_t(index), n.name + ".cpu", &owner_, nullptr);
        n.master.connect(n.cache->findPortIndexed("upstream", 0));
        mn::ComponentFactory* b = pv::BusMaster_GetFactory();
        n.atomics.reset(static_cast<pv::BusMasterImpl*>(b->instantiate("top." + n.name + ".atomics", nullptr, {})));
        b->release();
        n.atomics->pvbus_m.connect(n.cache->findPortIndexed("upstream", 1));
        connect_inputs(*n.cache, n.inputs);
        const bool storing = p.at("number_of_sets") != "0" && p.at("number_of_ways") != "0";
        agents_.push_back({&n.master, n.atomics.get(), n.name, storing, uint32_t(agents_.size())});
    }

    void add_plain(uint32_t index, mn::Port* below)
    {
        plain_.emplace_back(new pv::pvbusmaster_t());
        plain_.back()->initDefault(int32_t(index), "m" + std::to_string(index), &owner_, nullptr);
        plain_.back()->connect(below);
        agents_.push_back({plain_.back().get(), nullptr, "m" + std::to_string(index), false, uint32_t(agents_.size())});
    }

    struct agent_t;
    pv::Tx_Result access(agent_t& who, bool write, uint32_t flags, uint64_t address, uint8_t* data, uint32_t bytes,
                         ACE::ace_operation_t op = ACE::Default)
    {
        pv::MemoryAttributes a = attributes_of(who, flags);
        pv::access_head_t head;
        head.operation = op;
        return cache_test::byteBeats(*who.master, write, a, head, address, data, bytes);
    }
    // Each agent's accesses carry its own master id: monitors tell the agents apart by it.
    static pv::MemoryAttributes attributes_of(const agent_t& who, uint32_t flags)
    {
        pv::MemoryAttributes a;
        a.flags = flags;
        a.masterId = who.id;
        return a;
    }

    // Every engine whose lines the checks read.
    std::vector<std::pair<std::string, cache::gcache_engine*>> engines()
    {
        std::vector<std::pair<std::string, cache::gcache_engine*>> e;
        for (auto& n : nodes_)
            e.push_back({n->name, &n->cache->engine()});
        if (shared_)
            e.push_back({"l2", &shared_->engine()});
        return e;
    }
    std::string check_quiescent(uint64_t n);
    std::string check_rows();
    std::string tags_snapshot();
    void prepare(std::mt19937_64& rng);
    // The stream of the tag operations of agent - 1 (0: the initial tags; every agent in turn
    // without threads).
    std::mt19937_64 tag_stream(uint32_t agent) const
    {
        return std::mt19937_64(settings_.seed * 0xD1B54A32D192ED03ull + 0x7A6 + agent);
    }
    // One tag operation in four requests, beside them.
    static bool tag_turn(std::mt19937_64& tagRng) { return tagRng() % 4 == 0; }
    // The stream of agent - 1's counter increments (0: every agent in turn without threads), one
    // in three requests.
    std::mt19937_64 counter_stream(uint32_t agent) const
    {
        return std::mt19937_64(settings_.seed * 0xA24BAED4963EE407ull + 0xC0 + agent);
    }
    static bool counter_turn(std::mt19937_64& counterRng) { return counterRng() % 3 == 0; }
    std::string finish();
    std::string request(uint32_t agent, std::mt19937_64& rng, uint64_t n);
    std::string tag_request(uint32_t agent, std::mt19937_64& rng, uint64_t n);
    std::string check_tags(bool all);
    std::string tag_linearisable(uint8_t got, uint64_t granule, uint64_t begin, uint64_t end);
    bool tag_agrees(uint8_t got, uint64_t granule)
    {
        if (tagLoose_[granule]) {
            tagModel_[granule] = got;
            tagLoose_[granule] = 0;
            return true;
        }
        if (auto c = tagChoices_.find(granule); c != tagChoices_.end()) {
            if (std::find(c->second.begin(), c->second.end(), got) == c->second.end())
                return false;
            tagModel_[granule] = got;
            tagChoices_.erase(c);
            return true;
        }
        return tagModel_[granule] == got;
    }
    write_t* begin_tag_write(uint64_t granule, uint8_t tag, bool any = false)
    {
        tagWrites_.emplace_back(new write_t());
        write_t* w = tagWrites_.back().get();
        w->begin = ++clock_;
        w->offset = granule;
        w->data.assign(1, tag);
        w->any = any;
        return w;
    }
    // The granules a MakeInvalid of [offset, offset + n) meets: their tags may be lost with it.
    std::pair<uint64_t, uint64_t> granules_met(uint64_t offset, uint64_t n) const
    {
        return {offset / 16, (offset + n - 1) / 16};
    }
    void settle_tags();
    // The byte that keeps the tag of the granule at address.
    uint8_t* tag_byte(uint64_t address)
    {
        return tagStore_ != nullptr ? tagStore_->tagStorage().tagAddress(address) : grantingTags_.tags.tagAddress(address);
    }
    uint8_t memory_tag(uint64_t granule) { return *tag_byte(settings_.base + granule * 16) & 0xF; }
    void agent_thread(uint32_t agent);
    void controller_thread();
    void fail_run(const std::string& why);

    uint32_t route(pv::RemapRequest& r)
    {
        if (r.getAttributes() == nullptr || !r.getAttributes()->isDebug())
            r.intermediary = &waiting_;
        if (settings_.grants)
            r.setSecondDecisionFlag();
        return 0;
    }
    uint32_t route_tags(pv::RemapRequest& r) { return grantingTags_.route(r); }

    struct agent_t
    {
        pv::pvbusmaster_t* master;
        pv::BusMasterImpl* atomics;
        std::string name;
        // Whether the agent's own cache stores lines (and keeps its exclusive monitors).
        bool storing;
        // The master id of its reads, writes, far atomics and tag operations.
        uint32_t id;
    };

    // A counter of the run: its window offset, its first value and the increments that succeeded,
    // with the old value each one read.
    struct counter_t
    {
        uint64_t offset = 0, first = 0, count = 0;
        std::set<uint64_t> seen;
    };
    // The counter of a page, or null.
    counter_t* counter_of_page(uint64_t page)
    {
        auto it = counterOfPage_.find(page);
        return it == counterOfPage_.end() ? nullptr : &counters_[it->second];
    }
    // The page offset of every counter, after the bytes the other traffic touches.
    uint64_t counter_offset() const { return settings_.hot - 8; }
    // Shortens [offset, offset + bytes) to end before its page's counter.
    uint32_t clip_to_counter(uint64_t offset, uint32_t bytes) const
    {
        if (!settings_.counters || counterOfPage_.count(offset / kPage) == 0)
            return bytes;
        const uint64_t c = offset / kPage * kPage + counter_offset();
        if (offset + bytes <= c)
            return bytes;
        return offset >= c ? 0 : uint32_t(c - offset);
    }
    std::string counter_request(uint32_t agent, std::mt19937_64& rng, uint64_t n);
    std::string check_counters();

    settings_t settings_;
    Owner owner_;
    std::unique_ptr<context_t> context_;
    waiting_path_t waiting_;
    std::unique_ptr<pv::PVBusMapper<1, 1>> wait_;
    pv::PVBusMapperControl waitControl_;
    std::unique_ptr<pv::BusSlave> memory_;
    pv::BusSlaveControl memoryControl_;
    std::unique_ptr<pv::MetaData::MetaDataController> tagStore_;
    cache_test::granting_tag_path_t grantingTags_;
    std::unique_ptr<pv::PVBusMapper<1, 1>> grantingTagMapper_;
    pv::PVBusMapperControl grantingTagControl_;
    std::unique_ptr<mn::Component> monitor_;
    std::unique_ptr<mn::Component> interconnect_;
    std::unique_ptr<pv::CacheBaseCore> shared_;
    std::vector<bool> zeroCaches_;
    std::vector<counter_t> counters_;
    std::map<uint64_t, size_t> counterOfPage_;
    std::vector<std::unique_ptr<mn::Signal>> sharedInputs_;
    std::vector<std::unique_ptr<cache_node_t>> nodes_;
    std::vector<std::unique_ptr<pv::pvbusmaster_t>> plain_;
    std::vector<agent_t> agents_;
    // Whether the bytes at offset agree with the model; "any value" bytes take the value seen, and
    // so do bytes that one of several writes racing each other may have left.
    bool agree(const uint8_t* got, uint64_t offset, uint64_t n) { return first_disagreeing(got, offset, n) == n; }
    // The index of the first of the n bytes that disagrees (n: none); those before it are taken
    // as agree takes them.
    uint64_t first_disagreeing(const uint8_t* got, uint64_t offset, uint64_t n)
    {
        // The bytes' choices are found once, in address order: a check reads every held byte.
        auto c = choices_.lower_bound(offset);
        const auto none = choices_.end();
        uint64_t choice = c != none ? c->first : ~uint64_t(0);
        uint8_t* model = model_.data() + offset;
        uint8_t* loose = loose_.data() + offset;
        for (uint64_t i = 0; i < n; ++i) {
            if (offset + i == choice) {
                if (std::find(c->second.begin(), c->second.end(), got[i]) == c->second.end())
                    return i;
                model[i] = got[i];
                c = choices_.erase(c);
                choice = c != none ? c->first : ~uint64_t(0);
            } else if (loose[i]) {
                model[i] = got[i];
                loose[i] = 0;
            } else if (got[i] != model[i]) {
                return i;
            }
        }
        return n;
    }
    void written(const uint8_t* data, uint64_t offset, uint64_t n)
    {
        std::memcpy(&model_[offset], data, n);
        std::memset(&loose_[offset], 0, n);
        for (uint64_t i = 0; i < n; ++i)
            choices_.erase(offset + i);
    }
    uint8_t memory_at(uint64_t offset) { return *memory_->getWriteStorage(settings_.base + offset, nullptr); }
    // The n bytes of memory from offset, through one storage pointer per block (a pointer per byte
    // made the checks the larger part of a run under the sanitizers).
    std::vector<uint8_t> memory_bytes(uint64_t offset, uint64_t n)
    {
        std::vector<uint8_t> out(n);
        for (uint64_t done = 0; done < n;) {
            const uint64_t at = settings_.base + offset + done;
            uint64_t limit = 0;
            const uint8_t* p = memory_->getWriteStorage(at, &limit);
            const uint64_t take = std::min(n - done, limit > at ? limit - at : 1);
            std::memcpy(&out[done], p, take);
            done += take;
        }
        return out;
    }
    bool clashed(uint64_t offset) const { return settings_.clash && offset < kPage; }

    // Whether a read between the stamps begin and end may have seen these bytes: for each, the
    // newest write done before the read began (all of those that overlapped each other), the model
    // when none did, or a write in flight beside the read; self is the reader's own write.
    std::string linearisable(const uint8_t* got, uint64_t offset, uint64_t n, uint64_t begin, uint64_t end,
                             const write_t* self = nullptr);
    // At a quiescent point: what the writes since the last one leave in the model.
    void settle();
    write_t* begin_write(uint64_t offset, const uint8_t* data, uint64_t n, bool any)
    {
        writes_.emplace_back(new write_t());
        write_t* w = writes_.back().get();
        w->begin = ++clock_;
        w->offset = offset;
        w->any = any;
        w->data.assign(n, 0);
        if (data != nullptr)
            std::memcpy(w->data.data(), data, n);
        return w;
    }
    void end_write(write_t* w, bool wrote)
    {
        w->end = ++clock_;
        w->cancelled = !wrote;
    }

    std::vector<uint8_t> model_;
    // 1 where a MakeInvalid left "any value written since".
    std::vector<uint8_t> loose_;
    // Bytes that racing writes left as one of several values, until one is seen.
    std::map<uint64_t, std::vector<uint8_t>> choices_;
    std::vector<page_t> pages_;
    // One 4-bit tag per 16-byte granule of the window; the tag writes since the last quiescent
    // point (their offset is the granule, their one byte the tag); granules that racing tag writes
    // left as one of several values, until one is seen.
    std::vector<uint8_t> tagModel_;
    // 1 where a MakeInvalid left "any tag", until one is seen.
    std::vector<uint8_t> tagLoose_;
    std::vector<std::unique_ptr<write_t>> tagWrites_;
    std::map<uint64_t, std::vector<uint8_t>> tagChoices_;
    uint64_t tagReads_ = 0, tagWritesDone_ = 0, tagRefusals_ = 0;

    // The concurrent run: its clock of begins and ends, the writes since the last quiescent point,
    // the agents' meeting at each quiescent point, the first failure.
    uint64_t clock_ = 0;
    std::vector<std::unique_ptr<write_t>> writes_;
    uint64_t rounds_ = 0;
    uint32_t arrived_ = 0;
    sc_core::sc_event allIn_, go_;
    std::string failure_;
    bool finished_ = false;
    uint64_t racingReads_ = 0;
    sc_core::sc_time start_;
};

std::string system_t::tags_snapshot()
{
    std::ostringstream o;
    for (auto& [name, e] : engines()) {
        cache::TagAndDataRam& ram = e->ram();
        for (uint32_t i = 0; i < ram.high_water(); ++i)
            o << name << i << ":" << ram.tag(i).tag << "/" << unsigned(ram.tag(i).space) << " ";
    }
    return o.str();
}

std::string system_t::check_quiescent(uint64_t n)
{
    std::ostringstream fail;
    fail << "after request " << n << ": ";
    const uint64_t base = settings_.base, span = settings_.span;
    // For each byte of the window: who holds it, in which state.
    struct holder_t
    {
        std::string name;
        bool unique, dirty;
        const uint8_t* bytes;
        uint64_t length;
    };
    std::vector<std::vector<holder_t>> holders(span / 16);
    for (auto& [name, e] : engines()) {
        cache::TagAndDataRam& ram = e->ram();
        if (ram.high_water() != ram.real_entries())
            return fail << name << " still has phantom entries in use", fail.str();
        const uint64_t length = e->geometry().line_length;
        for (uint32_t i = 0; i < ram.real_entries(); ++i) {
            const cache::tag_entry_t& t = ram.tag(i);
            if (!t.valid())
                continue;
            const uint64_t at = t.tag & cache::kTagAddressMask & ~(length - 1);
            if (at < base || at + length > base + span)
                return fail << name << " entry " << i << " holds line 0x" << std::hex << at
                            << " outside the window",
                       fail.str();
            if (clashed(at - base))
                continue;
            const page_t& page = pages_[(at - base) / kPage];
            const uint32_t space = (page.flags & kNonSecure) ? 1 : 0;
            if (t.space != space)
                return fail << name << " holds 0x" << std::hex << at << " in space " << unsigned(t.space), fail.str();
            for (uint64_t g = 0; g < length / 16; ++g)
                holders[(at - base) / 16 + g].push_back({name, (t.tag & cache::kTagUnique) != 0,
                                                         (t.tag & cache::kTagDirty) != 0, ram.data(i) + g * 16, length});
            // Every copy of a shareable line is the newest; of a non-shareable one, the copy nearest
            // its only user (checked below).
            if (((page.flags >> 8) & 3u) == 0)
                continue;
            if (!agree(ram.data(i), at - base, length))
                return fail << name << " entry " << i << " holds line 0x" << std::hex << at << " as "
                            << hex(ram.data(i), uint32_t(length)) << ", model " << hex(&model_[at - base], uint32_t(length)),
                       fail.str();
        }
    }
    // Memory does not change during the check: the window is read once, when first needed.
    std::vector<uint8_t> window;
    auto memory_granule = [&](uint64_t g) {
        if (window.empty())
            window = memory_bytes(0, span);
        return &window[g * 16];
    };
    for (uint64_t g = 0; g < holders.size(); ++g) {
        if (clashed(g * 16))
            continue;
        const std::vector<holder_t>& h = holders[g];
        const bool shareable = ((pages_[g * 16 / kPage].flags >> 8) & 3u) != 0;
        if (!shareable) {
            // The caches above come first in engines(): the first holder is the one its user sees.
            if (!h.empty() && !agree(h[0].bytes, g * 16, 16))
                return fail << h[0].name << " holds 0x" << std::hex << base + g * 16 << " as " << hex(h[0].bytes, 16)
                            << ", model " << hex(&model_[g * 16], 16),
                       fail.str();
            bool anyDirty = false;
            for (const holder_t& x : h)
                anyDirty = anyDirty || x.dirty;
            if (!anyDirty) {
                if (const uint64_t i = first_disagreeing(memory_granule(g), g * 16, 16); i < 16)
                    return fail << "memory at 0x" << std::hex << base + g * 16 + i
                                << " is stale while no cache holds it dirty",
                           fail.str();
            }
            continue;
        }
        // A cache with longer lines than one above it may hold its line dirty for another part of
        // it (a write-back merged there): such a pair counts once.
        uint32_t dirty = 0;
        bool unique = false, shorterDirty = false;
        for (const holder_t& x : h)
            shorterDirty = shorterDirty || (x.dirty && x.length < 64);
        for (const holder_t& x : h) {
            dirty += x.dirty && !(shorterDirty && x.length == 64 && x.name == "l2") ? 1 : 0;
            unique = unique || x.unique;
        }
        if (dirty > 1 || (unique && h.size() > 1)) {
            fail << "0x" << std::hex << base + g * 16 << " held by";
            for (const holder_t& x : h)
                fail << " " << x.name << (x.unique ? "U" : "S") << (x.dirty ? "D" : "C");
            return fail.str();
        }
        if (dirty == 0) {
            if (const uint64_t i = first_disagreeing(memory_granule(g), g * 16, 16); i < 16)
                return fail << "memory at 0x" << std::hex << base + g * 16 + i << " is stale while no cache holds it dirty",
                       fail.str();
        }
    }
    if (const std::string rows = check_rows(); !rows.empty())
        return fail << rows, fail.str();
    for (auto& [name, e] : engines())
        if (e->stats().mixed_attribute_lines != 0 && !settings_.clash)
            return fail << name << " met lines with mixed attributes", fail.str();
    return std::string();
}

std::string system_t::check_rows()
{
    const uint64_t base = settings_.base, span = settings_.span;
    std::vector<std::pair<std::string, pv::CacheBaseCore*>> caches;
    for (auto& n : nodes_)
        caches.push_back({n->name, n->cache.get()});
    if (shared_)
        caches.push_back({"l2", shared_.get()});
    struct holder_t
    {
        std::string name;
        bool dirty;
        uint64_t length;
    };
    std::vector<std::vector<holder_t>> holders(span / 16);
    std::ostringstream fail;
    fail << std::hex;
    for (auto& [name, cache] : caches) {
        pv::cache_debug_view_t& view = cache->debug_view();
        const uint64_t entries = view.get_number_of_entries(), length = view.get_line_size();
        if (entries == 0)
            continue;
        vantor::r0main::TableReadResult rows;
        if (pv::read_content_rows(&view, nullptr, 0, entries, rows) != vantor::r0main::E_ok ||
            rows.records.size() != entries || !rows.errors.empty())
            return name + ": its \"Cache Content\" rows cannot be read";
        for (vantor::r0main::TableRecord& r : rows.records) {
            if (r.row["Valid"].getAsU64() == 0)
                continue;
            const uint64_t at = r.row["PAddr"].getAsU64();
            const bool dirty = r.row["Dirty"].getAsU64() != 0, nonSecure = r.row["NS"].getAsU64() != 0;
            const std::vector<uint64_t> words = r.row["Data"].getAsU64Array();
            fail.str("");
            fail << name << "'s \"Cache Content\" row " << std::dec << r.index << std::hex << " (line 0x" << at << ")";
            if (at < base || at + length > base + span || at % length != 0)
                return fail.str() + " is outside the window";
            if (clashed(at - base))
                continue;
            const page_t& page = pages_[(at - base) / kPage];
            if (nonSecure != ((page.flags & kNonSecure) != 0))
                return fail.str() + " shows the other security side";
            if (words.size() * 8 < length)
                return fail.str() + " shows fewer bytes than a line";
            std::vector<uint8_t> bytes(length);
            for (uint64_t j = 0; j < length; ++j)
                bytes[j] = uint8_t(words[j / 8] >> (8 * (j % 8)));
            // A non-shareable line's newest copy is the one nearest its user: the engines' check has it.
            if (((page.flags >> 8) & 3u) != 0 && !agree(bytes.data(), at - base, length))
                return fail.str() + " shows " + hex(bytes.data(), uint32_t(length)) + ", model " +
                       hex(&model_[at - base], uint32_t(length));
            for (uint64_t g = 0; g < length / 16; ++g)
                holders[(at - base) / 16 + g].push_back({name, dirty, length});
        }
    }
    for (uint64_t g = 0; g < holders.size(); ++g) {
        if (clashed(g * 16) || ((pages_[g * 16 / kPage].flags >> 8) & 3u) == 0)
            continue;
        // As on the engines: l2 dirty for a part that a shorter line above holds dirty counts once.
        bool shorterDirty = false;
        uint32_t dirty = 0;
        for (const holder_t& h : holders[g])
            shorterDirty = shorterDirty || (h.dirty && h.length < 64);
        for (const holder_t& h : holders[g])
            dirty += h.dirty && !(shorterDirty && h.length == 64 && h.name == "l2") ? 1 : 0;
        if (dirty > 1) {
            fail << "the \"Cache Content\" rows show 0x" << base + g * 16 << " dirty in";
            for (const holder_t& h : holders[g])
                fail << " " << h.name << (h.dirty ? "D" : "C");
            return fail.str();
        }
    }
    return std::string();
}

void system_t::prepare(std::mt19937_64& rng)
{
    const settings_t& s = settings_;
    for (auto& n : nodes_) {
        for (auto& in : n->inputs)
            in->setValue(mn::Signal::Set);
        n->cache->controlPort().reset(0);
    }
    for (auto& in : sharedInputs_)
        in->setValue(mn::Signal::Set);
    if (shared_)
        shared_->controlPort().reset(0);
    if (interconnect_)
        interconnect_->controlPort().reset(0);

    model_.assign(s.span, 0);
    loose_.assign(s.span, 0);
    // Seeded bytes, written through one storage pointer per block as memory_bytes reads them.
    for (uint64_t i = 0; i < s.span;) {
        uint64_t limit = 0;
        uint8_t* p = memory_->getWriteStorage(s.base + i, &limit);
        const uint64_t end = std::min(s.span, limit > s.base + i ? limit - s.base : i + 1);
        for (; i < end; ++i)
            *p++ = model_[i] = uint8_t(rng());
    }
    // Memory types: write-back read and write allocating, non-cacheable, device, write-back
    // read-allocating only.
    static const std::vector<uint32_t> defaultTypes = {0xFF, 0xFF, 0xEE, 0x22, 0x00};
    const std::vector<uint32_t>& types = s.page_types.empty() ? defaultTypes : s.page_types;
    pages_.resize(s.span / kPage);
    for (page_t& p : pages_) {
        // With grants half the pages are non-shareable: their fills are the ones grants serve.
        const uint32_t shareability = rng() % 4 < (s.grants ? 2u : 1u) ? 0 : 1 + uint32_t(rng() % 2);
        p.flags = types[rng() % types.size()] | (shareability << 8) | ((rng() & 1) ? kNonSecure : 0);
        p.owner = shareability == 0 ? int32_t(rng() % agents_.size()) : -1;
    }
    if (s.clash) {
        pages_[0].flags = 0xFF | (1u << 8) | kNonSecure;
        pages_[0].owner = -1;
    }
    const uint64_t untagged = untagged_pages(s);
    for (uint64_t i = 0; i < pages_.size(); ++i)
        pages_[i].tagged = i + untagged < pages_.size();
    if (s.counters)
        for (uint64_t i = 0; i < pages_.size(); ++i)
            if (((pages_[i].flags >> 8) & 3u) != 0 && !clashed(i * kPage)) {
                counter_t c;
                c.offset = i * kPage + counter_offset();
                // Far from wrapping: the old values stay distinct.
                model_[c.offset + 7] &= 0x3F;
                std::memcpy(&c.first, &model_[c.offset], 8);
                *memory_->getWriteStorage(s.base + c.offset + 7, nullptr) = model_[c.offset + 7];
                counterOfPage_[i] = counters_.size();
                counters_.push_back(c);
            }
    // Seeded tags, from a stream of their own: the other requests draw what they drew without tags.
    std::mt19937_64 tagRng = tag_stream(0);
    tagModel_.resize(s.span / 16);
    tagLoose_.assign(s.span / 16, 0);
    for (uint64_t g = 0; g < tagModel_.size(); ++g)
        *tag_byte(s.base + g * 16) = tagModel_[g] = uint8_t(tagRng() & 0xF);
}

std::string system_t::run()
{
    const settings_t& s = settings_;
    std::mt19937_64 rng(s.seed);
    prepare(rng);
    std::mt19937_64 tagRng = tag_stream(1);
    std::mt19937_64 counterRng = counter_stream(0);
    std::ostringstream fail;
    for (uint64_t n = 0; n < s.requests; ++n) {
        if (tag_turn(tagRng))
            if (const std::string why = tag_request(uint32_t(tagRng() % agents_.size()), tagRng, n); !why.empty())
                return "request " + std::to_string(n) + ": " + why;
        if (s.counters && counter_turn(counterRng))
            if (const std::string why = counter_request(uint32_t(counterRng() % agents_.size()), counterRng, n);
                !why.empty())
                return "request " + std::to_string(n) + ": " + why;
        const uint32_t kind = uint32_t(rng() % 16);
        uint32_t bytes = 1 + uint32_t(rng() % 64);
        // Sixteen lines of each page: enough to evict, few enough to share.
        uint64_t offset = (rng() % (s.span / kPage)) * kPage + rng() % (settings_.hot - 64);
        bytes = clip_to_counter(offset, bytes);
        const page_t& page = pages_[offset / kPage];
        const uint32_t agent = page.owner >= 0 ? uint32_t(page.owner) : uint32_t(rng() % agents_.size());
        agent_t& who = agents_[agent];
        const uint64_t address = s.base + offset;
        const bool unchecked = clashed(offset);
        page_t used = page;
        if (unchecked && (agent & 1))
            used.flags ^= 3u << 8; // inner (1) becomes outer (2)
        std::vector<uint8_t> data(bytes);
        fail.str("");
        fail << "request " << n << " (" << who.name << ", flags 0x" << std::hex << used.flags << ", 0x" << address
             << std::dec << " +" << bytes << "): ";
        auto say = [&](const std::string& what) {
            if (s.log)
                std::cout << n << ": " << who.name << " " << what << " " << bytes << " at 0x" << std::hex << address
                          << " flags 0x" << used.flags << std::dec << "\n";
        };
        if (kind < 5) {
            say("read");
            const pv::Tx_Result r = access(who, false, used.flags, address, data.data(), bytes);
            if (!r.isOK() && !unchecked)
                return fail.str() + "read refused";
            if (!unchecked && !agree(data.data(), offset, bytes))
                return fail.str() + "read " + hex(data.data(), bytes) + ", model " + hex(&model_[offset], bytes);
        } else if (kind < 10) {
            for (uint8_t& b : data)
                b = uint8_t(rng());
            say("write");
            const pv::Tx_Result r = access(who, true, used.flags, address, data.data(), bytes);
            if (!r.isOK() && !unchecked) {
                std::ostringstream o;
                o << "write refused (" << r << ")";
                return fail.str() + o.str();
            }
            written(data.data(), offset, bytes);
        } else if (kind == 10 && who.atomics != nullptr) {
            static const uint8_t codes[] = {far_atomic::atomic_add,        far_atomic::atomic_bit_clear,
                                            far_atomic::atomic_exclusive_or, far_atomic::atomic_bit_set,
                                            far_atomic::atomic_unsigned_max, far_atomic::atomic_unsigned_min,
                                            far_atomic::atomic_swap,       far_atomic::atomic_compare_and_swap};
            const uint8_t code = codes[rng() % 8];
            const uint32_t size = 1u << (rng() % 4);
            offset &= ~uint64_t(size - 1);
            uint8_t operand[16];
            for (uint8_t& b : operand)
                b = uint8_t(rng());
            if (code == far_atomic::atomic_compare_and_swap && (rng() & 1) &&
                std::all_of(&loose_[offset], &loose_[offset] + size, [](uint8_t l) { return l == 0; }))
                std::memcpy(operand, &model_[offset], size);
            say("far atomic");
            far_atomic::far_atomic_request_t request(code, false, true, operand, uint8_t(size), 0);
            pv::MemoryAttributes a = attributes_of(who, used.flags);
            a.setPayloadKind(pv::PayloadFarAtomic);
            who.atomics->channelMaster().userPayloadAccess(sizeof request, &request, a, s.base + offset, nullptr, 0);
            if (!request.get_result().isOK()) {
                // Device memory refuses far atomics that reach the cache's boundary; nothing changed.
                continue;
            }
            if (!unchecked && !agree(request.oldValue, offset, size))
                return fail.str() + "far atomic's old value " + hex(request.oldValue, size) + ", model " +
                       hex(&model_[offset], size);
            model_far_atomic(code, operand, size, &model_[offset]);
        } else if (kind == 11 && agent < nodes_.size()) {
            // A load-exclusive and a store-exclusive; the store writes exactly when it answers OK.
            say("exclusive pair");
            std::vector<uint8_t> loaded(bytes);
            const pv::Tx_Result l = access(who, false, used.flags | kExclusive, address, loaded.data(), bytes);
            if (l.isOK() && !unchecked && !agree(loaded.data(), offset, bytes))
                return fail.str() + "exclusive read " + hex(loaded.data(), bytes) + ", model " +
                       hex(&model_[offset], bytes);
            for (uint8_t& b : data)
                b = uint8_t(rng());
            const pv::Tx_Result w = access(who, true, used.flags | kExclusive, address, data.data(), bytes);
            if (w.isOK())
                written(data.data(), offset, bytes);
        } else if (kind == 12) {
            // Maintenance by address from the agent: cleans to the point of coherence lose nothing;
            // a MakeInvalid (of a whole line or of the request's bytes) discards what it covers.
            const ACE::ace_operation_t ops[] = {ACE::CleanShared, ACE::CleanInvalid, ACE::MakeInvalid};
            const ACE::ace_operation_t op = ops[rng() % 3];
            const uint64_t line = address & ~uint64_t(63);
            if (op == ACE::MakeInvalid) {
                const bool whole = (rng() & 1) && clip_to_counter(line - s.base, 64) == 64;
                const uint64_t at = whole ? line : address;
                const uint32_t n = whole ? 64 : bytes;
                say(whole ? "MakeInvalid of the line" : "MakeInvalid");
                std::vector<uint8_t> none(n);
                // Refused part way, some copies may be gone all the same: the bytes are loose either way.
                // The tags it meets are loose from here on, whatever tag writes came before.
                const auto [first, last] = granules_met(at - s.base, n);
                for (uint64_t g = first; g <= last; ++g)
                    end_write(begin_tag_write(g, 0, true), true);
                access(who, false, used.flags, at, none.data(), n, op);
                std::memset(&loose_[at - s.base], 1, n);
            } else {
                say(op == ACE::CleanShared ? "CleanShared" : "CleanInvalid");
                std::vector<uint8_t> none(64);
                access(who, false, used.flags, line, none.data(), 64, op);
            }
        } else if (kind == 13 && agent < nodes_.size()) {
            // The cache's own maintenance port.
            const uint64_t line = address & ~uint64_t(63);
            const uint8_t space = (used.flags & kNonSecure) ? 1 : 0;
            say("local clean");
            if (rng() & 1)
                nodes_[agent]->cache->clean_by_addr(line, space);
            else
                nodes_[agent]->cache->clean_and_invalidate_by_addr(line, space);
        } else {
            // A debug read or write: the model's bytes, and no tag changes.
            const bool write = rng() & 1;
            if (write)
                for (uint8_t& b : data)
                    b = uint8_t(rng());
            say(write ? "debug write" : "debug read");
            const std::string before = tags_snapshot();
            const pv::Tx_Result r = access(who, write, used.flags | kDebug, address, data.data(), bytes);
            if (!r.isOK() && !unchecked)
                return fail.str() + "debug access refused";
            // A clashing access may mark the line it meets: only the other pages keep every tag.
            if (!unchecked && tags_snapshot() != before)
                return fail.str() + "a debug access changed a tag";
            if (write)
                written(data.data(), offset, bytes);
            else if (!unchecked && !agree(data.data(), offset, bytes))
                return fail.str() + "debug read " + hex(data.data(), bytes) + ", model " + hex(&model_[offset], bytes);
        }
        if ((n + 1) % kCheckEvery == 0) {
            settle_tags();
            std::string q = check_quiescent(n);
            if (q.empty())
                q = check_tags(false);
            if (!q.empty())
                return q;
        }
    }
    settle_tags();
    std::string q = check_quiescent(s.requests);
    if (q.empty())
        q = check_tags(false);
    if (!q.empty())
        return q;
    return finish();
}

std::string system_t::finish()
{
    const settings_t& s = settings_;
    if (s.log && s.threads)
        std::cout << "reads beside a write in flight: " << racingReads_ << "\n";
    if (s.log)
        for (auto& [name, e] : engines()) {
            const cache::stats_t& t = e->stats();
            std::cout << name << ": read hits " << t.read_hits << ", read misses " << t.read_misses << " ("
                      << t.line_fills_from_snoop << " from a snoop), write hits " << t.write_hits << " ("
                      << t.write_shared_hits << " shared), write misses " << t.write_misses << ", snoops issued "
                      << t.snoops_issued << ", snoop hits " << t.snoop_hits << ", ReadUnique " << t.read_unique
                      << ", write-backs merged " << t.write_back_merged << ", allocated " << t.write_back_allocated
                      << ", forwarded " << t.write_back_forwarded << ", reads " << t.read_no_snoop << "/" << t.read_once << "/"
                      << t.read_shared << ", writes " << t.write_no_snoop << ", failed upgrades " << t.upgrades_failed << "\n";
        }
    // Every cache cleaned, the ones above first: memory then holds the model.
    for (auto& node : nodes_)
        node->cache->clean_all();
    if (shared_)
        shared_->clean_all();
    if (const std::string why = check_counters(); !why.empty())
        return why;
    const std::vector<uint8_t> cleaned = memory_bytes(0, s.span);
    for (uint64_t i = 0; i < s.span; ++i)
        if (const uint8_t after = cleaned[i]; !clashed(i) && !agree(&after, i, 1)) {
            std::ostringstream o;
            o << "after cleaning, memory at 0x" << std::hex << s.base + i << " holds " << unsigned(after) << ", model "
              << unsigned(model_[i]);
            return o.str();
        }
    if (s.log)
        std::cout << "tag reads " << tagReads_ << ", tag writes " << tagWritesDone_ << ", refused on pages without tags "
                  << tagRefusals_ << "\n";
    return check_tags(true);
}

std::string system_t::linearisable(const uint8_t* got, uint64_t offset, uint64_t n, uint64_t begin, uint64_t end,
                                   const write_t* self)
{
    std::vector<const write_t*> before;
    bool racing = false;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t at = offset + i;
        bool seen = false, touched = false;
        before.clear();
        for (const auto& w : writes_) {
            if (w.get() == self || !w->covers(at) || (w->cancelled && w->end != write_t::kOpen))
                continue;
            touched = true;
            if (w->end != write_t::kOpen && w->end < begin)
                before.push_back(w.get());
            else if (w->begin < end) {
                racing = true;
                seen = seen || w->any || w->data[at - w->offset] == got[i];
            }
        }
        // Of the writes done before the read began, those no later one (begun after it ended) replaced.
        for (const write_t* w : before) {
            bool replaced = false;
            for (const write_t* later : before)
                replaced = replaced || later->begin > w->end;
            if (!replaced && (w->any || w->data[at - w->offset] == got[i]))
                seen = true;
        }
        if (!seen && before.empty()) {
            // Nothing written since the last quiescent point, or only beside the read: the model.
            if (!touched)
                seen = agree(&got[i], at, 1);
            else if (auto c = choices_.find(at); c != choices_.end())
                seen = std::find(c->second.begin(), c->second.end(), got[i]) != c->second.end();
            else
                seen = loose_[at] || model_[at] == got[i];
        }
        if (!seen) {
            std::ostringstream o;
            o << "byte 0x" << std::hex << settings_.base + at << " read as " << unsigned(got[i]) << " between "
              << std::dec << begin << " and " << end << ", the model's " << std::hex << unsigned(model_[at])
              << (loose_[at] ? " (any)" : "") << ", writes since the last quiescent point:";
            for (const auto& w : writes_)
                if (w.get() != self && w->covers(at)) {
                    o << " " << std::dec << w->begin << "-";
                    if (w->end == write_t::kOpen)
                        o << "open";
                    else
                        o << w->end;
                    o << (w->cancelled ? " none" : "") << " ";
                    if (w->any)
                        o << "any";
                    else
                        o << std::hex << unsigned(w->data[at - w->offset]);
                }
            o << "; read " << hex(got, uint32_t(n)) << ", model " << hex(&model_[offset], uint32_t(n));
            return o.str();
        }
    }
    racingReads_ += racing ? 1 : 0;
    return std::string();
}

void system_t::settle()
{
    std::map<uint64_t, std::vector<const write_t*>> touched;
    for (const auto& w : writes_)
        if (!w->cancelled)
            for (uint64_t i = 0; i < w->data.size(); ++i)
                touched[w->offset + i].push_back(w.get());
    for (auto& [at, ws] : touched) {
        bool any = false;
        const uint64_t here = at;
        const std::vector<uint8_t> values =
            settled_values(ws, [here](const write_t& w) { return w.data[here - w.offset]; }, any);
        choices_.erase(at);
        loose_[at] = any || values.empty() ? 1 : 0;
        if (!loose_[at]) {
            model_[at] = values[0];
            if (values.size() > 1)
                choices_[at] = values;
        }
    }
    writes_.clear();
}

void system_t::fail_run(const std::string& why)
{
    if (!failure_.empty())
        return;
    std::ostringstream o;
    o << "seed " << settings_.seed << ", at " << (sc_core::sc_time_stamp() - start_).to_string() << ": " << why;
    // The others end their current request and stop; the kernel then runs out of work.
    failure_ = o.str();
}

// One request of the agent's seeded traffic, checked when it ends; the failure, or empty.
std::string system_t::request(uint32_t agent, std::mt19937_64& rng, uint64_t n)
{
    const settings_t& s = settings_;
    agent_t& who = agents_[agent];
    const uint32_t kind = uint32_t(rng() % 16);
    uint32_t bytes = 1 + uint32_t(rng() % 64);
    // A page this agent may use: any shareable one, or a non-shareable one of its own.
    uint64_t page = rng() % (s.span / kPage);
    for (uint32_t tries = 0; pages_[page].owner >= 0 && pages_[page].owner != int32_t(agent); ++tries) {
        if (tries == 64)
            return std::string();
        page = rng() % (s.span / kPage);
    }
    uint64_t offset = page * kPage + rng() % (settings_.hot - 64);
    bytes = clip_to_counter(offset, bytes);
    const uint64_t address = s.base + offset;
    const bool unchecked = clashed(offset);
    page_t used = pages_[page];
    if (unchecked && (agent & 1))
        used.flags ^= 3u << 8;
    std::vector<uint8_t> data(bytes);
    std::ostringstream fail;
    fail << who.name << "'s request " << n << " (flags 0x" << std::hex << used.flags << ", 0x" << address << std::dec
         << " +" << bytes << "): ";
    auto say = [&](const std::string& what) {
        if (s.log)
            std::cout << sc_core::sc_time_stamp().value() << "ps " << who.name << " " << n << ": " << what << " "
                      << bytes << " at 0x" << std::hex << address << " flags 0x" << used.flags << std::dec << "\n";
    };
    if (kind < 5) {
        say("read");
        const uint64_t begin = ++clock_;
        const pv::Tx_Result r = access(who, false, used.flags, address, data.data(), bytes);
        const uint64_t end = ++clock_;
        if (unchecked)
            return std::string();
        if (!r.isOK())
            return fail.str() + "read refused";
        if (const std::string why = linearisable(data.data(), offset, bytes, begin, end); !why.empty())
            return fail.str() + "read: " + why;
    } else if (kind < 10) {
        for (uint8_t& b : data)
            b = uint8_t(rng());
        say("write");
        write_t* w = begin_write(offset, data.data(), bytes, false);
        const pv::Tx_Result r = access(who, true, used.flags, address, data.data(), bytes);
        end_write(w, true);
        if (!r.isOK() && !unchecked) {
            std::ostringstream o;
            o << "write refused (" << r << ")";
            return fail.str() + o.str();
        }
    } else if (kind == 10 && who.atomics != nullptr) {
        static const uint8_t codes[] = {far_atomic::atomic_add,        far_atomic::atomic_bit_clear,
                                        far_atomic::atomic_exclusive_or, far_atomic::atomic_bit_set,
                                        far_atomic::atomic_unsigned_max, far_atomic::atomic_unsigned_min,
                                        far_atomic::atomic_swap,       far_atomic::atomic_compare_and_swap};
        const uint8_t code = codes[rng() % 8];
        const uint32_t size = 1u << (rng() % 4);
        offset &= ~uint64_t(size - 1);
        uint8_t operand[16];
        for (uint8_t& b : operand)
            b = uint8_t(rng());
        if (code == far_atomic::atomic_compare_and_swap && (rng() & 1))
            std::memcpy(operand, &model_[offset], size);
        say("far atomic");
        far_atomic::far_atomic_request_t request(code, false, true, operand, uint8_t(size), 0);
        pv::MemoryAttributes a = attributes_of(who, used.flags);
        a.setPayloadKind(pv::PayloadFarAtomic);
        // Its result is known when it ends: until then the bytes may be anything.
        write_t* w = begin_write(offset, nullptr, size, true);
        who.atomics->channelMaster().userPayloadAccess(sizeof request, &request, a, s.base + offset, nullptr, 0);
        if (!request.get_result().isOK()) {
            // Device memory refuses far atomics that reach the cache's boundary; nothing changed.
            end_write(w, false);
            return std::string();
        }
        if (!unchecked)
            if (const std::string why = linearisable(request.oldValue, offset, size, w->begin, clock_ + 1, w); !why.empty()) {
                end_write(w, true);
                return fail.str() + "far atomic's old value: " + why;
            }
        std::memcpy(w->data.data(), request.oldValue, size);
        model_far_atomic(code, operand, size, w->data.data());
        w->any = false;
        end_write(w, true);
    } else if (kind == 11 && agent < nodes_.size()) {
        say("exclusive pair");
        std::vector<uint8_t> loaded(bytes);
        const uint64_t begin = ++clock_;
        const pv::Tx_Result l = access(who, false, used.flags | kExclusive, address, loaded.data(), bytes);
        const uint64_t end = ++clock_;
        if (l.isOK() && !unchecked)
            if (const std::string why = linearisable(loaded.data(), offset, bytes, begin, end); !why.empty())
                return fail.str() + "exclusive read: " + why;
        for (uint8_t& b : data)
            b = uint8_t(rng());
        write_t* w = begin_write(offset, data.data(), bytes, false);
        const pv::Tx_Result st = access(who, true, used.flags | kExclusive, address, data.data(), bytes);
        end_write(w, st.isOK());
    } else if (kind == 12) {
        const ACE::ace_operation_t ops[] = {ACE::CleanShared, ACE::CleanInvalid, ACE::MakeInvalid};
        const ACE::ace_operation_t op = ops[rng() % 3];
        const uint64_t line = address & ~uint64_t(63);
        if (op == ACE::MakeInvalid) {
            const bool whole = (rng() & 1) && clip_to_counter(line - s.base, 64) == 64;
            const uint64_t at = whole ? line : address;
            const uint32_t length = whole ? 64 : bytes;
            say(whole ? "MakeInvalid of the line" : "MakeInvalid");
            std::vector<uint8_t> none(length);
            write_t* w = begin_write(at - s.base, nullptr, length, true);
            std::vector<write_t*> tagged;
            const auto [first, last] = granules_met(at - s.base, length);
            for (uint64_t g = first; g <= last; ++g)
                tagged.push_back(begin_tag_write(g, 0, true));
            access(who, false, used.flags, at, none.data(), length, op);
            end_write(w, true);
            for (write_t* t : tagged)
                end_write(t, true);
        } else {
            say(op == ACE::CleanShared ? "CleanShared" : "CleanInvalid");
            std::vector<uint8_t> none(64);
            access(who, false, used.flags, line, none.data(), 64, op);
        }
    } else if (kind == 13 && agent < nodes_.size()) {
        const uint64_t line = address & ~uint64_t(63);
        const uint8_t space = (used.flags & kNonSecure) ? 1 : 0;
        say("local clean");
        if (rng() & 1)
            nodes_[agent]->cache->clean_by_addr(line, space);
        else
            nodes_[agent]->cache->clean_and_invalidate_by_addr(line, space);
    } else {
        const bool write = rng() & 1;
        if (write)
            for (uint8_t& b : data)
                b = uint8_t(rng());
        say(write ? "debug write" : "debug read");
        const std::string before = tags_snapshot();
        const uint64_t begin = ++clock_;
        write_t* w = write ? begin_write(offset, data.data(), bytes, false) : nullptr;
        const pv::Tx_Result r = access(who, write, used.flags | kDebug, address, data.data(), bytes);
        if (w != nullptr)
            end_write(w, true);
        const uint64_t end = ++clock_;
        if (unchecked)
            return std::string();
        if (!r.isOK())
            return fail.str() + "debug access refused";
        // Tags are compared only when nothing else ran meanwhile (a debug access does not wait).
        if (end == begin + (write ? 3 : 1) && tags_snapshot() != before)
            return fail.str() + "a debug access changed a tag";
        if (!write)
            if (const std::string why = linearisable(data.data(), offset, bytes, begin, end); !why.empty())
                return fail.str() + "debug read: " + why;
    }
    return std::string();
}

// One increment of a counter by the agent: a far-atomic add that returns the old value, or a
// load-exclusive and store-exclusive pair retried until the store succeeds (a few times at most).
// Exclusives are made only where something judges them: the agent's own storing cache on pages it
// allocates on reads, or the global monitor on pages no cache holds. The failure, or empty.
std::string system_t::counter_request(uint32_t agent, std::mt19937_64& rng, uint64_t n)
{
    if (counters_.empty())
        return std::string();
    counter_t& c = counters_[rng() % counters_.size()];
    const bool byAtomic = (rng() & 1) && settings_.counters == 1;
    agent_t& who = agents_[agent];
    const uint32_t flags = pages_[c.offset / kPage].flags;
    const uint64_t address = settings_.base + c.offset;
    const bool judged = (who.storing && (flags & 0x44) == 0x44) || (settings_.monitor && (flags & 0xCC) == 0);
    auto say = [&](const char* what) {
        if (settings_.log)
            std::cout << (settings_.threads ? std::to_string(sc_core::sc_time_stamp().value()) + "ps " : std::string())
                      << who.name << " counter " << n << ": " << what << " at 0x" << std::hex << address
                      << " flags 0x" << flags << std::dec << "\n";
    };
    uint64_t old = 0;
    bool done = false;
    if (byAtomic && who.atomics != nullptr) {
        say("far-atomic increment");
        uint8_t operand[16] = {1};
        far_atomic::far_atomic_request_t request(far_atomic::atomic_add, false, true, operand, 8, 0);
        pv::MemoryAttributes a = attributes_of(who, flags);
        a.setPayloadKind(pv::PayloadFarAtomic);
        who.atomics->channelMaster().userPayloadAccess(sizeof request, &request, a, address, nullptr, 0);
        // Refused (device memory at a cache's boundary): nothing changed.
        if (!request.get_result().isOK())
            return std::string();
        std::memcpy(&old, request.oldValue, 8);
        done = true;
    } else if (!byAtomic && judged) {
        say("exclusive increment");
        for (uint32_t tries = 0; tries < 8 && !done; ++tries) {
            uint8_t bytes[8];
            if (!access(who, false, flags | kExclusive, address, bytes, 8).isOK())
                return std::string();
            std::memcpy(&old, bytes, 8);
            const uint64_t next = old + 1;
            std::memcpy(bytes, &next, 8);
            done = access(who, true, flags | kExclusive, address, bytes, 8).isOK();
        }
    }
    if (!done)
        return std::string();
    if (settings_.log)
        std::cout << "   " << who.name << " counter " << n << " read " << old - c.first << " increments\n";
    std::ostringstream o;
    o << who.name << "'s increment " << n << " of the counter at 0x" << std::hex << address << " (flags 0x" << flags
      << ") read " << std::dec << old - c.first << " increments";
    if (!c.seen.insert(old).second)
        return o.str() + ", as another increment did before: an increment was lost";
    if (old < c.first || (!settings_.threads && old != c.first + c.count)) {
        o << ", " << c.count << " were made";
        return o.str();
    }
    ++c.count;
    const uint64_t now = c.first + c.count;
    std::memcpy(&model_[c.offset], &now, 8);
    return std::string();
}

// After every cache was cleaned: each counter in memory counts every increment made.
std::string system_t::check_counters()
{
    for (const counter_t& c : counters_) {
        uint64_t held = 0;
        for (uint32_t i = 0; i < 8; ++i)
            held |= uint64_t(memory_at(c.offset + i)) << (8 * i);
        if (held != c.first + c.count) {
            std::ostringstream o;
            o << "the counter at 0x" << std::hex << settings_.base + c.offset << std::dec << " counts "
              << int64_t(held - c.first) << " increments after every cache was cleaned, " << c.count << " were made";
            return o.str();
        }
    }
    if (settings_.log) {
        uint64_t total = 0;
        for (const counter_t& c : counters_)
            total += c.count;
        std::cout << "counter increments " << total << "\n";
    }
    return std::string();
}

// A tag write of a seeded value or a tag read of one granule from the agent, on a page it may
// use, checked when it ends; the failure, or empty.
std::string system_t::tag_request(uint32_t agent, std::mt19937_64& rng, uint64_t n)
{
    const settings_t& s = settings_;
    agent_t& who = agents_[agent];
    uint64_t page = rng() % (s.span / kPage);
    for (uint32_t tries = 0; pages_[page].owner >= 0 && pages_[page].owner != int32_t(agent); ++tries) {
        if (tries == 64)
            return std::string();
        page = rng() % (s.span / kPage);
    }
    const uint64_t offset = page * kPage + rng() % (s.hot - 64);
    const uint64_t granule = offset / 16, address = s.base + offset;
    const bool write = rng() & 1;
    uint8_t tag = write ? uint8_t(rng() & 0xF) : 0xEE;
    if (clashed(offset))
        return std::string();
    const uint32_t flags = pages_[page].flags;
    const bool tagged = pages_[page].tagged;
    if (s.log)
        std::cout << sc_core::sc_time_stamp().value() << "ps " << who.name << " tag " << n << ": "
                  << (write ? "write " + std::to_string(tag) : std::string("read")) << " at 0x" << std::hex << address
                  << " flags 0x" << flags << std::dec << "\n";
    pv::MemoryAttributes a = attributes_of(who, flags | kTagged);
    tag_element_t element(&tag);
    pv::Tx_Result result(pv::Tx_Result::ABORT);
    write_t* w = nullptr;
    if (write) {
        w = begin_tag_write(granule, tag);
        set_tag_t set(element);
        pv::MetaData::MetaDataMultipleOp_t<set_tag_t&> op(set);
        who.master->generator->writeMetaData(&a, address, &result, &op);
    } else {
        const uint64_t begin = ++clock_;
        get_tag_t get(element);
        pv::MetaData::MetaDataMultipleOp_t<get_tag_t&> op(get);
        who.master->generator->writeMetaData(&a, address, &result, &op);
        const uint64_t end = ++clock_;
        if (tagged && result.isOK() && element.status == tag_element_t::Success)
            if (const std::string why = tag_linearisable(uint8_t(tag & 0xF), granule, begin, end); !why.empty()) {
                std::ostringstream o;
                o << who.name << "'s tag read " << n << " at 0x" << std::hex << address << " (flags 0x" << flags
                  << "): " << why;
                return o.str();
            }
    }
    const bool done = result.isOK() && element.status == tag_element_t::Success;
    if (w != nullptr)
        end_write(w, done);
    if (s.log)
        std::cout << "   " << result << " status " << element.status << " tag " << unsigned(tag) << "\n";
    std::ostringstream o;
    o << who.name << "'s tag " << (write ? "write" : "read") << " " << n << " at 0x" << std::hex << address
      << " (flags 0x" << flags << ")";
    // Refused exactly where memory keeps no tags; refused, it changed nothing (the checks of the
    // tags and of the bytes see that).
    if (done != tagged) {
        if (done)
            o << " carried out on a page without tags (" << result << ", tag " << unsigned(tag & 0xF) << ")";
        else
            o << " refused (" << result << ", status " << element.status << ")";
        return o.str();
    }
    if (!tagged) {
        ++tagRefusals_;
        return std::string();
    }
    ++(write ? tagWritesDone_ : tagReads_);
    return std::string();
}

std::string system_t::tag_linearisable(uint8_t got, uint64_t granule, uint64_t begin, uint64_t end)
{
    std::vector<const write_t*> before;
    bool seen = false;
    for (const auto& w : tagWrites_) {
        if (w->offset != granule || (w->cancelled && w->end != write_t::kOpen))
            continue;
        if (w->end != write_t::kOpen && w->end < begin)
            before.push_back(w.get());
        else if (w->begin < end)
            seen = seen || w->any || w->data[0] == got;
    }
    for (const write_t* w : before) {
        bool replaced = false;
        for (const write_t* later : before)
            replaced = replaced || later->begin > w->end;
        seen = seen || (!replaced && (w->any || w->data[0] == got));
    }
    if (!seen && before.empty())
        seen = tag_agrees(got, granule);
    if (seen)
        return std::string();
    std::ostringstream o;
    o << "tag " << unsigned(got) << " between " << begin << " and " << end << ", the model's "
      << unsigned(tagModel_[granule]) << ", tag writes since the last quiescent point:";
    for (const auto& w : tagWrites_)
        if (w->offset == granule)
            o << " " << w->begin << "-" << (w->end == write_t::kOpen ? std::string("open") : std::to_string(w->end))
              << (w->cancelled ? " none " : " ") << unsigned(w->data[0]);
    return o.str();
}

void system_t::settle_tags()
{
    std::map<uint64_t, std::vector<const write_t*>> touched;
    for (const auto& w : tagWrites_)
        if (!w->cancelled)
            touched[w->offset].push_back(w.get());
    for (auto& [granule, ws] : touched) {
        bool any = false;
        const std::vector<uint8_t> values = settled_values(ws, [](const write_t& w) { return w.data[0]; }, any);
        tagChoices_.erase(granule);
        tagLoose_[granule] = any || values.empty() ? 1 : 0;
        if (tagLoose_[granule])
            continue;
        tagModel_[granule] = values[0];
        if (values.size() > 1)
            tagChoices_[granule] = values;
    }
    tagWrites_.clear();
}

// Memory's tags against the model: of every granule (all, once every cache is cleaned), or of
// those no cache holds dirty.
std::string system_t::check_tags(bool all)
{
    std::vector<uint8_t> dirty(tagModel_.size(), 0);
    if (!all)
        for (auto& [name, e] : engines()) {
            cache::TagAndDataRam& ram = e->ram();
            const uint64_t length = e->geometry().line_length;
            for (uint32_t i = 0; i < ram.real_entries(); ++i) {
                const cache::tag_entry_t& t = ram.tag(i);
                const uint64_t at = t.tag & cache::kTagAddressMask & ~(length - 1);
                if (t.valid() && (t.tag & cache::kTagDirty) != 0 && at >= settings_.base &&
                    at + length <= settings_.base + settings_.span)
                    std::memset(&dirty[(at - settings_.base) / 16], 1, length / 16);
            }
        }
    for (uint64_t g = 0; g < tagModel_.size(); ++g) {
        if (dirty[g] || clashed(g * 16))
            continue;
        if (const uint8_t t = memory_tag(g); !tag_agrees(t, g)) {
            std::ostringstream o;
            o << "memory's tag of granule 0x" << std::hex << settings_.base + g * 16 << " is " << unsigned(t)
              << ", model " << unsigned(tagModel_[g]) << (all ? " after every cache was cleaned" : " while no cache holds it dirty");
            return o.str();
        }
    }
    return std::string();
}

// Requests of one agent between two quiescent points.
constexpr uint64_t kPerRound = 5;

void system_t::agent_thread(uint32_t agent)
{
    std::mt19937_64 rng(settings_.seed * 0x9E3779B97F4A7C15ull + agent + 1);
    std::mt19937_64 tagRng = tag_stream(agent + 1);
    std::mt19937_64 counterRng = counter_stream(agent + 1);
    for (uint64_t round = 0; round < rounds_ && failure_.empty(); ++round) {
        for (uint64_t k = 0; k < kPerRound && failure_.empty(); ++k) {
            if (tag_turn(tagRng))
                if (const std::string why = tag_request(agent, tagRng, round * kPerRound + k); !why.empty())
                    return fail_run(why);
            if (settings_.counters && counter_turn(counterRng))
                if (const std::string why = counter_request(agent, counterRng, round * kPerRound + k); !why.empty())
                    return fail_run(why);
            if (const std::string why = request(agent, rng, round * kPerRound + k); !why.empty())
                return fail_run(why);
        }
        if (!failure_.empty())
            return;
        if (++arrived_ == agents_.size())
            allIn_.notify(sc_core::SC_ZERO_TIME);
        sc_core::wait(go_);
    }
}

void system_t::controller_thread()
{
    for (uint64_t round = 0; round < rounds_; ++round) {
        sc_core::wait(allIn_);
        if (!failure_.empty())
            return;
        arrived_ = 0;
        settle();
        settle_tags();
        if (const std::string why = check_quiescent(round); !why.empty())
            return fail_run("at quiescent point " + why);
        if (const std::string why = check_tags(false); !why.empty())
            return fail_run("at quiescent point " + std::to_string(round) + ": " + why);
        go_.notify(sc_core::SC_ZERO_TIME);
    }
    if (const std::string why = finish(); !why.empty())
        return fail_run(why);
    finished_ = true;
}

std::string system_t::run_threads()
{
    std::mt19937_64 rng(settings_.seed);
    prepare(rng);
    // Seeds run one after another on one kernel: times are told from this run's start.
    start_ = sc_core::sc_time_stamp();
    const uint64_t perRound = kPerRound * agents_.size();
    rounds_ = (settings_.requests + perRound - 1) / perRound;
    for (uint32_t i = 0; i < agents_.size(); ++i)
        sc_core::sc_spawn([this, i] { agent_thread(i); }, ("agent_" + agents_[i].name).c_str());
    sc_core::sc_spawn([this] { controller_thread(); }, "quiescent_checks");
    // Ends when nothing is left to do; far more simulated time than a run needs means a hang.
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
    if (!failure_.empty())
        return failure_;
    if (!finished_) {
        std::ostringstream o;
        o << "seed " << settings_.seed << ": the run stopped at " << (sc_core::sc_time_stamp() - start_).to_string()
          << " with requests that never ended";
        return o.str();
    }
    return std::string();
}

std::string run_system(const settings_t& s)
{
    system_t system(s);
    return s.threads ? system.run_threads() : system.run();
}

} // namespace coherent

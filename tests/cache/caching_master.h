// Caching masters for the interconnect's coherent ports: each holds lines in the five states and
// answers snoops as a cache with lines does under the coherence rules, written here from those
// rules and not from the engine; and the interconnect with memory below and two of them above.
#pragma once

#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/gcache.h"
#include "cache/interconnect/lattice_interconnect.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace caching_test {

enum state_t { I, SC, SD, UC, UD };
const char* const kStateNames[] = {"I", "SC", "SD", "UC", "UD"};

inline bool dirty(state_t s) { return s == SD || s == UD; }
inline bool unique(state_t s) { return s == UC || s == UD; }

constexpr uint64_t kLine = 64;
constexpr uint8_t kMemoryByte = 0x11;
constexpr uint8_t kDirtyByte = 0xDD;

struct line_t
{
    state_t state = I;
    std::array<uint8_t, kLine> bytes{};
};

// A cache with lines. Snoop answers:
// - ReadOnce: a valid holder hands a copy over and keeps its state.
// - ReadClean, ReadNotSharedDirty, ReadShared: a valid holder hands a copy over and keeps the line
//   shared; a dirty holder keeps the duty to write it back (it answers without PassDirty).
// - ReadUnique, CleanInvalid: a valid holder hands the line over with its dirtiness and invalidates.
// - MakeInvalid: invalidates without data.
// - CleanShared: a dirty holder hands the data over with PassDirty and stays shared clean.
// Every answer says IsShared when a copy is kept and WasUnique when the line was unique.
struct CachingMaster : pv::pvbusmaster_t::device_if
{
    std::map<uint64_t, line_t> lines;
    std::string failure;
    unsigned drop_pass_dirty_every = 0; // 0: never
    unsigned dirty_handovers = 0;

    state_t state(uint64_t line) const
    {
        auto it = lines.find(line);
        return it == lines.end() ? I : it->second.state;
    }

    void aceSnoopRequest(int32_t, ACE::SnoopRequest* s) override
    {
        const uint64_t first = s->first & ACE::SnoopRequest::kAddressMask;
        const uint64_t at = first & ~(kLine - 1);
        line_t& l = lines[at];
        const state_t was = l.state;
        uint8_t flags = 0;
        if (was == I) {
            s->setResponseFlags(0);
            return;
        }
        bool give = true, passDirty = false;
        state_t next = was;
        switch (s->operation) {
        case ACE::ReadOnce:
            break;
        case ACE::ReadClean:
        case ACE::ReadNotSharedDirty:
        case ACE::ReadShared:
            next = dirty(was) ? SD : SC;
            break;
        case ACE::ReadUnique:
        case ACE::CleanInvalid:
            passDirty = dirty(was);
            next = I;
            break;
        case ACE::MakeInvalid:
            give = false;
            next = I;
            break;
        case ACE::CleanShared:
            give = dirty(was);
            passDirty = dirty(was);
            next = SC;
            break;
        default:
            failure += "snoop operation " + std::to_string(int(s->operation)) + " not expected; ";
            give = false;
        }
        if (give && s->data != nullptr && s->last >= s->first) {
            const uint64_t last = s->last & ACE::SnoopRequest::kAddressMask;
            std::memcpy(s->data, l.bytes.data() + (first - at), last - first + 1);
            flags |= ACE::SnoopRequest::DataTransfer;
        } else if (give && passDirty) {
            failure += "dirty data asked for without a buffer; ";
        }
        // A fault the bench can inject to see its own oracle fail: a dirty hand-over said clean.
        if (passDirty && (flags & ACE::SnoopRequest::DataTransfer) != 0 && drop_pass_dirty_every != 0 &&
            ++dirty_handovers % drop_pass_dirty_every == 0)
            passDirty = false;
        else if (passDirty && (flags & ACE::SnoopRequest::DataTransfer) != 0)
            flags |= ACE::SnoopRequest::PassDirty;
        else if (passDirty)
            next = was; // nowhere to hand the dirty data: the line stays as it was
        if (next != I)
            flags |= ACE::SnoopRequest::IsShared;
        if (unique(was))
            flags |= ACE::SnoopRequest::WasUnique;
        l.state = next;
        s->setResponseFlags(flags);
    }
    // A debug snoop copies a valid line's bytes out (a debug write's in) and changes no state.
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest* s) override
    {
        const uint64_t first = s->first & ACE::SnoopRequest::kAddressMask;
        const uint64_t at = first & ~(kLine - 1);
        const state_t st = state(at);
        if (st == I || s->data == nullptr || s->last < s->first) {
            s->setResponseFlags(0);
            return;
        }
        const uint64_t last = s->last & ACE::SnoopRequest::kAddressMask;
        if (s->operation == ACE::DebugWrite) {
            std::memcpy(lines[at].bytes.data() + (first - at), s->data, last - first + 1);
            s->setResponseFlags(unique(st) ? ACE::SnoopRequest::WasUnique : 0);
            return;
        }
        std::memcpy(s->data, lines[at].bytes.data() + (first - at), last - first + 1);
        s->setResponseFlags(ACE::SnoopRequest::DataTransfer | (unique(st) ? ACE::SnoopRequest::WasUnique : 0));
    }
};

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

inline pv::Tx_Result transfer(pv::pvbusmaster_t& master, ACE::ace_operation_t op, uint64_t address, uint8_t* data,
                              bool write, uint32_t width = 8, uint32_t beats = kLine / 8, uint8_t* flags = nullptr)
{
    pv::MemoryAttributes a;
    a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
    pv::access_head_t head;
    head.operation = op;
    pv::transaction_context_t context;
    std::vector<uint8_t> responses(beats, 0);
    context.data = data;
    context.beats = beats;
    context.response = responses.data();
    context.log2BeatSize = __builtin_ctz(width);
    const pv::Tx_Result result =
        write ? master.write(&a, &head, address, context) : master.read(&a, &head, address, &context);
    if (flags != nullptr)
        *flags = head.flags;
    return result;
}

// The interconnect with memory below and the two caching masters on ports 3 and 4, snoops on;
// its cache state modelled unless asked otherwise.
struct Bench
{
    explicit Bench(bool modelled = true)
    {
        LatticeInterconnect::construction_values_t v;
        v.cache_line_length_in_bytes = kLine;
        v.cache_state_modelled = modelled;
        ic.reset(LatticeInterconnect_create("top.ic", nullptr, v, 8, 8));
        memory.reset(new pv::BusSlave("top.mem", nullptr, 0, 20, 0, 0));
        memoryControl.connect(memory->findPort("control"));
        memoryControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        ic->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
        for (int32_t i = 0; i < 5; ++i) {
            masters[i].initDefault(i, "m", &owner, i >= 3 ? &caches[i - 3] : nullptr);
            masters[i].connect(ic->findPortIndexed("upstream", i));
        }
        ic->run_simulation_reset(0);
        ic->control().setSnoopEnable(3, true);
        ic->control().setSnoopEnable(4, true);
    }
    uint8_t* image(uint64_t at) { return memory->getWriteStorage(at, nullptr); }
    // Line requests the engine took: every access here is one line, so one request whatever its beats.
    uint64_t requests()
    {
        const cache::stats_t& s = ic->engine().stats();
        return uint64_t(s.read_once) + s.read_clean + s.read_shared + s.read_not_shared_dirty + s.read_unique +
               s.write_back + s.write_clean;
    }
    // One line at memory byte m; cache c holds it in state s with bytes h.
    void place(uint64_t at, uint8_t m, int c, state_t s, uint8_t h)
    {
        std::memset(image(at), m, kLine);
        line_t& l = caches[c].lines[at];
        l.state = s;
        l.bytes.fill(s == I ? 0 : h);
    }

    std::unique_ptr<LatticeInterconnect::Cache> ic;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl memoryControl;
    Owner owner;
    CachingMaster caches[2];
    pv::pvbusmaster_t masters[5];
};

} // namespace caching_test

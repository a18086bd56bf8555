// The coherent reference bench of the interconnect, shared by its test and by the replay tool:
// seeded traffic from ACE-Lite masters on upstream ports 0-2 and two caching masters on 3 and 4
// (lines held in I, SC, SD, UC, UD, snoops answered by the coherence rules of caching_master.h)
// over a few lines. The model keeps each line's newest bytes; the caching masters keep their own
// states. After every step: each read's bytes, the response flags legal for the read, at most one
// unique or one dirty holder, a unique holder alone, every valid copy the newest bytes, memory the
// newest bytes while no holder is dirty; snoops from a component below answered with the newest
// bytes. At the end every holder writes back and memory must hold every line's newest bytes (no
// dirty data lost).
#pragma once

#include "caching_master.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

namespace caching_test {

// Request kinds a run draws from, one bit each.
enum coherent_kind_t : unsigned
{
    kCachingReads = 1u << 0,   // ReadShared, ReadClean, ReadNotSharedDirty, ReadUnique; CleanUnique upgrades
    kCachingWrites = 1u << 1,  // stores to unique lines, WriteBack, WriteClean, Evict, MakeUnique
    kLiteReads = 1u << 2,      // ReadOnce of a line or a part of one
    kLiteWrites = 1u << 3,     // WriteUnique of a part, WriteLineUnique
    kMaintenance = 1u << 4,    // CleanShared, CleanInvalid, MakeInvalid
    kDebug = 1u << 5,          // DebugRead, DebugWrite
    kSnoopsFromBelow = 1u << 6, // reads, cleans and MakeInvalid snooped by a component below
    kAllCoherentKinds = 0x7F,
    kCoherentKindCount = 7
};

// What a run is: seed, steps, kinds, lines touched, and a fault a caching master injects (every
// n-th dirty hand-over is answered without PassDirty; 0 none) so that shrinking can be tested.
struct coherent_recipe_t
{
    static constexpr const char* kHeader = "bench coherent";
    uint64_t seed = 1;
    unsigned steps = 400;
    unsigned kinds = kAllCoherentKinds;
    unsigned lines = 4;
    unsigned fault_every = 0;

    std::string text() const
    {
        std::ostringstream o;
        o << kHeader << "\nseed " << seed << "\nsteps " << steps << "\nkinds " << kinds << "\nlines " << lines
          << "\nfault_every " << fault_every << "\n";
        return o.str();
    }
    // False with a reason for a line it does not know or a value out of range.
    bool parse(const std::string& t, std::string& error)
    {
        std::istringstream in(t);
        std::string line;
        bool header = false;
        while (std::getline(in, line)) {
            if (line.empty())
                continue;
            if (line == kHeader) {
                header = true;
                continue;
            }
            std::istringstream l(line);
            std::string key;
            unsigned long long v = 0;
            l >> key;
            if (!(l >> v))
                return error = "no number in '" + line + "'", false;
            if (key == "seed")
                seed = v;
            else if (key == "steps" && v <= 1000000)
                steps = unsigned(v);
            else if (key == "kinds" && v >= 1 && v <= kAllCoherentKinds)
                kinds = unsigned(v);
            else if (key == "lines" && v >= 1 && v <= 64)
                lines = unsigned(v);
            else if (key == "fault_every" && v <= 1000000)
                fault_every = unsigned(v);
            else
                return error = "bad line '" + line + "'", false;
        }
        if (!header)
            return error = std::string("no '") + kHeader + "' line", false;
        return true;
    }
};

class CoherentBench
{
public:
    explicit CoherentBench(const coherent_recipe_t& recipe) : recipe_(recipe), rng_(recipe.seed)
    {
        for (CachingMaster& c : bench_.caches)
            c.drop_pass_dirty_every = recipe.fault_every;
        for (unsigned i = 0; i < recipe.lines; ++i) {
            const uint64_t at = line_address(i);
            uint8_t* m = bench_.image(at);
            for (uint64_t b = 0; b < kLine; ++b)
                m[b] = uint8_t(i * 16 + b);
            newest_[at].assign(m, m + kLine);
        }
    }

    // The first disagreement, or empty when the run agrees with the model.
    std::string run()
    {
        for (step_ = 0; step_ < recipe_.steps && failure_.empty(); ++step_) {
            step();
            if (failure_.empty())
                check_all();
        }
        if (failure_.empty())
            write_everything_back();
        return failure_;
    }

private:
    static uint64_t line_address(unsigned i) { return 0x30000 + uint64_t(i) * 0x1040; }

    unsigned draw(unsigned n) { return unsigned(std::uniform_int_distribution<unsigned>(0, n - 1)(rng_)); }

    void fail(const std::string& what)
    {
        if (!failure_.empty())
            return;
        std::ostringstream o;
        o << "step " << step_ << ": " << what << "\n  the steps before it, with the holders' states after each:";
        for (const std::string& h : history_)
            o << "\n    " << h;
        failure_ = o.str();
    }

    // The last few steps, so that a replayed failure says how the line got where it is.
    void note(const std::string& what, uint64_t at)
    {
        char states[48];
        std::snprintf(states, sizeof states, " -> %s/%s", kStateNames[bench_.caches[0].state(at)],
                      kStateNames[bench_.caches[1].state(at)]);
        if (history_.size() == kHistory)
            history_.erase(history_.begin());
        history_.push_back(std::to_string(step_) + ": " + what + states);
    }

    std::string where(const char* op, int master, uint64_t at)
    {
        char text[96];
        std::snprintf(text, sizeof text, "%s from port %d at 0x%llx", op, master, (unsigned long long)at);
        last_ = text;
        return text;
    }

    void step()
    {
        unsigned kinds[kCoherentKindCount];
        unsigned n = 0;
        for (unsigned k = 0; k < kCoherentKindCount; ++k)
            if ((recipe_.kinds >> k) & 1u)
                kinds[n++] = 1u << k;
        const unsigned kind = kinds[draw(n)];
        const uint64_t at = line_address(draw(recipe_.lines));
        switch (kind) {
        case kCachingReads: caching_read(int(draw(2)), at); break;
        case kCachingWrites: caching_write(int(draw(2)), at); break;
        case kLiteReads: lite_read(int(draw(3)), at); break;
        case kLiteWrites: lite_write(int(draw(3)), at); break;
        case kMaintenance: maintenance(int(draw(3)), at); break;
        case kSnoopsFromBelow: snoop_from_below(at); break;
        // A caching master looks in its own lines before it asks the bus: debug accesses come from
        // the masters without lines.
        default: debug(int(draw(3)), at); break;
        }
        note(last_, at);
    }

    void expect_bytes(const uint8_t* got, uint64_t at, uint32_t offset, uint32_t size, const std::string& what)
    {
        const std::vector<uint8_t>& want = newest_[at];
        for (uint32_t i = 0; i < size; ++i)
            if (got[i] != want[offset + i]) {
                char text[80];
                std::snprintf(text, sizeof text, ": byte %u read 0x%02x, newest 0x%02x", offset + i, got[i],
                              want[offset + i]);
                return fail(what + text);
            }
    }

    void caching_read(int c, uint64_t at)
    {
        CachingMaster& cache = bench_.caches[c];
        line_t& l = cache.lines[at];
        const int port = 3 + c;
        if (unique(l.state))
            return store(c, at);
        if (l.state == SC || l.state == SD) {
            // An upgrade keeps the holder's bytes: every other copy goes, dirty data written back.
            const std::string what = where("CleanUnique", port, at);
            if (maintain(port, ACE::CleanUnique, at) != pv::Tx_Result::OK)
                return fail(what + " failed");
            l.state = l.state == SD ? UD : UC;
            return;
        }
        static const ACE::ace_operation_t kReads[] = {ACE::ReadShared, ACE::ReadClean, ACE::ReadNotSharedDirty,
                                                      ACE::ReadUnique};
        const ACE::ace_operation_t op = kReads[draw(4)];
        const std::string what = where(ACE::operationName(op), port, at);
        std::array<uint8_t, kLine> data{};
        uint8_t f = 0;
        if (transfer(bench_.masters[port], op, at, data.data(), false, 8, kLine / 8, &f) != pv::Tx_Result::OK)
            return fail(what + " failed");
        expect_bytes(data.data(), at, 0, kLine, what);
        const bool shared = (f & ACE::SnoopRequest::IsShared) != 0, passDirty = (f & ACE::SnoopRequest::PassDirty) != 0;
        if (op == ACE::ReadUnique && shared)
            return fail(what + ": IsShared on a ReadUnique");
        if (op == ACE::ReadClean && passDirty)
            return fail(what + ": PassDirty on a ReadClean");
        if (op == ACE::ReadNotSharedDirty && passDirty && shared)
            return fail(what + ": a shared dirty line on a ReadNotSharedDirty");
        l.bytes = data;
        if (op == ACE::ReadUnique)
            l.state = passDirty ? UD : UC;
        else
            l.state = passDirty ? (shared ? SD : UD) : (shared ? SC : UC);
        if (op == ACE::ReadUnique && bench_.caches[1 - c].state(at) != I)
            fail(what + ": another copy stayed");
    }

    // A store by a holder of a unique line: no bus traffic, the line becomes dirty.
    void store(int c, uint64_t at)
    {
        where("a store", 3 + c, at);
        line_t& l = bench_.caches[c].lines[at];
        const uint32_t offset = draw(kLine), size = 1 + draw(uint32_t(kLine) - offset);
        for (uint32_t i = 0; i < size; ++i)
            l.bytes[offset + i] = uint8_t(rng_());
        l.state = UD;
        newest_[at].assign(l.bytes.begin(), l.bytes.end());
    }

    void caching_write(int c, uint64_t at)
    {
        where("nothing", 3 + c, at);
        line_t& l = bench_.caches[c].lines[at];
        const int port = 3 + c;
        const unsigned choice = draw(4);
        if (choice == 0) {
            // MakeUnique: every other copy goes without its data and the requester writes the whole line.
            const std::string what = where("MakeUnique", port, at);
            if (maintain(port, ACE::MakeUnique, at) != pv::Tx_Result::OK)
                return fail(what + " failed");
            for (uint8_t& b : l.bytes)
                b = uint8_t(rng_());
            l.state = UD;
            newest_[at].assign(l.bytes.begin(), l.bytes.end());
            if (bench_.caches[1 - c].state(at) != I)
                fail(what + ": another copy stayed");
            return;
        }
        if (unique(l.state) && choice == 1)
            return store(c, at);
        if (dirty(l.state)) {
            const bool clean = choice == 2;
            const ACE::ace_operation_t op = clean ? ACE::WriteClean : ACE::WriteBack;
            const std::string what = where(ACE::operationName(op), port, at);
            if (transfer(bench_.masters[port], op, at, l.bytes.data(), true) != pv::Tx_Result::OK)
                return fail(what + " failed");
            l.state = clean ? (unique(l.state) ? UC : SC) : I;
            return;
        }
        if (l.state != I) {
            const std::string what = where("Evict", port, at);
            if (transfer(bench_.masters[port], ACE::Evict, at, nullptr, true) != pv::Tx_Result::OK)
                return fail(what + " failed");
            l.state = I;
        }
    }

    void lite_read(int m, uint64_t at)
    {
        const bool whole = draw(2) == 0;
        const uint32_t beats = whole ? kLine / 8 : 1 + draw(2);
        const uint32_t offset = whole ? 0 : 8 * draw(uint32_t(kLine / 8) - beats + 1);
        const std::string what = where("ReadOnce", m, at + offset);
        std::array<uint8_t, kLine> data{};
        uint8_t f = 0;
        if (transfer(bench_.masters[m], ACE::ReadOnce, at + offset, data.data(), false, 8, beats, &f) !=
            pv::Tx_Result::OK)
            return fail(what + " failed");
        if ((f & ACE::SnoopRequest::PassDirty) != 0)
            return fail(what + ": PassDirty on a ReadOnce");
        expect_bytes(data.data(), at, offset, 8 * beats, what);
    }

    void lite_write(int m, uint64_t at)
    {
        const bool whole = draw(2) == 0;
        const uint32_t beats = whole ? kLine / 8 : 1 + draw(2);
        const uint32_t offset = whole ? 0 : 8 * draw(uint32_t(kLine / 8) - beats + 1);
        const ACE::ace_operation_t op = whole ? ACE::WriteLineUnique : ACE::WriteUnique;
        std::array<uint8_t, kLine> data{};
        for (uint32_t i = 0; i < 8 * beats; ++i)
            data[i] = uint8_t(rng_());
        const std::string what = where(ACE::operationName(op), m, at + offset);
        if (transfer(bench_.masters[m], op, at + offset, data.data(), true, 8, beats) != pv::Tx_Result::OK)
            return fail(what + " failed");
        std::copy(data.begin(), data.begin() + 8 * beats, newest_[at].begin() + offset);
        for (const CachingMaster& c : bench_.caches)
            if (c.state(at) != I)
                return fail(what + ": a copy stayed");
    }

    void maintenance(int m, uint64_t at)
    {
        static const ACE::ace_operation_t kOps[] = {ACE::CleanShared, ACE::CleanInvalid, ACE::MakeInvalid};
        const ACE::ace_operation_t op = kOps[draw(3)];
        const std::string what = where(ACE::operationName(op), m, at);
        if (maintain(m, op, at) != pv::Tx_Result::OK)
            return fail(what + " failed");
        for (const CachingMaster& c : bench_.caches) {
            const state_t s = c.state(at);
            if (op == ACE::CleanShared && dirty(s))
                return fail(what + ": a dirty copy stayed");
            if (op != ACE::CleanShared && s != I)
                return fail(what + ": a copy stayed");
        }
        // Dropped copies leave memory's bytes as the line's.
        if (op == ACE::MakeInvalid)
            newest_[at].assign(bench_.image(at), bench_.image(at) + kLine);
    }

    void debug(int m, uint64_t at)
    {
        const state_t before[2] = {bench_.caches[0].state(at), bench_.caches[1].state(at)};
        const uint32_t beats = 1 + draw(kLine / 8);
        const uint32_t offset = 8 * draw(uint32_t(kLine / 8) - beats + 1);
        std::array<uint8_t, kLine> data{};
        if (draw(2) == 0) {
            const std::string what = where("DebugRead", m, at + offset);
            if (transfer(bench_.masters[m], ACE::DebugRead, at + offset, data.data(), false, 8, beats) !=
                pv::Tx_Result::OK)
                return fail(what + " failed");
            expect_bytes(data.data(), at, offset, 8 * beats, what);
        } else {
            for (uint32_t i = 0; i < 8 * beats; ++i)
                data[i] = uint8_t(rng_());
            const std::string what = where("DebugWrite", m, at + offset);
            if (transfer(bench_.masters[m], ACE::DebugWrite, at + offset, data.data(), true, 8, beats) !=
                pv::Tx_Result::OK)
                return fail(what + " failed");
            std::copy(data.begin(), data.begin() + 8 * beats, newest_[at].begin() + offset);
        }
        for (int c = 0; c < 2; ++c)
            if (bench_.caches[c].state(at) != before[c])
                return fail(where("a debug access", m, at) + " changed a holder's state");
    }

    // A component below snoops the line (as another cluster's interconnect would): what a holder
    // hands over is the newest data, and dirty data passed down is the snooper's to write back.
    void snoop_from_below(uint64_t at)
    {
        static const ACE::ace_operation_t kOps[] = {ACE::ReadOnce,     ACE::ReadShared,   ACE::ReadClean,
                                                    ACE::ReadUnique,   ACE::CleanInvalid, ACE::CleanShared,
                                                    ACE::MakeInvalid};
        const ACE::ace_operation_t op = kOps[draw(7)];
        char text[80];
        std::snprintf(text, sizeof text, "a %s snooped from below at 0x%llx", ACE::operationName(op),
                      (unsigned long long)at);
        last_ = text;
        const std::string what = text;
        const bool held = bench_.caches[0].state(at) != I || bench_.caches[1].state(at) != I;
        const bool anyDirty = dirty(bench_.caches[0].state(at)) || dirty(bench_.caches[1].state(at));
        std::array<uint8_t, kLine> buffer{};
        ACE::SnoopRequest snoop;
        snoop.operation = op;
        snoop.data = buffer.data();
        snoop.first = cache::make_ns_addr(at, 1);
        snoop.last = snoop.first + kLine - 1;
        snoop.domain = 2;
        snoop.causingOperation = op;
        static_cast<pv::Bus*>(bench_.memory->findPort("pvbus_s"))->aceSnoopRequest(&snoop);
        const uint8_t f = snoop.responseFlags();
        if ((f & ACE::SnoopRequest::Error) != 0)
            return fail(what + ": answered with the error flag");
        const bool data = (f & ACE::SnoopRequest::DataTransfer) != 0;
        const bool wantsData = op != ACE::MakeInvalid && op != ACE::CleanShared;
        if (wantsData && held && !data)
            return fail(what + ": a holder's copy was not handed over");
        if (op == ACE::CleanShared && anyDirty && !data)
            return fail(what + ": the dirty copy was not handed over");
        if (data && op != ACE::MakeInvalid)
            expect_bytes(buffer.data(), at, 0, kLine, what);
        if ((f & ACE::SnoopRequest::PassDirty) != 0)
            std::copy(buffer.begin(), buffer.end(), bench_.image(at));
        const bool invalidating = op == ACE::ReadUnique || op == ACE::CleanInvalid || op == ACE::MakeInvalid;
        for (const CachingMaster& c : bench_.caches)
            if ((invalidating && c.state(at) != I) || (op == ACE::CleanShared && dirty(c.state(at))))
                return fail(what + ": a copy stayed as it was");
        if (op == ACE::MakeInvalid)
            newest_[at].assign(bench_.image(at), bench_.image(at) + kLine);
    }

    pv::Tx_Result maintain(int m, ACE::ace_operation_t op, uint64_t at)
    {
        std::array<uint8_t, kLine> line{};
        return transfer(bench_.masters[m], op, at, line.data(), false);
    }

    void check_all()
    {
        for (const CachingMaster& c : bench_.caches)
            if (!c.failure.empty())
                return fail("a caching master: " + c.failure);
        for (const auto& [at, want] : newest_) {
            const state_t s[2] = {bench_.caches[0].state(at), bench_.caches[1].state(at)};
            char line[64];
            std::snprintf(line, sizeof line, "line 0x%llx holders %s/%s", (unsigned long long)at, kStateNames[s[0]],
                          kStateNames[s[1]]);
            if ((unique(s[0]) && s[1] != I) || (unique(s[1]) && s[0] != I))
                return fail(std::string(line) + ": a unique line beside another copy");
            if (dirty(s[0]) && dirty(s[1]))
                return fail(std::string(line) + ": two dirty holders");
            for (int c = 0; c < 2; ++c)
                if (s[c] != I && !std::equal(want.begin(), want.end(), bench_.caches[c].lines[at].bytes.begin()))
                    return fail(std::string(line) + ": the copy of port " + std::to_string(3 + c) +
                                " is not the newest data");
            if (!dirty(s[0]) && !dirty(s[1]) && !std::equal(want.begin(), want.end(), bench_.image(at)))
                return fail(std::string(line) + ": no dirty holder, but memory is not the newest data");
        }
    }

    void write_everything_back()
    {
        for (int c = 0; c < 2; ++c)
            for (auto& [at, l] : bench_.caches[c].lines)
                if (dirty(l.state)) {
                    if (transfer(bench_.masters[3 + c], ACE::WriteBack, at, l.bytes.data(), true) != pv::Tx_Result::OK)
                        return fail(where("the final WriteBack", 3 + c, at) + " failed");
                    l.state = I;
                }
        step_ = recipe_.steps;
        for (const auto& [at, want] : newest_)
            if (!std::equal(want.begin(), want.end(), bench_.image(at))) {
                char text[96];
                std::snprintf(text, sizeof text, "after every write-back line 0x%llx in memory is not the newest data",
                              (unsigned long long)at);
                return fail(text);
            }
    }

    coherent_recipe_t recipe_;
    std::mt19937_64 rng_;
    Bench bench_;
    std::map<uint64_t, std::vector<uint8_t>> newest_;
    unsigned step_ = 0;
    std::string failure_;
    static constexpr size_t kHistory = 8;
    std::vector<std::string> history_;
    std::string last_;
};

inline std::string run_coherent_bench(const coherent_recipe_t& recipe) { return CoherentBench(recipe).run(); }

} // namespace caching_test

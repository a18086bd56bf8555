// The reference bench of the cache engine, shared by its test and by the replay tool: seeded
// masters on SystemC threads issue random traffic through one engine to a memory that waits and
// logs; a model written from the rules, not from the engine, replays the log.
#pragma once

#include "engine_memory.h"

#include "bus/far_atomic_request.h"
#include "cache/engine/gcache.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace cache_test {

// What a bench run is: the hazard mode, the seed, the masters and requests per master, the kinds
// of request drawn (bit per kind), the largest read or write, and a fault the memory injects
// (every n-th write loses a bit; 0 none) so that the shrinking itself can be tested.
struct bench_recipe_t
{
    std::string mode = "on";
    uint64_t seed = 1;
    unsigned masters = 4;
    unsigned requests = 120;
    // Bit n of the mask allows the Kind whose value is n, so 0x1F allows all five and 0x03 leaves
    // only reads and writes.
    unsigned kinds = 0x1F;
    unsigned max_size = 64;
    unsigned fault_every = 0;

    // Writes one "key value" pair per line in the form parse() takes, so a recipe can be stored as
    // text and read back unchanged.
    std::string text() const
    {
        std::ostringstream o;
        o << "mode " << mode << "\nseed " << seed << "\nmasters " << masters << "\nrequests " << requests
          << "\nkinds " << kinds << "\nmax_size " << max_size << "\nfault_every " << fault_every << "\n";
        return o.str();
    }
    // False with a reason for a line it does not know or a value out of range.
    bool parse(const std::string& t, std::string& error)
    {
        // Fields that the text does not name keep their present value, and empty lines are
        // skipped. Lines are applied as they are read, so a failure leaves the earlier ones in
        // force.
        std::istringstream in(t);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty())
                continue;
            std::istringstream l(line);
            std::string key;
            l >> key;
            if (key == "mode") {
                l >> mode;
                if (mode != "on" && mode != "off" && mode != "cacheglobal")
                    return error = "bad mode '" + mode + "'", false;
                continue;
            }
            unsigned long long v = 0;
            if (!(l >> v))
                return error = "no number in '" + line + "'", false;
            // The ranges are part of the conditions, so a known key with a value out of range
            // falls through to the last branch and is reported as a bad line, as "masters 0" is.
            // max_size must be at least 1 because master() takes a remainder by it.
            if (key == "seed")
                seed = v;
            else if (key == "masters" && v >= 1 && v <= 16)
                masters = unsigned(v);
            else if (key == "requests" && v <= 100000)
                requests = unsigned(v);
            else if (key == "kinds" && v >= 1 && v <= 0x1F)
                kinds = unsigned(v);
            else if (key == "max_size" && v >= 1 && v <= 64)
                max_size = unsigned(v);
            else if (key == "fault_every" && v <= 1000000)
                fault_every = unsigned(v);
            else
                return error = "bad line '" + line + "'", false;
        }
        return true;
    }
};



// The element type handed to the metadata operation. It only points at the tag values and does not
// own them, so the array behind it must live until the operation has returned.
struct tag_element_t
{
    enum Status : uint8_t { Pending = 0, Success = 1, Failure = 2 };
    uint8_t* tags = nullptr;
    uint8_t status = Pending;
};

// The order is part of the recipe format, since each value is a bit number in the kinds mask. None
// is never drawn; it marks a request that the mask suppressed.
enum class Kind { Read, Write, FarAtomic, TagWrite, DebugRead, None };

// The part of a read or write that lies within one 64-byte line, with the answer the engine gave
// for it.
struct Piece
{
    uint64_t address;
    std::vector<uint8_t> data; // written, or read back
    pv::Tx_Result result;
};

// What a master asked for and what it got back. Its position in the master's list is its request
// number, which is how check() finds it from a log entry.
struct Request
{
    Kind kind;
    uint32_t space;
    // Address and size stay unset in a None request, so test the kind before reading them.
    uint64_t address;
    uint32_t size;
    std::vector<Piece> pieces;
    // One of the operation numbers 0 to 9 that far_atomic_oracle() switches on.
    uint8_t op = 0;            // far atomic
    // Sixteen bytes, because a compare-and-swap of 8 bytes carries the compare value followed by
    // the new value.
    uint8_t operand[16] = {};
    uint8_t old[8] = {};
    bool oldCaptured = false;
    pv::Tx_Result farResult;
    uint8_t tagValue[4] = {};  // tag write, per granule
    uint32_t tagResult = 0;
};

// Reads s bytes with the lowest first, so 34 12 gives 0x1234. s must not exceed 8, or the shift
// would go past the width of the result.
inline uint64_t load(const uint8_t* p, unsigned s)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < s; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

inline void store(uint8_t* p, unsigned s, uint64_t v)
{
    for (unsigned i = 0; i < s; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The integer far atomics, little-endian, from their definitions.
inline uint64_t far_atomic_oracle(uint8_t op, unsigned s, uint64_t m, const uint8_t* operand)
{
    // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. For one
    // byte the mask is 0xFF, so adding 1 to 0xFF wraps to 0.
    const uint64_t mask = s == 8 ? ~0ull : ((1ull << (8 * s)) - 1);
    const uint64_t o = load(operand, s);
    // Sign-extends by moving the top bit of the operand up to bit 63 and shifting back: the single
    // byte 0x80 becomes -128.
    auto sx = [&](uint64_t v) { return s == 8 ? int64_t(v) : int64_t(v << (64 - 8 * s)) >> (64 - 8 * s); };
    switch (op) {
    case 0: return (m + o) & mask;
    case 1: return m & ~o & mask;
    case 2: return (m ^ o) & mask;
    case 3: return (m | o) & mask;
    // Signed comparison here, unsigned in cases 6 and 7. With one byte, m 0x80 and o 0x01, case 4
    // gives 0x01 and case 6 gives 0x80.
    case 4: return sx(m) > sx(o) ? m : o;
    case 5: return sx(m) < sx(o) ? m : o;
    case 6: return m > o ? m : o;
    case 7: return m < o ? m : o;
    case 8: return o;
    // The first s bytes of the operand are compared and the next s bytes are the replacement. On a
    // mismatch memory keeps its value.
    case 9: return m == o ? load(operand + s, s) : m;
    }
    return m;
}

// Construct it, call run() once, then check(). The masters fill the request lists and the memory
// fills its log during the run; check() joins the two afterwards by the id each access carries.
struct Bench
{
    explicit Bench(const bench_recipe_t& recipe)
        : recipe(recipe), seed(recipe.seed), masters(recipe.masters), perMaster(recipe.requests)
    {
        engine.init("bench.ic", 64, &scheduler, recipe.mode);
        memory.faultEvery = recipe.fault_every;
        engine.set_downstream_port(0, &port);
        engine.set_error_stream(&errors);
        memory.maxWaitNs = 20;
        // Sized before any thread starts, so each master appends only to its own list and the
        // outer vector never moves under another.
        requests.resize(masters);
    }

    // Master in the upper 32 bits, request number in the lower: master 2, request 5 is
    // 0x200000005. check() takes it apart the same way.
    static uint64_t id(unsigned m, unsigned k) { return (uint64_t(m) << 32) | k; }

    void master(unsigned m)
    {
        // Each master has its own generator, so its draws do not depend on how the threads
        // interleave. The order of the draws defines what a seed means: adding or moving one
        // changes all the traffic after it.
        std::mt19937_64 rng(seed * 1000003 + m);
        for (unsigned k = 0; k < perMaster; ++k) {
            Request q;
            q.space = rng() % 2;
            const unsigned pick = rng() % 100;
            // Out of 100 draws this gives on average 34 reads, 34 writes, 16 far atomics, 9 tag
            // writes and 7 debug reads.
            q.kind = pick < 34 ? Kind::Read : pick < 68 ? Kind::Write : pick < 84 ? Kind::FarAtomic
                     : pick < 93 ? Kind::TagWrite : Kind::DebugRead;
            // A suppressed request still takes a place in the list, otherwise the later request
            // numbers would no longer match their positions.
            if (((recipe.kinds >> unsigned(q.kind)) & 1u) == 0) {
                q.kind = Kind::None;
                requests[m].push_back(std::move(q));
                continue;
            }
            pv::MemoryAttributes a;
            a.setAddressSpaceCode(q.space);
            a.masterId = m;
            a.extendedId = id(m, k);
            const uint64_t base = 0x1000;
            if (q.kind == Kind::Read || q.kind == Kind::Write || q.kind == Kind::DebugRead) {
                q.size = 1 + rng() % recipe.max_size;
                // Requests start within four lines from 0x1000, so that masters keep meeting on
                // the same lines. A read or write may run into a fifth: 64 bytes from 0x10FF end
                // at 0x113E.
                q.address = base + rng() % (4 * 64);
                for (uint64_t at = q.address; at < q.address + q.size;) {
                    // (at | 63) + 1 is the start of the next line. Ten bytes at 0x103C become 4
                    // bytes at 0x103C and 6 at 0x1040; with sizes up to 64 there are never more
                    // than two pieces.
                    const uint64_t end = std::min<uint64_t>((at | 63) + 1, q.address + q.size);
                    Piece p{at, std::vector<uint8_t>(end - at), pv::Tx_Result::Undefined};
                    if (q.kind == Kind::Write)
                        for (auto& b : p.data)
                            b = uint8_t(rng());
                    pv::bus_access_t access;
                    access.operation = q.kind == Kind::Read    ? ACE::ReadNoSnoop
                                       : q.kind == Kind::Write ? ACE::WriteNoSnoop
                                                               : ACE::DebugRead;
                    // The piece is described as beats of one byte, so the beat count is simply its
                    // length and no alignment is needed.
                    access.beatLog2 = 0;
                    access.beatCount = uint32_t(p.data.size());
                    access.data = p.data.data();
                    cache::line_piece_t piece{at, &access, a};
                    p.result = q.kind == Kind::Write ? engine.component_write_line(state, m, &piece)
                                                     : engine.component_read_line(state, m, &piece);
                    q.pieces.push_back(std::move(p));
                    at = end;
                }
            } else if (q.kind == Kind::FarAtomic) {
                static const unsigned sizes[] = {1, 2, 4, 8};
                q.size = sizes[rng() % 4];
                q.op = uint8_t(rng() % 10);
                // Rounding down to a multiple of the size, a power of two, keeps the operand
                // within one line: 0x1007 with size 4 becomes 0x1004.
                q.address = (base + rng() % (4 * 64)) & ~uint64_t(q.size - 1);
                // The extra zero bytes make results that leave memory unchanged more frequent,
                // such as an add or an or with 0. check() expects no write for those.
                for (auto& b : q.operand)
                    b = uint8_t(rng() % 4 == 0 ? 0 : rng());
                // The bytes are copied straight from memory before the request is issued, so
                // another master may still change them before the compare takes place.
                if (q.op == 9 && rng() % 2)
                    std::memcpy(q.operand, &shadow(q.space)[q.address], q.size); // a compare that may hit
                far_atomic::far_atomic_request_t fa;
                fa.init(q.op, false, true, q.operand, uint8_t(q.size), 0);
                cache::far_atomic_access_t fx;
                fx.request = &fa;
                fx.attributes = a;
                fx.address = q.address;
                engine.component_far_atomic(state, m, &fx);
                q.farResult = fa.get_result();
                q.oldCaptured = fa.oldValueCaptured;
                std::memcpy(q.old, fa.oldValue, q.size);
            } else {
                static const unsigned sizes[] = {16, 32, 64};
                q.size = sizes[rng() % 3];
                // Aligned to its own size, so a tag write stays within one line and covers one,
                // two or four granules of 16 bytes.
                q.address = (base + rng() % (4 * 64)) & ~uint64_t(q.size - 1);
                for (unsigned g = 0; g < q.size / 16; ++g)
                    q.tagValue[g] = uint8_t(rng() % 16);
                tag_element_t element{q.tagValue};
                pv::MetaData::details::SetMetaDataOp_t<tag_element_t, 0, 0> set(element);
                pv::MetaData::MetaDataMultipleOp_t<pv::MetaData::details::SetMetaDataOp_t<tag_element_t, 0, 0>&> op(set);
                cache::metadata_request_t mr;
                mr.operation = &op;
                mr.size = q.size;
                cache::metadata_access_t ma;
                ma.request = &mr;
                ma.attributes = a;
                ma.address = q.address;
                engine.component_metadata_operation(state, m, &ma);
                q.tagResult = mr.result;
            }
            // Stored only once the engine has answered, so the log can name a request that is not
            // in the list yet. That is why check() must wait for the end of the run.
            requests[m].push_back(std::move(q));
            wait_ns(double(rng() % 5));
        }
    }

    // Only used to make some compare-and-swaps hit: the memory as it is now.
    std::vector<uint8_t>& shadow(uint32_t space) { return memory.bytes(space); }

    void run()
    {
        // m is captured by value because the loop variable has moved on by the time the threads
        // run. sc_start() without a duration returns when no activity is left.
        for (unsigned m = 0; m < masters; ++m)
            sc_core::sc_spawn([this, m] { master(m); });
        sc_core::sc_start();
    }

    // Replays the log into the model; the first disagreement, or empty.
    std::string check()
    {
        std::ostringstream why;
        std::map<uint32_t, std::vector<uint8_t>> model;
        std::map<uint32_t, std::vector<uint8_t>> modelTags;
        // The model of a space is created as zeros on first use, so the comparison of the final
        // image relies on the memory starting as zeros too.
        auto bytes = [&](uint32_t s) -> std::vector<uint8_t>& {
            auto& b = model[s];
            if (b.empty())
                b.assign(engine_memory::kSize, 0);
            return b;
        };
        auto tags = [&](uint32_t s) -> std::vector<uint8_t>& {
            auto& t = modelTags[s];
            if (t.empty())
                t.assign(engine_memory::kSize / 16, 0);
            return t;
        };
        std::map<uint64_t, unsigned> belowCount;
        std::vector<uint64_t> lastSeen(masters, 0);
        std::map<uint64_t, bool> farChanged;
        for (const below_entry_t& e : memory.log) {
            const unsigned m = unsigned(e.attributes.extendedId >> 32);
            const unsigned k = unsigned(e.attributes.extendedId);
            if (m >= masters || k >= requests[m].size())
                return "an access below names no request";
            const Request& q = requests[m][k];
            ++belowCount[e.attributes.extendedId];
            if (e.space != q.space)
                return "an access arrived in the wrong address space";
            // Debug reads are checked for space and operation only. They skip the order check, do
            // not advance lastSeen, and their data is not compared with the model.
            if (q.kind == Kind::DebugRead) {
                if (e.operation != ACE::DebugRead)
                    return "a debug read left as another operation";
                continue;
            }
            // An equal number is fine, since one request can cause several accesses: after request
            // 7 another 7 passes and a 6 fails.
            if (k < lastSeen[m])
                return "a master's accesses arrived out of program order";
            lastSeen[m] = k;
            std::vector<uint8_t>& mb = bytes(e.space);
            why << "master " << m << " request " << k << " at 0x" << std::hex << e.address << std::dec << ": ";
            switch (q.kind) {
            case Kind::Read:
            case Kind::Write: {
                const ACE::ace_operation_t want = q.kind == Kind::Read ? ACE::ReadNoSnoop : ACE::WriteNoSnoop;
                if (e.operation != want || e.read != (q.kind == Kind::Read) || e.tags)
                    return why.str() + "left with the wrong operation";
                // The pieces of a request have different addresses, so the address alone picks the
                // right one.
                const Piece* p = nullptr;
                for (const Piece& x : q.pieces)
                    if (x.address == e.address)
                        p = &x;
                if (p == nullptr || p->data.size() != e.bytes)
                    return why.str() + "arrived with the wrong bytes";
                if (q.kind == Kind::Read) {
                    // The model holds the writes logged before this entry, so a read must return
                    // exactly the bytes as they stood at this point of the log.
                    if (!std::equal(p->data.begin(), p->data.end(), mb.begin() + long(e.address)))
                        return why.str() + "read bytes the model does not hold";
                } else {
                    std::copy(p->data.begin(), p->data.end(), mb.begin() + long(e.address));
                }
                break;
            }
            case Kind::FarAtomic: {
                if (e.operation != ACE::Default || e.address != q.address || e.bytes != q.size)
                    return why.str() + "far atomic left wrongly";
                // The read carries the whole operation: the model computes and stores the new
                // value here. The write that may follow must then bring exactly what the model
                // already holds.
                if (e.read) {
                    const uint64_t before = load(&mb[e.address], q.size);
                    const uint64_t after = far_atomic_oracle(q.op, q.size, before, q.operand);
                    if (q.farResult != pv::Tx_Result::OK || !q.oldCaptured || load(q.old, q.size) != before)
                        return why.str() + "far atomic old value differs from the model";
                    store(&mb[e.address], q.size, after);
                    farChanged[e.attributes.extendedId] = after != before;
                } else if (!std::equal(e.data.begin(), e.data.end(), mb.begin() + long(e.address))) {
                    return why.str() + "far atomic wrote a value the model does not";
                }
                break;
            }
            case Kind::TagWrite: {
                if (e.operation != ACE::Default || !e.tags)
                    return why.str() + "tag operation left wrongly";
                std::vector<uint8_t>& mt = tags(e.space);
                // The model takes the new tags at the read; a tag entry that is not a read changes
                // nothing in it. A 64-byte operation at 0x1040 sets tags 0x104 to 0x107.
                if (e.read) {
                    for (unsigned g = 0; g < q.size / 16; ++g)
                        mt[e.address / 16 + g] = q.tagValue[g] & 0xF;
                }
                break;
            }
            default: break;
            }
            // Drops the message prefix, so the next entry starts with an empty one.
            why.str("");
        }
        // The second pass goes by request rather than by log entry, so it also finds requests that
        // never reached the memory; their count reads as 0.
        for (unsigned m = 0; m < masters; ++m)
            for (unsigned k = 0; k < requests[m].size(); ++k) {
                const Request& q = requests[m][k];
                const unsigned n = belowCount[id(m, k)];
                std::ostringstream who;
                who << "master " << m << " request " << k << ": ";
                if (q.kind == Kind::Read || q.kind == Kind::Write || q.kind == Kind::DebugRead) {
                    // A debug read's piece that dirty data in flight holds whole is answered from it.
                    const bool answeredInFlight = q.kind == Kind::DebugRead && n < q.pieces.size();
                    // A debug read of two pieces may show 0, 1 or 2 accesses below, but not 3.
                    // Reads and writes need exactly one per piece.
                    if (n != q.pieces.size() && !answeredInFlight)
                        return who.str() + "pieces and accesses below differ in number";
                    for (const Piece& p : q.pieces)
                        if (p.result != pv::Tx_Result::OK)
                            return who.str() + "a piece was not answered OK";
                } else if (q.kind == Kind::None) {
                    continue;
                } else if (q.kind == Kind::FarAtomic) {
                    // One access for the read, and a second only if the value changed. A
                    // compare-and-swap that misses must therefore count 1.
                    if (n != 1u + (farChanged[id(m, k)] ? 1u : 0u))
                        return who.str() + "a far atomic was written back when unchanged, or not when changed";
                } else if (q.tagResult != uint32_t(pv::Tx_Result::OK)) {
                    return who.str() + "a tag write failed";
                }
            }
        // The two spaces that master() draws from. Comparing the whole image also finds a wrong
        // byte that no later read fetched.
        for (uint32_t s : {0u, 1u}) {
            if (bytes(s) != memory.bytes(s))
                return "the final image differs from the model in space " + std::to_string(s);
            for (uint64_t g = 0; g < engine_memory::kSize / 16; ++g)
                if ((memory.tag(s, g * 16) & 0xF) != tags(s)[g])
                    return "the final tags differ from the model in space " + std::to_string(s);
        }
        return "";
    }

    bench_recipe_t recipe;
    uint64_t seed;
    unsigned masters, perMaster;
    cache_test::sc_thread_scheduler scheduler;
    cache::GCache<struct bench_policy> engine;
    engine_memory memory;
    engine_memory::port_t port{&memory, 0};
    cache::component_entry_state_t state;
    std::ostringstream errors;
    // Indexed by master, then by request number.
    std::vector<std::vector<Request>> requests;
};

// Runs one bench and answers the first disagreement, empty when the run agrees with the model.
inline std::string run_bench(const bench_recipe_t& recipe)
{
    Bench bench(recipe);
    bench.run();
    // The replay treats the log as a single order of accesses, so overlapping accesses to a line
    // are reported before it is attempted.
    if (bench.memory.overlaps != 0)
        return "two accesses to one line were in flight below at once";
    return bench.check();
}

} // namespace cache_test

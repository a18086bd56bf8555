// The bus decoder against a reference model on seeded random maps (latest mapping wins,
// aliasing modulo the window, the default port), its edge cases, windows not aligned to 4 KiB,
// refused remap windows, bus-map change translation and discovery.
#include "bus/bus_decoder.h"
#include "bus/fastram/fastram_slab.h"
#include "bus/fastram/fastram_store.h"
#include "bus/master/channel_handler.h"
#include "bus/master/streaming_generator.h"
#include "bus/route_guard.h"
#include "bus_test_support.h"
#include "endpoint_test_support.h"
#include "tests/tools/unique_temp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

using bustest::Master;
using bustest::Owner;
using bustest::RecordingSlave;

// Written apart from the decoder: a plain list searched from its end.
struct ModelMapping
{
    uint64_t begin, end, base, size; // end exclusive
    uint32_t id;
};

struct Model
{
    std::vector<ModelMapping> list;
    bool hasDefault = false;
    uint32_t defaultId = 0;

    // (id, downstream address), or id 0 for an abort.
    std::pair<uint32_t, uint64_t> route(uint64_t x) const
    {
        for (size_t i = list.size(); i-- > 0;)
            if (list[i].begin <= x && x < list[i].end)
                return {list[i].id, (x - list[i].begin) % list[i].size + list[i].base};
        if (hasDefault && x != ~0ull)
            return {defaultId, x};
        return {0, 0};
    }
    void remove(size_t i)
    {
        list[i] = list.back();
        list.pop_back();
    }
};

struct Rig
{
    Owner owner;
    pv::BusDecoder* decoder;
    Master master;
    std::map<uint32_t, std::unique_ptr<RecordingSlave>> slaves;
    std::map<uint32_t, mn::Port*> ports;
    uint32_t nextId = 1;

    Rig() : decoder(new pv::BusDecoder("top:decoder")), master(&owner)
    {
        owner.addChild(decoder);
        master.adapter.connect(&decoder->upstream);
    }
    uint32_t attach(mn::Port* port)
    {
        const uint32_t id = nextId++;
        slaves[id].reset(new RecordingSlave(id));
        port->connect(slaves[id].get());
        ports[id] = port;
        return id;
    }
};

// A read of 8 bytes at x answers as the model says: whole from one slave at consecutive
// addresses, else byte by byte from where each byte's own address routes, or ABORT when a byte
// routes nowhere.
void expectRoutedAsModel(Rig& rig, const Model& model, uint64_t x, const std::string& where)
{
    pv::Tx_Result result;
    const uint64_t value = rig.master.read64(x, &result);
    const auto expected = model.route(x);
    bool whole = expected.first != 0, routed = true;
    uint64_t bytes = 0;
    for (uint64_t k = 0; k < 8; ++k) {
        const auto to = model.route(x + k);
        routed = routed && to.first != 0;
        whole = whole && to.first == expected.first && to.second == expected.second + k;
        bytes |= uint64_t(RecordingSlave::byteAt(to.first, to.second)) << (8 * k);
    }
    if (!routed) {
        EXPECT_EQ(result, pv::Tx_Result::ABORT) << where;
    } else {
        EXPECT_EQ(result, pv::Tx_Result::OK) << where;
        EXPECT_EQ(value, whole ? RecordingSlave::value(expected.first, expected.second) : bytes) << where;
    }
}

TEST(BusDecoder, RandomMapsRouteAsTheReferenceModelSaysThroughFreshAndCachedChannels)
{
    std::mt19937_64 random(20240517);
    for (int round = 0; round < 44; ++round) {
        Rig rig;
        Model model;
        // The last rounds build maps of hundreds of ranges.
        const int operations = round < 40 ? 1 + static_cast<int>(random() % 12) : 200 + static_cast<int>(random() % 300);
        for (int op = 0; op < operations; ++op) {
            const unsigned choice = random() % 10;
            if (choice < 7) {
                // Ranges anywhere in 1 MiB, often not page aligned; windows often smaller (aliasing).
                const uint64_t begin = random() % 0x100000;
                const uint64_t length = 1 + random() % 0x6000;
                const bool remap = random() % 2;
                const uint64_t remapBegin = remap ? random() % 0x40000 : 0;
                const uint64_t remapLength = remap ? 1 + random() % 0x3000 : 0;
                mn::Port* port = rig.decoder->mapRange(begin, begin + length - 1, remapBegin,
                                                       remap ? remapBegin + remapLength - 1 : 0);
                const uint32_t id = rig.attach(port);
                model.list.push_back({begin, begin + length, remapBegin, remap ? remapLength : length, id});
            } else if (choice < 9 && !model.list.empty()) {
                const size_t i = random() % model.list.size();
                rig.decoder->unmapRange(rig.ports[model.list[i].id]);
                model.remove(i);
            } else {
                const uint32_t id = rig.attach(rig.decoder->mapDefault());
                model.hasDefault = true;
                model.defaultId = id;
            }
        }
        // Addresses in clusters, so cached channels are reused across neighbouring ranges.
        for (int probe = 0; probe < 300; ++probe) {
            const uint64_t centre = random() % 0x108000;
            for (int k = 0; k < 4; ++k) {
                const uint64_t x = (centre + (random() % 0x1800)) & ~7ull;
                std::ostringstream where;
                where << "round " << round << " address 0x" << std::hex << x;
                expectRoutedAsModel(rig, model, x, where.str());
                if (HasFailure())
                    return;
            }
        }
    }
}


// The lookup table and the masters' kept channels both outlive a lookup: every change of the
// map, made between reads of the same addresses, must route those addresses afresh.
TEST(BusDecoder, EveryMapChangeBetweenReadsRoutesTheNextReadsAfresh)
{
    std::mt19937_64 random(20251228);
    for (int round = 0; round < 24; ++round) {
        Rig rig;
        Model model;
        std::vector<uint64_t> watched; // addresses read before each change and again after it
        for (int op = 0; op < 40; ++op) {
            uint64_t begin = 0, end = 0;
            const unsigned choice = random() % 10;
            if (choice < 6 || model.list.empty()) {
                // Small ranges in 64 KiB, so changes hit addresses already read.
                begin = random() % 0x10000;
                end = begin + 1 + random() % 0x2800;
                const bool remap = random() % 2;
                const uint64_t remapBegin = remap ? random() % 0x8000 : 0;
                const uint64_t remapLength = remap ? 1 + random() % 0x1800 : 0;
                const uint32_t id = rig.attach(
                    rig.decoder->mapRange(begin, end - 1, remapBegin, remap ? remapBegin + remapLength - 1 : 0));
                model.list.push_back({begin, end, remapBegin, remap ? remapLength : end - begin, id});
            } else if (choice < 9) {
                // Any mapping: unmapping one before the latest hands its list place, and its
                // priority, to the latest, whose earlier routes must not be kept either.
                const size_t i = random() % model.list.size();
                begin = model.list[i].begin;
                end = model.list[i].end;
                rig.decoder->unmapRange(rig.ports[model.list[i].id]);
                model.remove(i);
            } else {
                end = ~0ull;
                const uint32_t id = rig.attach(rig.decoder->mapDefault());
                model.hasDefault = true;
                model.defaultId = id;
            }
            // The edges of the changed range, and where earlier reads went.
            for (uint64_t x : {begin, begin - 8, end - 8, end, begin + (end - begin) / 2})
                if (x < 0x12000)
                    watched.push_back(x & ~7ull);
            watched.push_back(random() % 0x12000 & ~7ull);
            for (uint64_t x : watched)
                expectRoutedAsModel(rig, model, x,
                                    "round " + std::to_string(round) + " change " + std::to_string(op) + " address 0x" +
                                        [x] { std::ostringstream t; t << std::hex << x; return t.str(); }());
            if (HasFailure())
                return;
        }
    }
}

// One byte read at x on a channel set up afresh: the result, the byte, and the channel's
// windows as the route left them.
struct FreshRead
{
    pv::Tx_Result result;
    uint8_t byte;
    uint64_t upLow, upHigh, downLow, downHigh;
};

FreshRead readFresh(pv::BusDecoder& decoder, uint64_t x)
{
    FreshRead out{};
    uint8_t response = 0;
    pv::bus_access_t access;
    access.data = &out.byte;
    access.beatCount = 1;
    access.beatLog2 = 0;
    access.responses = &response;
    auto* channel = pv::Channel<pv::AccessRead>::create();
    channel->initialise(pv::MemoryAttributes(), nullptr);
    pv::DownstreamRequest<pv::AccessRead> request(x, &access, channel);
    out.result = decoder.upstream.doReadAccess(&request);
    out.upLow = channel->upstreamLow;
    out.upHigh = channel->upstreamHigh;
    out.downLow = channel->downstreamLow;
    out.downHigh = channel->downstreamHigh;
    channel->release();
    return out;
}

// The bucket table only shortens the search for an address's stretch: on maps whose stretches
// are sparse, dense (many to a bucket), spread up to the top of the address space or covered by
// the default, every address at and around each range's ends, and anywhere, routes as the model
// says, with the same result, byte and windows as the full search gives.
TEST(BusDecoder, BucketLookupsRouteEveryAddressAsTheFullSearchDoes)
{
    std::mt19937_64 random(20261229);
    for (int round = 0; round < 32; ++round) {
        Rig table, search;
        search.decoder->setBucketLookups(false);
        ASSERT_TRUE(table.decoder->bucketLookups());
        Model model;
        const int shape = round % 4;
        const int ranges = 1 + static_cast<int>(random() % (round < 16 ? 12 : 600));
        std::vector<uint64_t> probes = {0, 1, 0xFFF, 0x1000, ~0ull, ~0ull - 1};
        for (int r = 0; r < ranges; ++r) {
            uint64_t begin, length;
            if (shape == 0) { // sparse in 1 GiB
                begin = random() % 0x40000000;
                length = 1 + random() % 0x200000;
            } else if (shape == 1) { // dense: tiny ranges within a few pages
                begin = random() % 0x3000;
                length = 1 + random() % 24;
            } else if (shape == 2) { // anywhere, up to the top
                begin = random() >> (random() % 64);
                length = 1 + (random() >> (random() % 64));
                begin = std::min<uint64_t>(begin, ~0ull - 1);
                if (begin + length - 1 < begin)
                    length = ~0ull - begin;
            } else { // in 16 MiB, some aliased into small windows
                begin = random() % 0x1000000;
                length = 1 + random() % 0x40000;
            }
            // A range of address 0 alone claims nothing (its end reads as "none"): kept out.
            if (begin == 0 && length == 1)
                length = 2;
            const bool remap = random() % 3 == 0;
            const uint64_t remapBegin = remap ? random() % 0x40000 : 0;
            // At least two bytes, so that the remap end is never 0 ("no window").
            const uint64_t remapLength = remap ? 2 + random() % 0x3000 : 0;
            const uint64_t last = begin + length - 1;
            const uint64_t remapLast = remap ? remapBegin + remapLength - 1 : 0;
            const uint32_t id = table.attach(table.decoder->mapRange(begin, last, remapBegin, remapLast));
            ASSERT_EQ(search.attach(search.decoder->mapRange(begin, last, remapBegin, remapLast)), id);
            // The decoder keeps the last address of the space for no range.
            const uint64_t end = last == ~0ull ? ~0ull : last + 1;
            model.list.push_back({begin, end, remapBegin, remap ? remapLength : end - begin, id});
            for (uint64_t x : {begin - 1, begin, begin + 1, last - 1, last, last + 1})
                probes.push_back(x);
        }
        if (shape == 3 || random() % 4 == 0) {
            const uint32_t id = table.attach(table.decoder->mapDefault());
            ASSERT_EQ(search.attach(search.decoder->mapDefault()), id);
            model.hasDefault = true;
            model.defaultId = id;
        }
        for (int k = 0; k < 400; ++k)
            probes.push_back(shape == 1 ? random() % 0x4000 : shape == 2 ? random() >> (random() % 64)
                                                                         : random() % 0x41000000);
        for (uint64_t x : probes) {
            const FreshRead a = readFresh(*table.decoder, x);
            const FreshRead b = readFresh(*search.decoder, x);
            const auto expected = model.route(x);
            std::ostringstream where;
            where << "round " << round << " address 0x" << std::hex << x;
            EXPECT_EQ(a.result, expected.first != 0 ? pv::Tx_Result::OK : pv::Tx_Result::ABORT) << where.str();
            if (expected.first != 0) {
                EXPECT_EQ(a.byte, RecordingSlave::byteAt(expected.first, expected.second)) << where.str();
            }
            EXPECT_EQ(a.result, b.result) << where.str();
            EXPECT_EQ(a.byte, b.byte) << where.str();
            EXPECT_EQ(a.upLow, b.upLow) << where.str();
            EXPECT_EQ(a.upHigh, b.upHigh) << where.str();
            EXPECT_EQ(a.downLow, b.downLow) << where.str();
            EXPECT_EQ(a.downHigh, b.downHigh) << where.str();
            EXPECT_TRUE(a.upLow <= x && x <= a.upHigh) << where.str();
            if (HasFailure())
                return;
        }
    }
}

// Tells what a channel's narrowings were, the windows before and after each.
template <class A>
struct WindowWatcher : pv::Channel<A>::Observer
{
    std::vector<uint64_t> heard;
    void channelRevoked(pv::Channel<A>*) override { heard.push_back(~0ull); }
    void channelWindowChanged(pv::Channel<A>* c, const typename pv::Channel<A>::Windows& was) override
    {
        for (uint64_t w : {was.upstreamLow, was.upstreamHigh, was.downstreamLow, was.downstreamHigh, c->upstreamLow,
                           c->upstreamHigh, c->downstreamLow, c->downstreamHigh})
            heard.push_back(w);
    }
};

// One access on a channel set up afresh, perhaps narrowed and observed before, with everything a
// caller or a slave can see of it afterwards.
struct Shape
{
    uint64_t x;
    int32_t beatLog2;
    uint32_t beats, beatsDone;
    bool isRead, narrowed, observed;
    uint64_t low, high, target; // the narrowing before the access
};

template <class A>
std::vector<uint64_t> accessSeen(Rig& rig, const Shape& shape, const mn::Component* outerRouter)
{
    uint8_t data[64], responses[8];
    std::memset(data, 0x5A, sizeof data);
    std::memset(responses, 0xEE, sizeof responses);
    pv::bus_access_t access;
    access.data = data;
    access.beatCount = shape.beats;
    access.beatLog2 = shape.beatLog2;
    access.beatsDone = shape.beatsDone;
    access.responses = responses;
    auto* channel = pv::Channel<A>::create();
    channel->initialise(pv::MemoryAttributes(), nullptr);
    if (shape.narrowed)
        channel->narrowWindow(shape.low, shape.high, shape.target);
    WindowWatcher<A> watcher;
    if (shape.observed)
        channel->addObserver(&watcher);
    for (auto& slave : rig.slaves)
        slave.second->addresses.clear();
    pv::DownstreamRequest<A> request(shape.x, &access, channel);
    pv::Tx_Result result;
    {
        // Come through another router first: the decoder is not the first on the request's way.
        std::unique_ptr<pv::RouteGuard> outer;
        if (outerRouter != nullptr)
            outer.reset(new pv::RouteGuard(outerRouter, request.routeGuard));
        if constexpr (A::isRead)
            result = rig.decoder->upstream.doReadAccess(&request);
        else
            result = rig.decoder->upstream.doWriteAccess(&request);
    }
    std::vector<uint64_t> seen = {uint64_t(result.asResponseByte()), request.address, access.beatsDone,
                                  channel->upstreamLow, channel->upstreamHigh, channel->downstreamLow,
                                  channel->downstreamHigh, channel->pathSize(), channel->isLive(),
                                  uint64_t(request.routeGuard != nullptr)};
    seen.insert(seen.end(), data, data + sizeof data);
    seen.insert(seen.end(), responses, responses + sizeof responses);
    seen.insert(seen.end(), watcher.heard.begin(), watcher.heard.end());
    for (auto& slave : rig.slaves) {
        seen.push_back(slave.first);
        seen.insert(seen.end(), slave.second->addresses.begin(), slave.second->addresses.end());
    }
    if (shape.observed)
        channel->removeObserver(&watcher);
    channel->release();
    return seen;
}

// A request the decoder is the first router of takes a shorter way than one come through another
// router. On seeded maps of ranges (some aliased into small windows), holes and the default, reads
// and writes of every beat shape, inside a page or across ranges and pages, on channels narrowed
// and observed or not, both answer, move, narrow and tell the same.
TEST(BusDecoder, ARequestInItsFirstRouterRoutesAsOneComeThroughAnotherRouterDoes)
{
    std::mt19937_64 random(20261230);
    Owner other("top:other");
    for (int round = 0; round < 24; ++round) {
        Rig rig;
        std::vector<uint64_t> ends = {0, 0xFFF, 0x1000, ~0ull};
        const int ranges = 1 + static_cast<int>(random() % 10);
        for (int r = 0; r < ranges; ++r) {
            const uint64_t begin = random() % 0x20000;
            const uint64_t length = 1 + random() % (random() % 2 ? 0x3000 : 0x40);
            const bool remap = random() % 3 == 0;
            const uint64_t remapBegin = remap ? random() % 0x40000 : 0;
            const uint64_t remapLength = remap ? 2 + random() % 0x1800 : 0;
            rig.attach(rig.decoder->mapRange(begin, begin + length - 1, remapBegin, remap ? remapBegin + remapLength - 1 : 0));
            ends.push_back(begin);
            ends.push_back(begin + length);
        }
        if (random() % 3 == 0)
            rig.attach(rig.decoder->mapDefault());
        for (int k = 0; k < 300; ++k) {
            Shape shape;
            const uint64_t near = ends[random() % ends.size()];
            shape.x = k % 4 == 0 ? random() % 0x24000 : near + random() % 16 - 8;
            shape.beatLog2 = random() % 8 == 0 ? -1 : static_cast<int32_t>(random() % 4);
            shape.beats = static_cast<uint32_t>(random() % 5);
            shape.beatsDone = random() % 6 == 0 ? static_cast<uint32_t>(random() % 3) : 0;
            shape.isRead = random() % 3 != 0;
            shape.narrowed = random() % 4 == 0;
            shape.observed = random() % 4 == 0;
            shape.low = shape.x - random() % 0x2000;
            shape.high = shape.x + random() % 0x2000;
            shape.target = shape.low + (random() % 2 ? 0 : random() % 0x1000);
            std::ostringstream where;
            where << "round " << round << " access " << k << " at 0x" << std::hex << shape.x << std::dec << ": "
                  << (shape.isRead ? "read " : "write ") << shape.beats << " beats of log2 " << shape.beatLog2
                  << ", " << shape.beatsDone << " done" << (shape.narrowed ? ", narrowed" : "")
                  << (shape.observed ? ", observed" : "");
            if (shape.isRead)
                ASSERT_EQ(accessSeen<pv::AccessRead>(rig, shape, nullptr), accessSeen<pv::AccessRead>(rig, shape, &other))
                    << where.str();
            else
                ASSERT_EQ(accessSeen<pv::AccessWrite>(rig, shape, nullptr), accessSeen<pv::AccessWrite>(rig, shape, &other))
                    << where.str();
        }
    }
}

struct Case
{
    uint64_t begin, end, remapBegin, remapEnd, address, expected;
};

TEST(BusDecoder, TranslatesModuloTheWindowFromTheRangeStartAlignedOrNot)
{
    const Case cases[] = {
        {0x1000, 0x1fff, 0, 0, 0x1804, 0x804},          // offsets from 0 without a remap window
        {0x1000, 0x2fff, 0, 0xfff, 0x2804, 0x804},      // the window repeats over the range
        {0x1800, 0x27ff, 0x10000, 0x10fff, 0x1804, 0x10004}, // not page aligned
        {0x1000, 0x1fff, 0, 0xff, 0x1104, 0x4},         // a window smaller than a page
        {0x1c1f0000, 0x1c1fffff, 0, 0xffff, 0x1c1f1234, 0x1234},
    };
    for (const Case& c : cases) {
        Rig rig;
        const uint32_t id = rig.attach(rig.decoder->mapRange(c.begin, c.end, c.remapBegin, c.remapEnd));
        EXPECT_EQ(rig.master.read64(c.address), RecordingSlave::value(id, c.expected)) << std::hex << c.address;
        // Again through the channel kept from the first access.
        EXPECT_EQ(rig.master.read64(c.address), RecordingSlave::value(id, c.expected)) << std::hex << c.address;
    }
}

// A range as long as its window lies in one copy of it; one a byte or a word longer repeats the
// window at its end. Every word around the end of each routes as the model says.
TEST(BusDecoder, RangesAsLongAsTheirWindowOrJustLongerRouteTheirLastBytesAsTheModelSays)
{
    const uint64_t begin = 0x3008, window = 0x100, base = 0x40010;
    for (uint64_t length : {window - 8, window - 1, window, window + 1, window + 8, 2 * window + 3}) {
        for (bool remap : {false, true}) {
            Rig rig;
            Model model;
            model.defaultId = rig.attach(rig.decoder->mapDefault());
            model.hasDefault = true;
            const uint64_t size = remap ? window : length;
            const uint32_t id = rig.attach(
                rig.decoder->mapRange(begin, begin + length - 1, remap ? base : 0, remap ? base + window - 1 : 0));
            model.list.push_back({begin, begin + length, remap ? base : 0, size, id});
            for (uint64_t x = begin - 0x10; x < begin + length + 0x10; x += 8) {
                std::ostringstream where;
                where << "length 0x" << std::hex << length << (remap ? " remapped" : "") << " address 0x" << x;
                expectRoutedAsModel(rig, model, x, where.str());
            }
        }
    }
}

TEST(BusDecoder, NamesPortsAndHandlesTheEndsOfTheAddressSpace)
{
    Rig rig;
    mn::Port* port = rig.decoder->mapRange(0x1c1f0000, 0x1c1fffff, 0, 0xffff);
    EXPECT_EQ(port->getName(), "pvbus_m_range[1c1f0000..1c1fffff]");
    mn::Port* top = rig.decoder->mapRange(0xfffffffffffff000ull, ~0ull, 0, 0);
    EXPECT_EQ(top->getName(), "pvbus_m_range[fffffffffffff000..fffffffffffffffe]");
    const uint32_t id = rig.attach(top);
    uint32_t word = 0;
    EXPECT_EQ(rig.master.read(0xfffffffffffffff8ull, &word, 4), pv::Tx_Result::OK);
    EXPECT_EQ(rig.slaves[id]->addresses.back(), 0xff8u);
    EXPECT_EQ(rig.master.read(~0ull, &word, 1), pv::Tx_Result::ABORT);
    // end 0 maps nothing.
    rig.attach(rig.decoder->mapRange(0x5000, 0, 0, 0));
    EXPECT_EQ(rig.master.read(0x5000, &word, 4), pv::Tx_Result::ABORT);
}

TEST(BusDecoder, AnEmptyRemapWindowOrABackwardRangeIsRefusedWithAnErrorAndMapsNothing)
{
    const struct
    {
        uint64_t begin, end, remapBegin, remapEnd, probe;
        const char* text;
    } cases[] = {
        {0x1000, 0x1fff, 0x2000, 0x1fff, 0x1004, "the remap window is empty"},
        {0x2000, 0x1000, 0, 0, 0x1800, "the range ends below its start"},
        {0x2000, 0x1000, 0x4000, 0x4fff, 0x2000, "the range ends below its start"},
        {0x5000, 0, 0, 0, 0x5000, "the range ends below its start"},
    };
    for (const auto& c : cases) {
        Rig rig;
        std::vector<std::pair<std::string, int>> messages;
        struct Sink
        {
            std::vector<std::pair<std::string, int>>* out;
            void take(const std::string& text, int severity) { out->emplace_back(text, severity); }
        } sink{&messages};
        rig.decoder->controlPort().message.bindBehaviour<&Sink::take>(&sink);
        mn::Port* port = rig.decoder->mapRange(c.begin, c.end, c.remapBegin, c.remapEnd);
        ASSERT_NE(port, nullptr);
        rig.attach(port);
        ASSERT_EQ(messages.size(), 1u) << c.text;
        EXPECT_EQ(messages[0].second, -1);
        EXPECT_NE(messages[0].first.find(c.text), std::string::npos) << messages[0].first;
        uint32_t word = 0;
        EXPECT_EQ(rig.master.read(c.probe, &word, 4), pv::Tx_Result::ABORT) << c.text;
        rig.decoder->unmapRange(port);
        EXPECT_EQ(messages.size(), 1u);
    }
}

TEST(BusDecoder, OverlapsUnmappingAndTheDefaultPort)
{
    Rig rig;
    mn::Port* first = rig.decoder->mapRange(0x0000, 0x3fff, 0, 0);
    const uint32_t a = rig.attach(first);
    const uint32_t b = rig.attach(rig.decoder->mapRange(0x2000, 0x5fff, 0, 0));
    const uint32_t c = rig.attach(rig.decoder->mapRange(0x3000, 0x3fff, 0, 0));
    EXPECT_EQ(rig.master.read64(0x2008), RecordingSlave::value(b, 0x8));
    EXPECT_EQ(rig.master.read64(0x3008), RecordingSlave::value(c, 0x8));
    EXPECT_EQ(rig.master.read64(0x1008), RecordingSlave::value(a, 0x1008));
    // The last mapping takes the removed one's place and priority: c now sits below b.
    rig.decoder->unmapRange(first);
    EXPECT_EQ(rig.decoder->mappingAt(0), rig.ports[c]);
    EXPECT_EQ(rig.master.read64(0x3008), RecordingSlave::value(b, 0x1008));
    pv::Tx_Result result;
    rig.master.read64(0x1008, &result);
    EXPECT_EQ(result, pv::Tx_Result::ABORT);

    const uint32_t d1 = rig.attach(rig.decoder->mapDefault());
    EXPECT_EQ(rig.master.read64(0x1008), RecordingSlave::value(d1, 0x1008));
    const uint32_t d2 = rig.attach(rig.decoder->mapDefault());
    rig.slaves.erase(d1); // its port was deleted with the replaced default
    EXPECT_EQ(rig.master.read64(0x9000000), RecordingSlave::value(d2, 0x9000000));
}

TEST(BusDecoder, NonAddressRoutedAccessesAreAbortedAndWithoutPayloadReported)
{
    Rig rig;
    rig.attach(rig.decoder->mapDefault());
    std::vector<int> severities;
    struct Sink
    {
        std::vector<int>* out;
        void take(const std::string& text, int severity)
        {
            out->push_back(severity);
            EXPECT_NE(text.find("routes based on address"), std::string::npos);
        }
    } sink{&severities};
    rig.decoder->controlPort().message.bindBehaviour<&Sink::take>(&sink);
    pv::MemoryAttributes attributes;
    attributes.flags |= pv::MemoryAttributes::kNonAddressRouted;
    pv::Tx_Result result;
    rig.master.read64(0x100, &result, attributes);
    EXPECT_EQ(result, pv::Tx_Result::ABORT);
    EXPECT_EQ(severities, std::vector<int>{-2});
    attributes.setPayloadKind(pv::PayloadMetaData);
    rig.master.read64(0x100, &result, attributes);
    EXPECT_EQ(result, pv::Tx_Result::ABORT);
    EXPECT_EQ(severities.size(), 1u);
}

// Every upstream address whose target changed must be inside some announcement.
TEST(BusDecoder, BusMapChangesOfSlavesReachUpstreamForEveryAffectedAddress)
{
    std::mt19937_64 random(77);
    struct Collector
    {
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        void take(uint64_t base, uint64_t size) { spans.emplace_back(base, size); }
    };
    for (int round = 0; round < 200; ++round) {
        Owner owner;
        pv::BusDecoder decoder("top:d");
        pv::Bus master;
        Collector collector;
        master.busMapChanged.bindBehaviour<&Collector::take>(&collector);
        master.connect(&decoder.upstream);
        std::vector<std::unique_ptr<RecordingSlave>> slaves;
        std::vector<ModelMapping> model;
        const int count = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            const uint64_t begin = random() % 0x800;
            const uint64_t length = 1 + random() % 0x600;
            const uint64_t window = 1 + random() % 0x100;
            const uint64_t remapBegin = random() % 0x80;
            auto* port = static_cast<pv::Bus*>(decoder.mapRange(begin, begin + length - 1, remapBegin,
                                                                remapBegin + window - 1));
            slaves.emplace_back(new RecordingSlave(i + 1));
            port->connect(slaves.back().get());
            model.push_back({begin, begin + length, remapBegin, window, uint32_t(i)});
        }
        const size_t which = random() % model.size();
        const ModelMapping& m = model[which];
        const uint64_t a = m.base + random() % (m.size + 8);
        const uint64_t n = 1 + random() % m.size;
        collector.spans.clear();
        slaves[which]->busMapChanged(a, n);
        for (uint64_t u = m.begin; u < m.end; ++u) {
            bool hidden = false;
            for (size_t j = which + 1; j < model.size(); ++j)
                hidden = hidden || (model[j].begin <= u && u < model[j].end);
            const uint64_t d = (u - m.begin) % m.size + m.base;
            if (hidden || d < a || d >= a + n)
                continue;
            bool covered = false;
            for (const auto& s : collector.spans)
                covered = covered || (s.first <= u && u - s.first < s.second);
            ASSERT_TRUE(covered) << "round " << round << " upstream 0x" << std::hex << u;
        }
    }
    // The whole window of a mapping nothing overlaps: one announcement of the whole range.
    Owner owner;
    pv::BusDecoder decoder("top:d");
    pv::Bus master;
    Collector collector;
    master.busMapChanged.bindBehaviour<&Collector::take>(&collector);
    master.connect(&decoder.upstream);
    RecordingSlave slave(1);
    decoder.mapRange(0x10000, 0x1ffff, 0, 0x3fff)->connect(&slave);
    collector.spans.clear();
    slave.busMapChanged(0, 0x4000);
    ASSERT_EQ(collector.spans.size(), 1u);
    EXPECT_EQ(collector.spans[0], std::make_pair(uint64_t(0x10000), uint64_t(0x10000)));
}

// A slave of [0, 0xfff] that unmaps its own range while its read is routed.
struct Unmapper : pv::Bus
{
    explicit Unmapper(Rig& rig) : decoder(rig.decoder)
    {
        doReadAccess.bindBehaviour<&Unmapper::doRead>(this);
        self = decoder->mapRange(0x0, 0xfff, 0, 0);
        self->connect(this);
    }
    pv::BusDecoder* decoder;
    mn::Port* self;
    pv::Tx_Result doRead(pv::DownstreamRequest<pv::AccessRead>* request)
    {
        decoder->unmapRange(self);
        request->access->completeAllBeats(pv::Tx_Result::OK);
        return pv::Tx_Result::OK;
    }
};

TEST(BusDecoder, ASlaveMayUnmapItsOwnRangeWhileItsAccessIsRouted)
{
    Rig rig;
    Unmapper unmapper(rig);
    const uint32_t later = rig.attach(rig.decoder->mapRange(0x1000, 0x1fff, 0, 0));
    pv::Tx_Result result;
    rig.master.read64(0x10, &result);
    EXPECT_EQ(result, pv::Tx_Result::OK);
    EXPECT_EQ(rig.decoder->mappingCount(), 1u);
    EXPECT_EQ(rig.master.read64(0x1010), RecordingSlave::value(later, 0x10));
}

// The latest mapping takes the place of one unmapped before it in the list, and with it that
// one's lower standing: routes kept from before must not outlive the change, whether the place
// is taken at once or when the walk the unmapping happened in ends.
TEST(BusDecoder, AMappingThatTakesAnUnmappedOnesPlaceIsRoutedAfresh)
{
    for (const bool duringAWalk : {false, true}) {
        SCOPED_TRACE(duringAWalk ? "unmapped by its slave while routed" : "unmapped between accesses");
        Rig rig;
        Unmapper unmapper(rig);
        const uint32_t lower = rig.attach(rig.decoder->mapRange(0x1000, 0x1fff, 0, 0));
        const uint32_t latest = rig.attach(rig.decoder->mapRange(0x1000, 0x1fff, 0, 0));
        ASSERT_EQ(rig.master.read64(0x1010), RecordingSlave::value(latest, 0x10));
        if (duringAWalk) {
            pv::Tx_Result result;
            rig.master.read64(0x10, &result);
            EXPECT_EQ(result, pv::Tx_Result::OK);
        } else {
            rig.decoder->unmapRange(unmapper.self);
        }
        ASSERT_EQ(rig.decoder->mappingCount(), 2u);
        // The latest now stands first in the list: the other mapping of the same range wins.
        EXPECT_EQ(rig.master.read64(0x1010), RecordingSlave::value(lower, 0x10));
    }
}

} // namespace

namespace {

// Transactions and debug accesses arriving on "pvbus_s" are decoded by the same routing.
TEST(BusDecoder, TransactionsAndDebugAccessesAreRoutedAsRequests)
{
    Rig rig;
    const uint32_t id = rig.attach(rig.decoder->mapRange(0x4000, 0x4fff, 0x100, 0x1ff));
    pv::Bus master;
    master.connect(&rig.decoder->upstream);
    uint64_t value = 0;
    uint8_t response = 0;
    pv::bus_access_t access;
    access.data = reinterpret_cast<uint8_t*>(&value);
    access.beatCount = 1;
    access.setBeatSizeBytes(8);
    access.responses = &response;
    pv::MemoryAttributes attributes;
    attributes.setExclusive(true);
    EXPECT_EQ(master.read(pv::ReadTransaction(0x4108, &access, &attributes)), pv::Tx_Result::OK);
    EXPECT_EQ(value, RecordingSlave::value(id, 0x108));
    EXPECT_EQ(access.beatsDone, 1u);
    access.beatsDone = 0;
    EXPECT_EQ(master.debugRead(pv::ReadTransaction(0x4110, &access, nullptr)), pv::Tx_Result::OK);
    EXPECT_EQ(value, RecordingSlave::value(id, 0x110));
    access.beatsDone = 0;
    EXPECT_EQ(master.write(pv::WriteTransaction(0x4000, &access, nullptr)), pv::Tx_Result::OK);
    EXPECT_EQ(rig.slaves[id]->addresses.back(), 0x100u);
    EXPECT_EQ(master.debugWrite(pv::WriteTransaction(0x9000, &access, nullptr)), pv::Tx_Result::ABORT);
}

// Every byte of an access goes where its own address routes: accesses of 1 to 64 bytes at
// every offset around windows that end inside a page, windows hidden by later ones, an aliased
// window that wraps, and a hole, checked against a model that routes each byte alone. Through a
// generator's kept channel and through a master's channel cache.
struct ByteRig
{
    static constexpr uint64_t kMemoryBytes = 0x2000;

    ByteRig() : decoder(new pv::BusDecoder("top:decoder")), adapter(&owner), master(new pv::BusMasterImpl("top:cpu", nullptr))
    {
        owner.addChild(decoder);
        for (int i = 0; i < 3; ++i) {
            // Sized to what the model uses: a memory backed by fast RAM keeps its storage in one block.
            memories.emplace_back(new pv::BusSlave("top:mem" + std::to_string(i), nullptr, kMemoryBytes, 6, 0, 0));
            memories.back()->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
            model.emplace_back(kMemoryBytes, 0);
        }
        map(0x0, 0x1003, 0, 0, 0);              // ends 4 bytes into a page
        map(0x1004, 0x1FFF, 0, 0, 1);
        map(0x1800, 0x1807, 0x40, 0x47, 0);     // hides 8 bytes of the range before it
        map(0x2000, 0x2FEF, 0x1000, 0, 2);      // a hole from 0x2FF0
        map(0x10000, 0x1FFFF, 0, 0xFF, 2);      // a 256-byte window repeated
        adapter.adapter.connect(&decoder->upstream);
        master->pvbus_m.connect(&decoder->upstream);
        control.connect(master->findPort("control"));
        generator.reset(control.createTransactionGenerator());
    }
    ~ByteRig()
    {
        generator.reset();
        master.reset();
    }
    void map(uint64_t begin, uint64_t end, uint64_t remapBegin, uint64_t remapEnd, uint32_t memory)
    {
        decoder->mapRange(begin, end, remapBegin, remapEnd)->connect(memories[memory]->findPort("pvbus_s"));
        const uint64_t length = end - begin + 1;
        list.push_back({begin, end + 1, remapBegin, remapEnd != 0 ? remapEnd - remapBegin + 1 : length, memory});
    }
    // (memory, address in it), or memory -1 where nothing claims the byte.
    std::pair<int, uint64_t> route(uint64_t x) const
    {
        for (size_t i = list.size(); i-- > 0;)
            if (list[i].begin <= x && x < list[i].end)
                return {int(list[i].id), (x - list[i].begin) % list[i].size + list[i].base};
        return {-1, 0};
    }
    bool memoriesMatchTheModel(std::string& where)
    {
        for (size_t i = 0; i < memories.size(); ++i)
            for (uint64_t page = 0; page < kMemoryBytes; page += 0x1000) {
                uint64_t limit = 0;
                const uint8_t* host = memories[i]->getReadStorage(page, &limit);
                if (host != nullptr && std::memcmp(host, model[i].data() + page, 0x1000) == 0)
                    continue;
                for (uint64_t a = page; a < page + 0x1000; ++a)
                    if (host == nullptr || host[a - page] != model[i][a]) {
                        std::ostringstream text;
                        text << "memory " << i << " byte 0x" << std::hex << a;
                        where = text.str();
                        return false;
                    }
            }
        return true;
    }

    Owner owner;
    pv::BusDecoder* decoder;
    Master adapter;
    std::vector<std::unique_ptr<pv::BusSlave>> memories;
    std::unique_ptr<pv::BusMasterImpl> master;
    pv::TransactionMasterControl control;
    std::unique_ptr<pv::TransactionGenerator> generator;
    std::vector<ModelMapping> list;
    std::vector<std::vector<uint8_t>> model;
};

void accessesReachTheirOwnRoute()
{
    const uint64_t regions[][2] = {{0xFB0, 0x1050}, {0x17B0, 0x1850}, {0x2FA0, 0x3000}, {0x100A0, 0x10210}};
    for (const bool kept : {true, false}) {
        ByteRig rig;
        uint8_t counter = 1;
        for (const auto& region : regions)
            for (uint32_t log2 = 0; log2 <= 6; ++log2)
                for (uint64_t x = region[0]; x < region[1]; ++x) {
                    const uint64_t n = uint64_t(1) << log2;
                    const std::string what = std::string(kept ? "kept" : "cached") + " channel, " + std::to_string(n) +
                                             " bytes at 0x" + [&] {
                                                 std::ostringstream t;
                                                 t << std::hex << x;
                                                 return t.str();
                                             }();
                    uint8_t data[64];
                    for (uint64_t i = 0; i < n; ++i)
                        data[i] = counter++;
                    // A generator refuses an access that runs past its page; the other master
                    // splits it at the page end itself.
                    const bool refused = kept && (x & 0xFFF) + n > 0x1000;
                    bool allRouted = true;
                    for (uint64_t i = 0; i < n; ++i)
                        allRouted = allRouted && rig.route(x + i).first >= 0;
                    bool ok;
                    if (kept)
                        ok = rig.generator->write(x, int32_t(log2), data, false, nullptr);
                    else
                        ok = rig.adapter.write(x, data, uint32_t(n)) == pv::Tx_Result::OK;
                    ASSERT_EQ(ok, allRouted && !refused) << what;
                    if (!refused)
                        for (uint64_t i = 0; i < n; ++i) {
                            const auto to = rig.route(x + i);
                            if (to.first >= 0)
                                rig.model[to.first][to.second] = data[i];
                        }
                    std::string where;
                    ASSERT_TRUE(rig.memoriesMatchTheModel(where)) << what << ": " << where;
                    if (!ok)
                        continue;
                    uint8_t back[64] = {};
                    if (kept)
                        ASSERT_TRUE(rig.generator->read(x, int32_t(log2), back, false, nullptr)) << what;
                    else
                        ASSERT_EQ(rig.adapter.read(x, back, uint32_t(n)), pv::Tx_Result::OK) << what;
                    for (uint64_t i = 0; i < n; ++i) {
                        const auto from = rig.route(x + i);
                        ASSERT_EQ(back[i], rig.model[from.first][from.second]) << what << ", byte " << i;
                    }
                }
    }
}

TEST(BusDecoder, EveryByteOfAnAccessReachesTheAddressItsOwnRouteGives) { accessesReachTheirOwnRoute(); }


// Memories filled with a pattern no two neighbouring bytes share, recorded in the model.
void fillMemories(ByteRig& rig)
{
    for (size_t i = 0; i < rig.memories.size(); ++i)
        for (uint64_t page = 0; page < ByteRig::kMemoryBytes; page += 0x1000) {
            uint8_t* host = rig.memories[i]->getWriteStorage(page, nullptr);
            ASSERT_NE(host, nullptr);
            for (uint64_t a = page; a < page + 0x1000; ++a)
                host[a - page] = rig.model[i][a] = uint8_t(a * 7 + i * 85 + (a >> 8) + 1);
        }
}

std::string hexAt(uint64_t n, uint64_t x)
{
    std::ostringstream t;
    t << n << " bytes at 0x" << std::hex << x;
    return t.str();
}

// A range fill sets each byte at the address its own route gives and nothing else: fills from
// 1 byte to 128 KiB around windows that end inside a page, a hidden stretch, the hole and the
// aliased window, each asked again from where the last stopped, as a loader does. A fill stops
// before it starts only at a byte nothing claims. Over memory never written and memory full of
// a pattern, with the value the memories read until written (0) and another.
void fillsReachTheirOwnRoute()
{
    const uint64_t cases[][2] = {{0xFF0, 0x20},    {0x1000, 8},     {0x0, 0x3000},      {0x17F9, 0x10},
                                 {0x1003, 1},      {0x1FFF, 2},     {0x2FE0, 0x40},     {0x100E0, 0x40},
                                 {0x10000, 0x10000}, {0x0, 0x20000}};
    for (const bool written : {false, true})
        for (const uint8_t value : {uint8_t(0), uint8_t(0xC3)})
            for (const auto& c : cases) {
                ByteRig rig;
                if (written)
                    fillMemories(rig);
                const std::string what = std::string(written ? "patterned" : "fresh") + " memory, value " +
                                         std::to_string(value) + ", fill of " + hexAt(c[1], c[0]);
                uint64_t x = c[0], left = c[1];
                while (left != 0) {
                    pv::Tx_Result result;
                    const uint64_t n = rig.generator->fill(x, left, value, false, &result);
                    ASSERT_LE(n, left) << what;
                    if (n == 0) {
                        // Past the bytes nothing claims, as a loader writing them itself would.
                        ASSERT_LT(rig.route(x).first, 0) << what << ": stopped at 0x" << std::hex << x;
                        while (left != 0 && rig.route(x).first < 0) {
                            ++x;
                            --left;
                        }
                        continue;
                    }
                    EXPECT_EQ(result, pv::Tx_Result::OK) << what;
                    for (uint64_t i = 0; i < n; ++i) {
                        const auto to = rig.route(x + i);
                        ASSERT_GE(to.first, 0) << what << ": filled 0x" << std::hex << x + i;
                        rig.model[to.first][to.second] = value;
                    }
                    x += n;
                    left -= n;
                }
                std::string where;
                ASSERT_TRUE(rig.memoriesMatchTheModel(where)) << what << ": " << where;
                // The generator's own paths are as good as before the fill.
                const auto first = rig.route(c[0]);
                if (first.first >= 0) {
                    uint8_t back = 0;
                    ASSERT_TRUE(rig.generator->read(c[0], 0, &back, false, nullptr)) << what;
                    EXPECT_EQ(back, rig.model[first.first][first.second]) << what;
                }
            }
}

TEST(BusDecoder, AFillSetsEveryByteAtTheAddressItsOwnRouteGives) { fillsReachTheirOwnRoute(); }

// A stream keeps a channel per prefetch region; each block must still come from the address its
// own bytes route to, whichever window an earlier block of the same region went through.
void streamBlocksComeFromTheirOwnRoute()
{
    const uint64_t regions[][2] = {{0xFB0, 0x1050}, {0x17B0, 0x1850}, {0x2FA0, 0x3000}, {0x100A0, 0x10210}};
    for (const bool backwards : {false, true})
        for (const uint32_t n : {1u, 3u, 8u, 64u}) {
            ByteRig rig;
            fillMemories(rig);
            std::unique_ptr<pv::StreamingTransactionGenerator> stream(rig.control.createStreamingTransactionGenerator());
            ASSERT_NE(stream, nullptr);
            stream->setWindow(0, 0x20000);
            std::vector<uint64_t> starts;
            for (const auto& region : regions)
                for (uint64_t x = region[0]; x < region[1]; ++x)
                    starts.push_back(x);
            if (backwards)
                std::reverse(starts.begin(), starts.end());
            for (const uint64_t x : starts) {
                const std::string what = std::string(backwards ? "backwards, " : "forwards, ") + hexAt(n, x);
                bool hole = false;
                for (uint64_t i = 0; i < n; ++i)
                    hole = hole || rig.route(x + i).first < 0;
                stream->seek(x);
                uint32_t delivered = 0;
                while (delivered < n) {
                    const uint8_t* block = nullptr;
                    uint32_t length = n - delivered;
                    if (!stream->nextBlock(block, length))
                        break;
                    ASSERT_GT(length, 0u) << what;
                    ASSERT_LE(length, n - delivered) << what;
                    for (uint32_t i = 0; i < length; ++i) {
                        const auto from = rig.route(x + delivered + i);
                        ASSERT_GE(from.first, 0) << what << ", byte " << delivered + i;
                        ASSERT_EQ(block[i], rig.model[from.first][from.second]) << what << ", byte " << delivered + i;
                    }
                    delivered += length;
                }
                if (!hole) {
                    ASSERT_EQ(delivered, n) << what;
                }
            }
        }
}

TEST(BusDecoder, AStreamDeliversEveryByteFromTheAddressItsOwnRouteGives) { streamBlocksComeFromTheirOwnRoute(); }

class HandlerRequest : public pv::RemapRequest
{
public:
    HandlerRequest(pv::MemoryAttributes* attributes, bool read) : pv::RemapRequest(attributes, 0, 0, read) {}
    void* getTransaction() override { return nullptr; }
    void completeTransaction(const pv::Tx_Result&) override {}
};

// A channel handler keeps the private path of its first access; an access of its intermediary
// anywhere else, or reaching past that path's window, goes where its own bytes route.
void handlerAccessesReachTheirOwnRoute()
{
    struct Step
    {
        uint64_t address;
        uint32_t bytes;
    };
    // Each row starts with a fresh handler; its first access decides the kept path.
    const std::vector<std::vector<Step>> rows = {
        {{0x1000, 1}, {0x1002, 4}, {0x1004, 4}, {0x1001, 1}},        // window ending 4 bytes into a page
        {{0x1004, 4}, {0x1000, 8}, {0x17FC, 8}, {0x1800, 8}, {0x1806, 4}}, // around the hidden window
        {{0x1800, 8}, {0x17F8, 16}, {0x1808, 8}},
        {{0x100F8, 8}, {0x100FC, 8}, {0x10100, 4}},                   // the repeated 256-byte window
        {{0x10, 8}, {0x2000, 8}, {0x1FFC, 8}, {0x10, 8}},             // far apart
    };
    for (const bool write : {false, true})
        for (size_t row = 0; row < rows.size(); ++row) {
            ByteRig rig;
            fillMemories(rig);
            pv::Bus out;
            out.connect(&rig.decoder->upstream);
            pv::MemoryAttributes attributes;
            HandlerRequest request(&attributes, !write);
            pv::ChannelHandlerList list;
            pv::RemapContextTransactionGenerator* generator;
            if (write)
                generator = new pv::ChannelHandler<pv::AccessWrite>(&list, nullptr, &out, nullptr, request);
            else
                generator = new pv::ChannelHandler<pv::AccessRead>(&list, nullptr, &out, nullptr, request);
            // The handler goes with its two references (owner's and path's), also when a check fails.
            const std::unique_ptr<pv::RemapContextTransactionGenerator, void (*)(pv::RemapContextTransactionGenerator*)>
                release(generator, [](pv::RemapContextTransactionGenerator* g) {
                    g->release();
                    g->release();
                });
            uint8_t value = 0x40;
            for (const Step& step : rows[row]) {
                const std::string what = std::string(write ? "write, row " : "read, row ") + std::to_string(row) +
                                         ", " + hexAt(step.bytes, step.address);
                uint8_t data[16] = {};
                for (uint32_t i = 0; i < step.bytes; ++i)
                    data[i] = ++value;
                std::vector<uint8_t> responses(step.bytes);
                pv::bus_access_t record;
                record.beatLog2 = 0;
                record.beatCount = step.bytes;
                record.data = data;
                record.responses = responses.data();
                pv::Tx_Result result(pv::Tx_Result::ABORT);
                generator->access(&result, step.address, &record, false);
                ASSERT_EQ(result, pv::Tx_Result::OK) << what;
                for (uint32_t i = 0; i < step.bytes; ++i) {
                    const auto to = rig.route(step.address + i);
                    ASSERT_GE(to.first, 0) << what;
                    if (write)
                        rig.model[to.first][to.second] = data[i];
                    else
                        ASSERT_EQ(data[i], rig.model[to.first][to.second]) << what << ", byte " << i;
                }
                std::string where;
                ASSERT_TRUE(rig.memoriesMatchTheModel(where)) << what << ": " << where;
            }
        }
}

TEST(BusDecoder, AChannelHandlersKeptPathServesOnlyAccessesInsideItsWindow) { handlerAccessesReachTheirOwnRoute(); }

// The same with the fast-RAM store in front of the memories: a page that two windows share
// must never be read or written through one host pointer. A process of its own, as the store
// is the process's.
TEST(BusDecoder, WithFastRamEveryByteStillReachesTheAddressItsOwnRouteGives)
{
    // Each process removes its own at its end: the test's body runs again in the process that
    // makes the check, which ends inside it.
    const std::string cfg = kt_test::UniqueTempPath("bus_decoder_fastram.cfg");
    std::ofstream(cfg) << "+ 0 10000000\nM ALL\n";
    // A process started afresh: the store is made once per process, and this one may have made
    // it already without the configuration.
    const std::string style = ::testing::FLAGS_gtest_death_test_style;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            setenv("KELTRA_FASTRAM", cfg.c_str(), 1);
            FastRAM::StoreReference store;
            if (!store)
                std::exit(2);
            accessesReachTheirOwnRoute();
            streamBlocksComeFromTheirOwnRoute();
            handlerAccessesReachTheirOwnRoute();
            // The store served some of it, or this would only repeat the tests above.
            const bool used = store->storage.slabs[0] != nullptr;
            std::exit(testing::Test::HasFailure() ? 3 : used ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
    ::testing::FLAGS_gtest_death_test_style = style;
}

} // namespace


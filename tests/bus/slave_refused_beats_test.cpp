// Refused ranges of a bus slave against multi-beat accesses, checked byte by byte against a
// model: a beat that touches a refused byte is refused and moves nothing, every other beat of
// the same access is served.
#include "endpoint_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bus_test::MasterAndSlave;

constexpr uint64_t kLow = 0x4000;  // first byte the accesses may touch
constexpr uint64_t kHigh = 0x7000; // one past the last

uint8_t pattern(uint64_t address) { return static_cast<uint8_t>(address * 7 + 3 + (address >> 8)); }

struct Refused
{
    const char* name;
    uint64_t base, top; // as setAccess takes them: top exclusive, 0 for the end of memory
    bool covers(uint64_t a) const { return a >= base && (top == 0 || a < top); }
};

const Refused kRanges[] = {
    {"one page", 0x5000, 0x6000},
    {"sub-page", 0x5100, 0x5180},
    {"page's first byte", 0x5000, 0x5001},
    {"page's last byte", 0x5FFF, 0x6000},
    {"to the end of memory", 0x5000, 0},
    // A top taken as inclusive: the page's last byte stays memory and the page splits to bytes.
    {"page but its last byte", 0x5000, 0x5FFF},
};

// Start addresses of one access of `bytes` bytes around the edges of a refused range, each
// kept inside one page (accesses across a page are refused whole, elsewhere).
std::vector<uint64_t> startsAround(const Refused& r, uint64_t bytes, uint64_t beatBytes)
{
    std::vector<uint64_t> starts;
    const uint64_t lastRefused = r.top == 0 ? 0x6FFF : r.top - 1;
    for (uint64_t edge : {r.base, lastRefused + 1, uint64_t(0x5000), uint64_t(0x5FC0)}) {
        for (int64_t delta : {int64_t(0), -int64_t(bytes), -int64_t(beatBytes), int64_t(beatBytes) - int64_t(bytes),
                              -int64_t(bytes) / 2, int64_t(1), -int64_t(1)}) {
            const uint64_t a = edge + delta;
            if (a < kLow || a + bytes > kHigh || (a >> 12) != ((a + bytes - 1) >> 12))
                continue;
            bool seen = false;
            for (uint64_t s : starts)
                seen = seen || s == a;
            if (!seen)
                starts.push_back(a);
        }
    }
    return starts;
}

class Bench
{
public:
    Bench(const Refused& r, bool pageBeforeRefusal, int32_t widthLog2) : bench(0, widthLog2)
    {
        bench.makeMemory();
        if (pageBeforeRefusal)
            restore(kLow, kHigh);
        bench.slaveControl.setAccess(r.base, r.top, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
        if (!pageBeforeRefusal)
            restore(kLow, kHigh);
    }

    // The slave's bytes, seen past its access modes.
    uint8_t stored(uint64_t a) { return *bench.slave->getReadStorage(a, nullptr); }
    void restore(uint64_t from, uint64_t to)
    {
        for (uint64_t a = from; a < to; ++a)
            *bench.slave->getWriteStorage(a, nullptr) = pattern(a);
    }

    MasterAndSlave bench;
};

struct Shape
{
    bool write;
    bool debug;
    bool kept; // the generator already holds a channel for the page
    bool pageBeforeRefusal;
    int32_t widthLog2 = 6; // the slave's widest beat
    bool responses = true; // the access asks for one response per beat
};

// Runs every access size, beat count and start of one shape; returns the mismatches.
std::string runShape(const Refused& r, const Shape& shape)
{
    Bench b(r, shape.pageBeforeRefusal, shape.widthLog2);
    pv::TransactionGenerator* kept = b.bench.generator();
    std::ostringstream failures;
    int shown = 0; // the first mismatches of a shape are enough to read the fault
    for (int32_t log2 = 0; log2 <= 6; ++log2) {
        const uint64_t beatBytes = uint64_t(1) << log2;
        for (uint32_t beats : {1u, 2u, 3u, 8u}) {
            const uint64_t bytes = beatBytes * beats;
            for (uint64_t start : startsAround(r, bytes, beatBytes)) {
                pv::TransactionGenerator* g = kept;
                if (shape.kept) {
                    uint8_t warm = pattern(start);
                    if (shape.write)
                        g->write(start, 0, &warm, shape.debug, nullptr);
                    else
                        g->read(start, 0, &warm, shape.debug, nullptr);
                } else {
                    g = b.bench.generator();
                }
                std::vector<uint8_t> data(bytes);
                for (uint64_t i = 0; i < bytes; ++i)
                    data[i] = shape.write ? uint8_t(pattern(start + i) ^ 0x5A) : uint8_t(~pattern(start + i));
                const std::vector<uint8_t> sent = data;
                std::vector<uint8_t> responses(beats, 0);
                uint8_t* const asked = shape.responses ? responses.data() : nullptr;
                const bool ok = shape.write ? g->writeBeats(start, data.data(), log2, beats, shape.debug, asked)
                                            : g->readBeats(start, data.data(), log2, beats, shape.debug, asked);
                bool anyRefused = false;
                std::ostringstream wrong;
                for (uint32_t beat = 0; beat < beats; ++beat) {
                    const uint64_t first = start + beat * beatBytes;
                    bool touches = false;
                    for (uint64_t i = 0; i < beatBytes; ++i)
                        touches = touches || r.covers(first + i);
                    anyRefused = anyRefused || touches;
                    const uint8_t want = touches ? uint8_t(pv::Tx_Result::ABORT) : uint8_t(pv::Tx_Result::OK);
                    if (shape.responses && responses[beat] != want)
                        wrong << " beat " << beat << " answered " << int(responses[beat]) << " not " << int(want)
                              << ";";
                    for (uint64_t i = 0; i < beatBytes; ++i) {
                        const uint64_t a = first + i;
                        const uint64_t k = beat * beatBytes + i;
                        const uint8_t expectStored = shape.write && !touches ? sent[k] : pattern(a);
                        if (b.stored(a) != expectStored) {
                            wrong << " byte 0x" << std::hex << a << std::dec << " stored " << int(b.stored(a))
                                  << " not " << int(expectStored) << ";";
                            break;
                        }
                        if (!shape.write) {
                            const uint8_t expectRead = touches ? sent[k] : pattern(a);
                            if (data[k] != expectRead) {
                                wrong << " byte 0x" << std::hex << a << std::dec << " read " << int(data[k])
                                      << " not " << int(expectRead) << ";";
                                break;
                            }
                        }
                    }
                }
                if (ok == anyRefused)
                    wrong << " access answered " << (ok ? "OK" : "a failure") << ";";
                if (!wrong.str().empty() && shown++ < 20)
                    failures << "\n  " << beats << " x " << beatBytes << " bytes at 0x" << std::hex << start
                             << std::dec << ":" << wrong.str();
                if (shape.write)
                    b.restore(start, start + bytes);
            }
        }
    }
    return failures.str();
}

std::string describe(const Refused& r, const Shape& shape)
{
    std::ostringstream out;
    out << r.name << (shape.write ? ", writes" : ", reads") << (shape.debug ? ", debug" : "")
        << (shape.kept ? ", kept channel" : ", fresh channel")
        << (shape.pageBeforeRefusal ? ", page made before the refusal" : ", page made after the refusal")
        << ", slave width " << (1 << shape.widthLog2) << (shape.responses ? "" : ", no responses");
    return out.str();
}

void everyShape(bool write)
{
    for (const Refused& r : kRanges)
        for (bool debug : {false, true})
            for (bool kept : {false, true})
                for (bool before : {false, true}) {
                    const Shape shape{write, debug, kept, before};
                    const std::string failures = runShape(r, shape);
                    EXPECT_TRUE(failures.empty()) << describe(r, shape) << failures;
                }
}

TEST(SlaveRefusedBeats, EveryReadBeatIsServedOrRefusedByItsOwnBytes) { everyShape(false); }

TEST(SlaveRefusedBeats, EveryWriteBeatIsServedOrRefusedByItsOwnBytes) { everyShape(true); }

// A slave that takes at most 4 bytes at a time cuts wider beats; a cut beat is still refused
// or served whole.
TEST(SlaveRefusedBeats, ANarrowSlaveServesOrRefusesWideBeatsWhole)
{
    for (const Refused& r : kRanges)
        for (bool write : {false, true})
            for (bool debug : {false, true}) {
                Shape shape{write, debug, false, false};
                shape.widthLog2 = 2;
                const std::string failures = runShape(r, shape);
                EXPECT_TRUE(failures.empty()) << describe(r, shape) << failures;
            }
}

// Without response bytes the access's answer and the bytes moved still follow the beats.
TEST(SlaveRefusedBeats, WithoutResponsesTheAnswerAndTheBytesFollowTheBeats)
{
    for (const Refused& r : kRanges)
        for (bool write : {false, true})
            for (int32_t width : {6, 2}) {
                Shape shape{write, false, true, false};
                shape.widthLog2 = width;
                shape.responses = false;
                const std::string failures = runShape(r, shape);
                EXPECT_TRUE(failures.empty()) << describe(r, shape) << failures;
            }
}

} // namespace

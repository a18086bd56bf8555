// A device that takes every beat of a multi-beat access in one call, against the same device
// called beat by beat: for every beat width, beat count and start around block, page and refusal
// edges, with wide beats cut by a narrow slave, the bytes moved, the beat responses, the access's
// answer and the device and memory images must be the same.
#include "endpoint_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSize = 0x10000;
constexpr uint64_t kIslandBase = 0x5100; // memory inside the device page at 0x5000
constexpr uint64_t kIslandTop = 0x5180;

enum class Style
{
    PerBeat,     // the device port, one call per beat
    AnswersEach, // one call, every beat completed with its own answer
    Stops        // one call, stops at the first refused beat
};

uint8_t pattern(uint64_t a) { return static_cast<uint8_t>(a * 13 + 5 + (a >> 9)); }

// Serves from its own bytes; a beat touching a refused byte moves nothing.
class ModelDevice
{
public:
    ModelDevice(Style style, uint64_t refusedLow, uint64_t refusedHigh)
        : style(style), low(refusedLow), high(refusedHigh), bytes(kSize)
    {
        for (uint64_t a = 0; a < kSize; ++a)
            bytes[a] = pattern(a) ^ 0xA5;
        port.read.bindBehaviour<&ModelDevice::read>(this);
        port.write.bindBehaviour<&ModelDevice::write>(this);
        port.debugRead.bindBehaviour<&ModelDevice::debugRead>(this);
        port.debugWrite.bindBehaviour<&ModelDevice::debugWrite>(this);
    }

    pv::BusSlave::WholeAccessDevice whole()
    {
        pv::BusSlave::WholeAccessDevice w;
        w.context = this;
        w.read = [](void* c, pv::ReadTransaction tx) {
            return static_cast<ModelDevice*>(c)->all(tx.address, tx.access, false);
        };
        w.write = [](void* c, pv::WriteTransaction tx) {
            return static_cast<ModelDevice*>(c)->all(tx.address, tx.access, true);
        };
        w.debugRead = [](void* c, pv::ReadTransaction tx) {
            return static_cast<ModelDevice*>(c)->all(tx.address, tx.access, false);
        };
        w.debugWrite = [](void* c, pv::WriteTransaction tx) {
            return static_cast<ModelDevice*>(c)->all(tx.address, tx.access, true);
        };
        return w;
    }

    pv::Tx_Result read(pv::ReadTransaction tx) { return one(tx.address, tx.access, false); }
    pv::Tx_Result write(pv::WriteTransaction tx) { return one(tx.address, tx.access, true); }
    pv::Tx_Result debugRead(pv::ReadTransaction tx) { return one(tx.address, tx.access, false); }
    pv::Tx_Result debugWrite(pv::WriteTransaction tx) { return one(tx.address, tx.access, true); }

    pv::Tx_Result beat(uint64_t address, uint64_t width, uint8_t* data, bool isWrite)
    {
        const uint64_t offset = address & 0xFFF;
        if (address + width > kSize || (offset < high && offset + width > low))
            return pv::Tx_Result::ABORT;
        if (isWrite)
            std::memcpy(&bytes[address], data, width);
        else
            std::memcpy(data, &bytes[address], width);
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result one(uint64_t address, pv::bus_access_t* access, bool isWrite)
    {
        ++beatCalls;
        return beat(address, access->beatBytes(), access->data, isWrite);
    }
    pv::Tx_Result all(uint64_t address, pv::bus_access_t* access, bool isWrite)
    {
        ++wholeCalls;
        const uint64_t width = access->beatBytes();
        pv::Tx_Result result(pv::Tx_Result::OK);
        for (uint64_t at = address;; at += width) {
            const pv::Tx_Result r = beat(at, width, access->data, isWrite);
            if (r != pv::Tx_Result::OK) {
                result = r;
                if (style == Style::Stops)
                    return r;
            }
            if (!access->completeBeat(r))
                break;
        }
        return result;
    }

    Style style;
    uint64_t low, high; // refused page offsets [low, high)
    std::vector<uint8_t> bytes;
    pv::Device port;
    uint64_t beatCalls = 0;
    uint64_t wholeCalls = 0;
};

struct Rig
{
    Rig(const std::string& name, Style style, int32_t maxLog2, uint64_t low, uint64_t high)
        : device(style, low, high), slave(new pv::BusSlave(name + ".mem", nullptr, 0, maxLog2, 0, 0)),
          master(new pv::BusMasterImpl(name + ".cpu.pvbusmaster", nullptr))
    {
        master->pvbus_m.connect(slave->findPort("pvbus_s"));
        slave->findPort("device")->connect(&device.port);
        control.connect(master->findPort("control"));
        slaveControl.connect(slave->findPort("control"));
        if (style != Style::PerBeat)
            slave->takeWholeAccesses(device.whole());
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        slaveControl.setAccess(kIslandBase, kIslandTop, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        for (uint64_t a = kIslandBase; a < kIslandTop; ++a)
            *slave->getWriteStorage(a, nullptr) = pattern(a);
        generator.reset(control.createTransactionGenerator());
    }
    ~Rig()
    {
        generator.reset();
        master.reset();
        slave.reset();
    }
    uint8_t island(uint64_t a) { return *slave->getReadStorage(a, nullptr); }

    ModelDevice device;
    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<pv::BusMasterImpl> master;
    pv::TransactionMasterControl control;
    pv::BusSlaveControl slaveControl;
    std::unique_ptr<pv::TransactionGenerator> generator;
};

struct Shape
{
    Style style;
    int32_t maxLog2; // the slave's widest beat
    bool write;
    bool debug;
    bool responses;
};

std::string describe(const Shape& s)
{
    std::ostringstream out;
    out << (s.style == Style::Stops ? "stopping device" : "answering device") << ", slave width "
        << (1 << s.maxLog2) << (s.write ? ", writes" : ", reads") << (s.debug ? ", debug" : "")
        << (s.responses ? "" : ", no responses");
    return out.str();
}

// Starts within a page: its first bytes, misaligned, around the refused offsets, around the
// memory island of the page at 0x5000, and at the page's end.
const uint64_t kOffsets[] = {0x000, 0x003, 0x098, 0x09C, 0x0A0, 0x0B8, 0x0BF, 0x0F8, 0x0FC, 0x17C,
                             0x1F0, 0xEC0, 0xEF8, 0xEFC, 0xF00, 0xFC0, 0xFF8, 0xFFC};

// Every access of the shape to both rigs; returns the differences.
std::string compare(const Shape& shape, uint64_t low, uint64_t high, uint64_t& wholeCalls)
{
    Rig beats("perbeat", Style::PerBeat, shape.maxLog2, low, high);
    Rig whole("whole", shape.style, shape.maxLog2, low, high);
    std::ostringstream failures;
    int shown = 0;
    for (uint64_t page : {uint64_t(0x4000), uint64_t(0x5000)})
        for (int32_t log2 = 0; log2 <= 6; ++log2)
            for (uint32_t count : {2u, 3u, 8u, 16u})
                for (uint64_t offset : kOffsets) {
                    const uint64_t start = page + offset;
                    const uint64_t bytes = count << log2;
                    std::vector<uint8_t> sent(bytes);
                    for (uint64_t i = 0; i < bytes; ++i)
                        sent[i] = static_cast<uint8_t>(~pattern(start + i) + log2 + count);
                    std::vector<uint8_t> data[2] = {sent, sent};
                    std::vector<uint8_t> responses[2] = {std::vector<uint8_t>(count, 0x77),
                                                         std::vector<uint8_t>(count, 0x77)};
                    bool ok[2];
                    Rig* rigs[2] = {&beats, &whole};
                    for (int r = 0; r < 2; ++r) {
                        pv::TransactionGenerator* g = rigs[r]->generator.get();
                        uint8_t* asked = shape.responses ? responses[r].data() : nullptr;
                        ok[r] = shape.write ? g->writeBeats(start, data[r].data(), log2, count, shape.debug, asked)
                                            : g->readBeats(start, data[r].data(), log2, count, shape.debug, asked);
                    }
                    std::ostringstream wrong;
                    if (ok[0] != ok[1])
                        wrong << " answered " << ok[1] << " not " << ok[0] << ";";
                    if (responses[0] != responses[1])
                        for (uint32_t b = 0; b < count; ++b)
                            if (responses[0][b] != responses[1][b])
                                wrong << " beat " << b << " answered " << int(responses[1][b]) << " not "
                                      << int(responses[0][b]) << ";";
                    if (data[0] != data[1])
                        wrong << " bytes read differ;";
                    const uint64_t from = start > 64 ? start - 64 : 0;
                    const uint64_t to = start + bytes + 64 < kSize ? start + bytes + 64 : kSize;
                    for (uint64_t a = from; a < to; ++a) {
                        if (beats.device.bytes[a] != whole.device.bytes[a]) {
                            wrong << " device byte 0x" << std::hex << a << std::dec << " differs;";
                            break;
                        }
                        if (a >= kIslandBase && a < kIslandTop && beats.island(a) != whole.island(a)) {
                            wrong << " memory byte 0x" << std::hex << a << std::dec << " differs;";
                            break;
                        }
                    }
                    if (!wrong.str().empty() && shown++ < 20)
                        failures << "\n  " << count << " x " << (1 << log2) << " bytes at 0x" << std::hex << start
                                 << std::dec << ":" << wrong.str();
                }
    wholeCalls += whole.device.wholeCalls;
    return failures.str();
}

// Refused page offsets [0xA0, 0xC0): a beat in the middle of an access refused, the others
// served, each beat answered on its own.
TEST(WholeAccessDevice, BeatsAnsweredInOneCallMatchBeatByBeat)
{
    uint64_t wholeCalls = 0;
    for (int32_t maxLog2 : {6, 2})
        for (bool write : {false, true})
            for (bool debug : {false, true})
                for (bool responses : {true, false}) {
                    const Shape shape{Style::AnswersEach, maxLog2, write, debug, responses};
                    EXPECT_EQ(compare(shape, 0xA0, 0xC0, wholeCalls), "") << describe(shape);
                }
    EXPECT_GT(wholeCalls, 0u);
}

// Refused from page offset 0xF00 on: a device that stops at the first refused beat leaves the
// earlier beats done and that beat and the later ones refused, as beat by beat refuses them.
TEST(WholeAccessDevice, ADeviceThatStopsAtARefusedBeatMatchesBeatByBeat)
{
    uint64_t wholeCalls = 0;
    for (int32_t maxLog2 : {6, 2})
        for (bool write : {false, true})
            for (bool debug : {false, true}) {
                const Shape shape{Style::Stops, maxLog2, write, debug, true};
                EXPECT_EQ(compare(shape, 0xF00, 0x1000, wholeCalls), "") << describe(shape);
            }
    EXPECT_GT(wholeCalls, 0u);
}

// One call for a line of eight beats in a page of device blocks only, and none through the
// device port; single beats still take the port.
TEST(WholeAccessDevice, ALineIsOneCallAndASingleBeatTakesThePort)
{
    for (bool write : {false, true}) {
        Rig rig("one", Style::AnswersEach, 6, 0x1000, 0x1000);
        uint8_t line[64];
        for (int i = 0; i < 64; ++i)
            line[i] = static_cast<uint8_t>(i + 1);
        uint8_t responses[8] = {};
        const bool ok = write ? rig.generator->writeBeats(0x4040, line, 3, 8, false, responses)
                              : rig.generator->readBeats(0x4040, line, 3, 8, false, responses);
        EXPECT_TRUE(ok);
        EXPECT_EQ(rig.device.wholeCalls, 1u);
        EXPECT_EQ(rig.device.beatCalls, 0u);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(responses[i], uint8_t(pv::Tx_Result::OK)) << "beat " << i;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(write ? rig.device.bytes[0x4040 + i] : line[i],
                      write ? uint8_t(i + 1) : uint8_t(pattern(0x4040 + i) ^ 0xA5))
                << "byte " << i;
        uint8_t one[8] = {};
        EXPECT_TRUE(rig.generator->readBeats(0x4080, one, 3, 1, false, nullptr));
        EXPECT_EQ(rig.device.wholeCalls, 1u);
        EXPECT_EQ(rig.device.beatCalls, 1u);
    }
}

} // namespace

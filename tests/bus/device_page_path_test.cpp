// Accesses to pages a device serves whole, through both kinds of generator on channels they keep:
// every width, response, debug flag, refusal and operation rule as beat by beat, the device's
// answer reaching the master, and the way changing as the slave's map changes under a kept channel.
#include "bus/master/random_context_transaction_generator.h"
#include "bus/master/transaction_generator.h"
#include "endpoint_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using bus_test::MasterAndSlave;
using bus_test::RecordingDevice;

// One access as a driver makes it, through the plain generator or the random-context one.
struct Access
{
    const char* name;
    bool write;
    uint64_t address;
    int32_t log2;
    bool withResponses;
    bool debug;
};

struct Outcome
{
    bool ok = false;
    uint8_t response = 0xEE;
    uint64_t data = 0;
    std::vector<RecordingDevice::Call> calls;
};

std::string describe(const std::vector<RecordingDevice::Call>& calls)
{
    std::string s;
    for (const RecordingDevice::Call& c : calls)
        s += (c.write ? "W" : "R") + std::to_string(c.address) + "/" + std::to_string(c.width) + (c.debug ? "d " : " ");
    return s;
}

// A slave whose device answers 4-byte beats at most, the bytes it holds numbered.
struct Bench : MasterAndSlave
{
    Bench() : MasterAndSlave(0, 2)
    {
        for (size_t i = 0; i < device.bytes.size(); ++i)
            device.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        plain = generator();
        random.reset(control.createRandomContextTransactionGenerator());
    }

    Outcome viaPlain(const Access& a)
    {
        Outcome o;
        device.calls.clear();
        uint64_t v = a.write ? 0x1122334455667788ull : 0;
        o.ok = a.write ? plain->write(a.address, a.log2, reinterpret_cast<uint8_t*>(&v), a.debug,
                                      a.withResponses ? &o.response : nullptr)
                       : plain->read(a.address, a.log2, reinterpret_cast<uint8_t*>(&v), a.debug,
                                     a.withResponses ? &o.response : nullptr);
        o.data = v;
        o.calls = device.calls;
        return o;
    }

    Outcome viaRandom(const Access& a, uint64_t* userData = nullptr, pv::access_head_t* head = nullptr)
    {
        Outcome o;
        device.calls.clear();
        uint64_t v = a.write ? 0x1122334455667788ull : 0;
        pv::MemoryAttributes attributes;
        attributes.flags = a.debug ? (attributes.flags | pv::MemoryAttributes::kDebug) : attributes.flags;
        pv::access_head_t own;
        pv::transaction_context_t c;
        c.data = reinterpret_cast<uint8_t*>(&v);
        c.beats = 1;
        c.log2BeatSize = a.log2;
        c.response = a.withResponses ? &o.response : nullptr;
        c.userData = userData != nullptr ? *userData : 0;
        pv::access_head_t* h = head != nullptr ? head : &own;
        const pv::Tx_Result r = a.write ? random->write(&attributes, h, a.address, &c)
                                        : random->read(&attributes, h, a.address, &c);
        if (userData != nullptr)
            *userData = c.userData;
        o.ok = r == pv::Tx_Result::OK;
        o.data = v;
        o.calls = device.calls;
        return o;
    }

    pv::TransactionGenerator* plain = nullptr;
    std::unique_ptr<pv::RandomContextTransactionGenerator> random;
};

// Each access twice in a row, so that the second one runs on the channel the first one left kept.
TEST(DevicePagePath, EveryBeatReachesTheDeviceAsTheSlaveSplitsItWhicheverGeneratorSendsIt)
{
    const Access accesses[] = {
        {"word read", false, 0x104, 2, true, false},
        {"halfword write", true, 0x20A, 1, true, false},
        {"byte read without responses", false, 0x333, 0, false, false},
        // Wider than the device answers: split when responses are kept, whole without them.
        {"doubleword read with responses", false, 0x108, 3, true, false},
        {"doubleword read without responses", false, 0x110, 3, false, false},
        {"doubleword write with responses", true, 0x118, 3, true, false},
        {"debug word read", false, 0x120, 2, true, true},
        {"debug halfword write", true, 0x124, 1, false, true},
        {"read at the page's last word", false, 0xFFC, 2, true, false},
    };
    struct Expected
    {
        std::string calls;
    };
    const Expected expected[] = {
        {"R260/4 "},      {"W522/2 "},          {"R819/1 "},
        {"R264/4 R268/4 "}, {"R272/8 "},        {"W280/4 W284/4 "},
        {"R288/4d "},     {"W292/2d "},         {"R4092/4 "},
    };
    Bench plainBench, randomBench;
    for (size_t i = 0; i < sizeof accesses / sizeof accesses[0]; ++i) {
        const Access& a = accesses[i];
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(a.name) + (round == 0 ? ", first" : ", on the kept channel"));
            const Outcome p = plainBench.viaPlain(a);
            const Outcome r = randomBench.viaRandom(a);
            EXPECT_TRUE(p.ok);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(describe(p.calls), expected[i].calls);
            EXPECT_EQ(describe(r.calls), expected[i].calls);
            EXPECT_EQ(p.data, r.data);
            if (a.withResponses) {
                EXPECT_EQ(p.response, pv::Tx_Result(pv::Tx_Result::OK).asResponseByte());
                EXPECT_EQ(r.response, pv::Tx_Result(pv::Tx_Result::OK).asResponseByte());
            }
        }
    }
    // What was written landed in the device as the master sent it, and reads back.
    EXPECT_EQ(plainBench.device.bytes[0x20A], 0x88);
    EXPECT_EQ(randomBench.device.bytes[0x20B], 0x77);
    EXPECT_EQ(plainBench.device.bytes[0x11F], 0x11);
    EXPECT_EQ(randomBench.device.bytes[0x11C], 0x44);
    const Outcome back = randomBench.viaRandom({"read back", false, 0x118, 3, false, false});
    EXPECT_EQ(back.data, 0x1122334455667788ull);
}

TEST(DevicePagePath, ARefusalByTheDeviceReachesTheMasterOnAKeptChannel)
{
    for (const pv::Tx_Result::Value refusal : {pv::Tx_Result::ABORT, pv::Tx_Result::EXCLUSIVEABORT}) {
        Bench bench;
        const Access read{"read", false, 0x40, 2, true, false};
        const Access write{"write", true, 0x44, 1, true, false};
        ASSERT_TRUE(bench.viaPlain(read).ok);
        ASSERT_TRUE(bench.viaRandom(write).ok);
        bench.device.answer = refusal;
        for (const Access& a : {read, write}) {
            SCOPED_TRACE(a.name);
            const Outcome p = bench.viaPlain(a);
            const Outcome r = bench.viaRandom(a);
            EXPECT_FALSE(p.ok);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(p.response, pv::Tx_Result(refusal).asResponseByte());
            EXPECT_EQ(r.response, pv::Tx_Result(refusal).asResponseByte());
            EXPECT_EQ(p.calls.size(), 1u);
            EXPECT_EQ(r.calls.size(), 1u);
        }
        bench.device.answer = pv::Tx_Result::OK;
        EXPECT_TRUE(bench.viaRandom(read).ok);
    }
}

// The head comes back as the path left it and the latency word as it went in (a device charges
// none), exactly as on the general path that a page crossing takes.
TEST(DevicePagePath, TheRandomContextHeadAndLatencyWordComeBack)
{
    Bench bench;
    for (const uint64_t address : {uint64_t(0x300), uint64_t(0xFFE)}) {
        for (int round = 0; round < 2; ++round) {
            pv::access_head_t head;
            head.headWord1 = 0xABCD;
            head.headWord2 = 0x1234;
            head.flags = 0x0C;
            uint64_t userData = 7;
            // At 0xFFE the 4-byte read crosses into the next page: byte by byte on the general path.
            const Outcome o = bench.viaRandom({"read", false, address, 2, true, false}, &userData, &head);
            EXPECT_TRUE(o.ok);
            EXPECT_EQ(userData, 7u);
            EXPECT_EQ(head.operation, ACE::Default);
            EXPECT_EQ(head.headWord1, 0xABCDu);
            EXPECT_EQ(head.headWord2, 0x1234u);
            EXPECT_EQ(head.flags, 0x0C);
            EXPECT_EQ(o.calls.size(), address == 0x300 ? 1u : 4u);
        }
    }
}

TEST(DevicePagePath, AnOperationTheSlaveRefusesNeverReachesTheDevice)
{
    Bench bench;
    const Access read{"read", false, 0x40, 2, true, false};
    ASSERT_EQ(bench.viaRandom(read).calls.size(), 1u);
    ASSERT_EQ(bench.viaPlain(read).calls.size(), 1u);
    pv::slave_config_t config;
    config.accepted_operations = 1u << ACE::ReadNoSnoop; // a Default access is answered OK, unserved
    bench.slaveControl.configure(&config);
    for (int round = 0; round < 2; ++round) {
        const Outcome p = bench.viaPlain(read);
        const Outcome r = bench.viaRandom(read);
        EXPECT_TRUE(p.ok);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(p.calls.empty()) << describe(p.calls);
        EXPECT_TRUE(r.calls.empty()) << describe(r.calls);
    }
}

// A device page turned into memory, split between memory and the device, and back (the slave's
// ranges end before top): each access
// on a channel kept from before the change goes where the map says now.
TEST(DevicePagePath, AKeptChannelFollowsTheSlavesMapAsItChanges)
{
    Bench bench;
    const Access low{"low", false, 0x1100, 2, true, false};
    const Access high{"high", false, 0x1900, 2, true, false};
    const Access store{"store", true, 0x1100, 2, true, false};
    auto both = [&](const Access& a, size_t calls, const char* when) {
        SCOPED_TRACE(std::string(a.name) + " " + when);
        const Outcome p = bench.viaPlain(a);
        const Outcome r = bench.viaRandom(a);
        EXPECT_TRUE(p.ok);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(p.calls.size(), calls) << describe(p.calls);
        EXPECT_EQ(r.calls.size(), calls) << describe(r.calls);
        EXPECT_EQ(p.data, r.data);
        return r.data;
    };
    uint32_t held = 0;
    std::memcpy(&held, &bench.device.bytes[0x1100], sizeof held);
    EXPECT_EQ(both(low, 1, "on the device page"), held);
    both(high, 1, "on the device page");

    bench.slaveControl.setAccess(0x1000, 0x2000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    both(store, 0, "once memory");
    EXPECT_EQ(both(low, 0, "once memory"), 0x55667788u);
    both(high, 0, "once memory");

    bench.slaveControl.setAccess(0x1800, 0x2000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    EXPECT_EQ(both(low, 0, "in the memory half"), 0x55667788u);
    both(high, 1, "in the device half");

    bench.slaveControl.setAccess(0x1000, 0x2000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    both(low, 1, "on the device page again");
    bench.slaveControl.setAccess(0x1000, 0x2000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    EXPECT_FALSE(bench.viaPlain(low).ok);
    EXPECT_FALSE(bench.viaRandom(low).ok);
}

// The device turns its own page into memory from inside an access (its channel is revoked while
// the access is on it): that access ends with the device's answer, the next one reads memory.
TEST(DevicePagePath, AChannelRevokedDuringItsOwnAccessEndsThatAccessAndNoMore)
{
    for (const bool viaRandom : {false, true}) {
        SCOPED_TRACE(viaRandom ? "random-context generator" : "plain generator");
        Bench bench;
        const Access store{"store", true, 0x2100, 2, true, false};
        const Access load{"load", false, 0x2100, 2, true, false};
        auto run = [&](const Access& a) { return viaRandom ? bench.viaRandom(a) : bench.viaPlain(a); };
        ASSERT_EQ(run(store).calls.size(), 1u);
        bench.device.hook = [&](uint64_t, bool) {
            bench.device.hook = nullptr;
            bench.slaveControl.setAccess(0x2000, 0x3000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        };
        const Outcome during = run(store);
        EXPECT_TRUE(during.ok);
        EXPECT_EQ(during.calls.size(), 1u);
        const Outcome after = run(load);
        EXPECT_TRUE(after.ok);
        EXPECT_TRUE(after.calls.empty()) << describe(after.calls);
        EXPECT_EQ(after.data, 0u) << "memory never written reads the fill pattern";
    }
}

// The plain generator answers a read of a kept channel's page from the page's end point itself:
// once that slave goes, the next read goes to the slave that takes its place, never to the page
// that went with the first (a page freed under a kept end point is read after it is freed).
TEST(DevicePagePath, AKeptPageEndPointGoesWithItsSlave)
{
    Bench bench;
    const Access load{"load", false, 0x3100, 2, true, false};
    uint32_t first = 0;
    std::memcpy(&first, &bench.device.bytes[0x3100], sizeof first);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(bench.viaPlain(load).data, first);

    bus_test::RecordingDevice second;
    for (size_t i = 0; i < second.bytes.size(); ++i)
        second.bytes[i] = static_cast<uint8_t>(0xA0 ^ i);
    bench.slave.reset(new pv::BusSlave("top.mem2", nullptr, 0, 2, 0, 0));
    bench.master->pvbus_m.connect(bench.slave->findPort("pvbus_s"));
    bench.slave->findPort("device")->connect(&second.port);
    bench.device.calls.clear();
    uint32_t expected = 0;
    std::memcpy(&expected, &second.bytes[0x3100], sizeof expected);
    for (int i = 0; i < 2; ++i) {
        second.calls.clear();
        const Outcome o = bench.viaPlain(load);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.data, expected);
        EXPECT_EQ(second.calls.size(), 1u) << describe(second.calls);
    }
    EXPECT_TRUE(bench.device.calls.empty()) << describe(bench.device.calls);
}

// A kept channel whose page turns into memory in one direction only: reads follow the page's
// modes as they stand on every access, writes keep going to the device, both on kept channels.
TEST(DevicePagePath, AKeptPageEndPointFollowsEachDirectionsMode)
{
    Bench bench;
    const Access load{"load", false, 0x4100, 2, true, false};
    const Access store{"store", true, 0x4100, 2, true, false};
    ASSERT_EQ(bench.viaPlain(load).calls.size(), 1u);
    ASSERT_EQ(bench.viaPlain(store).calls.size(), 1u);
    bench.slaveControl.setAccess(0x4000, 0x5000, pv::ACCESSTYPE_READ, pv::ACCESSMODE_ABORT);
    const Outcome refused = bench.viaPlain(load);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.response, pv::Tx_Result(pv::Tx_Result::ABORT).asResponseByte());
    EXPECT_TRUE(refused.calls.empty()) << describe(refused.calls);
    EXPECT_EQ(bench.viaPlain(store).calls.size(), 1u);
    bench.slaveControl.setAccess(0x4000, 0x5000, pv::ACCESSTYPE_READ, pv::ACCESSMODE_DEVICE);
    const Outcome back = bench.viaPlain(load);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.calls.size(), 1u);
    EXPECT_EQ(back.data, 0x55667788u) << "the device holds what the write gave it";
}

} // namespace

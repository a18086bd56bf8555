// The bus logger between a real bus master and a bus slave with memory: the records of its four
// access sources against what the master sent and the slave answered, snoops from below, debug
// traffic, the switch onto and off the access path as plug-ins come and go, bypass printing in
// both formats, and its factory.
#include "bus/mapper/bus_logger.h"

#include "bus/ace.h"
#include "bus/pvbusmaster.h"
#include "debug/zumo/zumo_base.h"
#include "endpoint_test_support.h"
#include "trace/bypass_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using bus_test::TraceRecorder;

constexpr uint64_t kReadLatency = 2;  // ticks per byte
constexpr uint64_t kWriteLatency = 3;

// master -> logger -> slave; the slave serves memory, or its device for the chosen pages.
struct LoggerBench
{
    explicit LoggerBench(const mn::Params& params = mn::Params())
        : slave(new pv::BusSlave("top.mem", nullptr, 0, 6, kReadLatency, kWriteLatency)),
          master(new pv::BusMasterImpl("top.cpu[0].pvbusmaster", nullptr)),
          logger(new pv::PVBusLogger("top.logger", nullptr, params))
    {
        master->pvbus_m.connect(logger->findPort("pvbus_s"));
        logger->findPort("pvbus_m")->connect(slave->findPort("pvbus_s"));
        slave->findPort("device")->connect(&device.port);
        control.connect(master->findPort("control"));
        slaveControl.connect(slave->findPort("control"));
        slaveControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        gen.reset(control.createTransactionGenerator());
        gen->setMasterId(5);
        gen->setNonSecure(true);
        gen->setPrivileged(true);
        gen->setBusMasterObserver(&observer);
    }
    ~LoggerBench()
    {
        gen.reset();
        master.reset();
        logger.reset();
        slave.reset();
    }
    // The source as a plug-in finds it, through the logger's component-debug object.
    Xolt::v1::TraceSource* source(const char* name)
    {
        auto* trace = static_cast<Xolt::v1::ComponentTraceInterface*>(
            logger->getTraceRegistry().ObtainInterface("ComponentTraceInterface1", 2, nullptr));
        return trace->GetTraceSourceByName(name);
    }
    void poke(uint64_t address, const std::vector<uint8_t>& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            *slave->getWriteStorage(address + i, nullptr) = bytes[i];
    }
    void serveFromDevice(uint64_t base, uint64_t top)
    {
        slaveControl.setAccess(base, top, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    }

    bus_test::RecordingDevice device;
    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<pv::BusMasterImpl> master;
    std::unique_ptr<pv::PVBusLogger> logger;
    pv::TransactionMasterControl control;
    pv::BusSlaveControl slaveControl;
    std::unique_ptr<pv::TransactionGenerator> gen;
    bus_test::RangeObserver observer;
};

// The fields of a TRACE_ACCESS record, by name.
enum AccessField { PADDR, ACCESS_SIZE, NUMBER_OF_BEATS, MASTER_ID, ATTR, ACE, RESPONSE, USER_FLAGS, EXTENDED_ID,
                   LATENCY, DATA };
// And of a TRACE_PRE_ACCESS record.
enum PreField { P_PADDR, P_ACCESS_SIZE, P_NUMBER_OF_BEATS, P_MASTER_ID, P_ATTR, P_ACE, P_USER_FLAGS, P_EXTENDED_ID,
                P_DATA };

const uint32_t kAttr = pv::MemoryAttributes::kNonSecure | pv::MemoryAttributes::kPrivileged;

TEST(BusLogger, RecordsWhatTheMasterSentAndTheSlaveAnswered)
{
    LoggerBench b;
    TraceRecorder readStart(*b.source("READ_ACCESS_START")), readDone(*b.source("READ_ACCESS"));
    TraceRecorder writeStart(*b.source("WRITE_ACCESS_START")), writeDone(*b.source("WRITE_ACCESS"));
    EXPECT_TRUE(b.logger->isActive());
    b.gen->setUserFlags(0x2A);

    const std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6, 7, 8};
    b.poke(0x2000, stored);
    uint8_t got[8] = {};
    ASSERT_TRUE(b.gen->read(0x2000, 3, got, false, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(got, got + 8), stored); // the logger changes nothing

    ASSERT_EQ(readStart.events.size(), 1u);
    const TraceRecorder::Event& s = readStart.events[0];
    EXPECT_EQ(s.u(P_PADDR), 0x2000u);
    EXPECT_EQ(s.u(P_ACCESS_SIZE), 3u);
    EXPECT_EQ(s.u(P_NUMBER_OF_BEATS), 1u);
    EXPECT_EQ(s.u(P_MASTER_ID), 5u);
    EXPECT_EQ(s.u(P_ATTR) & 0xFFFFu, kAttr);
    EXPECT_EQ(s.u(P_USER_FLAGS), 0x2Au);
    EXPECT_EQ(s.fields[P_DATA], std::vector<uint8_t>{0}); // reads start with one zero byte
    ASSERT_EQ(readDone.events.size(), 1u);
    const TraceRecorder::Event& r = readDone.events[0];
    EXPECT_EQ(r.u(PADDR), 0x2000u);
    EXPECT_EQ(r.u(ACE), s.u(P_ACE));
    EXPECT_EQ(r.u(RESPONSE), 0u);
    EXPECT_EQ(r.u(LATENCY), 8 * kReadLatency);
    EXPECT_EQ(r.fields[DATA], stored);

    // Four beats of four bytes: the start already carries the bytes to be written.
    const std::vector<uint8_t> written = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23,
                                          0x30, 0x31, 0x32, 0x33, 0x40, 0x41, 0x42, 0x43};
    ASSERT_TRUE(b.gen->writeBeats(0x3000, written.data(), 2, 4, false, nullptr));
    ASSERT_EQ(writeStart.events.size(), 1u);
    EXPECT_EQ(writeStart.events[0].u(P_NUMBER_OF_BEATS), 4u);
    EXPECT_EQ(writeStart.events[0].u(P_ACCESS_SIZE), 2u);
    EXPECT_EQ(writeStart.events[0].fields[P_DATA], written);
    ASSERT_EQ(writeDone.events.size(), 1u);
    EXPECT_EQ(writeDone.events[0].u(LATENCY), 16 * kWriteLatency);
    EXPECT_EQ(writeDone.events[0].fields[DATA], written);
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(*b.slave->getWriteStorage(0x3000 + i, nullptr), written[i]);

    // A second read in the same page goes the same way: every access is seen, none twice.
    ASSERT_TRUE(b.gen->read(0x2004, 2, got, false, nullptr));
    ASSERT_EQ(readDone.events.size(), 2u);
    EXPECT_EQ(readDone.events[1].u(PADDR), 0x2004u);
    EXPECT_EQ(readDone.events[1].fields[DATA], std::vector<uint8_t>(stored.begin() + 4, stored.end()));
    EXPECT_EQ(readStart.events.size(), 2u);
}

TEST(BusLogger, ResponseFollowsTheResultAndTheExclusiveBit)
{
    struct Case
    {
        pv::Tx_Result::Value answer;
        bool exclusive;
        uint64_t response;
    };
    const Case cases[] = {
        {pv::Tx_Result::OK, false, 0},          {pv::Tx_Result::OK, true, 1},
        {pv::Tx_Result::EXCLUSIVEABORT, true, 0}, {pv::Tx_Result::ABORT, false, 2},
        {pv::Tx_Result::DECODEABORT, false, 3},
    };
    LoggerBench b;
    b.serveFromDevice(0x8000, 0x8FFF);
    TraceRecorder done(*b.source("WRITE_ACCESS"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        b.device.answer = c.answer;
        b.gen->setExclusive(c.exclusive);
        const uint32_t value = 0xCAFE;
        b.gen->write32(0x8010, &value);
        ASSERT_FALSE(done.events.empty());
        EXPECT_EQ(done.events.back().u(RESPONSE), c.response);
        EXPECT_EQ((done.events.back().u(ATTR) >> 17) & 1, c.exclusive ? 1u : 0u);
    }
    EXPECT_EQ(done.events.size(), sizeof cases / sizeof cases[0]);
}

TEST(BusLogger, DebugAccessesOnlyWithTraceDebug)
{
    for (bool traceDebug : {false, true}) {
        SCOPED_TRACE(traceDebug);
        LoggerBench b(mn::Params{{"trace_debug", traceDebug ? "TRUE" : "false"}});
        TraceRecorder done(*b.source("READ_ACCESS")), start(*b.source("READ_ACCESS_START"));
        b.poke(0x100, {0xAB});
        uint8_t v = 0;
        ASSERT_TRUE(b.gen->read(0x100, 0, &v, true, nullptr));
        EXPECT_EQ(v, 0xAB);
        EXPECT_EQ(done.events.size(), traceDebug ? 1u : 0u);
        EXPECT_EQ(start.events.size(), traceDebug ? 1u : 0u);
        if (traceDebug) {
            EXPECT_EQ((done.events[0].u(ATTR) >> 18) & 1, 1u);
        }
        ASSERT_TRUE(b.gen->read(0x100, 0, &v, false, nullptr)); // plain traffic always
        EXPECT_EQ(done.events.size(), traceDebug ? 2u : 1u);
    }
}

// Nobody listening: the logger is off the path and the master's channels end at the slave.
// The first listener puts it on the path (one whole-range bus-map change), the last takes it off.
TEST(BusLogger, ListenersSwitchTheLoggerOntoAndOffThePath)
{
    LoggerBench b;
    EXPECT_FALSE(b.logger->isActive());
    b.poke(0x40, {7});
    uint8_t v = 0;
    ASSERT_TRUE(b.gen->read(0x40, 0, &v, false, nullptr));
    EXPECT_TRUE(b.observer.ranges.empty());

    Xolt::v1::TraceSource* start = b.source("READ_ACCESS_START");
    Xolt::v1::EventClass* cls = start->CreateEventClass(1);
    struct Count
    {
        static void call(void* n, const Xolt::v1::EventClass*, const uint8_t*) { ++*static_cast<int*>(n); }
    };
    int starts = 0;
    ASSERT_EQ(cls->RegisterCallback(&Count::call, &starts), Xolt::v1::StatusOk);
    EXPECT_TRUE(b.logger->isActive());
    ASSERT_EQ(b.observer.ranges.size(), 1u);
    EXPECT_EQ(b.observer.ranges[0].first, 0u); // the whole range (base 0, size 2^64 - 1)
    EXPECT_GE(b.observer.ranges[0].second, ~uint64_t(0) - 1);
    ASSERT_TRUE(b.gen->read(0x40, 0, &v, false, nullptr));
    EXPECT_EQ(starts, 1); // the kept channel was given up, the access was decided again

    // More listeners while active change nothing on the path.
    {
        TraceRecorder more(*b.source("WRITE_ACCESS"));
        TraceRecorder again(*b.source("READ_ACCESS"));
        EXPECT_EQ(b.observer.ranges.size(), 1u);
    }
    EXPECT_EQ(b.observer.ranges.size(), 1u);
    ASSERT_EQ(cls->UnregisterCallback(&Count::call, &starts), Xolt::v1::StatusOk);
    EXPECT_FALSE(b.logger->isActive());
    EXPECT_EQ(b.observer.ranges.size(), 2u);
    ASSERT_TRUE(b.gen->read(0x40, 0, &v, false, nullptr));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(v, 7);
}

TEST(BusLogger, ZeroBeatAccessIsPerformedWithoutEvents)
{
    LoggerBench b;
    TraceRecorder done(*b.source("READ_ACCESS")), start(*b.source("READ_ACCESS_START"));
    uint8_t v = 0;
    // Beats 0: performed (answered by the slave), reported by none of the sources.
    b.gen->readBeats(0x10, &v, 0, 0, false, nullptr);
    EXPECT_TRUE(done.events.empty());
    EXPECT_TRUE(start.events.empty());
    ASSERT_TRUE(b.gen->read(0x10, 0, &v, false, nullptr));
    EXPECT_EQ(done.events.size(), 1u);
}

// A snoop sent up from below the logger to the master above it.
struct SnoopBench
{
    explicit SnoopBench(const char* traceSnoops)
        : logger(new pv::PVBusLogger("top.logger", nullptr, mn::Params{{"trace_snoops", traceSnoops}}))
    {
        above.aceSnoopRequest.bindBehaviour<&SnoopBench::answer>(this);
        above.debugACESnoopRequest.bindBehaviour<&SnoopBench::answer>(this);
        above.connect(logger->findPort("pvbus_s"));
        logger->findPort("pvbus_m")->connect(&below);
    }
    void answer(ACE::SnoopRequest* request)
    {
        ++answered;
        request->setResponseFlags(ACE::SnoopRequest::DataTransfer | ACE::SnoopRequest::IsShared);
        for (int i = 0; i < 64; ++i)
            request->data[i] = static_cast<uint8_t>(0xC0 + i);
    }
    Xolt::v1::TraceSource* source(const char* name)
    {
        return logger->getTraceRegistry().GetTraceSourceByName(name);
    }

    pv::Bus above{0};
    pv::Bus below{0};
    std::unique_ptr<pv::PVBusLogger> logger;
    int answered = 0;
};

TEST(BusLogger, SnoopsFromBelowWithTraceSnoops)
{
    SnoopBench b("1");
    ASSERT_NE(b.source("SNOOP_REQUEST"), nullptr);
    TraceRecorder request(*b.source("SNOOP_REQUEST")), response(*b.source("SNOOP_RESPONSE"));
    uint8_t line[64] = {};
    ACE::SnoopRequest snoop;
    snoop.operation = ACE::ReadShared;
    snoop.causingOperation = ACE::ReadUnique;
    snoop.first = ACE::SnoopRequest::kNonSecureBit | 0x4000;
    snoop.last = ACE::SnoopRequest::kNonSecureBit | 0x403F;
    snoop.domain = 1;
    snoop.data = line;
    b.below.aceSnoopRequest(&snoop);
    EXPECT_EQ(b.answered, 1);
    ASSERT_EQ(request.events.size(), 1u);
    const TraceRecorder::Event& q = request.events[0];
    EXPECT_EQ(q.u(0), 0x4000u); // bits 63 to 61 cleared
    EXPECT_EQ(q.u(1), 64u);
    EXPECT_EQ(q.u(2), 1u);
    EXPECT_EQ(q.u(3), 1u);
    EXPECT_EQ(q.u(4), uint64_t(ACE::ReadShared));
    EXPECT_EQ(q.u(5), uint64_t(ACE::ReadUnique));
    ASSERT_EQ(response.events.size(), 1u);
    const TraceRecorder::Event& a = response.events[0];
    EXPECT_EQ(a.u(6), 1u); // data transfer
    EXPECT_EQ(a.u(7), 0u);
    EXPECT_EQ(a.u(8), 0u);
    EXPECT_EQ(a.u(9), 1u); // shared
    EXPECT_EQ(a.u(10), 0u);
    EXPECT_EQ(a.fields[11], std::vector<uint8_t>(line, line + 64));

    // An upside-down range: SIZE 0 and an empty line although data moved.
    snoop.last = snoop.first - 1;
    b.below.aceSnoopRequest(&snoop);
    ASSERT_EQ(response.events.size(), 2u);
    EXPECT_EQ(response.events[1].u(1), 0u);
    EXPECT_TRUE(response.events[1].fields[11].empty());

    // Debug snoops pass without events unless trace_debug is set.
    b.below.debugACESnoopRequest(&snoop);
    EXPECT_EQ(b.answered, 3);
    EXPECT_EQ(request.events.size(), 2u);
}

TEST(BusLogger, WithoutTraceSnoopsSnoopsPassAndTheirSourcesAreNotListed)
{
    SnoopBench b("false");
    EXPECT_EQ(b.source("SNOOP_REQUEST"), nullptr);
    EXPECT_EQ(b.source("SNOOP_RESPONSE"), nullptr);
    EXPECT_EQ(b.logger->getTraceRegistry().GetNumOfTraceSources(), 4u);
    uint8_t line[64];
    ACE::SnoopRequest snoop;
    snoop.operation = ACE::CleanInvalid;
    snoop.first = 0x100;
    snoop.last = 0x13F;
    snoop.data = line;
    b.below.aceSnoopRequest(&snoop);
    b.below.debugACESnoopRequest(&snoop);
    EXPECT_EQ(b.answered, 2);
}

// Bypass printing alone puts the logger on the path; its access sources print every access.
// Each run is a child process: the bypass switch is process-wide.
TEST(BusLogger, BypassPrintingAloneLogsInBothFormats)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case
    {
        uint32_t format;
        const char* pattern;
    };
    const Case cases[] = {
        {0, "top\\.logger\\.READ_ACCESS: PADDR: 0x2000 ACCESS_SIZE: 0x0 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x5 .*"
            "RESPONSE: 0x0 .*DATA\\[1\\]: 5a"},
        {1, "top\\.logger\\.READ_ACCESS: PADDR: 0x2000 .*ACE: [A-Za-z]+ RESPONSE: OK .*DATA\\[1\\]: 5a"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                mn::enableBypassTrace(c.format);
                LoggerBench b;
                if (!b.logger->isActive())
                    std::exit(3);
                b.poke(0x2000, {0x5A});
                uint8_t v = 0;
                b.gen->read(0x2000, 0, &v, false, nullptr);
                std::exit(v == 0x5A ? 0 : 4);
            },
            ::testing::ExitedWithCode(0), c.pattern);
    }
}

// The master port adapter places a logger between its bus master and its port when asked to.
TEST(BusLogger, MasterAdapterAskedForALoggerReportsItsAccesses)
{
    bus_test::Owner owner("top.dma");
    pv::BusSlave slave("top.mem", nullptr, 0, 6, 0, 0);
    slave.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    pv::pvbusmaster_t master;
    master.init(0, "m", &owner, nullptr, nullptr, true, nullptr);
    master.connect(slave.findPort("pvbus_s"));
    pv::PVBusLogger* logger = nullptr;
    for (mn::ComponentBase* c : owner.children())
        if (auto* l = dynamic_cast<pv::PVBusLogger*>(c))
            logger = l;
    ASSERT_NE(logger, nullptr);
    TraceRecorder writes(*logger->getTraceRegistry().GetTraceSourceByName("WRITE_ACCESS"));
    TraceRecorder reads(*logger->getTraceRegistry().GetTraceSourceByName("READ_ACCESS"));

    uint8_t word[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    pv::MemoryAttributes attributes;
    attributes.masterId = 9;
    pv::access_head_t head;
    pv::transaction_context_t context;
    context.data = word;
    context.beats = 1;
    context.log2BeatSize = 2;
    ASSERT_EQ(master.write(&attributes, &head, 0x1230, context), pv::Tx_Result::OK);
    uint8_t back[4] = {};
    context.data = back;
    ASSERT_EQ(master.read(&attributes, &head, 0x1230, &context), pv::Tx_Result::OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(word, word + 4));
    ASSERT_EQ(writes.events.size(), 1u);
    ASSERT_EQ(reads.events.size(), 1u);
    EXPECT_EQ(reads.events[0].u(PADDR), 0x1230u);
    EXPECT_EQ(reads.events[0].u(MASTER_ID), 9u);
    EXPECT_EQ(reads.events[0].fields[DATA], std::vector<uint8_t>(word, word + 4));
    EXPECT_EQ(writes.events[0].fields[DATA], std::vector<uint8_t>(word, word + 4));
}

TEST(BusLogger, FactoryDescribesTheLoggerAndReadsItsParameters)
{
    mn::ComponentFactory* f = pv::PVBusLogger_GetFactory();
    ASSERT_EQ(f->getEntryCount(), 1);
    const mn::FactoryEntry* e = f->getEntry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, f->findEntry(""));
    EXPECT_STREQ(e->targetInfo->targetName, "PVBusLogger");
    EXPECT_STREQ(e->targetInfo->version, "unreleased");
    EXPECT_STREQ(e->targetInfo->description, "Bus Logger");
    ASSERT_EQ(e->parameterCount, 2u);
    EXPECT_STREQ(e->parameterInfos[0].name, "trace_snoops");
    EXPECT_STREQ(e->parameterInfos[0].description, "Enable tracing of ACE snoop requests");
    EXPECT_STREQ(e->parameterInfos[1].name, "trace_debug");
    EXPECT_EQ(e->parameterInfos[1].dataType, uint32_t(rezoza::ZUMO_PARAM_BOOL));

    struct Case
    {
        const char* value;
        bool snoops;
    };
    for (const Case& c : {Case{"FALSE", false}, Case{"0", false}, Case{"", false}, Case{"yes", true}, Case{"1", true}}) {
        std::unique_ptr<mn::ComponentBase> logger(f->instantiate("top.bus.logger", nullptr, {{"trace_snoops", c.value}}));
        auto* l = static_cast<pv::PVBusLogger*>(logger.get());
        EXPECT_EQ(l->getTraceRegistry().GetTraceSourceByName("SNOOP_REQUEST") != nullptr, c.snoops) << c.value;
        EXPECT_NE(l->findPort("pvbus_s"), nullptr);
        EXPECT_NE(l->findPort("pvbus_m"), nullptr);
        ASSERT_EQ(l->children().size(), 1u);
        EXPECT_EQ(l->children()[0]->getFullName(), "top.bus.logger.mapper");
    }
    f->release();
}

} // namespace

// Frequency sources: observer order and re-entrant removal, destruction, the multiplier's
// validity rule down a chain, its path text and its "frequency" trace events.
#include "clock_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using namespace clocktest;

TEST(FrequencySources, ObserversAreToldInAddressOrderAndMayRemoveOthersWhileTold)
{
    std::vector<std::string> log;
    // Three observers in one array: increasing addresses.
    LoggingObserver obs[3] = {{"a", &log}, {"b", &log}, {"c", &log}};
    SettableSource src(1.0);
    src.addObserver(&obs[2]);
    src.addObserver(&obs[0]);
    src.addObserver(&obs[1]);
    src.addObserver(&obs[1]);  // once only
    src.addObserver(nullptr);  // ignored
    src.notifyObservers();
    EXPECT_EQ(log, (std::vector<std::string>{"a:changed", "b:changed", "c:changed"}));

    log.clear();
    obs[0].onChange = [&] { src.removeObserver(&obs[1]); };
    src.notifyObservers();
    EXPECT_EQ(log, (std::vector<std::string>{"a:changed", "c:changed"}));

    // Removing itself while told, and removing an absent observer, break nothing.
    log.clear();
    obs[0].onChange = [&] {
        src.removeObserver(&obs[0]);
        src.removeObserver(&obs[1]);
    };
    src.notifyObservers();
    EXPECT_EQ(log, (std::vector<std::string>{"a:changed", "c:changed"}));
    EXPECT_EQ(src.observerCount(), 1u);
}

TEST(FrequencySources, DestroyingTellsEachObserverOnce)
{
    std::vector<std::string> log;
    LoggingObserver a("a", &log), b("b", &log);
    {
        SettableSource src(1.0);
        src.addObserver(&a);
        src.addObserver(&b);
    }
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"a:destroyed", "b:destroyed"}));
}

TEST(FrequencySources, ConstantSourceAnswersOneHertzAndItsName)
{
    mn::FrequencyConstant1Hz one("board.master");
    EXPECT_EQ(one.getFrequency(), 1.0);
    EXPECT_EQ(one.getKnownFrequency(), 1.0);
    EXPECT_STREQ(one.getPath(), "board.master");
    EXPECT_STREQ(one.getName(), "board.master");
}

TEST(FrequencySources, MultiplierFollowsItsInputAndPassesInvalidityDownAChain)
{
    SettableSource in(1000.0, "m");
    mn::FrequencyMultiplier d("d", 1.0), e("e", 1.0);
    EXPECT_STREQ(d.getPath(), "<unconnected>/d");
    EXPECT_EQ(d.getKnownFrequency(), -1.0);
    d.setRatio(3.0);
    e.setRatio(0.5);
    d.setSource(&in);
    e.setSource(&d);
    EXPECT_EQ(d.getFrequency(), 3000.0);
    EXPECT_EQ(e.getFrequency(), 1500.0);
    EXPECT_STREQ(e.getPath(), "m/d/e");

    struct Case
    {
        double f, known;
        double outD, knownD, outE, knownE;
    };
    const Case cases[] = {
        {0.0, -1.0, 0.0, -1.0, 0.0, -1.0},            // unknown: 0 Hz and unknown all the way down
        {-2.0, -2.0, -6.0, -6.0, -3.0, -3.0},         // other negatives are taken as valid
        {250.0, 250.0, 750.0, 750.0, 375.0, 375.0},
    };
    for (const Case& c : cases) {
        in.set(c.f, c.known);
        EXPECT_EQ(d.getFrequency(), c.outD) << c.known;
        EXPECT_EQ(d.getKnownFrequency(), c.knownD) << c.known;
        EXPECT_EQ(e.getFrequency(), c.outE) << c.known;
        EXPECT_EQ(e.getKnownFrequency(), c.knownE) << c.known;
    }

    // When its input goes, a multiplier falls to 0 Hz, unknown, and tells its observers.
    std::vector<std::string> log;
    LoggingObserver watch("w", &log);
    e.addObserver(&watch);
    {
        SettableSource gone(10.0, "gone");
        d.setSource(&gone);
    }
    EXPECT_EQ(d.getSource(), nullptr);
    EXPECT_EQ(e.getFrequency(), 0.0);
    EXPECT_EQ(e.getKnownFrequency(), -1.0);
    EXPECT_FALSE(log.empty());
    EXPECT_STREQ(e.getPath(), "<unconnected>/d/e");
    e.removeObserver(&watch);
}

TEST(FrequencySources, MultiplierTellsObserversOnlyOfChangesButTracesEveryRecomputation)
{
    std::vector<std::string> log;
    LoggingObserver watch("w", &log);
    SettableSource in(100.0);
    mn::FrequencyMultiplier d("d", 1.0);
    mn::clock_trace_sources_t record(nullptr, "d", nullptr, nullptr);
    mn::attachClockTraceSources(&d, &record);
    d.addObserver(&watch);

    {
        // Without an input nothing is fired, even while someone listens.
        TraceListener early(record.frequency);
        d.frequencyChanged(nullptr);
        EXPECT_TRUE(early.records.empty());
    }
    d.setSource(&in);
    // The first subscriber gets the current state at once.
    TraceListener listen(record.frequency);
    ASSERT_EQ(listen.records.size(), 1u);
    EXPECT_EQ(listen.records[0], (std::vector<uint64_t>{0, 100, 100, 0}));

    log.clear();
    d.setRatio(1.0);  // unchanged ratio: nobody told, nothing fired
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(listen.records.size(), 1u);
    d.frequencyChanged(&in);  // nothing changed: traced, not told
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(listen.records.size(), 2u);
    d.setRatio(2.5);
    EXPECT_EQ(log, std::vector<std::string>{"w:changed"});
    EXPECT_EQ(listen.records.back(), (std::vector<uint64_t>{0, 100, 250, 0}));
    in.set(0.0, -1.0);  // known invalid: the field says so
    EXPECT_EQ(listen.records.back(), (std::vector<uint64_t>{0, 0, 0, 1}));
    in.set(33.9);
    EXPECT_EQ(listen.records.back(), (std::vector<uint64_t>{0, 33, 84, 0}));  // truncated

    // A NaN ratio counts as a change, and a second NaN as another one.
    log.clear();
    d.setRatio(std::nan(""));
    d.setRatio(std::nan(""));
    EXPECT_EQ(log.size(), 2u);
    d.removeObserver(&watch);

    // Detached: no more events.
    listen.records.clear();
    mn::attachClockTraceSources(&d, nullptr);
    d.setRatio(4.0);
    EXPECT_TRUE(listen.records.empty());
}

TEST(FrequencySources, TraceRecordDeclaresItsFields)
{
    mn::clock_trace_sources_t record(nullptr, "d", nullptr, nullptr);
    EXPECT_STREQ(record.rate.GetName(), "rate");
    EXPECT_STREQ(record.frequency.GetName(), "frequency");
    const char* rateFields[] = {"current_time_in_simulator_ticks", "mul", "div"};
    const char* freqFields[] = {"current_time_in_simulator_ticks", "input_frequency_Hz", "output_frequency_Hz",
                                "known_invalid_frequency"};
    ASSERT_EQ(record.rate.GetNumFields(), 3u);
    ASSERT_EQ(record.frequency.GetNumFields(), 4u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(record.rate.GetField(i)->GetName(), rateFields[i]);
        EXPECT_EQ(record.rate.GetField(i)->GetSize(), 8u);
    }
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_STREQ(record.frequency.GetField(i)->GetName(), freqFields[i]);
    EXPECT_EQ(record.frequency.GetField(3)->GetType(), uint32_t(Xolt::v1::Bool));
    EXPECT_EQ(record.stub->getComponentTrace().GetNumOfTraceSources(), 2u);
}

} // namespace

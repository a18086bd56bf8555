#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_logger.h"

using namespace vantor::r0main;

TEST(VantorLogger, LevelsAndPrefixes) {
    VantorLogger log("component.uart0");
    testing::internal::CaptureStdout();
    log.error("%d items\n", 3);
    log.warningString("w");
    log.info("%s", "i\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "component.uart0:Error:3 items\ncomponent.uart0:Warning:wcomponent.uart0:Info:i\n");

    log.setFlags(VantorLogger::ProcessId | VantorLogger::ThreadId);
    std::string prefix = log.getPrefix();
    EXPECT_EQ(prefix.rfind("component.uart0:pid=" + std::to_string(::getpid()) + ":tid=", 0), 0u) << prefix;
    EXPECT_EQ(prefix.back(), ':');

    std::string longText(10000, 'x');
    testing::internal::CaptureStdout();
    log.setFlags(0);
    log.error("%s", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout().size(), std::string("component.uart0:Error:").size() + 8191);
}

TEST(VantorLogger, TimeStamps) {
    VantorLogger log("t");
    log.setFlags(VantorLogger::DeltaTime);
    log.getPrefix();
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
    std::string p = log.getPrefix();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(p, m, std::regex("t: *([0-9]+):"))) << p;
    long us = std::stol(m[1]);
    EXPECT_GE(us, 1500);
    EXPECT_LT(us, 200000);
    log.setFlags(VantorLogger::AbsoluteTime);
    EXPECT_TRUE(std::regex_match(log.getPrefix(), std::regex("t:[0-9]{3}\\.[0-9]{6}:")));
    EXPECT_EQ(formatTimeStamp(1234.5, true), "234.500000:");
    EXPECT_EQ(formatTimeStamp(5.25, false), "  5.250000:");
}

TEST(VantorLogger, NamesAndSummaries) {
    VantorLogger log("l");
    EXPECT_EQ(log.instanceIdToName(0), "framework.GlobalInstance");
    EXPECT_EQ(log.instanceIdToName(7), "instance.7");
    log.setInstanceIdToName([](uint64_t id) { return id == 3 ? std::string("component.cpu") : std::string(); });
    EXPECT_EQ(log.instanceIdToName(3), "component.cpu");
    EXPECT_EQ(log.instanceIdToName(4), "instance.4");

    VantorU64JsonWriter w;
    VantorU64JsonEncoder enc = VantorU64JsonWriter::beginRequest(w, "resource_read", 5);
    enc.addParam("rscId", VantorValue(uint64_t(1)));
    enc.setRequestId((uint64_t(3) << 32) | 12);
    enc.finishMessage();
    EXPECT_EQ(log.messageToString(w.data()), "REQ:12: component.cpu -> instance.5 resource_read(instId:5, rscId:1)");

    VantorU64JsonWriter reg;
    VantorU64JsonEncoder e2 = VantorU64JsonWriter::beginRequest(reg, "instanceRegistry_registerInstance", 0);
    e2.setRequestId(0xE000000000000001ull);
    e2.finishMessage();
    EXPECT_EQ(log.messageToString(reg.data()),
              "REQ:1: -> framework.GlobalInstance instanceRegistry_registerInstance(instId:0)");

    VantorU64JsonWriter r;
    {
        VantorU64JsonWriter::MessageScope ms(r, 3);
        ms.setRequestId((uint64_t(3) << 32) | 12);
        ms.setError(E_unknown_resource_id, "no", VantorValue("d"));
    }
    EXPECT_EQ(log.messageToString(r.data()),
              "RES:12: component.cpu <- error.code=E_unknown_resource_id (0xe101), error.message=no\"d\"");
    EXPECT_EQ(log.messageToString(nullptr), "(null message)");
    EXPECT_EQ(messageKind(w[0]), 0xE000000000000001ull);
    EXPECT_EQ(messageKind(r[0]), 0xE200000000000000ull);
    EXPECT_EQ(requireMessageTargetInstance(w.data()), 5u);
    uint64_t notMessage = 5;
    EXPECT_THROW(requireMessageTargetInstance(&notMessage), VantorErrorException);

    std::ostringstream os;
    log.setFlags(VantorLogger::TraceSummary | VantorLogger::TraceWords | VantorLogger::Abbreviate);
    log.traceMessage(os, r.data());
    EXPECT_EQ(os.str().substr(0, 6), "l:RES:");
    EXPECT_NE(os.str().find("l:U64JSON: size="), std::string::npos);
}

TEST(VantorLogger, Abbreviation) {
    VantorLogger log("a");
    std::string bracketed = "[" + std::string(298, 'x') + "]";
    EXPECT_EQ(log.abbreviate(bracketed), bracketed);
    log.setFlags(VantorLogger::Abbreviate);
    std::string a = log.abbreviate(bracketed);
    EXPECT_EQ(a.size(), 256u);
    EXPECT_EQ(a, bracketed.substr(0, 252) + "...]");
    std::string plain(300, 'y');
    EXPECT_EQ(log.abbreviate(plain), plain.substr(0, 253) + "...");
    EXPECT_EQ(log.abbreviate(std::string(256, 'z')).size(), 256u);
}

TEST(VantorLogger, LinesOfConcurrentLoggersDoNotMix) {
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            VantorLogger log("thread" + std::to_string(t));
            for (int i = 0; i < 200; ++i) log.info("%s\n", std::string(100, char('a' + t)).c_str());
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::string line;
    int lines = 0;
    while (std::getline(out, line)) {
        ++lines;
        ASSERT_TRUE(std::regex_match(line, std::regex("thread([0-3]):Info:([a-d])\\2{99}"))) << line;
    }
    EXPECT_EQ(lines, 800);
}

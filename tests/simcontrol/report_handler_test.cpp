/*
 * These tests send reports through the process-wide handler and check what gets through: verbosity
 * filtering, message length, the asynchronous mode and settings taken from environment variables.
 * Where the test can survive the reports, they are inspected in the same process, either through
 * the items of ReportCollector or through a stream buffer swapped into std::cout. Behaviour tied
 * to the end of a process, or needing several different environments in one test, runs in forked
 * children whose output and wait status come back to the parent. A variable has to be set before
 * the first call of instance() in its process, so setenv comes first.
 */
#include "kernel_fixture.h"

#include "gen/simcontrol/hob_report_handler.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

// KT_OWN_PROCESS: the report handler reads its environment once, when the process first asks for
// it, and these tests (and the children they fork) set that environment first.

namespace {

using hob::hob_report_handler;
using simtest::ReportCollector;

// Runs fn in a child process whose standard output is captured; the child ends through exit(0)
// (static destructors included) unless fn ends it otherwise.
struct ChildResult
{
    int status;
    std::string out;
};

// The parent reads until end of file and only then waits for the child. The other order could
// hang: a child with more output than the pipe holds blocks in its write, while the parent blocks
// waiting for it to end.
ChildResult runChild(const std::function<void()>& fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    // Text still buffered at the fork would be copied into the child and written to the pipe from
    // there, so it would turn up in the captured output as if fn had printed it.
    std::cout.flush();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        fn();
        std::cout.flush();
        std::exit(0);
    }
    // While the parent holds a write end open, read never reports end of file and the loop below
    // would not finish.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // This is the raw wait status, not an exit code: callers take it apart with WIFEXITED,
    // WIFSIGNALED and their companions.
    waitpid(pid, &status, 0);
    return {status, out};
}

TEST(ReportHandler, VerbosityDecidesInfo)
{
    hob_report_handler* rh = hob_report_handler::instance();
    ReportCollector::install();
    // set_verbosity returns the level it replaces, so this first call puts a known 199 in place
    // for the next line to get back.
    rh->set_verbosity(199);
    EXPECT_EQ(rh->set_verbosity(200), 199);
    EXPECT_EQ(rh->get_verbosity(), 200);
    rh->set_verbosity(199);
    rh->info("cat", "f.cpp", 1, "hidden %d", 1);
    rh->set_verbosity(200);
    rh->info("cat", "f.cpp", 1, "shown %d", 2);
    // A report passes when its level is not above the current verbosity: 500 is dropped at 200
    // here and passes two lines on, once the verbosity is 500.
    rh->info_at(500, "cat", "f.cpp", 1, "trace %d", 3);
    rh->set_verbosity(500);
    rh->info_at(500, "cat", "f.cpp", 1, "trace %d", 4);
    rh->warning("cat", nullptr, 1, "w");
    rh->error("cat", "f.cpp", 1, "%s", "e");
    // A null format gives an empty message, the last entry in the list expected below.
    rh->fatal("cat", "f.cpp", 1, nullptr);
    std::vector<std::string> msgs;
    for (auto& i : ReportCollector::items())
        msgs.push_back(i.msg);
    EXPECT_EQ(msgs, (std::vector<std::string>{"shown 2", "trace 4", "w", "e", ""}));
    auto& items = ReportCollector::items();
    EXPECT_EQ(items[2].severity, sc_core::SC_WARNING);
    EXPECT_EQ(items[3].severity, sc_core::SC_ERROR);
    EXPECT_EQ(items[4].severity, sc_core::SC_FATAL);
}

TEST(ReportHandler, LongMessagesAreReportedWhole)
{
    hob_report_handler* rh = hob_report_handler::instance();
    ReportCollector::install();
    // The lengths sit on both sides of 1024 and end at 0x10FFFF, the longest text that is kept
    // whole. The closing 'E' makes a lost or replaced last character show up in the comparison.
    for (size_t len : {size_t(1022), size_t(1023), size_t(1024), size_t(2000), size_t(0x10FFFF)}) {
        std::string text(len, 'x');
        text.back() = 'E';
        ReportCollector::items().clear();
        rh->warning("long", "f.cpp", 1, "%s", text.c_str());
        ASSERT_EQ(ReportCollector::items().size(), 1u);
        EXPECT_EQ(ReportCollector::items()[0].msg, text) << len;
    }
    // This is 1114122 characters, of which the first 1114111 (0x10FFFF) are kept, so 11 are cut
    // off.
    std::string huge(0x110000 + 10, 'y');
    ReportCollector::items().clear();
    rh->warning("long", "f.cpp", 1, "%s", huge.c_str());
    EXPECT_EQ(ReportCollector::items()[0].msg.size(), size_t(0x10FFFF));
}

// Captures what SystemC writes to std::cout and which threads wrote it.
struct RecordingBuf : std::stringbuf
{
    // Recursive because the base class's xsputn may call the virtual overflow, which takes the
    // lock again on the same thread.
    std::recursive_mutex m;
    std::set<std::thread::id> writers;
    int sync() override
    {
        std::lock_guard<std::recursive_mutex> l(m);
        writers.insert(std::this_thread::get_id());
        return std::stringbuf::sync();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::recursive_mutex> l(m);
        writers.insert(std::this_thread::get_id());
        return std::stringbuf::xsputn(s, n);
    }
    int overflow(int c) override
    {
        std::lock_guard<std::recursive_mutex> l(m);
        writers.insert(std::this_thread::get_id());
        return std::stringbuf::overflow(c);
    }
    // What was written so far, read under the lock the report thread writes under.
    std::string text()
    {
        std::lock_guard<std::recursive_mutex> l(m);
        return str();
    }
};

TEST(ReportHandler, AsyncModeDisplaysOnTheReportThreadAndSurvivesAThrow)
{
    // Both variables must be in place before instance() below, as later changes would not be seen.
    setenv("KY_HOB_ENABLE_ASYNC_REPORT", "1", 1);
    setenv("KY_HOB_ASYNC_REPORT_MAX_SIZE", "0", 1);  // capacity 1: every reporter waits its turn
    hob_report_handler* rh = hob_report_handler::instance();
    ASSERT_TRUE(hob_report_handler::async_mode());
    RecordingBuf buf;
    std::streambuf* old = std::cout.rdbuf(&buf);
    rh->warning("async", "f.cpp", 1, "first warning");
    // With both actions set, the error must be displayed and also thrown to the thread that
    // reported it, which is why the catch is here in the caller.
    sc_core::sc_report_handler::set_actions("thrown", sc_core::SC_DISPLAY | sc_core::SC_THROW);
    bool thrown = false;
    try {
        rh->error("thrown", "f.cpp", 2, "thrown error");
    } catch (const sc_core::sc_report& r) {
        thrown = std::string(r.get_msg()) == "thrown error";
    }
    EXPECT_TRUE(thrown);
    for (int i = 0; i < 50; ++i)
        rh->warning("async", "f.cpp", 3, "after throw %d", i);
    // Everything queued so far is displayed by the report thread, which is still there.
    kt_test::WaitUntil([&] { return buf.text().find("after throw 49") != std::string::npos; });
    // std::cout must let go of buf before buf is destroyed at the end of the test.
    std::cout.rdbuf(old);
    std::string out = buf.text();
    EXPECT_NE(out.find("first warning"), std::string::npos);
    EXPECT_NE(out.find("thrown error"), std::string::npos);
    EXPECT_NE(out.find("after throw 49"), std::string::npos);
    // The test thread never wrote or flushed the stream itself, not even for the error that was
    // thrown back to it.
    EXPECT_EQ(buf.writers.count(std::this_thread::get_id()), 0u);
}

TEST(ReportHandler, AsyncModeDrainsTheQueueAtExit)
{
    ChildResult r = runChild([] {
        setenv("KY_HOB_ENABLE_ASYNC_REPORT", "1", 1);
        setenv("KY_HOB_ASYNC_REPORT_MAX_SIZE", "4", 1);
        hob_report_handler* rh = hob_report_handler::instance();
        // The child returns right after posting 200 reports, so the last ones may still be queued
        // when exit(0) begins. Finding "queued 199" shows that they are written out before the
        // process is gone.
        for (int i = 0; i < 200; ++i)
            rh->warning("drain", "f.cpp", 1, "queued %d", i);
    });
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    EXPECT_NE(r.out.find("queued 0"), std::string::npos);
    EXPECT_NE(r.out.find("queued 199"), std::string::npos);
}

TEST(ReportHandler, AsyncFatalIsShownBeforeTheAbort)
{
    ChildResult r = runChild([] {
        setenv("KY_HOB_ENABLE_ASYNC_REPORT", "1", 1);
        hob_report_handler* rh = hob_report_handler::instance();
        // The abort skips the flush and exit(0) in runChild, so the text is captured only if it
        // reached the pipe before the signal.
        rh->fatal("doom", "f.cpp", 1, "the reason for the abort");
    });
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT) << r.status;
    EXPECT_NE(r.out.find("the reason for the abort"), std::string::npos) << r.out;
}

TEST(ReportHandler, DeprecationHintOnlyAfterADeprecationWarning)
{
    const char hint[] = "You can turn off warnings about\n             Keltra deprecated features";
    // The parent never calls instance() in this test, so every child starts with a handler of its
    // own that reads the environment afresh. The search covers the child's whole output, including
    // what is written during exit.
    ChildResult with = runChild([] {
        hob_report_handler::instance()->warning(hob::HOB_ID_KY_DEPRECATION, "f.cpp", 1, "old stuff");
    });
    EXPECT_NE(with.out.find("old stuff"), std::string::npos);
    EXPECT_NE(with.out.find(hint), std::string::npos);
    EXPECT_NE(with.out.find("export KY_HOB_DEPRECATION_WARNINGS=0\n"), std::string::npos);

    ChildResult without = runChild([] { hob_report_handler::instance()->warning("other", "f.cpp", 1, "plain"); });
    EXPECT_NE(without.out.find("plain"), std::string::npos);
    EXPECT_EQ(without.out.find("You can turn off"), std::string::npos);

    // Here the variable named in the hint is set to 0, and the deprecation warning itself
    // disappears.
    ChildResult silenced = runChild([] {
        setenv("KY_HOB_DEPRECATION_WARNINGS", "0", 1);
        hob_report_handler::instance()->warning(hob::HOB_ID_KY_DEPRECATION, "f.cpp", 1, "old stuff");
    });
    EXPECT_EQ(silenced.out.find("old stuff"), std::string::npos);
}

TEST(ReportHandler, VerbosityLevelFromTheEnvironment)
{
    setenv("KY_HOB_VERBOSITY_LEVEL", "junk", 1);  // not a number: 0
    EXPECT_EQ(hob_report_handler::instance()->get_verbosity(), 0);
}

} // namespace

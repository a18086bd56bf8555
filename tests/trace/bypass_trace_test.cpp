// The bypass trace: lines printed to real files by a text consumer, and the process-wide
// switch read from the environment by a child process whose standard error is a file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "trace/bypass_trace.h"
#include "trace/event_source.h"
#include "trace_test_support.h"

extern char** environ;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TempFile
{
public:
    TempFile()
    {
        char name[] = "/tmp/kt_bypass_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

enum Kind : uint32_t { Read = 0, Write = 1 };

class BypassToFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        access.addField("addr", "", Xolt::v1::Unsigned, 8, 0);
        access.addField("kind", "", Xolt::v1::Unsigned, 4, 0);
        access.addEnumElement(1, 1, "write");
        access.addField("data", "", Xolt::v1::Unsigned, 0, 16);
        debug.trace.addTraceSource(&access);
    }
    std::unique_ptr<kt::OstreamBypassTraceConsumer> make(uint32_t format, const std::string& prefix = "")
    {
        kt::ostream_bypass_options_t o;
        o.detachSources = true;
        o.format = format;
        o.prefix = prefix;
        return std::unique_ptr<kt::OstreamBypassTraceConsumer>(kt::createOstreamBypassTraceConsumer(&out, o));
    }

    trace_test::ScopedEnv noShow{"KELTRA_SHOW_HIDDEN_TRACE_SOURCES", nullptr};
    TempFile file;
    std::ofstream out{file.path};
    trace_test::FakeDebugObject debug{"top.dev0"};
    mn::EventSource<uint64_t, Kind, mn::size_and_pointer<16>> access{"access", ""};
    const uint8_t bytes[3] = {0x0a, 0x0b, 0x0c};
};

TEST_F(BypassToFile, PrintsOneLinePerEventInBothFormats)
{
    struct Case
    {
        uint32_t format;
        const char* prefix;
        const char* expected;
    };
    const Case cases[] = {
        {0, "", "top.dev0.access: addr: 0x1c kind: 0x1 data[3]: 0a:0b:0c\n"
                "top.dev0.access: addr: 0xffffffffffffffff kind: 0x7 data[0]: \n"},
        {1, "", "top.dev0.access: addr: 0x1c kind: write data[3]: 0a:0b:0c\n"
                "top.dev0.access: addr: 0xffffffffffffffff kind: ?0x7 data[0]: \n"},
        {0, "[p] ", "[p] top.dev0.access: addr: 0x1c kind: 0x1 data[3]: 0a:0b:0c\n"
                    "[p] top.dev0.access: addr: 0xffffffffffffffff kind: 0x7 data[0]: \n"},
        // Integers print nothing, labels included; the block is not the first field.
        {5, "", " data[3]: 0a:0b:0c\n data[0]: \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::ofstream lines(file.path, std::ios::trunc);
        {
            kt::ostream_bypass_options_t o;
            o.detachSources = true;
            o.format = c.format;
            o.prefix = c.prefix;
            std::unique_ptr<kt::OstreamBypassTraceConsumer> consumer(kt::createOstreamBypassTraceConsumer(&lines, o));
            consumer->attachSource(&access);
            EXPECT_EQ(access.getBypassState(), 3u);
            access.fire(0x1c, Write, mn::size_and_pointer<16>{3, bytes});
            EXPECT_EQ(access.getBypassState(), 1u);
            access.fire(~0ull, Kind(7), mn::size_and_pointer<16>{-8, bytes}); // negative: empty block
        }
        EXPECT_EQ(access.getBypassState(), 0u); // detached with the consumer
        lines.close();
        EXPECT_EQ(readFile(file.path), c.expected);
    }
}

TEST_F(BypassToFile, ByteBlockFirstAndFieldlessAndComponentlessSources)
{
    mn::EventSource<mn::size_and_pointer<4>, uint8_t> blockFirst("blk", "");
    blockFirst.addField("raw", "", Xolt::v1::Unsigned, 0, 4);
    blockFirst.addField("n", "", Xolt::v1::Unsigned, 1, 0);
    debug.trace.addTraceSource(&blockFirst);
    mn::EventSource<> tick("tick", "");
    debug.trace.addTraceSource(&tick);
    mn::EventSource<int32_t> orphan("orphan", "");
    orphan.addField("delta", "", Xolt::v1::Signed, 4, 0);
    mn::EventSource<> nothing; // no name, no fields: never prints
    mn::EventSource<bool> flag("flag", "");
    flag.addField("on", "", Xolt::v1::Bool, 1, 0);
    flag.addEnumElement(0, 1, "yes"); // booleans still print Y/N
    auto consumer = make(0);
    for (mn::EventSourceBase* s : std::vector<mn::EventSourceBase*>{&blockFirst, &tick, &orphan, &nothing, &flag})
        consumer->attachSource(s);
    blockFirst.fire(mn::size_and_pointer<4>{2, bytes}, 9);
    blockFirst.fire(mn::size_and_pointer<4>{0, bytes}, 1);
    tick.fire();
    orphan.fire(-1);
    nothing.fire();
    flag.fire(true);
    flag.fire(false);
    EXPECT_EQ(nothing.getBypassState(), 3u);
    out.close();
    EXPECT_EQ(readFile(file.path), "top.dev0.blk: raw[2]: 0a:0b n: 0x9\n"
                                   "top.dev0.blk: raw[0]:  n: 0x1\n"
                                   "top.dev0.tick: \n"
                                   "<UNKNOWN COMPONENT>.orphan: delta: 0xffffffffffffffff\n"
                                   "<UNKNOWN COMPONENT>.flag: on: Y\n"
                                   "<UNKNOWN COMPONENT>.flag: on: N\n");
}

TEST_F(BypassToFile, ComponentNameFallsBackToTheTargetName)
{
    trace_test::FakeDebugObject unnamed("", "Timer");
    mn::EventSource<> s("s", "");
    unnamed.trace.addTraceSource(&s);
    EXPECT_EQ(s.fullName(), "<UNKNOWN Timer>.s");
    trace_test::FakeDebugObject nothingKnown("", "");
    mn::EventSource<> t;
    nothingKnown.trace.addTraceSource(&t);
    EXPECT_EQ(t.fullName(), "<UNKNOWN COMPONENT>.<UNNAMED TRACE>");
}

TEST_F(BypassToFile, StreamFormattingIsRestoredAfterEachLine)
{
    std::ostringstream os;
    os << std::oct << std::setfill('*');
    os.width(9);
    kt::ostream_bypass_options_t o;
    o.detachSources = true;
    std::unique_ptr<kt::OstreamBypassTraceConsumer> consumer(kt::createOstreamBypassTraceConsumer(&os, o));
    consumer->attachSource(&access);
    const std::ios::fmtflags before = os.flags();
    access.fire(0x10, Read, mn::size_and_pointer<16>{3, bytes}); // block length in decimal after hex
    EXPECT_EQ(os.flags(), before);
    EXPECT_EQ(os.fill(), '*');
    os.width(0);
    os << 8;
    EXPECT_NE(os.str().find("data[3]: 0a:0b:0c"), std::string::npos) << os.str();
    EXPECT_EQ(os.str().substr(os.str().size() - 2), "10"); // still octal
}

// A stream buffer that keeps every piece its stream hands it, as a file gets one write each.
class PieceBuffer : public std::streambuf
{
public:
    std::vector<std::string> pieces;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        pieces.emplace_back(s, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pieces.emplace_back(1, traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
};

// Another writer of the same file (a message from another thread, such as the one a Ctrl-C
// prints) must find no line half written: each line reaches the stream in one piece, whatever
// kinds of fields it has.
TEST_F(BypassToFile, EachLineReachesTheStreamInOnePiece)
{
    mn::EventSource<const void*, const char*, bool, int32_t> mixed("mixed", "");
    mixed.addField("ptr", "", Xolt::v1::Unsigned, 8, 0);
    mixed.addField("text", "", Xolt::v1::String, 0, 64);
    mixed.addField("on", "", Xolt::v1::Bool, 1, 0);
    mixed.addField("delta", "", Xolt::v1::Signed, 4, 0);
    debug.trace.addTraceSource(&mixed);
    mn::EventSource<> tick("tick", "");
    debug.trace.addTraceSource(&tick);
    for (uint32_t format : {0u, 1u}) {
        SCOPED_TRACE(format);
        PieceBuffer buffer;
        std::ostream os(&buffer);
        kt::ostream_bypass_options_t o;
        o.detachSources = true;
        o.format = format;
        o.prefix = "[p] ";
        std::unique_ptr<kt::OstreamBypassTraceConsumer> consumer(kt::createOstreamBypassTraceConsumer(&os, o));
        for (mn::EventSourceBase* s : std::vector<mn::EventSourceBase*>{&access, &mixed, &tick})
            consumer->attachSource(s);
        access.fire(0x1c, Write, mn::size_and_pointer<16>{3, bytes});
        mixed.fire(nullptr, "hello", true, -2);
        tick.fire();
        access.fire(7, Read, mn::size_and_pointer<16>{0, nullptr});
        const std::vector<std::string> lines = {
            std::string("[p] top.dev0.access: addr: 0x1c kind: ") + (format ? "write" : "0x1") + " data[3]: 0a:0b:0c\n",
            "[p] top.dev0.mixed: ptr: 0 text: hello on: Y delta: 0xfffffffffffffffe\n",
            "[p] top.dev0.tick: \n",
            std::string("[p] top.dev0.access: addr: 0x7 kind: ") + (format ? "?0x0" : "0x0") + " data[0]: \n",
        };
        EXPECT_EQ(buffer.pieces, lines);
    }
}

TEST_F(BypassToFile, HiddenSourcesAttachOnlyWhenShownAndNoStreamMeansOff)
{
    mn::EventSource<> hid("hid", "");
    {
        auto consumer = make(0);
        consumer->attachHiddenSource(&hid);
        EXPECT_EQ(hid.getBypassConsumer(), nullptr);
    }
    {
        trace_test::ScopedEnv show("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", "0x1");
        auto consumer = make(0);
        consumer->attachHiddenSource(&hid);
        EXPECT_EQ(hid.getBypassState(), 3u);
    }
    kt::ostream_bypass_options_t o;
    o.detachSources = true;
    std::unique_ptr<kt::OstreamBypassTraceConsumer> mute(kt::createOstreamBypassTraceConsumer(nullptr, o));
    mute->attachSource(&access);
    access.fire(1, Read, mn::size_and_pointer<16>{0, nullptr});
    EXPECT_EQ(access.getBypassState(), 0u);
    EXPECT_TRUE(access.isEnabled() == false);
}

TEST_F(BypassToFile, ASourceDestroyedFirstLeavesTheConsumer)
{
    auto consumer = make(0);
    {
        mn::EventSource<> shortLived("short", "");
        consumer->attachSource(&shortLived);
        shortLived.fire();
    }
    access.fire(2, Read, mn::size_and_pointer<16>{0, nullptr}); // not attached: prints nothing
    consumer.reset(); // detaches nothing that is gone
    out.close();
    EXPECT_EQ(readFile(file.path), "<UNKNOWN COMPONENT>.short: \n");
}

// The process-wide switch, as a user sets it: a child process with its own environment.
std::string runDriver(const std::vector<std::string>& env, std::string* stdoutText)
{
    TempFile err, outFile;
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("KY_TRACE_BYPASS", 0) != 0 && v.rfind("KELTRA_SHOW_HIDDEN", 0) != 0)
            vars.push_back(v);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.path.c_str(), O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.path.c_str(), O_WRONLY | O_TRUNC, 0600);
    char path[] = KT_TRACE_BYPASS_DRIVER;
    char* argv[] = {path, nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return "spawn failed";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "driver failed";
    *stdoutText = readFile(outFile.path);
    return readFile(err.path);
}

TEST(BypassSwitch, EnvironmentDecidesOnceAndPicksTheFormat)
{
    const std::string plain = "top.dev0.access: addr: 0x1c kind: 0x1 data[3]: 0a:0b:0c\n"
                              "top.dev0.access: addr: 0x20 kind: 0x7 data[0]: \n"
                              "top.dev0.tick: \n"
                              "<UNKNOWN COMPONENT>.orphan: delta: 0xffffffffffffffff\n"
                              "top.dev0.hidden: on: Y\n";
    const std::string named = "top.dev0.access: addr: 0x1c kind: write data[3]: 0a:0b:0c\n"
                              "top.dev0.access: addr: 0x20 kind: ?0x7 data[0]: \n"
                              "top.dev0.tick: \n"
                              "orphan: delta: 0xffffffffffffffff\n"
                              "top.dev0.hidden: on: Y\n";
    struct Case
    {
        std::vector<std::string> env;
        std::string stderrText;
        std::string states;
    };
    const std::vector<Case> cases = {
        {{}, "", "states 0 0 0 0\n"},
        {{"KY_TRACE_BYPASS=0"}, "", "states 0 0 0 0\n"},
        {{"KY_TRACE_BYPASS=on"}, "", "states 0 0 0 0\n"},
        {{"KY_TRACE_BYPASS=1"}, plain, "states 1 1 3 1\n"},
        {{"KY_TRACE_BYPASS=0x1"}, plain, "states 1 1 3 1\n"},
        {{"KY_TRACE_BYPASS=1", "KY_TRACE_BYPASS_FORMAT=1"}, named, "states 1 1 3 1\n"},
        {{"KY_TRACE_BYPASS=1", "KY_TRACE_BYPASS_FORMAT=junk"}, plain, "states 1 1 3 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "(none)" : c.env.back());
        std::string states;
        EXPECT_EQ(runDriver(c.env, &states), c.stderrText);
        EXPECT_EQ(states, c.states);
    }
}

TEST(BypassSwitch, EnablingInCodeWinsOverTheEnvironment)
{
    trace_test::ScopedEnv off("KY_TRACE_BYPASS", "0");
    mn::enableBypassTrace(1);
    EXPECT_TRUE(mn::bypassTraceEnabled());
    EXPECT_EQ(mn::getBypassSettings().format, 1u);
    EXPECT_FALSE(mn::getBypassSettings().readFormatFromEnvironment);
    mn::EventSource<> s("quiet", "");
    testing::internal::CaptureStderr();
    s.fire();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quiet: \n"); // format 1 drops the unknown part
    EXPECT_TRUE(s.isEnabled());
}

} // namespace

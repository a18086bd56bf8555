/*
 * Checks ParamsLogger, which gathers parameters in a table of named groups and writes them out as
 * text blocks. KELTRA_LOGPARAMS switches both gathering and dumping, and KELTRA_LOGPARAMS_FILE
 * names the output file, with standard output used when it is empty or cannot be opened. The
 * environment takes effect at the next call, so each test sets it just before the calls it should
 * govern.
 */
#include "framework/params/params_logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using mn::ParamsLogger;

const std::string kBanner = "#******************************************************";

TEST(ParamsLogger, SwitchValues)
{
    struct Case
    {
        const char* value; // null: unset
        bool enabled;
    } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"00", true}, {"no", true}, {"1", true}};
    // Only an unset variable, an empty text and exactly 0 switch logging off; 00 and even no
    // switch it on.
    for (const auto& c : cases) {
        if (c.value)
            setenv("KELTRA_LOGPARAMS", c.value, 1);
        else
            unsetenv("KELTRA_LOGPARAMS");
        EXPECT_EQ(ParamsLogger::isEnabled(), c.enabled) << (c.value ? c.value : "(unset)");
        ParamsLogger::Table table;
        ParamsLogger::log(table, "a", mn::Params{{"x", "1"}});
        ParamsLogger::add(table, "b", "y", "2");
        EXPECT_EQ(table.size(), c.enabled ? 2u : 0u);
        std::ostringstream out;
        // Written straight into the table, past the switch, so that dump has something to print
        // and an empty output proves that it obeys the switch itself.
        table["c"]["z"] = "3";
        ParamsLogger::dump(table, out);
        EXPECT_EQ(out.str().empty(), !c.enabled);
    }
}

TEST(ParamsLogger, TableOrderAppendAndDumpFormat)
{
    setenv("KELTRA_LOGPARAMS", "1", 1);
    ParamsLogger::Table table;
    ParamsLogger::log(table, "a.b", mn::Params{{"size", "1"}});
    ParamsLogger::log(table, "a", mn::Params{{"z", "9"}, {"m", ""}});
    ParamsLogger::add(table, "a", "z", "10");
    // An empty value adds nothing to the chain, and m below, which starts out empty, takes x
    // without an arrow.
    ParamsLogger::add(table, "a", "z", "");
    ParamsLogger::add(table, "a", "z", "11");
    ParamsLogger::add(table, "a", "m", "x");
    std::ostringstream out;
    ParamsLogger::dump(table, out);
    // Groups and keys come out sorted, although a.b was logged before a and z before m.
    EXPECT_EQ(out.str(), kBanner + "\n# a\n" + kBanner + "\nm: x\nz: 9 -> 10 -> 11\n" + kBanner
                             + "\n# a.b\n" + kBanner + "\nsize: 1\n");
    EXPECT_EQ(kBanner.size(), 55u);
}

// The logger's table is the process-wide one every module writes into.
TEST(ParamsLogger, ProcessTableAndFileOutput)
{
    setenv("KELTRA_LOGPARAMS", "yes", 1);
    setenv("KELTRA_USE_SINGLETON_REGISTRY", "0", 1);
    ParamsLogger::log(ParamsLogger::table(), "top.cpu", mn::Params{{"freq", "100"}});
    EXPECT_EQ(ParamsLogger::table()["top.cpu"]["freq"], "100");

    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/kt_plogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/params.txt";
    setenv("KELTRA_LOGPARAMS_FILE", file.c_str(), 1);
    ParamsLogger::writeOut(ParamsLogger::table());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), kBanner + "\n# top.cpu\n" + kBanner + "\nfreq: 100\n");

    // A file that cannot be opened: the message without a line end, then standard output.
    std::string missing = std::string(dir) + "/no/such/dir/p.txt";
    setenv("KELTRA_LOGPARAMS_FILE", missing.c_str(), 1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ParamsLogger::writeOut(ParamsLogger::table());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ParamsLogger: Unable to open file '" + missing + "'");
    EXPECT_EQ(out, kBanner + "\n# top.cpu\n" + kBanner + "\nfreq: 100\n");

    testing::internal::CaptureStderr();
    // Called directly, dumpToFile gives the same message.
    ParamsLogger::dumpToFile(ParamsLogger::table(), missing);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ParamsLogger: Unable to open file '" + missing + "'");

    setenv("KELTRA_LOGPARAMS_FILE", "", 1);
    testing::internal::CaptureStdout();
    ParamsLogger::writeOut(ParamsLogger::table());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), out);
    std::system(("rm -rf " + std::string(dir)).c_str());
}

} // namespace

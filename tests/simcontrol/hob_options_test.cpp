/*
 * Checks the way of a setting from text to component parameter: command-line arguments or
 * configuration text become settings and error messages, and the settings are then checked against
 * a factory's parameter records and stored as text. Each stage is tested apart, parse_setting with
 * apply_settings on single values, parse_command_line on whole argument lists and
 * parse_config_text on text held in memory. Many tests loop over a table whose rows hold the input
 * and the expected value or error. Bad input ends up in an error list, and a malformed setting
 * does not keep later ones from being read.
 */
#include "outside/hobframework/hob_options.h"
#include "outside/hobframework/hob_parameters.h"

#include "framework/records/zumo_types.h"
#include "framework/component/component_factory.h"
#include "tests/tools/unique_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

using hob::parameter_setting;

// A factory describing a top component with one sub-instance, creating nothing.
struct DescribedFactory : mn::KTComponentFactory
{
    // The three numbers before the last string are lower bound, upper bound and default; a string
    // parameter takes its default from the last field instead, here "board".
    rezoza::ZumoParameterInfo_t top[2] = {
        {0, "verbose", rezoza::ZUMO_PARAM_BOOL, "Print more", 0, 0, 1, 0, ""},
        {1, "name", rezoza::ZUMO_PARAM_STRING, "A name", 0, 0, 0, 0, "board"},
    };
    // For "offset" the lower bound 1 lies above the upper bound 0. Such a pair means a signed
    // integer without limits: the listing prints no range for it, and even the smallest 64-bit
    // value is accepted.
    rezoza::ZumoParameterInfo_t uart[2] = {
        {0, "baud", rezoza::ZUMO_PARAM_INT, "Line speed", 0, 300, 115200, 9600, ""},
        {1, "offset", rezoza::ZUMO_PARAM_INT, "Signed, unbounded", 0, 1, 0, -4, ""},
    };
    // The all-ones maximum: an unsigned value with no upper bound.
    rezoza::ZumoParameterInfo_t clock[2] = {
        {0, "div", rezoza::ZUMO_PARAM_INT, "Unsigned, unbounded", 0, 0, -1, 1, ""},
        {1, "base", rezoza::ZUMO_PARAM_INT, "Unsigned from 16", 0, 16, -1, 16, ""},
    };
    // One entry is refilled for each instance while parameterCount stays 2, so an array of another
    // length needs its own count set before addEntry. The path given to addEntry becomes the
    // prefix of the names, as in "uart0.baud", while the top's own parameters go by their bare
    // name.
    DescribedFactory()
    {
        mn::FactoryEntry e;
        e.parameterCount = 2;
        e.parameterInfos = top;
        addEntry(e, "");
        e.parameterInfos = uart;
        addEntry(e, "uart0");
        e.parameterInfos = clock;
        addEntry(e, "clk");
    }
    mn::ComponentBase* instantiate(const std::string&, mn::SimulationContext*, const mn::Params&) override
    {
        return nullptr;
    }
};

TEST(HobOptions, SettingsAreCheckedAgainstTheFactory)
{
    DescribedFactory* f = new DescribedFactory();
    // key and stored matter only where error is empty. error is a fragment to be found in the
    // message, so rows that repeat a known fault can give just a few words of it.
    struct Case { std::string text; std::string key, stored; std::string error; };
    // Integers are stored as written: 0x4B0 is 1200, inside [300, 115200], and stays "0x4B0". true
    // and false count as 1 and 0, so true suits the unlimited offset but is below baud's 300, and
    // false is below base's 16. Boolean parameters, in contrast, are stored as "1" or "0".
    // -18446744073709551615 would wrap to 1 in 64 bits and look valid for div, so the sign has to
    // be judged before the range. 18446744073709551616 is 2^64, one more than 64 bits hold, hence
    // "needs an integer". The 1024 characters for name are one over the limit.
    const Case cases[] = {
        {"uart0.baud=115200", "uart0.baud", "115200", ""},
        {"uart0.baud=0x4B0", "uart0.baud", "0x4B0", ""},
        {"uart0.baud=115201", "", "", "value 115201 of parameter 'uart0.baud' is out of range [300, 115200]"},
        {"uart0.baud=299", "", "", "out of range"},
        {"uart0.baud=-1", "", "", "out of range"},
        {"uart0.baud=fast", "", "", "parameter 'uart0.baud' needs an integer, got 'fast'"},
        {"uart0.baud=", "", "", "needs an integer"},
        {"uart0.baud=12 ", "", "", "needs an integer"},
        {"uart0.offset=-9223372036854775808", "uart0.offset", "-9223372036854775808", ""},
        {"uart0.offset=9223372036854775808", "", "", "needs an integer"},
        {"uart0.offset=true", "uart0.offset", "true", ""},
        {"uart0.offset=FALSE", "uart0.offset", "FALSE", ""},
        {"uart0.baud=true", "", "", "value true of parameter 'uart0.baud' is out of range [300, 115200]"},
        {"uart0.offset=truer", "", "", "needs an integer"},
        // Unsigned records take every 64-bit value from their bound up and no negative one,
        // which the component would read as a value near 2^64.
        {"clk.div=18446744073709551615", "clk.div", "18446744073709551615", ""},
        {"clk.div=0xFFFFFFFFFFFFFFFF", "clk.div", "0xFFFFFFFFFFFFFFFF", ""},
        {"clk.div=0", "clk.div", "0", ""},
        {"clk.div=-0", "clk.div", "-0", ""},
        {"clk.div=True", "clk.div", "True", ""},
        {"clk.div=-1", "", "", "value -1 of parameter 'clk.div' is out of range [0, 18446744073709551615]"},
        {"clk.div=-9223372036854775808", "", "", "out of range [0, 18446744073709551615]"},
        {"clk.div=-18446744073709551615", "", "", "out of range"},
        {"clk.div=18446744073709551616", "", "", "parameter 'clk.div' needs an integer, got '18446744073709551616'"},
        {"clk.div=-x", "", "", "needs an integer"},
        {"clk.div=", "", "", "needs an integer"},
        {"clk.base=16", "clk.base", "16", ""},
        {"clk.base=0x8000000000000000", "clk.base", "0x8000000000000000", ""},
        {"clk.base=15", "", "", "value 15 of parameter 'clk.base' is out of range [16, 18446744073709551615]"},
        {"clk.base=false", "", "", "out of range [16, 18446744073709551615]"},
        {"verbose=On", "verbose", "1", ""},
        {"verbose=off", "verbose", "0", ""},
        {"verbose=maybe", "", "", "parameter 'verbose' needs true or false, got 'maybe'"},
        {"name=a b=c", "name", "a b=c", ""},
        {"name=" + std::string(1024, 'x'), "", "", "longer than 1023 characters"},
        {"uart1.baud=9600", "", "", "unknown parameter 'uart1.baud'"},
        {"uart0.speed=9600", "", "", "unknown parameter 'uart0.speed'"},
        {"baud=9600", "", "", "unknown parameter 'baud'"},
    };
    for (const Case& c : cases) {
        parameter_setting s;
        std::string err;
        // parse_setting only splits the text, so it succeeds for every row, even for
        // "uart0.baud=fast"; whether the name exists and the value fits is decided by
        // apply_settings.
        ASSERT_TRUE(hob::parse_setting(c.text, "-C", &s, &err)) << err;
        mn::Params params;
        std::vector<std::string> errors;
        hob::apply_settings(f, {s}, &params, &errors);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << c.text << ": " << (errors.empty() ? "" : errors[0]);
            EXPECT_EQ(params[c.key], c.stored) << c.text;
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.text;
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
            // rfind with position 0 can match only at the start, which makes this a prefix test:
            // the origin given to parse_setting must lead the message.
            EXPECT_EQ(errors[0].rfind("-C: ", 0), 0u);
            // A refused setting stores nothing, not even the parameter's default.
            EXPECT_TRUE(params.empty());
        }
    }
    std::vector<std::string> errors;
    mn::Params params;
    // Without a factory there are no records to check against, so the setting is reported as an
    // error.
    hob::apply_settings(nullptr, {parameter_setting{"a", "b", "1", "-C"}}, &params, &errors);
    EXPECT_EQ(errors.size(), 1u);
    f->release();
}

TEST(HobOptions, ListsEveryParameterUnderItsPath)
{
    DescribedFactory* f = new DescribedFactory();
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    hob::list_parameters(f, out);
    // The stream must be closed before buf and len are read, as open_memstream makes them valid
    // only on a flush or close. The buffer is malloc memory owned by the caller, so it is copied
    // into a string and then freed.
    std::fclose(out);
    std::string text(buf, len);
    free(buf);
    EXPECT_NE(text.find("verbose"), std::string::npos);
    // Defaults are printed by type: a boolean 0 as false, a string in quotes. The all-ones maximum
    // is shown as 18446744073709551615 and not as -1.
    EXPECT_NE(text.find("bool   default false  Print more"), std::string::npos) << text;
    EXPECT_NE(text.find("string default \"board\"  A name"), std::string::npos) << text;
    EXPECT_NE(text.find("uart0.baud"), std::string::npos);
    EXPECT_NE(text.find("int    default 9600 [300, 115200]  Line speed"), std::string::npos) << text;
    EXPECT_NE(text.find("int    default -4  Signed, unbounded"), std::string::npos) << text;
    EXPECT_NE(text.find("int    default 1 [0, 18446744073709551615]  Unsigned, unbounded"), std::string::npos) << text;
    EXPECT_NE(text.find("int    default 16 [16, 18446744073709551615]  Unsigned from 16"), std::string::npos) << text;
    f->release();
}

TEST(HobOptions, CommandLineAndConfigurationFiles)
{
    std::string path = kt_test::UniqueTempPath("hob_options_test.conf");
    {
        std::ofstream f(path);
        f << "# a comment\n\n   uart0.baud = 19200  \nname=\"quoted value\"\n  # indented comment\nbroken\n=x\n.p=1\nlast.v=tail";
    }
    // The file's settings take their place where -f stands: a.b first, then uart0.baud, name and
    // last.v from the file, then x.y, five in all. The closing -C has nothing after it and gives
    // the last of the four errors.
    std::vector<std::string> args = {"sim", "-C", "a.b=1", "-f", path, "--list-params", "-C", "x.y=2=3", "-C"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    hob::parsed_options o = hob::parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(o.list_params);
    EXPECT_FALSE(o.help);
    ASSERT_EQ(o.settings.size(), 5u);
    EXPECT_EQ(o.settings[0].instance, "a");
    EXPECT_EQ(o.settings[0].parameter, "b");
    EXPECT_EQ(o.settings[1].instance, "uart0");
    EXPECT_EQ(o.settings[1].value, "19200");
    EXPECT_EQ(o.settings[1].origin, path + ":3");
    EXPECT_EQ(o.settings[2].parameter, "name");
    EXPECT_EQ(o.settings[2].value, "quoted value");
    EXPECT_EQ(o.settings[3].value, "tail");
    // Only the first '=' separates name from value, so "x.y=2=3" keeps "2=3".
    EXPECT_EQ(o.settings[4].value, "2=3");
    ASSERT_EQ(o.errors.size(), 4u);
    EXPECT_EQ(o.errors[0], path + ":6: expected INSTANCE.PARAMETER=VALUE, got 'broken'");
    EXPECT_EQ(o.errors[1], path + ":7: expected INSTANCE.PARAMETER=VALUE, got '=x'");
    EXPECT_EQ(o.errors[2], path + ":8: expected INSTANCE.PARAMETER=VALUE, got '.p=1'");
    EXPECT_EQ(o.errors[3], "option '-C' requires an argument");
}

// A file read with -f that holds a NUL byte is refused at that line, and one that never ends is not
// read for ever: the endless device gives the NUL byte's error; endless text is refused by size.
TEST(HobOptions, ConfigurationFilesThatNeverEnd)
{
    const std::string nul = kt_test::UniqueTempPath("hob_options_nul.conf");
    {
        std::ofstream f(nul, std::ios::binary);
        f << "p = 1\nq = 2";
        // put writes the NUL byte, which a string literal sent to the stream would stop at. The
        // long line of x after it would be an error of its own if it were read, so the single
        // expected error shows that reading stops at the NUL. "p = 1", read before it, is kept.
        f.put('\0');
        f << "\n" << std::string(200000, 'x') << "\n";
    }
    const std::string big = kt_test::UniqueTempPath("hob_options_big.conf");
    {
        std::ofstream f(big);
        // A line is 2 + 1021 + 1 = 1024 bytes, and 65 * 1024 of them make 65 MiB, just over the
        // limit of 64 MiB. All are comments, so the size is the only thing to complain about.
        const std::string line = "# " + std::string(1021, 'c') + "\n";
        for (int i = 0; i < 65 * 1024; ++i)
            f << line;
    }
    struct Case { std::string path; std::vector<std::string> errors; size_t settings; };
    const Case cases[] = {
        {nul, {nul + ":2: the line holds a NUL byte"}, 1},
        {"/dev/zero", {"/dev/zero:1: the line holds a NUL byte"}, 0},
        {big, {"cannot read configuration file '" + big + "': it is larger than 64 MiB"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> args = {"sim", "-f", c.path};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        hob::parsed_options o = hob::parse_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(o.errors, c.errors);
        EXPECT_EQ(o.settings.size(), c.settings);
    }
    std::remove(nul.c_str());
    std::remove(big.c_str());
}

// -a names images in order; an instance prefix is refused, a missing image is an error.
TEST(HobOptions, ApplicationImages)
{
    // Both spellings add to the same list. The refused "cluster0=third.elf" is still used up as an
    // argument, so the images before it stay and only the last -a lacks one.
    std::vector<std::string> args = {"sim", "-a", "first.elf", "--application", "second.srec", "-a",
                                     "cluster0=third.elf", "-a"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    hob::parsed_options o = hob::parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(o.applications, (std::vector<std::string>{"first.elf", "second.srec"}));
    ASSERT_EQ(o.errors.size(), 2u);
    EXPECT_EQ(o.errors[0], "option '-a': only the top loads applications, so 'cluster0=' cannot be given; name "
                           "the image alone");
    EXPECT_EQ(o.errors[1], "option '-a' requires an argument");
}

// A '#' starts a comment at a line's start or after white space, outside a quoted value.
TEST(HobOptions, ConfigurationCommentsAndQuotes)
{
    // A null value means that no setting may result; if error is null as well, the line has to be
    // skipped silently, as a pure comment is.
    struct Case { const char* line; const char* value; const char* error; };
    // In "a#b" no white space precedes the '#', so it belongs to the value, while "p = #x" is a
    // valid setting with nothing in it. A quote has a meaning only as the value's first character,
    // so 5" disk keeps its mark. Inside an open quote '#' starts no comment, which is why the
    // missing-quote message still shows "# x". In "p # = x" the comment is cut off before the '='
    // is looked for, leaving just "p".
    const Case cases[] = {
        {"p = boom # note", "boom", ""},
        {"p = boom\t# note", "boom", ""},
        {"p = a#b # note", "a#b", ""},
        {"p = #x", "", ""},
        {"p = \"boom # kept\"  # note", "boom # kept", ""},
        {"p = \"  padded  \"", "  padded  ", ""},
        {"p = say \"hi\"", "say \"hi\"", ""},
        {"p = 5\" disk", "5\" disk", ""},
        {"p = \"\"", "", ""},
        {"p = \"open # x", nullptr, "f:1: missing closing quote in 'p = \"open # x'"},
        {"p = \"a\"#b", nullptr, "f:1: unexpected text after the closing quote in 'p = \"a\"#b'"},
        {"p = \"a\" b", nullptr, "f:1: unexpected text after the closing quote"},
        {"p # = x", nullptr, "f:1: expected INSTANCE.PARAMETER=VALUE, got 'p'"},
        {"   # = x", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        hob::parsed_options o;
        hob::parse_config_text(c.line, "f", &o);
        if (c.value) {
            ASSERT_EQ(o.settings.size(), 1u) << c.line;
            // The streamed o.errors[0] is evaluated only when the check fails, that is when the
            // list has an element, so it cannot index an empty list.
            EXPECT_TRUE(o.errors.empty()) << c.line << ": " << o.errors[0];
            EXPECT_EQ(o.settings[0].parameter, "p");
            EXPECT_EQ(o.settings[0].value, c.value) << c.line;
        } else {
            EXPECT_TRUE(o.settings.empty()) << c.line;
            if (!c.error) {
                EXPECT_TRUE(o.errors.empty()) << c.line;
                continue;
            }
            ASSERT_EQ(o.errors.size(), 1u) << c.line;
            // Compared as a prefix, because one row gives only the start of its message.
            EXPECT_EQ(o.errors[0].rfind(c.error, 0), 0u) << o.errors[0];
        }
    }
}

// Bytes a file may carry that are no part of a setting: a byte order mark at the start, a
// carriage return before the line feed; a NUL byte, which would cut a value short, is an error.
TEST(HobOptions, ConfigurationFileBytes)
{
    struct Case { std::string text; const char* value; const char* error; };
    // Texts with a NUL byte pass their length, since construction from a plain literal would stop
    // at the NUL: "p = a", NUL, "b" and a line feed make 8 bytes. The hex escape before "p" ends
    // there only because p is no hex digit; a name starting with a to f would be taken into it. A
    // NUL is refused even inside a comment.
    const Case cases[] = {
        {"\xEF\xBB\xBFp = 2\n", "2", nullptr},
        {"\xEF\xBB\xBF# only a comment\np = 3\r\n", "3", nullptr},
        {"p = 4\r\n", "4", nullptr},
        {std::string("p = a\0b\n", 8), nullptr, "f:1: the line holds a NUL byte"},
        {std::string("p = 1\nq = 2\0\n", 13), "1", "f:2: the line holds a NUL byte"},
        {std::string("# note\0\n", 8), nullptr, "f:1: the line holds a NUL byte"},
    };
    for (const Case& c : cases) {
        hob::parsed_options o;
        hob::parse_config_text(c.text, "f", &o);
        // Value and error are checked independently, because a row can have both: "p = 1" on the
        // first line is kept although the second line is refused.
        if (c.value) {
            ASSERT_EQ(o.settings.size(), 1u) << c.text;
            EXPECT_EQ(o.settings[0].instance, "");
            EXPECT_EQ(o.settings[0].parameter, "p") << c.text;
            EXPECT_EQ(o.settings[0].value, c.value) << c.text;
        } else {
            EXPECT_TRUE(o.settings.empty()) << c.text;
        }
        if (c.error) {
            ASSERT_EQ(o.errors.size(), 1u) << c.text;
            EXPECT_EQ(o.errors[0], c.error);
        } else {
            EXPECT_TRUE(o.errors.empty()) << c.text << ": " << o.errors[0];
        }
    }
}

} // namespace

// The option parser: matching, arguments, errors, the order of non-option words, help layout.
#include "ZumoTools/Vistrel/GUI/core/getopt.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "debugger_test_support.h"

#include <gtest/gtest.h>

namespace {

using debugger_test::CommandLine;

// Feeds whole command lines to the option parser and compares each step it reports with expected
// results. parseAll resets the parser, calls it until -1 or '?', and keeps code, argument and
// index of every call together with the captured stderr text. The parser holds its position in
// globals such as QoGetOpt_optind, so a test that reads them must do so before the next parseAll.
// Help printing and the building of option lists are called directly, without parseAll.
struct Found {
    int code;
    std::string argument;
    int index;
};

// Every option until -1 (or '?'), with the stderr text.
std::vector<Found> parseAll(CommandLine& line, const QoGetOptOption* options, std::string* errors = nullptr)
{
    // The parser's position is global and outlives a command line; without the reset a second
    // parse would start where the last one stopped.
    QoGetOpt_Reset();
    testing::internal::CaptureStderr();
    std::vector<Found> found;
    for (;;) {
        int c = QoGetOpt_getopt_long(line.argc(), line.argv(), nullptr, options);
        if (c == -1)
            break;
        // A null argument is stored as "", so an option without argument and "--opt=" look alike
        // in the result.
        found.push_back({c, QoGetOpt_optarg ? QoGetOpt_optarg : "", QoGetOpt_optind});
        // The '?' is recorded before the loop ends, so a failing line still gives at least one
        // entry.
        if (c == '?')
            break;
    }
    std::string err = testing::internal::GetCapturedStderr();
    if (errors)
        *errors = err;
    return found;
}

// The row of nulls ends the table. "name" is also the start of "name-extra", which makes the
// ambiguous cases possible, and \001 divides the help text from the argument's name.
const QoGetOptOption kOptions[] = {
    {"name", 0, nullptr, 'n', "plain"},
    {"name-extra", 0, nullptr, 1, "extra"},
    {"opt", 1, nullptr, 'o', "with argument\001VALUE"},
    {"flag", 0, nullptr, 'f', "a flag"},
    {"zarg", 1, nullptr, 'z', "z argument"},
    {"xo", 0, nullptr, 'x', "x"},
    {"yo", 0, nullptr, 'y', "y"},
    {nullptr, 0, nullptr, 0, nullptr}};

TEST(GetOpt, DebuggerShortOptionString)
{
    QoGetOptOptionList list = OrielKernel::OptionList();
    // A ':' follows each letter that takes an argument. The string has 27 letters for 39 entries,
    // so some entries add no letter.
    EXPECT_EQ(QoGetOpt_ShortOptions(list.data()), "KT:f:a:C:lVLhvqNc:em:i:nyp:Y:xE:WtF:Or");
    EXPECT_EQ(list.size(), 15u + 23u + 1u);
}

TEST(GetOpt, LongOptionMatching)
{
    // An exact name wins over a longer one, but "--name=x" is not such a match and stays
    // ambiguous. "--op=v=w" is cut at the first '=', leaving "v=w". An option that needs an
    // argument takes the next word even if it looks like an option.
    struct Case {
        std::initializer_list<std::string> words;
        int code;
        std::string argument;
        std::string error;
    } cases[] = {
        {{"p", "--name"}, 'n', "", ""},
        {{"p", "--name=x"}, '?', "", "p: option `--name=x' is ambiguous\n"},
        {{"p", "--name-e"}, 1, "", ""},
        {{"p", "--na"}, '?', "", "p: option `--na' is ambiguous\n"},
        {{"p", "--bogus"}, '?', "", "p: unrecognized option `--bogus'\n"},
        {{"p", "--opt="}, 'o', "", ""},
        {{"p", "--flag="}, '?', "", "p: option `--flag=' doesn't allow an argument\n"},
        {{"p", "--opt", "--flag"}, 'o', "--flag", ""},
        {{"p", "--op=v=w"}, 'o', "v=w", ""},
        {{"p", "--opt"}, '?', "", "p: option `--opt' requires an argument\n"},
        {{"/usr/bin/p", "-q"}, '?', "", "p: invalid option -- q\n"},
        {{"C:\\dir\\prog.exe", "-q"}, '?', "", "C:\\dir\\prog.exe: invalid option -- q\n"},
        {{"p", "-z"}, '?', "", "p: option requires an argument -- z\n"},
    };
    for (auto& c : cases) {
        CommandLine line(c.words);
        std::string errors;
        std::vector<Found> found = parseAll(line, kOptions, &errors);
        // Stops here on an empty result, as found[0] below would be out of range.
        ASSERT_FALSE(found.empty()) << line.Word(1);
        EXPECT_EQ(found[0].code, c.code) << line.Word(1);
        if (c.code != '?') {
            EXPECT_EQ(found[0].argument, c.argument) << line.Word(1);
        }
        EXPECT_EQ(errors, c.error) << line.Word(1);
    }
}

TEST(GetOpt, ShortClustersAndColon)
{
    // x and y take no argument, so the cluster goes on to z, which ends its word and takes "value"
    // from the next. In "-zinline" the rest of the word is the argument.
    CommandLine line{"p", "-xyz", "value", "-zinline", "-x:"};
    std::string errors;
    std::vector<Found> found = parseAll(line, kOptions, &errors);
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[0].code, 'x');
    EXPECT_EQ(found[1].code, 'y');
    EXPECT_EQ(found[2].code, 'z');
    EXPECT_EQ(found[2].argument, "value");
    EXPECT_EQ(found[2].index, 1); // the word that held the option
    EXPECT_EQ(found[3].code, 'z');
    EXPECT_EQ(found[3].argument, "inline");
    EXPECT_EQ(found[4].code, 'x');
    EXPECT_EQ(found[5].code, ':'); // the short string holds ':' (after o and z)
    EXPECT_EQ(errors, "");
}

TEST(GetOpt, NonOptionWordsMoveToTheEnd)
{
    CommandLine line{"prog", "a", "-f", "b"};
    std::vector<Found> found = parseAll(line, kOptions);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, 'f');
    EXPECT_EQ(found[0].index, 2);
    // The two remaining words fill the last slots, 2 and 3 of 4, and optind points at the first.
    // Slot 1 is not rewritten, which is why "a" shows twice.
    EXPECT_EQ(QoGetOpt_optind, 2);
    EXPECT_EQ(std::string(line.argv()[1]), "a");
    EXPECT_EQ(std::string(line.argv()[2]), "a");
    EXPECT_EQ(std::string(line.argv()[3]), "b");

    // After "--" everything is a non-option word; a lone "-" disappears.
    CommandLine rest{"prog", "-", "-f", "--", "-x", "--name", "c"};
    found = parseAll(rest, kOptions);
    ASSERT_EQ(found.size(), 1u);
    // Seven words with three left over give 7 - 3 = 4; a kept "-" would make it 3.
    EXPECT_EQ(QoGetOpt_optind, 4);
    EXPECT_EQ(std::string(rest.argv()[4]), "-x");
    EXPECT_EQ(std::string(rest.argv()[5]), "--name");
    EXPECT_EQ(std::string(rest.argv()[6]), "c");
}

TEST(GetOpt, HelpLayout)
{
    const QoGetOptOption options[] = {
        {"alpha", 1, nullptr, 'a', "first line\nsecond line\n@left margin\001FILE"},
        {"beta", 0, nullptr, 2, "@hidden one"},
        {"gamma", 1, nullptr, 3, "%ORIEL%tagged"},
        {"delta", 0, nullptr, 4, "%OTHER%other program's"},
        {"epsilon-long-name", 0, nullptr, 5, nullptr},
        {"zeta", 0, nullptr, 'z', "%no tag"},
        {nullptr, 0, nullptr, 0, nullptr}};
    // Width: "--alpha FILE" 12, "--gamma ARG" 11, "--epsilon-long-name" has no help: 2 + 5 for
    // "--delta", hidden ones counted too.
    testing::internal::CaptureStdout();
    QoGetOpt_PrintHelp("HEAD", options, "FOOT", false, "ORIEL");
    std::string visible = testing::internal::GetCapturedStdout();
    // 18 columns: 4 for "-a, ", 12 for the widest name and 2 between name and text.
    const std::string pad(12 + 6, ' ');
    // A leading '@' on a later line drops the indent. "%no tag" has no closing '%', so it is plain
    // text, and gamma gets the default name ARG.
    EXPECT_EQ(visible, "HEAD\n"
                       "-a, --alpha FILE  first line\n" + pad + "second line\nleft margin\n"
                       "    --gamma ARG   tagged\n"
                       "-z, --zeta        %no tag\n"
                       "FOOT\n\n");
    testing::internal::CaptureStdout();
    // With everything shown, epsilon's 19 characters pass the column of 12 and its text simply
    // follows after two spaces.
    QoGetOpt_PrintHelp(nullptr, options, nullptr, true, nullptr);
    std::string all = testing::internal::GetCapturedStdout();
    EXPECT_NE(all.find("    --beta        hidden one\n"), std::string::npos) << all;
    EXPECT_NE(all.find("    --epsilon-long-name  (no help)\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("tagged"), std::string::npos) << all; // no tag given: no help
}

TEST(GetOpt, AddOptionLooksInTheRunnerTableOnlyWhenAsked)
{
    QoGetOptOptionList list;
    EXPECT_TRUE(QoGetOpt_AddOption(list, "timelimit", false));
    EXPECT_FALSE(QoGetOpt_AddOption(list, "cpulimit", false));
    EXPECT_TRUE(QoGetOpt_AddOption(list, "cpulimit", true));
    EXPECT_FALSE(QoGetOpt_AddOption(list, "no-such-option", true));
    // The two refused names must have left the list as it was.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].val, 'T');
    EXPECT_EQ(list[1].val, 0);
}

} // namespace

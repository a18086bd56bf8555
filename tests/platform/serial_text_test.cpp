// The UART's text machinery on its own: the stream matcher of the shutdown tag and the input
// file's prompt, the listing patterns, the in-band command lines and the prompt escape line.
#include "gen/platform/serial_commands.h"
#include "gen/platform/serial_text_matchers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

// Feeds the stream and answers the positions (1-based, characters fed) where the text completed.
std::vector<size_t> completions(const std::string& text, const std::string& stream)
{
    StreamTextMatcher m;
    m.setText(text);
    std::vector<size_t> at;
    for (size_t i = 0; i < stream.size(); ++i)
        if (m.feed(stream[i]))
            at.push_back(i + 1);
    return at;
}

TEST(SerialStreamMatcher, FindsTheTextWhereverItEndsInTheStream)
{
    struct Case
    {
        const char* text;
        const char* stream;
        std::vector<size_t> at;
    };
    const Case cases[] = {
        {"=DONE", "==DONE", {6}},       // a restart on the mismatching character itself
        {"aab", "aaab", {4}},           // a plain index reset would miss this
        {"aab", "xaab", {4}},
        {"xy", "xxy", {3}},
        {"abab", "abababab", {4, 8}},   // starts over after a match: no overlapping second match
        {"abcabd", "abcabcabd", {9}},   // the fallback keeps "abc" of the failed attempt
        {"\x04", "a\x04" "b\x04", {2, 4}},
        {"login:", "log in: login:", {14}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(completions(c.text, c.stream), c.at) << c.text << " in " << c.stream;
    EXPECT_TRUE(completions("", "anything").empty());
}

TEST(SerialStreamMatcher, RestartForgetsAPartialMatch)
{
    StreamTextMatcher m;
    m.setText("END");
    EXPECT_FALSE(m.feed('E'));
    EXPECT_FALSE(m.feed('N'));
    EXPECT_EQ(m.matched(), 2u);
    m.restart();
    EXPECT_FALSE(m.feed('D'));
    m.setText("ND");
    EXPECT_FALSE(m.feed('N'));
    EXPECT_TRUE(m.feed('D'));
}

TEST(SerialPatterns, SubstringWildcardAndWholeText)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"", "anything", true},
        {"", "", true},
        {"=", "", true},
        {"=", "x", false},
        {"cpu0", "top.cluster0.cpu0/core:RES:Core/R0", true},    // substring
        {"=cpu0", "top.cluster0.cpu0", false},                     // whole text only
        {"=top.*.cpu0", "top.cluster0.cpu0", true},
        {"cpu?", "top.cpu0.x", false},         // '?' is literal in the substring step
        {"*cpu?*", "top.cpu0.x", true},
        {"cpu?", "cpu7", true},
        {"\\*", "*", true},                     // escaped star: the one-character text "*"
        {"\\*", "a", false},
        {"=\\*", "**", false},
        {"abcdef", "abc", false},               // longer than the text: wildcard step only
        {"CPU", "cpu", false},                  // case-sensitive
        {"a\\", "a\\", true},                   // a trailing backslash stands for itself
        {"=a\\", "a", false},
        {"=a*b?c", "aXXbYc", true},
        {"=a*b?c", "aXXbc", false},
        {"=**", "", true},
        {"=*a", "bbb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchSerialPattern(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(SerialPatterns, AdversarialPatternsFinishQuickly)
{
    // A recursive matcher takes exponential time here (about 4096^12 steps: it never returns within
    // the test program's bound); target software chooses the pattern.
    const std::string text(4096, 'a');
    const std::string pattern = "=*a*a*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(matchSerialPattern(pattern, text));
    EXPECT_TRUE(matchSerialPattern("=*a*a*a*a*a*a*a*a*a*a*a*a*", text));
}

TEST(SerialCommands, LinesNameTheirCommandByTheirStart)
{
    struct Case
    {
        const char* line;
        SerialCommand::Kind kind;
        const char* argument;
        uint32_t mode;
    };
    const Case cases[] = {
        {"time:start", SerialCommand::Time, "", 0},
        {"time:", SerialCommand::Time, "", 0},
        {"time", SerialCommand::None, "", 0},
        {"halt:boot", SerialCommand::Halt, "", 0},
        {"halt", SerialCommand::None, "", 0},        // without ':' ignored
        {"help", SerialCommand::Help, "", 0},
        {"help ", SerialCommand::None, "", 0},       // any extra character: ignored
        {"print:hello", SerialCommand::Print, "hello", 0},
        {"print:", SerialCommand::Print, "", 0},
        {"output:0x6", SerialCommand::Output, "", 6},
        {"output:010", SerialCommand::Output, "", 8},
        {"output:9", SerialCommand::Output, "", 9},
        {"output:", SerialCommand::Output, "", 0},
        {"output:junk", SerialCommand::Output, "", 0},
        {"listinsts:cpu", SerialCommand::ListInstances, "cpu", 0},
        {"dumpregs:icount:di", SerialCommand::DumpRegisters, "icount", 0},
        {"Print:x", SerialCommand::None, "", 0},
        {"", SerialCommand::None, "", 0},
    };
    for (const Case& c : cases) {
        const SerialCommand s = parseSerialCommand(c.line);
        EXPECT_EQ(s.kind, c.kind) << c.line;
        EXPECT_EQ(s.argument, c.argument) << c.line;
        EXPECT_EQ(s.mode, c.mode) << c.line;
    }
}

TEST(SerialCommands, DumpRegistersFlags)
{
    SerialCommand c = parseSerialCommand("dumpregs:icount:di");
    EXPECT_TRUE(c.decimal);
    EXPECT_TRUE(c.increments);
    EXPECT_EQ(c.badFlags, "");
    c = parseSerialCommand("dumpregs::x");
    EXPECT_EQ(c.argument, "");
    EXPECT_FALSE(c.decimal);
    EXPECT_EQ(c.badFlags, "x");
    c = parseSerialCommand("dumpregs:a:b:d");
    EXPECT_EQ(c.argument, "a");
    EXPECT_EQ(c.badFlags, "b:");
    EXPECT_TRUE(c.decimal);
    c = parseSerialCommand("dumpregs:");
    EXPECT_EQ(c.kind, SerialCommand::DumpRegisters);
    EXPECT_EQ(c.argument, "");
}

TEST(SerialCommands, HelpHasEveryCommand)
{
    std::string all;
    int pieces = 0;
    for (const char* const* p = serialCommandHelp(); *p; ++p, ++pieces)
        all += *p;
    EXPECT_EQ(pieces, 19); // the introduction, 8 commands, 2 notes, 8 example lines
    for (const char* word : {"time:TAG", "halt:TAG", "print:TAG", "dumpregs:", "listinsts:", "output:MODE",
                             "print:STR", "help\\024"})
        EXPECT_NE(all.find(word), std::string::npos) << word;
}

TEST(SerialPromptLine, EscapeWordAndPrompt)
{
    struct Case
    {
        const char* line;
        bool escape;
        const char* prompt;
    };
    const Case cases[] = {
        {"## WaitForPrompt login:", true, "login:"},
        {"##WaitForPrompt login: ", true, "login: "},   // trailing blanks belong to the prompt
        {"##   WaitForPrompt    $ ", true, "$ "},
        {"## WaitForPrompt", false, ""},                 // no prompt: an ordinary line
        {"## WaitForPrompt   ", false, ""},
        {"# WaitForPrompt x", false, ""},
        {"## waitforprompt x", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string prompt;
        EXPECT_EQ(parsePromptLine(c.line, "##", prompt), c.escape) << c.line;
        if (c.escape) {
            EXPECT_EQ(prompt, c.prompt) << c.line;
        }
    }
    std::string prompt;
    EXPECT_TRUE(parsePromptLine(std::string("##WaitForPrompt ") + std::string(600, 'p'), "##", prompt));
    EXPECT_EQ(prompt.size(), 498u);
}

} // namespace

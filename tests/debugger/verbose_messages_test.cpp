// Verbose message classes: enable states, command-line switching, output and escaping.
#include "GUI/utils/verbose_messages.h"
#include "debugger_test_support.h"

#include <QSettings>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using debugger_test::MessageCapture;
using debugger_test::TestApplication;

// Gives each test the same five registered classes. Vistrel is tied to the outside switch and
// Hidden is registered as hidden, so the tests can tell these two from the plain ones.
class VerboseMessagesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"Vistrel", "DWARFLoader", "LineInfo", "Zumo", "Hidden"})
            VerboseMessages::RegisterClass(name, QString(name) + " messages",
                                           std::string(name) == "Vistrel" ? &outside : nullptr,
                                           std::string(name) == "Hidden", true);
    }
    TestApplication app{false};
    bool outside = false;
};

TEST_F(VerboseMessagesTest, GlobalAndSelectiveStates)
{
    // The global state picks the rule: 0 turns messages off, 1 lets the selected classes through,
    // 2 lets the others through as well. The selection is kept apart from it, so going to 0 does
    // not lose it.
    VerboseMessages::SetGlobalEnableState(1);
    VerboseMessages::SetEnabledSelective("DWARFLoader", true);
    EXPECT_TRUE(VerboseMessages::IsEnabled("DWARFLoader"));
    EXPECT_FALSE(VerboseMessages::IsEnabled("LineInfo"));
    VerboseMessages::SetGlobalEnableState(0);
    EXPECT_FALSE(VerboseMessages::IsEnabled("DWARFLoader"));
    EXPECT_TRUE(VerboseMessages::IsEnabledWithoutGlobal("DWARFLoader")); // the selection stays
    VerboseMessages::SetGlobalEnableState(2);
    EXPECT_TRUE(VerboseMessages::IsEnabled("LineInfo"));
    EXPECT_TRUE(outside); // an outside switch follows its class
}

TEST_F(VerboseMessagesTest, ForceEnabledSwitchesSingleClasses)
{
    ASSERT_EQ(VerboseMessages::GetGlobalEnableState(), 0);
    // Enabling one class while the global state is 0 would have no effect, so ForceEnabled also
    // raises the state to 1.
    VerboseMessages::ForceEnabled("Zumo", true);
    EXPECT_EQ(VerboseMessages::GetGlobalEnableState(), 1);
    EXPECT_TRUE(VerboseMessages::IsEnabled("Zumo"));
    EXPECT_FALSE(VerboseMessages::IsEnabled("LineInfo"));

    VerboseMessages::SetGlobalEnableState(2);
    // Switching one class off cannot be expressed in state 2. The state drops to 1, and the other
    // classes stay on through their selection, as DWARFLoader shows.
    VerboseMessages::ForceEnabled("LineInfo", false);
    EXPECT_FALSE(VerboseMessages::IsEnabled("LineInfo"));
    EXPECT_TRUE(VerboseMessages::IsEnabled("DWARFLoader"));
    EXPECT_EQ(VerboseMessages::GetGlobalEnableState(), 1);
}

TEST_F(VerboseMessagesTest, OutsideFlagSetBeforeRegistrationStaysOn)
{
    bool early = true;
    VerboseMessages::RegisterClass("Early", "early", &early, false, true);
    EXPECT_TRUE(VerboseMessages::IsEnabled("Early"));
    EXPECT_EQ(VerboseMessages::GetGlobalEnableState(), 1);
    EXPECT_FALSE(VerboseMessages::IsEnabled("DWARFLoader"));
    bool quiet = true;
    // With false as the last argument the class may not be enabled, so registration clears the
    // outside flag instead of taking it over.
    VerboseMessages::RegisterClass("Quiet", "not allowed", &quiet, false, false);
    EXPECT_FALSE(quiet);
}

TEST_F(VerboseMessagesTest, MessagesAndUnknownClasses)
{
    VerboseMessages::ForceEnabled("DWARFLoader", true);
    MessageCapture warnings;
    testing::internal::CaptureStdout();
    VerboseMessages::Message("DWARFLoader", "loaded %d units\n", 3);
    VerboseMessages::Message("LineInfo", "not shown");
    VerboseMessages::Message("Nope", "x");
    VerboseMessages::Message("DWARFLoader", "%s", std::string(20000, 'z').c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // "DWARFLoader: " has 13 characters, "loaded 3 units" 14, and the newline makes 28.
    EXPECT_EQ(out.substr(0, 28), "DWARFLoader: loaded 3 units\n");
    // The long line keeps 16383 characters, its 13-character prefix included, and gets a newline
    // because the message had none. The sum leaves no room for output from the disabled LineInfo
    // or the unknown Nope.
    EXPECT_EQ(out.size(), 28u + 16383u + 1u); // a long line is cut at the buffer
    EXPECT_TRUE(warnings.Contains("VerboseMessages::Message(Nope): unknown class"));
    EXPECT_FALSE(VerboseMessages::IsEnabled("Nope"));
    EXPECT_TRUE(warnings.Contains("VerboseMessages::IsEnabled(Nope): unknown class"));
    EXPECT_EQ(VerboseMessages::GetClassCount(), 5);
    // Index 0 is Vistrel, the class registered first, whereas ListClassNames sorts by name and
    // starts with DWARFLoader. Valid indexes run from 0 to 4, so 5 gives an empty name and a
    // warning.
    EXPECT_EQ(VerboseMessages::GetOrderedClassId(0), "Vistrel");
    EXPECT_EQ(VerboseMessages::GetOrderedClassId(5), "");
    EXPECT_TRUE(warnings.Contains("VerboseMessages::GetOrderedClassId(5): index out of range (max 5)"));
}

TEST_F(VerboseMessagesTest, ListsAndAnnouncements)
{
    EXPECT_EQ(VerboseMessages::ListClassNames(", ", false), "DWARFLoader, LineInfo, Vistrel, Zumo");
    EXPECT_EQ(VerboseMessages::ListClassNames("|", true), "DWARFLoader|Hidden|LineInfo|Vistrel|Zumo");
    testing::internal::CaptureStdout();
    VerboseMessages::PrintClasses(false);
    VerboseMessages::ForceEnabled("Zumo", true);
    VerboseMessages::AnnounceEnabled();
    // Hidden is missing from the printed list because PrintClasses got false, and the last line
    // comes from AnnounceEnabled, which names just the enabled Zumo.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DWARFLoader: DWARFLoader messages\nLineInfo: LineInfo messages\nVistrel: Vistrel messages\n"
              "Zumo: Zumo messages\nZumo: Zumo messages enabled\n");
    // The digit and the dot each become an underscore, so distinct class names can share a
    // settings name.
    EXPECT_EQ(VerboseMessages::SettingsName("DWARF2.x"), "DWARF__x");
}

TEST_F(VerboseMessagesTest, Escape)
{
    EXPECT_STREQ(VerboseMessages::Escape(nullptr), "(NULL)");
    EXPECT_STREQ(VerboseMessages::Escape("a\tb\x01\\\n"), "a\\tb\\x01\\\\\\n");
    // Escape returns a pointer into one of eight buffers used in turn. The result therefore
    // survives seven further calls, and a caller that needs it longer must copy it.
    const char* first = VerboseMessages::Escape("one");
    for (int i = 0; i < 7; ++i)
        VerboseMessages::Escape("other");
    EXPECT_STREQ(first, "one"); // overwritten only by the eighth further call
    // Each byte turns into the four characters \x02, and 16376 is 4094 times 4, so the cut falls
    // between two escapes and not inside one.
    EXPECT_EQ(std::strlen(VerboseMessages::Escape(std::string(20000, '\x02').c_str())), 16376u);
}

// Messages from two threads at once come out as whole lines.
TEST_F(VerboseMessagesTest, TwoThreadsPrintWholeLines)
{
    VerboseMessages::ForceEnabled("LineInfo", true);
    testing::internal::CaptureStdout();
    auto print = [](char c) {
        for (int i = 0; i < 500; ++i)
            VerboseMessages::Message("LineInfo", "%s", std::string(100, c).c_str());
    };
    std::thread a(print, 'a'), b(print, 'b');
    // Both threads must have finished before the captured output is read, or the line count would
    // vary.
    a.join();
    b.join();
    std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = 0; at < out.size(); ++lines) {
        size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = out.substr(at, end - at);
        // "LineInfo: " takes 10 characters and the text 100. The next check compares what follows
        // the prefix with its first letter, so an a among the b's means two messages were mixed.
        ASSERT_EQ(line.size(), 110u);
        ASSERT_TRUE(line.find_first_not_of(line[10], 10) == std::string::npos) << line;
        at = end + 1;
    }
    EXPECT_EQ(lines, 1000u);
}

} // namespace

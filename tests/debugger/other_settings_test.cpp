// The start-up and multiprocessor-stepping preferences, stored in a scratch settings folder.
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/other_settings.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "debugger_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Sets start-up and stepping preferences and reads them back, both through their accessors and
// from the underlying user settings. The preferences object sits on top of the user settings,
// which have to be created first, and it exchanges values with process-wide switches. Destroying
// the object between steps forces the next access to load the stored values again. Setup and
// teardown reset the switches, because they outlive any single test.
class OtherSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Set before a test creates the settings, so that they land in the scratch folder.
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        unsetenv("DISPLAY");
        vistrel::ResetProcessSwitches();
    }
    void TearDown() override
    {
        // Goes first, while the settings underneath it still exist.
        OtherSettings::Destroy();
        UserSettings::Destroy();
        vistrel::ResetProcessSwitches();
    }
    ScratchDir config;
};

TEST_F(OtherSettingsTest, WithoutGuiThereIsNoStore)
{
    TestApplication app(false);
    EXPECT_EQ(OtherSettings::Instance(), nullptr);
    EXPECT_FALSE(OtherSettings::GetShowTargetDialogAtStartup());
    // Without a store every stepping query here says no, even the one for the default.
    EXPECT_FALSE(OtherSettings::IsMPSteppingDefault());
    // Has no effect without a store: the switch keeps the true it got from the reset.
    OtherSettings::SetShowTargetDialogAtStartup(false);
    EXPECT_TRUE(vistrel::showTargetDialog);
}

TEST_F(OtherSettingsTest, DefaultsAndWritesThatOutliveTheStore)
{
    TestApplication app(true);
    ASSERT_TRUE(UserSettings::Create("Vistrel", true));
    ASSERT_NE(OtherSettings::Instance(), nullptr);
    EXPECT_EQ(OtherSettings::Instance()->objectName(), "OtherSettings");
    EXPECT_FALSE(OtherSettings::GetLoadCompileUnitsAtStartup());
    EXPECT_TRUE(OtherSettings::GetShowParameterDialogAtStartup());
    EXPECT_TRUE(OtherSettings::GetShowTargetDialogAtStartup());
    EXPECT_TRUE(OtherSettings::GetEnableSMPApplicationLoading());
    EXPECT_TRUE(OtherSettings::IsMPSteppingDefault());

    OtherSettings::SetLoadCompileUnitsAtStartup(true);
    OtherSettings::SetShowParameterDialogAtStartup(false);
    OtherSettings::SetShowTargetDialogAtStartup(false);
    OtherSettings::SetEnableSMPApplicationLoading(false);
    OtherSettings::SetMPSteppingCustom();
    EXPECT_FALSE(vistrel::showParametersDialog); // the start-up flags follow
    EXPECT_FALSE(vistrel::showTargetDialog);
    // Reads the stored number directly: 2 is custom and 1 foreground, while -1 would mean that
    // nothing was written.
    EXPECT_EQ(UserSettings::ReadInt("/OtherSettings/MPSteppingBehavior", -1), 2);

    OtherSettings::Destroy();
    // Clears the switches too, so the values read below can come from nowhere but the stored
    // settings.
    vistrel::ResetProcessSwitches();
    EXPECT_TRUE(OtherSettings::GetLoadCompileUnitsAtStartup());
    EXPECT_FALSE(OtherSettings::GetShowParameterDialogAtStartup());
    EXPECT_FALSE(OtherSettings::GetShowTargetDialogAtStartup());
    EXPECT_FALSE(OtherSettings::GetEnableSMPApplicationLoading());
    EXPECT_TRUE(OtherSettings::IsMPSteppingCustom());
    EXPECT_EQ(vistrel::mpSteppingMode, 2); // the stored choice became the process's
}

TEST_F(OtherSettingsTest, TheCommandLineOverridesTheStoredSteppingChoice)
{
    TestApplication app(true);
    ASSERT_TRUE(UserSettings::Create("Vistrel", true));
    OtherSettings::SetMPSteppingCustom();
    // The stepping mode is taken up when the object is next created, so the old one has to go
    // before the switch is changed.
    OtherSettings::Destroy();
    vistrel::mpSteppingMode = 1; // --config-mp-step FOREGROUND
    EXPECT_TRUE(OtherSettings::IsMPSteppingForeground());
    EXPECT_EQ(UserSettings::ReadInt("/OtherSettings/MPSteppingBehavior", -1), 2); // not written
    OtherSettings::Destroy();
    // Zero is an explicit choice and beats the stored 2 as well, so it differs from the state
    // after a reset, in which the stored choice wins.
    vistrel::mpSteppingMode = 0; // DEFAULT
    EXPECT_TRUE(OtherSettings::IsMPSteppingDefault());
    // An explicit set is written even while a command-line choice is in force, replacing the
    // stored 2.
    OtherSettings::SetMPSteppingForeground();
    EXPECT_EQ(UserSettings::ReadInt("/OtherSettings/MPSteppingBehavior", -1), 1);
}

} // namespace

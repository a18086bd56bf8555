// The launch dialog: its checks of the system, application and parameter file, the SystemC
// form, and creating a parameter file with real system programs (shell scripts) that succeed,
// fail, write nothing, cannot start or run until killed. The user's file survives every failure.
#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/debug_corvane_dialog.h"
#include "debugger_test_support.h"
#include "tests/tools/program_bound.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Answers the overwrite question without a window.
class AnsweredDlg : public DebugCorvaneDlg
{
public:
    using DebugCorvaneDlg::DebugCorvaneDlg;
    using DebugCorvaneDlg::SlotCreateParameterFile;
    using DebugCorvaneDlg::SlotKillCorvaneProcess;
    bool overwrite = true;
    int questions = 0;

protected:
    bool AskOverwrite(const QString&) override
    {
        ++questions;
        return overwrite;
    }
};

class DebugCorvaneDlgTest : public testing::Test
{
protected:
    DebugCorvaneDlgTest()
    {
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
        collector = QObject::connect(MsgProxy::Instance(), &MsgProxy::SignalMsg,
                                     [this](const MsgBox::Msg& m) { messages.push_back(m); });
    }
    ~DebugCorvaneDlgTest() override
    {
        QObject::disconnect(collector);
        UserSettings::Destroy();
    }

    std::string Script(const std::string& name, const std::string& body)
    {
        std::string path = work.File(name, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    static void SetText(FileDirCombo* combo, const std::string& text)
    {
        combo->SetText(QString::fromStdString(text));
        combo->SignalTextChanged(QString::fromStdString(text));
    }

    static bool WaitFor(const std::function<bool()>& done)
    {
        return kt_test::WaitUntil(done, [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        });
    }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Names in the work directory other than the given ones: left-over temporary files.
    QStringList Strays(const QStringList& known) const
    {
        QStringList names = QDir(QString::fromStdString(work.Path()))
                                .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& k : known)
            names.removeAll(k);
        return names;
    }

    ScratchDir config;
    ScratchDir work;
    TestApplication app{true};
    std::vector<MsgBox::Msg> messages;
    QMetaObject::Connection collector;
};

TEST_F(DebugCorvaneDlgTest, ChecksReportInTheMessageAndGateTheButtons)
{
    std::string system = Script("sim", "exit 0\n");
    std::string plain = work.File("plain.txt", "x");
    std::string params = work.File("p.params", "a=1\n");
    std::string missing = work.Path() + "/nothing";
    struct Case {
        std::string system, application, parameter;
        QString message;
        bool ok, create, edit;
    } cases[] = {
        // A newline follows a non-empty text before the application's and the parameter
        // file's message, even when those are empty.
        {"", "", "", "Please select a system\n\n", false, false, false},
        {system, "", "", "", true, false, false},
        {missing, "", "", "Cannot find system \n'" + QString::fromStdString(missing) + "'\n\n", false,
         false, false},
        {plain, "", "", QString::fromStdString(plain) + "\nis not an executable\n\n", false, false,
         false},
        {work.Path(), "", "", QString::fromStdString(work.Path()) + "\nis not an executable\n\n", false,
         false, false},
        {system, plain, params, "", true, true, true},
        {system, missing, "", "Cannot find application \n'" + QString::fromStdString(missing) + "'\n",
         false, false, false},
        {system, "", missing, "Parameter file does not exist\n'" + QString::fromStdString(missing) + "'",
         false, true, false},
        {"", "", missing,
         "Please select a system\n\nParameter file does not exist\n'" + QString::fromStdString(missing)
             + "'",
         false, false, false},
        {system, "", "C:", "Parameter file is a directory\n'C:'", false, false, false},
        {system, "", work.Path(),
         "Parameter file is a directory\n'" + QString::fromStdString(work.Path()) + "'", false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system + " | " + c.application + " | " + c.parameter);
        DebugCorvaneDlg dlg(true, nullptr, "DebugCorvaneDlg");
        SetText(dlg.systemCombo, c.system);
        SetText(dlg.applicationCombo, c.application);
        SetText(dlg.CorvaneParameterCombo, c.parameter);
        EXPECT_EQ(dlg.messageTextLabel->text(), c.message);
        EXPECT_EQ(dlg.okButton->isEnabled(), c.ok);
        EXPECT_EQ(dlg.pushButtonCreateParameterFile->isEnabled(), c.create);
        EXPECT_EQ(dlg.pushButtonEditParameterFile->isEnabled(), c.edit);
        EXPECT_EQ(dlg.GetParameterFile().toStdString(), c.parameter);
    }
    EXPECT_TRUE(messages.empty()) << "checks never open message boxes";
}

TEST_F(DebugCorvaneDlgTest, SystemCModeHasNoParameterFile)
{
    UserSettings::WriteString("/RecentParamFile", QString("left.params"));
    {
        DebugCorvaneDlg dlg(false, nullptr, "DebugCorvaneDlg");
        EXPECT_EQ(dlg.windowTitle(), "Debug SystemC Simulation");
        EXPECT_TRUE(dlg.parameterGroupBox->isHidden());
        EXPECT_EQ(dlg.systemLabel->text(), "Select SystemC simulation executable and application file");
        EXPECT_EQ(dlg.cmdLineGroupBox->title(), "Additional co&mmand line options for SystemC simulation");
        SetText(dlg.systemCombo, Script("sim", "exit 0\n"));
        SetText(dlg.CorvaneParameterCombo, work.Path() + "/none");
        EXPECT_EQ(dlg.messageTextLabel->text(), "");
        EXPECT_TRUE(dlg.okButton->isEnabled());
        EXPECT_FALSE(dlg.pushButtonCreateParameterFile->isEnabled());
        EXPECT_FALSE(dlg.pushButtonEditParameterFile->isEnabled());
        EXPECT_EQ(dlg.GetParameterFile(), "");
    }
    EXPECT_EQ(UserSettings::ReadString("/RecentParamFile", "unset"), "");
}

TEST_F(DebugCorvaneDlgTest, LastFilesAreRememberedAcrossRuns)
{
    std::string app = work.File("a.elf", "x");
    std::string params = work.File("p.params", "a=1\n");
    {
        DebugCorvaneDlg dlg(true, nullptr, "DebugCorvaneDlg");
        SetText(dlg.applicationCombo, app);
        SetText(dlg.CorvaneParameterCombo, params);
    }
    DebugCorvaneDlg again(true, nullptr, "DebugCorvaneDlg");
    EXPECT_EQ(again.GetApplication().toStdString(), app);
    EXPECT_EQ(again.GetParameterFile().toStdString(), params);
}

// Paths typed and never confirmed (as a user types them and presses OK) are remembered when the
// dialog goes, and the dialog, already half destroyed then, hears nothing of it (the sanitizer
// build checks each call reaches a whole dialog).
TEST_F(DebugCorvaneDlgTest, TypedPathsAreRememberedWhenTheDialogGoes)
{
    const std::string sim = Script("sim", "exit 0\n");
    const std::string app = work.File("typed.elf", "x");
    // Fields with a history of their own: a refill of the combo box clears the text first.
    for (const char* key : {"/RecentSysCs", "/RecentCorvanes", "/RecentApplications"})
        UserSettings::WriteStringList(QString::fromLatin1(key), {QStringLiteral("/older/entry")});
    for (bool corvane : {false, true}) {
        {
            DebugCorvaneDlg dlg(corvane, nullptr, "DebugCorvaneDlg");
            dlg.systemCombo->LineEdit()->setText(QString::fromStdString(sim));
            dlg.applicationCombo->LineEdit()->setText(QString::fromStdString(app));
        }
        DebugCorvaneDlg again(corvane, nullptr, "DebugCorvaneDlg");
        ASSERT_FALSE(again.systemCombo->History().isEmpty());
        EXPECT_EQ(again.systemCombo->History().first().toStdString(), sim);
        EXPECT_EQ(again.GetApplication().toStdString(), app);
    }
}

// The listing scripts get "--list-params --output FILE" and behave as their names say.
TEST_F(DebugCorvaneDlgTest, CreatingAFileReplacesTheUsersFileOnlyOnSuccess)
{
    const std::string old = "old.value=7 # keep me\n";
    const std::string fresh = "core.count=2\ncore.name=first\n";
    struct Case {
        const char* name;
        std::string body;
        bool kill;
        bool replaced;
        QString messageKey;
        QString messagePart;
    } cases[] = {
        {"writes", "[ \"$1 $2\" = '--list-params --output' ] || exit 9\necho listing\nprintf '" + fresh
             + "' > \"$3\"\n",
         false, true, "", ""},
        {"fails", "printf 'half=' > \"$3\"\necho 'bad option' >&2\nexit 3\n", false, false,
         "Corvane process ended", "Corvane process completed with status 3\nProcess output:\nbad option"},
        {"silent", "exit 0\n", false, false, "Corvane process ended", "wrote no parameter file"},
        {"hangs", "printf 'half=' > \"$3\"\nexec sleep 60\n", true, false, "Corvane process aborted",
         "Corvane process terminated by user"},
        {"nostart", "", false, false, "Cannot start remote Target", "Cannot start remote Target: "},
    };
    QStringList known{"user.params"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        known << c.name;
        std::string params = work.File("user.params", old);
        ::chmod(params.c_str(), 0640);
        std::string system;
        if (std::string(c.name) == "nostart") {
            system = work.File("nostart", "#!/nonexistent/interpreter\n");
            ::chmod(system.c_str(), 0755);
        } else {
            system = Script(c.name, c.body);
        }
        AnsweredDlg dlg(true, nullptr, "DebugCorvaneDlg");
        SetText(dlg.systemCombo, system);
        SetText(dlg.CorvaneParameterCombo, params);
        ASSERT_TRUE(dlg.pushButtonCreateParameterFile->isEnabled());
        dlg.SlotCreateParameterFile();
        EXPECT_EQ(dlg.questions, 1);
        if (c.kill) {
            ASSERT_NE(dlg.ListingProcess(), nullptr);
            // Let it write its half file first.
            ASSERT_TRUE(WaitFor([&] {
                QStringList s = Strays(known);
                return !s.isEmpty() && QFileInfo(QString::fromStdString(work.Path()) + "/" + s[0]).size() > 0;
            }));
            dlg.SlotKillCorvaneProcess();
        }
        ASSERT_TRUE(WaitFor([&] { return dlg.ListingProcess() == nullptr; }));
        struct stat st {};
        ASSERT_EQ(::stat(params.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "the user's permissions stay";
        if (c.replaced) {
            EXPECT_EQ(Read(params), fresh);
            EXPECT_EQ(dlg.messageTextLabel->text(), "Corvane process finished generating parameter file");
            EXPECT_TRUE(messages.empty());
            QoParameterRoot root(params, "user", "");
            std::vector<std::string> errors;
            EXPECT_TRUE(root.ReadParameterFile(params, errors));
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_EQ(Read(params), old);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].key, c.messageKey);
            EXPECT_TRUE(messages[0].text.contains(c.messagePart)) << messages[0].text.toStdString();
        }
        EXPECT_EQ(Strays(known), QStringList()) << "no temporary file is left";
        EXPECT_TRUE(dlg.isEnabled());
        EXPECT_TRUE(dlg.pushButtonCreateParameterFile->isEnabled()) << "another try is possible";
    }
}

TEST_F(DebugCorvaneDlgTest, ANewFileIsCreatedAndNoMeansNoRun)
{
    std::string system = Script("writes", "echo 'n=1' > \"$3\"\n");
    std::string params = work.Path() + "/new.params";
    {
        AnsweredDlg dlg(true, nullptr, "DebugCorvaneDlg");
        SetText(dlg.systemCombo, system);
        SetText(dlg.CorvaneParameterCombo, params);
        dlg.SlotCreateParameterFile();
        EXPECT_EQ(dlg.questions, 0) << "nothing to overwrite";
        ASSERT_TRUE(WaitFor([&] { return dlg.ListingProcess() == nullptr; }));
        EXPECT_EQ(Read(params), "n=1\n");
        EXPECT_TRUE(dlg.okButton->isEnabled());
        EXPECT_TRUE(dlg.pushButtonEditParameterFile->isEnabled());
    }
    {
        AnsweredDlg dlg(true, nullptr, "DebugCorvaneDlg");
        dlg.overwrite = false;
        SetText(dlg.systemCombo, Script("other", "echo 'n=2' > \"$3\"\n"));
        SetText(dlg.CorvaneParameterCombo, params);
        dlg.SlotCreateParameterFile();
        EXPECT_EQ(dlg.questions, 1);
        EXPECT_EQ(dlg.ListingProcess(), nullptr);
        EXPECT_EQ(Read(params), "n=1\n");
    }
    EXPECT_EQ(Strays({"new.params", "writes", "other"}), QStringList());
}

TEST_F(DebugCorvaneDlgTest, LongOutputKeepsItsStartAndItsEnd)
{
    // 30000 characters, then a tail: the message keeps the first 2000, "..." and what came
    // after the cut.
    std::string system = Script("loud", "head -c 30000 /dev/zero | tr '\\0' 'x'\n"
                                        "sleep 0.3\necho TAIL\nexit 4\n");
    std::string params = work.Path() + "/p.params";
    AnsweredDlg dlg(true, nullptr, "DebugCorvaneDlg");
    SetText(dlg.systemCombo, system);
    SetText(dlg.CorvaneParameterCombo, params);
    messages.clear();
    dlg.SlotCreateParameterFile();
    ASSERT_TRUE(WaitFor([&] { return dlg.ListingProcess() == nullptr; }));
    // Where the cut falls depends on how the pipe delivers the x's; the shape does not.
    const QString& out = dlg.CollectedOutput();
    EXPECT_TRUE(QRegularExpression("^x{2000}\\.\\.\\.x*TAIL\n$").match(out).hasMatch())
        << out.left(40).toStdString() << " ... " << out.right(40).toStdString();
    EXPECT_LT(out.size(), 25000);
    ASSERT_EQ(messages.size(), 1u);
    // The message shows the kept output whole: its start, the cut and the tail.
    EXPECT_TRUE(messages[0].text.endsWith("Process output:\n" + out))
        << messages[0].text.right(80).toStdString();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(params)));
}

}  // namespace

// Session and project files through the kernel in batch mode: files that are refused and the
// message each gives, and a session over the test model library opened, its breakpoints set
// on the core, saved, and saved again to the same text.
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "tests/debugger/batch_kernel_test.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/file_size_limit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Gives the whole file as text, or an empty string when it cannot be opened. A missing file
// therefore reads like an empty one, so callers look for expected content and not just for a
// successful read.
std::string readAll(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return "";
    return f.readAll().toStdString();
}

// Adds a scratch folder and a way to collect messages to the batch kernel fixture. The kernel used
// in the tests comes from the base class. Members are destroyed in reverse order, so the folder
// goes before the application.
class SessionFilesTest : public debugger_test::BatchKernelTest
{
protected:
    // Opens path and gives the texts of the messages shown.
    std::vector<std::string> Open(const std::string& path, bool* ok)
    {
        // The spy is connected before the open and lives only for this call, so the result holds
        // this open's messages and none from an earlier one.
        QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
        *ok = kernel->OpenSession(QString::fromStdString(path), false, nullptr);
        std::vector<std::string> shown;
        for (const QList<QVariant>& args : text)
            shown.push_back(args.at(0).toString().toStdString());
        return shown;
    }
    // Looks for part as a substring of any message, so the order of the messages and text around
    // the part do not matter. With no messages the answer is false.
    bool Contains(const std::vector<std::string>& shown, const std::string& part)
    {
        for (const std::string& s : shown)
            if (s.find(part) != std::string::npos)
                return true;
        return false;
    }

    TestApplication app{false};
    ScratchDir dir;
};

// Each case runs against the same kernel, so the checks at the end of a pass also show that the
// next case starts with no session left over.
TEST_F(SessionFilesTest, RefusedFilesAndTheirMessages)
{
    struct Case {
        const char* name;
        const char* text; // null: no file at all
        // A "%s" stands for the path of the session file; null means the open fails without
        // showing a message.
        const char* message;
    };
    // Labels are matched with their case: "vistrel" is refused as foreign, while "Vistrel" gets as
    // far as its models. A Library has no label, so its message quotes an empty model name. The
    // syntax error row has no "%s" and ends at the line break, which leaves the parser's own words
    // unchecked.
    const Case cases[] = {
        {"missing", nullptr, "Cannot open session file '%s':\nfile not found"},
        {"comments only", "# nothing here\n   # at all\n", nullptr},
        {"a layout file", "Layout \"Vistrel\" ( x = 1; );\n", "Error loading session file '%s':\nbad file format"},
        {"assignments only", "version = \"1\";\n", "Error loading session file '%s':\nbad file format"},
        {"label in other case", "Project \"vistrel\" ( );\n",
         "Error loading session file '%s':\nFile is not saved by Vistrel application"},
        {"no label", "Session ( );\n", "Error loading session file '%s':\nFile is not saved by Vistrel application"},
        {"nothing to open", "Session \"Oriel\" ( version = \"1\"; );\n",
         "Error loading session file '%s':\nbad file format"},
        {"model that is not there", "Project \"Vistrel\" ( Model \"Core\" ( filename = \"nowhere.so\"; ); );\n",
         "Error loading session file '%s':\ncannot open or connect to model 'Core'"},
        {"library that is not there", "Project \"Vistrel\" ( Library ( filename = \"nowhere.so\"; ); );\n",
         "Error loading session file '%s':\ncannot open or connect to model ''"},
        {"syntax error", "Project \"Vistrel\" ( Model \"x\" ( filename = ; );\n", "Error loading session file:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/case.vts";
        // All cases share one path. Removing the previous case's file keeps a null text meaning
        // "no file" wherever the row stands in the table; on the first pass there is nothing to
        // remove, so the result is ignored.
        std::remove(path.c_str());
        if (c.text)
            dir.File("case.vts", c.text);
        bool ok = true;
        const std::vector<std::string> shown = Open(path, &ok);
        EXPECT_FALSE(ok);
        if (!c.message) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        std::string expected = c.message;
        // For "Cannot open session file '%s':" the placeholder is found at 26, and its two
        // characters give way to the path. A message without a placeholder is compared as it
        // stands.
        const size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, path);
        EXPECT_TRUE(Contains(shown, expected)) << (shown.empty() ? "(nothing shown)" : shown.front());
        // A refused file must leave neither a session name nor an engine behind, even when its
        // text was good enough to reach a model or library entry.
        EXPECT_TRUE(kernel->sessionFile.isEmpty());
        EXPECT_TRUE(kernel->debugEngineInterfaces.isEmpty());
    }
    bool ok = true;
    // An empty path is reported like a missing file, with nothing between the quotes.
    EXPECT_TRUE(Contains(Open("", &ok), "Cannot open session file '':\nfile not found"));
}

// A session over the test model library: the core gets the session's breakpoints, saving writes
// them back, and a second save gives the same text.
TEST_F(SessionFilesTest, SessionRoundTripOverTheTestModel)
{
    // Made absolute because the session file lies in the scratch folder, not in the working
    // directory, and because the relative path expected after saving is worked out from it.
    const QString model = QFileInfo(KT_TEST_MODEL).absoluteFilePath();
    // The input differs on purpose from what a save writes: the older looking "Session" header, a
    // "Code" breakpoint, an "Exception" breakpoint without an address and an "Unknown" section,
    // which must not make the open fail.
    const std::string text = "# written by hand\n"
                             "Session \"Oriel\"\n"
                             "(\n"
                             "    version = \"0\";\n"
                             "    Model \"TestCore\"\n"
                             "    (\n"
                             "        filename = \"" + model.toStdString() + "\";\n"
                             "        instance_name = \"cpu1\";\n"
                             "        Breakpoints\n"
                             "        (\n"
                             "            Breakpoint \"Code\" ( enabled = 1; address = \"0x40\"; size = 1; );\n"
                             "            Breakpoint \"Disassembly\" ( enabled = 0; address = \"0x80\"; );\n"
                             "            Breakpoint \"Exception\" ( enabled = 1; );\n"
                             "        );\n"
                             "        Unknown ( x = 1; );\n"
                             "    );\n"
                             ");\n";
    const std::string path = dir.File("first.vts", text);
    bool ok = false;
    const std::vector<std::string> shown = Open(path, &ok);
    ASSERT_TRUE(ok) << (shown.empty() ? "" : shown.front());
    ASSERT_EQ(kernel->debugEngineInterfaces.size(), 1);
    DebugEngine* engine = kernel->debugEngineInterfaces.first()->Engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->instanceName, "cpu1");
    EXPECT_EQ(kernel->sessionFile, QFileInfo(QString::fromStdString(path)).absoluteFilePath());
    BreakpointManager& m = *engine->breakpointManager;
    // The text lists three breakpoints, but the "Exception" one is not counted here and does not
    // reach the core.
    ASSERT_EQ(m.CountBreakpoints(), 2u);
    const std::vector<rezoza::ZumoBptDescription_t> onCore = BreakpointManager::GetAllTargetBreakpoints(engine->zumo);
    ASSERT_EQ(onCore.size(), 2u);
    // The core may list them in either order, so each is judged by its address: 0x40 must be
    // enabled, and the other one, 0x80 in the text, disabled.
    for (const rezoza::ZumoBptDescription_t& d : onCore)
        EXPECT_EQ(d.bptInfo.enabled, d.bptInfo.address.location.addr == 0x40 ? 1u : 0u);

    // Saved beside it in a folder of its own: the model path is written relative to it.
    ASSERT_EQ(::mkdir((dir.Path() + "/saved").c_str(), 0700), 0);
    const std::string saved = dir.Path() + "/saved/run.vts";
    ASSERT_TRUE(kernel->SaveSession(QString::fromStdString(saved), nullptr));
    const std::string first = readAll(saved);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(saved + ".temp")));
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(first.rfind("Project \"Vistrel\"\n(\n    version = \"", 0), 0u) << first;
    // With the model at /m/core.so and the session in /t/saved, the expected filename is
    // "../../m/core.so".
    EXPECT_NE(first.find("    Model \"TestCore\"\n    (\n        filename = \"" +
                         QDir(QString::fromStdString(dir.Path() + "/saved")).relativeFilePath(model).toStdString() + "\";\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("        instance_name = \"cpu1\";\n"), std::string::npos);
    // The input has no Library section, yet the save writes one. The match is exact down to the
    // nine spaces before filename.
    EXPECT_NE(first.find("    Library\n    (\n         filename = \""), std::string::npos);
    // The breakpoint read as "Code" at 0x40 is written back as "Disassembly", still enabled.
    EXPECT_NE(first.find("            Breakpoint \"Disassembly\"\n            (\n                enabled = 1;\n"
                         "                address = \"0x40\";\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("                enabled = 0;\n                address = \"0x80\";\n"), std::string::npos);
    // The "Exception" entry was not taken over on opening, so it does not come back in the saved
    // text.
    EXPECT_EQ(first.find("Exception"), std::string::npos);
    // Saving under a new path also makes that path the kernel's current session file.
    EXPECT_EQ(kernel->sessionFile, QString::fromStdString(saved));
    ASSERT_TRUE(kernel->SaveSession(QString::fromStdString(saved), nullptr));
    EXPECT_EQ(readAll(saved), first) << "saving twice gives the same text";

    // Opened again from where it was saved: the same breakpoints on the core.
    ASSERT_TRUE(Open(saved, &ok).empty());
    ASSERT_TRUE(ok);
    // Still one engine, not two: opening replaces the former session. The engine is fetched anew
    // below, since the earlier pointer and reference belong to the session that was replaced.
    ASSERT_EQ(kernel->debugEngineInterfaces.size(), 1);
    EXPECT_EQ(kernel->debugEngineInterfaces.first()->Engine()->breakpointManager->CountBreakpoints(), 2u);
    // Saved in the same folder as run.vts, because the model path is relative to the session's
    // folder; from another folder the two texts would differ in that line.
    const std::string resaved = dir.Path() + "/saved/again.vts";
    ASSERT_TRUE(kernel->SaveSession(QString::fromStdString(resaved), nullptr));
    EXPECT_EQ(readAll(resaved), first);
}

TEST_F(SessionFilesTest, SavingWhereNoFileCanBeMadeKeepsTheSessionName)
{
    // Only a name is needed here, to tell afterwards whether the failed save replaced it with its
    // own path.
    kernel->SetSessionFile("/kept/name.vts");
    QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    const std::string path = dir.Path() + "/no/such/folder/x.vts";
    EXPECT_FALSE(kernel->SaveSession(QString::fromStdString(path), nullptr));
    ASSERT_EQ(text.size(), 1);
    // The second line of the message is the system's text for a missing path: the save does not
    // create the folders leading to the file.
    EXPECT_NE(text.at(0).at(0).toString().toStdString().find("Cannot create session file '" + path +
                                                               "':\nNo such file or directory"),
              std::string::npos)
        << text.at(0).at(0).toString().toStdString();
    EXPECT_EQ(kernel->sessionFile, "/kept/name.vts");
    EXPECT_FALSE(kernel->SaveSession("", nullptr));
}

// A save that fails part-way (a disk that fills, here a file size limit) says why and leaves the
// old file whole with no temporary file beside it; a session file that is a symbolic link stays
// one, naming the saved file.
TEST_F(SessionFilesTest, AFailedSaveKeepsTheOldFileAndALinkStaysALink)
{
    const std::string real = dir.Path() + "/real.vts";
    const std::string link = dir.Path() + "/link.vts";
    {
        // The inner block closes the file, and so flushes its text, before the kernel saves over
        // it.
        QFile f(QString::fromStdString(real));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old session\n");
    }
    // The target is relative and is resolved from the folder that holds the link, not from the
    // working directory.
    ASSERT_EQ(::symlink("real.vts", link.c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(kernel->SaveSession(QString::fromStdString(link), nullptr));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    // Read through the real name, to show that the save went to the link's target.
    const std::string saved = readAll(real);
    EXPECT_EQ(saved.rfind("Project \"Vistrel\"\n", 0), 0u) << saved;
    // The saved text must be longer than the limit set next, or the second save would fit and not
    // fail.
    ASSERT_GT(saved.size(), 16u);

    FileSizeLimit limit(16);
    ASSERT_TRUE(limit.held());
    QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    const bool savedAgain = kernel->SaveSession(QString::fromStdString(link), nullptr);
    // The result is kept and the limit lifted before anything is checked, so that whatever the
    // checks write is not held to it.
    limit.lift();
    EXPECT_FALSE(savedAgain);
    ASSERT_EQ(text.size(), 1);
    // The message names the path the caller gave, which is the link, and not the file it leads to.
    EXPECT_NE(text.at(0).at(0).toString().toStdString().find("Error saving session file '" + link +
                                                               "':\nFile too large"),
              std::string::npos)
        << text.at(0).at(0).toString().toStdString();
    EXPECT_EQ(readAll(real), saved);
    // Hidden and system entries are listed too, so a leftover temporary file with a dot name would
    // show. The default order is by name, which puts link.vts first.
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                 QDir::NoDotAndDotDot),
              (QStringList{"link.vts", "real.vts"}));
}

// A session is never saved over a pipe or a directory: the save is refused and both stay.
TEST_F(SessionFilesTest, SavingOverAPipeOrADirectoryIsRefusedAndLeavesThem)
{
    // Nothing reads from this pipe, so a save that simply opened it for writing would wait for a
    // reader instead of failing.
    const std::string pipe = dir.Path() + "/pipe.vts";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    const std::string folder = dir.Path() + "/folder.vts";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
    // The spy is made anew for each path, so the count of one message holds for each save by
    // itself.
    for (const std::string& path : {pipe, folder}) {
        QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
        EXPECT_FALSE(kernel->SaveSession(QString::fromStdString(path), nullptr)) << path;
        ASSERT_EQ(text.size(), 1) << path;
        EXPECT_NE(text.at(0).at(0).toString().toStdString().find("Cannot create session file '" + path +
                                                                   "':\nnot a regular file"),
                  std::string::npos)
            << text.at(0).at(0).toString().toStdString();
    }
    struct stat st;
    // The type is checked without following links, so a regular file or a link put in place of the
    // pipe would be noticed.
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A session saved with the model state: the state file is written beside it and named in it. When
// the target cannot save its state, the save says so (the file and the target's reason), and the
// session names no state file, so that opening it later does not bring back a file an earlier save
// left there; that file itself is left as it was.
TEST_F(SessionFilesTest, AStateTheTargetCouldNotSaveIsNotNamedByTheSession)
{
    // Sets the variable that tells the test model how to treat its state. The destructor unsets it
    // even when an assertion leaves the test early, so later tests in the process do not inherit
    // it.
    struct StateEnv {
        explicit StateEnv(const char* value) { Set(value); }
        void Set(const char* value) { ::setenv("KT_TEST_MODEL_SAVES_STATE", value, 1); }
        ~StateEnv() { ::unsetenv("KT_TEST_MODEL_SAVES_STATE"); }
    } env("1");
    const QString model = QFileInfo(KT_TEST_MODEL).absoluteFilePath();
    const std::string path = dir.File("start.vts", "Project \"Vistrel\"\n(\n    Model \"TestCore\"\n    (\n"
                                                   "        filename = \"" + model.toStdString() + "\";\n"
                                                   "        instance_name = \"cpu1\";\n    );\n);\n");
    bool ok = false;
    ASSERT_TRUE(Open(path, &ok).empty());
    ASSERT_TRUE(ok);
    ASSERT_EQ(kernel->debugEngineInterfaces.size(), 1);
    ASSERT_TRUE(kernel->debugEngineInterfaces.first()->Engine()->CanSaveRestoreState());
    const std::string run = dir.Path() + "/run.vts";
    // The state file takes the session's name with .vts replaced by .model_state; the session
    // names it without a folder.
    const std::string state = dir.Path() + "/run.model_state";
    kernel->saveModelState = true;
    ASSERT_TRUE(kernel->SaveSession(QString::fromStdString(run), nullptr));
    EXPECT_NE(readAll(run).find("    model_state_file = \"run.model_state\";\n"), std::string::npos) << readAll(run);
    // Kept to compare with after each failed save.
    const std::string earlier = readAll(state);
    ASSERT_EQ(earlier.rfind("zumo test core state 1\n", 0), 0u) << earlier;

    // The same session saved again by a target that refuses to save; a target that fails to
    // write its file (here a folder stands in its place) is reported in the same way.
    ASSERT_EQ(::mkdir((dir.Path() + "/other").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir.Path() + "/other/run.model_state").c_str(), 0700), 0);
    struct Case {
        const char* env;
        std::string session;
        std::string reason;
    };
    // The first case saves over run.vts, which already names a state file, so a name carried over
    // from before would show. The second saves into another folder, where a directory occupies the
    // state file's name.
    const Case cases[] = {
        {"restore-only", run, "this core's state cannot be saved"},
        {"1", dir.Path() + "/other/run.vts", "cannot write " + dir.Path() + "/other/run.model_state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        env.Set(c.env);
        ASSERT_TRUE(Open(run, &ok).empty());
        ASSERT_TRUE(ok);
        // Opening a session that names a state file turns this flag on, so the save below tries to
        // write the state without the test asking for it.
        ASSERT_TRUE(kernel->saveModelState) << "the state was restored";
        // Cuts the four characters of ".vts": /t/run.vts gives /t/run.model_state.
        const std::string stateFile = c.session.substr(0, c.session.size() - 4) + ".model_state";
        QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
        // The save still counts as successful: the session itself is written, and the lost state
        // is reported by the one message.
        EXPECT_TRUE(kernel->SaveSession(QString::fromStdString(c.session), nullptr));
        ASSERT_EQ(text.size(), 1);
        const std::string shown = text.at(0).at(0).toString().toStdString();
        EXPECT_NE(shown.find("to file '" + stateFile + "'\n" + c.reason), std::string::npos) << shown;
        EXPECT_NE(shown.find("Error saving state of the model 'TestCore' to file"), std::string::npos) << shown;
        const std::string saved = readAll(c.session);
        EXPECT_EQ(saved.rfind("Project \"Vistrel\"\n", 0), 0u) << saved;
        EXPECT_EQ(saved.find("model_state_file"), std::string::npos) << saved;
        EXPECT_EQ(readAll(state), earlier);

        // Opened again: no state is restored.
        ASSERT_TRUE(Open(c.session, &ok).empty());
        ASSERT_TRUE(ok);
        // The flag was on before this open, so finding it off shows that a session without a state
        // file clears it.
        EXPECT_FALSE(kernel->saveModelState);
        EXPECT_TRUE(kernel->modelStateFile.isEmpty());
        // The first session for the next case.
        env.Set("1");
        // start.vts names no state file, so the flag has to be set by hand again. This rebuilds
        // run.vts, which the first case left without a state name and which the next pass expects
        // to restore from.
        ASSERT_TRUE(Open(path, &ok).empty());
        kernel->saveModelState = true;
        ASSERT_TRUE(kernel->SaveSession(QString::fromStdString(run), nullptr));
        // Only the header is checked here, but the next pass compares the whole file with the
        // earlier text, so this save has to give the same state again.
        ASSERT_EQ(readAll(state).rfind("zumo test core state 1\n", 0), 0u);
    }
}

} // namespace

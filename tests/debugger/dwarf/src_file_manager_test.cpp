// The source file manager: keys matched by their trailing components, files found beside the
// application or through replacement rules learned from where the user found one, the rules'
// session block, and on a real image, files found where gdb finds them.
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTextStream>
#include <sstream>
#include <string>

namespace {

using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Fixture that gives each test a fresh engine and an empty scratch folder. The tests work on the
// engine's own file manager, so a test that replaces the engine must also fetch the manager again.
class SrcFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        engine.reset(new DebugEngine(nullptr, "top.core"));
        files = engine->srcFileManager;
    }
    // An application in the scratch folder, loaded without debug information.
    void LoadApplication(const std::string& relative = "app.elf")
    {
        // The file holds just one byte, since no debug information is read here. Both application
        // fields are set by hand before LoadFromApplication() runs, because the manager takes the
        // application's folder from the engine.
        engine->applicationFile = QString::fromStdString(Put(relative, "x"));
        engine->applicationLoaded = true;
        files->LoadFromApplication();
    }
    // A file in the scratch folder, its folders made first.
    std::string Put(const std::string& name, const std::string& content) const
    {
        // The name may contain folders, as in "proj/lib/x.c". They are created first because the
        // file cannot be opened for writing in a folder that does not exist.
        QDir().mkpath(QFileInfo(QString::fromStdString(dir.Path() + "/" + name)).absolutePath());
        return dir.File(name, content);
    }
    // Builds a path in the scratch folder without touching the disk, so unlike Put() it can also
    // name a file or folder that is not there.
    QString Q(const std::string& s) const { return QString::fromStdString(dir.Path() + "/" + s); }

    // The order of these members matters: they are destroyed from last to first, so the engine
    // goes before the scratch folder and the application object. The manager pointer is borrowed
    // from the engine and dies with it.
    TestApplication app{false};
    ScratchDir dir;
    std::unique_ptr<DebugEngine> engine;
    SrcFileManager* files = nullptr;
};

TEST_F(SrcFiles, KeysMatchByTheirTrailingComponents)
{
    // A name with a leading slash matches a longer one that ends in it, so "/main.c" equals
    // "C:/proj/src/main.c". Without that slash the name counts as complete: "main.c" does not
    // equal "//home/u/src/main.c", and "a/util.c" stays apart from "b/util.c".
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"//home/u/src/main.c", "/home/u/src/main.c", true},
        {"//home/u/src/main.c", "/src/main.c", true},
        {"//home/u/src/main.c", "/main.c", true},
        {"/main.c", "C:/proj/src/main.c", true},
        {"//home/u/src/main.c", "C:/proj/src/main.c", false},
        {"//home/u/src/main.c", "src/main.c", false},
        {"//home/u/src/main.c", "./src/main.c", false},
        {"//home/u/src/main.c", "main.c", false},
        {"a/util.c", "b/util.c", false},
        {"a/util.c", "a/util.c", true},
        {"x", "y", false},
        {"", "", true},
    };
    PathTailLess less;
    for (const Case& c : cases) {
        // Two keys are the same when neither sorts before the other, which is how an ordered
        // container decides it. Asking in both directions also catches a comparison that treats
        // its arguments unequally.
        const bool same = !less(c.a, c.b) && !less(c.b, c.a);
        EXPECT_EQ(same, c.same) << c.a << " / " << c.b;
    }
}

TEST_F(SrcFiles, AddsEachFileOnceUnderItsKey)
{
    // Of these eight calls three leave an entry: main.c, a/util.c and b/util.c. Repeats are
    // dropped along with their index, and "src/" is dropped because nothing follows its last
    // slash.
    files->AddSrcFile("/home/u/src/main.c", 3, "");
    files->AddSrcFile("/home/u/src/main.c", 7, "");
    files->AddSrcFile("a/util.c", 1, "");
    files->AddSrcFile("b/util.c", 2, "");
    files->AddSrcFile("a/util.c", 9, "");
    files->AddSrcFile("src/", 4, "");
    files->AddSrcFile("", 5, "");
    files->AddSrcFile("c.c", 6, QString()); // no actual path at all
    ASSERT_EQ(files->SourceFiles().size(), 3u);
    // An absolute path is stored with one more slash in front, so the exact key has two. The
    // pointer is borrowed from the map's entry.
    const SrcFileInfo* main = files->SourceFiles().at("//home/u/src/main.c").get();
    EXPECT_EQ(main->debugPathname, "//home/u/src/main.c");
    EXPECT_EQ(main->fileName, "main.c");
    // The first call wins: the index stays 3 although the same path was added again with 7.
    EXPECT_EQ(main->index, 3);
    EXPECT_FALSE(main->isFound);
    EXPECT_EQ(files->SourceFiles().at("a/util.c")->index, 1);
    EXPECT_EQ(files->SourceFiles().at("b/util.c")->index, 2);
    // The last cell is empty because the file has not been located, so there is no actual path to
    // show.
    EXPECT_EQ(main->GetInfoHtml(), "<TABLE><TR><TD><b>File:</b></TD><TD>main.c</TD></TR><TR><TD><b>Debug "
                                   "pathname:</b></TD><TD>//home/u/src/main.c</TD></TR><TR><TD><b>Actual "
                                   "pathname:</b></TD><TD></TD></TR></TABLE>");
}

TEST_F(SrcFiles, LookupByDebugNameAddsAndFindsWhatItAdded)
{
    // The lookups below also search beside the application, so its folder has to be known before
    // the first of them.
    LoadApplication();
    // Blank names and directories are never added.
    EXPECT_EQ(files->GetSrcFileInfoByDebugName("   "), nullptr);
    EXPECT_EQ(files->GetSrcFileInfoByDebugName("src/"), nullptr);
    EXPECT_TRUE(files->SourceFiles().empty());

    // A lookup by name creates the entry if there is none. Such an entry has index -1, as no
    // caller supplied one, and it is returned even though the file is not on disk.
    SrcFileInfo* x = files->GetSrcFileInfoByDebugName("src/x.c");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->index, -1);
    EXPECT_FALSE(x->isFound);

    // Names that cleaning changes: backslashes, "." and ".." parts. Each is found right after
    // it was added, and again as the same entry by any spelling of it.
    const char* spellings[] = {"lib\\sub\\..\\y.c", "./lib/./y.c", "lib//y.c", "lib/y.c"};
    // The first spelling creates the entry under its cleaned name: "lib\sub\..\y.c" becomes
    // "lib/y.c". The loop then requires the very same pointer for all four spellings, so a
    // duplicate entry would fail.
    SrcFileInfo* y = files->GetSrcFileInfoByDebugName(spellings[0]);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->debugPathname, "lib/y.c");
    for (const char* s : spellings)
        EXPECT_EQ(files->GetSrcFileInfoByDebugName(s), y) << s;
    // Two entries in all: src/x.c and lib/y.c.
    EXPECT_EQ(files->SourceFiles().size(), 2u);

    // Found beside the application once the file is there.
    const std::string placed = Put("lib/y.c", "int y;\n");
    // A file that was missing at the first lookup is searched for again at the next one. The
    // existing entry is updated in place, so pointers handed out earlier see the new state.
    EXPECT_EQ(files->GetSrcFileInfoByDebugName("lib/y.c"), y);
    EXPECT_TRUE(y->isFound);
    EXPECT_EQ(y->actualPathname.toStdString(), placed);
    // The added blank shows that the path is trimmed before it is compared. A path that belongs to
    // no entry gives null, as the next line checks.
    EXPECT_EQ(files->GetSrcFileInfoByActualPath(QString::fromStdString(placed) + " "), y);
    EXPECT_EQ(files->GetSrcFileInfoByActualPath(Q("lib/z.c")), nullptr);
}

TEST_F(SrcFiles, RulesLearnedFromALocatedFile)
{
    LoadApplication();
    files->AddSrcFile("./src/main.c", 0, "");
    files->AddSrcFile("./lib/x.c", 1, "");
    // The spy counts from its construction, so it has to exist before the rule is added.
    QSignalSpy modified(files, SIGNAL(SignalModified()));
    SrcFileInfo* main = files->GetSrcFileInfoByDebugName("src/main.c");
    ASSERT_NE(main, nullptr);
    // The rule is what remains of both paths once their common tail is cut off. "./src/main.c" and
    // "C:/proj/src/main.c" share "src/main.c", which leaves "./" to be replaced by "C:/proj/".
    files->AddReplacementFromPair(main, "C:/proj/src/main.c");
    ASSERT_EQ(files->GetReplacements().size(), 1u);
    EXPECT_EQ(files->GetReplacements()[0].first, "./");
    EXPECT_EQ(files->GetReplacements()[0].second, "C:/proj/");
    EXPECT_EQ(modified.count(), 1);

    // On this host: the user finds main.c in proj/src; lib/x.c is then found in proj/lib.
    files->SetReplacements({});
    const std::string x = Put("proj/lib/x.c", "int x;\n");
    Put("proj/src/main.c", "int main;\n");
    SrcFileInfo* lib = files->GetSrcFileInfoByDebugName("lib/x.c");
    EXPECT_FALSE(lib->isFound);
    files->AddReplacementFromPair(main, Q("proj/src/main.c"));
    // The rule now turns "./" into the scratch folder's proj/, so "./lib/x.c" becomes
    // proj/lib/x.c. The lookup by debug name below has to reach the same file through that rule.
    EXPECT_EQ(files->FindByReplacement("./lib/x.c").toStdString(), x);
    EXPECT_EQ(files->GetSrcFileInfoByDebugName("lib/x.c")->actualPathname.toStdString(), x);

    // Both sides of a stored rule end alike, with the replaced side deciding. If "C:/old/" were
    // paired with "D:/new", the path "C:/old/a.c" would turn into "D:/newa.c". A lone "." is
    // stored as "./".
    struct Case {
        const char *replace, *by, *storedReplace, *storedBy;
    } cases[] = {
        {"C:/old/", "D:/new", "C:/old/", "D:/new/"},
        {"C:/old", "D:/new///", "C:/old", "D:/new"},
        {".", "/x", "./", "/x/"},
    };
    for (const Case& c : cases) {
        files->SetReplacements({});
        files->AddReplacement(c.replace, c.by);
        files->AddReplacement(c.replace, c.by); // no second copy
        ASSERT_EQ(files->GetReplacements().size(), 1u) << c.replace;
        EXPECT_EQ(files->GetReplacements()[0].first, c.storedReplace);
        EXPECT_EQ(files->GetReplacements()[0].second, c.storedBy);
    }
}

TEST_F(SrcFiles, SessionBlockRoundTrip)
{
    // The application sits one level down, in bin/, so that "../moved/" leads from its folder to a
    // place still inside the scratch folder.
    LoadApplication("bin/app.elf");
    const QString appDir = files->ApplicationDirectory();
    ASSERT_EQ(appDir.toStdString(), dir.Path() + "/bin/");
    files->AddReplacement(appDir + "src/", Q("sources/"));
    files->AddReplacement("./", appDir + "../moved/");
    files->AddReplacement("/build/\"odd\"/", "/x/"); // the format holds no quote in a string
    QString text;
    {
        // This scope ends the message capture and the text stream before the written text is
        // examined.
        MessageCapture messages;
        QTextStream out(&text);
        // Writing succeeds although one of the three rules is left out with a message. The 4 is
        // the block's indentation: its header starts after four blanks and its entries after
        // eight.
        EXPECT_TRUE(files->WriteSourcePaths(out, 4));
        EXPECT_TRUE(messages.Contains("cannot be written to the session"));
    }
    // The replaced side lies below the application's folder, so %APP_PATH% stands for that part.
    // The sources/ folder is beside bin/, not below it, and keeps its full path.
    EXPECT_TRUE(text.contains("        replace = \"%APP_PATH%src/\", by_path = \"" + Q("sources/") + "\";"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("replace = \"./\", by_path = \"../moved\";")) << text.toStdString();
    EXPECT_TRUE(text.startsWith("    SourcePaths\n    (\n")) << text.toStdString();

    // The parsed tree belongs to the test. The block found in it is used until the last
    // ReadSourcePaths() call, so cfg_free() comes after that.
    cfg_block* parsed = cfg_parse_string(text.toStdString().c_str(), nullptr);
    ASSERT_NE(parsed, nullptr);
    const cfg_block* block = cfg_find_block(parsed, "SourcePaths", nullptr);
    ASSERT_NE(block, nullptr);

    // Another application directory: %APP_PATH% and relative paths follow it.
    DebugEngine other(nullptr, "top.other");
    SrcFileManager* read = other.srcFileManager;
    // Reading before an application is loaded counts as success but adds no rule, whereas a null
    // block is a failure.
    EXPECT_TRUE(read->ReadSourcePaths(block)); // nothing loaded yet: nothing read
    EXPECT_TRUE(read->GetReplacements().empty());
    EXPECT_FALSE(read->ReadSourcePaths(nullptr));
    other.applicationFile = QString::fromStdString(Put("elsewhere/app.elf", "x"));
    other.applicationLoaded = true;
    read->LoadFromApplication();
    ASSERT_TRUE(read->ReadSourcePaths(block));
    // Two rules come back of the three added, because the one with quotes was never written.
    ASSERT_EQ(read->GetReplacements().size(), 2u);
    EXPECT_EQ(read->GetReplacements()[0].first, Q("elsewhere/src/"));
    EXPECT_EQ(read->GetReplacements()[0].second, Q("sources/"));
    EXPECT_EQ(read->GetReplacements()[1].first, "./");
    // From elsewhere/ the stored "../moved" leads to the scratch folder's moved/, and the trailing
    // slash cut off in the session text is put back.
    EXPECT_EQ(read->GetReplacements()[1].second, Q("moved/"));
    cfg_free(parsed);

    // Nothing to write without rules.
    files->SetReplacements({});
    QString none;
    QTextStream out(&none);
    EXPECT_TRUE(files->WriteSourcePaths(out, 0));
    out.flush();
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(SrcFiles, DirectoryMapOfTheSourceFiles)
{
    files->AddSrcFile("/home/u/src/main.c", 0, "");
    files->AddSrcFile("lib/x.c", 1, "");
    const QMap<QString, int32_t>& map = files->GetDirectoryMap(false);
    // The number is the directory's depth below its root, and "lib/x.c" is filed under "./". The
    // default of -1 keeps a missing directory from passing as depth 0.
    EXPECT_EQ(map.value("/", -1), 0);
    EXPECT_EQ(map.value("/home/", -1), 1);
    EXPECT_EQ(map.value("/home/u/", -1), 2);
    EXPECT_EQ(map.value("/home/u/src/", -1), 3);
    EXPECT_EQ(map.value("./", -1), 0);
    EXPECT_EQ(map.value("./lib/", -1), 1);
    QSignalSpy cleared(files, SIGNAL(SignalCleared()));
    files->Clear();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_TRUE(files->SourceFiles().empty());
    EXPECT_TRUE(files->GetDirectoryMap(false).isEmpty());
}

// Where gdb opens each source file of an image: the file as built, and after the sources moved
// (gdb told with substitute-path, the manager taught by one located file).
TEST_F(SrcFiles, FindsSourcesWhereGdbFindsThem)
{
    Put("build/src/main.c", "#include \"util.h\"\nextern int helper(int);\nint main(void) { return twice(helper(1)); }\n");
    Put("build/src/util.h", "static inline int twice(int x) { return 2 * x; }\n");
    Put("build/lib/helper.c", "int helper(int x) { return x + 1; }\n");
    int status = 0;
    // main.c is compiled by a relative name and helper.c by its full path, so the debug
    // information holds one name of each kind.
    const std::string built = debugger_test::Run(
        "cd '" + dir.Path() + "/build' && gcc -O0 -gdwarf-3 -c src/main.c -o main.o && gcc -O0 -gdwarf-3 -c '" +
            dir.Path() + "/build/lib/helper.c' -o helper.o && gcc main.o helper.o -o app 2>&1",
        &status);
    ASSERT_EQ(status, 0) << built;
    // The script prints one WHERE line per file, with "-" in place of a path that does not exist.
    // That keeps a name gdb merely computed apart from a file it could open.
    Put("where.py", "import gdb, os\n"
                         "for spec in ('main.c:3', 'util.h:1', 'helper.c:1'):\n"
                         "    sal = gdb.decode_line(spec)[1][0]\n"
                         "    name = sal.symtab.fullname()\n"
                         "    print('WHERE %s %s' % (spec.split(':')[0], name if os.path.exists(name) else '-'))\n");
    auto gdbWhere = [&](const std::string& extra) {
        std::map<std::string, std::string> where;
        std::istringstream in(debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch " + extra +
                                                 " -x where.py build/app 2>&1"));
        std::string word, file, path;
        // Words are read one at a time, so gdb's other output is skipped until a WHERE turns up.
        // Paths are therefore expected to contain no blanks.
        while (in >> word)
            if (word == "WHERE" && in >> file >> path)
                where[file] = path;
        return where;
    };
    auto ours = [&](const std::string& image) {
        // Replacing the engine destroys the old manager with all its entries. The manager is
        // fetched anew here, and entry pointers from an earlier load must not be used after this.
        engine.reset(new DebugEngine(nullptr, "top.core"));
        files = engine->srcFileManager;
        dwarf_test::LoadDebugInfo(*engine, image);
        files->LoadFromApplication();
    };

    const std::map<std::string, std::string> asBuilt = gdbWhere("");
    ASSERT_EQ(asBuilt.size(), 3u);
    ours(dir.Path() + "/build/app");
    // At least three, since the compiler or its headers may add names of their own.
    ASSERT_GE(files->SourceFiles().size(), 3u);
    for (const auto& f : asBuilt) {
        SCOPED_TRACE(f.first);
        ASSERT_NE(f.second, "-");
        const SrcFileInfo* found = nullptr;
        // The list is walked to get from gdb's bare file name to the full debug name. The lookup
        // uses the name of an entry already in the list, and it is this call that searches the
        // disk.
        for (const auto& entry : files->SourceFiles())
            if (entry.second->fileName.toStdString() == f.first)
                found = files->GetSrcFileInfoByDebugName(entry.second->debugPathname);
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(found->isFound);
        EXPECT_EQ(found->actualPathname.toStdString(), f.second);
    }

    // The sources and the image move elsewhere; the build folder is gone.
    ASSERT_EQ(std::rename((dir.Path() + "/build").c_str(), (dir.Path() + "/moved").c_str()), 0);
    const std::map<std::string, std::string> moved =
        gdbWhere("-ex 'set substitute-path " + dir.Path() + "/build " + dir.Path() + "/moved'");
    ours(dir.Path() + "/moved/app");
    // Filled after the reload, so these pointers belong to the manager now in use.
    std::map<std::string, SrcFileInfo*> byName;
    for (const auto& entry : files->SourceFiles())
        byName[entry.second->fileName.toStdString()] = files->GetSrcFileInfoByDebugName(entry.second->debugPathname);
    ASSERT_TRUE(byName.count("helper.c") && byName.count("main.c") && byName.count("util.h"));
    // Next to the application, relative names are found as they are; absolute ones are not.
    EXPECT_TRUE(byName["main.c"]->isFound);
    ASSERT_FALSE(byName["helper.c"]->isFound);
    // The user locates helper.c; the rule learned from it finds the rest.
    files->AddReplacementFromPair(byName["helper.c"], Q("moved/lib/helper.c"));
    for (const auto& f : moved) {
        SCOPED_TRACE(f.first);
        ASSERT_NE(f.second, "-");
        SrcFileInfo* file = files->GetSrcFileInfoByDebugName(byName[f.first]->debugPathname);
        EXPECT_EQ(file->actualPathname.toStdString(), f.second);
    }
}

} // namespace

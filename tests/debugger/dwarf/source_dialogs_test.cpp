// The source file manager dialog and the load module dialog over a host program's debug
// information: the files listed against readelf's decoded line table, masks, the hierarchy,
// files not found and ignored, source path rules edited in the dialog and kept through a session
// block; the compile units against readelf's unit list, loaded one by one and all at once.
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/load_module_dialog.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/source_paths_dialog.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager_dialog.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

#include <regex>
#include <set>
#include <sstream>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// The file names readelf's decoded line table shows rows for.
std::set<std::string> ReadelfFileNames(const std::string& image)
{
    std::set<std::string> names;
    std::istringstream in(debugger_test::Run("readelf --debug-dump=decodedline '" + image + "'"));
    std::string line;
    // A row is a name without blanks, a line number or "-", then a hexadecimal address; headings
    // and blank lines lack that shape. A file has many rows, which the set folds into one name.
    const std::regex row("^(\\S+)\\s+([0-9]+|-)\\s+0x[0-9a-f]+.*$");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, row))
            names.insert(m[1]);
    return names;
}

// Runs body on every modal dialog that comes up while call runs.
void WithModal(const std::function<void()>& call, const std::function<void(QDialog*)>& body)
{
    // The call blocks inside the dialog's own event loop, so the timer has to be running
    // beforehand: its ticks are delivered by that loop. The body must close the dialog, or the
    // call does not return.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()); d && !d->property("seen").toBool()) {
            // Marked before the body runs, because the timer keeps ticking and would otherwise run
            // the body again on a dialog that is still open.
            d->setProperty("seen", true);
            body(d);
        }
    });
    timer.start(5);
    call();
}

class SourceDialogsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    std::string Put(const std::string& name, const std::string& content) const
    {
        // Names such as build/src/m0.c need their folders first; mkpath also succeeds when the
        // folder exists already.
        QDir().mkpath(QFileInfo(QString::fromStdString(dir.Path() + "/" + name)).absolutePath());
        return dir.File(name, content);
    }
    // Ten compile units: m0.c .. m8.c under src/, one of them with a header, and lib/m9.c.
    std::string Build()
    {
        std::string sources;
        for (int i = 0; i < 10; ++i) {
            const std::string file = (i == 9 ? "lib/m" : "src/m") + std::to_string(i) + ".c";
            std::string body = "int f" + std::to_string(i) + "(int x) { return x + " + std::to_string(i) + "; }\n";
            // m0.c is the program's main and calls f1 from m1.c. Its call of twice() makes the
            // compiler emit code for the header's function, which gives twice.h rows in the line
            // table: ten .c files and one header make 11 names.
            if (i == 0)
                body = "#include \"twice.h\"\nint f1(int);\nint main(void) { return twice(f1(1)); }\n";
            Put("build/" + file, body);
            sources += " " + file;
        }
        Put("build/src/twice.h", "static inline int twice(int x) { return 2 * x; }\n");
        int status = 0;
        // The compiler runs inside build/ and is given relative names, so the debug information
        // names files as src/m3.c; the "./" tree and the "./src/" rule in the tests depend on
        // that.
        const std::string log = debugger_test::Run("cd '" + dir.Path() + "/build' && gcc -O0 -gdwarf-3 -gstrict-dwarf" +
                                                   sources + " -o app 2>&1", &status);
        EXPECT_EQ(status, 0) << log;
        return dir.Path() + "/build/app";
    }
    void Load(const std::string& image)
    {
        // Each call replaces the engine, and view is then taken from the new one, so an interface
        // kept from an earlier Load must not be used. The debug information is read before the
        // file manager, which builds its list from it.
        engine.reset(new DebugEngine(nullptr, "top.core"));
        dwarf_test::LoadDebugInfo(*engine, image);
        engine->srcFileManager->LoadFromApplication();
        view = engine->CreateInterface();
    }
    static std::set<std::string> Column(QTreeWidget* list, int column)
    {
        // Only top-level rows are read, and as a set, so comparisons say nothing of row order or
        // of duplicates.
        std::set<std::string> texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts.insert(list->topLevelItem(i)->text(column).toStdString());
        return texts;
    }
    void Filter(SrcFileManagerDlg& dialog, const char* mask)
    {
        dialog.filterCombo->setEditText(mask);
        // The slot is called directly, so the list is filled on return and no event loop has to
        // run.
        dialog.SlotFilter();
    }

    // Members are destroyed in reverse order: the engine goes first, then the directory holding
    // its image, and the application last.
    TestApplication app{true};
    ScratchDir dir;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
};

TEST_F(SourceDialogsTest, TheFileListIsTheLineTablesFilesAndMasksFilterIt)
{
    const std::string image = Build();
    Load(image);
    const std::set<std::string> readelf = ReadelfFileNames(image);
    ASSERT_EQ(readelf.size(), 11u) << debugger_test::Run("readelf --debug-dump=decodedline '" + image + "'");
    SrcFileManagerDlg dialog(nullptr);
    dialog.SetDebugEngine(view);
    EXPECT_TRUE(dialog.buttonPaths->isEnabled());
    dialog.show();
    Filter(dialog, "*");
    EXPECT_EQ(Column(dialog.listView, 0), readelf);
    // Every file was found where it was built.
    for (int i = 0; i < dialog.listView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = dialog.listView->topLevelItem(i);
        EXPECT_TRUE(row->text(2).endsWith("/" + row->text(0))) << row->text(2).toStdString();
        EXPECT_TRUE(QFileInfo::exists(row->text(2))) << row->text(2).toStdString();
    }
    const struct {
        const char* mask;
        std::set<std::string> names;
    } cases[] = {
        {"*.h", {"twice.h"}},
        {"*.c *.h", readelf},
        {"m1* *.h", {"m1.c", "twice.h"}},
        {"*.h *", readelf},
        {"*.cpp", {}},
        {"lib/*", {"m9.c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        Filter(dialog, c.mask);
        EXPECT_EQ(Column(dialog.listView, 0), c.names);
    }
    // The hierarchy, filled when its page shows: relative names under "./", src/ and lib/ below.
    Filter(dialog, "*");
    // The tree is still empty after filtering; switching to its page is what fills it, so the
    // order of these steps matters.
    EXPECT_EQ(dialog.treeView->topLevelItemCount(), 0);
    dialog.tabWidget->setCurrentIndex(1);
    ASSERT_EQ(dialog.treeView->topLevelItemCount(), 1);
    QTreeWidgetItem* top = dialog.treeView->topLevelItem(0);
    EXPECT_EQ(top->text(0), "./");
    std::set<std::string> folders, filesInSrc;
    for (int i = 0; i < top->childCount(); ++i)
        folders.insert(top->child(i)->text(0).toStdString());
    EXPECT_EQ(folders, (std::set<std::string>{"lib/", "src/"}));
    // If no src/ item of this type exists the loop checks nothing, and the count of ten after it
    // fails instead.
    for (int i = 0; i < top->childCount(); ++i)
        if (auto* d = dynamic_cast<SrcDirListViewItem*>(top->child(i)); d && d->text(0) == "src/") {
            EXPECT_EQ(d->GetToolTipText(), "Directory: ./src/");
            for (int k = 0; k < d->childCount(); ++k)
                filesInSrc.insert(d->child(k)->text(0).toStdString());
        }
    EXPECT_EQ(filesInSrc.size(), 10u); // m0.c .. m8.c and the header
    EXPECT_EQ(filesInSrc.count("twice.h"), 1u);
}

TEST_F(SourceDialogsTest, MovedSourcesAreIgnoredUntilAPathRuleFindsThem)
{
    const std::string image = Build();
    // The sources move away after the build.
    ASSERT_TRUE(QDir().rename(QString::fromStdString(dir.Path() + "/build/src"), QString::fromStdString(dir.Path() + "/moved")));
    // Loaded only after the move, so the lookup of the src/ files finds nothing at the place where
    // they were built.
    Load(image);
    SrcFileManagerDlg dialog(nullptr);
    dialog.SetDebugEngine(view);
    dialog.show();
    Filter(dialog, "m3.c");
    ASSERT_EQ(dialog.listView->topLevelItemCount(), 1);
    auto* row = dynamic_cast<SrcFileListViewItem*>(dialog.listView->topLevelItem(0));
    EXPECT_TRUE(row->text(2).isEmpty());
    // The flag is set on the file itself and the same row shows it at once, without a new filter
    // run. Only column 1 turns red; column 0 keeps the colour passed in.
    row->File()->isIgnored = true;
    EXPECT_EQ(row->text(2), "< ignored >");
    EXPECT_EQ(row->GetItemColor(1, Qt::black), QColor(Qt::red));
    EXPECT_EQ(row->GetItemColor(0, Qt::black), QColor(Qt::black));
    // Taken back so that the rule below is tried on a file that is not ignored.
    row->File()->isIgnored = false;

    // The rule entered in the source paths dialog: the build's src/ is now moved/.
    const QString from = "./src/"; // as the tree of debug folders offers it
    const QString to = QString::fromStdString(dir.Path() + "/moved");
    QStringList tree;
    // The slot returns once the body has accepted the dialog, so the new rule can be checked right
    // after this call.
    WithModal([&] { dialog.SlotEditSourcePaths(); }, [&](QDialog* d) {
        auto* paths = qobject_cast<SourcePathsDlg*>(d);
        ASSERT_NE(paths, nullptr);
        // The debug folders are offered as a tree.
        EXPECT_GE(paths->treeView->topLevelItemCount(), 1);
        paths->debugPathEdit->setText(from);
        paths->actualPathEdit->setText(to);
        paths->SlotAdd();
        paths->accept();
    });
    SrcFileManager* files = engine->srcFileManager;
    ASSERT_EQ(files->GetReplacements().size(), 1u);
    // The path was entered without a final slash and gains one, because the debug side "./src/"
    // ends in one.
    EXPECT_EQ(files->GetReplacements()[0], std::make_pair(from, to + "/")); // normal form
    Filter(dialog, "*.c");
    Filter(dialog, "m3.c");
    ASSERT_EQ(dialog.listView->topLevelItemCount(), 1);
    // The rule replaces the folder part: src/m3.c, taken as ./src/m3.c, loses "./src/" and gains
    // the moved/ folder. The row is fetched anew, since filtering fills the list again.
    EXPECT_EQ(dialog.listView->topLevelItem(0)->text(2), to + "/m3.c");

    // Kept in a session block and read back into another engine.
    QString block;
    QTextStream out(&block);
    ASSERT_TRUE(files->WriteSourcePaths(out, 0));
    // The stream buffers its output, so block may be incomplete until it is flushed.
    out.flush();
    cfg_block* root = cfg_parse_string(block.toUtf8().constData(), nullptr);
    ASSERT_NE(root, nullptr) << block.toStdString();
    // This engine loads the same image but was never given the rule, so a path found below can
    // come only from the session block.
    DebugEngine other(nullptr, "top.other");
    dwarf_test::LoadDebugInfo(other, image);
    other.srcFileManager->LoadFromApplication();
    ASSERT_TRUE(other.srcFileManager->ReadSourcePaths(cfg_first_block(root)));
    // Freed before the comparisons, so the rules read back have to stand without the parsed block.
    cfg_free(root);
    EXPECT_EQ(other.srcFileManager->GetReplacements(), files->GetReplacements());
    SrcFileInfo* moved = other.srcFileManager->GetSrcFileInfoByDebugName("src/m3.c");
    ASSERT_NE(moved, nullptr);
    // The lookup by debug name is followed by an explicit resolve, which applies the rules just
    // read to fill actualPathname.
    other.srcFileManager->ResolveActualPath(moved);
    EXPECT_EQ(moved->actualPathname, to + "/m3.c");
}

TEST_F(SourceDialogsTest, SourcePathEntriesTakeTheirNormalForm)
{
    // The debug side decides the form of the actual side. With a final slash, "E:/copy/src" gains
    // one; without it, "E:/copy/src//" loses both. " . " is trimmed and becomes "./", so its
    // actual path gains a slash too.
    const struct {
        const char *debug, *actual, *wantDebug, *wantActual;
    } cases[] = {
        {"C:/proj/src/", "E:/copy/src", "C:/proj/src/", "E:/copy/src/"},
        {"C:/proj/src", "E:/copy/src//", "C:/proj/src", "E:/copy/src"},
        {" . ", "E:/src", "./", "E:/src/"},
        {"/a/", "/b/", "/a/", "/b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(NormalSourcePathReplacement(c.debug, c.actual), std::make_pair(QString(c.wantDebug), QString(c.wantActual)));
    }
    // Entered in the dialog: empty fields are refused, an entry goes above the selected one,
    // identical pairs collapse on OK and Cancel keeps what the dialog was given.
    QMap<QString, int32_t> tree{{"/", 0}, {"/src/", 1}, {"./", 0}, {"./src/", 1}};
    SourcePathsDlg paths({{"/x/", "/y/"}, {"/p", "/q"}}, &tree, nullptr, false);
    // The refused entry must add no row: the two given pairs and the one valid entry make the
    // three rows counted below.
    paths.debugPathEdit->setText("");
    paths.actualPathEdit->setText("/z");
    paths.SlotAdd();
    EXPECT_EQ(paths.errLabel->text(), "ERROR: debug path cannot be empty");
    // With /p selected at index 1, the new entry takes index 1 and /p moves down to index 2, which
    // the copy further on relies on.
    paths.listView->topLevelItem(1)->setSelected(true);
    paths.debugPathEdit->setText("/m/");
    paths.actualPathEdit->setText("/n");
    paths.SlotAdd();
    EXPECT_TRUE(paths.errLabel->text().isEmpty());
    ASSERT_EQ(paths.listView->topLevelItemCount(), 3);
    EXPECT_EQ(paths.listView->topLevelItem(1)->text(0), "/m/");
    EXPECT_EQ(paths.listView->topLevelItem(1)->text(1), "/n/");
    // Typing forward completes from the tree.
    paths.listView->clearSelection();
    // Emptied first, so that "./s" counts as text growing rather than as a deletion.
    paths.debugPathEdit->setText("");
    paths.debugPathEdit->setText("./s");
    EXPECT_EQ(paths.debugPathEdit->text(), "./src/");
    // The three typed characters stay unselected and the completed "rc/" is selected, so further
    // typing replaces it.
    EXPECT_EQ(paths.debugPathEdit->selectedText(), "rc/");
    // The copy is placed after /p and differs from it only in spelling: "/q//" becomes "/q" in
    // normal form. The four rows therefore give three pairs on OK.
    auto* copy = new ListViewItemExt(paths.listView, paths.listView->topLevelItem(2));
    copy->setText(0, "/p");
    copy->setText(1, "/q//");
    paths.accept();
    ASSERT_EQ(paths.List().size(), 3u);
    EXPECT_EQ(paths.List()[2], std::make_pair(QString("/p"), QString("/q")));
    SourcePathsDlg cancelled({{"/x/", "/y/"}}, &tree, nullptr, false);
    // The rows are gone from the list, yet List() still holds the one given pair, because reject()
    // does not take over what the rows show.
    cancelled.listView->clear();
    cancelled.reject();
    EXPECT_EQ(cancelled.List().size(), 1u);
}

TEST_F(SourceDialogsTest, ModulesAreTheCompileUnitsAndLoadWhenChosen)
{
    const std::string image = Build();
    Load(image);
    // readelf's units, by name.
    std::set<std::string> readelf;
    // Eight lines after each unit's tag are enough to include its name. The pattern takes the last
    // word of the line, which skips a note such as an indirect string's offset, and only the file
    // name is kept since folders may be written differently.
    std::istringstream in(debugger_test::Run("readelf --debug-dump=info '" + image + "' | grep -A8 DW_TAG_compile_unit"));
    std::string line;
    const std::regex name(".*DW_AT_name\\s*:.*?(\\S+)$");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, name))
            readelf.insert(QFileInfo(QString::fromStdString(m[1])).fileName().toStdString());
    ASSERT_EQ(readelf.size(), 10u);
    auto& units = engine->GetDebugInfo()->dwarfInfo->root.children;
    ASSERT_EQ(units.size(), 10u);
    // Counted afresh on each call, because lookups and the dialog load units as the test goes on.
    auto loadedCount = [&] {
        int n = 0;
        for (const auto& u : units)
            n += LoadModuleDlg::IsLoaded(u.get()) ? 1 : 0;
        return n;
    };
    // Three loaded already, by a lookup.
    ASSERT_LE(loadedCount(), 3);
    // GetChildren() makes a unit load its contents. The count is taken again for each unit, so
    // loading stops at exactly three, whichever units were loaded before.
    for (const auto& u : units)
        if (loadedCount() < 3 && !LoadModuleDlg::IsLoaded(u.get()))
            u->GetChildren();
    ASSERT_EQ(loadedCount(), 3);
    LoadModuleDlg dialog(view, nullptr);
    QTreeWidget* list = dialog.modulesListView;
    ASSERT_EQ(list->topLevelItemCount(), 10);
    std::set<std::string> shown;
    int checked = 0;
    QTreeWidgetItem* pending = nullptr;
    for (int i = 0; i < 10; ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        shown.insert(QFileInfo(row->text(0)).fileName().toStdString());
        const bool loaded = row->checkState(0) == Qt::Checked;
        checked += loaded ? 1 : 0;
        // A loaded unit's row is checked and disabled, as it cannot be unloaded here; the other
        // rows are unchecked and enabled.
        EXPECT_EQ(loaded, !(row->flags() & Qt::ItemIsEnabled));
        if (!loaded && !pending)
            pending = row;
        if (i > 0) {
            // Strictly less, so this proves both that the rows are sorted and that no name occurs
            // twice.
            EXPECT_LT(list->topLevelItem(i - 1)->text(0).toStdString(), row->text(0).toStdString());
        }
    }
    EXPECT_EQ(shown, readelf);
    EXPECT_EQ(checked, 3);
    ASSERT_NE(pending, nullptr);
    // The name is copied because SlotApply fills the rows again, after which pending may point to
    // a deleted item.
    const QString chosen = pending->text(0);
    pending->setCheckState(0, Qt::Checked);
    dialog.SlotApply();
    EXPECT_EQ(loadedCount(), 4);
    // The count alone would also pass if another unit had been loaded, so the chosen one is looked
    // up by name.
    for (const auto& u : units)
        if (QString::fromLatin1(u->GetName()) == chosen) {
            EXPECT_TRUE(LoadModuleDlg::IsLoaded(u.get()));
        }
    // The rows were filled again: four checked, and Cancel now loads nothing more.
    int now = 0;
    for (int i = 0; i < 10; ++i)
        now += list->topLevelItem(i)->checkState(0) == Qt::Checked ? 1 : 0;
    EXPECT_EQ(now, 4);
    // Cancelling with four boxes checked must leave the count at four.
    dialog.SlotCancel();
    EXPECT_EQ(loadedCount(), 4);
    // A new dialog starts from the four loaded units, and SlotLoadAll has to load the other six
    // without a box being checked.
    LoadModuleDlg all(view, nullptr);
    all.SlotLoadAll();
    EXPECT_EQ(loadedCount(), 10);
}

} // namespace

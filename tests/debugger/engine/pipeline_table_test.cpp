// The pipeline views over a test core with pipeline stages: the default grid of stage windows,
// the stage fields against the core's own registers, pipeline layout files saved, loaded and
// saved again, layouts of a longer pipeline on a shorter one, hostile layout files, a full disk
// (a file size limit) while saving, drops of stage windows, breakpoints on stage fields and the
// overview list.
#include "GUI/utils/best_signal_receiver.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/pipeline_detail_list_view.h"
#include "ZumoTools/Vistrel/GUI/pipeline_list_view.h"
#include "ZumoTools/Vistrel/GUI/pipeline_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/pipeline_table.h"
#include "ZumoTools/Vistrel/GUI/pipeline_window.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "tests/debugger/connection/remote_session.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/resource.h>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Reads in binary, so that comparisons are byte for byte. A file that can't be opened gives an
// empty string and no error, so a test that compares two files has to check that one of them has
// content.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The keys of the messages shown while it lives.
class MessageKeys
{
public:
    MessageKeys()
    {
        // The slot captures this object, so the connection has to end with it. The destructor sees
        // to that.
        connection = QObject::connect(MsgProxy::Instance(), &MsgProxy::SignalMsg,
                                      [this](const MsgBox::Msg& m) { keys << m.key; texts << m.text; });
    }
    ~MessageKeys() { QObject::disconnect(connection); }
    QStringList keys, texts;

private:
    QMetaObject::Connection connection;
};

// A test core with a pipeline, bound to an engine of its own.
struct StagedTarget {
    // The core takes its options when it is built, so a lambda called on the spot prepares them
    // inside the initializer list.
    explicit StagedTarget(int stages)
        : core("top.cpu0", nullptr, [stages] {
              kt_test::ZumoTestCore::Options o;
              o.stages = stages;
              return o;
          }())
    {
        // Set before the engine is bound, so that it meets a target which can take register
        // breakpoints. The test of field breakpoints depends on it.
        core.adapter().features().handledBreakpoints |= rezoza::ZUMO_TARGET_FEATURE_BPT_REGISTER;
        // Words the disassembler names, and a pc deep enough that every stage holds one.
        for (uint32_t a = 0; a < 0x100; a += 4) {
            // The low byte is the operation, 4, and the rest is the word's index. At address 0x80
            // the index is 32, the word 0x2004 and its disassembly "op4 32". The bytes are stored
            // lowest first: 04 20 00 00.
            const uint32_t w = 0x04u | ((a / 4) << 8);
            for (int b = 0; b < 4; ++b)
                core.ram[a + static_cast<uint32_t>(b)] = static_cast<uint8_t>(w >> (8 * b));
        }
        core.pc = 0x80;
        core.regs[0] = 0x1234;
        // Comes after pc and register are set, since the stage contents follow from them, and
        // before the engine is bound, so its first look finds a filled pipeline.
        core.updatePipeline();
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&core.adapter());
        view = engine->CreateInterface();
    }
    ~StagedTarget()
    {
        // The engine goes while the core, whose adapter it is bound to, still exists. The view is
        // a plain pointer and is not deleted here.
        engine.reset();
    }
    kt_test::ZumoTestCore core;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
};

class PipelineTableTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        // No box may wait for a user in a test. The messages still reach MessageKeys through the
        // proxy's signal.
        MsgBox::dialogsEnabled = false;
    }
    // A table over a target of that many stages, its default grid built.
    std::unique_ptr<PipelineTable> Table(StagedTarget& t)
    {
        // The second argument is the wanted number of columns. Zero leaves the choice to the
        // table.
        std::unique_ptr<PipelineTable> table(new PipelineTable(0, 0, nullptr, "PipelineTable"));
        table->resize(900, 700);
        table->SetDebugEngine(t.view);
        return table;
    }
    // Flattens the grid row by row into stage numbers that start at 1. An empty cell gives -1,
    // while 0 would be a window that shows no stage.
    static std::vector<int> Stages(const PipelineTable& table)
    {
        std::vector<int> stages;
        for (int r = 0; r < table.rowCount(); ++r)
            for (int c = 0; c < table.columnCount(); ++c) {
                PipelineWindow* w = table.WindowAt(r, c);
                stages.push_back(w ? w->StageIndex() : -1);
            }
        return stages;
    }

    // Declared first, so the application exists before any widget a test body makes and is still
    // there when those are destroyed.
    TestApplication app{true};
    ScratchDir dir;
};

TEST_F(PipelineTableTest, DefaultGridLaysOutOneWindowPerStageRowByRow)
{
    // Without a column count the grid is at most five wide here: 12 stages take 3 rows of 5, with
    // three cells left over, and 3 stages take one row of 3. A given count is kept, so 6 stages in
    // 2 columns take 3 rows.
    const struct {
        int stages, startColumns, rows, columns;
    } cases[] = {{12, 0, 3, 5}, {3, 0, 1, 3}, {6, 2, 3, 2}, {5, 0, 1, 5}, {1, 0, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stages) + " stages, " + std::to_string(c.startColumns) + " columns");
        StagedTarget target(c.stages);
        ASSERT_EQ(target.engine->stages.size(), static_cast<size_t>(c.stages));
        std::unique_ptr<PipelineTable> table(new PipelineTable(0, c.startColumns, nullptr, "PipelineTable"));
        table->SetDebugEngine(target.view);
        EXPECT_EQ(table->rowCount(), c.rows);
        EXPECT_EQ(table->columnCount(), c.columns);
        std::vector<int> expected;
        // For 12 stages in 15 cells this gives 1 to 12 and then three times -1.
        for (int i = 1; i <= c.rows * c.columns; ++i)
            expected.push_back(i <= c.stages ? i : -1);
        EXPECT_EQ(Stages(*table), expected);
        for (int r = 0; r < table->rowCount(); ++r)
            for (int k = 0; k < table->columnCount(); ++k)
                if (PipelineWindow* w = table->WindowAt(r, k)) {
                    EXPECT_EQ(w->objectName(), "PipelineWindow");
                    // The window counts stages from 1 and the core from 0, hence the minus one.
                    EXPECT_EQ(w->GetStageName().toStdString(), kt_test::ZumoTestCore::StageName(w->StageIndex() - 1));
                    // One entry more than there are stages: the first, empty one stands for no
                    // stage.
                    EXPECT_EQ(w->StageSelector()->count(), c.stages + 1);
                    EXPECT_TRUE(w->StageSelector()->itemText(0).isEmpty());
                }
        // Again: the same shape, new windows.
        PipelineWindow* before = table->WindowAt(0, 0);
        // The guarded pointer turns null when its window is deleted. Comparing addresses would not
        // do, as a new window may get the address of the old one.
        QPointer<PipelineWindow> watch(before);
        table->SlotShowAllStages();
        EXPECT_EQ(table->rowCount(), c.rows);
        EXPECT_EQ(table->columnCount(), c.columns);
        EXPECT_EQ(Stages(*table), expected);
        // No event loop runs in the test, so deletions put off until later have to be delivered by
        // hand. Without this line the old window could still exist at the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watch.isNull());
    }
}

TEST_F(PipelineTableTest, StageFieldsShowTheCoresPipelineRegisters)
{
    StagedTarget target(4);
    std::unique_ptr<PipelineTable> table = Table(target);
    ASSERT_EQ(table->columnCount(), 4);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(kt_test::ZumoTestCore::StageName(k));
        PipelineDetailListView* list = table->WindowAt(0, k)->DetailList();
        const kt_test::ZumoTestCore::StageState& s = target.core.stages[k];
        std::vector<std::string> names, values;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            names.push_back(list->topLevelItem(i)->text(0).toStdString());
            values.push_back(list->topLevelItem(i)->text(1).toStdString());
        }
        char pc[32], opcode[32], result[32];
        // PC and result are 16 upper-case hex digits and the opcode is 8, zeros in front included.
        std::snprintf(pc, sizeof pc, "%016llX", static_cast<unsigned long long>(s.pc));
        std::snprintf(opcode, sizeof opcode, "%08llX", static_cast<unsigned long long>(s.opcode));
        std::snprintf(result, sizeof result, "%016llX", static_cast<unsigned long long>(s.result));
        if (k < 3) {
            // PC and opcode from the stage's group, result from its latch group.
            ASSERT_EQ(names, (std::vector<std::string>{"PC", "opcode", "result"}));
            // The digits are looked for inside the cell text, so whatever else the format puts
            // around them does not matter.
            EXPECT_NE(values[0].find(pc), std::string::npos) << values[0] << " " << pc;
            EXPECT_NE(values[1].find(opcode), std::string::npos) << values[1] << " " << opcode;
            EXPECT_NE(values[2].find(result), std::string::npos) << values[2] << " " << result;
        } else {
            // The last stage has no fields: its address, the word there and its disassembly.
            ASSERT_EQ(names, (std::vector<std::string>{"PC", "opcode", "disassembly"}));
            EXPECT_NE(values[0].find(pc), std::string::npos) << values[0];
            char word[16], text[32];
            // The last stage's word is read from memory at the stage's address. It is in lower
            // case and compared whole, unlike the opcode fields above.
            std::snprintf(word, sizeof word, "%08x", target.core.word(s.pc));
            // Takes the word apart the way the constructor of StagedTarget put it together: the
            // low byte is the operation, the upper bits the operand. 0x2004 reads "op4 32".
            std::snprintf(text, sizeof text, "op%u %u", target.core.word(s.pc) & 0xFF, target.core.word(s.pc) >> 8);
            EXPECT_EQ(values[1], word);
            EXPECT_EQ(values[2], text);
        }
        EXPECT_GE(table->WindowAt(0, k)->PreferredHeight(), 100);
    }
    // The field-less stage's address register became its only field, once.
    StageInfo* last = target.engine->stages[3];
    EXPECT_EQ(last->fields.size(), 1u);
    // Building the grid again visits the same stage object. The address field must not be added a
    // second time, and the list keeps its three rows, of which opcode and disassembly are no
    // fields.
    table->SlotShowAllStages();
    EXPECT_EQ(last->fields.size(), 1u);
    EXPECT_EQ(table->WindowAt(0, 3)->DetailList()->topLevelItemCount(), 3);
}

TEST_F(PipelineTableTest, ALayoutSavedLoadedAndSavedAgainIsTheSameFile)
{
    StagedTarget target(12);
    std::unique_ptr<PipelineTable> table = Table(target);
    // Changes a layout keeps: a wider column, a hidden field, a format, a closed and a moved window.
    table->setColumnWidth(1, 222);
    PipelineDetailListView* list = table->WindowAt(0, 1)->DetailList();
    // Keyed by the field's name. Hiding the opcode hides row 1 of the list, which is checked again
    // after loading.
    std::map<QString, bool> shown = {{"PC", true}, {"opcode", false}, {"result", true}};
    list->SetFieldVisibility(shown);
    // Nothing below looks at the format by itself. It is covered by the comparison of the two
    // files at the end.
    dynamic_cast<ViewItem*>(list->topLevelItem(2))->SetFormat(10);
    // Taken before the window is closed, because its cell is empty afterwards. Cell 1, 0 of a grid
    // five wide holds stage 1 * 5 + 0 + 1 = 6.
    const QString moved = table->WindowAt(1, 0)->DragText();
    table->SlotChildWindowClosing(table->WindowAt(1, 0));
    // Twelve windows end at cell 2, 1, so cell 2, 4 is free to take the drop.
    ASSERT_NE(table->DropText(moved, 2, 4), nullptr);
    EXPECT_EQ(table->WindowAt(2, 4)->StageIndex(), 6);
    EXPECT_EQ(table->WindowAt(1, 0), nullptr);
    table->setRowHeight(2, 180);

    // The ending is added when the name lacks it, and the path really written comes back. That is
    // the one to load from. A name that has the ending inside it, as the .bak further down, is
    // kept as it is.
    const QString first = table->SaveLayoutFile(QString::fromStdString(dir.Path() + "/pipe1"));
    ASSERT_EQ(first.toStdString(), dir.Path() + "/pipe1.pipe_layout");
    const std::string saved = ReadFile(first.toStdString());
    // Besides fixing the head of the file, this keeps the final comparison from passing on two
    // empty strings.
    EXPECT_EQ(saved.rfind("Layout \"PipelineTable\"\n(\n    PipelineTable \"Pipeline Table\"\n    (\n", 0), 0u) << saved;

    // Loaded into another table on the same target, then saved again.
    std::unique_ptr<PipelineTable> other = Table(target);
    // This table starts with the default grid, where stage 6 sits in cell 1, 0. The layout has to
    // clear that cell as well as fill cell 2, 4.
    ASSERT_TRUE(other->LoadLayoutFile(first));
    EXPECT_TRUE(other->LastReport().isEmpty()) << other->LastReport().toStdString();
    EXPECT_EQ(other->columnWidth(1), 222);
    EXPECT_EQ(other->rowHeight(2), 180);
    EXPECT_EQ(Stages(*other), Stages(*table));
    EXPECT_TRUE(other->WindowAt(0, 1)->DetailList()->topLevelItem(1)->isHidden());
    const QString second = other->SaveLayoutFile(QString::fromStdString(dir.Path() + "/pipe2.pipe_layout.bak"));
    ASSERT_EQ(second.toStdString(), dir.Path() + "/pipe2.pipe_layout.bak");
    EXPECT_EQ(ReadFile(second.toStdString()), saved);
}

TEST_F(PipelineTableTest, StagesALayoutNamesBeyondTheTargetAreReported)
{
    // Declared outside the block, since the path is all that is carried from the longer pipeline
    // to the shorter one. The first target is gone before the second, which has the same instance
    // name, is made.
    std::string path;
    {
        StagedTarget ten(10);
        std::unique_ptr<PipelineTable> table = Table(ten);
        path = table->SaveLayoutFile(QString::fromStdString(dir.Path() + "/ten")).toStdString();
        ASSERT_FALSE(path.empty());
    }
    StagedTarget eight(8);
    std::unique_ptr<PipelineTable> table = Table(eight);
    // Loading counts as a success even if parts don't fit. What was left out is found in
    // LastReport, one line for each stage: missing fields follow a stage's name, and missing
    // stages are named after the word "Stage".
    ASSERT_TRUE(table->LoadLayoutFile(QString::fromStdString(path)));
    // Ten windows in 5 x 2 cells saved; stages 9 and 10 stay out.
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->columnCount(), 5);
    // The saved shape is kept, so the cells of stages 9 and 10 stay empty and nothing moves up.
    EXPECT_EQ(Stages(*table), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, -1, -1}));
    // The eighth stage is the last one here and has no fields: its latch is no row of it.
    EXPECT_EQ(table->LastReport().toStdString(),
              std::string(kt_test::ZumoTestCore::StageName(7)) + ": result, \nStage " +
                  kt_test::ZumoTestCore::StageName(8) + "\nStage " + kt_test::ZumoTestCore::StageName(9) + "\n");
}

TEST_F(PipelineTableTest, HostileLayoutFilesGiveTheirMessagesAndLoseNothing)
{
    StagedTarget target(3);
    // One table cell as it stands in a layout file, with its row and column left open. The window
    // inside shows stage 1.
    const char* window = "PipelineTableItem \"Pipeline Table Item\" ( rowNo = %d; colNo = %d; "
                         "PipelineWindow \"Pipeline Detail Window\" ( current_stage = 1; "
                         "Stage \"IF\" ( header = \"0\"; ); ); );";
    // Puts numbers into the template. The buffer is well above the template's length, so nothing
    // is cut off.
    auto cell = [window](int r, int c) {
        char text[512];
        std::snprintf(text, sizeof text, window, r, c);
        return std::string(text);
    };
    // Two kinds of cases: files that are refused as a whole, which leave the grid unchanged, and
    // files that load with their bad parts dropped and reported. A count out of range becomes 0
    // and is not cut to the limit, so 2000000000 rows by 2 columns gives a grid of 0 by 2.
    const struct {
        const char* name;
        std::string text;
        const char* key;   // the message, or empty
        bool loads;
        int rows, columns; // the grid afterwards (-1: unchanged)
        // Compared for the files that load. For refused ones the entry is not used.
        const char* report;
    } cases[] = {
        {"missing", "", "9001", false, -1, -1, ""},
        {"other block", "Session \"PipelineTable\" ( );", "9002", false, -1, -1, ""},
        {"other label", "Layout \"Session\" ( );", "9004", false, -1, -1, ""},
        {"no label", "Layout ( );", "9004", false, -1, -1, ""},
        {"not structured text", "Layout \"PipelineTable\" ( numberOfRows = ", "", false, -1, -1, ""},
        {"huge row count", "Layout \"PipelineTable\" ( PipelineTable \"Pipeline Table\" ( numberOfColumns = 2; "
                           "numberOfRows = 2000000000; ); );",
         "", true, 0, 2, "numberOfRows 2000000000 out of range 0 to 1000\n"},
        {"negative column count", "Layout \"PipelineTable\" ( PipelineTable \"Pipeline Table\" ( numberOfColumns = -3; "
                                  "numberOfRows = 1; ); );",
         "", true, 1, 0, "numberOfColumns -3 out of range 0 to 1000\n"},
        {"column outside", "Layout \"PipelineTable\" ( PipelineTable \"Pipeline Table\" ( numberOfColumns = 2; "
                           "numberOfRows = 1; column = 7, width = 50; row = -1, height = 5; ); );",
         "", true, 1, 2, "column 7 outside the table\nrow -1 outside the table\n"},
        {"cell outside", "Layout \"PipelineTable\" ( PipelineTable \"Pipeline Table\" ( numberOfColumns = 2; "
                         "numberOfRows = 1; " + cell(0, 0) + cell(5, 1) + cell(0, -1) + " ); );",
         "", true, 1, 2, "Cell 5, 1 outside the table\nCell 0, -1 outside the table\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each case, so the shape left by one file can't pass for the result of
        // the next.
        std::unique_ptr<PipelineTable> table = Table(target);
        const std::vector<int> before = Stages(*table);
        const std::string path = dir.Path() + "/hostile.pipe_layout";
        // The cases share one file name. Removing it first keeps the case of the missing file
        // independent of its place in the list.
        std::remove(path.c_str());
        if (c.key != std::string("9001"))
            dir.File("hostile.pipe_layout", c.text);
        // Made after the table, so that the messages it holds come from loading alone.
        MessageKeys shown;
        EXPECT_EQ(table->LoadLayoutFile(QString::fromStdString(path)), c.loads);
        // Joining the keys checks their number too: no message gives an empty string, and a second
        // one would show after a comma. Text that can't be parsed is refused without any key here.
        EXPECT_EQ(shown.keys.join(",").toStdString(), c.key);
        if (c.rows < 0) {
            // The default grid of three stages has to be as it was, windows included.
            EXPECT_EQ(Stages(*table), before);
        } else {
            EXPECT_EQ(table->rowCount(), c.rows);
            EXPECT_EQ(table->columnCount(), c.columns);
            EXPECT_EQ(table->LastReport().toStdString(), c.report);
        }
    }
    // The message texts as the user reads them.
    std::unique_ptr<PipelineTable> table = Table(target);
    MessageKeys shown;
    table->LoadLayoutFile("/nonexistent/x.pipe_layout");
    ASSERT_EQ(shown.texts.size(), 1);
    EXPECT_EQ(shown.texts[0].toStdString(), "Cannot open layout file '/nonexistent/x.pipe_layout':\nfile not found");
}

TEST_F(PipelineTableTest, AFullDiskKeepsTheOldLayoutWholeAndSays9003)
{
    StagedTarget target(12);
    std::unique_ptr<PipelineTable> table = Table(target);
    const QString path = table->SaveLayoutFile(QString::fromStdString(dir.Path() + "/kept"));
    ASSERT_FALSE(path.isEmpty());
    const std::string old = ReadFile(path.toStdString());
    // The old file must be well over the limit of 512 bytes set below. A new one of about that
    // size then can't be written whole, and the save has to fail.
    ASSERT_GT(old.size(), 1000u);
    table->setColumnWidth(0, 321); // the next file would differ
    // A file size limit of 512 bytes: writes beyond it fail as on a full disk.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a file grows past the limit. Ignored, it lets
    // the write fail with an error that the save can see. It is therefore set before the limit.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Just the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again without special rights.
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    MessageKeys shown;
    // The limit holds for the whole process, the test's own output to files included. For that
    // reason nothing is checked until it is lifted.
    const QString result = table->SaveLayoutFile(path);
    // The limit is lifted before the signal gets its old handling back. The other way round, a
    // write in between could end the process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    // An empty path is how the save tells its caller that it failed.
    EXPECT_TRUE(result.isEmpty());
    EXPECT_EQ(shown.keys.join(",").toStdString(), "9003");
    ASSERT_EQ(shown.texts.size(), 1);
    // The line after the colon gives the cause and is left open, as only the beginning is
    // compared.
    EXPECT_EQ(shown.texts[0].toStdString().rfind("Cannot create layout file '" + path.toStdString() + "':\n", 0), 0u);
    // The failed save may neither shorten nor partly overwrite the file that was there.
    EXPECT_EQ(ReadFile(path.toStdString()), old);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files).join(",").toStdString(), "kept.pipe_layout");
    // And a folder that does not exist.
    MessageKeys again;
    // The first collector is still connected and gets this message too, so a new one is used to
    // count it by itself.
    EXPECT_TRUE(table->SaveLayoutFile(QString::fromStdString(dir.Path() + "/no/such/dir/x")).isEmpty());
    EXPECT_EQ(again.keys.join(",").toStdString(), "9003");
}

TEST_F(PipelineTableTest, GridCommandsAndDrops)
{
    StagedTarget target(3);
    std::unique_ptr<PipelineTable> table = Table(target);
    ASSERT_EQ(table->rowCount(), 1);
    // Clears the current cell. With one set, the row would go next to it and not to the top.
    table->setCurrentCell(-1, -1);
    table->SlotInsertRowAbove(); // no current cell: row 0
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->rowHeight(0), 150);
    // The new row is empty and pushes the three windows down to row 1.
    EXPECT_EQ(Stages(*table), (std::vector<int>{-1, -1, -1, 1, 2, 3}));
    table->setCurrentCell(-1, -1);
    // Again without a current cell, so the new column becomes column 0 and the windows move one to
    // the right: stage 2 goes from cell 1, 1 to cell 1, 2.
    table->SlotInsertColumnRight();
    EXPECT_EQ(table->columnCount(), 4);
    EXPECT_EQ(table->columnWidth(0), 130);
    // A window's drag text moves it to an empty cell; a full cell refuses it.
    PipelineWindow* w = table->WindowAt(1, 2);
    ASSERT_NE(w, nullptr);
    const QString text = w->DragText();
    // Cell 1, 2 is the window's own, and a window already in a cell is enough to refuse the drop.
    EXPECT_EQ(table->DropText(text, 1, 2), nullptr);
    // The drop makes a window in the new cell and leaves the dragged one where it is. Closing the
    // source is a step of its own, as the test of saved layouts does it.
    PipelineWindow* dropped = table->DropText(text, 0, 0);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->StageIndex(), 2);
    EXPECT_EQ(table->currentRow(), 0);
    // A new window in an empty current cell starts without a stage.
    table->setCurrentCell(0, 3);
    table->SlotNewPipelineWindow();
    ASSERT_NE(table->WindowAt(0, 3), nullptr);
    EXPECT_EQ(table->WindowAt(0, 3)->objectName(), "DefaultPipelineWindow");
    // Stage 0 is the empty entry of the selector, which is why the list below has no rows.
    EXPECT_EQ(table->WindowAt(0, 3)->StageIndex(), 0);
    EXPECT_EQ(table->WindowAt(0, 3)->DetailList()->topLevelItemCount(), 0);
    // Removing the row of a window deletes the row's windows.
    table->SlotRemoveRowWithWindow(dropped);
    // Row 0 held the dropped window and the new one, and both went with it. The three that remain
    // are those of the old row 1, stage 2 among them. The pointer to the dropped window must not
    // be used from here on.
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->CountWindows(), 3);
    // Without a table a window carries no drag.
    PipelineWindow alone(1);
    EXPECT_TRUE(alone.DragText().isEmpty());
}

TEST_F(PipelineTableTest, AFieldBreakpointIsShownByTheTableThatHasItsStage)
{
    StagedTarget target(4);
    std::unique_ptr<PipelineTable> table = Table(target);
    PipelineDetailListView* list = table->WindowAt(0, 2)->DetailList();
    QTreeWidgetItem* pc = list->topLevelItem(0);
    list->SlotDoubleClicked(pc, 1); // the value column never toggles
    BreakpointManager* m = target.engine->GetBreakpointManager();
    ASSERT_NE(m, nullptr);
    // Counted from 0: stage 2 is the one in the third cell, and field 0 is its PC.
    const uint32_t pcRegister = kt_test::ZumoTestCore::StageRegister(2, 0);
    EXPECT_TRUE(m->FindRegisterBreakpoints(pcRegister).empty());
    list->SlotDoubleClicked(pc, 0);
    const std::vector<uint32_t> rows = m->FindRegisterBreakpoints(pcRegister);
    ASSERT_EQ(rows.size(), 1u);
    // The breakpoint carries the name of its stage. The register alone would not tell a reader
    // which stage it belongs to.
    EXPECT_EQ(m->GetBreakpoint(rows[0])->PipelineStageName, kt_test::ZumoTestCore::StageName(2));
    // A table in view bids 100 and a hidden one 50, so of several tables with the stage a visible
    // one wins. Each round needs a new receiver, since one that has taken a bid would carry it
    // into the next.
    for (bool visible : {false, true}) {
        table->setVisible(visible);
        BestSignalReceiver receiver;
        table->SlotShowBreakpoint(receiver, rows[0]);
        EXPECT_EQ(receiver.priority, visible ? 100 : 50);
        EXPECT_EQ(receiver.receiver, table.get());
    }
    // A table without that stage does not bid.
    table->SlotChildWindowClosing(table->WindowAt(0, 2));
    // With its window closed the table has no place to show the breakpoint, so the receiver stays
    // null and another view may take it.
    BestSignalReceiver receiver;
    table->SlotShowBreakpoint(receiver, rows[0]);
    EXPECT_EQ(receiver.receiver, nullptr);
}

TEST_F(PipelineTableTest, PropertiesDialogChoosesFieldsCharactersAndHeader)
{
    StagedTarget target(3);
    std::unique_ptr<PipelineTable> table = Table(target);
    PipelineDetailListView* list = table->WindowAt(0, 0)->DetailList();
    PipelineViewPropertiesDlg dialog(list, nullptr, "PipePropDlg", true);
    ASSERT_EQ(dialog.propertiesListView->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.visCharsSpinBox->minimum(), 1);
    EXPECT_EQ(dialog.visCharsSpinBox->maximum(), 99);
    // The dialog starts with the list's present setting, which is 3 for a new list.
    EXPECT_EQ(dialog.visCharsSpinBox->value(), 3);
    // Everything is switched off first, so that the one box checked next, the result's, is the
    // only field left showing.
    dialog.SlotDisableAll();
    dialog.propertiesListView->topLevelItem(2)->setCheckState(0, Qt::Checked);
    dialog.visCharsSpinBox->setValue(6);
    dialog.headerCheckBox->setChecked(true);
    // The dialog's settings reach the list with this call. The checks that follow look at the list
    // and not at the dialog.
    dialog.SlotApply();
    EXPECT_TRUE(list->topLevelItem(0)->isHidden());
    EXPECT_TRUE(list->topLevelItem(1)->isHidden());
    EXPECT_FALSE(list->topLevelItem(2)->isHidden());
    EXPECT_EQ(list->VisibleChars(), 6);
    EXPECT_FALSE(list->HeaderHidden());
    const QFontMetrics fm(list->font());
    // Wide enough for six characters plus 0.6 of one, cut to whole pixels, plus 2. With an X of 10
    // pixels and no kerning that is 60 + 6 + 2 = 68.
    EXPECT_EQ(list->columnWidth(0), fm.horizontalAdvance("XXXXXX") + static_cast<int>(0.6 * fm.horizontalAdvance('X')) + 2);
    dialog.SlotEnableAll();
    // Switching all fields on was not applied, so rejecting the dialog drops it and the PC row
    // stays hidden.
    dialog.reject(); // what was applied stays
    EXPECT_TRUE(list->topLevelItem(0)->isHidden());
}

TEST_F(PipelineTableTest, OverviewListsEveryStage)
{
    StagedTarget target(4);
    PipelineListView overview;
    EXPECT_EQ(overview.headerItem()->text(0), "StageName");
    EXPECT_EQ(overview.headerItem()->text(3), "Disassembly");
    overview.SetDebugEngine(target.view);
    ASSERT_EQ(overview.topLevelItemCount(), 4);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        auto* row = dynamic_cast<PipelineListViewItem*>(overview.topLevelItem(k));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(0).toStdString(), kt_test::ZumoTestCore::StageName(k));
        char pc[32];
        std::snprintf(pc, sizeof pc, "%016llX", static_cast<unsigned long long>(target.core.stages[k].pc));
        EXPECT_NE(row->text(1).toStdString().find(pc), std::string::npos) << row->text(1).toStdString();
        if (k < 3) {
            EXPECT_FALSE(row->text(2).isEmpty());
            EXPECT_TRUE(row->text(3).isEmpty()); // no field named so
            // Two line breaks, so three lines of text.
            EXPECT_EQ(row->GetToolTipText().count('\n'), 2) << row->GetToolTipText().toStdString();
        } else {
            char word[16];
            std::snprintf(word, sizeof word, "%08x", target.core.word(target.core.stages[k].pc));
            EXPECT_EQ(row->text(2).toStdString(), word);
            // Each word that StagedTarget puts into memory has 4 in its low byte, so the operation
            // is the same whatever address the stage holds. The operand is left open.
            EXPECT_EQ(row->text(3).toStdString().rfind("op4 ", 0), 0u);
        }
    }
    // A stage whose content is empty shows its name alone.
    target.core.pc = 0;
    // The core was changed directly, past the engine. Its cached values have to go before the row
    // can show the new state. The overview itself is not told to refresh.
    target.engine->InvalidateTargetCaches();
    auto* second = dynamic_cast<PipelineListViewItem*>(overview.topLevelItem(1));
    EXPECT_TRUE(second->text(1).isEmpty());
    EXPECT_EQ(second->GetToolTipText().toStdString(), kt_test::ZumoTestCore::StageName(1));
    // A target without stages: the titles alone.
    StagedTarget none(0);
    overview.SetDebugEngine(none.view);
    // Binding another engine replaces the rows of the old one and does not add to them.
    EXPECT_EQ(overview.topLevelItemCount(), 0);
    EXPECT_EQ(overview.columnCount(), 4);
}

TEST_F(PipelineTableTest, OverTheConnectionTheGridAndFieldsAreTheServedCoresOwn)
{
    kt_test::ZumoTestCore::Options options;
    options.stages = 12;
    connection_test::RemoteSession session;
    session.connect(true, options);
    kt_test::ZumoTestCore& core = session.rig->core(0);
    // As in StagedTarget: the served core is filled and its stages updated before the engine is
    // bound to the near end of the connection.
    core.pc = 0x60;
    core.regs[0] = 0x77;
    core.updatePipeline();
    std::unique_ptr<DebugEngine> engine(new DebugEngine(nullptr, "top.cpu0"));
    // Set before the target is bound, so the engine knows while binding that it works over a
    // connection.
    engine->connectedToSimulation = true;
    engine->SetZumo(session.target);
    DebugEngineInterface* view = engine->CreateInterface();
    ASSERT_EQ(engine->stages.size(), 12u);
    std::unique_ptr<PipelineTable> table(new PipelineTable(0, 0, nullptr, "PipelineTable"));
    table->SetDebugEngine(view);
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->columnCount(), 5);
    EXPECT_EQ(table->CountWindows(), 12);
    // Stops before the twelfth stage. The last one has no fields, and its third row would be a
    // disassembly and not a result.
    for (int k = 0; k < 11; ++k) {
        SCOPED_TRACE(k);
        // Turns the stage's number, counted from 0, into a cell of the grid five wide: 7 is row 1,
        // column 2.
        PipelineDetailListView* list = table->WindowAt(k / 5, k % 5)->DetailList();
        ASSERT_EQ(list->topLevelItemCount(), 3);
        char pc[32], result[32];
        std::snprintf(pc, sizeof pc, "%016llX", static_cast<unsigned long long>(core.stages[k].pc));
        std::snprintf(result, sizeof result, "%016llX", static_cast<unsigned long long>(core.stages[k].result));
        // The expected digits come from the served core itself, the shown ones through the
        // connection, so the two agree only if the values cross it unchanged.
        EXPECT_NE(list->topLevelItem(0)->text(1).toStdString().find(pc), std::string::npos);
        EXPECT_NE(list->topLevelItem(2)->text(1).toStdString().find(result), std::string::npos);
    }
    // With KT_SCREENSHOT_DIR set, the table's picture is kept there to be looked at.
    const QByteArray pictures = qgetenv("KT_SCREENSHOT_DIR");
    // Without the variable, or with an empty one, the table is not shown and no file is written.
    // The picture plays no part in the result of the test.
    if (!pictures.isEmpty()) {
        table->resize(1100, 560);
        table->show();
        QCoreApplication::processEvents();
        table->grab().save(QString::fromLocal8Bit(pictures) + "/pipeline_table.png");
    }
    // Taken down from the user to the used: the table first, then the engine whose view it shows,
    // and at the end of the scope the session with the target.
    table.reset();
    engine.reset();
}

} // namespace

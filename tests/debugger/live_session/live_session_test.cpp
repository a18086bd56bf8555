// A long session in the main window over our simulator running a program on all four cores of
// the cluster: a breakpoint in core 0's loop hit round after round with the register, local
// variables, watch, call stack, memory, disassembly and source views open, views closed, opened,
// moved and floated between stops, instruction steps, quick run and stop, and the program's end
// with every view open. At each stop the views show the round the program is in (its own
// arithmetic is the oracle for its variables and memory), the pc the core reports, and the GUI's
// memory does not grow with the number of stops. gdb-multiarch's line table and objdump's
// listing of the same image are the oracles of the source and disassembly views. The session's
// size comes from KT_LIVE_STOPS, KT_LIVE_STEPS, KT_LIVE_FLIPS and KT_LIVE_LAUNCHES for long runs
// by hand.
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/call_stack_window.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"
#include "ZumoTools/Vistrel/GUI/memory_space_view.h"
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"
#include "ZumoTools/Vistrel/GUI/variables_window.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/main_window_session.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using debugger_test::ScratchDir;

long VmRssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

uint64_t Mix(uint64_t round, uint64_t core)
{
    const uint64_t value = round * 2654435761UL + core;
    return value ^ (value >> 7);
}

// name -> value column text of the top-level rows of a list.
std::map<QString, QString> Rows(QTreeWidget* list, int nameColumn, int valueColumn)
{
    std::map<QString, QString> rows;
    if (!list)
        return rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows[list->topLevelItem(i)->text(nameColumn)] = list->topLevelItem(i)->text(valueColumn);
    return rows;
}

// The number at the start of a shown value ("0x1f (31)" or "31").
uint64_t Number(const QString& text)
{
    bool ok = false;
    const QString first = text.section(' ', 0, 0);
    uint64_t v = first.startsWith("0x") ? first.mid(2).toULongLong(&ok, 16) : first.toULongLong(&ok, 10);
    return ok ? v : ~0ull;
}

class LiveSessionTest : public debugger_test::MainWindowSessionTest
{
protected:
    static void Settle(DebugEngine* engine)
    {
        QPointer<DebugEngine> watched(engine);
        // A step that a user's breakpoint suspended has stopped, as the window shows it.
        PumpWhile(
            [&] {
                return watched && (watched->highlevelSimIsRunning
                                   || (watched->StateCount() != 0 && !watched->TopState()->suspended));
            },
            3);
        // What the application's own loop deletes between events (finished dock animations).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

uint64_t ReadPc(DebugEngine* engine)
{
    rezoza::ZumoReg_t reg;
    std::memset(static_cast<void*>(&reg), 0, sizeof reg);
    reg.regNumber = engine->features.nPCRegNum;
    uint32_t read = 0;
    engine->zumo->ZumoRegRead(1, &reg, &read, 0);
    uint64_t value = 0;
    std::memcpy(&value, reg.bytes, sizeof value);
    return value;
}

// The image as its tools see it: nm's symbols, objdump's instructions without pseudo-instructions,
// gdb's lines of the instructions ("info line *ADDRESS").
class Image
{
public:
    explicit Image(const std::string& path) : elf(path)
    {
        std::istringstream symbols(debugger_test::Run(std::string(KT_RISCV_NM) + " '" + elf + "'"));
        std::string address, type, name;
        while (symbols >> address >> type >> name)
            symbol[name] = std::stoull(address, nullptr, 16);
        std::istringstream lines(
            debugger_test::Run(std::string(KT_RISCV_OBJDUMP) + " -d -M no-aliases --no-show-raw-insn '" + elf + "'"));
        std::string line;
        static const std::regex row("^\\s*([0-9a-f]+):\\s+(\\S+)\\s*(.*)$");
        while (std::getline(lines, line)) {
            std::smatch m;
            if (std::regex_match(line, m, row))
                mnemonic[std::stoull(m[1], nullptr, 16)] = m[2];
        }
    }
    uint64_t Symbol(const std::string& name) const { return symbol.count(name) ? symbol.at(name) : 0; }
    // gdb's line of each instruction objdump lists, asked in one run; 0 when gdb knows none.
    int Line(uint64_t address)
    {
        if (line.empty()) {
            std::string command = std::string(KT_GDB_MULTIARCH) + " -nx -batch -ex 'file " + elf + "'";
            for (const auto& [at, name] : mnemonic)
                command += " -ex 'echo @" + std::to_string(at) + "\\n' -ex 'info line *" + std::to_string(at) + "'";
            std::istringstream out(debugger_test::Run(command + " 2>&1"));
            static const std::regex lineRe("^Line ([0-9]+) of .* (starts at|is at) address (0x[0-9a-f]+)");
            uint64_t at = 0;
            for (std::string text; std::getline(out, text);) {
                std::smatch m;
                if (text.rfind('@', 0) == 0)
                    at = std::stoull(text.substr(1));
                else if (std::regex_search(text, m, lineRe)) {
                    line[at] = std::stoi(m[1]);
                    if (std::stoull(m[3], nullptr, 16) == at)
                        lineStart.insert(at);
                }
            }
        }
        auto known = line.find(address);
        return known == line.end() ? 0 : known->second;
    }
    bool StartsLine(uint64_t address)
    {
        Line(address);
        return lineStart.count(address) != 0;
    }
    // The address gdb's "break FILE:LINE" of the source line that holds the marker text.
    uint64_t MarkedLine(const std::string& source, const std::string& marker) const
    {
        std::ifstream in(source);
        std::string text;
        for (int n = 1; std::getline(in, text); ++n)
            if (text.find(marker) != std::string::npos) {
                const std::string out = debugger_test::Gdb(
                    KT_GDB_MULTIARCH, elf, "break " + QFileInfo(QString::fromStdString(source)).fileName().toStdString() + ":" + std::to_string(n));
                std::smatch m;
                static const std::regex at("at (0x[0-9a-f]+)");
                return std::regex_search(out, m, at) ? std::stoull(m[1], nullptr, 16) : 0;
            }
        return 0;
    }

    const std::string elf;
    std::map<uint64_t, std::string> mnemonic;

private:
    std::map<std::string, uint64_t> symbol;
    std::map<uint64_t, int> line;
    std::set<uint64_t> lineStart;
};

const char* const kViews[] = {"RegisterWindow", "LocalVariablesWindow", "WatchView", "CallStackWindow",
                              "MemoryWindow", "DisassemblyWindow", "SourceWindow"};
constexpr int kViewCount = sizeof kViews / sizeof *kViews;

class LiveSession
{
public:
    LiveSession(OrielFrame* frame, Image& i) : f(frame), image(i) {}

    // Opens a view (again), with its contents set up as the user set them.
    void Open(const char* type)
    {
        QWidget* w = f->OpenWindow(type);
        if (!w) {
            ADD_FAILURE() << type << " not opened";
            return;
        }
        if (auto* watch = qobject_cast<WatchView*>(w)) {
            std::string text;
            for (const char* e : {"rounds[0]", "table[0]", "table[1]", "round"})
                text += std::string("EvaluatorItem \"Evaluator Item\" ( expression = \"") + e + "\"; );\n";
            watch->InsertText(QString::fromStdString(text), nullptr);
        }
        if (auto* memory = qobject_cast<MemoryWindow*>(w)) {
            memory->AddressEdit()->setText(QString("0x%1").arg(image.Symbol("table"), 0, 16));
            memory->SlotAddressEntered();
        }
    }
    void Reopen(const char* type)
    {
        if (QWidget* v = f->FindNamedWidget(type))
            f->SlotDeleteWidget(v);
        QCoreApplication::processEvents();
        if (f->FindNamedWidget(type))
            ADD_FAILURE() << type << " still open after its close";
        Open(type);
    }
    void Move(const char* type, int where)
    {
        if (QWidget* v = f->FindNamedWidget(type))
            f->MoveWidget(v, where);
        QCoreApplication::processEvents();
    }

    // What the views that follow the pc show against the core's pc and the image's tools; empty
    // when they agree.
    std::string PcViews(uint64_t pc)
    {
        std::ostringstream bad;
        auto* regs = qobject_cast<RegisterWindow*>(f->FindNamedWidget("RegisterWindow"));
        std::map<QString, QString> r =
            Rows(regs ? qobject_cast<QTreeWidget*>(regs->Stack()->currentWidget()) : nullptr, 0, 1);
        if (Number(r["pc"]) != pc)
            bad << " register pc '" << r["pc"].toStdString() << "'";
        if (!image.mnemonic.count(pc))
            bad << " pc not at an instruction objdump lists";
        auto* code = qobject_cast<DisassemblyWindow*>(f->FindNamedWidget("DisassemblyWindow"));
        DisassemblyListItem* row = nullptr;
        if (DisassemblyListView* list = code ? code->View()->List() : nullptr)
            for (int i = 0; i < list->RowCount() && !row; ++i)
                if (list->Row(i)->realAddress == pc)
                    row = list->Row(i);
        if (!row) {
            bad << " no disassembly row at the pc 0x" << std::hex << pc;
            if (code && code->View()->List()->RowCount())
                bad << " rows 0x" << code->View()->List()->Row(0)->realAddress << "..0x"
                    << code->View()->List()->Row(code->View()->List()->RowCount() - 1)->realAddress << std::dec << " "
                    << code->height() << "x" << code->width() << " " << code->isVisible();
        }
        else if (row->text(3).section(' ', 0, 0).toStdString() != image.mnemonic[pc]
                 || row->GetBgColor(3, Qt::white) != QColor(190, 255, 190))
            bad << " disassembly row at the pc '" << row->text(3).toStdString() << "'";
        auto* source = qobject_cast<SourceWindow*>(f->FindNamedWidget("SourceWindow"));
        const int shown = source && source->VisibleView() ? source->VisibleView()->Editor()->CurrentLine() : -1;
        if (const int line = image.Line(pc); line && shown != line)
            bad << " source line " << shown << " gdb " << line;
        // The call stack's innermost level (the rows sort outermost first) is the pc's.
        auto* stack = qobject_cast<CallStackWindow*>(f->FindNamedWidget("CallStackWindow"));
        CallStackListItem* innermost = nullptr;
        for (int i = 0; stack && i < stack->topLevelItemCount(); ++i)
            if (stack->topLevelItem(i)->text(1).trimmed() == "0")
                innermost = dynamic_cast<CallStackListItem*>(stack->topLevelItem(i));
        if (!innermost || innermost->Address() != pc)
            bad << " call stack level 0 '" << (innermost ? innermost->text(3).toStdString() : "none") << "'";
        return bad.str();
    }

    // The views at the stop of a round, against the program's own arithmetic.
    std::string RoundViews(uint64_t round)
    {
        std::ostringstream bad;
        std::map<QString, QString> l = Rows(qobject_cast<VariablesWindow*>(f->FindNamedWidget("LocalVariablesWindow")), 0, 2);
        std::map<QString, QString> w = Rows(qobject_cast<WatchView*>(f->FindNamedWidget("WatchView")), 0, 1);
        // The table's slot k holds the value of the last round up to this one that had k = round % 8,
        // 0 before the first; rounds[0] the round before this one.
        auto slot = [round](uint64_t k) { return round < k ? 0 : Mix((round - k) / 8 * 8 + k, 0); };
        if (Number(l["round"]) != round)
            bad << " locals round '" << l["round"].toStdString() << "'";
        if (Number(l["last"]) != Mix(round, 0))
            bad << " locals last '" << l["last"].toStdString() << "'";
        if (Number(w["round"]) != round)
            bad << " watch round '" << w["round"].toStdString() << "'";
        if (Number(w["rounds[0]"]) != (round ? round - 1 : 0))
            bad << " watch rounds[0] '" << w["rounds[0]"].toStdString() << "'";
        if (Number(w["table[0]"]) != slot(0))
            bad << " watch table[0] '" << w["table[0]"].toStdString() << "'";
        if (Number(w["table[1]"]) != slot(1))
            bad << " watch table[1] '" << w["table[1]"].toStdString() << "'";
        // The memory window shows the table's first bytes as the core has them.
        auto* memory = qobject_cast<MemoryWindow*>(f->FindNamedWidget("MemoryWindow"));
        MemoryTableView* table = memory && memory->ShownPage() && memory->ShownPage()->ShownPage()
                                     ? memory->ShownPage()->ShownPage()->Table()
                                     : nullptr;
        std::vector<uint8_t> shown;
        for (int r = 0; table && shown.size() < 16 && r < table->rowCount(); ++r)
            for (int c = 0; shown.size() < 16 && c < table->columnCount(); ++c)
                if (MemoryViewItem* cell = table->Cell(r, c); cell && cell->Data() && cell->Address() == table->TopAddress() + shown.size())
                    shown.insert(shown.end(), cell->Data(), cell->Data() + cell->ByteCount());
        // As many of the bytes as the window is large enough to show.
        const uint64_t want[2] = {slot(0), slot(1)};
        if (!table || table->TopAddress() != image.Symbol("table") || shown.empty()
            || std::memcmp(shown.data(), want, shown.size()) != 0)
            bad << " memory at the table " << (table ? table->TopAddress() : 0) << " " << shown.size() << " bytes"
                << " rows " << (table ? table->rowCount() : 0) << " cols " << (table ? table->columnCount() : 0)
                << " size " << (memory ? memory->height() : 0) << "x" << (memory ? memory->width() : 0);
        return bad.str();
    }

    OrielFrame* f;
    Image& image;
};

class ViewCheck
{
public:
    // Counts the stops whose views disagree, the first few reported.
    void operator()(const std::string& where, const std::string& bad)
    {
        if (!bad.empty() && ++wrong <= 100)
            ADD_FAILURE() << where << ":" << bad;
    }
    int wrong = 0;
};

TEST_F(LiveSessionTest, ManyStopsWithTheViewsOpen)
{
    const QByteArray given = qgetenv("KT_LIVE_ELF");
    Image image(given.isEmpty() ? std::string(KT_LIVE_PROGRAM)
                                : QFileInfo(QString::fromLocal8Bit(given)).absoluteFilePath().toStdString());
    const uint64_t breakAt = image.MarkedLine(KT_LIVE_SOURCE, "// the stop of each round");
    ASSERT_NE(breakAt, 0u);
    ASSERT_NE(image.Symbol("table"), 0u);
    const int stops = EnvInt("KT_LIVE_STOPS", 28);

    auto* f = new OrielFrame;
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    f->resize(1400, 1000);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f, kt_test::ProgramBoundLeftMs()));
    bool dialogSeen = false, targetsSeen = false;
    Launch(f, image.elf, dialogSeen, targetsSeen, true);
    ASSERT_TRUE(dialogSeen && targetsSeen);
    DebugEngineInterface* view = f->GetDebugEngineInterface();
    ASSERT_TRUE(view);
    DebugEngine* engine = view->Engine();
    ASSERT_TRUE(engine);
    Settle(engine);
    ASSERT_TRUE(engine->applicationLoaded);
    QPointer<DebugEngine> alive(engine);
    uint32_t bpRow = engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), breakAt, false));
    LiveSession session(f, image);
    for (const char* type : kViews)
        session.Open(type);
    ViewCheck check;

    // Round after round at the breakpoint, views closed and opened again, moved and floated.
    // Round after round at the breakpoint, one view closed and opened again and another moved
    // or floated at each stop. The shuffle repeats every kPeriod stops, and so does the main
    // window's tree of objects: the same objects of each class at the same stop of every period.
    constexpr int kPeriod = 2 * kViewCount;
    std::map<std::string, std::map<std::string, int>> firstTrees;
    auto rounds = [&](int count, const char* phase) {
        std::map<std::string, int>& firstTree = firstTrees[phase];
        for (int i = 0; i < count && alive && kt_test::WithinProgramBound(); ++i) {
            f->findChild<QAction*>("actionControlRun")->trigger();
            Settle(engine);
            const uint64_t pc = ReadPc(engine);
            const std::string where = std::string(phase) + " stop " + std::to_string(i);
            check(where, (pc == breakAt ? "" : " pc elsewhere") + session.PcViews(pc) + session.RoundViews(i));
            session.Reopen(kViews[i % kViewCount]);
            session.Move(kViews[(i + 3) % kViewCount], i % 2 ? DockFloat : DockLeft);
            if (i % kPeriod == kPeriod - 1) {
                Settle(engine);
                std::map<std::string, int> tree;
                for (QObject* o : f->findChildren<QObject*>())
                    ++tree[o->metaObject()->className()];
                if (firstTree.empty())
                    firstTree = tree;
                check(where, tree == firstTree ? "" : " the main window holds other objects than a period before");
                std::printf("%s: %lld objects, %ld kB resident\n", where.c_str(), (long long)f->findChildren<QObject*>().size(), VmRssKb());
                std::fflush(stdout);
            }
        }
    };
    rounds(stops, "run");

    // Instruction steps, source steps over and into: the views follow the core's pc.
    const int steps = EnvInt("KT_LIVE_STEPS", 12);
    for (const char* name : {"actionControlInstStep", "actionControlSourceStepOver", "actionControlSourceStep"}) {
        auto* action = f->findChild<QAction*>(name);
        ASSERT_TRUE(action) << name;
        for (int i = 0; i < steps && alive && kt_test::WithinProgramBound(); ++i) {
            action->trigger();
            Settle(engine);
            const uint64_t pc = ReadPc(engine);
            // A source step stops at the start of a line, as gdb's step and next do.
            const bool lineStep = std::string(name) != "actionControlInstStep";
            check(std::string(name) + " " + std::to_string(i),
                  session.PcViews(pc) + (lineStep && !image.StartsLine(pc) ? " not at the start of a line" : ""));
            if (i % 10 == 5)
                session.Reopen(kViews[(i / 10) % kViewCount]);
        }
    }

    // Run and stop at once, a view closed and opened again and another moved while it runs.
    const int flips = EnvInt("KT_LIVE_FLIPS", 10);
    engine->breakpointManager->DeleteBreakpoint(bpRow);
    QAction* stop = f->findChild<QAction*>("actionControlStop");
    for (int i = 0; i < flips && alive && kt_test::WithinProgramBound(); ++i) {
        f->findChild<QAction*>("actionControlRun")->trigger();
        for (int k = 0; k < i % 4; ++k)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        session.Reopen(kViews[i % kViewCount]);
        session.Move(kViews[(i + 2) % kViewCount], i % 2 ? DockFloat : DockBottom);
        kt_test::WaitUntil([&] { return !alive || stop->isEnabled(); },
                           [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); });
        stop->trigger();
        Settle(engine);
        ASSERT_TRUE(alive && !alive->highlevelSimIsRunning && !alive->simIsRunning) << "flip " << i << " did not stop";
        check("flip " + std::to_string(i), session.PcViews(ReadPc(engine)));
    }

    // Reset: the program starts over, its rounds counted from 0 again.
    f->findChild<QAction*>("actionControlReset")->trigger();
    Settle(engine);
    ASSERT_TRUE(alive);
    bpRow = engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), breakAt, false));
    rounds(8, "after reset");

    // The loop's bound written through the global variables view: the program ends with every
    // view open. Then the program launched again into the same window: the views open since
    // follow the new simulation from its first round. The lost target emptied the watch and the
    // memory window's pages: the user gives them their expressions and address again. The main
    // window holds the same objects in each new session (KT_LIVE_LAUNCHES sessions).
    const int launches = EnvInt("KT_LIVE_LAUNCHES", 1);
    for (int n = 0; n < launches && kt_test::WithinProgramBound(); ++n) {
        engine->breakpointManager->DeleteBreakpoint(bpRow);
        auto* globals = qobject_cast<VariablesWindow*>(f->OpenWindow("GlobalVariablesWindow"));
        ASSERT_TRUE(globals);
        globals->SlotUpdate();
        VariablesListItem* limitRow = nullptr;
        for (int i = 0; i < globals->topLevelItemCount(); ++i)
            if (globals->topLevelItem(i)->text(0) == "limit")
                limitRow = dynamic_cast<VariablesListItem*>(globals->topLevelItem(i));
        ASSERT_TRUE(limitRow);
        EXPECT_TRUE(limitRow->WriteValue(2, "1000"));
        f->findChild<QAction*>("actionControlRun")->trigger();
        EXPECT_TRUE(kt_test::WaitUntil([&] { return alive.isNull(); },
                                       [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }))
            << "the simulation ended";
        for (const char* type : kViews)
            EXPECT_TRUE(f->FindNamedWidget(type)) << type << " open at the end";

        dialogSeen = targetsSeen = false;
        Launch(f, image.elf, dialogSeen, targetsSeen, true);
        ASSERT_TRUE(dialogSeen && targetsSeen);
        view = f->GetDebugEngineInterface();
        ASSERT_TRUE(view && view->Engine());
        engine = view->Engine();
        alive = engine;
        Settle(engine);
        ASSERT_TRUE(engine->applicationLoaded);
        bpRow = engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), breakAt, false));
        session.Open("WatchView");
        session.Open("MemoryWindow");
        rounds(kPeriod, "launched again");
    }
    EXPECT_EQ(check.wrong, 0);
}

} // namespace

// The data views refreshed after a step, over loopback and in process: a memory table showing
// 1 KiB of the stack, every register group's view, the local variables window over 100 locals
// and a watch view of 200 rows, against a 60 Hz frame (16.7 ms); beside them, the same engine
// reads without the views (the table's bytes, register values, the local variable list, the 200
// watch expressions), in the same run. Then the memory table paged down a page at a time beside
// the reads of the same pages (goal: within 1.5x), and paged down and painted as a user sees it.
#include <benchmark/benchmark.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/debugger/core_file_rig.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/target_read_cache.h"
#include "ZumoTools/Vistrel/GUI/variables_window.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"
#include "loaders/object_loader.h"
#include "outside/hobframework/zumo_server.h"
#include "tests/debugger/dwarf/core_file_target.h"

using ExpressionEvaluator::Expression;

namespace {

// A function with 100 int locals, stopped after it set them.
std::string Program()
{
    std::string body;
    for (int i = 0; i < 100; ++i)
        body += "  volatile int l" + std::to_string(i) + " = " + std::to_string(i * 3) + ";\n";
    std::string sum = "l0";
    for (int i = 1; i < 100; ++i)
        sum += " + l" + std::to_string(i);
    return "volatile int sink;\n__attribute__((noinline)) int many(void)\n{\n" + body + "  sink = " + sum +
           "; /* stop here */\n  return sink;\n}\nint main(void) { return many() & 1; }\n";
}

QApplication* MakeApplication()
{
    static int argc = 1;
    static char name[] = "bench_data_views";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}

struct Rig {
    QApplication* app = MakeApplication(); // before the engines
    kt_bench::CoreFileRig files{"data_views", Program()};
};

Rig& TheRig()
{
    static Rig* rig = new Rig;
    return *rig;
}

std::vector<std::string> Expressions()
{
    std::vector<std::string> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back(i % 2 ? "l" + std::to_string(i % 100) + " * 2 + 1" : "l" + std::to_string(i % 100));
    return rows;
}

// Every cell text, as painting the views would ask for them.
size_t ReadTexts(QTreeWidget* tree, int columns)
{
    size_t bytes = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        for (int c = 0; c < columns; ++c)
            bytes += static_cast<size_t>((*it)->text(c).size());
    return bytes;
}

constexpr uint64_t kShownBytes = 1024;

// Memory reads the engine passed on to its target, for the reads-per-iteration counter.
uint64_t TargetReads(DebugEngine& engine)
{
    TargetReadCache* cache = engine.ReadCache();
    return cache ? cache->ForwardedReads() : 0;
}

void ReportTargetReads(benchmark::State& state, DebugEngine& engine, uint64_t before)
{
    if (state.iterations())
        state.counters["target_reads"] =
            static_cast<double>(TargetReads(engine) - before) / static_cast<double>(state.iterations());
}

// Wall time of each view's part of an iteration, reported per iteration beside the total.
struct Split {
    using Clock = std::chrono::steady_clock;
    std::array<double, 4> seconds{};
    Clock::time_point last = Clock::now();
    void Start() { last = Clock::now(); }
    void Lap(size_t part)
    {
        const Clock::time_point now = Clock::now();
        seconds[part] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
    void Report(benchmark::State& state) const
    {
        static const char* const names[] = {"memory_ms", "registers_ms", "locals_ms", "watches_ms"};
        const double n = std::max<double>(1, static_cast<double>(state.iterations()));
        for (size_t i = 0; i < seconds.size(); ++i)
            state.counters[names[i]] = seconds[i] * 1000 / n;
    }
};

// The stack's segment of the core: the part the table shows and pages through.
struct Stack {
    uint64_t first = 0, end = 0; // [first, end)
    uint64_t top = 0;            // the shown 1 KiB starts here, below the stack pointer
};

Stack StackOf(const kt_test::CoreFileTarget& target)
{
    const uint64_t sp = target.regs[7];
    Stack s;
    for (const auto& segment : target.segments)
        if (sp >= segment.address && sp < segment.address + segment.bytes.size()) {
            s.first = segment.address;
            s.end = segment.address + segment.bytes.size();
        }
    s.top = std::max(s.first, (sp & ~uint64_t(0xF)) - kShownBytes / 2);
    return s;
}

// A grid of 16 byte cells a row, 64 rows high: 1 KiB shown, over the whole memory space.
struct Table {
    Table(DebugEngine& engine, DebugEngineInterface* view, uint64_t top)
        : table(engine.GetMemorySpace(0), nullptr, "MemoryTableView")
    {
        table.SetScrollBar(&bar);
        QObject::connect(&bar, &U64ScrollBar::valueChangedU64, &table, &MemoryTableView::SlotScrollerChanged);
        table.SlotSetDesiredNumColumns(16);
        table.resize(1200, 64 * table.verticalHeader()->defaultSectionSize() + table.horizontalHeader()->height() + 4);
        table.SetDebugEngine(view);
        table.show();
        QApplication::processEvents();
        table.SlotGoToAddress(top);
    }
    // The grid's viewport painted, as the window system has it painted after a change.
    void Paint()
    {
        if (picture.size() != table.viewport()->size())
            picture = QPixmap(table.viewport()->size());
        table.viewport()->render(&picture);
    }
    // Every cell text through the widget's item lookup and the item's data, as a view that knows
    // nothing of the grid's cells would ask for them.
    size_t Texts()
    {
        size_t bytes = 0;
        for (int r = 0; r < table.rowCount(); ++r)
            for (int c = 0; c < table.columnCount(); ++c)
                if (QTableWidgetItem* cell = table.item(r, c))
                    bytes += static_cast<size_t>(cell->data(Qt::DisplayRole).toString().size());
        return bytes;
    }
    // Every cell read as the grid's paint reads it, through the same calls: the table's paint
    // frame once, as for each paint of the grid, then for each place the cell there and the
    // shared text the table finds for it, the cell's breakpoints when the frame says any cell can
    // have one (and whether one is highlighted), the cell's text where no text is shared, and the
    // text colour the table finds for the cell.
    size_t Shown()
    {
        const MemoryTableView::CellPaintFrame frame = table.PaintFrame();
        // The paint walks the rows and columns it shows without asking the widget for their
        // counts at each cell.
        const int rowCount = table.rowCount();
        const int columnCount = table.columnCount();
        size_t bytes = 0;
        for (int r = 0; r < rowCount; ++r)
            for (int c = 0; c < columnCount; ++c) {
                const MemoryTableView::CellPlace place = table.PlaceAt(r, c);
                MemoryViewItem* cell = place.cell;
                if (!cell)
                    continue;
                const std::vector<uint32_t> rows = frame.anyBreakpoints ? cell->GetBreakpointRows()
                                                                        : std::vector<uint32_t>();
                bool hilited = false;
                for (uint32_t row : rows)
                    hilited = hilited || (frame.manager && cell->IsValid() && frame.manager->IsHilited(row));
                const QString* shared = place.shared;
                const qsizetype size = shared ? shared->size() : cell->CellText().size();
                bytes += static_cast<size_t>(size) + rows.size() + hilited;
                benchmark::DoNotOptimize(table.CellTextColor(*cell, frame.text));
            }
        return bytes;
    }
    U64ScrollBar bar{Qt::Vertical};
    MemoryTableView table;
    QPixmap picture;
};

// What follows a change of the memory table in an iteration: the cells read as the paint reads
// them, their texts read through the items' data, the grid painted, or nothing; or the cells read
// as the paint reads them and then the events the change posted processed.
enum class After { Shown, Texts, Paint, Nothing, ShownAndEvents };

void Views(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view, After after = After::Texts)
{
    Table memory(engine, view, StackOf(TheRig().files.target).top);
    if (memory.table.ShownCount() < kShownBytes)
        state.SkipWithError("the memory table does not show 1 KiB");
    RegisterWindow registers;
    registers.SetDebugEngine(view);
    LocalVariablesWindow locals;
    locals.SetDebugEngine(view);
    WatchView watch;
    watch.SetDebugEngine(view);
    std::string text;
    for (const std::string& e : Expressions())
        text += "EvaluatorItem \"Evaluator Item\" ( expression = \"" + e + "\"; );\n";
    watch.InsertText(QString::fromStdString(text), nullptr);
    if (locals.topLevelItemCount() != 100 || watch.topLevelItemCount() != 201)
        state.SkipWithError("the stop does not show 100 locals and 200 watches");
    Split split;
    const uint64_t reads = TargetReads(engine);
    for (auto _ : state) {
        split.Start();
        engine.InvalidateTargetCaches();
        memory.table.SlotSimStopped(true);
        if (after == After::Paint)
            memory.Paint();
        else
            benchmark::DoNotOptimize(memory.Texts());
        split.Lap(0);
        for (RegisterView* v : registers.Views())
            benchmark::DoNotOptimize(ReadTexts(v, 2));
        split.Lap(1);
        locals.SlotUpdate();
        benchmark::DoNotOptimize(ReadTexts(&locals, 3));
        split.Lap(2);
        watch.SlotUpdate();
        benchmark::DoNotOptimize(ReadTexts(&watch, 2));
        split.Lap(3);
    }
    split.Report(state);
    ReportTargetReads(state, engine, reads);
    state.counters["memory_bytes"] = static_cast<double>(memory.table.ShownCount());
    state.counters["locals"] = 100;
    state.counters["watches"] = 200;
    state.counters["frame_ms"] = 16.7;
}

void EngineReads(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view)
{
    std::vector<std::unique_ptr<Expression>> rows;
    for (const std::string& e : Expressions())
        rows.emplace_back(engine.ParseExpression(e));
    MemoryInfo* space = engine.GetMemorySpace(0);
    const uint64_t top = StackOf(TheRig().files.target).top;
    std::vector<uint8_t> bytes(kShownBytes);
    std::vector<int32_t> status(kShownBytes);
    Split split;
    const uint64_t reads = TargetReads(engine);
    for (auto _ : state) {
        split.Start();
        engine.InvalidateTargetCaches();
        space->Read(top, static_cast<uint32_t>(kShownBytes), bytes.data(), 1, status.data());
        benchmark::DoNotOptimize(bytes.data());
        split.Lap(0);
        for (size_t g = 0; g < engine.GetNumRegisterGroups(); ++g)
            for (size_t r = 0; r < engine.GetRegisterGroup(g)->numRegsInGroup; ++r)
                if (RegisterInfo* info = engine.GetRegisterInfoInGroup(g, r))
                    benchmark::DoNotOptimize(info->GetValue());
        split.Lap(1);
        VariableList list;
        engine.GetLocalVariables(view, list, false, view->GetPC());
        benchmark::DoNotOptimize(list.size());
        split.Lap(2);
        for (auto& row : rows)
            benchmark::DoNotOptimize(engine.EvaluateExpressionText(row.get(), view, 0));
        split.Lap(3);
    }
    split.Report(state);
    ReportTargetReads(state, engine, reads);
    state.counters["memory_bytes"] = static_cast<double>(kShownBytes);
    state.counters["locals"] = 100;
    state.counters["watches"] = 200;
    state.counters["frame_ms"] = 16.7;
}

// One page down through the stack's segment, back to its start when the next page would leave it.
void PageDown(Table& memory, DebugEngine& engine, const Stack& stack, uint64_t page)
{
    engine.InvalidateTargetCaches();
    if (memory.table.TopAddress() + 2 * page > stack.end)
        memory.table.SlotGoToAddress(stack.first);
    else
        memory.bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
}

// Page down through the stack's segment; then the cells read back, the grid painted, or nothing
// more.
void TablePages(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view, After after = After::Shown)
{
    const Stack stack = StackOf(TheRig().files.target);
    Table memory(engine, view, stack.first);
    const uint64_t page = memory.table.ShownCount();
    if (page < kShownBytes || stack.end - stack.first < 4 * page) {
        state.SkipWithError("the memory table does not show 1 KiB of a large enough stack");
        return;
    }
    uint64_t pages = 0;
    const uint64_t reads = TargetReads(engine);
    for (auto _ : state) {
        PageDown(memory, engine, stack, page);
        if (after == After::Shown || after == After::ShownAndEvents)
            benchmark::DoNotOptimize(memory.Shown());
        else if (after == After::Texts)
            benchmark::DoNotOptimize(memory.Texts());
        else if (after == After::Paint)
            memory.Paint();
        if (after == After::ShownAndEvents)
            QApplication::processEvents();
        ++pages;
    }
    ReportTargetReads(state, engine, reads);
    state.counters["page_bytes"] = static_cast<double>(page);
    state.counters["top"] = static_cast<double>(memory.table.TopAddress() - stack.first);
    state.SetItemsProcessed(static_cast<int64_t>(pages));
}

// The pages a page down shows read as the table reads them: the bytes a page shows, from the
// first address it shows.
struct RawPages {
    RawPages(DebugEngine& engine, const Stack& stack, uint64_t page)
        : engine(engine), stack(stack), page(page), space(engine.GetMemorySpace(0)), bytes(page), status(page),
          top(stack.first)
    {
    }
    void ReadNext()
    {
        engine.InvalidateTargetCaches();
        top = top + step + page > stack.end ? stack.first : top + step;
        space->Read(top, static_cast<uint32_t>(page), bytes.data(), 1, status.data());
        benchmark::DoNotOptimize(bytes.data());
    }
    DebugEngine& engine;
    const Stack stack;
    const uint64_t page;
    // A page down moves by the rows less one (the last row stays in view).
    const uint64_t step = page - 16;
    MemoryInfo* space;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> status;
    uint64_t top;
};

void PageReads(benchmark::State& state, DebugEngine& engine, DebugEngineInterface* view)
{
    const Stack stack = StackOf(TheRig().files.target);
    Table memory(engine, view, stack.first);
    const uint64_t page = memory.table.ShownCount();
    RawPages pages(engine, stack, page);
    const uint64_t reads = TargetReads(engine);
    for (auto _ : state)
        pages.ReadNext();
    ReportTargetReads(state, engine, reads);
    state.counters["page_bytes"] = static_cast<double>(page);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_DataViewsAfterStepOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    Views(state, *rig.files.remote, rig.files.remoteView);
}
BENCHMARK(BM_DataViewsAfterStepOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the memory table painted instead of its texts read back.
void BM_DataViewsAfterStepWithPaintOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    Views(state, *rig.files.remote, rig.files.remoteView, After::Paint);
}
BENCHMARK(BM_DataViewsAfterStepWithPaintOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineReadsAfterStepOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    EngineReads(state, *rig.files.remote, rig.files.remoteView);
}
BENCHMARK(BM_EngineReadsAfterStepOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataViewsAfterStepInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    Views(state, *rig.files.local, rig.files.localView);
}
BENCHMARK(BM_DataViewsAfterStepInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataViewsAfterStepWithPaintInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    Views(state, *rig.files.local, rig.files.localView, After::Paint);
}
BENCHMARK(BM_DataViewsAfterStepWithPaintInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineReadsAfterStepInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    EngineReads(state, *rig.files.local, rig.files.localView);
}
BENCHMARK(BM_EngineReadsAfterStepInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page down, then every shown cell read back as the paint reads it.
void BM_MemoryTablePageDownOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    TablePages(state, *rig.files.remote, rig.files.remoteView);
}
BENCHMARK(BM_MemoryTablePageDownOverLoopback)->UseRealTime();

// The earlier read-back beside it: every cell's text through the widget's item lookup and the
// item's data, which the paint does not go through.
void BM_MemoryTablePageDownWithItemDataReadBackOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    TablePages(state, *rig.files.remote, rig.files.remoteView, After::Texts);
}
BENCHMARK(BM_MemoryTablePageDownWithItemDataReadBackOverLoopback)->UseRealTime();

// A page down as the user sees it: the grid painted after the move.
void BM_MemoryTablePageDownAndPaintOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    TablePages(state, *rig.files.remote, rig.files.remoteView, After::Paint);
}
BENCHMARK(BM_MemoryTablePageDownAndPaintOverLoopback)->UseRealTime();

// The page move alone, without the texts read back: not what a user waits for, the table's own
// share of it.
void BM_MemoryTablePageDownWithoutReadBackOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    TablePages(state, *rig.files.remote, rig.files.remoteView, After::Nothing);
}
BENCHMARK(BM_MemoryTablePageDownWithoutReadBackOverLoopback)->UseRealTime();

void BM_MemoryPageReadsOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    PageReads(state, *rig.files.remote, rig.files.remoteView);
}
BENCHMARK(BM_MemoryPageReadsOverLoopback)->UseRealTime();

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// A page down with the cells read back beside the raw read of a page, by turns in each iteration
// (which goes first alternates), each timed on its own: the peer's reads are slower in some runs
// than in others, and pairs taken side by side share that.
void BM_MemoryTablePageDownBesideReadsOverLoopback(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Rig& rig = TheRig();
    DebugEngine& engine = *rig.files.remote;
    const Stack stack = StackOf(rig.files.target);
    Table memory(engine, rig.files.remoteView, stack.first);
    const uint64_t page = memory.table.ShownCount();
    if (page < kShownBytes || stack.end - stack.first < 4 * page) {
        state.SkipWithError("the memory table does not show 1 KiB of a large enough stack");
        return;
    }
    RawPages raw(engine, stack, page);
    std::vector<double> downs, reads;
    auto timed = [](auto&& work) {
        const Clock::time_point start = Clock::now();
        work();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    auto down = [&] {
        PageDown(memory, engine, stack, page);
        benchmark::DoNotOptimize(memory.Shown());
    };
    auto read = [&] { raw.ReadNext(); };
    bool downFirst = true;
    for (auto _ : state) {
        if (downFirst) {
            downs.push_back(timed(down));
            reads.push_back(timed(read));
        } else {
            reads.push_back(timed(read));
            downs.push_back(timed(down));
        }
        downFirst = !downFirst;
    }
    const double downUs = Median(downs);
    const double readUs = Median(reads);
    state.counters["page_down_us"] = downUs;
    state.counters["reads_us"] = readUs;
    state.counters["ratio"] = readUs > 0 ? downUs / readUs : 0;
    state.counters["page_bytes"] = static_cast<double>(page);
}
BENCHMARK(BM_MemoryTablePageDownBesideReadsOverLoopback)->UseRealTime();

// A page down as a user waits for it: the cells read back as the paint reads them, then the
// events the move posted (the item view's delayed layout and, on the offscreen platform, the
// window's repaint into its backing store among them).
void BM_MemoryTablePageDownWithEventsOverLoopback(benchmark::State& state)
{
    Rig& rig = TheRig();
    TablePages(state, *rig.files.remote, rig.files.remoteView, After::ShownAndEvents);
}
BENCHMARK(BM_MemoryTablePageDownWithEventsOverLoopback)->UseRealTime();

void BM_MemoryTablePageDownInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    TablePages(state, *rig.files.local, rig.files.localView);
}
BENCHMARK(BM_MemoryTablePageDownInProcess)->UseRealTime();

void BM_MemoryTablePageDownAndPaintInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    TablePages(state, *rig.files.local, rig.files.localView, After::Paint);
}
BENCHMARK(BM_MemoryTablePageDownAndPaintInProcess)->UseRealTime();

void BM_MemoryPageReadsInProcess(benchmark::State& state)
{
    Rig& rig = TheRig();
    PageReads(state, *rig.files.local, rig.files.localView);
}
BENCHMARK(BM_MemoryPageReadsInProcess)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

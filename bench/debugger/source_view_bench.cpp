// A source file of 100,000 lines, each a statement with code, shown by the debugger's source view
// over a stopped program that was built from it (line markers, code flags and breakpoints asked
// of the engine over loopback for every row that comes into view), paged from line 50,000 to the
// end, and again with the program's target in process; beside it, the widget library's source
// editor alone paging the same file in the same run (goal: within 1.2x), plain and with the C
// colouring the view shows. The file loads outside the timed part.
#include <benchmark/benchmark.h>

#include "GUI/utils/source_editor.h"
#include "GUI/utils/text_edit_ext.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "bench/debugger/core_file_rig.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <string>

namespace {

constexpr int kFunctions = 1000;
constexpr int kLinesPerFunction = 100; // "void fN(void) {", 98 statements, "}"

std::string Program()
{
    std::string text = "volatile int sink;\n";
    for (int f = 0; f < kFunctions; ++f) {
        text += "void f" + std::to_string(f) + "(void) {\n";
        for (int s = 0; s < kLinesPerFunction - 2; ++s)
            text += "  sink = " + std::to_string(f * kLinesPerFunction + s) + ";\n";
        text += "}\n";
    }
    text += "int main(void)\n{\n  f0();\n  sink = -1; /* stop here */\n  return 0;\n}\n";
    return text;
}

constexpr int kLines = 1 + kFunctions * kLinesPerFunction + 6;

QApplication* MakeApplication(QTemporaryDir& config)
{
    static int argc = 1;
    static char name[] = "bench_source_view";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    auto* app = new QApplication(argc, argv);
    UserSettings::Create("Vistrel", true);
    return app;
}

struct Rig {
    Rig()
    {
        // The program is the engine's application: its relative source names are found beside it.
        for (DebugEngine* e : {files.local.get(), files.remote.get()}) {
            e->applicationFile = QString::fromStdString(files.dir + "/source_view");
            e->srcFileManager->LoadFromApplication();
        }
    }
    QTemporaryDir config;
    QApplication* app = MakeApplication(config); // before the engines
    kt_bench::CoreFileRig files{"source_view", Program()};
    QString path = QString::fromStdString(files.dir + "/source_view.c");
};

Rig& TheRig()
{
    static Rig* rig = new Rig;
    return *rig;
}

// Page steps from the shown line to the end, each followed by the event turn that paints it.
int PageToEnd(QPlainTextEdit* text)
{
    QScrollBar* bar = text->verticalScrollBar();
    int pages = 0;
    while (bar->value() < bar->maximum()) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QApplication::processEvents();
        ++pages;
    }
    return pages;
}

template <class ShowLine>
void Page(benchmark::State& state, SourceEditor* editor, ShowLine show)
{
    int pages = 0;
    QScrollBar* bar = editor->TextView()->verticalScrollBar();
    for (auto _ : state) {
        state.PauseTiming();
        // Back to the middle of the file, through the same scroll bar the pages move.
        show(kLines / 2);
        bar->setValue(bar->maximum() / 2);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        if (bar->value() >= bar->maximum()) {
            state.SkipWithError("the text does not scroll");
            break;
        }
        state.ResumeTiming();
        pages += PageToEnd(editor->TextView());
    }
    state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["lines"] = editor->TextView()->document()->blockCount();
}

void SourceViewPages(benchmark::State& state, DebugEngineInterface* engine)
{
    Rig& r = TheRig();
    SourceView view(r.path, r.path, engine, nullptr, "SourceView");
    view.resize(800, 600);
    view.show();
    view.SlotApplicationLoaded();
    view.SlotUpdateFile();
    QApplication::processEvents();
    OrielSourceEditor* editor = view.Editor();
    if (view.DebugName().isEmpty() || editor->TextView()->document()->blockCount() < kLines) {
        state.SkipWithError("the view does not show the program's file under its debug name");
        return;
    }
    editor->SlotShowLine(kLines / 2);
    QApplication::processEvents();
    if (!editor->FirstRowWithCode(editor->LineList()->topLevelItem(0))) {
        state.SkipWithError("no shown line has code");
        return;
    }
    Page(state, editor, [&](int line) { view.SlotShowLine(line); });
}

void BM_SourceViewPagesOverLoopback(benchmark::State& state) { SourceViewPages(state, TheRig().files.remoteView); }
BENCHMARK(BM_SourceViewPagesOverLoopback)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SourceViewPagesInProcess(benchmark::State& state) { SourceViewPages(state, TheRig().files.localView); }
BENCHMARK(BM_SourceViewPagesInProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

void EditorAlonePages(benchmark::State& state, bool coloured)
{
    Rig& r = TheRig();
    SourceEditor editor;
    editor.maxFileSize = 10000000;
    editor.SetFontClass("Source Window", true); // the view's font: the same glyphs to draw
    editor.setReadOnly(true);
    editor.resize(800, 600);
    editor.show();
    bool truncated = false;
    if (!editor.LoadFile(r.path, truncated) || truncated) {
        state.SkipWithError("load failed");
        return;
    }
    if (coloured)
        editor.SetSyntaxHighlighting(true);
    QApplication::processEvents();
    Page(state, &editor, [&](int line) { editor.SlotShowLine(line); });
}

void BM_SourceEditorAlonePages(benchmark::State& state) { EditorAlonePages(state, false); }
BENCHMARK(BM_SourceEditorAlonePages)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same editor colouring the C text as the view does for a .c file: what the view's own work
// costs beside the same text drawn the same way.
void BM_SourceEditorAloneColouredPages(benchmark::State& state) { EditorAlonePages(state, true); }
BENCHMARK(BM_SourceEditorAloneColouredPages)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

// What a user waits for when a main window opens and closes: restoring an arrangement of 64
// views (8 dock windows, splitters four deep) from its layout file, beside building the same
// arrangement by direct calls in the same run; and saving it, which happens at every close
// and must fit in a frame of 60 Hz (16.7 ms).
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/user_settings.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTextEdit>

namespace {

class BenchFactory : public QoWfwFactory
{
public:
    BenchFactory() : QoWfwFactory("QTextEdit", "Bench View") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        auto* w = new QTextEdit(parent);
        w->setObjectName(name);
        return w;
    }
    int GetDefaultDock() const override { return DockBottom; }
};

const int kDocks = 8;
const int kViewsPerDock = 8;

// Eight views in one dock window: right, below, right, below makes four levels; the rest go
// beside the deepest view.
void Build(QoWfwMainWindow& w)
{
    QoWfwFactory* factory = QoWfwFactory::FindFactory("QTextEdit");
    const int areas[] = {DockLeft, DockRight, DockTop, DockBottom};
    for (int d = 0; d < kDocks; ++d) {
        QWidget* last = w.CreateInDock(factory, areas[d % 4]);
        const int directions[] = {DockRight, DockBottom, DockRight, DockBottom};
        for (int v = 1; v < kViewsPerDock; ++v) {
            QWidget* next = factory->CreateWindow(nullptr, "Bench View", {});
            QoWfwSplitter::SplitterOf(last)->DropWidget(next, directions[qMin(v - 1, 3)]);
            if (v <= 4)
                last = next;
        }
    }
    w.UpdateStructure();
}

struct Fixture {
    Fixture()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        app = new QApplication(argc, argv);
        UserSettings::Create("Vistrel", true);
        new BenchFactory;
        file = dir.filePath("bench.Vistrel_layout");
        QoWfwMainWindow w(nullptr, "Bench");
        w.show();
        Build(w);
        w.SaveLayout(file);
    }
    QTemporaryDir dir;
    QString file;
    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    QApplication* app;
};

Fixture& Setup()
{
    static Fixture fixture;
    return fixture;
}

int CountViews(QoWfwMainWindow& w)
{
    QList<QWidget*> views;
    w.CollectWidgetsByClass(views, "QTextEdit");
    return views.size();
}

void BM_BuildArrangementByCalls(benchmark::State& state)
{
    Setup();
    int views = 0;
    for (auto _ : state) {
        QoWfwMainWindow w(nullptr, "Bench");
        w.show();
        Build(w);
        views = CountViews(w);
    }
    state.counters["views"] = views;
}
BENCHMARK(BM_BuildArrangementByCalls)->Unit(benchmark::kMillisecond);

void BM_RestoreArrangementFromFile(benchmark::State& state)
{
    Fixture& f = Setup();
    int views = 0;
    for (auto _ : state) {
        QoWfwMainWindow w(nullptr, "Bench");
        w.show();
        if (!w.LoadLayout(f.file, true))
            state.SkipWithError("the layout did not load");
        views = CountViews(w);
    }
    state.counters["views"] = views;
}
BENCHMARK(BM_RestoreArrangementFromFile)->Unit(benchmark::kMillisecond);

void BM_SaveArrangement(benchmark::State& state)
{
    Fixture& f = Setup();
    QoWfwMainWindow w(nullptr, "Bench");
    w.show();
    w.LoadLayout(f.file, true);
    const QString out = f.dir.filePath("saved.Vistrel_layout");
    for (auto _ : state)
        if (!w.SaveLayout(out))
            state.SkipWithError("the layout was not saved");
    state.counters["frame_ms"] = 1000.0 / 60;
}
BENCHMARK(BM_SaveArrangement)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

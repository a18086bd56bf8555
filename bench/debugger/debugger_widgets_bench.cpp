// What a user of the debugger's list and source windows waits for, each beside Qt's bare widget
// doing the same work in the same run: a list of 100,000 mixed rows filled, sorted with digit
// runs by value and searched to its last match; a 100,000-line C file loaded into the source
// editor, line 50,000 shown and paged to the end; a laid-out tree of 20,000 rows opened
// whole. The editor's line list holds only the rows
// facing the text ("list_rows"); "rss_kib" is the growth of resident memory while a run's
// widget lives (run one benchmark per process for figures that do not depend on the order).
#include "GUI/utils/list_view_ext.h"
#include "GUI/utils/source_editor.h"
#include "GUI/utils/text_edit_ext.h"
#include "GUI/utils/user_settings.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace {

constexpr int kRows = 100000;
constexpr int kLines = 100000;

struct Fixture {
    Fixture()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        app = new QApplication(argc, argv);
        UserSettings::Create("Vistrel", true);
        // The first large allocation of the process grows the heap; no benchmark should pay it.
        {
            QTreeWidget warm;
            for (int i = 0; i < kRows; ++i)
                new QTreeWidgetItem(&warm, QStringList{QStringLiteral("warm %1").arg(i), QStringLiteral("up")});
        }
        source = dir.filePath(QStringLiteral("big.c"));
        std::ofstream out(source.toStdString());
        for (int i = 1; i <= kLines; ++i)
            out << "static int value" << i << " = " << i << "; /* line " << i << " of the file */\n";
    }
    QTemporaryDir dir;
    QString source;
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

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Mixed rows: names with numbers, hexadecimal addresses, plain words, empty cells.
QString RowName(int i)
{
    switch (i % 4) {
    case 0: return QStringLiteral("r%1").arg(i);
    case 1: return QStringLiteral("0x%1").arg(i * 16, 8, 16, QLatin1Char('0'));
    case 2: return QStringLiteral("word");
    default: return QString();
    }
}

template <class Row>
void FillSortSearch(QTreeWidget& view, benchmark::State& state, QTreeWidgetItem* (*find)(QTreeWidget&, const QString&))
{
    view.setColumnCount(2);
    view.setSortingEnabled(false);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        auto* row = new Row(static_cast<QTreeWidget*>(nullptr));
        // The one match sorts last.
        row->setText(0, i == 0 ? QStringLiteral("zz") : RowName(kRows - 1 - i));
        row->setText(1, i == 0 ? QStringLiteral("needle") : QStringLiteral("value %1").arg(i));
        rows.append(row);
    }
    view.addTopLevelItems(rows);
    view.sortItems(0, Qt::AscendingOrder);
    view.setCurrentItem(view.topLevelItem(0));
    QTreeWidgetItem* found = find(view, QStringLiteral("needle"));
    if (!found)
        state.SkipWithError("no match");
    benchmark::DoNotOptimize(found);
    view.clear();
}

class BareRow : public QTreeWidgetItem
{
public:
    explicit BareRow(QTreeWidget*) {}
};

class ExtRow : public ListViewItemExt
{
public:
    explicit ExtRow(QTreeWidget* view) : ListViewItemExt(view) {}
};

void BM_ListViewExtFillSortSearch(benchmark::State& state)
{
    Setup();
    const long before = ResidentKiB();
    for (auto _ : state) {
        ListViewExt view;
        FillSortSearch<ExtRow>(view, state, [](QTreeWidget& v, const QString& text) {
            FindOptions options;
            return static_cast<ListViewExt&>(v).FindItem(text, options, false, true, true);
        });
    }
    state.counters["rss_kib"] = static_cast<double>(ResidentKiB() - before);
}
BENCHMARK(BM_ListViewExtFillSortSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareTreeWidgetFillSortSearch(benchmark::State& state)
{
    Setup();
    const long before = ResidentKiB();
    for (auto _ : state) {
        QTreeWidget view;
        FillSortSearch<BareRow>(view, state, [](QTreeWidget& v, const QString& text) -> QTreeWidgetItem* {
            QTreeWidgetItemIterator it(v.currentItem());
            for (++it; *it; ++it) {
                for (int c = 0; c < v.columnCount(); ++c)
                    if ((*it)->text(c).contains(text, Qt::CaseSensitive)) {
                        v.setCurrentItem(*it);
                        return *it;
                    }
            }
            return nullptr;
        });
    }
    state.counters["rss_kib"] = static_cast<double>(ResidentKiB() - before);
}
BENCHMARK(BM_BareTreeWidgetFillSortSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

void PageToEnd(QPlainTextEdit* text)
{
    QScrollBar* bar = text->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QApplication::processEvents();
    }
}

void BM_SourceEditorLoadShowPage(benchmark::State& state)
{
    Fixture& f = Setup();
    const long before = ResidentKiB();
    long grown = 0;
    int rows = 0;
    for (auto _ : state) {
        SourceEditor editor;
        editor.maxFileSize = 10000000;
        editor.resize(800, 600);
        editor.show();
        bool truncated = false;
        if (!editor.LoadFile(f.source, truncated) || truncated)
            state.SkipWithError("load failed");
        QApplication::processEvents();
        editor.SlotShowLine(kLines / 2);
        QApplication::processEvents();
        PageToEnd(editor.TextView());
        rows = editor.LineList()->topLevelItemCount();
        grown = std::max(grown, ResidentKiB() - before);
    }
    state.counters["list_rows"] = rows;
    state.counters["rss_kib"] = static_cast<double>(grown);
}
BENCHMARK(BM_SourceEditorLoadShowPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BarePlainTextEditLoadShowPage(benchmark::State& state)
{
    Fixture& f = Setup();
    const long before = ResidentKiB();
    long grown = 0;
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(800, 600);
        edit.show();
        QFile file(f.source);
        file.open(QIODevice::ReadOnly);
        edit.setPlainText(QString::fromUtf8(file.readAll()));
        QApplication::processEvents();
        const QTextBlock block = edit.document()->findBlockByNumber(kLines / 2 - 3);
        edit.verticalScrollBar()->setValue(block.firstLineNumber());
        QApplication::processEvents();
        PageToEnd(&edit);
        grown = std::max(grown, ResidentKiB() - before);
    }
    state.counters["rss_kib"] = static_cast<double>(grown);
}
BENCHMARK(BM_BarePlainTextEditLoadShowPage)->Unit(benchmark::kMillisecond)->Iterations(3);

// A tree of 2,000 groups (20,000 rows, three levels) shown and laid out, then every row opened:
// ListViewExt::ExpandAllItems beside Qt's QTreeView::expandAll on the same tree, each followed by
// the event turn that paints it.
void FillGroups(QTreeWidget& view)
{
    view.setColumnCount(2);
    QList<QTreeWidgetItem*> groups;
    for (int g = 0; g < 2000; ++g) {
        auto* group = new QTreeWidgetItem(QStringList{QStringLiteral("group %1").arg(g), QString()});
        for (int m = 0; m < 4; ++m) {
            auto* member = new QTreeWidgetItem(group, QStringList{QStringLiteral("member %1").arg(m), QStringLiteral("v")});
            if (m == 0)
                for (int l = 0; l < 5; ++l)
                    new QTreeWidgetItem(member, QStringList{QStringLiteral("leaf %1").arg(l), QStringLiteral("w")});
        }
        groups.append(group);
    }
    view.addTopLevelItems(groups);
    view.resize(600, 400);
    view.show();
    view.setCurrentItem(view.topLevelItem(0));
    QApplication::processEvents();
}

void BM_ListViewExtExpandAllItems(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        state.PauseTiming();
        ListViewExt view;
        FillGroups(view);
        state.ResumeTiming();
        view.ExpandAllItems();
        QApplication::processEvents();
        state.PauseTiming();
        if (!view.topLevelItem(1999)->child(0)->isExpanded())
            state.SkipWithError("a row stayed closed");
        view.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListViewExtExpandAllItems)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareTreeWidgetExpandAll(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        state.PauseTiming();
        QTreeWidget view;
        FillGroups(view);
        state.ResumeTiming();
        view.expandAll();
        view.scrollToItem(view.topLevelItem(0));
        QApplication::processEvents();
        state.PauseTiming();
        view.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareTreeWidgetExpandAll)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

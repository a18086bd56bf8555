// The model parameter dialog over 2,000 parameters (250 units of eight: ranged integers, a value
// list, a switch with two members, a text and a file name): opened and shown, switched between
// its tabs with the new tab painted, and committed after every value was edited. Beside it, in
// the same run, Qt's bare tree widget filled and shown with the same rows (the flat list and the
// tree the dialog's views hold), and bare widgets in the rows of the page the dialog opens on.
// The open is meant to stay within twice the bare fill, a tab switch within one 60 Hz frame
// (16.7 ms).
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/model_parameters_dialog.h"
#include "ZumoTools/Vistrel/GUI/parameter_tab_widget.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kUnits = 250; // eight parameters each

struct Fixture {
    Fixture()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        app = new QApplication(argc, argv);
        UserSettings::Create("Vistrel", true);
        // Fonts, style and the first allocations of widgets are paid once, by no benchmark.
        QoParameterRoot small("warm", "warm", "");
        new QoParameterInt("a", &small, "a", 1, "");
        {
            ModelParametersDlg dialog(&small);
            dialog.show();
            QTreeWidget bare;
            bare.show();
            QCoreApplication::processEvents();
        }
    }
    QTemporaryDir dir;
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

std::unique_ptr<QoParameterRoot> MakeTree()
{
    auto root = std::make_unique<QoParameterRoot>("board", "Board", "A board of many units");
    for (int u = 0; u < kUnits; ++u) {
        const std::string unit = "unit" + std::to_string(u);
        auto* category = new QoParameterCategory(unit, root.get(), "Unit " + std::to_string(u));
        auto* size = new QoParameterInt(unit + ".size", category, "Size", 4096, "Bytes");
        size->SetMaximum(1 << 20);
        auto* base = new QoParameterInt(unit + ".base", category, "Base", 0x1000u * u, "Address");
        base->SetMaximumString("0xffffffff");
        auto* policy = new QoParameterInt(unit + ".policy", category, "Policy", 0, "Scheduling");
        policy->acceptList = {"fifo", "round", "lottery"};
        auto* trace = new QoParameterBool(unit + ".trace", category, "Trace", "0", "Trace switch");
        new QoParameterInt(unit + ".trace.depth", trace, "Depth", 8, "Call depth");
        new QoParameterString(unit + ".trace.sink", trace, "Sink", "stdout", "Where to");
        new QoParameterText(unit + ".banner", category, "Banner", "hello", "Greeting");
        new QoParameterFile(unit + ".image", category, "Image", "a.elf", "Program");
    }
    return root;
}

// One row per value parameter with the dialog's six columns, flat and as the tree.
void FillBare(QTreeWidget& list, QTreeWidget& tree, QoParameterRoot& root)
{
    const QStringList titles{"Parameter name", "Value", "Type", "Default", "Mode", "Description"};
    list.setHeaderLabels(titles);
    tree.setHeaderLabels(titles);
    auto texts = [](const QoParameter* p) {
        return QStringList{QString::fromStdString(p->label), QString::fromStdString(p->FormatValue(p->pending, 16)),
                           QString::fromLatin1(p->KindName()),
                           QString::fromStdString(p->FormatValue(p->defaultValue, 16)),
                           p->runTime ? QStringLiteral("runtime") : QString(), QString::fromStdString(p->description)};
    };
    QList<QTreeWidgetItem*> rows;
    for (const auto& entry : root.registry)
        if (entry.second->HasValue())
            rows << new QTreeWidgetItem(texts(entry.second));
    list.addTopLevelItems(rows);
    std::vector<std::pair<const QoParameter*, QTreeWidgetItem*>> stack{{&root, nullptr}};
    while (!stack.empty()) {
        auto [node, parent] = stack.back();
        stack.pop_back();
        auto* row = parent ? new QTreeWidgetItem(parent, texts(node)) : new QTreeWidgetItem(&tree, texts(node));
        for (const QoParameter* child : node->children)
            stack.emplace_back(child, row);
    }
    list.sortItems(4, Qt::AscendingOrder);
    tree.expandAll();
}

void BM_ParameterDialogOpen(benchmark::State& state)
{
    Setup();
    auto root = MakeTree();
    for (auto _ : state) {
        ModelParametersDlg dialog(root.get());
        dialog.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(dialog.TabWidget());
    }
    state.counters["parameters"] = static_cast<double>(root->registry.size());
}
BENCHMARK(BM_ParameterDialogOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareTreeWidgetFillSameRows(benchmark::State& state)
{
    Setup();
    auto root = MakeTree();
    for (auto _ : state) {
        QWidget window;
        window.resize(764, 504);
        QTreeWidget list(&window), tree(&window);
        FillBare(list, tree, *root);
        window.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(list.topLevelItemCount());
    }
}
BENCHMARK(BM_BareTreeWidgetFillSameRows)->Unit(benchmark::kMillisecond)->Iterations(10);

// What the dialog adds to the rows: the page it opens on, the root's, with one row per unit (a
// page button and a label), built from bare widgets in a scrolling grid and shown.
void BM_BarePageSameRows(benchmark::State& state)
{
    Setup();
    auto root = MakeTree();
    for (auto _ : state) {
        QScrollArea window;
        window.resize(764, 504);
        window.setWidgetResizable(true);
        auto* form = new QWidget;
        auto* grid = new QGridLayout(form);
        int row = 0;
        for (const QoParameter* child : root->children) {
            auto* button = new QToolButton(form);
            button->setText(QStringLiteral("[+]"));
            grid->addWidget(button, row, 0);
            auto* label = new QLabel(QString::fromStdString(child->label) + ':', form);
            label->setToolTip(QString::fromStdString(child->description));
            grid->addWidget(label, row++, 1);
        }
        window.setWidget(form);
        window.show();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_BarePageSameRows)->Unit(benchmark::kMillisecond)->Iterations(10);

// One switch to the next tab, and the event loop's turn that paints it.
void BM_ParameterDialogSwitchTab(benchmark::State& state)
{
    Setup();
    auto root = MakeTree();
    ModelParametersDlg dialog(root.get());
    dialog.show();
    QCoreApplication::processEvents();
    QoParameterTabWidget* tabs = dialog.TabWidget();
    int index = 0;
    for (auto _ : state) {
        index = (index + 1) % tabs->count();
        tabs->setCurrentIndex(index);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ParameterDialogSwitchTab)->Unit(benchmark::kMillisecond)->Iterations(30);

// OK after every value was edited: the whole tree takes its edited values over.
void BM_ParameterDialogCommit(benchmark::State& state)
{
    Setup();
    auto root = MakeTree();
    ModelParametersDlg dialog(root.get());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (const auto& entry : root->registry) {
            QoParameter* p = entry.second;
            if (p->kind == QoParameter::Int && p->acceptList.empty())
                p->SetPendingText(std::to_string(round % 2 + 2));
            else if (p->kind == QoParameter::String)
                p->SetPendingText("edit" + std::to_string(round));
        }
        emit dialog.TabWidget()->SignalParameterChanged(root->registry.begin()->second);
        state.ResumeTiming();
        dialog.buttonOk->click();
    }
}
BENCHMARK(BM_ParameterDialogCommit)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();

// Pipeline layout files come from users and from other machines. Each input is loaded as a file
// into a pipeline table over a test core with a pipeline: the grid stays within its bounds, every
// window sits in a cell and shows a stage the core has, and what the table then saves loads into
// another table as the same grid.
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/pipeline_table.h"
#include "ZumoTools/Vistrel/GUI/pipeline_window.h"
#include "tests/tools/zumo_test_core.h"

#include <QApplication>
#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Rig {
    Rig()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app.reset(new QApplication(argc, argv));
        MsgBox::dialogsEnabled = false;
        kt_test::ZumoTestCore::Options o;
        o.stages = 4;
        core.reset(new kt_test::ZumoTestCore("top.cpu0", nullptr, o));
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&core->adapter());
        view = engine->CreateInterface();
        path = QDir::tempPath().toStdString() + "/pipeline_layout_fuzz_" + std::to_string(getpid()) + ".pipe_layout";
        // The font library keeps what it reads first for good: read it before the inputs.
        PipelineTable warm(0, 0, nullptr, "PipelineTable");
        warm.SetDebugEngine(view);
        warm.grab();
        // The messages too: a file that is not there and one of another kind.
        warm.LoadLayoutFile(QString::fromStdString(path));
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputs("Session \"PipelineTable\" ( );\n", f);
            std::fclose(f);
            warm.LoadLayoutFile(QString::fromStdString(path));
            std::remove(path.c_str());
        }
    }
    int argc = 1;
    char name[8] = "fuzz";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    std::unique_ptr<kt_test::ZumoTestCore> core;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
    std::string path;
};

Rig& TheRig()
{
    static Rig rig;
    return rig;
}

// Rows, columns and the stage of every cell (-1: empty).
std::vector<int> Grid(const PipelineTable& t)
{
    std::vector<int> g{t.rowCount(), t.columnCount()};
    for (int r = 0; r < t.rowCount(); ++r)
        for (int c = 0; c < t.columnCount(); ++c) {
            PipelineWindow* w = t.WindowAt(r, c);
            g.push_back(w ? w->StageIndex() : -1);
        }
    return g;
}

void Check(const PipelineTable& t, size_t stages)
{
    if (t.rowCount() < 0 || t.rowCount() > PipelineTable::kMaxLayoutCount || t.columnCount() < 0 ||
        t.columnCount() > PipelineTable::kMaxLayoutCount)
        std::abort();
    for (int r = 0; r < t.rowCount(); ++r)
        for (int c = 0; c < t.columnCount(); ++c)
            if (PipelineWindow* w = t.WindowAt(r, c))
                if (w->StageIndex() < 0 || static_cast<size_t>(w->StageIndex()) > stages)
                    std::abort();
}

} // namespace

// The font library keeps a cache it never frees; nothing of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// Made before the first input, so that what the toolkit keeps for good is not taken for a leak.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TheRig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Rig& rig = TheRig();
    if (FILE* f = std::fopen(rig.path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    PipelineTable table(0, 0, nullptr, "PipelineTable");
    table.SetDebugEngine(rig.view);
    const bool loaded = table.LoadLayoutFile(QString::fromStdString(rig.path));
    Check(table, rig.engine->stages.size());
    if (loaded) {
        const QString again = QString::fromStdString(rig.path + ".again");
        if (table.SaveLayoutFile(again).isEmpty())
            std::abort();
        PipelineTable other(0, 0, nullptr, "PipelineTable");
        other.SetDebugEngine(rig.view);
        if (!other.LoadLayoutFile(again) || Grid(other) != Grid(table))
            std::abort();
        std::remove(again.toLocal8Bit().constData());
    }
    std::remove(rig.path.c_str());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}

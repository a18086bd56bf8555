// Text pasted or dropped into the watch view, and the view blocks of a layout file, come from
// the clipboard, other programs and other machines. Each input is read as watch rows over an
// engine bound to a test core and as a register window's layout; the rows it made are written
// back, and that text must read back to the same rows.
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/register_view.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "tests/tools/zumo_test_core.h"

#include <QApplication>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Fixture {
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    DebugEngine* engine = nullptr;
    DebugEngineInterface* view = nullptr;
    Fixture()
    {
        core.adapter().features().handledBreakpoints |=
            rezoza::ZUMO_TARGET_FEATURE_BPT_MEMORY | rezoza::ZUMO_TARGET_FEATURE_BPT_REGISTER;
        engine = new DebugEngine(nullptr, "top.cpu0");
        engine->SetZumo(&core.adapter());
        view = engine->CreateInterface();
    }
};

std::string Saved(const WatchView& w)
{
    std::string out;
    w.SaveState(out, 0, false);
    return out;
}

} // namespace

// The font configuration library keeps caches it never frees; nothing of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_watch_blocks";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
    static Fixture* fixture = [] {
        OrielKernel::RegisterVerboseClasses(false);
        return new Fixture;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;

    WatchView first;
    first.SetDebugEngine(fixture->view);
    if (!first.InsertText(QString::fromStdString(text), nullptr))
        std::abort(); // text always decodes
    const std::string saved = Saved(first);
    WatchView second;
    second.SetDebugEngine(fixture->view);
    cfg_block* parsed = cfg_parse_string(("WatchView\n(\n" + saved + ");\n").c_str(), nullptr);
    if (!parsed)
        std::abort(); // what the view writes is always readable
    second.RestoreState(cfg_first_block(parsed));
    cfg_free(parsed);
    if (Saved(second) != saved)
        std::abort();

    RegisterWindow window;
    window.SetDebugEngine(fixture->view);
    if (cfg_block* root = cfg_parse_string(text.c_str(), nullptr)) {
        window.RestoreWindowState(root);
        cfg_free(root);
    }
    std::string layout;
    window.SaveWindowState(layout, 0, false);
    return 0;
}

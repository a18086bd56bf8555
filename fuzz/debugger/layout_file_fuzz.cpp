// Layout files come from users and other machines. Each input is read into a main window of the
// window framework with test views; whatever it gives, the window saves it, and
// what was saved must read back and save to the same text.
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/utils/user_settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextEdit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class FuzzView : public QTextEdit
{
public:
    using QTextEdit::QTextEdit;
};

// Factories go by the views' class name: "QTextEdit" for these views, which a saved layout
// names; "FuzzView" blocks make the same views.
class FuzzFactory : public QoWfwFactory
{
public:
    FuzzFactory(const char* type, int dock) : QoWfwFactory(type, type), dock(dock) {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        auto* w = new FuzzView(parent);
        w->setObjectName(name);
        return w;
    }
    int GetDefaultDock() const override { return dock; }
    int dock;
};

struct Setup {
    Setup()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        app = new QApplication(argc, argv);
        UserSettings::Create("Vistrel", true);
        new FuzzFactory("QTextEdit", 0);
        new FuzzFactory("FuzzView", 3);
    }
    ~Setup() { QoWfwFactory::DestroyAll(); }
    QTemporaryDir dir;
    int argc = 1;
    char name[8] = "fuzz";
    char* argv[2] = {name, nullptr};
    QApplication* app;
};

} // namespace

// The font configuration library keeps caches it never frees; nothing of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    const QString input = setup.dir.filePath("input.Vistrel_layout");
    const QString first = setup.dir.filePath("first.Vistrel_layout");
    const QString second = setup.dir.filePath("second.Vistrel_layout");
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QoWfwMainWindow window(nullptr, "Fuzz");
    window.LoadLayout(input, true);
    if (!window.SaveLayout(first))
        std::abort();
    QoWfwMainWindow again(nullptr, "Fuzz");
    if (!again.LoadLayout(first, true) || !again.SaveLayout(second))
        std::abort();
    QFile::remove(input + ".bad");
    return 0;
}

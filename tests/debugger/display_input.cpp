/*
 * Plays the user from the test's own thread: a child xdotool process sends the input, while the
 * waits keep this thread's event loop turning so that the windows can react. Keys, Type and Click
 * build an argument list for Xdotool, which waits for the child to end and then drains what its
 * input caused. OpenFromMenu, built on Keys, and Settle spin until a condition holds before they
 * drain.
 */
#include "tests/debugger/display_input.h"

#include "GUI/utils/pixmap_manager.h"
#include "ZumoTools/Vistrel/GUI/call_stack_window.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace debugger_test {

bool Spin(const std::function<bool()>& done)
{
    return kt_test::WaitUntil(done, [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
}

void Drain()
{
    QGuiApplication::sync();
    // Handling an event can post another, so a single round could leave work behind.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void Shown(QWidget* w)
{
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w->window(), kt_test::ProgramBoundLeftMs()));
    Drain();
}

void Xdotool(const QStringList& arguments)
{
    QProcess p;
    p.start("xdotool", arguments);
    Spin([&p] { return p.state() == QProcess::NotRunning; });
    Drain();
}

void Keys(QWidget* w, const QString& keys)
{
    // Both commands go in one xdotool run, and --sync holds the keys back until the window has the
    // focus.
    QStringList arguments{"windowfocus", "--sync", QString::number(w->window()->winId()), "key", "--delay", "20"};
    arguments << keys.split(' ', Qt::SkipEmptyParts);
    Xdotool(arguments);
}

void Type(QWidget* w, const QString& text)
{
    Xdotool({"windowfocus", "--sync", QString::number(w->window()->winId()), "type", "--delay", "8", text});
}

void Click(QWidget* w, QPoint at, int count)
{
    // With --window xdotool counts from the window's corner: a child at (10, 20) clicked at (3, 4)
    // gives (13, 24).
    const QPoint p = w->mapTo(w->window(), at);
    Xdotool({"mousemove", "--window", QString::number(w->window()->winId()), QString::number(p.x()),
             QString::number(p.y()), "click", "--repeat", QString::number(count), "--delay", "80", "1"});
}

void Settle(DebugEngine* engine)
{
    // Handling events may delete the engine; the pointer then turns null and the wait ends.
    QPointer<DebugEngine> watched(engine);
    Spin([&] { return !watched || (watched->StateCount() == 0 && !watched->highlevelSimIsRunning); });
    Drain();
}

QWidget* OpenFromMenu(OrielFrame* f, const QString& typeName)
{
    auto* menu = f->findChild<QMenu*>("menuNewView");
    if (!menu)
        return nullptr;
    // Separators take no Down key: in a menu of A, separator, B, the entry B has downs 1 and is
    // reached by "alt+w Right Down Return".
    int downs = 0;
    bool found = false;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        if (a->data().toString() == typeName) {
            found = true;
            break;
        }
        ++downs;
    }
    if (!found)
        return nullptr;
    QString keys = "alt+w Right";
    for (int i = 0; i < downs; ++i)
        keys += " Down";
    Keys(f, keys + " Return");
    QWidget* view = nullptr;
    Spin([&] {
        view = f->FindNamedWidget(typeName);
        return view && view->isVisible();
    });
    Drain();
    return view;
}

std::vector<int> MarkedLevels(CallStackWindow* stack)
{
    std::vector<int> levels;
    for (int r = 0; r < stack->topLevelItemCount(); ++r) {
        auto* row = dynamic_cast<CallStackListItem*>(stack->topLevelItem(r));
        if (!row)
            continue;
        const QVariant icon = row->data(0, Qt::DecorationRole);
        if (!icon.isValid())
            continue;
        // Copies of a pixmap share its cache key, so the row's image can be matched without
        // comparing pixels.
        const qint64 key = icon.value<QPixmap>().cacheKey();
        for (int arrow : {1, 2})
            for (int mark : {0, 1, 2})
                if (const QPixmap* p = PixmapManager::GetPixmap(arrow, mark); p && p->cacheKey() == key)
                    levels.push_back(row->Level());
    }
    return levels;
}

} // namespace debugger_test

// The main window the view tests put their windows in, and selecting one row as a click does.
#pragma once

#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "tests/debugger/debugger_test_support.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QTreeWidget>

#include <memory>

namespace debugger_test {

// A main window with no kernel and no views of its own: the warning of the missing kernel is kept
// out of the test's output, and closing the window does not delete it. The caller points
// XDG_CONFIG_HOME at a scratch folder first.
inline std::unique_ptr<OrielFrame> QuietFrame()
{
    std::unique_ptr<OrielFrame> frame;
    {
        MessageCapture quiet; // a frame without a kernel warns once
        frame.reset(new OrielFrame("DO_NOT_SETUP_VIEWS"));
    }
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    return frame;
}

// Only row selected, and current without changing the selection; none for a null row.
inline void SelectOnly(QTreeWidget* view, QTreeWidgetItem* row)
{
    view->clearSelection();
    if (row) {
        row->setSelected(true);
        view->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    }
}

// The watch view the main window opened (as Add to Watch does), bound to the engine interface (a
// main window with no kernel has no target of its own), after the event loop let it paste; null
// when none opened.
inline WatchView* OpenedWatchView(OrielFrame* frame, DebugEngineInterface* engine)
{
    auto* watch = qobject_cast<WatchView*>(frame->FindNamedWidget("WatchView"));
    if (!watch)
        return nullptr;
    watch->SetDebugEngine(engine);
    QCoreApplication::processEvents();
    return watch;
}

} // namespace debugger_test

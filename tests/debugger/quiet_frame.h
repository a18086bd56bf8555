// The main window the view tests put their windows in, and selecting one row as a click does.
#pragma once

#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "tests/debugger/debugger_test_support.h"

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

} // namespace debugger_test

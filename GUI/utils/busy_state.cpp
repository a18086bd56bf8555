/*
 * Counts nested busy sections and holds one wait cursor from the first Enter until the count is
 * back at zero. SignalStateChanged is emitted only at these two changes, not for the nested calls
 * between them.
 */
#include "GUI/utils/busy_state.h"

#include <QApplication>

namespace {
GlobalBusyState* busy = nullptr;

bool guiApplicationExists()
{
    // The cast fails for a plain QCoreApplication, which has no cursors to override.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}
} // namespace

WaitCursor::WaitCursor()
{
    if (guiApplicationExists())
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor()
{
    if (guiApplicationExists())
        QApplication::restoreOverrideCursor();
}

GlobalBusyState::GlobalBusyState() : QObject(QCoreApplication::instance())
{
    setObjectName("GlobalBusyState");
}

GlobalBusyState::~GlobalBusyState()
{
    counter = 0;
    if (waitCursor) {
        delete waitCursor;
        waitCursor = nullptr;
        emit SignalStateChanged(false);
    }
    if (busy == this)
        busy = nullptr;
}

GlobalBusyState* GlobalBusyState::Instance()
{
    if (!busy)
        busy = new GlobalBusyState;
    return busy;
}

void GlobalBusyState::Enter()
{
    Instance()->SlotEnter();
}

// A surplus call, for example after Reset, is ignored, so the count does not go below zero.
void GlobalBusyState::Leave()
{
    if (!busy || busy->counter <= 0)
        return;
    if (--busy->counter == 0 && busy->waitCursor)
        busy->SlotFlush();
}

void GlobalBusyState::Reset()
{
    if (busy)
        busy->SlotFlush();
}

bool GlobalBusyState::IsBusy()
{
    return busy && busy->counter > 0;
}

// Two enters and one leave give a count of 1, and the cursor stays.
void GlobalBusyState::SlotEnter()
{
    ++counter;
    if (!waitCursor) {
        waitCursor = new WaitCursor;
        emit SignalStateChanged(true);
    }
}

void GlobalBusyState::SlotLeave()
{
    if (--counter <= 0) {
        counter = 0;
        if (waitCursor)
            SlotFlush();
    }
}

void GlobalBusyState::SlotFlush()
{
    // Count and cursor are cleared before the signal, so receivers already find IsBusy false.
    counter = 0;
    if (waitCursor) {
        delete waitCursor;
        waitCursor = nullptr;
        emit SignalStateChanged(false);
    }
}

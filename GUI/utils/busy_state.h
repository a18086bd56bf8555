// The application-wide busy state: a counter that, while above zero, holds a wait cursor and
// tells the main windows to disable their actions; and the wait cursor as a scope object.
#pragma once

#include <QObject>

// Shows the wait cursor for its lifetime (GUI applications only); nests.
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

class GlobalBusyState : public QObject
{
    Q_OBJECT
public:
    static GlobalBusyState* Instance();
    static void Enter();
    static void Leave();
    // Counter to zero and cursor released; creates no instance.
    static void Reset();
    // false without an instance (none is created).
    static bool IsBusy();
    int Count() const { return counter; }

public slots:
    void SlotEnter();
    void SlotLeave();
    void SlotFlush();

signals:
    void SignalStateChanged(bool bBusy);

private:
    GlobalBusyState();
    ~GlobalBusyState() override;

    WaitCursor* waitCursor = nullptr;
    int counter = 0;
};

// Raises the busy state for its lifetime.
class GlobalBusyStateSetter
{
public:
    GlobalBusyStateSetter() { GlobalBusyState::Enter(); }
    virtual ~GlobalBusyStateSetter() { GlobalBusyState::Leave(); }
};

// Notifications into the application kernel: events with fixed type numbers, handled on the
// GUI thread.
#pragma once

#include <QEvent>
#include <QString>

class DebugEngine;

enum KernelEventType {
    ConsoleControlEvent = 2000,       // console control (GUI mode)
    SimShutdownAnnouncedEvent = 1203, // the simulation announced its shutdown
    LeaveApplicationEvent = 1207,     // leave the application (time limit, batch end)
    KillInterfaceEventType = 1005,    // a target sent its kill-interface callback
    SimAskedShutdownEvent = 1006,     // the simulation asked for shutdown
    SimulationMessageEvent = 1201,    // a message text from the simulation
    SimulationKilledEvent = 1202      // the simulation was killed: ends debugging as 1203 does
};

// Reserves the numbers with the toolkit; false when one of them was taken already.
bool RegisterKernelEventTypes();

// Types 1005 and 1006: the engine and its target's instance name.
class KillInterfaceEvent : public QEvent
{
public:
    KillInterfaceEvent(int type, DebugEngine* e, const QString& name, bool lost = false)
        : QEvent(static_cast<QEvent::Type>(type)), engine(e), instanceName(name), connectionLost(lost) {}
    DebugEngine* engine;
    QString instanceName;
    bool connectionLost; // the connection closed without a word from the simulation
};

// Type 1201.
class SimulationCallbackMessageEvent : public QEvent
{
public:
    explicit SimulationCallbackMessageEvent(const QString& t)
        : QEvent(static_cast<QEvent::Type>(SimulationMessageEvent)), text(t) {}
    QString text;
};

// Types 1202 and 1203: a plain event with a data pointer (the simulation, or the callback).
class KernelDataEvent : public QEvent
{
public:
    KernelDataEvent(int type, void* d) : QEvent(static_cast<QEvent::Type>(type)), data(d) {}
    void* data;
};

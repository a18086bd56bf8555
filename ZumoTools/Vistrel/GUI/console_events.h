// Console events (interrupt, hang-up, termination) in GUI mode close the windows in order
// instead of killing the process; in batch mode they keep their default effect.
#pragma once

#include <QObject>
#include <cstdint>

class QSocketNotifier;

// Console event types as the handler sees them.
enum ConsoleEventType : uint32_t {
    ConsoleInterrupt = 0,   // SIGINT
    ConsoleBreak = 1,
    ConsoleClose = 2,       // SIGHUP
    ConsoleLogOff = 5,
    ConsoleShutdown = 6     // SIGTERM
};

// true when handled: in GUI mode with an application object, the kernel gets event 2000.
bool ConsoleControlHandler(uint32_t type);

// Installs the signal handlers; until the relay runs, a signal has its default effect.
void InstallConsoleControlHandler();

// Signals reach ConsoleControlHandler on the GUI thread through a self-pipe. Made after the
// application object, in GUI mode.
class ConsoleEventRelay : public QObject
{
    Q_OBJECT
public:
    static void Start();
    static void Stop();

private slots:
    void SignalArrived();

private:
    ConsoleEventRelay();
    ~ConsoleEventRelay() override;
    QSocketNotifier* notifier;
};

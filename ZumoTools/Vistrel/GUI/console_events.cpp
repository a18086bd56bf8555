#include "ZumoTools/Vistrel/GUI/console_events.h"

#include "ZumoTools/Vistrel/GUI/kernel_events.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};
std::atomic<bool> relayRunning{false};
ConsoleEventRelay* relay = nullptr;

const int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

void defaultEffect(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Async-signal-safe: hands the signal to the GUI thread, or lets it take its default effect.
void onSignal(int signal)
{
    if (relayRunning.load()) {
        unsigned char s = static_cast<unsigned char>(signal);
        ssize_t n = ::write(pipeFds[1], &s, 1);
        (void)n;
        return;
    }
    defaultEffect(signal);
}

uint32_t eventTypeOf(int signal)
{
    switch (signal) {
    case SIGINT: return ConsoleInterrupt;
    case SIGHUP: return ConsoleClose;
    default: return ConsoleShutdown;
    }
}

} // namespace

bool ConsoleControlHandler(uint32_t type)
{
    QCoreApplication* app = QCoreApplication::instance();
    const bool known = type == ConsoleInterrupt || type == ConsoleBreak || type == ConsoleClose
                       || type == ConsoleLogOff || type == ConsoleShutdown;
    if (!app || !theOrielKernel || !theOrielKernel->guiMode || !known)
        return false;
    QCoreApplication::processEvents();
    QCoreApplication::postEvent(theOrielKernel, new QEvent(static_cast<QEvent::Type>(ConsoleControlEvent)));
    return true;
}

void InstallConsoleControlHandler()
{
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
}

ConsoleEventRelay::ConsoleEventRelay()
    : QObject(QCoreApplication::instance()),
      notifier(new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this))
{
    QObject::connect(notifier, SIGNAL(activated(QSocketDescriptor, QSocketNotifier::Type)), this,
                     SLOT(SignalArrived()));
}

ConsoleEventRelay::~ConsoleEventRelay()
{
    relayRunning = false;
    if (relay == this)
        relay = nullptr;
}

void ConsoleEventRelay::Start()
{
    if (relay || pipeFds[0] < 0 || !QCoreApplication::instance())
        return;
    relay = new ConsoleEventRelay;
    relayRunning = true;
}

void ConsoleEventRelay::Stop()
{
    delete relay;
}

void ConsoleEventRelay::SignalArrived()
{
    unsigned char s;
    while (::read(pipeFds[0], &s, 1) == 1)
        if (!ConsoleControlHandler(eventTypeOf(s))) {
            relayRunning = false;
            defaultEffect(s);
        }
}

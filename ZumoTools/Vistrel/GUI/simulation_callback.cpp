/*
 * Passes a simulation's callbacks on to the application kernel as posted Qt events, or prints
 * message text when the kernel's flags choose another route. Both the message and state callbacks
 * use post(), which needs theOrielKernel as the receiver. The constructor registers the object
 * under the callback's interface name, and ObtainInterface answers from that registry.
 */
#include "ZumoTools/Vistrel/GUI/simulation_callback.h"

#include "ZumoTools/Vistrel/GUI/kernel_events.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

// Brackets each callback with start and end lines under --verbose.
class Trace
{
public:
    explicit Trace(const char* name) : name_(name) { line("start"); }
    ~Trace() { line("end"); }

private:
    void line(const char* what)
    {
        if (!vistrel::verbose)
            return;
        std::printf("%s: Zumo2SimulationCallback::%s()\n", what, name_);
        std::fflush(stdout);
    }
    const char* name_;
};

// postEvent takes ownership of a heap event and deletes it after delivery. With no kernel to
// receive it, the event is deleted here, so callers must not touch it afterwards.
void post(QEvent* event)
{
    if (theOrielKernel)
        QCoreApplication::postEvent(theOrielKernel, event);
    else
        delete event;
}

} // namespace

Zumo2SimulationCallback::Zumo2SimulationCallback(TargetList* owner) : owner_(owner)
{
    registry_.registerInterface(rezoza::ZumoSimulationCallback::IFNAME(), 0, this);
}

rezoza::CAInterface* Zumo2SimulationCallback::ObtainInterface(const char* ifName, uint32_t minRev,
                                                              uint32_t* actualRev)
{
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

void Zumo2SimulationCallback::simMessage(const char* message)
{
    Trace trace("simMessage");
    const char* text = message ? message : "";
    OrielKernel* kernel = theOrielKernel;
    if (kernel && kernel->guiMode && !kernel->stdoutToStdout) {
        // The QString holds its own converted copy, so the queued event does not depend on the
        // caller's buffer.
        post(new SimulationCallbackMessageEvent(QString::fromLocal8Bit(text)));
    } else if (kernel && kernel->stdoutToFile) {
        kernel->WriteApplicationOutput(text);
    } else {
        std::printf("%s", text);
        std::fflush(stdout);
    }
}

void Zumo2SimulationCallback::simShutdown()
{
    Trace trace("simShutdown");
    auto* event = new KernelDataEvent(SimShutdownAnnouncedEvent, this);
    post(event);
}

void Zumo2SimulationCallback::simKilled()
{
    Trace trace("simKilled");
    post(new KernelDataEvent(SimulationKilledEvent, owner_ ? owner_->simulation : nullptr));
}

/*
 * Turns requests made on host threads into a scheduler callback, whose run signals async_callback.
 * A request queues that callback while holding gate_, and close() sets closed_ under the same
 * gate, so once the flag is set the callback can be removed and no later request puts it back.
 */
#include "gen/simcontrol/async_signal.h"

#include <cassert>
#include <thread>

namespace mn {

void AsyncSignalSchedulerCallback::run() { owner_->async_callback.signal(); }

AsyncSignal::AsyncSignal(const std::string& instanceName, SimulationContext* context)
    : ComponentWithSchedulerAccess(instanceName, context)
{
    publishPort("async_callback", &async_callback);
    publishPort("async_control", &async_control);
    async_control.signal.bindBehaviour<&AsyncSignal::signalFromControl>(this);
    callback_.reset(new AsyncSignalSchedulerCallback(this, getFullName()));
    async_callback.signal.ConnectorBase::setDefaultBehaviour(Binding::make(this, &AsyncSignal::nothing));
}

AsyncSignal::~AsyncSignal()
{
    // Comes before the callback is freed, because the scheduler was given only its raw pointer.
    close();
    callback_.reset();
}

bool AsyncSignal::requestCallback()
{
    // Counted before the gate is taken, so close() also waits for a thread still blocked on gate_,
    // a member that destruction would take away.
    inFlight_.fetch_add(1, std::memory_order_acq_rel);
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(gate_);
        if (!closed_.load(std::memory_order_relaxed) && scheduler_ != nullptr) {
            if (urgent_)
                scheduler_->addUrgentCallback(callback_.get());
            else
                scheduler_->addCallback(callback_.get());
            // Stays false when the signal is closed or there is no scheduler.
            queued = true;
            queued_.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    return queued;
}

void AsyncSignal::close()
{
    {
        std::lock_guard<std::mutex> lock(gate_);
        if (closed_.load(std::memory_order_relaxed))
            return;
        closed_.store(true, std::memory_order_release);
    }
    // Under the gate no request can queue any more; what is queued goes now.
    if (scheduler_ != nullptr && callback_)
        scheduler_->removeCallback(callback_.get());
    // A request that entered before the gate closed may still be unwinding.
    while (inFlight_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

} // namespace mn

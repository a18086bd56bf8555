#include "gen/platform/gui_poll.h"

#include "framework/host/mutex.h"
#include "framework/params/params.h"
#include "gen/simcontrol/async_signal.h"

#include <chrono>

GUIPollCallbackPort::GUIPollCallbackPort()
{
    addBehaviour("gui_callback", &gui_callback);
    // Unbound, a poll does nothing.
    gui_callback.ConnectorBase::setDefaultBehaviour(mn::Binding::make(this, +[](void*) {}));
}

GUIPoll::GUIPoll(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params)
    : mn::Component(instanceName, context)
{
    publishPort("gui_callback", &gui_callback);
    updateCallback_.reset(new mn::AsyncSignal(instanceName + ":updateCallback", context));
    updateCallback_->async_callback.signal.bindBehaviour<&GUIPoll::signalled>(this);
    controlPort().init.bindBehaviour<&GUIPoll::init>(this);
    controlPort().terminate.bindBehaviour<&GUIPoll::terminate>(this);
    controlPort().idle.bindBehaviour<&GUIPoll::idle>(this);
    mn::ParameterLookup(params, "delay_ms").getU32(delayMs_);
    mn::ParameterLookup(params, "has_gui").getBool(hasGui_);
    // A period below one millisecond would spin the thread.
    if (delayMs_ == 0)
        delayMs_ = 1;
}

GUIPoll::~GUIPoll()
{
    terminate();
    updateCallback_->close();
}

void GUIPoll::init()
{
    if (!hasGui_ || thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread(&GUIPoll::threadBody, this);
    const pthread_t handle = thread_.native_handle();
    mn::setThreadName(&handle, "KY GUI");
}

void GUIPoll::threadBody()
{
    std::unique_lock<std::mutex> lock(sleepMutex_);
    while (!stop_) {
        bool expected = false;
        if (pending_.compare_exchange_strong(expected, true))
            updateCallback_->requestCallback();
        requested_ = true;
        sleep_.wait_for(lock, std::chrono::milliseconds(delayMs_), [this] { return stop_.load(); });
    }
}

void GUIPoll::signalled()
{
    pending_ = false;
    requested_ = false;
    gui_callback.gui_callback();
}

void GUIPoll::idle()
{
    bool expected = true;
    if (requested_.compare_exchange_strong(expected, false))
        gui_callback.gui_callback();
}

void GUIPoll::terminate()
{
    {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        stop_ = true;
    }
    sleep_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void GUIPollDescription::describe()
{
    setPeripheral("GUIPoll", "Mandrel component that encapsulates GUI polling support.", nullptr);
    addIntParameter("delay_ms", 0, 4294967295ll, 50, false, "GUI update period in ms");
    addBoolParameter("has_gui", true, false, "GUI is enabled");
}

mn::ComponentFactory* GUIPoll_GetFactory() { return new GUIPollFactory(); }

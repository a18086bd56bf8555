// Polls a host window from the simulation thread at a steady rate of host time, whether the
// simulation runs or stands: a host thread ("KY GUI") wakes every delay_ms milliseconds and asks
// for one gui_callback call, through an asynchronous signal while the simulation runs and
// through the idle behaviour while it stands. Never more than one request is outstanding.
#pragma once

#include "framework/component/component.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"
#include "peripherals/common/peripheral_factory.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mn {
class AsyncSignal;
}

// The GUI poll callback as both ends carry it: the window's owner binds gui_callback on its
// end and the poll calls it through this one.
class GUIPollCallbackPort : public mn::Port
{
public:
    GUIPollCallbackPort();
    mn::SlaveConnector<void()> gui_callback;
};

class GUIPoll : public mn::Component
{
public:
    GUIPoll(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params = mn::Params());
    ~GUIPoll() override;

    GUIPollCallbackPort gui_callback;

    uint32_t delayMs() const { return delayMs_; }
    bool hasGui() const { return hasGui_; }
    bool threadRunning() const { return thread_.joinable(); }
    // The control behaviours, callable directly by an owner that holds the component.
    void init();
    void idle();
    void terminate();

private:
    void signalled();
    void threadBody();

    std::atomic<bool> pending_{false};
    std::atomic<bool> requested_{false};
    std::atomic<bool> stop_{false};
    std::mutex sleepMutex_;
    std::condition_variable sleep_;
    std::thread thread_;
    std::unique_ptr<mn::AsyncSignal> updateCallback_;
    uint32_t delayMs_ = 50;
    bool hasGui_ = true;
};

class GUIPollDescription : public kt_peripherals::PeripheralDescription
{
public:
    // Its two parameters are published as ids 1 and 2.
    GUIPollDescription() : PeripheralDescription(nullptr, "Target", 1) {}
    void describe() override;
};

class GUIPollFactory : public kt_peripherals::PeripheralFactory<GUIPoll, GUIPollDescription>
{
};

mn::ComponentFactory* GUIPoll_GetFactory();

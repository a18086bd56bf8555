// The flash loader: fills up to four flash devices from one image file before the simulation
// starts and writes them back to a file when it ends and, optionally, at every warm reset. The
// image, plain or gzip, is the devices' contents one after the other in port order, with no
// header; a saved image has the same layout, gzip-compressed. A save is written beside its
// target and renamed over it only when complete, so a failed save leaves the old image whole; an
// image that failed to load (damaged, cut short, unreadable) is never saved over.
//
// Ports: "flash_device0" to "flash_device3" (FlashLoaderPort, loader end), "warm_reset" (signal).
// Parameters: fname, fnameWrite ("(none)": no file; a leading "~" is $HOME), diagnostics,
// write_flash_after_reset.
#pragma once

#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/flash/flash_loader_port.h"

#include <cstdint>
#include <memory>
#include <string>

class FlashLoaderZumo : public kt::ZumoInterface
{
public:
    explicit FlashLoaderZumo(mn::SimulationContext* context) : kt::ZumoInterface("FlashLoader", context) {}
};

class FlashLoaderImpl : public flash_loader::FlashLoader, public mn::Component
{
public:
    static const int kPortCount = 4;

    FlashLoaderImpl(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~FlashLoaderImpl() override;

    // The byte source and sink handed to the devices; only during a load or a save.
    uint64_t readData(uint8_t* buffer, uint64_t length) override;
    uint64_t writeData(const uint8_t* buffer, uint64_t length) override;

    // True when something was loaded, or nothing was asked for ("(none)").
    bool load();
    void save();

    const std::string& fname() const { return fname_; }
    const std::string& fnameWrite() const { return fnameWrite_; }
    bool loaded() const { return loaded_; }

    // "<n> bytes" up to 4 KiB, "<n> kB" up to 4 MiB, else "<n> MB", rounded up.
    static std::string formatSize(uint64_t bytes);

    FlashLoaderPort flash_device[kPortCount];
    mn::Signal warm_reset;

private:
    struct OpenFile;

    void onInterconnect();
    void onReset(int level);
    void onTerminate();
    void onWarmReset(mn::Signal::State state);
    void report(int severity, const std::string& text);

    std::unique_ptr<FlashLoaderZumo> zumo_;
    std::string fname_ = "(none)";
    std::string fnameWrite_ = "(none)";
    bool write_flash_after_reset_ = false;
    uint32_t diagnostics_ = 0;
    std::unique_ptr<OpenFile> file_;
    bool first_reset_pending_ = true;
    bool loaded_ = false;
    // Why the last load of a file with data in it failed; saves over that file are refused.
    std::string loadFailure_;
    // The bytes the devices took from a file that holds more: saved over, the rest would be lost.
    uint64_t partlyLoaded_ = 0;
    // A save target found read-only, said once however many saves (warm resets) follow.
    std::string readOnlyTarget_;
};

class FlashLoaderDescription : public kt_peripherals::PeripheralDescription
{
public:
    FlashLoaderDescription() : PeripheralDescription("unreleased", "Other") {}
    void describe() override;
};

class FlashLoaderComponentFactory : public kt_peripherals::PeripheralFactory<FlashLoaderImpl, FlashLoaderDescription>
{
};

mn::ComponentFactory* FlashLoader_GetFactory();

// The board's device composites that only build and wire their sub-instances: the colour LCD
// controller's shell, which holds its controller. The wiring base also keeps internal ports whose
// timer callbacks answer 0, so that a timer stays stopped when it expires.
#pragma once

#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

class WiredComposite : public GeneratedComponent
{
public:
    // One row of the wiring: from.connect(to), in the names of PortWiring.
    struct Row
    {
        const char* from;
        const char* to;
    };

protected:
    WiredComposite(const ComponentDescription& description, const char* instanceName, mn::SimulationContext* context,
                   const mn::Params& params, const Row* rows, size_t rowCount);

    // Internal ports, created before construct(): a timer-callback handler answers 0, so its
    // timer stays stopped.
    void addTimerCallbackHandler(const char* name);
    template <typename P>
    P& addInternal(const char* name)
    {
        auto* port = new P();
        internal_.emplace_back(name, std::unique_ptr<mn::Port>(port));
        return *port;
    }

    void connectSubInstancePorts() override;
    // The bus slave spans the register block, whatever was given for it; the colour LCD shell's
    // controller is always the one with the hardware cursor.
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;

private:
    uint32_t timerStopped() { return 0; }

    const Row* rows_;
    size_t rowCount_;
    std::vector<std::pair<std::string, std::unique_ptr<mn::Port>>> internal_;
};

// The colour LCD controller: its controller core as "kl50x_clcd". The debugger's register list
// is the shell's: every register, the palette and the cursor image word by word, read and written
// through the core's register handlers.
class Component_KL501_CLCD : public WiredComposite
{
public:
    Component_KL501_CLCD(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return KL501_CLCD_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override
    {
        return new Component_KL501_CLCD_Zumo(this, engine);
    }
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;

private:
    GeneratedComponent* core();
};

} // namespace Dorn_Kestr_Plxv8R_NMS

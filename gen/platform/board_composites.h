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

#define KT_WIRED_COMPOSITE_TYPES(X)                                                                                    \
    X(KL501_CLCD)

#define KT_DECLARE_WIRED_COMPOSITE(Name)                                                                               \
    class Component__##Name : public WiredComposite                                                                    \
    {                                                                                                                  \
    public:                                                                                                            \
        Component__##Name(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);        \
        static const ComponentDescription& description() { return Name##_description; }                              \
                                                                                                                       \
    protected:                                                                                                         \
        mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override                                          \
        {                                                                                                              \
            return new Component__##Name##_Zumo(this, engine);                                                         \
        }                                                                                                              \
    };

KT_WIRED_COMPOSITE_TYPES(KT_DECLARE_WIRED_COMPOSITE)
#undef KT_DECLARE_WIRED_COMPOSITE

} // namespace Dorn_Kestr_Plxv8R_NMS

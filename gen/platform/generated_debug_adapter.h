// The debug adapters of the generated component types: one Component_<Name>_Zumo per type, the
// component's server on the component debug interface. Everything is mn::ZumoBase's but the type's
// target features, the "GetFeatures" bypass command and, for the RAM device, its contents space.
#pragma once

#include "debug/zumo/zumo_base.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

class GeneratedComponent;

// What an adapter class fixes in the target features of its type.
struct AdapterIdentity
{
    const char* targetName;
    const char* targetVersion;
    // The register id of ETFR: 1 in the types that declare device registers of their own, else 0.
    uint32_t extendedFeaturesRegNum;
};

// Each type's name, version and whether it declares device registers of its own.
#define KT_ADAPTER_TYPES(X)                                                                    \
    X(AudioOut_SDL, "11.28.23", 0)                                                             \
    X(BasePlatformPeripherals, "unreleased", 0)                                                \
    X(Base_PowerController, "11.28.23", 1)                                                     \
    X(Lattice4, "11.28.23", 0)                                                                 \
    X(LatticeRegisters, "11.28.23", 1)                                                         \
    X(ClockTimerThread64, "11.28.23", 0)                                                       \
    X(ClockTimerThread, "11.28.23", 0)                                                         \
    X(CounterModule, "11.28.23", 0)                                                            \
    X(ElfLoader, "11.28.23", 0)                                                                \
    X(Dorn_Kestr_Plxv8R, "", 0)                                                                \
    X(LS64TestingFIFO, "11.28.23", 0)                                                          \
    X(Labeller, "11.28.23", 0)                                                                 \
    X(MMC, "11.28.23", 1)                                                                      \
    X(OrGate, "11.28.23", 0)                                                                   \
    X(KU101_Uart, "11.28.23", 1)                                                               \
    X(KR201_RTC, "11.28.23", 1)                                                                \
    X(KA301_AACI, "11.28.23", 1)                                                               \
    X(KK401_KMI, "11.28.23", 1)                                                                \
    X(KL501_CLCD, "11.28.23", 1)                                                               \
    X(KL50x_CLCD, "11.28.23", 0)                                                               \
    X(KM601_MCI, "11.28.23", 1)                                                                \
    X(KH701_VXDSP, "11.28.23", 1)                                                              \
    X(PS2Keyboard, "11.28.23", 0)                                                              \
    X(PS2Mouse, "11.28.23", 0)                                                                 \
    X(RAMDevice, "11.28.23", 0)                                                                \
    X(KN801_Timer, "11.28.23", 1)                                                              \
    X(KW901_Watchdog, "11.28.23", 1)                                                           \
    X(KS110_SysCtrl, "11.28.23", 1)                                                            \
    X(SchedulerThreadEvent, "11.28.23", 0)                                                     \
    X(SchedulerThread, "11.28.23", 0)                                                          \
    X(VxDCC, "11.28.23", 0)                                                                    \
    X(VxVisualisation, "11.28.23", 0)                                                          \
    X(Vx_SysRegs, "11.28.23", 1)                                                               \
    X(VisEventRecorder, "11.28.23", 0)

// The identity of a generated type's adapter, or null for a type outside the generated set.
const AdapterIdentity* findAdapterIdentity(const char* typeName);

// The part every Component_<Name>_Zumo shares.
class GeneratedComponentZumo : public mn::ZumoBase
{
public:
    // component may be null (an empty instance name); engine may be null (no execution control).
    GeneratedComponentZumo(GeneratedComponent* component, mn::SimulationEngine* engine,
                           const AdapterIdentity& identity);
    ~GeneratedComponentZumo() override;

    // "GetFeatures" (longer than its name, anything after it ignored) answers "::ORIELGEN:", cut
    // to the buffer and always terminated; every other command is the base's.
    rezoza::ZumoReturn_t ZumoXfaceBypass(uint32_t commandLength, const char* command, uint32_t responseLength,
                                         char* response) override;

    GeneratedComponent* owner() const { return owner_; }

private:
    GeneratedComponent* owner_; // not owned
};

#define KT_DECLARE_ADAPTER(Name, version, etfr)                                                \
    class Component_##Name;                                                                   \
    class Component_##Name##_Zumo : public GeneratedComponentZumo                             \
    {                                                                                          \
    public:                                                                                    \
        Component_##Name##_Zumo(Component_##Name* component, mn::SimulationEngine* engine);  \
        ~Component_##Name##_Zumo() override;                                                  \
        Component_##Name* component() const { return component_; }                            \
                                                                                               \
    private:                                                                                   \
        Component_##Name* component_;                                                         \
    };
KT_ADAPTER_TYPES(KT_DECLARE_ADAPTER)
#undef KT_DECLARE_ADAPTER

} // namespace Dorn_Kestr_Plxv8R_NMS

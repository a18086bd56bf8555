// The system controller: the clock of each of the four dual-timer channels (a 32768 Hz reference,
// 1 MHz, or the bus clock itself, chosen in SCCTRL), the remap latch, and the identification
// registers.
#pragma once

#include "gen/platform/board_composites.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_KS110_SysCtrl : public WiredComposite
{
public:
    Component_KS110_SysCtrl(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return KS110_SysCtrl_description; }

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

    bool timerOverride(uint32_t n) const { return timerOverride_[n & 3]; }

protected:
    void behaviour_reset(int level) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override
    {
        return new Component_KS110_SysCtrl_Zumo(this, engine);
    }
    // The debugger's view: every register through the bus handlers.
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    void* registerStorage(uint32_t row) override { return row < 32 ? &tableWords_[row] : nullptr; }

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kSysId{*this, "sysid"};
    const ParameterId kUseS8{*this, "use_s8"};

    void controlUpdate();

    uint32_t scctrl_ = 0, scsysstat_ = 0, scimctrl_ = 0, scxtalctrl_ = 0, scpllctrl_ = 0, scpllfctrl_ = 0,
             scperctrl0_ = 0, scperctrl1_ = 0, scperclken_ = 0, scperstat_ = 0, sysId_ = 0;
    bool scimstat_ = false;
    bool timerOverride_[4] = {};
    uint8_t ids_[8] = {};
    uint32_t refDivisor_ = 0;
    uint32_t modeStatusBits_ = 0;
    uint32_t tableWords_[32] = {}; // the debug table's storage; the handlers keep their own state
};

} // namespace Dorn_Kestr_Plxv8R_NMS

// The keyboard/mouse interface: a register block on its bus slave that exchanges bytes with one
// PS/2 device over "ps2device" and raises "intr"; its clock divider follows KMICLKDIV.
//
//   0x00 KMICR control     0x04 KMISTAT status   0x08 KMIDATA data
//   0x0C KMICLKDIV divisor 0x10 KMIIR interrupts 0xFE0-0xFFC identification
#pragma once

#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"
#include "peripherals/board/kmi_registers.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_KK401_KMI : public GeneratedComponent
{
public:
    Component_KK401_KMI(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return KK401_KMI_description; }

    uint32_t registerRead(uint32_t offset) override { return regs_.read(offset); }
    void registerWrite(uint32_t offset, uint32_t value) override { regs_.write(offset, value); }

    // "ps2device": the device fetches the host's byte, or hands one over.
    uint8_t getData() { return regs_.takeTransmit(); }
    void putData(uint8_t byte) { regs_.receive(byte); }

    const board::KmiRegisters& registers() const { return regs_; }

protected:
    void clearRegisterState() override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    uint32_t debugRegisterValue(uint32_t offset) override { return regs_.peek(offset); }
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    ClockRateControl_39 rateControl_;
    PS2Data_39* device_ = nullptr;
    Signal_39* intr_ = nullptr;
    board::KmiRegisters regs_;
};

} // namespace Dorn_Kestr_Plxv8R_NMS

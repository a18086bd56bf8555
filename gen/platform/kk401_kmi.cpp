#include "gen/platform/kk401_kmi.h"

#include "gen/platform/port_wiring.h"

namespace Dorn_Kestr_Plxv8R_NMS {

Component_KK401_KMI::Component_KK401_KMI(const char* instanceName, mn::SimulationContext* context,
                                           const mn::Params& params)
    : GeneratedComponent(KK401_KMI_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component_KK401_KMI::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_KK401_KMI_Zumo(this, engine);
}

void Component_KK401_KMI::clearRegisterState()
{
    regs_.cr = regs_.stat = regs_.rxData = regs_.txData = regs_.clkDiv = 0;
    regs_.irqStatus = regs_.irqEnable = 0;
    regs_.irqLine = false;
}

void Component_KK401_KMI::bindPortBehaviours()
{
    device_ = static_cast<PS2Data_39*>(portObject("ps2device"));
    intr_ = static_cast<Signal_39*>(portObject("intr"));
    device_->getData.bindBehaviour<&Component_KK401_KMI::getData>(this);
    device_->putData.bindBehaviour<&Component_KK401_KMI::putData>(this);
    regs_.setLineState = [this](uint8_t state) {
        if (!device_->setClockData.isUnbound())
            device_->setClockData(static_cast<ps2clockdata_state>(state));
    };
    regs_.setClockRatio = [this](uint32_t mul, uint32_t div) {
        if (!rateControl_.set.isUnbound())
            rateControl_.set(mul, div);
    };
    regs_.driveInterrupt = [this](bool asserted) {
        if (!intr_->setValue.isUnbound())
            intr_->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
    };
}

void Component_KK401_KMI::connectSubInstancePorts()
{
    PortWiring w(*this, {{"device", devicePort()}, {"clk_divider_rate", &rateControl_}});
    w.connect("self.pvbus", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    w.connect("self.clock", "clk_divider.clk_in");
    w.connect("self.clk_divider_rate", "clk_divider.rate");
    w.finish();
}

void Component_KK401_KMI::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    // Control, data bytes and interrupt status wait for the reset.
    regs_.stat = 0;
    regs_.clkDiv = 0;
    regs_.irqLine = false;
}

void Component_KK401_KMI::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    regs_.reset();
}

const GeneratedComponent::DeviceRegisterRow* Component_KK401_KMI::deviceRegisters(uint32_t& count) const
{
    static const DeviceRegisterRow rows[] = {
        {"KMICR", 0x000, 32, "Control", 0, -1, false},
        {"KMISTAT", 0x004, 32, "Status", 0, -1, false},
        {"KMIDATA", 0x008, 32, "Data", 0, -1, false},
        {"KMICLKDIV", 0x00C, 32, "Clock divisor", 0, -1, false},
        {"KMIIR", 0x010, 32, "Interrupt status", 0, -1, false},
        {"KMIPeriphID0", 0xFE0, 32, "Peripheral id 0", 0, -1, false},
        {"KMIPeriphID1", 0xFE4, 32, "Peripheral id 1", 0, -1, false},
        {"KMIPeriphID2", 0xFE8, 32, "Peripheral id 2", 0, -1, false},
        {"KMIPeriphID3", 0xFEC, 32, "Peripheral id 3", 0, -1, false},
        {"KMITaymID0", 0xFF0, 32, "Taymor id 0", 0, -1, false},
        {"KMITaymID1", 0xFF4, 32, "Taymor id 1", 0, -1, false},
        {"KMITaymID2", 0xFF8, 32, "Taymor id 2", 0, -1, false},
        {"KMITaymID3", 0xFFC, 32, "Taymor id 3", 0, -1, false},
    };
    count = sizeof rows / sizeof rows[0];
    return rows;
}

} // namespace Dorn_Kestr_Plxv8R_NMS

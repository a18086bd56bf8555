// The multimedia card interface: a register block on its bus slave that sends commands to the
// card on "mmc_m", moves the blocks the card hands over through its data FIFO (MCIFIFO) and
// raises the two lines of "MCIINTR" from MCIStatus under MCIMask0 and MCIMask1.
#pragma once

#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"
#include "peripherals/board/mci_registers.h"

#include <cstdint>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_KM601_MCI : public GeneratedComponent
{
public:
    Component_KM601_MCI(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return KM601_MCI_description; }

    uint32_t registerRead(uint32_t offset) override { return regs_.read(offset); }
    void registerWrite(uint32_t offset, uint32_t value) override { regs_.write(offset, value); }

    // "mmc_m": the card hands over a block to be read through the FIFO (Rx) or a buffer to be
    // filled by FIFO writes (Tx). The bytes are staged in whole words, so a length that is no
    // multiple of 4 reads zeros after its end and never writes past the card's buffer.
    bool receiveBlock(const uint8_t* data, uint32_t length);
    bool transmitBlock(uint8_t* buffer, uint32_t length);

    const board::MciRegisters& registers() const { return regs_; }

protected:
    void clearRegisterState() override;
    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kFifoDepthId{*this, "km601_fifo_depth"};

    uint32_t fifoDepth() const;
    uint32_t sendCommand(uint32_t index, uint32_t argument, uint32_t response[4]);
    void driveInterrupt(uint32_t line, bool asserted);
    void writtenBlockDone();

    MMC_Protocol_39* card_ = nullptr;
    Signal_39* lines_[2] = {nullptr, nullptr};
    board::MciRegisters regs_;
    std::vector<uint32_t> readWords_, writeWords_;
    uint8_t* cardBuffer_ = nullptr;
    uint32_t cardBufferLength_ = 0;
};

} // namespace Dorn_Kestr_Plxv8R_NMS

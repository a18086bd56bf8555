#include "gen/platform/km601_mci.h"

#include "gen/platform/port_wiring.h"

#include <algorithm>
#include <cstring>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {
}

Component_KM601_MCI::Component_KM601_MCI(const char* instanceName, mn::SimulationContext* context,
                                           const mn::Params& params)
    : GeneratedComponent(KM601_MCI_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component_KM601_MCI::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_KM601_MCI_Zumo(this, engine);
}

uint32_t Component_KM601_MCI::fifoDepth() const
{
    // The parameter's range is 16 to 512; a stored value outside it is brought back into it.
    const int64_t d = static_cast<int32_t>(parameterBits(kFifoDepthId));
    return static_cast<uint32_t>(std::min<int64_t>(512, std::max<int64_t>(16, d)));
}

void Component_KM601_MCI::clearRegisterState()
{
    regs_.power = 0;
    regs_.clock = 0;
    regs_.argument = 0;
    regs_.command = 0;
    regs_.respCmd = 0;
    std::fill(std::begin(regs_.response), std::end(regs_.response), 0u);
    regs_.dataTimer = regs_.status = regs_.mask0 = regs_.mask1 = 0;
    regs_.dataLength = regs_.dataCnt = regs_.fifoCnt = 0;
    regs_.dataCtrl = 0;
    std::fill(std::begin(regs_.ids), std::end(regs_.ids), uint8_t(0));
}

void Component_KM601_MCI::bindPortBehaviours()
{
    card_ = static_cast<MMC_Protocol_39*>(portObject("mmc_m"));
    lines_[0] = static_cast<Signal_39*>(portObject("MCIINTR", 0));
    lines_[1] = static_cast<Signal_39*>(portObject("MCIINTR", 1));
    card_->Rx.bindBehaviour<&Component_KM601_MCI::receiveBlock>(this);
    card_->Tx.bindBehaviour<&Component_KM601_MCI::transmitBlock>(this);
    regs_.sendCommand = [this](uint32_t index, uint32_t argument, uint32_t response[4]) {
        return sendCommand(index, argument, response);
    };
    regs_.readBlockDone = [this] {
        if (!card_->Rx_rdy.isUnbound())
            card_->Rx_rdy();
    };
    regs_.writeBlockDone = [this] { writtenBlockDone(); };
    regs_.driveInterrupt = [this](uint32_t line, bool asserted) { driveInterrupt(line, asserted); };
}

void Component_KM601_MCI::connectSubInstancePorts()
{
    PortWiring w(*this, {{"device", devicePort()}});
    w.connect("self.pvbus", "busslave.pvbus_s");
    w.connect("busslave.device", "self.device");
    w.finish();
}

void Component_KM601_MCI::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    regs_.reset(fifoDepth());
}

void Component_KM601_MCI::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    cardBuffer_ = nullptr;
    cardBufferLength_ = 0;
    regs_.reset(fifoDepth());
}

uint32_t Component_KM601_MCI::sendCommand(uint32_t index, uint32_t argument, uint32_t response[4])
{
    // Without a card no command is answered: the response kinds time out.
    if (card_->cmd.isUnbound())
        return 0;
    return static_cast<uint32_t>(card_->cmd(static_cast<mmc_cmd_t>(index), argument, response));
}

bool Component_KM601_MCI::receiveBlock(const uint8_t* data, uint32_t length)
{
    const uint32_t words = (length + 3) / 4;
    readWords_.assign(words, 0);
    if (length != 0 && data != nullptr)
        std::memcpy(readWords_.data(), data, length);
    regs_.supplyReadBlock(readWords_.data(), words);
    return true;
}

bool Component_KM601_MCI::transmitBlock(uint8_t* buffer, uint32_t length)
{
    const uint32_t words = (length + 3) / 4;
    writeWords_.assign(words, 0);
    cardBuffer_ = buffer;
    cardBufferLength_ = buffer ? length : 0;
    regs_.supplyWriteBlock(writeWords_.data(), words);
    return true;
}

void Component_KM601_MCI::writtenBlockDone()
{
    // The card's buffer gets exactly its length; the card may hand over the next one at once.
    if (cardBuffer_ != nullptr && cardBufferLength_ != 0)
        std::memcpy(cardBuffer_, writeWords_.data(), cardBufferLength_);
    cardBuffer_ = nullptr;
    cardBufferLength_ = 0;
    if (!card_->Tx_done.isUnbound())
        card_->Tx_done();
}

void Component_KM601_MCI::driveInterrupt(uint32_t line, bool asserted)
{
    if (line > 1)
        return;
    Signal_39* out = lines_[line];
    if (out != nullptr && !out->setValue.isUnbound())
        out->setValue(asserted ? mn::Signal::Set : mn::Signal::Clear);
}

const GeneratedComponent::DeviceRegisterRow* Component_KM601_MCI::deviceRegisters(uint32_t& count) const
{
    static const DeviceRegisterRow rows[] = {
        {"MCIPower", 0x00, 8, "Power control register", 0, -1, false},
        {"MCIClock", 0x04, 16, "Clock control register", 0, -1, false},
        {"MCIArgument", 0x08, 32, "Argument register", 0, -1, false},
        {"MCICommand", 0x0C, 16, "Command register", 0, -1, false},
        {"MCIRespCmd", 0x10, 8, "Response command register", 0, -1, false},
        {"MCIResponse0", 0x14, 32, "Response register", 0, -1, false},
        {"MCIResponse1", 0x18, 32, "Response register", 0, -1, false},
        {"MCIResponse2", 0x1C, 32, "Response register", 0, -1, false},
        {"MCIResponse3", 0x20, 32, "Response register", 0, -1, false},
        {"MCIDataTimer", 0x24, 32, "Data timer", 0, -1, false},
        {"MCIDataLength", 0x28, 16, "Data length register", 0, -1, false},
        {"MCIDataCtrl", 0x2C, 8, "Data control register", 0, -1, false},
        {"MCIDataCnt", 0x30, 16, "Data counter", 0, -1, false},
        {"MCIStatus", 0x34, 32, "Status register", 0, -1, false},
        {"MCIClear", 0x38, 16, "Clear register", 0, -1, false},
        {"MCIMask0", 0x3C, 32, "Interrupt 0 mask register", 0, -1, false},
        {"MCIMask1", 0x40, 32, "Interrupt 1 mask register", 0, -1, false},
        {"MCISelect", 0x44, 8, "SD card select register", 0, -1, false},
        {"MCIFifoCnt", 0x48, 16, "FIFO counter", 0, -1, false},
        {"MCIFIFO", 0x80, 32, "Data FIFO register", 0, -1, false},
        {"MCIPeriphID0", 0xFE0, 8, "Peripheral ID bits 7:0", 0, -1, false},
        {"MCIPeriphID1", 0xFE4, 8, "Peripheral ID bits 8:15", 0, -1, false},
        {"MCIPeriphID2", 0xFE8, 8, "Peripheral ID bits 23:16", 0, -1, false},
        {"MCIPeriphID3", 0xFEC, 8, "Peripheral ID bits 31:24", 0, -1, false},
        {"MCITaymID0", 0xFF0, 8, "Taymor ID bits 7:0", 0, -1, false},
        {"MCITaymID1", 0xFF4, 8, "Taymor ID bits 8:15", 0, -1, false},
        {"MCITaymID2", 0xFF8, 8, "Taymor ID bits 23:16", 0, -1, false},
        {"MCITaymID3", 0xFFC, 8, "Taymor ID bits 31:24", 0, -1, false},
    };
    count = sizeof rows / sizeof rows[0];
    return rows;
}

} // namespace Dorn_Kestr_Plxv8R_NMS

// The multimedia card interface's register block: power and clock, the command path with its
// responses, the data path with its counters and FIFO, and the status word with two masked
// interrupts. The card behind it answers commands and hands blocks over through hooks and the
// supply calls.
#pragma once

#include <cstdint>
#include <functional>

namespace board {

class MciRegisters
{
public:
    enum : uint32_t
    {
        MCIPower = 0x00,
        MCIClock = 0x04,
        MCIArgument = 0x08,
        MCICommand = 0x0C,
        MCIRespCmd = 0x10,
        MCIResponse0 = 0x14,
        MCIDataTimer = 0x24,
        MCIDataLength = 0x28,
        MCIDataCtrl = 0x2C,
        MCIDataCnt = 0x30,
        MCIStatus = 0x34,
        MCIClear = 0x38,
        MCIMask0 = 0x3C,
        MCIMask1 = 0x40,
        MCIFifoCnt = 0x48,
        MCIFIFO = 0x80,
    };

    // Sends a command to the card: its result code and up to four response words.
    std::function<uint32_t(uint32_t index, uint32_t argument, uint32_t response[4])> sendCommand;
    // The block handed over by the card has passed the FIFO.
    std::function<void()> readBlockDone;
    std::function<void()> writeBlockDone;
    // Interrupt line 0 or 1, driven when its level changes: true asserted.
    std::function<void(uint32_t, bool)> driveInterrupt;

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    void reset(uint32_t fifoDepth);
    // The card's side: a block of words to be read through the FIFO, or to be filled by writes.
    // The words stay the card's and must live until the block is done.
    void supplyReadBlock(const uint32_t* words, uint32_t count);
    void supplyWriteBlock(uint32_t* words, uint32_t count);

    uint8_t power = 0;
    uint16_t clock = 0;
    uint32_t argument = 0;
    uint16_t command = 0;
    uint8_t respCmd = 0;
    uint32_t response[4] = {};
    uint32_t dataTimer = 0;
    uint16_t dataLength = 0;
    uint8_t dataCtrl = 0;
    uint16_t dataCnt = 0;
    uint32_t status = 0, mask0 = 0, mask1 = 0;
    uint16_t fifoCnt = 0;
    bool cmdSent = false, cmdTimeOut = false, cmdRespEnd = false, dataEnd = false, dataBlockEnd = false;
    bool readActive = false, writeActive = false;
    uint32_t wordsDone = 0, blockWords = 0;
    uint32_t fifoFullLevel = 0, fifoHalfLevel = 0;
    uint8_t ids[8] = {};
    bool lines[2] = {false, false};

private:
    void writeCommand(uint32_t value);
    void writeDataControl(uint32_t value);
    uint32_t popWord();
    void pushWord(uint32_t value);
    void countWord();
    void abandonTransfer();
    void update();

    const uint32_t* readBlock_ = nullptr;
    uint32_t* writeBlock_ = nullptr;
    // The transmit FIFO: words written while the card has no block to fill (between two blocks
    // of a paced card, or beyond the end of the current one) wait here for the next block, up
    // to the FIFO's depth.
    void storeWord(uint32_t value);
    void drainTransmitFifo();
    static constexpr uint32_t kTxFifoWords = 512;
    uint32_t txFifo_[kTxFifoWords] = {};
    uint32_t txHead_ = 0, txCount_ = 0;
    bool draining_ = false;
    uint32_t quietReads() const;
    // FIFO reads left that change only the counters (worked out by every update).
    uint32_t fastWords_ = 0;
};

} // namespace board

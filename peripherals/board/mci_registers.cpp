#include "peripherals/board/mci_registers.h"

#include <algorithm>

namespace board {

namespace {
const uint32_t kNoData = 0xDEADDEAD;
}

uint32_t MciRegisters::read(uint32_t offset)
{
    // The FIFO's words between two changes of the status: counters only.
    if (offset == MCIFIFO && fastWords_ != 0) {
        --fastWords_;
        if (dataCnt != 0)
            dataCnt = static_cast<uint16_t>(dataCnt - 4);
        if (fifoCnt != 0)
            --fifoCnt;
        return readBlock_[wordsDone++];
    }
    switch (offset) {
    case MCIPower: return power;
    case MCIClock: return clock;
    case MCIArgument: return argument;
    case MCICommand: return command;
    case MCIRespCmd: return respCmd;
    case MCIResponse0:
    case MCIResponse0 + 4:
    case MCIResponse0 + 8:
    case MCIResponse0 + 12: return response[(offset - MCIResponse0) / 4];
    case MCIDataTimer: return dataTimer;
    case MCIDataLength: return dataLength;
    case MCIDataCtrl: return dataCtrl;
    case MCIDataCnt: return dataCnt;
    case MCIStatus: return status;
    case MCIMask0: return mask0;
    case MCIMask1: return mask1;
    case MCIFifoCnt:
        // The count reads one less once the whole length is still outstanding.
        if (fifoCnt != 0 && fifoCnt == ((dataLength + 3u) >> 2))
            --fifoCnt;
        return fifoCnt;
    case MCIFIFO: return popWord();
    default:
        if (offset >= 0xFE0 && offset <= 0xFFC && (offset & 3) == 0)
            return ids[(offset - 0xFE0) / 4];
        return 0;
    }
}

void MciRegisters::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case MCIPower:
        power = static_cast<uint8_t>(value);
        if ((power & 3) == 2) // power-up becomes power-on at once
            power |= 3;
        return;
    case MCIClock: clock = value & 0xFFF; return;
    case MCIArgument: argument = value; return;
    case MCICommand: writeCommand(value); return;
    case MCIDataTimer: dataTimer = value; return;
    case MCIDataLength: dataLength = static_cast<uint16_t>(value); return;
    case MCIDataCtrl: writeDataControl(value); return;
    case MCIClear:
        if (value & (1u << 2))
            cmdTimeOut = false;
        if (value & (1u << 6))
            cmdRespEnd = false;
        if (value & (1u << 7))
            cmdSent = false;
        if (value & (1u << 8))
            dataEnd = false;
        if (value & (1u << 10))
            dataBlockEnd = false;
        update();
        return;
    case MCIMask0:
        mask0 = value & 0x3FFFFF;
        update();
        return;
    case MCIMask1:
        mask1 = value & 0x3FFFFF;
        update();
        return;
    case MCIFIFO: pushWord(value); return;
    default: return;
    }
}

void MciRegisters::writeCommand(uint32_t value)
{
    command = static_cast<uint16_t>(value & 0x7FF);
    if (!(value & 0x400))
        return;
    const uint32_t index = value & 0x3F;
    if (index == 12)
        abandonTransfer();
    // A new block transfer ends the card's last one: words still waiting for its blocks belong
    // to no block of the new one.
    if (index == 17 || index == 18 || index == 24 || index == 25)
        txHead_ = txCount_ = 0;
    uint32_t words[4] = {};
    const uint32_t code = sendCommand ? sendCommand(index, argument, words) : 0;
    cmdSent = cmdTimeOut = cmdRespEnd = false;
    switch ((value >> 6) & 3) {
    case 1:
        if (code != 0 && code != 255) {
            respCmd = static_cast<uint8_t>(index);
            cmdRespEnd = true;
            response[0] = words[0];
        } else {
            cmdTimeOut = true;
        }
        break;
    case 3:
        if (code == 128) {
            for (int i = 0; i < 4; ++i)
                response[i] = words[i];
            cmdRespEnd = true;
            respCmd = static_cast<uint8_t>(index);
        } else {
            cmdTimeOut = true;
        }
        break;
    default: cmdSent = true; break;
    }
    update();
}

void MciRegisters::writeDataControl(uint32_t value)
{
    dataCtrl = static_cast<uint8_t>(value);
    txHead_ = txCount_ = 0;
    if (value & 1) {
        dataCnt = dataLength;
        fifoCnt = static_cast<uint16_t>((dataLength + 3u) >> 2);
        // A transfer in one direction ends whatever the other direction had left: a read never
        // finished (its command refused, or dropped for another command) shows no longer as
        // active, and a write left half way takes no more words.
        if (value & 2) {
            readActive = true;
            wordsDone = blockWords = 0;
            readBlock_ = nullptr;
            writeActive = false;
            writeBlock_ = nullptr;
        } else if (readActive) {
            // A block the card has already handed over for writing (the command came first) stays.
            readActive = false;
            readBlock_ = nullptr;
            if (!writeActive)
                wordsDone = blockWords = 0;
        }
    } else if (value & 2) {
        readActive = false;
        blockWords = 0;
        readBlock_ = nullptr;
    }
    update();
}

void MciRegisters::supplyReadBlock(const uint32_t* words, uint32_t count)
{
    readBlock_ = words;
    blockWords = words ? count : 0;
    wordsDone = 0;
    readActive = true;
    update();
}

void MciRegisters::supplyWriteBlock(uint32_t* words, uint32_t count)
{
    writeBlock_ = words;
    blockWords = words ? count : 0;
    wordsDone = 0;
    writeActive = blockWords != 0;
    drainTransmitFifo();
    update();
}

// Words waiting in the transmit FIFO go into the card's block; a block they fill is handed back,
// and the card may hand over the next one at once (from inside the hand-back), which this loop
// then fills in turn.
void MciRegisters::drainTransmitFifo()
{
    if (draining_)
        return;
    draining_ = true;
    while (writeActive && txCount_ != 0) {
        const uint32_t value = txFifo_[txHead_];
        txHead_ = (txHead_ + 1) % kTxFifoWords;
        --txCount_;
        storeWord(value);
    }
    draining_ = false;
}

void MciRegisters::countWord()
{
    dataBlockEnd = false;
    if (dataCnt <= 4) {
        if (dataCnt == 4)
            dataEnd = true;
        dataCnt = 0;
    } else {
        dataCnt = static_cast<uint16_t>(dataCnt - 4);
    }
    if (fifoCnt != 0)
        --fifoCnt;
    ++wordsDone;
}

uint32_t MciRegisters::popWord()
{
    if (!readActive || blockWords == 0 || !readBlock_)
        return kNoData;
    const uint32_t w = readBlock_[wordsDone];
    countWord();
    if (wordsDone >= blockWords) {
        readActive = false;
        readBlock_ = nullptr;
        blockWords = 0;
        dataBlockEnd = true;
        if (readBlockDone)
            readBlockDone();
    }
    update();
    return w;
}

void MciRegisters::pushWord(uint32_t value)
{
    if (!writeActive || blockWords == 0 || !writeBlock_ || txCount_ != 0) {
        // No block to fill now: the word waits in the FIFO while the data path sends and the
        // data length still has room for it; otherwise it is lost, as a FIFO overrun loses it.
        const uint32_t depth = std::min<uint32_t>(fifoFullLevel, kTxFifoWords);
        if ((dataCtrl & 3) == 1 && txCount_ < depth && uint32_t(dataCnt) > 4 * txCount_) {
            txFifo_[(txHead_ + txCount_) % kTxFifoWords] = value;
            ++txCount_;
            drainTransmitFifo();
            update();
        }
        return;
    }
    storeWord(value);
    update();
}

void MciRegisters::storeWord(uint32_t value)
{
    writeBlock_[wordsDone] = value;
    countWord();
    if (wordsDone >= blockWords) {
        writeActive = false;
        writeBlock_ = nullptr;
        blockWords = 0;
        dataBlockEnd = true;
        if (writeBlockDone)
            writeBlockDone();
    }
}

void MciRegisters::abandonTransfer()
{
    txHead_ = txCount_ = 0;
    readActive = writeActive = false;
    blockWords = wordsDone = 0;
    readBlock_ = nullptr;
    writeBlock_ = nullptr;
}

void MciRegisters::reset(uint32_t fifoDepth)
{
    power = 0;
    clock = 0;
    argument = 0;
    command = 0;
    respCmd = 0;
    for (uint32_t& r : response)
        r = 0;
    dataTimer = 0;
    dataLength = 0;
    dataCtrl = 0;
    dataCnt = 0;
    status = mask0 = mask1 = 0;
    fifoCnt = 0;
    cmdSent = cmdTimeOut = cmdRespEnd = dataEnd = dataBlockEnd = false;
    abandonTransfer();
    fifoFullLevel = fifoDepth;
    fifoHalfLevel = fifoDepth >> 1;
    const uint8_t identification[8] = {0x80, 0x11, 0x04, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
    for (int i = 0; i < 8; ++i)
        ids[i] = identification[i];
    lines[0] = lines[1] = false;
    update();
}

// How many FIFO reads from here on change no status bit and no line: the block's last word, the
// data's last word and the FIFO level thresholds each take the whole path.
uint32_t MciRegisters::quietReads() const
{
    if (!readActive || !readBlock_ || dataBlockEnd || (dataCtrl & 3) != 3 || wordsDone >= blockWords)
        return 0;
    const uint32_t r = blockWords - wordsDone;
    uint32_t n = r - 1;
    for (uint32_t level : {fifoFullLevel, fifoHalfLevel})
        if (level <= r)
            n = std::min(n, r - level);
    // A data counter run out stays at 0; one above 4 goes down by 4 until its last word.
    if (dataCnt == 0)
        return n;
    return std::min(n, dataCnt > 4 ? (dataCnt - 1u) / 4 : 0u);
}

void MciRegisters::update()
{
    status = (cmdTimeOut ? 1u << 2 : 0) | (cmdRespEnd ? 1u << 6 : 0) | (cmdSent ? 1u << 7 : 0) |
             (dataEnd ? 1u << 8 : 0) | (dataBlockEnd ? 1u << 10 : 0);
    if (dataCtrl & 1) {
        if (readActive)
            status |= 1u << 13;
        // Transmitting while the card wants words or words wait in the FIFO (only a write puts
        // them there).
        if (writeActive || txCount_ != 0)
            status |= 1u << 12;
        const int32_t r = static_cast<int32_t>(blockWords - wordsDone);
        const int32_t full = static_cast<int32_t>(fifoFullLevel);
        const int32_t half = static_cast<int32_t>(fifoHalfLevel);
        if (dataCtrl & 2) {
            if (readActive) {
                status |= (r >= half ? 1u << 15 : 0) | (r >= full ? 1u << 17 : 0) | (r > 0 ? 1u << 21 : 0) |
                          (r == 0 ? 1u << 19 : 0);
            }
        } else if (writeActive || txCount_ != 0) {
            // The transmit FIFO's level is the words waiting in it: the card's block takes every
            // word at once, so while it wants words the FIFO is empty.
            const int32_t fill = static_cast<int32_t>(txCount_);
            status |= (fill >= full ? 1u << 16 : 0) | (fill <= half ? 1u << 14 : 0) | (fill > 0 ? 1u << 20 : 0) |
                      (fill == 0 ? 1u << 18 : 0);
        }
    }
    const bool levels[2] = {(mask0 & status) != 0, (mask1 & status) != 0};
    for (uint32_t i = 0; i < 2; ++i) {
        if (levels[i] == lines[i])
            continue;
        lines[i] = levels[i];
        if (driveInterrupt)
            driveInterrupt(i, levels[i]);
    }
    fastWords_ = quietReads();
}

} // namespace board

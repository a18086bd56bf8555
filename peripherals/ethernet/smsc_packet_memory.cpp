#include "peripherals/ethernet/smsc_packet_memory.h"

#include "framework/host/environment.h"
#include "peripherals/ethernet/smsc_91c111.h"
#include "peripherals/ethernet/smsc_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

using namespace smscreg;

namespace {

constexpr uint32_t kStagingSize = MMU::kPageSize * MMU::kPagesPerPacket;
constexpr uint32_t kShortestFrame = 60;

// Process-wide: chosen by the first MMU that finds KELTRA_SMSC_DUMP set.
std::mutex dumpLock;
FILE* dumpStream = nullptr;
uint32_t dumpCounter = 0;

void chooseDumpStream()
{
    std::lock_guard<std::mutex> lock(dumpLock);
    if (dumpStream)
        return;
    std::string value;
    if (mn::readEnvironmentVariable("KELTRA_SMSC_DUMP", value))
        dumpStream = value == "stderr" ? stderr : stdout;
}

} // namespace

void dumpFrame(const char* title, const uint8_t* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(dumpLock);
    if (!dumpStream)
        return;
    std::fprintf(dumpStream, "\n#%06u %s len=%04u\n", ++dumpCounter, title, length);
    for (uint32_t i = 0; i < length; ++i) {
        if (i == 0)
            std::fprintf(dumpStream, "%04x ", i);
        else if (i % 16 == 0)
            std::fprintf(dumpStream, "\n%04x ", i);
        std::fprintf(dumpStream, " %02x", data[i]);
    }
    std::fprintf(dumpStream, "\n");
    std::fflush(dumpStream);
}

// ---------------------------------------------------------------- FIFO

void PacketFIFO::push(uint32_t n)
{
    entries[writeIndex] = n;
    writeIndex = (writeIndex + 1) % kSize;
    ++count;
}

void PacketFIFO::pop()
{
    if (count == 0)
        return;
    readIndex = (readIndex + 1) % kSize;
    --count;
}

void PacketFIFO::clear()
{
    std::memset(entries, 0xCC, sizeof entries);
    readIndex = writeIndex = count = 0;
}

// ---------------------------------------------------------------- MMU

MMU::MMU(SMSC& owner, SMSCcore& core, uint32_t requestedSize)
    : owner(owner), core(core), memorySize((requestedSize + 2047) & ~2047u), pageCount(memorySize / kPageSize),
      pageLinks(new uint32_t[pageCount]), memory(new uint8_t[memorySize]),
      txStaging(new uint8_t[kPacketCount * kStagingSize])
{
    for (uint32_t i = 0; i < kPacketCount; ++i) {
        packetLinks[i] = kNone;
        for (uint32_t& p : packetPages[i])
            p = kNone;
    }
    for (uint32_t i = 0; i < pageCount; ++i)
        pageLinks[i] = kNone;
    std::memset(memory.get(), 0xCC, memorySize);
    chooseDumpStream();
}

void MMU::reset()
{
    std::memset(memory.get(), 0xCC, memorySize);
    freePageCount = pageCount;
    freePageHead = 0;
    for (uint32_t i = 0; i < pageCount; ++i)
        pageLinks[i] = i + 1 < pageCount ? i + 1 : kNone;
    freePacketHead = 0;
    for (uint32_t i = 0; i < kPacketCount; ++i) {
        packetLinks[i] = i + 1 < kPacketCount ? i + 1 : kNone;
        for (uint32_t& p : packetPages[i])
            p = kNone;
    }
    rxFifo.clear();
    txDoneFifo.clear();
    pendingTxFifo.clear();
    core.clearInterruptBits(0x1F);
}

uint32_t MMU::takeFreePacket()
{
    const uint32_t n = freePacketHead;
    if (n < kPacketCount)
        freePacketHead = packetLinks[n];
    return n;
}

uint32_t MMU::takeFreePage()
{
    const uint32_t page = freePageHead;
    if (page < pageCount) {
        freePageHead = pageLinks[page];
        --freePageCount;
    }
    return page;
}

void MMU::startCommand()
{
    switch (core.stored(MMU_COMMAND) >> 5) {
    case 0:
        break;
    case 1: // allocate: always eight pages, whatever the page count asked for
        core.clearInterruptBits(ALLOC_INT);
        if (freePageCount >= kPagesPerPacket && freePacketHead < kPacketCount) {
            const uint32_t n = takeFreePacket();
            for (uint32_t& p : packetPages[n])
                p = takeFreePage();
            core.store(ARR, static_cast<uint8_t>(n));
        } else {
            core.store(ARR, 0x80);
        }
        core.setInterruptBits(ALLOC_INT);
        break;
    case 2:
        reset();
        owner.roomFreed();
        break;
    case 3: // remove the frame from the receive FIFO
        if (!rxFifo.isEmpty())
            rxFifo.pop();
        owner.roomFreed();
        break;
    case 4: // remove and release
        if (!rxFifo.isEmpty()) {
            const uint32_t n = rxFifo.head();
            rxFifo.pop();
            releasePacket(n);
        }
        owner.roomFreed();
        break;
    case 5:
        releasePacket(core.stored(PNR) & 0x3F);
        owner.roomFreed();
        break;
    case 6: { // enqueue: the packet goes when transmission is on and the ones before it went
        const uint32_t n = core.stored(PNR) & 0x3F;
        if (pendingTxFifo.isFull()) {
            owner.debugMessage("MMU: FIFO for pending Tx is full");
            break;
        }
        pendingTxFifo.push(n);
        if (core.stored(TCR) & 1)
            transmitPending();
        break;
    }
    case 7:
        txDoneFifo.clear();
        pendingTxFifo.clear();
        if (!rxFifo.isEmpty())
            core.setInterruptBits(RCV_INT);
        else
            core.clearInterruptBits(RCV_INT);
        core.setInterruptBits(TX_EMPTY_INT);
        core.clearInterruptBits(TX_INT);
        break;
    }
}

void MMU::releasePacket(uint32_t n)
{
    if (n >= kPacketCount || packetPages[n][0] == kNone)
        return;
    for (uint32_t& page : packetPages[n]) {
        if (page >= pageCount)
            break;
        pageLinks[page] = freePageHead;
        freePageHead = page;
        ++freePageCount;
        page = kNone;
    }
    for (uint32_t& page : packetPages[n])
        page = kNone;
    packetLinks[n] = freePacketHead;
    freePacketHead = n;
}

uint32_t MMU::pagesFor(uint32_t length)
{
    return (((length + 6) & ~1u) + kPageSize - 1) / kPageSize;
}

bool MMU::canReceive(uint32_t length) const
{
    // Room for one full allocation stays, packet number included: small frames use up the
    // numbers long before the pages.
    const uint32_t pages = pagesFor(length);
    return fitsPacket(length) && freePageCount >= pages + kPagesPerPacket && freePacketHead < kPacketCount &&
           packetLinks[freePacketHead] < kPacketCount && !rxFifo.isFull();
}

uint8_t* MMU::byteAt(uint32_t n, uint32_t offset)
{
    if (n >= kPacketCount)
        return nullptr;
    const uint32_t page = packetPages[n][(offset >> 8) & 7];
    if (page >= pageCount)
        return nullptr;
    return memory.get() + page * kPageSize + (offset & 0xFF);
}

uint8_t MMU::packetByte(uint32_t n, uint32_t offset) const
{
    if (n >= kPacketCount || offset >= kStagingSize)
        return 0;
    const uint32_t page = packetPages[n][offset >> 8];
    return page < pageCount ? memory[page * kPageSize + (offset & 0xFF)] : 0;
}

void MMU::receiveFrame(uint32_t length, uint16_t status, const uint8_t* data)
{
    const uint32_t pages = pagesFor(length);
    if (!fitsPacket(length) || freePageCount < pages || freePacketHead >= kPacketCount)
        return; // callers ask canReceive first; never write past a packet's pages
    const uint32_t n = takeFreePacket();
    for (uint32_t i = 0; i < pages; ++i)
        packetPages[n][i] = takeFreePage();
    const uint32_t byteCount = (length + 6) & ~1u;
    const uint16_t word = static_cast<uint16_t>(status | ((length & 1) ? 0x1000 : 0));
    *byteAt(n, 0) = static_cast<uint8_t>(word);
    *byteAt(n, 1) = static_cast<uint8_t>(word >> 8);
    *byteAt(n, 2) = static_cast<uint8_t>(byteCount);
    *byteAt(n, 3) = static_cast<uint8_t>(byteCount >> 8);
    // Page by page: the first page holds 252 frame bytes after the header.
    for (uint32_t done = 0; done < length;) {
        const uint32_t offset = 4 + done;
        const uint32_t run = std::min(length - done, kPageSize - (offset & 0xFF));
        std::memcpy(byteAt(n, offset), data + done, run);
        done += run;
    }
    if (length & 1) {
        *byteAt(n, 4 + length) = 0x60;
    } else {
        *byteAt(n, 4 + length) = 0x00;
        *byteAt(n, 5 + length) = 0x40;
    }
    dumpFrame("Recv Packet", data, length);
    if (rxFifo.isFull())
        owner.debugMessage("MMU: RxFIFO full. Packet lost");
    else
        rxFifo.push(n);
    core.setInterruptBits(RCV_INT);
}

void MMU::complete(uint32_t n)
{
    if (txDoneFifo.isFull())
        owner.debugMessage("MMU: TxFIFO is full");
    else
        txDoneFifo.push(n);
    core.setInterruptBits(TX_INT);
    core.clearInterruptBits(TX_EMPTY_INT);
}

bool MMU::transmitPacket(uint32_t n)
{
    if (!transmitOne(n))
        return false;
    // In internal loopback the frame just sent is received as the chip does: at once, with the
    // receive interrupt; one that found no room waits for the driver to free some.
    HSIF& hsif = owner.hostInterface();
    if (hsif.loopbackOn()) {
        owner.processReceivedPackets();
        owner.framesLost(hsif.takeLoopbackLosses());
    }
    return true;
}

bool MMU::transmitOne(uint32_t n)
{
    if (n >= kPacketCount || packetPages[n][0] == kNone) {
        owner.debugMessage("MMU: Invalid Tx Packet #x%X", n);
        complete(n);
        return true;
    }
    uint8_t* staging = txStaging.get() + n * kStagingSize;
    const uint32_t byteCount = (packetByte(n, 2) | (packetByte(n, 3) << 8)) & 0x7FF;
    const uint32_t pages = (byteCount + kPageSize - 1) / kPageSize;
    for (uint32_t i = 0; i < pages; ++i) {
        if (packetPages[n][i] >= pageCount) {
            owner.debugMessage("MMU: Invalid Tx Packet #x%X len x%X", n, byteCount);
            complete(n);
            return true;
        }
    }
    const uint8_t control = byteCount > 0 ? packetByte(n, byteCount - 1) : 0;
    const int32_t length = static_cast<int32_t>(byteCount) - ((control & 0x20) ? 5 : 6);
    if (byteCount == 0 || length < 0) {
        owner.debugMessage("MMU: Invalid Tx Packet #x%X len x%X", n, byteCount);
        complete(n);
        return true;
    }
    uint32_t wireLength = static_cast<uint32_t>(length);
    // TCR PAD_EN: a frame shorter than the smallest one on the wire (60 bytes before its CRC)
    // goes out padded with zeros, as the chip sends it; one looped back comes back as written.
    const bool padded = (core.stored(TCR) & 0x80) && wireLength < kShortestFrame && !owner.hostInterface().loopbackOn();
    if (padded)
        wireLength = kShortestFrame;
    // The packet stays queued, its memory held and its completion not told, until the host side
    // takes the frame.
    if (!owner.hostInterface().canSend(wireLength))
        return false;
    std::memset(staging, 0xAA, kStagingSize);
    for (uint32_t i = 0; i < pages; ++i)
        std::memcpy(staging + i * kPageSize, memory.get() + packetPages[n][i] * kPageSize, kPageSize);
    if (padded)
        std::memset(staging + 4 + length, 0, kShortestFrame - static_cast<uint32_t>(length));
    const bool sent = owner.hostInterface().send(staging + 4, wireLength, pages);
    dumpFrame("Send Packet", staging + 4, wireLength);
    if ((core.stored(CONTROL + 1) & 0x08) && sent) {
        releasePacket(n);
        owner.roomFreed();
        return true;
    }
    complete(n);
    return true;
}

void MMU::transmitPending()
{
    while (!pendingTxFifo.isEmpty() && transmitPacket(pendingTxFifo.head()))
        pendingTxFifo.pop();
}

uint16_t MMU::pointer() const { return core.stored16(POINTER); }

void MMU::setPointer(uint16_t p)
{
    core.store16(POINTER, p);
}

void MMU::advancePointer(uint16_t p)
{
    if (p & 0x4000)
        setPointer(static_cast<uint16_t>((p & 0xF800) | ((p + 1) & 0x7FF)));
}

uint8_t MMU::readData()
{
    const uint16_t p = pointer();
    uint32_t n;
    if (p & 0x8000) {
        if (rxFifo.isEmpty())
            return dataLatch = 0;
        n = rxFifo.head();
    } else {
        n = core.stored(PNR) & 0x3F;
    }
    if (n >= kPacketCount || packetPages[n][0] == kNone) {
        owner.debugMessage("MMU: DataRead on unalloc packet x%X", n);
        return dataLatch = 0;
    }
    uint8_t* b = byteAt(n, p & 0x7FF);
    if (!b) {
        owner.debugMessage("MMU: DataRead beyond end of packet x%X (point x%X)", n, p);
        return dataLatch = 0;
    }
    dataLatch = *b;
    advancePointer(p);
    return dataLatch;
}

void MMU::readData(uint8_t* bytes, uint32_t count)
{
    // As writeData(): within one page of the packet, with AUTO_INCR, the bytes lie side by side.
    const uint16_t p = pointer();
    const uint32_t offset = p & 0x7FF;
    if ((p & 0x4000) && count != 0 && (offset & 0xFF) + count <= kPageSize) {
        uint32_t n = kPacketCount;
        if (!(p & 0x8000))
            n = core.stored(PNR) & 0x3F;
        else if (!rxFifo.isEmpty())
            n = rxFifo.head();
        if (n < kPacketCount && packetPages[n][0] != kNone) {
            const uint32_t page = packetPages[n][offset >> 8];
            if (page < pageCount) {
                std::memcpy(bytes, memory.get() + page * kPageSize + (offset & 0xFF), count);
                dataLatch = bytes[count - 1];
                setPointer(static_cast<uint16_t>((p & 0xF800) | ((p + count) & 0x7FF)));
                return;
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] = readData();
}

void MMU::writeData(uint8_t value) { writeData(&value, 1); }

void MMU::writeDataEachByte(const uint8_t* bytes, uint32_t count)
{
    const uint32_t n = core.stored(PNR) & 0x3F;
    uint16_t p = pointer();
    const uint16_t start = p;
    for (uint32_t i = 0; i < count; ++i) {
        if (packetPages[n][0] == kNone) {
            owner.debugMessage("MMU: DataWrite on unalloc packet x%X", n);
            continue;
        }
        uint8_t* b = byteAt(n, p & 0x7FF);
        if (!b) {
            owner.debugMessage("MMU: DataWrite beyond end of packet x%X (pointer x%X)", n, p);
            continue;
        }
        *b = bytes[i];
        if (p & 0x4000)
            p = static_cast<uint16_t>((p & 0xF800) | ((p + 1) & 0x7FF));
    }
    if (p != start)
        setPointer(p);
}

void MMU::acknowledgeTxInterrupt()
{
    if (txDoneFifo.isEmpty())
        return;
    txDoneFifo.pop();
    if (txDoneFifo.isEmpty())
        core.setInterruptBits(TX_EMPTY_INT);
}

void MMU::updateFifoInterrupts()
{
    if (!rxFifo.isEmpty())
        core.setInterruptBits(RCV_INT);
    else
        core.clearInterruptBits(RCV_INT);
    if (!txDoneFifo.isEmpty()) {
        core.clearInterruptBits(TX_EMPTY_INT);
    } else {
        core.setInterruptBits(TX_EMPTY_INT);
        core.clearInterruptBits(TX_INT);
    }
}

// ---------------------------------------------------------------- PHY

PHY::PHY(SMSC& owner, SMSCcore& core) : owner(owner), core(core) { reset(); }

void PHY::reset()
{
    static const uint16_t defaults[32] = {0x3000, 0x782D, 0x0016, 0xF840, 0x01E1, 0, 0, 0, 0, 0, 0,
                                          0,      0,      0,      0,      0,      0x0022, 0xFF00, 0x0080, 0xFFC0, 0x00A0};
    std::memcpy(registers, defaults, sizeof registers);
    mdi = 0;
    lastMgmt = 0;
    bitCount = 32;
    state = 0;
}

void PHY::writeMgmt(uint8_t value)
{
    const bool rising = (value & 4) && !(lastMgmt & 4);
    lastMgmt = value;
    if (rising)
        clockBit(value & 1);
}

void PHY::clockBit(uint32_t b)
{
    switch (state) {
    case 0:
        if (b) {
            if (--bitCount <= 0)
                state = 1;
        } else {
            bitCount = 32;
        }
        break;
    case 1:
        if (!b)
            state = 2;
        break;
    case 2:
        if (b)
            state = 3;
        break;
    case 3:
        isRead = b != 0;
        state = 4;
        break;
    case 4:
        isWrite = b != 0;
        shiftRegister = 0;
        bitCount = 5;
        state = 5;
        break;
    case 5:
        shiftRegister = static_cast<uint16_t>((shiftRegister << 1) | b);
        if (--bitCount == 0) {
            if ((shiftRegister & 0x1F) != 0) {
                state = 0; // only PHY address 0 answers
                bitCount = 32;
            } else {
                registerAddress = 0;
                bitCount = 5;
                state = 6;
            }
        }
        break;
    case 6:
        registerAddress = static_cast<uint8_t>(((registerAddress << 1) | b) & 0x1F);
        if (--bitCount == 0)
            state = 7;
        break;
    case 7:
        if (isRead)
            mdi = 0;
        state = 8;
        break;
    case 8:
        bitCount = 16;
        if (isRead) {
            readValue = registers[registerAddress];
            mdi = (readValue & 0x8000) ? 2 : 0;
        }
        state = 9;
        break;
    case 9:
        --bitCount;
        if (isRead)
            mdi = bitCount > 0 && (readValue >> (bitCount - 1)) & 1 ? 2 : 0;
        if (isWrite)
            shiftRegister = static_cast<uint16_t>((shiftRegister << 1) | b);
        if (bitCount == 0) {
            if (isWrite) {
                if (registerAddress == 0) {
                    const bool wasLoop = loopback();
                    registers[0] = shiftRegister & 0x7FFF;
                    if (wasLoop != loopback())
                        core.updateLoopback();
                } else {
                    registers[registerAddress] = shiftRegister;
                }
            }
            state = 0;
            bitCount = 32;
        }
        break;
    }
    (void)owner;
}

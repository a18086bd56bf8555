// The 91C111's on-chip packet memory and its MMU (256-byte pages, packet numbers of up to eight
// pages, the transmit, transmit-done and receive FIFOs, the MMU commands and the data port),
// the internal PHY reached through bit-banged MII management, and the serial EEPROM image.
#pragma once

#include <cstdint>
#include <memory>

class SMSC;
class SMSCcore;

class PacketFIFO
{
public:
    static constexpr uint32_t kSize = 64;
    PacketFIFO() { clear(); }
    virtual ~PacketFIFO() = default;
    void push(uint32_t n);
    void pop();
    uint32_t head() const { return entries[readIndex]; }
    bool isEmpty() const { return count == 0; }
    bool isFull() const { return count == kSize; }
    void clear();

private:
    uint32_t entries[kSize];
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    uint32_t count = 0;
};

class MMU
{
public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    static constexpr uint32_t kPageSize = 256;
    static constexpr uint32_t kPagesPerPacket = 8;
    static constexpr uint32_t kPacketCount = 64;

    MMU(SMSC& owner, SMSCcore& core, uint32_t requestedSize);
    virtual ~MMU() = default;

    void reset();
    void startCommand();
    uint8_t readData();
    // The bytes of one wider access to the data port, as that many byte reads in turn.
    void readData(uint8_t* bytes, uint32_t count);
    void writeData(uint8_t value);
    // The bytes of one wider access to the data port, as that many byte writes in turn (in line
    // from smsc_core.h).
    inline void writeData(const uint8_t* bytes, uint32_t count);
    // Pages a frame of that length takes: its header, bytes and control byte.
    static uint32_t pagesFor(uint32_t length);
    // The longest frame one packet takes: its byte count, length + 6 rounded down to even, must
    // fit the 11 bits a driver reads (bits 10-0, as transmission reads them); a frame of 2,042 or
    // 2,043 bytes would fill the eight pages but read back as a byte count of 0.
    static constexpr uint32_t kLongestFrame = 2041;
    static bool fitsPacket(uint32_t length) { return length <= kLongestFrame; }
    bool canReceive(uint32_t length) const;
    void receiveFrame(uint32_t length, uint16_t status, const uint8_t* data);
    // Sends packet n: false when the host side cannot take its frame yet (nothing done).
    bool transmitPacket(uint32_t n);
    // Sends the queued packets in order while the host side takes them; the rest wait for its
    // readyToSend.
    void transmitPending();
    void releasePacket(uint32_t n);
    void acknowledgeTxInterrupt();
    void updateFifoInterrupts();

    uint8_t memorySizeUnits() const { return static_cast<uint8_t>(memorySize >> 11); }
    uint8_t freeMemoryUnits() const { return static_cast<uint8_t>((freePageCount * kPageSize) >> 11); }
    bool txDoneEmpty() const { return txDoneFifo.isEmpty(); }
    uint32_t txDoneHead() const { return txDoneFifo.head(); }
    bool rxEmpty() const { return rxFifo.isEmpty(); }
    uint32_t rxHead() const { return rxFifo.head(); }
    uint8_t latch() const { return dataLatch; }
    uint32_t sizeInBytes() const { return memorySize; }
    uint32_t freePages() const { return freePageCount; }
    // The byte at a packet offset, for tests and the debugger; 0 outside the packet.
    uint8_t packetByte(uint32_t n, uint32_t offset) const;

private:
    // writeData() byte by byte: a packet not allocated, a page missing or crossed, no AUTO_INCR.
    [[gnu::noinline]] void writeDataEachByte(const uint8_t* bytes, uint32_t count);
    bool transmitOne(uint32_t n);
    uint32_t takeFreePacket();
    uint32_t takeFreePage();
    uint8_t* byteAt(uint32_t n, uint32_t offset);
    uint16_t pointer() const;
    void setPointer(uint16_t p);
    void advancePointer(uint16_t p);
    void complete(uint32_t n);

    SMSC& owner;
    SMSCcore& core;
    uint32_t memorySize;
    uint32_t pageCount;
    std::unique_ptr<uint32_t[]> pageLinks;
    std::unique_ptr<uint8_t[]> memory;
    uint32_t packetLinks[kPacketCount];
    uint32_t packetPages[kPacketCount][kPagesPerPacket];
    PacketFIFO pendingTxFifo;
    PacketFIFO txDoneFifo;
    PacketFIFO rxFifo;
    uint32_t freePageCount = 0;
    uint32_t freePageHead = kNone;
    uint32_t freePacketHead = kNone;
    uint8_t dataLatch = 0;
    std::unique_ptr<uint8_t[]> txStaging; // one 2048-byte buffer per packet number
};

class PHY
{
public:
    PHY(SMSC& owner, SMSCcore& core);
    virtual ~PHY() = default;
    void reset();
    void writeMgmt(uint8_t value);
    uint8_t readMgmt() const { return static_cast<uint8_t>((lastMgmt & 0xFD) | mdi); }
    bool loopback() const { return (registers[0] & 0x4000) != 0; }
    uint16_t reg(uint32_t i) const { return registers[i & 31]; }

private:
    void clockBit(uint32_t b);

    SMSC& owner;
    SMSCcore& core;
    int32_t state = 0;
    int32_t bitCount = 32;
    bool isRead = false;
    bool isWrite = false;
    uint8_t registerAddress = 0;
    uint16_t readValue = 0;
    uint16_t shiftRegister = 0;
    uint8_t mdi = 0;
    uint8_t lastMgmt = 0;
    uint16_t registers[32] = {};
};

// No EEPROM is fitted: the image exists but its operations change nothing.
struct SerialEEPROM
{
    uint16_t words[64] = {};
    bool present = false;
};

// Writes one frame to the dump stream chosen by KELTRA_SMSC_DUMP ("stderr", or standard output
// for any other value); nothing when the variable was not set.
void dumpFrame(const char* title, const uint8_t* data, uint32_t length);

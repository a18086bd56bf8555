// The transport of the legacy virtio device: guest-memory access straight in the memory the bus
// grants the device's bus master, or else through its transaction generator (split at 4 KiB
// pages), the interrupt line, messages, and the routing of the device window's bus accesses to
// the register file or the configuration space.
#pragma once

#include "bus/memory_attributes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pv {
class RandomContextTransactionGenerator;
}

namespace virtio_v1 {
class GuestGrants;
}

namespace virtio_v0 {

class Device;

class VirtioModel
{
public:
    using Line = std::function<void(bool raised)>;
    using Reporter = std::function<void(const std::string& text, int severity)>;

    // generator may be null (every guest access then fails); reporter null when quiet.
    VirtioModel(pv::RandomContextTransactionGenerator* generator, Line line, Reporter reporter, bool secureAccesses,
                std::string name, bool pciMode, int accessMode);
    ~VirtioModel();
    VirtioModel(const VirtioModel&) = delete;
    VirtioModel& operator=(const VirtioModel&) = delete;

    void setDevice(Device* device) { device_ = device; }
    // PCI mode: whether message-signalled interrupts are on (the configuration then starts at 24,
    // else at 20). Without an answer they are off.
    void setMsixQuery(std::function<bool()> query) { msixQuery_ = std::move(query); }
    bool msixActive() const { return msixQuery_ && msixQuery_(); }

    // Bus accesses of the device window: offset within the window, width as log2 of bytes.
    // Returns 1 (completed) or 2 (aborted).
    uint32_t busRead(uint64_t offset, unsigned log2Width, uint8_t* data);
    uint32_t busWrite(uint64_t offset, unsigned log2Width, const uint8_t* data);

    void raiseInterrupt();
    void lowerInterrupt();
    void report(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    std::string deviceName() const { return name_; }

    // The host address of guest byte `address`, and in length how many bytes from there (at most
    // those asked for) the bus grants for direct reads (or writes); null when it grants none.
    // Good until the next bus access.
    uint8_t* grantedPointer(bool write, uint64_t address, uint64_t& length);
    // A failed bus transfer reports, stops the device (clears ready) and returns false.
    bool readGuestMemory(uint64_t address, uint32_t length, uint8_t* destination);
    bool writeGuestMemory(uint64_t address, uint32_t length, const uint8_t* source);

    bool pciMode() const { return pciMode_; }
    const pv::MemoryAttributes& readAttributes() const { return readAttributes_; }
    const pv::MemoryAttributes& writeAttributes() const { return writeAttributes_; }
    uint64_t busTransactions() const { return transactions_; }

private:
    bool transfer(bool write, uint64_t address, uint32_t length, uint8_t* data);
    uint32_t pciAccess(bool write, uint64_t offset, unsigned log2Width, uint8_t* data);

    bool pciMode_;
    std::string name_;
    pv::RandomContextTransactionGenerator* generator_;
    Line line_;
    Reporter reporter_;
    Device* device_ = nullptr;
    std::function<bool()> msixQuery_;
    pv::MemoryAttributes readAttributes_;
    pv::MemoryAttributes writeAttributes_;
    uint64_t transactions_ = 0;
    std::unique_ptr<virtio_v1::GuestGrants> grants_;
};

} // namespace virtio_v0

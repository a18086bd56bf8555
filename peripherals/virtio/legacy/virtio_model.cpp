/*
 * Carries traffic both ways between the bus and one attached device. Accesses to the device window
 * are checked for width and alignment, then go to the register file and configuration space or, in
 * PCI mode, to handlers chosen by width. In the other direction, guest memory is reached through a
 * granted host pointer or through bus transactions issued chunk by chunk. A failed transaction
 * stops the device, which is how the queue code learns that its ring can no longer be used. Until
 * setDevice has been called, window accesses abort.
 */
#include "peripherals/virtio/legacy/virtio_model.h"

#include "bus/master/random_context_transaction_generator.h"
#include "peripherals/virtio/core/guest_grants.h"
#include "peripherals/virtio/legacy/virtio_device.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace virtio_v0 {

namespace {

// Builds the attribute flags shared by all transactions of one direction. Access mode 0 puts 1 in
// the shareability field and any other mode puts 2; mode 2 also sets the debug flag, so its
// accesses are marked as debug ones.
uint32_t attributeWord(bool read, bool secureAccesses, int accessMode)
{
    uint32_t word = read ? 0xBB : 0x77;
    word |= (accessMode == 0 ? 1u : 2u) << pv::MemoryAttributes::kShareabilityShift;
    if (!secureAccesses)
        word |= pv::MemoryAttributes::kNonSecure;
    if (accessMode == 2)
        word |= pv::MemoryAttributes::kDebug;
    return word;
}

} // namespace

VirtioModel::VirtioModel(pv::RandomContextTransactionGenerator* generator, Line line, Reporter reporter,
                         bool secureAccesses, std::string name, bool pciMode, int accessMode)
    : pciMode_(pciMode), name_(std::move(name)), generator_(generator), line_(std::move(line)),
      reporter_(std::move(reporter))
{
    readAttributes_.flags = attributeWord(true, secureAccesses, accessMode);
    writeAttributes_.flags = attributeWord(false, secureAccesses, accessMode);
    // The grants object receives the addresses of the two attribute members, so they must outlive
    // it. Being declared last in the class, grants_ is destroyed first.
    grants_ = std::make_unique<virtio_v1::GuestGrants>(generator_, &readAttributes_, &writeAttributes_);
}

// Defined here because the header only forward-declares GuestGrants, and unique_ptr needs the
// complete type to delete it.
VirtioModel::~VirtioModel() = default;

uint8_t* VirtioModel::grantedPointer(bool write, uint64_t address, uint64_t& length)
{
    return grants_->pointer(write, address, length);
}

uint32_t VirtioModel::busRead(uint64_t offset, unsigned log2Width, uint8_t* data)
{
    if (!device_)
        return 2;
    if (pciMode_)
        return pciAccess(false, offset, log2Width, data);
    // Registers accept only aligned 4-byte accesses, while the configuration space above them
    // accepts single bytes. With CONFIG at 0x100, a byte read at 0x104 reaches configuration
    // offset 4, and a 4-byte read there aborts.
    if (offset < reg::CONFIG) {
        if (log2Width != 2 || (offset & 3) != 0)
            return 2;
        uint32_t value = 0;
        if (device_->readRegister(static_cast<uint32_t>(offset), value, false))
            for (int i = 0; i < 4; ++i)
                data[i] = static_cast<uint8_t>(value >> (8 * i));
        return 1;
    }
    if (log2Width != 0)
        return 2;
    uint8_t byte = 0;
    device_->readConfig(offset - reg::CONFIG, &byte, 1);
    data[0] = byte;
    return 1;
}

uint32_t VirtioModel::busWrite(uint64_t offset, unsigned log2Width, const uint8_t* data)
{
    if (!device_)
        return 2;
    if (pciMode_)
        return pciAccess(true, offset, log2Width, const_cast<uint8_t*>(data));
    if (offset < reg::CONFIG) {
        if (log2Width != 2 || (offset & 3) != 0)
            return 2;
        // The bytes are joined lowest first, so the register value does not depend on the host's
        // byte order.
        uint32_t value = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
        // The bus access completes even when the register file refuses the value; a refusal is not
        // turned into an abort.
        device_->writeRegister(static_cast<uint32_t>(offset), value, false);
        return 1;
    }
    if (log2Width != 0)
        return 2;
    device_->writeConfig(offset - reg::CONFIG, data, 1);
    return 1;
}

uint32_t VirtioModel::pciAccess(bool write, uint64_t offset, unsigned log2Width, uint8_t* data)
{
    // The boundary is worked out on every access because the MSI-X answer can change while the
    // device runs. Offset 20 is configuration byte 0 with MSI-X off, but belongs to the width
    // handlers with it on.
    const uint64_t configStart = msixActive() ? 24 : 20;
    if (offset >= configStart) {
        if (log2Width != 0)
            return 2;
        if (write)
            device_->writeConfig(offset - configStart, data, 1);
        else {
            // Cleared first so that the guest reads 0 if readConfig stores nothing for this
            // offset.
            data[0] = 0;
            device_->readConfig(offset - configStart, data, 1);
        }
        return 1;
    }
    // Accesses wider than 8 bytes have no handler and would not fit the 64-bit value below. They
    // are reported, yet complete instead of aborting.
    if (log2Width > 3) {
        if (write)
            report(0, "Virtio PCI is not yet spec conformant. Ignoring write at 0x%016llx width %d\n",
                   static_cast<unsigned long long>(offset), 1 << log2Width);
        else
            report(-1, "Unsupported virtio PCI read at 0x%016llx width %d\n", static_cast<unsigned long long>(offset),
                   1 << log2Width);
        return 1;
    }
    const unsigned bytes = 1u << log2Width;
    if (write) {
        uint64_t value = 0;
        // Little-endian assembly: a 2-byte write of 0x34, 0x12 reaches pciWrite16 as 0x1234.
        for (unsigned i = 0; i < bytes; ++i)
            value |= static_cast<uint64_t>(data[i]) << (8 * i);
        switch (log2Width) {
        case 0: device_->pciWrite8(offset, value); break;
        case 1: device_->pciWrite16(offset, value); break;
        case 2: device_->pciWrite32(offset, value); break;
        default: device_->pciWrite64(offset, value); break;
        }
    } else {
        uint64_t value = log2Width == 0   ? device_->pciRead8(offset)
                         : log2Width == 1 ? device_->pciRead16(offset)
                         : log2Width == 2 ? device_->pciRead32(offset)
                                          : device_->pciRead64(offset);
        for (unsigned i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return 1;
}

void VirtioModel::raiseInterrupt()
{
    // Calling an empty std::function would throw, so a model built without a line drops the
    // change.
    if (line_)
        line_(true);
}

void VirtioModel::lowerInterrupt()
{
    if (line_)
        line_(false);
}

void VirtioModel::report(int severity, const char* format, ...)
{
    if (!reporter_)
        return;
    // Longer messages are cut to 1023 characters plus the terminator.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    reporter_(text, severity);
}

// Moves guest memory in chunks that never cross a 4 KiB page. Zero length succeeds without
// touching the bus. Chunks before a failing one have already been transferred and are not undone.
bool VirtioModel::transfer(bool write, uint64_t address, uint32_t length, uint8_t* data)
{
    while (length > 0) {
        uint32_t chunk = length < 4096 ? length : 4096;
        // Bytes left in the current page. For 10 bytes at 0x1FFA this is 6, so the first chunk
        // takes 6 bytes and the second takes 4 at 0x2000.
        uint32_t toPage = 4096 - static_cast<uint32_t>(address & 0xFFF);
        if (chunk > toPage)
            chunk = toPage;
        bool ok = false;
        if (generator_) {
            pv::access_head_t head;
            pv::transaction_context_t context;
            // The widest beat (up to 8 bytes) that the address and the length both allow.
            int log2 = 3;
            // OR-ing address and length tests both alignments at once. The 6 bytes at 0x1FFA go as
            // three 2-byte beats, and the 4 bytes at 0x2000 as one 4-byte beat.
            while (log2 > 0 && (((address | chunk) & ((1u << log2) - 1)) != 0))
                --log2;
            context.log2BeatSize = log2;
            context.beats = chunk >> log2;
            context.data = data;
            ++transactions_;
            ok = write ? generator_->write(&writeAttributes_, &head, address, &context).isOK()
                       : generator_->read(&readAttributes_, &head, address, &context).isOK();
        }
        if (!ok) {
            report(0, write ? "%s: Virtio device failed to write memory at 0x%016llx\n"
                            : "%s: Virtio device failed to read memory at 0x%016llx\n",
                   name_.c_str(), static_cast<unsigned long long>(address + chunk));
            // Clearing ready makes the ring refuse further work until a new ring is set up.
            if (device_)
                device_->stop();
            return false;
        }
        address += chunk;
        data += chunk;
        length -= chunk;
    }
    return true;
}

bool VirtioModel::readGuestMemory(uint64_t address, uint32_t length, uint8_t* destination)
{
    return transfer(false, address, length, destination);
}

bool VirtioModel::writeGuestMemory(uint64_t address, uint32_t length, const uint8_t* source)
{
    // The cast only fits the routine shared with reads; for a write, transfer does not store
    // through the pointer itself.
    return transfer(true, address, length, const_cast<uint8_t*>(source));
}

} // namespace virtio_v0

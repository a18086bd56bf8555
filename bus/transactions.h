// Accesses in transaction form (pv::ReadTransaction, pv::WriteTransaction) as the legacy bus
// and device behaviours take them, and the tags of the read and write channel kinds.
#pragma once

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"

#include <cstdint>

namespace pv {

// Tags of the read and write channels, requests and end points.
struct AccessRead
{
    static constexpr bool isRead = true;
};
struct AccessWrite
{
    static constexpr bool isRead = false;
};

// Passed by value; the access and the attributes stay the caller's. attributes may be null.
struct ReadTransaction
{
    uint64_t address = 0;
    bus_access_t* access = nullptr;
    const MemoryAttributes* attributes = nullptr;

    ReadTransaction() = default;
    ReadTransaction(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes)
        : address(address), access(access), attributes(attributes) {}
    // Field by field: a copy made right after the fields were stored then reads them as they
    // were written (a block copy stalls on every access through a device's slot).
    ReadTransaction(const ReadTransaction& other) : address(other.address), access(other.access), attributes(other.attributes) {}
    ReadTransaction& operator=(const ReadTransaction&) = default;

    uint64_t getAddress() const { return address; }
    // Bytes of one beat; 0 for an access without data.
    uint64_t getAccessByteWidth() const { return access != nullptr ? access->beatBytes() : 0; }
    uint8_t* getData() const { return access != nullptr ? access->data : nullptr; }
    bool isDebug() const { return attributes != nullptr && attributes->isDebug(); }
};

struct WriteTransaction
{
    uint64_t address = 0;
    bus_access_t* access = nullptr;
    const MemoryAttributes* attributes = nullptr;

    WriteTransaction() = default;
    WriteTransaction(uint64_t address, bus_access_t* access, const MemoryAttributes* attributes)
        : address(address), access(access), attributes(attributes) {}
    // Field by field: a copy made right after the fields were stored then reads them as they
    // were written (a block copy stalls on every access through a device's slot).
    WriteTransaction(const WriteTransaction& other) : address(other.address), access(other.access), attributes(other.attributes) {}
    WriteTransaction& operator=(const WriteTransaction&) = default;

    uint64_t getAddress() const { return address; }
    uint64_t getAccessByteWidth() const { return access != nullptr ? access->beatBytes() : 0; }
    const uint8_t* getData() const { return access != nullptr ? access->data : nullptr; }
    bool isDebug() const { return attributes != nullptr && attributes->isDebug(); }
};

// The token of a device's "revokePrefetch": the bus slave reads it as the memory page it handed
// to the device, null for all pages. Defined with the bus slave's pages.
class RevokeTransaction;

} // namespace pv

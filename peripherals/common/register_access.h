// Little-endian data of register accesses: the bytes of a bus transaction as a value and back.
#pragma once

#include <cstdint>

namespace kt_peripherals {

// The low `bytes` bytes of value into data, least significant first.
inline void storeLittleEndian(uint8_t* data, uint64_t value, uint64_t bytes)
{
    for (uint64_t i = 0; i < bytes && i < 8; ++i)
        data[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The first `bytes` bytes of data (at most 8) as a value, least significant first.
inline uint64_t loadLittleEndian(const uint8_t* data, uint64_t bytes)
{
    uint64_t v = 0;
    for (uint64_t i = 0; i < bytes && i < 8; ++i)
        v |= uint64_t(data[i]) << (8 * i);
    return v;
}

// Whether a width is one of the register access widths 1, 2, 4 and 8 bytes.
inline bool isRegisterWidth(uint64_t bytes) { return bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8; }

} // namespace kt_peripherals

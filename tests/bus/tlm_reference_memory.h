// A SystemC TLM-2.0 memory target with the region rules of a bus slave, written apart from the
// slave: per-byte read and write modes (memory, device, abort, ignore), a fill pattern for
// memory never written, a device behind device regions, accesses confined to one 4 KiB page,
// and direct memory grants over the memory-mode run around an address within its page.
#pragma once

#include <systemc>
#include <tlm>
#include <tlm_utils/simple_target_socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tlm_reference {

enum Mode : uint8_t
{
    MemoryMode = 0,
    DeviceMode = 1,
    AbortMode = 2,
    IgnoreMode = 3
};

struct Memory : sc_core::sc_module
{
    tlm_utils::simple_target_socket<Memory> socket;
    uint64_t size;
    std::vector<uint8_t> bytes;       // memory regions
    std::vector<uint8_t> deviceBytes; // what the device behind device regions holds
    std::vector<uint8_t> readMode;
    std::vector<uint8_t> writeMode;
    uint64_t beatBytes = 0; // the beat size of the accesses that follow; 0: each access is one beat

    Memory(sc_core::sc_module_name name, uint64_t size_)
        : sc_module(name), socket("socket"), size(size_), bytes(size_), deviceBytes(size_),
          readMode(size_, DeviceMode), writeMode(size_, DeviceMode)
    {
        socket.register_b_transport(this, &Memory::transport);
        socket.register_get_direct_mem_ptr(this, &Memory::directMemory);
    }

    // Memory reads as the two words alternating (low word first on this little-endian host).
    void setFill(uint32_t first, uint32_t second)
    {
        for (uint64_t a = 0; a < size; a += 8) {
            std::memcpy(&bytes[a], &first, 4);
            std::memcpy(&bytes[a + 4], &second, 4);
        }
    }

    void setModes(uint64_t lo, uint64_t hi, bool read, bool write, Mode mode)
    {
        for (uint64_t a = lo; a <= hi; ++a) {
            if (read)
                readMode[a] = mode;
            if (write)
                writeMode[a] = mode;
        }
    }

    void transport(tlm::tlm_generic_payload& p, sc_core::sc_time&)
    {
        const uint64_t address = p.get_address();
        const uint64_t length = p.get_data_length();
        uint8_t* data = p.get_data_ptr();
        if ((address & 0xFFF) + length > 0x1000 || address + length > size) {
            p.set_response_status(tlm::TLM_ADDRESS_ERROR_RESPONSE);
            return;
        }
        const bool read = p.is_read();
        const std::vector<uint8_t>& modes = read ? readMode : writeMode;
        bool aborted = false;
        // A beat that touches an aborting byte moves none of its bytes and fails the access;
        // every other beat is served.
        const uint64_t beat = beatBytes != 0 && beatBytes < length ? beatBytes : length;
        for (uint64_t i = 0; i < length; ++i) {
            const uint64_t a = address + i;
            if (i % beat == 0) {
                bool refused = false;
                for (uint64_t j = i; j < i + beat; ++j)
                    refused = refused || modes[address + j] == AbortMode;
                if (refused) {
                    aborted = true;
                    i += beat - 1;
                    continue;
                }
            }
            switch (modes[a]) {
            case MemoryMode:
                if (read)
                    data[i] = bytes[a];
                else
                    bytes[a] = data[i];
                break;
            case DeviceMode:
                if (read)
                    data[i] = deviceBytes[a];
                else
                    deviceBytes[a] = data[i];
                break;
            default:
                if (read)
                    data[i] = 0;
                break;
            }
        }
        p.set_response_status(aborted ? tlm::TLM_GENERIC_ERROR_RESPONSE : tlm::TLM_OK_RESPONSE);
        p.set_dmi_allowed(!aborted);
    }

    // The run of bytes around the address, within its page, that are memory for the direction.
    bool directMemory(tlm::tlm_generic_payload& p, tlm::tlm_dmi& dmi)
    {
        const uint64_t address = p.get_address();
        const bool read = p.is_read();
        const std::vector<uint8_t>& modes = read ? readMode : writeMode;
        if (address >= size || modes[address] != MemoryMode)
            return false;
        uint64_t lo = address, hi = address;
        const uint64_t page = address & ~uint64_t(0xFFF);
        while (lo > page && modes[lo - 1] == MemoryMode)
            --lo;
        while (hi < page + 0xFFF && hi + 1 < size && modes[hi + 1] == MemoryMode)
            ++hi;
        dmi.set_dmi_ptr(&bytes[lo]);
        dmi.set_start_address(lo);
        dmi.set_end_address(hi);
        dmi.set_granted_access(read ? tlm::tlm_dmi::DMI_ACCESS_READ : tlm::tlm_dmi::DMI_ACCESS_WRITE);
        return true;
    }
};

} // namespace tlm_reference

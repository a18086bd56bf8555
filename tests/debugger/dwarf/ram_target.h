// A debug target made to measure for the DWARF tests: a real component debug adapter with the
// registers and memory spaces a test asks for (each space a RAM from address 0), so that
// register tables, widths, byte orders and stack contents can be set up exactly.
#pragma once

#include "debug/zumo/zumo_base.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kt_test {

class RamTarget
{
public:
    struct Register {
        std::string name;
        int32_t dwarfIndex = -1; // -1: the target gives none
        uint32_t bits = 64;
    };
    struct Space {
        std::string name;
        uint32_t id = 0;
        bool program = false;
        uint32_t size = 0x10000;
        std::vector<uint8_t> bytes; // filled with size zeros
    };

    // Register i has target register number i; pcRegister names the pc (-1: none).
    RamTarget(const std::vector<Register>& registers, std::vector<Space> spaces, int32_t pcRegister = -1,
              uint8_t endianness = 1);
    ~RamTarget();
    RamTarget(const RamTarget&) = delete;
    RamTarget& operator=(const RamTarget&) = delete;

    rezoza::Zumo& adapter() { return *adapter_; }
    uint64_t& reg(size_t i) { return values[i][0]; }
    std::vector<uint8_t>& memory(uint32_t spaceId);
    void Put(uint32_t spaceId, uint64_t address, uint64_t value, uint32_t size = 8, bool bigEndian = false);

    std::vector<std::array<uint64_t, 2>> values;
    std::vector<Space> spaces;

private:
    std::vector<std::string> names;
    std::unique_ptr<mn::ZumoBase> adapter_;
};

} // namespace kt_test

// A stopped x86-64 Linux process as a debug target: an ELF core file (as gcore writes it) read
// into a real component debug adapter. The registers come from the first thread's NT_PRSTATUS
// note with their DWARF numbers, the memory from the PT_LOAD segments' file contents (one
// memory space, one block per segment; addresses the core holds no bytes for are unreadable).
#pragma once

#include "debug/zumo/zumo_base.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kt_test {

class CoreFileTarget
{
public:
    static constexpr uint32_t kMemorySpace = 0;
    static constexpr uint32_t kRipRegister = 16; // also the register number of the pc

    CoreFileTarget();
    ~CoreFileTarget();
    CoreFileTarget(const CoreFileTarget&) = delete;
    CoreFileTarget& operator=(const CoreFileTarget&) = delete;

    // False with the reason for a file that is no x86-64 core or holds no thread state.
    bool Load(const std::string& path, std::string* error);
    rezoza::Zumo& adapter() { return *adapter_; }

    struct Segment {
        uint64_t address = 0;
        std::vector<uint8_t> bytes;
    };
    // Register values in DWARF order (0 rax .. 15 r15, 16 rip).
    uint64_t regs[17] = {};
    uint64_t eflags = 0;
    std::vector<Segment> segments;
    // Set before Load: the segments take writes (the file itself stays as it is).
    bool writable = false;

private:
    std::unique_ptr<mn::ZumoBase> adapter_;
};

} // namespace kt_test

// A program core's world without a platform: flat RAM from 0, a UART at 0x9c090000 whose data
// register hands each character to a sink, and a 64-bit scratch register at its offset 0x100. It
// takes an image from the object loader; what does not fit the memory is noted in fits.
#pragma once

#include "loaders/object_loader.h"
#include "outside/qelctmodel/program_core.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace kt_test {

class FlatBoard : public qelct::CoreMemory, public ObjectLoaderInterface
{
public:
    static constexpr uint64_t kRamSize = 0x1000000;
    static constexpr uint64_t kUart = 0x9c090000;

    explicit FlatBoard(std::function<void(char)> sink) : sink_(std::move(sink)), ram_(new uint8_t[kRamSize + 0x1000]) {}
    // Page-aligned, as the platform's memory is.
    uint8_t* ram() { return ram_.get() + (0x1000 - reinterpret_cast<uintptr_t>(ram_.get()) % 0x1000) % 0x1000; }

    bool directMemory(uint64_t address, qelct::DirectMemory& out) override
    {
        if (address >= kRamSize)
            return false;
        out.pointer = ram();
        out.low = 0;
        out.high = kRamSize - 1;
        out.readable = out.writable = true;
        return true;
    }
    bool deviceRead(uint64_t address, uint32_t, uint64_t& value) override
    {
        if (address - kUart >= 0x1000)
            return false;
        value = address - kUart == 0x100 ? scratch_ : 0;
        return true;
    }
    bool deviceWrite(uint64_t address, uint32_t, uint64_t value) override
    {
        if (address - kUart >= 0x1000)
            return false;
        if (address == kUart)
            sink_(static_cast<char>(value & 0xFF));
        else if (address - kUart == 0x100)
            scratch_ = value;
        return true;
    }

    void putPacket(uint32_t, uint64_t address, const unsigned char* data, uint32_t bytes, int32_t, int32_t) override
    {
        if (address < kRamSize && bytes <= kRamSize - address)
            std::memcpy(ram() + address, data, bytes);
        else
            fits = false;
    }
    bool putZeroFill(uint32_t, uint64_t address, uint64_t size, int32_t, int32_t) override
    {
        if (address < kRamSize && size <= kRamSize - address)
            std::memset(ram() + address, 0, size);
        else
            fits = false;
        return true;
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, int32_t, int32_t) override {}
    void putProgramExecutionStartAddress(uint64_t address) override { entry = address; }
    void putSourceReference(uint32_t, uint64_t, const char*, int32_t) override {}

    // A byte of memory, 0 beyond it: the exit report's reader.
    static uint8_t byte(void* self, uint64_t a)
    {
        FlatBoard& b = *static_cast<FlatBoard*>(self);
        return a < kRamSize ? b.ram()[a] : 0;
    }

    uint64_t entry = 0;
    bool fits = true;

private:
    std::function<void(char)> sink_;
    std::unique_ptr<uint8_t[]> ram_;
    uint64_t scratch_ = 0;
};

} // namespace kt_test

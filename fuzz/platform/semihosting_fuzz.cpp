// Semihosting requests as a guest program makes them, on a real program core: the program is the
// call sequence (entry no-op, ebreak, exit no-op) followed by wfi, and each record of the input
// is one call (operation, parameter block address) made with the same core, so that opened
// handles live on between the calls of an input. The rest of the input fills the guest's 64 KiB of memory, where
// the parameter blocks, names and strings lie; nothing answers beyond it; the console input is
// the first bytes of that memory, given a few at a time. Each call ends, leaves the core at the
// instruction after the sequence (or exits, or fails reading the console past its end with
// SYS_READC), and writes no more to the host than the guest's memory holds.
#include "outside/qelctmodel/program_core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace qelct;

const uint64_t kMemory = 0x10000, kCode = 0x100, kData = 0x1000;

struct Ram : CoreMemory
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemory);
    bool directMemory(uint64_t address, DirectMemory& out) override
    {
        if (address >= kMemory)
            return false;
        out.pointer = bytes.data();
        out.low = 0;
        out.high = kMemory - 1;
        out.readable = out.writable = true;
        return true;
    }
    bool deviceRead(uint64_t, uint32_t, uint64_t&) override { return false; }
    bool deviceWrite(uint64_t, uint32_t, uint64_t) override { return false; }
};

void put32(Ram& ram, uint64_t at, uint32_t word) { std::memcpy(ram.bytes.data() + at, &word, 4); }

// Up to 7 bytes a wait, up to 64 in all; a wait that gives up now and then.
struct Console : ConsoleInput
{
    std::vector<char> bytes;
    size_t at = 0;
    uint32_t waits = 0;
    bool wait(const char*& data, size_t& length) override
    {
        if (++waits % 5 == 0)
            return false;
        data = bytes.data() + at;
        length = std::min<size_t>(bytes.size() - at, 1 + waits % 7);
        return true;
    }
    void take(size_t n) override
    {
        if (n > bytes.size() - at)
            std::abort();
        at += n;
    }
    bool ended() const { return at == bytes.size(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One core for every input (a fresh emulator costs a tenth of a second): the handles an input
    // opened are closed again at its end, so the next input finds the core as this one did.
    static Ram& ram = *new Ram;
    static Console& console = *new Console;
    static uint64_t written = 0;
    static ProgramCore* core = [] {
        auto* c = new ProgramCore(ram, 0, true);
        c->setConsoleInput(&console);
        c->setHostOutput([](uint32_t, const char*, size_t length, size_t& taken) {
            written += length;
            taken = length;
            return true;
        });
        return c->reset(kCode) ? c : nullptr;
    }();
    if (core == nullptr || size < 1)
        return 0; // no emulator library on this host
    const size_t calls = std::min<size_t>(data[0] & 15, (size - 1) / 9);
    const size_t table = 1 + 9 * calls;
    std::fill(ram.bytes.begin(), ram.bytes.end(), 0);
    std::memcpy(ram.bytes.data() + kData, data + table, std::min<size_t>(size - table, kMemory - kData));
    put32(ram, kCode, 0x01f01013);      // slli x0, x0, 0x1f
    put32(ram, kCode + 4, 0x00100073);  // ebreak
    put32(ram, kCode + 8, 0x40705013);  // srai x0, x0, 7
    put32(ram, kCode + 12, 0x10500073); // wfi
    core->flushCode();
    console.bytes.assign(ram.bytes.begin() + kData, ram.bytes.begin() + kData + std::min<size_t>(size - table, 64));
    console.at = 0;
    written = 0;
    std::vector<uint64_t> opened;
    auto call = [&](uint64_t op, uint64_t param) {
        core->writeRegister(kRegPc, kCode);
        core->writeRegister(10, op);
        core->writeRegister(11, param);
        SliceResult result = core->run(3);
        // A console wait that gave up leaves the call to be made again.
        while (result.end == SliceEnd::Stopped && core->readRegister(kRegPc) == kCode + 4)
            result = core->run(3);
        if (result.end == SliceEnd::Failed && !(op == 0x07 && console.ended()))
            std::abort();
        if (result.end != SliceEnd::Exit && result.end != SliceEnd::Failed && core->readRegister(kRegPc) != kCode + 12)
            std::abort();
        return result.end != SliceEnd::Exit && result.end != SliceEnd::Failed;
    };
    for (size_t k = 0; k < calls; ++k) {
        const uint8_t* r = data + 1 + 9 * k;
        uint64_t param;
        std::memcpy(&param, r + 1, 8);
        // Most parameters point into the data, a few anywhere.
        if (!(r[0] & 0x80))
            param = kData + (param % (kMemory - kData));
        const uint64_t op = r[0] & 0x3F;
        const bool goesOn = call(op, param);
        const uint64_t answer = core->readRegister(10);
        if (goesOn && op == 0x01 && answer >= 4 && answer != ~uint64_t(0))
            opened.push_back(answer);
        // Each call writes at most what the guest's memory holds (SYS_WRITEC one byte).
        if (written > (k + 1) * kMemory)
            std::abort();
        if (!goesOn)
            break;
    }
    // SYS_CLOSE of each handle opened, its block below the data.
    for (uint64_t handle : opened) {
        std::memcpy(ram.bytes.data() + kData - 16, &handle, 8);
        call(0x02, kData - 16);
    }
    return 0;
}

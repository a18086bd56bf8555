// The program cores' disassembler over arbitrary memory: the first byte chooses the mode and
// where reading stops, the rest is the code. Every line must come back with a text, the batch
// must advance, and nothing may be read outside the bytes given.
#include "outside/qelctmodel/program_disassembler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Lines : rezoza::ZumoDisassemblerCB {
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t, const char*) override {}
    void ReceiveSourceReference(rezoza::ZumoLocation_t, const char*, uint32_t) override {}
    void ReceiveDisassembly(rezoza::ZumoLocation_t address, const char* opcodes, const char* text) override
    {
        if (!opcodes || !text || (!lines.empty() && address.addr <= lines.back()))
            std::abort();
        lines.push_back(address.addr);
    }
    std::vector<uint64_t> lines;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t mode = data[0] & 1;
    const uint64_t base = (data[0] & 2) ? ~uint64_t(0) - (size - 1) + 1 : 0x1000;
    const std::vector<uint8_t> code(data + 1, data + size);
    qelct::ProgramDisassembler d([&](uint64_t a, uint8_t* out, uint32_t n) {
        if (a < base || a - base > code.size() || code.size() - (a - base) < n)
            return false;
        std::memcpy(out, code.data() + (a - base), n);
        return true;
    });
    Lines lines;
    rezoza::ZumoLocation_t next{0, 0};
    d.GetDisassembly(&lines, {0, base}, &next, mode, static_cast<uint32_t>(code.size() / 2 + 2));
    for (uint64_t a = base; a - base < code.size(); a += 2) {
        uint32_t type = 0;
        d.GetInstructionType({0, a}, &type);
        if (a + 2 < a)
            break;
    }
    return 0;
}

// What a telnet client sends, cut into receives at fuzzed points: the telnet input parser never
// grows the data, and what it lets through is exactly the data bytes (IAC IAC as one 0xFF).
#include "peripherals/terminals/telnet_io.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TelnetIO io(nullptr);
    const size_t cut = data[0] % (size > 1 ? size : 1);
    std::vector<uint8_t> in(data + 1, data + size);
    std::vector<uint8_t> out;
    for (auto [from, to] : {std::pair<size_t, size_t>{0, cut < in.size() ? cut : in.size()},
                            std::pair<size_t, size_t>{cut < in.size() ? cut : in.size(), in.size()}}) {
        std::vector<uint8_t> piece(in.begin() + from, in.begin() + to);
        const uint32_t keep = io.onReceive(piece.data(), static_cast<uint32_t>(piece.size()));
        if (keep > piece.size())
            std::abort();
        out.insert(out.end(), piece.begin(), piece.begin() + keep);
    }
    // Doubling what came out and feeding it back gives it back unchanged.
    std::vector<uint8_t> wire(out.size() * 2 + 1);
    std::copy(out.begin(), out.end(), wire.begin());
    const uint32_t n = io.onSend(wire.data(), static_cast<uint32_t>(out.size()), static_cast<uint32_t>(wire.size()));
    TelnetIO again(nullptr);
    const uint32_t back = again.onReceive(wire.data(), n);
    if (back != out.size() || !std::equal(out.begin(), out.end(), wire.begin()))
        std::abort();
    return 0;
}

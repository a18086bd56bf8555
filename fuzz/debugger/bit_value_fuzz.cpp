// Register, memory and variable values typed by the user.
#include "ZumoTools/Vistrel/GUI/core/bit_value.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The first three bytes pick the width, the radix code and the flags, and the rest is the text to
// parse. Whatever value results must print in binary, octal and hex at exactly the width predicted
// for it, and that print must parse back to an equal value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The modulus keeps widths at 0 to 599: bytes 0x58 0x02 give 600, which becomes 0.
    const uint32_t width = (static_cast<uint32_t>(data[0]) | data[1] << 8) % 600;
    const int code = data[2] % 9;
    const bool autoDetect = data[2] & 0x10;
    const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

    BitValue v(width);
    v.Parse(text, code, data[1] % 70, autoDetect);
    for (int c : {BitValue::Binary, BitValue::Octal, BitValue::Hex}) {
        for (bool group : {false, true}) {
            std::string s = v.Format(c, false, nullptr, 0, true, group);
            if (s.size() != v.FormattedWidth(c, false, nullptr, 0, true, group))
                std::abort();
            // What the views print reads back to the same value.
            BitValue back(width);
            if (!back.Parse(s, c, 0, false) || back.Compare(v) != 0)
                std::abort();
        }
    }
    // Decimal has a looser rule: up to 64 bits the predicted width is only an upper bound.
    std::string d = v.Format(BitValue::Decimal, data[2] & 0x20, nullptr, 0, false, false);
    if (width <= 64 && d.size() > v.FormattedWidth(BitValue::Decimal, data[2] & 0x20, nullptr, 0, false, false))
        std::abort();
    (void)v.Format(code, data[2] & 0x20, text.c_str(), data[1], data[2] & 1, data[2] & 2);
    (void)v.Format(BitValue::HexDecimal, true, nullptr, 0, true, true);
    return 0;
}

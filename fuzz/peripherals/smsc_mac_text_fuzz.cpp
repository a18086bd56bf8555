// The 91C111's mac_address reading on arbitrary text: it never crashes, leaves the address alone
// when it refuses, refuses every text with a separator at either end or two in a row, and reads
// an accepted text's bytes back from their own two-digit form.
#include "peripherals/ethernet/smsc_91c111.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint8_t before[6] = {0x00, 0x4B, 0x54, 0xEF, 0x00, 0x02};
    uint8_t address[6];
    std::memcpy(address, before, 6);
    const bool taken = parseSmscMacText(text, address);
    if (!taken && std::memcmp(address, before, 6) != 0)
        std::abort();
    auto hex = [&](size_t i) { return std::isxdigit(static_cast<unsigned char>(text[i])) != 0; };
    bool malformed = !text.empty() && (!hex(0) || !hex(text.size() - 1));
    for (size_t i = 1; i < text.size(); ++i)
        malformed = malformed || (!hex(i - 1) && !hex(i));
    if (taken && malformed)
        std::abort();
    if (taken) {
        char canonical[32];
        std::snprintf(canonical, sizeof canonical, "%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1],
                      address[2], address[3], address[4], address[5]);
        uint8_t again[6] = {};
        if (!parseSmscMacText(canonical, again) || std::memcmp(again, address, 6) != 0)
            std::abort();
    }
    return 0;
}

// Affinity lists of the power controller: any text is read whole or refused at a position inside
// it, never past its end. A list read whole, written back in canonical dotted quads (with "*" for
// wildcard octets), reads back to the same values and wildcards.
#include "gen/platform/power_controller.h"

#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using PC = Dorn_Kestr_Plxv8R_NMS::Component_Base_PowerController;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint32_t> values, masks, plain;
    const uint64_t at = PC::parseAffinityList(text, values, &masks);
    if (at != PC::kWholeText && at > text.size())
        __builtin_trap();
    if (values.size() != masks.size())
        __builtin_trap();
    for (uint32_t m : masks)
        for (int b = 0; b < 4; ++b)
            if (((m >> (8 * b)) & 0xFF) != 0 && ((m >> (8 * b)) & 0xFF) != 0xFF)
                __builtin_trap();
    // Without a mask list a list is taken only when it has no wildcard.
    const uint64_t atPlain = PC::parseAffinityList(text, plain, nullptr);
    bool anyWildcard = false;
    for (uint32_t m : masks)
        anyWildcard = anyWildcard || m != 0;
    if (at == PC::kWholeText && (atPlain == PC::kWholeText) == anyWildcard)
        __builtin_trap();
    if (at != PC::kWholeText)
        return 0;
    std::string canonical;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            canonical += ",";
        for (int octet = 3; octet >= 0; --octet) {
            const uint32_t shift = 8 * static_cast<uint32_t>(octet);
            canonical += ((masks[i] >> shift) & 0xFF) ? std::string("*") : std::to_string((values[i] >> shift) & 0xFF);
            if (octet)
                canonical += ".";
        }
    }
    std::vector<uint32_t> again, againMasks;
    if (PC::parseAffinityList(canonical, again, &againMasks) != PC::kWholeText || againMasks != masks)
        __builtin_trap();
    for (size_t i = 0; i < values.size(); ++i)
        if ((again[i] & ~masks[i]) != (values[i] & ~masks[i]))
            __builtin_trap();
    return 0;
}

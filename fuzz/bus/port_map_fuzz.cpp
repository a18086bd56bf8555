// port_map_json texts: a refused text gives readable reasons and leaves a well-formed map; an
// accepted one gives a compact map whose every index is a port or "no region".
#include "bus/pas_switch.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<uint64_t, int32_t> map{{0, -2}};
    std::vector<std::string> problems;
    const bool ok = pv::PASSwitch::parsePortMap(text, map, problems);
    if (ok != problems.empty())
        std::abort();
    for (const std::string& p : problems)
        if (p.empty())
            std::abort();
    if (map.empty() || map.begin()->first != 0)
        std::abort();
    int32_t previous = 99;
    for (const auto& entry : map) {
        if (entry.second < -2 || entry.second > 3 || entry.second == -1 || entry.second == previous)
            std::abort();
        previous = entry.second;
    }
    return 0;
}

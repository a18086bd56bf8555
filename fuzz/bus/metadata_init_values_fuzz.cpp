// Initial tag values documents: a load either succeeds silently or reports text ending in a line
// break; the value map always covers every address, holds only tags or the conflict marker, and
// never has two neighbouring runs with one value; filling a store follows the map.
#include "bus/metadata/metadata_json_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> reports;
    pv::MetaData::MetaDataDefaultValueFiller filler([&](const std::string& r) { reports.push_back(r); });
    filler.setDefaultValue(size % 16);
    const bool ok = filler.loadString("fuzz", text);
    if (ok != reports.empty())
        std::abort();
    for (const std::string& r : reports)
        if (r.empty() || r.back() != '\n')
            std::abort();
    const auto& runs = filler.map().runs();
    if (runs.empty() || runs.begin()->first != 0)
        std::abort();
    int previous = -1;
    for (const auto& run : runs) {
        if (run.second > 16 || run.second == previous)
            std::abort();
        previous = run.second;
    }
    uint8_t tags[64];
    const uint64_t base = runs.size() > 1 ? std::next(runs.begin())->first & ~uint64_t(0x1F) : 0;
    if (base > ~uint64_t(0) - 64 * 16)
        return 0; // a buffer past the top of the address space is left unwritten
    filler.fill(base, tags, tags + 64);
    for (uint64_t i = 0; i < 64; ++i)
        if (tags[i] != filler.map().at(base + 16 * i))
            std::abort();
    return 0;
}

#include "tests/tools/stop_core.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "tests/tools/elf_core_writer.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kt_test {

bool WriteStopCore(DebugEngineInterface* view, const std::string& image, const std::string& path, std::string* error)
{
    uint64_t x[32] = {};
    DWARFDebugInterface& access = view->GetDebugInterface();
    for (uint32_t r = 1; r < 32; ++r)
        x[r] = access.ReadRegister(r);
    uint32_t flags = 0;
    std::vector<CoreRange> ranges;
    MemorySpaceInfo* space = view->Engine()->FindMemorySpace(access.GetStackMemSpaceId());
    for (const auto& range : LoadableRanges(image, &flags, error)) {
        CoreRange r;
        r.address = range.first;
        r.bytes.resize(range.second);
        if (!space || !space->Read(r.address, static_cast<uint32_t>(r.bytes.size()), r.bytes.data(), 1, nullptr)) {
            char text[64];
            std::snprintf(text, sizeof text, "cannot read 0x%llx", static_cast<unsigned long long>(r.address));
            *error = text;
            return false;
        }
        ranges.push_back(std::move(r));
    }
    if (ranges.empty())
        return false;
    return WriteRiscv64Core(path, view->GetPC(), x, flags, ranges, error);
}

} // namespace kt_test

// Storage-region texts: configure never throws; an accepted text restricts every space to an
// aligned region, a refused one leaves the handler unrestricted and says why.
#include "bus/metadata/no_metadata_storage_handler.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    pv::MetaData::NoMetaDataStorageHandler handler;
    const std::string errors = handler.configure(text);
    if (!errors.empty() && (!handler.unrestricted || errors.back() != '\n'))
        std::abort();
    if (errors.empty() && handler.unrestricted != text.empty())
        std::abort();
    for (const auto& r : handler.regions)
        if (r.begin <= r.end && ((r.begin & 0xFFF) != 0 || (r.end & 0xFFF) != 0xFFF))
            std::abort();
    handler.intersectsTaggableMemory(0, ~uint64_t(0));
    handler.coveredByTaggableMemory(0x1000, 0x1fff);
    return 0;
}

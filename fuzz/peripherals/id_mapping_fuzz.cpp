// id_mapping texts: every entry is either a pair or reported as malformed, never both or neither.
#include "peripherals/security/master_id_mapping.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IdMappingEntries e = parseIdMapping(text);
    size_t entries = 0;
    for (size_t p = 0; p < text.size();) {
        const size_t comma = text.find(',', p);
        ++entries;
        p = comma == std::string::npos ? text.size() : comma + 1;
    }
    if (e.pairs.size() + e.malformed.size() != entries)
        std::abort();
    GatekMasterIdMapping m("fuzz", nullptr);
    m.parse(text);
    if (m.table().size() > e.pairs.size())
        std::abort();
    (void)m.tableText();
    return 0;
}

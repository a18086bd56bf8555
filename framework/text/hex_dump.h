// Hex dump of a byte range: sixteen bytes to a line, each after one space.
#ifndef FRAMEWORK_TEXT_HEX_DUMP_H
#define FRAMEWORK_TEXT_HEX_DUMP_H

#include <cstdint>
#include <ostream>
#include <string>

namespace mn {

// Lines after the first start with prefix; the stream's fill, width and flags are kept.
std::ostream& hexDump(std::ostream& os, const void* data, uint64_t count, const std::string& prefix = "",
                      bool reversed = false, bool endLine = false);

struct HexDump {
    const void* data;
    uint64_t count;
    bool reversed = false;
    bool endLine = false;
};

std::ostream& operator<<(std::ostream& os, const HexDump& dump);

}  // namespace mn

#endif

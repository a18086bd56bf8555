#include "framework/text/hex_dump.h"

namespace mn {

std::ostream& hexDump(std::ostream& os, const void* data, uint64_t count, const std::string& prefix, bool reversed,
                      bool endLine) {
    const char fill = os.fill();
    const std::streamsize width = os.width();
    const std::ios::fmtflags flags = os.flags();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    os.setf(std::ios::hex, std::ios::basefield);
    os.unsetf(std::ios::showbase);
    os.fill('0');
    for (uint64_t i = 0; i < count; ++i) {
        if (i % 16 == 0 && i != 0) os << '\n' << prefix;
        unsigned byte = reversed ? bytes[count - 1 - i] : bytes[i];
        os << ' ';
        os.width(2);
        os << byte;
    }
    if (endLine) os << std::endl;
    os.fill(fill);
    os.width(width);
    os.flags(flags);
    return os;
}

std::ostream& operator<<(std::ostream& os, const HexDump& dump) {
    return hexDump(os, dump.data, dump.count, "", dump.reversed, dump.endLine);
}

}  // namespace mn

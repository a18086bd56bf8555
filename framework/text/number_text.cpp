#include "framework/text/number_text.h"

#include "framework/text/stream_format_guard.h"

#include <ios>
#include <sstream>

namespace mn {

namespace {

std::ostream& writeHex(std::ostream& stream, uint64_t value, int digits)
{
    StreamFormatGuard guard(stream);
    // A width the caller set is for its own next insertion, not for the prefix.
    stream.width(0);
    stream << "0x";
    stream.flags(std::ios_base::right | std::ios_base::hex);
    stream.fill('0');
    stream.width(digits);
    stream << value;
    return stream;
}

} // namespace

std::ostream& writeHex32(std::ostream& stream, uint32_t value) { return writeHex(stream, value, 8); }

std::ostream& writeHex64(std::ostream& stream, uint64_t value) { return writeHex(stream, value, 16); }

std::string hexToString(uint64_t value)
{
    std::ostringstream s;
    s << std::hex << value;
    return "0x" + s.str();
}

std::string intToString(int32_t value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}

} // namespace mn

// Numbers in diagnostic messages: fixed-width hexadecimal inserted into a stream without
// disturbing its formatting, and new strings for messages built by concatenation.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace mn {

// "0x" and the value in lowercase hexadecimal, 8 digits with leading zeros (0x0000001f). The
// stream's flags, width and fill are as they were afterwards.
std::ostream& writeHex32(std::ostream& stream, uint32_t value);
// The same with 16 digits.
std::ostream& writeHex64(std::ostream& stream, uint64_t value);
// "0x" and the value in lowercase hexadecimal without leading zeros: 0x0, 0xff, 0x1000.
std::string hexToString(uint64_t value);
// The value in decimal, with a minus sign when negative.
std::string intToString(int32_t value);

} // namespace mn

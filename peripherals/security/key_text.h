// The two text forms of a key parameter. Words: n = bits / 32 hexadecimal words of one to eight
// digits, most significant first, separated by single spaces (9n - 1 characters). Byte stream:
// bits / 4 hexadecimal digits, two per byte, least significant byte first. Both give the key's
// 32-bit words most significant first; false for a malformed text (words left unspecified).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace RootKeyStorage_NS {

bool parseKeyWords(const std::string& text, unsigned bits, std::vector<uint32_t>& words);
bool parseKeyByteStream(const std::string& text, unsigned bits, std::vector<uint32_t>& words);

} // namespace RootKeyStorage_NS

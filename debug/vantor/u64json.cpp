#include "debug/vantor/u64json.h"

#include <cstdio>

#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {
namespace u64json {

namespace {
[[noreturn]] void invalidHead(bool msb8, uint64_t h) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%llX.", static_cast<unsigned long long>(h));
    throw VantorErrorU64JsonEncodingError(std::string(msb8 ? "Invalid MSB8 in uint64_t " : "Invalid MSB4 in uint64_t ") +
                                          buf);
}
}  // namespace

uint64_t valueSizeFromHead(uint64_t h) {
    switch (topNibble(h)) {
    case 0x0:
    case 0x1:
    case 0xF: return 1;
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: return (h & 0xFF) / 8 + 1;
    case 0x8: return (h & kLow56) + 1;
    case 0x9: return ((h & kLow56) + 15) >> 3;
    case 0xA:
    case 0xB: return h & kLow56;
    case 0xC:
        switch (topByte(h)) {
        case 0xC0:
        case 0xC1:
        case 0xCA: return 2;
        case 0xCB:
        case 0xCC: return wordsForBytes(h & kLow56) + 1;
        case 0xCD:
        case 0xCE:
        case 0xCF: return 1;
        default: invalidHead(true, h);
        }
    case 0xD: invalidHead(false, h);
    default: return h & kLow48;  // 0xE: messages
    }
}

int valueKindFromHead(uint64_t h) {
    unsigned n = topNibble(h);
    unsigned b = topByte(h);
    if (n == 0x0 || n == 0xF || b == 0xC0) return VantorValue::NumberU64;
    if (n == 0x1 || b == 0xC1) return VantorValue::NumberS64;
    if (n >= 0x2 && n <= 0x7) return VantorValue::String;
    if (n == 0xE) return VantorValue::Message;
    switch (b) {
    case 0xCA: return VantorValue::NumberDouble;
    case 0xCB: return VantorValue::ByteArray;
    case 0xCC: return VantorValue::String;
    case 0xCD: return VantorValue::Null;
    case 0xCE:
    case 0xCF: return VantorValue::Boolean;
    case 0x80: return VantorValue::U64Array;
    case 0xA0: return VantorValue::Array;
    case 0xB0: return VantorValue::Object;
    default: break;
    }
    invalidHead(n != 0x9 && n != 0xD, h);
}

bool isByteArrayObject(const uint64_t* p, const uint64_t* end) {
    if (p >= end || topByte(p[0]) != 0xB0) return false;
    uint64_t t = p[0] & kLow56;
    if (t < 5 || t > uint64_t(end - p)) return false;
    if (p[1] != 1 || p[2] != kByteArrayKey || p[3] != (kRawArray | (t - 4))) return false;
    if (topByte(p[4]) != 0xCB) return false;
    return wordsForBytes(p[4] & kLow56) == t - 5;
}

}  // namespace u64json

std::string VantorU64JsonKey::name() const {
    std::size_t len = std::size_t(words_[0] & 0xFF);
    if (len > 23) len = 23;
    std::string s;
    s.reserve(len);
    for (std::size_t i = 1; i <= len; ++i) s += char((words_[i / 8] >> (8 * (i % 8))) & 0xFF);
    return s;
}

}  // namespace r0main
}  // namespace vantor

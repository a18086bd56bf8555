// The U64JSON encoding: every message and structured value of the instance debug interface as
// a sequence of 64-bit words whose head word gives the value's kind and size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace vantor {
namespace r0main {

namespace u64json {
constexpr uint64_t kNull = 0xCD00000000000000ull;
constexpr uint64_t kFalse = 0xCE00000000000000ull;
constexpr uint64_t kTrue = 0xCF00000000000000ull;
constexpr uint64_t kU64 = 0xC000000000000000ull;
constexpr uint64_t kS64 = 0xC100000000000000ull;
constexpr uint64_t kDouble = 0xCA00000000000000ull;
constexpr uint64_t kBytes = 0xCB00000000000000ull;
constexpr uint64_t kLongString = 0xCC00000000000000ull;
constexpr uint64_t kRawArray = 0x8000000000000000ull;
constexpr uint64_t kArray = 0xA000000000000000ull;
constexpr uint64_t kObject = 0xB000000000000000ull;
constexpr uint64_t kShortString = 0x2000000000000000ull;
constexpr uint64_t kPlaceholder = 0xC9FFFFFFFFFFFFFFull;
constexpr uint64_t kRequest = 0xE020000000000000ull;
constexpr uint64_t kNotification = 0xE120000000000000ull;
constexpr uint64_t kResponse = 0xE220000000000000ull;
constexpr uint64_t kOneWordLimit = 0x1000000000000000ull;  // 2^60
constexpr uint64_t kLow56 = 0x00FFFFFFFFFFFFFFull;
constexpr uint64_t kLow60 = 0x0FFFFFFFFFFFFFFFull;
constexpr uint64_t kLow48 = 0x0000FFFFFFFFFFFFull;
constexpr uint64_t kMaxMessageWords = 0xFFFFFFFFFFFFull;
constexpr uint64_t kByteArrayKey = 0x20006138755f5f05ull;  // "__u8a"
constexpr uint64_t kInstIdKey = 0x20644974736e6906ull;     // "instId"

inline unsigned topByte(uint64_t w) { return unsigned(w >> 56); }
inline unsigned topNibble(uint64_t w) { return unsigned(w >> 60); }
inline uint64_t wordsForBytes(uint64_t n) { return (n + 7) >> 3; }

// Number of words of the value whose head word is h; raises the MSB4/MSB8 encoding error for
// the invalid encodings. For arrays and objects this is T as it stands (possibly 0 or 1).
uint64_t valueSizeFromHead(uint64_t h);
// The VantorValue kind of the head word (an object is reported as Object here); raises the
// MSB4/MSB8 encoding error for reserved and invalid encodings.
int valueKindFromHead(uint64_t h);
// Whether the words at p hold the byte-array object form exactly, inside [p, end).
bool isByteArrayObject(const uint64_t* p, const uint64_t* end);
// Byte length of a string value's text from its head word (either form).
inline bool isShortString(uint64_t h) {
    unsigned n = topNibble(h);
    return n >= 2 && n <= 7;
}
}  // namespace u64json

namespace u64json_detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace u64json_detail

// A member name pre-encoded as the 1 to 3 words of its short-string form.
class VantorU64JsonKey {
public:
    // All zero words: a head word that is no string, so the default key names no member.
    constexpr VantorU64JsonKey() : words_{0, 0, 0}, count_(1) {}
    // Names of up to 23 bytes whose seventh byte (if any) is printable ASCII.
    constexpr VantorU64JsonKey(const char* name) : words_{0, 0, 0}, count_(1) {
        std::size_t len = 0;
        while (name[len] != 0 && len < 23) ++len;
        count_ = unsigned(len / 8 + 1);
        words_[0] = uint64_t(len);
        if (len < 7) words_[0] |= uint64_t(0x20) << 56;
        for (std::size_t i = 0; i < len; ++i) {
            std::size_t b = i + 1;
            words_[b / 8] |= uint64_t(static_cast<unsigned char>(name[i])) << (8 * (b % 8));
        }
    }
    explicit VantorU64JsonKey(const std::string& name) : VantorU64JsonKey(name.c_str()) {}

    const uint64_t* words() const { return words_; }
    unsigned wordCount() const { return count_; }
    // The key's text: bytes 1 to L of its words, L limited to 23.
    std::string name() const;

    bool matches(const uint64_t* p, const uint64_t* end) const {
        if (p + count_ > end) return false;
        for (unsigned i = 0; i < count_; ++i)
            if (p[i] != words_[i]) return false;
        return true;
    }

private:
    uint64_t words_[3];
    unsigned count_;
};

}  // namespace r0main
}  // namespace vantor

/*
 * Scans tokens, unsigned numbers and name=value items out of a string by index, without copying
 * the text into the results. Each scanner clamps its end for indexing but returns the caller's
 * original end when nothing follows, so a result's next can be passed as the following begin.
 * Numbers are read by first taking a token and then converting a bounded copy of it. Items with
 * separators are handled by cutting the range at the first separator and scanning that part again
 * without any.
 */
#include "framework/text/text_scan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mn {

namespace {
uint64_t clampEnd(const std::string& text, uint64_t end) {
    return end == npos || end > text.size() ? text.size() : end;
}
} // namespace

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }

// Returns the caller's end, not the text size, when only blanks remain: with end npos the answer
// is npos.
uint64_t skipBlanks(const std::string& text, uint64_t pos, uint64_t end) {
    const uint64_t e = clampEnd(text, end);
    while (pos < e && isBlank(text[pos]))
        ++pos;
    return pos < e ? pos : end;
}

uint64_t skipToChar(const std::string& text, uint64_t pos, uint64_t end, char ch) {
    const uint64_t e = clampEnd(text, end);
    while (pos < e && text[pos] != ch)
        ++pos;
    return pos < e ? pos : end;
}

TextToken scanToken(const std::string& text, uint64_t begin, uint64_t end) {
    TextToken t;
    t.next = end;
    const uint64_t e = clampEnd(text, end);
    // A begin of npos, which a previous scan returns at the end of the text, counts as the text
    // size and so yields an empty token.
    const uint64_t b = begin == npos ? text.size() : begin;
    if (e <= b) {
        t.start = end;
        return t;
    }
    t.start = b;
    uint64_t pos = b;
    while (pos < e && isBlank(text[pos]))
        ++pos;
    if (pos >= e)
        return t;
    t.start = pos;
    while (pos < e && !isBlank(text[pos]))
        ++pos;
    t.length = pos - t.start;
    if (pos >= e)
        return t;
    // For "ab cd" the token is 0 to 2 and next is 3. For "ab " this flag is also set, but next
    // stays at end because no token follows.
    t.followedByBlank = true;
    while (pos < e && isBlank(text[pos]))
        ++pos;
    if (pos < e)
        t.next = pos;
    return t;
}

NumberToken parseNumberToken(const std::string& text, uint64_t begin, uint64_t end,
                             bool allowTrailing) {
    NumberToken n;
    // Assigns only the token part, leaving value, ok and overflow at their defaults for the early
    // returns.
    static_cast<TextToken&>(n) = scanToken(text, begin, end);
    if (n.length == 0)
        return n;
    // The buffer holds 63 characters and a terminator. A longer token is refused unless trailing
    // text is allowed, in which case only its first 63 characters are converted. Failures set next
    // back to the token start so the caller can point at it.
    if (n.length > 63 && !allowTrailing) {
        n.next = n.start;
        return n;
    }
    char buffer[64];
    const size_t copied = n.length > 63 ? 63 : static_cast<size_t>(n.length);
    std::memcpy(buffer, text.data() + n.start, copied);
    buffer[copied] = 0;
    // The C conversion would skip carriage returns and form feeds, which are not blanks here.
    if (std::strchr("\r\v\f", buffer[0]) != nullptr) {
        n.next = n.start;
        return n;
    }
    // strtoull sets errno only on failure, so an old value must be cleared first. Base 0 reads
    // "0x1F" as 31 and "010" as 8.
    errno = 0;
    char* stop = nullptr;
    unsigned long long v = std::strtoull(buffer, &stop, 0);
    const int err = errno;
    const size_t converted = static_cast<size_t>(stop - buffer);
    if (converted == 0 || (converted < copied && !allowTrailing)) {
        n.next = n.start;
        return n;
    }
    // The largest 64-bit value is also a valid result, so errno decides whether it means overflow.
    if (v == ~0ull && (err == ERANGE || err == EINVAL)) {
        n.overflow = true;
        n.next = n.start;
        return n;
    }
    n.ok = true;
    n.value = v;
    // "12-15" gives value 12 and next on the dash, while length still covers the whole token.
    if (converted < copied)
        n.next = n.start + converted;
    return n;
}

NumberToken parseNumberToken(const std::string& text, uint64_t begin, uint64_t end) {
    return parseNumberToken(text, begin, end, true);
}

// Only the first token is examined, so "12 34" gives (true, 12). On failure the value is 0.
std::pair<bool, uint64_t> parseNumberValue(const std::string& text, uint64_t begin, uint64_t end) {
    NumberToken n = parseNumberToken(text, begin, end, false);
    return {n.ok && !n.overflow, n.value};
}

NameValueItem scanNameValueItem(const std::string& text, const char* separators, uint64_t begin,
                                uint64_t end) {
    const uint64_t e = clampEnd(text, end);
    if (separators != nullptr && separators[0] != 0 && begin < e) {
        for (uint64_t k = begin; k < e; ++k) {
            // strchr also finds the terminator of the set, so a NUL in the text has to be excluded
            // separately.
            if (std::strchr(separators, text[k]) == nullptr || text[k] == 0)
                continue;
            NameValueItem item = scanNameValueItem(text, nullptr, begin, k);
            // The separator is consumed only if the item reached it. With "," the text "a=1,b"
            // gives next 4, but "a=1 x,b" stops at the x and leaves separator 0.
            if (item.next == k) {
                item.separator = text[k];
                item.next = k + 1 == text.size() ? npos : k + 1;
            }
            return item;
        }
    }
    NameValueItem item;
    item.nameStart = begin < e ? begin : end;
    uint64_t pos = begin;
    while (pos < e && isBlank(text[pos]))
        ++pos;
    if (pos >= e) {
        item.next = end;
        item.valueStart = item.nameStart;
        return item;
    }
    // A name may still be empty: "=5" sets hasName with nameLength 0.
    item.hasName = true;
    item.nameStart = pos;
    while (pos < e && !isBlank(text[pos]) && text[pos] != '=')
        ++pos;
    item.nameLength = pos - item.nameStart;
    while (pos < e && isBlank(text[pos]))
        ++pos;
    if (pos < e && text[pos] == '=') {
        item.hasEquals = true;
        const uint64_t afterEquals = pos + 1;
        pos = afterEquals;
        while (pos < e && isBlank(text[pos]))
            ++pos;
        uint64_t valueStart = pos;
        while (pos < e && !isBlank(text[pos]))
            ++pos;
        item.valueLength = pos - valueStart;
        if (item.valueLength == 0)
            item.valueStart = afterEquals >= e ? end : afterEquals;
        else
            item.valueStart = valueStart;
        while (pos < e && isBlank(text[pos]))
            ++pos;
        item.next = pos < e ? pos : end;
        return item;
    }
    item.valueStart = item.next = pos < e ? pos : end;
    return item;
}

void printNameValueItem(std::ostream& stream, const NameValueItem& item, const std::string& text) {
    // The start check matters because substr throws when the start lies past the end of the text.
    // For "a=1,b" the whole output is (a)=(1)+[,]+'b'.
    auto piece = [&](uint64_t start, uint64_t length) {
        if (length == 0 || start >= text.size())
            stream << "<null>";
        else
            stream << text.substr(start, length);
    };
    if (item.hasName) {
        stream << "(";
        piece(item.nameStart, item.nameLength);
        stream << ")";
    }
    if (item.hasEquals) {
        stream << "=(";
        piece(item.valueStart, item.valueLength);
        stream << ")";
    }
    if (item.separator != 0)
        stream << "+[" << item.separator << "]";
    if (item.next == npos)
        stream << "+end-of-string";
    else
        stream << "+'" << (item.next < text.size() ? text.substr(item.next) : std::string()) << "'";
}

} // namespace mn

#include "peripherals/security/key_text.h"

namespace RootKeyStorage_NS {

namespace {

bool hexDigit(char c, uint32_t& v)
{
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return false;
    return true;
}

// One to eight hexadecimal digits: more would not fit the word.
bool hexWord(const std::string& text, size_t first, size_t count, uint32_t& word)
{
    if (count == 0 || count > 8)
        return false;
    word = 0;
    for (size_t i = first; i < first + count; ++i) {
        uint32_t d;
        if (!hexDigit(text[i], d))
            return false;
        word = word << 4 | d;
    }
    return true;
}

} // namespace

bool parseKeyWords(const std::string& text, unsigned bits, std::vector<uint32_t>& words)
{
    const size_t n = bits / 32;
    if (n == 0 || text.size() != 9 * n - 1)
        return false;
    words.assign(n, 0);
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (start > text.size())
            return false;
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        if (!hexWord(text, start, end - start, words[i]))
            return false;
        start = end + 1;
    }
    return true;
}

bool parseKeyByteStream(const std::string& text, unsigned bits, std::vector<uint32_t>& words)
{
    const size_t n = bits / 32;
    if (n == 0 || text.size() != bits / 4)
        return false;
    words.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        if (!hexWord(text, text.size() - 8 * (i + 1), 8, v))
            return false;
        words[i] = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
    }
    return true;
}

} // namespace RootKeyStorage_NS

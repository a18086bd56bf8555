#include "gen/platform/serial_text_matchers.h"

namespace Dorn_Kestr_Plxv8R_NMS {

void StreamTextMatcher::setText(const std::string& text)
{
    text_ = text;
    matched_ = 0;
    fallback_.assign(text_.size(), 0);
    size_t k = 0;
    for (size_t i = 1; i < text_.size(); ++i) {
        while (k > 0 && text_[i] != text_[k])
            k = fallback_[k - 1];
        if (text_[i] == text_[k])
            ++k;
        fallback_[i] = k;
    }
}

bool StreamTextMatcher::feed(char c)
{
    if (text_.empty())
        return false;
    while (matched_ > 0 && text_[matched_] != c)
        matched_ = fallback_[matched_ - 1];
    if (text_[matched_] == c)
        ++matched_;
    if (matched_ < text_.size())
        return false;
    matched_ = 0;
    return true;
}

namespace {

// The pattern element at p: its length in pattern characters, and whether it takes any single
// character ('?'); otherwise *literal is the character it stands for.
size_t element(const std::string& pattern, size_t p, bool& any, char& literal)
{
    any = pattern[p] == '?';
    if (pattern[p] == '\\' && p + 1 < pattern.size()) {
        literal = pattern[p + 1];
        return 2;
    }
    literal = pattern[p];
    return 1;
}

} // namespace

bool matchSerialWildcard(const std::string& pattern, const std::string& text)
{
    size_t p = 0, t = 0;
    // The last '*' seen and the text position it is currently taken to end at: on a mismatch
    // the star takes one more character. Earlier stars never need to take more (greedy rule).
    size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starT = t;
            continue;
        }
        if (p < pattern.size()) {
            bool any;
            char literal;
            const size_t n = element(pattern, p, any, literal);
            if (any || literal == text[t]) {
                p += n;
                ++t;
                continue;
            }
        }
        if (starP == std::string::npos)
            return false;
        p = starP;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool matchSerialPattern(const std::string& pattern, const std::string& text)
{
    if (pattern.empty())
        return true;
    if (pattern[0] == '=')
        return matchSerialWildcard(pattern.substr(1), text);
    if (pattern.size() <= text.size() && text.find(pattern) != std::string::npos)
        return true;
    return matchSerialWildcard(pattern, text);
}

} // namespace Dorn_Kestr_Plxv8R_NMS

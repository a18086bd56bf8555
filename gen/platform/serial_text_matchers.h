// Text matching on a UART's character streams: a text watched for in the transmitted characters
// (the shutdown tag, an input file's prompt) and the patterns of the in-band register and
// instance listings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

// Finds a text in a stream fed one character at a time. A mismatch falls back to the longest
// matched part that is still a prefix of the text (prefix function), so "==DONE" ends on "=DONE"
// and "aaab" on "aab".
class StreamTextMatcher
{
public:
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }
    // Characters of the text matched so far.
    size_t matched() const { return matched_; }
    void restart() { matched_ = 0; }
    // True when c completes the text; the matcher then starts over.
    bool feed(char c);

private:
    std::string text_;
    std::vector<size_t> fallback_; // fallback_[i]: longest proper border of text_[0..i]
    size_t matched_ = 0;
};

// Whole-text wildcard match: '?' one character, '*' any run (also empty), '\' takes the next
// pattern character literally (a '\' at the end of the pattern is a literal '\'). Iterative, at
// most (pattern length + 1) x (text length + 1) steps; case-sensitive.
bool matchSerialWildcard(const std::string& pattern, const std::string& text);

// An empty pattern matches everything; "=P" matches the whole text against the wildcard P;
// otherwise a plain substring search, then the whole-text wildcard match.
bool matchSerialPattern(const std::string& pattern, const std::string& text);

} // namespace Dorn_Kestr_Plxv8R_NMS

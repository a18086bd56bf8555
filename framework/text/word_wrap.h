// Wraps free text into lines of at most width - 1 characters, with hanging indents that follow
// each paragraph's leading blanks and "*" bullets.
#ifndef FRAMEWORK_TEXT_WORD_WRAP_H
#define FRAMEWORK_TEXT_WORD_WRAP_H

#include <cstdint>
#include <string>

namespace mn {

struct WrapOptions {
    uint32_t width = 80;   // each output line holds at most width - 1 characters
    uint32_t maxGap = 10;  // free columns allowed at a line end rather than cutting the next word
    uint32_t indent = 0;   // hanging indent of continuation lines of the first paragraph
};

std::string wrapText(const char* begin, const char* end, const WrapOptions& options);
std::string wrapText(const std::string& text, const WrapOptions& options);
// Appends to out; trailing blanks are trimmed on the whole of out, existing content included.
void wrapTextInto(const char* begin, const char* end, const WrapOptions& options, std::string& out);

}  // namespace mn

#endif

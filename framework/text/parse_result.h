#ifndef FRAMEWORK_TEXT_PARSE_RESULT_H
#define FRAMEWORK_TEXT_PARSE_RESULT_H

#include <cstdint>

namespace mn {

// As an argument: up to the end of the text. As a result: nothing follows.
constexpr uint64_t npos = ~0ull;

// Outcome of a text parser: success, and where scanning continues (or the error position).
struct ParseResult {
    bool ok;
    uint64_t next;
};

} // namespace mn

#endif

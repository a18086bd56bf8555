// U64JSON rendered as text: three JSON formats and two annotated ones for people. Bad data never
// raises here; it ends the text with an "(encoding error: ...)" marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "debug/vantor/vantor_error.h"

namespace vantor {
namespace r0main {

enum U64JsonTextFormat : int {
    Compact = 0,
    Compact64 = 1,
    Indented = 2,
    Annotated = 3,
    IndentedAnnotated = 4,
};

// Nesting deeper than this is shown as an encoding error instead of being followed.
constexpr unsigned kMaxU64JsonTextDepth = 512;

// Writes the value at pos and advances pos past it; E_u64json_encoding_error when the text holds
// an encoding-error marker (pos is then the data end). The text reaches the stream in blocks as
// it is made, unformatted (the field width does not pad it).
VantorErrorCode u64JsonToJsonText(int format, const uint64_t*& pos, const uint64_t* end, std::ostream& os);
// Converts the value at data; words left over after it are an error.
VantorErrorCode u64JsonToJsonText(int format, const uint64_t* data, std::size_t wordCount, std::ostream& os);
// The value's own size is the word count.
VantorErrorCode u64JsonToJsonText(int format, const uint64_t* data, std::ostream& os);

// The same, appending to a string.
VantorErrorCode appendU64JsonText(std::string& out, int format, const uint64_t*& pos, const uint64_t* end);

// The text of the value at data; "(null)" for null data. An invalid head word raises.
std::string u64JsonToString(const uint64_t* data, int format = Annotated);
// As above, but bounded by the words actually held.
std::string u64JsonToString(const uint64_t* data, std::size_t wordCount, int format);

void printVantorMessage(const std::string& prefix, std::ostream& os, const uint64_t* message, bool withWords);
void printU64JsonWords(const std::string& prefix, std::ostream& os, const uint64_t* words, std::size_t maxWords);

}  // namespace r0main
}  // namespace vantor

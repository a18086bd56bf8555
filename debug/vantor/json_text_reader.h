// Reads JSON text (with single quotes, bare member names, hexadecimal and octal numbers and
// trailing commas) into U64JSON, including the exact 64-bit number form and JSON-RPC messages.
#pragma once

#include <string>

#include "debug/vantor/u64json_writer.h"

namespace vantor {
namespace r0main {

// Nesting deeper than this is refused with a parse error.
constexpr unsigned kMaxJsonTextDepth = 512;

// Reads one value from a zero-terminated text and appends it to the writer; returns the position
// after the value and the whitespace that follows it. Raises VantorErrorJsonParseError.
const char* parseJsonTextValue(const char* text, VantorU64JsonWriter& writer);
// As above; anything left after the value (and its whitespace) is an error.
void jsonTextToU64Json(const std::string& text, VantorU64JsonWriter& writer);

// Appends the text read as JSON when it is JSON text, else the text itself as a string value, so
// error data in any text form can always be sent. Returns whether the text was JSON.
bool appendJsonTextOrString(VantorU64JsonWriter& writer, const std::string& text);

}  // namespace r0main
}  // namespace vantor

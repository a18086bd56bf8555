// JSON text from outside: it either reads or fails with the library's exceptions. What it reads
// prints as JSON text that reads back to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/u64json_text.h"

using namespace vantor::r0main;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    VantorU64JsonWriter w;
    try {
        jsonTextToU64Json(text, w);
    } catch (const VantorErrorException&) {
        return 0;
    }
    std::string first = u64JsonToString(w.data(), w.size(), Compact64);
    for (int f = Compact; f <= IndentedAnnotated; ++f) (void)u64JsonToString(w.data(), w.size(), f);
    // Three forms are not stable by design and are left out: requests copy params (instId
    // included) behind a leading instId; member names of the exact 64-bit form can meet only
    // after an inner value was read; and bytes from 0x80 print as \u00xx, which reads back as
    // the UTF-8 of that code point.
    if (first.find("\"jsonrpc\"") != std::string::npos || first.find("__Vantor") != std::string::npos) return 0;
    for (std::size_t i = first.find("\\u00"); i != std::string::npos; i = first.find("\\u00", i + 1))
        if (i + 4 < first.size() && std::strchr("89abcdef", first[i + 4])) return 0;
    VantorU64JsonWriter again;
    try {
        jsonTextToU64Json(first, again);
    } catch (const VantorErrorException&) {
        std::abort();
    }
    if (u64JsonToString(again.data(), again.size(), Compact64) != first) std::abort();
    return 0;
}

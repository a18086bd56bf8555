// Number texts as users type them: parseNumericText and NamedValue::setFromString take any text
// and either give words or refuse it; byte 0 picks unsigned-only and the resource type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/vantor/vantor_resource.h"

using namespace vantor::r0main;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool unsignedOnly = data[0] & 1;
    std::vector<uint64_t> words{42};
    VantorErrorCode rc = parseNumericText(text, words, unsignedOnly);
    if (rc == E_ok && words.empty()) std::abort();
    if (rc != E_ok && (rc != E_invalid_numeric_value || words != std::vector<uint64_t>{42})) std::abort();
    // Far more words than the text has characters would mean a runaway result.
    if (words.size() > text.size() / 4 + 3) std::abort();

    static const char* const types[] = {"", "numeric", "numericSigned", "numericFp", "string", "noValue"};
    ResourceInfo info;
    info.name = "R";
    info.type = types[(data[0] >> 1) % 6];
    info.bitWidth = data[0] >> 4 << 3;
    NamedValue v;
    v.setFromString(text, info);
    return 0;
}

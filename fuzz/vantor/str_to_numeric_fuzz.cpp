// Resource values given as JSON text: strToNumeric appends exactly the resource's words or raises
// the library's own exception, appending nothing. Byte 0 picks the type, byte 1 the width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/vantor/vantor_resource.h"

using namespace vantor::r0main;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const char* const types[] = {"", "numeric", "numericSigned", "numericFp", "noValue"};
    ResourceInfo info;
    info.type = types[data[0] % 5];
    info.bitWidth = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<uint64_t> words{7};
    try {
        info.strToNumeric(text, words);
    } catch (const VantorErrorException&) {
        if (words != std::vector<uint64_t>{7}) std::abort();
        return 0;
    }
    std::size_t added = words.size() - 1;
    if (info.bitWidth > 64 && info.type != "numericFp" && info.type != "numericSigned") {
        if (added != info.valueWords()) std::abort();
    } else if (added != 1) {
        std::abort();
    }
    info.valueToString(std::vector<uint64_t>(words.begin() + 1, words.end()));
    return 0;
}

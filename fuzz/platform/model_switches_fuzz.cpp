// The processor-model library's test switches on arbitrary text: the parsers answer, never crash,
// and what they take has the switch's form.
#include "outside/qelctmodel/model_switches.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t a = 7, b = 7, c = 7;
    if (qelct::parseVersion(text, &a, &b, &c)) {
        if (text.find_first_not_of("0123456789.") != std::string::npos || text.front() == '.')
            std::abort();
    } else if (a != 7 || b != 7 || c != 7) {
        std::abort();
    }
    std::string path = "kept";
    uint64_t low = 5, high = 6;
    if (qelct::parseExitDump(text, path, low, high)) {
        if (path.empty() || path.find(',') != std::string::npos || low > high || text.compare(0, path.size(), path) != 0)
            std::abort();
    } else if (path != "kept" || low != 5 || high != 6) {
        std::abort();
    }
    qelct::isFaultName(text);
    return 0;
}

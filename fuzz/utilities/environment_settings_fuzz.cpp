// The checks of environment settings on arbitrary values: they answer, never crash, and the
// number check takes exactly the texts a plain reading of digits takes (checked here apart).
#include "framework/params/environment_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A decimal whole number from 0 to 65535 with an optional sign (so -0 too), read digit by digit.
bool reference(const std::string& t)
{
    if (t.empty())
        return false;
    const bool negative = t[0] == '-';
    size_t i = t[0] == '+' || negative ? 1 : 0;
    if (i == t.size())
        return false;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        v = v > 65535 ? v : v * 10 + static_cast<uint64_t>(t[i] - '0');
    }
    return negative ? v == 0 : v <= 65535;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const mn::SettingCheck decimal = mn::wholeNumberCheck(0, 65535, false);
    static const mn::SettingCheck literal = mn::wholeNumberCheck(INT64_MIN, INT64_MAX, true);
    static const mn::SettingCheck words = mn::oneOfCheck({"on", "off"}, true);
    // A NUL ends an environment value: only what comes before it can reach a check.
    const std::string value = text.substr(0, text.find('\0'));
    if (decimal(value).empty() != reference(value))
        std::abort();
    literal(value);
    mn::switchProblem(value);
    if (words(value).empty() != (value.empty() || value == "on" || value == "off"))
        std::abort();
    return 0;
}

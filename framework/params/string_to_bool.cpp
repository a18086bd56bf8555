#include "framework/params/string_to_bool.h"

namespace mn {

namespace {
std::string lowered(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}
} // namespace

bool stringToBool(const std::string& text, bool* invalid) {
    const std::string lower = lowered(text);
    bool isTrue = text == "1" || lower == "t" || lower == "y" || lower == "yes" || lower == "on" ||
                  lower == "true";
    bool isFalse = !isTrue && (text == "0" || lower == "f" || lower == "n" || lower == "no" ||
                               lower == "off" || lower == "false");
    if (invalid != nullptr)
        *invalid = !isTrue && !isFalse;
    return isTrue;
}

} // namespace mn

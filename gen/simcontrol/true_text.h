// The truth test of environment settings: "1", or "t", "y", "yes", "on", "true" in any letter
// case; every other text is false.
#pragma once

#include <cctype>
#include <string>

namespace mn {

inline bool isTrueText(const std::string& text)
{
    if (text == "1")
        return true;
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "t" || lower == "y" || lower == "yes" || lower == "on" || lower == "true";
}

} // namespace mn

#include "trace/trace_environment.h"

#include <cstdlib>

#include "framework/host/environment.h"

namespace mn {
namespace trace_env {

long readNumber(const char* name, long fallback)
{
    std::string text;
    if (!mn::readEnvironmentVariable(name, text, true))
        return fallback;
    return std::strtol(text.c_str(), nullptr, 0);
}

size_t eraseAll(std::string& text, const std::string& pattern)
{
    if (pattern.empty())
        return 0;
    size_t count = 0;
    size_t pos = 0;
    while ((pos = text.find(pattern, pos)) != std::string::npos) {
        text.erase(pos, pattern.size());
        ++count;
    }
    return count;
}

} // namespace trace_env
} // namespace mn

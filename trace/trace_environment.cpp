#include "trace/trace_environment.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mn {
namespace trace_env {

namespace {
std::mutex& envLock()
{
    static std::mutex m;
    return m;
}
} // namespace

bool read(const char* name, std::string& value)
{
    std::lock_guard<std::mutex> guard(envLock());
    const char* v = std::getenv(name);
    if (!v)
        return false;
    value = v;
    return true;
}

long readNumber(const char* name, long fallback)
{
    std::string text;
    if (!read(name, text))
        return fallback;
    return std::strtol(text.c_str(), nullptr, 0);
}

int messagef(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
    return n;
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

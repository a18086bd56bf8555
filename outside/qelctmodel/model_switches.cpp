#include "outside/qelctmodel/model_switches.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qelct {

bool parseVersion(const std::string& text, uint32_t* major, uint32_t* minor, uint32_t* patch)
{
    unsigned a = 0, b = 0, c = 0;
    int used = 0;
    if (text.empty() || text[0] < '0' || text[0] > '9' ||
        std::sscanf(text.c_str(), "%u.%u.%u%n", &a, &b, &c, &used) != 3 || static_cast<size_t>(used) != text.size())
        return false;
    // sscanf takes a sign and blanks after each dot: the text is digits and two dots only.
    for (char ch : text)
        if (ch != '.' && (ch < '0' || ch > '9'))
            return false;
    *major = a;
    *minor = b;
    *patch = c;
    return true;
}

bool parseExitDump(const std::string& spec, std::string& path, uint64_t& low, uint64_t& high)
{
    const size_t first = spec.find(',');
    const size_t second = first == std::string::npos ? first : spec.find(',', first + 1);
    if (first == 0 || second == std::string::npos)
        return false;
    auto number = [](const std::string& t, uint64_t& v) {
        if (t.empty() || t[0] < '0' || t[0] > '9')
            return false;
        char* end = nullptr;
        errno = 0;
        v = std::strtoull(t.c_str(), &end, 0);
        return errno == 0 && *end == 0;
    };
    uint64_t l = 0, h = 0;
    if (!number(spec.substr(first + 1, second - first - 1), l) || !number(spec.substr(second + 1), h) || l > h)
        return false;
    path = spec.substr(0, first);
    low = l;
    high = h;
    return true;
}

bool isFaultName(const std::string& text)
{
    return text.empty() || text == "factory_error" || text == "null_factory" || text == "null_component" ||
           text == "no_entries";
}

} // namespace qelct

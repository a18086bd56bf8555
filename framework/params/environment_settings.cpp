#include "framework/params/environment_settings.h"

#include "framework/host/environment.h"
#include "framework/params/string_to_bool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mn {

namespace {

std::string rangeText(int64_t low, int64_t high)
{
    return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

} // namespace

std::vector<std::string> environmentSettingErrors(const std::vector<EnvironmentSetting>& settings)
{
    std::vector<std::string> errors;
    for (const EnvironmentSetting& s : settings) {
        if (!s.check)
            continue;
        std::vector<std::pair<std::string, std::string>> found;
        if (!s.name.empty() && s.name.back() == '*') {
            found = environmentVariablesStartingWith(s.name.substr(0, s.name.size() - 1));
        } else {
            std::string value;
            if (readEnvironmentVariable(s.name, value))
                found.emplace_back(s.name, value);
        }
        for (const auto& variable : found) {
            const std::string why = s.check(variable.second);
            if (!why.empty())
                errors.push_back("environment variable " + variable.first + "='" + variable.second + "': " + why);
        }
    }
    return errors;
}

std::string switchProblem(const std::string& value)
{
    bool invalid = false;
    stringToBool(value, &invalid);
    return invalid && !value.empty() ? "expected 1 or 0, true or false, yes or no, on or off" : "";
}

SettingCheck wholeNumberCheck(int64_t low, int64_t high, bool cLiteral)
{
    return [low, high, cLiteral](const std::string& value) -> std::string {
        const char* text = value.c_str();
        const char* digits = text + (*text == '-' || *text == '+');
        // strtoll skips leading blanks and takes what follows the number: both are refused here.
        bool ok = *digits >= '0' && *digits <= '9';
        long long v = 0;
        if (ok) {
            errno = 0;
            char* end = nullptr;
            v = std::strtoll(text, &end, cLiteral ? 0 : 10);
            ok = errno == 0 && end != text && *end == 0 && v >= low && v <= high;
        }
        return ok ? "" : "expected " + rangeText(low, high);
    };
}

SettingCheck oneOfCheck(std::vector<std::string> words, bool emptyAllowed)
{
    return [words, emptyAllowed](const std::string& value) -> std::string {
        if (value.empty() && emptyAllowed)
            return "";
        std::string list;
        for (const std::string& w : words) {
            if (w == value)
                return "";
            list += (list.empty() ? "" : ", ") + w;
        }
        return "expected one of " + list;
    };
}

std::string writableFileProblem(const std::string& path)
{
    if (path.empty())
        return "";
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f)
        return std::string("the file cannot be written: ") + std::strerror(errno);
    std::fclose(f);
    return "";
}

} // namespace mn

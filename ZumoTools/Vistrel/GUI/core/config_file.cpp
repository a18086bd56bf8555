#include "ZumoTools/Vistrel/GUI/core/config_file.h"

#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <cctype>

namespace {

std::string unquote(const std::string& v)
{
    // The quote that comes first decides: 'x" keeps both of its quotes.
    const size_t single = v.find('\'');
    const size_t dbl = v.find('"');
    if (single != std::string::npos && (dbl == std::string::npos || single < dbl))
        return v.size() >= 2 && v.back() == '\'' ? v.substr(1, v.size() - 2) : v;
    if (v.size() >= 2 && dbl != std::string::npos && v.back() == '"')
        return v.substr(1, v.size() - 2);
    return v;
}

} // namespace

void ParseConfigText(const std::string& text, const std::string& fileName,
                     std::map<std::string, std::string>& map, std::string& errors)
{
    size_t lineNumber = 0;
    for (size_t from = 0; from <= text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        ++lineNumber;
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        line = StringTrim(line);
        if (line.empty()) {
            if (end == text.size())
                break;
            continue;
        }
        const std::string where = fileName + ":" + std::to_string(lineNumber);
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            errors += where + ": missing '='.";
        } else {
            const std::string name = StringTrim(line.substr(0, equals));
            const std::string value = StringTrim(line.substr(equals + 1));
            if (name.empty())
                errors += where + ": missing lvalue, ignoring line (" + line + ")";
            else if (value.empty())
                errors += where + ": missing rvalue, ignoring line (" + line + ")";
            else
                map[name] = unquote(value);
        }
        if (end == text.size())
            break;
    }
}

/*
 * Turns configuration text into name and value pairs in one pass over its lines. Each line is
 * trimmed, cut at a leading comment, split at its first '=' and then stored in map or described in
 * errors. A faulty line does not stop the pass, so the lines after it still count. Both outputs
 * are added to and not cleared here, so one map can take in several texts in turn.
 */
#include "ZumoTools/Vistrel/GUI/core/config_file.h"

#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <cctype>

namespace {

bool isBlank(char c)
{
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // can hold.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

void ParseConfigText(const std::string& text, const std::string& fileName,
                     std::map<std::string, std::string>& map, std::string& errors)
{
    size_t lineNumber = 0;
    // The bound includes text.size(), so an empty text or one ending in a line break gives one
    // last empty line, where the loop breaks.
    for (size_t from = 0; from <= text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = StringTrim(text.substr(from, end - from));
        from = end + 1;
        ++lineNumber;
        const bool last = end == text.size();
        const std::string where = fileName + ":" + std::to_string(lineNumber);
        const size_t equals = line.find('=');
        const size_t comment = line.find('#');
        // A "#" before the "=" (or in a line without one) starts a comment; after it, a value in
        // quotes keeps its "#", as the simulator's own files do.
        if (comment != std::string::npos && (equals == std::string::npos || comment < equals))
            line = StringTrim(line.substr(0, comment));
        if (line.empty()) {
            if (last)
                break;
            continue;
        }
        // equals was found before the comment was cut off, so it can lie past the end: "name # x =
        // 1" is cut to "name" with size 4 while equals is 9.
        if (equals == std::string::npos || equals >= line.size()) {
            errors += where + ": missing '='.";
        } else {
            const std::string name = StringTrim(line.substr(0, equals));
            std::string rest = StringTrim(line.substr(equals + 1));
            std::string value;
            std::string fault;
            if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
                const size_t close = rest.find(rest[0], 1);
                if (close == std::string::npos) {
                    fault = ": missing closing quote in (" + line + ")";
                } else {
                    // For the value text "a # b" # note, close is 6, after moves over the blank to
                    // the '#' at 8, and the value is the five characters between the quotes.
                    size_t after = close + 1;
                    while (after < rest.size() && isBlank(rest[after]))
                        ++after;
                    if (after < rest.size() && rest[after] != '#')
                        fault = ": unexpected text after the closing quote in (" + line + ")";
                    value = rest.substr(1, close - 1);
                }
            } else {
                value = StringTrim(rest.substr(0, rest.find('#')));
                // With rest set to the cut value, a line such as x = # note counts as a missing
                // rvalue. An empty pair of quotes stays in rest, so it stores an empty value.
                rest = value;
            }
            if (name.empty())
                errors += where + ": missing lvalue, ignoring line (" + line + ")";
            else if (!fault.empty())
                errors += where + fault;
            else if (rest.empty())
                errors += where + ": missing rvalue, ignoring line (" + line + ")";
            else
                map[name] = value;
        }
        if (last)
            break;
    }
}

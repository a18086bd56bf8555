// Escaped, quoted and parameter texts come from configuration files and command lines.
#include "framework/params/params.h"
#include "framework/text/string_utils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);

    // Escaping is lossless in both modes.
    for (bool trigraphs : {false, true})
        if (mn::unescapeString(mn::escapeString(text, trigraphs)) != text)
            std::abort();
    (void)mn::unescapeString(text);

    std::vector<std::string> pieces = mn::splitQuoted(text, ',', true, true);
    // With both flags off the pieces keep their blanks and quotes, which the rejoining below
    // relies on. The trimmed split may shorten pieces but must not drop any, hence the equal
    // counts.
    std::vector<std::string> raw = mn::splitQuoted(text, ',', false, false);
    // Without trimming the pieces and separators make up the text again.
    std::string joined;
    // The comma goes before each piece but the first, so "a", "" and "b" give "a,,b".
    for (size_t i = 0; i < raw.size(); ++i)
        joined += (i ? "," : "") + raw[i];
    if (joined != text || pieces.size() != raw.size())
        std::abort();

    // One value refers to the other parameter, so an expansion can meet a reference inside a
    // value.
    mn::Params params{{"x", "1"}, {"long_name", "$x"}};
    mn::parseParameterAssignment(params, text);
    mn::ParameterReferenceErrors errors;
    // The window may be empty, reversed or end one past the text: with 4 bytes starting 9 and 11,
    // begin is 9 % 5 = 4 and end is 11 % 6 = 5.
    size_t begin = size ? data[0] % (size + 1) : 0;
    size_t end = size > 1 ? data[1] % (size + 2) : std::string::npos;
    (void)mn::expandParameterReferences(params, text, errors, begin, end);
    // An error may point at the very end of the text, but not beyond it.
    for (const auto& e : errors)
        if (e.second > text.size())
            std::abort();
    (void)mn::selectSubParameters(params, text, true);
    (void)mn::selectChildParameters(params, text);
    uint64_t u;
    mn::Params one{{"v", text}};
    mn::ParameterLookup(one, "v").getU64(u);
    return 0;
}

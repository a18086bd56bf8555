// Comma-separated option lists checked against groups of alternatives, with caret markers under
// conflicting or unrecognised items; plus two small printers for marked and prefixed text.
#ifndef FRAMEWORK_PARAMS_OPTION_LIST_H
#define FRAMEWORK_PARAMS_OPTION_LIST_H

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "framework/text/parse_result.h"

namespace mn {

struct OptionItem {
    uint64_t column = 0;  // first non-space character in the list text
    uint64_t length = 0;
    std::string text;     // without leading and trailing spaces
    bool found = false;

    void printMarker(std::ostream& os, uint64_t indent, bool newline) const;
};

class OptionList {
public:
    explicit OptionList(const std::string& text);

    // One group of mutually exclusive alternatives: (ok, chosen index or defaultIndex).
    std::pair<bool, int> choose(std::ostream& errors, const std::string& header, const std::string& description,
                                const char* const* alternatives, size_t count, int defaultIndex);
    // True when every item matched some alternative; otherwise reports them with the help text.
    bool reportUnrecognised(std::ostream& errors, const std::string& header);
    void dump(std::ostream& os) const;

    const std::string& text() const { return text_; }
    const std::vector<OptionItem>& items() const { return items_; }
    const std::string& help() const { return help_; }
    uint32_t errorCount() const { return errorCount_; }

private:
    std::string text_;
    std::vector<OptionItem> items_;
    std::string help_;
    uint32_t errorCount_ = 0;
};

// The text, then carets under start..end ("--- HERE"); with trim the span drops outer spaces.
void printSpanMarker(std::ostream& os, const std::string& text, uint64_t start, uint64_t end, bool trim,
                     const std::string& prefix);
// The text with prefix in front of every line.
void printPrefixed(std::ostream& os, const std::string& text, const std::string& prefix, bool trimTrailing);

}  // namespace mn

#endif

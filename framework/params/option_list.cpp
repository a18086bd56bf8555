#include "framework/params/option_list.h"

#include <algorithm>

namespace mn {

void OptionItem::printMarker(std::ostream& os, uint64_t indent, bool newline) const {
    os << std::string(column + indent, ' ') << std::string(std::max<uint64_t>(length, 1), '^');
    if (newline) os << "\n";
}

OptionList::OptionList(const std::string& text) : text_(text) {
    help_.reserve(8000);
    uint64_t offset = 0;
    while (!text.empty()) {
        uint64_t comma = text.find(',', offset);
        uint64_t stop = comma == std::string::npos ? text.size() : comma;
        OptionItem item;
        // Only the space counts as blank here; tabs belong to the entry.
        uint64_t first = text.find_first_not_of(' ', offset);
        if (first != std::string::npos && first < stop) {
            uint64_t last = text.find_last_not_of(' ', stop - 1);
            item.column = first;
            item.text = text.substr(first, last + 1 - first);
            item.length = item.text.size();
        } else {
            item.column = offset;
            item.length = stop - offset;
        }
        items_.push_back(item);
        if (comma == std::string::npos) break;
        offset = comma + 1;
    }
}

std::pair<bool, int> OptionList::choose(std::ostream& errors, const std::string& header,
                                        const std::string& description, const char* const* alternatives,
                                        size_t count, int defaultIndex) {
    help_ += "    " + description;
    int chosen = -1;
    OptionItem* chosenItem = nullptr;
    bool conflict = false;
    for (size_t i = 0; i < count; ++i) {
        help_ += "\n        * ";
        help_ += alternatives[i];
        for (OptionItem& item : items_) {
            if (item.text != alternatives[i]) continue;
            item.found = true;
            if (conflict) {
                item.printMarker(errors, 4, true);
            } else if (chosen < 0) {
                chosen = static_cast<int>(i);
                chosenItem = &item;
            } else {
                errors << header << "\n    " << text_ << "\n";
                chosenItem->printMarker(errors, 4, true);
                item.printMarker(errors, 4, true);
                chosen = -1;
                conflict = true;
            }
        }
    }
    help_ += ".\n";
    if (conflict) {
        ++errorCount_;
        return {false, defaultIndex};
    }
    return {true, chosen >= 0 ? chosen : defaultIndex};
}

bool OptionList::reportUnrecognised(std::ostream& errors, const std::string& header) {
    bool reported = false;
    for (const OptionItem& item : items_) {
        if (item.found) continue;
        if (!reported) errors << header << "\n    " << text_ << "\n";
        reported = true;
        item.printMarker(errors, 4, true);
    }
    if (!reported) return true;
    ++errorCount_;
    errors << help_;
    return false;
}

void OptionList::dump(std::ostream& os) const {
    os << text_ << "\n";
    for (const OptionItem& item : items_) {
        item.printMarker(os, 0, false);
        if (item.found) os << "FOUND:";
        os << item.text << "\n";
    }
    os << "Number of errors: " << errorCount_ << "\n" << help_;
}

void printSpanMarker(std::ostream& os, const std::string& text, uint64_t start, uint64_t end, bool trim,
                     const std::string& prefix) {
    uint64_t e = std::min<uint64_t>(end, text.size());
    uint64_t s = std::min(start, e);
    if (trim) {
        uint64_t a = s, b = e;
        while (a < b && text[a] == ' ') ++a;
        while (b > a && text[b - 1] == ' ') --b;
        if (a < b) {
            s = a;
            e = b;
        }
    }
    os << prefix << text << "\n"
       << prefix << std::string(s, ' ') << std::string(std::max<uint64_t>(e - s, 1), '^') << "--- HERE\n";
}

void printPrefixed(std::ostream& os, const std::string& text, const std::string& prefix, bool trimTrailing) {
    std::string body = text;
    if (trimTrailing) {
        size_t n = body.find_last_not_of(" \n");
        body.erase(n == std::string::npos ? 0 : n + 1);
    }
    std::string out = prefix;
    out.reserve(prefix.size() + body.size() + 16);
    for (char c : body) {
        out.push_back(c);
        if (c == '\n') out += prefix;
    }
    os << out << "\n";
}

}  // namespace mn

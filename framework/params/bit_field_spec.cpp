#include "framework/params/bit_field_spec.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <tuple>

#include "framework/text/text_scan.h"

namespace mn {

namespace {

bool endsName(char c) { return isBlank(c) || c == '[' || c == ']' || c == '=' || c == ','; }

void printHex16(std::ostream& os, uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016" PRIx64, v);
    os << buf;
}

// The fixed two-line report; the result points at the caret (or is the end argument there).
ParseResult report(std::ostream& errors, const std::string& text, const char* message, uint64_t caret,
                   uint64_t endArg) {
    errors << message << ":-\n    " << text << "\n    " << std::string(caret, ' ') << "^-- HERE\n";
    return ParseResult{false, caret == text.size() ? endArg : caret};
}

// Walks a bracket text up to an unnested ":" (when colonEnds) or "]"; the length reaches to
// just after the last non-blank seen. Returns the stopping position (the end when none).
uint64_t walkPart(const std::string& text, uint64_t p, uint64_t end, bool colonEnds, uint64_t& length) {
    uint64_t start = p;
    int depth = 0;
    for (; p < end; ++p) {
        char c = text[p];
        if (depth == 0 && ((colonEnds && c == ':') || c == ']')) return p;
        if (c == ']') --depth;
        if (c == '[') ++depth;
        if (!isBlank(c)) length = p + 1 - start;
    }
    return end;
}

}  // namespace

FieldPart makeFieldPart(const std::string& text, uint64_t start, uint64_t length) {
    FieldPart part;
    part.present = true;
    part.start = start;
    part.length = length;
    auto number = parseNumberValue(text, start, start + length);
    part.valid = number.first;
    part.value = number.first ? number.second : 0;
    return part;
}

void FieldSpec::reset() {
    for (FieldPart* p : {&name, &msb, &lsb}) {
        p->present = false;
        p->length = 0;
        p->valid = false;
    }
}

void FieldAssignment::reset() {
    left.reset();
    right.reset();
}

FieldSpecScan scanFieldSpec(const std::string& text, uint64_t begin, uint64_t end) {
    FieldSpecScan s;
    s.nameStart = s.msbStart = s.lsbStart = s.next = end;
    // Clamped so that a range past the string cannot read beyond it.
    uint64_t e = std::min<uint64_t>(end, text.size());
    uint64_t p = skipBlanks(text, std::min(begin, e), e);
    if (p >= e) return s;
    s.hasName = true;
    s.nameStart = p;
    while (p < e && !endsName(text[p])) ++p;
    s.nameLength = p - s.nameStart;
    if (p >= e) return s;
    p = skipBlanks(text, p, e);
    if (p >= e) return s;
    if (text[p] != '[') {
        s.next = p;
        return s;
    }
    s.mismatched = true;
    p = skipBlanks(text, p + 1, e);
    if (p >= e) return s;
    s.hasMsb = true;
    s.msbStart = p;
    p = walkPart(text, p, e, true, s.msbLength);
    if (p >= e) return s;
    std::tie(s.msbValid, s.msbValue) = parseNumberValue(text, s.msbStart, s.msbStart + s.msbLength);
    if (text[p] == ':') {
        s.hasLsb = true;
        p = skipBlanks(text, p + 1, e);
        if (p >= e) return s;
        s.lsbStart = p;
        p = walkPart(text, p, e, false, s.lsbLength);
        if (p >= e) return s;
        std::tie(s.lsbValid, s.lsbValue) = parseNumberValue(text, s.lsbStart, s.lsbStart + s.lsbLength);
    } else {
        s.lsbStart = p;
    }
    s.complete = true;
    s.mismatched = false;
    p = skipBlanks(text, p + 1, e);
    s.next = p < e ? p : end;
    return s;
}

ParseResult parseFieldSpec(std::ostream& errors, const std::string& text, FieldSpec& out, uint64_t begin,
                           uint64_t end) {
    const uint64_t size = text.size();
    FieldSpecScan s = scanFieldSpec(text, begin, end);
    if (s.mismatched) return report(errors, text, "Expected ']'", std::min(s.next, size), end);
    if (s.nameLength == 0) return report(errors, text, "Expected a field name", std::min(s.nameStart, size), end);
    out.name = makeFieldPart(text, s.nameStart, s.nameLength);
    if (!s.complete && !s.hasMsb) return ParseResult{true, s.next};
    if (s.msbLength == 0) {
        return report(errors, text, "Field's MSB expression should be non-zero in length", std::min(s.msbStart, size),
                      end);
    }
    out.msb = makeFieldPart(text, s.msbStart, s.msbLength);
    if (!s.hasLsb) return ParseResult{true, s.next};
    if (s.lsbLength == 0) {
        return report(errors, text, "Field's LSB expression should be non-zero in length", std::min(s.lsbStart, size),
                      end);
    }
    out.lsb = makeFieldPart(text, s.lsbStart, s.lsbLength);
    return ParseResult{true, s.next};
}

ParseResult parseFieldAssignment(std::ostream& errors, const std::string& text, FieldAssignment& out, uint64_t begin,
                                 uint64_t end) {
    ParseResult left = parseFieldSpec(errors, text, out.left, begin, end);
    if (!left.ok) return left;
    if (left.next == end || left.next >= text.size()) {
        return report(errors, text, "Expected '=' but found end of string!", std::min<uint64_t>(left.next, text.size()),
                      end);
    }
    if (text[left.next] == '=') return parseFieldSpec(errors, text, out.right, left.next + 1, end);
    return report(errors, text, "Expected '='", left.next, end);
}

ParseResult parseFieldAssignmentList(std::ostream& errors, const std::string& text,
                                     std::vector<FieldAssignment>& list, uint64_t begin, uint64_t end) {
    uint64_t pos = begin;
    for (;;) {
        FieldAssignment a;
        a.reset();
        ParseResult r = parseFieldAssignment(errors, text, a, pos, end);
        if (!r.ok) return r;
        list.push_back(a);
        if (r.next == end || r.next >= text.size()) return ParseResult{true, r.next};
        if (text[r.next] != ',') return r;
        pos = r.next + 1;
    }
}

void printFieldSpecScan(std::ostream& os, const FieldSpecScan& s, const std::string& text) {
    auto sub = [&](uint64_t start, uint64_t length) {
        return start < text.size() ? text.substr(start, length) : std::string();
    };
    if (s.complete) os << "bitspec: ";
    if (s.mismatched) os << "mismatched: ";
    if (s.hasName) os << "field:" << (s.nameLength ? sub(s.nameStart, s.nameLength) : "(null)");
    if (s.hasMsb) {
        if (s.msbLength == 0) {
            os << " msb:(null)";
        } else {
            os << " msb:" << sub(s.msbStart, s.msbLength);
            if (s.msbValid) {
                os << "(";
                printHex16(os, s.msbValue);
                os << ")";
            }
        }
    }
    if (s.hasLsb) {
        if (s.lsbLength == 0) {
            os << " lsb:(null)";
        } else {
            os << " lsb:" << sub(s.lsbStart, s.lsbLength);
            if (s.lsbValid) {
                os << "(";
                printHex16(os, s.lsbValue);
                os << ")";
            }
        }
    }
    if (s.next != text.size() && s.next != npos && s.next < text.size()) os << " trailing:" << text.substr(s.next);
}

void printFieldPart(std::ostream& os, const FieldPart& part, const std::string& text) {
    if (!part.present) return;
    if (part.valid) {
        printHex16(os, part.value);
    } else if (part.start < text.size()) {
        os << text.substr(part.start, part.length);
    }
}

void printFieldSpec(std::ostream& os, const FieldSpec& spec, const std::string& text) {
    printFieldPart(os, spec.name, text);
    if (spec.msb.present) {
        os << "[";
        printFieldPart(os, spec.msb, text);
    }
    if (spec.lsb.present) {
        os << ":";
        printFieldPart(os, spec.lsb, text);
    }
    if (spec.msb.present || spec.lsb.present) os << "]";
}

void printFieldAssignment(std::ostream& os, const FieldAssignment& a, const std::string& text) {
    bool complete = a.isComplete();
    if (!complete) os << "partial:[";
    printFieldSpec(os, a.left, text);
    os << "=";
    printFieldSpec(os, a.right, text);
    if (!complete) os << "]";
}

void printFieldAssignmentList(std::ostream& os, const std::vector<FieldAssignment>& list, const std::string& text) {
    const char* sep = "";
    for (const FieldAssignment& a : list) {
        os << sep;
        printFieldAssignment(os, a, text);
        sep = ", ";
    }
}

}  // namespace mn

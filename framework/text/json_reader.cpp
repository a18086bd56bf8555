#include "framework/text/json_reader.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace mn {

namespace {

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

inline int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters taken as they are inside a string: printable ASCII except the quote and backslash.
inline bool isPlain(int c) { return c >= 32 && c <= 126 && c != '"' && c != '\\'; }

// Text-to-double in the classic locale whatever the process locale is.
double strtodClassic(const char* text) {
    static locale_t classic = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return strtod_l(text, nullptr, classic);
}

}  // namespace

// Character source over any reader, through its virtual operations.
struct VirtualSource {
    static constexpr bool kVirtualHooks = true;
    JSONReader& r;
    int peek() {
        char c = r.peek();
        if (r.atEnd()) return -1;
        return static_cast<unsigned char>(c);
    }
    void advance() { r.advance(); }
    void error(const char* message) { r.error(message); }
    void takePlain(std::string& out) {
        for (int c = peek(); isPlain(c); c = peek()) {
            out.push_back(static_cast<char>(c));
            advance();
        }
    }
};

struct TextSource {
    static constexpr bool kVirtualHooks = false;
    JSONStringReader& r;
    int peek() const { return r.pos_ < r.end_ ? static_cast<unsigned char>(*r.pos_) : -1; }
    void advance() { ++r.pos_; }
    void error(const char* message) { r.error(message); }
    void takePlain(std::string& out) {
        const char* p = r.pos_;
        while (p < r.end_ && isPlain(static_cast<unsigned char>(*p))) ++p;
        out.append(r.pos_, p);
        r.pos_ = p;
    }
};

struct StreamSource {
    static constexpr bool kVirtualHooks = false;
    JSONStreamReader& r;
    std::streambuf* sb;
    int peek() {
        int c = sb ? sb->sgetc() : EOF;
        if (c == EOF) {
            r.in_.setstate(std::ios::eofbit);
            return -1;
        }
        return c;
    }
    void advance() {
        int c = sb ? sb->sbumpc() : EOF;
        if (c == EOF) {
            r.in_.setstate(std::ios::eofbit);
        } else if (c == '\n') {
            ++r.line_;
            r.column_ = 0;
        } else {
            ++r.column_;
        }
    }
    void error(const char* message) { r.error(message); }
    void takePlain(std::string& out) {
        for (int c = peek(); isPlain(c); c = peek()) {
            out.push_back(static_cast<char>(c));
            advance();
        }
    }
};

template <class Src>
class JSONParser {
public:
    JSONParser(JSONReader& reader, Src src) : r_(reader), s_(src) {}

    bool document(JSONValue& target, bool allowTrailing) {
        r_.depth_ = 0;
        skipBlanks();
        if (!value(target)) {
            target = JSONValue();
            return false;
        }
        if (allowTrailing) return true;
        skipBlanks();
        if (s_.peek() != -1) {
            s_.error("Non-whitespace characters found after object");
            target = JSONValue();
            return false;
        }
        return true;
    }

    // Alternatives are tried in a fixed order, each from where the previous one stopped, which
    // gives the grammar's lenient corners (for example "nfalse" reads as false).
    bool value(JSONValue& target) {
        bool entered = false;
        int c = s_.peek();
        if (c == 'n') {
            entered = true;
            if (keyword("ull")) {
                target = JSONValue();
                return true;
            }
            c = s_.peek();
        }
        if (c == 't') {
            entered = true;
            if (keyword("rue")) {
                target = JSONValue(true);
                return true;
            }
            c = s_.peek();
        }
        if (c == 'f') {
            entered = true;
            if (keyword("alse")) {
                target = JSONValue(false);
                return true;
            }
            c = s_.peek();
        }
        if (c == '-' || isDigit(c)) {
            entered = true;
            if (number(target)) return true;
            c = s_.peek();
        }
        if (c == '"') {
            entered = true;
            std::string text;
            if (callString(text)) {
                target = JSONValue(std::move(text));
                return true;
            }
            c = s_.peek();
        }
        if (c == '{') {
            entered = true;
            if (object(target)) return true;
            c = s_.peek();
        }
        if (c == '[') return array(target);
        if (!entered) {
            s_.error("Number has no integral part");
            s_.error("Invalid string");
        }
        return false;
    }

    bool pair(std::string& key, JSONValue& value) {
        if (!callString(key)) return false;
        skipBlanks();
        if (s_.peek() != ':') {
            s_.error("Invalid pair, expecting ':'");
            return false;
        }
        s_.advance();
        skipBlanks();
        if (!this->value(value)) {
            s_.error("Invalid pair");
            return false;
        }
        return true;
    }

    bool string(std::string& out) {
        if (s_.peek() != '"') {
            s_.error("Invalid string");
            return false;
        }
        s_.advance();
        if (s_.peek() == '"') {
            s_.advance();
            return true;
        }
        for (;;) {
            s_.takePlain(out);
            int c = s_.peek();
            if (c == '"') {
                s_.advance();
                return true;
            }
            if (c != '\\') break;  // a control character, a byte from 128 up, or the end
            s_.advance();
            if (!escape(out)) break;
        }
        s_.error("Invalid string");
        return false;
    }

private:
    struct DepthGuard {
        unsigned& depth;
        explicit DepthGuard(unsigned& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    };

    void skipBlanks() {
        for (;;) {
            int c = s_.peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            s_.advance();
        }
    }

    // Called with the keyword's first letter current; a broken keyword stays consumed.
    bool keyword(const char* rest) {
        s_.advance();
        for (; *rest; ++rest) {
            if (s_.peek() != static_cast<unsigned char>(*rest)) {
                s_.error("Invalid value");
                return false;
            }
            s_.advance();
        }
        return true;
    }

    bool callString(std::string& out) {
        if constexpr (Src::kVirtualHooks) {
            return r_.readString(out);
        } else {
            return string(out);
        }
    }

    bool callPair(std::string& key, JSONValue& value) {
        if constexpr (Src::kVirtualHooks) {
            return r_.readPair(key, value);
        } else {
            return pair(key, value);
        }
    }

    // Called after the backslash was consumed.
    bool escape(std::string& out) {
        int c = s_.peek();
        char ch = 0;
        switch (c) {
        case '"':
        case '\\':
        case '/': ch = static_cast<char>(c); break;
        case 'b': ch = 8; break;
        case 'f': ch = 12; break;
        case 'n': ch = 10; break;
        case 'r': ch = 13; break;
        case 't': ch = 9; break;
        case 'u': {
            s_.advance();
            unsigned v = 0;
            for (int i = 0; i < 4; ++i) {
                int d = hexValue(s_.peek());
                if (d < 0) {
                    s_.error("\\u must be followed by 4 hex digits in the range 0000-00FF");
                    return false;
                }
                s_.advance();
                v = v * 16 + static_cast<unsigned>(d);
            }
            if (v > 0xFF) {
                s_.error("\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range");
                return false;
            }
            out.push_back(static_cast<char>(v));
            return true;
        }
        default: return false;
        }
        s_.advance();
        out.push_back(ch);
        return true;
    }

    bool digits(bool accumulate, uint64_t& acc, bool& overflow) {
        bool any = false;
        for (int c = s_.peek(); isDigit(c); c = s_.peek()) {
            any = true;
            text_.push_back(static_cast<char>(c));
            if (accumulate) {
                unsigned d = static_cast<unsigned>(c - '0');
                if (acc > (UINT64_MAX - d) / 10) overflow = true;
                acc = acc * 10 + d;
            }
            s_.advance();
        }
        return any;
    }

    bool number(JSONValue& target) {
        text_.clear();
        bool negative = false;
        int c = s_.peek();
        if (c == '-') {
            negative = true;
            text_.push_back('-');
            s_.advance();
            c = s_.peek();
        }
        uint64_t acc = 0;
        bool overflow = false;
        if (c == '0') {
            s_.advance();
            c = s_.peek();
            if (c == 'x' || c == 'X') {
                s_.advance();
                if (negative) {
                    s_.error("Negative hexadecimal number");
                    return false;
                }
                c = s_.peek();
                if (hexValue(c) >= 0) {
                    uint64_t v = 0;
                    bool tooBig = false;
                    for (int d = hexValue(c); d >= 0; d = hexValue(s_.peek())) {
                        if (v >> 60) tooBig = true;
                        v = v * 16 + static_cast<unsigned>(d);
                        s_.advance();
                    }
                    if (tooBig) {
                        s_.error("Number out of range");
                        return false;
                    }
                    target = JSONValue(v);
                    return true;
                }
                c = s_.peek();
            }
            if (c >= '1' && c <= '9') {
                s_.advance();
                s_.error("Invalid non-zero number with leading zero");
                return false;
            }
            text_.push_back('0');
        } else if (!digits(true, acc, overflow)) {
            s_.error("Number has no integral part");
            return false;
        }
        bool isFloat = false;
        if (s_.peek() == '.') {
            text_.push_back('.');
            s_.advance();
            if (!digits(false, acc, overflow)) {
                s_.error("Number has a decimal point but no fractional digits");
                return false;
            }
            isFloat = true;
        }
        c = s_.peek();
        if (c == 'e' || c == 'E') {
            text_.push_back(static_cast<char>(c));
            s_.advance();
            c = s_.peek();
            if (c == '+' || c == '-') {
                text_.push_back(static_cast<char>(c));
                s_.advance();
            }
            if (!digits(false, acc, overflow)) {
                s_.error("Number has exponent with no digits");
                return false;
            }
            isFloat = true;
        }
        if (isFloat) {
            double d = 0;
            auto res = std::from_chars(text_.data(), text_.data() + text_.size(), d);
            if (res.ec == std::errc::result_out_of_range) {
                // Underflow keeps the nearest value; overflow to infinity would not read back.
                d = strtodClassic(text_.c_str());
                if (std::isinf(d)) {
                    s_.error("Number out of range");
                    return false;
                }
            }
            target = JSONValue(d);
            return true;
        }
        if (negative) {
            if (overflow || acc > (uint64_t(1) << 63)) {
                s_.error("Number out of range");
                return false;
            }
            target = acc == 0 ? JSONValue(uint64_t(0)) : JSONValue(static_cast<int64_t>(0 - acc));
            return true;
        }
        if (overflow) {
            s_.error("Number out of range");
            return false;
        }
        target = JSONValue(acc);
        return true;
    }

    // Members and elements are read in a loop, so only nesting grows the stack.
    bool object(JSONValue& target) {
        s_.advance();
        skipBlanks();
        if (s_.peek() == '}') {
            s_.advance();
            target = JSONValue::makeObject();
            return true;
        }
        DepthGuard guard(r_.depth_);
        if (r_.depth_ > JSONReader::kMaxNesting) {
            s_.error("Document nested deeper than 512 levels");
            return false;
        }
        JSONValue result = JSONValue::makeObject();
        JSONValue::ObjectMap& members = result.asObject();
        bool afterComma = false;
        for (;;) {
            std::string key;
            JSONValue member;
            if (!callPair(key, member)) {
                if (afterComma) s_.error("Invalid object, expecting another member after ','");
                return false;
            }
            members.insert_or_assign(std::move(key), std::move(member));
            skipBlanks();
            if (s_.peek() != ',') break;
            s_.advance();
            skipBlanks();
            afterComma = true;
        }
        skipBlanks();
        if (s_.peek() != '}') {
            s_.error("Invalid object, expecting ',' or '}'");
            return false;
        }
        s_.advance();
        target = std::move(result);
        return true;
    }

    bool array(JSONValue& target) {
        s_.advance();
        skipBlanks();
        if (s_.peek() == ']') {
            s_.advance();
            target = JSONValue::makeArray();
            return true;
        }
        DepthGuard guard(r_.depth_);
        if (r_.depth_ > JSONReader::kMaxNesting) {
            s_.error("Document nested deeper than 512 levels");
            return false;
        }
        JSONValue result = JSONValue::makeArray();
        JSONValue::ArrayVector& elements = result.asArray();
        bool afterComma = false;
        for (;;) {
            elements.emplace_back();
            if (!value(elements.back())) {
                elements.pop_back();
                if (afterComma) s_.error("Invalid array, expecting another element after ','");
                return false;
            }
            skipBlanks();
            if (s_.peek() != ',') break;
            s_.advance();
            skipBlanks();
            if (s_.peek() == ']') break;  // a comma before the closing bracket is accepted
            afterComma = true;
        }
        if (s_.peek() != ']') {
            s_.error("Invalid array, expecting ',' or ']'");
            return false;
        }
        s_.advance();
        target = std::move(result);
        return true;
    }

    JSONReader& r_;
    Src s_;
    std::string text_;
};

char JSONReader::get() {
    char c = peek();
    advance();
    return c;
}

JSONReader::~JSONReader() = default;

bool JSONReader::readPair(std::string& key, JSONValue& value) {
    return JSONParser<VirtualSource>(*this, VirtualSource{*this}).pair(key, value);
}

bool JSONReader::readString(std::string& out) {
    return JSONParser<VirtualSource>(*this, VirtualSource{*this}).string(out);
}

bool JSONReader::read(JSONValue& target, bool allowTrailing) {
    switch (sourceKind_) {
    case SourceKind::Text: {
        auto& self = static_cast<JSONStringReader&>(*this);
        return JSONParser<TextSource>(*this, TextSource{self}).document(target, allowTrailing);
    }
    case SourceKind::Stream: {
        auto& self = static_cast<JSONStreamReader&>(*this);
        return JSONParser<StreamSource>(*this, StreamSource{self, self.in_.rdbuf()}).document(target, allowTrailing);
    }
    default: return JSONParser<VirtualSource>(*this, VirtualSource{*this}).document(target, allowTrailing);
    }
}

void JSONReader::appendError(const std::string& message, uint32_t line, uint32_t column) {
    errors_ << "Error: " << message << "\nat line " << line << " column " << column << "\n";
}

JSONStringReader::JSONStringReader(const char* text)
    : JSONStringReader(text ? text : "", text ? std::strlen(text) : 0) {}

JSONStringReader::JSONStringReader(const std::string& text) : JSONStringReader(text.data(), text.size()) {}

JSONStringReader::JSONStringReader(const char* text, size_t length)
    : JSONReader(SourceKind::Text), begin_(text), pos_(text), end_(text + length), counted_(text) {}

void JSONStringReader::updatePosition() {
    // Positions only move forward, so each character is counted once over the reader's life.
    while (counted_ < pos_) {
        const void* nl = std::memchr(counted_, '\n', static_cast<size_t>(pos_ - counted_));
        if (!nl) {
            column_ += static_cast<uint32_t>(pos_ - counted_);
            counted_ = pos_;
            break;
        }
        ++line_;
        column_ = 0;
        counted_ = static_cast<const char*>(nl) + 1;
    }
}

uint32_t JSONStringReader::line() {
    updatePosition();
    return line_;
}

uint32_t JSONStringReader::column() {
    updatePosition();
    return column_;
}

void JSONStringReader::error(const std::string& message) {
    updatePosition();
    appendError(message, line_, column_);
}

char JSONStreamReader::peek() {
    std::streambuf* sb = in_.rdbuf();
    int c = sb ? sb->sgetc() : EOF;
    if (c == EOF) {
        in_.setstate(std::ios::eofbit);
        return static_cast<char>(EOF);
    }
    return static_cast<char>(c);
}

char JSONStreamReader::get() {
    char c = peek();
    if (!in_.eof()) {
        in_.rdbuf()->sbumpc();
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
    }
    return c;
}

void JSONStreamReader::advance() { get(); }

void JSONStreamReader::error(const std::string& message) { appendError(message, line_, column_); }

}  // namespace mn

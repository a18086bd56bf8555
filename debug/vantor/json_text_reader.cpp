#include "debug/vantor/json_text_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "debug/vantor/u64json_reader.h"

namespace vantor {
namespace r0main {

namespace {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Error texts quote the rest of the input; a very long rest is cut so an error about a large
// document stays a readable line.
std::string rest(const char* p) {
    std::size_t n = ::strnlen(p, 1025);
    if (n > 1024) return std::string(p, 1024) + "...";
    return std::string(p, n);
}

[[noreturn]] void parseError(const std::string& message) { throw VantorErrorJsonParseError(message); }

// Unsigned parse with strtoull's base-0 rules (sign, 0x, leading 0). Plain decimals take a fast
// path; everything else goes to the C library. end == s means nothing was parsed.
uint64_t parseUnsignedC(const char* s, const char*& end, bool& range) {
    range = false;
    if (*s >= '1' && *s <= '9') {
        uint64_t v = 0;
        const char* q = s;
        int digits = 0;
        while (isDigit(*q) && digits < 19) {
            v = v * 10 + uint64_t(*q - '0');
            ++q;
            ++digits;
        }
        if (!isDigit(*q)) {
            end = q;
            return v;
        }
    }
    errno = 0;
    char* e = nullptr;
    unsigned long long v = std::strtoull(s, &e, 0);
    range = errno == ERANGE;
    end = e;
    return v;
}

class JsonTextParser {
public:
    JsonTextParser(const char* text, VantorU64JsonWriter& w) : p_(text), w_(w) {}

    const char* parseValue() {
        std::size_t start = w_.size();
        value(0);
        if (!messages_.empty()) rewriteMessages(start);
        return p_;
    }

private:
    // What the last value read was, as far as message recognition needs to know.
    enum class Form { Other, PlainUnsigned, ExactUnsigned, ExactSigned };
    struct MessageMembers;
    struct PendingMessage;
    class Rewriter;

    void skipWs() {
        while (isSpace(*p_)) ++p_;
    }
    void value(unsigned depth);
    Form number();
    void string(std::string& out);
    void array(unsigned depth);
    Form object(unsigned depth);
    bool memberName(std::string& out);
    bool exact64(uint64_t& v, bool& isSigned);
    void noteMessageMember(MessageMembers& m, const std::string& name, const char* valueText, std::size_t valueStart);
    void recordMessage(MessageMembers& m, std::size_t objectStart);
    void rewriteMessages(std::size_t start);

    const char* p_;
    VantorU64JsonWriter& w_;
    std::vector<uint64_t> numbers_;
    std::string scratch_;
    Form lastForm_ = Form::Other;
    uint64_t lastU64_ = 0;  // the value of the last PlainUnsigned or Exact number
    std::vector<PendingMessage> messages_;  // in the order their objects closed
};

void JsonTextParser::value(unsigned depth) {
    skipWs();
    char c = *p_;
    Form form = Form::Other;
    if (c == 0) parseError("unexpected end of string or missing JSON value");
    if (c == '"' || c == '\'') {
        scratch_.clear();
        string(scratch_);
        w_.putString(scratch_);
    } else if (c == '+' || c == '-' || isDigit(c)) {
        form = number();
    } else if (c == '[' || c == '{') {
        if (depth >= kMaxJsonTextDepth)
            parseError("nesting too deep at '" + rest(p_) + "' (at most 512 levels of arrays and objects)");
        if (c == '[')
            array(depth + 1);
        else
            form = object(depth + 1);
    } else if (c == 'f' && std::strncmp(p_, "false", 5) == 0) {
        w_.putFalse();
        p_ += 5;
    } else if (c == 't' && std::strncmp(p_, "true", 4) == 0) {
        w_.putTrue();
        p_ += 4;
    } else if (c == 'n' && std::strncmp(p_, "null", 4) == 0) {
        w_.putNull();
        p_ += 4;
    } else {
        parseError("syntax error at '" + rest(p_) + "', expected JSON value");
    }
    lastForm_ = form;
    skipWs();
}

JsonTextParser::Form JsonTextParser::number() {
    const char* start = p_;
    const char* e;
    bool range;
    uint64_t u = parseUnsignedC(start, e, range);
    if (*e && std::strchr(".eEpP", *e)) {
        errno = 0;
        char* de = nullptr;
        double x = std::strtod(start, &de);
        if (de == start) parseError("syntax error at '" + rest(start) + "' in floating point value");
        // Underflow only loses precision (subnormals and values that round to zero read as such,
        // so every double this library prints reads back); overflow has no value at all.
        if (errno == ERANGE && std::fabs(x) == HUGE_VAL)
            parseError("floating point value out of range at '" + rest(start) + "' (must be representable as double)");
        w_.putDouble(x);
        p_ = de;
        return Form::Other;
    }
    if (e == start) parseError("syntax error at '" + rest(start) + "' in integer");
    if (*start == '-') {
        // A negative number must fit int64_t; it must not wrap modulo 2^64.
        errno = 0;
        char* se = nullptr;
        long long s = std::strtoll(start, &se, 0);
        if (errno == ERANGE)
            parseError("integer value out of range at '" + rest(start) +
                       "' (must be representable as uint64_t or int64_t)");
        w_.putS64(s);
        p_ = se;
        return Form::Other;
    }
    if (range)
        parseError("integer value out of range at '" + rest(start) + "' (must be representable as uint64_t or int64_t)");
    w_.putU64(u);
    p_ = e;
    lastU64_ = u;
    return Form::PlainUnsigned;
}

void JsonTextParser::string(std::string& out) {
    const char quote = *p_++;
    for (;;) {
        const char* runStart = p_;
        while (*p_ && *p_ != quote && *p_ != '\\') ++p_;
        out.append(runStart, std::size_t(p_ - runStart));
        char c = *p_;
        if (c == 0) parseError("syntax error in string: missing closing quote (unexpected end of string)");
        if (c == quote) {
            ++p_;
            return;
        }
        // backslash
        char e = p_[1];
        p_ += 2;
        switch (e) {
        case '"':
        case '\'':
        case '/':
        case '\\': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'u': {
            for (int i = 0; i < 4; ++i)
                if (p_[i] == 0) parseError("syntax error in string: unexpected end of string in \\u espace");
            unsigned cp = 0;
            for (int i = 0; i < 4; ++i) {
                int h = hexValue(p_[i]);
                if (h < 0) parseError("syntax error in string: syntax error in \\u espace '" + std::string(p_, 4) + "'");
                cp = cp * 16 + unsigned(h);
            }
            p_ += 4;
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x800) {
                out += char(0xC0 | (cp >> 6));
                out += char(0x80 | (cp & 0x3F));
            } else {
                out += char(0xE0 | (cp >> 12));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            }
            break;
        }
        case 0:
            p_ -= 1;
            parseError("syntax error in string: missing closing quote (unexpected end of string)");
        default: parseError(std::string("syntax error in string: unknown escape sequence '\\") + e + "'");
        }
    }
}

void JsonTextParser::array(unsigned depth) {
    ++p_;  // '['
    // Arrays of plain unsigned numbers become one raw word array.
    {
        numbers_.clear();
        const char* q = p_;
        bool ok = false;
        for (;;) {
            while (isSpace(*q)) ++q;
            if (*q == '-') break;
            const char* e;
            bool range;
            uint64_t v = parseUnsignedC(q, e, range);
            if (e == q || range) break;
            if (*e == ',') {
                numbers_.push_back(v);
                q = e + 1;
                if (*q == ']') {
                    ok = true;
                    break;
                }
                continue;
            }
            if (*e == ']') {
                numbers_.push_back(v);
                q = e;
                ok = true;
            }
            break;
        }
        if (ok) {
            w_.putU64Array(numbers_);
            p_ = q + 1;
            return;
        }
    }
    VantorU64JsonWriter::ArrayScope scope(w_);
    skipWs();
    while (*p_ != ']') {
        scope.addElement();
        value(depth);
        if (*p_ == ',') {
            ++p_;
        } else if (*p_ != ']') {
            parseError("syntax error in array: expected , or ] after value at '" + rest(p_) + "'");
        }
    }
    ++p_;
    scope.close();
}

bool JsonTextParser::memberName(std::string& out) {
    out.clear();
    if (*p_ == '"') {
        string(out);
        return true;
    }
    if (isIdentStart(*p_)) {
        const char* s = p_;
        while (isIdentChar(*p_)) ++p_;
        out.assign(s, std::size_t(p_ - s));
        return true;
    }
    return false;
}

// The exact 64-bit number form {"__VantorU64H":H,"__Vantor64L":L}; p_ is after '{' and its
// whitespace. On false the caller rewinds.
bool JsonTextParser::exact64(uint64_t& v, bool& isSigned) {
    bool haveHi = false, haveLo = false;
    uint64_t hi = 0, lo = 0;
    isSigned = false;
    std::string name;
    while (*p_ != '}') {
        try {
            if (!memberName(name)) return false;
        } catch (const VantorErrorJsonParseError&) {
            return false;
        }
        skipWs();
        if (*p_ != ':') return false;
        ++p_;
        skipWs();
        if (!isDigit(*p_)) return false;
        errno = 0;
        char* e = nullptr;
        unsigned long long n = std::strtoull(p_, &e, 10);
        if (errno == ERANGE || n > 0xFFFFFFFFull) return false;
        p_ = e;
        if (name == "__VantorU64H" || name == "__VantorS64H") {
            if (haveHi) return false;
            haveHi = true;
            isSigned = name == "__VantorS64H";
            hi = n;
        } else if (name == "__Vantor64L") {
            if (haveLo) return false;
            haveLo = true;
            lo = n;
        }
        skipWs();
        if (*p_ == ',') {
            ++p_;
            skipWs();
        } else if (*p_ != '}') {
            return false;
        }
    }
    ++p_;
    if (!haveHi || !haveLo) return false;
    v = (hi << 32) | lo;
    return true;
}

// What an object read so far holds towards a JSON-RPC 2.0 message; `possible` drops for good at
// the first member a message cannot have.
struct JsonTextParser::MessageMembers {
    enum Kind { None, Request, Result, Error };
    bool possible = true;
    Kind kind = None;
    bool haveId = false, haveMethod = false, haveVersion = false, havePayload = false;
    uint64_t id = 0;
    std::string method;
    std::size_t payloadStart = 0, payloadEnd = 0;  // word range of params, result or error

    bool setKind(Kind k) {
        if (kind != None && kind != k) return false;
        kind = k;
        return true;
    }
    bool complete() const {
        if (!possible || !haveVersion) return false;
        if (kind == Request) return haveMethod;
        return (kind == Result || kind == Error) && haveId;
    }
};

// Called after a member's value was read; valueText is where the value's text began and
// valueStart where its words begin.
void JsonTextParser::noteMessageMember(MessageMembers& m, const std::string& name, const char* valueText,
                                       std::size_t valueStart) {
    bool quoted = *valueText == '"' || *valueText == '\'';
    if (name == "id") {
        // A plain unsigned number or the exact form of one; nothing signed.
        bool unsignedId = lastForm_ == Form::PlainUnsigned || lastForm_ == Form::ExactUnsigned;
        m.possible = !m.haveId && unsignedId;
        m.haveId = true;
        m.id = lastU64_;
    } else if (name == "method") {
        m.possible = !m.haveMethod && quoted && m.setKind(MessageMembers::Request);
        m.haveMethod = true;
        m.method = scratch_;
    } else if (name == "params" || name == "result" || name == "error") {
        MessageMembers::Kind k = name == "params"   ? MessageMembers::Request
                                 : name == "result" ? MessageMembers::Result
                                                    : MessageMembers::Error;
        m.possible = !m.havePayload && m.setKind(k);
        m.havePayload = true;
        m.payloadStart = valueStart;
        m.payloadEnd = w_.size();
    } else if (name == "jsonrpc") {
        m.possible = quoted && scratch_ == "2.0";
        m.haveVersion = true;
    } else {
        m.possible = false;
    }
}

// A message recognised while reading, still written as the object it was read as (with a
// message head word, so readers take it for a message); its words take the message form in one
// pass once the whole value is read, so nested messages cost no copying per level.
struct JsonTextParser::PendingMessage {
    std::size_t objectStart = 0;
    MessageMembers::Kind kind = MessageMembers::None;
    bool haveId = false;
    uint64_t id = 0;
    std::string method;
    uint64_t instId = 0;
    bool havePayload = false;
    std::size_t payloadStart = 0;
    int32_t code = 0;
    std::string text;
    bool haveData = false;
    std::size_t dataStart = 0;
};

// Checks what building the message needs, raising the reader's errors as building would, and
// marks the object as a message.
void JsonTextParser::recordMessage(MessageMembers& m, std::size_t objectStart) {
    PendingMessage pm;
    pm.objectStart = objectStart;
    pm.kind = m.kind;
    pm.haveId = m.haveId;
    pm.id = m.id;
    pm.method = std::move(m.method);
    pm.havePayload = m.havePayload;
    pm.payloadStart = m.payloadStart;
    const uint64_t* payload = w_.data() + m.payloadStart;
    std::size_t payloadWords = m.payloadEnd - m.payloadStart;
    if (m.kind == MessageMembers::Request && m.havePayload) {
        VantorU64JsonReader r(payload, payloadWords);
        VantorU64JsonObjectReader params = r.openObject();
        params.readOptionalMember(VantorU64JsonKey("instId"), pm.instId, nullptr, uint64_t(0));
    } else if (m.kind == MessageMembers::Error) {
        VantorU64JsonReader r(payload, payloadWords);
        VantorU64JsonObjectReader err = r.openObject();
        int64_t code = 0;
        err.readMember(VantorU64JsonKey("code"), code);
        err.readMember(VantorU64JsonKey("message"), pm.text);
        pm.code = int32_t(uint32_t(uint64_t(code)));
        if (err.findMember(VantorU64JsonKey("data"))) {
            pm.haveData = true;
            pm.dataStart = m.payloadStart + std::size_t(r.cur() - payload);
        }
    }
    // Same size as the object's own head word, so skipping over it still works.
    w_[objectStart] = u64json::kRequest | (w_[objectStart] & u64json::kLow48);
    messages_.push_back(std::move(pm));
}

// Copies the written words once, giving each pending message its message form.
class JsonTextParser::Rewriter {
public:
    Rewriter(VantorU64JsonWriter& w, const std::vector<uint64_t>& src, std::size_t base,
             const std::vector<PendingMessage>& messages)
        : w_(w), src_(src.data()), base_(base), messages_(messages) {}

    // The value at src offset `at`.
    void value(std::size_t at) {
        std::size_t where = base_ + at;
        // Messages inside parts that a message form drops (other members of an error object).
        while (next_ < messages_.size() && messages_[next_].objectStart < where) ++next_;
        uint64_t h = src_[at];
        std::size_t size = std::size_t(u64json::valueSizeFromHead(h));
        if (next_ == messages_.size() || messages_[next_].objectStart >= where + size) {
            w_.putWords(src_ + at, size);
            return;
        }
        if (u64json::topNibble(h) == 0xE) {
            message(messages_[next_++]);
            return;
        }
        // An array or object with a message somewhere inside: same count, new size.
        bool object = u64json::topNibble(h) == 0xB;
        std::size_t head = w_.size();
        w_.putWord(h);
        w_.putWord(src_[at + 1]);
        for (std::size_t p = at + 2; p < at + size;) {
            if (object) p += copyKey(p);
            value(p);
            p += std::size_t(u64json::valueSizeFromHead(src_[p]));
        }
        w_[head] = (h & ~u64json::kLow56) | uint64_t(w_.size() - head);
    }

private:
    std::size_t copyKey(std::size_t at) {
        std::size_t n = std::size_t(u64json::valueSizeFromHead(src_[at]));
        w_.putWords(src_ + at, n);
        return n;
    }

    void message(const PendingMessage& pm) {
        if (pm.kind == MessageMembers::Request) {
            VantorU64JsonEncoder enc = VantorU64JsonWriter::beginRequest(w_, pm.method, pm.instId);
            if (pm.haveId) enc.setRequestId(pm.id);
            if (pm.havePayload) {
                std::size_t at = pm.payloadStart - base_;
                std::size_t end = at + std::size_t(src_[at] & u64json::kLow56);
                for (std::size_t p = at + 2; p < end;) {
                    p += copyKey(p);
                    enc.params().incrementCount();
                    value(p);
                    p += std::size_t(u64json::valueSizeFromHead(src_[p]));
                }
            }
            enc.finishMessage();
            return;
        }
        VantorU64JsonWriter::MessageScope ms(w_, pm.id >> 32);
        ms.setRequestId(pm.id);
        if (pm.kind == MessageMembers::Result) {
            ms.beginResult();
            value(pm.payloadStart - base_);
        } else {
            ms.setError(pm.code, pm.text);
            if (pm.haveData) value(pm.dataStart - base_);
        }
        ms.close();
    }

    VantorU64JsonWriter& w_;
    const uint64_t* src_;
    std::size_t base_;
    const std::vector<PendingMessage>& messages_;
    std::size_t next_ = 0;
};

void JsonTextParser::rewriteMessages(std::size_t start) {
    std::sort(messages_.begin(), messages_.end(),
              [](const PendingMessage& a, const PendingMessage& b) { return a.objectStart < b.objectStart; });
    std::vector<uint64_t> src(w_.data() + start, w_.data() + w_.size());
    w_.truncate(start);
    Rewriter(w_, src, start, messages_).value(0);
    messages_.clear();
}

JsonTextParser::Form JsonTextParser::object(unsigned depth) {
    ++p_;  // '{'
    skipWs();
    const char* start = p_;
    {
        // The exact form holds only names and plain decimals, so a failed attempt has looked at
        // nothing nested: every character is scanned at most twice.
        uint64_t v;
        bool isSigned;
        if (exact64(v, isSigned)) {
            if (isSigned)
                w_.putS64(int64_t(v));
            else
                w_.putU64(v);
            lastU64_ = v;
            return isSigned ? Form::ExactSigned : Form::ExactUnsigned;
        }
    }
    p_ = start;
    // Every member is read once, as for an ordinary object; an object that turns out to be a
    // message takes its message form from the words already written, so reading stays linear.
    std::size_t objectStart = w_.size();
    MessageMembers m;
    VantorU64JsonWriter::ObjectScope scope(w_);
    std::string name;
    while (*p_ != '}') {
        if (!memberName(name)) parseError("unexpected char in object at '" + rest(p_) + "', expected member name");
        scope.addMember(name);
        skipWs();
        if (*p_ != ':') parseError("syntax error in object: expected colon after member name at '" + rest(p_) + "'");
        ++p_;
        skipWs();
        const char* valueText = p_;
        std::size_t valueStart = w_.size();
        value(depth);
        if (m.possible) noteMessageMember(m, name, valueText, valueStart);
        if (*p_ == ',') {
            ++p_;
            skipWs();
        } else if (*p_ != '}') {
            parseError("syntax error in object: expected , or } after value at '" + rest(p_) + "'");
        }
    }
    ++p_;
    scope.closeAndDetach();
    if (m.complete()) recordMessage(m, objectStart);
    return Form::Other;
}

}  // namespace

const char* parseJsonTextValue(const char* text, VantorU64JsonWriter& writer) {
    JsonTextParser parser(text, writer);
    return parser.parseValue();
}

void jsonTextToU64Json(const std::string& text, VantorU64JsonWriter& writer) {
    const char* end = parseJsonTextValue(text.c_str(), writer);
    if (end != text.c_str() + text.size())
        throw VantorErrorJsonParseError("unexpected text after end of JSON value ('" +
                                        std::string(end, std::size_t(text.c_str() + text.size() - end)) + "')");
}

bool appendJsonTextOrString(VantorU64JsonWriter& writer, const std::string& text) {
    std::size_t start = writer.size();
    try {
        jsonTextToU64Json(text, writer);
        return true;
    } catch (const VantorErrorException&) {
        writer.truncate(start);
        writer.putString(text);
        return false;
    }
}

}  // namespace r0main
}  // namespace vantor

#include "framework/text/json_stream_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <vector>

namespace mn {

namespace {

constexpr size_t kBufferBytes = 16384;

// Printable ASCII other than the quote and the backslash goes out as it is.
constexpr bool isPlain(unsigned char c) { return c >= 32 && c <= 126 && c != '"' && c != '\\'; }

inline bool allDigits(const char* p, const char* end) {
    if (p < end && *p == '-') ++p;
    return std::find_if(p, end, [](char c) { return c < '0' || c > '9'; }) == end;
}

// The walk waits on memory, not on formatting: start loading what a value points to (a
// string, a member list or an element list) a step or two before it is printed.
inline void prefetchPayload(const JSONValue& v) {
    switch (v.kind()) {
    case JSONValue::String: __builtin_prefetch(&v.asString()); break;
    case JSONValue::Object: __builtin_prefetch(&v.asObject()); break;
    case JSONValue::Array: __builtin_prefetch(&v.asArray()); break;
    default: break;
    }
}

// One level further, once the payload itself has arrived.
inline void prefetchInner(const JSONValue& v) {
    switch (v.kind()) {
    case JSONValue::String: __builtin_prefetch(v.asString().data()); break;
    case JSONValue::Object:
        if (v.objectSize() != 0) __builtin_prefetch(&*v.objectBegin());
        break;
    case JSONValue::Array: __builtin_prefetch(v.asArray().data()); break;
    default: break;
    }
}

}  // namespace

JSONStreamWriter::JSONStreamWriter(bool hexIntegers, bool pretty)
    : pretty_(pretty), hexIntegers_(hexIntegers), separator_(pretty ? " " : "") {}

JSONStreamWriter::~JSONStreamWriter() = default;

void JSONStreamWriter::drain(std::ostream& os) {
    if (!buffer_) {
        buffer_.reset(new char[kBufferBytes]);
        cur_ = buffer_.get();
        limit_ = cur_ + kBufferBytes;
        return;
    }
    size_t n = static_cast<size_t>(cur_ - buffer_.get());
    cur_ = buffer_.get();
    if (n == 0) return;
    std::streambuf* sb = os.rdbuf();
    if (!sb || static_cast<size_t>(sb->sputn(buffer_.get(), static_cast<std::streamsize>(n))) != n)
        os.setstate(std::ios::badbit);
}

void JSONStreamWriter::put(std::ostream& os, const char* data, size_t n) {
    if (n == 0) return;
    if (n <= kBufferBytes) {
        std::memcpy(room(os, n), data, n);
        cur_ += n;
        return;
    }
    drain(os);
    std::streambuf* sb = os.rdbuf();
    if (!sb || static_cast<size_t>(sb->sputn(data, static_cast<std::streamsize>(n))) != n)
        os.setstate(std::ios::badbit);
}

void JSONStreamWriter::lineBreak(std::ostream& os) {
    put(os, '\n');
    for (int32_t i = 0; i < depth_; ++i) put(os, "    ", 4);
}

void JSONStreamWriter::newlineIndent(std::ostream& os) {
    if (!pretty_) return;
    // Derived writers call this between their own writes to the stream: keep the order.
    lineBreak(os);
    drain(os);
}

void JSONStreamWriter::indent() {
    if (pretty_) ++depth_;
}

void JSONStreamWriter::unindent() {
    if (pretty_ && depth_ > 0) --depth_;
}

namespace {

// Nonzero when one of the eight bytes in x needs an escape: below 32, from 127 up, the quote or
// the backslash. Lets plain text go out eight bytes at a time.
inline uint64_t escapesIn(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return ((x - 0x20 * kOnes) & ~x & kHigh) | (x & kHigh) | zeroByte(x ^ (0x7f * kOnes)) |
           zeroByte(x ^ ('"' * kOnes)) | zeroByte(x ^ ('\\' * kOnes));
}

// For each byte, the letter after the backslash that stands for it, 'u' for the \u00XX form, or
// 0 where the byte goes out as it is (printable ASCII other than the quote and the backslash).
struct EscapeTable {
    char letter[256];
    constexpr EscapeTable() : letter() {
        for (int c = 0; c < 256; ++c) letter[c] = isPlain(static_cast<unsigned char>(c)) ? 0 : 'u';
        letter[static_cast<unsigned char>('"')] = '"';
        letter[static_cast<unsigned char>('\\')] = '\\';
        letter[8] = 'b';
        letter[12] = 'f';
        letter[10] = 'n';
        letter[13] = 'r';
        letter[9] = 't';
    }
};
constexpr EscapeTable kEscapes;

// One byte as the reader takes it back: \u00XX for every byte outside printable ASCII.
inline char* escapeByte(char* out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    char letter = kEscapes.letter[c];
    if (letter == 0) {
        *out = static_cast<char>(c);
        return out + 1;
    }
    out[0] = '\\';
    out[1] = letter;
    if (letter != 'u') return out + 2;
    out[2] = '0';
    out[3] = '0';
    out[4] = kHex[c >> 4];
    out[5] = kHex[c & 15];
    return out + 6;
}

}  // namespace

void JSONStreamWriter::escaped(std::ostream& os, const std::string& s) {
    const char* p = s.data();
    const char* end = p + s.size();
    // Each byte takes at most six characters; the quotes come on top of the first and last slice.
    size_t slice = std::min(s.size(), kBufferBytes / 6 - 1);
    char* out = room(os, 6 * slice + 2);
    *out++ = '"';
    for (;;) {
        const char* stop = p + slice;
        while (stop - p >= 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            if (escapesIn(x) == 0) {
                std::memcpy(out, p, 8);
                out += 8;
            } else {
                for (int i = 0; i < 8; ++i) out = escapeByte(out, static_cast<unsigned char>(p[i]));
            }
            p += 8;
        }
        while (p < stop) out = escapeByte(out, static_cast<unsigned char>(*p++));
        if (p == end) break;
        cur_ = out;
        slice = std::min(static_cast<size_t>(end - p), kBufferBytes / 6 - 1);
        out = room(os, 6 * slice + 2);
    }
    *out++ = '"';
    cur_ = out;
}

void JSONStreamWriter::key(std::ostream& os, const std::string& text) { escaped(os, text); }

void JSONStreamWriter::number(std::ostream& os, double d) {
    // JSON has no NaN or infinity; null is what the reader takes back.
    if (!std::isfinite(d)) {
        put(os, "null", 4);
        return;
    }
    std::ios::fmtflags field = os.flags() & std::ios::floatfield;
    if (field == std::ios::fixed || field == std::ios::scientific) {
        // The caller chose a fixed or scientific form and a precision: honour them, but in the
        // classic locale, since the reader takes no digit grouping or decimal comma.
        std::streamsize p = os.precision();
        int precision = p < 0 ? 6 : static_cast<int>(std::min<std::streamsize>(p, 1100));
        std::vector<char> text(static_cast<size_t>(precision) + 330);
        auto res = std::to_chars(text.data(), text.data() + text.size(), d,
                                 field == std::ios::fixed ? std::chars_format::fixed : std::chars_format::scientific,
                                 precision);
        put(os, text.data(), static_cast<size_t>(res.ptr - text.data()));
        return;
    }
    // Shortest text that reads back to the same double.
    char* out = room(os, 32);
    auto res = std::to_chars(out, out + 32, d);
    // Digits alone would read back as an integer (and fail beyond 64 bits): keep it a float.
    if (allDigits(out, res.ptr)) res = std::to_chars(out, out + 32, d, std::chars_format::scientific);
    cur_ = res.ptr;
}

void JSONStreamWriter::scalar(std::ostream& os, const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::String: escaped(os, value.asString()); break;
    case JSONValue::Unsigned: {
        char* out = room(os, 24);
        char* at = out;
        int base = 10;
        if (hexIntegers_) {
            *at++ = '0';
            *at++ = 'x';
            base = 16;
        }
        cur_ = std::to_chars(at, out + 24, value.asU64(), base).ptr;
        break;
    }
    case JSONValue::Negative: {
        char* out = room(os, 24);
        cur_ = std::to_chars(out, out + 24, value.asI64()).ptr;
        break;
    }
    case JSONValue::Float: number(os, value.asDouble()); break;
    case JSONValue::True: put(os, "true", 4); break;
    case JSONValue::False: put(os, "false", 5); break;
    default: put(os, "null", 4); break;
    }
}

// A member's value or an array's element: a derived writer gets it through write().
void JSONStreamWriter::child(std::ostream& os, const JSONValue& value) {
    if (nesting_ >= kMaxDerivedNesting) {
        os.setstate(std::ios::badbit);
        return;
    }
    drain(os);
    write(os, value);
}

// Walks the value with its own stack of open containers, so any depth is written in bounded
// call stack; only a derived writer's nested write() calls use the call stack.
void JSONStreamWriter::emit(std::ostream& os, const JSONValue& value) {
    struct Open {
        JSONValue::ObjectMap::const_iterator member, memberEnd;
        JSONValue::ArrayVector::const_iterator element, elementEnd;
        bool object;
        bool first;
    };
    std::vector<Open> open;
    const JSONValue* next = &value;
    for (;;) {
        if (next) {
            if (next->isObject()) {
                put(os, '{');
                indent();
                const JSONValue::ObjectMap& members = next->asObject();
                open.push_back({members.begin(), members.end(), {}, {}, true, true});
            } else if (next->isArray()) {
                put(os, '[');
                const JSONValue::ArrayVector& elements = next->asArray();
                open.push_back({{}, {}, elements.begin(), elements.end(), false, true});
            } else {
                scalar(os, *next);
            }
            next = nullptr;
        }
        if (open.empty()) return;
        Open& top = open.back();
        const JSONValue* item = nullptr;
        if (top.object) {
            if (top.member == top.memberEnd) {
                open.pop_back();
                unindent();
                if (pretty_) lineBreak(os);
                put(os, '}');
                continue;
            }
            if (!top.first) put(os, ',');
            if (pretty_) lineBreak(os);
            key(os, top.member->first);
            if (pretty_)
                put(os, " : ", 3);
            else
                put(os, ':');
            item = &top.member->second;
            ++top.member;
            if (top.member != top.memberEnd) prefetchPayload(top.member->second);
        } else {
            if (top.element == top.elementEnd) {
                open.pop_back();
                put(os, ']');
                continue;
            }
            if (!top.first) {
                if (pretty_)
                    put(os, ", ", 2);
                else
                    put(os, ',');
            }
            item = &*top.element;
            ++top.element;
            if (top.element != top.elementEnd) {
                prefetchInner(*top.element);
                if (top.element + 1 != top.elementEnd) prefetchPayload(top.element[1]);
            }
        }
        top.first = false;
        if (!derived_) {
            next = item;
        } else {
            child(os, *item);
            if (os.bad()) return;
        }
    }
}

void JSONStreamWriter::write(std::ostream& os, const JSONValue& value) {
    std::ios::fmtflags flags = os.flags();
    if (nesting_ == 0) derived_ = typeid(*this) != typeid(JSONStreamWriter);
    ++nesting_;
    emit(os, value);
    drain(os);
    --nesting_;
    os.flags(flags);
    if (nesting_ == 0) os.flush();
}

void JSONStreamWriter::writeDocument(std::ostream& os, const JSONValue& value) {
    if (!value.isObject()) {
        write(os, value);
        return;
    }
    const JSONValue::ObjectMap& members = value.asObject();
    put(os, '{');
    indent();
    auto component = members.find("component");
    auto version = members.find("version");
    size_t others = members.size();
    // Each member goes through write(), which a derived writer may print itself.
    auto member = [&](const JSONValue& v) {
        drain(os);
        write(os, v);
    };
    if (component != members.end()) {
        --others;
        newlineIndent(os);
        put(os, "\"component\" : ", 14);
        member(component->second);
        if (members.size() > 1) put(os, ',');
    }
    if (version != members.end()) {
        --others;
        newlineIndent(os);
        put(os, "\"version\" : ", 12);
        member(version->second);
        if (others > 0) put(os, ',');
    }
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it == component || it == version) continue;
        newlineIndent(os);
        key(os, it->first);
        put(os, " : ", 3);
        member(it->second);
        if (--others) put(os, ',');
    }
    unindent();
    newlineIndent(os);
    put(os, '}');
    drain(os);
}

}  // namespace mn

#include "framework/json_stream_writer.h"

#include <algorithm>
#include <charconv>

namespace mn {

namespace {

void put(std::ostream& os, const char* data, size_t n) {
    std::streambuf* sb = os.rdbuf();
    if (!sb || static_cast<size_t>(sb->sputn(data, static_cast<std::streamsize>(n))) != n) os.setstate(std::ios::badbit);
}

void put(std::ostream& os, char c) { put(os, &c, 1); }

// Only escapes and forms that the reader accepts: \u00XX for every byte outside printable ASCII.
void putEscaped(std::ostream& os, const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    put(os, '"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c <= 126 && c != '"' && c != '\\') continue;
        put(os, run, static_cast<size_t>(p - run));
        run = p + 1;
        char esc[6] = {'\\', 0, 0, 0, 0, 0};
        size_t n = 2;
        switch (c) {
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        case 8: esc[1] = 'b'; break;
        case 12: esc[1] = 'f'; break;
        case 10: esc[1] = 'n'; break;
        case 13: esc[1] = 'r'; break;
        case 9: esc[1] = 't'; break;
        default:
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = kHex[c >> 4];
            esc[5] = kHex[c & 15];
            n = 6;
            break;
        }
        put(os, esc, n);
    }
    put(os, run, static_cast<size_t>(end - run));
    put(os, '"');
}

template <typename T>
void putNumber(std::ostream& os, T v, int base = 10) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v, base);
    put(os, buf, static_cast<size_t>(res.ptr - buf));
}

void putDouble(std::ostream& os, double d) {
    if ((os.flags() & std::ios::floatfield) != 0) {
        // The caller chose a fixed or scientific form: honour it.
        os << d;
        return;
    }
    // Shortest text that reads back to the same double.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    // Digits alone would read back as an integer (and fail beyond 64 bits): keep it a float.
    if (std::find_if(buf, res.ptr, [](char c) { return c < '0' || c > '9'; }) == res.ptr ||
        (buf[0] == '-' && std::find_if(buf + 1, res.ptr, [](char c) { return c < '0' || c > '9'; }) == res.ptr)) {
        res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    }
    put(os, buf, static_cast<size_t>(res.ptr - buf));
}

}  // namespace

JSONStreamWriter::JSONStreamWriter(bool hexIntegers, bool pretty)
    : pretty_(pretty), hexIntegers_(hexIntegers), separator_(pretty ? " " : "") {}

JSONStreamWriter::~JSONStreamWriter() = default;

void JSONStreamWriter::newlineIndent(std::ostream& os) {
    if (!pretty_) return;
    put(os, '\n');
    for (int32_t i = 0; i < depth_; ++i) put(os, "    ", 4);
}

void JSONStreamWriter::indent() {
    if (pretty_) ++depth_;
}

void JSONStreamWriter::unindent() {
    if (pretty_ && depth_ > 0) --depth_;
}

void JSONStreamWriter::writeKey(std::ostream& os, const std::string& key) {
    putEscaped(os, key);
}

void JSONStreamWriter::write(std::ostream& os, const JSONValue& value) {
    std::ios::fmtflags flags = os.flags();
    ++nesting_;
    switch (value.kind()) {
    case JSONValue::String: putEscaped(os, value.asString()); break;
    case JSONValue::Unsigned:
        if (hexIntegers_) {
            put(os, "0x", 2);
            putNumber(os, value.asU64(), 16);
        } else {
            putNumber(os, value.asU64());
        }
        break;
    case JSONValue::Negative: putNumber(os, value.asI64()); break;
    case JSONValue::Float: putDouble(os, value.asDouble()); break;
    case JSONValue::Object: {
        put(os, '{');
        indent();
        const JSONValue::ObjectMap& members = value.asObject();
        size_t left = members.size();
        for (const auto& m : members) {
            newlineIndent(os);
            writeKey(os, m.first);
            put(os, separator_.data(), separator_.size());
            put(os, ':');
            put(os, separator_.data(), separator_.size());
            write(os, m.second);
            if (--left) put(os, ',');
        }
        unindent();
        newlineIndent(os);
        put(os, '}');
        break;
    }
    case JSONValue::Array: {
        put(os, '[');
        bool first = true;
        for (const JSONValue& e : value.asArray()) {
            if (!first) {
                put(os, ',');
                put(os, separator_.data(), separator_.size());
            }
            first = false;
            write(os, e);
        }
        put(os, ']');
        break;
    }
    case JSONValue::True: put(os, "true", 4); break;
    case JSONValue::False: put(os, "false", 5); break;
    default: put(os, "null", 4); break;
    }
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
    if (component != members.end()) {
        --others;
        newlineIndent(os);
        put(os, "\"component\" : ", 14);
        write(os, component->second);
        if (members.size() > 1) put(os, ',');
    }
    if (version != members.end()) {
        --others;
        newlineIndent(os);
        put(os, "\"version\" : ", 12);
        write(os, version->second);
        if (others > 0) put(os, ',');
    }
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it == component || it == version) continue;
        newlineIndent(os);
        writeKey(os, it->first);
        put(os, " : ", 3);
        write(os, it->second);
        if (--others) put(os, ',');
    }
    unindent();
    newlineIndent(os);
    put(os, '}');
}

}  // namespace mn

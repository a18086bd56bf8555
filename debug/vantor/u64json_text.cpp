/*
 * Turns U64JSON words into readable JSON text in five formats, from compact to indented with
 * annotations. The public functions build a TextSink over a string or stream, then run a
 * TextConverter that walks the words recursively from value(), passing messages and unknown codes
 * to their own methods. A position reference moves through the words as text goes out, while end_
 * narrows to the container being read. The first encoding error is written into the text itself,
 * moves the position to the data end and unwinds every level with false. Each entry point must
 * flush its sink before it returns.
 */
#include "debug/vantor/u64json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ios>

#include "debug/vantor/u64json.h"
#include "debug/vantor/vantor_text.h"

namespace vantor {
namespace r0main {

using namespace u64json;

namespace {

// Text is made in a block on the stack and handed over when the block fills: appended to the
// caller's string, or written to the caller's stream as it is made (never held whole).
class TextSink {
public:
    // With a stream given, out is never written to, but it must still be a live string because it
    // is held by reference.
    TextSink(std::string& out, std::ostream* stream) : out_(out), stream_(stream), cur_(block_) {}
    // cur_ points into this object's own block_, so a copied sink would write into the block of
    // the source.
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    TextSink& operator+=(char c) {
        if (cur_ == block_ + kBlockBytes) flush();
        *cur_++ = c;
        return *this;
    }
    TextSink& operator+=(const char* text) {
        append(text, std::strlen(text));
        return *this;
    }
    TextSink& operator+=(const std::string& text) {
        append(text.data(), text.size());
        return *this;
    }
    void append(const char* text, std::size_t n) {
        // When the text doesn't fit in the free space, the block goes out first so the order is
        // kept. Text larger than a whole block then bypasses it; anything else fits, because after
        // the flush the block is empty.
        if (std::size_t(block_ + kBlockBytes - cur_) < n) {
            flush();
            if (n > kBlockBytes) {
                deliver(text, n);
                return;
            }
        }
        std::memcpy(cur_, text, n);
        cur_ += n;
    }
    // Fills in pieces, so n may exceed the block size. Zero writes nothing.
    void append(std::size_t n, char c) {
        while (n) {
            if (cur_ == block_ + kBlockBytes) flush();
            std::size_t k = std::min(n, std::size_t(block_ + kBlockBytes - cur_));
            std::memset(cur_, c, k);
            cur_ += k;
            n -= k;
        }
    }
    // Hands the block over; to a stream unformatted, so the field width pads nothing.
    void flush() {
        deliver(block_, std::size_t(cur_ - block_));
        cur_ = block_;
    }

private:
    // The block is a member, so each sink takes this much stack. No destructor flushes it:
    // whatever is still in the block is lost unless the owner calls flush().
    static constexpr std::size_t kBlockBytes = 16384;
    void deliver(const char* text, std::size_t n) {
        if (n == 0) return;
        if (stream_)
            stream_->write(text, std::streamsize(n));
        else
            out_.append(text, n);
    }

    std::string& out_;
    std::ostream* stream_;
    char block_[kBlockBytes];
    char* cur_;
};

// One converter serves one conversion: after a failure end_ may still be narrowed to an inner
// container, so the object can't be used for a further value.
class TextConverter {
public:
    TextConverter(TextSink& out, int format, const uint64_t* end)
        : out_(out),
          format_(format),
          end_(end),
          outerEnd_(end),
          indented_(format == Indented || format == IndentedAnnotated),
          annotated_(format == Annotated || format == IndentedAnnotated) {}

    // Returns false after an encoding error; pos is then the data end.
    bool value(const uint64_t*& pos, unsigned depth, bool quote);

private:
    // Error text follows whatever was already written, and open braces stay open. pos goes to the
    // end of all the data, not of the current container, so callers find nothing left to read.
    bool fail(const uint64_t*& pos, const char* text) {
        out_ += text;
        pos = outerEnd_;
        return false;
    }
    // Printable text goes straight in; anything to escape takes the library's escaper.
    void stringLiteral(const char* text, std::size_t n, bool quote) {
        // Bytes from 0x80 up fail this test whether char is signed (negative, below 0x20) or
        // unsigned (above 0x7E), so they go to the escaper.
        const char* p = text;
        while (p < text + n && *p >= 0x20 && *p <= 0x7E && *p != '"' && *p != '\\') ++p;
        if (p == text + n) {
            if (quote) out_ += '"';
            out_.append(text, n);
            if (quote) out_ += '"';
            return;
        }
        // scratch_ is a member so that its capacity is reused from one escaped string to the next.
        scratch_.clear();
        appendJsonStringLiteral(scratch_, text, n, quote);
        out_ += scratch_;
    }
    void indent(unsigned d) { out_.append(std::size_t(d) * 4, ' '); }
    void appendU64(uint64_t v) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, std::size_t(r.ptr - buf));
    }
    void appendS64(int64_t v) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, std::size_t(r.ptr - buf));
    }
    void appendFormatted(const char* fmt, uint64_t v) {
        char buf[40];
        int n = std::snprintf(buf, sizeof buf, fmt, static_cast<unsigned long long>(v));
        out_.append(buf, std::size_t(n));
    }
    void printUnsigned(uint64_t v) {
        if (format_ == Compact64 && v > 0xFFFFFFFFull) {
            out_ += "{\"__VantorU64H\":";
            appendU64(v >> 32);
            out_ += ",\"__Vantor64L\":";
            appendU64(v & 0xFFFFFFFFull);
            out_ += '}';
            return;
        }
        appendU64(v);
        if (annotated_ && v >= 10) {
            out_ += " /*";
            appendFormatted("%#llxu", v);
            out_ += "*/";
        }
    }
    // The range kept as a plain number is symmetric, so -2147483648 is already split in Compact64,
    // with high half 4294967295 and low half 2147483648. Both halves are printed unsigned and
    // together hold the two's complement bits.
    void printSigned(int64_t v) {
        if (format_ == Compact64 && (v < -2147483647 || v > 2147483647)) {
            out_ += "{\"__VantorS64H\":";
            appendU64(uint64_t(v) >> 32);
            out_ += ",\"__Vantor64L\":";
            appendU64(uint64_t(v) & 0xFFFFFFFFull);
            out_ += '}';
            return;
        }
        appendS64(v);
        if (annotated_ && uint64_t(v) >= 10) {
            out_ += " /*";
            appendFormatted("%#llx", uint64_t(v));
            out_ += "*/";
        }
    }
    // Shortest text that reads back to the same double, always with '.' or an exponent so it
    // stays a floating-point number; non-finite values have no JSON number form.
    void printDouble(uint64_t bits) {
        double x;
        // The word holds the bits of the double, not a number to convert, so they are copied over
        // unchanged.
        std::memcpy(&x, &bits, 8);
        if (!std::isfinite(x)) {
            const char* name = std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
            if (annotated_) {
                out_ += '"';
                out_ += name;
                out_ += '"';
            } else {
                out_ += "null";
            }
            return;
        }
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof buf, x);
        std::size_t n = std::size_t(r.ptr - buf);
        out_.append(buf, n);
        // 5.0 comes out of to_chars as "5" and gets ".0" added, while 1e+100 already has its
        // exponent and stays as it is.
        if (!std::memchr(buf, '.', n) && !std::memchr(buf, 'e', n)) out_ += ".0";
    }
    // Raw words are shown as hex alone in the annotated formats. Only Compact64 goes through
    // printUnsigned, for its split of large values.
    void printRawWord(uint64_t w) {
        if (annotated_)
            appendFormatted("%#llx", w);
        else if (format_ == Compact64)
            printUnsigned(w);
        else
            appendU64(w);
    }
    // The annotated formats leave member names unquoted, so their output is not strict JSON.
    void printName(const char* name) {
        if (!annotated_) out_ += '"';
        out_ += name;
        if (!annotated_) out_ += '"';
        out_ += indented_ ? ": " : ":";
    }
    // Separator before element i of a container at depth d.
    void elementSeparator(std::size_t i, unsigned d) {
        // Indented formats put the newline before the next element rather than after each one, so
        // the last element has no trailing comma. closeContainer adds the final newline.
        if (indented_) {
            if (i) out_ += ",\n";
            indent(d + 1);
        } else if (i) {
            out_ += annotated_ ? ", " : ",";
        }
    }
    void closeContainer(std::size_t count, unsigned d, char close) {
        if (indented_) {
            // An empty container already has the newline written by openContainer, so a second one
            // here would leave a blank line.
            if (count) out_ += '\n';
            indent(d);
        }
        out_ += close;
    }
    void openContainer(char open) {
        out_ += open;
        if (indented_) out_ += '\n';
    }
    void printRawWords(const uint64_t* w, std::size_t n, unsigned d) {
        openContainer('[');
        for (std::size_t i = 0; i < n; ++i) {
            elementSeparator(i, d);
            printRawWord(w[i]);
        }
        closeContainer(n, d, ']');
    }
    bool message(const uint64_t*& pos, uint64_t h, unsigned d);
    bool reserved(const uint64_t*& pos, uint64_t h, unsigned d);

    TextSink& out_;
    std::string scratch_;
    int format_;
    // End of the innermost open container or message. All bounds checks measure against it, so a
    // nested value can't reach past its parent.
    const uint64_t* end_;
    // End of the whole data, never changed; fail() moves the position here.
    const uint64_t* outerEnd_;
    bool indented_;
    bool annotated_;
};

// Prints the one value at pos and leaves pos just after it. The top nibble of the head word picks
// the short forms, then the top byte picks the rest. quote is false only for what stands in a
// member name's place in the annotated formats.
bool TextConverter::value(const uint64_t*& pos, unsigned depth, bool quote) {
    if (pos >= end_) return fail(pos, "(encoding error: no JSON data)");
    // Each nested level is a recursive call, so this limit also bounds the stack used by deeply
    // nested data.
    if (depth > kMaxU64JsonTextDepth) return fail(pos, "(encoding error: nesting too deep)");
    const uint64_t* head = pos;
    uint64_t h = *pos++;
    unsigned nib = topNibble(h);
    unsigned b = topByte(h);
    std::size_t avail = std::size_t(end_ - pos);  // words after the head word

    // The head word is itself the number, so both small values and those with all four top bits
    // set take a single word.
    if (nib == 0x0 || nib == 0xF) {
        printUnsigned(h);
        return true;
    }
    if (nib == 0x1) {
        // Negative numbers are stored with top nibble 1, and setting the other three top bits
        // restores the sign: 0x1FFFFFFFFFFFFFFF gives -1. The lowest value this form can hold is
        // -2^60.
        printSigned(int64_t(h | 0xF000000000000000ull));
        return true;
    }
    if (nib >= 0x2 && nib <= 0x7) {
        // The low byte is the length and the text starts at the next byte in memory, which relies
        // on little-endian words. Seven bytes fit in the head word, so length 7 needs 0 further
        // words (7 / 8) and length 8 needs 1.
        std::size_t len = std::size_t(h & 0xFF);
        if (len / 8 > avail) return fail(pos, "(encoding error: string too long)");
        stringLiteral(reinterpret_cast<const char*>(head) + 1, len, quote);
        pos = head + len / 8 + 1;
        return true;
    }
    switch (b) {
    case 0xC0:
        if (avail < 1) return fail(pos, "(encoding error: missing data for U64)");
        printUnsigned(*pos++);
        return true;
    case 0xC1:
        if (avail < 1) return fail(pos, "(encoding error: missing data for S64)");
        printSigned(int64_t(*pos++));
        return true;
    case 0xCA:
        if (avail < 1) return fail(pos, "(encoding error: missing data for double)");
        printDouble(*pos++);
        return true;
    case 0xCD: out_ += "null"; return true;
    case 0xCE: out_ += "false"; return true;
    case 0xCF: out_ += "true"; return true;
    case 0xCC: {
        // Here the head word carries only the byte length, and the text starts in the word after
        // it.
        uint64_t len = h & kLow56;
        if (wordsForBytes(len) > avail) return fail(pos, "(encoding error: missing data for string)");
        stringLiteral(reinterpret_cast<const char*>(pos), std::size_t(len), quote);
        pos += wordsForBytes(len);
        return true;
    }
    case 0xCB: {
        uint64_t len = h & kLow56;
        uint64_t n = wordsForBytes(len);
        if (n > avail) return fail(pos, "(encoding error: missing data for ByteArray)");
        if (annotated_) {
            out_ += "/*ByteArray[";
            out_ += bytesToHex(reinterpret_cast<const uint8_t*>(pos), std::size_t(len), " ", true);
            out_ += "]*/";
        }
        openContainer('{');
        if (indented_) indent(depth + 1);
        printName("__u8a");
        // The head word is printed along with the data words, so the exact byte length can still
        // be recovered from the list. The readable bytes appear only in the annotation.
        printRawWords(head, std::size_t(n + 1), depth + 1);
        closeContainer(1, depth, '}');
        pos = head + n + 1;
        return true;
    }
    case 0x80: {
        // This count covers only the words after the head, unlike the 0xA0 and 0xB0 sizes below,
        // which include it. The elements are plain words, printed without decoding.
        uint64_t n = h & kLow56;
        if (n > avail) return fail(pos, "(encoding error: array/0x8x-encoding too long)");
        printRawWords(pos, std::size_t(n), depth);
        pos += n;
        return true;
    }
    case 0xA0:
    case 0xB0: {
        bool object = b == 0xB0;
        uint64_t t = h & kLow56;
        // t counts the head word and avail does not, hence the + 1: with 3 words after the head, t
        // = 4 is the largest that fits.
        if (t > avail + 1)
            return fail(pos, object ? "(encoding error: object/0xbx-encoding too long)"
                                    : "(encoding error: array/0xax-encoding too long)");
        // The head and count words are always part of the size. A smaller t would put valueEnd
        // before the first element position.
        if (t < 2) return fail(pos, object ? "(encoding error: malformatted object)" : "(encoding error: malformatted array)");
        const uint64_t* valueEnd = head + t;
        const uint64_t* saved = end_;
        // Nested values are now held to this container. The failing returns below skip the
        // restore, which does no harm because false ends the whole conversion.
        end_ = valueEnd;
        pos = head + 2;
        openContainer(object ? '{' : '[');
        std::size_t i = 0;
        // The loop runs by position up to the stated size; the count word at head[1] is not
        // consulted. With t = 4 there are two words of elements, so two one-word numbers print as
        // two elements.
        for (; pos < valueEnd; ++i) {
            elementSeparator(i, depth);
            if (object) {
                if (!value(pos, depth + 1, annotated_ ? false : quote)) return false;
                out_ += indented_ ? ": " : ":";
                // A name that fills the object's last word has no value, which is an error and not
                // a null.
                if (pos >= valueEnd) return fail(pos, "(encoding error: no JSON data)");
            }
            if (!value(pos, depth + 1, quote)) return false;
        }
        end_ = saved;
        closeContainer(i, depth, object ? '}' : ']');
        return true;
    }
    default: break;
    }
    if (nib == 0xE) return message(pos, h, depth);
    if (nib == 0x8 || nib == 0x9 || nib == 0xA || nib == 0xB) return reserved(pos, h, depth);
    char buf[80];
    // Only top nibbles 0xC and 0xD get here, since all others have been handled above.
    std::snprintf(buf, sizeof buf, "%s0x%llX)",
                  nib == 0xD ? "(encoding error: unknown MSB4 in uint64_t " : "(encoding error: unknown MSB8 in uint64_t ",
                  static_cast<unsigned long long>(h));
    return fail(pos, buf);
}

// Steps over a code that value() doesn't decode, using the size rule of its top nibble, so that
// the values after it can still be printed. Its content is left out: an empty container is
// printed, with a note in the annotated formats.
bool TextConverter::reserved(const uint64_t*& pos, uint64_t h, unsigned d) {
    unsigned nib = topNibble(h);
    std::size_t avail = std::size_t(end_ - pos);
    uint64_t low = h & kLow56;
    uint64_t further;
    if (nib == 0x8) {
        further = low;
        if (further > avail) return fail(pos, "(encoding error: array/0x8x-encoding too long)");
    } else if (nib == 0x9) {
        // The low bits are a byte count rounded up to words: 0 gives 0, 1 to 8 give 1, and 9 gives
        // 24 / 8 - 1 = 2.
        further = (low + 15) / 8 - 1;
        if (further > avail) return fail(pos, "(encoding error: missing data for 0x9x-encoding)");
    } else {
        // The size includes the head word, which is already passed. Size 0 is treated like 1, so
        // the subtraction can't wrap around.
        further = low ? low - 1 : 0;
        if (further > avail)
            return fail(pos, nib == 0xB ? "(encoding error: object/0xbx-encoding too long)"
                                        : "(encoding error: array/0xax-encoding too long)");
    }
    pos += further;
    char open = nib == 0xB ? '{' : '[';
    char close = nib == 0xB ? '}' : ']';
    out_ += open;
    if (indented_) out_ += '\n';
    if (annotated_) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "/*Reserved 0x%x enconding*/", topByte(h));
        out_ += buf;
    }
    if (indented_) indent(d);
    out_ += close;
    return true;
}

// Prints a request, notification or response as a JSON-RPC object. Method, params, result and
// error parts go back through value(), one or two levels deeper, so they count towards the nesting
// limit.
bool TextConverter::message(const uint64_t*& pos, uint64_t h, unsigned d) {
    const uint64_t* head = pos - 1;
    out_ += indented_ ? "{\n" : "{";
    uint64_t t = h & kLow48;
    // Both sides count the head word. This check must precede every read through head below.
    if (t > uint64_t(end_ - head)) return fail(pos, "(encoding error: message too long)");
    if (((h >> 48) & 0xFF) != 0x20) return fail(pos, "(encoding error: invalid jsonrpc version)");
    if (t < 2) return fail(pos, "(encoding error: incorrect message size)");
    const uint64_t* msgEnd = head + t;
    const uint64_t* saved = end_;
    end_ = msgEnd;
    unsigned type = topByte(h);
    std::size_t members = 0;
    // Writes the separator, indentation and name of a member. It counts the members so that only
    // the first goes without a comma.
    auto member = [&](const char* name, unsigned level) {
        if (members++) out_ += indented_ ? ",\n" : (annotated_ ? ", " : ",");
        if (indented_) indent(level);
        printName(name);
    };
    member("jsonrpc", d + 1);
    out_ += "\"2.0\"";
    // Type 0xE1 is a notification, which has no id to print. The check for t of at least 2 makes
    // head[1] readable for the others.
    if (type != 0xE1) {
        member("id", d + 1);
        printUnsigned(head[1]);
    }
    pos = head + 2;
    if (type == 0xE0 || type == 0xE1) {
        // The method starts at head[3], so at least 4 words are needed. With exactly 4 and a
        // one-word method, the params find no word left and value() reports that there is no JSON
        // data.
        if (t <= 3) return fail(pos, "(encoding error: message too long)");
        pos = head + 3;
        member("method", d + 1);
        if (!value(pos, d + 1, true)) return false;
        member("params", d + 1);
        if (!value(pos, d + 1, true)) return false;
    } else if (type == 0xE2) {
        if (t < 4) return fail(pos, "(encoding error: message too long)");
        // Only the low 32 bits hold the error code. Zero means success, and a result value must
        // then follow; any other code is followed by a message and perhaps data.
        int32_t code = int32_t(uint32_t(head[3]));
        pos = head + 4;
        if (code == 0) {
            member("result", d + 1);
            if (!value(pos, d + 1, true)) return false;
        } else {
            member("error", d + 1);
            out_ += indented_ ? "{\n" : "{";
            // The error object needs its own comma count starting from zero; the outer count is
            // put back once the object is closed.
            std::size_t outer = members;
            members = 0;
            member("code", d + 2);
            if (format_ == Compact64)
                printSigned(code);
            else
                appendS64(code);
            if (annotated_) {
                out_ += " /*";
                out_ += errorCodeName(code);
                out_ += "*/";
            }
            member("message", d + 2);
            if (!value(pos, d + 2, true)) return false;
            // Nothing marks error data as present: it exists if words remain in the message after
            // the error text.
            if (pos < msgEnd) {
                member("data", d + 2);
                if (!value(pos, d + 2, true)) return false;
            }
            if (indented_) {
                out_ += '\n';
                indent(d + 1);
            }
            out_ += '}';
            members = outer;
        }
    } else {
        return fail(pos, "(encoding error: invalid message type)");
    }
    end_ = saved;
    if (indented_) out_ += '\n';
    // The parts must fill the stated size exactly. Leftover words inside the message are an error
    // even though they lie within the data.
    if (pos != msgEnd) return fail(pos, "(encoding error: incorrect message size)");
    if (indented_) indent(d);
    out_ += '}';
    return true;
}

// Relies on Compact being the lowest and IndentedAnnotated the highest format value, with no
// unused values between them.
bool validFormat(int format) { return format >= Compact && format <= IndentedAnnotated; }

// An invalid format is reported in the text before any word is read and leaves pos where it was.
// Encoding errors, by contrast, move pos to end.
VantorErrorCode convert(TextSink& out, int format, const uint64_t*& pos, const uint64_t* end) {
    if (!validFormat(format)) {
        out += "(encoding error: invalid JSON format)";
        return E_u64json_encoding_error;
    }
    TextConverter c(out, format, end);
    return c.value(pos, 0, true) ? E_ok : E_u64json_encoding_error;
}

// The value at data, then an error when words are left after it.
VantorErrorCode convertAll(TextSink& out, int format, const uint64_t* data, std::size_t wordCount) {
    const uint64_t* pos = data;
    const uint64_t* end = data + wordCount;
    VantorErrorCode rc = convert(out, format, pos, end);
    if (rc == E_ok && pos < end) {
        out += "(encoding error: not all data consumed)";
        rc = E_u64json_encoding_error;
    }
    return rc;
}

VantorErrorCode convertAll(std::string& out, int format, const uint64_t* data, std::size_t wordCount) {
    TextSink sink(out, nullptr);
    VantorErrorCode rc = convertAll(sink, format, data, wordCount);
    sink.flush();
    return rc;
}

}  // namespace

// Appends to what out already holds and leaves pos after the value, so a caller can convert
// consecutive values by calling again. Words left over are not an error here.
VantorErrorCode appendU64JsonText(std::string& out, int format, const uint64_t*& pos, const uint64_t* end) {
    TextSink sink(out, nullptr);
    VantorErrorCode rc = convert(sink, format, pos, end);
    sink.flush();
    return rc;
}

VantorErrorCode u64JsonToJsonText(int format, const uint64_t*& pos, const uint64_t* end, std::ostream& os) {
    // The sink needs a string to refer to, but with a stream set it stays empty.
    std::string unused;
    TextSink sink(unused, &os);
    VantorErrorCode rc = convert(sink, format, pos, end);
    sink.flush();
    return rc;
}

VantorErrorCode u64JsonToJsonText(int format, const uint64_t* data, std::size_t wordCount, std::ostream& os) {
    // Both settings remain on the caller's stream after the call.
    os.width(0);
    os.setf(std::ios::dec, std::ios::basefield);
    std::string unused;
    TextSink sink(unused, &os);
    VantorErrorCode rc = convertAll(sink, format, data, wordCount);
    sink.flush();
    return rc;
}

VantorErrorCode u64JsonToJsonText(int format, const uint64_t* data, std::ostream& os) {
    // The size comes from the head word alone, so data must not be null and must point to a
    // complete value.
    return u64JsonToJsonText(format, data, std::size_t(valueSizeFromHead(data[0])), os);
}

// The error code is dropped here, so a failure shows only as the "(encoding error: ...)" text
// within the result.
std::string u64JsonToString(const uint64_t* data, int format) {
    if (!data) return "(null)";
    std::string out;
    convertAll(out, format, data, std::size_t(valueSizeFromHead(data[0])));
    return out;
}

std::string u64JsonToString(const uint64_t* data, std::size_t wordCount, int format) {
    if (!data) return "(null)";
    std::string out;
    convertAll(out, format, data, wordCount);
    return out;
}

// Prints the undecoded words in hex on one line. maxWords of 0 means no limit; a shortened list
// ends with "...".
void printU64JsonWords(const std::string& prefix, std::ostream& os, const uint64_t* words, std::size_t maxWords) {
    std::string out = prefix + "U64JSON: ";
    if (!words) {
        out += "(null)\n";
        os << out;
        return;
    }
    uint64_t n = valueSizeFromHead(words[0]);
    out += "size=" + std::to_string(n);
    // The size in bytes is added from 128 words up, which is 1024 bytes.
    if (n > 127) out += " (" + humanReadable(double(n * 8), 1, true, true) + ")";
    out += ", data=";
    uint64_t shown = (maxWords && maxWords < n) ? maxWords : n;
    char buf[24];
    for (uint64_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(words[i]));
        out += buf;
    }
    if (shown < n) out += "...";
    out += '\n';
    os << out;
}

void printVantorMessage(const std::string& prefix, std::ostream& os, const uint64_t* message, bool withWords) {
    std::string out = prefix + "VantorMessage: ";
    if (!message) {
        out += "(null)";
    } else {
        convertAll(out, IndentedAnnotated, message, std::size_t(valueSizeFromHead(message[0])));
    }
    out += '\n';
    os << out;
    // The raw words follow on a line of their own, unshortened because the limit passed is 0.
    if (withWords && message) printU64JsonWords(prefix, os, message, 0);
}

}  // namespace r0main
}  // namespace vantor

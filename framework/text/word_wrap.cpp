/*
 * Copies text to an output string in one pass, alternating between runs of blanks and words or
 * single other characters, and breaks lines as the column nears the width. Line feeds in the input
 * are kept and start a new paragraph. The leading blanks and bullet of each paragraph set the
 * indent that its continuation lines receive.
 */
#include "framework/text/word_wrap.h"

#include <algorithm>

namespace mn {

namespace {

bool isWordChar(unsigned char c) {
    // Bytes from 128 up count as word characters, so UTF-8 text is not broken at each byte.
    // Columns count bytes.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
}

// Closing punctuation stays with the word it follows.
bool isClosing(char c) {
    switch (c) {
    case '!': case '%': case '\'': case ')': case ',': case '-': case '.': case ':': case ';':
    case ']': case '_': case '}': case '"':
        return true;
    default:
        return false;
    }
}

class Wrapper {
public:
    Wrapper(const char* begin, const char* end, const WrapOptions& o, std::string& out)
        : cur_(begin), end_(end), out_(out) {
        // Capping the indent at width - 2 leaves at least one usable column on a fresh line, which
        // the cutting loop needs to make progress.
        width_ = std::max<uint32_t>(o.width, 2);
        limit_ = width_ - 2;
        maxGap_ = std::min(o.maxGap, limit_);
        indent_ = std::min(o.indent, limit_);
        out_.reserve(out_.size() + static_cast<size_t>(end - begin) * 3 / 2);
    }

    void run() {
        while (cur_ < end_) {
            char c = *cur_;
            if (c == ' ' || c == '\t' || c == '\n') {
                if (!blanks()) break;
            } else {
                other();
            }
        }
        trimTail();
    }

private:
    void trimTail() {
        size_t n = out_.find_last_not_of(" \t");
        out_.erase(n == std::string::npos ? 0 : n + 1);
    }

    void newLine() {
        trimTail();
        out_.push_back('\n');
        out_.append(indent_, ' ');
        column_ = indent_;
    }

    // Counts stars plus the single space after them, or returns 0 if this is no bullet. "** item"
    // gives 3; two spaces after the stars give 0.
    uint32_t bulletWidth(const char* p) const {
        const char* q = p;
        while (q < end_ && *q == '*') ++q;
        uint32_t stars = static_cast<uint32_t>(q - p);
        if (stars == 0 || q >= end_ || *q != ' ') return 0;
        if (q + 1 >= end_ || q[1] == ' ') return 0;
        if (end_ - q <= 2) return 0;
        return stars + 1;
    }

    // Returns false at the end of the text.
    bool blanks() {
        const char* run = cur_;
        while (cur_ < end_ && (*cur_ == ' ' || *cur_ == '\t')) ++cur_;
        uint32_t c = static_cast<uint32_t>(cur_ - run);
        if (atLineStart_) {
            atLineStart_ = false;
            // Leading blanks replace the indent from the options. "  * item" gives 2 + 2 = 4, so
            // continuation lines align under the text.
            indent_ = std::min(c, limit_);
            if (uint32_t b = bulletWidth(cur_)) indent_ = std::min(indent_ + b, limit_);
        }
        if (cur_ >= end_) return false;
        if (*cur_ == '\n') {
            ++cur_;
            // Cleared before newLine, which would otherwise indent the new paragraph like the old
            // one.
            indent_ = 0;
            newLine();
            atLineStart_ = true;
        } else if (column_ + c > width_ - 1) {
            // The blanks are dropped here, since the break takes their place.
            newLine();
        } else {
            out_.append(run, c);
            column_ += c;
        }
        return true;
    }

    void other() {
        if (atLineStart_) {
            atLineStart_ = false;
            if (uint32_t b = bulletWidth(cur_)) indent_ = std::min(indent_ + b, limit_);
        }
        if (!isWordChar(static_cast<unsigned char>(*cur_))) {
            if (column_ == width_ - 1) newLine();
            out_.push_back(*cur_++);
            ++column_;
            return;
        }
        const char* word = cur_;
        const char* stop = cur_;
        while (stop < end_ && isWordChar(static_cast<unsigned char>(*stop))) ++stop;
        if (stop < end_ && isClosing(*stop)) ++stop;
        uint32_t len = static_cast<uint32_t>(stop - word);
        while (column_ + len > width_ - 1) {
            uint32_t room = width_ - column_;
            // With width 20, maxGap 5 and a 12-character word at column 10, room is 10, so 9
            // characters stay and 3 move down. At column 16 room is 4 and the whole word moves. A
            // word too long for a fresh line is cut regardless.
            if (room > maxGap_ || indent_ + len > width_ - 1) {
                uint32_t take = room - 1;
                out_.append(word, take);
                word += take;
            }
            newLine();
            len = static_cast<uint32_t>(stop - word);
        }
        out_.append(word, len);
        column_ += len;
        cur_ = stop;
    }

    const char* cur_;
    const char* end_;
    std::string& out_;
    uint32_t width_, limit_, maxGap_, indent_;
    uint32_t column_ = 0;
    bool atLineStart_ = true;
};

}  // namespace

// The input must not lie inside out, which may reallocate while growing. Columns count from 0
// whatever out already ends with.
void wrapTextInto(const char* begin, const char* end, const WrapOptions& options, std::string& out) {
    Wrapper(begin, end, options, out).run();
}

std::string wrapText(const char* begin, const char* end, const WrapOptions& options) {
    std::string out;
    wrapTextInto(begin, end, options, out);
    return out;
}

std::string wrapText(const std::string& text, const WrapOptions& options) {
    return wrapText(text.data(), text.data() + text.size(), options);
}

}  // namespace mn

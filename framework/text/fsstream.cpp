#include "framework/text/fsstream.h"

#include <cstring>

namespace mn {

// The buffer is made on the first write or flush: every component has several of these
// streams, and most never write a word.
fsstreambuf::fsstreambuf(uint64_t bufferSize) : bufferSize_(bufferSize) {}

fsstreambuf::~fsstreambuf() = default;

void fsstreambuf::handOver(char* text, size_t length)
{
    if (stripNewlines_)
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\0'))
            text[--length] = '\0';
    writeText(text);
}

void fsstreambuf::movePending(const char* extra, size_t extraLength)
{
    overflowText_.insert(overflowText_.end(), pbase(), pptr());
    overflowText_.insert(overflowText_.end(), extra, extra + extraLength);
    setp(buffer_.get(), buffer_.get() + bufferSize_);
}

fsstreambuf::int_type fsstreambuf::overflow(int_type c)
{
    const bool first = !buffer_;
    if (first) {
        buffer_.reset(new char[bufferSize_ ? bufferSize_ : 1]);
        setp(buffer_.get(), buffer_.get() + bufferSize_);
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        char ch = traits_type::to_char_type(c);
        if (first && pptr() < epptr()) {
            *pptr() = ch;
            pbump(1);
        } else {
            movePending(&ch, 1);
        }
    }
    return c;
}

int fsstreambuf::sync()
{
    if (!buffer_)
        overflow(traits_type::eof()); // makes the buffer
    size_t pending = static_cast<size_t>(pptr() - pbase());
    if (overflowText_.empty() && pending < bufferSize_) {
        *pptr() = '\0';
        setp(buffer_.get(), buffer_.get() + bufferSize_);
        handOver(buffer_.get(), pending);
        return 0;
    }
    movePending(nullptr, 0);
    overflowText_.push_back('\0');
    struct Clear
    {
        std::vector<char>& text;
        ~Clear() { text.clear(); }
    } clear{overflowText_};
    handOver(overflowText_.data(), overflowText_.size() - 1);
    return 0;
}

void detail::fsostreambuf::writeText(const char* text) { owner_.writeText(text); }

fsostream::fsostream(uint64_t bufferSize)
    : detail::fsostreamBufferHolder(*this, bufferSize), std::ostream(&buf_)
{
}

fsostream::~fsostream() = default;

chunked_fostream::chunked_fostream(uint32_t lineLength, uint64_t bufferSize)
    : fsostream(bufferSize), line_(static_cast<size_t>(lineLength) + 1)
{
    setStripNewlines(true);
}

uint32_t chunked_fostream::getLineLength() const
{
    return line_.empty() ? 0 : static_cast<uint32_t>(line_.size() - 1);
}

void chunked_fostream::setLineLength(uint32_t lineLength)
{
    line_.assign(static_cast<size_t>(lineLength) + 1, '\0');
}

void chunked_fostream::writeText(const char* text)
{
    size_t cap = line_.size();
    if (cap <= 1) {
        writeLine(text);
        return;
    }
    size_t limit = cap - 1;
    size_t i = 0;
    auto endChunk = [&]() {
        line_[i] = '\0';
        writeLine(line_.data());
        i = 0;
    };
    for (const char* p = text; *p;) {
        // A line feed ends its line once: a full chunk right before it is handed over by the
        // line feed itself rather than by an extra empty chunk.
        if (*p == '\n' && getStripNewlines()) {
            endChunk();
            ++p;
        } else if (i == limit) {
            endChunk();
        } else {
            line_[i++] = *p++;
        }
    }
    endChunk();
}

} // namespace mn

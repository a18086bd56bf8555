// Output streams that hand each flushed text to a hook as one whole NUL-terminated text,
// and a variant that cuts that text into lines of bounded length.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

namespace mn {

class fsstreambuf : public std::streambuf
{
public:
    explicit fsstreambuf(uint64_t bufferSize);
    ~fsstreambuf() override;
    fsstreambuf(const fsstreambuf&) = delete;
    fsstreambuf& operator=(const fsstreambuf&) = delete;

    void setStripNewlines(bool strip) { stripNewlines_ = strip; }
    bool getStripNewlines() const { return stripNewlines_; }

    // Hands text over as a flush would; the text must have room for length + 1 bytes only
    // when stripping: trailing line feeds and NULs within length become NUL.
    void handOver(char* text, size_t length);

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    // Receives one complete NUL-terminated text per flush.
    virtual void writeText(const char* text) = 0;

private:
    void movePending(const char* extra, size_t extraLength);

    uint64_t bufferSize_;
    std::unique_ptr<char[]> buffer_;
    bool stripNewlines_ = false;
    std::vector<char> overflowText_;
};

class fsostream;

namespace detail {
// Hands the texts of an fsostream's buffer to the stream's own hook.
class fsostreambuf : public fsstreambuf
{
public:
    fsostreambuf(fsostream& owner, uint64_t bufferSize) : fsstreambuf(bufferSize), owner_(owner) {}

protected:
    void writeText(const char* text) override;

private:
    fsostream& owner_;
};

struct fsostreamBufferHolder
{
    fsostreamBufferHolder(fsostream& owner, uint64_t bufferSize) : buf_(owner, bufferSize) {}
    fsostreambuf buf_;
};
} // namespace detail

// The stream buffer first, so it exists before the stream part writes into it.
class fsostream : private detail::fsostreamBufferHolder, public std::ostream
{
public:
    explicit fsostream(uint64_t bufferSize);
    ~fsostream() override;

    fsstreambuf& buffer() { return buf_; }
    void setStripNewlines(bool strip) { buf_.setStripNewlines(strip); }
    bool getStripNewlines() const { return buf_.getStripNewlines(); }

protected:
    friend class detail::fsostreambuf;
    // Receives one complete NUL-terminated text per flush.
    virtual void writeText(const char* text) = 0;
};

class chunked_fostream : public fsostream
{
public:
    chunked_fostream(uint32_t lineLength, uint64_t bufferSize);

    uint32_t getLineLength() const;
    void setLineLength(uint32_t lineLength);

protected:
    void writeText(const char* text) override;
    // Receives one NUL-terminated chunk of at most the line length.
    virtual void writeLine(const char* line) = 0;

private:
    std::vector<char> line_;
};

} // namespace mn

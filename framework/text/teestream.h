// A stream that copies everything written to several output streams, each with its own
// optional line prefix.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace mn {

class teestreambuf : public std::streambuf
{
public:
    // The target streams are not owned: they must outlive the buffer or be removed first.
    teestreambuf(size_t bufferSize, std::ostream* first = nullptr,
                 const std::string& prefix = std::string());

    void addTarget(std::ostream* stream, const std::string& prefix = std::string());
    void setTargetPrefix(std::ostream* stream, const std::string& prefix);
    void removeTarget(std::ostream* stream);

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    void write(const char* bytes, size_t n, int_type c, bool flush);
    void updatePrefixes();
    void resetPut();

    std::vector<char> buffer_;
    std::vector<std::pair<std::ostream*, std::string>> targets_;
    bool hasPrefixes_ = false;
    bool atLineStart_ = true;
};

class teeostream : public std::ostream
{
public:
    explicit teeostream(size_t bufferSize = 1024, std::ostream* first = nullptr,
                        const std::string& prefix = std::string())
        : std::ostream(nullptr), buf_(bufferSize, first, prefix)
    {
        rdbuf(&buf_);
    }

    teestreambuf& buffer() { return buf_; }
    void addTarget(std::ostream* stream, const std::string& prefix = std::string())
    {
        buf_.addTarget(stream, prefix);
    }
    void setTargetPrefix(std::ostream* stream, const std::string& prefix)
    {
        buf_.setTargetPrefix(stream, prefix);
    }
    void removeTarget(std::ostream* stream) { buf_.removeTarget(stream); }

private:
    teestreambuf buf_;
};

} // namespace mn

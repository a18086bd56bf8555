// Keeps a stream's format flags (number base, alignment, ...), fill character and width as they
// were for the caller, whatever the printing in the guard's scope sets.
#pragma once

#include <ios>

namespace mn {

class StreamFormatGuard
{
public:
    explicit StreamFormatGuard(std::ios& stream)
        : stream_(stream), flags_(stream.flags()), fill_(stream.fill()), width_(stream.width())
    {
    }
    ~StreamFormatGuard()
    {
        stream_.flags(flags_);
        stream_.fill(fill_);
        stream_.width(width_);
    }
    StreamFormatGuard(const StreamFormatGuard&) = delete;
    StreamFormatGuard& operator=(const StreamFormatGuard&) = delete;

private:
    std::ios& stream_;
    std::ios_base::fmtflags flags_;
    char fill_;
    std::streamsize width_;
};

} // namespace mn

#include "framework/text/teestream.h"

namespace mn {

teestreambuf::teestreambuf(size_t bufferSize, std::ostream* first, const std::string& prefix)
    : buffer_(bufferSize, '\0')
{
    resetPut();
    if (first)
        addTarget(first, prefix);
}

void teestreambuf::resetPut()
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

void teestreambuf::addTarget(std::ostream* stream, const std::string& prefix)
{
    targets_.emplace_back(stream, prefix);
    updatePrefixes();
}

void teestreambuf::setTargetPrefix(std::ostream* stream, const std::string& prefix)
{
    for (auto& t : targets_)
        if (t.first == stream) {
            t.second = prefix;
            break;
        }
    updatePrefixes();
}

void teestreambuf::removeTarget(std::ostream* stream)
{
    for (auto it = targets_.begin(); it != targets_.end(); ++it)
        if (it->first == stream) {
            targets_.erase(it);
            break;
        }
    updatePrefixes();
}

void teestreambuf::updatePrefixes()
{
    hasPrefixes_ = false;
    for (const auto& t : targets_)
        if (!t.second.empty())
            hasPrefixes_ = true;
}

void teestreambuf::write(const char* bytes, size_t n, int_type c, bool flush)
{
    bool hasChar = !traits_type::eq_int_type(c, traits_type::eof());
    char ch = hasChar ? traits_type::to_char_type(c) : '\0';
    if (hasPrefixes_) {
        size_t start = 0;
        while (start < n) {
            size_t end = start;
            while (end < n && bytes[end] != '\n')
                ++end;
            if (end < n)
                ++end; // the piece keeps its line feed
            for (auto& t : targets_) {
                if (atLineStart_)
                    *t.first << t.second;
                t.first->write(bytes + start, static_cast<std::streamsize>(end - start));
            }
            atLineStart_ = bytes[end - 1] == '\n';
            start = end;
        }
        if (hasChar || flush) {
            for (auto& t : targets_) {
                if (hasChar) {
                    if (atLineStart_)
                        *t.first << t.second;
                    t.first->put(ch);
                }
                if (flush)
                    t.first->flush();
            }
        }
    } else {
        for (auto& t : targets_) {
            if (n > 0)
                t.first->write(bytes, static_cast<std::streamsize>(n));
            if (hasChar)
                t.first->put(ch);
            if (flush)
                t.first->flush();
        }
        if (n > 0)
            atLineStart_ = bytes[n - 1] == '\n';
    }
    if (hasChar)
        atLineStart_ = ch == '\n';
}

teestreambuf::int_type teestreambuf::overflow(int_type c)
{
    write(pbase(), static_cast<size_t>(pptr() - pbase()), c, false);
    resetPut();
    return c;
}

int teestreambuf::sync()
{
    write(pbase(), static_cast<size_t>(pptr() - pbase()), traits_type::eof(), true);
    resetPut();
    return 0;
}

} // namespace mn

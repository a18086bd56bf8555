// While one of these lives, every file the process writes stops at a size: a write past it fails
// with EFBIG ("File too large") instead of ending the process with SIGXFSZ.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(uint64_t bytes)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        actionKept_ = sigaction(SIGXFSZ, &ignore, &keptAction_) == 0;
        limitKept_ = getrlimit(RLIMIT_FSIZE, &keptLimit_) == 0;
        if (actionKept_ && limitKept_) {
            struct rlimit limit = keptLimit_;
            limit.rlim_cur = bytes;
            held_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit is in force.
    bool held() const { return held_; }
    // Files may grow again, and SIGXFSZ does what it did before.
    void lift()
    {
        if (limitKept_)
            setrlimit(RLIMIT_FSIZE, &keptLimit_);
        if (actionKept_)
            sigaction(SIGXFSZ, &keptAction_, nullptr);
        limitKept_ = actionKept_ = held_ = false;
    }

private:
    struct sigaction keptAction_ = {};
    struct rlimit keptLimit_ = {};
    bool actionKept_ = false;
    bool limitKept_ = false;
    bool held_ = false;
};

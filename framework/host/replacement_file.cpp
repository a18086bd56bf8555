#include "framework/host/replacement_file.h"

#include "framework/host/host_queries.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mn {
namespace host {

namespace {

// The permission bits a newly created file gets: 0666 less the process's file-creation mask,
// read without changing it.
mode_t newFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0)
            return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 0644;
}

} // namespace

ReplacementFile::~ReplacementFile() { discard(); }

int ReplacementFile::open(const std::string& target)
{
    discard();
    target_ = target;
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) != nullptr)
        target_ = resolved;
    struct stat st;
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // Renamed over, a device node or a pipe would be lost for every user of it. A pipe with
        // no reader is refused at once rather than waited on.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0 || ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
            error_ = lastErrorText();
            discard();
            return -1;
        }
        direct_ = true;
        return fd_;
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : newFileMode();
    const size_t slash = target_.rfind('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    std::string pattern = dir + "." + name + ".XXXXXX";
    fd_ = ::mkstemp(&pattern[0]);
    if (fd_ < 0) {
        error_ = lastErrorText();
        return -1;
    }
    temporary_ = pattern;
    if (::fchmod(fd_, mode) != 0) {
        error_ = lastErrorText();
        discard();
        return -1;
    }
    return fd_;
}

bool ReplacementFile::commit()
{
    if (direct_) {
        const bool closed = fd_ < 0 || ::close(fd_) == 0;
        if (!closed)
            error_ = lastErrorText();
        fd_ = -1;
        direct_ = false;
        return closed;
    }
    if (temporary_.empty())
        return false;
    // The data reaches the disk before the name does, so a crash leaves the old file or the new.
    int fd = fd_ >= 0 ? fd_ : ::open(temporary_.c_str(), O_RDONLY);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (!synced)
        error_ = lastErrorText();
    if (fd >= 0)
        ::close(fd);
    fd_ = -1;
    if (!synced || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        if (synced)
            error_ = lastErrorText();
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    temporary_.clear();
    return true;
}

void ReplacementFile::discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    direct_ = false;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace host
}  // namespace mn

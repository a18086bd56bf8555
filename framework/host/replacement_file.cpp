#include "framework/host/replacement_file.h"

#include "framework/host/host_queries.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

// The names of the temporary files being written, for a signal handler to remove: a slot is
// claimed (1), filled, then published (2); the handler unlinks only published names.
const int kSlots = 16;
struct Slot
{
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
Slot slots[kSlots];

int publish(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void withdraw(int slot)
{
    if (slot >= 0)
        slots[slot].state.store(0);
}

} // namespace

void ReplacementFile::removeUnfinished()
{
    for (Slot& slot : slots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
}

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
    slot_ = publish(temporary_);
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
        withdraw(slot_);
        slot_ = -1;
        temporary_.clear();
        return false;
    }
    withdraw(slot_);
    slot_ = -1;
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
    withdraw(slot_);
    slot_ = -1;
    temporary_.clear();
}

}  // namespace host
}  // namespace mn

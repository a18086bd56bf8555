#include "framework/host/replacement_file.h"

#include "framework/host/host_queries.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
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

// A temporary file is ".NAME" + kMarker + six characters of mkstemp's; its writer holds a lock
// on it for as long as it writes, so one without a holder is what a killed save left.
const char kMarker[] = ".saving-";

bool isTemporaryOf(const std::string& entry, const std::string& name)
{
    const std::string prefix = "." + name + kMarker;
    return entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0;
}

// Removes the temporary files of this target that no save is writing any more: same pattern,
// our own user's, a regular file, and no lock on it. Another program's files stay, and so does a
// save in progress.
void removeStaleTemporaries(const std::string& dir, const std::string& name, const std::string& keep)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return;
    while (dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (!isTemporaryOf(entry, name) || dir + entry == keep)
            continue;
        const std::string path = dir + entry;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(d);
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
    readOnly_ = false;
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
    // A file its user marked read-only is not replaced, whoever runs the program: a rename needs
    // no write permission on the file, and root writes any file.
    readOnly_ = exists && (st.st_mode & 0222) == 0;
    if (readOnly_) {
        error_ = "the file is read-only";
        return -1;
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : newFileMode();
    const size_t slash = target_.rfind('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    std::string pattern = dir + "." + name + kMarker + "XXXXXX";
    fd_ = ::mkstemp(&pattern[0]);
    if (fd_ < 0) {
        error_ = lastErrorText();
        return -1;
    }
    temporary_ = pattern;
    slot_ = publish(temporary_);
    // Held on a descriptor of its own, the lock outlasts a caller that closes the one it was given.
    // A file system without locks has none to hold: there no save removes another's file.
    lock_ = ::dup(fd_);
    if (lock_ >= 0)
        (void)::flock(lock_, LOCK_EX | LOCK_NB);
    if (::fchmod(fd_, mode) != 0) {
        error_ = lastErrorText();
        discard();
        return -1;
    }
    removeStaleTemporaries(dir, name, temporary_);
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
        releaseLock();
        return false;
    }
    withdraw(slot_);
    slot_ = -1;
    temporary_.clear();
    releaseLock();
    return true;
}

void ReplacementFile::releaseLock()
{
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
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
    releaseLock();
}

}  // namespace host
}  // namespace mn

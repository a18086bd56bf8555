#include "peripherals/virtio/legacy/p9/host_file.h"

#include "framework/host/mapped_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace virtio_v0 {

namespace {

[[noreturn]] void fail(int32_t code, const std::string& text)
{
    throw FileException(code, text);
}

[[noreturn]] void failErrno(const std::string& text)
{
    fail(errno, text);
}

int closeKeepingErrno(int fd)
{
    int saved = errno;
    int result = fd >= 0 ? ::close(fd) : 0;
    errno = saved;
    return result;
}

std::string procPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// One path component that the guest may name: no separator of either host and no NUL, which a
// C-string host call would cut the name at.
bool isPlainComponent(const std::string& name)
{
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

} // namespace

FileException::FileException(int32_t code_, const std::string& text)
    : code(code_), message(text + " (error " + std::to_string(static_cast<uint32_t>(code_)) + ")")
{
}

uint64_t hostSeconds(int64_t seconds)
{
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

std::string parentFolder(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos)
        return path.substr(0, slash);
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer))
        failErrno("Can't get current working directory path !");
    return buffer;
}

// An O_PATH descriptor that several Files name through: every File of one object (copies, fids
// walked to it again, by any path) shares one, and the Files found in a directory share the
// directory's as their parent. Closed with the last of them, so the share holds one host
// descriptor for each object its fids name, however many fids name it.
struct HeldDescriptor
{
    explicit HeldDescriptor(int fd_) : fd(fd_) {}
    ~HeldDescriptor();
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    const int fd;
    bool registered = false;  // found by its object in the registry below
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {

// The live descriptors by the object they name. While one lives it holds its object, so the
// object's device and inode numbers cannot pass to another object.
struct Registry
{
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<HeldDescriptor>> held;
};

Registry& registry()
{
    // Never destroyed: Files may outlive other statics at exit.
    static Registry* instance = new Registry;
    return *instance;
}

// The live descriptor of the object (device, inode) when there is one (fresh is then closed),
// else fresh, found by the object from now on.
std::shared_ptr<HeldDescriptor> shared(std::shared_ptr<HeldDescriptor> fresh, dev_t device, ino_t inode)
{
    if (fresh->registered)
        return fresh;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::weak_ptr<HeldDescriptor>& slot = r.held[{device, inode}];
    if (std::shared_ptr<HeldDescriptor> live = slot.lock())
        return live;
    fresh->registered = true;
    fresh->device = device;
    fresh->inode = inode;
    slot = fresh;
    return fresh;
}

// fd held from now on (null for -1); it is closed when it cannot be.
std::shared_ptr<HeldDescriptor> own(int fd)
{
    if (fd < 0)
        return nullptr;
    try {
        return std::make_shared<HeldDescriptor>(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

} // namespace

HeldDescriptor::~HeldDescriptor()
{
    if (registered) {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.held.find({device, inode});
        // Another descriptor of the object may have taken the place since this one's last user
        // let go.
        if (it != r.held.end() && it->second.expired())
            r.held.erase(it);
    }
    ::close(fd);
}

struct HostFileState
{
    int node = -1;       // O_PATH descriptor of the object
    int parent = -1;     // O_PATH descriptor of the directory it was found in, or -1
    std::shared_ptr<HeldDescriptor> nodeHeld;    // what holds node open
    std::shared_ptr<HeldDescriptor> parentHeld;  // what holds parent open
    std::string name;    // its name in parent, as last known
    int fd = -1;         // open file, or the descriptor under `dir`
    DIR* dir = nullptr;  // open directory listing
    uint64_t position = 0;
    bool exhausted = false;  // the listing was read past its last entry
    bool holding = false;    // entryName and the rest describe the entry at position
    bool writable = false;   // fd is open for writing
    std::string entryName;  // entry the listing stands on
    unsigned char entryType = DT_UNKNOWN;
    ino_t entryInode = 0;
    dev_t device = 0;
    ino_t inode = 0;

    ~HostFileState()
    {
        if (dir)
            ::closedir(dir);
        else if (fd >= 0)
            ::close(fd);
    }

    void holdNode(std::shared_ptr<HeldDescriptor> held)
    {
        nodeHeld = std::move(held);
        node = nodeHeld ? nodeHeld->fd : -1;
    }
    void holdParent(std::shared_ptr<HeldDescriptor> held)
    {
        parentHeld = std::move(held);
        parent = parentHeld ? parentHeld->fd : -1;
    }
};

File::File(std::string path_) : path(std::move(path_)), host(new HostFileState)
{
    std::string clean = path;
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    int node = ::open(clean.c_str(), O_PATH | O_CLOEXEC);
    if (node < 0)
        failErrno("Can't open file " + path + "!");
    initialize(own(node));
    // Remember where the object lives so it can be removed or moved; a path ending in a link, "."
    // or ".." gets its place from the object itself when one is needed.
    auto slash = clean.find_last_of('/');
    std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : clean.substr(0, slash);
    struct stat link;
    if (!name.empty() && name != "." && name != ".." &&
        ::fstatat(AT_FDCWD, clean.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(link.st_mode)) {
        host->holdParent(own(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
        host->name = name;
    }
}

File::File(const File& other) : path(other.path), host(new HostFileState)
{
    // The same descriptors: an O_PATH descriptor has no state of its own to keep apart.
    initialize(other.host->nodeHeld);
    if (other.host->parent >= 0) {
        host->holdParent(other.host->parentHeld);
        host->name = other.host->name;
    }
}

File::File(const std::shared_ptr<HeldDescriptor>& directory, const std::string& name, std::string path_)
    : path(std::move(path_)), host(new HostFileState)
{
    // A symbolic link is named as itself: the guest reads its target and resolves it in its own
    // view of the share.
    int node = ::openat(directory->fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (node < 0)
        failErrno("Can't open file " + path + "!");
    initialize(own(node));
    if (name != "." && name != "..") {
        host->holdParent(directory);
        host->name = name;
    }
}

File::~File()
{
    if (isOpen) {
        try {
            close();
        } catch (const FileException&) {
        }
    }
}

void File::initialize(std::shared_ptr<HeldDescriptor> node)
{
    host->holdNode(std::move(node));
    struct stat st;
    if (::fstat(host->node, &st) != 0)
        failErrno("Can't get information about file " + path + "!");
    host->holdNode(shared(host->nodeHeld, st.st_dev, st.st_ino));
    isDirectory = S_ISDIR(st.st_mode);
    isSymlink = S_ISLNK(st.st_mode);
    qidVersion = static_cast<uint32_t>(hostSeconds(st.st_mtim.tv_sec));
    qidPath = st.st_ino;
    host->device = st.st_dev;
    host->inode = st.st_ino;
}

bool File::sameObject(const File& other) const
{
    return host->device == other.host->device && host->inode == other.host->inode;
}

bool File::sameEntry(const File& other) const
{
    if (!sameObject(other) || host->parent < 0 || other.host->parent < 0 || host->name != other.host->name)
        return false;
    struct stat a, b;
    return ::fstat(host->parent, &a) == 0 && ::fstat(other.host->parent, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int File::reopen(int flags) const
{
    return ::open(procPath(host->node).c_str(), flags | O_CLOEXEC | O_NOCTTY);
}

namespace {

// The entry of directory `parent` that holds the object (device, inode), into name.
bool findEntry(int parent, dev_t device, ino_t inode, std::string& name)
{
    int listing = ::open(procPath(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        closeKeepingErrno(listing);
        return false;
    }
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        struct stat st;
        if (entry->d_ino != inode || !std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
            continue;
        if (::fstatat(parent, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device &&
            st.st_ino == inode) {
            name = entry->d_name;
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

// Makes parent/name name this object again: the name it was found under when that still holds
// it, else the entry of its directory that does (after a move on the host or through another
// File); a directory knows its present parent through "..". Sets errno and returns false when the
// object is gone (ENOENT) or has no parent, the file system's root (EBUSY).
bool File::anchor()
{
    struct stat st;
    if (host->parent >= 0 && ::fstatat(host->parent, host->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == host->device && st.st_ino == host->inode)
        return true;
    if (!isDirectory) {
        // Searched for only when the object has one name: of a file with hard links, any other
        // entry holding it is another name, not the one this File had.
        if (host->parent >= 0 && ::fstat(host->node, &st) == 0 && st.st_nlink == 1 &&
            findEntry(host->parent, host->device, host->inode, host->name))
            return true;
        errno = ENOENT;
        return false;
    }
    int parent = ::openat(host->node, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        errno = ENOENT;
        return false;
    }
    struct stat parentStat;
    if (::fstat(parent, &parentStat) != 0 || (parentStat.st_dev == host->device && parentStat.st_ino == host->inode)) {
        ::close(parent);
        errno = EBUSY;
        return false;
    }
    std::string name;
    if (!findEntry(parent, host->device, host->inode, name)) {
        ::close(parent);
        errno = ENOENT;
        return false;
    }
    host->holdParent(shared(own(parent), parentStat.st_dev, parentStat.st_ino));
    host->name = name;
    return true;
}

void File::followMove(const File& moved)
{
    if (&moved == this || !sameObject(moved) || moved.host->parent < 0)
        return;
    // A File whose own entry still holds the object names it by another (hard) link: that name
    // did not move.
    struct stat st;
    if (host->parent >= 0 && ::fstatat(host->parent, host->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == host->device && st.st_ino == host->inode)
        return;
    host->holdParent(moved.host->parentHeld);
    host->name = moved.host->name;
    path = moved.path;
}

void File::startListing()
{
    errno = 0;
    dirent* entry = ::readdir(host->dir);
    host->position = 0;
    host->exhausted = entry == nullptr;
    host->holding = entry != nullptr;
    if (entry) {
        host->entryName = entry->d_name;
        host->entryType = entry->d_type;
        host->entryInode = entry->d_ino;
    }
}

void File::open(bool read, bool write, bool append)
{
    if (isOpen)
        fail(EBUSY, "Already open!");
    if (isSymlink)
        fail(ELOOP, "Can't open a symbolic link!");
    if (isDirectory) {
        if (!read || write || append)
            fail(EACCES, "Directory must be open for read not write!");
        int fd = reopen(O_RDONLY | O_DIRECTORY);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            int code = errno;
            closeKeepingErrno(fd);
            fail(code, "Failed to find first file in " + path + "!");
        }
        host->fd = fd;
        host->dir = dir;
        startListing();
    } else {
        // O_APPEND only for a write-only append open: pwrite on an O_APPEND descriptor appends
        // too, which a read-write open must not. O_NONBLOCK keeps a FIFO from stalling the open.
        int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        if (!read && write && append)
            flags |= O_APPEND;
        int fd = reopen(flags | O_NONBLOCK);
        if (fd < 0)
            failErrno("Failed to open a file!");
        host->fd = fd;
        host->writable = write;
    }
    host->position = 0;
    isOpen = true;
}

void File::close()
{
    if (!isOpen)
        fail(EBADF, "Not open!");
    host->writable = false;
    if (host->dir) {
        ::closedir(host->dir);
        host->dir = nullptr;
        host->fd = -1;
        isOpen = false;
        return;
    }
    int result = ::close(host->fd);
    host->fd = -1;
    isOpen = false;
    if (result != 0 && errno != EINTR)
        failErrno("Failed to close a file!");
}

void File::flush()
{
    if (!isOpen)
        fail(EBADF, "Not open!");
    if (isDirectory)
        fail(EISDIR, "Can't flush a directory!");
    if (::fsync(host->fd) != 0)
        failErrno("Failed to flush a file!");
}

void File::sync(bool dataOnly)
{
    if (!isOpen)
        fail(EBADF, "Not open!");
    const int fd = host->dir ? ::dirfd(host->dir) : host->fd;
    if ((dataOnly ? ::fdatasync(fd) : ::fsync(fd)) != 0)
        failErrno("Failed to flush a file!");
}

uint32_t File::read(uint64_t offset, void* buffer, uint32_t length)
{
    if (!isOpen)
        fail(EBADF, "Not open!");
    if (isDirectory)
        fail(EISDIR, "Can't read from a directory!");
    if (offset > static_cast<uint64_t>(INT64_MAX))
        fail(EINVAL, "Failed to set file position!");
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(host->fd, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (done)
                break;
            failErrno("Failed to read a file!");
        }
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    host->position = offset + done;
    return done;
}

namespace {

// preadv/pwritev over any number of spans, resumed after partial transfers and EINTR; a single
// span goes through pread/pwrite, which the kernel serves without importing a vector.
template <class Call, class One>
uint64_t vectored(int fd, uint64_t offset, const iovec* spans, size_t count, Call many, One one, bool& failed)
{
    const auto call = [many, one](int fd, const iovec* spans, int count, off_t offset) {
        return count == 1 ? one(fd, spans[0].iov_base, spans[0].iov_len, offset) : many(fd, spans, count, offset);
    };
    failed = false;
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += spans[i].iov_len;
    uint64_t done = 0;
    if (count <= IOV_MAX) {
        // Most calls move everything at once: the spans are not copied.
        ssize_t got;
        do
            got = call(fd, spans, static_cast<int>(count), static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        if (got <= 0 || static_cast<uint64_t>(got) == total) {
            failed = got < 0;
            return got < 0 ? 0 : static_cast<uint64_t>(got);
        }
        done = static_cast<uint64_t>(got);
    }
    std::vector<iovec> rest(spans, spans + count);
    size_t first = 0;
    const auto advance = [&](uint64_t bytes) {
        while (bytes > 0 && first < rest.size()) {
            const uint64_t take = std::min<uint64_t>(bytes, rest[first].iov_len);
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + take;
            rest[first].iov_len -= take;
            bytes -= take;
            if (rest[first].iov_len == 0)
                ++first;
        }
    };
    advance(done);
    while (done < total) {
        while (rest[first].iov_len == 0)
            ++first;
        const int n = static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
        const ssize_t got = call(fd, rest.data() + first, n, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failed = done == 0;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<uint64_t>(got);
        advance(static_cast<uint64_t>(got));
    }
    return done;
}

} // namespace

uint64_t File::read(uint64_t offset, const iovec* spans, size_t count)
{
    if (!isOpen)
        fail(EBADF, "Not open!");
    if (isDirectory)
        fail(EISDIR, "Can't read from a directory!");
    if (offset > static_cast<uint64_t>(INT64_MAX))
        fail(EINVAL, "Failed to set file position!");
    bool failed;
    const uint64_t done = vectored(host->fd, offset, spans, count, ::preadv, ::pread, failed);
    if (failed)
        failErrno("Failed to read a file!");
    host->position = offset + done;
    return done;
}

uint64_t File::write(uint64_t offset, const iovec* spans, size_t count)
{
    if (!isOpen)
        fail(EBADF, "Not open!");
    if (isDirectory)
        fail(EISDIR, "Can't write to a directory!");
    if (offset > static_cast<uint64_t>(INT64_MAX))
        fail(EINVAL, "Failed to set file position!");
    bool failed;
    const uint64_t done = vectored(host->fd, offset, spans, count, ::pwritev, ::pwrite, failed);
    if (failed)
        failErrno("Failed to write a file!");
    host->position = offset + done;
    return done;
}

uint32_t File::write(uint64_t offset, const void* buffer, uint32_t length)
{
    if (!isOpen)
        fail(EBADF, "Not open!");
    if (isDirectory)
        fail(EISDIR, "Can't write to a directory!");
    if (offset > static_cast<uint64_t>(INT64_MAX))
        fail(EINVAL, "Failed to set file position!");
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(host->fd, static_cast<const char*>(buffer) + done, length - done,
                             static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (done)
                break;
            failErrno("Failed to write a file!");
        }
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    host->position = offset + done;
    return done;
}

uint64_t File::currentSize() const
{
    // A block device's size is what it holds (its status gives 0).
    uint64_t size = 0;
    if (const int e = mn::host::descriptorFileSize(isOpen && !isDirectory ? host->fd : host->node, size))
        fail(e, "Can't get attributes of file " + path + "!");
    return size;
}

void File::truncate(uint64_t size)
{
    if (isDirectory)
        fail(EISDIR, "Can't truncate a directory!");
    if (isSymlink)
        fail(ELOOP, "Can't truncate a symbolic link!");
    if (size > static_cast<uint64_t>(INT64_MAX))
        fail(EINVAL, "Failed to set file position!");
    // Through the file's own descriptor when it is open for writing: no other is needed.
    const bool own = isOpen && host->writable;
    int fd = own ? host->fd : reopen(O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        failErrno("Can't open file " + path + "!");
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        int code = errno;
        if (!own)
            ::close(fd);
        fail(code, "Failed to truncate a file!");
    }
    if (!own)
        ::close(fd);
}

void File::setMode(uint32_t)
{
    fail(EOPNOTSUPP, "File modes unsupported!");
}

void File::setTimes(const TimeChange& access, const TimeChange& modification)
{
    struct timespec times[2];
    const TimeChange* changes[2] = {&access, &modification};
    for (int i = 0; i < 2; ++i) {
        const TimeChange& c = *changes[i];
        if (!c.change) {
            times[i] = {0, UTIME_OMIT};
        } else if (c.now) {
            times[i] = {0, UTIME_NOW};
        } else {
            if (c.nanoseconds >= 1000000000u || c.seconds > static_cast<uint64_t>(INT64_MAX))
                fail(EINVAL, "Failed to set the times of " + path + "!");
            times[i].tv_sec = static_cast<time_t>(c.seconds);
            times[i].tv_nsec = static_cast<long>(c.nanoseconds);
        }
    }
    // A link's own times through its directory; anything else through its descriptor, which names
    // the object itself whatever its path has become.
    int result;
    if (isSymlink) {
        if (!anchor())
            fail(errno, "Failed to set the times of " + path + "!");
        result = ::utimensat(host->parent, host->name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else {
        result = ::utimensat(AT_FDCWD, procPath(host->node).c_str(), times, 0);
    }
    if (result != 0)
        failErrno("Failed to set the times of " + path + "!");
}

void File::setOwner(uint32_t user, uint32_t group)
{
    if (::fchownat(host->node, "", static_cast<uid_t>(user), static_cast<gid_t>(group), AT_EMPTY_PATH) != 0)
        failErrno("Failed to set the owner of " + path + "!");
}

std::string File::readLink() const
{
    if (!isSymlink)
        fail(EINVAL, "Not a symbolic link: " + path + "!");
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(host->node, "", buffer.data(), buffer.size());
        if (n < 0)
            failErrno("Failed to read the link " + path + "!");
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

FileSystemAttributes& File::getFileSystemAttributes(FileSystemAttributes& attributes) const
{
    struct statfs fs;
    if (::fstatfs(host->node, &fs) != 0)
        failErrno("Can't get information of folder " + parentFolder(path) + "!");
    attributes.type = static_cast<uint32_t>(fs.f_type);
    attributes.blockSize = static_cast<uint32_t>(fs.f_bsize);
    attributes.blocks = fs.f_blocks;
    attributes.freeBlocks = fs.f_bfree;
    attributes.availableBlocks = fs.f_bavail;
    attributes.files = fs.f_files;
    attributes.freeFiles = fs.f_ffree;
    int id[2];
    std::memcpy(id, &fs.f_fsid, sizeof id);
    attributes.id = static_cast<uint32_t>(id[0]) | static_cast<uint64_t>(static_cast<uint32_t>(id[1])) << 32;
    attributes.nameLength = static_cast<uint32_t>(fs.f_namelen);
    return attributes;
}

void File::remove()
{
    const char* text = isDirectory ? "Failed to remove a directory!" : "Failed to remove a file!";
    if (!anchor())
        fail(errno, text);
    if (::unlinkat(host->parent, host->name.c_str(), isDirectory ? AT_REMOVEDIR : 0) != 0)
        failErrno(text);
}

void File::rename(const File& directory, const std::string& newName)
{
    if (!isPlainComponent(newName))
        fail(ENOENT, "Failed to rename a file!");
    if (newName.empty() || newName == "." || newName == "..")
        fail(EINVAL, "Failed to rename a file!");
    if (!directory.isDirectory)
        fail(ENOTDIR, "Failed to rename a file!");
    if (!anchor())
        fail(errno, "Failed to rename a file!");
    if (::renameat(host->parent, host->name.c_str(), directory.host->node, newName.c_str()) != 0)
        failErrno("Failed to rename a file!");
    host->holdParent(directory.host->nodeHeld);
    host->name = newName;
    path = directory.path + "/" + newName;
}

std::unique_ptr<File> File::find(const std::string& name) const
{
    if (!isDirectory)
        fail(ENOTDIR, "Failed to find a file in a non-directory!");
    if (name.empty() || !isPlainComponent(name))
        fail(ENOENT, "Can't open file " + path + "/" + name + "!");
    return std::unique_ptr<File>(new File(host->nodeHeld, name, path + "/" + name));
}

std::unique_ptr<File> File::createFile(const std::string& name, uint32_t)
{
    if (!isDirectory)
        fail(ENOTDIR, "Failed to create a file in a non-directory!");
    if (!isPlainComponent(name))
        fail(ENOENT, "Failed to create a file!");
    if (name.empty() || name == "." || name == "..")
        fail(EINVAL, "Failed to create a file!");
    int fd = ::openat(host->node, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        failErrno("Failed to create a file!");
    ::close(fd);
    return std::unique_ptr<File>(new File(host->nodeHeld, name, path + "/" + name));
}

std::unique_ptr<File> File::createDirectory(const std::string& name, uint32_t)
{
    if (!isDirectory)
        fail(ENOTDIR, "Failed to create a directory in a non-directory!");
    if (!isPlainComponent(name))
        fail(ENOENT, "Failed to create a file!");
    if (name.empty() || name == "." || name == "..")
        fail(EINVAL, "Failed to create a file!");
    if (::mkdirat(host->node, name.c_str(), 0777) != 0)
        failErrno("Failed to create a file!");
    return std::unique_ptr<File>(new File(host->nodeHeld, name, path + "/" + name));
}

bool File::readDirectoryEntry(uint64_t offset, DirectoryEntry& entry)
{
    if (!isDirectory)
        fail(ENOTDIR, "Can't read directory entry from a file!");
    if (!isOpen)
        fail(EBADF, "Not open!");
    // Past the end there is nothing; the last entry itself is still held, for a guest that asks
    // for it again.
    if (host->exhausted && (offset > host->position || !host->holding))
        return false;
    if (host->position > offset) {
        ::rewinddir(host->dir);
        startListing();
        if (host->exhausted)
            return false;
    }
    while (host->position < offset) {
        errno = 0;
        dirent* next = ::readdir(host->dir);
        if (!next) {
            if (errno != 0)
                failErrno("Failed to find next file!");
            host->exhausted = true;
            return false;
        }
        host->entryName = next->d_name;
        host->entryType = next->d_type;
        host->entryInode = next->d_ino;
        host->position += 1;
    }
    entry.nextOffset = host->position + 1;
    entry.name = host->entryName;
    // Entries are described as they are, a symbolic link as a link: the walk never follows one.
    struct stat st;
    if (::fstatat(::dirfd(host->dir), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.isDirectory = S_ISDIR(st.st_mode);
        entry.isSymlink = S_ISLNK(st.st_mode);
        entry.qidVersion = static_cast<uint32_t>(hostSeconds(st.st_mtim.tv_sec));
        entry.qidPath = st.st_ino;
    } else {
        entry.isDirectory = host->entryType == DT_DIR;
        entry.isSymlink = host->entryType == DT_LNK;
        entry.qidVersion = 0;
        entry.qidPath = host->entryInode;
    }
    entry.isFile = !entry.isDirectory && !entry.isSymlink;
    return true;
}

FileAttributes& File::getAttributes(FileAttributes& attributes)
{
    attributes = FileAttributes();
    attributes.qidPath = qidPath;
    attributes.mode = 0500;
    struct stat st;
    int fd = isOpen && !isDirectory ? host->fd : host->node;
    if (::fstat(fd, &st) != 0)
        failErrno("Can't get attributes of file " + path + "!");
    if (st.st_mode & S_IWUSR)
        attributes.mode |= 0200;
    attributes.mode |= S_ISDIR(st.st_mode) ? 040000 : 0100000;
    if (S_ISLNK(st.st_mode))
        attributes.mode = 0120777;
    attributes.rdev = st.st_dev;
    attributes.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    attributes.atime = hostSeconds(st.st_atim.tv_sec);
    attributes.mtime = hostSeconds(st.st_mtim.tv_sec);
    struct statx sx;
    if (::statx(host->node, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        attributes.ctime = hostSeconds(sx.stx_btime.tv_sec);
    else
        attributes.ctime = hostSeconds(st.st_ctim.tv_sec);

    struct statvfs vfs;
    if (::fstatvfs(host->node, &vfs) != 0)
        failErrno("Can't get information of folder " + parentFolder(path) + "!");
    attributes.blockSize = static_cast<uint32_t>(vfs.f_frsize);
    uint64_t unit = attributes.blockSize ? attributes.blockSize : 512;
    uint64_t rounded = attributes.size + unit - 1;
    attributes.blocks = (rounded - rounded % unit) / 512;

    if (S_ISDIR(st.st_mode)) {
        // The host's own count ("." and every subdirectory's ".."), counted as the listing sees it;
        // the host's link count when no listing can be opened (no descriptor left).
        uint64_t count = 0;
        attributes.nlink = st.st_nlink;
        int listing = reopen(O_RDONLY | O_DIRECTORY);
        if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
            while (dirent* entry = ::readdir(dir)) {
                if (!std::strcmp(entry->d_name, ".."))
                    continue;
                bool directory = entry->d_type == DT_DIR;
                struct stat est;
                if (entry->d_type == DT_UNKNOWN)
                    directory = ::fstatat(::dirfd(dir), entry->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(est.st_mode);
                count += directory;
            }
            ::closedir(dir);
            attributes.nlink = count + 1;
        } else {
            closeKeepingErrno(listing);
        }
    } else {
        attributes.nlink = st.st_nlink;
    }
    return attributes;
}

} // namespace virtio_v0

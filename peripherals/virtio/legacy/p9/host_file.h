// Host files and directories as the 9P server and the block device see them. A File holds an
// O_PATH descriptor of the object it names, so it keeps naming that object when the object is
// renamed, and names inside a directory are resolved against the directory's descriptor without
// following symbolic links: no text path is trusted once a File exists. Failures throw
// FileException with a Linux error number, which the 9P server sends to the guest unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct iovec;

namespace virtio_v0 {

class FileException : public std::exception
{
public:
    FileException(int32_t code, const std::string& text);
    const char* what() const noexcept override { return message.c_str(); }

    int32_t code;
    std::string message;  // text + " (error " + code + ")"
};

struct FileAttributes
{
    uint64_t qidPath = 0;
    uint32_t mode = 0;
    uint64_t nlink = 0;
    uint64_t rdev = 0;
    uint64_t size = 0;
    uint64_t blockSize = 0;
    uint64_t blocks = 0;
    uint64_t atime = 0;
    uint64_t mtime = 0;
    uint64_t ctime = 0;
};

struct DirectoryEntry
{
    uint64_t nextOffset = 0;
    bool isDirectory = false;
    bool isSymlink = false;
    bool isFile = false;
    uint32_t qidVersion = 0;
    uint64_t qidPath = 0;
    std::string name;
};

// What statfs tells of the file system that holds a File.
struct FileSystemAttributes
{
    uint32_t type = 0;
    uint32_t blockSize = 0;
    uint64_t blocks = 0;
    uint64_t freeBlocks = 0;
    uint64_t availableBlocks = 0;
    uint64_t files = 0;
    uint64_t freeFiles = 0;
    uint64_t id = 0;
    uint32_t nameLength = 0;
};

struct HostFileState;
struct HeldDescriptor;

class File
{
public:
    // A path given by the user (a shared root, a disk image): the last component is followed
    // when it is a symbolic link. Throws code 2 "Can't open file <path>!" when it does not exist.
    explicit File(std::string path);
    // A fresh, closed File of the same object, its attributes read anew.
    File(const File& other);
    File& operator=(const File&) = delete;
    ~File();

    // A symbolic link cannot be opened (code 40): its target is the guest's to resolve.
    void open(bool read, bool write, bool append);
    void close();
    void flush();
    // fsync (fdatasync with dataOnly) of an open file or directory.
    void sync(bool dataOnly);
    uint32_t read(uint64_t offset, void* buffer, uint32_t length);
    uint32_t write(uint64_t offset, const void* buffer, uint32_t length);
    // The same into (or from) several buffers in one call each way: bytes moved, short only at
    // the end of the file (read) or after a failure once some bytes have moved.
    uint64_t read(uint64_t offset, const iovec* spans, size_t count);
    uint64_t write(uint64_t offset, const iovec* spans, size_t count);
    void truncate(uint64_t size);
    // The size of the open file as it is now (another program may have changed it).
    uint64_t currentSize() const;
    void setMode(uint32_t mode);
    // Each time is set when its flag is given: to the time given (seconds, nanoseconds), or to
    // now when that is asked; a symbolic link's own times, never its target's.
    struct TimeChange
    {
        bool change = false;
        bool now = false;
        uint64_t seconds = 0;
        uint64_t nanoseconds = 0;
    };
    void setTimes(const TimeChange& access, const TimeChange& modification);
    // The owner and group, each left as it is when -1 (a link's own, never its target's).
    void setOwner(uint32_t user, uint32_t group);
    // The target text of a symbolic link (code 22 for anything else).
    std::string readLink() const;
    FileSystemAttributes& getFileSystemAttributes(FileSystemAttributes& attributes) const;
    void remove();
    // Moves this object into directory under newName (replacing a file of that name); this
    // File then names it at its new place.
    void rename(const File& directory, const std::string& newName);
    // Names inside this directory: one component, never followed when it is a symbolic link (the
    // File then names the link itself). A name holding '/', a backslash or NUL is not found (code
    // 2); find accepts "." and "..", the others refuse them and "" as targets (code 22).
    std::unique_ptr<File> find(const std::string& name) const;
    std::unique_ptr<File> createFile(const std::string& name, uint32_t mode);
    std::unique_ptr<File> createDirectory(const std::string& name, uint32_t mode);
    bool readDirectoryEntry(uint64_t offset, DirectoryEntry& entry);
    FileAttributes& getAttributes(FileAttributes& attributes);

    // True when both name the same host object (device and inode).
    bool sameObject(const File& other) const;
    // True when both name the object by the same entry (the same name in the same directory):
    // two hard links of a file are the same object by two entries.
    bool sameEntry(const File& other) const;
    // After `moved`, a File of the same object, was renamed: name the object where it now is,
    // unless this File's own entry still holds it (another hard link of the file). (A moved
    // directory is found through its "..", but a file only in its own directory, and only while
    // it has a single name.)
    void followMove(const File& moved);

    std::string path;
    bool isDirectory = false;
    bool isSymlink = false;
    uint64_t qidPath = 0;
    uint32_t qidVersion = 0;
    bool isOpen = false;

private:
    File(const std::shared_ptr<HeldDescriptor>& directory, const std::string& name, std::string path);
    void initialize(std::shared_ptr<HeldDescriptor> node);
    int reopen(int flags) const;
    bool anchor();
    void startListing();

    std::unique_ptr<HostFileState> host;
};

// Seconds since 1970 of a host time; times before 1970 are 0.
uint64_t hostSeconds(int64_t seconds);

// The text before the last '/' of path (empty when that is its first character), or the current
// working directory when path holds none.
std::string parentFolder(const std::string& path);

} // namespace virtio_v0

#include "framework/host/mapped_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mn {
namespace host {

uint64_t mappingGranularity() {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

int fileSize(const char* path, uint64_t& size) {
    struct stat st;
    if (::stat(path, &st) != 0) return errno;
    size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int openFile(const char* path, bool writable, int& fd) {
    fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return fd < 0 ? errno : 0;
}

int duplicateDescriptor(int fd, int& copy) {
    copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? errno : 0;
}

int closeDescriptor(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int mapFileView(int fd, uint64_t offset, size_t length, bool writable, void*& address) {
    void* p = ::mmap(nullptr, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd,
                     static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        address = nullptr;
        return errno;
    }
    address = p;
    return 0;
}

int unmapFileView(void* address, size_t length) { return ::munmap(address, length) == 0 ? 0 : errno; }

}  // namespace host
}  // namespace mn

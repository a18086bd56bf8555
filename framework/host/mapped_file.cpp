#include "framework/host/mapped_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace mn {
namespace host {

uint64_t mappingGranularity() {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

namespace {

// What the block device open as fd holds: its status gives 0.
int blockDeviceSize(int fd, uint64_t& size) {
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return errno;
    size = bytes;
    return 0;
}

}  // namespace

int fileSize(const char* path, uint64_t& size) {
    struct stat st;
    if (::stat(path, &st) != 0) return errno;
    if (S_ISBLK(st.st_mode)) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        const int err = blockDeviceSize(fd, size);
        ::close(fd);
        return err;
    }
    size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int descriptorFileSize(int fd, uint64_t& size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISBLK(st.st_mode)) return blockDeviceSize(fd, size);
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

int availableSpace(int fd, uint64_t& bytes) {
    struct statvfs st;
    if (::fstatvfs(fd, &st) != 0) return errno;
    bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return 0;
}

namespace {

// The watched views, read by the signal handler without a lock: a slot is published by its
// begin, written last, and withdrawn by clearing begin first.
struct WatchedView {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<std::atomic<bool>*> lost{nullptr};
    std::atomic<bool> writable{false};
};
constexpr size_t kWatchedViews = 256;
WatchedView watched[kWatchedViews];
uintptr_t pageSize = 4096;
struct sigaction previousBusHandler;

void onBusError(int number, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (WatchedView& view : watched) {
        const uintptr_t begin = view.begin.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= view.end.load(std::memory_order_relaxed)) continue;
        void* page = reinterpret_cast<void*>(at & ~(pageSize - 1));
        const int protection = PROT_READ | (view.writable.load(std::memory_order_relaxed) ? PROT_WRITE : 0);
        if (::mmap(page, pageSize, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            if (std::atomic<bool>* lost = view.lost.load(std::memory_order_relaxed)) lost->store(true);
            errno = savedErrno;
            return;
        }
        break;
    }
    errno = savedErrno;
    // Not a view of ours: what would have happened without this handler.
    if (previousBusHandler.sa_flags & SA_SIGINFO) {
        if (previousBusHandler.sa_sigaction != nullptr) {
            previousBusHandler.sa_sigaction(number, info, context);
            return;
        }
    } else if (previousBusHandler.sa_handler != SIG_DFL && previousBusHandler.sa_handler != SIG_IGN) {
        previousBusHandler.sa_handler(number);
        return;
    }
    // The default action, when the faulting access runs again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

std::mutex& watchLock() {
    static std::mutex lock;
    return lock;
}

void installBusHandler() {
    pageSize = static_cast<uintptr_t>(mappingGranularity());
    struct sigaction action {};
    action.sa_sigaction = &onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousBusHandler);
}

}  // namespace

bool watchFileView(void* address, size_t length, bool writable, std::atomic<bool>* lost) {
    static std::once_flag installed;
    std::call_once(installed, installBusHandler);
    std::lock_guard<std::mutex> hold(watchLock());
    const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
    for (WatchedView& view : watched) {
        uintptr_t expected = 0;
        if (view.begin.load(std::memory_order_relaxed) != 0) continue;
        view.end.store(begin + length, std::memory_order_relaxed);
        view.lost.store(lost, std::memory_order_relaxed);
        view.writable.store(writable, std::memory_order_relaxed);
        if (view.begin.compare_exchange_strong(expected, begin, std::memory_order_release)) return true;
    }
    return false;
}

void unwatchFileView(void* address) {
    std::lock_guard<std::mutex> hold(watchLock());
    const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
    for (WatchedView& view : watched) {
        uintptr_t expected = begin;
        if (view.begin.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
    }
}

}  // namespace host
}  // namespace mn

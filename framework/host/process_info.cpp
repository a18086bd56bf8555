#include "framework/host/process_info.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

namespace mn {

uint64_t getProcessId() { return static_cast<uint64_t>(::getpid()); }

bool isTerminal(FILE* stream) {
    if (stream == nullptr)
        return false;
    int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
}

bool isTerminal(const std::ostream& stream) {
    const std::streambuf* buf = stream.rdbuf();
    if (buf != nullptr && buf == std::cout.rdbuf())
        return ::isatty(STDOUT_FILENO) == 1;
    if (buf != nullptr && (buf == std::cerr.rdbuf() || buf == std::clog.rdbuf()))
        return ::isatty(STDERR_FILENO) == 1;
    return false;
}

void sleepMicroseconds(uint64_t microseconds) {
    uint64_t ms = microseconds / 1000 + (microseconds % 1000 != 0 ? 1 : 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t residentMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

namespace host {

bool rawGetEnvironment(const char* name, std::string& value) {
    const char* v = ::getenv(name);
    if (v == nullptr)
        return false;
    value = v;
    return true;
}

void rawSetEnvironment(const char* name, const char* value) { ::setenv(name, value, 1); }

void rawUnsetEnvironment(const char* name) { ::unsetenv(name); }

bool isReadableMemory(const void* address, size_t length) {
    if (address == nullptr)
        return false;
    // Reading our own memory through the kernel reports EFAULT instead of raising SIGSEGV.
    char scratch[256];
    const char* p = static_cast<const char*>(address);
    while (length > 0) {
        size_t n = length < sizeof scratch ? length : sizeof scratch;
        struct iovec local = {scratch, n};
        struct iovec remote = {const_cast<char*>(p), n};
        ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
        if (got < 0 && errno != EFAULT) {
            // Some sandboxes refuse the call; a pipe write reports EFAULT the same way.
            int fds[2];
            if (::pipe(fds) != 0)
                return false;
            got = ::write(fds[1], p, n);
            ::close(fds[0]);
            ::close(fds[1]);
        }
        if (got != static_cast<ssize_t>(n))
            return false;
        p += n;
        length -= n;
    }
    return true;
}

} // namespace host
} // namespace mn

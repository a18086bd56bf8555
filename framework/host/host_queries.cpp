#include "framework/host/host_queries.h"

#include "framework/text/string_utils.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

namespace mn {

uint32_t getLastError() { return static_cast<uint32_t>(errno); }

std::string errorText(uint32_t code)
{
    char buf[256];
    // The GNU strerror_r may return a static text instead of filling buf.
    const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
    if (!text || !*text)
        return "Failed to translate error";
    return text;
}

std::string lastErrorText() { return errorText(getLastError()); }

size_t getPageSize()
{
    static const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return pageSize;
}

size_t roundUpToPage(size_t size)
{
    size_t page = getPageSize();
    return (size + page - 1) / page * page;
}

uint64_t getPhysicalMemorySize()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<uint64_t>(pages) * getPageSize() : 0;
}

unsigned getNumberOfProcessors()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::string hostUserName()
{
    struct passwd pw;
    struct passwd* result = nullptr;
    char buf[1024];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) != 0 || !result)
        return std::string();
    return pw.pw_name;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

uint64_t monotonicNanoseconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t secondsSinceEpoch() { return static_cast<int64_t>(std::time(nullptr)); }

} // namespace mn

/*
 * Turns C library and POSIX queries into plain return values, with failures reported as a fallback
 * such as zero, one or an empty string instead of an exception.
 */
#include "framework/host/host_queries.h"

#include "framework/text/string_utils.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

namespace mn {

// Read it straight after the failing call, since later library calls may change errno.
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
    // With 4096-byte pages, 1 and 4096 give 4096, 4097 gives 8192 and 0 stays 0. The sum must fit
    // in size_t.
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
    // A user without an entry gives a zero return with a null result, so both are tested. The name
    // points into buf and is copied on return.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) != 0 || !result)
        return std::string();
    return pw.pw_name;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a missing target counts as absent; a directory
    // counts as existing.
    return ::stat(path.c_str(), &st) == 0;
}

uint64_t monotonicNanoseconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t secondsSinceEpoch() { return static_cast<int64_t>(std::time(nullptr)); }

std::string hostNameProblem(const std::string& host)
{
    addrinfo hints{};
    // Limits the lookup to IPv4, so a host with only IPv6 addresses yields a reason. The call may
    // wait for the resolver.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    return r == 0 ? std::string() : std::string(::gai_strerror(r));
}

bool parsePortNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t& port)
{
    // Five digits at most keep stoul from overflowing, and the digit test refuses the signs and
    // spaces it would accept. "00080" gives 80; "-1" and "123456" are refused with port unchanged.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const uint32_t value = static_cast<uint32_t>(std::stoul(text));
    if (value < low || value > high)
        return false;
    port = value;
    return true;
}

} // namespace mn

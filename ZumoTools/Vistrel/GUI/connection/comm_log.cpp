/*
 * Info and Error drop a line whose level lies above the shared atomic one and pass the rest to
 * write, which formats the text and prints it whole under one lock.
 */
#include "ZumoTools/Vistrel/GUI/connection/comm_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace CommLog {

namespace {

std::atomic<int> g_level{0};

std::mutex& logLock()
{
    // Allocated once and kept for the life of the process, so a thread that still logs during
    // static destruction finds a live mutex.
    static std::mutex* m = new std::mutex();
    return *m;
}

void write(bool error, const char* format, va_list ap)
{
    // Saved first, since formatting, locking and printing may change errno.
    const int code = errno;
    char text[500];
    std::vsnprintf(text, sizeof text, format, ap);
    std::string line(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::lock_guard<std::mutex> lock(logLock());
    if (error) {
        std::fprintf(stderr, "client:ZumoComm: %s, errno = %d\n", line.c_str(), code);
        std::fflush(stderr);
    } else {
        std::fprintf(stdout, "client:ZumoComm: %s\n", line.c_str());
        std::fflush(stdout);
    }
}

} // namespace

int Level()
{
    return g_level.load();
}

void SetLevel(int level)
{
    g_level.store(level);
}

void ReadLevelFromEnvironment()
{
    const char* text = std::getenv("ZUMO_COMM_LOG");
    if (!text)
        return;
    // "2x" gives 2; "7" is out of range and changes nothing.
    const long level = std::strtol(text, nullptr, 10);
    if (level >= 0 && level <= 3)
        g_level.store(static_cast<int>(level));
}

void Info(int minLevel, const char* format, ...)
{
    if (Level() < minLevel)
        return;
    va_list ap;
    va_start(ap, format);
    write(false, format, ap);
    va_end(ap);
}

void Error(int minLevel, const char* format, ...)
{
    if (Level() < minLevel)
        return;
    va_list ap;
    va_start(ap, format);
    write(true, format, ap);
    va_end(ap);
}

} // namespace CommLog

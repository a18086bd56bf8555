// A lock its owner may take again, a named scoped holder of it, and an event object.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <string>

namespace mn {

class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    // Inverted sense: true when another thread owns it and it was not taken.
    bool tryLock();
    void unlock();

private:
    pthread_mutex_t* mutex_;
};

class MutexLocker
{
public:
    explicit MutexLocker(Mutex& mutex);
    // The name is for diagnostics only.
    MutexLocker(Mutex& mutex, std::string name);
    ~MutexLocker();
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

    void relock();
    const std::string& name() const { return name_; }

private:
    std::string name_;
    Mutex* mutex_;
};

class Event
{
public:
    // manualReset: stays signalled until reset; otherwise one successful wait releases it.
    Event(bool manualReset, bool initialState);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // 0 on success, else the host's error code.
    uint32_t set();
    uint32_t reset();
    // Releases the threads waiting now (one for an auto-reset event) and leaves it unsignalled.
    uint32_t pulse();
    // Inverted sense: false when signalled, true when the wait failed.
    bool wait();
    // false when signalled within the time, true on time-out or failure.
    bool waitFor(uint32_t milliseconds);
    void close();

private:
    bool waitUntil(const struct timespec* deadline);

    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    bool manualReset_;
    bool signalled_;
    bool closed_ = false;
    uint64_t pulses_ = 0;
    uint32_t waiters_ = 0;
    uint32_t pulseReleases_ = 0;
};

// Names the given thread, or the current one when thread is null; the host keeps the first
// 15 characters.
void setThreadName(const pthread_t* thread, const std::string& name);

} // namespace mn

#include "framework/host/mutex.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace mn {

Mutex::Mutex() : mutex_(new pthread_mutex_t)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(mutex_);
    delete mutex_;
}

void Mutex::lock() { pthread_mutex_lock(mutex_); }

bool Mutex::tryLock() { return pthread_mutex_trylock(mutex_) != 0; }

void Mutex::unlock() { pthread_mutex_unlock(mutex_); }

MutexLocker::MutexLocker(Mutex& mutex) : mutex_(&mutex) { mutex_->lock(); }

MutexLocker::MutexLocker(Mutex& mutex, std::string name) : name_(std::move(name)), mutex_(&mutex)
{
    mutex_->lock();
}

MutexLocker::~MutexLocker() { mutex_->unlock(); }

void MutexLocker::relock() { mutex_->lock(); }

Event::Event(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState)
{
    pthread_mutex_init(&mutex_, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
}

Event::~Event()
{
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}

uint32_t Event::set()
{
    pthread_mutex_lock(&mutex_);
    uint32_t rc = closed_ ? EBADF : 0;
    if (!closed_) {
        signalled_ = true;
        pthread_cond_broadcast(&cond_);
    }
    pthread_mutex_unlock(&mutex_);
    return rc;
}

uint32_t Event::reset()
{
    pthread_mutex_lock(&mutex_);
    uint32_t rc = closed_ ? EBADF : 0;
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
    return rc;
}

uint32_t Event::pulse()
{
    pthread_mutex_lock(&mutex_);
    uint32_t rc = closed_ ? EBADF : 0;
    if (!closed_ && waiters_ > 0) {
        // A pulse is a generation change that only the threads waiting now can see.
        ++pulses_;
        pulseReleases_ = manualReset_ ? waiters_ : 1;
        pthread_cond_broadcast(&cond_);
    }
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
    return rc;
}

bool Event::waitUntil(const struct timespec* deadline)
{
    pthread_mutex_lock(&mutex_);
    if (closed_) {
        pthread_mutex_unlock(&mutex_);
        return true;
    }
    uint64_t generation = pulses_;
    ++waiters_;
    bool failed = false;
    for (;;) {
        if (signalled_) {
            if (!manualReset_)
                signalled_ = false;
            break;
        }
        if (pulses_ != generation && pulseReleases_ > 0) {
            --pulseReleases_;
            break;
        }
        if (closed_) {
            failed = true;
            break;
        }
        int rc = deadline ? pthread_cond_timedwait(&cond_, &mutex_, deadline)
                          : pthread_cond_wait(&cond_, &mutex_);
        if (rc == ETIMEDOUT) {
            // A signal that raced with the time-out still counts.
            if (signalled_) {
                if (!manualReset_)
                    signalled_ = false;
            } else {
                failed = true;
            }
            break;
        }
    }
    --waiters_;
    pthread_mutex_unlock(&mutex_);
    return failed;
}

bool Event::wait() { return waitUntil(nullptr); }

bool Event::waitFor(uint32_t milliseconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return waitUntil(&deadline);
}

void Event::close()
{
    pthread_mutex_lock(&mutex_);
    closed_ = true;
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
}

void setThreadName(const pthread_t* thread, const std::string& name)
{
    std::string cut = name.substr(0, 15);
    pthread_setname_np(thread ? *thread : pthread_self(), cut.c_str());
}

} // namespace mn

#include "gen/simcontrol/interrupt_signals.h"

#include "framework/host/replacement_file.h"
#include "framework/registry/run_end_request.h"
#include "outside/hobframework/hob.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace hob_main {

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> first{0};
int wakeFds[2] = {-1, -1};

// Who sent the first signal, and when (monotonic nanoseconds; 0 until the first handler has
// recorded them). timeout(1) sends its signal to the program and then to its own process group:
// one request that arrives twice, microseconds apart.
std::atomic<pid_t> firstSender{0};
std::atomic<long long> firstAt{0};
constexpr long long kRepeatNanoseconds = 1000000000LL;

long long monotonicNow()
{
    timespec now;
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A repeat of the first signal by the program that sent it, within a second.
bool sameRequest(const siginfo_t* info, int signo)
{
    if (signo != first.load())
        return false;
    const long long at = firstAt.load();
    // The first handler, on another thread, is still recording its sender: a burst.
    if (at == 0)
        return true;
    if (info == nullptr || info->si_code != SI_USER || info->si_pid == 0 || info->si_pid != firstSender.load())
        return false;
    const long long elapsed = monotonicNow() - at;
    return elapsed >= 0 && elapsed < kRepeatNanoseconds;
}

// The watcher thread, stopped at the latest when the process exits: a library that ends the
// process itself (the display library when its server goes away) calls exit() while the owner of
// the handlers is still alive, and a thread left joinable then would abort the exit.
struct Watcher
{
    std::thread thread;
    void stop()
    {
        if (!thread.joinable())
            return;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            return;
        }
        const char stop = 0;
        (void)!::write(wakeFds[1], &stop, 1);
        thread.join();
    }
    ~Watcher() { stop(); }
} watcher;

// Only async-signal-safe calls: the first signal is passed to the watcher through the pipe. A
// second one ends the process at once, unless the program that sent the first sent it again
// within a second: that is still the first request.
extern "C" void onSignal(int signo, siginfo_t* info, void*)
{
    const int saved = errno;
    int expected = 0;
    if (!first.compare_exchange_strong(expected, signo)) {
        if (sameRequest(info, signo)) {
            errno = saved;
            return;
        }
        // Files being saved (a flash image) are left as they were, without a half-written
        // temporary file beside them.
        mn::host::ReplacementFile::removeUnfinished();
        std::signal(signo, SIG_DFL);
        std::raise(signo);
        return;
    }
    firstSender.store(info != nullptr && info->si_code == SI_USER ? info->si_pid : 0);
    const long long now = monotonicNow();
    firstAt.store(now != 0 ? now : 1);
    const char b = static_cast<char>(signo);
    (void)!::write(wakeFds[1], &b, 1);
    errno = saved;
}

void watch()
{
    for (;;) {
        char b = 0;
        const ssize_t n = ::read(wakeFds[0], &b, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || b == 0)
            return;
        std::fprintf(stderr, "\n%s: ending the simulation (a second signal ends it at once)\n",
                     strsignal(static_cast<int>(b)));
        std::fflush(stderr);
        // Work that holds the simulation thread (a load at reset) sees this and stops.
        mn::requestRunEnd();
        hob::hob_end_simulation();
    }
}

} // namespace

interrupt_signals::interrupt_signals()
{
    if (::pipe2(wakeFds, O_CLOEXEC) != 0)
        return;
    watcher.thread = std::thread(watch);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
    // A reader of our output that has gone (a debugger that started us and ended) must not end the
    // run without its normal end: writes to it fail instead. Left so after the run, for its end.
    std::signal(SIGPIPE, SIG_IGN);
}

interrupt_signals::~interrupt_signals()
{
    for (int s : kSignals)
        std::signal(s, SIG_DFL);
    watcher.stop();
    for (int& fd : wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int interrupt_signals::received() { return first.load(); }

} // namespace hob_main

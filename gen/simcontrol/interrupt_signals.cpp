#include "gen/simcontrol/interrupt_signals.h"

#include "outside/hobframework/hob.h"

#include <fcntl.h>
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

// Only async-signal-safe calls: the first signal is passed to the watcher through the pipe.
extern "C" void onSignal(int signo)
{
    int expected = 0;
    if (!first.compare_exchange_strong(expected, signo)) {
        std::signal(signo, SIG_DFL);
        std::raise(signo);
        return;
    }
    const char b = static_cast<char>(signo);
    const int saved = errno;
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
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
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

/*
 * Formats printf-style messages into SystemC reports and handles the reports SystemC hands back. A
 * message goes from a severity method through format_and_report to SystemC, which calls the
 * installed handler: report_handler directly, or async_report_handler when the environment asks
 * for a report thread. The asynchronous one queues a copy for that thread to log and display, and
 * carries out the remaining actions on the reporting thread. Both paths end in report_handler,
 * which writes the log under its own mutex and leaves the rest to SystemC's default handler.
 */
#include "gen/simcontrol/hob_report_handler.h"

#include "framework/host/environment.h"
#include "framework/host/mutex.h"

#include <systemc>

#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hob {

namespace {

using sc_core::sc_actions;
using sc_core::sc_report;
using sc_core::sc_report_handler;

// One report on its way to the report thread; a null report is the stop sentinel.
struct report_t
{
    std::unique_ptr<sc_report> report;
    sc_actions actions = 0;
    // Position in queue order, counted from 1.
    uint64_t seq = 0;
};

// Bounded queue with one consumer thread, "KY ActiveObject". The thread ends only on the
// destructor's sentinel, after displaying everything queued before it; reporters that find
// it gone display synchronously, so nothing is lost and nobody blocks on a dead queue.
class TxActiveObject
{
public:
    // A capacity of 0 would leave reporters waiting for room forever, so it becomes 1.
    explicit TxActiveObject(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity)
    {
        thread_ = std::thread([this] { run(); });
    }

    ~TxActiveObject()
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The sentinel waits for room like any other entry. No check of stopped_ is needed,
            // since only this sentinel sets it.
            notFull_.wait(lock, [this] { return queue_.size() < capacity_; });
            report_t sentinel;
            sentinel.actions = sc_core::SC_STOP;
            sentinel.seq = ++queued_;
            queue_.push_back(std::move(sentinel));
        }
        notEmpty_.notify_one();
        thread_.join();
    }

    // Returns false when the thread has gone; the caller then displays the report itself.
    bool post(const sc_report& rep, sc_actions actions, uint64_t* seq)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_)
            return false;
        // A full queue holds the reporter back: with capacity 2 and two entries waiting, a third
        // post sleeps until run() takes one out.
        notFull_.wait(lock, [this] { return queue_.size() < capacity_ || stopped_; });
        if (stopped_)
            return false;
        report_t entry;
        // The entry owns a copy because the caller's report may be gone by the time the thread
        // displays it.
        entry.report.reset(new sc_report(rep));
        entry.actions = actions;
        // Numbered under the same lock as the push, so numbers rise in queue order; waitDisplayed
        // relies on that.
        entry.seq = *seq = ++queued_;
        queue_.push_back(std::move(entry));
        lock.unlock();
        notEmpty_.notify_one();
        return true;
    }

    // Blocks until the entry with this sequence number has been displayed.
    void waitDisplayed(uint64_t seq)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // One consumer works in order, so displayed_ at 7 means that 1 to 6 are done too. stopped_
        // also ends the wait.
        displayedCv_.wait(lock, [&] { return displayed_ >= seq || stopped_; });
    }

    // Lets a report made while displaying another bypass the queue; posting it to a full queue
    // would make the thread wait for itself.
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run()
    {
        mn::setThreadName(nullptr, "KY ActiveObject");
        for (;;) {
            report_t entry;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                notEmpty_.wait(lock, [this] { return !queue_.empty(); });
                // Taken out under the lock but displayed outside it, so slow output does not keep
                // reporters from queuing.
                entry = std::move(queue_.front());
                queue_.pop_front();
            }
            notFull_.notify_one();
            if (!entry.report) {
                std::lock_guard<std::mutex> lock(mutex_);
                stopped_ = true;
                displayed_ = entry.seq;
                notFull_.notify_all();
                displayedCv_.notify_all();
                return;
            }
            try {
                // Only log and display happen here. An exception thrown for SC_THROW would end in
                // the catch below and never reach the code that reported.
                report_handler(*entry.report,
                                                   entry.actions & (sc_core::SC_LOG | sc_core::SC_DISPLAY));
            } catch (...) {
                // Display and log do not throw; if they ever do, the thread keeps serving.
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Advanced even after an exception, or waitDisplayed would hang on that entry.
                displayed_ = entry.seq;
            }
            displayedCv_.notify_all();
        }
    }

    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable notEmpty_, notFull_, displayedCv_;
    std::deque<report_t> queue_;
    // Last number given out and last number finished, both guarded by mutex_.
    uint64_t queued_ = 0, displayed_ = 0;
    bool stopped_ = false;
    std::thread thread_;
};

// Null means that reports are handled synchronously.
TxActiveObject* g_active = nullptr;
hob_report_handler* g_instance = nullptr;

// Splits the actions between two threads: for SC_LOG | SC_DISPLAY | SC_THROW, the report thread
// logs and displays while the throw happens here, in the caller's context.
void async_report_handler(const sc_report& rep, const sc_actions& actions)
{
    TxActiveObject* active = g_active;
    uint64_t seq = 0;
    if (!active || active->onThread() || !active->post(rep, actions, &seq)) {
        report_handler(rep, actions);
        return;
    }
    sc_actions remaining = actions & ~(sc_core::SC_LOG | sc_core::SC_DISPLAY);
    if (!remaining)
        return;
    // Show the reason before the process goes down.
    if (remaining & (sc_core::SC_ABORT | sc_core::SC_INTERRUPT))
        active->waitDisplayed(seq);
    report_handler(rep, remaining);
}

// Text that is not a number reads as 0, the same value as for an unset variable, so callers need
// the exists flag to tell them apart.
int envInt(const char* name, bool* exists)
{
    std::string v;
    *exists = mn::readEnvironmentVariable(name, v);
    return *exists ? std::atoi(v.c_str()) : 0;
}

const char kDeprecationHint[] =
    "You can turn off warnings about\n"
    "             Keltra deprecated features by placing this method call\n"
    "             as the first statement in your sc_main() function:\n"
    "\n"
    "  sc_core::sc_report_handler::set_actions(hob::HOB_ID_KY_DEPRECATION, sc_core::SC_DO_NOTHING);\n"
    "\n"
    "             Alternatively, you can set the following environment variable:\n"
    "\n"
    "  export KY_HOB_DEPRECATION_WARNINGS=0\n";

// set_actions returns the previous actions, so they are read by overwriting them and putting them
// back at once.
bool deprecation_silenced()
{
    sc_actions a = sc_report_handler::set_actions(HOB_ID_KY_DEPRECATION, sc_core::SC_UNSPECIFIED);
    sc_report_handler::set_actions(HOB_ID_KY_DEPRECATION, a);
    return a == sc_core::SC_DO_NOTHING;
}

} // namespace

void format_and_report(int severity, const char* id, const char* file, int line, const char* fmt, va_list ap)
{
    char small[1024];
    std::unique_ptr<char[]> large;
    const char* msg = small;
    small[0] = 0;
    if (fmt && *fmt) {
        va_list copy;
        // Each vsnprintf uses up its argument list, so both passes work on a copy of ap.
        va_copy(copy, ap);
        std::vsnprintf(small, sizeof small, fmt, copy);
        va_end(copy);
        small[sizeof small - 1] = 0;
        // A length of 1023 means the text was cut or just fits; both cases are formatted again.
        // The large buffer cuts at 1114111 characters.
        if (std::strlen(small) == sizeof small - 1) {
            const size_t size = 0x110000;
            large.reset(new char[size]);
            va_copy(copy, ap);
            std::vsnprintf(large.get(), size, fmt, copy);
            va_end(copy);
            large[size - 1] = 0;
            msg = large.get();
        }
    }
    sc_report_handler::report(static_cast<sc_core::sc_severity>(severity), id ? id : "", msg,
                              file ? file : "(unknown)", line);
}

hob_report_handler* hob_report_handler::instance()
{
    // Destroyed at normal process exit, which is when queued reports are drained and the
    // deprecation hint is printed.
    static hob_report_handler handler;
    return &handler;
}

bool hob_report_handler::async_mode()
{
    return g_active != nullptr;
}

hob_report_handler::hob_report_handler()
{
    bool exists = false;
    int dep = envInt("KY_HOB_DEPRECATION_WARNINGS", &exists);
    // Zero, negative numbers and non-numeric text all silence the warnings; an unset variable
    // leaves them on.
    if (exists && dep <= 0)
        sc_report_handler::set_actions(HOB_ID_KY_DEPRECATION, sc_core::SC_DO_NOTHING);
    int level = envInt("KY_HOB_VERBOSITY_LEVEL", &exists);
    if (exists)
        sc_report_handler::set_verbosity_level(level);
    if (mn::isEnvironmentVariableSet("KY_HOB_ENABLE_ASYNC_REPORT")) {
        int capacity = envInt("KY_HOB_ASYNC_REPORT_MAX_SIZE", &exists);
        if (!exists)
            capacity = 4096;
        // Unset gives 4096 entries; 0, a negative number or non-numeric text gives 1.
        g_active = new TxActiveObject(capacity < 1 ? 1 : static_cast<size_t>(capacity));
        sc_report_handler::set_handler(async_report_handler);
    }
    g_instance = this;
}

hob_report_handler::~hob_report_handler()
{
    g_instance = nullptr;
    // New reports are turned to the synchronous path before the queue is drained. The delete
    // returns once the thread has displayed what was queued, so the hint below comes after it.
    sc_report_handler::set_handler(report_handler);
    TxActiveObject* active = g_active;
    g_active = nullptr;
    delete active;
    // Someone who silenced the warnings needs no hint on how to silence them.
    if (sc_report_handler::get_count(HOB_ID_KY_DEPRECATION) > 0 && !deprecation_silenced())
        sc_report_handler::report(sc_core::SC_INFO, HOB_ID_KY_DEPRECATION, kDeprecationHint,
                                  "gen/hob_report_handler", 171);
}

int hob_report_handler::set_verbosity(int level)
{
    return sc_report_handler::set_verbosity_level(level);
}

int hob_report_handler::get_verbosity()
{
    return sc_report_handler::get_verbosity_level();
}

void hob_report_handler::info(const char* id, const char* file, int line, const char* fmt, ...)
{
    // Checked before formatting, so a filtered message costs little. A level of 200 lets it
    // through, 199 does not.
    if (get_verbosity() < 200)
        return;
    va_list ap;
    va_start(ap, fmt);
    format_and_report(sc_core::SC_INFO, id, file, line, fmt, ap);
    va_end(ap);
}

// Passes when the current level is at least the given verbosity: 500 is dropped at level 200 and
// shown at 500.
void hob_report_handler::info_at(int verbosity, const char* id, const char* file, int line, const char* fmt, ...)
{
    if (get_verbosity() < verbosity)
        return;
    va_list ap;
    va_start(ap, fmt);
    format_and_report(sc_core::SC_INFO, id, file, line, fmt, ap);
    va_end(ap);
}

void hob_report_handler::warning(const char* id, const char* file, int line, const char* fmt, ...)
{
    // The program forces display of every report; silenced deprecation warnings stay silent.
    if (id && std::strcmp(id, HOB_ID_KY_DEPRECATION) == 0 && deprecation_silenced())
        return;
    va_list ap;
    va_start(ap, fmt);
    format_and_report(sc_core::SC_WARNING, id, file, line, fmt, ap);
    va_end(ap);
}

// Not filtered by verbosity. With SystemC's default actions an error is thrown as an exception, so
// the call may not return.
void hob_report_handler::error(const char* id, const char* file, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    format_and_report(sc_core::SC_ERROR, id, file, line, fmt, ap);
    va_end(ap);
}

// SystemC's default actions for this severity include an abort, for which async_report_handler
// first waits until the message is displayed.
void hob_report_handler::fatal(const char* id, const char* file, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    format_and_report(sc_core::SC_FATAL, id, file, line, fmt, ap);
    va_end(ap);
}


namespace {

// The mutex guards all the other fields. An empty path leaves logging to SystemC; file stays null
// until the first logged report.
struct ReportLog
{
    std::mutex mutex;
    std::string path;
    std::string program;
    std::FILE* file = nullptr;
};

ReportLog& reportLog()
{
    static ReportLog* log = new ReportLog;  // reports may come while static objects go
    return *log;
}

// Called with the log mutex held. _Exit runs no static destructors, whose reports could try to
// take that mutex again; it need not flush stdio, hence the explicit flushes.
[[noreturn]] void logLost(const ReportLog& log, int error)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: cannot write the log file '%s': %s\n", log.program.c_str(), log.path.c_str(),
                 std::strerror(error));
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

// Belongs before the first logged report: the file is opened once, and a later path does not
// reopen it.
void set_report_log(const std::string& path, const std::string& program)
{
    ReportLog& log = reportLog();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.path = path;
        log.program = program;
    }
    sc_report_handler::set_handler(report_handler);
}

void report_handler(const sc_core::sc_report& report, const sc_core::sc_actions& actions)
{
    // Loses SC_LOG only when the line goes to our file, so that SystemC does not log it a second
    // time.
    sc_core::sc_actions rest = actions;
    ReportLog& log = reportLog();
    if (actions & sc_core::SC_LOG) {
        std::lock_guard<std::mutex> lock(log.mutex);
        if (!log.path.empty()) {
            rest &= ~sc_core::SC_LOG;
            // As SystemC's own log: the file starts afresh at the run's first report.
            if (!log.file) {
                log.file = std::fopen(log.path.c_str(), "w");
                if (!log.file)
                    logLost(log, errno);
            }
            const std::string line =
                report.get_time().to_string() + ": " + sc_core::sc_report_compose_message(report) + "\n";
            // Flushing each line makes a full disk show up at the report it affects, not at some
            // later one.
            if (std::fwrite(line.data(), 1, line.size(), log.file) != line.size() || std::fflush(log.file) != 0)
                logLost(log, errno);
        }
    }
    // Runs after the line is written and the mutex released, because it may throw, stop or abort.
    sc_report_handler::default_handler(report, rest);
}

} // namespace hob

// The program's report sink: verbosity filter, printf formatting, SystemC's report handler,
// and optionally a report thread that displays and logs every SystemC report.
#pragma once

#include "outside/hobframework/hob.h"

#include <systemc>

#include <cstdarg>
#include <string>

namespace hob {

class hob_report_handler : public hob_report_handler_if
{
public:
    // The program's handler; the first call creates it (thread-safe).
    static hob_report_handler* instance();

    int set_verbosity(int level) override;
    int get_verbosity() override;
    void info(const char* id, const char* file, int line, const char* fmt, ...) override
        __attribute__((format(printf, 5, 6)));
    void info_at(int verbosity, const char* id, const char* file, int line, const char* fmt, ...) override
        __attribute__((format(printf, 6, 7)));
    void warning(const char* id, const char* file, int line, const char* fmt, ...) override
        __attribute__((format(printf, 5, 6)));
    void error(const char* id, const char* file, int line, const char* fmt, ...) override
        __attribute__((format(printf, 5, 6)));
    void fatal(const char* id, const char* file, int line, const char* fmt, ...) override
        __attribute__((format(printf, 5, 6)));
    ~hob_report_handler() override;

    // True while reports are displayed by the report thread.
    static bool async_mode();

private:
    hob_report_handler();
};

// Formats like vsnprintf into 1024 bytes, or into 0x110000 bytes when that is not enough, and
// hands the message to SystemC's report handler. Exposed for the handler's tests.
void format_and_report(int severity, const char* id, const char* file, int line, const char* fmt, va_list ap);

// The file that logged reports go to (the program's --log): created at the first report, each
// report written and flushed at once. A write that fails ends the process with exit code 1 after
// "<program>: cannot write the log file '<path>': <reason>" on standard error: a run whose log
// is lost must not look like a logged one. Installs report_handler as SystemC's handler.
void set_report_log(const std::string& path, const std::string& program);
// SystemC's default handling, with the log written as set_report_log says. Every handler of the
// program ends in this one.
void report_handler(const sc_core::sc_report& report, const sc_core::sc_actions& actions);

} // namespace hob

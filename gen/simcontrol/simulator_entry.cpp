/*
 * Takes the simulator's own options out of the command line, shifts SystemC's banner to a later
 * moment, adjusts how two heaps use memory, shapes reports and turns error counts into an exit
 * code. The three banner functions share one static record and work in the order defer, restore,
 * print; the other functions can be called without them. Option values go to the caller's
 * entry_options, except the log path, which goes straight to the report layer. Reports that pass
 * through the handler installed here are printed on stdout first and then handed on without their
 * display action.
 */
#include "gen/simcontrol/simulator_entry.h"

#include "framework/host/environment.h"
#include "gen/simcontrol/hob_report_handler.h"

#include <systemc>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hob_main {

namespace {

const char kFile[] = "gen/hob_main_system";

bool starts_with(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Ticks are read as decimal 32-bit numbers; an empty text is 0. Signs and junk are refused:
// a negative count would wrap into a huge simulated time.
bool parse_ticks(const char* text, double* out)
{
    // Blanks are skipped by hand so that blank text counts as empty. One plus sign may follow, and
    // then a digit must come at once: "+5" gives 5, while "+ 5", "-0" and "x" are refused before
    // strtoll could skip blanks or take a sign itself.
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == 0) {
        *out = 0.0;
        return true;
    }
    if (*p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    // The whole text must be used up, so "10k" and "10 " fail. 2147483647 is the highest value
    // accepted; 2147483648 fits a long long but is refused here.
    if (errno || *end != 0 || v < 0 || v > INT32_MAX)
        return false;
    *out = static_cast<double>(v);
    return true;
}

} // namespace

const char* const kHelpText =
    "-Q, --quantum N                Number of ticks to simulate per quantum (default to 10000)\n"
    "-M, --min-sync-latency N       Number of ticks to simulate before synchronizing. Events occurring\n"
    "                             at a higher frequency than this are missed\n"
    "                             (default to 100)\n"
    "    --log FILE                 Log all SystemC reports into given FILE\n"
    "    --disable-model-exitcode   Disables the retrieval of any exit code\n"
    "                             potentially returned by the model or a plugin\n"
    "    --version                  Print version info\n";

// Works in one pass over argv. On a false return *argc still has its old count, while argv may
// already be partly shifted and opts may hold the values read so far. When an option is repeated,
// the last value wins.
bool prescan_options(int* argc, char** argv, entry_options* opts, std::string* error)
{
    const int oldCount = *argc;
    const char* program = oldCount > 0 && argv[0] ? argv[0] : "";
    // Slot 0, the program name, is never moved. out cannot pass i, so writing argv[out] overwrites
    // only entries that have already been read.
    int out = 1;
    for (int i = 1; i < oldCount; ++i) {
        char* a = argv[i];
        enum { NONE, QUANTUM, LATENCY, LOG } kind = NONE;
        const char* value = nullptr;
        struct Opt { const char* exact; const char* prefix; int kind; };
        static const Opt valued[] = {
            {"-Q", "-Q=", QUANTUM}, {"--quantum", "--quantum=", QUANTUM},
            {"-M", "-M=", LATENCY}, {"--min-sync-latency", "--min-sync-latency=", LATENCY},
            {"--log", "--log=", LOG},
        };
        for (const Opt& o : valued) {
            if (std::strcmp(a, o.exact) == 0) {
                kind = static_cast<decltype(kind)>(o.kind);
                if (i + 1 >= oldCount) {
                    *error = std::string(program) + ": option '" + a + "' requires an argument\n";
                    return false;
                }
                // The next argument is taken whatever it looks like: "-Q --log" hands "--log" to
                // parse_ticks, which refuses it. Advancing i also keeps the value out of the
                // remaining arguments.
                value = argv[++i];
                break;
            }
            if (starts_with(a, o.prefix)) {
                kind = static_cast<decltype(kind)>(o.kind);
                // The first '=' is the one in the prefix, so "--log=a=b" gives the path "a=b".
                // "-Q=" gives an empty text, which parse_ticks reads as 0.
                value = std::strchr(a, '=') + 1;
                break;
            }
        }
        if (kind == QUANTUM || kind == LATENCY) {
            double ticks = 0;
            if (!parse_ticks(value, &ticks)) {
                *error = std::string(program) + ": invalid value '" + value + "' for option '" + a +
                         "': expected a number of ticks from 0 to 2147483647\n";
                return false;
            }
            (kind == QUANTUM ? opts->quantum_ticks : opts->min_sync_latency_ticks) = ticks;
        } else if (kind == LOG) {
            // The log is made at the first report; what cannot be written is refused now.
            std::FILE* f = std::fopen(value, "a");
            if (!f) {
                *error = std::string(program) + ": cannot write the log file '" + value + "': " + std::strerror(errno) +
                         "\n";
                return false;
            }
            std::fclose(f);
            hob::set_report_log(value, program);
            // With a log file, SystemC drops the display action from all reports, so
            // userReportHandler prints nothing for them.
            sc_core::sc_report_handler::suppress(sc_core::SC_DISPLAY);
        } else if (std::strcmp(a, "--disable-model-exitcode") == 0) {
            opts->use_model_exitcode = false;
        } else if (std::strcmp(a, "--version") == 0) {
            mn::unsetEnvironmentVariable("KY_HOB_DISABLE_BANNER");
            opts->version_only = true;
        } else {
            argv[out++] = a;
        }
    }
    for (int i = out; i < oldCount; ++i)
        argv[i] = nullptr;
    *argc = out;
    return true;
}

namespace {

// What defer_systemc_banner found in the environment, kept until the setting is restored and the
// banner printed. userSet tells a variable that was absent from one set to an empty text, since
// restoring needs to unset the first and rewrite the second.
struct banner_state
{
    bool deferred = false;  // main hid SystemC's banner and it has not been shown since
    bool userSet = false;
    std::string userValue;
};

// A function-local static is built on first use, so it is ready however early main asks for it.
banner_state& banner()
{
    static banner_state s;
    return s;
}

const char kBannerVariable[] = "SC_COPYRIGHT_MESSAGE";

} // namespace

std::size_t release_untouched_kernel_scratch()
{
    sc_core::sc_byte_heap& heap = sc_core::sc_temp_heap;
    // m_next_p moves away from the start once something is taken from the heap. From then on pages
    // may hold live values, and dropping them would turn those values into zeroes.
    if (heap.m_bgn_p == nullptr || heap.m_next_p != heap.m_bgn_p)
        return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return 0;
    const auto size = static_cast<std::uintptr_t>(page);
    // The start is rounded up and the end down, because a partly covered page may also hold
    // neighbouring data. With 4 KiB pages, a heap from 0x1010 to 0x5ff0 gives 0x2000 to 0x5000, so
    // 0x3000 bytes are handed back.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(heap.m_bgn_p) + size - 1) / size * size;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(heap.m_end_p) / size * size;
    if (end <= first)
        return 0;
    // Private anonymous pages read as zero after this, as the library left them.
    if (::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) != 0)
        return 0;
    return end - first;
}

std::size_t advise_large_pages_for_heap(std::size_t reserve)
{
    const std::uintptr_t large = std::uintptr_t(2) << 20;
    // Each later growth of the heap keeps this much in hand, so the first one covers the build
    // (the allocator's mapping threshold then stays at its start value, 128 KiB).
    if (reserve > static_cast<std::size_t>(INT_MAX) || ::mallopt(M_TOP_PAD, static_cast<int>(reserve)) != 1)
        return 0;
    // Blocks under the mapping threshold come from the heap: taken until the heap grows.
    std::vector<void*> probes;
    void* const end = ::sbrk(0);
    // A changed program break shows that the heap has grown. At most 8 probes of 64 KiB are taken,
    // 512 KiB in all, so the loop also ends with an allocator that never moves the break.
    while (probes.size() < 8 && ::sbrk(0) == end) {
        void* p = std::malloc(64 * 1024);
        if (p == nullptr)
            break;
        probes.push_back(p);
    }
    if (probes.empty())
        return 0;
    // The last probe tells whether malloc really serves from the [heap] mapping. If its address
    // lies outside, lo and hi stay 0 and nothing is advised.
    const auto at = reinterpret_cast<std::uintptr_t>(probes.back());
    std::uintptr_t lo = 0, hi = 0;
    if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, maps)) {
            unsigned long first = 0, last = 0;
            if (std::strstr(line, "[heap]") && std::sscanf(line, "%lx-%lx", &first, &last) == 2 && first <= at &&
                at < last) {
                // Only the start is rounded, up to a 2 MiB boundary: a mapping from 0x1250000 to
                // 0x3250000 is advised from 0x1400000 on, 0x1e50000 bytes. A heap that ends before
                // that boundary fails the hi > lo test below.
                lo = (first + large - 1) & ~(large - 1);
                hi = last;
            }
        }
        std::fclose(maps);
    }
    std::size_t advised = 0;
    if (hi > lo && ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE) == 0)
        advised = hi - lo;
    // The probes are held until the advice is given, since freeing them may let the allocator
    // shrink the heap.
    for (void* p : probes)
        std::free(p);
    return advised;
}

void defer_systemc_banner()
{
    banner_state& b = banner();
    // The user's value must be read before the next line overwrites it. deferred becomes true only
    // if the variable could be set; otherwise SystemC shows its banner itself.
    b.userSet = mn::readEnvironmentVariable(kBannerVariable, b.userValue);
    b.deferred = mn::setEnvironmentVariable(kBannerVariable, "DISABLE");
}

void restore_banner_setting()
{
    banner_state& b = banner();
    // deferred is left set here because print_systemc_banner still needs it. That function clears
    // it, so calling it first would turn this restore into a no-op and leave "DISABLE" in the
    // environment.
    if (!b.deferred)
        return;
    if (b.userSet)
        mn::setEnvironmentVariable(kBannerVariable, b.userValue);
    else
        mn::unsetEnvironmentVariable(kBannerVariable);
}

void print_systemc_banner()
{
    banner_state& b = banner();
    if (!b.deferred)
        return;
    // Cleared before anything is printed, so a second call prints nothing.
    b.deferred = false;
    // SystemC's own rule: only this exact value turns the banner off.
    if (b.userSet && b.userValue == "DISABLE")
        return;
    std::string text = std::string("\n        ") + sc_core::sc_version() + "\n";
    const char* c = sc_core::sc_copyright();
    while (c && *c) {
        const char* nl = std::strchr(c, '\n');
        size_t len = nl ? static_cast<size_t>(nl - c) : std::strlen(c);
        text += "        " + std::string(c, len) + "\n";
        c = nl ? nl + 1 : c + len;
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

int compute_exit_code(int errorFlag, unsigned long long scErrors, unsigned long long scFatals,
                      unsigned long long layerErrors, bool useModelExitcode,
                      const std::vector<hob::hob_exitcode_entry>& entries, hob::hob_report_handler_if* rh)
{
    // The sum is formed in unsigned arithmetic, where overflow is defined. It serves only the
    // verbose message; the code itself comes from anyError.
    int total = static_cast<int>(static_cast<unsigned>(errorFlag) + static_cast<unsigned>(scErrors) +
                                 static_cast<unsigned>(scFatals) + static_cast<unsigned>(layerErrors));
    // A count that wraps to exactly 0 must still fail the run.
    bool anyError = errorFlag || scErrors || scFatals || layerErrors;
    int code = anyError ? 1 : 0;
    const bool verbose = rh && rh->get_verbosity() >= 500;
    if (verbose)
        rh->info_at(500, "SimulationEngine", kFile, __LINE__,
                    "sc_main(): %d errors returned by the simulation, exitcode set to %d", total, code);
    if (useModelExitcode) {
        for (const hob::hob_exitcode_entry& e : entries) {
            if (verbose)
                rh->info_at(500, "SimulationEngine", kFile, __LINE__, "sc_main(): hob_get_exitcode_list() provided exitcode %d",
                            e.exit_code);
            // A model can raise the code but not lower it: after an error, an entry of 0 leaves 1,
            // and negative entries never win. Without errors, entries 3 and 256 give 256, which
            // the low-byte test below turns into 1.
            if (e.exit_code > code)
                code = e.exit_code;
        }
        if (verbose)
            rh->info_at(500, "SimulationEngine", kFile, __LINE__,
                        "sc_main(): current highest (most positive) exitcode found %d (truncated to one byte %d)", code,
                        code & 0xFF);
    }
    if (code != 0 && (code & 0xFF) == 0)
        code = 1;
    return code;
}

std::string user_report_text(const sc_core::sc_report& report)
{
    static const char* const kSeverity[] = {"Info: ", "Warning: ", "Error: ", "Fatal: "};
    // The severity indexes the prefix table; a value outside 0 to 3 gets no prefix.
    const int s = report.get_severity();
    std::string text = s >= 0 && s < 4 ? kSeverity[s] : "";
    if (report.get_msg_type() && *report.get_msg_type())
        text += std::string(report.get_msg_type()) + ": ";
    text += report.get_msg() ? report.get_msg() : "";
    // For warnings and above during a run, the process and time follow on a second line, as in
    // "Error: id: text" and then "In process: top.p @ 10 ns".
    if (s > sc_core::SC_INFO && sc_core::sc_is_running() && report.get_process_name())
        text += std::string("\nIn process: ") + report.get_process_name() + " @ " + report.get_time().to_string();
    return text;
}

namespace {

void userReportHandler(const sc_core::sc_report& report, const sc_core::sc_actions& actions)
{
    if (actions & sc_core::SC_DISPLAY) {
        std::fflush(stdout);
        std::printf("\n%s\n", user_report_text(report).c_str());
        std::fflush(stdout);
    }
    // The display bit is removed because the text has just been printed; the remaining actions are
    // passed on unchanged.
    hob::report_handler(report, actions & ~sc_core::SC_DISPLAY);
}

} // namespace

void display_reports_without_source_positions()
{
    if (!hob::hob_report_handler::async_mode())
        sc_core::sc_report_handler::set_handler(userReportHandler);
}

void apply_default_report_actions()
{
    if (mn::isEnvironmentVariableSet("KY_HOB_DISABLE_NON_DEFAULT_SYSC_ACTIONS"))
        return;
    for (sc_core::sc_severity sev : {sc_core::SC_FATAL, sc_core::SC_ERROR}) {
        // set_actions returns the previous actions, so they are read by setting 0 and then written
        // back without throw and abort. Other actions, such as logging, survive.
        sc_core::sc_actions old = sc_core::sc_report_handler::set_actions(sev, 0);
        sc_core::sc_report_handler::set_actions(sev, old & ~(sc_core::SC_THROW | sc_core::SC_ABORT));
    }
}

} // namespace hob_main

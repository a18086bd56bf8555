// The simulator's own options and its exit code; sc_main is built from these.
#pragma once

#include "outside/hobframework/hob.h"

#include <systemc>

#include <string>
#include <vector>

namespace hob_main {

struct entry_options
{
    double quantum_ticks = 10000.0;           // one tick is 10 ns
    double min_sync_latency_ticks = 100.0;
    bool use_model_exitcode = true;
    bool version_only = false;
};

extern const char* const kHelpText;

// Removes the simulator's own options from argc/argv (the rest move down, freed slots become
// null) and applies them. Returns false with *error set for a missing or invalid value; the
// caller prints it and exits with 1.
bool prescan_options(int* argc, char** argv, entry_options* opts, std::string* error);

// Errors decide 0 or 1; then, unless disabled, the highest model exit code wins. A code whose
// low byte is 0 would read as success to the shell, so it becomes 1.
int compute_exit_code(int errorFlag, unsigned long long scErrors, unsigned long long scFatals,
                      unsigned long long layerErrors, bool useModelExitcode,
                      const std::vector<hob::hob_exitcode_entry>& entries, hob::hob_report_handler_if* rh);

// SystemC prints its banner before sc_main, whatever the command line asks. main calls
// defer_systemc_banner before handing over to SystemC; sc_main puts the user's setting back
// with restore_banner_setting, and print_systemc_banner shows the banner once the simulation
// starts (unless the user turned it off). Without the deferral both do nothing.
void defer_systemc_banner();
void restore_banner_setting();
void print_systemc_banner();

// SystemC's library zero-fills a 3 MiB scratch heap for concatenations before main, most of which
// a run never touches. While nothing has been taken from it, its whole pages are handed back to
// the system: they read as zero again when first used. Returns the bytes handed back.
std::size_t release_untouched_kernel_scratch();

// Building the platform fills some 30 MiB of heap, a host page fault per 4 KiB. The heap is
// grown by `reserve` at once and advised to take the host's large pages, so most of it faults in
// 2 MiB at a time. Returns the bytes advised: 0 where the heap is not the program break's (another
// allocator) or the host has no large pages.
std::size_t advise_large_pages_for_heap(std::size_t reserve);

// The default report actions: errors and fatal errors neither throw nor abort, unless
// KY_HOB_DISABLE_NON_DEFAULT_SYSC_ACTIONS exists.
void apply_default_report_actions();

// Reports are shown to the user as severity, id and text, without the position in our sources
// that SystemC's own display adds (the --log file keeps it). Everything else is SystemC's.
void display_reports_without_source_positions();
std::string user_report_text(const sc_core::sc_report& report);

} // namespace hob_main

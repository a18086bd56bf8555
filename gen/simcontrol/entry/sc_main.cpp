// The simulator program's entry: own options, the export layer, the exported top module, the
// run and the exit code.
#include <systemc>
#include <tlm>

#include "framework/component/component_base.h"
#include "framework/host/environment.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/simcontrol/interrupt_signals.h"
#include "gen/simcontrol/scheduler_mapping.h"
#include "gen/simcontrol/simulator_entry.h"
#include "outside/hobframework/hob.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

// The platform's top component factory, or null; the caller owns it.
mn::ComponentFactory* Dorn_Kestr_Plxv8R_GetFactory();
// Whether destroying the component (its own part) would only give memory back.
bool Dorn_Kestr_Plxv8R_DestroysOnlyMemory(const mn::ComponentBase& component);

// Connects the platform to the export layer.
class __attribute__((visibility("default"))) hob_evs_Dorn_Kestr_Plxv8R : public sc_core::sc_module,
                                                                         public hob::hob_evs_base
{
public:
    explicit hob_evs_Dorn_Kestr_Plxv8R(sc_core::sc_module_name name)
        : sc_core::sc_module(name), hob::hob_evs_base(std::string(this->name()), Dorn_Kestr_Plxv8R_GetFactory())
    {
    }
    const char* kind() const override { return "hob_evs_Dorn_Kestr_Plxv8R"; }
    ~hob_evs_Dorn_Kestr_Plxv8R() override {}

private:
    void before_end_of_elaboration() override { hob::hob_evs_base::before_end_of_elaboration(); }
    void end_of_elaboration() override { hob::hob_module_base::end_of_elaboration(); }
    // Only a simulation that really starts shows SystemC's banner.
    void start_of_simulation() override
    {
        hob_main::print_systemc_banner();
        hob::hob_evs_base::start_of_simulation();
    }
    void end_of_simulation() override { hob::hob_module_base::end_of_simulation(); }
};

} // namespace Dorn_Kestr_Plxv8R_NMS

namespace {

// Runs before the libraries' own initialisers, one of which (SystemC's) clears its 3 MiB scratch
// heap: with the heap grown and advised large pages first, the scratch is carved from that growth
// and its clearing faults in two large pages rather than 768 small ones.
void prepareHeapBeforeLibraries() { hob_main::advise_large_pages_for_heap(std::size_t(32) << 20); }
__attribute__((section(".preinit_array"), used)) void (*const kPrepareHeap)() = prepareHeapBeforeLibraries;

} // namespace

// The program's main hands over to SystemC's elaboration-and-simulation wrapper, which calls
// sc_main; the SystemC library calls sc_main by name, so it must stay visible.
int main(int argc, char* argv[])
{
    // A file grown past the size limit (ulimit -f) fails its write with EFBIG, which each writer
    // reports, rather than killing the process with every file it has not yet written out.
    std::signal(SIGXFSZ, SIG_IGN);
    hob_main::defer_systemc_banner();
    hob_main::release_untouched_kernel_scratch();
    return sc_core::sc_elab_and_sim(argc, argv);
}

__attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    hob_main::restore_banner_setting();
    mn::setEnvironmentVariable("KY_HOB_DISABLE_BANNER", "1");
    sc_core::sc_report_handler::force(sc_core::SC_DISPLAY);

    hob_main::entry_options opts;
    std::string error;
    if (!hob_main::prescan_options(&argc, argv, &opts, &error)) {
        std::fputs(error.c_str(), stderr);
        std::fflush(stderr);
        std::exit(1);
    }

    hob::hob_initialize("Dorn_Kestr_Plxv8R", hob::hob_simcontroller::instance());
    hob::hob_set_single_evs();
    hob_main::apply_default_report_actions();
    hob_main::display_reports_without_source_positions();

    auto* top = new Dorn_Kestr_Plxv8R_NMS::hob_evs_Dorn_Kestr_Plxv8R("Dorn_Kestr_Plxv8R");
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(opts.quantum_ticks / 1e8, sc_core::SC_SEC));
    hob::hob_set_min_sync_latency(opts.min_sync_latency_ticks / 1e8);
    hob::hob_parse_and_configure(argc, argv, hob_main::kHelpText, true);

    int errorFlag = 0;
    if (!opts.version_only) {
        hob_main::interrupt_signals signals;
        try {
            sc_core::sc_start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ERROR: uncaught exception occurred. Exception message follows:\n%s\n", e.what());
            std::fflush(stderr);
            errorFlag = 1;
        } catch (...) {
            std::fprintf(stderr, "ERROR: uncaught exception occurred. Terminating program!\n");
            std::fflush(stderr);
            errorFlag = 1;
        }
    }
    // The process ends with the top module: what only holds memory is left to the exit, unless
    // the scheduler's traces are to name each timer and thread as it goes.
    auto* mapping = static_cast<hob::scheduler_mapping*>(hob::hob_get_curr_scheduler_mapping());
    if (mapping == nullptr || mapping->verbose() == 0)
        hob::hob_keep_platform_memory_at_exit(Dorn_Kestr_Plxv8R_NMS::Dorn_Kestr_Plxv8R_DestroysOnlyMemory);
    delete top;

    // Errors components printed before anything could take them count as the others do.
    if (mn::unroutedErrorCount() != 0)
        errorFlag = 1;
    // A run a signal ended tells the shell so, as the signal itself would have, unless an error
    // (a file its end could not write) says that something was lost.
    if (const int signo = hob_main::interrupt_signals::received()) {
        const bool errors = errorFlag || sc_core::sc_report_handler::get_count(sc_core::SC_ERROR) ||
                            sc_core::sc_report_handler::get_count(sc_core::SC_FATAL) || hob::hob_get_error_count();
        return errors ? 1 : 128 + signo;
    }
    return hob_main::compute_exit_code(errorFlag, sc_core::sc_report_handler::get_count(sc_core::SC_ERROR),
                                       sc_core::sc_report_handler::get_count(sc_core::SC_FATAL),
                                       hob::hob_get_error_count(), opts.use_model_exitcode, hob::hob_get_exitcode_list(),
                                       hob::hob_get_curr_report_handler());
}

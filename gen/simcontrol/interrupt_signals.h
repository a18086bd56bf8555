// Interrupt, termination and hang-up signals end the simulator's run through its normal end
// (components terminated, files flushed); a second such signal ends the process at once, unless
// the program that sent the first repeats it within a second. A broken pipe never ends the run.
#pragma once

namespace hob_main {

class interrupt_signals
{
public:
    // Installs the handlers and starts the thread that asks the simulation to end.
    interrupt_signals();
    // Restores the default handlers and joins the thread.
    ~interrupt_signals();
    interrupt_signals(const interrupt_signals&) = delete;
    interrupt_signals& operator=(const interrupt_signals&) = delete;

    // The signal that ended the run, 0 when none did.
    static int received();
};

} // namespace hob_main

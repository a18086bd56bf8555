/*
 * Defines the debugger's process-wide switches with their starting values and can set them back.
 */
#include "ZumoTools/Vistrel/GUI/process_switches.h"

namespace vistrel {

double timeLimitSeconds = -1.0;
uint64_t cycleLimit = 0;
bool showParametersDialog = true;
bool showTargetDialog = true;
int mpSteppingMode = 3;
bool verbose = false;
bool debugVerbose = false;
bool forceRegistersHex = false;
bool debugFeatures = false;
bool loadFullDwarf = false;
bool quiet = false;
bool zumoTrace = false;
bool zumoLog = false;
bool zumoDisassemblyTrace = false;

// Repeats the initial values above, so a new switch or a changed default must be entered in both
// places, or a reset leaves a different state.
void ResetProcessSwitches()
{
    timeLimitSeconds = -1.0;
    cycleLimit = 0;
    showParametersDialog = showTargetDialog = true;
    mpSteppingMode = 3;
    verbose = debugVerbose = forceRegistersHex = debugFeatures = loadFullDwarf = quiet = false;
    zumoTrace = zumoLog = zumoDisassemblyTrace = false;
}

} // namespace vistrel

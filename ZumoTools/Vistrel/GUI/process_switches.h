// Process-wide switches of the debugger, set once by the command line on the main thread
// before other threads exist, and read by the engine and the views.
#pragma once

#include <cstdint>

namespace vistrel {

extern double timeLimitSeconds;   // -1.0: no limit given
extern uint64_t cycleLimit;       // 0: no limit given
extern bool showParametersDialog;
extern bool showTargetDialog;
extern int mpSteppingMode;        // 0 default, 1 foreground core only, 3 not given
extern bool verbose;
extern bool debugVerbose;
extern bool forceRegistersHex;
extern bool debugFeatures;
extern bool loadFullDwarf;
extern bool quiet;
extern bool zumoTrace;
extern bool zumoLog;
extern bool zumoDisassemblyTrace;

// Back to the values before any command line was parsed.
void ResetProcessSwitches();

} // namespace vistrel

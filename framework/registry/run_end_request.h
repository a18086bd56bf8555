// The request to end the run that an interrupt, termination or hang-up signal makes, seen by
// every module of the process: work that can take long outside the kernel's turns (an image
// loaded at reset, a guest call served in one piece) looks at it between its pieces and stops.
#pragma once

namespace mn {

void requestRunEnd();
bool runEndRequested();

} // namespace mn

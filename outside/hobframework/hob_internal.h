// What the parts of the export layer share among themselves.
#pragma once

#include "outside/hobframework/hob.h"

namespace hob {

// The controller handed over by hob_initialize, or null.
hob_simcontrol_if* current_controller();

} // namespace hob

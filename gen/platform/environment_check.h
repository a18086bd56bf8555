// Every environment variable the simulator reads as a setting, with what each takes: a value that
// one of them refuses ends the run before it begins (exit code 1), naming the variable and the
// value, as a wrong option or parameter on the command line does.
#pragma once

#include "framework/params/environment_settings.h"

#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

const std::vector<mn::EnvironmentSetting>& simulatorEnvironmentSettings();

// Throws std::runtime_error with one line per refused variable; called before the platform is
// built. The processor-model library checks its own variables when it is loaded.
void checkSimulatorEnvironment();

} // namespace Dorn_Kestr_Plxv8R_NMS

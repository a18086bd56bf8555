// Trace plug-ins: libraries named by --plugin and KY_TRACE_PLUGINS, loaded at start-up, given
// their parameters as -C TRACE.<Base>.<name>=value (published defaults for the others), handed
// the simulation before the first event, and released once events have stopped.
#pragma once

#include "framework/connect/control_protocol.h"
#include "outside/hobframework/hob_options.h"

#include <cstdio>
#include <string>
#include <vector>

namespace hob {

// The files of KY_TRACE_PLUGINS (";"-separated), then those of the command line; each file
// once.
std::vector<std::string> plugin_files(const std::vector<std::string>& commandLine);

// Loads each file and reads its factory's parameters; one error per file that cannot be used.
void plugins_load(const std::vector<std::string>& files, std::vector<std::string>* errors);
// Takes the settings that name a plug-in instance out of settings and checks them.
void plugins_take_settings(std::vector<parameter_setting>* settings, std::vector<std::string>* errors);
void plugins_list_parameters(std::FILE* out);
// One instance per plug-in, with the values set and the published defaults of the others.
void plugins_instantiate(std::vector<std::string>* errors);
// On the simulation thread, before any event: every component with a trace interface is
// offered through "SystemTraceInterface1".
void plugins_register_simulation(mn::MNControlProtocol* control);
// After the last event and before the components are terminated: every source's callbacks are
// removed, then the instances released. Safe to call more than once.
void plugins_finish(mn::MNControlProtocol* control);

} // namespace hob

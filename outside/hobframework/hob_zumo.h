// The export layer's side of the component debug interface: the simulation engine's port
// "zumoExec" through which adapters run, stop and inspect the simulation, and the life of the
// debug server that -S starts.
#pragma once

#include <functional>
#include <string>

#include "debug/zumo/zumo_protocols.h"
#include "framework/connect/control_protocol.h"

namespace hob {

struct zumo_server_settings
{
    bool serve = false;        // -S, --zumo-server
    bool print_port = false;   // -p, --print-port-number
    bool run_at_once = false;  // -R, --run
    bool allow_remote = false; // --zumo-allow-remote
};

// The settings of the command line, kept until the simulation starts.
void zumo_configure(const zumo_server_settings& settings);

// The engine's port, which the layer's simulation engine publishes as "zumoExec".
mn::ZumoExecutionControlProtocolMandrel& zumo_exec_port();

// True while the debug server runs: a stop the model asks for then holds the simulation for
// the debugger instead of ending it.
bool zumo_server_running();
// Holds the simulation (the controller's stop).
void zumo_pause();

// Starts the server over the targets the top component lists, when -S was given; false with
// a message printed when it cannot listen. describe gives the factory's record of an instance.
using zumo_target_describer = std::function<const rezoza::ZumoTargetInfo_t*(const std::string& instanceName)>;
bool zumo_start(mn::MNControlProtocol* control, const std::string& topName, const zumo_target_describer& describe);
// The simulation ends: clients are told, work still waiting for the simulation fails.
void zumo_simulation_ended();
// Closes every connection; before the components go.
void zumo_stop();

} // namespace hob

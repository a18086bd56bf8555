/*
 * Puts a run request from a client through to the simulation controller, and passes the start and
 * end of the run on to the transport. The constructor registers the handler with the instance's
 * decoder. A request is refused while no controller is set or once the run has ended.
 */
#include "outside/hobframework/hob_simulation_time.h"

#include "outside/hobframework/hob.h"
#include "outside/hobframework/hob_vantor.h"

#include <systemc>

namespace hob {

using namespace vantor::r0main;

namespace {

const char* const kRunInfo =
    "{\"args\": {\"instId\": {\"description\": \"Id of the simulation-time instance (1).\", \"type\": "
    "\"NumberU64\"}}, \"description\": \"Runs simulation time until something stops it again: a breakpoint, a "
    "step set up with step_setup that completes, or a stop request.\", \"errors\": [\"E_not_implemented\", "
    "\"E_invalid_context\"], \"retval\": {\"description\": \"Function has no return value.\", \"type\": "
    "\"Null\"}}";

} // namespace

simulation_time_instance::simulation_time_instance(vantor_transport* transport)
    : transport_(transport), instance_(transport, instanceName(), VantorInstance::ThrowOnRegistrationFailure)
{
    instance_.decoder().registerFunction(this, "simulationTime_run", &simulation_time_instance::handleRun, kRunInfo,
                                         instanceName());
}

void simulation_time_instance::handleRun(VantorReceivedRequest& request)
{
    // Loaded once, so the null test and the call below use the same pointer even if setController
    // stores another meanwhile.
    hob_simcontrol_if* controller = controller_.load();
    if (!controller) {
        request.respondError(E_not_implemented, "No simulation controller is connected.");
        return;
    }
    // A run asked for after the end would never stop, so a step waiting for that would hang.
    if (ended_.load() || sc_core::sc_end_of_simulation_invoked()) {
        request.respondError(E_invalid_context, "The simulation has ended.");
        return;
    }
    controller->run();
    request.respondVoid();
}

void simulation_time_instance::simulationStarted()
{
    transport_->setSimulationTimeRunning(true);
}

void simulation_time_instance::simulationEnded()
{
    // Set before the stop is reported: a listener that reacts to the report by asking for another
    // run is already refused.
    ended_ = true;
    transport_->setSimulationTimeRunning(false);
}

} // namespace hob

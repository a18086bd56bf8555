// The simulation-time instance of the instance debug interface: always instance 1 of the
// transport ("framework.SimulationTime"), it runs simulation time for clients, as a
// synchronous step asks it to.
//
//   simulationTime_run (instId: NumberU64) -> Null: the simulation controller resumes the
//       simulation (or keeps it running); E_not_implemented "No simulation controller is
//       connected." before one was handed over, E_invalid_context "The simulation has ended."
//       once the run has ended.
// The layer reports simulation time running when the run starts and stopped when it ends, so
// that a step still waiting then is answered.
#pragma once

#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_request.h"

#include <atomic>

namespace hob {

class hob_simcontrol_if;
class vantor_transport;

class simulation_time_instance
{
public:
    static const char* instanceName() { return "framework.SimulationTime"; }

    explicit simulation_time_instance(vantor_transport* transport);
    simulation_time_instance(const simulation_time_instance&) = delete;
    simulation_time_instance& operator=(const simulation_time_instance&) = delete;

    // The controller whose run() a client's request calls; null refuses the requests.
    void setController(hob_simcontrol_if* controller) { controller_.store(controller); }
    // The kernel's run starts or has ended: simulation time runs, or stops for good.
    void simulationStarted();
    void simulationEnded();
    vantor::r0main::VantorInstance& instance() { return instance_; }

private:
    void handleRun(vantor::r0main::VantorReceivedRequest& request);

    vantor_transport* transport_;
    vantor::r0main::VantorInstance instance_;
    std::atomic<hob_simcontrol_if*> controller_{nullptr};
    std::atomic<bool> ended_{false};
};

} // namespace hob

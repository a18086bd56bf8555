// The 91C111 controller the receive and transmit fuzz targets drive: built once, its wire end
// connected to the target's peer, reset before each input.
#pragma once

#include "gen/simcontrol/hob_simcontroller.h"
#include "outside/hobframework/hob.h"
#include "peripherals/ethernet/smsc_91c111.h"

namespace smsc_fuzz {

// The controller, built on the first call with its wire connected to eth; reset at every call.
inline SMSC& resetController(VirtualEthernet& eth)
{
    static SMSC* smsc = [&eth] {
        hob::hob_initialize("fuzz", hob::hob_simcontroller::instance());
        mn::Params params{{"enabled", "1"}, {"cache_size", "8192"}};
        auto* s = new SMSC("fuzz:smsc", hob::hob_get_simulation_context(), params);
        s->findPort("eth")->connect(&eth);
        s->controlPort().interconnect();
        return s;
    }();
    smsc->controlPort().reset(0);
    return *smsc;
}

} // namespace smsc_fuzz

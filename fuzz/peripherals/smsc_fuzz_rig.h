// The 91C111 controller the receive and transmit fuzz targets drive: built once, its wire end
// connected to the target's peer, reset before each input.
#pragma once

#include "gen/simcontrol/hob_simcontroller.h"
#include "outside/hobframework/hob.h"
#include "peripherals/ethernet/smsc_91c111.h"

#include <cstdlib>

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

// One input's run: the controller as reset, its register core and packet memory, and how many
// pages that memory holds free.
struct Run
{
    SMSC& smsc;
    SMSCcore& core;
    MMU& mmu;
    uint32_t allPages;
};

inline Run startRun(VirtualEthernet& eth)
{
    SMSC& smsc = resetController(eth);
    SMSCcore& core = smsc.registerCore();
    MMU& mmu = core.packetMemory();
    return Run{smsc, core, mmu, mmu.freePages()};
}

// A reset frees every page again, whatever the input left in the memory.
inline void resetFreesEveryPage(const Run& run)
{
    run.smsc.controlPort().reset(0);
    if (run.mmu.freePages() != run.allPages)
        std::abort();
}

} // namespace smsc_fuzz

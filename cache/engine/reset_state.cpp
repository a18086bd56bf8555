/*
 * Turns reset pin levels, simulation resets and the switch to state modelling into ordered calls
 * on the host. Entering a hardware reset revokes the routing decisions, while the engine itself is
 * reset only on leaving it. The flags outlive each call, so where they are set among the host
 * calls matters.
 */
#include "cache/engine/reset_state.h"

#include "cache/engine/verbosity.h"

namespace cache {

void reset_state_t::on_reset_in(uint32_t value)
{
    if (!reset_value_received && transaction_seen && verbosity_level >= 2) {
        host_.trace_stream() << host_.hierarchical_name()
                             << ": We didn't receive a value for the reset pin before seeing some transactions and "
                                "then we saw a reset!\n"
                             << "    The component driving the reset should have driven a value during its "
                                "simulation reset\n"
                             << "    so that it and us agree on what value that reset should be.\n"
                             << std::endl;
    }
    reset_value_received = true;
    const bool held = value == 0;
    // A repeated level does nothing more, and as in_reset starts false, a first nonzero value only
    // marks the pin as driven.
    if (held == in_reset)
        return;
    transaction_seen = false;
    if (held) {
        in_reset = true;
        host_.revoke_all_routing_decisions();
        if (!cache_state_modelled)
            host_.reset_all_monitors();
        host_.reset_entry();
    } else {
        in_reset = false;
        host_.reset_engine(!ram_clear_disabled);
        host_.rediscover_dvm_nodes();
        host_.reset_exit();
    }
}

void reset_state_t::simulation_reset(uint32_t level)
{
    in_simulation_reset = true;
    // Lines are cleared here whatever ram_clear_disabled says, and in_reset stays as it is.
    host_.reset_engine(true);
    host_.rediscover_dvm_nodes();
    host_.simulation_reset_hook(level);
    in_simulation_reset = false;
}

void reset_state_t::set_cache_state_modelled(bool on)
{
    if (on == cache_state_modelled)
        return;
    if (!on) {
        host_.warning("setCacheStateModelled() behaviour ignored. Cache state modelling can only be switched from "
                      "off to on at runtime");
        return;
    }
    host_.reset_all_monitors();
    host_.empty_snoop_forward_ports();
    host_.revoke_all_routing_decisions();
    // update_enabled works from state modelling, so the flag has to be on before that call.
    cache_state_modelled = true;
    host_.update_enabled();
    host_.request_reverification();
    reverify_on_next_remap = true;
}

} // namespace cache

// The two resets of a cache component and the run-time switch of state modelling: the flags they
// keep and the order of what they ask of the component (revocations, monitor resets, the engine's
// reset, DVM node rediscovery, the derived component's hooks).
#ifndef CACHE_RESET_STATE_H
#define CACHE_RESET_STATE_H

#include <cstdint>
#include <ostream>
#include <string>

namespace cache {

class reset_host_if
{
public:
    virtual ~reset_host_if() = default;
    virtual void revoke_all_routing_decisions() = 0;
    // Every monitor of the exclusive-monitor shadow opens, trigger Reset.
    virtual void reset_all_monitors() = 0;
    virtual void reset_engine(bool clear) = 0;
    virtual void rediscover_dvm_nodes() = 0;
    virtual void reset_entry() = 0;
    virtual void reset_exit() = 0;
    virtual void simulation_reset_hook(uint32_t level) = 0;
    virtual void empty_snoop_forward_ports() = 0;
    // Recomputes the effective enables from the enables and state modelling.
    virtual void update_enabled() = 0;
    // Sets the configuration verification's pending flag.
    virtual void request_reverification() = 0;
    virtual void warning(const std::string& text) = 0;
    virtual std::string hierarchical_name() const = 0;
    virtual std::ostream& trace_stream() = 0;
};

class reset_state_t
{
public:
    reset_state_t(reset_host_if& host, bool cache_state_modelled)
        : cache_state_modelled(cache_state_modelled), host_(host)
    {
    }

    // "reset_in": 0 holds the cache in reset, any other value releases it.
    void on_reset_in(uint32_t value);
    // "ram_clear_on_reset_disable": 0 keeps the lines when a hardware reset ends.
    void on_ram_clear_disable(uint32_t value) { ram_clear_disabled = value == 0; }
    void simulation_reset(uint32_t level);
    void set_cache_state_modelled(bool on);

    bool in_reset = false;
    bool reset_value_received = false;
    bool transaction_seen = false;
    bool ram_clear_disabled = false;
    bool in_simulation_reset = true;
    bool cache_state_modelled;
    bool reverify_on_next_remap = false;

private:
    reset_host_if& host_;
};

} // namespace cache

#endif

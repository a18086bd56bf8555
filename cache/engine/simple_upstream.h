// The engine's list of upstream ports: which take snoops, which of those are disabled, and the
// call by which the engine revokes every routing decision the ports hold.
#pragma once

#include "bus/ace.h"
#include "bus/port_set.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace cache {

class revoke_all_routing_decisions_if
{
public:
    virtual ~revoke_all_routing_decisions_if() = default;
    virtual void revoke_all_routing_decisions() = 0;
};

class simple_upstream : public revoke_all_routing_decisions_if
{
public:
    // A port's routing revocation: (user data, first, last of the plain addresses revoked); a null
    // function is an unbound port.
    struct revoke_callback_t
    {
        void (*function)(void* user, uint64_t first, uint64_t last) = nullptr;
        void* user = nullptr;
    };

    void init(uint32_t ports)
    {
        revokers.assign(ports, revoke_callback_t{});
        snoop_capable = port_set_t{};
    }
    uint32_t ports() const { return uint32_t(revokers.size()); }
    // Every bound port, in index order, over the whole 56-bit space.
    void revoke_all_routing_decisions() override
    {
        for (const revoke_callback_t& r : revokers)
            if (r.function != nullptr)
                r.function(r.user, 0, 0x0100000000000000ull);
    }
    // Snoop targets are the snoop-capable ports that are not disabled.
    void recompute_targets()
    {
        for (int i = 0; i < 8; ++i)
            snoop_targets.words[i] = snoop_capable.words[i] & ~snoop_disabled.words[i];
    }

    // A new snoop-disabled map: nothing when it equals the current one; otherwise stored and the
    // snooped set recomputed, and every routing decision revoked once when that set changed while
    // the cache is in neither kind of reset. True when the map was new.
    bool set_disabled_ports(const port_set_t& disabled, bool in_reset)
    {
        bool same = true;
        for (int i = 0; i < 8; ++i)
            same = same && disabled.words[i] == snoop_disabled.words[i];
        if (same)
            return false;
        const port_set_t before = snoop_targets;
        snoop_disabled = disabled;
        recompute_targets();
        bool changed = false;
        for (int i = 0; i < 8; ++i)
            changed = changed || before.words[i] != snoop_targets.words[i];
        if (changed && !in_reset)
            revoke_all_routing_decisions();
        return true;
    }

    // The snoop-capable set rebuilt from the ports whose masters accept snoops now, then the targets.
    void rebuild_snoop_capable()
    {
        snoop_capable = port_set_t{};
        if (takes_snoops)
            for (uint32_t i = 0; i < ports() && i < 512; ++i)
                if (takes_snoops(i))
                    snoop_capable.words[i / 64] |= 1ull << (i % 64);
        recompute_targets();
    }

    std::vector<revoke_callback_t> revokers;
    // Whether the master behind upstream port i accepts snoops; unset: none does.
    std::function<bool(uint32_t)> takes_snoops;
    // Hands a snoop to the master behind port i through its snoop behaviour, or its debug one.
    std::function<void(uint32_t, ACE::SnoopRequest*, bool debug)> snoop_port;
    // The same hand-over as a plain function, which the engine's snoop walk calls in snoop_port's
    // place when set (one call a port, its arguments by value). Whoever sets it points snoop_port
    // at it too and clears both together.
    struct snoop_call_t
    {
        void (*function)(void* user, uint32_t port, ACE::SnoopRequest* request, bool debug) = nullptr;
        void* user = nullptr;
    };
    snoop_call_t snoop_call;
    port_set_t snoop_capable;
    port_set_t snoop_targets;
    port_set_t snoop_disabled;
};

} // namespace cache

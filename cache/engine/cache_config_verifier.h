// The check, after every bus discovery, that the caches on one bus path agree: whether their
// state is modelled and their line length; and that no cache models its state while the fast-RAM
// store is in use, nor two that both hold lines differ in line length (either ends the run). One
// per simulation, shared by every cache through the simulation's singletons.
#pragma once

#include "bus/bus_node.h"
#include "framework/component/simulation_context.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace pv {

class VerifyCacheConfigSingleton : public BusMapSingleton::Handler
{
public:
    VerifyCacheConfigSingleton();
    ~VerifyCacheConfigSingleton() override;

    // Verifies once the bus map is ready (true); every other event is left to other handlers.
    bool onBusMapEvent(int32_t kind, const char* text) override;
    void verify();
    // The nearest cache that is not transparent (1 set and 1 way) above the link, or null.
    CacheBusNode* findUpstreamCache(BusLink* link);
    // "Incompatible Cache Configuration\n" + text + "\n\n" as an error of the bus map.
    void reportIncompatibleConfiguration(const std::string& text);

    // A cache switched state modelling on at run time: its next routing decision asks for a new
    // discovery. takePending answers (and clears) the request under the mutex, so only one asks.
    void markPending() { pending_ = 1; }
    bool takePending();

    // Whether the fast-RAM store is on; the process's configuration unless a test replaces it.
    std::function<bool()> fastRamEnabled;
    // Ends the run after the fast-RAM conflict, or two caches that both hold lines of different
    // lengths, was reported (with the report's text): the simulation controller reports the error,
    // which makes the exit code 1, and stops the run, so that every file is flushed on the way out.
    // Without a controller the process ends with 1.
    std::function<void(const std::string&)> endRun;
    // The simulation whose controller ends the run (set by the first cache).
    mn::SimulationContext* context = nullptr;

    // A cache's share of its simulation's check: the first holder of a simulation creates it, the
    // last one to go deletes it. Without a context each holder has a check of its own.
    class Holder
    {
    public:
        explicit Holder(mn::SimulationContext* context);
        ~Holder();
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        VerifyCacheConfigSingleton* get() const { return verifier_; }

    private:
        mn::SimulationContext* context_;
        VerifyCacheConfigSingleton* verifier_;
    };

private:
    std::set<BusLink*> path_;
    uint8_t pending_ = 0;
    std::mutex mutex_;
};

} // namespace pv

// The route guard (pv::RouteGuard): every router (decoder, mapper) holds one for as long as a
// request is inside it, chained through the request (not through the thread: a router may wait
// inside an access while other simulation threads route theirs). The same request entering the
// same router again and again has gone round a loop of the bus topology; the guard says so and
// names the routers on the loop, so that the router can refuse the access instead of recursing
// until the stack runs out.
#pragma once

#include <cstdint>
#include <string>

namespace mn {
class Component;
}

namespace pv {

// One router's place on a request's chain of routers, innermost first.
struct RouteEntry
{
    const mn::Component* router;
    const RouteEntry* outer;
};

class RouteGuard
{
public:
    // Entries of one request into one router before it counts as a loop: a mapper that sends a
    // request round its path again through an intermediary enters twice legitimately.
    static constexpr unsigned kLoopEntries = 8;
    static_assert(kLoopEntries > 1, "a first entry is never a loop");

    // chain: the request's innermost entry, which this guard's becomes until it goes.
    RouteGuard(const mn::Component* router, const RouteEntry*& chain) : entry_{router, chain}, chain_(chain)
    {
        // Most requests meet their first router here: nothing to count.
        if (entry_.outer != nullptr)
            countEntries();
        chain_ = &entry_;
    }
    ~RouteGuard() { chain_ = entry_.outer; }
    RouteGuard(const RouteGuard&) = delete;
    RouteGuard& operator=(const RouteGuard&) = delete;

    bool looped() const { return looped_; }
    // "a -> b -> a": the routers the access passed since it last entered this one.
    std::string loop() const;
    // The router's complaint, naming the loop and the address.
    std::string message(uint64_t address) const;

private:
    // Sets looped_ from the entries of the chain into this router.
    void countEntries();

    RouteEntry entry_;
    const RouteEntry*& chain_;
    bool looped_ = false;
};

// The place of a request's first router (its chain empty) for as long as it lives: the entry
// stands on the chain, the chain is emptied again when it goes. A first entry is never a loop.
class FirstRouteGuard
{
public:
    FirstRouteGuard(const RouteEntry& entry, const RouteEntry*& chain) : chain_(chain) { chain_ = &entry; }
    ~FirstRouteGuard() { chain_ = nullptr; }
    FirstRouteGuard(const FirstRouteGuard&) = delete;
    FirstRouteGuard& operator=(const FirstRouteGuard&) = delete;

private:
    const RouteEntry*& chain_;
};

} // namespace pv

// The four broadcast inputs of a processor-side cache, each driven by a signal its rig keeps.
#pragma once

#include "framework/connect/signal_port.h"

#include <memory>
#include <vector>

namespace cache_test {

// Connects a new signal, appended to signals, to each of cache's "broadcastinner",
// "broadcastouter", "broadcastcachemaint" and "broadcastatomic_ncdv" inputs; with set, drives each
// at once (the settings' Set state).
template <class Cache>
void connectBroadcastInputs(Cache& cache, std::vector<std::unique_ptr<mn::Signal>>& signals, bool set)
{
    for (const char* name : {"broadcastinner", "broadcastouter", "broadcastcachemaint", "broadcastatomic_ncdv"}) {
        signals.emplace_back(new mn::Signal());
        signals.back()->connect(cache.findPort(name));
        if (set)
            signals.back()->setValue(mn::Signal::Set);
    }
}

} // namespace cache_test

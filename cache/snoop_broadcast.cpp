// The engine's snoop of its upstream ports: one port after the other, answers merged, the walk
// ended as soon as the answers settle the question.
#include "cache/gcache.h"

namespace cache {

namespace {

constexpr uint8_t kDataTransfer = ACE::SnoopRequest::DataTransfer;
constexpr uint8_t kError = ACE::SnoopRequest::Error;
constexpr uint8_t kPassDirty = ACE::SnoopRequest::PassDirty;
constexpr uint8_t kWasUnique = ACE::SnoopRequest::WasUnique;

// For these operations one copy of the data is enough. Others, such as CleanInvalid, go on to the
// next port after a plain data answer.
bool stops_on_data(ACE::ace_operation_t op)
{
    return op == ACE::ReadOnce || op == ACE::ReadClean || op == ACE::ReadShared || op == ACE::ReadNotSharedDirty ||
           op == ACE::DebugRead;
}

} // namespace

bool gcache_engine::select_snoop_targets(upstream_snoop_t& snoop) const
{
    // Works on a copy of the engine's set, less the requester, which must not be asked about its
    // own request. False means nobody is left to ask.
    snoop.targets = upstream_.snoop_targets;
    if (snoop.requester_port < 512)
        snoop.targets.remove(snoop.requester_port);
    return !snoop.targets.empty();
}

uint32_t gcache_engine::snoop_upstream_ports(upstream_snoop_t& snoop, port_set_t& ports)
{
    return snoop_walk(snoop, ports, false);
}

uint32_t gcache_engine::debug_snoop_upstream_ports(upstream_snoop_t& snoop, port_set_t& ports)
{
    return snoop_walk(snoop, ports, true);
}

// Uses up the caller's set: after an early stop it holds just the ports not asked. Returns 2 if an
// answer carried an error, else 1, also for an empty set.
uint32_t gcache_engine::snoop_walk(upstream_snoop_t& snoop, port_set_t& ports, bool debug)
{
    ACE::SnoopRequest& s = snoop.request;
    const bool stopOnData = stops_on_data(s.operation);
    const bool stopOnDirty = s.operation == ACE::CleanShared;
    const bool debugOperation = s.operation == ACE::DebugRead || s.operation == ACE::DebugWrite;
    const uint64_t latency = latency_.get_latency(snoop_issue_latency);
    for (uint32_t word = 0; word < 8; ++word) {
        bool stop = false;
        while (ports.words[word] != 0) {
            // Lowest port first: bit 3 of word 1 is port 67. The loop condition keeps zero away
            // from the builtin, whose result would be undefined.
            const uint32_t i = word * 64 + uint32_t(__builtin_ctzll(ports.words[word]));
            // Removed before the call, so that the emptiness test further down tells whether more
            // ports follow.
            ports.remove(i);
            // Clears the previous port's answer, which would otherwise be counted again if this
            // port sets none.
            snoop.set_response(0, 0);
            snoop.transaction_latency += latency;
            if (upstream_.snoop_port)
                upstream_.snoop_port(i, &s, debug);
            const uint8_t f = snoop.crresp();
            stop = (f & (kError | kWasUnique)) != 0 || (stopOnData && (f & kDataTransfer) != 0) ||
                   (stopOnDirty && (f & kPassDirty) != 0);
            if ((f & kDataTransfer) != 0 && (f & kPassDirty) != 0) {
                snoop.metadata = nullptr;
                snoop.metadata_word = 0;
            }
            // Flags accumulate over the ports, while the last non-zero response word wins.
            snoop.target_flag |= f;
            if (snoop.response_word() != 0)
                snoop.target_word = snoop.response_word();
            // Data handed over while more ports are still to be asked is tracked meanwhile.
            if ((f & kDataTransfer) != 0 && !stop && !debugOperation && !ports.empty()) {
                const ns_addr_range_t range{s.first, s.last};
                dirty_or_clean_transaction_buffer_t& b = snoop.buffer;
                if ((f & kPassDirty) == 0) {
                    // A dirty registration stays dirty; a clean one is not touched.
                    if (b.registration() == 0)
                        b.track(lists_, s.data, range);
                } else if (b.registration() != 1) {
                    b.track_as(lists_, s.data, range, 'u');
                }
            }
            if (stop)
                break;
        }
        // The inner break leaves only the current word; this one ends the whole walk.
        if (stop)
            break;
    }
    // Replaces the last port's answer with the merged one, which callers read through crresp().
    snoop.set_response(snoop.target_word, snoop.target_flag);
    if (snoop.buffer.registration() != 0)
        snoop.buffer.untrack();
    return (snoop.target_flag & kError) != 0 ? 2u : 1u;
}

} // namespace cache

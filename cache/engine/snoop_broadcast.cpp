// The engine's snoop of its upstream ports: one port after the other, answers merged, the walk
// ended as soon as the answers settle the question.
#include "cache/engine/gcache.h"

namespace cache {

namespace {

constexpr uint8_t kDataTransfer = ACE::SnoopRequest::DataTransfer;
constexpr uint8_t kError = ACE::SnoopRequest::Error;
constexpr uint8_t kPassDirty = ACE::SnoopRequest::PassDirty;
constexpr uint8_t kWasUnique = ACE::SnoopRequest::WasUnique;

bool stops_on_data(ACE::ace_operation_t op)
{
    return op == ACE::ReadOnce || op == ACE::ReadClean || op == ACE::ReadShared || op == ACE::ReadNotSharedDirty ||
           op == ACE::DebugRead;
}

// The port of a set that holds one below 64 and no other. Word by word: the caller has usually
// just built the set, and a wide load across its stores would wait for them to drain.
bool lone_port(const port_set_t& ports, uint32_t& port)
{
    const uint64_t first = ports.words[0];
    if (first == 0 || (first & (first - 1)) != 0)
        return false;
    for (uint32_t w = 1; w < 8; ++w)
        if (ports.words[w] != 0)
            return false;
    port = uint32_t(__builtin_ctzll(first));
    return true;
}

// The hand-over through the upstream's std::function, for an engine with no plain function set.
// Out of line: its arguments go by address, a frame that a plain function's call does not need.
[[gnu::noinline]] void call_snoop_port(void* upstream, uint32_t port, ACE::SnoopRequest* request, bool debug)
{
    const simple_upstream& up = *static_cast<const simple_upstream*>(upstream);
    if (up.snoop_port)
        up.snoop_port(port, request, debug);
}

// The merged answer stored and the buffer let go: the end of every walk, after its latency.
uint32_t store_walk_answer(upstream_snoop_t& snoop, uint8_t mergedFlag, uint32_t mergedWord)
{
    snoop.target_flag = mergedFlag;
    snoop.target_word = mergedWord;
    snoop.set_response(mergedWord, mergedFlag);
    if (snoop.buffer.linked())
        snoop.buffer.untrack_linked();
    return (mergedFlag & kError) != 0 ? 2u : 1u;
}

// The answer of the one port asked merged into the snoop's: nothing of the engine is needed for it.
uint32_t merge_lone_answer(upstream_snoop_t& snoop)
{
    ACE::SnoopRequest& s = snoop.request;
    const uint64_t response = s.response;
    if (response == 0) {
        // A master that holds nothing answers nothing: the answer merged so far stands as it is,
        // and the request, which still holds the nothing it was sent with, takes it when it is some.
        const uint8_t flag = snoop.target_flag;
        const uint64_t merged = uint64_t(snoop.target_word) | (uint64_t(flag) << 32);
        if (merged != 0)
            s.response = merged;
        if (snoop.buffer.linked())
            snoop.buffer.untrack_linked();
        return (flag & kError) != 0 ? 2u : 1u;
    }
    const uint8_t f = uint8_t(response >> 32);
    const uint8_t mergedFlag = uint8_t(snoop.target_flag | f);
    const uint32_t mergedWord = uint32_t(response) != 0 ? uint32_t(response) : snoop.target_word;
    if ((f & kDataTransfer) != 0 && (f & kPassDirty) != 0) {
        snoop.metadata = nullptr;
        snoop.metadata_word = 0;
    }
    return store_walk_answer(snoop, mergedFlag, mergedWord);
}

} // namespace

bool gcache_engine::select_snoop_targets(upstream_snoop_t& snoop) const
{
    snoop.targets = upstream_.snoop_targets;
    if (snoop.requester_port < 512)
        snoop.targets.remove(snoop.requester_port);
    return !snoop.targets.empty();
}

uint32_t gcache_engine::snoop_upstream_ports(upstream_snoop_t& snoop, port_set_t& ports)
{
    uint32_t port;
    return lone_port(ports, port) ? snoop_one_port(snoop, ports, port, false) : snoop_walk(snoop, ports, false);
}

uint32_t gcache_engine::debug_snoop_upstream_ports(upstream_snoop_t& snoop, port_set_t& ports)
{
    uint32_t port;
    return lone_port(ports, port) ? snoop_one_port(snoop, ports, port, true) : snoop_walk(snoop, ports, true);
}

// The walk's end: latency for every port asked, then the answer.
inline uint32_t gcache_engine::end_snoop_walk(upstream_snoop_t& snoop, uint64_t asked, uint8_t mergedFlag,
                                              uint32_t mergedWord)
{
    snoop.transaction_latency += latency_.get_latency(snoop_issue_latency) * asked;
    return store_walk_answer(snoop, mergedFlag, mergedWord);
}

// One port in the set, the usual case of a single other master: no port is left to ask after it,
// so nothing stops the walk early and no data handed over needs tracking meanwhile. Its latency
// is charged before it is asked (the master sees only the request), so that nothing of the engine
// is kept across the call.
uint32_t gcache_engine::snoop_one_port(upstream_snoop_t& snoop, port_set_t& ports, uint32_t port, bool debug)
{
    ACE::SnoopRequest& s = snoop.request;
    ports.words[0] = 0;
    s.response = 0;
    const uint64_t latency = latency_.get_latency(snoop_issue_latency);
    if (latency != 0)
        snoop.transaction_latency += latency;
    const simple_upstream::snoop_call_t& call = upstream_.snoop_call;
    if (call.function != nullptr)
        call.function(call.user, port, &s, debug);
    else
        call_snoop_port(&upstream_, port, &s, debug);
    return merge_lone_answer(snoop);
}

uint32_t gcache_engine::snoop_walk(upstream_snoop_t& snoop, port_set_t& ports, bool debug)
{
    ACE::SnoopRequest& s = snoop.request;
    const bool stopOnData = stops_on_data(s.operation);
    const bool stopOnDirty = s.operation == ACE::CleanShared;
    const bool debugOperation = s.operation == ACE::DebugRead || s.operation == ACE::DebugWrite;
    // The answer flags that end the walk: an error, a unique copy, data for the operations that
    // stop on data, dirty data for CleanShared.
    const uint8_t stopFlags =
        uint8_t(kError | kWasUnique | (stopOnData ? kDataTransfer : 0) | (stopOnDirty ? kPassDirty : 0));
    // An answer with none of these is only merged.
    const uint8_t lookFlags = uint8_t(stopFlags | kDataTransfer);
    // The merged answer and the number of ports asked are kept here while the walk runs and
    // stored once at its end.
    uint8_t mergedFlag = snoop.target_flag;
    uint32_t mergedWord = snoop.target_word;
    uint64_t asked = 0;
    // The hand-over is chosen once: the binding is set when the ports are and does not change
    // while a walk runs.
    simple_upstream::snoop_call_t call = upstream_.snoop_call;
    if (call.function == nullptr)
        call = {&call_snoop_port, &upstream_};
    // Whether no word past this one holds a port (the set does not change while it is walked).
    auto nothing_beyond = [&](uint32_t word) {
        uint64_t rest = 0;
        for (uint32_t w = word + 1; w < 8; ++w)
            rest |= ports.words[w];
        return rest == 0;
    };
    // Asks the ports of one word of the set in increasing order; true when an answer ends the
    // walk. The word is written back as it is left: nothing reads the caller's set while the walk
    // runs.
    auto walk_word = [&](uint32_t word) __attribute__((always_inline)) {
        uint64_t bits = ports.words[word];
        while (bits != 0) {
            const uint32_t i = word * 64 + uint32_t(__builtin_ctzll(bits));
            bits &= bits - 1;
            s.response = 0;
            ++asked;
            call.function(call.user, i, &s, debug);
            const uint64_t response = s.response;
            // A master that holds nothing answers nothing: no flag, no word to merge.
            if (response == 0)
                continue;
            const uint8_t f = uint8_t(response >> 32);
            mergedFlag |= f;
            if (uint32_t(response) != 0)
                mergedWord = uint32_t(response);
            if ((f & lookFlags) == 0)
                continue;
            const bool stop = (f & stopFlags) != 0;
            if ((f & kDataTransfer) != 0) {
                // Data handed over while more ports are still to be asked is tracked meanwhile.
                const bool track = !stop && !debugOperation && (bits != 0 || !nothing_beyond(word));
                dirty_or_clean_transaction_buffer_t& b = snoop.buffer;
                if ((f & kPassDirty) != 0) {
                    snoop.metadata = nullptr;
                    snoop.metadata_word = 0;
                    if (track)
                        b.track_dirty(lists_, s.data, {s.first, s.last}, 'u');
                } else if (track && !b.linked()) {
                    // A clean registration is not touched, a dirty one stays dirty.
                    b.track(lists_, s.data, {s.first, s.last});
                }
            }
            if (stop) {
                ports.words[word] = bits;
                return true;
            }
        }
        ports.words[word] = 0;
        return false;
    };
    // The first word first, as every port below 64 is the usual set; the words past it only when
    // one of them holds a port.
    if (!walk_word(0) && !nothing_beyond(0))
        for (uint32_t word = 1; word < 8; ++word)
            if (walk_word(word) || nothing_beyond(word))
                break;
    return end_snoop_walk(snoop, asked, mergedFlag, mergedWord);
}

} // namespace cache

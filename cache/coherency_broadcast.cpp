/*
 * Decides from the broadcast signals which operations are replaced, and by what. recompute turns
 * the signals into a domain limit and two tables, so it has to run after a signal changes;
 * needs_translation then tests a transaction against that limit, and translation looks up the
 * replacement for its operation.
 */
#include "cache/coherency_broadcast.h"

namespace PVCache {

namespace {
constexpr uint8_t N = 21;             // NoOperation
constexpr uint8_t S = kMakeNonShareable;
} // namespace

//                                          0  1  2  3  4  5  6      7      8      9  10 11 12 13 14 15 16 17 18 19 20 21 22      23
const translation_table_t kIoCoherentRequests = {0, 1, 1, 1, 1, 1, N, N, N, N, N, 11, 12, 12, 12, 12, 12, N, N, N, N, N, 22, 23};
// Entries outside 6 to 8 are filler: translation takes just those three from a maintenance table.
const translation_table_t kBroadcastMaintenance = {N, N, N, N, N, N, 6 | S, 7 | S, 8 | S, N, N, N,
                                                   N, N, N, N, N, N, N, N, N, N, N, N};
const translation_table_t kNotIoCoherentRequests = {0,      S, S, S, S, S, N, N, N, N, N, 11,
                                                    11 | S, 11 | S, 11 | S, 11 | S, 11 | S, N, N, N, N, N,
                                                    22 | S, 23 | S};
const translation_table_t kNotBroadcastMaintenance = {0, 0, 0, 0, 0, 0, N, N, N, N, N, 11,
                                                      11, 11, 11, 11, 11, N, N, N, N, N, 22, 23};

void coherency_broadcast_t::recompute()
{
    // Domains below the limit are translated: just 0 with both signals high, 0 and 1 with one
    // high, 0 to 2 with neither. Domain 3 is never below it.
    broadcast_limit = inner && outer ? 1 : (inner || outer ? 2 : 3);
    request_table = iocoherent ? kIoCoherentRequests : kNotIoCoherentRequests;
    maintenance_table = cachemaint ? kBroadcastMaintenance : kNotBroadcastMaintenance;
}

bool coherency_broadcast_t::needs_translation(uint32_t port, uint32_t op, uint32_t a)
{
    if (!warned) {
        if (!inner_seen)
            report("Signal broadcastinner has not been initialised\n  defaulting to broadcastinner=1\n", 0);
        if (!outer_seen)
            report("Signal broadcastouter has not been initialised\n  defaulting to broadcastouter=1\n", 0);
        if (!cachemaint_seen)
            report("Signal broadcastcachemaint has not been initialised\n  defaulting to broadcastcachemaint=1\n", 0);
        if (inner && !outer)
            report("Invalid configuration:\n  broadcastinner=1\n  broadcastouter=0\nif broadcastouter is deasserted, "
                   "broadcastinner must also be deasserted\n",
                   -1);
        warned = true;
    }
    // Tested ahead of the limit, so a promoted access at a boundary port is translated whatever
    // its domain. The port bound is needed because shifting a 64-bit value by 64 or more is
    // undefined.
    if (port < 64 && ((domain_boundary_ports >> port) & 1u) && (a & kPromotedToShared))
        return true;
    const int32_t s = int32_t((a >> 8) & 3u);
    if (op >= 6 && op <= 8) {
        if (iocoherent)
            return false;
        if (cachemaint && s == 0)
            return false;
    }
    return s < broadcast_limit;
}

bool coherency_broadcast_t::executes_atomic_locally(uint32_t a) const
{
    // The second mask ignores bits 0 and 4, so 0x23 and 0x33 pass it like 0x22, while 0x42 fails
    // both tests.
    if (((a >> 4) & 0xFu) <= 1 || (a & 0xEEu) == 0x22u)
        return atomic_ncdv == 0 || broadcast_limit > 2;
    return false;
}

uint8_t coherency_broadcast_t::translation(uint32_t op) const
{
    if (op >= 24)
        return N;
    return (op >= 6 && op <= 8) ? maintenance_table[op] : request_table[op];
}

void coherency_broadcast_t::report(const std::string& text, int severity)
{
    if (reporter)
        reporter(text, severity);
}

} // namespace PVCache

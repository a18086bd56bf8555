/*
 * Holds the four operation translation tables and picks the two in force, together with the
 * shareability limit, from the current signal and setting values. The header's setters for the
 * domain settings call recompute, so needs_translation and translation read ready-made values on
 * each request. The first request also triggers one configuration report.
 */
#include "cache/pv_cache/coherency_broadcast.h"

namespace PVCache {

namespace {
constexpr uint8_t N = 21;             // NoOperation
constexpr uint8_t S = kMakeNonShareable;
} // namespace

//                                          0  1  2  3  4  5  6      7      8      9  10 11 12 13 14 15 16 17 18 19 20 21 22      23
const translation_table_t kIoCoherentRequests = {0, 1, 1, 1, 1, 1, N, N, N, N, N, 11, 12, 12, 12, 12, 12, N, N, N, N, N, 22, 23};
const translation_table_t kBroadcastMaintenance = {N, N, N, N, N, N, 6 | S, 7 | S, 8 | S, N, N, N,
                                                   N, N, N, N, N, N, N, N, N, N, N, N};
const translation_table_t kNotIoCoherentRequests = {0,      S, S, S, S, S, N, N, N, N, N, 11,
                                                    11 | S, 11 | S, 11 | S, 11 | S, 11 | S, N, N, N, N, N,
                                                    22 | S, 23 | S};
const translation_table_t kNotBroadcastMaintenance = {0, 0, 0, 0, 0, 0, N, N, N, N, N, 11,
                                                      11, 11, 11, 11, 11, N, N, N, N, N, 22, 23};

void coherency_broadcast_t::recompute()
{
    // needs_translation compares the request's shareability field (bits 8 and 9) with this limit.
    // Limit 1 translates only field value 0, limit 2 translates 0 and 1, limit 3 translates 0 to
    // 2; value 3 never falls below the limit.
    broadcast_limit = inner && outer ? 1 : (inner || outer ? 2 : 3);
    request_table = iocoherent ? kIoCoherentRequests : kNotIoCoherentRequests;
    maintenance_table = cachemaint ? kBroadcastMaintenance : kNotBroadcastMaintenance;
}

void coherency_broadcast_t::report_configuration()
{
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

bool coherency_broadcast_t::executes_atomic_locally(uint32_t a) const
{
    // Matches a low attribute byte whose upper nibble is 0 or 1, or whose two nibbles are each 2
    // or 3: 0x23 & 0xEE gives 0x22.
    if (((a >> 4) & 0xFu) <= 1 || (a & 0xEEu) == 0x22u)
        return atomic_ncdv == 0 || broadcast_limit > 2;
    return false;
}

void coherency_broadcast_t::report(const std::string& text, int severity)
{
    if (reporter)
        reporter(text, severity);
}

} // namespace PVCache

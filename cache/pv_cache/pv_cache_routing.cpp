/*
 * The common opening steps run first and can end the request with an abort. While the cache is
 * effectively enabled for the request's security bit, memory attributes decide between the engine
 * and a downstream port, after an optional check of the page against the engine's lines. Otherwise
 * the address window picks the port, and the broadcast tables decide whether the request is kept,
 * dropped or stripped of its shareability. The flags are edited in place, so the caller sees the
 * changed attributes after the return.
 */
#include "cache/pv_cache/pv_cache_routing.h"

#include "cache/engine/gcache.h"
#include "cache/engine/ns_addr.h"

#include <ostream>
#include <sstream>

namespace PVCache {

namespace {

constexpr uint32_t kCmo = pv::MemoryAttributes::kCacheMaintenance;
constexpr uint32_t kDefaultOperation = 18;
constexpr uint32_t kCleanShared = 6;
constexpr uint32_t kNoOperation = 21;
constexpr uint32_t kShareability = 0x300u | kPromotedToShared;

std::string page_text(uint64_t page)
{
    std::ostringstream o;
    o << "0x";
    cache::print_hex64(o, page);
    return o.str();
}

// Normal non-cacheable or device memory: outer type at most 1, or both types 2 or 3.
bool non_cacheable_memory(uint32_t a) { return ((a >> 4) & 0xFu) <= 1 || (a & 0xEEu) == 0x22u; }

} // namespace

// The broadcast settings and the request's attributes must be non-null; the trace callback,
// engine, shadow and remap are tested before use.
uint32_t route_processor_side(cache::routing_state_t& s, pv_routing_t& pv, uint32_t u,
                              cache::routing_request_t& r, const cache::routing_outputs_t& out)
{
    coherency_broadcast_t& b = *pv.broadcast;
    if (!cache::route_opening_steps(s, u, r, out))
        return cache::kRouteAbort;
    uint32_t& a = r.attributes->flags;
    auto trace = [&](const char* source, const std::string& text) {
        if (out.trace)
            out.trace(source, text);
    };
    const bool cmo = (a & kCmo) != 0;
    const uint32_t kind = r.attributes->payloadKind();
    const uint64_t page = r.address & ~uint64_t(0xFFF) & cache::kPhysicalAddressMask;
    // Address 0x12345 gives page 0x12000 and last byte 0x12FFF.
    const uint64_t pageLast = page | 0xFFF;
    // The second downstream port: 1 inside its range, 0 outside or with no range, -1 straddling.
    auto second_port = [&]() {
        // Set before the early return, so the flag records the query even when there is no window.
        s.window_flag = 1;
        if (s.window_hi < s.window_lo)
            return 0;
        // With a window of 0x1800 to 0x2FFF, page 0x1000 gives -1, page 0x2000 gives 1 and page
        // 0x3000 gives 0.
        const bool lo = s.window_lo <= page && page <= s.window_hi;
        const bool hi = s.window_lo <= pageLast && pageLast <= s.window_hi;
        return lo && hi ? 1 : (!lo && !hi ? 0 : -1);
    };
    const uint32_t security = (a >> 11) & 1u;
    const bool atomicStaysHere = non_cacheable_memory(a) && (b.atomic_ncdv == 0 || b.broadcast_limit > 2);
    if (s.effective_enabled(security)) {
        auto routed = [&](uint32_t result) {
            trace("REMAP_ROUTE", "(cache state on and modelled) Txn with address " + page_text(page) +
                                     (result == 0 ? std::string(" routed to port 0")
                                                  : " routed to port " + std::to_string(result)));
            return result;
        };
        // A page whose lines were cached under other attributes: the page, then each of its lines.
        // Maintenance and writes streaming past (inner and outer type 6) are not checked.
        const bool writeStream = !r.is_read && (a & 0xFu) == 6 && ((a >> 4) & 0xFu) == 6;
        if (out.engine != nullptr && !cmo && !writeStream) {
            const cache::ns_addr_t n = cache::make_ns_addr(page, r.attributes->addressSpaceCode());
            if (!out.engine->page_attributes_match(n, a)) {
                out.engine->report_page_attribute_mismatch(n, a);
                out.engine->report_lines_of_page(n);
            }
        }
        // This has to precede the type tests: outer type 0, for one, would fail them in an outer
        // cache and send the request downstream.
        if (kind == 2 && atomicStaysHere)
            return routed(cache::kRouteEngine);
        bool takes;
        if (pv.holds_lines) {
            const bool cacheableHere = s.is_inner ? (a & 0xC) != 0 : ((a >> 4) & 0xFu) > 1;
            // The 0x33 test matters to an outer cache, where outer type 3 passes the "above 1"
            // test; an inner cache has already refused inner type 3.
            takes = cacheableHere && (a & 0xFF) != 0x33;
        } else {
            const bool cacheableHere = s.is_inner ? (a & 0xC) != 0 : (a & 0x20) != 0;
            const uint32_t sh = (a >> 8) & 3u;
            takes = cacheableHere && (sh == 1 || sh == 2);
        }
        if (takes || cmo)
            return routed(cache::kRouteEngine);
        const int d = second_port();
        // Port 0 becomes result 1 and port 1 result 2. A straddling page has no single port, so
        // the engine takes it.
        return routed(d < 0 ? cache::kRouteEngine : uint32_t(d) + 1);
    }
    const int d = second_port();
    // Without a window the port is the same for every address, so the request may be marked as
    // independent of it.
    if (s.window_hi < s.window_lo && r.may_be_address_independent)
        r.address_independent = true;
    if (d < 0)
        return cache::kRouteEngine;
    const uint32_t port = uint32_t(d);
    // From here the cache is on but its state is not modelled, so requests pass by unless a case
    // below keeps them.
    if (!s.cache_state_modelled && s.enabled[security]) {
        const uint32_t inner = a & 0xFu;
        // Without lines, the odd inner types from 5 to 15 count as cached; type 1 fails the second
        // test.
        const bool innerCached = pv.holds_lines ? ((pv.cacheable_inner_types >> inner) & 1u) != 0
                                                : (inner & 1u) != 0 && (inner & 0xCu) != 0;
        auto kept = [&]() {
            std::ostringstream attrs;
            pv::print_transaction_attributes(attrs, *r.attributes);
            trace("REMAP_ROUTE", "Txn with address " + page_text(page) +
                                     " routed to port 0. Cache state modelled Off, Cache On. TxnAttr='" +
                                     attrs.str() + "'");
            return cache::kRouteEngine;
        };
        if (innerCached) {
            const bool excl = (a & pv::MemoryAttributes::kExclusive) != 0 && r.is_read;
            const bool bound = r.port_takes_snoops;
            const bool shareable = (a & 0x300u) != 0;
            if ((!bound || shareable) && out.shadow != nullptr && r.remap != nullptr &&
                ((s.enable_global_monitor_registers_and_tracker && excl) ||
                 b.needs_translation(port, kDefaultOperation, a)))
                out.shadow->observeRemapRequest(*r.remap);
            // The port set has 512 places, so a larger port number must not be added.
            if (!s.enable_global_monitor_registers_and_tracker && excl && bound && u < 512)
                s.snoop_forward_ports.add(u);
        }
        if (kind == 2 && ((innerCached && b.needs_translation(port, kDefaultOperation, a)) || atomicStaysHere))
            return kept();
        if (kind == 4 && b.needs_translation(port, kDefaultOperation, a))
            return kept();
    }
    if (cmo) {
        if (b.needs_translation(port, kCleanShared, a)) {
            const uint8_t t = b.maintenance_table[kCleanShared];
            // Shareability is cleared before the operation is looked at, so a request ignored just
            // below has lost it too.
            if (t & kMakeNonShareable)
                a &= ~kShareability;
            if ((t & 0x7Fu) == kNoOperation) {
                trace("REMAP_IGNORE", "CMO ignored at domain boundary.");
                return cache::kRouteIgnore;
            }
        }
    } else if ((a & 0xCCu) != 0 && b.needs_translation(port, kDefaultOperation, a)) {
        // Only requests with an inner or outer type of 4 or more get here; others keep their
        // shareability.
        if (b.request_table[1] & kMakeNonShareable)
            a &= ~kShareability;
    }
    const uint32_t result = port + 1;
    trace("REMAP_ROUTE", "Txn with address " + page_text(page) + " routed to port " + std::to_string(result));
    return result;
}

} // namespace PVCache

/*
 * Decides, page by page, whether an upstream request enters the cache engine, passes to a
 * downstream port, is refused or is dropped. route_upstream starts with route_opening_steps, which
 * rewrites the attribute flags in place and may refuse the request; the later tests read the
 * rewritten flags, so the order matters. The enabled and modelled state then selects one of two
 * paths, and both use the address window to choose between downstream ports 0 and 1. The bitmap
 * parser produces the kind of memory-type map that the opening steps consult.
 */
#include "cache/engine/upstream_routing.h"
#include "cache/engine/gcache.h"

#include "cache/engine/ns_addr.h"

#include <ostream>
#include <sstream>

namespace cache {

namespace {

constexpr uint32_t kCmo = pv::MemoryAttributes::kCacheMaintenance;
constexpr uint32_t kDebug = pv::MemoryAttributes::kDebug;
constexpr uint32_t kPromoted = 1u << 23;

// These three take one four-bit half of the attribute low byte: 0xA is write-through, 0xB
// write-back, and 0x3 neither, since bits 2 and 3 are clear.
bool cacheable(uint32_t type) { return (type & 0xC) != 0; }
bool write_through(uint32_t type) { return cacheable(type) && (type & 1) == 0; }
bool write_back(uint32_t type) { return cacheable(type) && (type & 1) != 0; }

std::string page_text(uint64_t page)
{
    std::ostringstream o;
    o << "0x";
    print_hex64(o, page);
    return o.str();
}

// 1 inside, 0 outside (or an empty window), -1 straddling.
int window_test(const routing_state_t& s, uint64_t first, uint64_t last)
{
    if (s.window_hi < s.window_lo)
        return 0;
    // Both bounds are inclusive. With a window of 0x1800 to 0x2FFF, page 0x1000 gives -1 because
    // only its end lies inside, page 0x2000 gives 1 and page 0x3000 gives 0.
    const bool a = s.window_lo <= first && first <= s.window_hi;
    const bool b = s.window_lo <= last && last <= s.window_hi;
    return a && b ? 1 : (!a && !b ? 0 : -1);
}

} // namespace

// The interconnect and the processor-side caches open every decision alike (see the header).
bool route_opening_steps(routing_state_t& s, uint32_t u, routing_request_t& r, const routing_outputs_t& out)
{
    uint32_t& a = r.attributes->flags;
    auto trace = [&](const char* source, const std::string& text) {
        if (out.trace)
            out.trace(source, text);
    };
    // The flag is cleared before the callback, so a decision made from inside the callback does
    // not start it again.
    if (s.reverify_on_next_remap) {
        s.reverify_on_next_remap = 0;
        if (out.reverify)
            out.reverify();
    }
    const bool cmo = (a & kCmo) != 0;
    // Both halves of the low byte must be write-through. The port bound keeps the shift within the
    // 64-bit mask; higher ports are left alone.
    if (u < 64 && ((s.squash_inner_wt_outer_wt_ports >> u) & 1u) && !cmo && write_through(a & 0xF) &&
        write_through((a >> 4) & 0xF))
        a = squash_attributes(a);
    const bool anySquash = (s.squash_memory_types[0] | s.squash_memory_types[1] | s.squash_memory_types[2] |
                            s.squash_memory_types[3]) != 0;
    // The low byte selects one bit of the map: 0xAB is 171, so word 2, bit 43. A request squashed
    // just above is looked up as 0x33.
    if (anySquash && !cmo && ((s.squash_memory_types[(a & 0xFF) / 64] >> ((a & 0xFF) % 64)) & 1u))
        a = squash_attributes(a);
    const bool promote = u == 0xFFFFFFFFu ? s.treat_non_shared_as_shared_ports != 0
                                          : (u < 64 && ((s.treat_non_shared_as_shared_ports >> u) & 1u));
    if (promote) {
        const bool cacheableHere = s.is_inner ? (a & 0xC) != 0 : (a & 0xC0) != 0;
        // Shareability (bits 8-9) goes from 0 to 2. Maintenance requests qualify whatever their
        // memory type; a request that is already shareable keeps its flags, promotion mark
        // included.
        if (((a >> 8) & 3u) == 0 && (cmo || cacheableHere))
            a = (a | kPromoted | 0x200u) & ~0x100u;
    } else {
        a &= ~kPromoted;
    }
    const uint32_t kind = r.attributes->payloadKind();
    if (kind != 0 && kind != 2 && kind != 3 && kind != 4) {
        a &= ~kPromoted;
        trace("REMAP_ABORT", "pv::ServiceRequestNumber of the 'transaction_attributes' resulted in PVBUSMAPPER_ABORT");
        return false;
    }
    // Set ahead of the reset test, so a request refused in reset still counts as seen, while one
    // refused for its payload kind does not.
    s.transaction_seen = 1;
    const uint64_t page = r.address & ~uint64_t(0xFFF) & kPhysicalAddressMask;
    if (s.in_reset && (a & kDebug) == 0) {
        if (out.verbosity >= 2 && out.diagnostics != nullptr) {
            std::ostream& o = *out.diagnostics;
            o << out.name << ": received transactions from upstream whilst in reset.\n"
              << "    The transaction have attributes ";
            pv::print_transaction_attributes(o, *r.attributes) << " and were for the page ";
            print_ns_addr(o, make_ns_addr(page, r.attributes->addressSpaceCode()))
                << "\nThis is almost certainly an error in the way that resets are being used." << std::endl;
        }
        // Only the mark is taken back; a shareability already raised to 2 stays in the caller's
        // flags.
        a &= ~kPromoted;
        trace("REMAP_ABORT", "Cache is in reset and the TXN !isDebug(). PVBUSMAPPER_ABORT");
        return false;
    }
    return true;
}

uint32_t route_upstream(routing_state_t& s, uint32_t u, routing_request_t& r, const routing_outputs_t& out)
{
    if (!route_opening_steps(s, u, r, out))
        return kRouteAbort;
    uint32_t& a = r.attributes->flags;
    // The text is made only for a trace that listens: a grant's route is decided once a page.
    auto trace = [&](const char* source, auto text) {
        if (out.trace)
            out.trace(source, text());
    };
    const uint32_t kind = r.attributes->payloadKind();
    const uint64_t page = r.address & ~uint64_t(0xFFF) & kPhysicalAddressMask;
    const uint32_t security = (a >> 11) & 1u;
    const uint64_t pageLast = page | 0xFFF;
    if (s.effective_enabled(security)) {
        const bool cmoOrWriteStream = (a & kCmo) != 0 || (!r.is_read && (a & 0xF) == 6 && ((a >> 4) & 0xF) == 6);
        if (out.engine != nullptr && !cmoOrWriteStream) {
            const ns_addr_t n = make_ns_addr(page, r.attributes->addressSpaceCode());
            // A mismatch is reported but selects no route: the decision goes on below as for a
            // matching page.
            if (!out.engine->page_attributes_match(n, a)) {
                out.engine->report_page_attribute_mismatch(n, a);
                out.engine->report_lines_of_page(n);
            }
        }
        auto routed = [&](uint32_t result) {
            trace("REMAP_ROUTE", [&] {
                return "(cache state on and modelled) Txn with address " + page_text(page) + " routed to port " +
                       std::to_string(result);
            });
            return result;
        };
        if (kind == 2 && s.far_atomic_domain_boundary)
            return routed(kRouteEngine);
        const bool cacheableHere = s.is_inner ? (a & 0xC) != 0 : (a & 0x20) != 0;
        const uint32_t sh = (a >> 8) & 3u;
        // The 0x33 exclusion matters when is_inner is 0: that byte has bit 5 set, so a squashed
        // request, with shareability 2, would otherwise enter the engine.
        if (cacheableHere && (sh == 1 || sh == 2) && (a & 0xFF) != 0x33)
            return routed(kRouteEngine);
        if (a & kCmo)
            return routed(kRouteEngine);
        s.window_flag = 1;
        const int w = window_test(s, page, pageLast);
        // Outside the window gives route 1 (downstream port 0), inside gives route 2 (port 1); a
        // straddling page needs the engine.
        return routed(w < 0 ? kRouteEngine : uint32_t(w) + 1);
    }
    s.window_flag = 1;
    int w = 0;
    // With an empty window, w is 0 for every page, so the answer can be marked as independent of
    // the address if the request permits it.
    if (s.window_hi < s.window_lo) {
        if (r.may_be_address_independent)
            r.address_independent = true;
    } else {
        w = window_test(s, page, pageLast);
        if (w < 0)
            return kRouteEngine;
    }
    const bool onNotModelled = !s.cache_state_modelled && s.enabled[security];
    if (onNotModelled && write_back(a & 0xF)) {
        const bool exclusiveRead = (a & pv::MemoryAttributes::kExclusive) != 0 && r.is_read;
        // The monitor may take the exclusive bit away: decide on the attributes as they came.
        const bool shareable = (a & 0x300u) != 0;
        if ((!r.port_takes_snoops || shareable) && out.shadow != nullptr && r.remap != nullptr)
            out.shadow->observeRemapRequest(*r.remap);
        if (!s.enable_global_monitor_registers_and_tracker && exclusiveRead && r.port_takes_snoops)
            if (u < 512)
                s.snoop_forward_ports.add(u);
    }
    // The flags are read afresh here, after the monitor has had its chance to change them.
    if (onNotModelled && ((kind == 2 && (write_back(a & 0xF) || s.far_atomic_domain_boundary)) || kind == 4)) {
        trace("REMAP_ROUTE", [&] {
            std::ostringstream attrs;
            pv::print_transaction_attributes(attrs, *r.attributes);
            return "Txn with address " + page_text(page) +
                   " routed to port 0. Cache state modelled Off, Cache On. TxnAttr='" + attrs.str() + "'";
        });
        return kRouteEngine;
    }
    if (a & kCmo) {
        a &= ~(0x300u | kPromoted);
        // A straddling page has already returned, so w is 0 or 1 and indexes the two masks safely.
        // The default mask 0x20600 has bit 6 clear, which lets maintenance through.
        if ((s.operation_mask[w] >> 6) & 1u) {
            trace("REMAP_IGNORE", [] { return std::string("CMO ignored at domain boundary."); });
            return kRouteIgnore;
        }
    } else if ((a & 0xCC) != 0) {
        // Shareability is dropped only if either half is cacheable; a squashed 0x33 has no bit of
        // 0xCC and keeps its value 2.
        a &= ~(0x300u | kPromoted);
    }
    const uint32_t result = uint32_t(w) + 1;
    trace("REMAP_ROUTE",
          [&] { return "Txn with address " + page_text(page) + " routed to port " + std::to_string(result); });
    return result;
}

bool parse_squash_memory_type_bitmap(const std::string& text, uint64_t (&words)[4], std::string& error)
{
    // The whole text is checked before any digit is used, including digits past the first 256.
    for (char c : text)
        if (c != '0' && c != '1') {
            error = "squash_memory_type_to_non_cacheable_bitmap: invalid bitset char in '" + text + "'";
            return false;
        }
    uint64_t out[4] = {};
    const size_t used = text.size() < 256 ? text.size() : 256;
    // Digits are read from the right: "110" sets bits 1 and 2, making the first word 6.
    for (size_t i = 0; i < used; ++i)
        if (text[used - 1 - i] == '1')
            out[i / 64] |= uint64_t(1) << (i % 64);
    // All four words are replaced, so a short text clears the higher bits.
    for (int i = 0; i < 4; ++i)
        words[i] = out[i];
    return true;
}

} // namespace cache

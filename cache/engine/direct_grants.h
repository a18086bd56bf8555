// Direct access to memory below through an engine that holds no line of its own: a grant probe
// from above for a page that no cache above may hold a copy of is answered with the grant of the
// memory below, and taken back before anything could make that copy stale or race with it (a
// cache above fetching a line of the page, a write, far atomic or exclusive through the engine,
// or the memory revoking its own grant).
#pragma once

#include "bus/bus_access.h"
#include "bus/channel.h"
#include "bus/memory_attributes.h"
#include "bus/tx_result.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace pv {
class DMIDescriptor;
class RevokeTransaction;
} // namespace pv

namespace cache {

class direct_grants_t : public pv::BusMasterObserver
{
public:
    // The grant of the memory below for address, asked through the downstream port the engine
    // uses for it; false when none is given.
    using probe_below_t = std::function<bool(bool forRead, const pv::MemoryAttributes& attributes, uint64_t address,
                                             pv::DMIDescriptor& grant)>;
    // Takes back what upstream port `port` was granted under token over [first, last].
    using revoke_above_t =
        std::function<void(uint32_t port, pv::RevokeTransaction* token, uint64_t first, uint64_t last)>;

    static constexpr uint64_t kPageBytes = 0x1000;

    direct_grants_t(probe_below_t probe, revoke_above_t revoke) : probe_(std::move(probe)), revoke_(std::move(revoke))
    {
    }

    // An access without data that asks for a grant, of the kind answered here (not debug, not
    // exclusive, no payload, a plain read or write operation).
    static bool is_grant_probe(const pv::bus_access_t& access, const pv::MemoryAttributes& attributes);

    // Answers a grant probe from upstream port `port`: true when the memory below granted the page
    // and the access now carries that grant (clipped to the page); false leaves the access alone.
    bool serve_probe(uint32_t port, uint64_t address, bool write, pv::bus_access_t& access,
                     const pv::MemoryAttributes& attributes);

    // An access the engine is about to serve for upstream port `port`: a cache above taking a
    // line of a page makes it never granted again; anything that changes memory takes the page's
    // grants back and keeps new ones from being given until the returned guard ends.
    class guard_t
    {
    public:
        guard_t() = default;
        guard_t(direct_grants_t* owner, uint64_t firstPage, uint64_t lastPage)
            : owner_(owner), first_(firstPage), last_(lastPage)
        {
        }
        guard_t(guard_t&& o) noexcept : owner_(o.owner_), first_(o.first_), last_(o.last_) { o.owner_ = nullptr; }
        guard_t(const guard_t&) = delete;
        guard_t& operator=(const guard_t&) = delete;
        guard_t& operator=(guard_t&&) = delete;
        ~guard_t();

    private:
        direct_grants_t* owner_ = nullptr;
        uint64_t first_ = 0, last_ = 0;
    };
    guard_t before_access(uint32_t port, uint64_t address, bool write, const pv::bus_access_t* access,
                          const pv::MemoryAttributes& attributes);

    // pv::BusMasterObserver of the downstream ports: the memory below took its grant back.
    void rangeInvalidated(uint64_t low, uint64_t high) override;
    void resetDuringAccess(bool, bool, bool) override {}

    // A master that may cache lines was routed past the engine (the state not modelled): what it
    // fetches that way is never seen here, so from now on no grant is given.
    void note_unwatched_caching_route();
    // Every grant handed up is taken back.
    void revoke_all();
    // While withheld (counted: one call with true per reason, one with false when it ends) no
    // grant is given and those given are taken back, so that every access passes the engine.
    void withhold(bool on);

    // For tests and reports: the pages granted now, and whether a page is known to be cached above.
    size_t granted_pages() const;
    bool page_cached_above(uint64_t address) const;

private:
    struct holder_t
    {
        uint32_t port;
        pv::RevokeTransaction* token;
    };
    struct page_t
    {
        bool cached_above = false;
        uint32_t changing = 0; // accesses in flight that change the page's memory
        std::vector<holder_t> holders;
    };

    void revoke_page(uint64_t page, page_t& record);
    void end_change(uint64_t firstPage, uint64_t lastPage);

    uint32_t withheld_ = 0;
    bool unwatched_ = false;
    probe_below_t probe_;
    revoke_above_t revoke_;
    std::unordered_map<uint64_t, page_t> pages_;
    // Upstream ports that have taken lines: whatever they touch may be cached there.
    std::vector<bool> caching_ports_;
};

} // namespace cache

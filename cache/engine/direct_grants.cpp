#include "cache/engine/direct_grants.h"

#include "bus/ace.h"
#include "bus/master/transaction_generator.h"
#include "bus/slave/memory_page.h"

#include <algorithm>

namespace cache {

namespace {

constexpr uint64_t kPageMask = ~(direct_grants_t::kPageBytes - 1);

// Operations through which a cache above takes (or holds) a line: ReadClean, ReadShared,
// ReadNotSharedDirty, ReadUnique, CleanUnique, MakeUnique, WriteBack, WriteClean, Evict.
constexpr uint32_t kLineTakingOperations = (1u << ACE::ReadClean) | (1u << ACE::ReadShared) |
                                           (1u << ACE::ReadNotSharedDirty) | (1u << ACE::ReadUnique) |
                                           (1u << ACE::CleanUnique) | (1u << ACE::MakeUnique) |
                                           (1u << ACE::WriteBack) | (1u << ACE::WriteClean) | (1u << ACE::Evict);

bool takes_line(ACE::ace_operation_t op) { return op < 32 && ((kLineTakingOperations >> op) & 1u); }

// The pages [first, last] an access touches; one page for an access without data.
void pages_of(uint64_t address, const pv::bus_access_t* access, uint64_t& first, uint64_t& last)
{
    const uint64_t bytes = access != nullptr ? access->remainingBytes() : 0;
    first = address & kPageMask;
    const uint64_t end = bytes == 0 ? address : address + (bytes - 1);
    last = (end < address ? ~uint64_t(0) : end) & kPageMask;
}

} // namespace

bool direct_grants_t::is_grant_probe(const pv::bus_access_t& access, const pv::MemoryAttributes& attributes)
{
    if (!access.grantRequested || access.beatCount != 0 || attributes.payloadKind() != pv::PayloadNone ||
        attributes.isExclusive() || attributes.isDebug() || access.userPayload != nullptr)
        return false;
    switch (access.operation) {
    case ACE::Default:
    case ACE::ReadNoSnoop:
    case ACE::ReadOnce:
    case ACE::WriteNoSnoop:
    case ACE::WriteUnique:
        return true;
    default:
        return false;
    }
}

bool direct_grants_t::serve_probe(uint32_t port, uint64_t address, bool write, pv::bus_access_t& access,
                                  const pv::MemoryAttributes& attributes)
{
    if (withheld_ != 0 || unwatched_ || !is_grant_probe(access, attributes) || access.page == nullptr)
        return false;
    if (port < caching_ports_.size() && caching_ports_[port])
        return false;
    const uint64_t page = address & kPageMask;
    auto found = pages_.find(page);
    if (found != pages_.end() && (found->second.cached_above || found->second.changing != 0))
        return false;
    pv::DMIDescriptor below;
    if (!probe_(!write, attributes, address, below) || below.pointer == nullptr || below.high < below.low ||
        below.low > address || below.high < address)
        return false;
    // The page alone: what the engine watches, and what the slave above grants in one piece.
    const uint64_t first = std::max(below.low, page);
    const uint64_t last = std::min(below.high, page | (kPageBytes - 1));
    uint8_t* pointer = below.pointer + (first - below.low);
    const bool readable = (below.rights & 1u) != 0;
    const bool writable = (below.rights & 2u) != 0;
    if (write ? !writable : !readable)
        return false;
    access.readGrant = readable ? pointer : nullptr;
    access.writeGrant = writable ? pointer : nullptr;
    access.readGranted = readable ? 1 : 0;
    access.writeGranted = writable ? 1 : 0;
    access.readLatency = below.readLatency;
    access.writeLatency = below.writeLatency;
    access.grantFirst = first;
    access.grantLast = last;
    page_t& record = pages_[page];
    pv::RevokeTransaction* token = access.page;
    const bool known = std::any_of(record.holders.begin(), record.holders.end(),
                                   [&](const holder_t& h) { return h.port == port && h.token == token; });
    if (!known)
        record.holders.push_back({port, token});
    return true;
}

direct_grants_t::guard_t direct_grants_t::before_access(uint32_t port, uint64_t address, bool write,
                                                        const pv::bus_access_t* access,
                                                        const pv::MemoryAttributes& attributes)
{
    if (attributes.isDebug())
        return {};
    const ACE::ace_operation_t op = access != nullptr ? access->operation : ACE::Default;
    if (takes_line(op)) {
        if (port >= caching_ports_.size())
            caching_ports_.resize(port + 1, false);
        caching_ports_[port] = true;
    }
    const bool cachedAbove = port < caching_ports_.size() && caching_ports_[port];
    const bool changes = write || attributes.payloadKind() != pv::PayloadNone || attributes.isExclusive();
    if (!cachedAbove && !changes)
        return {};
    uint64_t first, last;
    pages_of(address, access, first, last);
    for (uint64_t p = first;; p += kPageBytes) {
        auto found = pages_.find(p);
        if (found == pages_.end())
            found = pages_.emplace(p, page_t()).first;
        page_t& record = found->second;
        if (cachedAbove)
            record.cached_above = true;
        revoke_page(p, record);
        if (changes)
            ++record.changing;
        if (p == last)
            break;
    }
    return changes ? guard_t(this, first, last) : guard_t();
}

direct_grants_t::guard_t::~guard_t()
{
    if (owner_ != nullptr)
        owner_->end_change(first_, last_);
}

void direct_grants_t::end_change(uint64_t firstPage, uint64_t lastPage)
{
    for (uint64_t p = firstPage;; p += kPageBytes) {
        auto found = pages_.find(p);
        if (found != pages_.end()) {
            page_t& record = found->second;
            if (record.changing != 0)
                --record.changing;
            if (record.changing == 0 && !record.cached_above && record.holders.empty())
                pages_.erase(found);
        }
        if (p == lastPage)
            break;
    }
}

void direct_grants_t::revoke_page(uint64_t page, page_t& record)
{
    if (record.holders.empty())
        return;
    // Taken out first: a holder told of the revocation may ask again at once.
    std::vector<holder_t> holders;
    holders.swap(record.holders);
    for (const holder_t& h : holders)
        revoke_(h.port, h.token, page, page | (kPageBytes - 1));
}

void direct_grants_t::rangeInvalidated(uint64_t low, uint64_t high)
{
    if (high < low)
        return;
    std::vector<uint64_t> hit;
    for (const auto& entry : pages_)
        if (!entry.second.holders.empty() && entry.first <= high && (entry.first | (kPageBytes - 1)) >= low)
            hit.push_back(entry.first);
    for (uint64_t p : hit) {
        auto found = pages_.find(p);
        if (found != pages_.end())
            revoke_page(p, found->second);
    }
}

void direct_grants_t::revoke_all() { rangeInvalidated(0, ~uint64_t(0)); }

void direct_grants_t::note_unwatched_caching_route()
{
    if (unwatched_)
        return;
    unwatched_ = true;
    revoke_all();
}

void direct_grants_t::withhold(bool on)
{
    if (!on) {
        if (withheld_ != 0)
            --withheld_;
        return;
    }
    ++withheld_;
    revoke_all();
}

size_t direct_grants_t::granted_pages() const
{
    return size_t(std::count_if(pages_.begin(), pages_.end(), [](const auto& e) { return !e.second.holders.empty(); }));
}

bool direct_grants_t::page_cached_above(uint64_t address) const
{
    auto found = pages_.find(address & kPageMask);
    return found != pages_.end() && found->second.cached_above;
}

} // namespace cache

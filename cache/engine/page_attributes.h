// Per-page records of the attributes lines were installed with: the first installed line's
// normalised attribute word and the number of installations in the page, for the checks of
// mismatched attributes. Pages are 4 KiB of a tagged address, so spaces never share a page.
#pragma once

#include "cache/engine/ns_addr.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace cache {

struct page_attribute_record_t
{
    uint64_t page = 0;
    uint32_t attributes = 0;
    uint32_t lines = 0;
};

// Allocation hints widened to both bits of each pair, bits 13-14 dropped for inner types above 1,
// and only the memory types, shareability, non-secure bit, bits 13-14 and space bits kept.
constexpr uint32_t normalised_attribute_word(uint32_t a)
{
    a = (a & 0xCu) != 0 ? (a | 0xCu) : (a & ~0xCu);
    a = (a & 0xC0u) != 0 ? (a | 0xC0u) : (a & ~0xC0u);
    if ((a & 0xFu) > 1)
        a &= ~0x6000u;
    return a & 0x30006BFFu;
}

constexpr uint64_t page_of(ns_addr_t lo) { return lo & ~uint64_t(0xFFF); }

class page_attribute_records_t
{
public:
    page_attribute_records_t() = default;
    page_attribute_records_t(const page_attribute_records_t&) = delete;
    page_attribute_records_t& operator=(const page_attribute_records_t&) = delete;

    // The record of page (created with attributes 0 and count 0 on first use); records stay where
    // they are while the map grows, so line records may point at them.
    page_attribute_record_t& record(uint64_t page)
    {
        // Lines filled one after another mostly share a page: the last record asked for is tried first.
        if (last_ != nullptr && last_->page == page)
            return *last_;
        return record_from_map(page);
    }
    const page_attribute_record_t* find(uint64_t page) const
    {
        const auto it = pages_.find(page);
        return it == pages_.end() ? nullptr : &it->second;
    }
    size_t size() const { return pages_.size(); }
    // One line of the record's page left the cache; the record goes with the page's last line.
    void release(page_attribute_record_t* r)
    {
        if (r == nullptr)
            return;
        if (r->lines > 1) {
            --r->lines;
            return;
        }
        erase(r);
    }

private:
    // Out of line, so that the calls on every fill and drop, which mostly meet the page last asked
    // for or a page keeping other lines, stay small.
    [[gnu::noinline]] page_attribute_record_t& record_from_map(uint64_t page)
    {
        page_attribute_record_t& r = pages_[page];
        r.page = page;
        last_ = &r;
        return r;
    }
    [[gnu::noinline]] void erase(page_attribute_record_t* r)
    {
        if (r == last_)
            last_ = nullptr;
        pages_.erase(r->page);
    }

    std::map<uint64_t, page_attribute_record_t> pages_;
    page_attribute_record_t* last_ = nullptr;
};

} // namespace cache

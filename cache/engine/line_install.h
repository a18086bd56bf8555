// The installation of a line fetched into an entry, inline for the engine's fills.
#pragma once

#include "cache/engine/gcache.h"

#include <cstring>

namespace cache {

namespace line_install {

// fill_entry's work: the clean line's granules lose their dirty bit (line_length / 16 tag bytes)
// eight or four at a time, then the tag and the line's record.
inline void fill_entry_in(TagAndDataRam& ram, uint32_t lineLength, uint32_t entry, bool dirty, bool unique,
                          const tag_key_t& key, const pv::MemoryAttributes& a, bool granulesDone = false)
{
    if (!dirty && !granulesDone) {
        uint8_t* g = ram.granule_tags(entry);
        uint32_t n = lineLength / 16;
        for (; n >= 8; n -= 8, g += 8) {
            uint64_t w;
            std::memcpy(&w, g, 8);
            w &= ~(0x0101010101010101ull * 0x10u);
            std::memcpy(g, &w, 8);
        }
        if (n >= 4) {
            uint32_t w;
            std::memcpy(&w, g, 4);
            w &= ~(0x01010101u * 0x10u);
            std::memcpy(g, &w, 4);
            n -= 4;
            g += 4;
        }
        for (; n != 0; --n, ++g)
            *g &= ~0x10;
    }
    tag_entry_t& t = ram.tag(entry);
    // A line still granted to a master is revoked before its storage takes another line.
    if (t.valid() && (t.tag & kTagPrefetched))
        ram.clear_prefetched(entry);
    uint64_t word = key.word & ~(kTagUnique | kTagDirty | kTagRmon | kTagWmon | kTagPrefetched);
    word |= kTagValid | (unique ? kTagUnique : 0) | (dirty ? kTagDirty : 0);
    t.tag = word;
    t.space = key.space;
    line_record_t& record = ram.record(entry);
    record.attributes = a;
    record.dirty_in_part = 0;
}

} // namespace line_install

inline void gcache_engine::install_linefill_in(const downstream_request_t& l, const tag_key_t& key, uint32_t shareability,
                                                bool dirty, bool unique, bool granulesDone)
{
    install_line_in(l.entry, l.attributes, l.range.lo,
                    l.view.line_record != nullptr ? static_cast<line_record_t*>(l.view.line_record)
                                                  : &ram_.record(l.entry),
                    key, shareability, dirty, unique, granulesDone);
}

inline void gcache_engine::install_line_in(uint32_t entry, const pv::MemoryAttributes& a, ns_addr_t lineLo,
                                            line_record_t* record, const tag_key_t& key, uint32_t shareability,
                                            bool dirty, bool unique, bool granulesDone)
{
    line_install::fill_entry_in(ram_, geometry_.line_length, entry, dirty, unique, key, a, granulesDone);
    const uint32_t word = (a.flags & ~pv::MemoryAttributes::kShareabilityMask) |
                          ((shareability << pv::MemoryAttributes::kShareabilityShift) &
                           pv::MemoryAttributes::kShareabilityMask);
    page_attribute_record_t& page = pages_.record(page_of(lineLo));
    if (++page.lines == 1)
        page.attributes = normalised_attribute_word(word);
    record->page_record = &page;
    if (alloc_linefill_ != nullptr && alloc_linefill_->isEnabled())
        alloc_linefill_->fire(lineLo & ~(uint64_t(0x7F) << 56), entry, a.flags, a.masterId,
                              static_cast<pas_t>(ns_addr_space(lineLo)), a.managerId());
}

} // namespace cache

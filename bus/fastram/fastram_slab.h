// The slabs of the fast-RAM store: how a 64 MiB slab's host memory is obtained from the platform
// through the first master that needs it, the per-page lists of direct-access records with their
// pending invalidations, and the host-pointer lookups of the access paths.
//
// A slab is served through one host pointer only when the platform's grant covers the whole
// slab; otherwise page by page, each page through a grant that covers it. No access ever reaches
// host memory outside what the platform granted.
#pragma once

#include "bus/fastram/fastram_store.h"

#include <cstdint>
#include <mutex>

namespace FastRAM {

template <unsigned SlabBits, unsigned PageBits>
class Slab : public PageListElement::Container
{
public:
    static constexpr size_t kPages = size_t(1) << (SlabBits - PageBits);

    Slab(uint64_t base, uint8_t* data, const pv::MetaData::TagView& metadata);
    ~Slab() override;

    // Under the slab lock while it is on; only a linked element is unlinked.
    void unlink(PageListElement* element) override;

    // Host pointer of the byte at address for an access of length bytes, obtaining the page's
    // grant through client when needed; null when the platform gives none or the access would
    // leave what is granted.
    uint8_t* hostPointer(uint64_t address, uint64_t length, DMI::Master* client);
    // Before every fast-RAM access to a page: pending invalidations, then linking.
    void preparePage(uint64_t pageAddress, uint64_t pageIndex, DMI::Master* record, bool link);
    void notifyArmedRecords(uint64_t address);
    // Drops the host pointers of pages first..last (indices in the slab), telling the records
    // linked to those pages that their direct access there is gone; pageBase is the address of
    // page 0 as the caller sees the slab.
    void forgetPages(uint64_t pageBase, uint64_t first, uint64_t last);
    bool pending(uint64_t page) const { return (pendingPages[page / 64] >> (page % 64)) & 1; }
    void setPending(uint64_t page) { pendingPages[page / 64] |= uint64_t(1) << (page % 64); }
    DMI::Master* head(uint64_t page) const { return static_cast<DMI::Master*>(heads[page]); }
    void link(DMI::Master* record, uint64_t page);

    uint64_t base;
    uint8_t* data;                 // the whole slab, when one grant covers it
    uint8_t* pageData[kPages] = {}; // otherwise page by page
    pv::MetaData::TagView metadata;
    bool lockEnabled = true;
    std::mutex mutex;
    uint64_t pendingPages[kPages / 64] = {};
    PageListElement* heads[kPages] = {};
};

// The slab of address, acquired through client when new (or upgraded with metadata); null when
// the platform grants nothing.
SlabObject* acquireSlabDMI(Storage& storage, uint64_t address, DMI::Master* client, bool withMetaData);
void destroySlab(SlabObject* slab);
void notifyPageRecords(Storage& storage, uint64_t address, DMI::Master* client);
uint8_t* hostPointer(Storage& storage, uint64_t address, DMI::Master* client, pv::MetaData::TagView* tagView);
uint8_t* lookupHostPointer(Storage& storage, uint64_t address, DMI::Master* client, pv::MetaData::TagView* tagView);
pv::MetaData::TagView slabMetaDataGrant(Storage& storage, uint64_t address, DMI::Master* client);
// The memory behind [low, high] went away or changed: no host pointer into it is kept, and the
// next access there obtains it afresh from the platform.
void forgetHostMemory(Storage& storage, uint64_t low, uint64_t high);

} // namespace FastRAM

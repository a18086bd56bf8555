/*
 * Turns guest addresses into pointers to host memory that the platform grants through DMI.
 * acquireSlabDMI creates a slab on first use through the calling master and enters it in the
 * storage table, under its alias index as well. The lookups then run preparePage, which delivers
 * pending read invalidations, before the slab picks its whole-slab pointer or a per-page one. The
 * per-page lists of linked records are what invalidations and notifications walk. forgetHostMemory
 * drops pointers but keeps the slab objects, so a later access asks the platform again.
 */
#include "bus/fastram/fastram_slab.h"

#include "framework/host/virtual_memory.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace FastRAM {

namespace {

// Stands for "no metadata granted". acquireSlabDMI starts from it and takes a view that is still
// invalid after getDMI as a refusal.
const pv::MetaData::TagView kNoTags(nullptr, 1, 0, 3);

void* allocateSlabMemory() { return mn::allocateVirtualMemory(sizeof(SlabObject), 2); }

} // namespace

template <unsigned SB, unsigned PB>
Slab<SB, PB>::Slab(uint64_t base, uint8_t* data, const pv::MetaData::TagView& metadata)
    : base(base), data(data), metadata(metadata)
{
    // Overrides the member's default of true, so the methods below skip the mutex unless
    // lockEnabled is set again later.
    lockEnabled = false;
}

// Detaches the linked records without deleting them, since the slab does not own them. Clearing
// container matters: a record that kept it would point at a destroyed slab.
template <unsigned SB, unsigned PB>
Slab<SB, PB>::~Slab()
{
    for (size_t p = 0; p < kPages; ++p)
        while (heads[p] != nullptr) {
            PageListElement* e = heads[p];
            heads[p] = e->next;
            if (e->next != nullptr)
                e->next->previous = nullptr;
            e->container = nullptr;
            e->next = e->previous = nullptr;
        }
}

template <unsigned SB, unsigned PB>
void Slab<SB, PB>::unlink(PageListElement* e)
{
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (lockEnabled)
        lock.lock();
    // Tested with the lock held, so an element that was already unlinked, or that sits in another
    // slab's list, is left alone.
    if (e->container != this)
        return;
    // The list is reached through the page number that link stored in the element; only its first
    // element needs the head moved.
    if (heads[e->page] == e)
        heads[e->page] = e->next;
    if (e->next != nullptr)
        e->next->previous = e->previous;
    if (e->previous != nullptr)
        e->previous->next = e->next;
    e->container = nullptr;
    e->next = e->previous = nullptr;
}

// Pushes the record at the front of the page's list. It takes no lock itself, so preparePage calls
// it with the lock held, and the record must not be linked already because its old neighbours are
// not repaired.
template <unsigned SB, unsigned PB>
void Slab<SB, PB>::link(DMI::Master* record, uint64_t page)
{
    record->container = this;
    record->next = heads[page];
    record->previous = nullptr;
    record->page = page;
    if (heads[page] != nullptr)
        heads[page]->previous = record;
    heads[page] = record;
}

template <unsigned SB, unsigned PB>
uint8_t* Slab<SB, PB>::hostPointer(uint64_t address, uint64_t length, DMI::Master* client)
{
    // Only the offset inside the slab counts, not base, so both addresses of an aliased slab lead
    // to the same byte.
    const uint64_t offset = address & ((uint64_t(1) << SB) - 1);
    if (data != nullptr)
        return data + offset;
    const uint64_t page = offset >> PB;
    // An access may end exactly on the page's last byte: offset in page plus length equal to
    // pageSize passes, one byte more gives null. Length 0, which the lookups below pass, skips
    // this test.
    const uint64_t pageSize = uint64_t(1) << PB;
    // Page by page: the access must stay inside its page.
    if (length != 0 && (offset & (pageSize - 1)) + length > pageSize)
        return nullptr;
    // A page's grant is asked for once and then cached. A grant that stops short of the page's end
    // is not stored, so the next call with a client asks again.
    if (pageData[page] == nullptr && client != nullptr) {
        const uint64_t pageAddress = address & ~(pageSize - 1);
        uint64_t last = 0;
        const uint64_t host = client->getDMI(pageAddress, pageSize, nullptr, &last);
        if (host != 0 && last >= pageAddress + (pageSize - 1))
            pageData[page] = reinterpret_cast<uint8_t*>(host);
    }
    return pageData[page] == nullptr ? nullptr : pageData[page] + (offset & (pageSize - 1));
}

template <unsigned SB, unsigned PB>
void Slab<SB, PB>::preparePage(uint64_t pageAddress, uint64_t page, DMI::Master* record, bool linkIt)
{
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (lockEnabled)
        lock.lock();
    // A pending page has its linked records give up direct reads before the access goes on. The
    // next pointer is fetched before the callback so that the walk survives a record that unlinks
    // itself.
    if (pending(page)) {
        for (PageListElement* e = heads[page]; e != nullptr;) {
            PageListElement* next = e->next;
            static_cast<DMI::Master*>(e)->invalidateReadDMI(pageAddress, uint64_t(1) << PB);
            e = next;
        }
        // Cleared once all records were told. Page 70, for example, is bit 6 of word 1.
        pendingPages[page / 64] &= ~(uint64_t(1) << (page % 64));
    }
    // A record sits in at most one list, so one that is already linked stays where it is.
    if (linkIt && record != nullptr && record->container == nullptr)
        link(record, page);
}

template <unsigned SB, unsigned PB>
void Slab<SB, PB>::notifyArmedRecords(uint64_t address)
{
    // Callbacks are collected under the lock and run after it is released, so they may link,
    // unlink or arm records again. Up to eight need no heap allocation.
    CallBack::EventNotification* inlineCalls[8];
    std::vector<CallBack::EventNotification*> more;
    size_t n = 0;
    {
        std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
        if (lockEnabled)
            lock.lock();
        const uint64_t page = (address >> PB) & (kPages - 1);
        for (PageListElement* e = heads[page]; e != nullptr; e = e->next) {
            auto* r = static_cast<DMI::Master*>(e);
            if (!r->armed)
                continue;
            // Arming is one-shot. The flag is cleared before the callback runs, so arming again
            // from inside the callback is not lost; a record without a callback is disarmed too.
            r->armed = false;
            if (r->notification == nullptr)
                continue;
            if (n < 8)
                inlineCalls[n++] = r->notification;
            else
                more.push_back(r->notification);
        }
    }
    for (size_t i = 0; i < n; ++i)
        inlineCalls[i]->notify();
    for (CallBack::EventNotification* c : more)
        c->notify();
}

template <unsigned SB, unsigned PB>
void Slab<SB, PB>::forgetPages(uint64_t pageBase, uint64_t first, uint64_t last)
{
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (lockEnabled)
        lock.lock();
    if (data != nullptr) {
        // The grant that covered the whole slab no longer does: keep what is left page by page.
        for (size_t p = 0; p < kPages; ++p)
            pageData[p] = data + (uint64_t(p) << PB);
        // From here hostPointer uses pageData, which was filled just above, so pages outside
        // first..last stay reachable without a new grant.
        data = nullptr;
    }
    // The tags came with the memory.
    metadata = kNoTags;
    // Unlike a pending invalidation, this withdraws both read and write access. The records stay
    // linked.
    for (uint64_t p = first; p <= last && p < kPages; ++p) {
        pageData[p] = nullptr;
        for (PageListElement* e = heads[p]; e != nullptr;) {
            PageListElement* next = e->next;
            static_cast<DMI::Master*>(e)->invalidateReadDMI(pageBase + (p << PB), uint64_t(1) << PB);
            static_cast<DMI::Master*>(e)->invalidateWriteDMI(pageBase + (p << PB), uint64_t(1) << PB);
            e = next;
        }
    }
}

template class Slab<kSlabBits, kPageBits>;

SlabObject* acquireSlabDMI(Storage& storage, uint64_t address, DMI::Master* client, bool withMetaData)
{
    const uint64_t i = address >> kSlabBits;
    if (i >= kSlabCount)
        return nullptr;
    SlabObject* s = storage.slabs[i];
    // An existing slab is good enough unless tags are wanted, supported and still absent; only
    // then is the platform asked again.
    const bool wantTags = withMetaData && storage.metaDataSupport;
    if (s != nullptr && !(wantTags && !s->metadata.isValid()))
        return s;
    if (client == nullptr)
        return nullptr;
    const uint64_t base = address & ~kSlabMask;
    if (storage.trace)
        *storage.out << (withMetaData ? "FastRAM: Get DMI with MetaData for " : "FastRAM: Get DMI for ")
                     << [&] {
                            char b[64];
                            std::snprintf(b, sizeof b, "%010llx[0x%llx]\n", static_cast<unsigned long long>(base),
                                          static_cast<unsigned long long>(kSlabSize));
                            return std::string(b);
                        }();
    pv::MetaData::TagView d = kNoTags;
    uint64_t last = 0;
    const uint64_t host = client->getDMI(base, kSlabSize, wantTags ? &d : nullptr, &last);
    // getDMI can call back into the store and create this very slab. Going on would overwrite that
    // entry and leave two slabs for one index.
    if (s == nullptr && storage.slabs[i] != nullptr)
        return storage.slabs[i]; // the callback acquired it itself
    if (storage.trace)
        *storage.out << "FastRAM: Got platform data DMI => " << reinterpret_cast<void*>(host) << "\n";
    // Nothing granted at the slab's base: the slab can still be served page by page, starting
    // with the page asked for.
    const uint64_t page = address & ~(kPageSize - 1);
    uint64_t pageLast = 0;
    // The second request is made only for a new slab whose base was refused, and not when the page
    // is the base, since that address was already asked for.
    const uint64_t pageHost =
        s == nullptr && host == 0 && page != base ? client->getDMI(page, kPageSize, nullptr, &pageLast) : 0;
    if (s == nullptr && storage.slabs[i] != nullptr)
        return storage.slabs[i];
    if (s == nullptr && host == 0 && (pageHost == 0 || pageLast < page + (kPageSize - 1))) {
        *storage.err << "FastRAM: ERROR in Storage - failed to gain data DMI\n";
        return nullptr;
    }
    // When tags are wanted their absence fails the whole call, even if data was granted or the
    // slab already exists without tags.
    if (wantTags) {
        if (!d.isValid()) {
            *storage.err << "FastRAM: ERROR in Storage - failed to gain MetaData DMI\n";
            return nullptr;
        }
        if (storage.trace)
            *storage.out << "FastRAM: Got platform MetaData DMI => " << static_cast<const void*>(d.tags) << "\n";
    }
    if (s == nullptr) {
        // The object is built in place in this memory, so it must be released through destroySlab
        // and not with delete.
        void* memory = allocateSlabMemory();
        if (memory == nullptr) {
            *storage.err << "FastRAM: ERROR in Storage - failed to gain data DMI\n";
            return nullptr;
        }
        // One pointer for the slab only when the grant reaches over all of it.
        const bool whole = host != 0 && last >= base + kSlabMask;
        s = new (memory) SlabObject(base, whole ? reinterpret_cast<uint8_t*>(host) : nullptr,
                                    wantTags ? d : kNoTags);
        // A partial grant fills just the pages it covers completely. If it ends 10 bytes into page
        // 3, pages 0 to 2 get pointers and page 3 stays null until hostPointer asks for it.
        if (!whole && host != 0 && last >= base)
            for (uint64_t p = 0; p <= ((last - base) >> kPageBits) && p < kPagesPerSlab; ++p)
                if (base + (p << kPageBits) + (kPageSize - 1) <= last)
                    s->pageData[p] = reinterpret_cast<uint8_t*>(host) + (p << kPageBits);
        if (host == 0)
            s->pageData[(page >> kPageBits) & (kPagesPerSlab - 1)] = reinterpret_cast<uint8_t*>(pageHost);
        storage.slabs[i] = s;
        // Only the creating index is marked, not the alias index set below. ~Storage frees by this
        // bitmap, so a slab seen at two indices is destroyed once.
        storage.allocatedSlabs[i / 64] |= uint64_t(1) << (i % 64);
        // With lowSlab 0, highSlab 32 and slabCount 4, creating slab 2 also fills entry 34, and
        // creating slab 33 fills entry 1. Aliases take effect at creation, so they must be in the
        // table before either side is first used.
        for (const AliasEntry& e : storage.aliases) {
            if (e.slabCount == 0)
                continue;
            if (e.lowSlab <= i && i <= e.lowSlab + e.slabCount - 1)
                storage.slabs[i + (e.highSlab - e.lowSlab)] = s;
            else if (e.highSlab <= i && i <= e.highSlab + e.slabCount - 1)
                storage.slabs[i - (e.highSlab - e.lowSlab)] = s;
        }
    } else if (!s->metadata.isValid()) {
        // An upgrade adds the tags only; the data pointers already handed out stay as they are.
        s->metadata = d;
    }
    if (storage.trace) {
        char b[96];
        std::snprintf(b, sizeof b, "FastRAM: Slab ready 0x%010llx...%010llx\n", static_cast<unsigned long long>(base),
                      static_cast<unsigned long long>(base + kSlabMask));
        *storage.out << b;
    }
    return s;
}

void destroySlab(SlabObject* slab)
{
    if (slab == nullptr)
        return;
    slab->~SlabObject();
    mn::freeVirtualMemory(slab);
}

void notifyPageRecords(Storage& storage, uint64_t address, DMI::Master* client)
{
    if (SlabObject* s = acquireSlabDMI(storage, address, client, false))
        s->notifyArmedRecords(address);
}

// Creates the slab if needed, then delivers pending invalidations without linking the client. The
// pointer is looked up with length 0, so a caller must itself keep its access inside the page.
uint8_t* hostPointer(Storage& storage, uint64_t address, DMI::Master* client, pv::MetaData::TagView* tagView)
{
    SlabObject* s = acquireSlabDMI(storage, address, client, tagView != nullptr);
    if (s == nullptr)
        return nullptr;
    if (storage.metaDataSupport && tagView != nullptr)
        *tagView = s->metadata;
    s->preparePage(address & ~(kPageSize - 1), (address >> kPageBits) & (kPagesPerSlab - 1), client, false);
    return s->hostPointer(address, 0, client);
}

// Like hostPointer, but never creates a slab or asks for tags; it may still obtain a missing page
// grant through client.
uint8_t* lookupHostPointer(Storage& storage, uint64_t address, DMI::Master* client, pv::MetaData::TagView* tagView)
{
    // The address indexes the slab table directly below, so it has to be checked here.
    if (address >= kAddressSpace)
        return nullptr;
    SlabObject* s = storage.slabs[address >> kSlabBits];
    if (s == nullptr)
        return nullptr;
    if (storage.metaDataSupport && tagView != nullptr)
        *tagView = s->metadata;
    s->preparePage(address & ~(kPageSize - 1), (address >> kPageBits) & (kPagesPerSlab - 1), client, false);
    return s->hostPointer(address, 0, client);
}

pv::MetaData::TagView slabMetaDataGrant(Storage& storage, uint64_t address, DMI::Master* client)
{
    if (!storage.metaDataSupport)
        return kNoTags;
    SlabObject* s = acquireSlabDMI(storage, address, client, true);
    return s != nullptr ? s->metadata : kNoTags;
}

void forgetHostMemory(Storage& storage, uint64_t low, uint64_t high)
{
    if (high < low || low >= kAddressSpace)
        return;
    // Raised before any pointer is dropped, so whoever remembers an earlier generation can tell
    // that it is out of date.
    ++storage.generation;
    if (high >= kAddressSpace)
        high = kAddressSpace - 1;
    // By slab index, so that an alias of a slab is cleared through the addresses it is seen at.
    for (uint64_t i = low >> kSlabBits; i <= high >> kSlabBits; ++i) {
        SlabObject* slab = storage.slabs[i];
        if (slab == nullptr)
            continue;
        const uint64_t base = i << kSlabBits;
        // The range is clipped to this slab and widened to whole pages: from the middle of page 1
        // to the first byte of page 2 gives first 1 and last 2.
        const uint64_t first = (std::max(low, base) - base) >> kPageBits;
        const uint64_t last = (std::min(high, base + kSlabMask) - base) >> kPageBits;
        slab->forgetPages(base, first, last);
    }
}

} // namespace FastRAM


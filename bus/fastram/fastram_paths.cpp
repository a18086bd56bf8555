/*
 * Serves reads, writes, far atomics and metadata writes from slab memory, or hands them back as
 * passedOn to be carried out elsewhere. The entry points follow much the same path: test the
 * metadata switch and address range, take the store lock, acquire the slab, ask the metadata
 * operation for permission, move any data and apply the operation. Data writes and atomics also go
 * past the global monitor, where clearOnStore looks for overlapping entries. For a store made
 * elsewhere, storeWritten and storeWrittenLocked update only the monitor and page state.
 */
#include "bus/fastram/fastram_paths.h"

#include "bus/far_atomic_request.h"
#include "bus/fastram/fastram_slab.h"
#include "bus/metadata/metadata_op.h"

#include <cstring>
#include <mutex>

namespace FastRAM {

namespace {

const pv::MetaData::TagView kNoTags(nullptr, 1, 0, 3);
const pv::MetaData::TagView kNoTagsNoRights(nullptr, 1, 0, 0);

// Locks only while the lock switch is on (during construction).
class SwitchedLock
{
public:
    SwitchedLock(std::mutex& m, bool on) : lock_(m, std::defer_lock)
    {
        // The choice is fixed at construction: if the switch is off here, the destructor has
        // nothing to unlock, even when the switch is turned on meanwhile.
        if (on)
            lock_.lock();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// The page's number inside its slab, not in the whole address space. The mask relies on
// kPagesPerSlab being a power of two.
uint64_t pageIndexOf(uint64_t address) { return (address >> kPageBits) & (kPagesPerSlab - 1); }

// Page fields of a request for a slab: page address and size, host pointer, tags of the page.
void describePage(SlabObject* slab, uint64_t address, SlabRequest& request, DMI::Master* client)
{
    request.pageAddress = address & ~(kPageSize - 1);
    request.pageSize = kPageSize;
    request.pagePointer = slab->hostPointer(request.pageAddress, kPageSize, client);
    // Without slab metadata the request keeps the tag view it came with. The end passed to subView
    // is the page's last byte, not one past it.
    if (slab->metadata.isValid())
        request.tagView = slab->metadata.subView(request.pageAddress, request.pageAddress + (kPageSize - 1));
}

// 0 go on, 1 pass on, anything else refused.
uint32_t askPending(const MetaDataPair& pair, const pv::MetaData::TagView& view, uint64_t address, uint64_t length)
{
    return pair.operation->isPending(view, address, pair.position, length);
}

} // namespace

bool GlobalMonitor::clearOnStore(bool nonSecure, uint64_t address, uint64_t length, SlabRequest* writer)
{
    if (count.load() == 0)
        return false;
    SwitchedLock lock(mutex, lockEnabled);
    bool cleared = false;
    // last is inclusive, so a store ending at the top of the address space does not overflow. 8
    // bytes at 0x1000 end at 0x1007 and overlap an entry for 0x1004 to 0x100b; a store that wraps
    // round, or one of length 0, hits nothing.
    const uint64_t last = length == 0 ? 0 : address + (length - 1);
    for (uint64_t i = 0; i < count.load();) {
        MonitorEntry& e = entries[i];
        // Besides the overlap, a secure-state mismatch rules out a hit only if match_secure_state
        // is set, and a width mismatch only if both access-width switches are.
        const bool hit = length != 0 && last >= address && e.address <= last && address <= e.last &&
                         (e.nonSecure == nonSecure || !config.match_secure_state) &&
                         (e.width == length || !config.match_access_width ||
                          !config.apply_access_width_criteria_to_non_excl_stores);
        if (hit) {
            cleared = true;
            // An exclusive monitor's own entry goes when that monitor opens.
            if (e.owner == nullptr) {
                // The index stays put after a removal, so whatever entry is then in this slot is
                // examined too; count is read afresh on each pass.
                removeEntry(i, nullptr);
                continue;
            }
        } else if (writer != nullptr && writer->pagePointer != nullptr && writer->pageSize != 0 &&
                   e.address <= writer->pageAddress + (writer->pageSize - 1) && writer->pageAddress <= e.last) {
            // An entry on the writer's page that this store does not hit stays, but the page
            // pointer is withheld: with it the writer could later store to the watched bytes
            // without coming through this check.
            writer->pagePointer = nullptr;
            writer->tagView = kNoTagsNoRights;
        }
        ++i;
    }
    return cleared;
}

// Accounts for a store without writing its bytes, and tells whether host memory backs the address.
// The caller must have passed covers, since the address indexes the slab table directly, and must
// already hold the store lock where locking is on: std::mutex is not recursive, so it is not taken
// again here.
bool storeWrittenLocked(BusMaster& store, bool nonSecure, uint64_t address, uint64_t length, DMI::Master* client)
{
    const bool cleared = store.globalMonitor.clearOnStore(nonSecure, address, length, nullptr);
    uint8_t* host = nullptr;
    if (SlabObject* s = store.storage.slabs[address >> kSlabBits]) {
        s->preparePage(address & ~(kPageSize - 1), pageIndexOf(address), client, false);
        host = s->hostPointer(address, 0, nullptr);
    }
    if (cleared)
        notifyPageRecords(store.storage, address, client);
    return host != nullptr;
}

bool storeWritten(BusMaster& store, bool nonSecure, uint64_t address, uint64_t length, DMI::Master* client)
{
    if (!covers(store.storage, address, length))
        return false;
    SwitchedLock lock(store.mutex, store.lockEnabled);
    return storeWrittenLocked(store, nonSecure, address, length, client);
}

AccessOutcome farAtomic(BusMaster& store, far_atomic::far_atomic_request_t& request, bool nonSecure,
                        uint64_t address, const MetaDataPair& pair, DMI::Master* client)
{
    if (!request.is_valid())
        return AccessOutcome::passedOn();
    const uint64_t size = request.size;
    if (!store.farAtomics || (pair.operation != nullptr && !store.metaDataSupport)) {
        // The atomic will be carried out elsewhere, yet it is still a store, so the monitor and
        // page state are updated before it is passed on.
        if (covers(store.storage, address, size)) {
            SwitchedLock lock(store.mutex, store.lockEnabled);
            storeWrittenLocked(store, nonSecure, address, size, client);
        }
        return AccessOutcome::passedOn();
    }
    if (!covers(store.storage, address, size) || store.globalMonitor.guards(address, size))
        return AccessOutcome::passedOn();
    SwitchedLock lock(store.mutex, store.lockEnabled);
    const bool cleared = store.globalMonitor.clearOnStore(nonSecure, address, size, nullptr);
    SlabObject* slab = acquireSlabDMI(store.storage, address, client, pair.operation != nullptr);
    if (slab == nullptr)
        return AccessOutcome::passedOn();
    pv::MetaData::TagView tags = kNoTags;
    if (store.storage.metaDataSupport && pair.operation != nullptr)
        tags = slab->metadata;
    slab->preparePage(address & ~(kPageSize - 1), pageIndexOf(address), client, false);
    uint8_t* host = slab->hostPointer(address, size, client);
    if (host == nullptr)
        return AccessOutcome::passedOn();
    if (pair.operation != nullptr) {
        if (!tags.isValid()) {
            storeWrittenLocked(store, nonSecure, address, size, client);
            return AccessOutcome::passedOn();
        }
        // 0 go on, 1 pass on, anything else refused: a refused operation is never performed.
        const uint32_t c = askPending(pair, tags, address, size);
        if (c == 1)
            return AccessOutcome::passedOn();
        if (c != 0) {
            request.set_result(pv::Tx_Result::ABORT);
            return AccessOutcome::handled(pv::Tx_Result::ABORT);
        }
    }
    // Permission is settled above because perform changes memory in place and nothing here undoes
    // it. applyToBuffer comes afterwards since it takes the data result, and an outcome other than
    // OK is written back so that the request and the return value agree.
    request.perform(host);
    request.handled() = true;
    if (cleared)
        notifyPageRecords(store.storage, address, client);
    pv::Tx_Result result = request.get_result();
    if (pair.operation != nullptr) {
        result = pair.operation->applyToBuffer(tags, result);
        if (result != pv::Tx_Result::OK)
            request.set_result(result);
    }
    return AccessOutcome::handled(result);
}

AccessOutcome writeMetaData(BusMaster& store, MetaDataWriteRecord& record, uint64_t address,
                            const MetaDataPair& pair, DMI::Master* client)
{
    if (!store.metaDataSupport || pair.operation == nullptr)
        return AccessOutcome::passedOn();
    if (!covers(store.storage, address, record.length))
        return AccessOutcome::passedOn();
    SwitchedLock lock(store.mutex, store.lockEnabled);
    if (!store.storage.metaDataSupport)
        return AccessOutcome::passedOn();
    SlabObject* slab = acquireSlabDMI(store.storage, address, client, true);
    if (slab == nullptr || !slab->metadata.isValid())
        return AccessOutcome::passedOn();
    const uint32_t c = askPending(pair, slab->metadata, address, record.length);
    if (c == 1)
        return AccessOutcome::passedOn();
    // Set for a refusal as well as for an applied write, and left alone when the record is passed
    // on: it says that the record was dealt with here, not that it succeeded.
    record.performed = true;
    if (c != 0)
        return AccessOutcome::handled(pv::Tx_Result::ABORT);
    return AccessOutcome::handled(pair.operation->applyToBuffer(slab->metadata, pv::Tx_Result::OK));
}

AccessOutcome fastRamRead(BusMaster& store, uint64_t address, uint64_t length, uint8_t* destination,
                          SlabRequest& request, const MetaDataPair& pair)
{
    if (pair.operation != nullptr && !store.metaDataSupport)
        return AccessOutcome::passedOn();
    if (!covers(store.storage, address, length))
        return AccessOutcome::passedOn();
    SwitchedLock lock(store.mutex, store.lockEnabled);
    SlabObject* slab = acquireSlabDMI(store.storage, address, request.record, pair.operation != nullptr);
    if (slab == nullptr) {
        request.pagePointer = nullptr;
        request.tagView = kNoTagsNoRights;
        return AccessOutcome::passedOn();
    }
    describePage(slab, address, request, request.record);
    const uint64_t page = pageIndexOf(address);
    // For a read that asks for protection, the masters linked to the page have their direct write
    // access to it invalidated. The pending mark saves repeating this: later protected reads skip
    // the walk while it is set.
    if (request.protect != 0 && request.record != nullptr) {
        SwitchedLock slabLock(slab->mutex, slab->lockEnabled);
        if (!slab->pending(page)) {
            for (PageListElement* e = slab->heads[page]; e != nullptr;) {
                // Read before the call, so that the walk survives the element being unlinked
                // during it.
                PageListElement* next = e->next;
                static_cast<DMI::Master*>(e)->invalidateWriteDMI(request.pageAddress, kPageSize);
                e = next;
            }
            slab->setPending(page);
        }
        if (request.record->container == nullptr)
            slab->link(request.record, page);
    }
    uint8_t* host = slab->hostPointer(address, length, request.record);
    if (pair.operation != nullptr) {
        if (!request.tagView.isValid())
            return AccessOutcome::passedOn();
        const uint32_t c = askPending(pair, request.tagView, address, length);
        if (c == 1)
            return AccessOutcome::passedOn();
        if (c != 0)
            return AccessOutcome::handled(pv::Tx_Result::ABORT);
    }
    if (host == nullptr)
        return AccessOutcome::passedOn();
    // memcpy needs valid pointers even for zero bytes, so an empty read skips it and still
    // succeeds.
    if (length != 0)
        std::memcpy(destination, host, length);
    pv::Tx_Result result = pv::Tx_Result::OK;
    if (pair.operation != nullptr)
        result = pair.operation->applyToBuffer(request.tagView, pv::Tx_Result::OK);
    return AccessOutcome::handled(result);
}

AccessOutcome fastRamWrite(BusMaster& store, bool nonSecure, uint64_t address, uint64_t length,
                           const uint8_t* source, SlabRequest& request, const MetaDataPair& pair)
{
    if (pair.operation != nullptr && !store.metaDataSupport) {
        // storeWritten takes the store lock itself, so it has to run before the lock below is
        // held.
        storeWritten(store, nonSecure, address, length, request.record);
        return AccessOutcome::passedOn();
    }
    if (!covers(store.storage, address, length))
        return AccessOutcome::passedOn();
    // Watched bytes go through the bus, past the monitor that decides exclusive stores.
    if (store.globalMonitor.guards(address, length))
        return AccessOutcome::passedOn();
    SwitchedLock lock(store.mutex, store.lockEnabled);
    SlabObject* slab = acquireSlabDMI(store.storage, address, request.record, pair.operation != nullptr);
    if (slab == nullptr) {
        request.pagePointer = nullptr;
        request.tagView = kNoTagsNoRights;
        return AccessOutcome::passedOn();
    }
    describePage(slab, address, request, request.record);
    slab->preparePage(request.pageAddress, pageIndexOf(address), request.record, true);
    uint8_t* host = slab->hostPointer(address, length, request.record);
    if (host == nullptr)
        return AccessOutcome::passedOn();
    // This must follow describePage, which would otherwise put back the page pointer that this
    // call may withdraw from the request. host was fetched separately, so the present write can
    // still use it.
    const bool cleared = store.globalMonitor.clearOnStore(nonSecure, address, length, &request);
    if (pair.operation != nullptr) {
        if (!request.tagView.isValid()) {
            storeWrittenLocked(store, nonSecure, address, length, request.record);
            return AccessOutcome::passedOn();
        }
        const uint32_t c = askPending(pair, request.tagView, address, length);
        if (c == 1)
            return AccessOutcome::passedOn();
        // Returning before the copy means that a refused write changes no data bytes.
        if (c != 0)
            return AccessOutcome::handled(pv::Tx_Result::ABORT);
    }
    if (length != 0)
        std::memcpy(host, source, length);
    if (cleared)
        notifyPageRecords(store.storage, address, request.record);
    pv::Tx_Result result = pv::Tx_Result::OK;
    if (pair.operation != nullptr)
        result = pair.operation->applyToBuffer(request.tagView, pv::Tx_Result::OK);
    return AccessOutcome::handled(result);
}

} // namespace FastRAM

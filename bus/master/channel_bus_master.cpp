/*
 * Carries one master's accesses to its bus port, by way of a read map and a write map that cache
 * the channels opened on earlier accesses. Reads and writes are checked against the page rule and
 * then handed to a map, which calls back into handleRequest when it has to open a new path.
 * Metadata writes try the fast-RAM store first and fall back to a payload access on the read map.
 * The store in turn asks for host pointers through getDMI, which probes the write map, so losing a
 * write path also takes the store's pointers. attachFastRAM must run before any of the store's
 * part takes effect.
 */
#include "bus/master/channel_bus_master.h"

#include "bus/far_atomic_request.h"
#include "bus/fastram/fastram_config.h"
#include "bus/fastram/fastram_paths.h"
#include "bus/fastram/fastram_slab.h"
#include "bus/metadata/metadata_op.h"
#include "framework/host/environment.h"

namespace pv {

void refuseAccess(bus_access_t& record)
{
    if (record.responses != nullptr)
        for (uint32_t i = 0; i < record.beatCount; ++i)
            record.responses[i] = Tx_Result(Tx_Result::ABORT).asResponseByte();
    // With all beats marked done, a refused record has no bytes left to transfer, even if some
    // beats had completed earlier.
    record.beatsDone = record.beatCount;
}

bus_access_t freshGrantRecord()
{
    bus_access_t record;
    record.operation = ACE::Default;
    record.data = nullptr;
    record.beatCount = 0;
    // A negative beat size means no data: crossesPage lets such a record through and the channel
    // cache counts zero remaining bytes for it.
    record.beatLog2 = -1;
    record.grantFirst = 1;
    record.grantLast = 0;
    record.tagView = MetaData::TagView(nullptr, 1, 0, 3);
    record.grantRequested = 1;
    return record;
}

void rangeOfSize(uint64_t base, uint64_t size, uint64_t& low, uint64_t& high)
{
    // Working with size - 1 lets a range end at the very top of the address space: base
    // 0xFFFFFFFFFFFFF000 with size 0x1000 is accepted, while size 0x1001 wraps to 0 and gives the
    // empty range. Size 0 needs its own test, because with base 0 the sum would be the highest
    // address and would not look like a wrap.
    if (size == 0 || base + (size - 1) < base) {
        low = 1;
        high = 0;
        return;
    }
    low = base;
    high = base + (size - 1);
}

void ChannelBusMasterUncached::bus_deadlock_trace_t::declareFields()
{
    // Name and description are filled in only while empty, so values set beforehand survive.
    if (!*GetName())
        setName("ArchMsg.Warning.BusDeadlockDetected");
    if (!*GetDescription())
        setDescription("A potential bus deadlock has been detected");
    // The field order must match the argument order of fire in reportBusDeadlock: master,
    // interconnect, slave.
    declareField<0>("MASTER_RESET", "Bus master reset");
    declareField<1>("INTERCONNECT_RESET", "Bus interconnect reset");
    declareField<2>("SLAVE_RESET", "Bus slave reset");
}

ChannelBusMasterUncached::ChannelBusMasterUncached(Bus* port) : busPort(port) {}
ChannelBusMasterUncached::~ChannelBusMasterUncached() = default;

Tx_Result ChannelBusMasterUncached::handleRequest(DownstreamRequest<AccessRead>* request)
{
    return busPort->doReadAccess(request);
}

Tx_Result ChannelBusMasterUncached::handleRequest(DownstreamRequest<AccessWrite>* request)
{
    return busPort->doWriteAccess(request);
}

// The environment variable is looked at once, here; setting it later does not change how this
// master writes metadata.
ChannelBusMaster::ChannelBusMaster(Bus* port)
    : ChannelBusMasterUncached(port), useMetaDataKind(!mn::isEnvironmentVariableSet("KELTRA_METADATA_AS_ATOMIC"))
{
    busPort->busMapChanged.bindBehaviour<&ChannelBusMaster::onBusMapChanged>(this);
}

ChannelBusMaster::~ChannelBusMaster()
{
    // storeLink_ is declared after the maps and so is destroyed before them. The write map has to
    // drop its pointer to the link here, or its own destructor would still use it.
    readMap.setObserver(nullptr);
    writeMap.setObserver(nullptr);
    // The observer may already be gone with its owner: the slabs let go below tell it nothing.
    storeLink_.next = nullptr;
    // Memory reached through this master's paths may go after it, unseen by the store: the
    // store lets go of every slab the master used.
    for (auto* clients : {&readSlabClients_, &writeSlabClients_})
        for (auto& entry : *clients) {
            entry.second.reset();
            // The map keys are slab base addresses, so adding the mask gives the last address of
            // the slab.
            forgetFastRAM(entry.first, entry.first + FastRAM::kSlabMask);
        }
}

void ChannelBusMaster::StoreLink::rangeInvalidated(uint64_t low, uint64_t high)
{
    // The store drops its pointers before the next observer hears of the range, so that observer
    // never runs while the store still holds them.
    owner->forgetFastRAM(low, high);
    if (next != nullptr)
        next->rangeInvalidated(low, high);
}

void ChannelBusMaster::forgetFastRAM(uint64_t low, uint64_t high)
{
    if (FastRAM::BusMaster* store = fastRam())
        FastRAM::forgetHostMemory(store->storage, low, high);
}

ChannelBusMaster::ReadResult ChannelBusMaster::read(uint64_t address, bus_access_t& record,
                                                    const MemoryAttributes& attributes, ChannelAccessObserver* hooks)
{
    // Example: two 4-byte beats at 0xFFC end at 0x1004 and are refused before any channel is
    // looked up; a single beat ends exactly at 0x1000 and goes through.
    if (crossesPage(address, record)) {
        refuseAccess(record);
        return ReadResult{Tx_Result::ABORT, nullptr};
    }
    return readMap.access(address, record, attributes, static_cast<Channel<AccessRead>::Handler*>(this), hooks);
}

ChannelBusMaster::WriteResult ChannelBusMaster::write(uint64_t address, bus_access_t& record,
                                                      const MemoryAttributes& attributes, ChannelAccessObserver* hooks)
{
    if (crossesPage(address, record)) {
        refuseAccess(record);
        return WriteResult{Tx_Result::ABORT, nullptr};
    }
    return writeMap.access(address, record, attributes, static_cast<Channel<AccessWrite>::Handler*>(this), hooks);
}

bool ChannelBusMaster::userPayloadAccess(uint64_t size, void* payload, const MemoryAttributes& attributes,
                                         uint64_t address, MetaData::MetaDataOpInterface* metaDataOp,
                                         uint64_t metaDataPosition)
{
    // The holder lives on the stack and the record only points to it, so both are good for the
    // duration of this access. The read map is used even when the payload describes a metadata
    // write.
    UserPayloadBase holder(size, payload, PayloadFarAtomic);
    bus_access_t record = freshGrantRecord();
    record.userPayload = &holder;
    record.metaDataOp = metaDataOp;
    record.metaDataPosition = metaDataPosition;
    // The user data is carried from one payload access to the next: it goes in here and the
    // updated value is kept after the access.
    record.userData = payloadUserData;
    readMap.access(address, record, attributes, static_cast<Channel<AccessRead>::Handler*>(this), nullptr);
    payloadUserData = record.userData;
    return true;
}

int32_t ChannelBusMaster::writeMetaData(const MemoryAttributes* attributes, uint64_t address, Tx_Result* result,
                                        MetaData::MetaDataOpInterface* metaDataOp, uint64_t metaDataPosition)
{
    MemoryAttributes copy = *attributes;
    // The caller's attributes stay untouched; the flag and the payload kind change only in the
    // copy, which the store's slab client and the bus access both use.
    copy.flags &= ~MemoryAttributes::kNonAddressRouted;
    bool performed;
    Tx_Result outcome;
    // Tag storage the fast-RAM store reaches is written there; what it passes on takes the bus.
    FastRAM::BusMaster* store = fastRamEnabled ? fastRam() : nullptr;
    const FastRAM::MetaDataPair pair{metaDataOp, metaDataPosition};
    if (useMetaDataKind) {
        copy.setPayloadKind(PayloadMetaData);
        FastRAM::MetaDataWriteRecord record;
        // Starting from "passed on" makes a master without a usable store take the bus path below.
        FastRAM::AccessOutcome direct = FastRAM::AccessOutcome::passedOn();
        if (store != nullptr)
            direct = FastRAM::writeMetaData(*store, record, address, pair, slabDMIMaster(address, &copy));
        if (!direct.passOn) {
            performed = true;
            outcome = direct.result;
        } else {
            metadata_write_payload_t payload;
            userPayloadAccess(sizeof payload, &payload, copy, address, metaDataOp, metaDataPosition);
            // The payload starts with performed at 0, so an access that nobody answers is reported
            // as not performed. A raw result of 0 is turned into ABORT.
            performed = payload.performed != 0;
            outcome = payload.result == 0 ? Tx_Result(Tx_Result::ABORT) : Tx_Result::fromRaw(payload.result);
        }
    } else {
        const uint8_t operand = 0;
        far_atomic::far_atomic_request_t request(far_atomic::atomic_metadata_op, false, false, &operand, 1, 0);
        copy.setPayloadKind(PayloadFarAtomic);
        FastRAM::AccessOutcome direct = FastRAM::AccessOutcome::passedOn();
        if (store != nullptr)
            direct = FastRAM::farAtomic(*store, request, copy.isNonSecure(), address, pair,
                                        slabDMIMaster(address, &copy));
        if (direct.passOn)
            userPayloadAccess(sizeof request, &request, copy, address, metaDataOp, metaDataPosition);
        // The request object holds the outcome whichever way it went, through the store or over
        // the bus.
        performed = request.handled();
        outcome = request.get_result();
    }
    // The slab client keeps no pointer to the copy past this call.
    slabAttributes = nullptr;
    if (result != nullptr)
        *result = outcome;
    return performed ? 1 : 0;
}

void ChannelBusMaster::resetChannels()
{
    readMap.resetChannels();
    writeMap.resetChannels();
}

void ChannelBusMaster::setObserver(BusMasterObserver* observer)
{
    readMap.setObserver(observer);
    // Once the link is installed it must stay the write map's observer, or the store would miss
    // lost write paths. The new observer is therefore placed behind it.
    if (storeLink_.linked)
        storeLink_.next = observer;
    else
        writeMap.setObserver(observer);
}

void ChannelBusMaster::onBusMapChanged(uint64_t base, uint64_t size)
{
    uint64_t low, high;
    rangeOfSize(base, size, low, high);
    readMap.invalidateRange(low, high);
    writeMap.invalidateRange(low, high);
    // The write map reports a range only through the attribute maps it already has. This direct
    // call reaches the store even when there are none.
    forgetFastRAM(low, high);
}

namespace {

void tellInvalidated(BusMasterObserver* observer, uint64_t address, uint64_t size)
{
    if (observer == nullptr)
        return;
    uint64_t low, high;
    rangeOfSize(address, size, low, high);
    observer->rangeInvalidated(low, high);
}

} // namespace

void ChannelBusMaster::invalidateReadDMI(uint64_t address, uint64_t size)
{
    tellInvalidated(readMap.getObserver(), address, size);
}

void ChannelBusMaster::invalidateWriteDMI(uint64_t address, uint64_t size)
{
    // writeObserver skips the store link, so a notice coming from the store goes to the master's
    // observer and not back into the store.
    tellInvalidated(writeObserver(), address, size);
}

void ChannelBusMaster::reportBusDeadlock(bool master, bool interconnect, bool slave)
{
    if (deadlockTrace.isEnabled())
        deadlockTrace.fire(master, interconnect, slave);
}

void ChannelBusMaster::attachFastRAM(const std::string& masterId)
{
    if (!FastRAM::isEnabled())
        return;
    fastRam_.reset(new FastRAM::StoreReference());
    fastRamEnabled = fastRam_->get() != nullptr && fastRam_->get()->isMasterEnabled(masterId.c_str());
    // Linking happens once. On a second call the write map's observer would be the link itself,
    // and making it its own successor would recurse without end. The link is installed even if the
    // configuration does not name this master.
    if (fastRam_->get() != nullptr && !storeLink_.linked) {
        storeLink_.next = writeMap.getObserver();
        storeLink_.linked = true;
        writeMap.setObserver(&storeLink_);
    }
}

ChannelBusMaster::FastRAMSlabDMIMaster* ChannelBusMaster::slabDMIMaster(uint64_t address,
                                                                       const MemoryAttributes* attributes)
{
    // Only the pointer is kept, and the read-side and write-side lookups share it: the latest call
    // decides which attributes getDMI uses, and the object must outlive that use.
    slabAttributes = attributes;
    // With 64 MiB slabs, address 0x12345678 gives key 0x10000000; all addresses of a slab share
    // one client.
    std::unique_ptr<FastRAMSlabDMIMaster>& r = readSlabClients_[address & ~FastRAM::kSlabMask];
    if (!r)
        r.reset(new FastRAMSlabDMIMaster(this));
    return r.get();
}

ChannelBusMaster::FastRAMSlabDMIMaster* ChannelBusMaster::writeSlabDMIMaster(uint64_t address,
                                                                            const MemoryAttributes* attributes)
{
    slabAttributes = attributes;
    std::unique_ptr<FastRAMSlabDMIMaster>& r = writeSlabClients_[address & ~FastRAM::kSlabMask];
    if (!r)
        r.reset(new FastRAMSlabDMIMaster(this));
    return r.get();
}

uint8_t* ChannelBusMaster::getDMI(uint64_t address, uint64_t size, MetaData::TagView* tagView, uint64_t* last)
{
    MetaData::details::AcquireMetaDataDMIOp_t<0> plain;
    MetaData::details::AcquireMetaDataDMIOp_t<1> debug;
    MetaData::MetaDataMultipleOp_t<MetaData::details::AcquireMetaDataDMIOp_t<0>&> acquire(plain);
    MetaData::MetaDataMultipleOp_t<MetaData::details::AcquireMetaDataDMIOp_t<1>&> acquireDebug(debug);
    // Without attributes from a slab lookup the probe goes out with default ones.
    const MemoryAttributes attributes = slabAttributes != nullptr ? *slabAttributes : MemoryAttributes();
    bus_access_t record = freshGrantRecord();
    if (tagView != nullptr) {
        if (attributes.isDebug())
            record.metaDataOp = &acquireDebug;
        else
            record.metaDataOp = &acquire;
    }
    // The probe has no data buffer, so the cache cannot answer it by copying and it travels the
    // path. A channel cached on the way later reports its loss through the store link, which is
    // how the returned pointer gets forgotten.
    const WriteResult r =
        writeMap.access(address, record, attributes, static_cast<Channel<AccessWrite>::Handler*>(this), nullptr);
    // On failure tagView and last are left as the caller had them. Further down, a null return can
    // still come with a filled tagView.
    if (r.result != Tx_Result::OK)
        return nullptr;
    uint64_t gFirst, gLast;
    record.effectiveGrantWindow(gFirst, gLast);
    if (tagView != nullptr) {
        MetaData::TagView view = record.tagView.subView(gFirst, gLast);
        if (view.isValid() && (view.rights & 3) != 0) {
            uint64_t low, high;
            rangeOfSize(address, size, low, high);
            // Narrowed to the caller's range: never wider, and with the store's own rights.
            const uint64_t first = view.first > low ? view.first : low;
            const uint64_t last = view.last < high ? view.last : high;
            // A size of 0 yields the range (1, 0), so first exceeds last and the caller gets a
            // view without rights.
            if (first <= last)
                view = view.subView(first, last);
            else
                view = MetaData::TagView(nullptr, 1, 0, 0);
        }
        *tagView = view;
    }
    uint8_t* pointer = record.write_storage_pointer();
    // The pointer is that of the grant's first address: only an address inside the grant has one.
    if (pointer == nullptr || gLast < gFirst || address < gFirst || address > gLast)
        return nullptr;
    if (last != nullptr)
        *last = gLast;
    // Example: with a grant of 0x80000000 to 0x8000FFFF, address 0x80001234 yields the pointer
    // plus 0x1234.
    return pointer + (address - gFirst);
}

} // namespace pv

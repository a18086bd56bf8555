// The fast-RAM store (FastRAM::BusMaster): one object per process, shared by the bus masters the
// configuration names. It divides a 40-bit address space into 64 MiB slabs; the slabs the
// configuration makes storage are lent to enabled masters as host memory, obtained once from the
// platform through the first master that needs them. Beside the slab table it keeps aliases,
// master-id patterns, switches, and a global monitor through which the exclusive monitors tell it
// which bytes it must not write behind their back.
#pragma once

#include "bus/exclusive/exclusive_monitor.h"
#include "bus/metadata_views.h"
#include "bus/tx_result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace FastRAM {

constexpr unsigned kAddressBits = 40;
constexpr uint64_t kAddressSpace = uint64_t(1) << kAddressBits;
constexpr unsigned kSlabBits = 26;
constexpr uint64_t kSlabSize = uint64_t(1) << kSlabBits;
constexpr uint64_t kSlabMask = kSlabSize - 1;
constexpr unsigned kPageBits = 12;
constexpr uint64_t kPageSize = uint64_t(1) << kPageBits;
constexpr size_t kSlabCount = size_t(1) << (kAddressBits - kSlabBits);
constexpr size_t kPagesPerSlab = size_t(1) << (kSlabBits - kPageBits);
constexpr size_t kMaxMasterIds = 16;
constexpr size_t kMasterIdChars = 64;
constexpr size_t kAliasEntries = 8;
constexpr size_t kMonitorEntries = 16;

template <unsigned SlabBits, unsigned PageBits>
class Slab;
using SlabObject = Slab<kSlabBits, kPageBits>;

namespace CallBack {

// How the store reaches a master.
class DMIManagement
{
public:
    virtual ~DMIManagement() = default;
    // Host pointer of the byte at address, or 0 when the platform grants no direct access there;
    // last receives the last address that pointer reaches contiguously (inclusive). The tag view,
    // when given, receives the tag storage of the range.
    virtual uint64_t getDMI(uint64_t address, uint64_t size, pv::MetaData::TagView* tagView, uint64_t* last)
    {
        return 0;
    }
    // The master drops every direct read (write) access it holds into [address, address + size).
    virtual void invalidateReadDMI(uint64_t address, uint64_t size) {}
    virtual void invalidateWriteDMI(uint64_t address, uint64_t size) {}
};

class EventNotification
{
public:
    virtual ~EventNotification() = default;
    virtual void notify() = 0;
};

} // namespace CallBack

namespace DMI {
class Master;
}

// Intrusive element of the per-page record lists of a slab.
class PageListElement
{
public:
    class Container
    {
    public:
        virtual ~Container() = default;
        virtual void unlink(PageListElement* element) = 0;
    };
    virtual ~PageListElement()
    {
        if (container != nullptr)
            container->unlink(this);
    }

    Container* container = nullptr;
    PageListElement* next = nullptr;
    PageListElement* previous = nullptr;
    uint64_t page = 0;
};

namespace DMI {

// A master's direct-access record: the store reaches the master through it.
class Master : public PageListElement, public CallBack::DMIManagement
{
public:
    Master(bool active, CallBack::EventNotification* notification) : active(active), notification(notification) {}

    bool active;
    CallBack::EventNotification* notification;
    bool armed = false;
};

} // namespace DMI

// What a fast-RAM path tells its caller: the result, or that the caller must use the bus.
struct AccessOutcome
{
    pv::Tx_Result result = pv::Tx_Result::OK;
    bool passOn = false;

    static AccessOutcome handled(pv::Tx_Result r) { return AccessOutcome{r, false}; }
    static AccessOutcome passedOn() { return AccessOutcome{pv::Tx_Result::OK, true}; }
};

// A master's request to a slab: its record, and what it is told of the page it used.
struct SlabRequest
{
    DMI::Master* record = nullptr;
    uint8_t protect = 0;
    uint64_t pageAddress = 0;
    uint64_t pageSize = 0;
    uint8_t* pagePointer = nullptr; // null: no direct pointer may be kept for the page
    pv::MetaData::TagView tagView{nullptr, 1, 0, 3};
};

struct AliasEntry
{
    uint64_t lowSlab = 0;
    uint64_t highSlab = 0;
    uint64_t slabCount = 0; // 0: free
};

class Storage
{
public:
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    void setTrace(bool on);

    std::ostream* out;  // trace lines
    std::ostream* err;  // errors
    uint8_t slabEnabled[kSlabCount] = {};
    SlabObject* slabs[kSlabCount] = {};
    uint64_t allocatedSlabs[kSlabCount / 64] = {};
    AliasEntry aliases[kAliasEntries];
    bool trace = false;
    bool bannerPrinted = false;
    bool metaDataSupport = true;
    // Counts every change after which a host pointer the store handed out may be gone or no
    // longer the store's for its address (memory forgotten, ranges or aliases changed): a holder
    // of such a pointer uses it only while the count is what it was when the pointer came.
    uint64_t generation = 0;
};

bool addStorageRange(Storage& storage, uint64_t base, uint64_t size, bool add);
bool addAliasRange(Storage& storage, uint64_t base1, uint64_t base2, uint64_t size);

// One monitored range that a fast-RAM write may not touch on its own.
struct MonitorEntry
{
    uint64_t address = 0; // first byte of the monitored range
    uint64_t last = 0;    // last byte
    uint32_t width = 0;   // bytes of the exclusive load
    bool nonSecure = false;
    const void* owner = nullptr;
    uint32_t index = 0;
};

// The fast-RAM global monitor: its configuration record and the live monitored ranges that the
// exclusive monitors of the process mirror into it.
class GlobalMonitor : public pv::ExclusiveMonitorMirror
{
public:
    GlobalMonitor();

    void monitorSet(const void* owner, uint32_t index, uint64_t rangeStart, uint64_t rangeEnd, int32_t log2Width,
                    bool nonSecure) override;
    void monitorOpened(const void* owner, uint32_t index) override;

    // True when at least one entry was hit (and removed).
    bool clearOnStore(bool nonSecure, uint64_t address, uint64_t length, SlabRequest* writer);
    bool removeEntry(uint64_t index, uint64_t* indexOut);
    // A live range overlaps [address, address + length - 1], or a monitor could not be mirrored:
    // the bytes must be written through the bus, where the monitor that decides sees them.
    bool guards(uint64_t address, uint64_t length) const;

    bool unconfigured = true;
    pv::ExclusiveMonitor::Config config;
    bool lockEnabled = false;
    std::mutex mutex;
    std::atomic<uint64_t> count{0};
    MonitorEntry entries[kMonitorEntries];
    // Monitors set while every entry was taken: while any is left, nothing is written directly.
    std::vector<std::pair<const void*, uint32_t>> unmirrored;
    // The slabs whose page records are told to drop write access under a new monitor.
    Storage* storage = nullptr;
};

class BusMaster
{
public:
    static constexpr char kSingletonName[] = "FastRAM";

    // Sets every default, then reads the configuration file (or ends the process).
    BusMaster();
    // Every default, no file read (for a store set up by hand).
    struct Unconfigured
    {
    };
    explicit BusMaster(Unconfigured);
    ~BusMaster();
    BusMaster(const BusMaster&) = delete;
    BusMaster& operator=(const BusMaster&) = delete;

    bool isMasterEnabled(const char* id);
    void setTrace(bool on);
    void setMetaDataSupport(bool on);
    void keepDefaultGlobalMonitor();

    bool lockEnabled = true;
    std::mutex mutex;
    Storage storage;
    std::ostream* out;
    std::ostream* err;
    GlobalMonitor globalMonitor;
    uint64_t masterIdCount = 0;
    char masterIds[kMaxMasterIds][kMasterIdChars] = {};
    bool trace = false;
    bool keepDefaultMonitor = false;
    bool farAtomics = true;
    bool metaDataSupport = true;
};

// False on "too many master ids".
bool enableMasters(BusMaster& store, const char* id);
// Reads the configuration file into a store being constructed; returns only when the whole file
// was accepted, otherwise reports every error and ends the process with status 1.
void parseConfigFile(BusMaster& store, const char* fileName);
// As parseConfigFile, but returns false instead of ending the process (every error reported).
bool readConfigFile(BusMaster& store, const char* fileName, std::ostream& errors, std::ostream& out);
// The same over text already read.
bool readConfigText(BusMaster& store, const std::string& text, std::ostream& errors, std::ostream& out);

std::ostream& printGlobalMonitorConfiguration(const pv::ExclusiveMonitor::Config& config, std::ostream& out,
                                              const char* prefix);

// Coverage rule: the access of length bytes at address is fast-RAM's.
inline bool covers(const Storage& storage, uint64_t address, uint64_t length)
{
    if (address >= kAddressSpace || storage.slabEnabled[address >> kSlabBits] != 1)
        return false;
    if (length == 0)
        return true;
    const uint64_t last = address + (length - 1);
    return last >= address && (last >> kSlabBits) == (address >> kSlabBits);
}

// The process's store when fast RAM is on (null otherwise), held while this object lives.
class StoreReference
{
public:
    StoreReference();
    ~StoreReference();
    StoreReference(const StoreReference&) = delete;
    StoreReference& operator=(const StoreReference&) = delete;
    BusMaster* get() const { return store_; }
    explicit operator bool() const { return store_ != nullptr; }
    BusMaster* operator->() const { return store_; }

private:
    void* pointer_ = nullptr;
    BusMaster* store_ = nullptr;
};

} // namespace FastRAM

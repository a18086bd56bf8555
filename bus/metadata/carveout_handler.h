// Keeps the two copies of carved-out tags coherent, one 4 KiB data view page at a time: the
// tags in the controller's storage (reached through the tag view) and the bytes in carve-out
// memory (the data view). Each page's state says which copy may be read or written; an access
// the state does not allow first moves the page across, and routing decisions granted under the
// old state are revoked. ResetHandler serialises the page transfers between simulation threads
// and lets a reset cut one short.
#pragma once

#include "bus/metadata/carveout_region_parser.h"
#include "bus/metadata/tag_view_converters.h"
#include "bus/pvbusmaster.h"
#include "bus/remap_decision_group.h"
#include "framework/component/scheduler_access.h"
#include "trace/trace_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace mn {
class ComponentTrace;
}

namespace pv {

class ResetHandler
{
public:
    // Component.
    class component_busy_trace_t : public trace_source_t<void(trace_fixed_length_string<120>)>
    {
    public:
        void declareFields() override;
    };

    ResetHandler() = default;
    ResetHandler(const ResetHandler&) = delete;
    ResetHandler& operator=(const ResetHandler&) = delete;

    void init(const std::string& name, mn::ComponentTrace* trace, mn::SimulationContext* context);
    // Waits while a transfer is in progress; a reset meanwhile throws reset_exception. Without a
    // scheduler there is one thread only, which never finds the lock taken by another.
    void waitWhileBusy();
    uint64_t acquire()
    {
        busy = true;
        return generation;
    }
    void checkReset(uint64_t remembered) const;
    void release();
    void reset();

    std::string name;
    mn::SchedulerInterface* scheduler = nullptr;
    std::unique_ptr<mn::v1_scheduler::ThreadSignal> signal;
    uint64_t generation = 0;
    bool busy = false;
    component_busy_trace_t busyTrace;
};

namespace MetaData {

class MTECarveoutHandler
{
public:
    enum PageState_t : uint32_t { Uninitialised = 0, TagViewRW = 1, TagDataViewsRO = 2, DataViewRW = 3, PageState_t_last = 4 };
    enum AccessKind : uint32_t { TagViewRead = 0, TagViewWrite = 1, DataViewRead = 2, DataViewWrite = 3, Outside = 4 };
    enum Action : uint32_t { Create = 0, Load = 1, Store = 2, Change = 3, None = 4, Invalid = 5 };

    struct PageRecord
    {
        RemapDecisionGroup groups[4]; // one per access kind
        PageState_t state = Uninitialised;
    };

    // PA, Active State.
    class error_mte_tag_synchronisation_with_carveout_trace_t : public trace_source_t<void(uint64_t, uint32_t)>
    {
    public:
        void declareFields() override;
    };
    // PA, Active State, New State.
    class trace_mte_carveout_page_state_change_t : public trace_source_t<void(uint64_t, uint32_t, uint32_t)>
    {
    public:
        void declareFields() override;
    };

    MTECarveoutHandler();
    ~MTECarveoutHandler();

    void setup(mn::ComponentTrace* trace, pvbusmaster_t* master, ResetHandler* resetHandler,
               MTETagCarveoutRegionParser& parser, TagStorageMap& tags);
    // A tag view address becomes the data view page that holds its tag.
    AccessKind classify(uint64_t& address, bool isRead) const;
    std::pair<Action, PageState_t> transition(uint64_t page, AccessKind kind) const;
    PageRecord* newPage(uint64_t page, PageState_t state);
    void setPageState(uint64_t page, PageState_t state);
    // Data view page into the tag storage, and back; null when the bus access failed.
    PageRecord* loadPage(uint64_t page);
    PageRecord* storePage(uint64_t page);
    PageRecord& pageRecord(uint64_t page);
    const PageRecord* findPage(uint64_t page) const;

    TagViewDataViewPAConverterBase* converter() { return converter_.get(); }
    MemoryAttributes& accessAttributes() { return attributes_; }

    error_mte_tag_synchronisation_with_carveout_trace_t syncError;
    trace_mte_carveout_page_state_change_t stateChange;

private:
    Tx_Result transfer(bool isRead, uint64_t page, uint8_t* buffer);

    std::unordered_map<uint64_t, std::unique_ptr<PageRecord>> pages_;
    std::unique_ptr<TagViewDataViewPAConverterBase> converter_;
    ResetHandler* resetHandler_ = nullptr;
    pvbusmaster_t* master_ = nullptr;
    MemoryAttributes attributes_;
};

} // namespace MetaData
} // namespace pv

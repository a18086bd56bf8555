/*
 * Keeps the tag view and the data view of MTE carveout pages consistent, page by page. classify
 * yields the kind of an access, which transition combines with the page's state to pick an action
 * and the next state. storePage and loadPage move a page between tag storage and the bus, and
 * setPageState records the new state. Transfers hold the ResetHandler, whose generation count lets
 * a thread notice a reset that came while it waited or transferred. setup must run before the
 * rest.
 */
#include "bus/metadata/carveout_handler.h"

#include "bus/page_transfer.h"
#include "trace/component_trace.h"

namespace pv {

void ResetHandler::component_busy_trace_t::declareFields()
{
    if (!*GetName())
        setName("COMPONENT_BUSY");
    if (!*GetDescription())
        setDescription("This component is now in use. The request has to wait until the component is ready ");
    declareField<0>("Component", "Name of the component in use");
}

// Without a context there is no scheduler and so no signal, and waitWhileBusy then returns at once
// even while busy is set.
void ResetHandler::init(const std::string& componentName, mn::ComponentTrace* trace, mn::SimulationContext* context)
{
    name = componentName;
    scheduler = context != nullptr ? mn::obtainSchedulerInterface(context, name.c_str(), name.c_str()) : nullptr;
    if (scheduler != nullptr)
        signal.reset(scheduler->createThreadSignal((name + "_Reset").c_str()));
    if (trace != nullptr) {
        busyTrace.declareFields();
        trace->addTraceSource(&busyTrace);
    }
}

void ResetHandler::waitWhileBusy()
{
    while (busy && signal) {
        if (busyTrace.isEnabled())
            busyTrace.fire(name.c_str());
        // Taken before the wait, so that a reset during it makes checkReset throw. Otherwise the
        // loop tests busy again, since another waiter may have claimed the handler first.
        const uint64_t remembered = generation;
        scheduler->wait(signal.get());
        checkReset(remembered);
    }
}

void ResetHandler::checkReset(uint64_t remembered) const
{
    if (remembered != generation)
        throw reset_exception();
}

void ResetHandler::release()
{
    if (!busy)
        return;
    // Cleared before the notify, so that a woken waiter finds the handler free.
    busy = false;
    if (signal)
        signal->notify();
}

void ResetHandler::reset()
{
    // Raised before release wakes the waiters, so that a waiter woken by it sees a changed
    // generation and throws.
    ++generation;
    release();
}

namespace MetaData {

namespace {

trace_source_details::field_description stateField(const char* description)
{
    return trace_source_details::field_description(description)
        .addEnumValue(0, "Uninitialised")
        .addEnumValue(1, "TagViewRW")
        .addEnumValue(2, "TagDataViewsRO")
        .addEnumValue(3, "DataViewRW");
}

} // namespace

void MTECarveoutHandler::error_mte_tag_synchronisation_with_carveout_trace_t::declareFields()
{
    if (!*GetName())
        setName("ArchMsg.Error.error_mte_tag_synchronisation_with_carveout_trace");
    if (!*GetDescription())
        setDescription("Error in synchronising MTE tags between MDC and the carveout");
    declareField<0>("PA", "Physical address in the accessed carveout page");
    declareField<1>("Active State", stateField("The active state of the accessed carveout page"));
}

void MTECarveoutHandler::trace_mte_carveout_page_state_change_t::declareFields()
{
    if (!*GetName())
        setName("ArchMsg.Info.trace_mte_carveout_page_state_change");
    if (!*GetDescription())
        setDescription("MTE carveout page state change");
    declareField<0>("PA", "Physical address in the accessed carveout page");
    declareField<1>("Active State", stateField("Active state of the accessed carveout page"));
    declareField<2>("New State", stateField("New state of the accessed carveout page"));
}

MTECarveoutHandler::MTECarveoutHandler() = default;
MTECarveoutHandler::~MTECarveoutHandler() = default;

void MTECarveoutHandler::setup(mn::ComponentTrace* trace, pvbusmaster_t* master, ResetHandler* resetHandler,
                               MTETagCarveoutRegionParser& parser, TagStorageMap& tags)
{
    if (trace != nullptr) {
        syncError.declareFields();
        trace->addTraceSource(&syncError);
        stateChange.declareFields();
        trace->addTraceSource(&stateChange);
    }
    // Secure, data, unprivileged, outer shareable, normal write-back memory.
    attributes_.flags = (attributes_.flags & ~(0xFFu | 0x100u | (0xFu << 13))) | 0x33u | 0x200u;
    master_ = master;
    resetHandler_ = resetHandler;
    if (parser.tagOrder() == 1)
        converter_.reset(new TagViewDataViewPAReverseOrderConverter());
    else
        converter_.reset(new TagViewDataViewPASameOrderConverter());
    // The maps are moved out of the parser, which keeps only these newly built ones, so the same
    // parser cannot serve a second setup.
    RegionMap tagViews(nullptr, nullptr), dataViews(nullptr, nullptr);
    std::swap(tagViews, parser.tagViewMap());
    std::swap(dataViews, parser.dataViewMap());
    converter_->setMaps(std::move(tagViews), std::move(dataViews));
    converter_->setTagStorage(&tags);
}

// A tag view address is replaced by its data view page, so that accesses through either view can
// be matched to the same page; a data view address stays as given, without rounding.
MTECarveoutHandler::AccessKind MTECarveoutHandler::classify(uint64_t& address, bool isRead) const
{
    if (converter_->dataViewRegion(address) != nullptr)
        return isRead ? DataViewRead : DataViewWrite;
    if (converter_->tagViewRegion(address) != nullptr) {
        address = converter_->tagViewPAToDataViewPage(address);
        return isRead ? TagViewRead : TagViewWrite;
    }
    return Outside;
}

std::pair<MTECarveoutHandler::Action, MTECarveoutHandler::PageState_t>
MTECarveoutHandler::transition(uint64_t page, AccessKind kind) const
{
    // Rows are the page's state, columns tag read, tag write, data read and data write. A data
    // read in TagViewRW gives Store and TagDataViewsRO: the tags go out to memory, and both views
    // are then readable. A tag read in DataViewRW gives Load, which brings them back.
    static const std::pair<Action, PageState_t> table[4][4] = {
        {{Create, TagViewRW}, {Create, TagViewRW}, {Create, DataViewRW}, {Create, DataViewRW}},
        {{None, TagViewRW}, {None, TagViewRW}, {Store, TagDataViewsRO}, {Store, DataViewRW}},
        {{None, TagDataViewsRO}, {Change, TagViewRW}, {None, TagDataViewsRO}, {Change, DataViewRW}},
        {{Load, TagDataViewsRO}, {Load, TagViewRW}, {None, DataViewRW}, {None, DataViewRW}},
    };
    if (kind > DataViewWrite)
        return {Invalid, Uninitialised};
    const PageRecord* record = findPage(page);
    // A page without a record takes row 0, where every entry is Create; an existing record still
    // marked Uninitialised yields Invalid.
    const uint32_t row = record == nullptr ? 0u : static_cast<uint32_t>(record->state);
    if (row >= PageState_t_last || (record != nullptr && row == Uninitialised))
        return {Invalid, Uninitialised};
    return table[row][kind];
}

// Destroys any record the page had, so earlier pointers to it become invalid; pageRecord keeps an
// existing one.
MTECarveoutHandler::PageRecord* MTECarveoutHandler::newPage(uint64_t page, PageState_t state)
{
    std::unique_ptr<PageRecord>& slot = pages_[page];
    slot.reset(new PageRecord);
    slot->state = state;
    return slot.get();
}

MTECarveoutHandler::PageRecord& MTECarveoutHandler::pageRecord(uint64_t page)
{
    std::unique_ptr<PageRecord>& slot = pages_[page];
    if (!slot)
        slot.reset(new PageRecord);
    return *slot;
}

const MTECarveoutHandler::PageRecord* MTECarveoutHandler::findPage(uint64_t page) const
{
    auto it = pages_.find(page);
    return it == pages_.end() ? nullptr : it->second.get();
}

void MTECarveoutHandler::setPageState(uint64_t page, PageState_t state)
{
    PageRecord& record = pageRecord(page);
    const PageState_t old = record.state;
    if (stateChange.isEnabled())
        stateChange.fire(page, old, state);
    // Only decisions that the new state rules out are revoked. Going to TagViewRW from
    // TagDataViewsRO revokes data reads alone; from DataViewRW it revokes data writes too.
    switch (state) {
    case TagViewRW:
        record.groups[DataViewRead].revokeAllDecisions();
        if (old == DataViewRW)
            record.groups[DataViewWrite].revokeAllDecisions();
        break;
    case TagDataViewsRO:
        record.groups[old == TagViewRW ? TagViewWrite : DataViewWrite].revokeAllDecisions();
        break;
    case DataViewRW:
        record.groups[TagViewRead].revokeAllDecisions();
        if (old == TagViewRW)
            record.groups[TagViewWrite].revokeAllDecisions();
        break;
    default:
        break;
    }
    record.state = state;
}

Tx_Result MTECarveoutHandler::transfer(bool isRead, uint64_t page, uint8_t* buffer)
{
    const uint64_t remembered = resetHandler_->acquire();
    Tx_Result r(Tx_Result::ABORT);
    try {
        r = transferPage(*master_, isRead, page, buffer, attributes_);
    } catch (...) {
        // A reset has already released the handler, and another thread may hold it by now, so it
        // is released here only if the generation is unchanged.
        if (remembered == resetHandler_->generation)
            resetHandler_->release();
        throw;
    }
    // Throws when a reset came during the transfer, which drops the result and skips the release
    // below.
    resetHandler_->checkReset(remembered);
    resetHandler_->release();
    return r;
}

// Writes the page's tags to the bus in data view form. On failure it returns null and leaves the
// page's state alone.
MTECarveoutHandler::PageRecord* MTECarveoutHandler::storePage(uint64_t page)
{
    uint8_t buffer[4096];
    converter_->readDataViewPage(page, buffer);
    if (transfer(false, page, buffer) != Tx_Result::OK) {
        if (syncError.isEnabled())
            syncError.fire(page, TagViewRW);
        return nullptr;
    }
    return &pageRecord(page);
}

MTECarveoutHandler::PageRecord* MTECarveoutHandler::loadPage(uint64_t page)
{
    uint8_t buffer[4096];
    if (transfer(true, page, buffer) != Tx_Result::OK) {
        if (syncError.isEnabled())
            syncError.fire(page, DataViewRW);
        return nullptr;
    }
    // Reached only after a successful read, so a failed transfer leaves the stored tags as they
    // were.
    converter_->writeDataViewPage(page, buffer);
    return &pageRecord(page);
}

} // namespace MetaData
} // namespace pv

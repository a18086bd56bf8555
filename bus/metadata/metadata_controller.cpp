/*
 * Puts tag storage in the path of a bus. When enabled, a mapper asks remap() how to route a
 * request: tagged accesses to pages with storage come back to read() and write(), others go on
 * downstream, and a page of a carve-out is first brought into the state the access needs.
 * serveTaggedAccess() then combines the data access behind the controller with the tag operation
 * on the store. Parameter faults do not stop construction; their texts are kept and reported at
 * reset.
 */
#include "bus/metadata/metadata_controller.h"

#include "bus/far_atomic_request.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/channel_bus_master.h"
#include "bus/metadata/metadata_controller_zumo.h"
#include "bus/metadata/metadata_op.h"

namespace pv {
namespace MetaData {

namespace {

const char* const kInitValuesFormat =
    "The format is as follows:\n{ \"regions\": [\n   { \"begin\": 0x0, \"end\": 0x10000, \"mte_tag\": 0xa },\n"
    "   { \"begin\": 0x20000, \"end\": 0x50000, \"mte_tag\": 0xc }\n]}";

} // namespace

// Declares the parameters that the constructor looks up by the same names. The defaults of
// init_value and mte_tag_carveout_tag_order are repeated there as fallbacks, so a change has to be
// made in both places.
void MetaDataControllerFactory::TargetInfo::describe()
{
    setPeripheral("PVMetadataController", "MetaData controller that provides end-point storage to metadata in a system",
                  nullptr);
    addBoolParameter("is_enabled", false, false,
                     "If false, disables the MetaData controller functionality, and makes the component invisible "
                     "to passing transactions.");
    addIntParameter("init_value", 0, 15, 13, false,
                    "Initialize metadata memory with this value. If one of init_values_json or init_values_json_file "
                    "is specified, this value applies only to any metadata not specified in the JSON.");
    // Static, so that the pointers taken with c_str() below stay valid after describe() has
    // returned.
    static const std::string json =
        std::string("A JSON value describing initial metadata values. Mutually exclusive with init_values_json_file. ") +
        kInitValuesFormat;
    static const std::string file =
        std::string("Path to a JSON file with initial metadata values. Mutually exclusive with init_values_json. ") +
        kInitValuesFormat;
    addStringParameter("init_values_json", "", false, json.c_str());
    addStringParameter("init_values_json_file", "", false, file.c_str());
    addStringParameter(
        "pa_regions_with_metadata_storage", "", false,
        "Specify the address region where the metadata storage is available for each PAS in a JSON format. If the "
        "PAS does not have a region specified, the PAS has metadata storage for all of the space. The regions are "
        "defined by begin and end_incl addresses. Example:\n{ \"ns\":[0xa0000000, 0xa0000fff], \"s\":[0xb0000000, "
        "0xb0000fff], \"rl\":[0xc0000000, 0xc0000fff], \"rt\":[0xd0000000, 0xd0000fff] } \n ns: non-secure, s: "
        "secure, rl: realm, rt: root");
    addStringParameter(
        "mte_tag_carveout_json", "", false,
        "JSON string that specifies the PA range of the tag carveout regions and the beginning of the PA range for "
        "which they provide tag storage.\nIf pa_regions_with_metadata_storage defines which regions can have "
        "metadata, the tag carveout regions cannot overlap them, and each tagged region must be entirely covered by "
        "one of them.\nThe block size must be >= 64 bytes and a power of 2, defaulting to 4KiB. The maximum block "
        "size supported is 4KiB.\nThe carveout region size must be >= 4KiB and a power of 2, and determines the size "
        "of the corresponding tagged region.\n{ \"regions\": [\n    { \"begin\": 0x0,\"tag_carveout_region\": "
        "[0xfffff00000, 0xfffff00fff]},\n    { \"begin\": 0x20000,\"tag_carveout_region\": [0xfffff01000, "
        "0xfffff01fff], \"block_size\": 0x100},\n    { \"begin\": 0x100000, \"tag_carveout_region\": [0xfffff08000, "
        "0xfffff0Bfff], \"block_size\": 0x2000},\n]}");
    addStringParameter("mte_tag_carveout_json_file", "", false,
                       "Path to a JSON file that specifies the PA range of the tag carveout regions with the same "
                       "format as mte_tag_carveout_json.\nOnly one of mte_tag_carveout_json and "
                       "mte_tag_carveout_json_file can be used.\n");
    addStringParameter("mte_tag_carveout_tag_order", "little-endian", false,
                       "Order of the tags within the MTE tag carveout blocks. This can be little-endian (same order "
                       "as the corresponding tagged data) or big-endian (reverse order).\nThe parameter accepts both "
                       "'-' and '_', so 'little-endian', 'big-endian', 'little_endian' and 'big_endian' are all "
                       "valid.\nTHIS PARAMETER HAS NO FUNCTIONALITY AT THE MOMENT.");
}

// The object is created at the first call, which avoids any dependence on the order of static
// initialisation, and getFactoryEntry() has run on it before anyone else can see the pointer.
MetaDataControllerFactory::TargetInfo& MetaDataControllerFactory::bti()
{
    static TargetInfo* info = [] {
        auto* d = new TargetInfo(); // lives to exit
        d->getFactoryEntry();
        return d;
    }();
    return *info;
}

MetaDataControllerFactory::MetaDataControllerFactory() { addEntry(*bti().getFactoryEntry(), ""); }

mn::ComponentBase* MetaDataControllerFactory::instantiate(const std::string& instanceName,
                                                          mn::SimulationContext* context, const mn::Params& params)
{
    return new MetaDataController(instanceName, context, params);
}

// Each call makes a new factory object, while the TargetInfo behind them is shared through bti().
mn::ComponentFactory* MetaDataController_GetFactory() { return new MetaDataControllerFactory(); }

// Order matters in here: the trace comes from debug_, the storage regions must be known before the
// carve-out JSON is parsed, and the carve-out handler is built last from the results. The two
// sinks capture this, so parser_ and filler_ report through addError() of this component.
MetaDataController::MetaDataController(const std::string& instanceName, mn::SimulationContext* context,
                                       const mn::Params& params)
    : mn::Component(instanceName, context), pvbus_s(0), pvbus_m(0),
      parser_([this](const std::string& text) { addError(": " + text); }),
      filler_([this](const std::string& text) { addError(": " + text); })
{
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);
    bool enabled = false;
    mn::ParameterLookup(params, "is_enabled").getBool(enabled);
    enabled_ = enabled;
    // Disabled means the two ports are joined directly. The early return leaves out the mapper,
    // the parameter checks and the bindings at the end, so neither remap() nor reset() is hooked
    // up.
    if (!enabled_) {
        pvbus_s.connect(&pvbus_m);
        return;
    }

    mn::ComponentFactory* factory = PVBusMapper_GetFactory();
    mapper_ = static_cast<mn::Component*>(factory->instantiate(getFullName() + ":MetaDataMapper", context, params));
    factory->release();
    addChild(mapper_);
    pvbus_s.connect(mapper_->findPort("pvbus_s"));
    mapper_->findPort("control")->connect(&mapperControl_);
    mapper_->findPortIndexed("pvbus_m", 0)->connect(&pvbus_m);
    // A master of the controller's own, joined straight to pvbus_m and not to the mapper's input.
    // The carve-out handler moves its pages through it, so those transfers do not come back
    // through remap().
    downstream_.initDefault(0, "mdc_downstream_port", this, nullptr);
    downstream_.connect(&pvbus_m);

    uint64_t initValue = 13;
    mn::ParameterLookup(params, "init_value").getU64(initValue);
    // A tag has four bits; the mask keeps the value in 0 to 15.
    filler_.setDefaultValue(static_cast<uint8_t>(initValue & 0xF));
    const std::string initJson = mn::getParameterText(params, "init_values_json", "");
    const std::string initFile = mn::getParameterText(params, "init_values_json_file", "");
    if (!initJson.empty() && !filler_.loadString("parameter init_values_json", initJson))
        addError(": errors encountered loading JSON specified in parameter init_values_json\n");
    // When both forms are given, the JSON string has already been loaded and stays in effect, the
    // file is not opened, and the conflict is recorded as an error.
    if (!initFile.empty()) {
        if (!initJson.empty())
            addError(": must not specify both init_values_json and init_values_json_file\n");
        else if (!filler_.loadFile(initFile))
            addError(": errors encountered loading JSON file " + initFile + "\n");
    }

    // Has to exist before the next lines: the component trace is obtained from it, and the trace
    // sources of the tag store, the storage regions and the reset handler are published there.
    debug_.reset(new MDController_Zumo(getFullName().c_str(), context, tags_));
    addZumoTarget("", debug_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    mn::ComponentTrace* trace = mn::obtainComponentTrace(debug_.get());
    publishMetaDataTraceSources(tags_.traceSources(), trace);
    noStorage_.publish(trace);
    resetHandler_.init("MetaDataController", trace, context);

    const std::string regionsError =
        noStorage_.configure(mn::getParameterText(params, "pa_regions_with_metadata_storage", ""));
    if (!regionsError.empty())
        addError(": Error encountered when processing parameter 'pa_regions_with_metadata_storage' :-\n" +
                 regionsError);
    // Must come before the carve-out JSON is loaded, because parseRegion() consults this interface
    // while parsing. Without restrictions it stays unset and those checks are skipped.
    if (!noStorage_.unrestricted)
        parser_.setNoMetaDataStorageInterface(&noStorage_);
    // Becomes true only when regions were loaded and found free of overlaps; it decides below
    // whether a handler is made at all.
    bool carveout = false;
    const std::string carveJson = mn::getParameterText(params, "mte_tag_carveout_json", "");
    const std::string carveFile = mn::getParameterText(params, "mte_tag_carveout_json_file", "");
    if (!carveJson.empty()) {
        carveout = parser_.loadCheckedString("parameter mte_tag_carveout_json", carveJson);
        if (!carveout)
            addError(": errors encountered loading JSON\n");
    }
    if (!carveFile.empty()) {
        if (!carveJson.empty()) {
            addError(": must not specify both mte_tag_carveout_json and mte_tag_carveout_json_file\n");
        } else {
            carveout = parser_.loadCheckedFile(carveFile);
            if (!carveout)
                addError(": errors encountered loading JSON file " + carveFile + "\n");
        }
    }
    const std::string order = mn::getParameterText(params, "mte_tag_carveout_tag_order", "little-endian");
    // An empty order is accepted and keeps the parser's initial little-endian setting. An unknown
    // one is an error, and then no carve-out handler is created even if the regions loaded well,
    // so carve-out addresses are routed like any others.
    if (!order.empty() && !parser_.parseTagOrder(order)) {
        addError(": errors encountered in mte_tag_carveout_tag_order\n");
    } else if (carveout) {
        carveout_.reset(new MTECarveoutHandler());
        carveout_->setup(trace, &downstream_, &resetHandler_, parser_, tags_);
    }

    tags_.setDefaultValueSource(&filler_);
    // From here on the mapper's requests reach remap(), so the members it uses have to be set up
    // above this line.
    mapperControl_.remap.bindBehaviour<&MetaDataController::remap>(this);
    controlPort().reset.bindBehaviour<&MetaDataController::reset>(this);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
}

MetaDataController::~MetaDataController() = default;

// Chooses the route for one request. A tagged access to a page with storage gets this object as
// intermediary; one without storage passes by, or goes through noStorage_ when that is traced. The
// result is 0 unless a reset interrupted the carve-out step, in which case it is the value from
// completeOnReset().
uint32_t MetaDataController::remap(RemapRequest& request)
{
    const MemoryAttributes* attributes = request.getAttributes();
    const bool tagged = attributes != nullptr && (attributes->flags & kTaggedAccess) != 0;
    // An untagged access outside every carve-out never needs the controller again: it keeps the
    // direct-memory grants of the memory behind, as with the controller disabled. Without them
    // a core reached all of DRAM through the bus, one mapping a page (and gave up past 4096).
    uint64_t address = request.getAddress();
    // classify() may overwrite address with a data view page, which is why it gets a local copy
    // and the code below asks the request for its address again.
    if (!tagged && (!carveout_ || carveout_->classify(address, request.isReadRequest()) == MTECarveoutHandler::Outside))
        request.setSecondDecisionFlag();
    if (tagged) {
        // Storage is decided per 4 KiB page: an access at 0x80012345 is looked up as 0x80012000.
        const uint64_t page = request.getAddress() & ~uint64_t(0xFFF);
        if (noStorage_.hasStorage(attributes->addressSpaceCode(), page)) {
            request.intermediary = this;
        } else {
            // Ties the decision to the trace's group, so that it can be withdrawn and the choice
            // below made afresh; otherwise a route granted while nobody listened could stay in
            // use.
            request.addRemapDecisionGroup(&noStorage_.trace.group);
            // Asked again here, so that a listener attached after construction is served too.
            if (noStorage_.traceActive || noStorage_.trace.isEnabled())
                request.intermediary = &noStorage_;
        }
    }
    uint32_t decision = 0;
    // Applies to tagged and untagged requests alike, since untagged accesses to the carve-out
    // bytes also depend on the page state. The intermediary chosen above is left as it is.
    if (carveout_)
        carveoutStep(request, decision);
    return decision;
}

// Brings the page behind the request into a state that permits the access, then ties the routing
// decision to that page. Returns false only when a reset cut it short, with decision set; a failed
// transfer still returns true.
bool MetaDataController::carveoutStep(RemapRequest& request, uint32_t& decision)
{
    uint64_t address = request.getAddress();
    const MTECarveoutHandler::AccessKind kind = carveout_->classify(address, request.isReadRequest());
    // Also protects the indexing further down: groups has four entries, for kinds 0 to 3, and
    // Outside is 4.
    if (kind == MTECarveoutHandler::Outside)
        return true;
    // Both views of a page share one record, keyed by the data view page. With a tag view at 0x0
    // and a data view at 0xfffff00000, tag address 0x20000 belongs to byte 0x20000 / 32 = 0x1000
    // and so to page 0xfffff01000. A data view address still has its offset, which the mask
    // removes.
    const uint64_t page = address & ~uint64_t(0xFFF);
    const MemoryAttributes* attributes = request.getAttributes();
    const bool maintenance = attributes != nullptr && attributes->isCacheMaintenance();
    try {
        // The wait comes before the state is read: a transfer on another thread may change the
        // page's state, and a transition worked out earlier would be stale.
        resetHandler_.waitWhileBusy();
        const auto next = carveout_->transition(page, kind);
        MTECarveoutHandler::PageRecord* record = nullptr;
        switch (next.first) {
        case MTECarveoutHandler::Create:
            record = carveout_->newPage(page, next.second);
            break;
        case MTECarveoutHandler::Load:
            // The state moves on only after the bytes have arrived. If the bus access fails,
            // record is null, the page keeps its old state and the next access tries again.
            record = carveout_->loadPage(page);
            if (record != nullptr && maintenance && next.second == MTECarveoutHandler::TagDataViewsRO)
                return true; // loaded, but the state and the routing stay as they were
            if (record != nullptr)
                carveout_->setPageState(page, next.second);
            break;
        case MTECarveoutHandler::Store:
            // The same order as for a load: the data view is not declared current until the tags
            // have been written out to it.
            record = carveout_->storePage(page);
            if (record != nullptr)
                carveout_->setPageState(page, next.second);
            break;
        case MTECarveoutHandler::Change:
            // Both copies already agree well enough for the new state, so nothing is transferred.
            carveout_->setPageState(page, next.second);
            record = &carveout_->pageRecord(page);
            break;
        case MTECarveoutHandler::None:
            record = &carveout_->pageRecord(page);
            break;
        default:
            break;
        }
        // Joined last, after any state change, so that the new decision is not among those granted
        // under the old state. A null record, from a failed transfer or an Invalid transition,
        // leaves the request without a group.
        if (record != nullptr)
            request.addRemapDecisionGroup(&record->groups[kind]);
    } catch (const reset_exception&) {
        // A reset can arrive during the wait or a transfer. The step is abandoned and the request
        // is completed here, so no group is added for it.
        decision = request.completeOnReset();
        return false;
    }
    return true;
}

// Reads and writes take the same path: the operation attached to the record, not the bus
// direction, determines what happens to the tags.
Tx_Result MetaDataController::read(Tx_Result* result, uint64_t address, bus_access_t* record,
                                   RemapContextTransactionGenerator* generator)
{
    return serveTaggedAccess(result, address, record, generator);
}

Tx_Result MetaDataController::write(Tx_Result* result, uint64_t address, bus_access_t* record,
                                    RemapContextTransactionGenerator* generator)
{
    return serveTaggedAccess(result, address, record, generator);
}

// Runs in three stages: the operation's preCheck, the data access or its replacement, then the
// operation on the tag store, which receives the outcome of the second stage. result may be null;
// the status is returned as well.
Tx_Result MetaDataController::serveTaggedAccess(Tx_Result* result, uint64_t address, bus_access_t* record,
                                                RemapContextTransactionGenerator* generator)
{
    MetaDataOpInterface* op = record->metaDataOp;
    if (op == nullptr)
        return generator->access(result, address, record, true);
    const MemoryAttributes& attributes = generator->attributes;
    TagStorage& store = tags_.getTagStorage(address);
    MetaDataAccessContext context{address, &attributes, record, &store};
    const uint8_t check = op->preCheck(context);
    Tx_Result r(Tx_Result::OK);
    // Results 1 and 2 abort at once, so neither memory nor tags are touched. Any other non-zero
    // result, say 3, forwards the access as if it had no tag operation, and 0 continues below.
    if (check == 1 || check == 2) {
        r = Tx_Result(Tx_Result::ABORT);
        if (result != nullptr)
            *result = r;
        return r;
    }
    if (check != 0)
        return generator->access(result, address, record, true);

    UserPayloadBase* payload = record->userPayload;
    const uint32_t kind = attributes.payloadKind();
    if (kind == PayloadFarAtomic && payload != nullptr && payload->payload != nullptr &&
        static_cast<far_atomic::far_atomic_request_t*>(payload->payload)->operation == far_atomic::atomic_metadata_op) {
        // This kind of atomic works on tags alone, so nothing is sent downstream. The old tag is
        // read here, before applyViaDMI() runs further down and may replace it.
        auto* request = static_cast<far_atomic::far_atomic_request_t*>(payload->payload);
        request->handled() = true;
        // The request carries no data; its old value is the granule's tag byte.
        uint8_t old[16] = {*tags_.tagAddress(address)};
        request->complete_with_loaded_value(old);
    } else if (kind == PayloadMetaData && payload != nullptr && payload->payload != nullptr) {
        // A pure metadata payload has no data to move either; it is marked as performed and r
        // stays OK for the tag operation.
        auto* done = static_cast<metadata_write_payload_t*>(payload->payload);
        done->performed = 1;
        done->result = Tx_Result::OK;
    } else {
        // Passes null rather than result, because the status is not final until the tag operation
        // has seen it; the caller's copy is written once, at the end.
        r = generator->access(nullptr, address, record, true);
    }

    // An access whose granules reach into the next 64 MiB region is served by both stores.
    const uint64_t length = details::tagLength(context);
    // Stores trace only while someone listens: untraced tag copies take the store's inline path.
    MetaDataTraceSources& traces = tags_.traceSources();
    MetaDataTraceSink* sink = traces.read.isEnabled() || traces.write.isEnabled() ? &traces : nullptr;
    Tx_Result final = r;
    // store.last is inclusive, so the right side is the number of bytes left in this store. At
    // address 0x3fffff0 in a store ending at 0x3ffffff that is 16: a length of 16 stays here, one
    // of 32 takes the other branch.
    if (length <= store.last - address + 1) {
        // Set anew on each access, null included, so that the store follows listeners that come
        // and go.
        store.setTraceSink(sink);
        final = op->applyViaDMI(context, r);
    } else {
        // The operation finds its store through the context, so context.store must be switched
        // before each call; the address in the context stays that of the whole access.
        tags_.forEachStore(address, length, [&](TagStorage& each) {
            each.setTraceSink(sink);
            context.store = &each;
            final = op->applyViaDMI(context, r);
        });
    }
    if (result != nullptr)
        *result = final;
    return final;
}

// The reset handler goes first, so that a page transfer in progress is cut short whatever is
// reported afterwards. errors_ is not emptied, so its texts appear again at a later reset; the
// summary follows the individual messages, which by then have all been issued.
void MetaDataController::reset(int)
{
    resetHandler_.reset();
    if (errors_.empty())
        return;
    for (const std::string& text : errors_)
        message(text, -1);
    message(getFullName() + ": errors encountered during initialization\n", -2);
}

} // namespace MetaData
} // namespace pv

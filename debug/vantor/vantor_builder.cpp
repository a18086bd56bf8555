/*
 * Builds up the debug services of one instance: each is created when first asked for, owned by the
 * builder and wired to the others it needs. Registers and parameters become entries of the
 * resource service, and the small builder handles refer back to them by resource id. Registers
 * added while a read or update event is current are collected in that event's record. Finalizing
 * turns the records into event sources and fills the table that maps a resource id to its
 * emitters. Breakpoint calls consult that table, so a register reaches its emitter after
 * finalization, not before.
 */
#include "debug/vantor/vantor_builder.h"

#include "debug/vantor/vantor_event_emitter.h"
#include "debug/vantor/vantor_instance.h"

namespace vantor {
namespace r0main {

namespace {

// Marks an optional number as not given. Zero can't serve for this, since an address offset or
// canonical number of 0 is a real value.
constexpr uint64_t kAllOnes = ~uint64_t(0);

// The value as ceil(bitWidth / 64) words, the bits above bitWidth in the last word cleared.
std::vector<uint64_t> valueVector(uint64_t value, uint64_t bitWidth) {
    // Rounds up to whole words: width 64 gives 1, width 100 gives 1 + 1 = 2, width 0 gives 0.
    std::size_t n = std::size_t(bitWidth / 64 + (bitWidth % 64 != 0));
    std::vector<uint64_t> v(n, 0);
    // A width of 0 yields an empty vector; without this return, the write to v[0] would be out of
    // bounds.
    if (n == 0) return v;
    v[0] = value;
    // Width 8 with value 0x1FF keeps 0x1FF & 0xFF = 0xFF. A multiple of 64 must skip the mask,
    // because (1 << 0) - 1 is 0 and would wipe a full word.
    if (bitWidth % 64) v[n - 1] &= (uint64_t(1) << (bitWidth % 64)) - 1;
    return v;
}

// An empty type counts as numeric. Registers are added without a check of their type, so an
// unknown one attached to an event raises here, at finalization.
const char* fieldTypeOf(const std::string& resourceType) {
    if (resourceType.empty() || resourceType == "numeric" || resourceType == "noValue") return "uint";
    if (resourceType == "numericSigned") return "int";
    if (resourceType == "numericFp") return "float";
    if (resourceType == "string") return "string";
    throw VantorInternalError("Invalid resource type");
}

// Rounds a byte count up to 1, 2, 4 or 8: 3 bytes give 4, and 5 bytes give 8. Above 8 the result
// is 0, which the caller uses for values sent as word lists.
uint64_t fieldSizeOf(uint64_t bytes) {
    static const uint64_t sizes[] = {0, 1, 2, 4, 4, 8, 8, 8, 8};
    return bytes <= 8 ? sizes[bytes] : 0;
}

}  // namespace

// ---- handles ----

namespace {
// Resolves the id on each call, so a handle needs to store just the id and the service. An id out
// of range gives null, not an error.
ResourceInfo* infoOf(VantorInstanceResource* service, uint64_t rscId) {
    return rscId < service->resourceCount() ? &service->entry(rscId).info : nullptr;
}
}  // namespace

ResourceInfo* VantorInstanceBuilder::ParameterBuilder::getInfo() const { return infoOf(service, rscId); }

// Generates the chainable setters. When the handle's id does not resolve, the body is skipped and
// the chain goes on without any effect.
#define KT_PARAM_SETTER(signature, body)                                         \
    VantorInstanceBuilder::ParameterBuilder& VantorInstanceBuilder::ParameterBuilder::signature { \
        if (ResourceInfo* info = getInfo()) {                                     \
            body;                                                                 \
        }                                                                         \
        return *this;                                                             \
    }
// Init-only also makes the parameter read-only through rwMode, and clearing the flag resets rwMode
// to empty. The setters for min, max and default below cut their value to the bitWidth held at
// that moment, so the width has to be set first.
KT_PARAM_SETTER(setInitOnly(bool flag), info->parameterInfo.initOnly = flag; info->rwMode = flag ? "r" : "")
KT_PARAM_SETTER(setMin(uint64_t value), info->parameterInfo.min = valueVector(value, info->bitWidth))
KT_PARAM_SETTER(setMax(uint64_t value), info->parameterInfo.max = valueVector(value, info->bitWidth))
KT_PARAM_SETTER(setDefault(uint64_t value), info->parameterInfo.defaultData = valueVector(value, info->bitWidth))
KT_PARAM_SETTER(setDefaultString(const std::string& text), info->parameterInfo.defaultString = text)
KT_PARAM_SETTER(setSubRscId(uint64_t value), info->subRscId = value)
KT_PARAM_SETTER(setType(const std::string& type), info->type = type)
#undef KT_PARAM_SETTER

ResourceInfo* VantorInstanceBuilder::RegisterBuilder::getInfo() const { return infoOf(service, rscId); }
ResourceInfo* VantorInstanceBuilder::FieldBuilder::getInfo() const { return infoOf(service, rscId); }

// Creates the field as a register resource of its own, linked to its parent by parentRscId. Access
// delegates and rwMode are taken over as the parent has them now; later changes to the parent do
// not reach the field.
VantorInstanceBuilder::FieldBuilder VantorInstanceBuilder::RegisterBuilder::addField(const std::string& name,
                                                                                     uint64_t lsbOffset,
                                                                                     uint64_t bitWidth,
                                                                                     const std::string& description) {
    VantorInstanceResource::ResourceEntry& parent = service->entry(rscId);
    VantorInstanceResource::ResourceEntry& e = service->addResource("", name, description);
    e.info.parentRscId = rscId;
    e.readDelegate = parent.readDelegate;
    e.writeDelegate = parent.writeDelegate;
    e.info.rwMode = parent.info.rwMode;
    // The field is not entered in any event record, unlike a register from addRegisterOfType, so
    // it announces no breakpoint support.
    e.info.registerInfo.breakpointSupport.clear();
    e.info.bitWidth = bitWidth;
    e.info.registerInfo.lsbOffset = lsbOffset;
    e.info.isRegister = true;
    // The handle receives the address of this RegisterBuilder, not a copy of it.
    return FieldBuilder{e.info.rscId, service, this, builder};
}

VantorInstanceBuilder::FieldBuilder VantorInstanceBuilder::RegisterBuilder::addField(const std::string& name,
                                                                                     uint64_t bitWidth,
                                                                                     const std::string& description) {
    // Passes the all-ones marker as the bit position, and it is stored in lsbOffset as it stands.
    return addField(name, kAllOnes, bitWidth, description);
}

// ---- construction and services ----

VantorInstanceBuilder::VantorInstanceBuilder(VantorInstance* instance)
    : instance_(instance), event_(new VantorInstanceEvent(instance)) {
    // The instance gets a plain pointer to the event service, while ownership stays here. The
    // destructor has to take that pointer back.
    if (instance_) instance_->setEventService(event_.get());
}

VantorInstanceBuilder::~VantorInstanceBuilder() {
    // Teardown runs from users to the services they use. The emitter table and the event records
    // go first.
    registerEmitters_.clear();
    readEventSources_.clear();
    updateEventSources_.clear();
    // Withdraws the event service from the instance before it is destroyed. The comparison leaves
    // alone a different service that was set on the instance in the meantime.
    if (instance_ && instance_->getEventService() == event_.get()) instance_->setEventService(nullptr);
    semihosting_.reset();
    disassembler_.reset();
    table_.reset();
    perInstanceExecution_.reset();
    step_.reset();
    imageCallback_.reset();
    image_.reset();
    memory_.reset();
    // Semihosting and breakpoint both hold a pointer to the event service, so both are released
    // before event_.
    breakpoint_.reset();
    event_.reset();
    resource_.reset();
}

// Builds the service on the first call and returns the same object afterwards. The getters and
// make functions below follow this pattern, and the builder keeps ownership of what they return.
VantorInstanceResource* VantorInstanceBuilder::getResourceService() {
    if (!resource_) resource_.reset(new VantorInstanceResource(instance_));
    return resource_.get();
}

VantorInstanceMemory* VantorInstanceBuilder::getMemoryService() {
    if (!memory_) memory_.reset(new VantorInstanceMemory(instance_));
    return memory_.get();
}

VantorInstanceStep* VantorInstanceBuilder::getStepService() {
    if (!step_) step_.reset(new VantorInstanceStep(instance_));
    return step_.get();
}

VantorInstancePerInstanceExecution* VantorInstanceBuilder::getPerInstanceExecutionService() {
    if (!perInstanceExecution_) perInstanceExecution_.reset(new VantorInstancePerInstanceExecution(instance_));
    return perInstanceExecution_.get();
}

VantorInstanceSemihosting* VantorInstanceBuilder::getSemihostingService() {
    if (!semihosting_) {
        // Semihosting takes the event service in its constructor, so that one must exist first.
        VantorInstanceEvent* events = getEventService();
        semihosting_.reset(new VantorInstanceSemihosting(instance_, events));
    }
    return semihosting_.get();
}

VantorInstanceEvent* VantorInstanceBuilder::getEventService() {
    // The constructor already fills event_, so this branch serves the case where it is empty
    // again. The instance must then be told of the new service too.
    if (!event_) {
        event_.reset(new VantorInstanceEvent(instance_));
        if (instance_) instance_->setEventService(event_.get());
    }
    return event_.get();
}

VantorInstanceBreakpoint* VantorInstanceBuilder::getBreakpointService() {
    if (!breakpoint_) {
        breakpoint_.reset(new VantorInstanceBreakpoint(instance_));
        breakpoint_->setEventService(getEventService());
        // Set and delete requests are routed through this builder, which can send register
        // breakpoints to emitters and pass the rest on. The delegates hold this builder's address,
        // so the builder has to stay at that address while the service is in use.
        breakpoint_->setSetDelegate(BreakpointDelegate::fromMember<VantorInstanceBuilder,
                                                                   &VantorInstanceBuilder::setRegisterBreakpoint>(this));
        breakpoint_->setDeleteDelegate(
            BreakpointDelegate::fromMember<VantorInstanceBuilder, &VantorInstanceBuilder::deleteRegisterBreakpoint>(this));
    }
    return breakpoint_.get();
}

VantorInstanceTable* VantorInstanceBuilder::makeTableService() {
    if (!table_) table_.reset(new VantorInstanceTable(instance_));
    return table_.get();
}

// The buffers belong to the instance and are not created here. A non-null instance is required,
// although the constructor accepts null.
VantorEventBuffers* VantorInstanceBuilder::getEventBufferService() { return instance_->getEventBuffers(); }

VantorInstanceImage* VantorInstanceBuilder::makeImageService() {
    if (!image_) image_.reset(new VantorInstanceImage(instance_));
    return image_.get();
}

VantorInstanceImage_Callback* VantorInstanceBuilder::makeImageCallbackService() {
    if (!imageCallback_) imageCallback_.reset(new VantorInstanceImage_Callback(instance_));
    return imageCallback_.get();
}

VantorInstanceDisassembler* VantorInstanceBuilder::makeDisassemblerService() {
    if (!disassembler_) disassembler_.reset(new VantorInstanceDisassembler(instance_));
    return disassembler_.get();
}

// ---- resources ----

void VantorInstanceBuilder::beginResourceGroup(const std::string& name, const std::string& description,
                                               uint64_t firstSubRscId, const std::string& cname) {
    getResourceService()->beginResourceGroup(name, description, firstSubRscId, cname);
}

// The other register functions end up here. A register joins whichever read and update events are
// current at this moment, so the event must be set before the register is added.
VantorInstanceBuilder::RegisterBuilder VantorInstanceBuilder::addRegisterOfType(const std::string& type,
                                                                                const std::string& name,
                                                                                const std::string& description,
                                                                                uint64_t bitWidth,
                                                                                uint64_t addressOffset,
                                                                                uint64_t canonicalRn) {
    VantorInstanceResource* s = getResourceService();
    VantorInstanceResource::ResourceEntry& e = s->addResource(type, name, description);
    // The register's own members go in before it is attached to the events, as the widths of
    // attached registers are read at finalization.
    e.readDelegate = defaultReadDelegate_;
    e.writeDelegate = defaultWriteDelegate_;
    e.info.bitWidth = bitWidth;
    // The separate flag lets a reader tell a number of 0 from one that was not given. The address
    // offset below works the same way.
    if (canonicalRn != kAllOnes) {
        e.info.registerInfo.canonicalRn = canonicalRn;
        e.info.registerInfo.hasCanonicalRn = true;
    }
    if (addressOffset != kAllOnes) {
        e.info.registerInfo.addressOffset = addressOffset;
        e.info.registerInfo.hasAddressOffset = true;
    }
    std::string support;
    // The support text follows from the current events: both give "rw", an update event alone
    // gives "w", and none leaves it empty.
    if (currentReadEvent_) {
        currentReadEvent_->rscIds.push_back(e.info.rscId);
        support += "r";
    }
    if (currentUpdateEvent_) {
        currentUpdateEvent_->rscIds.push_back(e.info.rscId);
        support += "w";
    }
    e.info.registerInfo.breakpointSupport = support;
    e.info.isRegister = true;
    return RegisterBuilder{e.info.rscId, s, this};
}

VantorInstanceBuilder::RegisterBuilder VantorInstanceBuilder::addRegister(const std::string& name, uint64_t bitWidth,
                                                                          const std::string& description,
                                                                          uint64_t addressOffset, uint64_t canonicalRn) {
    return addRegisterOfType("", name, description, bitWidth, addressOffset, canonicalRn);
}

VantorInstanceBuilder::RegisterBuilder VantorInstanceBuilder::addNoValueRegister(const std::string& name,
                                                                                 const std::string& description) {
    return addRegisterOfType("noValue", name, description);
}

VantorInstanceBuilder::RegisterBuilder VantorInstanceBuilder::addStringRegister(const std::string& name,
                                                                                const std::string& description) {
    return addRegisterOfType("string", name, description);
}

// Parameters share the id space and the default delegates of registers, but they join no event.
VantorInstanceBuilder::ParameterBuilder VantorInstanceBuilder::addParameterOfType(const std::string& type,
                                                                                  const std::string& name,
                                                                                  const std::string& description) {
    VantorInstanceResource* s = getResourceService();
    VantorInstanceResource::ResourceEntry& e = s->addResource(type, name, description);
    e.readDelegate = defaultReadDelegate_;
    e.writeDelegate = defaultWriteDelegate_;
    e.info.isParameter = true;
    return ParameterBuilder{e.info.rscId, s};
}

VantorInstanceBuilder::ParameterBuilder VantorInstanceBuilder::addParameter(const std::string& name, uint64_t bitWidth,
                                                                            const std::string& description) {
    ParameterBuilder p = addParameterOfType("", name, description);
    // The id has just been handed out by the resource service, so the lookup is used without a
    // null check. Setting the width here lets setMin, setMax and setDefault be chained directly on
    // the result.
    p.getInfo()->bitWidth = bitWidth;
    return p;
}

VantorInstanceBuilder::ParameterBuilder VantorInstanceBuilder::addStringParameter(const std::string& name,
                                                                                  const std::string& description) {
    return addParameterOfType("string", name, description);
}

// Reopens an existing resource and marks it as a parameter. With an id out of range nothing is
// marked, and the setters of the returned handle do nothing.
VantorInstanceBuilder::ParameterBuilder VantorInstanceBuilder::getParameterBuilder(uint64_t rscId) {
    ParameterBuilder p{rscId, getResourceService()};
    if (ResourceInfo* info = p.getInfo()) info->isParameter = true;
    return p;
}

void VantorInstanceBuilder::setTag(uint64_t rscId, const std::string& tagName) {
    getResourceService()->setTag(rscId, tagName);
}

void VantorInstanceBuilder::setMemoryCanonicalMsnScheme(const std::string& scheme) {
    // Creates the property if needed; a repeated call replaces the earlier scheme.
    instance_->properties()["memory.canonicalMsnScheme"].setString(scheme);
}

void VantorInstanceBuilder::setRegisterCanonicalRnScheme(const std::string& scheme) {
    instance_->properties()["register.canonicalRnScheme"].setString(scheme);
}

// ---- register events ----

VantorInstanceBuilder::RegisterEventSource* VantorInstanceBuilder::findOrCreateEvent(bool read, const std::string& name) {
    auto& list = read ? readEventSources_ : updateEventSources_;
    for (auto& r : list)
        if (r->info.name == name) return r.get();
    std::unique_ptr<RegisterEventSource> r(new RegisterEventSource());
    r->info.name = name;
    const char* what = read ? "read" : "update";
    // The order of these fields is fixed: finalizeEvent reaches REGISTER as index 0 and the values
    // as indexes 2 and 3.
    r->info.addField("REGISTER", "uint", 8, "The Vantor rscId of the register accessed.");
    r->info.addField("DEBUG", "bool", 1, std::string("True if the ") + what + " originated from a debug access.");
    if (read) {
        // Type and size stay open here, because they depend on the registers attached later.
        r->info.addField("VALUE", "", 0, "The value that was read.");
    } else {
        r->info.addField("OLD_VALUE", "", 0, "The value that would have been read before the access was made.");
        r->info.addField("NEW_VALUE", "", 0, "The value that would be read after the access was made.");
    }
    list.push_back(std::move(r));
    // r was moved from on the line before, so the record is read back from the list.
    return list.back().get();
}

void VantorInstanceBuilder::connectEmitter(RegisterEventSource* record, VantorRegisterEventEmitterBase* emitter) {
    // The emitter is kept as a plain pointer and is used again at finalization, so it must live at
    // least that long. Null clears the link and changes nothing else.
    record->emitter = emitter;
    if (!emitter) return;
    record->info.streamCreation = EventSourceInfo::StreamCreation(emitter, &VantorRegisterEventEmitterBase::createStreamFor);
    emitter->instance = instance_;
    // Creates the breakpoint service if it does not exist yet.
    emitter->breakpointService = getBreakpointService();
    emitter->eventSourceName = record->info.name;
}

VantorInstanceBuilder::RegisterEventSource* VantorInstanceBuilder::setRegisterReadEvent(const std::string& name,
                                                                                       const std::string& description) {
    // Naming an event again resumes its unfinalized record, so registers can be added to it in
    // several rounds. An empty description keeps the one already stored.
    RegisterEventSource* r = findOrCreateEvent(true, name);
    if (!description.empty()) r->info.description = description;
    currentReadEvent_ = r;
    return r;
}

VantorInstanceBuilder::RegisterEventSource* VantorInstanceBuilder::setRegisterReadEvent(
    const std::string& name, VantorRegisterEventEmitterBase* emitter) {
    RegisterEventSource* r = findOrCreateEvent(true, name);
    connectEmitter(r, emitter);
    currentReadEvent_ = r;
    return r;
}

VantorInstanceBuilder::RegisterEventSource* VantorInstanceBuilder::setRegisterUpdateEvent(
    const std::string& name, const std::string& description) {
    RegisterEventSource* r = findOrCreateEvent(false, name);
    if (!description.empty()) r->info.description = description;
    currentUpdateEvent_ = r;
    return r;
}

VantorInstanceBuilder::RegisterEventSource* VantorInstanceBuilder::setRegisterUpdateEvent(
    const std::string& name, VantorRegisterEventEmitterBase* emitter) {
    RegisterEventSource* r = findOrCreateEvent(false, name);
    connectEmitter(r, emitter);
    currentUpdateEvent_ = r;
    return r;
}

void VantorInstanceBuilder::finalizeEvent(RegisterEventSource* record, bool isRead) {
    if (!record) throw VantorInternalError("No register event to finalize.");
    // An event without registers is never published; the calling loop then drops its record.
    if (record->rscIds.empty()) return;
    VantorInstanceResource* s = getResourceService();
    std::vector<FieldInfo>& fields = record->info.fields;
    // These references stay valid through the loop, since it adds to enums but not to fields.
    FieldInfo& value = fields[2];
    FieldInfo* newValue = isRead ? nullptr : &fields[3];
    for (uint64_t id : record->rscIds) {
        if (id >= s->resourceCount()) throw VantorInternalError("Register event is associated with invalid resource");
        const ResourceInfo& info = s->entry(id).info;
        EnumElementInfo element;
        element.value.setU64(id);
        element.symbol = info.name;
        element.description = info.description;
        // Lists each register as an enum value of the REGISTER field, so its numeric id can be
        // shown by name.
        fields[0].enums.push_back(element);
        std::string t = fieldTypeOf(info.type);
        // Rounds bits up to bytes: 12 bits give 1 + 1 = 2, and 128 bits give 16.
        uint64_t bytes = info.bitWidth / 8 + (info.bitWidth % 8 != 0);
        uint64_t size = fieldSizeOf(bytes);
        // One register wider than 8 bytes turns the whole event into word lists. Clearing the type
        // makes the next test store "uint[]", even if narrower registers had already set "uint".
        if (bytes > 8) {
            t = "uint[]";
            size = 0;
            value.type.clear();
            value.size = 0;
            if (newValue) newValue->size = 0;
        }
        if (value.type.empty()) {
            value.type = t;
            if (newValue) newValue->type = t;
        } else if (value.type != t && !(value.type == "uint[]" && (t == "uint" || t == "int"))) {
            // Types must agree across the event: "int" after "uint" raises. Once the type is
            // "uint[]", narrower integer registers are accepted, but strings and floats still
            // raise.
            throw VantorInternalError("Register event has mismatched resource types");
        }
        if (size > value.size && value.type != "uint[]") {
            // The size grows to the widest register: 32 bits and then 64 bits take it from 4 to 8.
            // For word lists it stays 0.
            value.size = size;
            if (newValue) newValue->size = size;
        }
        if (record->emitter) {
            // This entry is what later routes a breakpoint on the register to its emitter. Read
            // and update events fill separate halves of it.
            RegisterEmitters& e = registerEmitters_[id];
            (isRead ? e.read : e.update) = record->emitter;
        }
    }
    // Published last, when the types, sizes and enums are complete. The emitter gets the resulting
    // id.
    uint64_t evSrcId = getEventService()->addEventSource(record->info);
    if (record->emitter) record->emitter->eventSourceId = evSrcId;
}

void VantorInstanceBuilder::finalizeRegisterReadEvents() {
    // A failing record stays in the list; those finalized before it are gone.
    while (!readEventSources_.empty()) {
        finalizeEvent(readEventSources_.front().get(), true);
        // Erasing destroys the record, so an event set later under the same name starts afresh.
        readEventSources_.erase(readEventSources_.begin());
    }
    // The current record no longer exists. Registers added from here on join no read event until
    // one is set again.
    currentReadEvent_ = nullptr;
}

void VantorInstanceBuilder::finalizeRegisterUpdateEvents() {
    while (!updateEventSources_.empty()) {
        finalizeEvent(updateEventSources_.front().get(), false);
        updateEventSources_.erase(updateEventSources_.begin());
    }
    currentUpdateEvent_ = nullptr;
}

VantorErrorCode VantorInstanceBuilder::setRegisterBreakpoint(BreakpointInfo& b) {
    auto it = registerEmitters_.find(b.rscId);
    // Other breakpoint types, and registers without a finalized emitter, go to the delegate held
    // by the builder.
    if (b.type != "register" || it == registerEmitters_.end()) return breakpointSetDelegate_(b);
    VantorRegisterEventEmitterBase* read = nullptr;
    VantorRegisterEventEmitterBase* update = nullptr;
    if (b.rwMode == "rw" || b.rwMode.empty()) {
        read = it->second.read;
        update = it->second.update;
    } else if (b.rwMode == "r") {
        read = it->second.read;
    } else if (b.rwMode == "w") {
        update = it->second.update;
    } else {
        return E_invalid_rwMode;
    }
    // The request is valid but has no emitter for the wanted direction, for example "r" on a
    // register with just an update emitter.
    if (!read && !update) return E_error_setting_breakpoint;
    // Narrows the mode to what can be delivered: "rw" with just an update emitter becomes "w".
    // This happens before the emitters are called, so they see the final mode.
    b.rwMode = read && update ? "rw" : read ? "r" : "w";
    if (read) read->addBreakpoint(b);
    if (update) update->addBreakpoint(b);
    return E_ok;
}

VantorErrorCode VantorInstanceBuilder::deleteRegisterBreakpoint(BreakpointInfo& b) {
    auto it = registerEmitters_.find(b.rscId);
    // Uses the same test as setting does, so a breakpoint is removed along the path by which it
    // was set.
    if (b.type != "register" || it == registerEmitters_.end()) return breakpointDeleteDelegate_(b);
    bool read = false, update = false;
    if (b.rwMode == "rw" || b.rwMode.empty()) {
        read = update = true;
    } else if (b.rwMode == "r") {
        read = true;
    } else if (b.rwMode == "w") {
        update = true;
    } else {
        return E_invalid_rwMode;
    }
    // A direction without an emitter is skipped and the result is still E_ok. Removal goes by
    // bptId alone.
    if (read && it->second.read) it->second.read->removeBreakpoint(b.bptId);
    if (update && it->second.update) it->second.update->removeBreakpoint(b.bptId);
    return E_ok;
}

}  // namespace r0main
}  // namespace vantor

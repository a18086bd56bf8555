#include "debug/vantor/vantor_services.h"

#include "debug/vantor/vantor_instance.h"

#include <algorithm>

namespace vantor {
namespace r0main {

namespace {

std::string functionInfo(const std::string& description, const std::string& args, const std::string& errors,
                         const std::string& retType) {
    return "{\"args\": {\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\", "
           "\"type\": \"NumberU64\"}" +
           args + "}, \"description\": \"" + description + "\", \"errors\": [" + errors +
           "], \"retval\": {\"type\": \"" + retType + "\"}}";
}

}  // namespace

// ---- events ----

void FieldInfo::addEnumElement(uint64_t value, const std::string& symbol, const std::string& elementDescription) {
    EnumElementInfo e;
    e.value.setU64(value);
    e.symbol = symbol;
    e.description = elementDescription;
    enums.push_back(std::move(e));
}

FieldInfo& EventSourceInfo::addField(const std::string& fieldName, const std::string& type, uint64_t size,
                                     const std::string& fieldDescription) {
    fields.push_back(FieldInfo{fieldName, type, size, fieldDescription, {}});
    return fields.back();
}

FieldInfo& EventSourceInfo::fieldNamed(const char* operation, const std::string& fieldName) {
    for (FieldInfo& f : fields)
        if (f.name == fieldName) return f;
    throw VantorInternalError(std::string(operation) + "(): Field " + fieldName + " not found");
}

void EventSourceInfo::addEnumElement(uint64_t value, const std::string& symbol, const std::string& elementDescription) {
    if (fields.empty()) throw VantorInternalError("EventSourceInfo has no fields to add an enum element to.");
    fields.back().addEnumElement(value, symbol, elementDescription);
}

void EventSourceInfo::addEnumElement(const std::string& fieldName, uint64_t value, const std::string& symbol,
                                     const std::string& elementDescription) {
    fieldNamed("addEnumElement", fieldName).addEnumElement(value, symbol, elementDescription);
}

void EventSourceInfo::removeEnumElement(const std::string& fieldName, uint64_t value) {
    std::vector<EnumElementInfo>& enums = fieldNamed("removeEnumElement", fieldName).enums;
    enums.erase(std::remove_if(enums.begin(), enums.end(),
                               [&](const EnumElementInfo& e) { return e.value.getAsU64(0) == value; }),
                enums.end());
}

void EventSourceInfo::renameEnumElement(const std::string& fieldName, uint64_t value, const std::string& newSymbol) {
    for (EnumElementInfo& e : fieldNamed("renameEnumElement", fieldName).enums)
        if (e.value.getAsU64(0) == value) e.symbol = newSymbol;
}

void EventSourceInfo::addOption(const std::string& optionName, const std::string& type,
                                const VantorValue& defaultValue, bool optional, const std::string& optionDescription) {
    OptionInfo& o = options[optionName];
    o.type = type;
    o.description = optionDescription;
    o.enums.clear();
    o.optional = optional;
    o.defval = defaultValue;
}

void toU64Json(VantorU64JsonWriter& w, const FieldInfo& f) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("name").putString(f.name);
    o.addMember("type").putString(f.type);
    o.addMember("size").putU64(f.size);
    if (!f.description.empty()) o.addMember("description").putString(f.description);
    if (!f.enums.empty()) putTypedValue(o.addMember("enums"), f.enums);
}

void fromU64Json(VantorU64JsonReader& r, FieldInfo& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("name"), out.name);
    o.readMember(VantorU64JsonKey("type"), out.type);
    o.readMember(VantorU64JsonKey("size"), out.size);
    o.readOptionalMember(VantorU64JsonKey("description"), out.description, nullptr, std::string());
    o.readOptionalMember(VantorU64JsonKey("enums"), out.enums, nullptr, std::vector<EnumElementInfo>());
}

void toU64Json(VantorU64JsonWriter& w, const EventSourceInfo& s) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("name").putString(s.name);
    putTypedValue(o.addMember("fields"), s.fields);
    o.addMember("evSrcId").putU64(s.evSrcId);
    if (!s.description.empty()) o.addMember("description").putString(s.description);
    if (s.counter) o.addMember("counter").putTrue();
    if (s.hasSideEffects) o.addMember("hasSideEffects").putTrue();
    if (!s.options.empty()) putTypedValue(o.addMember("options"), s.options);
}

void fromU64Json(VantorU64JsonReader& r, EventSourceInfo& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("name"), out.name);
    o.readOptionalMember(VantorU64JsonKey("description"), out.description, nullptr, std::string());
    o.readMember(VantorU64JsonKey("fields"), out.fields);
    o.readOptionalMember(VantorU64JsonKey("counter"), out.counter, nullptr, false);
    o.readOptionalMember(VantorU64JsonKey("hasSideEffects"), out.hasSideEffects, nullptr, false);
    o.readMember(VantorU64JsonKey("evSrcId"), out.evSrcId);
    o.readOptionalMember(VantorU64JsonKey("options"), out.options, nullptr, std::map<std::string, OptionInfo>());
}

void toU64Json(VantorU64JsonWriter& w, const OptionInfo& opt) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("type").putString(opt.type);
    if (!opt.description.empty()) o.addMember("description").putString(opt.description);
    if (!opt.enums.empty()) putTypedValue(o.addMember("enums"), opt.enums);
    if (opt.optional) o.addMember("optional").putTrue();
    if (opt.defval.type() != VantorValue::Null) o.addMember("defval").putValue(opt.defval);
}

void fromU64Json(VantorU64JsonReader& r, OptionInfo& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("type"), out.type);
    o.readOptionalMember(VantorU64JsonKey("description"), out.description, nullptr, std::string());
    o.readOptionalMember(VantorU64JsonKey("enums"), out.enums, nullptr, std::vector<EnumElementInfo>());
    o.readOptionalMember(VantorU64JsonKey("optional"), out.optional, nullptr, false);
    o.readOptionalMember(VantorU64JsonKey("defval"), out.defval, nullptr, VantorValue());
}

void fromU64Json(VantorU64JsonReader& r, std::map<std::string, OptionInfo>& out) { readTypedValue(r, out); }

void toU64Json(VantorU64JsonWriter& w, const MemorySpaceInfo& m) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("spaceId").putU64(m.spaceId);
    o.addMember("name").putString(m.name);
    if (!m.description.empty()) o.addMember("description").putString(m.description);
    if (m.minAddr != 0) o.addMember("minAddr").putU64(m.minAddr);
    if (m.maxAddr != ~uint64_t(0)) o.addMember("maxAddr").putU64(m.maxAddr);
    if (m.canonicalMsn != ~uint64_t(0)) o.addMember("canonicalMsn").putU64(m.canonicalMsn);
    if (!m.endianness.empty()) o.addMember("endianness").putString(m.endianness);
    if (!m.attrib.empty()) putTypedValue(o.addMember("attrib"), m.attrib);
    if (!m.attribDefaults.empty()) o.addMember("attribDefaults").putObject(m.attribDefaults);
    if (m.supportedByteWidths != ~uint64_t(0)) o.addMember("supportedByteWidths").putU64(m.supportedByteWidths);
}

void fromU64Json(VantorU64JsonReader& r, MemorySpaceInfo& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("spaceId"), out.spaceId);
    o.readMember(VantorU64JsonKey("name"), out.name);
    o.readOptionalMember(VantorU64JsonKey("description"), out.description, nullptr, std::string());
    o.readOptionalMember(VantorU64JsonKey("minAddr"), out.minAddr, nullptr, uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("maxAddr"), out.maxAddr, nullptr, ~uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("canonicalMsn"), out.canonicalMsn, nullptr, ~uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("endianness"), out.endianness, nullptr, std::string());
    o.readOptionalMember(VantorU64JsonKey("attrib"), out.attrib, nullptr, std::map<std::string, OptionInfo>());
    o.readOptionalMember(VantorU64JsonKey("attribDefaults"), out.attribDefaults, nullptr, VantorValueMap());
    o.readOptionalMember(VantorU64JsonKey("supportedByteWidths"), out.supportedByteWidths, nullptr, ~uint64_t(0));
}

void toU64Json(VantorU64JsonWriter& w, const EventStreamInfo& s) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("sInstId").putU64(s.sInstId);
    o.addMember("evSrcId").putU64(s.evSrcId);
    o.addMember("evSrcName").putString(s.evSrcName);
    putTypedValue(o.addMember("fields"), s.fields);
    o.addMember("options").putObject(s.options);
    o.addMember("disable").putBool(s.disable);
    o.addMember("counter").putBool(s.counter);
    toU64Json(o.addMember("counterMode"), s.counterMode);
    o.addMember("ecFunc").putString(s.ecFunc);
    o.addMember("ecInstId").putU64(s.ecInstId);
    o.addMember("startVal").putU64(s.startVal);
    o.addMember("stop").putBool(s.stop);
    o.addMember("syncEc").putBool(s.syncEc);
    o.addMember("esId").putU64(s.esId);
}

void fromU64Json(VantorU64JsonReader& r, EventStreamInfo& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readOptionalMember(VantorU64JsonKey("sInstId"), out.sInstId, nullptr, ~uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("evSrcId"), out.evSrcId, nullptr, ~uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("evSrcName"), out.evSrcName, nullptr, std::string());
    o.readOptionalMember(VantorU64JsonKey("fields"), out.fields, nullptr, std::vector<std::string>());
    o.readOptionalMember(VantorU64JsonKey("options"), out.options, nullptr, VantorValueMap());
    o.readOptionalMember(VantorU64JsonKey("disable"), out.disable, nullptr, false);
    o.readOptionalMember(VantorU64JsonKey("counter"), out.counter, nullptr, false);
    o.readOptionalMember(VantorU64JsonKey("counterMode"), out.counterMode, nullptr, EventCounterMode());
    o.readOptionalMember(VantorU64JsonKey("ecFunc"), out.ecFunc, nullptr, std::string());
    o.readOptionalMember(VantorU64JsonKey("ecInstId"), out.ecInstId, nullptr, ~uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("startVal"), out.startVal, nullptr, uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("stop"), out.stop, nullptr, false);
    o.readOptionalMember(VantorU64JsonKey("syncEc"), out.syncEc, nullptr, false);
    o.readOptionalMember(VantorU64JsonKey("esId"), out.esId, nullptr, ~uint64_t(0));
}

void fromU64Json(VantorU64JsonReader& r, std::vector<EventStreamInfo>& out) { readTypedValue(r, out); }

void toU64Json(VantorU64JsonWriter& w, const EventBufferInfo& b) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("evBufId").putU64(b.evBufId);
    putTypedValue(o.addMember("eventStreamInfos"), b.eventStreamInfos);
}

void fromU64Json(VantorU64JsonReader& r, EventBufferInfo& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("evBufId"), out.evBufId);
    o.readOptionalMember(VantorU64JsonKey("eventStreamInfos"), out.eventStreamInfos, nullptr,
                         std::vector<EventStreamInfo>());
}

VantorInstanceEvent::VantorInstanceEvent(VantorInstance* instance) : logger_("unattached VantorInstanceEvent") {
    if (instance) attachTo(instance);
}

void VantorInstanceEvent::attachTo(VantorInstance* instance) {
    instance_ = instance;
    logger_.setName(instance->getInstanceName());
    instance->decoder().registerFunction(
        this, "event_getEventSources", &VantorInstanceEvent::handleGetEventSources,
        functionInfo("The event sources of this instance.", "", "\"E_unknown_instance_id\"", "EventSourceInfo[]"),
        "VantorInstanceEvent");
    instance->decoder().registerFunction(
        this, "event_getEventSource", &VantorInstanceEvent::handleGetEventSource,
        functionInfo("The event source of that name.",
                     ", \"name\": {\"description\": \"Event source name.\", \"type\": \"String\"}",
                     "\"E_unknown_event_source\"", "EventSourceInfo"),
        "VantorInstanceEvent");
    const std::string esIdArg = ", \"esId\": {\"description\": \"Event stream id.\", \"type\": \"NumberU64\"}";
    instance->decoder().registerFunction(
        this, "eventStream_create", &VantorInstanceEvent::handleStreamCreate,
        functionInfo("Creates an event stream of an event source.",
                     ", \"disable\": {\"description\": \"Create it disabled.\", \"optional\": true, \"type\": "
                     "\"Boolean\"}, \"ecFunc\": {\"description\": \"Callback function.\", \"optional\": true, "
                     "\"type\": \"String\"}, \"ecInstId\": {\"description\": \"Instance receiving the events.\", "
                     "\"type\": \"NumberU64\"}, \"evSrcId\": {\"description\": \"Event source id.\", \"type\": "
                     "\"NumberU64\"}, \"syncEc\": {\"description\": \"Wait for each callback's answer.\", "
                     "\"optional\": true, \"type\": \"Boolean\"}, \"minEsId\": {\"description\": \"Smallest esId to give the "
                     "stream.\", \"optional\": true, \"type\": \"NumberU64\"}, \"options\": {\"description\": "
                     "\"Options of the stream.\", \"optional\": true, \"type\": \"Map[String]Value\"}",
                     "\"E_unknown_event_source_id\", \"E_unknown_instance_id\", \"E_unsupported_argument_value\"",
                     "Object"),
        "VantorInstanceEvent");
    instance->decoder().registerFunction(this, "eventStream_destroy", &VantorInstanceEvent::handleStreamDestroy,
                                         functionInfo("Destroys an event stream.", esIdArg,
                                                      "\"E_unknown_event_stream_id\"", "Null"),
                                         "VantorInstanceEvent");
    instance->decoder().registerFunction(this, "eventStream_enable", &VantorInstanceEvent::handleStreamEnable,
                                         functionInfo("Enables an event stream.", esIdArg,
                                                      "\"E_unknown_event_stream_id\"", "Null"),
                                         "VantorInstanceEvent");
    instance->decoder().registerFunction(this, "eventStream_disable", &VantorInstanceEvent::handleStreamDisable,
                                         functionInfo("Disables an event stream.", esIdArg,
                                                      "\"E_unknown_event_stream_id\"", "Null"),
                                         "VantorInstanceEvent");
    instance->decoder().registerFunction(
        this, "eventStream_setOptions", &VantorInstanceEvent::handleStreamSetOptions,
        functionInfo("Sets options of an event stream.",
                     esIdArg + ", \"options\": {\"description\": \"Option names and values.\", \"type\": "
                               "\"Map[String]Value\"}",
                     "\"E_unknown_event_stream_id\", \"E_unsupported_option_name\", \"E_unsupported_option_value\"",
                     "Null"),
        "VantorInstanceEvent");
    instance->decoder().registerFunction(
        this, "eventStream_setTraceRanges", &VantorInstanceEvent::handleStreamSetTraceRanges,
        functionInfo("Sends only the events whose aspect value lies in one of the ranges.",
                     ", \"aspect\": {\"description\": \"Name of the field whose value is compared, or ':pc' for "
                     "the program counter.\", \"type\": \"String\"}" +
                         esIdArg +
                         ", \"ranges\": {\"description\": \"(start, end, mask) triples: a value v is in a range "
                         "when start & mask <= v & mask <= end & mask; empty: every event is sent.\", \"type\": "
                         "\"NumberU64[]\"}",
                     "\"E_unknown_event_stream_id\", \"E_unknown_event_field\", \"E_unsupported_argument_value\"",
                     "Null"),
        "VantorInstanceEvent");
    instance->decoder().registerFunction(this, "eventStream_flush", &VantorInstanceEvent::handleStreamFlush,
                                         functionInfo("Sends what the stream holds back.", esIdArg,
                                                      "\"E_unknown_event_stream_id\", \"E_not_supported_for_event_source\"",
                                                      "Null"),
                                         "VantorInstanceEvent");
    instance->decoder().registerFunction(this, "eventStream_getCounter", &VantorInstanceEvent::handleStreamGetCounter,
                                         functionInfo("The event counter of a counting stream.", esIdArg,
                                                      "\"E_unknown_event_stream_id\", \"E_not_supported_for_event_source\"",
                                                      "NumberU64"),
                                         "VantorInstanceEvent");
    instance->decoder().registerFunction(this, "eventStream_getState", &VantorInstanceEvent::handleStreamGetState,
                                         functionInfo("The state of an event stream.", esIdArg,
                                                      "\"E_unknown_event_stream_id\", \"E_not_supported_for_event_source\"",
                                                      "EventState"),
                                         "VantorInstanceEvent");
    instance->decoder().registerFunction(
        this, "eventStream_action", &VantorInstanceEvent::handleStreamAction,
        functionInfo("Makes the stream act on a breakpoint action.",
                     ", \"action\": {\"description\": \"The action.\", \"type\": \"BreakpointAction\"}" + esIdArg,
                     "\"E_unknown_event_stream_id\", \"E_not_supported_for_event_source\"", "Null"),
        "VantorInstanceEvent");
    const std::string nameArg = ", \"name\": {\"description\": \"Event source name.\", \"type\": \"String\"}";
    instance->decoder().registerFunction(
        this, "event_registerProxyEventSource", &VantorInstanceEvent::handleRegisterProxySource,
        functionInfo("Offers an event source of another instance as a source of this instance.",
                     nameArg + ", \"targetInstId\": {\"description\": \"Instance of the source (the caller when "
                               "absent).\", \"optional\": true, \"type\": \"NumberU64\"}",
                     "\"E_event_source_already_registered\", \"E_unknown_event_source\"", "Null"),
        "VantorInstanceEvent");
    instance->decoder().registerFunction(
        this, "event_unregisterProxyEventSource", &VantorInstanceEvent::handleUnregisterProxySource,
        functionInfo("Removes a proxy event source and destroys its streams in both instances.", nameArg,
                     "\"E_unknown_event_source\"", "Null"),
        "VantorInstanceEvent");
    instance->setEventService(this);
}

VantorInstanceEvent::~VantorInstanceEvent() {
    std::vector<std::shared_ptr<EventStream>> streams;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streams.swap(streams_);
    }
    for (auto& s : streams)
        if (s && s->isEnabled()) s->disable();
}

std::shared_ptr<EventStream> VantorInstanceEvent::streamRef(uint64_t esId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return esId < streams_.size() ? streams_[std::size_t(esId)] : nullptr;
}

std::shared_ptr<EventStream> VantorInstanceEvent::streamOf(VantorReceivedRequest& request, uint64_t& esId) {
    request.getArg(VantorU64JsonKey("esId"), esId);
    std::shared_ptr<EventStream> s = streamRef(esId);
    if (!s) request.respondError(E_unknown_event_stream_id, "Unknown event stream id");
    return s;
}

std::string VantorInstanceEvent::sourceName(uint64_t evSrcId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return evSrcId < sources_.size() ? sources_[std::size_t(evSrcId)].name : std::string();
}

void VantorInstanceEvent::handleStreamCreate(VantorReceivedRequest& request) {
    uint64_t evSrcId = 0, ecInstId = 0;
    request.getArg(VantorU64JsonKey("evSrcId"), evSrcId);
    const EventSourceInfo* source = nullptr;
    bool proxy = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A source keeps its place in the deque for the service's life.
        if (evSrcId < sources_.size() && valid_[std::size_t(evSrcId)]) {
            source = &sources_[std::size_t(evSrcId)];
            proxy = proxies_[std::size_t(evSrcId)].isProxy;
        }
    }
    if (!source) {
        request.respondError(E_unknown_event_source_id, "Unknown event source id");
        return;
    }
    if (proxy) {
        createProxyStream(request, evSrcId);
        return;
    }
    request.getArg(VantorU64JsonKey("ecInstId"), ecInstId);
    std::string ecFunc = "eventCallback";
    request.getOptionalArg(VantorU64JsonKey("ecFunc"), ecFunc);
    bool disabled = false, syncEc = false;
    request.getOptionalArg(VantorU64JsonKey("disable"), disabled);
    request.getOptionalArg(VantorU64JsonKey("syncEc"), syncEc);
    uint64_t minEsId = 0;
    request.getOptionalArg(VantorU64JsonKey("minEsId"), minEsId);
    VantorValueMap options;
    bool hasOptions = request.getOptionalArg(VantorU64JsonKey("options"), options);
    if (ecInstId == ~uint64_t(0)) {
        request.respondError(E_unknown_instance_id, "Invalid instance id (2**64-1).");
        return;
    }
    EventStream* created = nullptr;
    VantorErrorCode rc = source->streamCreation(*source, created);
    std::shared_ptr<EventStream> stream(created);
    if (rc != E_ok || !stream) {
        request.respondError(rc != E_ok ? rc : E_error_creating_event_stream,
                             "Failed to create the event stream (event source " + source->name + ")");
        return;
    }
    std::vector<std::string> fields;
    if (request.getOptionalArg(VantorU64JsonKey("fields"), fields)) stream->setFieldSelection(std::move(fields));
    if (hasOptions) {
        std::string text;
        rc = stream->setOptions(options, text);
        if (rc != E_ok) {
            request.respondError(rc, text.empty() ? "Failed to set event stream options." : text);
            return;
        }
    }
    uint64_t esId = takeEsId(minEsId);
    if (esId == ~uint64_t(0)) {
        request.respondError(E_unsupported_argument_value,
                             "minEsId " + std::to_string(minEsId) +
                                 " lies too far beyond the event stream table, or the table is full.");
        return;
    }
    stream->setup(instance_, evSrcId, ecInstId, ecFunc, esId, syncEc);
    if (!disabled) {
        rc = stream->enable();
        if (rc != E_ok) {
            releaseEsId(esId);
            request.respondError(rc, "Failed to enable event stream for event '" + source->name + "'");
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streams_[std::size_t(esId)] = stream;
    }
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ObjectScope o(w);
        o.addMember("esId").putU64(esId);
    }
    request.sendResponse();
}

uint64_t VantorInstanceEvent::takeEsId(uint64_t minEsId) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (minEsId > streams_.size() + kMaxEsIdAhead) return ~uint64_t(0);
    // The lowest free slot not below minEsId, else a new one at the end (or at minEsId).
    auto best = freeEsIds_.end();
    for (auto it = freeEsIds_.begin(); it != freeEsIds_.end(); ++it)
        if (*it >= minEsId && (best == freeEsIds_.end() || *it < *best)) best = it;
    if (best != freeEsIds_.end()) {
        uint64_t esId = *best;
        freeEsIds_.erase(best);
        return esId;
    }
    if (std::max<uint64_t>(minEsId, streams_.size()) >= kMaxStreamTable) return ~uint64_t(0);
    while (streams_.size() < minEsId) {
        freeEsIds_.push_back(streams_.size());
        streams_.emplace_back();
    }
    streams_.emplace_back();
    return streams_.size() - 1;
}

bool VantorInstanceEvent::takeEsIdExactly(uint64_t esId) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (esId > streams_.size() + kMaxEsIdAhead || esId >= kMaxStreamTable) return false;
    if (esId < streams_.size()) {
        auto it = std::find(freeEsIds_.begin(), freeEsIds_.end(), esId);
        if (streams_[std::size_t(esId)] || it == freeEsIds_.end()) return false;
        freeEsIds_.erase(it);
        return true;
    }
    while (streams_.size() < esId) {
        freeEsIds_.push_back(streams_.size());
        streams_.emplace_back();
    }
    streams_.emplace_back();
    return true;
}

void VantorInstanceEvent::releaseEsId(uint64_t esId) {
    std::lock_guard<std::mutex> lock(mutex_);
    freeEsIds_.push_back(esId);
}

std::vector<uint64_t> VantorInstanceEvent::freeEsIds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return freeEsIds_;
}

std::size_t VantorInstanceEvent::streamTableSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_.size();
}

void VantorInstanceEvent::handleStreamDestroy(VantorReceivedRequest& request) {
    uint64_t esId = 0;
    std::shared_ptr<EventStream> s = streamOf(request, esId);
    if (!s) return;
    // A proxy stream: its twin goes first; the local one goes whatever the target answered,
    // and the target's failure is passed on.
    VantorCallContext twin;
    if (s->IsProxyForOtherInstance()) {
        ProxyTarget target = getProxyTarget(*s);
        instance_->client().eventStreamDestroy(twin, target.targetInstId, esId);
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint64_t>& list = proxies_[std::size_t(s->getEvSrcId())].esIds;
        auto it = std::find(list.begin(), list.end(), esId);
        if (it != list.end()) list.erase(it);
    } else if (s->isEnabled()) {
        VantorErrorCode rc = s->disable();
        if (rc != E_ok) {
            request.respondError(rc, "Failed to disable event stream (event source " + sourceName(s->getEvSrcId()) + ")");
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Another client may have destroyed it meanwhile: free the id once.
        if (esId < streams_.size() && streams_[std::size_t(esId)] == s) {
            streams_[std::size_t(esId)].reset();
            freeEsIds_.push_back(esId);
        }
    }
    // The last reference, unless an event being emitted still holds the stream.
    s.reset();
    if (twin.errorCode != E_ok && twin.errorCode != E_no_response_yet) {
        answerTarget(request, twin);
        return;
    }
    request.respondVoid();
}

std::shared_ptr<EventStream> VantorInstanceEvent::localStreamOf(VantorReceivedRequest& request) {
    uint64_t esId = 0;
    std::shared_ptr<EventStream> s = streamOf(request, esId);
    if (!s || forwardedToTarget(request, s)) return nullptr;
    return s;
}

void VantorInstanceEvent::answerStreamOperation(VantorReceivedRequest& request, VantorErrorCode rc,
                                                const std::string& failure) {
    if (rc != E_ok)
        request.respondError(rc, failure);
    else
        request.respondVoid();
}

void VantorInstanceEvent::handleStreamEnable(VantorReceivedRequest& request) {
    if (std::shared_ptr<EventStream> s = localStreamOf(request))
        answerStreamOperation(request, s->enable(), "Failed to enable event stream.");
}

void VantorInstanceEvent::handleStreamDisable(VantorReceivedRequest& request) {
    if (std::shared_ptr<EventStream> s = localStreamOf(request))
        answerStreamOperation(request, s->disable(), "Failed to disable event stream.");
}

void VantorInstanceEvent::handleStreamSetOptions(VantorReceivedRequest& request) {
    std::shared_ptr<EventStream> s = localStreamOf(request);
    if (!s) return;
    VantorValueMap options;
    request.getArg(VantorU64JsonKey("options"), options);
    std::string text;
    VantorErrorCode rc = s->setOptions(options, text);
    answerStreamOperation(request, rc, text.empty() ? "Failed to set event stream options." : text);
}

void VantorInstanceEvent::handleStreamSetTraceRanges(VantorReceivedRequest& request) {
    std::shared_ptr<EventStream> s = localStreamOf(request);
    if (!s) return;
    std::vector<uint64_t> ranges;
    std::string aspect;
    request.getArg(VantorU64JsonKey("ranges"), ranges);
    request.getArg(VantorU64JsonKey("aspect"), aspect);
    if (ranges.size() % 3 != 0) {
        request.respondError(E_unsupported_argument_value,
                             "The ranges must be (start, end, mask) triples; " + std::to_string(ranges.size()) +
                                 " values were given.");
        return;
    }
    bool known = aspect == ":pc";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const EventSourceInfo& source = sources_[std::size_t(s->getEvSrcId())];
        for (const FieldInfo& f : source.fields) known = known || f.name == aspect;
    }
    if (!known && !ranges.empty()) {
        request.respondError(E_unknown_event_field, "Unknown event field '" + aspect + "'.");
        return;
    }
    s->setTraceRanges(aspect, ranges);
    request.respondVoid();
}

EventSourceInfo& VantorInstanceEvent::addEventSource(const std::string& name, bool hidden) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (byName_.count(name)) throw VantorInternalError("Duplicate event source added (" + name + ")");
    sources_.emplace_back();
    valid_.push_back(true);
    proxies_.emplace_back();
    EventSourceInfo& s = sources_.back();
    s.evSrcId = sources_.size() - 1;
    s.name = name;
    s.hidden = hidden;
    byName_[name] = s.evSrcId;
    return s;
}

uint64_t VantorInstanceEvent::addEventSource(const EventSourceInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (byName_.count(info.name)) throw VantorInternalError("Duplicate event source added (" + info.name + ")");
    sources_.push_back(info);
    valid_.push_back(true);
    proxies_.emplace_back();
    EventSourceInfo& s = sources_.back();
    s.evSrcId = sources_.size() - 1;
    byName_[s.name] = s.evSrcId;
    return s.evSrcId;
}

void VantorInstanceEvent::deleteEventSource(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byName_.find(name);
    if (it == byName_.end()) throw VantorInternalError("deleteEventSource(" + name + "): Unknown event source");
    valid_[std::size_t(it->second)] = false;
    proxies_[std::size_t(it->second)] = ProxyTarget();
    byName_.erase(it);
}

void VantorInstanceEvent::renameEventSource(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byName_.find(from);
    if (it == byName_.end())
        throw VantorInternalError("renameEventSource(" + from + ", " + to + "): Unknown event source");
    if (from == to) return;  // replacing the record of the new name would remove this one
    const uint64_t id = it->second;
    auto taken = byName_.find(to);
    if (taken != byName_.end()) {
        valid_[std::size_t(taken->second)] = false;
        proxies_[std::size_t(taken->second)] = ProxyTarget();
        byName_.erase(taken);
    }
    byName_.erase(from);
    sources_[std::size_t(id)].name = to;
    byName_[to] = id;
}

bool VantorInstanceEvent::editEventSource(const std::string& name, const std::function<void(EventSourceInfo&)>& edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byName_.find(name);
    if (it == byName_.end()) return false;
    edit(sources_[std::size_t(it->second)]);
    return true;
}

EventSourceInfo* VantorInstanceEvent::findEventSource(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &sources_[std::size_t(it->second)];
}

void VantorInstanceEvent::handleGetEventSources(VantorReceivedRequest& request) {
    VantorU64JsonWriter& w = request.beginResponse();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        VantorU64JsonWriter::ArrayScope a(w);
        for (std::size_t i = 0; i < sources_.size(); ++i)
            if (valid_[i] && !sources_[i].hidden) toU64Json(a.addElement(), sources_[i]);
    }
    request.sendResponse();
}

void VantorInstanceEvent::handleGetEventSource(VantorReceivedRequest& request) {
    std::string name;
    request.getArg(VantorU64JsonKey("name"), name);
    bool found = false;
    {
        // Written under the lock: the record may be changed by the simulation meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = byName_.find(name);
        if (it != byName_.end()) {
            toU64Json(request.beginResponse(), sources_[std::size_t(it->second)]);
            found = true;
        }
    }
    if (!found) {
        request.respondError(E_unknown_event_source, "Unknown event source.");
        return;
    }
    request.sendResponse();
}

// ---- breakpoints ----

void toU64Json(VantorU64JsonWriter& w, const BreakpointInfo& b) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("bptId").putU64(b.bptId);
    o.addMember("type").putString(b.type);
    if (b.rscId != ~uint64_t(0)) o.addMember("rscId").putU64(b.rscId);
    if (!b.rwMode.empty()) o.addMember("rwMode").putString(b.rwMode);
    if (b.address != ~uint64_t(0)) o.addMember("address").putU64(b.address);
    if (b.dontStop) o.addMember("dontStop").putTrue();
}

VantorInstanceBreakpoint::VantorInstanceBreakpoint(VantorInstance* instance)
    : logger_("unattached VantorInstanceBreakpoint") {
    if (instance) attachTo(instance);
}

void VantorInstanceBreakpoint::attachTo(VantorInstance* instance) {
    instance_ = instance;
    logger_.setName(instance->getInstanceName());
    events_ = instance->getEventService();
    const std::string log = "VantorInstanceBreakpoint";
    VantorFunctionDecoder& d = instance->decoder();
    d.registerFunction(
        this, "breakpoint_set", &VantorInstanceBreakpoint::handleSet,
        functionInfo("Sets a breakpoint.",
                     ", \"address\": {\"description\": \"Address of a code or data breakpoint.\", \"optional\": true, "
                     "\"type\": \"NumberU64\"}, \"dontStop\": {\"description\": \"Report hits without stopping.\", "
                     "\"optional\": true, \"type\": \"Boolean\"}, \"rscId\": {\"description\": \"Resource of a "
                     "register breakpoint.\", \"optional\": true, \"type\": \"NumberU64\"}, \"rwMode\": "
                     "{\"description\": \"r, w or rw.\", \"optional\": true, \"type\": \"String\"}, \"type\": "
                     "{\"description\": \"code, data or register.\", \"type\": \"String\"}",
                     "\"E_unsupported_breakpoint_type\", \"E_invalid_rwMode\", \"E_error_setting_breakpoint\"",
                     "Object"),
        log);
    d.registerFunction(this, "breakpoint_delete", &VantorInstanceBreakpoint::handleDelete,
                       functionInfo("Deletes a breakpoint.",
                                    ", \"bptId\": {\"description\": \"Breakpoint id.\", \"type\": \"NumberU64\"}",
                                    "\"E_unknown_breakpoint_id\"", "Null"),
                       log);
    d.registerFunction(this, "breakpoint_getList", &VantorInstanceBreakpoint::handleGetList,
                       functionInfo("The breakpoints set.", "", "\"E_unknown_instance_id\"", "BreakpointInfo[]"), log);
}

void VantorInstanceBreakpoint::handleSet(VantorReceivedRequest& request) {
    BreakpointInfo b;
    request.getArg(VantorU64JsonKey("type"), b.type);
    request.getOptionalArg(VantorU64JsonKey("rscId"), b.rscId);
    request.getOptionalArg(VantorU64JsonKey("rwMode"), b.rwMode);
    request.getOptionalArg(VantorU64JsonKey("address"), b.address);
    request.getOptionalArg(VantorU64JsonKey("dontStop"), b.dontStop);
    if (b.type != "code" && b.type != "data" && b.type != "register") {
        request.respondError(E_unsupported_breakpoint_type, "Unsupported breakpoint type '" + b.type + "'.");
        return;
    }
    b.bptId = nextBptId_;
    // A VantorInternalError of the delegate reaches the caller as the call's error.
    VantorErrorCode rc = setDelegate_(b);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to set breakpoint.");
        return;
    }
    ++nextBptId_;
    breakpoints_[b.bptId] = b;
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ObjectScope o(w);
        o.addMember("bptId").putU64(b.bptId);
    }
    request.sendResponse();
}

void VantorInstanceBreakpoint::handleDelete(VantorReceivedRequest& request) {
    uint64_t id = 0;
    request.getArg(VantorU64JsonKey("bptId"), id);
    auto it = breakpoints_.find(id);
    if (it == breakpoints_.end()) {
        request.respondError(E_unknown_breakpoint_id, "Unknown breakpoint id.");
        return;
    }
    VantorErrorCode rc = deleteDelegate_(it->second);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to delete breakpoint.");
        return;
    }
    breakpoints_.erase(it);
    request.respondVoid();
}

void VantorInstanceBreakpoint::handleGetList(VantorReceivedRequest& request) {
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ArrayScope a(w);
        for (const auto& b : breakpoints_) toU64Json(a.addElement(), b.second);
    }
    request.sendResponse();
}

void VantorInstanceBreakpoint::reportRegisterBreakpointHits(const std::vector<RegisterBreakpointHit>& hits) {
    if (hits.empty()) return;
    if (!hitDelegate_.empty()) {
        hitDelegate_(hits);
    } else {
        for (const auto& h : hits)
            logger_.info("Register breakpoint %llu hit: rscId=%llu %s data=%s\n",
                         (unsigned long long)h.breakpoint.bptId, (unsigned long long)h.breakpoint.rscId,
                         h.isRead ? "r" : "w", u64ArrayToText(h.data).c_str());
    }
    bool stop = false;
    for (const auto& h : hits)
        if (!h.breakpoint.dontStop) stop = true;
    if (stop) stopDelegate_();
}

// ---- tables ----

VantorInstanceTable::VantorInstanceTable(VantorInstance* instance) : logger_("unattached VantorInstanceTable") {
    if (instance) attachTo(instance);
}

void VantorInstanceTable::attachTo(VantorInstance* instance) {
    instance_ = instance;
    logger_.setName(instance->getInstanceName());
    const std::string log = "VantorInstanceTable";
    instance->decoder().registerFunction(
        this, "table_getList", &VantorInstanceTable::handleGetList,
        functionInfo("The tables of this instance.", "", "\"E_unknown_instance_id\"", "TableInfo[]"), log);
    instance->decoder().registerFunction(
        this, "table_read", &VantorInstanceTable::handleRead,
        functionInfo("Reads rows of a table.",
                     ", \"indexCount\": {\"description\": \"Number of rows.\", \"type\": \"NumberU64\"}, "
                     "\"startIndex\": {\"description\": \"First row.\", \"type\": \"NumberU64\"}, \"tableId\": "
                     "{\"description\": \"Table id.\", \"type\": \"NumberU64\"}",
                     "\"E_unknown_table_id\", \"E_index_out_of_range\"", "TableReadResult"),
        log);
}

VantorInstanceTable::TableInfo& VantorInstanceTable::addTable(const std::string& name) {
    tables_.emplace_back();
    TableInfo& t = tables_.back();
    t.tableId = tables_.size() - 1;
    t.name = name;
    return t;
}

void VantorInstanceTable::handleGetList(VantorReceivedRequest& request) {
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ArrayScope a(w);
        for (const auto& t : tables_) {
            VantorU64JsonWriter::ObjectScope o(a.addElement());
            o.addMember("tableId").putU64(t.tableId);
            o.addMember("name").putString(t.name);
            if (!t.description.empty()) o.addMember("description").putString(t.description);
            o.addMember("minIndex").putU64(t.minIndex);
            o.addMember("maxIndex").putU64(t.maxIndex);
            VantorU64JsonWriter::ArrayScope cols(o.addMember("columns"));
            for (const auto& c : t.columns) {
                VantorU64JsonWriter::ObjectScope co(cols.addElement());
                co.addMember("name").putString(c.name);
                co.addMember("type").putString(c.type);
                co.addMember("bitWidth").putU64(c.bitWidth);
                co.addMember("rwMode").putString(c.rwMode);
            }
        }
    }
    request.sendResponse();
}

void VantorInstanceTable::handleRead(VantorReceivedRequest& request) {
    uint64_t tableId = 0, start = 0, count = 0;
    request.getArg(VantorU64JsonKey("tableId"), tableId);
    request.getArg(VantorU64JsonKey("startIndex"), start);
    request.getArg(VantorU64JsonKey("indexCount"), count);
    if (tableId >= tables_.size()) {
        request.respondError(E_unknown_table_id, "Unknown table id.");
        return;
    }
    const TableInfo& t = tables_[std::size_t(tableId)];
    if (!t.read) {
        request.respondError(E_not_implemented, "Table '" + t.name + "' cannot be read or written.");
        return;
    }
    if (count != 0 && (start < t.minIndex || start > t.maxIndex || count - 1 > t.maxIndex - start)) {
        request.respondError(E_index_out_of_range, "Index out of range.");
        return;
    }
    TableReadResult result;
    VantorErrorCode rc = t.read(t.userData, instance_, start, count, result);
    if (rc != E_ok) {
        request.respondError(rc, rc == E_index_out_of_range ? "Index out of range." : "Reading the table failed.");
        return;
    }
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ObjectScope o(w);
        {
            VantorU64JsonWriter::ArrayScope recs(o.addMember("records"));
            for (const auto& r : result.records) {
                VantorU64JsonWriter::ObjectScope ro(recs.addElement());
                ro.addMember("index").putU64(r.index);
                ro.addMember("row").putObject(r.row);
            }
        }
        if (!result.errors.empty()) {
            VantorU64JsonWriter::ArrayScope errs(o.addMember("errors"));
            for (const auto& e : result.errors) {
                VantorU64JsonWriter::ObjectScope eo(errs.addElement());
                eo.addMember("index").putU64(e.index);
                eo.addMember("text").putString(e.text);
                eo.addMember("code").putU64(uint64_t(uint32_t(e.code)));
            }
        }
    }
    request.sendResponse();
}

}  // namespace r0main
}  // namespace vantor

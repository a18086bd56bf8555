/*
 * Records events from streams on any instance into bounded in-memory buffers and hands them out
 * when a client asks. create makes the streams disabled, enters a route for each and then enables
 * those that are wanted on; from there handleRecordEvent finds the route of an incoming event and
 * appends its still encoded fields to the buffer, and read decodes them later. The other handlers
 * unpack request arguments and call these methods. mutex_ guards buffers_ and routes_, and calls
 * to other instances are made with it released.
 */
#include "debug/vantor/vantor_event_buffer.h"

#include "debug/vantor/vantor_instance.h"

#include <algorithm>

namespace vantor {
namespace r0main {

namespace {

// Short enough to be held without allocation wherever a received method name is kept.
const char* const kRecordFunction = "eventBuffer_add";
// Storage set aside when a buffer is made (at most 12 MiB): the encoded fields of an event of a
// few fields, for up to 2^17 events.
const std::size_t kReservedWordsPerEvent = 8;
// Caps the reservation, not the buffer: a capacity of 1000000 still reserves room for 131072
// events and 1048576 field words (8 MiB), and the vectors grow past that as events arrive.
const uint64_t kReservedEvents = uint64_t(1) << 17;
// The record function's argument names, encoded once rather than at every event.
constexpr VantorU64JsonKey kEsIdKey("esId"), kSInstIdKey("sInstId"), kTimeKey("time"), kFieldsKey("fields");

// A macro rather than a constant, because adjacent string literals are joined at compile time and
// a const char* could not be spliced into the texts below.
#define KT_BUFFER_INST_ID_ARG \
    "\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\", \"type\": \"NumberU64\"}"
#define KT_BUFFER_ID_ARG "\"evBufId\": {\"description\": \"Event buffer id.\", \"type\": \"NumberU64\"}"

// The 10000 and 1000000 in this text repeat kDefaultCapacity and kMaxCapacity by hand, so a change
// to either constant has to be made here as well.
const char* const kCreateInfo =
    "{\"args\": {\"capacity\": {\"description\": \"Events the buffer holds at most (default 10000, at most "
    "1000000); further ones are dropped and counted.\", \"optional\": true, \"type\": \"NumberU64\"}, "
    "\"eventStreamInfos\": {\"description\": \"The streams that feed the buffer: instance (sInstId), source "
    "(evSrcName or evSrcId) and the stream's options.\", \"type\": \"EventStreamInfo[]\"}, " KT_BUFFER_INST_ID_ARG
    "}, \"description\": \"Creates an event buffer fed by event streams of any instance.\", \"errors\": "
    "[\"E_unknown_instance_id\", \"E_unknown_event_source\", \"E_unsupported_argument_value\"], \"retval\": "
    "{\"description\": \"The buffer's id and its streams with their esIds.\", \"type\": \"EventBufferInfo\"}}";
const char* const kReadInfo =
    "{\"args\": {\"clear\": {\"description\": \"Empty the buffer after reading it.\", \"optional\": true, \"type\": "
    "\"Boolean\"}, " KT_BUFFER_ID_ARG ", " KT_BUFFER_INST_ID_ARG "}, \"description\": \"The events recorded in an "
    "event buffer, in arrival order.\", \"errors\": [\"E_unknown_event_buffer_id\"], \"retval\": {\"description\": "
    "\"events, count and the number of events dropped while the buffer was full.\", \"type\": "
    "\"EventBufferContent\"}}";
const char* const kClearInfo =
    "{\"args\": {" KT_BUFFER_ID_ARG ", " KT_BUFFER_INST_ID_ARG "}, \"description\": \"Empties an event buffer.\", "
    "\"errors\": [\"E_unknown_event_buffer_id\"], \"retval\": {\"description\": \"Function has no return value.\", "
    "\"type\": \"Null\"}}";
const char* const kDestroyInfo =
    "{\"args\": {" KT_BUFFER_ID_ARG ", " KT_BUFFER_INST_ID_ARG "}, \"description\": \"Destroys an event buffer and "
    "its event streams.\", \"errors\": [\"E_unknown_event_buffer_id\"], \"retval\": {\"description\": \"Function "
    "has no return value.\", \"type\": \"Null\"}}";
// The argument names must match the encoded keys above, by which handleRecordEvent looks the
// arguments up.
const char* const kRecordInfo =
    "{\"args\": {\"esId\": {\"description\": \"Event stream id.\", \"type\": \"NumberU64\"}, \"fields\": "
    "{\"description\": \"The event's fields.\", \"type\": \"Map[String]Value\"}, " KT_BUFFER_INST_ID_ARG
    ", \"sInstId\": {\"description\": \"Instance of the stream.\", \"type\": \"NumberU64\"}, \"time\": "
    "{\"description\": \"Time of the event.\", \"type\": \"NumberU64\"}}, \"description\": \"Event callback of the "
    "streams that feed event buffers.\", \"errors\": [], \"retval\": {\"description\": \"Function has no return "
    "value.\", \"type\": \"Null\"}}";

#undef KT_BUFFER_INST_ID_ARG
#undef KT_BUFFER_ID_ARG

}  // namespace

// ---- records ----

void toU64Json(VantorU64JsonWriter& w, const EventData& e) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("esInfoId").putU64(e.esInfoId);
    o.addMember("time").putU64(e.time);
    o.addMember("fields").putObject(e.fields);
}

void fromU64Json(VantorU64JsonReader& r, EventData& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("esInfoId"), out.esInfoId);
    o.readMember(VantorU64JsonKey("time"), out.time);
    o.readMember(VantorU64JsonKey("fields"), out.fields);
}

void toU64Json(VantorU64JsonWriter& w, const EventBufferContent& c) {
    VantorU64JsonWriter::ObjectScope o(w);
    putTypedValue(o.addMember("events"), c.events);
    // Counts the events in this answer, not all that arrived: if 5 events reach a buffer of
    // capacity 3, count is 3 and dropped is 2.
    o.addMember("count").putU64(c.events.size());
    o.addMember("dropped").putU64(c.dropped);
}

void fromU64Json(VantorU64JsonReader& r, EventBufferContent& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("events"), out.events);
    // The "count" member is not read back, since events.size() already gives it; an absent
    // "dropped" reads as 0.
    o.readOptionalMember(VantorU64JsonKey("dropped"), out.dropped, nullptr, uint64_t(0));
}

// ---- the table ----

VantorEventBuffers::VantorEventBuffers(VantorInstance* instance) : instance_(instance) {
    VantorFunctionDecoder& d = instance->decoder();
    const char* log = "VantorEventBuffers";
    d.registerFunction(this, "eventBuffer_create", &VantorEventBuffers::handleCreate, kCreateInfo, log);
    d.registerFunction(this, "eventBuffer_read", &VantorEventBuffers::handleRead, kReadInfo, log);
    d.registerFunction(this, "eventBuffer_clear", &VantorEventBuffers::handleClear, kClearInfo, log);
    d.registerFunction(this, "eventBuffer_destroy", &VantorEventBuffers::handleDestroy, kDestroyInfo, log);
    // Registered under the same constant that create puts into ecFunc, so the callback the streams
    // are told to call is the one that exists here.
    d.registerFunction(this, kRecordFunction, &VantorEventBuffers::handleRecordEvent, kRecordInfo, log);
}

VantorEventBuffers::~VantorEventBuffers() {
    // The buffers are moved out under the lock and their streams destroyed after it is released:
    // each destroy call waits for an answer, and an event arriving meanwhile needs mutex_ in
    // handleRecordEvent.
    std::vector<std::unique_ptr<Buffer>> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(buffers_);
        // With the routes gone, an event that still arrives matches nothing and is ignored instead
        // of reaching a buffer slot that no longer exists.
        routes_.clear();
    }
    // Slots of buffers destroyed earlier are null and are skipped.
    for (const auto& b : left)
        if (b) destroyStreams(b->info.eventStreamInfos);
}

// Asks the stream's instance for the source and completes info with it. A name takes precedence
// over an id when both are given; without a name the instance's whole source list is fetched and
// searched by evSrcId.
VantorErrorCode VantorEventBuffers::describeSource(EventStreamInfo& info, std::string& message) {
    VantorClient& client = instance_->client();
    VantorCallContext call;
    if (!info.evSrcName.empty()) {
        call.beginRequest("event_getEventSource", info.sInstId);
        call.encoder.params().addMember("name").putString(info.evSrcName);
        call.encoder.finishMessage();
    } else {
        call.beginRequest("event_getEventSources", info.sInstId);
    }
    if (!client.callAndWait(call)) {
        message = call.errorMessage;
        return call.errorCode;
    }
    VantorU64JsonReader r = call.result;
    if (!info.evSrcName.empty()) {
        fromU64Json(r, info.evSrcInfo);
    } else {
        std::vector<EventSourceInfo> all;
        readTypedValue(r, all);
        bool found = false;
        for (EventSourceInfo& s : all)
            if (s.evSrcId == info.evSrcId) {
                info.evSrcInfo = std::move(s);
                found = true;
                break;
            }
        if (!found) {
            message = "Unknown event source id " + std::to_string(info.evSrcId) + " of instance " +
                      std::to_string(info.sInstId) + ".";
            return E_unknown_event_source_id;
        }
    }
    // Both id and name are written back, whichever the caller gave, because create passes evSrcId
    // to eventStreamCreate even for a source found by name.
    info.evSrcId = info.evSrcInfo.evSrcId;
    info.evSrcName = info.evSrcInfo.name;
    VantorValueMap properties;
    // The instance name is descriptive only: if the properties cannot be had, the source still
    // counts as found and just the instId is filled in.
    if (client.instanceGetProperties(info.sInstId, properties) == E_ok)
        info.evSrcInfo.instanceInfo.instName = properties["instName"].getAsString();
    info.evSrcInfo.instanceInfo.instId = info.sInstId;
    return E_ok;
}

// All or nothing: the buffer gets its id and routes only after every stream has been made. infos
// is taken by value because the entries are completed in place before they are stored.
VantorErrorCode VantorEventBuffers::create(std::vector<EventStreamInfo> infos, uint64_t capacity,
                                           EventBufferInfo& out, std::string& message) {
    if (capacity > kMaxCapacity) {
        message = "An event buffer holds at most " + std::to_string(kMaxCapacity) + " events.";
        return E_unsupported_argument_value;
    }
    std::vector<EventStreamInfo> made;
    for (EventStreamInfo& info : infos) {
        // All ones stands for an instance id that was not given, and selects this instance.
        if (info.sInstId == ~uint64_t(0)) info.sInstId = instance_->getInstanceId();
        VantorErrorCode rc = describeSource(info, message);
        if (rc == E_ok) {
            info.ecInstId = instance_->getInstanceId();
            info.ecFunc = kRecordFunction;
            info.syncEc = false;
            // An empty field list means no selection: a null pointer is passed below and the
            // request then carries no "fields" member.
            info.fieldSelection = !info.fields.empty();
            // Made disabled: events reach the buffer only once it knows the stream.
            VantorCallContext call;
            // The literal true is the disable argument. info.disable keeps what the caller asked
            // for and is consulted at the end, once the routes are in place.
            rc = instance_->client().eventStreamCreate(
                call, info.sInstId, info.esId, info.evSrcId, info.ecInstId, info.fieldSelection ? &info.fields : nullptr,
                info.ecFunc, info.counter, info.startVal, &info.counterMode, true, false,
                info.options.empty() ? nullptr : &info.options);
            message = call.errorMessage;
        }
        if (rc != E_ok) {
            // made holds just the streams created so far. If the second of three infos fails, the
            // first stream is destroyed and the third is never attempted.
            destroyStreams(made);
            return rc;
        }
        made.push_back(info);
    }
    std::unique_ptr<Buffer> b(new Buffer());
    b->capacity = capacity;
    // Address space only until events arrive: recording seldom stops to move what it holds.
    const std::size_t reserved = std::size_t(std::min<uint64_t>(capacity, kReservedEvents));
    b->events.reserve(reserved);
    b->fieldWords.reserve(reserved * kReservedWordsPerEvent);
    b->info.eventStreamInfos = made;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The id is the index the push_back below will fill, so both must happen under one hold of
        // the lock. Slots are not removed while the table lives, which keeps ids from being
        // reused.
        b->info.evBufId = buffers_.size();
        for (std::size_t i = 0; i < b->info.eventStreamInfos.size(); ++i) {
            const EventStreamInfo& s = b->info.eventStreamInfos[i];
            // The position in the list becomes the event's esInfoId: the second stream of buffer 4
            // gets the route {4, 1}.
            routes_[{s.sInstId, s.esId}] = {b->info.evBufId, i};
        }
        // Copied before b is moved into the table; after the move b is null.
        out = b->info;
        buffers_.push_back(std::move(b));
    }
    // Comes last and outside the lock: events may arrive as soon as a stream is enabled, and
    // recording them needs both the route and mutex_.
    for (const EventStreamInfo& s : made)
        if (!s.disable) instance_->client().eventStreamEnable(s.sInstId, s.esId);
    return E_ok;
}

void VantorEventBuffers::destroyStreams(const std::vector<EventStreamInfo>& infos) {
    for (const EventStreamInfo& s : infos) instance_->client().eventStreamDestroy(s.sInstId, s.esId);
}

bool VantorEventBuffers::exists(uint64_t evBufId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An id is valid when it lies within the table and its slot has not been emptied by destroy.
    return evBufId < buffers_.size() && buffers_[std::size_t(evBufId)];
}

// Works in three steps: take or copy the raw records under the lock, decode them without it, and
// after a clearing read take the lock again to give the storage back.
bool VantorEventBuffers::read(uint64_t evBufId, EventBufferContent& out, bool clear) {
    std::vector<Recorded> taken;
    std::vector<uint64_t> words;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (evBufId >= buffers_.size() || !buffers_[std::size_t(evBufId)]) return false;
        Buffer& b = *buffers_[std::size_t(evBufId)];
        out.dropped = b.dropped;
        if (clear) {
            // The two swaps out and the two swaps in leave the buffer with the spare vectors,
            // which are empty but may have capacity. Records and words must be exchanged together,
            // since fieldsAt of a record indexes the word store it was recorded with.
            taken.swap(b.events);
            words.swap(b.fieldWords);
            b.events.swap(b.spareEvents);
            b.fieldWords.swap(b.spareWords);
            b.dropped = 0;
        } else {
            // A plain read copies both vectors while holding the lock, so recording waits for the
            // length of that copy.
            taken = b.events;
            words = b.fieldWords;
        }
    }
    // Decoded outside the lock: the recording thread never waits for a reader.
    out.events.clear();
    out.events.reserve(taken.size());
    for (Recorded& r : taken) {
        EventData e;
        e.time = r.time;
        e.esInfoId = r.esInfoId;
        try {
            // fieldsAt is an offset, not a pointer, so it stays right when the word store was
            // reallocated while growing or was copied above.
            VantorU64JsonReader fields(words.data() + r.fieldsAt, r.fieldsSize);
            // A size of 0 marks an event that came without a fields object; its map stays empty.
            if (r.fieldsSize) readTypedValue(fields, e.fields);
        } catch (const VantorErrorException&) {
            // Fields no stream of ours would send (a caller of the record function's own): the
            // event is not shown, and counts as dropped.
            ++out.dropped;
            continue;
        }
        out.events.push_back(std::move(e));
    }
    if (clear) {
        // clear destroys the elements but keeps the capacity, which is what makes the vectors
        // worth handing back.
        taken.clear();
        words.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again because the buffer may have been destroyed while the lock was released for
        // decoding.
        if (evBufId < buffers_.size() && buffers_[std::size_t(evBufId)]) {
            Buffer& b = *buffers_[std::size_t(evBufId)];
            // The larger storage is kept. After a first clearing read the spare has capacity 0 and
            // takes what was just emptied; if overlapping reads give back two, the smaller is
            // freed when this function returns, after the lock is released.
            if (b.spareEvents.capacity() < taken.capacity()) b.spareEvents.swap(taken);
            if (b.spareWords.capacity() < words.capacity()) b.spareWords.swap(words);
        }
    }
    return true;
}

std::vector<EventStreamInfo> VantorEventBuffers::streamInfos(uint64_t evBufId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (evBufId >= buffers_.size() || !buffers_[std::size_t(evBufId)]) return {};
    return buffers_[std::size_t(evBufId)]->info.eventStreamInfos;
}

bool VantorEventBuffers::destroy(uint64_t evBufId) {
    // Declared outside the locked block so that the buffer outlives it: its stream list is still
    // needed for the calls made after unlocking.
    std::unique_ptr<Buffer> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (evBufId >= buffers_.size() || !buffers_[std::size_t(evBufId)]) return false;
        gone = std::move(buffers_[std::size_t(evBufId)]);
        // Routes go under the same hold of the lock that empties the slot. handleRecordEvent
        // dereferences the slot a route names without a null check, so no route may outlive its
        // buffer.
        for (const EventStreamInfo& s : gone->info.eventStreamInfos) routes_.erase({s.sInstId, s.esId});
    }
    destroyStreams(gone->info.eventStreamInfos);
    return true;
}

// ---- functions ----

namespace {

void unknownBuffer(VantorReceivedRequest& request) {
    request.respondError(E_unknown_event_buffer_id, "Unknown event buffer id");
}

}  // namespace

void VantorEventBuffers::handleCreate(VantorReceivedRequest& request) {
    std::vector<EventStreamInfo> infos;
    request.getArg(VantorU64JsonKey("eventStreamInfos"), infos);
    // Set beforehand, so a request without "capacity" gets the default.
    uint64_t capacity = kDefaultCapacity;
    request.getOptionalArg(VantorU64JsonKey("capacity"), capacity);
    EventBufferInfo out;
    std::string message;
    VantorErrorCode rc = create(std::move(infos), capacity, out, message);
    if (rc != E_ok) {
        request.respondError(rc, message);
        return;
    }
    toU64Json(request.beginResponse(), out);
    request.sendResponse();
}

void VantorEventBuffers::handleRead(VantorReceivedRequest& request) {
    uint64_t evBufId = 0;
    bool clear = false;
    request.getArg(VantorU64JsonKey("evBufId"), evBufId);
    request.getOptionalArg(VantorU64JsonKey("clear"), clear);
    EventBufferContent content;
    if (!read(evBufId, content, clear)) {
        unknownBuffer(request);
        return;
    }
    toU64Json(request.beginResponse(), content);
    request.sendResponse();
}

void VantorEventBuffers::handleClear(VantorReceivedRequest& request) {
    uint64_t evBufId = 0;
    request.getArg(VantorU64JsonKey("evBufId"), evBufId);
    EventBufferContent dropped;
    // A clear is a clearing read whose content is thrown away, so the drop count is reset and the
    // storage recycled in the same way.
    if (!read(evBufId, dropped, true)) {
        unknownBuffer(request);
        return;
    }
    request.respondVoid();
}

void VantorEventBuffers::handleDestroy(VantorReceivedRequest& request) {
    uint64_t evBufId = 0;
    request.getArg(VantorU64JsonKey("evBufId"), evBufId);
    if (!destroy(evBufId)) {
        unknownBuffer(request);
        return;
    }
    request.respondVoid();
}

// Arguments are read and checked before the lock is taken; under it remain the route lookup and
// the append, which keeps the time readers and recorders block each other short.
void VantorEventBuffers::handleRecordEvent(VantorReceivedRequest& request) {
    Recorded e;
    uint64_t esId = 0, sInstId = 0;
    request.getArg(kEsIdKey, esId);
    request.getArg(kSInstIdKey, sInstId);
    request.getOptionalArg(kTimeKey, e.time);
    // The fields object is kept as its words and decoded when the buffer is read.
    const uint64_t* fields = nullptr;
    if (request.params().findMember(kFieldsKey)) {
        VantorU64JsonReader& r = request.params().reader();
        // Thrown before anything is stored, so a request of the wrong type leaves the buffer as it
        // was.
        if (r.peekType() != VantorValue::Object)
            throw VantorErrorTypeMismatch(std::string("Expected Object but got ") + VantorValue::typeName(r.peekType()),
                                          "fields");
        // Points into the request's own message, so the words have to be copied into the buffer
        // before this handler is done with the request.
        fields = r.cur();
        e.fieldsSize = std::size_t(r.valueSize());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto route = routes_.find({sInstId, esId});
        // An event without a route, such as one still under way when its buffer was destroyed, is
        // neither recorded nor counted.
        if (route != routes_.end()) {
            Buffer& b = *buffers_[std::size_t(route->second.first)];
            e.esInfoId = route->second.second;
            // With a capacity of 0 this is false from the start, and every event is counted as
            // dropped.
            if (b.events.size() < b.capacity) {
                // The offset must be taken before the insert moves the end. Three events of 5, 3
                // and 4 words get the offsets 0, 5 and 8.
                e.fieldsAt = b.fieldWords.size();
                if (fields) b.fieldWords.insert(b.fieldWords.end(), fields, fields + e.fieldsSize);
                b.events.push_back(e);
            } else {
                ++b.dropped;
            }
        }
    }
    request.respondVoid();
}

}  // namespace r0main
}  // namespace vantor

#include "debug/vantor/vantor_event_stream.h"

#include "debug/vantor/vantor_instance.h"

#include <algorithm>
#include <cstring>

namespace vantor {
namespace r0main {

EventStream::~EventStream() {
    fields_.closeAndDetach();
    delete event_;
}

void EventStream::setup(VantorInstance* instance, uint64_t evSrcId, uint64_t ecInstId, const std::string& ecFunc,
                        uint64_t esId, bool syncEc) {
    instance_ = instance;
    evSrcId_ = evSrcId;
    ecInstId_ = ecInstId;
    ecFunc_ = ecFunc;
    esId_ = esId;
    syncEc_ = syncEc;
}

void EventStream::setTraceRanges(const std::string& aspect, const std::vector<uint64_t>& triples) {
    if (triples.size() % 3 != 0)
        throw VantorInternalError("EventStream::setTraceRanges(): the range values are not (start, end, mask) triples");
    std::shared_ptr<const TraceRanges> r;
    if (!triples.empty()) r = std::make_shared<const TraceRanges>(TraceRanges{aspect, triples});
    std::lock_guard<std::mutex> lock(rangesMutex_);
    ranges_ = std::move(r);
    hasRanges_.store(ranges_ != nullptr, std::memory_order_release);
}

void EventStream::beginEvent(uint64_t time, uint64_t pc) {
    delete event_;
    event_ = new VantorCallContext();
    if (syncEc_)
        event_->beginRequest(ecFunc_, ecInstId_);
    else
        event_->beginNotification(ecFunc_, ecInstId_);
    if (syncEc_) event_->encoder.params().addMember("syncEc").putTrue();
    event_->encoder.params().addMember("time").putU64(time);
    fields_ = VantorU64JsonWriter::ObjectScope(event_->encoder.params().addMember("fields"));
    aspectPresent_ = false;
    eventRanges_.reset();
    if (hasRanges_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(rangesMutex_);
        eventRanges_ = ranges_;
    }
    if (eventRanges_ && eventRanges_->aspect == ":pc" && pc != ~uint64_t(0)) {
        aspectPresent_ = true;
        aspectValue_ = pc;
    }
}

void EventStream::capture(const VantorU64JsonKey& key, uint64_t value) {
    if (eventRanges_ && eventRanges_->aspect != ":pc" && key.name() == eventRanges_->aspect) {
        aspectPresent_ = true;
        aspectValue_ = value;
    }
}

void EventStream::addFieldU64(const VantorU64JsonKey& key, uint64_t value) {
    if (!event_) return;
    fields_.addMember(key).putU64(value);
    capture(key, value);
}

void EventStream::addFieldBool(const VantorU64JsonKey& key, bool value) {
    if (!event_) return;
    fields_.addMember(key).putBool(value);
    capture(key, value ? 1 : 0);
}

void EventStream::captureName(const std::string& name, uint64_t value) {
    if (eventRanges_ && name == eventRanges_->aspect) {
        aspectPresent_ = true;
        aspectValue_ = value;
    }
}

void EventStream::addField(const std::string& name, float value) {
    if (event_) fields_.addMember(name, value);
}

void EventStream::addField(const std::string& name, double value) {
    if (event_) fields_.addMember(name, value);
}

void EventStream::addField(const std::string& name, const std::string& value) {
    if (event_) fields_.addMember(name, value);
}

void EventStream::addField(const std::string& name, const std::vector<uint64_t>& value) {
    if (event_) fields_.addMember(name, value);
}

void EventStream::addField(const std::string& name, int64_t value) {
    if (!event_) return;
    fields_.addMember(name, value);
    captureName(name, uint64_t(value));
}

void EventStream::addField(const std::string& name, const uint8_t* data, std::size_t len) {
    if (event_) fields_.addMember(name, data, len);
}

namespace {

const uint8_t* fieldValue(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index) {
    return record + ec->GetFieldOffset(index);
}

uint64_t littleEndian(const uint8_t* p, std::size_t n) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

uint16_t readTraceRecordStoredLength(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index) {
    const uint8_t* p = fieldValue(record, ec, index);
    return uint16_t(littleEndian(p - 2, 2));
}

uint64_t readTraceRecordFieldSize(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index) {
    uint16_t size = ec->GetField(index)->GetSize();
    return size != 0 ? size : readTraceRecordStoredLength(record, ec, index);
}

int64_t readTraceRecordInteger(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index) {
    uint64_t n = readTraceRecordFieldSize(record, ec, index);
    if (n == 0) return 0;
    if (n > 8) n = 8;
    uint64_t v = littleEndian(fieldValue(record, ec, index), std::size_t(n));
    if (ec->GetField(index)->GetType() == 1 && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~((uint64_t(1) << (8 * n)) - 1);
    return int64_t(v);
}

template <>
float readTraceRecordField<float>(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index) {
    float f;
    std::memcpy(&f, fieldValue(record, ec, index), 4);
    return f;
}
template <>
double readTraceRecordField<double>(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index) {
    double d;
    std::memcpy(&d, fieldValue(record, ec, index), 8);
    return d;
}
template <>
uint64_t readTraceRecordField<uint64_t>(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index) {
    return littleEndian(fieldValue(record, ec, index), 8);
}
template <>
int64_t readTraceRecordField<int64_t>(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index) {
    return int64_t(littleEndian(fieldValue(record, ec, index), 8));
}
template <>
bool readTraceRecordField<bool>(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index) {
    return *fieldValue(record, ec, index) != 0;
}
template <>
const uint8_t* readTraceRecordField<const uint8_t*>(const uint8_t* record, const Xolt::v1::EventClass* ec,
                                                    uint32_t index) {
    return fieldValue(record, ec, index);
}

void EventStream::addTraceIntegerField(const uint8_t* record, const Xolt::v1::EventFieldType* ft, uint32_t index,
                                       const std::string& name, bool signedForm) {
    if (!event_ || !traceClass_ || !record || !ft) return;
    const uint8_t* p = fieldValue(record, traceClass_, index);
    uint64_t s = ft->GetSize();
    if (s >= 1 && s <= 8) {
        uint64_t v = littleEndian(p, std::size_t(s));
        if (ft->GetType() == 1 && s < 8 && (v >> (8 * s - 1)) & 1) v |= ~((uint64_t(1) << (8 * s)) - 1);
        captureName(name, v);
        if (signedForm)
            fields_.addMember(name, int64_t(v));
        else
            fields_.addMember(name, v);
        return;
    }
    uint64_t len = s;
    if (s == 0) {
        len = readTraceRecordStoredLength(record, traceClass_, index);
        if (!useByteArray_) {
            std::string sizeName = name + "__size";
            fields_.addMember(sizeName, len);
            captureName(sizeName, len);
        }
    }
    if (useByteArray_) {
        fields_.addMember(name, p, std::size_t(len));
    } else {
        std::vector<uint64_t> words(std::size_t((len + 7) / 8));
        if (len != 0) copyBytesToWords(words.data(), p, std::size_t(len));
        fields_.addMember(name, words);
    }
}

void EventStream::addTraceRecordFields(const uint8_t* record) {
    if (!event_ || !traceClass_ || !record) return;
    uint32_t n = traceClass_->GetNumFields();
    for (uint32_t i = 0; i < n; ++i) {
        const Xolt::v1::EventFieldType* ft = traceClass_->GetField(i);
        if (!ft) continue;
        std::string name = ft->GetName() ? ft->GetName() : "";
        const uint8_t* p = fieldValue(record, traceClass_, i);
        switch (ft->GetType()) {
        case 0:
        case 3:
            addTraceIntegerField(record, ft, i, name, false);
            break;
        case 1:
            addTraceIntegerField(record, ft, i, name, true);
            break;
        case 2: {
            bool b = *p != 0;
            captureName(name, b ? 1 : 0);
            fields_.addMember(name, b);
            break;
        }
        case 4:
            if (ft->GetSize() == 4)
                fields_.addMember(name, readTraceRecordField<float>(record, traceClass_, i));
            else if (ft->GetSize() == 8)
                fields_.addMember(name, readTraceRecordField<double>(record, traceClass_, i));
            else
                addTraceIntegerField(record, ft, i, name, false);
            break;
        case 5: {
            // A fixed-size text is bounded by its size; only a variable one has a stored length.
            std::size_t m = std::size_t(readTraceRecordFieldSize(record, traceClass_, i));
            const void* zero = std::memchr(p, 0, m);
            std::size_t len = zero ? std::size_t(static_cast<const uint8_t*>(zero) - p) : m;
            fields_.addMember(name, std::string(reinterpret_cast<const char*>(p), len));
            break;
        }
        default:
            break;
        }
    }
}

bool EventStream::finishEvent(bool send) {
    if (!event_) return false;
    fields_.closeAndDetach();
    const std::vector<uint64_t>* ranges = eventRanges_ ? &eventRanges_->ranges : nullptr;
    bool inRange = !ranges || !aspectPresent_;
    for (std::size_t i = 0; !inRange && i + 2 < ranges->size(); i += 3) {
        uint64_t mask = (*ranges)[i + 2];
        uint64_t v = aspectValue_ & mask;
        inRange = ((*ranges)[i] & mask) <= v && v <= ((*ranges)[i + 1] & mask);
    }
    bool delivered = false;
    if (send && inRange && instance_) {
        event_->encoder.params().addMember("esId").putU64(esId_);
        event_->encoder.params().addMember("sInstId").putU64(instance_->getInstanceId());
        bool answered = instance_->client().callAndWait(*event_);
        delivered = syncEc_ ? answered : true;
    }
    delete event_;
    event_ = nullptr;
    eventRanges_.reset();
    return delivered;
}

uint32_t EventStream::fieldMask(const std::vector<std::string>& selection, const char* const* names,
                                unsigned count) {
    uint32_t mask = 0;
    for (unsigned i = 0; i < count && i < 32; ++i)
        if (selection.empty() || std::find(selection.begin(), selection.end(), names[i]) != selection.end())
            mask |= 1u << i;
    return mask;
}

uint32_t EventStream::selectedFields(const char* const* names, unsigned count) {
    if (selectionNames_ != names) {
        selectionNames_ = names;
        selectionMask_ = fieldMask(fieldSelection_, names, count);
    }
    return selectionMask_;
}

// ---- the stream set of an emitter ----

class VantorEventEmitterBase::StreamSet {
public:
    StreamSet() : list_(std::make_shared<const StreamList>()) {}

    std::shared_ptr<const StreamList> list() const { return std::atomic_load(&list_); }
    bool contains(const StreamList& l, const EventStream* s) const {
        auto it = std::lower_bound(l.begin(), l.end(), s, before);
        return it != l.end() && it->get() == s;
    }
    void add(EventStream* s) {
        // A stream that no shared pointer owns (made on a caller's stack) is kept by address.
        std::shared_ptr<EventStream> ref = s->weak_from_this().lock();
        if (!ref) ref = std::shared_ptr<EventStream>(std::shared_ptr<EventStream>(), s);
        std::shared_ptr<const StreamList> old;
        {
            std::lock_guard<std::mutex> lock(writeMutex_);
            if (!open_) return;
            old = std::atomic_load(&list_);
            auto it = std::lower_bound(old->begin(), old->end(), s, before);
            if (it != old->end() && it->get() == s) return;
            auto next = std::make_shared<StreamList>();
            next->reserve(old->size() + 1);
            next->insert(next->end(), old->begin(), it);
            next->push_back(std::move(ref));
            next->insert(next->end(), it, old->end());
            publish(std::move(next));
        }
    }
    void remove(const EventStream* s) {
        std::shared_ptr<const StreamList> old;
        {
            std::lock_guard<std::mutex> lock(writeMutex_);
            old = std::atomic_load(&list_);
            auto it = std::lower_bound(old->begin(), old->end(), s, before);
            if (it == old->end() || it->get() != s) return;
            auto next = std::make_shared<StreamList>();
            next->reserve(old->size() - 1);
            next->insert(next->end(), old->begin(), it);
            next->insert(next->end(), it + 1, old->end());
            publish(std::move(next));
        }
        // The old list may hold the last reference: it goes after the lock is released.
    }
    // No stream joins any more; the streams still attached are returned.
    std::shared_ptr<const StreamList> close() {
        std::lock_guard<std::mutex> lock(writeMutex_);
        open_ = false;
        return std::atomic_load(&list_);
    }
    const std::atomic<std::size_t>* count() const { return &count_; }

private:
    static bool before(const std::shared_ptr<EventStream>& a, const EventStream* b) { return a.get() < b; }
    void publish(std::shared_ptr<StreamList> next) {
        count_.store(next->size(), std::memory_order_release);
        std::atomic_store(&list_, std::shared_ptr<const StreamList>(std::move(next)));
    }

    std::mutex writeMutex_;
    bool open_ = true;
    std::shared_ptr<const StreamList> list_;
    std::atomic<std::size_t> count_{0};
};

// ---- emitter streams ----

VantorEventStream::VantorEventStream(std::shared_ptr<VantorEventEmitterBase::StreamSet> set) : set_(std::move(set)) {}

VantorEventStream::~VantorEventStream() {
    if (set_) set_->remove(this);
}

VantorErrorCode VantorEventStream::enable() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    enabled_ = true;
    if (set_) set_->add(this);
    return E_ok;
}

VantorErrorCode VantorEventStream::disable() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    enabled_ = false;
    if (set_) set_->remove(this);
    return E_ok;
}

// ---- emitters ----

VantorEventEmitterBase::VantorEventEmitterBase() : set_(std::make_shared<StreamSet>()), count_(set_->count()) {}

VantorEventEmitterBase::~VantorEventEmitterBase() {
    event_.reset();
    for (;;) {
        std::shared_ptr<const StreamList> l = set_->list();
        if (l->empty()) break;
        EventStream* s = l->front().get();
        s->disable();
        set_->remove(s);
    }
    // Streams made here stay with the event service; they no longer reach this emitter.
    set_->close();
}

void VantorEventEmitterBase::addStream(EventStream* stream) {
    if (stream) set_->add(stream);
}

void VantorEventEmitterBase::removeStream(EventStream* stream) { set_->remove(stream); }

bool VantorEventEmitterBase::hasStream(EventStream* stream) const { return set_->contains(*set_->list(), stream); }

std::shared_ptr<const VantorEventEmitterBase::StreamList> VantorEventEmitterBase::streams() const {
    return set_->list();
}

const VantorEventEmitterBase::StreamList& VantorEventEmitterBase::eventStreams() const {
    static const StreamList none;
    return event_ ? *event_ : none;
}

EventStream* VantorEventEmitterBase::createStream() { return new VantorEventStream(set_); }

void VantorEventEmitterBase::beginEvent(uint64_t time, uint64_t pc) {
    event_ = set_->list();
    for (const auto& s : *event_) s->beginEvent(time, pc);
}

void VantorEventEmitterBase::addFieldU64(const VantorU64JsonKey& key, uint64_t value) {
    if (event_)
        for (const auto& s : *event_) s->addFieldU64(key, value);
}

void VantorEventEmitterBase::addFieldBool(const VantorU64JsonKey& key, bool value) {
    if (event_)
        for (const auto& s : *event_) s->addFieldBool(key, value);
}

void VantorEventEmitterBase::emitEvent() {
    std::shared_ptr<const StreamList> event = std::move(event_);
    event_.reset();
    if (!event) return;
    // A callback may detach streams (its own or others): those are skipped, and their event dropped.
    for (const auto& s : *event) {
        std::shared_ptr<const StreamList> now = set_->list();
        s->finishEvent(now == event || set_->contains(*now, s.get()));
    }
}

}  // namespace r0main
}  // namespace vantor

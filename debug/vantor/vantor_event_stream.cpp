#include "debug/vantor/vantor_event_stream.h"

#include "debug/vantor/vantor_instance.h"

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
    aspect_ = aspect;
    ranges_.assign(triples.begin(), triples.begin() + std::ptrdiff_t(triples.size() - triples.size() % 3));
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
    if (aspect_ == ":pc" && pc != ~uint64_t(0)) {
        aspectPresent_ = true;
        aspectValue_ = pc;
    }
}

void EventStream::capture(const VantorU64JsonKey& key, uint64_t value) {
    if (!aspect_.empty() && aspect_ != ":pc" && key.name() == aspect_) {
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
    if (!aspect_.empty() && name == aspect_) {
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

void EventStream::finishEvent(bool send) {
    if (!event_) return;
    fields_.closeAndDetach();
    bool inRange = ranges_.empty() || !aspectPresent_;
    for (std::size_t i = 0; !inRange && i + 2 < ranges_.size(); i += 3) {
        uint64_t mask = ranges_[i + 2];
        uint64_t v = aspectValue_ & mask;
        inRange = (ranges_[i] & mask) <= v && v <= (ranges_[i + 1] & mask);
    }
    if (send && inRange && instance_) {
        event_->encoder.params().addMember("esId").putU64(esId_);
        event_->encoder.params().addMember("sInstId").putU64(instance_->getInstanceId());
        instance_->client().callAndWait(*event_);
    }
    delete event_;
    event_ = nullptr;
}

VantorEventStream::~VantorEventStream() {
    if (emitter_) {
        emitter_->removeStream(this);
        emitter_->forgetStream(this);
    }
}

VantorErrorCode VantorEventStream::enable() {
    enabled_ = true;
    if (emitter_) emitter_->addStream(this);
    return E_ok;
}

VantorErrorCode VantorEventStream::disable() {
    enabled_ = false;
    if (emitter_) emitter_->removeStream(this);
    return E_ok;
}

VantorEventEmitterBase::~VantorEventEmitterBase() {
    while (!streams_.empty()) {
        EventStream* s = *streams_.begin();
        s->disable();
        streams_.erase(s);
    }
    for (VantorEventStream* s : created_) s->detachEmitter();
}

EventStream* VantorEventEmitterBase::createStream() {
    VantorEventStream* s = new VantorEventStream(this);
    created_.insert(s);
    return s;
}

void VantorEventEmitterBase::beginEvent(uint64_t time, uint64_t pc) {
    for (EventStream* s : streams_) s->beginEvent(time, pc);
}

void VantorEventEmitterBase::addFieldU64(const VantorU64JsonKey& key, uint64_t value) {
    for (EventStream* s : streams_) s->addFieldU64(key, value);
}

void VantorEventEmitterBase::addFieldBool(const VantorU64JsonKey& key, bool value) {
    for (EventStream* s : streams_) s->addFieldBool(key, value);
}

void VantorEventEmitterBase::emitEvent() {
    // A callback may destroy streams: only those still attached are sent to.
    std::set<EventStream*> copy = streams_;
    for (EventStream* s : copy)
        if (streams_.count(s)) s->finishEvent(true);
}

}  // namespace r0main
}  // namespace vantor

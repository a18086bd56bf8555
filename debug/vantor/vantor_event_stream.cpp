#include "debug/vantor/vantor_event_stream.h"

#include "debug/vantor/vantor_instance.h"

namespace vantor {
namespace r0main {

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

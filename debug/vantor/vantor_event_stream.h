// Event streams: a client's subscription to an event source, through which each event goes to
// the client's callback function as a call (synchronous streams) or a notification.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_error.h"
#include "trace/xolt_interface.h"

namespace vantor {
namespace r0main {

class VantorInstance;
class VantorEventEmitterBase;

class EventStream {
public:
    EventStream() = default;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    // Drops an event still being emitted.
    virtual ~EventStream();

    virtual VantorErrorCode enable() = 0;
    virtual VantorErrorCode disable() = 0;
    // No options are supported by the base: any option is refused. A refusal may explain itself
    // in errorText.
    virtual VantorErrorCode setOptions(const VantorValueMap& options, std::string& errorText) {
        (void)errorText;
        return options.empty() ? E_ok : E_not_supported_for_event_source;
    }

    void setup(VantorInstance* instance, uint64_t evSrcId, uint64_t ecInstId, const std::string& ecFunc, uint64_t esId,
               bool syncEc);
    bool isEnabled() const { return enabled_; }
    uint64_t getEsId() const { return esId_; }
    uint64_t getEvSrcId() const { return evSrcId_; }
    uint64_t getEcInstId() const { return ecInstId_; }
    const std::string& getEcFunc() const { return ecFunc_; }
    bool isSyncEc() const { return syncEc_; }

    // Only events whose aspect value (a field of that name, or ":pc") lies in one of the
    // (start, end, mask) ranges are sent; no ranges send everything.
    void setTraceRanges(const std::string& aspect, const std::vector<uint64_t>& triples);

    void beginEvent(uint64_t time, uint64_t pc = ~uint64_t(0));
    void addFieldU64(const VantorU64JsonKey& key, uint64_t value);
    void addFieldBool(const VantorU64JsonKey& key, bool value);
    void addField(const std::string& name, float value);
    void addField(const std::string& name, double value);
    void addField(const std::string& name, const std::string& value);
    void addField(const std::string& name, const std::vector<uint64_t>& value);
    // Also remembered as the aspect value when the name is the trace-range aspect.
    void addField(const std::string& name, int64_t value);
    void addField(const std::string& name, const uint8_t* data, std::size_t len);

    // A stream relaying a trace source: the class its records belong to, and whether data
    // fields go out as byte arrays (true) or as word arrays preceded by a "<name>__size" member.
    void setTraceEventClass(const Xolt::v1::EventClass* eventClass) { traceClass_ = eventClass; }
    const Xolt::v1::EventClass* traceEventClass() const { return traceClass_; }
    void setUseByteArray(bool useByteArray) { useByteArray_ = useByteArray; }
    bool useByteArray() const { return useByteArray_; }
    // Writes every field of the record, in field order; nothing without an event class.
    void addTraceRecordFields(const uint8_t* record);
    // One integer field of a record: putS64 when signedForm, putU64 otherwise.
    void addTraceIntegerField(const uint8_t* record, const Xolt::v1::EventFieldType* ft, uint32_t index,
                              const std::string& name, bool signedForm);

    // The event being emitted (null outside beginEvent/finishEvent) and its open "fields" object.
    const VantorU64JsonWriter* eventBuffer() const { return event_ ? &event_->request : nullptr; }
    std::size_t fieldsHeadIndex() const { return fields_.headIndex(); }
    bool aspectValuePresent() const { return aspectPresent_; }
    uint64_t aspectValue() const { return aspectValue_; }

    // Closes the fields and sends the event when send is set and the ranges let it through; a
    // synchronous stream returns after the client answered.
    void finishEvent(bool send);

protected:
    bool enabled_ = false;

private:
    void capture(const VantorU64JsonKey& key, uint64_t value);
    void captureName(const std::string& name, uint64_t value);

    VantorInstance* instance_ = nullptr;
    uint64_t evSrcId_ = ~uint64_t(0);
    uint64_t ecInstId_ = ~uint64_t(0);
    std::string ecFunc_;
    uint64_t esId_ = ~uint64_t(0);
    bool syncEc_ = false;
    std::string aspect_;
    std::vector<uint64_t> ranges_;
    bool aspectPresent_ = false;
    uint64_t aspectValue_ = 0;
    VantorCallContext* event_ = nullptr;
    VantorU64JsonWriter::ObjectScope fields_;
    const Xolt::v1::EventClass* traceClass_ = nullptr;
    bool useByteArray_ = true;
};

// The stream an emitter creates: enabling and disabling adds it to and takes it out of the
// emitter's set.
class VantorEventStream : public EventStream {
public:
    explicit VantorEventStream(VantorEventEmitterBase* emitter = nullptr) : emitter_(emitter) {}
    ~VantorEventStream() override;
    VantorErrorCode enable() override;
    VantorErrorCode disable() override;
    // The emitter goes away first: the stream stays, raising nothing.
    void detachEmitter() { emitter_ = nullptr; }

private:
    VantorEventEmitterBase* emitter_;
};

// What raises events into the streams of one event source.
class VantorEventEmitterBase {
public:
    VantorEventEmitterBase() = default;
    VantorEventEmitterBase(const VantorEventEmitterBase&) = delete;
    VantorEventEmitterBase& operator=(const VantorEventEmitterBase&) = delete;
    // Disables the streams still attached.
    virtual ~VantorEventEmitterBase();

    void addStream(EventStream* stream) { streams_.insert(stream); }
    void removeStream(EventStream* stream) { streams_.erase(stream); }
    bool hasStreams() const { return !streams_.empty(); }
    bool hasStream(EventStream* stream) const { return streams_.count(stream) != 0; }
    const std::set<EventStream*>& streams() const { return streams_; }
    void beginEvent(uint64_t time, uint64_t pc = ~uint64_t(0));
    void addFieldU64(const VantorU64JsonKey& key, uint64_t value);
    void addFieldBool(const VantorU64JsonKey& key, bool value);
    template <class T>
    void addField(const std::string& name, const T& value) {
        for (EventStream* s : streams_) s->addField(name, value);
    }
    // Sends to every stream that is still attached when its turn comes.
    void emitEvent();
    // A new stream of this emitter (the event service sets it up and owns it).
    EventStream* createStream();
    void forgetStream(VantorEventStream* stream) { created_.erase(stream); }

private:
    std::set<EventStream*> streams_;
    std::set<VantorEventStream*> created_;
};

// Readers of one field of a trace record; the value's offset comes from the event class. A field
// of size 0 has variable size: its 16-bit length sits in the two bytes before the value.
uint16_t readTraceRecordStoredLength(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index);
// The field type's size, or the stored length for a variable-size field.
uint64_t readTraceRecordFieldSize(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index);
// The first min(size, 8) bytes as a little-endian integer, sign-extended for a signed field type.
int64_t readTraceRecordInteger(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index);
// T is float, double, uint64_t, int64_t (8 bytes), bool (byte non-zero) or const uint8_t* (address).
template <class T>
T readTraceRecordField(const uint8_t* record, const Xolt::v1::EventClass* ec, uint32_t index);

}  // namespace r0main
}  // namespace vantor

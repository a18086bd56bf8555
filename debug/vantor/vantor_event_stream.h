// Event streams: a client's subscription to an event source, through which each event goes to
// the client's callback function as a call (synchronous streams) or a notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_request.h"
#include "trace/xolt_interface.h"

namespace vantor {
namespace r0main {

class VantorInstance;
class VantorEventEmitterBase;

// Streams are shared between the thread that emits their events and the client threads that
// enable, disable and destroy them: the event service and the emitters' sets hold them through
// shared pointers, so a stream destroyed by a client lives on until an event being emitted to it
// is finished.
class EventStream : public std::enable_shared_from_this<EventStream> {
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
    // Operations a source may support; the base supports none of them.
    virtual VantorErrorCode flush() { return E_not_supported_for_event_source; }
    virtual VantorErrorCode getCounter(uint64_t& value) {
        (void)value;
        return E_not_supported_for_event_source;
    }
    virtual VantorErrorCode getState(VantorValueMap& state) {
        (void)state;
        return E_not_supported_for_event_source;
    }
    virtual VantorErrorCode action(const BreakpointAction& action) {
        (void)action;
        return E_not_supported_for_event_source;
    }

    // A stream of a proxy source: it stands for its twin in the target instance, to which every
    // operation on it is passed on.
    void setProxyForOtherInstance(bool proxy) { proxy_ = proxy; }
    bool IsProxyForOtherInstance() const { return proxy_; }

    void setup(VantorInstance* instance, uint64_t evSrcId, uint64_t ecInstId, const std::string& ecFunc, uint64_t esId,
               bool syncEc);
    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
    uint64_t getEsId() const { return esId_; }
    uint64_t getEvSrcId() const { return evSrcId_; }
    uint64_t getEcInstId() const { return ecInstId_; }
    const std::string& getEcFunc() const { return ecFunc_; }
    bool isSyncEc() const { return syncEc_; }

    // Only events whose aspect value (a field of that name, or ":pc") lies in one of the
    // (start, end, mask) ranges are sent; no ranges send everything. Any thread may set them; an
    // event keeps the ranges in force when it began. VantorInternalError when the number of
    // range values is not a multiple of three.
    void setTraceRanges(const std::string& aspect, const std::vector<uint64_t>& triples);

    // The fields the client asked for (empty: every field); set before the stream is enabled.
    void setFieldSelection(std::vector<std::string> fields) {
        fieldSelection_ = std::move(fields);
        selectionNames_ = nullptr;
    }
    const std::vector<std::string>& fieldSelection() const { return fieldSelection_; }
    // Bit i set when the stream asked for names[i] (every bit without a selection); worked out
    // once per names array, on the emitting thread.
    uint32_t selectedFields(const char* const* names, unsigned count);
    static uint32_t fieldMask(const std::vector<std::string>& selection, const char* const* names, unsigned count);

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
    void setUseByteArray(bool useByteArray) { useByteArray_.store(useByteArray, std::memory_order_relaxed); }
    bool useByteArray() const { return useByteArray_.load(std::memory_order_relaxed); }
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
    // synchronous stream returns after the client answered. True when the event went out and,
    // on a synchronous stream, the client's callback answered it without an error.
    bool finishEvent(bool send);

protected:
    std::atomic<bool> enabled_{false};
    // Held by enable and disable, so that two clients switching one stream leave its flag and
    // its set membership in agreement.
    std::mutex stateMutex_;

private:
    struct TraceRanges {
        std::string aspect;
        std::vector<uint64_t> ranges;
    };
    void capture(const VantorU64JsonKey& key, uint64_t value);
    void captureName(const std::string& name, uint64_t value);

    VantorInstance* instance_ = nullptr;
    uint64_t evSrcId_ = ~uint64_t(0);
    uint64_t ecInstId_ = ~uint64_t(0);
    std::string ecFunc_;
    uint64_t esId_ = ~uint64_t(0);
    bool syncEc_ = false;
    bool proxy_ = false;
    // The ranges set by clients (under rangesMutex_), and those of the event being built.
    std::mutex rangesMutex_;
    std::shared_ptr<const TraceRanges> ranges_;
    std::atomic<bool> hasRanges_{false};
    std::shared_ptr<const TraceRanges> eventRanges_;
    bool aspectPresent_ = false;
    uint64_t aspectValue_ = 0;
    VantorCallContext* event_ = nullptr;
    VantorU64JsonWriter::ObjectScope fields_;
    const Xolt::v1::EventClass* traceClass_ = nullptr;
    std::atomic<bool> useByteArray_{true};
    std::vector<std::string> fieldSelection_;
    const char* const* selectionNames_ = nullptr;
    uint32_t selectionMask_ = 0;
};

// What raises events into the streams of one event source. Streams join and leave the set from
// any thread while one thread (the component's) emits: each change publishes a new list, and an
// event walks the list it took when it began, holding its streams alive, so the emitting thread
// never waits for a client and never writes into a stream that is being destroyed.
class VantorEventEmitterBase {
public:
    using StreamList = std::vector<std::shared_ptr<EventStream>>;
    class StreamSet;

    VantorEventEmitterBase();
    VantorEventEmitterBase(const VantorEventEmitterBase&) = delete;
    VantorEventEmitterBase& operator=(const VantorEventEmitterBase&) = delete;
    // Disables the streams still attached.
    virtual ~VantorEventEmitterBase();

    // Ordered by stream identity; no effect when present (or absent, for removeStream).
    void addStream(EventStream* stream);
    void removeStream(EventStream* stream);
    // A flag test: the emitting thread's check before it builds an event.
    bool hasStreams() const { return count_->load(std::memory_order_acquire) != 0; }
    bool hasStream(EventStream* stream) const;
    // The streams attached now; they stay alive while the list is held.
    std::shared_ptr<const StreamList> streams() const;

    // One event: beginEvent takes the streams attached now, the field calls and emitEvent
    // address those.
    void beginEvent(uint64_t time, uint64_t pc = ~uint64_t(0));
    void addFieldU64(const VantorU64JsonKey& key, uint64_t value);
    void addFieldBool(const VantorU64JsonKey& key, bool value);
    template <class T>
    void addField(const std::string& name, const T& value) {
        if (event_)
            for (const auto& s : *event_) s->addField(name, value);
    }
    // The streams of the event being built (empty outside beginEvent/emitEvent).
    const StreamList& eventStreams() const;
    // Sends to every stream of the event that is still attached when its turn comes.
    void emitEvent();
    // A new stream of this emitter (the event service sets it up and owns it).
    EventStream* createStream();

private:
    std::shared_ptr<StreamSet> set_;
    const std::atomic<std::size_t>* count_;
    std::shared_ptr<const StreamList> event_;
};

// The stream an emitter creates: enabling and disabling adds it to and takes it out of the
// emitter's set. It may outlive the emitter; it then raises nothing.
class VantorEventStream : public EventStream {
public:
    explicit VantorEventStream(std::shared_ptr<VantorEventEmitterBase::StreamSet> set = nullptr);
    ~VantorEventStream() override;
    VantorErrorCode enable() override;
    VantorErrorCode disable() override;

private:
    std::shared_ptr<VantorEventEmitterBase::StreamSet> set_;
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

// Trace sources: their typed fields and enumerations, the event classes that plug-ins build
// over field masks, the callbacks and counters registered on them, and the record buffers
// in which the typed fire operations (trace/event_source.h) build one record per class.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "framework/support/activation_flag.h"
#include "trace/event_counter.h"
#include "trace/vantor_mirror.h"
#include "trace/xolt_interface.h"

namespace mn {

class ComponentTrace;
class BypassTraceConsumer;
class EventSourceBase;

class MNEventFieldType : public Xolt::v1::EventFieldType
{
public:
    MNEventFieldType(const char* name, const char* description, uint32_t type, uint16_t size,
                     uint16_t maxSize);
    ~MNEventFieldType() override;

    Xolt::v1::TraceSource* GetSource() const override;
    uint32_t GetIndex() const override { return index_; }
    const char* GetName() const override { return name_; }
    const char* GetDescription() const override { return description_; }
    uint32_t GetType() const override { return type_; }
    uint16_t GetSize() const override { return size_; }
    uint16_t GetMaxSize() const override { return maxSize_; }
    // The data bytes a variable-size field's slot holds in every record: its maximum, or without
    // one the longest value its 16-bit length word can state, so that the fields after it stand
    // at the same offsets in every record of a class.
    uint16_t variableSlot() const { return maxSize_ != 0 ? maxSize_ : 0xFFFF; }
    uint32_t GetNumEnumElements() const override { return static_cast<uint32_t>(enums_.size()); }
    // Out of range gives {0, null}: the position comes from plug-in code.
    Xolt::v1::EnumElement GetEnumElement(uint32_t position) const override;
    const char* LookupEnumName(uint32_t value) const override;

    // Names are kept by pointer, not copied: they must outlive the field.
    bool addEnumElement(uint32_t value, const char* name);
    bool removeEnumElement(uint32_t value);
    bool renameEnumElement(uint32_t value, const char* name);

private:
    friend class EventSourceBase;
    friend class MNEventClass;
    size_t lowerBound(uint32_t value) const;

    EventSourceBase* source_ = nullptr;
    uint32_t index_ = 0;
    // Interned: every instance of a component declares the same fields.
    const char* name_;
    const char* description_;
    uint32_t type_;
    uint16_t size_;
    uint16_t maxSize_;
    std::vector<Xolt::v1::EnumElement> enums_; // ascending value, unique values
};

class MNEventClass : public Xolt::v1::EventClass_XoltExt
{
public:
    MNEventClass(EventSourceBase* source, uint32_t mask);
    ~MNEventClass() override;

    uint16_t GetId() const override { return id_; }
    Xolt::v1::TraceSource* GetSource() const override;
    uint32_t GetMask() const override { return mask_; }
    uint32_t GetRecordSize() const override { return recordSize_; }
    uint32_t GetNumFields() const override { return fieldCount_; }
    const Xolt::v1::EventFieldType* GetField(uint32_t position) const override;
    int32_t GetFieldIndex(const char* name) const override;
    uint32_t GetFieldOffset(uint32_t position) const override;
    uint32_t RegisterCallback(Xolt::v1::EventCallback callback, void* userData) override;
    uint32_t UnregisterCallback(Xolt::v1::EventCallback callback, void* userData) override;
    uint32_t DumpState(Xolt::v1::EventCallback callback, void* userData) override;
    uint32_t ReservedExt() override { return 1; }

    // Calls every live callback with the record; removals during the walk are deferred.
    void dispatchRecord(const uint8_t* record);

    // Callbacks currently registered (emptied entries not counted).
    size_t liveCallbackCount() const { return callbacks_.size() - static_cast<size_t>(removedCallbacks_); }

private:
    friend class EventSourceBase;
    struct CallbackEntry
    {
        Xolt::v1::EventCallback callback;
        void* userData;
        uint32_t active;
    };
    void removeAllCallbacks();

    EventSourceBase* source_;
    uint32_t mask_;
    uint16_t id_;
    uint32_t fieldCount_;
    uint32_t recordSize_;
    const MNEventFieldType* fields_[32];
    uint32_t offsets_[32];
    std::vector<CallbackEntry> callbacks_;
    uint32_t dispatchDepth_ = 0;
    uint64_t removedCallbacks_ = 0;
};

// A variable-size trace argument: a byte count (negative stores nothing) and the bytes.
template <unsigned N>
struct size_and_pointer
{
    int32_t size;
    const void* data;
};

class EventSourceBase : public Xolt::v1::TraceSource_XoltExt
{
public:
    explicit EventSourceBase(const char* name = "", const char* description = "");
    ~EventSourceBase() override;

    int32_t getSourceIndex() override;
    const char* GetName() const override { return name_.c_str(); }
    const char* GetDescription() const override { return description_.c_str(); }
    uint32_t GetNumFields() const override { return static_cast<uint32_t>(fields_.size()); }
    const Xolt::v1::EventFieldType* GetFieldByName(const char* name) const override;
    const Xolt::v1::EventFieldType* GetField(uint32_t index) const override;
    Xolt::v1::EventClass* CreateEventClass(uint32_t mask) override;
    uint32_t RegisterCounter(uint32_t* counter) override;
    uint32_t RegisterCounter(uint64_t* counter) override;
    uint32_t UnregisterCounter(uint32_t* counter) override;
    uint32_t UnregisterCounter(uint64_t* counter) override;
    void UnregisterAll() override;
    uint32_t RegisterCounter(std::atomic<uint64_t>* counter) override;
    uint32_t UnregisterCounter(std::atomic<uint64_t>* counter) override;
    virtual void updateActivity();
    virtual uint32_t dumpState(MNEventClass* eventClass, Xolt::v1::EventCallback callback, void* userData);
    virtual void activityChanged(bool active) {}
    virtual void registrationsChanged(bool countersChanged, bool callbacksChanged) {}

    // Both keep the source's description on the instance debug interface in step.
    void setName(const std::string& name);
    void setName(const char* name) { setName(std::string(name ? name : "")); }
    void setDescription(const std::string& description);
    void setDescription(const char* description) { setDescription(std::string(description ? description : "")); }

    // The instance debug interface: once attached (the first attachment holds for good), the
    // source is described in the instance's event part and kept in step with its name,
    // description, fields and enum elements.
    void attachVantorInstance(VantorMirror::Instance* instance, const VantorMirror& mirror);
    // Sets owner and hidden flag, and attaches the source to the registry's instance if it has one.
    void attachToTrace(ComponentTrace* registry, bool hidden);
    // Describes the source afresh in the event part (a record of its name is replaced).
    void createVantorEventSource();
    VantorMirror::Instance* getVantorInstance() const { return vantorInstance_; }

    // Fields: the index of a field is its position in declaration order.
    uint32_t addField(const char* name, const char* description, uint32_t type, uint16_t size,
                      uint16_t maxSize);
    uint32_t addField(const char* name, const char* description, const MNEventFieldType& like);
    uint32_t addFieldType(MNEventFieldType* field);
    // Declares copies of the fields of `like` after this source's own, in its order: the same
    // names, descriptions, types, sizes and enumeration elements (its texts are shared).
    void addFieldsLike(const EventSourceBase& like);
    bool addEnumElement(uint32_t fieldIndex, uint32_t value, const char* name);
    bool removeEnumElement(uint32_t fieldIndex, uint32_t value);
    bool renameEnumElement(uint32_t fieldIndex, uint32_t value, const char* name);

    uint32_t getCombinedFieldMask() const;
    static uint32_t fieldMaskBelow(uint32_t n) { return n < 32 ? (1u << n) - 1 : 0xFFFFFFFFu; }
    // Bytes of a record that selects every field, class id included.
    size_t getMaxRecordSize() const;
    uint32_t getNumEventClasses() const { return static_cast<uint32_t>(classes_.size()); }
    MNEventClass* getEventClass(uint32_t i) const { return i < classes_.size() ? classes_[i] : nullptr; }

    // Listening state.
    bool isActive() const { return activationFlag_.get(); }
    // Observers of this flag are told whenever the source starts or stops being listened to.
    ActivationFlag& getActivationFlag() { return activationFlag_; }
    bool isEnabled()
    {
        if (activationFlag_.get())
            return true;
        if (bypassState_ > 1)
            resolveBypass();
        return bypassState_ == 1;
    }
    void addActivityMirror(bool* mirror);
    void removeActivityMirror(bool* mirror);
    bool callbacksRefused() const { return callbacksRefused_; }

    // Event counting.
    void bumpRegisteredCounters()
    {
        for (uint64_t* c : counters64_)
            ++*c;
        for (uint32_t* c : counters32_)
            ++*c;
        if (eventCounter_.enabled_)
            ++eventCounter_.storedValue_;
    }
    void updateCounters()
    {
        ++observerWalkDepth_;
        if (eventCounter_.storedValue_ == nextObserverTarget_)
            notifyCounterObservers();
        if (observerWalkDepth_ == 1 && removedObservers_ > 0)
            compactObservers();
        else
            --observerWalkDepth_;
    }
    uint32_t addCounterObserver(EventCounter* counter);
    uint32_t removeCounterObserver(EventCounter* counter);
    void updateNextCounterTarget();
    // The source's own count of events fired while it was active.
    EventCounter& getEventCounter() { return eventCounter_; }
    uint32_t getEventCount() const { return eventCounter_.storedValue_; }
    uint32_t getNextObserverTarget() const { return nextObserverTarget_; }
    size_t getNumCounterObservers() const { return counterObservers_.size(); }

    // Bypass trace.
    void setBypassConsumer(BypassTraceConsumer* consumer, void* handle, bool enable);
    void resolveBypass();
    uint32_t getBypassState() const { return bypassState_; }
    BypassTraceConsumer* getBypassConsumer() const { return bypassConsumer_; }
    void* getBypassHandle() const { return bypassHandle_; }
    // "<component>.<source>" as the bypass trace prints it.
    std::string fullName();

    ComponentTrace* getOwner() const { return owner_; }
    bool isHidden() const { return hidden_; }

    EventSourceBase(const EventSourceBase&) = delete;
    EventSourceBase& operator=(const EventSourceBase&) = delete;

protected:
    void setCallbacksRefused(bool refused) { callbacksRefused_ = refused; }

    // Record building, used by the typed fire operations.
    void beginRecord(MNEventClass* eventClass, uint8_t* record);
    // The record being built: a field without a maximum size may have moved it to a larger buffer.
    uint8_t* recordInProgress() const { return record_; }
    void writeIntegral(uint64_t value);
    void writePointer(const void* pointer);
    // The buffer for records built at the current fire depth (nested fires get their own,
    // so a callback that fires its own source does not overwrite the record it was given).
    uint8_t* recordBufferForDepth(uint32_t depth)
    {
        return depth < recordBuffers_.size() ? recordBuffers_[depth] : growRecordBuffers(depth);
    }

    class FireScope
    {
    public:
        explicit FireScope(EventSourceBase& s) : s_(s), depth_(s.fireDepth_++) {}
        ~FireScope() { --s_.fireDepth_; }
        uint32_t depth() const { return depth_; }

    private:
        EventSourceBase& s_;
        uint32_t depth_;
    };

    // Kept together: the fire operations test these two first.
    ActivationFlag activationFlag_{false};
    uint32_t bypassState_ = 2;

private:
    friend class ComponentTrace;
    friend class MNEventClass;
    void notifyCounterObservers();
    void compactObservers();
    void ensureRecordCapacity();
    void growRecordCapacity(size_t need);
    uint8_t* growRecordBuffers(uint32_t depth);
    void detachFromOwner();
    // The mirror and its builder while the source's record exists in the event part, else null.
    const VantorMirror* mirrorRecord() const;
    void mirrorField(const MNEventFieldType& field);

    BypassTraceConsumer* bypassConsumer_ = nullptr;
    void* bypassHandle_ = nullptr;
    bool bypassRegistered_ = false;
    int32_t observerWalkDepth_ = 0;
    uint64_t removedObservers_ = 0;
    std::string name_;
    std::string description_;
    std::vector<MNEventFieldType*> fields_;
    std::vector<MNEventClass*> classes_;
    std::vector<uint64_t*> counters64_;
    std::vector<uint32_t*> counters32_;
    std::vector<std::atomic<uint64_t>*> countersAtomic_;
    bool callbacksRefused_ = false;
    bool countersChanged_ = false;
    bool callbacksChanged_ = false;

    // Record-building state: only meaningful between beginRecord and dispatch.
    uint8_t* record_ = nullptr;
    uint32_t recordCursor_ = 0;
    uint32_t recordMask_ = 0;
    uint32_t recordFieldIndex_ = 0;
    int32_t pendingSize_ = 0;
    bool pendingSizeSet_ = false;

    // One buffer per fire depth, each recordCapacity_ bytes; grown buffers that a running
    // dispatch may still hold are kept until the source goes.
    std::vector<uint8_t*> recordBuffers_;
    std::vector<uint8_t*> retiredBuffers_;
    size_t recordCapacity_ = 0;
    uint32_t fireDepth_ = 0;

    std::set<bool*> activityMirrors_;
    std::vector<EventCounter*> counterObservers_;
    EventCounter eventCounter_{0, 0, nullptr, true};
    uint32_t nextObserverTarget_ = 0;
    ComponentTrace* owner_ = nullptr;
    bool hidden_ = false;
    VantorMirror::Instance* vantorInstance_ = nullptr;
    VantorMirror::Builder* vantorBuilder_ = nullptr;
    const VantorMirror* vantorMirror_ = nullptr;
};

inline void EventSourceBase::writeIntegral(uint64_t value)
{
    if (recordFieldIndex_ >= fields_.size())
        return;
    const MNEventFieldType* f = fields_[recordFieldIndex_];
    const bool selected = recordFieldIndex_ < 32 && ((recordMask_ >> recordFieldIndex_) & 1);
    switch (f->size_) {
    case 1:
        if (selected)
            record_[recordCursor_++] = static_cast<uint8_t>(value);
        ++recordFieldIndex_;
        break;
    case 2:
        if (selected) {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(record_ + recordCursor_, &v, 2);
            recordCursor_ += 2;
        }
        ++recordFieldIndex_;
        break;
    case 4:
        if (selected) {
            const uint32_t v = static_cast<uint32_t>(value);
            std::memcpy(record_ + recordCursor_, &v, 4);
            recordCursor_ += 4;
        }
        ++recordFieldIndex_;
        break;
    case 8:
        if (selected) {
            std::memcpy(record_ + recordCursor_, &value, 8);
            recordCursor_ += 8;
        }
        ++recordFieldIndex_;
        break;
    case 16:
        if (pendingSize_ == 0)
            pendingSize_ = 16;
        if (selected) {
            std::memcpy(record_ + recordCursor_, &value, 8);
            recordCursor_ += 8;
        }
        pendingSize_ -= 8;
        if (pendingSize_ <= 0) {
            pendingSize_ = 0;
            ++recordFieldIndex_;
        }
        break;
    case 0:
        if (f->type_ == Xolt::v1::String)
            break; // the text itself follows
        pendingSize_ = static_cast<int32_t>(static_cast<uint32_t>(value));
        pendingSizeSet_ = true;
        break;
    default:
        break;
    }
}

inline void EventSourceBase::writePointer(const void* pointer)
{
    if (recordFieldIndex_ >= fields_.size())
        return;
    const MNEventFieldType* f = fields_[recordFieldIndex_];
    const bool selected = recordFieldIndex_ < 32 && ((recordMask_ >> recordFieldIndex_) & 1);
    if (f->size_ == 8) {
        if (selected) {
            const uint64_t v = reinterpret_cast<uintptr_t>(pointer);
            std::memcpy(record_ + recordCursor_, &v, 8);
            recordCursor_ += 8;
        }
        ++recordFieldIndex_;
        return;
    }
    if (f->size_ != 0)
        return;
    if (selected) {
        const uint16_t slot = f->variableSlot();
        uint16_t n = 0;
        const char* text = nullptr;
        if (f->type_ == Xolt::v1::String) {
            text = pointer ? static_cast<const char*>(pointer) : "";
            n = static_cast<uint16_t>(std::min<size_t>(strnlen(text, slot) + 1, slot));
        } else if (pendingSizeSet_ && pendingSize_ > 0 && pointer) {
            n = static_cast<uint16_t>(std::min<int64_t>(pendingSize_, slot));
        }
        uint8_t* at = record_ + recordCursor_;
        if (text) {
            std::memcpy(at + 2, text, n - 1u);
            at[2 + n - 1] = 0;
        } else if (n != 0) {
            std::memcpy(at + 2, pointer, n);
        }
        std::memcpy(at, &n, 2);
        // The slot always takes its full room, so later fields stay at the class's offsets.
        recordCursor_ += 2u + slot;
    }
    pendingSize_ = 0;
    pendingSizeSet_ = false;
    ++recordFieldIndex_;
}

inline uint32_t EventCounter::getValue() const
{
    if (!source_)
        return storedValue_;
    return source_->getEventCount() + startValue_ - baseCount_;
}

} // namespace mn

/*
 * Implements trace sources: the fields they declare, the event classes that select fields by mask,
 * and the callbacks and counters that listen to them. Registrations go through updateActivity,
 * which recomputes the activation flag that fire operations test first. An active event is built
 * in a buffer belonging to its fire depth, handed to the callbacks of a class, and then checked
 * against the next count at which an observing counter wraps. Callbacks may register, unregister
 * or fire again while a walk runs, so removals only empty their entries and the outermost walk
 * compacts the lists. A source owns its fields, classes and buffers, but not the counters attached
 * to it.
 */
#include "trace/event_source_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "trace/bypass_trace.h"
#include "trace/component_trace.h"
#include "framework/registry/interned_text.h"
#include "framework/registry/process_singleton.h"
#include "trace/trace_environment.h"

// Class ids, field values and length words are copied into records with memcpy and no conversion,
// so the layout is little-endian only on such a host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored in host byte order");

namespace mn {

namespace {
// Class ids come from one counter for the whole process; it wraps after 65535.
uint16_t nextClassId = 1;

// Building a std::string from a null pointer is undefined, so null names and descriptions become
// empty text first.
const char* orEmpty(const char* s) { return s ? s : ""; }
} // namespace

// ---------------------------------------------------------------- fields

MNEventFieldType::MNEventFieldType(const char* name, const char* description, uint32_t type,
                                   uint16_t size, uint16_t maxSize)
    : name_(internText(orEmpty(name))), description_(internText(orEmpty(description))), type_(type),
      size_(size), maxSize_(maxSize)
{
}

MNEventFieldType::~MNEventFieldType() {}

Xolt::v1::TraceSource* MNEventFieldType::GetSource() const { return source_; }

// Position of the first element whose value is not less than the given one, or the size if there
// is none. Callers must therefore check both the range and the value: with values 1, 4, 9, a
// search for 5 gives position 2, which holds 9.
size_t MNEventFieldType::lowerBound(uint32_t value) const
{
    auto it = std::lower_bound(enums_.begin(), enums_.end(), value,
                               [](const Xolt::v1::EnumElement& e, uint32_t v) { return e.value < v; });
    return static_cast<size_t>(it - enums_.begin());
}

Xolt::v1::EnumElement MNEventFieldType::GetEnumElement(uint32_t position) const
{
    if (position >= enums_.size())
        return Xolt::v1::EnumElement{0, nullptr};
    return enums_[position];
}

const char* MNEventFieldType::LookupEnumName(uint32_t value) const
{
    size_t i = lowerBound(value);
    if (i < enums_.size() && enums_[i].value == value)
        return enums_[i].name;
    return nullptr;
}

bool MNEventFieldType::addEnumElement(uint32_t value, const char* name)
{
    size_t i = lowerBound(value);
    if (i < enums_.size() && enums_[i].value == value)
        return false;
    // Inserting at the lower bound keeps the values ascending, which the binary search relies on.
    enums_.insert(enums_.begin() + static_cast<std::ptrdiff_t>(i), Xolt::v1::EnumElement{value, name});
    return true;
}

bool MNEventFieldType::removeEnumElement(uint32_t value)
{
    size_t i = lowerBound(value);
    if (i >= enums_.size() || enums_[i].value != value)
        return false;
    enums_.erase(enums_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

bool MNEventFieldType::renameEnumElement(uint32_t value, const char* name)
{
    size_t i = lowerBound(value);
    if (i >= enums_.size() || enums_[i].value != value)
        return false;
    enums_[i].name = name;
    return true;
}

// ---------------------------------------------------------------- event classes

MNEventClass::MNEventClass(EventSourceBase* source, uint32_t mask)
    : source_(source), mask_(mask), id_(nextClassId++),
      fieldCount_(static_cast<uint32_t>(__builtin_popcount(mask)))
{
    // The layout is computed once, from the fields declared by now. It starts at 2, behind the
    // class id. A variable-size field's offset points past its length word, to the data. Fields of
    // 4 bytes, variable with maximum 8, and 8 bytes get offsets 2, 8 and 16, and a record size of
    // 24.
    uint32_t offset = 2;
    uint32_t k = 0;
    // The mask has 32 bits, so fields from index 32 on cannot be selected.
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(source->fields_.size()), 32);
    for (uint32_t j = 0; j < n; ++j) {
        if (!((mask >> j) & 1))
            continue;
        const MNEventFieldType* f = source->fields_[j];
        fields_[k] = f;
        if (f->size_ != 0) {
            offsets_[k] = offset;
            offset += f->size_;
        } else {
            offsets_[k] = offset + 2;
            offset += 2 + f->variableSlot();
        }
        ++k;
    }
    // Unused positions are cleared, so GetField gives null for a mask bit that had no declared
    // field.
    for (; k < 32; ++k) {
        fields_[k] = nullptr;
        offsets_[k] = 0;
    }
    recordSize_ = offset;
}

MNEventClass::~MNEventClass() {}

Xolt::v1::TraceSource* MNEventClass::GetSource() const { return source_; }

const Xolt::v1::EventFieldType* MNEventClass::GetField(uint32_t position) const
{
    if (position >= fieldCount_ || position >= 32)
        return nullptr;
    return fields_[position];
}

// Turns a source field name into a position within this class, or -1 if the name is unknown or the
// mask leaves the field out.
int32_t MNEventClass::GetFieldIndex(const char* name) const
{
    const Xolt::v1::EventFieldType* f = source_->GetFieldByName(name);
    if (!f)
        return -1;
    uint32_t i = f->GetIndex();
    if (i >= 32 || !((mask_ >> i) & 1))
        return -1;
    // The position is the number of selected fields before this one: with mask 0b1011, field 3 has
    // bits 0 and 1 below it and gets position 2.
    return __builtin_popcount(mask_ & ((1u << i) - 1));
}

uint32_t MNEventClass::GetFieldOffset(uint32_t position) const
{
    if (position >= fieldCount_ || position >= 32)
        return 0;
    return offsets_[position];
}

uint32_t MNEventClass::RegisterCallback(Xolt::v1::EventCallback callback, void* userData)
{
    if (source_->callbacksRefused_)
        return Xolt::v1::StatusRefused;
    // Pairs are not checked for duplicates: one registered twice is called twice per record and
    // must be unregistered twice.
    callbacks_.push_back(CallbackEntry{callback, userData, 1});
    source_->callbacksChanged_ = true;
    source_->updateActivity();
    return Xolt::v1::StatusOk;
}

uint32_t MNEventClass::UnregisterCallback(Xolt::v1::EventCallback callback, void* userData)
{
    if (source_->callbacksRefused_)
        return Xolt::v1::StatusRefused;
    auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const CallbackEntry& e) {
        return e.active && e.callback == callback && e.userData == userData;
    });
    if (it == callbacks_.end())
        return Xolt::v1::StatusNotRegistered;
    // A running walk goes by index, and erasing would shift the entries it has yet to visit. The
    // entry is emptied instead and counted, so updateActivity can tell live entries from dead
    // ones.
    if (dispatchDepth_ != 0) {
        *it = CallbackEntry{nullptr, nullptr, 0};
        ++removedCallbacks_;
    } else {
        callbacks_.erase(it);
    }
    source_->callbacksChanged_ = true;
    source_->updateActivity();
    return Xolt::v1::StatusOk;
}

uint32_t MNEventClass::DumpState(Xolt::v1::EventCallback callback, void* userData)
{
    return source_->dumpState(this, callback, userData);
}

void MNEventClass::removeAllCallbacks()
{
    if (dispatchDepth_ == 0) {
        callbacks_.clear();
        removedCallbacks_ = 0;
        return;
    }
    // A dispatch of this class is running: empty the entries, it compacts them at its end.
    for (CallbackEntry& e : callbacks_) {
        if (e.active) {
            e = CallbackEntry{nullptr, nullptr, 0};
            ++removedCallbacks_;
        }
    }
}

void MNEventClass::dispatchRecord(const uint8_t* record)
{
    ++dispatchDepth_;
    // Entries appended by a callback are not called in this walk.
    const size_t count = callbacks_.size();
    for (size_t i = 0; i < count && i < callbacks_.size(); ++i) {
        // Copied, since a callback that registers another one may reallocate the vector.
        const CallbackEntry e = callbacks_[i];
        if (e.callback)
            e.callback(e.userData, this, record);
    }
    // Only the outermost walk may compact; a nested one would move entries under the walk that
    // encloses it. The depth is 1 here, so setting it to 0 ends the walk just as the decrement
    // does.
    if (dispatchDepth_ == 1 && removedCallbacks_ > 0) {
        callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                        [](const CallbackEntry& e) { return e.callback == nullptr; }),
                         callbacks_.end());
        removedCallbacks_ = 0;
        dispatchDepth_ = 0;
    } else {
        --dispatchDepth_;
    }
}

// ---------------------------------------------------------------- sources

EventSourceBase::EventSourceBase(const char* name, const char* description)
    : name_(orEmpty(name)), description_(orEmpty(description))
{
}

EventSourceBase::~EventSourceBase()
{
    // The owner drops its pointer first, before the source is taken apart.
    detachFromOwner();
    // Counters that components own keep their value and stop following this source.
    for (EventCounter* c : counterObservers_) {
        if (c) {
            // getValue reads the event count through source_, so the value must be saved before
            // the pointer is cleared.
            c->storedValue_ = c->getValue();
            c->source_ = nullptr;
        }
    }
    counterObservers_.clear();
    for (MNEventFieldType* f : fields_)
        delete f;
    for (MNEventClass* c : classes_)
        delete c;
    for (uint8_t* b : recordBuffers_)
        std::free(b);
    for (uint8_t* b : retiredBuffers_)
        std::free(b);
    if (bypassConsumer_ && bypassRegistered_)
        bypassConsumer_->unregisterSource(this, bypassHandle_);
    // Mirrors are told nothing: they belong to components that go with the source.
}

void EventSourceBase::detachFromOwner()
{
    if (owner_)
        owner_->forgetSource(this);
    owner_ = nullptr;
}

int32_t EventSourceBase::getSourceIndex()
{
    if (!owner_)
        return -1;
    return owner_->getTraceSourceIndexOf(this);
}

// If two fields share a name, the one declared first is found.
const Xolt::v1::EventFieldType* EventSourceBase::GetFieldByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (const MNEventFieldType* f : fields_)
        if (std::strcmp(f->name_, name) == 0)
            return f;
    return nullptr;
}

const Xolt::v1::EventFieldType* EventSourceBase::GetField(uint32_t index) const
{
    return index < fields_.size() ? fields_[index] : nullptr;
}

// Asking twice for the same mask gives the same class, so its users share one id and one callback
// list. The class stays valid until the source is destroyed.
Xolt::v1::EventClass* EventSourceBase::CreateEventClass(uint32_t mask)
{
    for (MNEventClass* c : classes_)
        if (c->mask_ == mask)
            return c;
    MNEventClass* c = new MNEventClass(this, mask);
    classes_.push_back(c);
    return c;
}

uint32_t EventSourceBase::RegisterCounter(uint32_t* counter)
{
    counters32_.push_back(counter);
    countersChanged_ = true;
    updateActivity();
    return Xolt::v1::StatusOk;
}

uint32_t EventSourceBase::RegisterCounter(uint64_t* counter)
{
    counters64_.push_back(counter);
    countersChanged_ = true;
    updateActivity();
    return Xolt::v1::StatusOk;
}

// Removes one entry only. A counter registered twice moves by two per event, and each unregister
// call takes back one of these registrations.
template <typename T>
static bool eraseFirst(std::vector<T*>& v, T* p)
{
    auto it = std::find(v.begin(), v.end(), p);
    if (it == v.end())
        return false;
    v.erase(it);
    return true;
}

uint32_t EventSourceBase::UnregisterCounter(uint32_t* counter)
{
    if (!eraseFirst(counters32_, counter))
        return Xolt::v1::StatusNotRegistered;
    countersChanged_ = true;
    updateActivity();
    return Xolt::v1::StatusOk;
}

uint32_t EventSourceBase::UnregisterCounter(uint64_t* counter)
{
    if (!eraseFirst(counters64_, counter))
        return Xolt::v1::StatusNotRegistered;
    countersChanged_ = true;
    updateActivity();
    return Xolt::v1::StatusOk;
}

// Nothing is stored for atomic counters: the caller gets a message and a refusal.
uint32_t EventSourceBase::RegisterCounter(std::atomic<uint64_t>*)
{
    mn::messagePasserPrintf("EventSourceBase::RegisterCounter(std::atomic<uint64_t>* counter) isn't supported at this time\n");
    return Xolt::v1::StatusRefused;
}

uint32_t EventSourceBase::UnregisterCounter(std::atomic<uint64_t>*)
{
    mn::messagePasserPrintf("EventSourceBase::UnregisterCounter(std::atomic<uint64_t>* counter) isn't supported at this time\n");
    return Xolt::v1::StatusRefused;
}

void EventSourceBase::UnregisterAll()
{
    // Only what plug-ins register goes: callbacks and raw counters. Counter observers belong
    // to components (performance monitors) and stay attached.
    for (MNEventClass* c : classes_)
        c->removeAllCallbacks();
    counters64_.clear();
    counters32_.clear();
    countersAtomic_.clear();
}

// The default refuses, as a plain source has no state to replay; a derived source can override it.
uint32_t EventSourceBase::dumpState(MNEventClass*, Xolt::v1::EventCallback, void*)
{
    return Xolt::v1::StatusRefused;
}

// ---------------------------------------------------------------- field declarations

uint32_t EventSourceBase::addField(const char* name, const char* description, uint32_t type,
                                   uint16_t size, uint16_t maxSize)
{
    return addFieldType(new MNEventFieldType(name, description, type, size, maxSize));
}

uint32_t EventSourceBase::addField(const char* name, const char* description,
                                   const MNEventFieldType& like)
{
    MNEventFieldType* f = new MNEventFieldType(name, description, like.type_, like.size_, like.maxSize_);
    // The elements are copied, but their name pointers are shared, so those texts must outlive
    // both fields.
    f->enums_ = like.enums_;
    return addFieldType(f);
}

// Takes ownership: the field must come from new, and the source's destructor deletes it. The
// returned index is also the field's bit in event class masks.
uint32_t EventSourceBase::addFieldType(MNEventFieldType* field)
{
    // A fixed field reserves at least its size.
    if (field->size_ != 0 && field->maxSize_ < field->size_)
        field->maxSize_ = field->size_;
    field->index_ = static_cast<uint32_t>(fields_.size());
    field->source_ = this;
    fields_.push_back(field);
    // A capacity of 0 means no buffer exists yet, and the size is worked out on first need.
    // Otherwise the buffers must grow now, since the next record may include this field.
    if (recordCapacity_ != 0)
        ensureRecordCapacity();
    if (mirrorRecord())
        mirrorField(*field);
    return field->index_;
}

void EventSourceBase::addFieldsLike(const EventSourceBase& like)
{
    // Copying from itself would append to the very list the loop below walks.
    if (&like == this)
        return;
    fields_.reserve(fields_.size() + like.fields_.size());
    for (const MNEventFieldType* f : like.fields_) {
        // A plain copy: the texts are interned already; the source and index are set anew.
        addFieldType(new MNEventFieldType(*f));
    }
}

bool EventSourceBase::addEnumElement(uint32_t fieldIndex, uint32_t value, const char* name)
{
    if (fieldIndex >= fields_.size())
        return false;
    MNEventFieldType* f = fields_[fieldIndex];
    if (!f->addEnumElement(value, name))
        return false;
    if (const VantorMirror* m = mirrorRecord())
        m->addEnumElement(vantorBuilder_, name_, f->name_, value, orEmpty(name));
    return true;
}

bool EventSourceBase::removeEnumElement(uint32_t fieldIndex, uint32_t value)
{
    if (fieldIndex >= fields_.size())
        return false;
    MNEventFieldType* f = fields_[fieldIndex];
    if (const VantorMirror* m = mirrorRecord())
        m->removeEnumElement(vantorBuilder_, name_, f->name_, value);
    return f->removeEnumElement(value);
}

bool EventSourceBase::renameEnumElement(uint32_t fieldIndex, uint32_t value, const char* name)
{
    if (fieldIndex >= fields_.size())
        return false;
    MNEventFieldType* f = fields_[fieldIndex];
    if (const VantorMirror* m = mirrorRecord())
        m->renameEnumElement(vantorBuilder_, name_, f->name_, value, orEmpty(name));
    return f->renameEnumElement(value, name);
}

// The union over all classes, including those that have no callback at the moment.
uint32_t EventSourceBase::getCombinedFieldMask() const
{
    uint32_t m = 0;
    for (const MNEventClass* c : classes_)
        m |= c->mask_;
    return m;
}

// An upper bound for the record of any mask: a 4-byte field and a variable one with maximum 64
// give 2 + 4 + (2 + 64) = 72. ensureRecordCapacity adds 8 to that.
size_t EventSourceBase::getMaxRecordSize() const
{
    size_t n = 2;
    for (const MNEventFieldType* f : fields_)
        n += f->size_ == 0 ? 2u + f->variableSlot() : f->maxSize_;
    return n;
}

// ---------------------------------------------------------------- record buffers

void EventSourceBase::ensureRecordCapacity() { growRecordCapacity(getMaxRecordSize() + 8); }

// Replaces each buffer with a larger zeroed one holding the old bytes; capacity never shrinks.
void EventSourceBase::growRecordCapacity(size_t need)
{
    if (need <= recordCapacity_)
        return;
    for (uint8_t*& b : recordBuffers_) {
        uint8_t* grown = static_cast<uint8_t*>(std::calloc(need, 1));
        if (!grown)
            throw std::bad_alloc();
        std::memcpy(grown, b, recordCapacity_);
        // If this buffer holds the record being built, writing carries on in the copy; the cursor
        // is an offset and stays valid.
        if (record_ == b)
            record_ = grown;
        if (fireDepth_ != 0)
            retiredBuffers_.push_back(b); // a running dispatch may still read it
        else
            std::free(b);
        b = grown;
    }
    // Set last: if an allocation fails midway, each buffer still has at least the capacity
    // recorded here.
    recordCapacity_ = need;
}

uint8_t* EventSourceBase::growRecordBuffers(uint32_t depth)
{
    if (recordCapacity_ == 0)
        ensureRecordCapacity();
    // Fills the list up to the wanted depth, so that the index of a buffer is its fire depth.
    while (recordBuffers_.size() <= depth) {
        uint8_t* b = static_cast<uint8_t*>(std::calloc(recordCapacity_, 1));
        if (!b)
            throw std::bad_alloc();
        recordBuffers_.push_back(b);
    }
    return recordBuffers_[depth];
}

// Must run before the first field is written: it stores the class id in bytes 0 and 1, puts the
// cursor behind it, and drops any size still pending from an earlier record.
void EventSourceBase::beginRecord(MNEventClass* eventClass, uint8_t* record)
{
    record_ = record;
    const uint16_t id = eventClass->id_;
    std::memcpy(record, &id, 2);
    recordCursor_ = 2;
    recordMask_ = eventClass->mask_;
    recordFieldIndex_ = 0;
    pendingSize_ = 0;
    pendingSizeSet_ = false;
}

// ---------------------------------------------------------------- activity

void EventSourceBase::updateActivity()
{
    if (recordCapacity_ == 0)
        ensureRecordCapacity();
    const bool before = activationFlag_.get();
    // Emptied observer entries stay in the list until the walk ends, so the list counts as live
    // only if it is longer than the number removed.
    bool now = !counters64_.empty() || !counters32_.empty() || !countersAtomic_.empty() ||
               counterObservers_.size() > removedObservers_;
    if (!now) {
        for (const MNEventClass* c : classes_) {
            if (c->callbacks_.size() > c->removedCallbacks_) {
                now = true;
                break;
            }
        }
    }
    activationFlag_.set(now);
    // Runs even if activity stays the same, for instance when a second callback is added. The flag
    // already holds its new value here, so an override sees the current state.
    registrationsChanged(countersChanged_, callbacksChanged_);
    countersChanged_ = false;
    callbacksChanged_ = false;
    // Mirrors and activityChanged hear of transitions only; a new mirror gets its first value in
    // addActivityMirror.
    if (now != before) {
        for (bool* m : activityMirrors_)
            *m = now;
        activityChanged(now);
    }
}

void EventSourceBase::addActivityMirror(bool* mirror)
{
    if (!mirror)
        return;
    activityMirrors_.insert(mirror);
    *mirror = activationFlag_.get();
}

void EventSourceBase::removeActivityMirror(bool* mirror)
{
    if (mirror)
        activityMirrors_.erase(mirror);
}

// ---------------------------------------------------------------- counter observers

uint32_t EventSourceBase::addCounterObserver(EventCounter* counter)
{
    if (!counter)
        return 0;
    // A counter follows one source at a time. Leaving the old one freezes its value and clears
    // source_ before it is attached here.
    if (counter->source_ && counter->source_ != this)
        counter->source_->removeCounterObserver(counter);
    else if (counter->source_ == this)
        return 0; // already attached here
    counterObservers_.push_back(counter);
    // Makes the counter begin at its start value: attached at event count 100 with start 5, it
    // reads 100 + 5 - 100 = 5, and 8 three events later.
    counter->baseCount_ = eventCounter_.storedValue_;
    counter->source_ = this;
    countersChanged_ = true;
    updateActivity();
    return 0;
}

uint32_t EventSourceBase::removeCounterObserver(EventCounter* counter)
{
    auto it = std::find(counterObservers_.begin(), counterObservers_.end(), counter);
    if (!counter || it == counterObservers_.end())
        return 0;
    counter->storedValue_ = counter->getValue();
    counter->source_ = nullptr;
    // While observers are being walked, the entry is set to null and the walk skips it;
    // updateCounters compacts the list when the outermost walk ends.
    if (observerWalkDepth_ == 0) {
        counterObservers_.erase(it);
    } else {
        *it = nullptr;
        ++removedObservers_;
    }
    countersChanged_ = true;
    updateActivity();
    return 0;
}

// Finds the nearest count at which an observer reaches zero, so that each event needs a single
// comparison instead of a pass over the observers.
void EventSourceBase::updateNextCounterTarget()
{
    const uint32_t n = eventCounter_.storedValue_;
    uint32_t best = 0xFFFFFFFFu;
    for (const EventCounter* c : counterObservers_) {
        if (!c)
            continue;
        // The value is count + start - base, so it is zero when count equals base - start (mod
        // 2^32). With base 100 and start 0xFFFFFFF6, that is 110; at count 100 the distance is 10.
        const uint32_t wrapAt = c->baseCount_ - c->startValue_;
        const uint32_t d = wrapAt - n;
        // A distance of 0 is a wrap happening now, and the next one lies 2^32 events ahead. With
        // no nearer wrap, the target becomes n - 1, which is 2^32 - 1 events away, and it is
        // worked out again there.
        if (d != 0 && d < best)
            best = d;
    }
    nextObserverTarget_ = n + best;
}

void EventSourceBase::notifyCounterObservers()
{
    // Counters attached during the walk are examined in it; the array may grow, so index.
    for (size_t i = 0; i < counterObservers_.size(); ++i) {
        EventCounter* c = counterObservers_[i];
        // The target covers disabled counters too, so being called does not mean that this one
        // wrapped or wants to be told.
        if (c && c->enabled_ && c->getValue() == 0)
            c->overflow();
    }
    // Done after the walk, because overflow() may change start values or attach and detach
    // counters.
    updateNextCounterTarget();
}

// Called only from the outermost walk, at depth 1; resetting the depth to 0 replaces the decrement
// that updateCounters skips in that case.
void EventSourceBase::compactObservers()
{
    counterObservers_.erase(std::remove(counterObservers_.begin(), counterObservers_.end(), nullptr),
                            counterObservers_.end());
    removedObservers_ = 0;
    observerWalkDepth_ = 0;
}

EventCounter::~EventCounter()
{
    if (source_)
        source_->removeCounterObserver(this);
}

// ---------------------------------------------------------------- bypass trace link

void EventSourceBase::setBypassConsumer(BypassTraceConsumer* consumer, void* handle, bool enable)
{
    // The old consumer is told before the fields are overwritten, as it needs the handle that
    // belongs to it.
    if (bypassConsumer_ && bypassConsumer_ != consumer && bypassRegistered_)
        bypassConsumer_->unregisterSource(this, bypassHandle_);
    bypassConsumer_ = consumer;
    bypassHandle_ = handle;
    if (consumer) {
        bypassRegistered_ = true;
        // A handle settles the state at once: 1 traces, 0 does not. Without one, state 3 leaves
        // registration to the next resolveBypass.
        bypassState_ = handle ? (enable ? 1u : 0u) : 3u;
    } else {
        bypassRegistered_ = false;
        bypassState_ = 0;
    }
}

// State 2 means not decided yet. It ends in 0 if bypass tracing is off, and later fires then skip
// this call; otherwise it goes on to 3 and tries to register within the same call.
void EventSourceBase::resolveBypass()
{
    if (bypassState_ == 2) {
        if (!bypassTraceEnabled()) {
            bypassState_ = 0;
            return;
        }
        bypassConsumer_ = getBypassTraceConsumer();
        bypassHandle_ = nullptr;
        bypassState_ = 3;
    }
    if (bypassState_ == 3) {
        // A source with neither name nor fields is not registered yet; it stays in state 3 and is
        // tried again at the next fire.
        if (!name_.empty() || !fields_.empty())
            bypassConsumer_->registerSource(this);
    }
}

// Falls back step by step: an instance "cpu0" with source "INST" gives "cpu0.INST"; without an
// instance name, a target "Core" gives "<UNKNOWN Core>.INST"; without an owner it is "<UNKNOWN
// COMPONENT>.INST".
std::string EventSourceBase::fullName()
{
    std::string component = "<UNKNOWN COMPONENT>";
    if (owner_) {
        const char* instance = owner_->getComponentInstanceName();
        if (instance && *instance) {
            component = instance;
        } else {
            const char* target = owner_->GetTargetName();
            if (target && *target)
                component = std::string("<UNKNOWN ") + target + ">";
        }
    }
    return component + "." + (name_.empty() ? std::string("<UNNAMED TRACE>") : name_);
}

} // namespace mn

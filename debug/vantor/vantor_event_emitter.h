// Register event emitters: what a register-modelling component embeds to raise register read
// and update events and to check the register breakpoints routed to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

class VantorInstance;

class VantorRegisterEventEmitterBase : public VantorEventEmitterBase {
public:
    // fieldCount: 3 for read emitters (REGISTER, DEBUG, VALUE), 4 for update emitters.
    explicit VantorRegisterEventEmitterBase(unsigned fieldCount) : fieldCount_(fieldCount) {}
    virtual ~VantorRegisterEventEmitterBase() {}

    // Clients set and delete breakpoints from their threads while the component checks them on
    // its own: each change publishes a new list, and a check reads the list current when it
    // starts.
    // VantorInternalError for an rscId of all ones or a rwMode other than "r", "w", "rw".
    void addBreakpoint(const BreakpointInfo& info);
    // Removes the first breakpoint of that id; nothing when there is none.
    void removeBreakpoint(uint64_t bptId);
    void addRegisterBreakpoint(const BreakpointInfo& info) { addBreakpoint(info); }
    void deleteRegisterBreakpoint(uint64_t bptId) { removeBreakpoint(bptId); }
    std::vector<BreakpointInfo> breakpoints() const { return *std::atomic_load(&breakpoints_); }

    // Reports the breakpoints on rscId that this access hits to the breakpoint service; a flag
    // test while there are none.
    void checkBreakpoints(uint64_t rscId, const std::vector<uint64_t>& value) {
        if (hasBreakpoints()) checkListedBreakpoints(rscId, value);
    }
    bool hasBreakpoints() const { return hasBreakpoints_.load(std::memory_order_acquire); }
    // The stream-creation delegate of the event source this emitter serves.
    static VantorErrorCode createStreamFor(void* self, const EventSourceInfo&, EventStream*& out) {
        out = static_cast<VantorRegisterEventEmitterBase*>(self)->createStream();
        return E_ok;
    }

    unsigned fieldCount() const { return fieldCount_; }
    bool isRead() const { return fieldCount_ == 3; }
    // REGISTER, DEBUG, VALUE for a read emitter; REGISTER, DEBUG, OLD_VALUE, NEW_VALUE for updates.
    const char* const* fieldNames() const;
    // Per field, how many of the attached streams asked for it (a stream that chose no fields
    // asks for all). A field no stream asked for is left out of the events.
    std::vector<uint32_t> fieldCounts() const;

    // Where the emit operations take the time of an event (in ticks); without a source events
    // carry all ones.
    using TimeSource = uint64_t (*)(void* context);
    void setTimeSource(TimeSource source, void* context) {
        timeSource_ = source;
        timeContext_ = context;
    }
    uint64_t eventTime() const { return timeSource_ ? timeSource_(timeContext_) : ~uint64_t(0); }
    VantorInstance* instance = nullptr;
    uint64_t eventSourceId = ~uint64_t(0);
    VantorInstanceBreakpoint* breakpointService = nullptr;
    std::string eventSourceName;

protected:
    // The fields some stream of the event being built asked for, one bit per field.
    uint32_t wantedFields() const;

private:
    using BreakpointList = std::vector<BreakpointInfo>;
    void checkListedBreakpoints(uint64_t rscId, const std::vector<uint64_t>& value);
    void publish(std::shared_ptr<const BreakpointList> list);

    unsigned fieldCount_;
    std::mutex breakpointsMutex_;  // serialises changes
    std::shared_ptr<const BreakpointList> breakpoints_ = std::make_shared<const BreakpointList>();
    std::atomic<bool> hasBreakpoints_{false};
    TimeSource timeSource_ = nullptr;
    void* timeContext_ = nullptr;
};

template <class Value = uint64_t>
class VantorRegisterReadEventEmitter : public VantorRegisterEventEmitterBase {
public:
    VantorRegisterReadEventEmitter() : VantorRegisterEventEmitterBase(3) {}
    // Raises the read event on the attached streams, then checks the register's breakpoints.
    void emitRead(uint64_t time, uint64_t rscId, bool debug, Value value) {
        if (hasStreams()) {
            beginEvent(time);
            const uint32_t wanted = wantedFields();
            if (wanted & 1) addFieldU64("REGISTER", rscId);
            if (wanted & 2) addFieldBool("DEBUG", debug);
            if (wanted & 4) addFieldU64("VALUE", uint64_t(value));
            emitEvent();
        }
        if (!debug && hasBreakpoints()) checkBreakpoints(rscId, {uint64_t(value)});
    }
    // After a register read that succeeded, at the time the time source gives.
    void emit(uint64_t rscId, bool debug, Value value) {
        emitRead(hasStreams() ? eventTime() : 0, rscId, debug, value);
    }
};

template <class Value = uint64_t>
class VantorRegisterUpdateEventEmitter : public VantorRegisterEventEmitterBase {
public:
    VantorRegisterUpdateEventEmitter() : VantorRegisterEventEmitterBase(4) {}
    void emitUpdate(uint64_t time, uint64_t rscId, bool debug, Value oldValue, Value newValue) {
        if (hasStreams()) {
            beginEvent(time);
            const uint32_t wanted = wantedFields();
            if (wanted & 1) addFieldU64("REGISTER", rscId);
            if (wanted & 2) addFieldBool("DEBUG", debug);
            if (wanted & 4) addFieldU64("OLD_VALUE", uint64_t(oldValue));
            if (wanted & 8) addFieldU64("NEW_VALUE", uint64_t(newValue));
            emitEvent();
        }
        if (!debug && hasBreakpoints()) checkBreakpoints(rscId, {uint64_t(newValue)});
    }
    // After a register write that succeeded: the value before it and the value written.
    void emit(uint64_t rscId, bool debug, Value oldValue, Value newValue) {
        emitUpdate(hasStreams() ? eventTime() : 0, rscId, debug, oldValue, newValue);
    }
};

}  // namespace r0main
}  // namespace vantor

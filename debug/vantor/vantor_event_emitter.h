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
    VantorInstance* instance = nullptr;
    uint64_t eventSourceId = ~uint64_t(0);
    VantorInstanceBreakpoint* breakpointService = nullptr;
    std::string eventSourceName;

private:
    using BreakpointList = std::vector<BreakpointInfo>;
    void checkListedBreakpoints(uint64_t rscId, const std::vector<uint64_t>& value);
    void publish(std::shared_ptr<const BreakpointList> list);

    unsigned fieldCount_;
    std::mutex breakpointsMutex_;  // serialises changes
    std::shared_ptr<const BreakpointList> breakpoints_ = std::make_shared<const BreakpointList>();
    std::atomic<bool> hasBreakpoints_{false};
};

template <class Value = uint64_t>
class VantorRegisterReadEventEmitter : public VantorRegisterEventEmitterBase {
public:
    VantorRegisterReadEventEmitter() : VantorRegisterEventEmitterBase(3) {}
    // Raises the read event on the attached streams, then checks the register's breakpoints.
    void emitRead(uint64_t time, uint64_t rscId, bool debug, Value value) {
        if (hasStreams()) {
            beginEvent(time);
            addFieldU64("REGISTER", rscId);
            addFieldBool("DEBUG", debug);
            addFieldU64("VALUE", uint64_t(value));
            emitEvent();
        }
        if (!debug && hasBreakpoints()) checkBreakpoints(rscId, {uint64_t(value)});
    }
};

template <class Value = uint64_t>
class VantorRegisterUpdateEventEmitter : public VantorRegisterEventEmitterBase {
public:
    VantorRegisterUpdateEventEmitter() : VantorRegisterEventEmitterBase(4) {}
    void emitUpdate(uint64_t time, uint64_t rscId, bool debug, Value oldValue, Value newValue) {
        if (hasStreams()) {
            beginEvent(time);
            addFieldU64("REGISTER", rscId);
            addFieldBool("DEBUG", debug);
            addFieldU64("OLD_VALUE", uint64_t(oldValue));
            addFieldU64("NEW_VALUE", uint64_t(newValue));
            emitEvent();
        }
        if (!debug && hasBreakpoints()) checkBreakpoints(rscId, {uint64_t(newValue)});
    }
};

}  // namespace r0main
}  // namespace vantor

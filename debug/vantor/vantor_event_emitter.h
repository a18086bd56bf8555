// Register event emitters: what a register-modelling component embeds to raise register read
// and update events and to check the register breakpoints routed to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

class VantorInstance;

class VantorRegisterEventEmitterBase {
public:
    // fieldCount: 3 for read emitters (REGISTER, DEBUG, VALUE), 4 for update emitters.
    explicit VantorRegisterEventEmitterBase(unsigned fieldCount) : fieldCount_(fieldCount) {}
    virtual ~VantorRegisterEventEmitterBase() {}

    // VantorInternalError for an rscId of all ones or a rwMode other than "r", "w", "rw".
    void addBreakpoint(const BreakpointInfo& info);
    // Removes the first breakpoint of that id; nothing when there is none.
    void removeBreakpoint(uint64_t bptId);
    void addRegisterBreakpoint(const BreakpointInfo& info) { addBreakpoint(info); }
    void deleteRegisterBreakpoint(uint64_t bptId) { removeBreakpoint(bptId); }
    const std::vector<BreakpointInfo>& breakpoints() const { return breakpoints_; }

    // Reports the breakpoints on rscId that this access hits to the breakpoint service.
    void checkBreakpoints(uint64_t rscId, const std::vector<uint64_t>& value);

    unsigned fieldCount() const { return fieldCount_; }
    bool isRead() const { return fieldCount_ == 3; }
    VantorInstance* instance = nullptr;
    uint64_t eventSourceId = ~uint64_t(0);
    VantorInstanceBreakpoint* breakpointService = nullptr;
    std::string eventSourceName;

private:
    unsigned fieldCount_;
    std::vector<BreakpointInfo> breakpoints_;
};

template <class Value = uint64_t>
class VantorRegisterReadEventEmitter : public VantorRegisterEventEmitterBase {
public:
    VantorRegisterReadEventEmitter() : VantorRegisterEventEmitterBase(3) {}
};

template <class Value = uint64_t>
class VantorRegisterUpdateEventEmitter : public VantorRegisterEventEmitterBase {
public:
    VantorRegisterUpdateEventEmitter() : VantorRegisterEventEmitterBase(4) {}
};

}  // namespace r0main
}  // namespace vantor

#include "debug/vantor/vantor_event_emitter.h"

namespace vantor {
namespace r0main {

void VantorRegisterEventEmitterBase::addBreakpoint(const BreakpointInfo& info) {
    if (info.rscId == ~uint64_t(0)) throw VantorInternalError("Tried to set a register breakpoint with an invalid rscId");
    if (info.rwMode != "r" && info.rwMode != "w" && info.rwMode != "rw")
        throw VantorInternalError("Invalid read/write mode for a register breakpoint");
    breakpoints_.push_back(info);
}

void VantorRegisterEventEmitterBase::removeBreakpoint(uint64_t bptId) {
    for (auto it = breakpoints_.begin(); it != breakpoints_.end(); ++it)
        if (it->bptId == bptId) {
            breakpoints_.erase(it);
            return;
        }
}

void VantorRegisterEventEmitterBase::checkBreakpoints(uint64_t rscId, const std::vector<uint64_t>& value) {
    std::vector<RegisterBreakpointHit> hits;
    for (const auto& b : breakpoints_)
        if (b.rscId == rscId) hits.push_back(RegisterBreakpointHit{b, value, isRead()});
    if (!hits.empty() && breakpointService) breakpointService->reportRegisterBreakpointHits(hits);
}

}  // namespace r0main
}  // namespace vantor

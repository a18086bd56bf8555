/*
 * Keeps an emitter's register breakpoints and reports those that an access hits, and works out
 * which event fields its streams want. Changes copy the list under breakpointsMutex_ and publish
 * the copy, so checks can walk a snapshot without that mutex.
 */
#include "debug/vantor/vantor_event_emitter.h"

namespace vantor {
namespace r0main {

void VantorRegisterEventEmitterBase::addBreakpoint(const BreakpointInfo& info) {
    if (info.rscId == ~uint64_t(0)) throw VantorInternalError("Tried to set a register breakpoint with an invalid rscId");
    if (info.rwMode != "r" && info.rwMode != "w" && info.rwMode != "rw")
        throw VantorInternalError("Invalid read/write mode for a register breakpoint");
    std::lock_guard<std::mutex> lock(breakpointsMutex_);
    // A published list is never edited in place, because a check may still be walking it.
    auto next = std::make_shared<BreakpointList>(*breakpoints_);
    next->push_back(info);
    publish(std::move(next));
}

// An unknown bptId changes nothing.
void VantorRegisterEventEmitterBase::removeBreakpoint(uint64_t bptId) {
    std::lock_guard<std::mutex> lock(breakpointsMutex_);
    for (auto it = breakpoints_->begin(); it != breakpoints_->end(); ++it)
        if (it->bptId == bptId) {
            auto next = std::make_shared<BreakpointList>(breakpoints_->begin(), it);
            next->insert(next->end(), it + 1, breakpoints_->end());
            publish(std::move(next));
            return;
        }
}

// Callers hold breakpointsMutex_, which keeps two changes from overwriting each other.
void VantorRegisterEventEmitterBase::publish(std::shared_ptr<const BreakpointList> list) {
    hasBreakpoints_.store(!list->empty(), std::memory_order_release);
    std::atomic_store(&breakpoints_, std::move(list));
}

void VantorRegisterEventEmitterBase::checkListedBreakpoints(uint64_t rscId, const std::vector<uint64_t>& value) {
    std::shared_ptr<const BreakpointList> list = std::atomic_load(&breakpoints_);
    std::vector<RegisterBreakpointHit> hits;
    for (const auto& b : *list)
        if (b.rscId == rscId) hits.push_back(RegisterBreakpointHit{b, value, isRead()});
    // Hits of one access are reported together, after the walk.
    if (!hits.empty() && breakpointService) breakpointService->reportRegisterBreakpointHits(hits);
}

}  // namespace r0main
}  // namespace vantor

namespace vantor {
namespace r0main {

namespace {
// The position of a name is its bit in the field masks below.
const char* const kReadFields[] = {"REGISTER", "DEBUG", "VALUE"};
const char* const kUpdateFields[] = {"REGISTER", "DEBUG", "OLD_VALUE", "NEW_VALUE"};
}  // namespace

const char* const* VantorRegisterEventEmitterBase::fieldNames() const {
    return isRead() ? kReadFields : kUpdateFields;
}

std::vector<uint32_t> VantorRegisterEventEmitterBase::fieldCounts() const {
    std::vector<uint32_t> counts(fieldCount_);
    for (const auto& s : *streams()) {
        const uint32_t wanted = EventStream::fieldMask(s->fieldSelection(), fieldNames(), fieldCount_);
        // Adds bit i to counter i: a mask of binary 101 counts REGISTER and VALUE of a read.
        for (unsigned i = 0; i < fieldCount_; ++i) counts[i] += (wanted >> i) & 1u;
    }
    return counts;
}

uint32_t VantorRegisterEventEmitterBase::wantedFields() const {
    uint32_t wanted = 0;
    // The union over the streams: a field is wanted if at least one selects it.
    for (const auto& s : eventStreams()) wanted |= s->selectedFields(fieldNames(), fieldCount_);
    return wanted;
}

}  // namespace r0main
}  // namespace vantor

// The adapter's breakpoint store: the checks a request must pass, the numbering, listing,
// configuration and the hit signal. The adapter only keeps breakpoints; its component watches.
#include "debug/zumo/zumo_base.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace mn {

using namespace rezoza;

namespace {

const char* bptTypeName(uint32_t type)
{
    static const char* const names[] = {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};
    return type < 6 ? names[type] : "UNKNOWN";
}

bool isProgramType(uint32_t t) { return t == ZUMO_BPT_PROGRAM || t == ZUMO_BPT_INST_STEP || t == ZUMO_BPT_PROGRAM_RANGE; }

const uint32_t kAllTemporary = 0xFFFFFFFFu;
const uint32_t kRefreshBreakpoints = 4;

} // namespace

void ZumoBase::reportError(const char* format, ...)
{
    char text[1024];
    const int prefix = std::snprintf(text, sizeof text, "Error in Zumo: ");
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + prefix, sizeof text - static_cast<size_t>(prefix), format, args);
    va_end(args);
    lastError_ = text;
}

uint64_t ZumoBase::Breakpoint::GetCurrentValue(ZumoBase& adapter) const
{
    if (request.type == ZUMO_BPT_MEMORY) {
        uint8_t unit[16] = {};
        uint32_t n = 0;
        if (adapter.ZumoMemRead(request.address, 1, sizeInBytes, unit, &n, 0) != ZUMO_STATUS_OK) {
            adapter.reportError("Breakpoint::GetCurrentValue: Could not read memory value");
            return 0;
        }
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | unit[i];
        return v;
    }
    if (request.type == ZUMO_BPT_REGISTER) {
        ZumoReg_t r;
        std::memset(&r, 0, sizeof r);
        r.regNumber = request.regNumber;
        uint32_t n = 0;
        if (adapter.ZumoRegRead(1, &r, &n, 0) != ZUMO_STATUS_OK) {
            adapter.reportError("Breakpoint::GetCurrentValue: Could not read register value");
            return 0;
        }
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | r.bytes[i];
        return v;
    }
    return 0;
}

ZumoReturn_t ZumoBase::ZumoBptSet(ZumoBptRequest_t* request, uint32_t* id)
{
    if (userPort_ && !userPort_->ZumoBptSet.isUnbound()) {
        const ZumoReturn_t r = userPort_->ZumoBptSet(request, id);
        bptGeneration_.fetch_add(1, std::memory_order_acq_rel);
        return r;
    }
    if (!request || !id) {
        reportError("ZumoBptSet(): Both pointer arguments 'request' and 'breakpoint_id' must not be 0.\n");
        return ZUMO_STATUS_IllegalArgument;
    }
    *id = 0;
    const uint32_t t = request->type;
    if (t == ZUMO_BPT_MEMORY || t == ZUMO_BPT_REGISTER) {
        if (request->triggerType == 0) {
            reportError("ZumoBptSet(): No trigger type bit set in 'triggerType' for breakpoint of type 'ZUMO_BPT_%s'.",
                        bptTypeName(t));
            return ZUMO_STATUS_IllegalArgument;
        }
        if (request->triggerType & ~uint32_t(ZUMO_BPT_TRIGGER_ON_READ | ZUMO_BPT_TRIGGER_ON_WRITE |
                                              ZUMO_BPT_TRIGGER_ON_MODIFY)) {
            reportError("ZumoBptSet(): Unsupported trigger type bit set in 'triggerType' for breakpoint of type "
                        "'ZUMO_BPT_%s'.",
                        bptTypeName(t));
            return ZUMO_STATUS_IllegalArgument;
        }
    }
    if (t >= 6 && t <= 0x7FFF) {
        reportError("ZumoBptSet(): Unknown and unsupported breakpoint type '%u'.", t);
        return ZUMO_STATUS_IllegalArgument;
    }
    if (t == ZUMO_BPT_EXCEPTION) {
        reportError("ZumoBptSet(): Breakpoint type 'rezoza::ZUMO_BPT_EXCEPTION' is not supported.");
        return ZUMO_STATUS_ArgNotSupported;
    }
    if (t >= 0x8000) {
        reportError("ZumoBptSet(): There was an attempt to use an unknown user defined breakpoint type in this model.");
        return ZUMO_STATUS_ArgNotSupported;
    }
    ZumoTargetFeatures_t f;
    if (ZumoXfaceGetFeatures(&f) != ZUMO_STATUS_OK)
        f = features_.record();
    if (!(f.handledBreakpoints & (1u << t))) {
        reportError("ZumoBptSet(): Breakpoints of type 'ZUMO_BPT_%s' are not supported in this model.", bptTypeName(t));
        return ZUMO_STATUS_ArgNotSupported;
    }
    const uint32_t op = request->formalCondition.conditionOperator;
    if (op >= ZUMO_BPT_COND_GREATER_THAN_UNSIGNED && op <= ZUMO_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED) {
        reportError("ZumoBptSet(): Unsupported condition operator set in 'formalCondition.conditionOperator'.");
        return ZUMO_STATUS_ArgNotSupported;
    }
    const uint32_t s = request->address.location.spaceId;
    if (t != ZUMO_BPT_REGISTER) {
        if (s >= memorySpaces_.size()) {
            reportError("ZumoBptSet(): Cannot find memory space requested by breakpoint.");
            return ZUMO_STATUS_GeneralError;
        }
        const uint64_t a = request->address.location.addr;
        bool fits = false;
        for (const MemoryBlockEntry& b : memorySpaces_[s].blocks) {
            // Compared as offsets from the block start, so no sum can wrap.
            if (a < b.startAddr || a - b.startAddr >= b.size)
                continue;
            if (t == ZUMO_BPT_PROGRAM_RANGE && request->sizeOfAddressRange > b.size - (a - b.startAddr))
                continue;
            fits = true;
            break;
        }
        if (!fits) {
            reportError("ZumoBptSet(): Breakpoint for invalid address requested.");
            return ZUMO_STATUS_GeneralError;
        }
    }
    const size_t conditionLength = strnlen(request->conditions, sizeof request->conditions);
    if (!request->useFormalCondition) {
        if (conditionLength != 0) {
            reportError("ZumoBptSet(): Free form breakpoint conditions are not supported.");
            return ZUMO_STATUS_ArgNotSupported;
        }
        request->useFormalCondition = 1;
        request->formalCondition.conditionOperator = ZUMO_BPT_COND_UNCONDITIONAL;
    }

    Breakpoint bpt;
    {
        MutexLocker guard(bptLock_);
        bpt.id = nextBreakpointId();
    }
    bpt.request = *request;
    if (t == ZUMO_BPT_MEMORY) {
        // The space is the one the debugger named by its number: its entry sits at that position.
        const MemorySpaceEntry& space = memorySpaces_[s];
        if ((request->triggerType & ZUMO_BPT_TRIGGER_ON_READ) && !space.readBreakpointsAllowed)
            return ZUMO_STATUS_ArgNotSupported;
        if ((request->triggerType & ZUMO_BPT_TRIGGER_ON_WRITE) && !space.writeBreakpointsAllowed)
            return ZUMO_STATUS_ArgNotSupported;
        bpt.bitsWide = space.bitsPerMau;
        bpt.sizeInBytes = std::min<uint32_t>((space.bitsPerMau + 7) / 8, 8);
        bpt.currentValue = bpt.GetCurrentValue(*this);
    } else if (t == ZUMO_BPT_REGISTER) {
        const uint32_t n = request->regNumber;
        // A sub-target's register is known by the number the all-registers listing gives it.
        ZumoRegInfo_t listed;
        if (n < registers_.size()) {
            const RegisterTableEntry& e = registers_[n].entry;
            if ((request->triggerType & ZUMO_BPT_TRIGGER_ON_READ) && !e.readBreakpointsAllowed)
                return ZUMO_STATUS_ArgNotSupported;
            if ((request->triggerType & ZUMO_BPT_TRIGGER_ON_WRITE) && !e.writeBreakpointsAllowed)
                return ZUMO_STATUS_ArgNotSupported;
            listed.bitsWide = e.bitsWide;
        } else if (!findListedRegister(n, listed)) {
            reportError("ZumoBptSet(): No register with index %u found when querying registers for register "
                        "breakpoint.",
                        n);
            return ZUMO_STATUS_GeneralError;
        }
        bpt.bitsWide = listed.bitsWide;
        bpt.currentValue = bpt.GetCurrentValue(*this);
    }
    {
        MutexLocker guard(bptLock_);
        (isProgramType(t) ? programBpts_ : t == ZUMO_BPT_MEMORY ? memoryBpts_ : registerBpts_).push_back(bpt);
        bptGeneration_.fetch_add(1, std::memory_order_acq_rel);
    }
    *id = bpt.id;
    callbackObj_.refresh(kRefreshBreakpoints);
    return ZUMO_STATUS_OK;
}

bool ZumoBase::findListedRegister(uint32_t regNumber, ZumoRegInfo_t& found)
{
    std::vector<ZumoRegInfo_t> chunk(64);
    for (uint32_t k = 0;; k += static_cast<uint32_t>(chunk.size())) {
        uint32_t got = 0;
        if (ZumoRegGetMap(0xFFFFFFFFu, k, static_cast<uint32_t>(chunk.size()), &got, chunk.data()) != ZUMO_STATUS_OK)
            return false;
        for (uint32_t i = 0; i < got && i < chunk.size(); ++i)
            if (chunk[i].regNumber == regNumber) {
                found = chunk[i];
                return true;
            }
        if (got < chunk.size())
            return false;
    }
}

uint32_t ZumoBase::nextBreakpointId()
{
    for (;;) {
        ++lastBptId_;
        if (lastBptId_ == 0 || lastBptId_ == 0xFFFFFFFFu)
            continue;
        if (!findBreakpoint(lastBptId_))
            return lastBptId_;
    }
}

ZumoBase::Breakpoint* ZumoBase::findBreakpoint(uint32_t id)
{
    for (std::vector<Breakpoint>* list : {&programBpts_, &registerBpts_, &memoryBpts_})
        for (Breakpoint& b : *list)
            if (b.id == id)
                return &b;
    return nullptr;
}

ZumoReturn_t ZumoBase::ZumoBptClear(uint32_t id)
{
    if (userPort_ && !userPort_->ZumoBptClear.isUnbound()) {
        const ZumoReturn_t r = userPort_->ZumoBptClear(id);
        bptGeneration_.fetch_add(1, std::memory_order_acq_rel);
        return r;
    }
    size_t removed = 0;
    {
        MutexLocker guard(bptLock_);
        for (std::vector<Breakpoint>* list : {&programBpts_, &registerBpts_, &memoryBpts_}) {
            const size_t before = list->size();
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [id](const Breakpoint& b) {
                                           return id == kAllTemporary ? b.request.temporary != 0 : b.id == id;
                                       }),
                        list->end());
            removed += before - list->size();
        }
        if (removed)
            bptGeneration_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (removed == 0)
        return ZUMO_STATUS_GeneralError;
    callbackObj_.refresh(kRefreshBreakpoints);
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoBptConfigure(uint32_t id, ZumoBptConfigure_t configuration)
{
    if (userPort_ && !userPort_->ZumoBptConfigure.isUnbound()) {
        const ZumoReturn_t r = userPort_->ZumoBptConfigure(id, configuration);
        bptGeneration_.fetch_add(1, std::memory_order_acq_rel);
        return r;
    }
    Breakpoint copy;
    {
        MutexLocker guard(bptLock_);
        Breakpoint* b = findBreakpoint(id);
        if (!b) {
            reportError("ZumoBptConfigure(): No breakpoint with id=%u found.", id);
            return ZUMO_STATUS_GeneralError;
        }
        b->request.enabled = configuration == ZUMO_BPT_Enable ? 1 : 0;
        bptGeneration_.fetch_add(1, std::memory_order_acq_rel);
        copy = *b;
    }
    if (copy.request.enabled) {
        // Read without the lock: the read may travel to the simulation thread.
        const uint64_t value = copy.GetCurrentValue(*this);
        MutexLocker guard(bptLock_);
        if (Breakpoint* b = findBreakpoint(id))
            b->currentValue = value;
    }
    callbackObj_.refresh(kRefreshBreakpoints);
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                      ZumoBptDescription_t* breakpoints)
{
    if (!actual) {
        reportError("ZumoBptGetList(): pointer 'actualNumOfBpts' must not be zero.");
        return ZUMO_STATUS_IllegalArgument;
    }
    if (!breakpoints) {
        reportError("ZumoBptGetList(): pointer 'breakpoints' must not be zero.");
        return ZUMO_STATUS_IllegalArgument;
    }
    *actual = 0;
    if (userPort_ && !userPort_->ZumoBptGetList.isUnbound())
        return userPort_->ZumoBptGetList(start, desired, actual, breakpoints);
    MutexLocker guard(bptLock_);
    uint64_t index = 0;
    for (std::vector<Breakpoint>* list : {&programBpts_, &registerBpts_, &memoryBpts_}) {
        for (const Breakpoint& b : *list) {
            if (*actual >= desired)
                return ZUMO_STATUS_OK;
            if (index++ < start)
                continue;
            breakpoints[*actual].bptNumber = b.id;
            breakpoints[*actual].bptInfo = b.request;
            ++*actual;
        }
    }
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoBptRead(uint32_t id, ZumoBptRequest_t* requestOut)
{
    if (userPort_ && !userPort_->ZumoBptRead.isUnbound())
        return userPort_->ZumoBptRead(id, requestOut);
    if (!requestOut)
        return ZUMO_STATUS_IllegalArgument;
    MutexLocker guard(bptLock_);
    const Breakpoint* b = findBreakpoint(id);
    if (!b)
        return ZUMO_STATUS_ArgNotSupported;
    *requestOut = b->request;
    return ZUMO_STATUS_OK;
}

void ZumoBase::signalBreakpointHit(uint32_t bptNumber)
{
    const int64_t marker = stepMarker_.load();
    if (marker > 0 && static_cast<uint32_t>(marker) == bptNumber) {
        // The step has reached its next instruction: it is over, and the stop that follows
        // tells the debugger.
        endSingleStep();
        return;
    }
    callbackObj_.modeChange(ZUMO_EXECMODE_Bpt, bptNumber);
}

bool ZumoBase::countBreakpointHit(uint32_t bptNumber)
{
    MutexLocker guard(bptLock_);
    Breakpoint* b = findBreakpoint(bptNumber);
    if (!b)
        return false;
    if (b->hitCount < UINT32_MAX)
        ++b->hitCount;
    return b->hitCount > b->request.formalCondition.ignoreCount;
}

void ZumoBase::clearBreakpointHits()
{
    MutexLocker guard(bptLock_);
    for (std::vector<Breakpoint>* list : {&programBpts_, &registerBpts_, &memoryBpts_})
        for (Breakpoint& b : *list)
            b.hitCount = 0;
}

void ZumoBase::endSingleStep()
{
    MutexLocker guard(bptLock_);
    const int64_t marker = stepMarker_.exchange(-1);
    if (marker <= 0)
        return;
    programBpts_.erase(std::remove_if(programBpts_.begin(), programBpts_.end(),
                                      [marker](const Breakpoint& b) { return b.id == static_cast<uint32_t>(marker); }),
                       programBpts_.end());
    bptGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace mn

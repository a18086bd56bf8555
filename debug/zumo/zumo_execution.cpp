// Reset and single stepping, the bypass commands and application loading of the adapter.
#include "debug/zumo/zumo_base.h"

#include <cstdlib>
#include <cstring>

namespace mn {

using namespace rezoza;

ZumoReturn_t ZumoBase::ZumoExecReset(uint32_t resetLevel)
{
    if (resetLevel >= features_.nrResetLevels)
        return ZUMO_STATUS_ArgNotSupported;
    const ZumoReturn_t s = execPort_.reset(resetLevel);
    if (s != ZUMO_STATUS_OK)
        return s;
    std::vector<Breakpoint> all;
    {
        MutexLocker guard(bptLock_);
        for (std::vector<Breakpoint>* list : {&programBpts_, &registerBpts_, &memoryBpts_})
            for (Breakpoint& b : *list) {
                b.hitCount = 0;
                all.push_back(b);
            }
    }
    // Values are read without the lock: a read may travel to the simulation thread.
    for (const Breakpoint& b : all) {
        if (b.request.type != ZUMO_BPT_MEMORY && b.request.type != ZUMO_BPT_REGISTER)
            continue;
        const uint64_t value = b.GetCurrentValue(*this);
        MutexLocker guard(bptLock_);
        if (Breakpoint* found = findBreakpoint(b.id))
            found->currentValue = value;
    }
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver)
{
    if (userPort_ && !userPort_->ZumoExecSingleStep.isUnbound())
        return userPort_->ZumoExecSingleStep(instructionCount, stepCycle, stepOver);
    if (stepOver)
        return ZUMO_STATUS_ArgNotSupported;
    if (!execPort_.getExecMode.isUnbound() && execPort_.getExecMode() == ZUMO_EXECMODE_Run)
        return ZUMO_STATUS_TargetBusy;
    if (stepCycle)
        return execPort_.stepCycle(instructionCount);
    if (instructionCount > 1)
        return ZUMO_STATUS_ArgNotSupported;
    if (stepMarker_.load() != -1)
        return ZUMO_STATUS_TargetBusy;

    if (!zumoPort_.GetInstructionCount.isUnbound()) {
        const ZumoReturn_t s = zumoPort_.GetInstructionCount(stepStartCount_);
        if (s != ZUMO_STATUS_OK)
            return s;
        // Set before running: the stop that ends the step may come before run() returns.
        stepMarker_.store(0);
        if (execPort_.run() == ZUMO_STATUS_OK)
            return ZUMO_STATUS_OK;
        stepMarker_.store(-1);
    }

    ZumoBptRequest_t request;
    std::memset(&request, 0, sizeof request);
    request.address.location.addr = ZumoGetPC();
    request.enabled = 1;
    request.useFormalCondition = 1;
    request.type = ZUMO_BPT_INST_STEP;
    request.temporary = 1;
    uint32_t id;
    {
        MutexLocker guard(bptLock_);
        Breakpoint b;
        b.id = id = nextBreakpointId();
        b.request = request;
        programBpts_.push_back(b);
        bptGeneration_.fetch_add(1, std::memory_order_acq_rel);
        stepMarker_.store(id);
    }
    const ZumoReturn_t r = execPort_.run();
    if (r == ZUMO_STATUS_OK)
        return ZUMO_STATUS_OK;
    endSingleStep();
    return r;
}

bool ZumoBase::matchBypassCommand(uint32_t commandLength, const char* command, const char* keyword, const char** rest)
{
    if (commandLength == 0 || !command || !keyword)
        return false;
    const size_t k = std::strlen(keyword);
    if (k >= commandLength)
        return false;
    if (rest) {
        if (std::strncmp(command, keyword, k) != 0)
            return false;
        *rest = command + k;
        return true;
    }
    return std::strncmp(command, keyword, commandLength) == 0;
}

namespace {

// Copies value with its zero byte when it fits; else cut to max - 1 characters and refused.
ZumoReturn_t copyResponse(const std::string& value, uint32_t maxResponseLength, char* response, ZumoReturn_t fits)
{
    if (value.size() < maxResponseLength) {
        std::memcpy(response, value.c_str(), value.size() + 1);
        return fits;
    }
    if (maxResponseLength > 0) {
        std::memcpy(response, value.data(), maxResponseLength - 1);
        response[maxResponseLength - 1] = '\0';
    }
    return ZUMO_STATUS_BufferSize;
}

// The text after a keyword, read no further than the command's length.
std::string argumentAfter(const char* command, uint32_t commandLength, size_t keywordLength)
{
    const char* p = command + keywordLength;
    return std::string(p, strnlen(p, commandLength - keywordLength));
}

} // namespace

ZumoReturn_t ZumoBase::ZumoXfaceBypassImpl(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response)
{
    // The command's text must end within the length the caller gave (its zero byte may be the
    // byte just after), so nothing is read beyond the caller's buffer.
    if (!command || commandLength == 0 || strnlen(command, size_t(commandLength) + 1) > commandLength)
        return ZUMO_STATUS_IllegalArgument;
    const uint32_t n = commandLength;
    ensureComponentTables();
    if (n > 8 && std::strncmp(command, "LoadApp:", 8) == 0) {
        const std::string file = argumentAfter(command, n, 8);
        return ZumoExecLoadApplication(file.c_str(), true, false, nullptr);
    }
    if (n > 12 && std::strncmp(command, "GetProperty:", 12) == 0) {
        if (zumoPort_.GetProperty.isUnbound())
            return ZUMO_STATUS_GeneralError;
        std::string value;
        const ZumoReturn_t s = zumoPort_.GetProperty(argumentAfter(command, n, 12), value);
        if (!response)
            return ZUMO_STATUS_IllegalArgument;
        return copyResponse(value, maxResponseLength, response, s);
    }
    if (n > 18 && std::strncmp(command, "getSystemProperty:", 18) == 0) {
        if (execPort_.getSystemProperty.isUnbound())
            return ZUMO_STATUS_GeneralError;
        if (!response)
            return ZUMO_STATUS_IllegalArgument;
        const std::string value = execPort_.getSystemProperty(argumentAfter(command, n, 18));
        return copyResponse(value, maxResponseLength, response, ZUMO_STATUS_OK);
    }
    if (n > 15 && std::strncmp(command, "GetProfiledRegs", 15) == 0) {
        if (!response)
            return ZUMO_STATUS_IllegalArgument;
        if (uint64_t(maxResponseLength) < 4 * uint64_t(registers_.size()) + 4)
            return ZUMO_STATUS_BufferSize;
        std::memset(response, 0, 4);
        return ZUMO_STATUS_OK;
    }
    if (n > 26 && std::strncmp(command, "GetDWARFIndexForRegNumber:", 26) == 0) {
        if (!response)
            return ZUMO_STATUS_IllegalArgument;
        const std::string number = argumentAfter(command, n, 26);
        const uint32_t registerId = static_cast<uint32_t>(std::strtoul(number.c_str(), nullptr, 0));
        auto it = registerIdMap_.find(registerId);
        if (it == registerIdMap_.end() || it->second.empty())
            return ZUMO_STATUS_ArgNotSupported;
        if (maxResponseLength < 5)
            return ZUMO_STATUS_BufferSize;
        const uint32_t dwarf = static_cast<uint32_t>(registers_[it->second.front()].entry.dwarfIndex);
        for (int i = 0; i < 4; ++i)
            response[i] = static_cast<char>((dwarf >> (8 * i)) & 0xFF);
        response[4] = '\0';
        return ZUMO_STATUS_OK;
    }
    return ZUMO_STATUS_UnknownCommand;
}

ZumoReturn_t ZumoBase::ZumoExecLoadApplicationImpl(const char* filename, bool loadData, bool, const char* parameters)
{
    if (!filename)
        return ZUMO_STATUS_IllegalArgument;
    if (!loadData || parameters)
        return ZUMO_STATUS_ArgNotSupported;
    if (!execPort_.getExecMode.isUnbound() && execPort_.getExecMode() == ZUMO_EXECMODE_Run)
        return ZUMO_STATUS_TargetBusy;
    if (zumoPort_.LoadApplicationFile.isUnbound())
        return ZUMO_STATUS_CmdNotSupported;
    zumoPort_.LoadApplicationFile(filename);
    return ZUMO_STATUS_OK;
}

} // namespace mn

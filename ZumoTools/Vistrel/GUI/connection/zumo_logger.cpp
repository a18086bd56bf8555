#include "ZumoTools/Vistrel/GUI/connection/zumo_logger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace Zumo2Logger {

using namespace rezoza;

namespace {

// A call's switch in methodEnabled_; Zumo.CAInterface.ObtainInterface's comes after the calls'.
constexpr unsigned kObtainInterface = kZumoCallCount;

// The name a filter file turns a call off by: its operation's name but for these.
const char* filterName(ZumoCall call)
{
    switch (call) {
    case ZumoCall::ZumoXfaceGetFeatures: return "ZumoXfaceGetFeature";
    case ZumoCall::ZumoGetTargetInfo: return "Zumo_GetTargetInfo";
    case ZumoCall::ZumoExecGetExceptions: return "ZumoExecGetExeptions";
    case ZumoCall::ZumoExecGetLoadedApplications: return "ZumoExecGetLoadedApplication";
    case ZumoCall::ZumoGetPCIsVirtual: return "ZumoGetPC_bool";
    default: return zumoCallName(call);
    }
}

// The element of a call's record: its operation's name but for these.
const char* elementName(ZumoCall call)
{
    switch (call) {
    case ZumoCall::ZumoGetCommitedPCs: return "ZumoCommitedPCs";
    case ZumoCall::ZumoMemGetOverlays: return "ZumoGetOverlays";
    case ZumoCall::ZumoVirtualToPhysical: return "Zumo.VirtualToPhysical";
    case ZumoCall::ZumoPhysicalToVirtual: return "Zumo.PhysicalToVirtual";
    default: return zumoCallName(call);
    }
}

const char* const kDisassemblerMethodIds[12] = {
    "GetType", "GetModeCount", "GetModeNames", "GetCurrentMode", "GetDisassembly", "GetSourceReferenceForAddress",
    "GetAddressForSourceReference", "RecuieveModeName", "RecieveSourceReference", "RecieveDisassembly",
    "ZUMODISASSEMBLER_ObtainInterface", "GetInstructionType",
};

const char* const kCallbackMethodIds[13] = {
    "AppliOpen", "AppliInput", "AppliOutput", "AppliClose", "ModeChange", "Reset", "CycleTick",
    "KillInterface", "Bypass", "LookupSymbol", "DoString", "Refresh", "ZUMOCALLBACK_ObtainInterface",
};

uint32_t bounded(const uint32_t* actual, uint32_t desired)
{
    return actual ? std::min(*actual, desired) : 0;
}

// A buffer of size bytes as a text: up to its first zero byte; NULL for a null buffer.
void writeBuffer(ZumoLoggerXmlGenBase& w, const std::string& name, const char* buffer, size_t size)
{
    if (!buffer)
        w.writeNull(name);
    else
        w.writeField(name, buffer, size);
}

using W = ZumoLoggerXmlGenBase;

// A cache read or write: the lines are "unknown" until the space's cache information was asked
// for, then the dirty and valid flags of the lines done.
struct CacheCall
{
    ZumoLocation_t at;
    uint32_t lines;
    const uint32_t* done;
    bool known;
    const bool* dirty;
    const bool* valid;
    int8_t side;
};

void writeCacheCall(W& w, const CacheCall& c, const char* linesName, const char* dataName, const char* tagsName,
                    const char* doneName)
{
    w.writeAddress("addr[in]", c.at);
    w.writeUnsigned(linesName, c.lines);
    if (c.done) {
        if (!c.known) {
            w.writeString(dataName, "unknown ChacheInfo");
            w.writeString(tagsName, "unknown ChacheInfo");
        }
        w.writeBoolArray("is_dirty[out]", c.dirty, std::min(c.lines, *c.done));
        w.writeBoolArray("is_valid[out]", c.valid, std::min(c.lines, *c.done));
    }
    w.writeOptionalUnsigned(doneName, c.done);
    w.writeBool("doSideEffects[in]", c.side != 0);
}

// A call that lists entries from a start: the start, how many were wanted and came, and the
// entries kept, named after which of the two counts was smaller.
struct ListNames
{
    bool listed;
    const char* start;
    const char* desired;
    const char* actual;
    const char* entries;
};

// The names of the fields of the list calls' records.
constexpr ListNames listNames(ZumoCall call)
{
    switch (call) {
    case ZumoCall::ZumoGetParameters: return {true, "startIndex", "desiredNumOfParams", "actualNumOfParams", "params"};
    case ZumoCall::ZumoExecGetModes:
        return {true, "startModeIndex[in]", "desiredNumOfModes[in]", "actualNumOfModes[out]", "execModes[out]"};
    case ZumoCall::ZumoExecGetResetLevels:
        return {true, "startResetLevelIndex[in]", "desiredNumOfResetLevels[in]", "actualNumOfResetLevels[out]",
                "resetLevels[out]"};
    case ZumoCall::ZumoExecGetExceptions:
        return {true, "startExceptionIndex[in]", "desiredNumOfExceptions[in]", "actualNumOfExceptions[out]",
                "exceptions[out]"};
    case ZumoCall::ZumoExecGetPipeStages:
        return {true, "startPipeStageIndex[in]", "desiredNumOfPipeStages[in]", "actualNumOfPipeStages[out]",
                "pipeStages[out]"};
    case ZumoCall::ZumoExecGetPipeStageFields:
        return {true, "startPipeStageFieldIndex[in]", "desiredNumOfPipeStageFields[in]",
                "actualNumOfPipeStageFields[out]", "pipeStageFields[out]"};
    case ZumoCall::ZumoRegGetGroups:
        return {true, "groupIndex[in]", "desiredNumOfRegGroups[in]", "actualNumOfRegGroups[out]", "reg[out]"};
    case ZumoCall::ZumoRegGetMap:
        return {true, "startRegisterIndex[in]", "desiredNumOfRegisters[in]", "actualNumOfRegisters[out]", "reg[out]"};
    case ZumoCall::ZumoGetCommitedPCs:
        return {true, "startIndex[in]", "desiredCount[in]", "actualCount[out]", "pcs[out]"};
    case ZumoCall::ZumoMemGetSpaces:
        return {true, "startMemSpaceIndex[in]", "desiredNumOfMemSpaces[in]", "actualNumOfMemSpaces[out]",
                "memSpaces[out]"};
    case ZumoCall::ZumoMemGetBlocks:
        return {true, "memBlockIndex[in]", "desiredNumOfMemBlocks[in]", "actualNumOfMemBlocks[out]", "memBlocks[out]"};
    case ZumoCall::ZumoMemGetOverlays:
        return {true, "activeOverlayIndex[in]", "desiredNumOfActiveOverlays[in]", "actualNumOfActiveOverlays[out]",
                "overlays[out]"};
    case ZumoCall::ZumoBptGetList:
        return {true, "startIndex[in]", "desiredNumOfBpts[in]", "actualNumOfBpts[out]", "breakpoints[out]"};
    default: return {false, "", "", "", ""};
    }
}

// The entries of a list, by their kind.
using EntriesName = const std::string&;
void writeEntries(W& w, EntriesName n, const ZumoParameterInfo_t* e, uint32_t c) { w.writeParameterInfoList(n, e, c); }
void writeEntries(W& w, EntriesName n, const ZumoExecMode_t* e, uint32_t c) { w.writeExecModeList(n, e, c); }
void writeEntries(W& w, EntriesName n, const ZumoResetLevel_t* e, uint32_t c) { w.writeResetLevelList(n, e, c); }
void writeEntries(W& w, EntriesName n, const ZumoException_t* e, uint32_t c) { w.writeExceptionList(n, e, c); }
void writeEntries(W& w, EntriesName n, const ZumoPipeStage_t* e, uint32_t c) { w.writePipeStageList(n, e, c); }
void writeEntries(W& w, EntriesName n, const ZumoPipeStageField_t* e, uint32_t c) { w.writePipeStageFieldList(n, e, c); }
void writeEntries(W& w, EntriesName n, const ZumoRegGroup_t* e, uint32_t c) { w.writeRegGroupList(n, e, c); }
void writeEntries(W& w, EntriesName n, const ZumoRegInfo_t* e, uint32_t c) { w.writeRegInfoList(n, e, c); }
void writeEntries(W& w, EntriesName n, const uint64_t* e, uint32_t c) { w.writeUnsigned64Array(n, e, c, false); }
void writeEntries(W& w, EntriesName n, const ZumoMemSpaceInfo_t* e, uint32_t c) { w.writeMemSpaceList(n, e, c); }
void writeEntries(W& w, EntriesName n, const ZumoMemBlockInfo_t* e, uint32_t c) { w.writeMemBlockList(n, e, c); }
void writeEntries(W& w, EntriesName n, const uint32_t* e, uint32_t c) { w.writeOverlayList(n, e, c); }
void writeEntries(W& w, EntriesName n, const ZumoBptDescription_t* e, uint32_t c) { w.writeBptList(n, e, c); }

template <class T>
void writeList(W& w, ZumoCall call, uint32_t start, uint32_t desired, const uint32_t* actual, const T* entries)
{
    const ListNames n = listNames(call);
    w.writeUnsigned(n.start, start);
    w.writeUnsigned(n.desired, desired);
    w.writeOptionalUnsigned(n.actual, actual);
    writeEntries(w, ZumoLogger::arrayResultName(n.entries, actual, desired), entries, bounded(actual, desired));
}

// Registers read or written: the count, the registers done, how many, the side effects.
void writeRegisters(W& w, uint32_t count, const ZumoReg_t* regs, const uint32_t* done, const char* doneName,
                    int8_t side)
{
    w.writeUnsigned("regCount[in]", count);
    w.writeRegisterValueList(ZumoLogger::arrayResultName("reg[in/out]", done, count), regs, bounded(done, count));
    w.writeOptionalUnsigned(doneName, done);
    w.writeUnsigned("doSideEffects[in]", static_cast<uint8_t>(side));
}

// Memory read or written: where, how many units of what size, the data, how many were done.
struct MemoryNames
{
    const char* units;
    std::string data;
    const char* done;
};

void writeMemory(W& w, const MemoryNames& n, const ZumoAddress_t& at, uint32_t units, uint32_t size,
                 const uint8_t* data, uint32_t shown, const uint32_t* done, int8_t side)
{
    w.writeCompleteAddress("startAddress[in]", at);
    w.writeUnsigned(n.units, units);
    w.writeUnsigned("unitSizeInBytes[in]", size);
    w.writeByteArray(n.data, data, shown, true);
    w.writeOptionalUnsigned(n.done, done);
    w.writeUnsigned("doSideEffects[in]", static_cast<uint8_t>(side));
}

template <ZumoCall C>
using Tag = ZumoCallTag<C>;

// The arguments of each call as its record shows them; the result follows as "return".
const ZumoCallTable records{
    [](auto, W&) {}, // a call without arguments
    // A call that lists entries from a start (listNames).
    [](auto call, W& w, uint32_t start, uint32_t desired, uint32_t* actual, const auto* entries)
        -> std::enable_if_t<listNames(decltype(call)::value).listed> {
        writeList(w, call, start, desired, actual, entries);
    },
    [](Tag<ZumoCall::ZumoXfaceGetFeatures>, W& w, auto features) { w.writeTargetFeatures("features[out]", features); },
    [](Tag<ZumoCall::ZumoXfaceGetError>, W& w, auto max, auto actual, auto text) {
        w.writeUnsigned("maxMessageLength[in]", max);
        w.writeOptionalUnsigned("actualMessageLength[out]", actual);
        writeBuffer(w, "errorMessage[out]", text, max);
    },
    [](Tag<ZumoCall::ZumoXfaceAddCallback>, W& w, auto callback, auto enable) {
        w.writePointer("callback[in]", reinterpret_cast<uintptr_t>(callback));
        w.writeCharArray("enable[in]", enable, 16);
    },
    [](Tag<ZumoCall::ZumoXfaceRemoveCallback>, W& w, auto callback) {
        w.writePointer("callback[in]", reinterpret_cast<uintptr_t>(callback));
    },
    [](Tag<ZumoCall::ZumoXfaceBypass>, W& w, auto length, auto command, auto max, auto response) {
        w.writeUnsigned("commandLength[in]", length);
        writeBuffer(w, "command[in]", command, length);
        w.writeUnsigned("maxResponseLength[in]", max);
        writeBuffer(w, "response[out]", response, max);
    },
    [](Tag<ZumoCall::ZumoGetTargetInfo>, W& w, auto info) { w.writeTargetInfoRecord("targetInfo[out]", info); },
    [](Tag<ZumoCall::ZumoGetParameterInfo>, W& w, auto name, auto p) {
        w.writeCString("parameterName[in]", name);
        w.writeOptionalParameterInfo("param[out]", p);
    },
    [](Tag<ZumoCall::ZumoGetParameterValues>, W& w, auto count, auto read, auto values) {
        w.writeUnsigned("parameterCount[in]", count);
        w.writeOptionalUnsigned("actualNumOfParamsRead[out]", read);
        w.writeParameterValueList(ZumoLogger::arrayResultName("paramValuesOut[out]", read, count), values,
                                  bounded(read, count));
    },
    [](Tag<ZumoCall::ZumoSetParameters>, W& w, auto count, auto values, auto error) {
        w.writeUnsigned("parameterCount[in]", count);
        w.writeParameterValueList("parameters", values, count);
        w.writeOptionalFactoryError("error", error);
    },
    [](Tag<ZumoCall::ZumoExecSetMode>, W& w, auto mode) { w.writeExecModeValue("execMode[in]", mode); },
    [](Tag<ZumoCall::ZumoExecGetMode>, W& w, auto mode) { w.writeOptionalExecModeValue("execMode[out]", mode); },
    [](Tag<ZumoCall::ZumoExecSingleStep>, W& w, auto count, auto cycle, auto over) {
        w.writeUnsigned("instructionCount[in]", count);
        w.writeUnsigned("stepCycle[in]", static_cast<uint8_t>(cycle));
        w.writeUnsigned("stepOver[in]", static_cast<uint8_t>(over));
    },
    [](Tag<ZumoCall::ZumoExecReset>, W& w, auto level) { w.writeUnsigned("resetLevel0[in]", level); },
    [](Tag<ZumoCall::ZumoExecAssertException>, W& w, auto exception, auto action) {
        w.writeUnsigned("exception[in]", exception);
        w.writeExceptionAction("action[in]", action);
    },
    [](Tag<ZumoCall::ZumoExecLoadApplication>, W& w, auto file, auto load, auto verbose, auto parameters) {
        w.writeCString("filename[in]", file);
        w.writeBool("loadData[in]", load);
        w.writeBool("verbose[in]", verbose);
        w.writeCString("parameters[in]", parameters);
    },
    [](Tag<ZumoCall::ZumoExecUnloadApplication>, W& w, auto file) { w.writeCString("filename[in]", file); },
    [](Tag<ZumoCall::ZumoExecGetLoadedApplications>, W& w, auto s, auto d, auto a, auto names, auto nameLength,
       auto params, auto paramLength) {
        w.writeUnsigned("startIndex[in]", s);
        w.writeUnsigned("desiredNumberOfApplications[in]", d);
        w.writeOptionalUnsigned("actualNumberOfApplicatiosReturneWriteut[out]", a);
        writeBuffer(w, "filenamesOut[out]", names, nameLength);
        writeBuffer(w, "parametersOut[out]", params, paramLength);
        w.writeUnsigned("parametersLength[in]", paramLength);
    },
    [](Tag<ZumoCall::ZumoGetInstructionCount>, W& w, auto count) { w.writeUnsigned("instructionCount[out]", count); },
    [](Tag<ZumoCall::ZumoGetCycleCount>, W& w, auto count, auto system) {
        w.writeUnsigned("cycleCount[out]", count);
        w.writeBool("systemCycles[in]", system);
    },
    [](Tag<ZumoCall::ZumoRegGetMap>, W& w, auto group, auto s, auto d, auto a, auto regs) {
        w.writeUnsigned("groupID[in]", group);
        writeList(w, ZumoCall::ZumoRegGetMap, s, d, a, regs);
    },
    [](Tag<ZumoCall::ZumoRegGetCompound>, W& w, auto reg, auto i, auto d, auto a, auto components) {
        w.writeUnsigned("reg[in]", reg);
        w.writeUnsigned("componentIndex[in]", i);
        w.writeUnsigned("desiredNumOfComponents[in]", d);
        w.writeOptionalUnsigned("actualNumOfcomponents[out]", a);
        w.writeUnsigned32Array(ZumoLogger::arrayResultName("components[out]", a, d), components, bounded(a, d), false);
    },
    [](Tag<ZumoCall::ZumoRegWrite>, W& w, auto count, auto regs, auto written, auto side) {
        writeRegisters(w, count, regs, written, "numOfRegsWritten[out]", side);
    },
    [](Tag<ZumoCall::ZumoRegRead>, W& w, auto count, auto regs, auto read, auto side) {
        writeRegisters(w, count, regs, read, "numRegsRead[out]", side);
    },
    [](Tag<ZumoCall::ZumoGetPCIsVirtual>, W& w, auto isVirtual) { w.writeOptionalBool("is_virtual[out]", isVirtual); },
    [](Tag<ZumoCall::ZumoMemGetBlocks>, W& w, auto space, auto i, auto d, auto a, auto blocks) {
        w.writeUnsigned("memorySpace[in]", space);
        writeList(w, ZumoCall::ZumoMemGetBlocks, i, d, a, blocks);
    },
    [](Tag<ZumoCall::ZumoMemWrite>, W& w, auto at, auto units, auto size, auto data, auto written, auto side) {
        writeMemory(w, {"unitsToWrite[in]", "data[in]", "actualNumOfUnitsWritten[out]"}, at, units, size, data, units,
                    written, side);
    },
    [](Tag<ZumoCall::ZumoMemRead>, W& w, auto at, auto units, auto size, auto data, auto read, auto side) {
        writeMemory(w,
                    {"unitsToRead[in]", ZumoLogger::arrayResultName("data[out]", read, units),
                     "actualNumOfUnitsRead[out]"},
                    at, units, size, data, bounded(read, units), read, side);
    },
    [](Tag<ZumoCall::ZumoBptRead>, W& w, auto id, auto request) {
        w.writeUnsigned("breakpointId[in]", id);
        w.writeBptRequest("requestOut[out]", request);
    },
    [](Tag<ZumoCall::ZumoBptSet>, W& w, auto request, auto id) {
        w.writeBptRequest("request[in]", request);
        w.writeOptionalUnsigned("breakpoint[out]", id);
    },
    [](Tag<ZumoCall::ZumoBptClear>, W& w, auto id) { w.writeUnsigned("breakpointId[in]", id); },
    [](Tag<ZumoCall::ZumoBptConfigure>, W& w, auto id, auto configuration) {
        w.writeUnsigned("breakpointId[in]", id);
        w.writeBptConfiguration("configuration[in]", configuration);
    },
    [](Tag<ZumoCall::ZumoGetCacheInfo>, W& w, auto space, auto info) {
        w.writeUnsigned("memSpaceID[in]", space);
        w.writeCacheInfo("cacheInfo[out]", info);
    },
    [](Tag<ZumoCall::ZumoCacheRead>, W& w, auto at, auto lines, auto, auto, auto dirty, auto valid, auto read,
       auto side, bool known) {
        writeCacheCall(w, {at, lines, read, known, dirty, valid, side}, "linesToRead[in]", "data[out]", "tags[out]",
                       "numLinesRead[out]");
    },
    [](Tag<ZumoCall::ZumoCacheWrite>, W& w, auto at, auto lines, auto, auto, auto dirty, auto valid, auto written,
       auto side, bool known) {
        writeCacheCall(w, {at, lines, written, known, dirty, valid, side}, "linesToWrite[in]", "data[in]", "tags[in]",
                       "numLinesWritten[out]");
    },
    [](Tag<ZumoCall::ZumoVirtualToPhysical>, W& w, auto vaddr) { w.writeCompleteAddress("vaddr[in]", vaddr); },
    [](Tag<ZumoCall::ZumoPhysicalToVirtual>, W& w, auto paddr) { w.writeCompleteAddress("paddr[in]", paddr); },
};

// A call's result, after its arguments.
void writeResult(W& w, ZumoReturn_t status) { w.writeStatus("return", status); }
void writeResult(W& w, uint64_t pc) { w.writeHex("return", pc, 16); }
void writeResult(W& w, const ZumoAddress_t& address) { w.writeCompleteAddress("return", address); }
void writeResult(W& w, ZumoDisassembler* disassembler)
{
    w.writePointer("return", reinterpret_cast<uintptr_t>(disassembler));
}

} // namespace

// One logged call of the main interface: its start, then, after the forwarded call, its return
// part. The lock is held for each part and never while the target runs.
class ZumoLogger::Call
{
public:
    Call(ZumoLogger& logger, unsigned key, const std::string& element) : l_(logger), key_(key), element_(element)
    {
        std::lock_guard<std::recursive_mutex> guard(l_.lock_);
        run_ = l_.run_;
        number_ = run_->startCall(element_);
        run_->writeTrailer(false, element_);
    }
    template <class Write> void end(Write&& write)
    {
        std::lock_guard<std::recursive_mutex> guard(l_.lock_);
        const std::string name = run_->beginReturn(number_, element_);
        if (l_.methodEnabled_[key_] && l_.isInCallRange(number_))
            write(*run_);
        run_->writeTag(name, false, true);
        run_->writeTrailer(true, "");
    }

private:
    ZumoLogger& l_;
    unsigned key_;
    std::string element_;
    uint32_t number_ = 0;
    std::shared_ptr<Zumo2LoggerXmlGenRun> run_;
};

ZumoLogger::ZumoLogger(Zumo* target, const std::string& runName, const std::string& filterFileName,
                       const std::string& instance)
    : target_(target)
{
    std::fill(std::begin(callbackMethodEnabled_), std::end(callbackMethodEnabled_), false);
    std::fill(std::begin(disassemblerMethodEnabled_), std::end(disassemblerMethodEnabled_), false);
    std::fill(std::begin(methodEnabled_), std::end(methodEnabled_), false);
    if (!target)
        throw ZumoLoggerException("Uninitialised ZUMO object");
    for (unsigned i = 0; i < kZumoCallCount; ++i)
        methodIds_[filterName(static_cast<ZumoCall>(i))] = i;
    methodIds_["Zumo_ObtainInterface"] = kObtainInterface;
    for (unsigned i = 0; i < 12; ++i)
        disassemblerMethodIds_[kDisassemblerMethodIds[i]] = i;
    for (unsigned i = 0; i < 13; ++i)
        callbackMethodIds_[kCallbackMethodIds[i]] = i;
    std::fill(std::begin(callbackMethodEnabled_), std::end(callbackMethodEnabled_), true);
    std::fill(std::begin(disassemblerMethodEnabled_), std::end(disassemblerMethodEnabled_), true);
    std::fill(std::begin(methodEnabled_), std::end(methodEnabled_), true);
    readFilterFile(filterFileName);
    run_ = std::make_shared<Zumo2LoggerXmlGenRun>(runName, instance);
    run_->setNameTables(&memorySpaceNames_, &registerNames_);
    run_->open();
}

ZumoLogger::~ZumoLogger()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    run_->close();
    disassemblerLoggers_.clear();
    callbackLoggers_.clear();
    retiredCallbackLoggers_.clear();
}

bool ZumoLogger::isInCallRange(uint32_t n) const
{
    if (fromCallNo_ == toCallNo_)
        return true;
    if (toCallNo_ < fromCallNo_)
        return n >= fromCallNo_;
    return n >= fromCallNo_ && n <= toCallNo_;
}

std::string ZumoLogger::arrayResultName(const std::string& name, const uint32_t* actualCount, uint32_t desiredCount)
{
    if (!actualCount)
        return name;
    return name + (desiredCount < *actualCount ? "[desiredNumber]" : "[actualNumber]");
}

void ZumoLogger::readFilterFile(const std::string& fileName)
{
    if (fileName.empty())
        return;
    std::ifstream in(fileName);
    if (!in) {
        std::cerr << "Unable to open parameter file \"" << fileName << "\"" << std::endl;
        return;
    }
    auto number = [](const std::string& line, size_t at) {
        return static_cast<uint32_t>(std::strtol(line.c_str() + at, nullptr, 10));
    };
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '#')
            continue;
        size_t at;
        if ((at = line.find("fromCallNo=")) != std::string::npos) {
            fromCallNo_ = number(line, at + 11);
        } else if ((at = line.find("toCallNo=")) != std::string::npos) {
            toCallNo_ = number(line, at + 9);
        } else if (line.empty() || line[0] == ' ') {
            continue;
        } else if (methodIds_.count(line)) {
            methodEnabled_[methodIds_[line]] = false;
        } else if (disassemblerMethodIds_.count(line)) {
            disassemblerMethodEnabled_[disassemblerMethodIds_[line]] = false;
        } else if (callbackMethodIds_.count(line)) {
            callbackMethodEnabled_[callbackMethodIds_[line]] = false;
        } else {
            std::cout << line << " does not represent a valid method identifier, unable to process the line."
                      << std::endl;
        }
    }
}

void ZumoLogger::writeComment(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    run_->writeComment(text);
}

ZumoDisassemblerLogger* ZumoLogger::disassemblerLoggerFor(ZumoDisassembler* disassembler)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::unique_ptr<ZumoDisassemblerLogger>& l = disassemblerLoggers_[disassembler];
    if (!l)
        l.reset(new ZumoDisassemblerLogger(disassembler, this));
    return l.get();
}

// ---------------------------------------------------------------- the main interface

template <ZumoCall C, class Forward, class Arguments>
auto ZumoLogger::pass(ZumoCallTag<C> call, Forward&& forward, const Arguments& arguments)
{
    Call c(*this, static_cast<unsigned>(C), elementName(C));
    const auto before = knownBefore<C>(arguments);
    const auto result = forward(*target_);
    learn<C>(arguments);
    c.end([&](W& w) {
        std::apply([&](auto&&... a) { records(call, w, a...); }, std::tuple_cat(arguments, before));
        writeResult(w, result);
    });
    return result;
}

template <ZumoCall C, class Arguments>
auto ZumoLogger::knownBefore(const Arguments& arguments)
{
    if constexpr (C == ZumoCall::ZumoCacheRead || C == ZumoCall::ZumoCacheWrite) {
        // The lines are "unknown" unless their space's cache information was asked for before.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return std::make_tuple(cacheInfoSpaces_.count(std::get<0>(arguments).spaceId) != 0);
    } else {
        return std::tuple<>();
    }
}

template <ZumoCall C, class Arguments>
void ZumoLogger::learn(const Arguments& arguments)
{
    if constexpr (C == ZumoCall::ZumoRegGetMap) {
        const auto& [group, start, desired, actual, regs] = arguments;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (regs)
            for (uint32_t i = 0; i < bounded(actual, desired); ++i)
                registerNames_[regs[i].regNumber] = std::string(regs[i].name, strnlen(regs[i].name, sizeof regs[i].name));
    } else if constexpr (C == ZumoCall::ZumoMemGetSpaces) {
        const auto& [start, desired, actual, spaces] = arguments;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (spaces)
            for (uint32_t i = 0; i < bounded(actual, desired); ++i)
                memorySpaceNames_[spaces[i].memSpaceId] =
                    std::string(spaces[i].name, strnlen(spaces[i].name, sizeof spaces[i].name));
    } else if constexpr (C == ZumoCall::ZumoGetCacheInfo) {
        const auto& [space, info] = arguments;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (info)
            cacheInfoSpaces_.insert(space);
    }
}

CAInterface* ZumoLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    Call c(*this, kObtainInterface, "Zumo.CAInterface.ObtainInterface");
    CAInterface* result = target_->ObtainInterface(ifName, minRev, actualRev);
    c.end([&](W& w) {
        w.writeCString("ifName[in]", ifName);
        w.writeUnsigned("minRev[in]", minRev);
        w.writeOptionalUnsigned("actualRev[out]", actualRev);
    });
    if (ifName && minRev == 0 && std::strcmp(ifName, "rezoza.Zumo2") == 0)
        return this;
    // The disassembler asked for by name is logged as the one of ZumoGetDisassembler.
    if (result && ifName && std::strcmp(ifName, "rezoza.ZumoDisassembler2") == 0)
        return static_cast<ZumoDisassembler*>(disassemblerLoggerFor(static_cast<ZumoDisassembler*>(result)));
    return result;
}

ZumoReturn_t ZumoLogger::ZumoXfaceAddCallback(ZumoCallbackObj* callback, const char* enable)
{
    return pass(ZumoCallTag<ZumoCall::ZumoXfaceAddCallback>(), [&](Zumo& target) {
        ZumoCallbackObj* forwarded = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            for (auto& l : callbackLoggers_)
                if (l->wrapped() == callback)
                    forwarded = l.get();
            if (!forwarded && callback) {
                callbackLoggers_.emplace_back(new ZumoCallbackLogger(this, callback));
                forwarded = callbackLoggers_.back().get();
            }
        }
        return target.ZumoXfaceAddCallback(forwarded, enable);
    }, std::forward_as_tuple(callback, enable));
}

ZumoReturn_t ZumoLogger::ZumoXfaceRemoveCallback(ZumoCallbackObj* callback)
{
    return pass(ZumoCallTag<ZumoCall::ZumoXfaceRemoveCallback>(), [&](Zumo& target) {
        ZumoCallbackObj* forwarded = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            for (auto& l : callbackLoggers_)
                if (l->wrapped() == callback)
                    forwarded = l.get();
        }
        const ZumoReturn_t r = target.ZumoXfaceRemoveCallback(forwarded);
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (auto it = callbackLoggers_.begin(); it != callbackLoggers_.end(); ++it)
            if (it->get() == forwarded) {
                retiredCallbackLoggers_.push_back(std::move(*it));
                callbackLoggers_.erase(it);
                break;
            }
        return r;
    }, std::forward_as_tuple(callback));
}

ZumoDisassembler* ZumoLogger::ZumoGetDisassembler()
{
    // Gated first, on the number the call would get: a disabled call leaves no trace at all.
    bool logged;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        logged = methodEnabled_[static_cast<unsigned>(ZumoCall::ZumoGetDisassembler)]
                 && isInCallRange(run_->callNumber() + 1);
    }
    ZumoDisassembler* d =
        logged ? rezoza::ZumoLayer<ZumoLogger>::ZumoGetDisassembler() : target_->ZumoGetDisassembler();
    if (!d)
        return nullptr;
    return disassemblerLoggerFor(d);
}

} // namespace Zumo2Logger

template class rezoza::ZumoLayer<Zumo2Logger::ZumoLogger>;

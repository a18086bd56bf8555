#include "ZumoTools/Vistrel/GUI/connection/zumo_logger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace Zumo2Logger {

using namespace rezoza;

namespace {

const char* const kMethodIds[52] = {
    "ZumoGetParameters",      "ZumoSetParameters",       "ZumoXfaceGetFeature",        "ZumoXfaceGetError",
    "ZumoXfaceAddCallback",   "ZumoXfaceRemoveCallback", "ZumoXfaceBypass",            "ZumoBptGetList",
    "ZumoBptSet",             "ZumoBptClear",            "ZumoBptConfigure",           "ZumoExecGetModes",
    "ZumoExecGetResetLevels", "ZumoExecSetMode",         "ZumoExecGetMode",            "ZumoExecSingleStep",
    "ZumoExecReset",          "ZumoExecContinue",        "ZumoExecStop",               "ZumoExecGetExeptions",
    "ZumoExecAssertException", "ZumoExecGetPipeStages",  "ZumoExecGetPipeStageFields", "ZumoGetInstructionCount",
    "ZumoGetCycleCount",      "ZumoRegGetGroups",        "ZumoRegGetMap",              "ZumoRegGetCompound",
    "ZumoRegWrite",           "ZumoRegRead",             "ZumoGetPC",                  "ZumoGetPC_bool",
    "ZumoMemGetSpaces",       "ZumoMemGetBlocks",        "ZumoMemWrite",               "ZumoMemRead",
    "ZumoMemGetOverlays",     "ZumoGetCacheInfo",        "ZumoCacheRead",              "ZumoCacheWrite",
    "ZumoVirtualToPhysical",  "ZumoPhysicalToVirtual",   "ZumoGetDisassembler",        "Zumo_ObtainInterface",
    "ZumoExecGetLoadedApplication", "ZumoGetParameterInfo", "ZumoGetParameterValues",   "Zumo_GetTargetInfo",
    "ZumoBptRead",            "ZumoExecLoadApplication", "ZumoExecUnloadApplication",  "ZumoGetCommitedPCs",
};

const char* const kDisassemblerMethodIds[12] = {
    "GetType", "GetModeCount", "GetModeNames", "GetCurrentMode", "GetDisassembly", "GetSourceReferenceForAddress",
    "GetAddressForSourceReference", "RecuieveModeName", "RecieveSourceReference", "RecieveDisassembly",
    "ZUMODISASSEMBLER_ObtainInterface", "GetInstructionType",
};

const char* const kCallbackMethodIds[13] = {
    "AppliOpen", "AppliInput", "AppliOutput", "AppliClose", "ModeChange", "Reset", "CycleTick",
    "KillInterface", "Bypass", "LookupSymbol", "DoString", "Refresh", "ZUMOCALLBACK_ObtainInterface",
};

// Indices of methodIds.
enum Key : int {
    kGetParameters = 0, kSetParameters, kGetFeatures, kGetError, kAddCallback, kRemoveCallback, kBypass,
    kBptGetList, kBptSet, kBptClear, kBptConfigure, kGetModes, kGetResetLevels, kSetMode, kGetMode, kSingleStep,
    kReset, kContinue, kStop, kGetExceptions, kAssertException, kGetPipeStages, kGetPipeStageFields,
    kGetInstructionCount, kGetCycleCount, kRegGetGroups, kRegGetMap, kRegGetCompound, kRegWrite, kRegRead, kGetPC,
    kGetPCBool, kMemGetSpaces, kMemGetBlocks, kMemWrite, kMemRead, kMemGetOverlays, kGetCacheInfo, kCacheRead,
    kCacheWrite, kVirtualToPhysical, kPhysicalToVirtual, kGetDisassembler, kObtainInterface,
    kGetLoadedApplications, kGetParameterInfo, kGetParameterValues, kGetTargetInfo, kBptRead, kLoadApplication,
    kUnloadApplication, kGetCommitedPCs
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
    ZumoReturn_t status;
};

void writeCacheCall(ZumoLoggerXmlGenBase& w, const CacheCall& c, const char* linesName, const char* dataName,
                    const char* tagsName, const char* doneName)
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
    w.writeStatus("return", c.status);
}

} // namespace

// One logged call of the main interface: its start, then, after the forwarded call, its return
// part. The lock is held for each part and never while the target runs.
class ZumoLogger::Call
{
public:
    Call(ZumoLogger& logger, int key, const std::string& element) : l_(logger), key_(key), element_(element)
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
    int key_;
    std::string element_;
    uint32_t number_ = 0;
    std::shared_ptr<Zumo2LoggerXmlGenRun> run_;
};

using W = ZumoLoggerXmlGenBase;

ZumoLogger::ZumoLogger(Zumo* target, const std::string& runName, const std::string& filterFileName,
                       const std::string& instance)
    : target_(target)
{
    std::fill(std::begin(callbackMethodEnabled_), std::end(callbackMethodEnabled_), false);
    std::fill(std::begin(disassemblerMethodEnabled_), std::end(disassemblerMethodEnabled_), false);
    std::fill(std::begin(methodEnabled_), std::end(methodEnabled_), false);
    if (!target)
        throw ZumoLoggerException("Uninitialised ZUMO object");
    for (unsigned i = 0; i < 52; ++i)
        methodIds_[kMethodIds[i]] = i;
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

ZumoReturn_t ZumoLogger::ZumoXfaceGetFeatures(ZumoTargetFeatures_t* features)
{
    Call c(*this, kGetFeatures, "ZumoXfaceGetFeatures");
    const ZumoReturn_t r = target_->ZumoXfaceGetFeatures(features);
    c.end([&](W& w) {
        w.writeTargetFeatures("features[out]", features);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoXfaceGetError(uint32_t max, uint32_t* actual, char* text)
{
    Call c(*this, kGetError, "ZumoXfaceGetError");
    const ZumoReturn_t r = target_->ZumoXfaceGetError(max, actual, text);
    c.end([&](W& w) {
        w.writeUnsigned("maxMessageLength[in]", max);
        w.writeOptionalUnsigned("actualMessageLength[out]", actual);
        writeBuffer(w, "errorMessage[out]", text, max);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoXfaceAddCallback(ZumoCallbackObj* callback, const char* enable)
{
    Call c(*this, kAddCallback, "ZumoXfaceAddCallback");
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
    const ZumoReturn_t r = target_->ZumoXfaceAddCallback(forwarded, enable);
    c.end([&](W& w) {
        w.writePointer("callback[in]", reinterpret_cast<uintptr_t>(callback));
        w.writeCharArray("enable[in]", enable, 16);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoXfaceRemoveCallback(ZumoCallbackObj* callback)
{
    Call c(*this, kRemoveCallback, "ZumoXfaceRemoveCallback");
    ZumoCallbackObj* forwarded = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (auto& l : callbackLoggers_)
            if (l->wrapped() == callback)
                forwarded = l.get();
    }
    const ZumoReturn_t r = target_->ZumoXfaceRemoveCallback(forwarded);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (auto it = callbackLoggers_.begin(); it != callbackLoggers_.end(); ++it)
            if (it->get() == forwarded) {
                retiredCallbackLoggers_.push_back(std::move(*it));
                callbackLoggers_.erase(it);
                break;
            }
    }
    c.end([&](W& w) {
        w.writePointer("callback[in]", reinterpret_cast<uintptr_t>(callback));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoXfaceBypass(uint32_t length, const char* command, uint32_t max, char* response)
{
    Call c(*this, kBypass, "ZumoXfaceBypass");
    const ZumoReturn_t r = target_->ZumoXfaceBypass(length, command, max, response);
    c.end([&](W& w) {
        w.writeUnsigned("commandLength[in]", length);
        writeBuffer(w, "command[in]", command, length);
        w.writeUnsigned("maxResponseLength[in]", max);
        writeBuffer(w, "response[out]", response, max);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoGetTargetInfo(ZumoTargetInfo_t* info)
{
    Call c(*this, kGetTargetInfo, "ZumoGetTargetInfo");
    const ZumoReturn_t r = target_->ZumoGetTargetInfo(info);
    c.end([&](W& w) {
        w.writeTargetInfoRecord("targetInfo[out]", info);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoGetParameters(uint32_t s, uint32_t d, uint32_t* a, ZumoParameterInfo_t* p)
{
    Call c(*this, kGetParameters, "ZumoGetParameters");
    const ZumoReturn_t r = target_->ZumoGetParameters(s, d, a, p);
    c.end([&](W& w) {
        w.writeUnsigned("startIndex", s);
        w.writeUnsigned("desiredNumOfParams", d);
        w.writeOptionalUnsigned("actualNumOfParams", a);
        w.writeParameterInfoList(arrayResultName("params", a, d), p, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoGetParameterInfo(const char* name, ZumoParameterInfo_t* p)
{
    Call c(*this, kGetParameterInfo, "ZumoGetParameterInfo");
    const ZumoReturn_t r = target_->ZumoGetParameterInfo(name, p);
    c.end([&](W& w) {
        w.writeCString("parameterName[in]", name);
        w.writeOptionalParameterInfo("param[out]", p);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoGetParameterValues(uint32_t count, uint32_t* read, ZumoParameterValue_t* values)
{
    Call c(*this, kGetParameterValues, "ZumoGetParameterValues");
    const ZumoReturn_t r = target_->ZumoGetParameterValues(count, read, values);
    c.end([&](W& w) {
        w.writeUnsigned("parameterCount[in]", count);
        w.writeOptionalUnsigned("actualNumOfParamsRead[out]", read);
        w.writeParameterValueList(arrayResultName("paramValuesOut[out]", read, count), values, bounded(read, count));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoSetParameters(uint32_t count, ZumoParameterValue_t* values, ZumoFactoryErrorMessage_t* e)
{
    Call c(*this, kSetParameters, "ZumoSetParameters");
    const ZumoReturn_t r = target_->ZumoSetParameters(count, values, e);
    c.end([&](W& w) {
        w.writeUnsigned("parameterCount[in]", count);
        w.writeParameterValueList("parameters", values, count);
        w.writeOptionalFactoryError("error", e);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecGetModes(uint32_t s, uint32_t d, uint32_t* a, ZumoExecMode_t* m)
{
    Call c(*this, kGetModes, "ZumoExecGetModes");
    const ZumoReturn_t r = target_->ZumoExecGetModes(s, d, a, m);
    c.end([&](W& w) {
        w.writeUnsigned("startModeIndex[in]", s);
        w.writeUnsigned("desiredNumOfModes[in]", d);
        w.writeOptionalUnsigned("actualNumOfModes[out]", a);
        w.writeExecModeList(arrayResultName("execModes[out]", a, d), m, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecGetResetLevels(uint32_t s, uint32_t d, uint32_t* a, ZumoResetLevel_t* l)
{
    Call c(*this, kGetResetLevels, "ZumoExecGetResetLevels");
    const ZumoReturn_t r = target_->ZumoExecGetResetLevels(s, d, a, l);
    c.end([&](W& w) {
        w.writeUnsigned("startResetLevelIndex[in]", s);
        w.writeUnsigned("desiredNumOfResetLevels[in]", d);
        w.writeOptionalUnsigned("actualNumOfResetLevels[out]", a);
        w.writeResetLevelList(arrayResultName("resetLevels[out]", a, d), l, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecSetMode(uint32_t mode)
{
    Call c(*this, kSetMode, "ZumoExecSetMode");
    const ZumoReturn_t r = target_->ZumoExecSetMode(mode);
    c.end([&](W& w) {
        w.writeExecModeValue("execMode[in]", mode);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecGetMode(uint32_t* mode)
{
    Call c(*this, kGetMode, "ZumoExecGetMode");
    const ZumoReturn_t r = target_->ZumoExecGetMode(mode);
    c.end([&](W& w) {
        w.writeOptionalExecModeValue("execMode[out]", mode);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecSingleStep(uint32_t count, int8_t cycle, int8_t over)
{
    Call c(*this, kSingleStep, "ZumoExecSingleStep");
    const ZumoReturn_t r = target_->ZumoExecSingleStep(count, cycle, over);
    c.end([&](W& w) {
        w.writeUnsigned("instructionCount[in]", count);
        w.writeUnsigned("stepCycle[in]", static_cast<uint8_t>(cycle));
        w.writeUnsigned("stepOver[in]", static_cast<uint8_t>(over));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecReset(uint32_t level)
{
    Call c(*this, kReset, "ZumoExecReset");
    const ZumoReturn_t r = target_->ZumoExecReset(level);
    c.end([&](W& w) {
        w.writeUnsigned("resetLevel0[in]", level);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecContinue()
{
    Call c(*this, kContinue, "ZumoExecContinue");
    const ZumoReturn_t r = target_->ZumoExecContinue();
    c.end([&](W& w) { w.writeStatus("return", r); });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecStop()
{
    Call c(*this, kStop, "ZumoExecStop");
    const ZumoReturn_t r = target_->ZumoExecStop();
    c.end([&](W& w) { w.writeStatus("return", r); });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecGetExceptions(uint32_t s, uint32_t d, uint32_t* a, ZumoException_t* e)
{
    Call c(*this, kGetExceptions, "ZumoExecGetExceptions");
    const ZumoReturn_t r = target_->ZumoExecGetExceptions(s, d, a, e);
    c.end([&](W& w) {
        w.writeUnsigned("startExceptionIndex[in]", s);
        w.writeUnsigned("desiredNumOfExceptions[in]", d);
        w.writeOptionalUnsigned("actualNumOfExceptions[out]", a);
        w.writeExceptionList(arrayResultName("exceptions[out]", a, d), e, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecAssertException(uint32_t exception, uint32_t action)
{
    Call c(*this, kAssertException, "ZumoExecAssertException");
    const ZumoReturn_t r = target_->ZumoExecAssertException(exception, action);
    c.end([&](W& w) {
        w.writeUnsigned("exception[in]", exception);
        w.writeExceptionAction("action[in]", action);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecGetPipeStages(uint32_t s, uint32_t d, uint32_t* a, ZumoPipeStage_t* p)
{
    Call c(*this, kGetPipeStages, "ZumoExecGetPipeStages");
    const ZumoReturn_t r = target_->ZumoExecGetPipeStages(s, d, a, p);
    c.end([&](W& w) {
        w.writeUnsigned("startPipeStageIndex[in]", s);
        w.writeUnsigned("desiredNumOfPipeStages[in]", d);
        w.writeOptionalUnsigned("actualNumOfPipeStages[out]", a);
        w.writePipeStageList(arrayResultName("pipeStages[out]", a, d), p, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecGetPipeStageFields(uint32_t s, uint32_t d, uint32_t* a, ZumoPipeStageField_t* f)
{
    Call c(*this, kGetPipeStageFields, "ZumoExecGetPipeStageFields");
    const ZumoReturn_t r = target_->ZumoExecGetPipeStageFields(s, d, a, f);
    c.end([&](W& w) {
        w.writeUnsigned("startPipeStageFieldIndex[in]", s);
        w.writeUnsigned("desiredNumOfPipeStageFields[in]", d);
        w.writeOptionalUnsigned("actualNumOfPipeStageFields[out]", a);
        w.writePipeStageFieldList(arrayResultName("pipeStageFields[out]", a, d), f, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecLoadApplication(const char* file, bool load, bool verbose, const char* parameters)
{
    Call c(*this, kLoadApplication, "ZumoExecLoadApplication");
    const ZumoReturn_t r = target_->ZumoExecLoadApplication(file, load, verbose, parameters);
    c.end([&](W& w) {
        w.writeCString("filename[in]", file);
        w.writeBool("loadData[in]", load);
        w.writeBool("verbose[in]", verbose);
        w.writeCString("parameters[in]", parameters);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecUnloadApplication(const char* file)
{
    Call c(*this, kUnloadApplication, "ZumoExecUnloadApplication");
    const ZumoReturn_t r = target_->ZumoExecUnloadApplication(file);
    c.end([&](W& w) {
        w.writeCString("filename[in]", file);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoExecGetLoadedApplications(uint32_t s, uint32_t d, uint32_t* a, char* names,
                                                       uint32_t nameLength, char* params, uint32_t paramLength)
{
    Call c(*this, kGetLoadedApplications, "ZumoExecGetLoadedApplications");
    const ZumoReturn_t r = target_->ZumoExecGetLoadedApplications(s, d, a, names, nameLength, params, paramLength);
    c.end([&](W& w) {
        w.writeUnsigned("startIndex[in]", s);
        w.writeUnsigned("desiredNumberOfApplications[in]", d);
        w.writeOptionalUnsigned("actualNumberOfApplicatiosReturneWriteut[out]", a);
        writeBuffer(w, "filenamesOut[out]", names, nameLength);
        writeBuffer(w, "parametersOut[out]", params, paramLength);
        w.writeUnsigned("parametersLength[in]", paramLength);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoGetInstructionCount(uint64_t& count)
{
    Call c(*this, kGetInstructionCount, "ZumoGetInstructionCount");
    const ZumoReturn_t r = target_->ZumoGetInstructionCount(count);
    c.end([&](W& w) {
        w.writeUnsigned("instructionCount[out]", count);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoGetCycleCount(uint64_t& count, bool system)
{
    Call c(*this, kGetCycleCount, "ZumoGetCycleCount");
    const ZumoReturn_t r = target_->ZumoGetCycleCount(count, system);
    c.end([&](W& w) {
        w.writeUnsigned("cycleCount[out]", count);
        w.writeBool("systemCycles[in]", system);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoRegGetGroups(uint32_t i, uint32_t d, uint32_t* a, ZumoRegGroup_t* g)
{
    Call c(*this, kRegGetGroups, "ZumoRegGetGroups");
    const ZumoReturn_t r = target_->ZumoRegGetGroups(i, d, a, g);
    c.end([&](W& w) {
        w.writeUnsigned("groupIndex[in]", i);
        w.writeUnsigned("desiredNumOfRegGroups[in]", d);
        w.writeOptionalUnsigned("actualNumOfRegGroups[out]", a);
        w.writeRegGroupList(arrayResultName("reg[out]", a, d), g, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, ZumoRegInfo_t* regs)
{
    Call c(*this, kRegGetMap, "ZumoRegGetMap");
    const ZumoReturn_t r = target_->ZumoRegGetMap(g, s, d, a, regs);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (regs)
            for (uint32_t i = 0; i < bounded(a, d); ++i)
                registerNames_[regs[i].regNumber] = std::string(regs[i].name, strnlen(regs[i].name, sizeof regs[i].name));
    }
    c.end([&](W& w) {
        w.writeUnsigned("groupID[in]", g);
        w.writeUnsigned("startRegisterIndex[in]", s);
        w.writeUnsigned("desiredNumOfRegisters[in]", d);
        w.writeOptionalUnsigned("actualNumOfRegisters[out]", a);
        w.writeRegInfoList(arrayResultName("reg[out]", a, d), regs, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoRegGetCompound(uint32_t reg, uint32_t i, uint32_t d, uint32_t* a, uint32_t* components)
{
    Call c(*this, kRegGetCompound, "ZumoRegGetCompound");
    const ZumoReturn_t r = target_->ZumoRegGetCompound(reg, i, d, a, components);
    c.end([&](W& w) {
        w.writeUnsigned("reg[in]", reg);
        w.writeUnsigned("componentIndex[in]", i);
        w.writeUnsigned("desiredNumOfComponents[in]", d);
        w.writeOptionalUnsigned("actualNumOfcomponents[out]", a);
        w.writeUnsigned32Array(arrayResultName("components[out]", a, d), components, bounded(a, d), false);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoRegWrite(uint32_t count, ZumoReg_t* reg, uint32_t* written, int8_t side)
{
    Call c(*this, kRegWrite, "ZumoRegWrite");
    const ZumoReturn_t r = target_->ZumoRegWrite(count, reg, written, side);
    c.end([&](W& w) {
        w.writeUnsigned("regCount[in]", count);
        w.writeRegisterValueList(arrayResultName("reg[in/out]", written, count), reg, bounded(written, count));
        w.writeOptionalUnsigned("numOfRegsWritten[out]", written);
        w.writeUnsigned("doSideEffects[in]", static_cast<uint8_t>(side));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoRegRead(uint32_t count, ZumoReg_t* reg, uint32_t* read, int8_t side)
{
    Call c(*this, kRegRead, "ZumoRegRead");
    const ZumoReturn_t r = target_->ZumoRegRead(count, reg, read, side);
    c.end([&](W& w) {
        w.writeUnsigned("regCount[in]", count);
        w.writeRegisterValueList(arrayResultName("reg[in/out]", read, count), reg, bounded(read, count));
        w.writeOptionalUnsigned("numRegsRead[out]", read);
        w.writeUnsigned("doSideEffects[in]", static_cast<uint8_t>(side));
        w.writeStatus("return", r);
    });
    return r;
}

uint64_t ZumoLogger::ZumoGetPC(bool* is_virtual)
{
    Call c(*this, kGetPCBool, "ZumoGetPC");
    const uint64_t pc = target_->ZumoGetPC(is_virtual);
    c.end([&](W& w) {
        w.writeOptionalBool("is_virtual[out]", is_virtual);
        w.writeHex("return", pc, 16);
    });
    return pc;
}

uint64_t ZumoLogger::ZumoGetPC()
{
    Call c(*this, kGetPC, "ZumoGetPC");
    const uint64_t pc = target_->ZumoGetPC();
    c.end([&](W& w) { w.writeHex("return", pc, 16); });
    return pc;
}

ZumoReturn_t ZumoLogger::ZumoGetCommitedPCs(uint32_t s, uint32_t d, uint32_t* a, uint64_t* pcs)
{
    Call c(*this, kGetCommitedPCs, "ZumoCommitedPCs");
    const ZumoReturn_t r = target_->ZumoGetCommitedPCs(s, d, a, pcs);
    c.end([&](W& w) {
        w.writeUnsigned("startIndex[in]", s);
        w.writeUnsigned("desiredCount[in]", d);
        w.writeOptionalUnsigned("actualCount[out]", a);
        w.writeUnsigned64Array(arrayResultName("pcs[out]", a, d), pcs, bounded(a, d), false);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, ZumoMemSpaceInfo_t* spaces)
{
    Call c(*this, kMemGetSpaces, "ZumoMemGetSpaces");
    const ZumoReturn_t r = target_->ZumoMemGetSpaces(s, d, a, spaces);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (spaces)
            for (uint32_t i = 0; i < bounded(a, d); ++i)
                memorySpaceNames_[spaces[i].memSpaceId] =
                    std::string(spaces[i].name, strnlen(spaces[i].name, sizeof spaces[i].name));
    }
    c.end([&](W& w) {
        w.writeUnsigned("startMemSpaceIndex[in]", s);
        w.writeUnsigned("desiredNumOfMemSpaces[in]", d);
        w.writeOptionalUnsigned("actualNumOfMemSpaces[out]", a);
        w.writeMemSpaceList(arrayResultName("memSpaces[out]", a, d), spaces, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoMemGetBlocks(uint32_t space, uint32_t i, uint32_t d, uint32_t* a, ZumoMemBlockInfo_t* b)
{
    Call c(*this, kMemGetBlocks, "ZumoMemGetBlocks");
    const ZumoReturn_t r = target_->ZumoMemGetBlocks(space, i, d, a, b);
    c.end([&](W& w) {
        w.writeUnsigned("memorySpace[in]", space);
        w.writeUnsigned("memBlockIndex[in]", i);
        w.writeUnsigned("desiredNumOfMemBlocks[in]", d);
        w.writeOptionalUnsigned("actualNumOfMemBlocks[out]", a);
        w.writeMemBlockList(arrayResultName("memBlocks[out]", a, d), b, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoMemWrite(ZumoAddress_t at, uint32_t units, uint32_t size, const uint8_t* data,
                                      uint32_t* written, int8_t side)
{
    Call c(*this, kMemWrite, "ZumoMemWrite");
    const ZumoReturn_t r = target_->ZumoMemWrite(at, units, size, data, written, side);
    c.end([&](W& w) {
        w.writeCompleteAddress("startAddress[in]", at);
        w.writeUnsigned("unitsToWrite[in]", units);
        w.writeUnsigned("unitSizeInBytes[in]", size);
        w.writeByteArray("data[in]", data, units, true);
        w.writeOptionalUnsigned("actualNumOfUnitsWritten[out]", written);
        w.writeUnsigned("doSideEffects[in]", static_cast<uint8_t>(side));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoMemRead(ZumoAddress_t at, uint32_t units, uint32_t size, uint8_t* data, uint32_t* read,
                                     int8_t side)
{
    Call c(*this, kMemRead, "ZumoMemRead");
    const ZumoReturn_t r = target_->ZumoMemRead(at, units, size, data, read, side);
    c.end([&](W& w) {
        w.writeCompleteAddress("startAddress[in]", at);
        w.writeUnsigned("unitsToRead[in]", units);
        w.writeUnsigned("unitSizeInBytes[in]", size);
        w.writeByteArray(arrayResultName("data[out]", read, units), data, bounded(read, units), true);
        w.writeOptionalUnsigned("actualNumOfUnitsRead[out]", read);
        w.writeUnsigned("doSideEffects[in]", static_cast<uint8_t>(side));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoMemGetOverlays(uint32_t i, uint32_t d, uint32_t* a, uint32_t* overlays)
{
    Call c(*this, kMemGetOverlays, "ZumoGetOverlays");
    const ZumoReturn_t r = target_->ZumoMemGetOverlays(i, d, a, overlays);
    c.end([&](W& w) {
        w.writeUnsigned("activeOverlayIndex[in]", i);
        w.writeUnsigned("desiredNumOfActiveOverlays[in]", d);
        w.writeOptionalUnsigned("actualNumOfActiveOverlays[out]", a);
        w.writeOverlayList(arrayResultName("overlays[out]", a, d), overlays, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoBptGetList(uint32_t s, uint32_t d, uint32_t* a, ZumoBptDescription_t* b)
{
    Call c(*this, kBptGetList, "ZumoBptGetList");
    const ZumoReturn_t r = target_->ZumoBptGetList(s, d, a, b);
    c.end([&](W& w) {
        w.writeUnsigned("startIndex[in]", s);
        w.writeUnsigned("desiredNumOfBpts[in]", d);
        w.writeOptionalUnsigned("actualNumOfBpts[out]", a);
        w.writeBptList(arrayResultName("breakpoints[out]", a, d), b, bounded(a, d));
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoBptRead(uint32_t id, ZumoBptRequest_t* request)
{
    Call c(*this, kBptRead, "ZumoBptRead");
    const ZumoReturn_t r = target_->ZumoBptRead(id, request);
    c.end([&](W& w) {
        w.writeUnsigned("breakpointId[in]", id);
        w.writeBptRequest("requestOut[out]", request);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoBptSet(ZumoBptRequest_t* request, uint32_t* id)
{
    Call c(*this, kBptSet, "ZumoBptSet");
    const ZumoReturn_t r = target_->ZumoBptSet(request, id);
    c.end([&](W& w) {
        w.writeBptRequest("request[in]", request);
        w.writeOptionalUnsigned("breakpoint[out]", id);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoBptClear(uint32_t id)
{
    Call c(*this, kBptClear, "ZumoBptClear");
    const ZumoReturn_t r = target_->ZumoBptClear(id);
    c.end([&](W& w) {
        w.writeUnsigned("breakpointId[in]", id);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoBptConfigure(uint32_t id, ZumoBptConfigure_t configuration)
{
    Call c(*this, kBptConfigure, "ZumoBptConfigure");
    const ZumoReturn_t r = target_->ZumoBptConfigure(id, configuration);
    c.end([&](W& w) {
        w.writeUnsigned("breakpointId[in]", id);
        w.writeBptConfiguration("configuration[in]", configuration);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoGetCacheInfo(uint32_t space, ZumoCacheInfo_t* info)
{
    Call c(*this, kGetCacheInfo, "ZumoGetCacheInfo");
    const ZumoReturn_t r = target_->ZumoGetCacheInfo(space, info);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (info)
            cacheInfoSpaces_.insert(space);
    }
    c.end([&](W& w) {
        w.writeUnsigned("memSpaceID[in]", space);
        w.writeCacheInfo("cacheInfo[out]", info);
        w.writeStatus("return", r);
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoCacheRead(ZumoLocation_t at, uint32_t lines, uint8_t* data, uint8_t* tags, bool* dirty,
                                       bool* valid, uint32_t* read, int8_t side)
{
    Call c(*this, kCacheRead, "ZumoCacheRead");
    bool known;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        known = cacheInfoSpaces_.count(at.spaceId) != 0;
    }
    const ZumoReturn_t r = target_->ZumoCacheRead(at, lines, data, tags, dirty, valid, read, side);
    c.end([&](W& w) {
        writeCacheCall(w, {at, lines, read, known, dirty, valid, side, r}, "linesToRead[in]", "data[out]", "tags[out]",
                       "numLinesRead[out]");
    });
    return r;
}

ZumoReturn_t ZumoLogger::ZumoCacheWrite(ZumoLocation_t at, uint32_t lines, const uint8_t* data, const uint8_t* tags,
                                        const bool* dirty, const bool* valid, uint32_t* written, int8_t side)
{
    Call c(*this, kCacheWrite, "ZumoCacheWrite");
    bool known;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        known = cacheInfoSpaces_.count(at.spaceId) != 0;
    }
    const ZumoReturn_t r = target_->ZumoCacheWrite(at, lines, data, tags, dirty, valid, written, side);
    c.end([&](W& w) {
        writeCacheCall(w, {at, lines, written, known, dirty, valid, side, r}, "linesToWrite[in]", "data[in]",
                       "tags[in]", "numLinesWritten[out]");
    });
    return r;
}

ZumoDisassembler* ZumoLogger::ZumoGetDisassembler()
{
    // Gated first, on the number the call would get: a disabled call leaves no trace at all.
    bool logged;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        logged = methodEnabled_[kGetDisassembler] && isInCallRange(run_->callNumber() + 1);
    }
    std::unique_ptr<Call> c;
    if (logged)
        c.reset(new Call(*this, kGetDisassembler, "ZumoGetDisassembler"));
    ZumoDisassembler* d = target_->ZumoGetDisassembler();
    if (c)
        c->end([&](W& w) { w.writePointer("return", reinterpret_cast<uintptr_t>(d)); });
    if (!d)
        return nullptr;
    return disassemblerLoggerFor(d);
}

ZumoAddress_t ZumoLogger::ZumoVirtualToPhysical(ZumoAddress_t vaddr)
{
    Call c(*this, kVirtualToPhysical, "Zumo.VirtualToPhysical");
    const ZumoAddress_t r = target_->ZumoVirtualToPhysical(vaddr);
    c.end([&](W& w) {
        w.writeCompleteAddress("vaddr[in]", vaddr);
        w.writeCompleteAddress("return", r);
    });
    return r;
}

ZumoAddress_t ZumoLogger::ZumoPhysicalToVirtual(ZumoAddress_t paddr)
{
    Call c(*this, kPhysicalToVirtual, "Zumo.PhysicalToVirtual");
    const ZumoAddress_t r = target_->ZumoPhysicalToVirtual(paddr);
    c.end([&](W& w) {
        w.writeCompleteAddress("paddr[in]", paddr);
        w.writeCompleteAddress("return", r);
    });
    return r;
}

} // namespace Zumo2Logger

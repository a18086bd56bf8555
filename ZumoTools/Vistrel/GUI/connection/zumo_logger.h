// The call logger: a component debug interface that stands between the debugger and a target,
// numbers every call, writes it with its arguments, results and times into an XML file, and
// forwards it unchanged. The callback object a client registers and the disassembler the target
// hands out are wrapped too, so their calls reach the same file. One recursive lock guards the
// file and the tables; it is never held while the target runs.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/zumo_logger_xml.h"
#include "debug/zumo/zumo_layer.h"

namespace Zumo2Logger {

class ZumoLoggerException : public std::exception
{
public:
    explicit ZumoLoggerException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

class ZumoLogger;

// The client's callback object as the target sees it: every callback is logged, then passed on.
class ZumoCallbackLogger : public rezoza::ZumoCallbackObj
{
public:
    ZumoCallbackLogger(ZumoLogger* logger, rezoza::ZumoCallbackObj* wrapped) : logger_(logger), wrapped_(wrapped) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    KT_ZUMO_CALLBACK_CALLS(KT_ZUMO_OVERRIDE)

    rezoza::ZumoCallbackObj* wrapped() const { return wrapped_; }

private:
    ZumoLogger* logger_;
    rezoza::ZumoCallbackObj* wrapped_;
};

// The target's disassembler as the debugger sees it; it is also the callback object the target's
// disassembler reports to, so the results are logged on their way to the caller's callback.
class ZumoDisassemblerLogger : public rezoza::ZumoDisassembler, public rezoza::ZumoDisassemblerCB
{
public:
    ZumoDisassemblerLogger(rezoza::ZumoDisassembler* wrapped, ZumoLogger* logger) : wrapped_(wrapped), logger_(logger) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    KT_ZUMO_DISASSEMBLER_CALLS(KT_ZUMO_OVERRIDE)
    void ReceiveModeName(uint32_t mode, const char* name) override;
    void ReceiveSourceReference(rezoza::ZumoLocation_t address, const char* sourceFile, uint32_t sourceLine) override;
    void ReceiveDisassembly(rezoza::ZumoLocation_t address, const char* opcodes, const char* disassembly) override;

private:
    rezoza::ZumoDisassembler* wrapped_;
    ZumoLogger* logger_;
    rezoza::ZumoDisassemblerCB* callerCallback_ = nullptr;
};

class ZumoLogger : public rezoza::ZumoLayer<ZumoLogger>
{
public:
    // target must not be null ("Uninitialised ZUMO object"); runName names the run and its file;
    // instance, when given, goes into the file name so that every target has a file of its own.
    ZumoLogger(rezoza::Zumo* target, const std::string& runName, const std::string& filterFileName,
               const std::string& instance = std::string());
    ~ZumoLogger() override;
    ZumoLogger(const ZumoLogger&) = delete;
    ZumoLogger& operator=(const ZumoLogger&) = delete;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // The target is given the logger's wrapper of the caller's callback object.
    rezoza::ZumoReturn_t ZumoXfaceAddCallback(rezoza::ZumoCallbackObj* callback, const char* enable) override;
    rezoza::ZumoReturn_t ZumoXfaceRemoveCallback(rezoza::ZumoCallbackObj* callback) override;
    // Switched off, the call leaves no trace at all; the caller gets the logger's wrapper.
    rezoza::ZumoDisassembler* ZumoGetDisassembler() override;

    // The call-number window of the filter file, tested on a call's number.
    bool isInCallRange(uint32_t callNumber) const;
    bool logsArgumentsBeforeCall() const { return argumentsBeforeCall_; }
    // name with "[desiredNumber]" when the actual count exceeds the desired, else "[actualNumber]";
    // unchanged for a null count.
    static std::string arrayResultName(const std::string& name, const uint32_t* actualCount, uint32_t desiredCount);
    void readFilterFile(const std::string& fileName);
    // An annotation (the user's actions) between the records of the calls before and after it.
    void writeComment(const std::string& text);
    const std::string& fileName() const { return run_->fileName(); }

    // For the callback and disassembler loggers.
    std::recursive_mutex& lock() { return lock_; }
    std::shared_ptr<Zumo2LoggerXmlGenRun> run() { return run_; }
    bool callbackLogged(int index, uint32_t callNumber) const
    {
        return index < 0 || (callbackMethodEnabled_[index] && isInCallRange(callNumber));
    }
    bool disassemblerLogged(int index, uint32_t callNumber) const
    {
        return disassemblerMethodEnabled_[index] && isInCallRange(callNumber);
    }
    ZumoDisassemblerLogger* disassemblerLoggerFor(rezoza::ZumoDisassembler* disassembler);

private:
    friend class rezoza::ZumoLayer<ZumoLogger>;
    friend class Call;
    class Call;

    // Every call: its start, the forwarded call, what the logger learns from it, its record.
    template <rezoza::ZumoCall C, class Forward, class Arguments>
    auto pass(rezoza::ZumoCallTag<C>, Forward&& forward, const Arguments& arguments);
    // What a record needs of the logger's tables before its call, as further arguments.
    template <rezoza::ZumoCall C, class Arguments>
    auto knownBefore(const Arguments& arguments);
    // The names of registers and spaces and the spaces with known cache information, from results.
    template <rezoza::ZumoCall C, class Arguments>
    void learn(const Arguments& arguments);

    std::recursive_mutex lock_;
    bool callbackMethodEnabled_[13];
    bool disassemblerMethodEnabled_[12];
    rezoza::Zumo* target_;
    std::vector<std::unique_ptr<ZumoCallbackLogger>> callbackLoggers_;
    // Taken out of the list by a removal; the target may still be about to call them.
    std::vector<std::unique_ptr<ZumoCallbackLogger>> retiredCallbackLoggers_;
    bool argumentsBeforeCall_ = false;
    std::shared_ptr<Zumo2LoggerXmlGenRun> run_;
    // By call, then Zumo.CAInterface.ObtainInterface.
    bool methodEnabled_[rezoza::kZumoCallCount + 1];
    uint32_t fromCallNo_ = 0;
    uint32_t toCallNo_ = 0;
    std::map<std::string, unsigned> methodIds_;
    std::map<std::string, unsigned> disassemblerMethodIds_;
    std::map<std::string, unsigned> callbackMethodIds_;
    std::set<uint32_t> cacheInfoSpaces_;
    std::map<uint32_t, std::string> registerNames_;
    std::map<uint32_t, std::string> memorySpaceNames_;
    std::map<rezoza::ZumoDisassembler*, std::unique_ptr<ZumoDisassemblerLogger>> disassemblerLoggers_;
};

} // namespace Zumo2Logger

extern template class rezoza::ZumoLayer<Zumo2Logger::ZumoLogger>;

// The callback and disassembler loggers: each call is recorded into the logger's file in two
// locked stretches around the forwarded call, so that calls made meanwhile (a callback during a
// debugger call, results of a disassembler during its call) land between them.
#include "ZumoTools/Vistrel/GUI/connection/zumo_logger.h"

#include <cstring>

namespace Zumo2Logger {

using namespace rezoza;
using W = ZumoLoggerXmlGenBase;

namespace {

// Callback switches and disassembler switches by name.
enum CallbackSwitch { kAppliOpen = 0, kAppliInput, kAppliOutput, kAppliClose, kModeChange, kReset, kCycleTick,
                      kKillInterface, kBypass, kLookupSymbol, kDoString, kRefresh, kCallbackObtainInterface };
enum DisassemblerSwitch { kGetType = 0, kGetModeCount, kGetModeNames, kGetCurrentMode, kGetDisassembly,
                          kGetSourceReference, kGetAddressForSource, kReceiveModeName, kReceiveSourceReference,
                          kReceiveDisassembly, kDisassemblerObtainInterface, kGetInstructionType };

// One recorded call: its start (with the disassembler's address when given), the forwarded call,
// its return part when logged(number) says so.
template <class Logged, class Forward, class Write>
auto recordCall(ZumoLogger* logger, const std::string& name, uint64_t disassembler, Logged&& logged, Forward&& forward,
                Write&& write) -> decltype(forward())
{
    uint32_t number;
    std::shared_ptr<Zumo2LoggerXmlGenRun> run;
    {
        std::lock_guard<std::recursive_mutex> guard(logger->lock());
        run = logger->run();
        run->beginCall(name);
        run->advanceCallNumber();
        if (disassembler)
            run->writeCallStartWithThread(name, disassembler);
        else
            run->writeCallStart(name);
        number = run->callNumber();
        run->writeTrailer(false, name);
    }
    auto result = forward();
    std::lock_guard<std::recursive_mutex> guard(logger->lock());
    const std::string element = run->beginReturn(number, name);
    if (logged(number))
        write(*run, result);
    run->writeTag(element, false, true);
    run->writeTrailer(true, "");
    return result;
}

// Calls without a result return this.
struct Nothing
{
};

template <class F> auto returning(F&& f)
{
    return [f]() mutable {
        f();
        return Nothing();
    };
}

void text(W& w, const std::string& name, const char* buffer, size_t size)
{
    if (!buffer)
        w.writeNull(name);
    else
        w.writeField(name, buffer, size);
}

} // namespace

// ---------------------------------------------------------------- callbacks

#define CB_LOGGED(index) [this](uint32_t n) { return logger_->callbackLogged(index, n); }

CAInterface* ZumoCallbackLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return recordCall(
        logger_, "Zumo.CAInterface.ObtainInterface", 0, CB_LOGGED(kCallbackObtainInterface),
        [&] { return wrapped_->ObtainInterface(ifName, minRev, actualRev); },
        [&](W& w, CAInterface*) {
            w.writeCString("ifName[in]", ifName ? ifName : "");
            w.writeUnsigned("minRev[in]", minRev);
            w.writeOptionalUnsigned("actualRev[out]", actualRev);
        });
}

uint32_t ZumoCallbackLogger::appliOpen(const char* file, const char* mode)
{
    return recordCall(
        logger_, "ZumoCallbackObj.appliOpen", 0, CB_LOGGED(kAppliOpen), [&] { return wrapped_->appliOpen(file, mode); },
        [&](W& w, uint32_t r) {
            w.writeCString("sFileName[in]", file);
            w.writeCString("mode[in]", mode);
            w.writeUnsigned("return", r);
        });
}

void ZumoCallbackLogger::appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer)
{
    recordCall(
        logger_, "ZumoCallbackObj.appliInput", 0, CB_LOGGED(kAppliInput),
        returning([&] { wrapped_->appliInput(stream, count, actual, buffer); }),
        [&](W& w, Nothing) {
            w.writeUnsigned("streamId[in]", stream);
            w.writeUnsigned("count[in]", count);
            w.writeOptionalUnsigned("actualCount[out]", actual);
            text(w, "buffer[out]", buffer, count);
        });
}

void ZumoCallbackLogger::appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* buffer)
{
    recordCall(
        logger_, "ZumoCallbackObj.appliOutput", 0, CB_LOGGED(kAppliOutput),
        returning([&] { wrapped_->appliOutput(stream, count, actual, buffer); }),
        [&](W& w, Nothing) {
            w.writeUnsigned("streamId[in]", stream);
            w.writeUnsigned("count[in]", count);
            w.writeOptionalUnsigned("actualCount[out]", actual);
            text(w, "buffer[out]", buffer, count);
        });
}

uint32_t ZumoCallbackLogger::appliClose(uint32_t stream)
{
    return recordCall(
        logger_, "ZumoCallbackObj.appliClose", 0, CB_LOGGED(kAppliClose), [&] { return wrapped_->appliClose(stream); },
        [&](W& w, uint32_t r) {
            w.writeUnsigned("streamID[in]", stream);
            w.writeUnsigned("return", r);
        });
}

void ZumoCallbackLogger::doString(const char* s)
{
    recordCall(logger_, "ZumoCallbackObj.doString", 0, CB_LOGGED(kDoString), returning([&] { wrapped_->doString(s); }),
               [&](W& w, Nothing) { w.writeCString("stringArg[in]", s); });
}

void ZumoCallbackLogger::modeChange(uint32_t mode, uint32_t bpt)
{
    recordCall(logger_, "ZumoCallbackObj.modeChange", 0, CB_LOGGED(kModeChange),
               returning([&] { wrapped_->modeChange(mode, bpt); }),
               [&](W& w, Nothing) {
                   w.writeExecModeValue("newMode[in]", mode);
                   w.writeUnsigned("bptNumber[in]", bpt);
               });
}

void ZumoCallbackLogger::reset(uint32_t level)
{
    recordCall(logger_, "ZumoCallbackObj.reset", 0, CB_LOGGED(kReset), returning([&] { wrapped_->reset(level); }),
               [&](W& w, Nothing) { w.writeUnsigned("resetLevel[in]", level); });
}

// These two are recorded whatever their switches say, with the return time alone.
void ZumoCallbackLogger::cycleTick()
{
    recordCall(logger_, "ZumoCallbackObj.cycleTick", 0, CB_LOGGED(-1), returning([&] { wrapped_->cycleTick(); }),
               [](W&, Nothing) {});
}

void ZumoCallbackLogger::killInterface()
{
    recordCall(logger_, "ZumoCallbackObj.killInterface", 0, CB_LOGGED(-1), returning([&] { wrapped_->killInterface(); }),
               [](W&, Nothing) {});
}

ZumoReturn_t ZumoCallbackLogger::bypass(uint32_t length, const char* command, uint32_t max, char* response)
{
    return recordCall(
        logger_, "ZumoCallbackObj.bypass", 0, CB_LOGGED(kBypass),
        [&] { return wrapped_->bypass(length, command, max, response); },
        [&](W& w, ZumoReturn_t r) {
            w.writeUnsigned("commandLength[in]", length);
            text(w, "command[in]", command, length);
            w.writeUnsigned("maxResponseLength[in]", max);
            text(w, "response[out]", response, max);
            w.writeUnsigned("return", r);
        });
}

ZumoReturn_t ZumoCallbackLogger::lookupSymbol(uint32_t length, const char* symbol, uint32_t max, char* response)
{
    return recordCall(
        logger_, "ZumoCallbackObj.lookupSymbol", 0, CB_LOGGED(kLookupSymbol),
        [&] { return wrapped_->lookupSymbol(length, symbol, max, response); },
        [&](W& w, ZumoReturn_t r) {
            w.writeUnsigned("symbolLength[in]", length);
            text(w, "symbol[in]", symbol, length);
            w.writeUnsigned("maxResponseLength[in]", max);
            text(w, "response[out]", response, max);
            w.writeUnsigned("return", r);
        });
}

void ZumoCallbackLogger::refresh(uint32_t reason)
{
    recordCall(logger_, "ZumoCallbackObj.refresh", 0, CB_LOGGED(kRefresh), returning([&] { wrapped_->refresh(reason); }),
               [&](W& w, Nothing) { w.writeUnsigned("refreshReason[in]", reason); });
}

#undef CB_LOGGED

// ---------------------------------------------------------------- disassembler

#define DA_LOGGED(index) [this](uint32_t n) { return logger_->disassemblerLogged(index, n); }
#define DA_ADDRESS reinterpret_cast<uintptr_t>(wrapped_)

CAInterface* ZumoDisassemblerLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return recordCall(
        logger_, "Zumo.CAInterface.ObtainInterface", DA_ADDRESS, DA_LOGGED(kDisassemblerObtainInterface),
        [&] { return wrapped_->ObtainInterface(ifName, minRev, actualRev); },
        [&](W& w, CAInterface*) {
            w.writeCString("ifName", ifName ? ifName : "");
            w.writeUnsigned("minRev", minRev);
            w.writeOptionalUnsigned("actualRev", actualRev);
        });
}

uint32_t ZumoDisassemblerLogger::GetType()
{
    return recordCall(logger_, "ZumoDisassembler.GetType", DA_ADDRESS, DA_LOGGED(kGetType),
                      [&] { return wrapped_->GetType(); }, [](W& w, uint32_t r) { w.writeDisassemblerType("return", r); });
}

uint32_t ZumoDisassemblerLogger::GetModeCount()
{
    return recordCall(logger_, "ZumoDisassembler.GetModeCount", DA_ADDRESS, DA_LOGGED(kGetModeCount),
                      [&] { return wrapped_->GetModeCount(); }, [](W& w, uint32_t r) { w.writeUnsigned("return", r); });
}

void ZumoDisassemblerLogger::GetModeNames(ZumoDisassemblerCB* callback)
{
    callerCallback_ = callback;
    recordCall(logger_, "ZumoDisassembler.GetModeNames", DA_ADDRESS, DA_LOGGED(kGetModeNames),
               returning([&] { wrapped_->GetModeNames(static_cast<ZumoDisassemblerCB*>(this)); }),
               [&](W& w, Nothing) { w.writePointer("callback[out]", reinterpret_cast<uintptr_t>(callback)); });
}

uint32_t ZumoDisassemblerLogger::GetCurrentMode()
{
    return recordCall(logger_, "ZumoDisassembler.GetCurrentMode", DA_ADDRESS, DA_LOGGED(kGetCurrentMode),
                      [&] { return wrapped_->GetCurrentMode(); }, [](W& w, uint32_t r) { w.writeUnsigned("return", r); });
}

uint32_t ZumoDisassemblerLogger::GetSourceReferenceForAddress(ZumoDisassemblerCB* callback, ZumoLocation_t address)
{
    callerCallback_ = callback;
    return recordCall(
        logger_, "ZumoDisassembler.GetSourceReferenceForAddress", DA_ADDRESS, DA_LOGGED(kGetSourceReference),
        [&] { return wrapped_->GetSourceReferenceForAddress(static_cast<ZumoDisassemblerCB*>(this), address); },
        [&](W& w, uint32_t r) {
            w.writePointer("callback[in]", reinterpret_cast<uintptr_t>(callback));
            w.writeAddress("address[out]", address);
            w.writeDisassemblerStatus("return", r);
        });
}

uint32_t ZumoDisassemblerLogger::GetAddressForSourceReference(const char* file, uint32_t line, ZumoLocation_t* address)
{
    return recordCall(
        logger_, "ZumoDisassembler.GetAddressForSourceReference", DA_ADDRESS, DA_LOGGED(kGetAddressForSource),
        [&] { return wrapped_->GetAddressForSourceReference(file, line, address); },
        [&](W& w, uint32_t r) {
            w.writeCString("sourceFile[in]", file);
            w.writeUnsigned("sourceLine[in]", line);
            if (address)
                w.writeAddress("address[out]", *address);
            else
                w.writeNull("address[out]");
            w.writeDisassemblerStatus("return", r);
        });
}

uint32_t ZumoDisassemblerLogger::GetDisassembly(ZumoDisassemblerCB* callback, ZumoLocation_t address,
                                                ZumoLocation_t* next, uint32_t mode, uint32_t desired)
{
    callerCallback_ = callback;
    auto forward = [&] {
        return wrapped_->GetDisassembly(static_cast<ZumoDisassemblerCB*>(this), address, next, mode, desired);
    };
    // The call that comes in numbers is gated before anything is written.
    bool logged;
    {
        std::lock_guard<std::recursive_mutex> guard(logger_->lock());
        logged = logger_->disassemblerLogged(kGetDisassembly, logger_->run()->callNumber() + 1);
    }
    if (!logged)
        return forward();
    return recordCall(logger_, "ZumoDisassembler.GetDisassembly", DA_ADDRESS, [](uint32_t) { return true; }, forward,
                      [&](W& w, uint32_t r) {
                          w.writePointer("callback[in]", reinterpret_cast<uintptr_t>(callback));
                          w.writeAddress("address[in]", address);
                          if (next)
                              w.writeAddress("nextAddr[out]", *next);
                          else
                              w.writeNull("nextAddr[out]");
                          w.writeUnsigned("mode[in]", mode);
                          w.writeUnsigned("desiredCount[in]", desired);
                          w.writeDisassemblerStatus("return", r);
                      });
}

uint32_t ZumoDisassemblerLogger::GetInstructionType(ZumoLocation_t address, uint32_t* type)
{
    return recordCall(
        logger_, "ZumoDisassembler.GetInstructionType", DA_ADDRESS, DA_LOGGED(kGetInstructionType),
        [&] { return wrapped_->GetInstructionType(address, type); },
        [&](W& w, uint32_t r) {
            w.writeAddress("address[in]", address);
            if (type)
                w.writeInstructionType("insn_type[out]", *type);
            else
                w.writeNull("insn_type[out]");
            w.writeDisassemblerStatus("return", r);
        });
}

void ZumoDisassemblerLogger::ReceiveModeName(uint32_t mode, const char* name)
{
    recordCall(logger_, "ZumoDisassemblerCB.ReceiveModeName", DA_ADDRESS, DA_LOGGED(kReceiveModeName),
               returning([&] {
                   if (callerCallback_)
                       callerCallback_->ReceiveModeName(mode, name);
               }),
               [&](W& w, Nothing) {
                   w.writeUnsigned("mode[in]", mode);
                   w.writeCString("modename[out]", name);
               });
}

void ZumoDisassemblerLogger::ReceiveSourceReference(ZumoLocation_t address, const char* file, uint32_t line)
{
    recordCall(logger_, "ZumoDisassemblerCB.ReceiveSourceReference", DA_ADDRESS, DA_LOGGED(kReceiveSourceReference),
               returning([&] {
                   if (callerCallback_)
                       callerCallback_->ReceiveSourceReference(address, file, line);
               }),
               [&](W& w, Nothing) {
                   w.writeAddress("addr[in]", address);
                   w.writeCString("sourceFile[out]", file);
                   w.writeUnsigned("sourceLine[in]", line);
               });
}

void ZumoDisassemblerLogger::ReceiveDisassembly(ZumoLocation_t address, const char* opcodes, const char* text)
{
    auto forward = returning([&] {
        if (callerCallback_)
            callerCallback_->ReceiveDisassembly(address, opcodes, text);
    });
    bool logged;
    {
        std::lock_guard<std::recursive_mutex> guard(logger_->lock());
        logged = logger_->disassemblerLogged(kReceiveDisassembly, logger_->run()->callNumber() + 1);
    }
    if (!logged) {
        forward();
        return;
    }
    recordCall(logger_, "ZumoDisassemblerCB.ReceiveDisassembly", DA_ADDRESS, [](uint32_t) { return true; }, forward,
               [&](W& w, Nothing) {
                   w.writeAddress("addr[in]", address);
                   w.writeCString("opcodes[out]", opcodes);
                   w.writeCString("disassembly[out]", text);
               });
}

#undef DA_LOGGED
#undef DA_ADDRESS

} // namespace Zumo2Logger

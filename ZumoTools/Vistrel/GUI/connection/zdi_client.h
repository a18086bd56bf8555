// The remote proxy of one target of a running simulation: every operation of the component
// debug interface, of its profiling interface and of its disassembler becomes one call over the
// target's connection, and the proxy serves the callbacks that the simulation sends back.
// Answers are read within their frame; a list longer than the caller asked for, or an answer
// cut short or carrying more than its layout, fails the operation with status 1.
#pragma once

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/call_sender.h"
#include "ZumoTools/Vistrel/GUI/connection/tcp_transport.h"
#include "debug/zumo/zumo_layer.h"
#include "debug/zumo/zumo_wire.h"

class ZDIClientEnh;

// Raised inside the callback service for input or output that no callback object can take;
// the service answers the request with nothing transferred.
class UnhandledDebuggerException : public std::exception
{
public:
    const char* what() const noexcept override { return "Unhandled Debugger in ZDIClientEnh::receiveCall"; }
};

// The disassembler of a remote target; its results are passed to the caller's callback object
// while the answer is read.
class ZDIClientDisassembler : public rezoza::ZumoDisassembler
{
public:
    explicit ZDIClientDisassembler(ZDIClientEnh* proxy) : proxy_(proxy) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    KT_ZUMO_DISASSEMBLER_CALLS(KT_ZUMO_OVERRIDE)

private:
    ZDIClientEnh* proxy_;
};

class ZDIClientEnh : public rezoza::ZumoLayer<ZDIClientEnh>,
                     public rezoza::ZumoProfilingLayer<ZDIClientEnh>,
                     public rezoza::IRequestServer
{
public:
    ZDIClientEnh();
    ~ZDIClientEnh() override;
    ZDIClientEnh(const ZDIClientEnh&) = delete;
    ZDIClientEnh& operator=(const ZDIClientEnh&) = delete;

    bool Initialize(uint32_t port, const char* host, const char* instanceName);

    // rezoza::Zumo and rezoza::ZumoProfiling: every call as its row of the wire calls says.
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

    // Own slots, after those of rezoza::Zumo; handles name objects on the simulation's side.
    virtual rezoza::ZumoReturn_t NotifyConsoleInput(uint32_t streamId);
    virtual rezoza::ZumoReturn_t Reserved54(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    virtual uint64_t SelectSimulation(uint32_t simulationId, rezoza::ZumoErrorCallback* errorCallback,
                                      rezoza::ZumoSimulationCallback* simulationCallback, const uint8_t* enable);
    virtual void ReleaseSimulation(uint64_t handle, bool flag);
    virtual void Reserved57();
    virtual void Reserved58();
    virtual rezoza::ZumoReturn_t GetTargetInfos(uint64_t handle, uint32_t startIndex, uint32_t desiredCount,
                                                rezoza::ZumoTargetInfo_t* targetInfos, uint32_t* actualCount);
    virtual rezoza::CAInterface* Reserved60();
    virtual rezoza::ZumoReturn_t GetParameterInfos(uint64_t handle, uint32_t startIndex, uint32_t desiredCount,
                                                   rezoza::ZumoParameterInfo_t* parameterInfos, uint32_t* actualCount);
    virtual uint64_t Instantiate(uint64_t handle, rezoza::ZumoParameterValue_t* parameterValues,
                                 rezoza::ZumoErrorCallback* errorCallback,
                                 rezoza::ZumoSimulationCallback* simulationCallback, const uint8_t* enable);

    // rezoza::IRequestServer: the callback service, on the connection's receiver thread.
    void HandleRequest(const uint8_t* packet, size_t size, const std::shared_ptr<rezoza::IChannel>& channel) override;
    void ConnectionClosed(const std::shared_ptr<rezoza::IChannel>& channel) override;

    // Announces protocol version 7.2 and switches the channel and the codec to it.
    void AnnounceVersion();
    rezoza::ZumoReturn_t XfaceAddRef(uint16_t* count);
    rezoza::ZumoReturn_t XfaceRelease(uint16_t* count);
    // Posts the shutdown (ending the simulation when flag is set); not connected afterwards.
    rezoza::ZumoReturn_t Shutdown(bool flag);
    rezoza::ZumoReturn_t GetCacheLineSize(uint32_t memorySpace, uint16_t* lineSize);
    uint32_t GetConnectionPort();
    std::string GetConnectionHost();
    bool isConnected();

    // The disassembler calls, for ZDIClientDisassembler.
    uint32_t disassemblerNumber(uint32_t callType, uint32_t fallback);
    void disassemblerModeNames(rezoza::ZumoDisassemblerCB* callback);
    uint32_t disassemblerSourceReference(rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address);
    uint32_t disassemblerAddressFor(const char* sourceFile, uint32_t sourceLine, rezoza::ZumoLocation_t* address);
    uint32_t disassemblerDisassembly(rezoza::ZumoDisassemblerCB* callback, rezoza::ZumoLocation_t address,
                                     rezoza::ZumoLocation_t* nextAddr, uint32_t mode, uint32_t desiredCount);
    uint32_t disassemblerInstructionType(rezoza::ZumoLocation_t address, uint32_t* insnType);

private:
    friend class rezoza::ZumoLayer<ZDIClientEnh>;
    friend class rezoza::ZumoProfilingLayer<ZDIClientEnh>;
    friend struct ZDIWireCalls;
    // Every call of the two interfaces: made as its row of the wire calls (ZDIWireCalls) says.
    template <class Call, class Forward, class Arguments>
    auto pass(Call call, Forward&&, const Arguments& arguments);

    struct Answer
    {
        rezoza::ZumoAnswer bytes;
        size_t results = 0;
    };

    std::shared_ptr<rezoza::IChannel> channel();
    void forgetChannel();
    rezoza::WireOut request(uint32_t callType, size_t variable = 0);
    // Sends the call and takes its answer; false without one (time-out, error state, no channel,
    // an answer of another kind or type).
    bool BlockingSendReceive(rezoza::WireOut& request, uint32_t callType, Answer& answer);
    // Runs one call: read(WireIn&) reads the results and returns the status. The answer must end
    // where its layout ends unless trailing is allowed.
    template <class Read>
    rezoza::ZumoReturn_t transact(uint32_t callType, rezoza::WireOut& req, Read&& read, bool trailing = false,
                                  bool* decoded = nullptr);
    template <class Read>
    bool transactWithoutStatus(uint32_t callType, rezoza::WireOut& req, Read&& read);
    // One call answered with a status. Nothing is sent without a channel ("target not responding")
    // or when valid is false ("illegal argument"). encode(req) writes the arguments after the
    // call's number; decode(in) reads the results, and the status after them unless it returns
    // one itself; commit() passes what decode kept to the caller's places once the whole answer
    // was read.
    template <class Encode, class Decode, class Commit>
    rezoza::ZumoReturn_t exchange(uint32_t callType, bool valid, size_t bytes, Encode&& encode, Decode&& decode,
                                  Commit&& commit);
    template <class Encode, class Decode>
    rezoza::ZumoReturn_t exchange(uint32_t callType, bool valid, size_t bytes, Encode&& encode, Decode&& decode);
    // A call of words that answers its status alone.
    rezoza::ZumoReturn_t statusOnly(uint32_t callType, std::initializer_list<uint32_t> arguments);
    // Where a list's answer holds its status: after the entries, first, or between count and entries.
    enum class Status { After, First, Between };
    // A list: the request's arguments (head) end with the desired count; the answer holds the
    // count, at most the desired, and the entries.
    template <class Head, class T>
    rezoza::ZumoReturn_t listCall(uint32_t callType, Status where, Head&& head, uint32_t desired, uint32_t* actual,
                                  T* out);
    // A call whose answer is a word for *result (when given) before the status.
    template <class Encode>
    rezoza::ZumoReturn_t resultCall(uint32_t callType, bool valid, size_t bytes, Encode&& encode, uint32_t* result);
    // A profiling call whose entries' room comes in *count, which then gets how many came, after
    // the total when asked for.
    template <class Encode, class T>
    rezoza::ZumoReturn_t roomCall(uint32_t callType, bool valid, size_t bytes, Encode&& encode, uint32_t* count,
                                  T* entries, uint32_t* total = nullptr);
    // The arguments before the desired count of a list of a simulation or a factory.
    auto handleAndStart(uint64_t handle, uint32_t start);
    // A disassembler call: its answer has no call status; the disassembler's status ends it from
    // protocol version 7 on (before, success is implied). then() runs once the whole answer was
    // read; otherwise the answer is ZUMO_DISASSEMBLER_STATUS_ERROR.
    template <class Encode, class Decode, class Then>
    uint32_t disassemblerCall(uint32_t callType, size_t bytes, Encode&& encode, Decode&& decode, Then&& then);
    uint64_t handleFor(rezoza::CAInterface* object, bool error);

    // Callback service.
    void serve(const uint8_t* packet, size_t size, const std::shared_ptr<rezoza::IChannel>& channel);
    void serveObjectCallback(const rezoza::ZumoPacketHeader& h, rezoza::WireIn& in);
    void answerCallback(const rezoza::ZumoPacketHeader& header, rezoza::WireOut& results,
                        const std::shared_ptr<rezoza::IChannel>& channel);
    void consoleInput(uint32_t count, rezoza::WireOut& results);
    void inputThread();
    void killCallbackObject();

    std::unique_ptr<ZumoWire> codec_;
    std::unique_ptr<rezoza::ConnClient> client_;
    std::unique_ptr<rezoza::ZumoCallSender> sender_;
    std::unique_ptr<rezoza::ZumoCallReceiver> receiver_;
    std::unique_ptr<rezoza::ZumoConnectionCB> handler_;
    std::mutex channelLock_;
    std::shared_ptr<rezoza::IChannel> channel_;
    std::atomic<rezoza::ZumoCallbackObj*> callback_{nullptr};
    // Held while the object taken from callback_ is told that the connection ended, and by a
    // withdrawal: the caller may delete the object as soon as the withdrawal returns.
    std::mutex callbackTold_;
    std::atomic<bool> forwarding_{false};
    bool debug_ = false;
    std::atomic<int> errorState_{0};
    std::unique_ptr<ZDIClientDisassembler> disassembler_;
    std::mutex cacheLock_;
    std::map<uint32_t, uint16_t> cacheLineSizes_;

    // Handles issued for the broker's error and simulation callbacks.
    std::mutex handleLock_;
    uint64_t nextHandle_ = 1;
    std::map<uint64_t, rezoza::ZumoErrorCallback*> errorCallbacks_;
    std::map<uint64_t, rezoza::ZumoSimulationCallback*> simulationCallbacks_;

    // Console input, between the receiver thread and the client input thread.
    std::mutex inputLock_;
    std::thread inputThread_;
    std::unique_ptr<rezoza::CountingSemaphore> inputWake_;
    std::unique_ptr<std::vector<char>> pendingInput_;
    uint32_t requestedInput_ = 0;
    uint32_t deliveredInput_ = 0;
    bool inputReady_ = false;
    bool stopInput_ = false;

    // Callback buffers; each callback request is cut to their sizes.
    std::vector<char> inputBuffer_, outputBuffer_, stringBuffer_, commandBuffer_, responseBuffer_, symbolBuffer_,
        symbolResponseBuffer_;
};

extern template class rezoza::ZumoLayer<ZDIClientEnh>;
extern template class rezoza::ZumoProfilingLayer<ZDIClientEnh>;

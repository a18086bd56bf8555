// Semihosting of an instance that executes target software: console input requested from and fed
// in by debug clients per file descriptor, console output published as events, and every
// semihosting call reported, with an optional extension through which a client implements a call
// in place of the component.
//
// Event sources: VANTOR_SEMIHOSTING_INPUT_REQUEST, VANTOR_SEMIHOSTING_INPUT_UNBLOCKED,
// VANTOR_SEMIHOSTING_OUTPUT (option "useByteArray"), VANTOR_SEMIHOSTING_CALL, and
// VANTOR_SEMIHOSTING_CALL_EXTENSION once the extension is enabled (synchronous streams only).
// Functions (all take "instId", NumberU64, first):
//   semihosting_provideInputData (fDes: NumberU64, data: bytes, size: NumberU64?) -> Null;
//                                 empty data marks the end of input for one blocking read
//   semihosting_return (retval: NumberU64) -> Null  } only from within a CALL_EXTENSION callback,
//   semihosting_notImplemented ()          -> Null  } else E_invalid_context
// A call or a blocking read waits for its clients without spinning, and ends when they are gone:
// an extension event that does not reach its client counts as not implemented.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "debug/vantor/vantor_event_stream.h"
#include "debug/vantor/vantor_logger.h"
#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

class VantorInstance;

class VantorInstanceSemihosting {
public:
    enum SemihostingEventKind : uint32_t {
        InputRequest = 0,
        InputUnblocked = 1,
        Output = 2,
        Call = 3,
        CallExtension = 4,
    };
    enum SemihostingCallState : uint32_t {
        NoExtension = 0,
        Idle = 1,
        WaitingForClient = 2,
        Returned = 3,
        NotImplemented = 4,
    };
    // Bits of the read flags; other bits are ignored.
    enum ReadFlags : uint64_t {
        ReadRaw = 1,           // take input as it comes; otherwise line by line
        ReadNonBlocking = 2,   // ask the clients but do not wait
        ReadBufferedOnly = 4,  // take what is buffered, ask nobody, never wait
    };

    struct PendingInput {
        std::deque<uint8_t> bytes;
        bool endOfInput = false;
    };
    struct SemihostingCallResult {
        bool handled = false;
        uint64_t value = 0;
    };

    class SemihostingEventStream : public EventStream {
    public:
        SemihostingEventStream(VantorInstanceSemihosting* owner, SemihostingEventKind kind)
            : owner_(owner), kind_(kind) {}
        ~SemihostingEventStream() override;
        VantorErrorCode enable() override;
        VantorErrorCode disable() override;
        VantorErrorCode setOptions(const VantorValueMap& options, std::string& errorText) override;
        SemihostingEventKind kind() const { return kind_; }
        // The service goes before the event service that owns its streams.
        void detach() {
            std::lock_guard<std::mutex> lock(stateMutex_);
            owner_ = nullptr;
            enabled_ = false;
        }

    private:
        std::atomic<VantorInstanceSemihosting*> owner_;
        SemihostingEventKind kind_;
    };

    explicit VantorInstanceSemihosting(VantorInstance* instance = nullptr, VantorInstanceEvent* eventService = nullptr);
    VantorInstanceSemihosting(const VantorInstanceSemihosting&) = delete;
    VantorInstanceSemihosting& operator=(const VantorInstanceSemihosting&) = delete;
    ~VantorInstanceSemihosting();

    void attachToInstance(VantorInstance* instance);
    void attachToEventService(VantorInstanceEvent* eventService);
    // Once: declares VANTOR_SEMIHOSTING_CALL_EXTENSION and registers the two answering functions.
    void enableCallExtension();
    // The stream factory of the service's event sources.
    VantorErrorCode createEventStream(const EventSourceInfo& source, EventStream*& out);

    // ---- target side ----
    // Up to maxSize bytes (0: no limit) of input for fDes; see ReadFlags.
    std::vector<uint8_t> readInput(uint64_t fDes, uint64_t maxSize, uint64_t flags);
    // Makes a blocking readInput that waits return; one issued before it waits is dropped.
    void unblockInput();
    // False when no client listens, so that the caller writes the output itself.
    bool writeOutput(uint64_t fDes, const uint8_t* data, uint64_t size);
    // Reports the call and offers it to the extension clients in turn. VantorInternalError
    // "Cannot perform a semihosting call while another semihosting call is in progress." for a
    // nested call.
    SemihostingCallResult performSemihostingCall(uint64_t operation, uint64_t parameter);

    SemihostingCallState callState() const { return callState_.load(); }
    VantorLogger& logger() { return logger_; }

private:
    friend class SemihostingEventStream;

    void declareSource(SemihostingEventKind kind);
    void emitCallEvent(uint64_t operation, uint64_t parameter);
    void handleProvideInputData(VantorReceivedRequest& request);
    void handleReturn(VantorReceivedRequest& request);
    void handleNotImplemented(VantorReceivedRequest& request);
    void answerCall(VantorReceivedRequest& request, bool returned);
    // Serves the thread's queued messages, then waits on cond (lock held) for at most one poll
    // interval. False once every client in clients has gone (checked every few intervals).
    bool waitForClients(std::unique_lock<std::mutex>& lock, std::condition_variable& cond,
                        const std::vector<uint64_t>& clients, std::chrono::steady_clock::time_point& nextCheck);
    bool anyClientPresent(const std::vector<uint64_t>& clients);

    VantorInstance* instance_ = nullptr;
    VantorInstanceEvent* eventService_ = nullptr;
    std::map<uint64_t, SemihostingEventKind> kindBySource_;
    // One set per SemihostingEventKind: the enabled streams of that source.
    VantorEventEmitterBase streams_[5];
    std::map<uint64_t, PendingInput> pendingInput_;
    std::mutex inputLock_;
    std::mutex callLock_;
    // Signalled when input arrives, a read is unblocked, or a client answers a call.
    std::condition_variable inputCond_;
    std::condition_variable callCond_;
    uint64_t returnValue_ = 0;
    VantorLogger logger_;
    std::atomic<uint8_t> unblockRequested_{0};
    std::atomic<SemihostingCallState> callState_{NoExtension};
    // Every stream made for this service and not yet destroyed, to be cut loose when it goes.
    std::mutex createdLock_;
    std::set<SemihostingEventStream*> created_;
    // Set while an Idle call reports itself with callLock released (see performSemihostingCall).
    bool callStarting_ = false;
};

}  // namespace r0main
}  // namespace vantor

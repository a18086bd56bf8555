// A request (or notification) received by an instance, the typed reading of its arguments, and
// the one response it gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorInstance;

struct BreakpointAction {
    std::string action;
    uint64_t esId = 0;
};
struct EventCounterMode {
    bool overflowReload = false;
    bool overflowDisableTrace = false;
    bool overflowStopSim = false;
    bool overflowTrace = false;
    bool nonOverflowTrace = false;
};
void fromU64Json(VantorU64JsonReader& r, BreakpointAction& out);
// "action", then "esId" only when not 0.
void toU64Json(VantorU64JsonWriter& w, const BreakpointAction& a);
void fromU64Json(VantorU64JsonReader& r, EventCounterMode& out);
void toU64Json(VantorU64JsonWriter& w, const EventCounterMode& mode);

class VantorReceivedRequest {
public:
    // sender gets the finished response; null drops it (as an instance without transport does).
    explicit VantorReceivedRequest(VantorInstance* sender = nullptr);
    VantorReceivedRequest(const VantorReceivedRequest&) = delete;
    VantorReceivedRequest& operator=(const VantorReceivedRequest&) = delete;
    ~VantorReceivedRequest();

    // Reads method, id and params of the message of count words (the words must outlive this
    // object). A malformed message raises E_malformatted_request.
    void parse(const uint64_t* message, std::size_t count);

    const std::string& getMethodName() const { return method_; }
    bool isNotification() const { return notification_; }
    // 0 for a notification.
    uint64_t getRequestId() const { return requestId_; }
    uint64_t getCallerInstanceId() const { return requestId_ >> 32; }
    uint64_t getTargetInstanceId() const { return targetId_; }
    const uint64_t* getMessage() const { return message_; }
    std::size_t getMessageSize() const { return messageSize_; }
    VantorU64JsonObjectReader& params() { return *params_; }
    VantorInstance* getSender() const { return sender_; }

    // A required argument (any type readTypedValue reads, records included): absent raises
    // VantorErrorUnknownMember with E_missing_mandatory_argument "Missing mandatory argument.",
    // a value of another kind VantorErrorTypeMismatch with E_argument_type_mismatch, both naming
    // the member. Other faults (broken params) pass unchanged.
    template <class T>
    void getArg(const VantorU64JsonKey& key, T& out) {
        translateArgErrors([&] { params_->readMember(key, out); });
    }
    // An optional argument: false and the destination unchanged when absent.
    template <class T>
    bool getOptionalArg(const VantorU64JsonKey& key, T& out) {
        bool present = false;
        translateArgErrors([&] { present = params_->readOptionalMember(key, out); });
        return present;
    }
    // A byte array, a raw word array or an array of numbers (eight bytes each).
    void getArgBytes(const VantorU64JsonKey& key, std::vector<uint8_t>& out);

    // Runs f, giving the reader's member errors the argument error codes.
    template <class F>
    static void translateArgErrors(F&& f) {
        try {
            f();
        } catch (VantorErrorUnknownMember& e) {
            e.setErrorCode(E_missing_mandatory_argument);
            e.setMessage("Missing mandatory argument.");
            throw;
        } catch (VantorErrorTypeMismatch& e) {
            e.setErrorCode(E_argument_type_mismatch);
            throw;
        }
    }

    // Opens the success response and returns the writer for the result value.
    VantorU64JsonWriter& beginResponse();
    // Closes the response opened by beginResponse and returns its words.
    const uint64_t* finishResponse();
    // A success response with a null result.
    const uint64_t* finishVoidResponse();
    // Replaces the response by an error response. Data text that is not JSON is sent as a
    // string, so building the error never fails on it.
    const uint64_t* setErrorResponse(int32_t code, const std::string& message,
                                     const std::string& dataText = std::string());
    const VantorU64JsonWriter& response() const { return response_; }

    // Hands the finished response to the sender once; a notification sends nothing.
    void sendResponse();
    void respondVoid() {
        finishVoidResponse();
        sendResponse();
    }
    void respondError(int32_t code, const std::string& message, const std::string& dataText = std::string()) {
        setErrorResponse(code, message, dataText);
        sendResponse();
    }
    // Whether a response was sent (or, for a notification, would have been).
    bool answered() const { return answered_; }
    // Marks the request as answered elsewhere (passed on, or answered later).
    void setAnswered() { answered_ = true; }

private:
    VantorInstance* sender_;
    const uint64_t* message_ = nullptr;
    std::size_t messageSize_ = 0;
    std::string method_;
    uint64_t requestId_ = 0;
    uint64_t targetId_ = 0;
    bool notification_ = true;
    std::unique_ptr<VantorU64JsonReader> reader_;
    std::unique_ptr<VantorU64JsonRequestReader> request_;
    VantorU64JsonObjectReader* params_ = nullptr;
    VantorU64JsonWriter response_;
    VantorU64JsonWriter::MessageScope scope_;
    bool answered_ = false;
};

}  // namespace r0main
}  // namespace vantor

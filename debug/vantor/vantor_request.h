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

    // Required arguments: absent raises E_missing_mandatory_argument "Missing mandatory
    // argument.", a value of another type E_argument_type_mismatch.
    void getArg(const VantorU64JsonKey& key, uint64_t& out);
    void getArg(const VantorU64JsonKey& key, bool& out);
    void getArg(const VantorU64JsonKey& key, std::string& out);
    void getArg(const VantorU64JsonKey& key, std::vector<uint64_t>& out);
    void getArg(const VantorU64JsonKey& key, std::vector<std::string>& out);
    void getArg(const VantorU64JsonKey& key, VantorValue& out);
    void getArg(const VantorU64JsonKey& key, VantorValueMap& out);
    void getArg(const VantorU64JsonKey& key, BreakpointAction& out);
    // A byte array, a raw word array or an array of numbers (eight bytes each).
    void getArgBytes(const VantorU64JsonKey& key, std::vector<uint8_t>& out);
    // Optional arguments: false and the target unchanged when absent.
    bool getOptionalArg(const VantorU64JsonKey& key, uint64_t& out);
    bool getOptionalArg(const VantorU64JsonKey& key, bool& out);
    bool getOptionalArg(const VantorU64JsonKey& key, std::string& out);
    bool getOptionalArg(const VantorU64JsonKey& key, std::vector<uint64_t>& out);
    bool getOptionalArg(const VantorU64JsonKey& key, std::vector<std::string>& out);
    bool getOptionalArg(const VantorU64JsonKey& key, VantorValueMap& out);
    bool getOptionalArg(const VantorU64JsonKey& key, VantorValue& out);
    bool getOptionalArg(const VantorU64JsonKey& key, EventCounterMode& out);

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

#include "debug/vantor/vantor_request.h"

#include "debug/vantor/json_text_reader.h"
#include "debug/vantor/vantor_instance.h"

namespace vantor {
namespace r0main {

using namespace u64json;

VantorReceivedRequest::VantorReceivedRequest(VantorInstance* sender) : sender_(sender) {}

VantorReceivedRequest::~VantorReceivedRequest() {
    // The request reader points into reader_; it must go first.
    request_.reset();
    reader_.reset();
}

void VantorReceivedRequest::parse(const uint64_t* message, std::size_t count) {
    request_.reset();
    params_ = nullptr;
    message_ = message;
    messageSize_ = count;
    reader_.reset(new VantorU64JsonReader(message, count));
    try {
        request_.reset(new VantorU64JsonRequestReader(reader_->openRequest()));
    } catch (const VantorErrorException&) {
        request_.reset();
        throw VantorErrorExceptionCString(E_malformatted_request,
                                          "Received malformatted request. Expecting optional id (NumberU64), "
                                          "mandatory method (String), optional params (Object).");
    }
    method_ = request_->getMethodName();
    notification_ = request_->isNotification();
    requestId_ = request_->getIdOrZero();
    targetId_ = request_->getTargetInstanceId();
    params_ = &request_->params();
}

void VantorReceivedRequest::getArgBytes(const VantorU64JsonKey& key, std::vector<uint8_t>& out) {
    translateArgErrors([&] {
        if (!params_->findMember(key)) throw VantorErrorUnknownMember(key);
        VantorU64JsonReader& r = params_->reader();
        int type = r.peekType();
        if (type == VantorValue::U64Array || type == VantorValue::Array) {
            std::vector<uint64_t> words;
            r.readU64Array(words);
            std::vector<uint8_t> bytes(words.size() * 8);
            for (std::size_t i = 0; i < words.size(); ++i)
                for (unsigned b = 0; b < 8; ++b) bytes[i * 8 + b] = uint8_t(words[i] >> (8 * b));
            out.swap(bytes);
        } else if (type == VantorValue::ByteArray || type == VantorValue::Object) {
            try {
                r.readByteArray(out);
            } catch (VantorErrorTypeMismatch& e) {
                e.addMemberContext(key);
                throw;
            }
        } else {
            throw VantorErrorTypeMismatch(std::string("Expected ByteArray but got ") + VantorValue::typeName(type),
                                          key.name());
        }
    });
}

VantorU64JsonWriter& VantorReceivedRequest::beginResponse() {
    response_.clear();
    scope_ = VantorU64JsonWriter::MessageScope(response_, getCallerInstanceId());
    scope_.setRequestId(requestId_);
    return scope_.beginResult();
}

const uint64_t* VantorReceivedRequest::finishResponse() {
    if (!scope_.attached()) beginResponse();
    scope_.close();
    return response_.data();
}

const uint64_t* VantorReceivedRequest::finishVoidResponse() {
    response_.clear();
    scope_ = VantorU64JsonWriter::MessageScope(response_, getCallerInstanceId());
    scope_.setRequestId(requestId_);
    scope_.close();
    return response_.data();
}

const uint64_t* VantorReceivedRequest::setErrorResponse(int32_t code, const std::string& message,
                                                        const std::string& dataText) {
    response_.clear();
    scope_ = VantorU64JsonWriter::MessageScope(response_, getCallerInstanceId());
    scope_.setRequestId(requestId_);
    scope_.setError(code, message);
    if (!dataText.empty()) appendJsonTextOrString(response_, dataText);
    scope_.close();
    return response_.data();
}

void VantorReceivedRequest::sendResponse() {
    if (answered_) return;
    answered_ = true;
    if (notification_ || !sender_) return;
    if (!scope_.attached()) finishVoidResponse();
    scope_.close();
    sender_->sendMessage(response_.data());
}

}  // namespace r0main
}  // namespace vantor

// ---- argument records ----

namespace vantor {
namespace r0main {

void fromU64Json(VantorU64JsonReader& r, BreakpointAction& out) {
    BreakpointAction a;
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("action"), a.action);
    bool present = false;
    o.readOptionalMember(VantorU64JsonKey("esId"), a.esId, &present, uint64_t(0));
    o.close();
    out = std::move(a);
}

void toU64Json(VantorU64JsonWriter& w, const BreakpointAction& a) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("action").putString(a.action);
    if (a.esId != 0) o.addMember("esId").putU64(a.esId);
}

void fromU64Json(VantorU64JsonReader& r, EventCounterMode& out) {
    EventCounterMode m;
    VantorU64JsonObjectReader o = r.openObject();
    bool present = false;
    o.readOptionalMember(VantorU64JsonKey("overflowReload"), m.overflowReload, &present, false);
    o.readOptionalMember(VantorU64JsonKey("overflowDisableTrace"), m.overflowDisableTrace, &present, false);
    o.readOptionalMember(VantorU64JsonKey("overflowStopSim"), m.overflowStopSim, &present, false);
    o.readOptionalMember(VantorU64JsonKey("overflowTrace"), m.overflowTrace, &present, false);
    o.readOptionalMember(VantorU64JsonKey("nonOverflowTrace"), m.nonOverflowTrace, &present, false);
    o.close();
    out = m;
}

void toU64Json(VantorU64JsonWriter& w, const EventCounterMode& m) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("overflowReload").putBool(m.overflowReload);
    o.addMember("overflowDisableTrace").putBool(m.overflowDisableTrace);
    o.addMember("overflowStopSim").putBool(m.overflowStopSim);
    o.addMember("overflowTrace").putBool(m.overflowTrace);
    o.addMember("nonOverflowTrace").putBool(m.nonOverflowTrace);
}

}  // namespace r0main
}  // namespace vantor

#include "debug/vantor/vantor_error.h"

#include <cstdio>

#include "debug/vantor/u64json.h"
#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_text.h"

namespace vantor {
namespace r0main {

namespace {
struct CodeName {
    int32_t code;
    const char* name;
};

#define VANTOR_CODE(n) {n, #n}
const CodeName kCodeNames[] = {
    VANTOR_CODE(E_ok),
    VANTOR_CODE(E_no_response_yet),
    VANTOR_CODE(E_unknown_instance_id),
    VANTOR_CODE(E_unknown_resource_id),
    VANTOR_CODE(E_data_size_error),
    VANTOR_CODE(E_unknown_memory_space_id),
    VANTOR_CODE(E_unknown_event_source),
    VANTOR_CODE(E_unknown_event_field),
    VANTOR_CODE(E_unknown_event_stream_id),
    VANTOR_CODE(E_unknown_disassembly_mode),
    VANTOR_CODE(E_unknown_callback_instance_id),
    VANTOR_CODE(E_syncEc_mode_not_supported),
    VANTOR_CODE(E_counter_mode_not_supported),
    VANTOR_CODE(E_unknown_file_descriptor),
    VANTOR_CODE(E_invalid_context),
    VANTOR_CODE(E_unknown_sync_level),
    VANTOR_CODE(E_invalid_instName),
    VANTOR_CODE(E_instance_already_registered),
    VANTOR_CODE(E_function_not_supported_by_instance),
    VANTOR_CODE(E_unsupported_argument_name),
    VANTOR_CODE(E_unsupported_argument_value),
    VANTOR_CODE(E_address_out_of_range),
    VANTOR_CODE(E_unknown_resource_group),
    VANTOR_CODE(E_unknown_event_source_id),
    VANTOR_CODE(E_io_error),
    VANTOR_CODE(E_unknown_image_format),
    VANTOR_CODE(E_image_format_error),
    VANTOR_CODE(E_error_opening_file),
    VANTOR_CODE(E_missing_mandatory_argument),
    VANTOR_CODE(E_not_supported_for_event_source),
    VANTOR_CODE(E_not_a_counter),
    VANTOR_CODE(E_unaligned_access),
    VANTOR_CODE(E_unsupported_attribute_name),
    VANTOR_CODE(E_unsupported_attribute_value),
    VANTOR_CODE(E_unsupported_attribute_combination),
    VANTOR_CODE(E_unsupported_breakpoint_type),
    VANTOR_CODE(E_unsupported_argument_combination),
    VANTOR_CODE(E_invalid_rwMode),
    VANTOR_CODE(E_unknown_breakpoint_id),
    VANTOR_CODE(E_unsupported_translation),
    VANTOR_CODE(E_unit_not_supported),
    VANTOR_CODE(E_unknown_function_name),
    VANTOR_CODE(E_writing_init_time_parameter),
    VANTOR_CODE(E_not_connected),
    VANTOR_CODE(E_index_out_of_range),
    VANTOR_CODE(E_unknown_table_id),
    VANTOR_CODE(E_argument_type_mismatch),
    VANTOR_CODE(E_not_supported_while_instance_is_blocked),
    VANTOR_CODE(E_unsupported_mode),
    VANTOR_CODE(E_unknown_instance_name),
    VANTOR_CODE(E_connection_refused),
    VANTOR_CODE(E_timeout),
    VANTOR_CODE(E_unknown_hostname),
    VANTOR_CODE(E_socket_error),
    VANTOR_CODE(E_thread_error),
    VANTOR_CODE(E_not_compatible),
    VANTOR_CODE(E_already_connected),
    VANTOR_CODE(E_error_reading_write_only_resource),
    VANTOR_CODE(E_error_writing_read_only_resource),
    VANTOR_CODE(E_error_reading_resource),
    VANTOR_CODE(E_error_writing_resource),
    VANTOR_CODE(E_not_implemented),
    VANTOR_CODE(E_operation_interrupted),
    VANTOR_CODE(E_error_setting_breakpoint),
    VANTOR_CODE(E_error_deleting_breakpoint),
    VANTOR_CODE(E_error_creating_event_stream),
    VANTOR_CODE(E_error_enabling_event_stream),
    VANTOR_CODE(E_error_disabling_event_stream),
    VANTOR_CODE(E_error_memory_abort),
    VANTOR_CODE(E_approximation),
    VANTOR_CODE(E_value_not_available),
    VANTOR_CODE(E_current_thread_does_not_have_a_message_queue),
    VANTOR_CODE(E_server_already_running),
    VANTOR_CODE(E_server_not_running),
    VANTOR_CODE(E_error_loading_dso),
    VANTOR_CODE(E_invalid_plugin),
    VANTOR_CODE(E_plugin_already_loaded),
    VANTOR_CODE(E_error_writing_read_only_cell),
    VANTOR_CODE(E_invalid_breakpoint_condition),
    VANTOR_CODE(E_full_reset_not_supported),
    VANTOR_CODE(E_simulation_running),
    VANTOR_CODE(E_function_already_registered),
    VANTOR_CODE(E_event_source_already_registered),
    VANTOR_CODE(E_unsupported_option_name),
    VANTOR_CODE(E_unsupported_option_value),
    VANTOR_CODE(E_unsupported_option_combination),
    VANTOR_CODE(E_stepping_blocked),
    VANTOR_CODE(E_unknown_resource_name),
    VANTOR_CODE(E_unknown_event_buffer_id),
    VANTOR_CODE(E_syntax_error),
    VANTOR_CODE(E_fork_error),
    VANTOR_CODE(E_batch_call_result_error),
    VANTOR_CODE(E_inner_call_failed),
    VANTOR_CODE(E_unexpected_server_pid),
    VANTOR_CODE(E_help_message),
    VANTOR_CODE(E_error_message),
    VANTOR_CODE(E_internal_error),
    VANTOR_CODE(E_type_mismatch),
    VANTOR_CODE(E_unknown_member),
    VANTOR_CODE(E_json_parse_error),
    VANTOR_CODE(E_invalid_numeric_value),
    VANTOR_CODE(E_internal),
    VANTOR_CODE(E_internal_max),
    VANTOR_CODE(E_u64json_encoding_error),
    VANTOR_CODE(E_malformatted_request),
    VANTOR_CODE(E_malformatted_response),
};
#undef VANTOR_CODE

const char* findName(int32_t code) {
    for (const CodeName& c : kCodeNames)
        if (c.code == code) return c.name;
    return nullptr;
}
}  // namespace

const char* errorCodeName(int32_t code) {
    const char* n = findName(code);
    return n ? n : "(unknown error code)";
}

std::string errorCodeToString(int32_t code) {
    if (const char* n = findName(code)) return n;
    char buf[128];
    if (code < 0)
        std::snprintf(buf, sizeof buf, "(unknown error code -0x%04llx)", -static_cast<long long>(code));
    else
        std::snprintf(buf, sizeof buf, "(unknown error code 0x%04llx)", static_cast<unsigned long long>(code));
    return buf;
}

std::string memberContext(const std::string& name) { return "{name:" + toJsonStringLiteral(name, true) + "}"; }

VantorErrorException::VantorErrorException(VantorErrorCode code) : code_(code) {}
VantorErrorException::VantorErrorException(const VantorErrorException& other) : std::exception(other), code_(other.code_) {}
VantorErrorException& VantorErrorException::operator=(const VantorErrorException& other) {
    code_ = other.code_;
    description_.reset();
    return *this;
}
VantorErrorException::~VantorErrorException() = default;

const char* VantorErrorException::what() const noexcept {
    if (description_) return description_->c_str();
    try {
        std::string d = getExceptionName();
        d += "(errorCode=";
        d += errorCodeToString(code_);
        std::string part = getMessage();
        if (!part.empty()) d += ", message=" + part;
        part = getData();
        if (!part.empty()) d += ", data=" + part;
        part = getCall();
        if (!part.empty()) d += ", call=" + part;
        d += ")";
        description_.reset(new std::string(std::move(d)));
        return description_->c_str();
    } catch (...) {
        // Out of memory while describing: the class name is all that can be told.
        return getExceptionName();
    }
}

std::string VantorErrorException::getMessage() const { return std::string(); }
void VantorErrorException::setMessage(const std::string&) {}
std::string VantorErrorException::getData() const { return std::string(); }
std::string VantorErrorException::getCall() const { return std::string(); }
const char* VantorErrorException::getExceptionName() const { return "VantorErrorException"; }

std::string VantorErrorException::toString() const {
    std::string s = errorCodeToString(code_);
    std::string part = getMessage();
    if (!part.empty()) s += ": " + part;
    part = getData();
    if (!part.empty()) s += " (data=" + part + ")";
    part = getCall();
    if (!part.empty()) s += " (call=" + part + ")";
    return s;
}

VantorErrorExceptionCString::VantorErrorExceptionCString(VantorErrorCode code, const char* message)
    : VantorErrorException(code), message_(message) {}
std::string VantorErrorExceptionCString::getMessage() const { return message_ ? message_ : ""; }
const char* VantorErrorExceptionCString::getExceptionName() const { return "VantorErrorExceptionCString"; }

VantorErrorExceptionString::VantorErrorExceptionString(VantorErrorCode code, const std::string& message,
                                                       const std::string& data)
    : VantorErrorException(code), message_(message), data_(data) {}
std::string VantorErrorExceptionString::getMessage() const { return message_; }
void VantorErrorExceptionString::setMessage(const std::string& message) {
    message_ = message;
    description_.reset();
}
std::string VantorErrorExceptionString::getData() const { return data_; }
const char* VantorErrorExceptionString::getExceptionName() const { return "VantorErrorExceptionString"; }
void VantorErrorExceptionString::addMemberContext(const std::string& memberName) {
    memberPath_ = memberPath_.empty() ? memberName : memberName + "." + memberPath_;
    data_ = memberContext(memberPath_);
    description_.reset();
}
void VantorErrorExceptionString::addMemberContext(const VantorU64JsonKey& key) { addMemberContext(key.name()); }

VantorErrorExceptionRequest::VantorErrorExceptionRequest(VantorErrorCode code, const std::string& message,
                                                         const std::string& data, std::vector<uint64_t> request,
                                                         const std::string& callerName, const std::string& targetName)
    : VantorErrorExceptionString(code, message, data),
      request_(std::move(request)),
      callerName_(callerName),
      targetName_(targetName) {}

const char* VantorErrorExceptionRequest::getExceptionName() const { return "VantorErrorExceptionRequest"; }

std::string VantorErrorExceptionRequest::getCall() const {
    if (request_.empty()) return "(no message)";
    // A call text is only ever wanted for a log or an error text: a request copy that does not
    // read must not turn describing the error into a second failure.
    try {
        VantorU64JsonReader r(request_);
        VantorU64JsonRequestReader req = r.openRequest();
        std::string s = req.isNotification() ? "Notification:" : "";
        s += callerName_ + "->" + targetName_ + "." + req.getMethodName() + "(" + req.paramsToText() + ")";
        return s;
    } catch (const VantorErrorException&) {
        return "(malformed call)";
    }
}

VantorErrorU64JsonEncodingError::VantorErrorU64JsonEncodingError(const std::string& message)
    : VantorErrorExceptionString(E_u64json_encoding_error, message) {}
const char* VantorErrorU64JsonEncodingError::getExceptionName() const { return "VantorErrorU64JsonEncodingError"; }

VantorErrorTypeMismatch::VantorErrorTypeMismatch(const std::string& message, const std::string& memberName,
                                                 VantorErrorCode code)
    : VantorErrorExceptionString(code, message) {
    if (!memberName.empty()) addMemberContext(memberName);
}
const char* VantorErrorTypeMismatch::getExceptionName() const { return "VantorErrorTypeMismatch"; }

VantorErrorUnknownMember::VantorErrorUnknownMember(const VantorU64JsonKey& key)
    : VantorErrorUnknownMember(key.name()) {}
VantorErrorUnknownMember::VantorErrorUnknownMember(const std::string& memberName)
    : VantorErrorExceptionString(E_unknown_member, "Unknown object member.") {
    addMemberContext(memberName);
}
const char* VantorErrorUnknownMember::getExceptionName() const { return "VantorErrorUnknownMember"; }

VantorInternalError::VantorInternalError(const std::string& message)
    : VantorErrorExceptionString(E_internal_error, message) {}
const char* VantorInternalError::getExceptionName() const { return "VantorInternalError"; }

VantorErrorJsonParseError::VantorErrorJsonParseError(const std::string& message)
    : VantorErrorExceptionString(E_json_parse_error, message) {}
const char* VantorErrorJsonParseError::getExceptionName() const { return "VantorErrorJsonParseError"; }

}  // namespace r0main
}  // namespace vantor

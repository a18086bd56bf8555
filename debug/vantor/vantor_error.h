// Error codes of the instance debug interface and the exception family that carries them
// inside the library.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace vantor {
namespace r0main {

enum VantorErrorCode : int32_t {
    E_ok = 0x0,
    E_no_response_yet = 0x1,
    E_unknown_instance_id = 0xE100,
    E_unknown_resource_id,
    E_data_size_error,
    E_unknown_memory_space_id,
    E_unknown_event_source,
    E_unknown_event_field,
    E_unknown_event_stream_id,
    E_unknown_disassembly_mode,
    E_unknown_callback_instance_id = 0xE108,
    E_syncEc_mode_not_supported,
    E_counter_mode_not_supported,
    E_unknown_file_descriptor,
    E_invalid_context,
    E_unknown_sync_level,
    E_invalid_instName,
    E_instance_already_registered,
    E_function_not_supported_by_instance = 0xE110,
    E_unsupported_argument_name,
    E_unsupported_argument_value,
    E_address_out_of_range,
    E_unknown_resource_group,
    E_unknown_event_source_id,
    E_io_error,
    E_unknown_image_format,
    E_image_format_error = 0xE118,
    E_error_opening_file,
    E_missing_mandatory_argument,
    E_not_supported_for_event_source,
    E_not_a_counter,
    E_unaligned_access,
    E_unsupported_attribute_name,
    E_unsupported_attribute_value,
    E_unsupported_attribute_combination = 0xE120,
    E_unsupported_breakpoint_type,
    E_unsupported_argument_combination,
    E_invalid_rwMode,
    E_unknown_breakpoint_id,
    E_unsupported_translation,
    E_unit_not_supported,
    E_unknown_function_name,
    E_writing_init_time_parameter = 0xE128,
    E_not_connected,
    E_index_out_of_range,
    E_unknown_table_id,
    E_argument_type_mismatch,
    E_not_supported_while_instance_is_blocked,
    E_unsupported_mode,
    E_unknown_instance_name,
    E_connection_refused = 0xE130,
    E_timeout,
    E_unknown_hostname,
    E_socket_error,
    E_thread_error,
    E_not_compatible,
    E_already_connected,
    E_error_reading_write_only_resource,
    E_error_writing_read_only_resource = 0xE138,
    E_error_reading_resource,
    E_error_writing_resource,
    E_not_implemented,
    E_operation_interrupted,
    E_error_setting_breakpoint,
    E_error_deleting_breakpoint,
    E_error_creating_event_stream,
    E_error_enabling_event_stream = 0xE140,
    E_error_disabling_event_stream,
    E_error_memory_abort,
    E_approximation,
    E_value_not_available,
    E_current_thread_does_not_have_a_message_queue,
    E_server_already_running,
    E_server_not_running,
    E_error_loading_dso = 0xE148,
    E_invalid_plugin,
    E_plugin_already_loaded,
    E_error_writing_read_only_cell,
    E_invalid_breakpoint_condition,
    E_full_reset_not_supported,
    E_simulation_running,
    E_function_already_registered,
    E_event_source_already_registered = 0xE150,
    E_unsupported_option_name = 0xE153,
    E_unsupported_option_value,
    E_unsupported_option_combination,
    E_stepping_blocked,
    E_unknown_resource_name,
    E_unknown_event_buffer_id,
    E_syntax_error,
    E_fork_error,
    E_batch_call_result_error = 0xE15B,
    E_inner_call_failed,
    E_unexpected_server_pid,
    E_help_message = 0xE160,
    E_error_message,
    E_internal_error = 0xEF00,
    E_type_mismatch = 0xEF10,
    E_unknown_member,
    E_json_parse_error,
    E_invalid_numeric_value,
    E_internal = 0x10000000,
    E_internal_max = 0x1FFFFFFF,
    E_u64json_encoding_error = -0xB0,
    E_malformatted_request = -0xB1,
    E_malformatted_response = -0xB2,
};

// The code's name, or "(unknown error code)" for a value without one.
const char* errorCodeName(int32_t code);
// The code's name, or its value in hexadecimal for a value without one.
std::string errorCodeToString(int32_t code);

class VantorU64JsonKey;

// Exceptions are visible so that they are caught by type across shared-library boundaries.
#define VANTOR_VISIBLE __attribute__((visibility("default")))

// The member context text {name:"..."} that tells which member a fault was found in.
std::string memberContext(const std::string& name);

class VANTOR_VISIBLE VantorErrorException : public std::exception {
public:
    explicit VantorErrorException(VantorErrorCode code);
    VantorErrorException(const VantorErrorException& other);
    VantorErrorException& operator=(const VantorErrorException& other);
    ~VantorErrorException() override;

    // Never throws: a call text that cannot be rendered shows as "(malformed call)".
    const char* what() const noexcept override;
    virtual std::string getMessage() const;
    virtual void setMessage(const std::string& message);
    virtual std::string getData() const;
    virtual std::string getCall() const;
    virtual std::string toString() const;
    virtual const char* getExceptionName() const;
    // The same three texts under the names generated component code uses.
    std::string getCallText() const { return getCall(); }
    std::string getErrorText() const { return toString(); }
    const char* getTypeName() const { return getExceptionName(); }

    VantorErrorCode getErrorCode() const { return code_; }
    void setErrorCode(VantorErrorCode code) { code_ = code; }

protected:
    VantorErrorCode code_;
    mutable std::unique_ptr<std::string> description_;
};

class VANTOR_VISIBLE VantorErrorExceptionCString : public VantorErrorException {
public:
    VantorErrorExceptionCString(VantorErrorCode code, const char* message);
    std::string getMessage() const override;
    const char* getExceptionName() const override;

private:
    const char* message_;
};

class VANTOR_VISIBLE VantorErrorExceptionString : public VantorErrorException {
public:
    VantorErrorExceptionString(VantorErrorCode code, const std::string& message,
                               const std::string& data = std::string());
    std::string getMessage() const override;
    void setMessage(const std::string& message) override;
    std::string getData() const override;
    const char* getExceptionName() const override;

    // Sets the data text to the member context of the name; a context already there (found
    // inside that member) follows it after a dot, so nested members read "outer.inner".
    void addMemberContext(const std::string& memberName);
    void addMemberContext(const char* memberName) { addMemberContext(std::string(memberName)); }
    void addMemberContext(const VantorU64JsonKey& key);

protected:
    std::string message_;
    std::string data_;
    // The member path of the member context in data_; empty when data_ holds none.
    std::string memberPath_;
};

// The request message, caller and target of a call whose response carried an error.
class VANTOR_VISIBLE VantorErrorExceptionRequest : public VantorErrorExceptionString {
public:
    VantorErrorExceptionRequest(VantorErrorCode code, const std::string& message,
                                const std::string& data, std::vector<uint64_t> request,
                                const std::string& callerName, const std::string& targetName);
    std::string getCall() const override;
    const char* getExceptionName() const override;

    const std::vector<uint64_t>& getRequest() const { return request_; }
    const std::string& getCallerName() const { return callerName_; }
    const std::string& getTargetName() const { return targetName_; }

private:
    std::vector<uint64_t> request_;
    std::string callerName_;
    std::string targetName_;
};

class VANTOR_VISIBLE VantorErrorU64JsonEncodingError : public VantorErrorExceptionString {
public:
    explicit VantorErrorU64JsonEncodingError(const std::string& message);
    const char* getExceptionName() const override;
};

class VANTOR_VISIBLE VantorErrorTypeMismatch : public VantorErrorExceptionString {
public:
    VantorErrorTypeMismatch(const std::string& message, const std::string& memberName = std::string(),
                            VantorErrorCode code = E_type_mismatch);
    const char* getExceptionName() const override;
};

class VANTOR_VISIBLE VantorErrorUnknownMember : public VantorErrorExceptionString {
public:
    explicit VantorErrorUnknownMember(const VantorU64JsonKey& key);
    explicit VantorErrorUnknownMember(const std::string& memberName);
    const char* getExceptionName() const override;
};

class VANTOR_VISIBLE VantorInternalError : public VantorErrorExceptionString {
public:
    explicit VantorInternalError(const std::string& message);
    const char* getExceptionName() const override;
};

class VANTOR_VISIBLE VantorErrorJsonParseError : public VantorErrorExceptionString {
public:
    explicit VantorErrorJsonParseError(const std::string& message);
    const char* getExceptionName() const override;
};

} // namespace r0main
} // namespace vantor

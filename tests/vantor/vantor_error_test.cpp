#include <gtest/gtest.h>

#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_error.h"

using namespace vantor::r0main;

TEST(VantorErrorCodes, NamesAndTextsOfKnownAndUnknownCodes) {
    struct Case {
        int32_t code;
        const char* name;
        const char* text;
    } cases[] = {
        {0, "E_ok", "E_ok"},
        {0xE107, "E_unknown_disassembly_mode", "E_unknown_disassembly_mode"},
        {0xE10A, "E_counter_mode_not_supported", "E_counter_mode_not_supported"},
        {0xE129, "E_not_connected", "E_not_connected"},
        {0xE150, "E_event_source_already_registered", "E_event_source_already_registered"},
        {0xE153, "E_unsupported_option_name", "E_unsupported_option_name"},
        {0xE15D, "E_unexpected_server_pid", "E_unexpected_server_pid"},
        {0xE161, "E_error_message", "E_error_message"},
        {0xEF13, "E_invalid_numeric_value", "E_invalid_numeric_value"},
        {0x1FFFFFFF, "E_internal_max", "E_internal_max"},
        {-0xB1, "E_malformatted_request", "E_malformatted_request"},
        {0xE151, "(unknown error code)", "(unknown error code 0xe151)"},
        {0xE15F, "(unknown error code)", "(unknown error code 0xe15f)"},
        {-5, "(unknown error code)", "(unknown error code -0x0005)"},
        {0x123456, "(unknown error code)", "(unknown error code 0x123456)"},
        {INT32_MIN, "(unknown error code)", "(unknown error code -0x80000000)"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(errorCodeName(c.code), c.name) << c.code;
        EXPECT_EQ(errorCodeToString(c.code), c.text) << c.code;
    }
}

TEST(VantorErrorException, DescriptionsOfEachClass) {
    VantorErrorException plain(E_not_connected);
    EXPECT_STREQ(plain.what(), "VantorErrorException(errorCode=E_not_connected)");
    EXPECT_EQ(plain.toString(), "E_not_connected");

    VantorErrorUnknownMember unknown{VantorU64JsonKey("instId")};
    EXPECT_STREQ(unknown.what(),
                 "VantorErrorUnknownMember(errorCode=E_unknown_member, message=Unknown object member., "
                 "data={name:\"instId\"})");
    EXPECT_EQ(unknown.toString(), "E_unknown_member: Unknown object member. (data={name:\"instId\"})");

    VantorErrorExceptionString dataOnly(E_io_error, "", "x");
    EXPECT_STREQ(dataOnly.what(), "VantorErrorExceptionString(errorCode=E_io_error, data=x)");

    VantorErrorExceptionCString cstr(E_malformatted_request, "static text");
    EXPECT_EQ(cstr.getMessage(), "static text");
    EXPECT_EQ(cstr.getData(), "");
    cstr.setMessage("ignored");
    EXPECT_EQ(cstr.getMessage(), "static text");

    VantorErrorTypeMismatch mismatch("Value is not a string.", "a\"b", E_argument_type_mismatch);
    EXPECT_EQ(mismatch.getErrorCode(), E_argument_type_mismatch);
    EXPECT_EQ(mismatch.getData(), "{name:\"a\\\"b\"}");
    EXPECT_STREQ(VantorErrorTypeMismatch("m").what(), "VantorErrorTypeMismatch(errorCode=E_type_mismatch, message=m)");
    EXPECT_STREQ(VantorInternalError("i").getExceptionName(), "VantorInternalError");
    EXPECT_EQ(VantorErrorJsonParseError("p").getErrorCode(), E_json_parse_error);
    EXPECT_EQ(VantorErrorU64JsonEncodingError("e").getErrorCode(), E_u64json_encoding_error);
}

TEST(VantorErrorException, CachedDescriptionIsStableAndNotSharedByCopies) {
    VantorErrorExceptionString e(E_io_error, "first");
    const char* a = e.what();
    EXPECT_EQ(a, e.what());
    VantorErrorExceptionString copy(e);
    EXPECT_NE(copy.what(), a);
    EXPECT_STREQ(copy.what(), a);
    copy.setMessage("second");
    EXPECT_STREQ(copy.what(), "VantorErrorExceptionString(errorCode=E_io_error, message=second)");
    copy.addMemberContext("m");
    EXPECT_EQ(copy.getData(), "{name:\"m\"}");
    EXPECT_STREQ(e.what(), "VantorErrorExceptionString(errorCode=E_io_error, message=first)");
}

static std::vector<uint64_t> sampleRequest(bool notification) {
    VantorU64JsonWriter w;
    VantorU64JsonEncoder enc = VantorU64JsonWriter::beginRequest(w, "resource_read", 7);
    enc.addParam("rscId", VantorValue(uint64_t(3)));
    if (!notification) enc.setRequestId(0x0000000500000009ull);
    enc.finishMessage();
    return w.toVector();
}

TEST(VantorErrorException, RequestExceptionRendersItsCall) {
    VantorErrorExceptionRequest e(E_unknown_resource_id, "bad id", "", sampleRequest(false), "component.cpu", "component.mem");
    EXPECT_EQ(e.getCall(), "component.cpu->component.mem.resource_read(instId:7, rscId:3)");
    EXPECT_EQ(e.toString(),
              "E_unknown_resource_id: bad id (call=component.cpu->component.mem.resource_read(instId:7, rscId:3))");
    VantorErrorExceptionRequest n(E_unknown_resource_id, "bad id", "", sampleRequest(true), "a", "b");
    EXPECT_EQ(n.getCall(), "Notification:a->b.resource_read(instId:7, rscId:3)");

    VantorErrorExceptionRequest empty(E_timeout, "", "", {}, "a", "b");
    std::string d = empty.what();
    EXPECT_EQ(d.substr(d.size() - 20), ", call=(no message))");
}

TEST(VantorErrorException, MalformedRequestCopyNeverMakesWhatThrow) {
    std::vector<uint64_t> good = sampleRequest(false);
    std::vector<std::vector<uint64_t>> bad = {
        {0x1234},                                                 // not a request
        {0xE020000000000010ull, 1, 2, 0x2000000000000000ull},     // length beyond the copy
        std::vector<uint64_t>(good.begin(), good.end() - 1),      // cut short
        {0xE021000000000005ull, 1, 2, 0x2000000000000000ull, 0},  // wrong version marker
    };
    std::vector<uint64_t> badParams = good;
    badParams[5] = 0xD000000000000000ull;  // params is not an object
    bad.push_back(badParams);
    for (const auto& words : bad) {
        VantorErrorExceptionRequest e(E_timeout, "m", "", words, "a", "b");
        std::string what;
        ASSERT_NO_THROW(what = e.what());
        EXPECT_NE(what.find("call=(malformed call)"), std::string::npos) << what;
        EXPECT_NO_THROW(e.toString());
    }
}

// The bus logger's trace sources (their fields, enumerations and records), the text form of
// routed requests and results, and the RESPONSE and DATA rules of logged accesses.
#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "bus/channel.h"
#include "bus/mapper/bus_logger_trace.h"
#include "bus/print_downstream_request.h"

namespace {

using namespace pv::bus_logger;

struct FieldRow
{
    const char* name;
    uint32_t type;
    uint16_t size;
    uint16_t max;
    uint32_t enums;
};

void expectFields(mn::EventSourceBase& s, const std::vector<FieldRow>& rows)
{
    ASSERT_EQ(s.GetNumFields(), rows.size());
    for (uint32_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Xolt::v1::EventFieldType* f = s.GetField(i);
        EXPECT_STREQ(f->GetName(), rows[i].name);
        EXPECT_EQ(f->GetType(), rows[i].type);
        EXPECT_EQ(f->GetSize(), rows[i].size);
        EXPECT_EQ(f->GetMaxSize(), rows[i].max);
        EXPECT_EQ(f->GetNumEnumElements(), rows[i].enums);
        EXPECT_NE(*f->GetDescription(), 0);
    }
}

constexpr uint32_t U = Xolt::v1::Unsigned, B = Xolt::v1::Bool, E = Xolt::v1::Enum;

TEST(BusLoggerTrace, FieldsOfTheFourTypes)
{
    trace_access_base_t access;
    access.declareFields();
    EXPECT_STREQ(access.GetName(), "TRACE_ACCESS");
    EXPECT_STREQ(access.GetDescription(), "Trace access at this point in the PVBus hierarchy");
    expectFields(access, {{"PADDR", U, 8, 8, 0},       {"ACCESS_SIZE", U, 1, 1, 0}, {"NUMBER_OF_BEATS", U, 2, 2, 0},
                          {"MASTER_ID", U, 4, 4, 0},   {"ATTR", U, 4, 4, 0},        {"ACE", E, 1, 1, 24},
                          {"RESPONSE", E, 1, 1, 4},    {"USER_FLAGS", U, 4, 4, 0},  {"EXTENDED_ID", U, 8, 8, 0},
                          {"LATENCY", U, 4, 4, 0},     {"DATA", U, 0, 4096, 0}});
    EXPECT_EQ(std::string(access.GetFieldByName("ATTR")->GetDescription()).rfind("Transaction Attributes: [12] ", 0),
              0u);
    EXPECT_STREQ(access.GetField(5)->LookupEnumName(12), "PseudoWriteOnce");
    EXPECT_STREQ(access.GetField(5)->LookupEnumName(23), "DebugWrite");
    EXPECT_STREQ(access.GetField(6)->LookupEnumName(1), "EXOKAY");

    trace_pre_access_base_t pre;
    pre.setName("READ_ACCESS_START"); // a name given first is kept
    pre.declareFields();
    EXPECT_STREQ(pre.GetName(), "READ_ACCESS_START");
    expectFields(pre, {{"PADDR", U, 8, 8, 0},     {"ACCESS_SIZE", U, 1, 1, 0}, {"NUMBER_OF_BEATS", U, 2, 2, 0},
                       {"MASTER_ID", U, 4, 4, 0}, {"ATTR", U, 4, 4, 0},        {"ACE", E, 1, 1, 22},
                       {"USER_FLAGS", U, 4, 4, 0}, {"EXTENDED_ID", U, 8, 8, 0}, {"DATA", U, 0, 4096, 0}});
    EXPECT_EQ(pre.GetField(5)->LookupEnumName(12), nullptr);
    EXPECT_EQ(pre.GetField(5)->LookupEnumName(21), nullptr);
    EXPECT_STREQ(pre.GetField(5)->LookupEnumName(22), "DebugRead");

    const std::vector<FieldRow> snoopFields = {{"PADDR", U, 8, 8, 0},         {"SIZE", U, 4, 4, 0},
                                               {"NS", B, 1, 1, 0},            {"DOMAIN", E, 1, 1, 4},
                                               {"ACE_OPERATION", E, 1, 1, 14}, {"FOR_ACE_OPERATION", E, 1, 1, 22}};
    trace_snoop_request_t request;
    request.declareFields();
    EXPECT_STREQ(request.GetName(), "SNOOP_REQUEST");
    EXPECT_STREQ(request.GetDescription(), "Trace upstream snoop request at this point in the PVBus hierarchy");
    expectFields(request, snoopFields);
    EXPECT_EQ(request.GetField(4)->LookupEnumName(0), nullptr); // ReadNoSnoop is no snoop
    EXPECT_STREQ(request.GetField(4)->LookupEnumName(13), "WriteUnique");
    EXPECT_STREQ(request.GetField(3)->LookupEnumName(3), "sys");

    trace_snoop_response_t response;
    response.declareFields();
    EXPECT_STREQ(response.GetName(), "SNOOP_RESPONSE");
    std::vector<FieldRow> responseFields = snoopFields;
    for (const char* n : {"CRRESP_DATA_TRANSFER", "CRRESP_ERROR", "CRRESP_PASS_DIRTY", "CRRESP_SHARED",
                          "CRRESP_WAS_UNIQUE"})
        responseFields.push_back({n, B, 1, 1, 0});
    responseFields.push_back({"DATA", U, 0, 128, 0});
    expectFields(response, responseFields);
}

// One class over every field: the record holds each value at its offset, and DATA at most 4096
// bytes behind its length word.
TEST(BusLoggerTrace, RecordOfACompletedAccess)
{
    trace_access_base_t access;
    access.declareFields();
    Xolt::v1::EventClass* all = access.CreateEventClass(0x7FF);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->GetRecordSize(), 2u + 8 + 1 + 2 + 4 + 4 + 1 + 1 + 4 + 8 + 4 + 2 + 4096);
    std::vector<uint8_t> record;
    ASSERT_EQ(all->RegisterCallback(
                  [](void* user, const Xolt::v1::EventClass* c, const uint8_t* r) {
                      static_cast<std::vector<uint8_t>*>(user)->assign(r, r + c->GetRecordSize());
                  },
                  &record),
              Xolt::v1::StatusOk);
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    access.fire(0x123456789Aull, 3, 2, 5, 0x00120C0Fu, 15, 1, 0x2A, 0xFEEDull, 77,
                data_block_t{static_cast<int32_t>(data.size()), data.data()});
    ASSERT_EQ(record.size(), all->GetRecordSize());
    auto at = [&](uint32_t position, size_t n) {
        uint64_t v = 0;
        std::memcpy(&v, record.data() + all->GetFieldOffset(position), n);
        return v;
    };
    EXPECT_EQ(at(0, 8), 0x123456789Aull);
    EXPECT_EQ(at(1, 1), 3u);
    EXPECT_EQ(at(2, 2), 2u);
    EXPECT_EQ(at(3, 4), 5u);
    EXPECT_EQ(at(4, 4), 0x00120C0Fu);
    EXPECT_EQ(at(5, 1), 15u);
    EXPECT_EQ(at(6, 1), 1u);
    EXPECT_EQ(at(7, 4), 0x2Au);
    EXPECT_EQ(at(8, 8), 0xFEEDu);
    EXPECT_EQ(at(9, 4), 77u);
    const uint32_t dataOffset = all->GetFieldOffset(10);
    uint16_t length = 0;
    std::memcpy(&length, record.data() + dataOffset - 2, 2);
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(0, std::memcmp(record.data() + dataOffset, data.data(), 4096));
}

TEST(BusLoggerTrace, ResponseAndDataLength)
{
    struct Response
    {
        pv::Tx_Result::Value result;
        bool exclusive;
        uint8_t code;
    };
    const Response responses[] = {
        {pv::Tx_Result::OK, false, 0},          {pv::Tx_Result::OK, true, 1},
        {pv::Tx_Result::EXCLUSIVEABORT, true, 0}, {pv::Tx_Result::ABORT, false, 2},
        {pv::Tx_Result::DECODEABORT, false, 3},  {pv::Tx_Result::Undefined, false, 3},
        {pv::Tx_Result::WAIT, false, 3},         {pv::Tx_Result::RESET_OCCURRED, true, 3},
    };
    for (const Response& r : responses)
        EXPECT_EQ(responseCode(r.result, r.exclusive), r.code) << r.result << " " << r.exclusive;
    EXPECT_EQ(responseCode(4, false), 3u);
    EXPECT_EQ(responseCode(0xFFFFFFFFu, false), 3u);

    struct Length
    {
        int32_t log2;
        uint64_t beats;
        uint32_t max;
        int32_t length;
    };
    const Length lengths[] = {
        {3, 1, 4096, 8},      {2, 4, 4096, 16},     {-1, 4, 4096, 0},    {0, 0, 4096, 0},
        {12, 1, 4096, 4096},  {12, 2, 4096, 4096},  {6, 3, 128, 128},    {31, 0xFFFFFFFFu, 4096, 4096},
        {0, 0xFFFFFFFFu, 4096, 4096}, {-7, 1, 4096, 0}, {64, 1, 4096, 0}, {1, 2047, 4096, 4094},
    };
    for (const Length& l : lengths)
        EXPECT_EQ(blockLength(l.log2, l.beats, l.max), l.length) << l.log2 << " x " << l.beats;
}

std::string printed(uint64_t address, int32_t log2, uint32_t beats, const pv::MemoryAttributes& a)
{
    pv::bus_access_t access;
    access.beatLog2 = log2;
    access.beatCount = beats;
    std::ostringstream out;
    pv::print_downstream_request(out, address, &access, a);
    return out.str();
}

TEST(BusLoggerTrace, RequestText)
{
    pv::MemoryAttributes a;
    a.masterId = 5;
    a.flags = pv::MemoryAttributes::kNonSecure | pv::MemoryAttributes::kPrivileged | 0xFF;
    EXPECT_EQ(printed(0x2000, 3, 1, a), "id:5-ns-0000000000002000-8Bx1-iNP-ic1111-oc1111");

    struct Case
    {
        uint32_t setFlags;
        uint32_t clearFlags;
        uint32_t userFlags;
        const char* text;
    };
    const Case cases[] = {
        {(1u << 17) | (1u << 20), 0, 0, "id:5-ns-0000000000002000-8Bx1-iNP-lock-excl-ic1111-oc1111"},
        {0, 0, 0x2A, "id:5-ns-0000000000002000-8Bx1-iNP-ic1111-oc1111-u2a"},
        {1u << 21, 0, 0, "id:5-ns-0000000000002000-8Bx1-iNP-ic1111-oc1111-ATSTranslatedAccess"},
        {1u << 24, 0, 0, "id:5-ns-0000000000002000-8Bx1-iNP-ic1111-oc1111-NonStallable"},
        {(1u << 21) | (1u << 24), 0, 0xFFFFFFFFu, "id:5-ns-0000000000002000-8Bx1-iNP-ic1111-oc1111-uffffffff-TransFaultFlow"},
        {1u << 12, 0xF5 | (1u << 10), 0, "id:5-ns-0000000000002000-8Bx1-INp-ic1010-oc0000"},
    };
    for (const Case& c : cases) {
        pv::MemoryAttributes b = a;
        b.flags = (b.flags | c.setFlags) & ~c.clearFlags;
        b.setUserFlags(c.userFlags);
        EXPECT_EQ(printed(0x2000, 3, 1, b), c.text);
    }

    const char* const lower[8] = {"s", "ns", "rt", "rl", "sa", "nsp", "ns6", "ns7"};
    const char* const upper[8] = {"S", "N", "RT", "RL", "SA", "NSP", "NA6", "NA7"};
    for (uint32_t code = 0; code < 8; ++code) {
        pv::MemoryAttributes b;
        b.masterId = 0;
        b.setAddressSpaceCode(code);
        EXPECT_EQ(printed(0xFFFFFFFFFFFFFFFFull, -1, 0, b), std::string("id:0-") + lower[code] +
                                                                "-ffffffffffffffff-0Bx0-i" + upper[code] +
                                                                "p-ic0000-oc0000");
    }
}

TEST(BusLoggerTrace, RequestTextKeepsTheStreamsFormat)
{
    pv::MemoryAttributes a;
    a.masterId = 31;
    a.setUserFlags(0x10);
    pv::bus_access_t access;
    access.beatLog2 = 4;
    access.beatCount = 12;
    pv::Channel<pv::AccessWrite> channel;
    channel.attributes = a;
    pv::DownstreamRequest<pv::AccessWrite> request(0xABC, &access, &channel);
    std::ostringstream out;
    out << std::hex << std::setfill('*');
    out << request << " " << 255 << " ";
    out << std::setw(4) << 7;
    // The master id follows the stream's base; sizes and counts are decimal either way.
    EXPECT_EQ(out.str(), "id:1f-s-0000000000000abc-16Bx12-iSp-ic0000-oc0000-u10 ff ***7");

    pv::DownstreamRequest<pv::AccessRead> orphan(0x10, nullptr, nullptr);
    std::ostringstream plain;
    plain << orphan;
    EXPECT_EQ(plain.str(), "id:4294967295-s-0000000000000010-0Bx0-iSp-ic0000-oc0000");
}

TEST(BusLoggerTrace, BinaryDigitsAndResults)
{
    struct Case
    {
        uint64_t value;
        unsigned width;
        const char* text;
    };
    const Case cases[] = {{0xA, 4, "1010"},
                          {0xAAA, 12, "1010_10101010"},
                          {0xAA55, 16, "10101010_01010101"},
                          {1, 9, "0_00000001"},
                          {5, 0, ""},
                          {0x8000000000000001ull, 64,
                           "10000000_00000000_00000000_00000000_00000000_00000000_00000000_00000001"}};
    for (const Case& c : cases) {
        std::ostringstream out;
        pv::print_binary(out, c.value, c.width);
        EXPECT_EQ(out.str(), c.text);
    }

    std::ostringstream names;
    for (uint32_t raw = 0; raw <= 11; ++raw)
        names << pv::Tx_Result::fromRaw(raw) << ",";
    EXPECT_EQ(names.str(), "Undefined,OK,ABORT,WAIT,Unknown,WONTPREFETCH,DECODEABORT,EXCLUSIVEABORT,"
                           "ALIGNMENTABORT,TRANSFAULT,RESET_OCCURRED,Unknown,");
    using R = pv::Tx_Result;
    struct Combine
    {
        R::Value first, second, result;
    };
    const Combine combined[] = {
        {R::EXCLUSIVEABORT, R::OK, R::EXCLUSIVEABORT}, {R::EXCLUSIVEABORT, R::DECODEABORT, R::DECODEABORT},
        {R::OK, R::ABORT, R::ABORT},                   {R::ABORT, R::DECODEABORT, R::ABORT},
        {R::Undefined, R::OK, R::OK},                  {R::EXCLUSIVEABORT, R::Undefined, R::EXCLUSIVEABORT},
        {R::WAIT, R::OK, R::WAIT},
    };
    for (const Combine& c : combined)
        EXPECT_EQ(pv::combine_tx_results(c.first, c.second), c.result) << c.first << " + " << c.second;
}

} // namespace

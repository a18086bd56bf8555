// The trace sources of the bus logger: completed accesses (TRACE_ACCESS), accesses about to be
// performed (TRACE_PRE_ACCESS), and snoops from below with their responses. Their fields fix the
// records trace plug-ins receive.
#pragma once

#include "trace/trace_source.h"

#include <cstdint>

namespace pv {
namespace bus_logger {

// Declares the runs of fields that two source types share.
struct shared_fields;

using data_block_t = mn::size_and_pointer<4096>;
using line_block_t = mn::size_and_pointer<128>;

// PADDR, ACCESS_SIZE, NUMBER_OF_BEATS, MASTER_ID, ATTR, ACE, RESPONSE, USER_FLAGS, EXTENDED_ID,
// LATENCY, DATA.
class trace_access_base_t : public trace_source_t<void(uint64_t, uint8_t, uint16_t, uint32_t, uint32_t, uint8_t,
                                                       uint8_t, uint32_t, uint64_t, uint32_t, data_block_t)>
{
public:
    void declareFields() override;

private:
    friend struct shared_fields;
};

// PADDR, ACCESS_SIZE, NUMBER_OF_BEATS, MASTER_ID, ATTR, ACE, USER_FLAGS, EXTENDED_ID, DATA.
class trace_pre_access_base_t
    : public trace_source_t<void(uint64_t, uint8_t, uint16_t, uint32_t, uint32_t, uint8_t, uint32_t, uint64_t,
                                 data_block_t)>
{
public:
    void declareFields() override;

private:
    friend struct shared_fields;
};

// PADDR, SIZE, NS, DOMAIN, ACE_OPERATION, FOR_ACE_OPERATION.
class trace_snoop_request_t : public trace_source_t<void(uint64_t, uint32_t, bool, uint8_t, uint8_t, uint8_t)>
{
public:
    void declareFields() override;

private:
    friend struct shared_fields;
};

// As the request, then CRRESP_DATA_TRANSFER, CRRESP_ERROR, CRRESP_PASS_DIRTY, CRRESP_SHARED,
// CRRESP_WAS_UNIQUE and DATA (the line).
class trace_snoop_response_t
    : public trace_source_t<void(uint64_t, uint32_t, bool, uint8_t, uint8_t, uint8_t, bool, bool, bool, bool, bool,
                                 line_block_t)>
{
public:
    void declareFields() override;

private:
    friend struct shared_fields;
};

// RESPONSE of a completed access: OKAY 0, EXOKAY 1, SLVERR 2, DECERR 3. A failed exclusive
// answers OKAY; results the logger does not know are DECERR.
uint8_t responseCode(uint32_t txResult, bool exclusive);

// A DATA block of count bytes (negative or overlong products never make a negative length):
// beats of 2^log2 bytes, nothing for a log2 of -1 or out of range, at most max bytes.
int32_t blockLength(int32_t log2, uint64_t beats, uint32_t max);

} // namespace bus_logger
} // namespace pv

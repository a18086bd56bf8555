// One snoop the engine sends to its upstream ports: the request each port's master receives, and
// the engine's own bookkeeping around it (latency, the tag holder it may drop, the requester, the
// target set, the merged answer and the buffer that registers returned data between ports).
#pragma once

#include "bus/ace.h"
#include "bus/port_set.h"
#include "cache/engine/engine_records.h"
#include "cache/engine/request.h"

#include <cstdint>

namespace cache {

struct upstream_snoop_t
{
    // What the masters see: operation, data, range (ns_addr form), response (low word: the
    // answering line's attribute word; bits 32-39: the crresp flags).
    ACE::SnoopRequest request;
    uint64_t transaction_latency = 0;
    // The tag operation's holder, dropped once a port hands over dirty data; the copy taken at
    // construction stays.
    void* metadata = nullptr;
    uint64_t metadata_word = 0;
    void* metadata_result = nullptr;
    uint64_t metadata_result_word = 0;
    uint32_t requester_port = kNoPort;
    port_set_t targets;
    // The merged answer while a walk runs.
    uint32_t target_word = 0;
    uint8_t target_flag = 0;
    dirty_or_clean_transaction_buffer_t buffer;

    uint32_t response_word() const { return uint32_t(request.response); }
    uint8_t crresp() const { return request.responseFlags(); }
    void set_response(uint32_t word, uint8_t flags)
    {
        request.response = word;
        request.setResponseFlags(flags);
    }
};

// A line fill's record: the downstream fetch and the snoop of the other upstream ports, the
// request's tag key and shareability.
struct miss_descriptor_t
{
    downstream_request_t down;
    upstream_snoop_t snoop;
    tag_key_t key;
    uint32_t shareability = 0;
    // The word a downstream access carries in and back (its accumulated latency).
    uint64_t extra_word = 0;
    // The crresp flags the downstream port answered the last read with (pass dirty, is shared).
    uint8_t downstream_flags = 0;
};

} // namespace cache

// One access made through a plain bus master, with everything it answered: the result, the
// bytes, the per-beat responses, the latency (of a write too), whether a grant came back and the
// head's flags.
#pragma once

#include "bus/pvbusmaster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cache_test {

struct MasterAnswer
{
    pv::Tx_Result result;
    std::vector<uint8_t> data;
    std::vector<uint8_t> responses;
    uint64_t latency = 0;
    bool granted = false;
    uint8_t flags = 0;
};

// A read or write of beats beats of 2^log2Beat bytes at address, under the attribute flags
// given and master id masterId (the other attribute words from base when given); bytes are
// written (or fill the read buffer), a direct-access grant is asked for when askGrant is set.
inline MasterAnswer access_through(pv::pvbusmaster_t& m, uint32_t masterId, bool write, uint64_t address,
                                   uint32_t flags, uint32_t log2Beat, uint32_t beats,
                                   const std::vector<uint8_t>& bytes, bool askGrant, ACE::ace_operation_t op,
                                   const pv::MemoryAttributes* base = nullptr)
{
    MasterAnswer out;
    pv::MemoryAttributes a = base != nullptr ? *base : pv::MemoryAttributes();
    a.flags = flags;
    a.masterId = masterId;
    pv::access_head_t head;
    head.operation = op;
    pv::transaction_context_t context;
    pv::DMIDescriptor grant;
    out.data = bytes;
    out.responses.assign(beats, 0);
    context.data = out.data.data();
    context.beats = beats;
    context.response = out.responses.data();
    context.log2BeatSize = int32_t(log2Beat);
    // A word of the master's own that the latencies are added to: one path losing it differs.
    context.userData = 1000;
    if (askGrant)
        context.dmiDescriptor = &grant;
    // A write through the generator itself: the port's write takes the context by value, and its
    // latency would not come back.
    out.result = write ? m.generator->write(&a, &head, address, &context) : m.read(&a, &head, address, &context);
    out.latency = context.userData;
    out.granted = context.grantReceived;
    out.flags = head.flags;
    return out;
}

// Two answers alike in everything they hold.
inline void expect_same_answer(const MasterAnswer& e, const MasterAnswer& g, const std::string& where)
{
    EXPECT_EQ(e.result.raw(), g.result.raw()) << where;
    EXPECT_EQ(e.data, g.data) << where;
    EXPECT_EQ(e.responses, g.responses) << where;
    EXPECT_EQ(e.latency, g.latency) << where;
    EXPECT_EQ(e.granted, g.granted) << where;
    EXPECT_EQ(e.flags, g.flags) << where;
}

} // namespace cache_test

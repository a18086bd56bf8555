// A memory below a cache engine for its tests: flat bytes and granule tags per address space,
// an optional random wait in every access (on a SystemC thread), and a log of what arrived, in
// arrival order, with a check that no two accesses to one line are in flight at once. A tag-only
// access (a metadata payload) moves no bytes: as the tag store in front of memory does, its
// operation is applied to the tags and its record marked performed.
#pragma once

#include "sc_thread_scheduler.h"

#include "bus/master/channel_bus_master.h"
#include "bus/metadata/metadata_op.h"
#include "cache/engine/downstream_port.h"
#include "cache/engine/ns_addr.h"

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace cache_test {

struct below_entry_t
{
    uint64_t seq = 0;
    uint32_t port = 0;
    bool read = true;
    ACE::ace_operation_t operation = ACE::NoOperation;
    uint64_t address = 0;
    uint32_t space = 0;
    uint64_t bytes = 0;
    pv::MemoryAttributes attributes;
    bool tags = false;
    std::vector<uint8_t> data; // bytes read or written
    std::vector<uint8_t> tagsAfter;
};

class engine_memory
{
public:
    static constexpr uint64_t kSize = 0x10000;

    engine_memory() : rng_(7) {}

    std::vector<uint8_t>& bytes(uint32_t space)
    {
        auto& b = bytes_[space];
        if (b.empty())
            b.assign(kSize, 0);
        return b;
    }
    pv::MetaData::TagStorage& tags(uint32_t space)
    {
        auto& t = tagBytes_[space];
        if (t.empty()) {
            t.assign(kSize / 16, 0);
            tagStores_[space] = pv::MetaData::TagStorage(0, kSize - 1, t.data());
        }
        return tagStores_[space];
    }
    uint8_t tag(uint32_t space, uint64_t address) { tags(space); return tagBytes_[space][address / 16]; }

    // A port of this memory that knows its number.
    class port_t : public cache::downstream_port_if
    {
    public:
        port_t(engine_memory* m, uint32_t n) : memory(m), number(n) {}
        pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                     pv::bus_access_t& payload) override
        {
            return memory->access(number, true, a, op, address, payload);
        }
        pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                      pv::bus_access_t& payload) override
        {
            return memory->access(number, false, a, op, address, payload);
        }
        engine_memory* memory;
        uint32_t number;
    };

    pv::Tx_Result access(uint32_t port, bool read, const pv::MemoryAttributes& a, cache::operation_record_t& op,
                         uint64_t address, pv::bus_access_t& payload)
    {
        below_entry_t e;
        e.seq = log.size();
        e.port = port;
        e.read = read;
        e.operation = op.operation;
        e.address = address;
        e.space = a.addressSpaceCode();
        e.bytes = payload.totalBytes();
        e.attributes = a;
        e.tags = payload.metaDataOp != nullptr;
        if (address > cache::kPhysicalAddressMask || address + e.bytes > kSize)
            return pv::Tx_Result::DECODEABORT;
        const bool debug = op.operation == ACE::DebugRead || op.operation == ACE::DebugWrite;
        const uint64_t lineKey = (uint64_t(e.space) << 56) | (address & ~63ull);
        const uint64_t lastLineKey = (uint64_t(e.space) << 56) | ((address + (e.bytes ? e.bytes - 1 : 0)) & ~63ull);
        if (!debug) {
            for (uint64_t k = lineKey; k <= lastLineKey; k += 64)
                if (!inFlight_.insert(k).second)
                    ++overlaps;
        }
        const size_t index = log.size();
        log.push_back(e);
        if (maxWaitNs > 0)
            wait_ns(double(rng_() % (maxWaitNs + 1)));
        std::vector<uint8_t>& mem = bytes(e.space);
        below_entry_t& entry = log[index];
        const bool tagOnly = a.payloadKind() == pv::PayloadMetaData;
        if (tagOnly) {
            if (payload.userPayload != nullptr && payload.userPayload->payload != nullptr)
                static_cast<pv::metadata_write_payload_t*>(payload.userPayload->payload)->performed = 1;
        } else if (read) {
            std::memcpy(payload.data, &mem[address], e.bytes);
            entry.data.assign(&mem[address], &mem[address] + e.bytes);
            op.response_flags = 0x08;
        } else {
            std::memcpy(&mem[address], payload.data, e.bytes);
            entry.data.assign(payload.data, payload.data + e.bytes);
            if (faultEvery != 0 && e.bytes != 0 && ++writes_ % faultEvery == 0)
                mem[address] ^= 1; // the injected fault: a stored bit lost
        }
        pv::Tx_Result result = pv::Tx_Result::OK;
        if (payload.metaDataOp != nullptr) {
            pv::MetaData::MetaDataAccessContext context;
            context.address = address;
            context.attributes = &a;
            context.access = &payload;
            context.store = &tags(e.space);
            result = payload.metaDataOp->applyViaDMI(context, pv::Tx_Result::OK);
        }
        for (uint64_t g = address / 16; g <= (address + (e.bytes ? e.bytes - 1 : 0)) / 16; ++g)
            entry.tagsAfter.push_back(tagBytes_[e.space].empty() ? 0 : tagBytes_[e.space][g]);
        payload.userData += 3; // the memory's own latency
        if (!debug)
            for (uint64_t k = lineKey; k <= lastLineKey; k += 64)
                inFlight_.erase(k);
        return result;
    }

    std::vector<below_entry_t> log;
    unsigned overlaps = 0;
    unsigned maxWaitNs = 0;
    unsigned faultEvery = 0;

private:
    std::mt19937_64 rng_;
    std::map<uint32_t, std::vector<uint8_t>> bytes_;
    std::map<uint32_t, std::vector<uint8_t>> tagBytes_;
    std::map<uint32_t, pv::MetaData::TagStorage> tagStores_;
    std::set<uint64_t> inFlight_;
    unsigned writes_ = 0;
};

} // namespace cache_test

// A bus-master transaction generator over flat host RAM for the legacy virtio tests: every
// transaction is logged (direction, address, size, attribute word) and a range can be made to
// abort, as a bus error would.
#pragma once

#include "bus/master/random_context_transaction_generator.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace flatbus {

class FlatBus : public pv::RandomContextTransactionGenerator
{
public:
    explicit FlatBus(size_t size) : ram(size, 0) {}

    pv::Tx_Result read(const pv::MemoryAttributes* attributes, pv::access_head_t*, uint64_t address,
                       pv::transaction_context_t* context) override
    {
        return access(false, attributes, address, context);
    }
    pv::Tx_Result write(const pv::MemoryAttributes* attributes, pv::access_head_t*, uint64_t address,
                        pv::transaction_context_t* context) override
    {
        return access(true, attributes, address, context);
    }
    bool acquireDMI(bool, const pv::MemoryAttributes*, pv::access_head_t*, uint64_t, pv::DMIDescriptor*) override
    {
        return false;
    }
    void setBusMasterObserver(pv::BusMasterObserver*) override {}
    void reportBusDeadlock(bool, bool, bool) override {}
    void setGeneratorSetting(uint32_t) override {}

    struct Transaction
    {
        bool write;
        uint64_t address;
        uint32_t size;
        uint32_t flags;
    };
    std::vector<Transaction> log;
    bool logging = true;  // off where only the data matters (benchmarks)
    std::vector<uint8_t> ram;
    uint64_t faultFrom = ~0ull, faultTo = 0;  // accesses touching [from, to) abort

private:
    pv::Tx_Result access(bool write, const pv::MemoryAttributes* attributes, uint64_t address,
                         pv::transaction_context_t* context)
    {
        uint32_t size = context->size();
        if (logging)
            log.push_back({write, address, size, attributes->flags});
        if (size > ram.size() || address > ram.size() - size || (address < faultTo && address + size > faultFrom))
            return pv::Tx_Result::ABORT;
        if (write)
            std::memcpy(&ram[address], context->data, size);
        else
            std::memcpy(context->data, &ram[address], size);
        return pv::Tx_Result::OK;
    }
};

} // namespace flatbus

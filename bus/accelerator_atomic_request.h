// Accelerator atomic requests (pv::accelerator_atomic_request_t): a single-copy atomic store or
// load of one 64-byte block between a master and the target that serves the access.
#pragma once

#include "bus/tx_result.h"

#include <cstdint>

namespace pv {

struct accelerator_atomic_request_t
{
    enum Operation : uint8_t { Store = 0, StoreWithStatus = 1, Load = 2 };
    // Status of a store that was not taken.
    static constexpr uint64_t kStatusNotTaken = ~0ull;

    // The 64 bytes are copied for the two stores.
    accelerator_atomic_request_t(uint8_t operation, const uint8_t* block);

    uint8_t operation() const { return op; }
    // The result, or ABORT while none was recorded.
    Tx_Result getResult() const { return result == 0 ? Tx_Result(Tx_Result::ABORT) : Tx_Result::fromRaw(result); }
    void setResult(Tx_Result value) { result = value.raw(); }
    // Exchanges the block with the target's 64 bytes of storage; ABORT for an invalid operation.
    void exchange(uint8_t* storage);

    uint8_t seen = 0;
    uint8_t op = 0;
    uint32_t result = 0;
    uint64_t status = kStatusNotTaken;
    uint8_t data[64] = {};
};

} // namespace pv

/*
 * Moves the 64-byte block between request and target: a store takes it in at construction and
 * writes it out in exchange(), while a load fills it in exchange(), which also records the result.
 */
#include "bus/accelerator_atomic_request.h"

#include <cstring>

namespace pv {

accelerator_atomic_request_t::accelerator_atomic_request_t(uint8_t operation, const uint8_t* block) : op(operation)
{
    if ((operation == Store || operation == StoreWithStatus) && block != nullptr)
        std::memcpy(data, block, sizeof(data));
}

void accelerator_atomic_request_t::exchange(uint8_t* storage)
{
    switch (op) {
    case Store:
    case StoreWithStatus:
        std::memcpy(storage, data, sizeof(data));
        break;
    case Load:
        std::memcpy(data, storage, sizeof(data));
        break;
    default:
        result = Tx_Result::ABORT;
        return;
    }
    result = Tx_Result::OK;
}

} // namespace pv

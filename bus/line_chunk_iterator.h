// Splits one bus access into consecutive pieces that each lie inside one aligned chunk (a cache
// line, a 4 KiB page), by rewriting the access record in place for each piece and restoring it
// at the end. An exclusive access that crosses a chunk is refused whole (EXCLUSIVEABORT), as is
// one whose beats are wider than a chunk or not aligned to their size (ABORT).
//
//   line_chunk_iterator it(4096, address, &record, &attributes);
//   for (; !it.done; it.next()) { handle record at it.piece_address; it.combine(piece result); }
//   Tx_Result r = it.finish();
#pragma once

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"
#include "bus/tx_result.h"

#include <cstdint>

namespace pv {

class line_chunk_iterator
{
public:
    line_chunk_iterator(uint32_t chunkSize, uint64_t startAddress, bus_access_t* access,
                        const MemoryAttributes* attributes);
    // Restores the access when finish was not called.
    ~line_chunk_iterator();
    line_chunk_iterator(const line_chunk_iterator&) = delete;
    line_chunk_iterator& operator=(const line_chunk_iterator&) = delete;

    void next();
    // Keeps the highest result of the pieces (numeric order of the codes).
    void combine(Tx_Result pieceResult)
    {
        if (pieceResult.raw() > result.raw())
            result = pieceResult;
    }
    // Restores the access (every beat answered) and returns the result.
    Tx_Result finish();

    uint32_t chunk_size;
    uint64_t piece_address;
    bus_access_t* access;
    const MemoryAttributes* attributes;
    uint32_t beats_covered = 0;
    bool done = false;
    uint64_t rangeLow = 1, rangeHigh = 0;   // the whole access, inclusive
    uint64_t windowLow = 1, windowHigh = 0; // the current piece's chunk window
    Tx_Result result;

private:
    uint8_t* baseData_;
    uint8_t* baseResponses_;
    uint8_t* savedData_;
    uint32_t savedBeatCount_;
    uint8_t* savedResponses_;
    uint64_t savedPosition_;
    bool finished_ = false;
};

} // namespace pv

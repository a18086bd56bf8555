/*
 * The constructor works out the inclusive byte range and the first chunk window, then takes one of
 * three ways: the whole access as a single piece, a refusal that answers every beat and sets done,
 * or a first piece cut at the window's end. After that, next moves the window and repoints the
 * record from the saved bases. beats_covered counts the beats through the current piece, so it is
 * also the index of the next piece's first beat.
 */
#include "bus/line_chunk_iterator.h"

namespace pv {

namespace {

void answerAll(bus_access_t* access, Tx_Result r)
{
    if (access->responses != nullptr)
        for (uint32_t i = 0; i < access->beatCount; ++i)
            access->responses[i] = r.asResponseByte();
    access->beatsDone = access->beatCount;
}

} // namespace

line_chunk_iterator::line_chunk_iterator(uint32_t chunkSize, uint64_t startAddress, bus_access_t* access,
                                         const MemoryAttributes* attributes)
    : chunk_size(chunkSize), piece_address(startAddress), access(access), attributes(attributes),
      baseData_(access->data), baseResponses_(access->responses), savedData_(access->data),
      savedBeatCount_(access->beatCount), savedResponses_(access->responses),
      savedPosition_(access->metaDataPosition)
{
    const uint64_t beat = access->beatBytes();
    const uint64_t bytes = beat * access->beatCount; // at most 2^6 * (2^32 - 1): no wrap
    // An empty access, or one that wraps past the top of the address space, keeps the default
    // range of low 1 and high 0. The tests below read that as no range and let it through as one
    // piece.
    if (bytes != 0 && startAddress + (bytes - 1) >= startAddress) {
        rangeLow = startAddress;
        rangeHigh = startAddress + (bytes - 1);
    }
    if (chunkSize != 0) {
        // The mask finds the chunk's start only when chunkSize is a power of two.
        windowLow = startAddress & ~(uint64_t(chunkSize) - 1);
        windowHigh = windowLow + (chunkSize - 1);
        if (windowHigh < windowLow) {
            windowLow = 1;
            windowHigh = 0;
        }
    }
    if (rangeHigh < rangeLow || (windowLow <= rangeLow && rangeHigh <= windowHigh && windowLow <= windowHigh)) {
        beats_covered = access->beatCount;
        return;
    }
    if (attributes != nullptr && attributes->isExclusive()) {
        result = Tx_Result::EXCLUSIVEABORT;
        answerAll(access, result);
        done = true;
        return;
    }
    if (beat > chunkSize || (startAddress & (beat - 1)) != 0 || windowHigh < windowLow) {
        result = Tx_Result::ABORT;
        answerAll(access, result);
        done = true;
        return;
    }
    access->grantRequested = 0;
    access->protectRead = 0;
    access->readGrant = nullptr;
    access->writeGrant = nullptr;
    access->grantFirst = 1;
    access->grantLast = 0;
    // With 4096-byte chunks, four 16-byte beats at 0xFF0 give a first piece of (0xFFF - 0xFF0 + 1)
    // / 16 = 1 beat. next then covers 0x1000 to 0x102F with the other 3, its data starting 16
    // bytes into the buffer.
    access->beatCount = static_cast<uint32_t>((windowHigh - startAddress + 1) / beat);
    access->responses = baseResponses_;
    access->beatsDone = 0;
    beats_covered = access->beatCount;
}

line_chunk_iterator::~line_chunk_iterator()
{
    if (!finished_)
        finish();
}

void line_chunk_iterator::next()
{
    if (done)
        return;
    if (access->beatCount == 0 || rangeHigh <= windowHigh || rangeHigh < rangeLow) {
        done = true;
        return;
    }
    const uint64_t beat = access->beatBytes();
    windowLow = windowHigh + 1;
    const uint64_t end = windowLow + (chunk_size - 1);
    windowHigh = end < rangeHigh && end >= windowLow ? end : rangeHigh;
    piece_address = windowLow;
    const uint32_t pieceBeats = windowHigh < windowLow ? 0 : static_cast<uint32_t>((windowHigh - windowLow + 1) / beat);
    access->beatsDone = 0;
    access->beatCount = pieceBeats;
    access->responses = baseResponses_ == nullptr ? nullptr : baseResponses_ + beats_covered;
    access->data = baseData_ == nullptr ? nullptr : baseData_ + beat * beats_covered;
    access->metaDataPosition = savedPosition_ + (windowLow - rangeLow);
    beats_covered += pieceBeats;
}

Tx_Result line_chunk_iterator::finish()
{
    finished_ = true;
    access->data = savedData_;
    access->beatCount = savedBeatCount_;
    access->responses = savedResponses_;
    access->metaDataPosition = savedPosition_;
    // The last piece left its own count here, so the total is written back.
    access->beatsDone = savedBeatCount_;
    return result;
}

} // namespace pv

#include "peripherals/network/frame_ring.h"

#include <cstdlib>
#include <cstring>
#include <new>

FrameRing::~FrameRing() { clear(); }

void FrameRing::clear()
{
    for (uint8_t*& c : chunks_) {
        std::free(c);
        c = nullptr;
    }
    allocated_ = 0;
    reserved_ = kSpace;
    cachedRead_ = 0;
    write_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
}

bool FrameRing::empty() const
{
    return write_.load(std::memory_order_acquire) == read_.load(std::memory_order_acquire);
}

// The chunks in use are the `allocated_` slots that end just before the one being entered; the
// oldest of them is free once the reader has left it, and then moves to the new slot.
bool FrameRing::makePresent(uint32_t chunk, uint32_t readChunk)
{
    if (allocated_ == kChunks || chunks_[chunk])
        return true;  // all there, or this one already (a reservation made again)
    if (allocated_ == (chunk - readChunk + kChunks) % kChunks) {
        // Every chunk looks in use: look again where the reader is before allocating.
        cachedRead_ = read_.load(std::memory_order_acquire);
        readChunk = cachedRead_ / kChunkSize;
    }
    if (allocated_ == (chunk - readChunk + kChunks) % kChunks) {
        void* block = std::aligned_alloc(16, kChunkSize);
        if (!block)
            return false;
        std::memset(block, 0, kChunkSize);
        chunks_[chunk] = static_cast<uint8_t*>(block);
        ++allocated_;
        return true;
    }
    const uint32_t oldest = (chunk - allocated_ + kChunks) % kChunks;
    if (oldest != chunk) {
        chunks_[chunk] = chunks_[oldest];
        chunks_[oldest] = nullptr;
    }
    return true;
}

// The read position the producer last saw is never ahead of the real one, so a reservation it
// allows is safe; only one it refuses is tried again with the position read afresh.
uint8_t* FrameRing::reserve(uint32_t length)
{
    if (length == 0 || length > kMaxPayload)
        return nullptr;
    if (uint8_t* room = tryReserve(length, cachedRead_))
        return room;
    cachedRead_ = read_.load(std::memory_order_acquire);
    return tryReserve(length, cachedRead_);
}

uint8_t* FrameRing::tryReserve(uint32_t length, uint32_t r)
{
    const uint32_t size = entrySize(length);
    uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t cw = w / kChunkSize, ow = w % kChunkSize;
    const uint32_t cr = r / kChunkSize, orr = r % kChunkSize;
    const uint32_t next = (cw + 1) % kChunks;

    bool enteredChunk = false;
    if (cw == cr && ow < orr) {
        // Wrapped round: the writer is behind the reader in the reader's chunk.
        if (ow + size >= orr)
            return nullptr;
    } else if (ow + size == kChunkSize) {
        if (next == cr && orr == 0)
            return nullptr;  // the ring would look empty
    } else if (ow + size > kChunkSize) {
        if (next == cr && size >= orr)
            return nullptr;
        if (!makePresent(next, cr))
            return nullptr;
        Header* pad = headerAt(w);
        pad->marker = kMarker;
        pad->payloadOffset = ow + kHeaderSize;
        pad->length = kChunkSize - kHeaderSize - ow;
        pad->padding = 1;
        w = next * kChunkSize;
        write_.store(w, std::memory_order_release);
        enteredChunk = true;
    }
    if (!enteredChunk && ow == 0 && !makePresent(cw, cr))
        return nullptr;
    reserved_ = w;
    return chunks_[w / kChunkSize] + w % kChunkSize + kHeaderSize;
}

void FrameRing::commit(uint32_t length)
{
    const uint32_t w = reserved_;
    if (w == kSpace)
        return;
    Header* h = headerAt(w);
    h->marker = kMarker;
    h->payloadOffset = w % kChunkSize + kHeaderSize;
    h->length = length;
    h->padding = 0;
    reserved_ = kSpace;
    write_.store((w + entrySize(length)) % kSpace, std::memory_order_release);
}

bool FrameRing::roomFor(uint32_t length) const
{
    if (length == 0 || length > kMaxPayload)
        return false;
    const uint32_t used = (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire) + kSpace) % kSpace;
    // An entry may leave the rest of a chunk as padding, and the ring never fills completely.
    return used + entrySize(length) + kChunkSize < kSpace;
}

bool FrameRing::push(const uint8_t* bytes, uint32_t length)
{
    uint8_t* room = reserve(length);
    if (!room)
        return false;
    std::memcpy(room, bytes, length);
    commit(length);
    return true;
}

// A lock-free queue of whole frames between exactly one producer thread and one consumer thread.
// Entries (a 16-byte header, then the payload padded to 16 bytes) live in up to 16 chunks of
// 131200 bytes, allocated when first needed and then recycled; an entry never crosses a chunk,
// the rest of a chunk that cannot hold the next entry is a padding entry the consumer skips.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

class FrameRing
{
public:
    static constexpr uint32_t kChunks = 16;
    static constexpr uint32_t kChunkSize = 131200;                 // 128 KiB + 128
    static constexpr uint32_t kSpace = kChunks * kChunkSize;       // the logical space of positions
    static constexpr uint32_t kMaxPayload = 65568;                 // 64 KiB + 32
    static constexpr uint32_t kMarker = 0x1234ABCD;
    static constexpr uint32_t kHeaderSize = 16;

    FrameRing() = default;
    ~FrameRing();
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // Producer. Room for a payload of length bytes (1 to kMaxPayload), or null when the ring has
    // no room, the length is out of range or a chunk cannot be allocated. The entry becomes
    // visible to the consumer only at commit(), which takes the same length.
    uint8_t* reserve(uint32_t length);
    void commit(uint32_t length);
    // reserve, copy and commit; false when there is no room.
    bool push(const uint8_t* bytes, uint32_t length);
    // Producer: true when a reservation of that length cannot fail for want of space (it may
    // still fail to allocate a chunk); errs on the side of no.
    bool roomFor(uint32_t length) const;
    // Either thread: the bytes the entries in the ring take, as the two positions last showed.
    uint32_t usedBytes() const
    {
        return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire) + kSpace) % kSpace;
    }

    // Consumer. Hands every committed frame, oldest first, to deliver(const uint8_t*, uint32_t)
    // in place and releases it after the call; returns the number of frames delivered. A deliver
    // that returns bool keeps the frame it answers false for, and the drain stops there.
    template <typename Deliver>
    uint32_t drain(Deliver&& deliver);
    bool empty() const;

    // Neither thread may be using the ring: both positions go to 0 and every chunk is freed.
    void clear();

    // For tests: the chunks allocated so far and the two positions.
    uint32_t allocatedChunks() const { return allocated_; }
    uint32_t writePosition() const { return write_.load(std::memory_order_acquire); }
    uint32_t readPosition() const { return read_.load(std::memory_order_acquire); }

private:
    struct Header
    {
        uint32_t marker;
        uint32_t payloadOffset;
        uint32_t length;
        uint8_t padding;
        uint8_t unused[3];
    };
    static_assert(sizeof(Header) == kHeaderSize, "entry header is 16 bytes");

    static uint32_t entrySize(uint32_t length) { return kHeaderSize + ((length + 15u) & ~15u); }
    bool makePresent(uint32_t chunk, uint32_t readChunk);
    Header* headerAt(uint32_t position) const
    {
        return reinterpret_cast<Header*>(chunks_[position / kChunkSize] + position % kChunkSize);
    }

    uint8_t* tryReserve(uint32_t length, uint32_t r);

    // The two positions sit on cache lines of their own, away from the producer's own state:
    // each side writes only its line.
    alignas(64) std::atomic<uint32_t> write_{0};
    alignas(64) std::atomic<uint32_t> read_{0};
    alignas(64) uint8_t* chunks_[kChunks] = {};
    uint32_t allocated_ = 0;             // producer only
    uint32_t reserved_ = kSpace;         // producer only: where the pending entry goes
    uint32_t cachedRead_ = 0;            // producer only: the read position last seen
};

template <typename Deliver>
uint32_t FrameRing::drain(Deliver&& deliver)
{
    // Everything committed when the write position was read is taken before it is read again:
    // the position the producer keeps writing is looked at once per batch, not once per frame.
    uint32_t frames = 0;
    uint32_t r = read_.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t w = write_.load(std::memory_order_acquire);
        uint32_t remaining = (w - r + kSpace) % kSpace;
        if (remaining == 0)
            return frames;
        while (remaining != 0) {
            Header* h = headerAt(r);
            const uint32_t size = entrySize(h->length);
            if (!h->padding) {
                const uint8_t* payload = reinterpret_cast<const uint8_t*>(h) + kHeaderSize;
                if constexpr (std::is_same_v<decltype(deliver(payload, h->length)), bool>) {
                    if (!deliver(payload, h->length))
                        return frames;
                } else {
                    deliver(payload, h->length);
                }
                ++frames;
            }
            *h = Header{};
            r = (r + size) % kSpace;
            remaining -= size;
            read_.store(r, std::memory_order_release);
        }
    }
}

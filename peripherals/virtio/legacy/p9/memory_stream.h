// A 9P message travels in one descriptor chain: device-readable buffers holding the request,
// then device-writable ones for the reply. MemoryStream makes the chain one byte stream with a
// single position; P9Request reads a message from it and P9Response writes the reply after it.
// Guest faults (a message longer than its buffers, a reply that does not fit, a size field that
// lies) surface as std::range_error or std::logic_error for the device to answer.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct iovec;

namespace virtio_v0 {

class File;

// A window over guest memory. Every access is bracketed: get, copy, release.
class Memory
{
public:
    Memory(uint64_t address_, uint64_t size_, int access_) : address(address_), size(size_), access(access_) {}
    virtual ~Memory() = default;
    // Host bytes for [offset, offset + length); the window may shorten length.
    virtual uint8_t* get(uint64_t offset, uint64_t& length) = 0;
    virtual void release() = 0;
    // The guest's own memory behind [offset, offset + length), appended to spans, when the window
    // reaches it directly; false (spans as they were) otherwise. Good until the next bus access.
    virtual bool directSpans(uint64_t, uint64_t, std::vector<iovec>&) { return false; }

    uint64_t address;
    uint64_t size;
    int access;  // 0: the device reads, 1: the device writes
};

class MemoryProvider
{
public:
    virtual ~MemoryProvider() = default;
    virtual std::unique_ptr<Memory> map(uint64_t address, uint64_t length, int access) = 0;
    virtual void unmap(std::unique_ptr<Memory> memory) { memory.reset(); }
};

class MemoryStream
{
public:
    MemoryStream(MemoryProvider& provider, uint32_t id);
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // An empty buffer adds nothing: a chunk of it could never move a byte.
    void addArea(uint64_t address, uint64_t length, bool writable);

    uint64_t position() const { return position_; }
    uint64_t totalSize() const { return totalSize_; }
    void seek(uint64_t position);
    void advance(int64_t count);
    // Bytes of the same access as the position's area, from the position up to the first area of
    // the other access (what a request may still read, or a reply may still write).
    uint64_t contiguousRemaining() const;
    // Start of the first device-writable area, or totalSize when there is none.
    uint64_t writableStart() const;

    uint8_t* acquire(uint64_t& length, bool write);
    void release();
    // The guest memory of the next length bytes from the position, within areas of one access,
    // as spans for one vectored host call; false when any of it is not reached directly. The
    // position does not move.
    bool directSpans(uint64_t length, bool write, std::vector<iovec>& spans);

    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    uint64_t readU64();
    void readBytes(void* destination, uint64_t count);
    void readString(std::string& text, uint64_t count);
    void writeU8(uint8_t value);
    void writeU16(uint16_t value);
    void writeU32(uint32_t value);
    void writeU64(uint64_t value);
    void writeBytes(const void* source, uint64_t count);
    void writeStringBytes(const std::string& text);

    void dump(std::ostream& out) const;
    std::string dumpText() const;

    uint32_t id() const { return id_; }
    uint32_t usedLength() const { return usedLength_; }
    void usedLength(uint32_t length) { usedLength_ = length; }

private:
    void walk(int64_t count);
    void readLE(uint8_t* bytes, unsigned count);
    void writeLE(uint64_t value, unsigned count);

    MemoryProvider& provider_;
    uint32_t id_;
    std::vector<std::unique_ptr<Memory>> areas_;
    size_t current_ = 0;
    uint64_t offset_ = 0;
    Memory* held_ = nullptr;
    uint64_t totalSize_ = 0;
    uint64_t position_ = 0;
    uint32_t usedLength_ = 0;
};

class P9Request
{
public:
    explicit P9Request(MemoryStream& stream) : stream_(stream) {}

    // Reads the 7-byte header; a size below 7 is a range error.
    void begin();
    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    uint64_t readU64();
    void readString(std::string& text);
    uint8_t* acquire(uint64_t& length);
    void release();
    void setExtra(uint32_t count) { extra_ = count; }
    // With check: the position must be the declared end, or the declared end + extra.
    void end(bool check);
    void skip();

    bool active() const { return active_; }
    uint32_t size() const { return size_; }
    uint8_t type() const { return type_; }
    uint16_t tag() const { return tag_; }
    uint64_t endPosition() const { return end_; }

private:
    void requireActive() const;

    MemoryStream& stream_;
    bool active_ = false;
    uint32_t size_ = 0;
    uint32_t extra_ = 0;
    uint8_t type_ = 0;
    uint16_t tag_ = 0;
    uint64_t end_ = 0;
};

class P9Response
{
public:
    P9Response(MemoryStream& stream, P9Request& request) : stream_(stream), request_(request) {}

    // The reply starts where the request ended, or at the first writable buffer when the request's
    // buffers hold more than the request.
    void begin(uint8_t type);
    void writeU8(uint8_t value);
    void writeU16(uint16_t value);
    void writeU32(uint32_t value);
    void writeU64(uint64_t value);
    void writeString(const std::string& text);
    void writeQid(const File& file);
    // Type 0x80 for a directory, 0x02 for a symbolic link, else 0.
    void writeQid(bool isDirectory, bool isSymlink, uint32_t version, uint64_t path);
    uint64_t reserve(uint64_t count);
    void patchU8(uint8_t value, uint64_t at);
    void patchU16(uint16_t value, uint64_t at);
    void patchU32(uint32_t value, uint64_t at);
    void patchU64(uint64_t value, uint64_t at);
    uint8_t* acquire(uint64_t& length);
    void release();
    void finish();
    void error(uint32_t code);

    bool active() const { return active_; }
    uint64_t start() const { return start_; }

private:
    void requireActive() const;
    template <typename Write>
    void patch(uint64_t at, Write write);

    MemoryStream& stream_;
    P9Request& request_;
    bool active_ = false;
    uint64_t start_ = 0;
};

} // namespace virtio_v0

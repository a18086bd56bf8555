// The byte-level tools of the user-mode network stack: a growable packet buffer written
// big-endian, a bounds-checked reader that throws on truncation, and the Internet checksum.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace UserNetProxy {

// Thrown by every read past the end of a packet; the Ethernet layer drops the frame on it.
struct DecodingFailure
{
};

class packet_buffer
{
public:
    packet_buffer() = default;
    ~packet_buffer() { std::free(data_); }
    packet_buffer(const packet_buffer&) = delete;
    packet_buffer& operator=(const packet_buffer&) = delete;

    void write_bytes(int32_t offset, const void* bytes, int32_t n)
    {
        reserve_for(offset + n);
        if (n > 0)
            std::memcpy(data_ + offset, bytes, static_cast<size_t>(n));
        if (offset + n > length_)
            length_ = offset + n;
    }
    void append_bytes(const void* bytes, int32_t n) { write_bytes(length_, bytes, n); }
    void write_u8(int32_t offset, uint8_t v) { write_bytes(offset, &v, 1); }
    void write_u16(int32_t offset, uint16_t v)
    {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        write_bytes(offset, b, 2);
    }
    void write_u32(int32_t offset, uint32_t v)
    {
        const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        write_bytes(offset, b, 4);
    }
    void append_u8(uint8_t v) { write_u8(length_, v); }
    void append_u16(uint16_t v) { write_u16(length_, v); }
    void append_u32(uint32_t v) { write_u32(length_, v); }
    void append_mac(const uint8_t* mac) { append_bytes(mac, 6); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    int32_t length() const { return length_; }
    int32_t capacity() const { return capacity_; }

private:
    void reserve_for(int32_t end)
    {
        if (end <= capacity_)
            return;
        const int32_t grown = end * 5 / 4 + 1600;
        void* p = std::realloc(data_, static_cast<size_t>(grown));
        if (!p)
            std::abort();
        data_ = static_cast<uint8_t*>(p);
        capacity_ = grown;
    }

    uint8_t* data_ = nullptr;
    int32_t length_ = 0;
    int32_t capacity_ = 0;
};

class packet_reader
{
public:
    packet_reader(const uint8_t* bytes, int32_t length) : at_(bytes), remaining_(length < 0 ? 0 : length) {}

    uint8_t read_u8()
    {
        need(1);
        remaining_ -= 1;
        return *at_++;
    }
    uint16_t read_u16()
    {
        need(2);
        const uint16_t v = static_cast<uint16_t>(at_[0] << 8 | at_[1]);
        skip(2);
        return v;
    }
    uint32_t read_u32()
    {
        need(4);
        const uint32_t v = static_cast<uint32_t>(at_[0]) << 24 | static_cast<uint32_t>(at_[1]) << 16 |
                           static_cast<uint32_t>(at_[2]) << 8 | at_[3];
        skip(4);
        return v;
    }
    void read_mac(uint8_t* mac)
    {
        need(6);
        std::memcpy(mac, at_, 6);
        skip(6);
    }
    void skip(int32_t n)
    {
        need(n);
        at_ += n;
        remaining_ -= n;
    }
    // Never lengthens the view.
    void shorten(int32_t length)
    {
        if (length >= 0 && length < remaining_)
            remaining_ = length;
    }
    const uint8_t* current() const { return at_; }
    int32_t remaining() const { return remaining_; }

private:
    void need(int32_t n) const
    {
        if (n < 0 || n > remaining_)
            throw DecodingFailure();
    }

    const uint8_t* at_;
    int32_t remaining_;
};

// The first bytes of a received datagram, kept so that an ICMP error can quote them.
struct error_quote
{
    uint8_t data[124];
    uint32_t length = 0;
};

// RFC 1071 over count bytes (an odd last byte is a word's high byte); throws when count passes
// the bytes available. 0 over data that carries its correct checksum.
uint16_t internet_checksum(const uint8_t* bytes, int32_t available, int32_t count);
// Over the 12-byte pseudo-header (source, destination, 0, protocol, length) and the segment;
// addresses in host order.
uint16_t pseudo_header_checksum(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* segment,
                                int32_t length);

} // namespace UserNetProxy

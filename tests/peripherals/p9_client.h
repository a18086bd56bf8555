// A 9P2000.L client for tests, built by hand from the protocol: messages are assembled field by
// field, placed in a flat guest memory as a descriptor chain (request buffers, then reply
// buffers) and served by the server as the device would; replies are parsed back field by field.
#pragma once

#include "peripherals/virtio/legacy/p9/p9_message_handler.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace p9client {

using Bytes = std::vector<uint8_t>;

// Guest memory as one host buffer; windows point straight into it.
class FlatMemory : public virtio_v0::MemoryProvider
{
public:
    explicit FlatMemory(size_t size) : bytes(size, 0) {}

    // A window borrows its bytes: base points into FlatMemory::bytes, so a window must not outlive
    // the memory, and resizing that vector would leave it dangling.
    struct Window : virtio_v0::Memory
    {
        Window(uint8_t* base, uint64_t address, uint64_t size, int access)
            : virtio_v0::Memory(address, size, access), base(base)
        {
        }
        // length is in and out: the caller asks for a number of bytes and gets back how many there
        // are from offset to the window's end. In a window of 0x100 bytes, offset 0xF0 with length
        // 0x40 gives 0x10, and offset 0x100 gives 0.
        uint8_t* get(uint64_t offset, uint64_t& length) override
        {
            if (offset > size)
                return nullptr;
            length = std::min(length, size - offset);
            return base + offset;
        }
        void release() override {}
        uint8_t* base;
    };

    std::unique_ptr<virtio_v0::Memory> map(uint64_t address, uint64_t length, int access) override
    {
        // Written as a subtraction because address + length could wrap round 64 bits. With 0x10000
        // bytes, address 0xFFFF and length 2 fail since only 1 byte is left; a zero length at the
        // very end passes.
        if (address > bytes.size() || length > bytes.size() - address)
            return nullptr;
        return std::make_unique<Window>(bytes.data() + address, address, length, access);
    }

    Bytes bytes;
};

class Message
{
public:
    Message& u8(uint8_t v) { return put(v, 1); }
    Message& u16(uint16_t v) { return put(v, 2); }
    Message& u32(uint32_t v) { return put(v, 4); }
    Message& u64(uint64_t v) { return put(v, 8); }
    Message& str(const std::string& s)
    {
        u16(static_cast<uint16_t>(s.size()));
        body.insert(body.end(), s.begin(), s.end());
        return *this;
    }
    // No length goes in front, so the caller writes the count itself and a test can make it
    // disagree with the data.
    Message& raw(const Bytes& b)
    {
        body.insert(body.end(), b.begin(), b.end());
        return *this;
    }
    // The whole message: size (counting itself), type, tag, the fields.
    Bytes build(uint8_t type, uint16_t tag, int64_t sizeAdjust = 0) const
    {
        Bytes out;
        // The 7 is the header: size 4, type 1, tag 2. sizeAdjust changes only this field, not the
        // bytes sent: a body of 4 gives 11, and with sizeAdjust 1000 it claims 1011 while 11 bytes
        // go out. The sum is signed so that a negative adjustment works.
        uint32_t size = static_cast<uint32_t>(static_cast<int64_t>(7 + body.size()) + sizeAdjust);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.push_back(type);
        out.push_back(static_cast<uint8_t>(tag));
        out.push_back(static_cast<uint8_t>(tag >> 8));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

private:
    Message& put(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            body.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes body;
};

class Reply
{
public:
    Reply() = default;
    explicit Reply(Bytes b) : bytes(std::move(b)) {}
    // What the message claims; tests compare it with bytes.size(), the length the stream counted
    // as used. The three header readers leave at alone and can be called at any point.
    uint32_t size() { return static_cast<uint32_t>(get(0, 4)); }
    uint8_t type() { return static_cast<uint8_t>(get(4, 1)); }
    uint16_t tag() { return static_cast<uint16_t>(get(5, 2)); }
    // Fields after the header, read in order.
    uint64_t u8() { return next(1); }
    uint64_t u16() { return next(2); }
    uint64_t u32() { return next(4); }
    uint64_t u64() { return next(8); }
    std::string str()
    {
        size_t n = next(2);
        if (at + n > bytes.size())
            throw std::out_of_range("reply string past its end");
        std::string s(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        at += n;
        return s;
    }
    struct Qid
    {
        uint8_t type;
        uint32_t version;
        uint64_t path;
    };
    Qid qid()
    {
        Qid q;
        q.type = static_cast<uint8_t>(u8());
        q.version = static_cast<uint32_t>(u32());
        q.path = u64();
        return q;
    }
    // The code of an error reply (type 7), or 0 for another type. It does not move at; an empty
    // reply throws, because type() finds no byte to read.
    uint32_t error() { return type() == 7 ? static_cast<uint32_t>(get(7, 4)) : 0; }
    size_t remaining() const { return bytes.size() - at; }

    Bytes bytes;
    size_t at = 7;

private:
    uint64_t get(size_t offset, int n) const
    {
        if (offset + static_cast<size_t>(n) > bytes.size())
            throw std::out_of_range("reply shorter than its fields");
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(bytes[offset + static_cast<size_t>(i)]) << (8 * i);
        return v;
    }
    uint64_t next(int n)
    {
        // get throws before at moves, so a failed read leaves the position where it was.
        uint64_t v = get(at, n);
        at += static_cast<size_t>(n);
        return v;
    }
};

// A server on a root path, driven through flat guest memory.
class Session
{
public:
    explicit Session(const std::string& root, size_t memory = 1 << 20) : fids(root), guest(memory) {}

    // Places request at 0x1000 split into buffers of at most split bytes, a reply area of
    // room bytes at replyAt (split alike), and serves the chain.
    Reply call(const Bytes& request, uint64_t room = 8192, uint64_t split = 0)
    {
        // A fresh stream for each call, over the same guest memory and fid table, so fids bound by
        // one request are there for the next.
        virtio_v0::MemoryStream stream(guest, 7);
        uint64_t address = 0x1000;
        if (!request.empty())
            std::memcpy(guest.bytes.data() + address, request.data(), request.size());
        // Filled so that bytes left by an earlier reply cannot pass for this one.
        std::memset(guest.bytes.data() + replyAt, 0xEE, room);
        // Request areas come before reply areas: the device may only read the first and writes the
        // second, and the reply begins where the request ends.
        addAreas(stream, address, request.size(), false, split);
        addAreas(stream, replyAt, room, true, split);
        problem.clear();
        served = virtio_v0::serveP9Request(stream, fids, problem);
        const uint8_t* reply = guest.bytes.data() + replyAt;
        // Copied out, so a Reply stays valid when the next call overwrites the area; nothing used
        // gives an empty Reply.
        return Reply(Bytes(reply, reply + stream.usedLength()));
    }
    Reply call(const Message& m, uint8_t type, uint16_t tag = 1) { return call(m.build(type, tag)); }

    // The usual exchanges.
    Reply version(const std::string& v = "9P2000.L", uint32_t msize = 8192)
    {
        return call(Message().u32(msize).str(v), virtio_v0::p9::Tversion, 0xFFFF);
    }
    Reply attach(uint32_t fid) { return call(Message().u32(fid).u32(~0u).str("user").str("").u32(0), 104); }
    Reply walk(uint32_t fid, uint32_t newfid, const std::vector<std::string>& names)
    {
        Message m;
        m.u32(fid).u32(newfid).u16(static_cast<uint16_t>(names.size()));
        for (const auto& n : names)
            m.str(n);
        return call(m, 110);
    }
    Reply lopen(uint32_t fid, uint32_t flags) { return call(Message().u32(fid).u32(flags), 12); }
    Reply lcreate(uint32_t fid, const std::string& name, uint32_t flags)
    {
        return call(Message().u32(fid).str(name).u32(flags).u32(0644).u32(0), 14);
    }
    Reply mkdir(uint32_t dfid, const std::string& name) { return call(Message().u32(dfid).str(name).u32(0755).u32(0), 72); }
    Reply read(uint32_t fid, uint64_t offset, uint32_t count, uint64_t room = 8192)
    {
        // Built here rather than through the Message overload, to pass room. The reply spends 11
        // bytes on header and count, so room 50 leaves 39 for data.
        return call(Message().u32(fid).u64(offset).u32(count).build(116, 1), room);
    }
    Reply write(uint32_t fid, uint64_t offset, const std::string& data)
    {
        Message m;
        m.u32(fid).u64(offset).u32(static_cast<uint32_t>(data.size())).raw(Bytes(data.begin(), data.end()));
        return call(m, 118);
    }
    Reply readdir(uint32_t fid, uint64_t offset, uint32_t count) { return call(Message().u32(fid).u64(offset).u32(count), 40); }
    Reply getattr(uint32_t fid) { return call(Message().u32(fid).u64(0x7ff), 24); }
    Reply setattr(uint32_t fid, uint32_t valid, uint64_t size)
    {
        return call(Message().u32(fid).u32(valid).u32(0644).u32(0).u32(0).u64(size).u64(0).u64(0).u64(0).u64(0), 26);
    }
    Reply fsync(uint32_t fid) { return call(Message().u32(fid).u32(0), 50); }
    Reply clunk(uint32_t fid) { return call(Message().u32(fid), 120); }
    Reply remove(uint32_t fid) { return call(Message().u32(fid), 122); }
    Reply rename(uint32_t fid, uint32_t dfid, const std::string& name) { return call(Message().u32(fid).u32(dfid).str(name), 20); }

    virtio_v0::FidTable fids;
    FlatMemory guest;
    // The request must end below this address and the reply area must fit above it: with the
    // default 1 MiB, room can be at most 0x80000.
    uint64_t replyAt = 0x80000;  // the request goes at 0x1000
    bool served = true;
    std::string problem;

private:
    static void addAreas(virtio_v0::MemoryStream& stream, uint64_t address, uint64_t length, bool writable, uint64_t split)
    {
        // A split of 0 means one area. An 11-byte request with split 3 becomes 3, 3, 3 and 2. step
        // is 0 only when length is 0, and then the loop does not run.
        uint64_t step = split ? split : length;
        for (uint64_t done = 0; done < length; done += step)
            stream.addArea(address + done, std::min(step, length - done), writable);
    }
};

} // namespace p9client

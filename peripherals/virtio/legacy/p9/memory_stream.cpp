/*
 * Moves bytes between host code and a chain of mapped guest areas, and frames 9P messages on top
 * of that. The stream keeps one cursor in two forms, position_ for the whole chain and current_
 * with offset_ for the area, and the two must agree. Byte reads and writes go through acquire, a
 * copy and release, piece by piece as areas end. A request is begun, read and then ended or
 * skipped before the reply may begin; the reply leaves its size blank until finish patches it in.
 */
#include "peripherals/virtio/legacy/p9/memory_stream.h"

#include "peripherals/virtio/legacy/p9/host_file.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <sys/uio.h>

namespace virtio_v0 {

MemoryStream::MemoryStream(MemoryProvider& provider, uint32_t id) : provider_(provider), id_(id) {}

MemoryStream::~MemoryStream()
{
    // An exception must not leave the destructor, and a held area is let go before it is unmapped.
    try {
        release();
    } catch (const std::exception&) {
    }
    for (auto& area : areas_)
        provider_.unmap(std::move(area));
}

void MemoryStream::addArea(uint64_t address, uint64_t length, bool writable)
{
    if (offset_ != 0 || current_ != 0 || position_ != 0)
        throw std::runtime_error("Can't add new area to a MemoryStream being used!\n");
    if (length == 0)
        return;
    auto area = provider_.map(address, length, writable ? 1 : 0);
    // The window must cover exactly the range asked for, since totalSize_ and the offsets count on
    // length; one that does not is handed back before the throw.
    if (!area || area->address != address || area->size != length) {
        if (area)
            provider_.unmap(std::move(area));
        throw std::runtime_error("Failed to add new area!\n");
    }
    areas_.push_back(std::move(area));
    current_ = 0;
    totalSize_ += length;
}

// Moves the area cursor by count in either direction and sets position_ only where it stops at an
// end; otherwise the caller has done so. With areas of 16 and 8 bytes and the cursor at byte 10 of
// the first, count 10 gives r = 20, so it enters the second area with 4 left and stops at offset
// 4.
void MemoryStream::walk(int64_t count)
{
    while (true) {
        if (current_ >= areas_.size()) {
            if (count >= 0 || areas_.empty()) {
                current_ = areas_.size();
                offset_ = 0;
                return;
            }
            // Backwards from the end: stand on the last byte of the last area and go on.
            current_ = areas_.size() - 1;
            offset_ = areas_[current_]->size - 1;
            count += 1;
            continue;
        }
        int64_t r = static_cast<int64_t>(offset_) + count;
        if (r < 0) {
            if (current_ == 0) {
                offset_ = 0;
                position_ = 0;
                return;
            }
            current_ -= 1;
            offset_ = areas_[current_]->size - 1;
            // Landing on the last byte of the previous area already uses one step, hence the + 1:
            // from offset 2, count -5 gives r = -3, then 2 more steps back.
            count = r + 1;
            continue;
        }
        uint64_t size = areas_[current_]->size;
        if (static_cast<uint64_t>(r) < size) {
            offset_ = static_cast<uint64_t>(r);
            return;
        }
        if (current_ + 1 >= areas_.size()) {
            current_ = areas_.size();
            offset_ = 0;
            position_ = totalSize_;
            return;
        }
        current_ += 1;
        offset_ = 0;
        count = r - static_cast<int64_t>(size);
    }
}

// Stops at either end without an error; at the far end it is the next acquire that throws.
void MemoryStream::advance(int64_t count)
{
    if (count < 0 && static_cast<uint64_t>(-count) > position_) {
        seek(0);
        return;
    }
    // A negative count wraps as unsigned and the sum wraps back, so 10 with -3 gives 7; the test
    // above keeps it from passing below 0.
    position_ += static_cast<uint64_t>(count);
    if (position_ > totalSize_) {
        position_ = totalSize_;
        current_ = areas_.size();
        offset_ = 0;
        return;
    }
    walk(count);
}

void MemoryStream::seek(uint64_t position)
{
    current_ = 0;
    offset_ = 0;
    position_ = 0;
    if (position >= totalSize_) {
        position_ = totalSize_;
        current_ = areas_.size();
        return;
    }
    // Set here because walk does not update it for a place inside an area.
    position_ = position;
    walk(static_cast<int64_t>(position));
}

uint64_t MemoryStream::contiguousRemaining() const
{
    if (current_ >= areas_.size())
        return 0;
    int access = areas_[current_]->access;
    uint64_t count = areas_[current_]->size - offset_;
    // Stops at the first change of access: 6 bytes left in a readable area, then a readable 10 and
    // a writable 32, give 16.
    for (size_t i = current_ + 1; i < areas_.size() && areas_[i]->access == access; ++i)
        count += areas_[i]->size;
    return count;
}

// Divides request from reply only while the readable areas come first: readable 16 and 8 before a
// writable area give 24.
uint64_t MemoryStream::writableStart() const
{
    uint64_t start = 0;
    for (const auto& area : areas_) {
        if (area->access == 1)
            return start;
        start += area->size;
    }
    return totalSize_;
}

// Hands out host bytes at the cursor and moves past them at once. The caller must finish with the
// pointer before release, and release before the next acquire, as held_ remembers one area. The
// length comes back shortened to what the area and its window give: asking for 10 with 4 left
// yields at most 4, which is why the copying methods loop.
uint8_t* MemoryStream::acquire(uint64_t& length, bool write)
{
    if (current_ >= areas_.size())
        throw std::range_error("Trying to access out of range data! " + dumpText());
    Memory& area = *areas_[current_];
    if (write && area.access == 0)
        throw std::logic_error("Writing read-only memory! " + dumpText());
    if (!write && area.access == 1)
        throw std::logic_error("Reading write-only memory! " + dumpText());
    length = std::min(length, area.size - offset_);
    uint8_t* bytes = area.get(offset_, length);
    if (!bytes || length == 0)
        throw std::range_error("Trying to access out of range data! " + dumpText());
    held_ = &area;
    position_ += length;
    walk(static_cast<int64_t>(length));
    return bytes;
}

// On false, spans may already hold pieces of earlier areas and must not be used. A length of 0
// gives true and no spans.
bool MemoryStream::directSpans(uint64_t length, bool write, std::vector<iovec>& spans)
{
    spans.clear();
    uint64_t offset = offset_;
    for (size_t i = current_; length > 0; ++i, offset = 0) {
        if (i >= areas_.size() || areas_[i]->access != (write ? 1 : 0))
            return false;
        Memory& area = *areas_[i];
        const uint64_t take = std::min(length, area.size - offset);
        if (!area.directSpans(offset, take, spans))
            return false;
        length -= take;
    }
    return true;
}

void MemoryStream::release()
{
    if (held_) {
        Memory* area = held_;
        // Cleared first, so that a release that throws is not repeated by the destructor.
        held_ = nullptr;
        area->release();
    }
}

void MemoryStream::readBytes(void* destination, uint64_t count)
{
    auto* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        uint64_t length = count;
        uint8_t* bytes = acquire(length, false);
        std::memcpy(out, bytes, length);
        release();
        out += length;
        count -= length;
    }
}

void MemoryStream::writeBytes(const void* source, uint64_t count)
{
    auto* in = static_cast<const uint8_t*>(source);
    // Each piece is released before the next is acquired, so a failure part way leaves the earlier
    // pieces written.
    while (count > 0) {
        uint64_t length = count;
        uint8_t* bytes = acquire(length, true);
        std::memcpy(bytes, in, length);
        release();
        in += length;
        count -= length;
    }
}

void MemoryStream::readLE(uint8_t* bytes, unsigned count)
{
    readBytes(bytes, count);
}

// Low byte first: 0x1234 with count 2 goes out as 34 12. The count may be at most 8, the size of
// the local array.
void MemoryStream::writeLE(uint64_t value, unsigned count)
{
    uint8_t bytes[8];
    for (unsigned i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    writeBytes(bytes, count);
}

uint8_t MemoryStream::readU8()
{
    uint8_t b;
    readLE(&b, 1);
    return b;
}

uint16_t MemoryStream::readU16()
{
    uint8_t b[2];
    readLE(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t MemoryStream::readU32()
{
    uint8_t b[4];
    readLE(b, 4);
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 does not fit an int.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint64_t MemoryStream::readU64()
{
    // The low half is read in its own statement because the operands of | have no fixed evaluation
    // order and each read moves the stream.
    uint64_t low = readU32();
    return low | static_cast<uint64_t>(readU32()) << 32;
}

void MemoryStream::readString(std::string& text, uint64_t count)
{
    // Never allocate more than the readable bytes that follow: a lying length cannot claim memory.
    if (count > contiguousRemaining())
        throw std::range_error("Trying to access out of range data! " + dumpText());
    text.resize(count);
    readBytes(&text[0], count);
}

void MemoryStream::writeU8(uint8_t value)
{
    writeLE(value, 1);
}
void MemoryStream::writeU16(uint16_t value)
{
    writeLE(value, 2);
}
void MemoryStream::writeU32(uint32_t value)
{
    writeLE(value, 4);
}
void MemoryStream::writeU64(uint64_t value)
{
    writeLE(value, 8);
}
void MemoryStream::writeStringBytes(const std::string& text)
{
    writeBytes(text.data(), text.size());
}

void MemoryStream::dump(std::ostream& out) const
{
    // std::hex stays set on a stream, so the caller's flags are kept and put back.
    std::ios_base::fmtflags flags = out.flags();
    out << "MemoryStream id: " << std::dec << id_ << std::hex << ", size: 0x" << totalSize_ << ", pos: 0x" << position_
        << "[";
    for (const auto& area : areas_)
        out << "Memory addr: 0x" << area->address << " size: 0x" << area->size << " "
            << (area->access == 0 ? "RO" : "WO") << " ";
    out << "]";
    out.flags(flags);
}

std::string MemoryStream::dumpText() const
{
    std::ostringstream out;
    dump(out);
    return out.str();
}

// P9Request

void P9Request::requireActive() const
{
    if (!active_)
        throw std::logic_error("Reading from non active request!");
}

// The declared size counts the header too, so end_ is measured from where the header began: size
// 23 at position 0 ends at 23 and leaves 16 bytes of body.
void P9Request::begin()
{
    if (active_)
        throw std::logic_error("Reading from non active request!");
    active_ = true;
    uint64_t start = stream_.position();
    size_ = stream_.readU32();
    type_ = stream_.readU8();
    tag_ = stream_.readU16();
    end_ = start + size_;
    // Cleared for each message, so setExtra must be called after begin.
    extra_ = 0;
    if (size_ < 7)
        throw std::range_error("Request size " + std::to_string(size_) + " is shorter than its header!");
    if (end_ > stream_.writableStart())
        throw std::range_error("Request size " + std::to_string(size_) + " is longer than its buffers! " +
                               stream_.dumpText());
}

uint8_t P9Request::readU8()
{
    requireActive();
    return stream_.readU8();
}
uint16_t P9Request::readU16()
{
    requireActive();
    return stream_.readU16();
}
uint32_t P9Request::readU32()
{
    requireActive();
    return stream_.readU32();
}
uint64_t P9Request::readU64()
{
    requireActive();
    return stream_.readU64();
}

void P9Request::readString(std::string& text)
{
    requireActive();
    uint16_t length = stream_.readU16();
    stream_.readString(text, length);
}

uint8_t* P9Request::acquire(uint64_t& length)
{
    requireActive();
    return stream_.acquire(length, false);
}

void P9Request::release()
{
    stream_.release();
}

// With end_ at 23 and extra_ at 100, only positions 23 and 123 pass the check. When it throws, the
// request stays active and no reply can begin until end(false) or skip closes it.
void P9Request::end(bool check)
{
    requireActive();
    uint64_t at = stream_.position();
    if (check && at != end_ && at != end_ + extra_)
        throw std::logic_error("Missed part of request message!");
    active_ = false;
}

void P9Request::skip()
{
    requireActive();
    stream_.seek(end_);
    active_ = false;
}

// P9Response

void P9Response::requireActive() const
{
    if (!active_)
        throw std::logic_error("Writing to non active response!");
}

void P9Response::begin(uint8_t type)
{
    // The request must be closed first, so that its position is final when the start of the reply
    // is chosen.
    if (request_.active())
        throw std::logic_error("Reading from non active request!");
    if (active_)
        throw std::logic_error("Writing to non active response!");
    if (stream_.position() < stream_.writableStart())
        stream_.seek(stream_.writableStart());
    start_ = stream_.position();
    stream_.advance(4);
    stream_.writeU8(type);
    stream_.writeU16(request_.tag());
    // Set last: when the header does not fit, the response stays inactive although start_ is
    // already known.
    active_ = true;
}

void P9Response::writeU8(uint8_t value)
{
    requireActive();
    stream_.writeU8(value);
}
void P9Response::writeU16(uint16_t value)
{
    requireActive();
    stream_.writeU16(value);
}
void P9Response::writeU32(uint32_t value)
{
    requireActive();
    stream_.writeU32(value);
}
void P9Response::writeU64(uint64_t value)
{
    requireActive();
    stream_.writeU64(value);
}

void P9Response::writeString(const std::string& text)
{
    requireActive();
    // Checked before anything is written: the count field has 16 bits, and 65536 would go out as
    // 0.
    if (text.size() > 0xFFFF)
        throw std::length_error("A 9P string holds at most 65535 bytes");
    stream_.writeU16(static_cast<uint16_t>(text.size()));
    stream_.writeStringBytes(text);
}

// Takes 13 bytes: type 1, version 4, path 8. A directory wins when both flags are set.
void P9Response::writeQid(bool isDirectory, bool isSymlink, uint32_t version, uint64_t path)
{
    requireActive();
    stream_.writeU8(isDirectory ? 0x80 : isSymlink ? 0x02 : 0);
    stream_.writeU32(version);
    stream_.writeU64(path);
}

void P9Response::writeQid(const File& file)
{
    writeQid(file.isDirectory, file.isSymlink, file.qidVersion, file.qidPath);
}

// The skipped bytes keep what the memory held, so the caller must fill them through a patch call
// at the returned position.
uint64_t P9Response::reserve(uint64_t count)
{
    uint64_t at = stream_.position();
    stream_.advance(static_cast<int64_t>(count));
    return at;
}

// Comes back to the old position afterwards, because finish measures the reply from it.
template <typename Write>
void P9Response::patch(uint64_t at, Write write)
{
    uint64_t here = stream_.position();
    stream_.seek(at);
    write();
    stream_.seek(here);
}

void P9Response::patchU8(uint8_t value, uint64_t at)
{
    patch(at, [&] { stream_.writeU8(value); });
}
void P9Response::patchU16(uint16_t value, uint64_t at)
{
    patch(at, [&] { stream_.writeU16(value); });
}
void P9Response::patchU32(uint32_t value, uint64_t at)
{
    patch(at, [&] { stream_.writeU32(value); });
}
void P9Response::patchU64(uint64_t value, uint64_t at)
{
    patch(at, [&] { stream_.writeU64(value); });
}

uint8_t* P9Response::acquire(uint64_t& length)
{
    requireActive();
    return stream_.acquire(length, true);
}

void P9Response::release()
{
    stream_.release();
}

// Call it with the position at the end of the reply. A header and one qid give 7 + 13 = 20, in the
// size field and in usedLength alike.
void P9Response::finish()
{
    requireActive();
    uint64_t size = stream_.position() - start_;
    patchU32(static_cast<uint32_t>(size), start_);
    stream_.usedLength(static_cast<uint32_t>(size));
    active_ = false;
}

// Replaces whatever was written of the reply by going back to start_, which begin must have set.
// The 11 bytes are size 4, type 1, tag 2 and code 4.
void P9Response::error(uint32_t code)
{
    stream_.seek(start_);
    stream_.writeU32(11);
    stream_.usedLength(11);
    stream_.writeU8(7);
    // Steps over the tag that begin wrote.
    stream_.advance(2);
    stream_.writeU32(code);
    active_ = false;
}

} // namespace virtio_v0

// Memory tags shared by the whole bus fabric: one tag byte per 16-byte granule (bits 0-3 the
// tag, bit 4 the dirty mark), views of tag arrays, tag stores and buffers, metadata-operation
// elements, and the view of an access's data and tags.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace pv {
namespace MetaData {

constexpr uint64_t kGranuleBytes = 16;
constexpr uint8_t kTagMask = 0x0F;
constexpr uint8_t kDirtyMark = 0x10;

// Granules touched by [address, address + length); 0 for length 0.
constexpr uint64_t granuleCount(uint64_t address, uint64_t length)
{
    return length == 0 ? 0 : ((length + (address % kGranuleBytes) - 1) / kGranuleBytes) + 1;
}

// The metadata operation an access of payload kind 4 carries; the metadata subsystem defines
// it. The payload object such an access points to begins with a done byte.
class MetaDataOpInterface;

// Receives the READ_METADATA and WRITE_METADATA events of the component that owns a tag store;
// the metadata controller implements it.
class MetaDataTraceSink
{
public:
    virtual ~MetaDataTraceSink() = default;
    // tags: the store's tag bytes from the granule of address; offset: of address in its access.
    virtual void traceReadMetaData(uint64_t address, const uint8_t* tags, uint64_t offset, uint64_t length,
                                   uint64_t tagCount) = 0;
    virtual void traceWriteMetaData(uint64_t address, const uint8_t* tags, uint64_t offset, uint64_t length,
                                    uint64_t tagCount) = 0;
};

// Both do nothing without a sink.
void traceReadMetaData(MetaDataTraceSink* sink, uint64_t address, const uint8_t* tags, uint64_t offset,
                       uint64_t length, uint64_t tagCount);
void traceWriteMetaData(MetaDataTraceSink* sink, uint64_t address, const uint8_t* tags, uint64_t offset,
                        uint64_t length, uint64_t tagCount);

// A view of tag bytes over an inclusive address range; empty = (1, 0). Rights: bit 0 read,
// bit 1 write (every even bit read, every odd bit write).
struct TagView
{
    uint8_t* tags = nullptr; // tag byte of the granule holding first
    uint64_t first = 1;
    uint64_t last = 0;
    uint64_t rights = 0;

    TagView() = default;
    TagView(uint8_t* tags, uint64_t first, uint64_t last, uint64_t rights)
        : tags(tags), first(first), last(last), rights(rights) {}

    bool isEmpty() const { return last < first; }
    // Tags, a non-empty range and some right.
    bool isValid() const { return tags != nullptr && !isEmpty() && rights != 0; }
    // The view moved to [subFirst, subLast] (a range inside it); an invalid view unchanged.
    TagView subView(uint64_t subFirst, uint64_t subLast) const;
    // Through an address mapping: downstream [low, high] seen upstream from `upstream` on.
    TagView translate(uint64_t low, uint64_t high, uint64_t upstream) const;
    void translateInPlace(uint64_t low, uint64_t high, uint64_t upstream) { *this = translate(low, high, upstream); }
};

// A plain tag array: the tag for address X is at (X / 16) - (base / 16).
struct TagBuffer
{
    uint8_t* tags = nullptr;
    uint64_t base = 0;

    TagBuffer() = default;
    TagBuffer(uint8_t* tags, uint64_t base) : tags(tags), base(base) {}

    // buffer: the caller's tags of the whole access that starts at address - offset.
    void readTags(uint64_t address, uint8_t* buffer, uint64_t offset, uint64_t length) const;
    void writeTags(uint64_t address, const uint8_t* buffer, uint64_t offset, uint64_t length);
};

// The tag store of one memory region [first, last]; the granule holding first is at index 0.
// Granules of an access that lie outside the region are not touched; the operations answer the
// number of granules of the access that the store held.
class TagStorage
{
public:
    TagStorage() = default;
    TagStorage(uint64_t first, uint64_t last, uint8_t* tags) : first(first), last(last), tags(tags) {}

    uint64_t readTags(uint64_t address, uint8_t* buffer, uint64_t offset, uint64_t length)
    {
        // Untraced accesses that the store holds whole, the common case, copy inline.
        const uint64_t end = address + length - 1;
        if (traceSink == nullptr && length != 0 && first <= address && end <= last && end >= address) {
            const uint64_t g0 = address / kGranuleBytes;
            const uint64_t n = end / kGranuleBytes - g0 + 1;
            uint8_t* to = buffer + (g0 - (address - offset) / kGranuleBytes);
            const uint8_t* from = tags + (g0 - first / kGranuleBytes);
            for (uint64_t i = 0; i < n; ++i)
                to[i] = from[i];
            return n;
        }
        return readTagsClipped(address, buffer, offset, length);
    }
    // As readTags, with the dirty mark cleared in the copies.
    uint64_t readTagValues(uint64_t address, uint8_t* buffer, uint64_t offset, uint64_t length);
    uint64_t writeTags(uint64_t address, const uint8_t* buffer, uint64_t offset, uint64_t length);
    // Stores nothing unless a buffer byte carries the dirty mark; then every granule gets the
    // buffer's tag with the mark set, keeping bits 5-7 of the stored byte.
    uint64_t writeMarkedTags(uint64_t address, const uint8_t* buffer, uint64_t offset, uint64_t length);
    // readTags for accesses that are traced or not wholly inside the store.
    uint64_t readTagsClipped(uint64_t address, uint8_t* buffer, uint64_t offset, uint64_t length);
    // The whole store, rights 3.
    TagView getDMIDescriptor() const { return TagView(tags, first, last, 3); }
    void setTraceSink(MetaDataTraceSink* sink) { traceSink = sink; }
    // True when the granule of address lies in the store.
    bool holds(uint64_t address) const { return tags != nullptr && first <= address && address <= last; }

    uint64_t first = 1;
    uint64_t last = 0;
    uint8_t* tags = nullptr; // owned by the region's owner
    MetaDataTraceSink* traceSink = nullptr;
};

// One element of a metadata operation; status 0 unused, 1 success, 2 failure.
struct MetaDataElement_t
{
    enum Status : uint32_t { Unused = 0, Success = 1, Failure = 2 };

    explicit MetaDataElement_t(uint8_t* tags = nullptr) : tags(tags), status(Unused) {}

    uint8_t* tags;
    uint32_t status;
};

// "UNUSED", "SUCCESS", "FAILURE", and "ERROR" for any other status.
std::ostream& operator<<(std::ostream& out, const MetaDataElement_t& element);

// A tag byte: its tag as one hexadecimal digit, "-D" when dirty, else "-C".
struct tag_byte_t
{
    uint8_t value;
};
std::ostream& operator<<(std::ostream& out, tag_byte_t tag);

} // namespace MetaData

// The view of an access's memory: inclusive range (empty = (1, 0)), data and optional tags.
struct data_view_t
{
    uint64_t first = 1;
    uint64_t last = 0;
    const uint8_t* data = nullptr;
    const uint8_t* tags = nullptr; // tag of the granule holding first; null: no tags

    data_view_t() = default;
    // Empty when size is 0 or the last byte would wrap past the top of the address space.
    data_view_t(const uint8_t* data, uint64_t size, uint64_t base);
};

// "begin address: 0x...\n(data:0x xx xx ...[,\nmetadata:0x t-C ...])".
std::ostream& operator<<(std::ostream& out, const data_view_t& view);

} // namespace pv

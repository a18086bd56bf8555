/*
 * Implements the tag views, buffers and stores declared in the header, and their text output. Tag
 * arrays are indexed by granule number relative to the granule of their first address, and a
 * caller's buffer relative to the granule where the whole access began, at address - offset.
 * TagBuffer moves tags without a range check, while TagStorage first clips the access with
 * heldSpan, then copies, then reports to the trace sink if there is one.
 */
#include "bus/metadata_views.h"

#include <cstring>
#include <iomanip>
#include <ostream>

namespace pv {
namespace MetaData {

void traceReadMetaData(MetaDataTraceSink* sink, uint64_t address, const uint8_t* tags, uint64_t offset,
                       uint64_t length, uint64_t tagCount)
{
    if (sink != nullptr)
        sink->traceReadMetaData(address, tags, offset, length, tagCount);
}

void traceWriteMetaData(MetaDataTraceSink* sink, uint64_t address, const uint8_t* tags, uint64_t offset,
                        uint64_t length, uint64_t tagCount)
{
    if (sink != nullptr)
        sink->traceWriteMetaData(address, tags, offset, length, tagCount);
}

TagView TagView::subView(uint64_t subFirst, uint64_t subLast) const
{
    TagView copy = *this;
    if (!isValid())
        return copy;
    // Granule numbers are subtracted, not addresses: from first 0x18 to subFirst 0x20 the pointer
    // must move by 2 - 1 = 1, whereas (0x20 - 0x18) / 16 would give 0.
    copy.tags = tags + ((subFirst / kGranuleBytes) - (first / kGranuleBytes));
    copy.first = subFirst;
    copy.last = subLast;
    return copy;
}

TagView TagView::translate(uint64_t low, uint64_t high, uint64_t upstream) const
{
    if (!isValid())
        return *this;
    // Unsigned wraparound makes the shift work for an upstream below low as well. A view of
    // [0x1000, 0x2FFF] through low 0x2000, high 0x3FFF and upstream 0x8000 is clipped to [0x2000,
    // 0x2FFF], advances tags by 0x100 and becomes [0x8000, 0x8FFF].
    const uint64_t shift = upstream - low;
    const uint64_t start = first > low ? first : low;
    const uint64_t end = last < high ? last : high;
    TagView result = *this;
    if (end < start) {
        result.first = shift + 1;
        result.last = shift;
        return result;
    }
    result.tags = tags + ((start / kGranuleBytes) - (first / kGranuleBytes));
    result.first = start + shift;
    result.last = end + shift;
    return result;
}

namespace {

// Calls step(granule address, buffer index) for every granule of [address, address + length).
template <typename Step>
void forEachGranule(uint64_t address, uint64_t offset, uint64_t length, Step step)
{
    if (length == 0)
        return;
    const uint64_t count = granuleCount(address, length);
    // For address 0x1020 with offset 0x18 the access began at 0x1008, in granule 0x100, so granule
    // 0x102 uses buffer index 2.
    const uint64_t accessStartGranule = (address - offset) / kGranuleBytes;
    uint64_t granule = address & ~(kGranuleBytes - 1);
    for (uint64_t i = 0; i < count; ++i, granule += kGranuleBytes)
        step(granule, granule / kGranuleBytes - accessStartGranule);
}

} // namespace

void TagBuffer::readTags(uint64_t address, uint8_t* buffer, uint64_t offset, uint64_t length) const
{
    // The tag array must cover the whole access, as nothing is clipped here.
    forEachGranule(address, offset, length, [&](uint64_t granule, uint64_t index) {
        buffer[index] = tags[granule / kGranuleBytes - base / kGranuleBytes];
    });
}

void TagBuffer::writeTags(uint64_t address, const uint8_t* buffer, uint64_t offset, uint64_t length)
{
    forEachGranule(address, offset, length, [&](uint64_t granule, uint64_t index) {
        tags[granule / kGranuleBytes - base / kGranuleBytes] = buffer[index];
    });
}

namespace {

// The granules of [address, address + length) that the store holds: their store index, buffer
// index and count. Granules outside [first, last] are left out.
struct Span
{
    uint64_t storeIndex = 0;
    uint64_t bufferIndex = 0;
    uint64_t count = 0;
};

Span heldSpan(const TagStorage& store, uint64_t address, uint64_t offset, uint64_t length)
{
    Span span;
    if (length == 0 || store.tags == nullptr || store.last < store.first)
        return span;
    const uint64_t firstGranule = address / kGranuleBytes;
    // Working in granule numbers avoids overflow at the top of the address space. For a store
    // [0x1000, 0x1FFF], an access at 0xFF0 of length 0x20 and offset 0 spans granules 0xFF and
    // 0x100; only the second is held, giving store index 0, buffer index 1 and count 1.
    const uint64_t lastGranule = firstGranule + granuleCount(address, length) - 1;
    const uint64_t storeFirst = store.first / kGranuleBytes;
    const uint64_t storeLast = store.last / kGranuleBytes;
    const uint64_t from = firstGranule > storeFirst ? firstGranule : storeFirst;
    const uint64_t to = lastGranule < storeLast ? lastGranule : storeLast;
    if (from > to)
        return span;
    span.storeIndex = from - storeFirst;
    span.bufferIndex = from - (address - offset) / kGranuleBytes;
    span.count = to - from + 1;
    return span;
}

// Accesses touch a handful of granules: a plain loop beats a call to a general copy.
inline void copyTags(uint8_t* to, const uint8_t* from, uint64_t count)
{
    if (count > 64) {
        std::memcpy(to, from, count);
        return;
    }
    for (uint64_t i = 0; i < count; ++i)
        to[i] = from[i];
}

} // namespace

uint64_t TagStorage::readTagsClipped(uint64_t address, uint8_t* buffer, uint64_t offset, uint64_t length)
{
    const Span s = heldSpan(*this, address, offset, length);
    copyTags(buffer + s.bufferIndex, tags + s.storeIndex, s.count);
    // An access that misses the store is still traced, with null tags and a count of 0.
    if (traceSink != nullptr)
        traceReadMetaData(traceSink, address, s.count != 0 ? tags + s.storeIndex : nullptr, offset, length, s.count);
    return s.count;
}

uint64_t TagStorage::readTagValues(uint64_t address, uint8_t* buffer, uint64_t offset, uint64_t length)
{
    const Span s = heldSpan(*this, address, offset, length);
    // Only bit 4 is cleared, so 0xF5 is copied as 0xE5; the store, and the tags given to the
    // trace, keep the mark.
    for (uint64_t i = 0; i < s.count; ++i)
        buffer[s.bufferIndex + i] = static_cast<uint8_t>(tags[s.storeIndex + i] & ~kDirtyMark);
    if (traceSink != nullptr)
        traceReadMetaData(traceSink, address, s.count != 0 ? tags + s.storeIndex : nullptr, offset, length, s.count);
    return s.count;
}

uint64_t TagStorage::writeTags(uint64_t address, const uint8_t* buffer, uint64_t offset, uint64_t length)
{
    // A write of length 0 ends here untraced, unlike a read of length 0.
    if (length == 0)
        return 0;
    const Span s = heldSpan(*this, address, offset, length);
    copyTags(tags + s.storeIndex, buffer + s.bufferIndex, s.count);
    if (traceSink != nullptr)
        traceWriteMetaData(traceSink, address, s.count != 0 ? tags + s.storeIndex : nullptr, offset, length, s.count);
    return s.count;
}

uint64_t TagStorage::writeMarkedTags(uint64_t address, const uint8_t* buffer, uint64_t offset, uint64_t length)
{
    // The scan covers the whole access, so a mark on a granule outside the store also causes the
    // held granules to be written.
    bool marked = false;
    forEachGranule(address, offset, length, [&](uint64_t, uint64_t index) {
        if (buffer[index] & kDirtyMark)
            marked = true;
    });
    if (!marked)
        return 0;
    const Span s = heldSpan(*this, address, offset, length);
    for (uint64_t i = 0; i < s.count; ++i) {
        uint8_t& stored = tags[s.storeIndex + i];
        // A stored 0xA3 and a buffer byte 0x07 give 0xA0 | 0x10 | 0x07 = 0xB7.
        stored = static_cast<uint8_t>((stored & 0xE0) | kDirtyMark | (buffer[s.bufferIndex + i] & kTagMask));
    }
    if (traceSink != nullptr)
        traceWriteMetaData(traceSink, address, s.count != 0 ? tags + s.storeIndex : nullptr, offset, length, s.count);
    return s.count;
}

std::ostream& operator<<(std::ostream& out, const MetaDataElement_t& element)
{
    switch (element.status) {
    case MetaDataElement_t::Unused:
        return out << "UNUSED";
    case MetaDataElement_t::Success:
        return out << "SUCCESS";
    case MetaDataElement_t::Failure:
        return out << "FAILURE";
    default:
        return out << "ERROR";
    }
}

std::ostream& operator<<(std::ostream& out, tag_byte_t tag)
{
    static const char digits[] = "0123456789abcdef";
    return out << digits[tag.value & kTagMask] << ((tag.value & kDirtyMark) ? "-D" : "-C");
}

} // namespace MetaData

data_view_t::data_view_t(const uint8_t* data, uint64_t size, uint64_t base) : data(data)
{
    // At base 0xFFFFFFFFFFFFFFF0 a size of 16 still fits, while 17 wraps to 0 and leaves the range
    // empty; data is set either way.
    if (size != 0 && base + size - 1 >= base) {
        first = base;
        last = base + size - 1;
    }
}

std::ostream& operator<<(std::ostream& out, const data_view_t& view)
{
    const std::ios_base::fmtflags flags = out.flags();
    const char fill = out.fill();
    out << "begin address: 0x" << std::hex << std::setfill('0') << std::setw(16) << view.first << "\n(data:0x";
    if (view.data == nullptr) {
        out << "null";
    } else if (view.first <= view.last) {
        // The loop leaves by equality after printing, because a <= last would always hold for a
        // view ending at the highest address.
        for (uint64_t a = view.first;; ++a) {
            out << ' ' << std::setw(2) << static_cast<unsigned>(view.data[a - view.first]);
            if (a == view.last)
                break;
        }
    }
    if (view.tags != nullptr) {
        out << ",\nmetadata:0x";
        // Walks bytes, not granules, so a tag is repeated for each data byte it covers and lines
        // up with the data list.
        if (view.first <= view.last)
            for (uint64_t a = view.first;; ++a) {
                out << ' '
                    << MetaData::tag_byte_t{view.tags[a / MetaData::kGranuleBytes - view.first / MetaData::kGranuleBytes]};
                if (a == view.last)
                    break;
            }
    }
    out << ")";
    out.flags(flags);
    out.fill(fill);
    return out;
}

} // namespace pv

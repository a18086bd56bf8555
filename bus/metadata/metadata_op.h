// The metadata (memory tag) operation an access can carry in its metadata operation pair, and
// the operation that asks the tag store behind an address for a view of its tags.
#pragma once

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"
#include "bus/metadata_views.h"
#include "bus/tx_result.h"

#include <cstdint>

namespace pv {
namespace MetaData {

// What a tag store hands an operation: the access being served and the store.
struct MetaDataAccessContext
{
    uint64_t address = 0;
    const MemoryAttributes* attributes = nullptr;
    bus_access_t* access = nullptr;
    TagStorage* store = nullptr;
};

class MetaDataOpInterface
{
public:
    // 0: can be applied here and now; 1: cannot be decided or served here (the access goes down
    // the bus); any other value: refused. position is the second word of the access's pair.
    virtual uint32_t isPending(const TagView& view, uint64_t address, uint64_t position, uint64_t length) = 0;
    // Before the data access: 0 go on, 1 or 2 refuse.
    virtual uint8_t preCheck(const MetaDataAccessContext& context) = 0;
    // Applies the operation to the tag storage described; the resulting access result.
    virtual Tx_Result applyToBuffer(const TagView& view, Tx_Result incoming) = 0;
    // At a tag store, after the data access with dataResult; the access's final result.
    virtual Tx_Result applyViaDMI(const MetaDataAccessContext& context, Tx_Result dataResult) = 0;
    virtual ~MetaDataOpInterface() = default;

    uint64_t word0 = 0;
    uint64_t word1 = 0;
};

namespace details {

// One element of a tag-store direct-access acquisition (N 1 for debug accesses).
template <int N>
struct AcquireMetaDataDMIOp_t
{
};

} // namespace details

template <typename Element>
class MetaDataMultipleOp_t;

// Asks the store that serves the access for its tag view, which lands in the access's view.
template <int N>
class MetaDataMultipleOp_t<details::AcquireMetaDataDMIOp_t<N>&> : public MetaDataOpInterface
{
public:
    explicit MetaDataMultipleOp_t(details::AcquireMetaDataDMIOp_t<N>& element) : element_(&element) {}

    uint32_t isPending(const TagView&, uint64_t, uint64_t, uint64_t) override { return 0; }
    uint8_t preCheck(const MetaDataAccessContext&) override { return 0; }
    Tx_Result applyToBuffer(const TagView&, Tx_Result incoming) override { return incoming; }
    Tx_Result applyViaDMI(const MetaDataAccessContext& context, Tx_Result dataResult) override
    {
        if (dataResult == Tx_Result::OK && context.store != nullptr && context.access != nullptr)
            context.access->tagView = context.store->getDMIDescriptor();
        return dataResult;
    }

    uint64_t granule = 16;
    uint16_t debug = N;

private:
    details::AcquireMetaDataDMIOp_t<N>* element_;
};


namespace details {

// Read the tags of an access's granules into the element's bytes; with Values set, ordinary
// reads and writes get the tags with their written marks cleared.
template <class Element, int Values, int Unused>
struct GetMetaDataOp_t
{
    explicit GetMetaDataOp_t(Element& element) : element(&element) {}
    Element* element;
};

// Write the element's bytes as the tags of an access's granules; ordinary reads and writes
// store them only when some byte carries the written mark.
template <class Element, int Marked, int Unused>
struct SetMetaDataOp_t
{
    explicit SetMetaDataOp_t(Element& element) : element(&element) {}
    Element* element;
};

// ReadNoSnoop, ReadOnce, WriteNoSnoop, PseudoWriteOnce and Default: the operations whose tags
// travel without their written marks.
constexpr bool isPlainTagOperation(uint32_t op) { return op < 32 && ((0x41803u >> op) & 1u) != 0; }

// Bytes of the access whose tags an operation covers: a payload access (far atomic or metadata
// payload) without data covers one granule.
inline uint64_t tagLength(const MetaDataAccessContext& c)
{
    const uint64_t n = c.access != nullptr ? c.access->totalBytes() : 0;
    if (n == 0 && c.attributes != nullptr &&
        (c.attributes->payloadKind() == PayloadFarAtomic || c.attributes->payloadKind() == PayloadMetaData))
        return 1;
    return n;
}

// The tag operations' common body: Write selects the direction, Flag the handling of written
// marks on plain operations (cleared on reads, required on writes).
template <class Element, bool Write, int Flag>
class TagOperation : public MetaDataOpInterface
{
public:
    explicit TagOperation(Element* element) : element_(element) { word0 = Write ? 2 : 1; }

    uint32_t isPending(const TagView&, uint64_t, uint64_t, uint64_t) override { return 1; }
    uint8_t preCheck(const MetaDataAccessContext&) override { return 0; }
    Tx_Result applyToBuffer(const TagView& view, Tx_Result incoming) override
    {
        if (incoming != Tx_Result::OK || !view.isValid()) {
            element_->status = Element::Failure;
            return incoming;
        }
        TagBuffer buffer(view.tags, view.first);
        if (Write)
            buffer.writeTags(view.first, element_->tags, 0, view.last - view.first + 1);
        else
            buffer.readTags(view.first, element_->tags, 0, view.last - view.first + 1);
        element_->status = Element::Success;
        return Tx_Result::OK;
    }
    Tx_Result applyViaDMI(const MetaDataAccessContext& c, Tx_Result dataResult) override
    {
        if (dataResult != Tx_Result::OK || c.store == nullptr) {
            element_->status = Element::Failure;
            return dataResult;
        }
        const uint64_t position = c.access != nullptr ? c.access->metaDataPosition : 0;
        if (c.access != nullptr)
            c.access->tagView = c.store->getDMIDescriptor();
        const uint64_t n = tagLength(c);
        const bool plain = Flag != 0 && c.access != nullptr && isPlainTagOperation(c.access->operation);
        if (Write && plain)
            c.store->writeMarkedTags(c.address, element_->tags, position, n);
        else if (Write)
            c.store->writeTags(c.address, element_->tags, position, n);
        else if (plain)
            c.store->readTagValues(c.address, element_->tags, position, n);
        else
            c.store->readTags(c.address, element_->tags, position, n);
        element_->status = Element::Success;
        return Tx_Result::OK;
    }

private:
    Element* element_;
};

} // namespace details

template <class Element, int Values, int Unused>
class MetaDataMultipleOp_t<details::GetMetaDataOp_t<Element, Values, Unused>&>
    : public details::TagOperation<Element, false, Values>
{
public:
    explicit MetaDataMultipleOp_t(details::GetMetaDataOp_t<Element, Values, Unused>& op)
        : details::TagOperation<Element, false, Values>(op.element)
    {
    }
};

template <class Element, int Marked, int Unused>
class MetaDataMultipleOp_t<details::SetMetaDataOp_t<Element, Marked, Unused>&>
    : public details::TagOperation<Element, true, Marked>
{
public:
    explicit MetaDataMultipleOp_t(details::SetMetaDataOp_t<Element, Marked, Unused>& op)
        : details::TagOperation<Element, true, Marked>(op.element)
    {
    }
};

} // namespace MetaData
} // namespace pv

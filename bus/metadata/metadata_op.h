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

} // namespace MetaData
} // namespace pv

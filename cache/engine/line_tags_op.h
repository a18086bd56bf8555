// A line's granule tags handed to or taken from memory's tag store in one operation.
#pragma once

#include "bus/metadata/metadata_op.h"

#include <cstdint>

namespace cache {

struct line_tags_element_t
{
    enum Status : uint8_t { Pending = 0, Success = 1, Failure = 2 };
    uint8_t* tags = nullptr;
    uint8_t status = Pending;
};

// Memory's tags written from the line's (a write-back).
using set_line_tags_t = pv::MetaData::details::SetMetaDataOp_t<line_tags_element_t, 0, 0>;
using set_line_tags_op_t = pv::MetaData::MetaDataMultipleOp_t<set_line_tags_t&>;
// The line's tags read from memory's (a fill).
using get_line_tags_t = pv::MetaData::details::GetMetaDataOp_t<line_tags_element_t, 0, 0>;
using get_line_tags_op_t = pv::MetaData::MetaDataMultipleOp_t<get_line_tags_t&>;

// In a granule's tag byte: memory keeps no tag for the granule (its line was fetched and no one
// below supplied the tags), so its tag bits mean nothing and no tag operation is carried out on
// it. The byte travels with the line's other tag bytes, to every copy of it.
constexpr uint8_t kGranuleUntagged = 0x20;

// After a fetch whose element covered that many tag bytes: each is marked untagged when no one
// below performed the element.
inline void mark_untagged_unless_supplied(const line_tags_element_t& e, uint64_t granules)
{
    if (e.status == line_tags_element_t::Pending && e.tags != nullptr)
        for (uint64_t i = 0; i < granules; ++i)
            e.tags[i] |= kGranuleUntagged;
}

} // namespace cache

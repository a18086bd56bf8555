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

} // namespace cache

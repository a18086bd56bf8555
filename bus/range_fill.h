// A range fill (pv::RangeFill): a write without data whose payload asks the path to give every
// byte of [address, address + length) one value. Each router clips the length to the window its
// decision holds for before passing it on; the end point that fills sets `filled` to the bytes
// from the start it set. Anything that does not know fills moves no byte and leaves `filled` at
// 0, so the requester writes what is left itself.
#pragma once

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"

#include <cstdint>

namespace pv {

// The holder kind of a fill's payload; never an attribute payload kind, so the attributes of a
// fill route as a plain write's.
constexpr uint32_t kRangeFillPayload = 0x10;

struct RangeFill : UserPayloadBase
{
    RangeFill(uint64_t length, uint8_t value)
        : UserPayloadBase(sizeof(RangeFill), this, kRangeFillPayload), length(length), value(value)
    {
    }
    RangeFill(const RangeFill&) = delete;
    RangeFill& operator=(const RangeFill&) = delete;

    // The fill an access carries: a payload of the fill kind on an access without beats.
    static RangeFill* of(const bus_access_t* access)
    {
        UserPayloadBase* p = access != nullptr ? access->userPayload : nullptr;
        return p != nullptr && p->kind == kRangeFillPayload && access->beatCount == 0 ? static_cast<RangeFill*>(p)
                                                                                      : nullptr;
    }

    // The fill goes no further than last (inclusive) from address on.
    void clip(uint64_t address, uint64_t last)
    {
        if (last < address)
            length = 0;
        else if (length != 0 && last - address < length - 1)
            length = last - address + 1;
    }

    uint64_t length; // bytes asked for from the request's address; routers only shorten it
    uint8_t value;
    uint64_t filled = 0; // bytes from the start that were set
    // Only asks: the memory that would fill sets `filled` to the bytes it would set and writes
    // none (a loader's check that a segment fits the memory it lands in).
    bool probe = false;
};

} // namespace pv

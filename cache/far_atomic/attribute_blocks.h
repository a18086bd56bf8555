// Attributes a far atomic passes on, written as two whole 16-byte blocks. Each reader along its
// way copies attributes in 16-byte loads, which a narrow store of the flag or user word left
// just before could not forward (a stall on every copy).
#pragma once

#include "bus/memory_attributes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace far_atomic {

static_assert(sizeof(pv::MemoryAttributes) == 32 && offsetof(pv::MemoryAttributes, flags) == 0 &&
                  offsetof(pv::MemoryAttributes, user) == 16,
              "attributes are a flag block and a user block of 16 bytes each");

// to = from with the flag bits `set` set, then the flag bits `clear` and the user bits
// `userClear` cleared.
inline void store_attributes(pv::MemoryAttributes& to, const pv::MemoryAttributes& from, uint32_t set,
                             uint32_t clear, uint64_t userClear = 0)
{
#if defined(__SSE2__)
    const __m128i* in = reinterpret_cast<const __m128i*>(&from);
    __m128i* out = reinterpret_cast<__m128i*>(&to);
    const __m128i flags = _mm_or_si128(_mm_loadu_si128(in), _mm_cvtsi32_si128(int32_t(set)));
    const __m128i user = _mm_loadu_si128(in + 1);
    _mm_storeu_si128(out, _mm_andnot_si128(_mm_cvtsi32_si128(int32_t(clear)), flags));
    _mm_storeu_si128(out + 1, userClear == 0 ? user : _mm_andnot_si128(_mm_set_epi64x(0, int64_t(userClear)), user));
#else
    if (&to != &from)
        std::memcpy(&to, &from, sizeof to);
    to.flags = (to.flags | set) & ~clear;
    to.user &= ~userClear;
#endif
}

// A range's two ends stored as one 16-byte block, for readers that copy it whole.
template <class Range>
inline void store_range(Range& to, uint64_t lo, uint64_t hi)
{
    static_assert(sizeof(Range) == 16, "a range is two 64-bit ends");
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&to), _mm_set_epi64x(int64_t(hi), int64_t(lo)));
#else
    to.lo = lo;
    to.hi = hi;
#endif
}

} // namespace far_atomic

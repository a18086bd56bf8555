// The register patterns programs/float_rules.c runs its operations over, shared with the test
// that checks each result against the rules.
#pragma once

#include <stdint.h>

static const uint64_t singles[] = {
    0xffffffff3f800000ull, // 1.0
    0xffffffffc0200000ull, // -2.5
    0xffffffff00000000ull, // +0
    0xffffffff80000000ull, // -0
    0xffffffff7f800000ull, // +inf
    0xffffffffff800000ull, // -inf
    0xffffffff7f800001ull, // signalling NaN
    0xffffffffffa00000ull, // negative signalling NaN
    0xffffffff7fc00000ull, // canonical NaN
    0xffffffff7fc12345ull, // quiet NaN with a payload
    0xffffffff00000001ull, // smallest subnormal
    0xffffffff7f7fffffull, // largest finite
    0x3ff0000000000000ull, // double 1.0: not boxed
    0x000000003f800000ull, // upper half zero: not boxed
    0xfffffffe3f800000ull, // one bit short of boxed
    0x7fffffff7f800001ull, // not boxed, a signalling NaN below
};
#define SINGLES (sizeof singles / sizeof singles[0])

static const uint64_t doubles[] = {
    0x3ff0000000000000ull, // 1.0
    0xc004000000000000ull, // -2.5
    0x0000000000000000ull, // +0
    0x8000000000000000ull, // -0
    0x7ff0000000000000ull, // +inf
    0x7ff0000000000001ull, // signalling NaN
    0xfff4000000000000ull, // negative signalling NaN
    0x7ff8000000000000ull, // canonical NaN
    0x7ff8000000012345ull, // quiet NaN with a payload
    0xffffffff3f800000ull, // a boxed single, as a double a NaN
};
#define DOUBLES (sizeof doubles / sizeof doubles[0])

// The fused multiply-add's multipliers (every MULTIPLIER_STEP-th single) and addends (indexes).
#define MULTIPLIER_STEP 3
static const unsigned addends[] = {0, 2, 6, 8, 12};
#define ADDENDS (sizeof addends / sizeof addends[0])

// Integer registers moved and converted to single precision.
static const uint64_t integers[] = {0, 1, 0xffffffffffffffffull, 0x3f800000, 0x7f800001, 0xdeadbeef7fc00000ull};
#define INTEGERS (sizeof integers / sizeof integers[0])

// The expected outcome of an integer far atomic, computed with the host's atomic builtins on a
// naturally aligned host variable: an oracle independent of the request's own arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace far_atomic_oracle {

template <typename T>
T swapped(T v)
{
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    else if constexpr (sizeof(T) == 8)
        return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
    else
        return v;
}

template <typename T>
T load(const uint8_t* bytes, bool bigEndian)
{
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return bigEndian ? swapped(v) : v;
}

template <typename T>
void store(uint8_t* bytes, T v, bool bigEndian)
{
    if (bigEndian)
        v = swapped(v);
    std::memcpy(bytes, &v, sizeof v);
}

// Read-modify-write through a compare-exchange loop, as a host would do a max or min.
template <typename T, typename F>
T fetchUpdate(T* cell, F f)
{
    T old = __atomic_load_n(cell, __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(cell, &old, f(old), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return old;
}

// One integer width: U unsigned, S its signed twin. Returns false for codes it does not serve.
template <typename U, typename S>
bool applyInt(int op, uint8_t* memory, const uint8_t* operand, bool bigEndian, uint8_t* old)
{
    alignas(sizeof(U)) U cell = load<U>(memory, bigEndian);
    const U x = load<U>(operand, bigEndian);
    U before;
    switch (op) {
    case 0: before = __atomic_fetch_add(&cell, x, __ATOMIC_SEQ_CST); break;
    case 1: before = __atomic_fetch_and(&cell, static_cast<U>(~x), __ATOMIC_SEQ_CST); break;
    case 2: before = __atomic_fetch_xor(&cell, x, __ATOMIC_SEQ_CST); break;
    case 3: before = __atomic_fetch_or(&cell, x, __ATOMIC_SEQ_CST); break;
    case 4: before = fetchUpdate(&cell, [&](U m) { return static_cast<U>(std::max<S>(static_cast<S>(m), static_cast<S>(x))); }); break;
    case 5: before = fetchUpdate(&cell, [&](U m) { return static_cast<U>(std::min<S>(static_cast<S>(m), static_cast<S>(x))); }); break;
    case 6: before = fetchUpdate(&cell, [&](U m) { return std::max<U>(m, x); }); break;
    case 7: before = fetchUpdate(&cell, [&](U m) { return std::min<U>(m, x); }); break;
    case 8: before = __atomic_exchange_n(&cell, x, __ATOMIC_SEQ_CST); break;
    case 9: {
        U expected = x; // the compare value
        const U replacement = load<U>(operand + sizeof(U), bigEndian);
        before = cell;
        __atomic_compare_exchange_n(&cell, &expected, replacement, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        break;
    }
    default: return false;
    }
    store<U>(old, before, bigEndian);
    store<U>(memory, cell, bigEndian);
    return true;
}

// 16-byte values: bit clear and bit set on two independent 8-byte halves, swap and
// compare-and-swap on the whole 128-bit value; byte order does not matter for these.
inline bool apply128(int op, uint8_t* memory, const uint8_t* operand, uint8_t* old)
{
    std::memcpy(old, memory, 16);
    alignas(16) uint64_t half[2];
    std::memcpy(half, memory, 16);
    uint64_t x[2];
    std::memcpy(x, operand, 16);
    switch (op) {
    case 1:
        __atomic_fetch_and(&half[0], ~x[0], __ATOMIC_SEQ_CST);
        __atomic_fetch_and(&half[1], ~x[1], __ATOMIC_SEQ_CST);
        break;
    case 3:
        __atomic_fetch_or(&half[0], x[0], __ATOMIC_SEQ_CST);
        __atomic_fetch_or(&half[1], x[1], __ATOMIC_SEQ_CST);
        break;
    case 8: std::memcpy(half, operand, 16); break;
    case 9: {
        unsigned __int128 m, c, n;
        std::memcpy(&m, memory, 16);
        std::memcpy(&c, operand, 16);
        std::memcpy(&n, operand + 16, 16);
        if (m == c)
            std::memcpy(half, &n, 16);
        break;
    }
    default: return false;
    }
    std::memcpy(memory, half, 16);
    return true;
}

// Applies integer code op (0 to 9) at size bytes; false when the combination is not defined.
inline bool apply(int op, unsigned size, bool bigEndian, uint8_t* memory, const uint8_t* operand, uint8_t* old)
{
    // The bitwise codes, swap and compare take bytes as they are.
    const bool orderSensitive = op == 0 || (op >= 4 && op <= 7);
    const bool be = bigEndian && orderSensitive;
    switch (size) {
    case 1: return applyInt<uint8_t, int8_t>(op, memory, operand, be, old);
    case 2: return applyInt<uint16_t, int16_t>(op, memory, operand, be, old);
    case 4: return applyInt<uint32_t, int32_t>(op, memory, operand, be, old);
    case 8: return applyInt<uint64_t, int64_t>(op, memory, operand, be, old);
    case 16: return apply128(op, memory, operand, old);
    default: return false;
    }
}

} // namespace far_atomic_oracle

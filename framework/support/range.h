// An inclusive range of values (an address range): low..high, empty when high < low.
#pragma once

namespace mn {

template <typename T>
struct range_t
{
    T low;
    T high;

    bool isEmpty() const { return high < low; }
    bool contains(T value) const { return low <= value && value <= high; }
};

} // namespace mn

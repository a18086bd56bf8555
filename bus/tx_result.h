// The result of every bus access: its values, printed names, and the merge of the results of
// two parts of one access.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace pv {

// A 32-bit code; per-beat response arrays hold one value per beat as a byte. 4 is unused.
class Tx_Result
{
public:
    enum Value : uint32_t
    {
        Undefined = 0,
        OK = 1,
        ABORT = 2,
        WAIT = 3,
        WONTPREFETCH = 5,
        DECODEABORT = 6,
        EXCLUSIVEABORT = 7,
        ALIGNMENTABORT = 8,
        TRANSFAULT = 9,
        RESET_OCCURRED = 10
    };

    constexpr Tx_Result() : value_(Undefined) {}
    constexpr Tx_Result(Value value) : value_(value) {}
    // Any 32-bit code, named or not (a response byte, a value read back from a record).
    static constexpr Tx_Result fromRaw(uint32_t raw) { return Tx_Result(static_cast<Value>(raw)); }

    constexpr operator Value() const { return value_; }
    constexpr uint32_t raw() const { return value_; }
    constexpr uint8_t asResponseByte() const { return static_cast<uint8_t>(value_); }
    constexpr bool isOK() const { return value_ == OK; }

private:
    Value value_;
};

// "Undefined", "OK", ... "RESET_OCCURRED"; "Unknown" for 4 and for every value above 10.
const char* txResultName(Tx_Result result);
std::ostream& operator<<(std::ostream& out, Tx_Result result);

// Merges two parts' results: a Undefined or OK gives b; a EXCLUSIVEABORT gives b when b is a
// failure (2 or above), else EXCLUSIVEABORT; any other a stays.
Tx_Result combine_tx_results(Tx_Result a, Tx_Result b);

} // namespace pv

// Far atomic requests (far_atomic::far_atomic_request_t): an atomic read-modify-write carried
// down the bus as the payload of an access and executed by whichever component owns the
// memory; the operation set, validity by size, execution, results and printed form.
#pragma once

#include "bus/tx_result.h"

#include <cstdint>
#include <iosfwd>

namespace far_atomic {

enum far_atomic_op_t : uint8_t
{
    atomic_add = 0,
    atomic_bit_clear = 1,
    atomic_exclusive_or = 2,
    atomic_bit_set = 3,
    atomic_signed_max = 4,
    atomic_signed_min = 5,
    atomic_unsigned_max = 6,
    atomic_unsigned_min = 7,
    atomic_swap = 8,
    atomic_compare_and_swap = 9,
    atomic_metadata_op = 16,
    // Floating point: add, maximum, minimum, number-preferring maximum and minimum; 17 to 21 in
    // the access's own format (half, single, double), 22 to 26 the same five on bfloat16.
    atomic_impdef_17 = 17,
    atomic_impdef_18 = 18,
    atomic_impdef_19 = 19,
    atomic_impdef_20 = 20,
    atomic_impdef_21 = 21,
    atomic_impdef_22 = 22,
    atomic_impdef_23 = 23,
    atomic_impdef_24 = 24,
    atomic_impdef_25 = 25,
    atomic_impdef_26 = 26
};

// "atomic_add" ... "atomic_impdef_26"; "<unknown>" for other codes.
const char* operationName(uint8_t code);
std::ostream& operator<<(std::ostream& out, far_atomic_op_t op);

// Operations whose result depends on the byte order: 0, 4 to 7 and 17 to 26.
constexpr uint32_t kOrderSensitiveMask = 0x07FE00F1u;
constexpr bool isOrderSensitive(uint8_t code) { return code < 32 && ((kOrderSensitiveMask >> code) & 1u); }

// The bus's entry to the executor of the floating-point codes 17 to 26. The bus does not link
// the floating-point library: the cache subsystem installs the computing executor before main,
// and until then (and after it is gone at exit) every code is declined.
class FarAtomicFPHook
{
public:
    virtual ~FarAtomicFPHook() = default;
    // True with result set when the code was carried out in the mode of control (the low 32
    // bits of the request's floating-point control value); false leaves result untouched.
    virtual bool execute8(uint8_t& result, far_atomic_op_t op, uint8_t a, uint8_t b, uint32_t control);
    virtual bool execute16(uint16_t& result, far_atomic_op_t op, uint16_t a, uint16_t b, uint32_t control);
    virtual bool execute32(uint32_t& result, far_atomic_op_t op, uint32_t a, uint32_t b, uint32_t control);
    virtual bool execute64(uint64_t& result, far_atomic_op_t op, uint64_t a, uint64_t b, uint32_t control);

    static FarAtomicFPHook& instance();
    // Makes executor (not owned; null: the declining default) the process's and answers the one
    // it replaces, so that a caller can put that one back.
    static FarAtomicFPHook* install(FarAtomicFPHook* executor);
};

// Holds the larger of the two buffer sizes the bus and the endpoints state, so that nothing
// given to either is cut.
struct far_atomic_request_t
{
    static constexpr unsigned kOperandBytes = 128;
    static constexpr unsigned kOldValueBytes = 64;

    far_atomic_request_t() = default;
    far_atomic_request_t(uint8_t operation, bool bigEndianWanted, bool oldValueWanted, const uint8_t* operandSource,
                         uint8_t size, uint64_t fpControl)
    {
        init(operation, bigEndianWanted, oldValueWanted, operandSource, size, fpControl);
    }

    // (Re)initialises: result none, not serviced; codes 8 to 15 always return the old value;
    // big endian only for order-sensitive codes. The operand (2 x size bytes for a
    // compare-and-swap) is copied only when size is at most 16.
    void init(uint8_t operation, bool bigEndianWanted, bool oldValueWanted, const uint8_t* operandSource,
              uint8_t size, uint64_t fpControl);

    // The size is valid for the operation.
    bool isWellFormed() const;
    bool is_valid() const { return isWellFormed(); }
    bool size_is_valid() const { return isWellFormed(); }

    // Executes in place on size bytes of memory and records OK or ABORT. A size that is not
    // valid for the operation is refused (ABORT) before any byte is read or written.
    void perform(uint8_t* memory);
    // Records the prior value (when wanted) and OK without changing memory.
    void complete_with_loaded_value(const uint8_t* memory);
    pv::Tx_Result set_result(pv::Tx_Result value)
    {
        result = value.raw();
        return value;
    }
    // The stored result, or ABORT when none was recorded.
    pv::Tx_Result get_result() const
    {
        return result == 0 ? pv::Tx_Result(pv::Tx_Result::ABORT) : pv::Tx_Result::fromRaw(result);
    }
    std::ostream& print(std::ostream& out) const;

    // The endpoints' names for the serviced flag and the old value.
    bool& handled() { return serviced; }
    bool handled() const { return serviced; }
    uint8_t* loadedValue() { return oldValue; }
    const uint8_t* compareValue() const { return operand; }
    const uint8_t* swapValue() const { return operand + size; }

    uint8_t operand[kOperandBytes] = {};
    uint8_t oldValue[kOldValueBytes] = {};
    uint64_t fpControl = 0;
    uint32_t result = 0;
    uint8_t operation = 0;
    uint8_t size = 0;
    bool returnsOldValue = false;
    bool oldValueCaptured = false;
    bool bigEndian = false;
    bool serviced = false;

private:
    bool run(uint8_t* memory);
};

std::ostream& operator<<(std::ostream& out, const far_atomic_request_t& request);

} // namespace far_atomic

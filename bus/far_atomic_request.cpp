/*
 * Carries out one atomic read-modify-write on host memory and keeps its outcome in the request
 * record. After init fills the record, either perform executes the operation in place or
 * complete_with_loaded_value records success without changing memory; get_result and print read
 * what was left. run works on raw bytes for swap, compare-and-swap and 16-byte operands, and on
 * host integers, through load and store, for the rest. Codes 17 to 26 go to the executor held in
 * one process-wide atomic pointer.
 */
#include "bus/far_atomic_request.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>

namespace far_atomic {

namespace {

// Both are constant-initialised, so an executor installed by another unit's static initialiser
// is never overwritten by this unit's.
FarAtomicFPHook defaultExecutor;
std::atomic<FarAtomicFPHook*> installedExecutor{nullptr};

// size is 1, 2, 4 or 8; the host is little-endian.
// Fixed-size copies: a variable-length copy here becomes a slow string move.
template <unsigned N>
uint64_t loadN(const uint8_t* bytes)
{
    uint64_t value = 0;
    std::memcpy(&value, bytes, N);
    return value;
}

// Gives the bytes as a host integer with the unused upper bits zero. A big-endian value is swapped
// across all 64 bits, which leaves it at the top, and then shifted down: bytes 12 34 load as
// 0x3412, swap to 0x1234000000000000 and shift right by 48 to 0x1234.
uint64_t load(const uint8_t* bytes, unsigned size, bool bigEndian)
{
    uint64_t value;
    switch (size) {
    case 1: value = loadN<1>(bytes); break;
    case 2: value = loadN<2>(bytes); break;
    case 4: value = loadN<4>(bytes); break;
    default: value = loadN<8>(bytes); break;
    }
    return bigEndian ? __builtin_bswap64(value) >> (64 - 8 * size) : value;
}

void store(uint8_t* bytes, unsigned size, bool bigEndian, uint64_t value)
{
    // The reverse of load: a two-byte 0x1234 moves up by 48 bits and swaps to 0x3412, whose low
    // bytes lie in memory as 12 34. The shift also drops any carry above the operand's width.
    if (bigEndian)
        value = __builtin_bswap64(value << (64 - 8 * size));
    switch (size) {
    case 1: std::memcpy(bytes, &value, 1); break;
    case 2: std::memcpy(bytes, &value, 2); break;
    case 4: std::memcpy(bytes, &value, 4); break;
    default: std::memcpy(bytes, &value, 8); break;
    }
}

// Copies 1, 2, 4, 8 or 16 bytes.
void copySized(uint8_t* to, const uint8_t* from, unsigned size)
{
    switch (size) {
    case 1: std::memcpy(to, from, 1); break;
    case 2: std::memcpy(to, from, 2); break;
    case 4: std::memcpy(to, from, 4); break;
    case 8: std::memcpy(to, from, 8); break;
    default: std::memcpy(to, from, 16); break;
    }
}

int64_t signExtend(uint64_t value, unsigned size)
{
    if (size == 8)
        return static_cast<int64_t>(value);
    const unsigned bits = 8 * size;
    const uint64_t sign = 1ull << (bits - 1);
    // Flipping the sign bit and then subtracting it spreads the sign into the upper bits: for one
    // byte, 0x80 becomes 0 and then -128, while 0x7f becomes 0xff and then 127.
    return static_cast<int64_t>((value ^ sign) - sign);
}

bool sizeIn(unsigned size, std::initializer_list<unsigned> sizes)
{
    for (unsigned s : sizes)
        if (s == size)
            return true;
    return false;
}

// 1, 2, 4, 8 or 16.
bool isPowerSize(unsigned size) { return size != 0 && size <= 16 && (size & (size - 1)) == 0; }

void printBytes(std::ostream& out, const uint8_t* bytes, unsigned count)
{
    char text[4];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(text, sizeof(text), " %02x", bytes[i]);
        out << text;
    }
}

} // namespace

// The second table starts at code 17, so code 19 reads impdef[2]. Codes 10 to 15 and those above
// 26 are in no table and give the placeholder.
const char* operationName(uint8_t code)
{
    static const char* const names[] = {"atomic_add",          "atomic_bit_clear",    "atomic_exclusive_or",
                                        "atomic_bit_set",      "atomic_signed_max",   "atomic_signed_min",
                                        "atomic_unsigned_max", "atomic_unsigned_min", "atomic_swap",
                                        "atomic_compare_and_swap"};
    static const char* const impdef[] = {"atomic_impdef_17", "atomic_impdef_18", "atomic_impdef_19",
                                         "atomic_impdef_20", "atomic_impdef_21", "atomic_impdef_22",
                                         "atomic_impdef_23", "atomic_impdef_24", "atomic_impdef_25",
                                         "atomic_impdef_26"};
    if (code <= 9)
        return names[code];
    if (code == 16)
        return "atomic_metadata_op";
    if (code >= 17 && code <= 26)
        return impdef[code - 17];
    return "<unknown>";
}

std::ostream& operator<<(std::ostream& out, far_atomic_op_t op) { return out << operationName(op); }

bool FarAtomicFPHook::execute8(uint8_t&, far_atomic_op_t, uint8_t, uint8_t, uint32_t) { return false; }
bool FarAtomicFPHook::execute16(uint16_t&, far_atomic_op_t, uint16_t, uint16_t, uint32_t) { return false; }
bool FarAtomicFPHook::execute32(uint32_t&, far_atomic_op_t, uint32_t, uint32_t, uint32_t) { return false; }
bool FarAtomicFPHook::execute64(uint64_t&, far_atomic_op_t, uint64_t, uint64_t, uint32_t) { return false; }

FarAtomicFPHook& FarAtomicFPHook::instance()
{
    // The acquire load pairs with the exchange in install, so a thread that sees a new executor
    // also sees what was written to it before it was installed. Null selects the declining
    // default.
    FarAtomicFPHook* installed = installedExecutor.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : defaultExecutor;
}

FarAtomicFPHook* FarAtomicFPHook::install(FarAtomicFPHook* executor)
{
    return installedExecutor.exchange(executor, std::memory_order_acq_rel);
}

void far_atomic_request_t::init(uint8_t op, bool bigEndianWanted, bool oldValueWanted, const uint8_t* operandSource,
                                uint8_t bytes, uint64_t control)
{
    size = bytes;
    fpControl = control;
    result = 0;
    operation = op;
    returnsOldValue = oldValueWanted || (op >= 8 && op <= 15);
    oldValueCaptured = false;
    serviced = false;
    // The bitwise operations, swap and compare-and-swap give the same bytes in either order, so
    // the flag is dropped for them.
    bigEndian = bigEndianWanted && isOrderSensitive(op);
    std::memset(operand, 0, sizeof(operand));
    std::memset(oldValue, 0, sizeof(oldValue));
    // A compare-and-swap carries the expected bytes followed by the replacement, 32 bytes at size
    // 16. A larger size or a null source leaves the operand zero.
    if (bytes <= 16 && operandSource != nullptr)
        std::memcpy(operand, operandSource, op == atomic_compare_and_swap ? 2u * bytes : bytes);
}

bool far_atomic_request_t::isWellFormed() const
{
    const unsigned s = size;
    switch (operation) {
    case 0: case 2: case 4: case 5: case 6: case 7:
        return sizeIn(s, {1, 2, 4, 8});
    case 1: case 3: case 8: case 9:
        return sizeIn(s, {1, 2, 4, 8, 16});
    case 16:
        return s <= 16;
    default:
        return operation >= 17 && operation <= 26 && sizeIn(s, {2, 4, 8});
    }
}

// Tells whether the operation was performed; false leaves memory untouched and becomes ABORT in
// perform. The accesses are plain reads and writes, so the caller has to keep other writers off
// these bytes meanwhile.
bool far_atomic_request_t::run(uint8_t* memory)
{
    const unsigned s = size;
    const uint8_t code = operation;
    if (code == atomic_metadata_op)
        return true;
    if (code == atomic_swap) {
        copySized(memory, operand, s);
        return true;
    }
    if (code == atomic_compare_and_swap) {
        // A mismatch leaves memory alone and still counts as performed. The requester tells the
        // two cases apart by the old value, which init always requests for this code.
        if (std::memcmp(memory, operand, s) == 0)
            std::memcpy(memory, operand + s, s);
        return true;
    }
    // Bit clear and bit set treat each byte independently, so 16-byte operands need neither a
    // 128-bit integer nor a byte order.
    if (s == 16) {
        if (code != atomic_bit_clear && code != atomic_bit_set)
            return false;
        for (unsigned i = 0; i < 16; ++i)
            memory[i] = code == atomic_bit_set ? (memory[i] | operand[i]) : (memory[i] & ~operand[i]);
        return true;
    }
    const uint64_t m = load(memory, s, bigEndian);
    const uint64_t o = load(operand, s, bigEndian);
    uint64_t value;
    switch (code) {
    // Overflow wraps at the operand's size because store keeps only the low bytes: one-byte 0xff +
    // 1 gives 0x100 and writes 00.
    case atomic_add: value = m + o; break;
    case atomic_bit_clear: value = m & ~o; break;
    case atomic_exclusive_or: value = m ^ o; break;
    case atomic_bit_set: value = m | o; break;
    // With one-byte operands 0x80 and 0x01 the signed maximum is 0x01, as 0x80 counts as -128,
    // while the unsigned maximum below is 0x80. The extended copies serve the comparison only; the
    // value stored is m or o itself.
    case atomic_signed_max: value = signExtend(m, s) >= signExtend(o, s) ? m : o; break;
    case atomic_signed_min: value = signExtend(m, s) <= signExtend(o, s) ? m : o; break;
    case atomic_unsigned_max: value = m >= o ? m : o; break;
    case atomic_unsigned_min: value = m <= o ? m : o; break;
    default: {
        // Floating point: only what the executor performs counts as done; a declined code (every
        // one-byte one among them) is refused rather than reported as success.
        if (code < atomic_impdef_17 || code > atomic_impdef_26)
            return false;
        FarAtomicFPHook& executor = FarAtomicFPHook::instance();
        const far_atomic_op_t op = static_cast<far_atomic_op_t>(code);
        const uint32_t control = static_cast<uint32_t>(fpControl);
        bool handled;
        if (s == 1) {
            uint8_t r = 0;
            handled = executor.execute8(r, op, static_cast<uint8_t>(m), static_cast<uint8_t>(o), control);
            value = r;
        } else if (s == 2) {
            uint16_t r = 0;
            handled = executor.execute16(r, op, static_cast<uint16_t>(m), static_cast<uint16_t>(o), control);
            value = r;
        } else if (s == 4) {
            uint32_t r = 0;
            handled = executor.execute32(r, op, static_cast<uint32_t>(m), static_cast<uint32_t>(o), control);
            value = r;
        } else {
            uint64_t r = 0;
            handled = executor.execute64(r, op, m, o, control);
            value = r;
        }
        // The executor's result is still in a local here, so declining leaves memory as it was.
        if (!handled)
            return false;
        break;
    }
    }
    store(memory, s, bigEndian, value);
    return true;
}

void far_atomic_request_t::perform(uint8_t* memory)
{
    // The size is checked before anything is copied: the record holds at most 64 old bytes,
    // and size is read from the requester's record unchecked.
    if (!isPowerSize(size)) {
        result = pv::Tx_Result::ABORT;
        return;
    }
    // run overwrites memory in place, so the old bytes have to be taken first. They stay captured
    // even if run then declines the operation.
    if (returnsOldValue) {
        copySized(oldValue, memory, size);
        oldValueCaptured = true;
    }
    result = run(memory) ? pv::Tx_Result::OK : pv::Tx_Result::ABORT;
}

void far_atomic_request_t::complete_with_loaded_value(const uint8_t* memory)
{
    if (returnsOldValue && sizeIn(size, {1, 2, 4, 8, 16})) {
        std::memcpy(oldValue, memory, size);
        oldValueCaptured = true;
    }
    result = pv::Tx_Result::OK;
}

std::ostream& far_atomic_request_t::print(std::ostream& out) const
{
    out << operationName(operation);
    if (isOrderSensitive(operation))
        out << (bigEndian ? "-be" : "-le");
    // Stopping here also keeps the dumps below inside the operand: well-formed sizes end at 16, so
    // a compare-and-swap prints at most 32 bytes.
    if (!isWellFormed()) {
        out << "-NOT-WELL-FORMED-byte_size:" << static_cast<unsigned>(size);
        return out;
    }
    if (operation == atomic_compare_and_swap) {
        out << "-[cmp:";
        printBytes(out, operand, size);
        out << " repl:";
        printBytes(out, operand + size, size);
        out << "]";
    } else if (operation != atomic_metadata_op) {
        out << "-";
        printBytes(out, operand, size);
    }
    if (oldValueCaptured) {
        out << "-";
        printBytes(out, oldValue, size);
    } else if (returnsOldValue && !(operation >= 8 && operation <= 15)) {
        out << "-returns-prior-value";
    }
    if (!serviced) {
        out << "-service-not-found";
        return out;
    }
    // These are raw pv::Tx_Result values. 0 means that no result was recorded and prints nothing,
    // although get_result reports it as ABORT.
    switch (result) {
    case 0: break;
    case 1: out << "-OK"; break;
    case 2: out << "-SLVERR"; break;
    case 5: out << "-WONT_PREFETCH"; break;
    case 6: out << "-DECERR"; break;
    case 7: out << "-EXABORT"; break;
    case 10: out << "-RESET_OCCURRED"; break;
    default: out << "-UNKNOWN-RESPONSE"; break;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const far_atomic_request_t& request) { return request.print(out); }

} // namespace far_atomic

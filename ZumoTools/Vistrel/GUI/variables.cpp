// The location stack machine and the assembly of a value from its pieces.
#include "ZumoTools/Vistrel/GUI/variables.h"

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/dwarf_debug_interface.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "loaders/debuginfo/dwarf_names.h"
#include "loaders/debuginfo/dwarf_readers.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int kMaxSteps = 100;

// Once per program run, as the views would otherwise repeat it for every variable.
bool registerAsValueWarned = false;

uint64_t readFixed(const unsigned char*& cursor, uint32_t size, bool bigEndian)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint64_t byte = cursor[i];
        value |= bigEndian ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
    }
    cursor += size;
    return value;
}

uint64_t signExtend(uint64_t value, uint32_t bits)
{
    if (bits == 0 || bits >= 64)
        return value;
    const uint64_t sign = uint64_t(1) << (bits - 1);
    value &= (sign << 1) - 1;
    return (value ^ sign) - sign;
}

// The value an operation that pushes a constant takes from its operand (DW_OP_addr, DW_OP_const*),
// the cursor moved past it; 0 for an address of a size no address has.
uint64_t constant(unsigned char op, const unsigned char*& cursor, const unsigned char* end, uint32_t addressSize,
                  bool bigEndian)
{
    switch (op) {
    case 0x03:
        if (addressSize == 1 || addressSize == 2 || addressSize == 4 || addressSize == 8)
            return readFixed(cursor, addressSize, bigEndian);
        return 0;
    case 0x08: return readFixed(cursor, 1, bigEndian);
    case 0x09: return signExtend(readFixed(cursor, 1, bigEndian), 8);
    case 0x0a: return readFixed(cursor, 2, bigEndian);
    case 0x0b: return signExtend(readFixed(cursor, 2, bigEndian), 16);
    case 0x0c: return readFixed(cursor, 4, bigEndian);
    case 0x0d: return signExtend(readFixed(cursor, 4, bigEndian), 32);
    case 0x0e:
    case 0x0f: return readFixed(cursor, 8, bigEndian);
    case 0x10: return DebugInfoDB::ReadULEB128(cursor, end);
    default: return static_cast<uint64_t>(DebugInfoDB::ReadSLEB128(cursor, end));
    }
}

// The names of the operations that make a value or need call sites, which are not evaluated.
const char* unevaluatedName(unsigned char op)
{
    return op == 0x9e   ? "DW_OP_implicit_value"
           : op == 0x9f ? "DW_OP_stack_value"
           : op == 0xa0 ? "DW_OP_implicit_pointer"
           : op == 0xa3 ? "DW_OP_entry_value"
           : op == 0xf2 ? "DW_OP_GNU_implicit_pointer"
           : op == 0xf3 ? "DW_OP_GNU_entry_value"
                        : "DW_OP_GNU_parameter_ref";
}

// DW_OP_piece: bits bits at bitOffset held by the register named before it, or at the address on
// the stack.
void takePiece(std::vector<LocationPiece>& pieces, bool& registerLocation, uint64_t locationRegister,
               std::vector<uint64_t>& stack, uint32_t bitOffset, uint32_t bits)
{
    LocationPiece piece;
    if (registerLocation) {
        piece.location = locationRegister;
        piece.isRegister = true;
        registerLocation = false;
    } else if (!stack.empty()) {
        piece.location = stack.back();
        stack.pop_back();
    } else {
        return;
    }
    piece.bitOffset = bitOffset;
    piece.bitSize = bits;
    pieces.push_back(piece);
}

// Where DW_OP_bra or DW_OP_skip goes: offset bytes past cursor, kept inside the expression.
const unsigned char* jumpTarget(const unsigned char* begin, size_t length, const unsigned char* cursor, int16_t offset)
{
    const int64_t target = (cursor - begin) + offset;
    if (target >= static_cast<int64_t>(length))
        return begin + length;
    return target < 0 ? begin : begin + target;
}

// DW_OP_eq to DW_OP_ne on the two top entries, as signed values.
bool compares(unsigned char op, int64_t second, int64_t top)
{
    switch (op) {
    case 0x29: return second == top;
    case 0x2a: return second >= top;
    case 0x2b: return second > top;
    case 0x2c: return second <= top;
    case 0x2d: return second < top;
    default: return second != top;
    }
}

// The binary operations from DW_OP_and to DW_OP_xor on the two top entries.
uint64_t arithmetic(unsigned char op, uint64_t second, uint64_t top)
{
    uint64_t result = 0;
    switch (op) {
    case 0x1a: result = second & top; break;
    case 0x1b:
        // Division by zero, and the one quotient that does not fit, trap on the
        // host: they give 0.
        if (top == 0 || (static_cast<int64_t>(top) == -1 &&
                         static_cast<int64_t>(second) == std::numeric_limits<int64_t>::min())) {
            qWarning("Variables::EvalDWARFExpression(): DW_OP_div of 0x%llX by 0x%llX undefined, "
                     "using 0",
                     static_cast<unsigned long long>(second), static_cast<unsigned long long>(top));
            result = 0;
        } else {
            result = static_cast<uint64_t>(static_cast<int64_t>(second) / static_cast<int64_t>(top));
        }
        break;
    case 0x1c: result = second - top; break;
    case 0x1d:
        if (top == 0) {
            qWarning("Variables::EvalDWARFExpression(): DW_OP_mod of 0x%llX by 0 undefined, using 0",
                     static_cast<unsigned long long>(second));
            result = 0;
        } else {
            result = second % top;
        }
        break;
    case 0x1e: result = second * top; break;
    case 0x21: result = second | top; break;
    case 0x22: result = second + top; break;
    case 0x24: result = second << (top & 63); break;
    case 0x25: result = second >> (top & 63); break;
    case 0x26: result = static_cast<uint64_t>(static_cast<int64_t>(second) >> (top & 63)); break;
    default: result = second ^ top; break;
    }
    return result;
}

// DW_OP_dup to DW_OP_rot: the stack's entries copied, dropped or moved (DW_OP_pick's index is
// the byte at cursor).
void rearrange(unsigned char op, std::vector<uint64_t>& stack, const unsigned char*& cursor)
{
    switch (op) {
    case 0x12: stack.push_back(stack.empty() ? 0 : stack.back()); break;
    case 0x13:
        if (!stack.empty())
            stack.pop_back();
        break;
    case 0x14: stack.push_back(stack.size() >= 2 ? stack[stack.size() - 2] : 0); break;
    case 0x15: {
        const size_t index = *cursor++;
        stack.push_back(index < stack.size() ? stack[stack.size() - 1 - index] : 0);
        break;
    }
    case 0x16:
        if (stack.size() >= 2)
            std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
        break;
    case 0x17:
        if (stack.size() >= 3) {
            const size_t n = stack.size();
            const uint64_t top = stack[n - 1], second = stack[n - 2], third = stack[n - 3];
            stack[n - 3] = top;
            stack[n - 2] = third;
            stack[n - 1] = second;
        }
        break;
    }
}

} // namespace

void EncodeULEB128(std::vector<unsigned char>& out, uint64_t value)
{
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(byte);
    } while (value);
}

uint64_t Variables::ReadRegister(uint32_t dwarfRegister)
{
    if (stackRegisters.empty())
        return debugInterface ? debugInterface->ReadRegister(dwarfRegister) : 0;
    if (dwarfRegister < stackRegisters.size())
        return stackRegisters[dwarfRegister];
    qWarning("Variables::ReadRegister(): register id %d out of range for registers on stack",
             static_cast<int>(dwarfRegister));
    return 0;
}

uint64_t Variables::ReadMemory(uint64_t address, uint32_t size, std::string& error, int32_t spaceId,
                               int32_t* usedSpaceId)
{
    bool failed = true;
    uint64_t value = 0;
    if (caching && debugInterface &&
        (spaceId == -1 || static_cast<uint32_t>(spaceId) == debugInterface->GetStackMemSpaceId()) &&
        CachedRead(address, size, value)) {
        if (usedSpaceId)
            *usedSpaceId = static_cast<int32_t>(debugInterface->GetStackMemSpaceId());
        return value;
    }
    if (debugInterface)
        value = debugInterface->ReadMemory(address, size, &failed, spaceId, usedSpaceId);
    if (failed) {
        char text[96];
        std::snprintf(text, sizeof text, "can't read memory from 0x%08llX (size=%d)",
                      static_cast<unsigned long long>(address), static_cast<int>(size));
        error = text;
        return 0;
    }
    return value;
}

void Variables::EvalDWARFExpression(std::vector<LocationPiece>& pieces, const DebugInfoDB::DataBlock& expression,
                                    uint64_t frameBase, bool bigEndian, uint32_t addressSize, uint64_t initialValue,
                                    bool pushInitial, std::string& error)
{
    // Eight DW_OP_nop bytes after a copy: a fixed-size operand cut off at the end reads those.
    std::vector<unsigned char> bytes(expression.data, expression.data + (expression.data ? expression.length : 0));
    const size_t length = bytes.size();
    bytes.insert(bytes.end(), 8, 0x96);
    const unsigned char* const begin = bytes.data();
    const unsigned char* const end = begin + length;

    std::vector<uint64_t> stack;
    if (pushInitial)
        stack.push_back(initialValue);
    pieces.clear();
    bool registerLocation = false;
    uint64_t locationRegister = 0;
    uint32_t bitOffset = 0;
    int steps = 0;

    auto pop = [&stack]() {
        const uint64_t v = stack.back();
        stack.pop_back();
        return v;
    };
    auto readMemory = [&](uint64_t address, uint32_t size, int32_t space) {
        return ReadMemory(address, size, error, space);
    };

    const unsigned char* cursor = begin;
    while (cursor < end) {
        const unsigned char op = *cursor++;
        // DW_OP_GNU_uninit only marks the value as not yet initialised: the register still
        // holds the variable.
        if (op == 0xf0)
            continue;
        if (registerLocation && op != 0x93) {
            if (!registerAsValueWarned) {
                registerAsValueWarned = true;
                qWarning("warning: DW_OP_reg* in non-register DWARF expression, using value of register as address");
            }
            stack.push_back(ReadRegister(static_cast<uint32_t>(locationRegister)));
            registerLocation = false;
        }
        if (op >= 0x30 && op <= 0x4f) {
            stack.push_back(op - 0x30u);
        } else if (op >= 0x50 && op <= 0x6f) {
            registerLocation = true;
            locationRegister = op - 0x50u;
        } else if (op >= 0x70 && op <= 0x8f) {
            const int64_t offset = DebugInfoDB::ReadSLEB128(cursor, end);
            stack.push_back(ReadRegister(op - 0x70u) + static_cast<uint64_t>(offset));
        } else if (op >= 0x29 && op <= 0x2e) {
            if (stack.size() >= 2) {
                const int64_t top = static_cast<int64_t>(pop());
                const int64_t second = static_cast<int64_t>(pop());
                stack.push_back(compares(op, second, top) ? 1 : 0);
            }
        } else {
            switch (op) {
            case 0x03: case 0x08: case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x0e:
            case 0x0f: case 0x10: case 0x11:
                stack.push_back(constant(op, cursor, end, addressSize, bigEndian));
                break;
            case 0x06: // deref
                if (!stack.empty())
                    stack.push_back(readMemory(pop(), addressSize, -1));
                break;
            case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
                rearrange(op, stack, cursor);
                break;
            case 0x18: // xderef
                if (stack.size() >= 2) {
                    const uint64_t address = pop();
                    const int32_t space = static_cast<int32_t>(pop() & 0xFFFFFFFFu);
                    stack.push_back(readMemory(address, addressSize, space));
                }
                break;
            case 0x19:
                if (!stack.empty() && static_cast<int64_t>(stack.back()) < 0)
                    stack.back() = 0 - stack.back();
                break;
            case 0x1f:
                if (!stack.empty())
                    stack.back() = 0 - stack.back();
                break;
            case 0x20:
                if (!stack.empty())
                    stack.back() = ~stack.back();
                break;
            case 0x1a: case 0x1b: case 0x1c: case 0x1d: case 0x1e:
            case 0x21: case 0x22: case 0x24: case 0x25: case 0x26: case 0x27:
                if (stack.size() >= 2) {
                    const uint64_t top = pop();
                    const uint64_t second = pop();
                    stack.push_back(arithmetic(op, second, top));
                }
                break;
            case 0x23: {
                const uint64_t operand = DebugInfoDB::ReadULEB128(cursor, end);
                if (stack.empty())
                    stack.push_back(0);
                stack.back() += operand;
                break;
            }
            case 0x28:   // bra
            case 0x2f: { // skip
                const int16_t offset = static_cast<int16_t>(readFixed(cursor, 2, bigEndian));
                bool jump = op == 0x2f;
                if (op == 0x28 && !stack.empty())
                    jump = pop() != 0;
                if (jump)
                    cursor = jumpTarget(begin, length, cursor, offset);
                break;
            }
            case 0x90:
                registerLocation = true;
                locationRegister = DebugInfoDB::ReadULEB128(cursor, end);
                break;
            case 0x91: {
                const int64_t offset = DebugInfoDB::ReadSLEB128(cursor, end);
                stack.push_back(frameBase + static_cast<uint64_t>(offset));
                break;
            }
            case 0x92: {
                const uint64_t reg = DebugInfoDB::ReadULEB128(cursor, end);
                const int64_t offset = DebugInfoDB::ReadSLEB128(cursor, end);
                stack.push_back(ReadRegister(static_cast<uint32_t>(reg)) + static_cast<uint64_t>(offset));
                break;
            }
            case 0x93: { // piece
                const uint64_t size = DebugInfoDB::ReadULEB128(cursor, end);
                const uint32_t bits = static_cast<uint32_t>(size * 8);
                takePiece(pieces, registerLocation, locationRegister, stack, bitOffset, bits);
                bitOffset += bits;
                break;
            }
            case 0x94: // deref_size
            case 0x95: { // xderef_size
                const uint32_t size = *cursor++;
                if (op == 0x94 && !stack.empty()) {
                    stack.push_back(readMemory(pop(), size, -1));
                } else if (op == 0x95 && stack.size() >= 2) {
                    const uint64_t address = pop();
                    const int32_t space = static_cast<int32_t>(pop() & 0xFFFFFFFFu);
                    stack.push_back(readMemory(address, size, space));
                }
                break;
            }
            case 0x96: break;
            // Operations past DWARF 3 that make a value instead of naming where it lives, or that
            // need the caller's call sites (compilers emit them even for -gdwarf-3): skipping them
            // would show the computed value as an address, or the operand as operations.
            case 0x9e: case 0x9f: case 0xa0: case 0xa3: case 0xf2: case 0xf3: case 0xfa:
                error = std::string("location uses ") + unevaluatedName(op) + ", which is not evaluated";
                pieces.clear();
                return;
            case 0x9c: // call_frame_cfa: the caller's stack pointer at the call, from the frame rules
                if (cfaKnown) {
                    stack.push_back(cfaValue);
                    break;
                }
                [[fallthrough]];
            default:
                qWarning("Variables::EvalDWARFExpression(): unimplemented operation %s!", DebugInfoDB::DW_OP_Name(op));
                break;
            }
        }
        if (steps > kMaxSteps) {
            qWarning("Variables::EvalDWARFExpression(): DWARF expression too long (> %d steps), endless loop? "
                     "truncating it!",
                     steps);
            break;
        }
        ++steps;
    }

    LocationPiece whole;
    if (registerLocation) {
        whole.location = locationRegister;
        whole.isRegister = true;
        pieces.push_back(whole);
    } else if (!stack.empty()) {
        whole.location = stack.back();
        pieces.push_back(whole);
    }
}

void Variables::GetValue(std::vector<LocationPiece>& pieces, uint64_t& value, uint64_t& rawValue, uint32_t bitWidth,
                         uint32_t bitFieldSize, uint32_t bitFieldOffset, const DebugInfoDB::DataBlock& location,
                         const DebugInfoDB::DataBlock& segment, uint64_t frameBase, bool bigEndian,
                         uint32_t addressSize, bool readValue, uint64_t initialValue, bool pushInitial,
                         std::string& error, uint64_t* high)
{
    EvalDWARFExpression(pieces, location, frameBase, bigEndian, addressSize, initialValue, pushInitial, error);
    int32_t space = -1;
    if (segment.data && segment.length) {
        std::vector<LocationPiece> segmentPieces;
        std::string segmentError;
        EvalDWARFExpression(segmentPieces, segment, frameBase, bigEndian, addressSize, initialValue, pushInitial,
                            segmentError);
        if (!segmentPieces.empty())
            space = static_cast<int32_t>(segmentPieces.front().location & 0xFFFFFFFFu);
    }
    value = rawValue = 0;
    if (high)
        *high = 0;
    if (pieces.empty()) {
        qWarning("Variables::GetValue(): empty or invalid DWARF expression");
        return;
    }
    uint64_t assembled = 0, assembledHigh = 0;
    for (LocationPiece& piece : pieces) {
        if (piece.bitSize == 0)
            piece.bitSize = bitWidth;
        uint64_t part = 0, partHigh = 0;
        if (piece.isRegister) {
            if (stackRegisters.empty()) {
                uint32_t id = 0;
                part = debugInterface ? debugInterface->ReadRegister(static_cast<uint32_t>(piece.location), &id) : 0;
                piece.targetId = id;
            } else {
                bool defined = false;
                if (piece.location < stackRegisters.size()) {
                    part = stackRegisters[piece.location];
                    defined = piece.location < stackRegisterDefined.size() && stackRegisterDefined[piece.location];
                } else {
                    qWarning("Variables::ReadRegister(): register id %d out of range for registers on stack",
                             static_cast<int>(piece.location));
                }
                piece.fromCallStack = true;
                if (!defined)
                    error = "value is undefined in this stack frame";
            }
        } else if (readValue) {
            // A value wider than 64 bits is read as two words, the high one only when asked
            // for; past 128 bits the rest is not read.
            uint32_t bytes = (piece.bitSize + 7) / 8;
            const uint32_t highBytes = high && bytes > 8 ? std::min<uint32_t>(bytes - 8, 8) : 0;
            if (bytes > 8)
                bytes = 8;
            int32_t used = space;
            const uint32_t unit = BytesPerUnit(static_cast<uint32_t>(space == -1 && debugInterface
                                                                          ? debugInterface->GetStackMemSpaceId()
                                                                          : static_cast<uint32_t>(space)));
            uint64_t lowAt = 0, highAt = 0;
            WideWordAddresses(piece.location, bytes, highBytes, unit, bigEndian, lowAt, highAt);
            if (bytes)
                part = ReadMemory(lowAt, bytes, error, space, &used);
            if (highBytes)
                partHigh = ReadMemory(highAt, highBytes, error, space);
            piece.targetId = static_cast<uint32_t>(used == -1 && debugInterface ? debugInterface->GetStackMemSpaceId()
                                                                                : static_cast<uint32_t>(used));
            piece.readFromMemory = true;
        } else {
            part = piece.location;
            piece.targetId = space == -1 ? (debugInterface ? debugInterface->GetStackMemSpaceId() : 0)
                                         : static_cast<uint32_t>(space);
        }
        if (piece.bitSize >= 1 && piece.bitSize <= 63)
            part &= (uint64_t(1) << piece.bitSize) - 1;
        if (piece.bitSize > 64 && piece.bitSize < 128)
            partHigh &= (uint64_t(1) << (piece.bitSize - 64)) - 1;
        if (piece.bitOffset < 64) {
            assembled |= part << piece.bitOffset;
            // What a piece holds past bit 63 of the value goes to the high word.
            if (piece.bitOffset)
                assembledHigh |= part >> (64 - piece.bitOffset);
            assembledHigh |= partHigh << piece.bitOffset;
        } else if (piece.bitOffset < 128) {
            assembledHigh |= part << (piece.bitOffset - 64);
        }
    }
    if (high)
        *high = bitWidth > 64 ? assembledHigh : 0;
    rawValue = assembled;
    value = assembled;
    if (bitFieldSize) {
        value = assembled >> ((bitWidth - bitFieldSize - bitFieldOffset) & 63);
        if (bitFieldSize < 64)
            value &= (uint64_t(1) << bitFieldSize) - 1;
    }
}

bool Variables::CachedRead(uint64_t address, uint32_t size, uint64_t& value) const
{
    if (size < 1 || size > 8 || readCache.empty())
        return false;
    auto after = std::upper_bound(readCache.begin(), readCache.end(), address,
                                  [](uint64_t a, const ReadBlock& b) { return a < b.address; });
    if (after == readCache.begin())
        return false;
    const ReadBlock& block = *(after - 1);
    if (address - block.address + size > block.bytes.size())
        return false;
    const uint8_t* bytes = block.bytes.data() + (address - block.address);
    const bool big = debugInterface->IsBigEndian();
    value = 0;
    for (uint32_t i = 0; i < size; ++i)
        value |= uint64_t(bytes[i]) << (8 * (big ? size - 1 - i : i));
    return true;
}

void Variables::Prefetch(std::vector<std::pair<uint64_t, uint64_t>> ranges)
{
    DebugEngine* engine = debugInterface ? debugInterface->GetEngine() : nullptr;
    MemorySpaceInfo* space = engine ? engine->FindMemorySpace(debugInterface->GetStackMemSpaceId()) : nullptr;
    if (!caching || !space || space->GetBytesPerMau() != 1 || ranges.empty())
        return;
    std::sort(ranges.begin(), ranges.end());
    constexpr uint64_t kMaxBlock = 1 << 20;
    for (size_t i = 0; i < ranges.size();) {
        uint64_t begin = ranges[i].first, end = ranges[i].first + ranges[i].second;
        size_t j = i + 1;
        while (j < ranges.size() && ranges[j].first <= end && ranges[j].first + ranges[j].second - begin <= kMaxBlock) {
            end = std::max(end, ranges[j].first + ranges[j].second);
            ++j;
        }
        i = j;
        // A lone value is read as before; so is a range past the block limit (elements of a huge
        // type, from hostile debug information), whose buffer alone could exhaust memory.
        if (end <= begin || end - begin < 9 || end - begin > kMaxBlock)
            continue;
        ReadBlock block{begin, std::vector<uint8_t>(end - begin)};
        if (space->Read(begin, static_cast<uint32_t>(block.bytes.size()), block.bytes.data(), 1, nullptr)) {
            auto at = std::upper_bound(readCache.begin(), readCache.end(), begin,
                                       [](uint64_t a, const ReadBlock& b) { return a < b.address; });
            readCache.insert(at, std::move(block));
        }
    }
}

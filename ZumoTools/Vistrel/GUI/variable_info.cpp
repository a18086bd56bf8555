// Variable nodes: types analysed from DWARF, value texts, children, and what the views do with
// a node (location text, typed-in values written back, the bytes a memory view marks).
#include "ZumoTools/Vistrel/GUI/variables.h"

#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/dwarf_debug_interface.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_readers.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

using DebugInfoDB::DWARFInfoTreeNode;

namespace {

// DWARF tag codes as the standard numbers them; a node's tag field is compared with them directly,
// so the values must stay as they are.
enum : uint32_t {
    kTagArray = 0x01,
    kTagClass = 0x02,
    kTagEnumeration = 0x04,
    kTagMember = 0x0d,
    kTagPointer = 0x0f,
    kTagReference = 0x10,
    kTagStructure = 0x13,
    kTagSubroutine = 0x15,
    kTagTypedef = 0x16,
    kTagUnion = 0x17,
    kTagSubrange = 0x21,
    kTagBase = 0x24,
    kTagConst = 0x26,
    kTagEnumerator = 0x28,
    kTagPacked = 0x2d,
    kTagVolatile = 0x35,
};
// DWARF attribute codes, passed to HasAttribute to tell an attribute that is missing from one that
// is zero. The stride is counted in bits, as the rounding in the array branch of AnalyseTypeAt
// shows.
constexpr uint32_t kAtByteSize = 0x0b;
constexpr uint32_t kAtBitSize = 0x0d;
constexpr uint32_t kAtStride = 0x2e;
constexpr uint32_t kAtUpperBound = 0x2f;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a stack buffer first and goes to the heap when the text does not fit. A negative
// result from vsnprintf, its error report, gives an empty string.
std::string format(const char* fmt, ...)
{
    char small[128];
    va_list args;
    va_start(args, fmt);
    // The first vsnprintf uses up args, so the second pass for a long text needs its own copy,
    // taken before that call.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        // vsnprintf writes a terminating zero, so the string is made one byte longer for the call
        // and cut back to the text afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

// Hex digits that show a value of `width` bits: at least one, and no more than a 128-bit value
// has (the value shown is a 64-bit view; a scalar wider than that, from hostile debug
// information, would otherwise be padded with millions of zeros).
int digitsOf(uint32_t width)
{
    // Rounds up to whole digits: 12 bits give (12 + 3) / 4 = 3 digits and a 1-bit field gives 1. A
    // width of 0 gives 0 here and is raised to 1 on the next line.
    const int d = static_cast<int>((std::min<uint64_t>(width, 128) + 3) / 4);
    return d < 1 ? 1 : d;
}

// The value of a floating-point number of 32 or 64 bits, or of a long double: the x87 extended
// format of the x86-64 host's programs (10 bytes kept in 16), else the 128-bit IEEE format of the
// RISC-V cores. The high word holds the bits past 64. Other widths read as 0.
long double floatingValue(uint64_t bits, uint64_t high, uint32_t width, bool x87)
{
    // The bits are copied with memcpy because reading an integer through a float pointer would
    // break the aliasing rules.
    if (width == 32) {
        const uint32_t low = static_cast<uint32_t>(bits);
        float f;
        std::memcpy(&f, &low, sizeof f);
        return f;
    }
    if (width == 64) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // Sign and exponent sit in the low 16 bits of the high word, and bits holds the whole
    // significand. For 1.0 the significand is 2^63 and the exponent 16383, so ldexp scales 2^63 by
    // 16383 - 16383 - 63 = -63 and gives 1.
    if (x87 && width >= 80 && width <= 128) {
        const bool negative = (high >> 15) & 1;
        const int exponent = static_cast<int>(high & 0x7FFF);
        long double v;
        // The largest exponent marks infinity or a NaN. Shifting left by one drops the explicit
        // integer bit, which infinity has set too, so what remains tells the two apart.
        if (exponent == 0x7FFF)
            v = (bits << 1) ? std::numeric_limits<long double>::quiet_NaN()
                            : std::numeric_limits<long double>::infinity();
        else // the integer bit is explicit; a denormal's exponent is that of the smallest normal
            v = std::ldexp(static_cast<long double>(bits), (exponent ? exponent : 1) - 16383 - 63);
        return negative ? -v : v;
    }
    // Here the exponent is in bits 48 to 62 of the high word, and the fraction runs from its low
    // 48 bits on through the low word. The 63 fraction bits kept are those 48 and the top 15 of
    // the low word.
    if (!x87 && width == 128) {
        const bool negative = high >> 63;
        const int exponent = static_cast<int>((high >> 48) & 0x7FFF);
        const uint64_t fractionHigh = high & 0xFFFFFFFFFFFFull;
        // The fraction's first 63 of 112 bits: more than a host long double holds.
        const uint64_t top = (fractionHigh << 15) | (bits >> 49);
        // This format does not store the leading 1, so normal numbers get bit 63 set by hand. 1.0
        // has exponent 16383 and a zero fraction: 2^63 scaled by -63 gives 1. An exponent of 0
        // means there is no leading 1, and the scale is that of exponent 1.
        long double v;
        if (exponent == 0x7FFF)
            v = (fractionHigh | bits) ? std::numeric_limits<long double>::quiet_NaN()
                                      : std::numeric_limits<long double>::infinity();
        else if (exponent == 0)
            v = std::ldexp(static_cast<long double>(top), 1 - 16383 - 63);
        else
            v = std::ldexp(static_cast<long double>(top | (uint64_t(1) << 63)), exponent - 16383 - 63);
        return negative ? -v : v;
    }
    return 0;
}

// Whether the image's long double is x87 extended precision: an image of the host's machine
// family (ELF machines 3, 6 and 62, the last the x86-64 host itself).
bool x87LongDouble(const DWARFDebugInterface* access)
{
    // Without an interface or debug information the machine becomes -1, which matches none of the
    // three, so a 128-bit value is then read in the IEEE format.
    const DebugInfoDB::DebugInfoRoot* root = access ? access->GetDebugInfo() : nullptr;
    const int32_t machine = root ? root->machine : -1;
    return machine == 3 || machine == 6 || machine == 62;
}

// The hexadecimal digits of a value of width bits: with its high word past 64 bits.
std::string hexDigits(uint64_t value, uint64_t high, uint32_t width)
{
    // Up to 16 digits come from the low word alone. Past that, the high word gets the digits above
    // 16 and the low word is padded to a full 16, or its leading zeros would vanish from the
    // middle: 80 bits give 20 digits, 4 from the high word and 16 from the low one.
    const int d = digitsOf(width);
    if (d <= 16)
        return format("%0*llX", d, static_cast<unsigned long long>(value));
    return format("%0*llX%016llX", d - 16, static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(value));
}

// The decimal of an integer of 65 to 128 bits.
std::string wideDecimal(uint64_t value, uint64_t high, uint32_t width, bool isSigned)
{
    using u128 = unsigned __int128;
    // The width is limited to 128 so that the shifts below stay inside the type. Shifting a
    // 128-bit number by 128 is undefined, hence the separate tests for bits < 128.
    const uint32_t bits = std::min<uint32_t>(width, 128);
    u128 v = (u128(high) << 64) | value;
    if (bits < 128)
        v &= (u128(1) << bits) - 1;
    // The test of bits keeps a width of 0 from shifting by bits - 1.
    const bool negative = isSigned && bits && ((v >> (bits - 1)) & 1);
    if (negative) {
        // Takes the magnitude by two's complement and cuts it to the width again, as the inversion
        // also sets the bits above it. For 72 bits of ones, ~v + 1 leaves 1 after the mask, and
        // the text is -1.
        v = ~v + 1;
        if (bits < 128)
            v &= (u128(1) << bits) - 1;
    }
    std::string digits;
    // A do loop, so that zero still yields one digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v);
    return negative ? "-" + digits : digits;
}

// Cuts a value to its low width bits: 0x1FF at width 8 becomes 0xFF. Widths of 0 and of 64 or more
// return the value unchanged, which also keeps the shift below 64.
uint64_t maskTo(uint64_t value, uint32_t width)
{
    return width && width < 64 ? value & ((uint64_t(1) << width) - 1) : value;
}

// The byte size of a type, looked up through typedefs and qualifiers.
uint32_t typeByteSize(DWARFInfoTreeNode* type)
{
    // The depth limit ends the walk when type references form a cycle; the size is then 0. A
    // typedef or qualifier with a size of its own answers for itself, otherwise the type behind it
    // is asked.
    for (int depth = 0; type && depth < Variables::kMaxTypeDepth; ++depth) {
        if (type->HasAttribute(kAtByteSize))
            return type->GetByteSize();
        if (type->tag != kTagTypedef && type->tag != kTagConst && type->tag != kTagVolatile && type->tag != kTagPacked)
            return type->GetByteSize();
        type = type->GetType();
    }
    return 0;
}

// An enumeration is signed as the type it is based on (the compiler names one); without one, when
// one of its enumerators is negative.
bool enumerationIsSigned(DWARFInfoTreeNode* type)
{
    // Follows the underlying type through typedefs and qualifiers to a base type. The depth limit
    // guards against cyclic references, after which based may be some other node, so its tag is
    // tested again below.
    DWARFInfoTreeNode* based = type->GetType();
    for (int depth = 0; based && based->tag != kTagBase && depth < Variables::kMaxTypeDepth; ++depth)
        based = based->GetType();
    // 0x05 and 0x06 are DWARF's encodings for signed integers and signed characters. A base type
    // settles the question, and the enumerators are then not looked at.
    if (based && based->tag == kTagBase)
        return based->GetEncoding() == 0x05 || based->GetEncoding() == 0x06;
    for (const auto& child : type->GetChildren())
        if (child->tag == kTagEnumerator && child->GetConstValue() < 0)
            return true;
    return false;
}

// Keeps an expression's bytes beside the one-entry list that points at them.
struct OwnedLocation {
    // The entry holds a plain pointer into bytes, so the object must outlive each use of its list,
    // and a copied object's list would still point into the bytes of the source. The range from 0
    // to the highest address makes the entry independent of the program counter.
    explicit OwnedLocation(std::vector<unsigned char> expression) : bytes(std::move(expression))
    {
        DebugInfoDB::LocationEntry entry;
        entry.begin = 0;
        entry.end = ~uint64_t(0);
        entry.expression.data = bytes.data();
        entry.expression.length = static_cast<uint32_t>(bytes.size());
        list.push_back(entry);
    }
    std::vector<unsigned char> bytes;
    DebugInfoDB::LocationList list;
};

// A missing node or one without a database counts as little endian.
bool bigEndianOf(const DWARFInfoTreeNode* node)
{
    return node && node->db && node->db->IsBigEndian();
}

// The variable's own node is asked first, then the database of its type. Nodes with neither, such
// as messages, get 4 bytes.
uint32_t addressSizeOf(const VariableInfo& node)
{
    if (node.variableNode)
        return node.variableNode->addressSize;
    if (node.typeNode && node.typeNode->db)
        return node.typeNode->db->addressSize;
    return 4;
}

// Returns a reference, so the empty list for nodes without a variable has to be static to outlive
// the call.
const DebugInfoDB::LocationList& segmentOf(const VariableInfo& node)
{
    static const DebugInfoDB::LocationList empty;
    return node.variableNode ? node.variableNode->GetSegment() : empty;
}

} // namespace

// ---- node --------------------------------------------------------------------------------------

VariableInfo::VariableInfo(VariableNodeExpander* e, const std::string& n, bool message, DWARFInfoTreeNode* die)
    : name(n), isMessage(message), expander(e), variableNode(die)
{}

// The value cut to the node's width. FormatValue and the enumerator lookup work on this view, so
// bits left over above the width do not reach the text or spoil a comparison.
uint64_t VariableInfo::UnsignedView() const
{
    return maskTo(value, Width());
}

int64_t VariableInfo::SignedView() const
{
    const uint32_t width = Width();
    const uint64_t u = UnsignedView();
    if (width == 0 || width >= 64)
        return static_cast<int64_t>(u);
    // Sign-extends by flipping the sign bit and subtracting it. At width 8, 0xFE ^ 0x80 = 0x7E,
    // and 0x7E - 0x80 = -2; a positive 0x05 becomes 0x85 and returns to 5. Widths of 0 and 64 have
    // left above, as the shift would not be defined or not be needed.
    const uint64_t sign = uint64_t(1) << (width - 1);
    return static_cast<int64_t>((u ^ sign) - sign);
}

// The path of a node through its parents, which is not a C expression: an element's own name
// repeats the array's, so element 3 of a gives a.a[3], and the target of p gives p.*p.
std::string VariableInfo::FullName() const
{
    return parentPath.empty() ? name : parentPath + "." + name;
}

// A message node is an ordinary node with isMessage set and no debug node behind it.
// ExpandMoreElements recognises the line that ends a partly listed array by that flag.
VariableRef MakeVariableMessage(VariableNodeExpander* expander, const std::string& message)
{
    return VariableRef(new VariableInfoDWARF(expander, message, true, nullptr));
}

// A bare text, without the decimal and the target summary that FormatValue adds. Up to 64 bits,
// the hexadecimal form is one that ParseValue reads back. Structures, arrays and the other classes
// that have no single value give an empty text.
std::string VariableInfoDWARF::GetValueText() const
{
    const uint32_t width = Width();
    switch (valueClass) {
    case VariableValueClass_Bool: return value ? "true" : "false";
    case VariableValueClass_Float:
        // The number of significant digits follows the width: 7 for 32 bits, 16 for 64, and 18 for
        // the wider formats.
        return format("%.*Lg", width == 32 ? 7 : width == 64 ? 16 : 18,
                      floatingValue(UnsignedView(), valueHigh, width,
                                    x87LongDouble(expander ? expander->GetDebugInterface() : nullptr)));
    case VariableValueClass_Enum:
        // Both sides are cut to the width, so in an 8-bit enumeration the value 0xFF finds an
        // enumerator of -1 stored as 64 ones. The first match wins, and a value without a name
        // falls through to hexadecimal.
        for (const auto& symbol : enumSymbols)
            if (maskTo(symbol.first, width) == UnsignedView())
                return symbol.second;
        [[fallthrough]];
    case VariableValueClass_Integer:
    case VariableValueClass_Char:
    case VariableValueClass_Address:
    case VariableValueClass_Pointer:
    case VariableValueClass_Reference:
        if (width > 64)
            return "0x" + hexDigits(value, valueHigh, width);
        return format("0x%0*llX", static_cast<int>((width + 3) / 4), static_cast<unsigned long long>(value));
    default: return std::string();
    }
}

// Describes the pieces in order and numbers them when there is more than one. Without a debug
// interface, registers appear by number and address spaces as unknown.
std::string VariableInfoDWARF::GetLocationText() const
{
    DWARFDebugInterface* access = expander ? expander->GetDebugInterface() : nullptr;
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const LocationPiece& piece = pieces[i];
        if (pieces.size() > 1)
            text += format("%sPiece %d: ", i ? ", " : "", static_cast<int>(i));
        if (piece.isRegister) {
            const uint32_t reg = static_cast<uint32_t>(piece.location);
            const std::string regName = access ? access->GetRegisterName(reg) : std::to_string(reg);
            const uint32_t regWidth = access ? access->GetRegisterBitwidth(reg) : 0;
            const char* stacked = piece.fromCallStack ? " (on stack)" : "";
            // The bit range appears when the piece starts past bit 0 or its size differs from the
            // register's: 16 bits at offset 0 in a 32-bit register print as [15:0]. A size of 0 at
            // offset 0 means the whole register. With no interface the register width is 0, so a
            // known size prints its range.
            if (piece.bitOffset != 0 || (piece.bitSize != 0 && piece.bitSize != regWidth))
                text += format("Register %s[%d:%d]%s", regName.c_str(),
                               static_cast<int>(piece.bitOffset + piece.bitSize - 1), static_cast<int>(piece.bitOffset),
                               stacked);
            else
                text += format("Register %s%s", regName.c_str(), stacked);
        } else if (!piece.readFromMemory) {
            text += piece.bitSize ? format("Constant (bitwith: %d)", static_cast<int>(piece.bitSize)) : "Constant";
        } else {
            std::string space;
            if (access) {
                const auto& names = access->MemSpaceNames();
                const auto found = names.find(piece.targetId);
                space = found != names.end() ? found->second
                                             : format("(unknown address space #%d)", static_cast<int>(piece.targetId));
            } else {
                space = format("(unknown address space #%d)", static_cast<int>(piece.targetId));
            }
            if (piece.bitSize)
                text += format("Memory at 0x%08llX (bitwidth: %d, addrspace: %s)",
                               static_cast<unsigned long long>(piece.location), static_cast<int>(piece.bitSize),
                               space.c_str());
            else
                text += format("Memory at 0x%08llX (addrspace: %s)", static_cast<unsigned long long>(piece.location),
                               space.c_str());
        }
    }
    // bitOffset counts from the most significant bit of the storage unit, while the text gives the
    // distance from the least significant one. A 3-bit field at offset 5 in 4 bytes has lsb-offset
    // 32 - 5 - 3 = 24.
    if (bitSize)
        text += format(" (bitfield size %d, lsb-offset %d)", static_cast<int>(bitSize),
                       static_cast<int>(byteSize * 8 - bitOffset - bitSize));
    return text;
}

namespace {

// Digits of one base; false on an empty text or a digit out of range. Wraps at 64 bits.
bool parseDigits(const std::string& digits, unsigned base, uint64_t& out)
{
    // Expects capital letters, so the caller converts the text first. On failure out is left as it
    // was.
    if (digits.empty())
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'Z')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Letters reach this test too: G is 16 and fails in base 16, and E is 14 and fails in base
        // 10.
        if (d >= base)
            return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

// The bits of text read as a floating-point number of width 32 or 64.
bool parseFloatBits(const std::string& text, uint32_t width, uint64_t& out)
{
    if (width != 32 && width != 64) {
        out = 0;
        return false;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(begin, &end);
    // The whole text has to be consumed and at least one character used, so 1.5x and an empty text
    // both fail.
    const bool ok = end != begin && *end == '\0';
    // A 32-bit number is rounded from double to float before its bits are taken: 1.5 gives
    // 0x3FC00000. Failure stores 0, so the caller's value is overwritten in that case as well.
    if (width == 32) {
        const float f = static_cast<float>(d);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        out = ok ? bits : 0;
    } else {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        out = ok ? bits : 0;
    }
    return ok;
}

} // namespace

// Reads typed text into value and valueHigh and leaves the target alone; WriteValue sends them
// out. On a false return the old value may already have been replaced by 0 and the high word is
// cleared, so the node must be read again before its value is used.
bool VariableInfoDWARF::ParseValue(const std::string& input)
{
    const std::string trimmed = StringTrim(input);
    std::string upper = StringToUpper(trimmed);
    bool minus = false;
    // The sign is taken off the upper-case copy only. The trimmed text keeps it, because strtod
    // reads the sign itself and enumerator names are compared as typed.
    if (!upper.empty() && (upper[0] == '-' || upper[0] == '+')) {
        minus = upper[0] == '-';
        upper.erase(0, 1);
    }
    const uint32_t width = Width();
    // A value typed for a scalar wider than 64 bits fills the high word with its sign.
    valueHigh = 0;
    switch (valueClass) {
    case VariableValueClass_Integer:
    case VariableValueClass_Char:
        // The decoded literal still has its quotes, so a length of 3 is one character and 4 is
        // two. The first of two characters becomes the high byte: 'AB' gives 0x41 * 256 + 0x42 =
        // 0x4142. Other lengths go on to the number parser.
        if (trimmed.size() > 2 && trimmed[0] == '\'') {
            const std::string decoded = DecodeCLiteral(trimmed);
            if (decoded.size() == 3) {
                value = static_cast<unsigned char>(decoded[1]);
                return true;
            }
            if (decoded.size() == 4) {
                value = static_cast<unsigned char>(decoded[1]) * 256u + static_cast<unsigned char>(decoded[2]);
                return true;
            }
        }
        break;
    case VariableValueClass_Bool:
        if (upper == "TRUE" || upper == "T" || upper == "ON" || upper == "1") {
            value = 1;
            return true;
        }
        if (upper == "FALSE" || upper == "F" || upper == "OFF" || upper == "0") {
            value = 0;
            return true;
        }
        return false;
    case VariableValueClass_Float:
        // A number with a 0x or 0b prefix gives the raw bits of the floating-point value and not
        // its magnitude: 0x3F800000 in a 32-bit float is 1.0.
        if (!(upper.size() > 2 && (upper.compare(0, 2, "0B") == 0 || upper.compare(0, 2, "0X") == 0)))
            return parseFloatBits(trimmed, width, value);
        break;
    case VariableValueClass_Enum:
        // Names must match in case. A text that names no enumerator is tried as a number, so
        // values outside the enumeration can be entered.
        for (const auto& symbol : enumSymbols)
            if (symbol.second == trimmed) {
                value = symbol.first;
                return true;
            }
        break;
    case VariableValueClass_Address:
    case VariableValueClass_Pointer:
    case VariableValueClass_Reference: break;
    default: return false;
    }

    uint64_t number = 0;
    bool ok;
    // Hexadecimal has to be tested before the search for a point or an E below, since 0x1E would
    // otherwise look like a number with an exponent.
    if (upper.size() > 2 && upper.compare(0, 2, "0X") == 0) {
        ok = parseDigits(upper.substr(2), 16, number);
    } else if (upper.size() > 2 && upper.compare(0, 2, "0B") == 0) {
        ok = parseDigits(upper.substr(2), 2, number);
    } else if ((upper.find('.') != std::string::npos || upper.find('E') != std::string::npos) &&
               (width == 32 || width == 64)) {
        // A point or an exponent makes this a floating-point number whatever the class, and its
        // bits are stored: 1.5 typed for a 32-bit integer gives 0x3FC00000.
        return parseFloatBits(trimmed, width, value);
    } else if (upper.size() > 1 && upper[0] == '0') {
        // A leading zero means octal, so 010 is 8 and 08 is rejected. A lone 0 is too short for
        // this branch and is read as decimal.
        ok = parseDigits(upper.substr(1), 8, number);
    } else {
        ok = parseDigits(upper, 10, number);
    }
    // The minus is applied in two's complement, so -1 becomes 64 ones. For -0 the test of number
    // on the next line keeps the high word at 0, as there is nothing to sign-extend.
    value = ok ? (minus ? 0 - number : number) : 0;
    valueHigh = ok && minus && number ? ~uint64_t(0) : 0;
    return ok;
}

// Sends the current value to the target piece by piece, as a value may be split between registers
// and memory. Pieces that are neither, the constants, are skipped. Check IsWritable first, as this
// method does not.
void VariableInfoDWARF::WriteValue()
{
    DWARFDebugInterface* access = expander ? expander->GetDebugInterface() : nullptr;
    if (!access)
        return;
    uint64_t word = value;
    // A bit field is merged into its storage unit, whose other bits come from rawValue as it was
    // last read. With 4 bytes, offset 5 and size 3, the shift is 24 and the mask 0x07000000, so a
    // value of 5 goes out as 0x05000000 together with the old bits outside the mask.
    if (bitSize) {
        const uint32_t shift = (byteSize * 8 - bitOffset - bitSize) & 63;
        // A shift by 64 is undefined, so a field of full width gets its mask of ones directly.
        const uint64_t ones = bitSize > 63 ? ~uint64_t(0) : (uint64_t(1) << bitSize) - 1;
        const uint64_t mask = ones << shift;
        word = ((value << shift) & mask) | (rawValue & ~mask);
    }
    // The high word counts only for plain values of more than 8 bytes; otherwise sign bits that
    // ParseValue left there would spill into pieces past bit 64.
    const uint64_t high = bitSize || byteSize <= 8 ? 0 : valueHigh;
    bool registerWritten = false;
    for (const LocationPiece& piece : pieces) {
        // The piece's bits of the value, and those past its first 64 bits.
        uint64_t part = 0, partHigh = 0;
        // Offset 0 needs its own branch because the next one would shift the high word by 64 - 0.
        // For a value in two 32-bit halves, the piece at offset 32 gets word >> 32, with the low
        // bits of the high word moved in above.
        if (piece.bitOffset == 0) {
            part = word;
            partHigh = high;
        } else if (piece.bitOffset < 64) {
            part = (word >> piece.bitOffset) | (high << (64 - piece.bitOffset));
            partHigh = high >> piece.bitOffset;
        } else if (piece.bitOffset < 128) {
            part = high >> (piece.bitOffset - 64);
        }
        if (piece.isRegister) {
            access->WriteRegister(static_cast<uint32_t>(piece.location), part);
            registerWritten = true;
        } else if (piece.readFromMemory) {
            uint32_t bytes = (piece.bitSize + 7) / 8;
            // Must be worked out before bytes is limited to 8. An 80-bit piece has 10 bytes: 2 go
            // into highBytes and 8 remain for the low word.
            const uint32_t highBytes = bytes > 8 ? std::min<uint32_t>(bytes - 8, 8) : 0;
            if (bytes > 8)
                bytes = 8;
            // Where the value was read from.
            auto* variables = dynamic_cast<Variables*>(expander);
            const uint32_t unit = variables ? variables->BytesPerUnit(piece.targetId) : 1u;
            uint64_t lowAt = 0, highAt = 0;
            Variables::WideWordAddresses(piece.location, bytes, highBytes, unit, access->IsBigEndian(), lowAt,
                                         highAt);
            access->WriteMemory(lowAt, bytes, part, nullptr, static_cast<int32_t>(piece.targetId));
            if (highBytes)
                access->WriteMemory(highAt, highBytes, partHigh, nullptr, static_cast<int32_t>(piece.targetId));
        }
    }
    // Register values are cached per stop: the next read must see what was written.
    if (registerWritten && access->GetEngine())
        access->GetEngine()->InvalidateTargetCaches();
}

// A single piece recovered from the call stack makes the whole value read-only. Parts of a
// structure held in a register are refused through constant, which LocateInComposite sets.
bool VariableInfoDWARF::IsWritable() const
{
    if (noValue || constant)
        return false;
    switch (valueClass) {
    case VariableValueClass_Unknown:
    case VariableValueClass_Struct:
    case VariableValueClass_Array:
    case VariableValueClass_Void: return false;
    default: break;
    }
    for (const LocationPiece& piece : pieces)
        if (piece.fromCallStack)
            return false;
    return true;
}

// Structures and arrays are represented by their address in value, so they count as memory
// whatever their pieces say. A scalar is judged by its first piece.
bool VariableInfoDWARF::IsInMemory() const
{
    if (valueClass == VariableValueClass_Struct || valueClass == VariableValueClass_Array)
        return true;
    return !pieces.empty() && pieces.front().readFromMemory;
}

// For structures and arrays value is the address itself, while for scalars value is the content
// and the address comes from the first piece. For a scalar in a register this is the register
// number, so test IsInMemory first.
uint64_t VariableInfoDWARF::GetAddress() const
{
    if (valueClass == VariableValueClass_Struct || valueClass == VariableValueClass_Array)
        return value;
    return pieces.empty() ? 0 : pieces.front().location;
}

// The first piece speaks for the whole value; a node without pieces reports space 0.
uint32_t VariableInfoDWARF::GetAddressSpace() const
{
    return pieces.empty() ? 0 : pieces.front().targetId;
}

uint32_t VariableInfoDWARF::GetSizeInUnits() const
{
    auto* variables = dynamic_cast<Variables*>(expander);
    auto unitOf = [variables](uint32_t space) { return variables ? variables->BytesPerUnit(space) : 1u; };
    // A structure's extent is in bytes and is divided by the unit size, with 0xFFFFFFFF standing
    // for an unknown size, which counts as one unit.
    if (valueClass == VariableValueClass_Struct)
        return extent == 0xFFFFFFFFu ? 1 : extent / unitOf(0);
    // An array's extent is its stride in address units already, so there is no division: 10
    // elements with a stride of 4 take 40 units. Results that do not fit 32 bits are capped.
    if (valueClass == VariableValueClass_Array) {
        const uint64_t units = elementCount * extent;
        return units > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(units);
    }
    if (pieces.empty())
        return 1;
    // Bits are rounded up to bytes before the division: 32 bits are 4 bytes, which is 2 units in a
    // space with 2 bytes per unit.
    return (pieces.front().bitSize + 7) / 8 / unitOf(pieces.front().targetId);
}

// ---- types ---------------------------------------------------------------------------------------

void Variables::WideWordAddresses(uint64_t location, uint32_t lowBytes, uint32_t highBytes, uint32_t unit,
                                  bool bigEndian, uint64_t& lowAt, uint64_t& highAt)
{
    // Places the two words of a value wider than 8 bytes. For 10 bytes at 0x100 with one byte per
    // unit, little endian has the low word at 0x100 and the high one at 0x108; big endian has the
    // high 2 bytes at 0x100 and the low word at 0x102. Without high bytes the low word stays at
    // the location and highAt is not meant to be used.
    lowAt = bigEndian && highBytes ? location + highBytes / unit : location;
    highAt = bigEndian ? location : location + lowBytes / unit;
}

// The result is at least 1 even for an unknown space or a missing engine, because callers divide
// by it.
uint32_t Variables::BytesPerUnit(uint32_t spaceId) const
{
    DebugEngine* engine = debugInterface ? debugInterface->GetEngine() : nullptr;
    MemorySpaceInfo* space = engine ? engine->FindMemorySpace(spaceId) : nullptr;
    const uint32_t bytes = space ? space->GetBytesPerMau() : 1;
    return bytes ? bytes : 1;
}

// Gives null when there is no interface, no debug information or no DWARF part in it;
// FindTypeByName then finds nothing.
DWARFInfoTreeNode* Variables::DebugRoot() const
{
    DebugInfoDB::DebugInfoRoot* root = debugInterface ? debugInterface->GetDebugInfo() : nullptr;
    return root && root->dwarfInfo ? &root->dwarfInfo->root : nullptr;
}

void Variables::AnalyseType(VariableInfo& node, DWARFInfoTreeNode* type, bool qoTypeNames, uint64_t pc,
                            uint64_t frameBase)
{
    // Fills in names, class, sizes and what expansion needs, but not the value. Callers locate the
    // node afterwards, because that step relies on the size and class set here.
    AnalyseTypeAt(node, type, qoTypeNames, pc, frameBase, 0);
}

void Variables::AnalyseTypeAt(VariableInfo& node, DWARFInfoTreeNode* type, bool qoTypeNames, uint64_t pc,
                              uint64_t frameBase, int depth)
{
    // A missing type is how DWARF expresses void, for example as the target of void*.
    if (!type) {
        node.valueClass = VariableValueClass_Void;
        node.typeName = node.plainTypeName = "void";
        return;
    }
    // A hostile image may chain types into a cycle.
    if (depth > kMaxTypeDepth) {
        node.valueClass = VariableValueClass_Unknown;
        node.typeName = node.plainTypeName = "unknown_type";
        return;
    }
    const char* typeDieName = type->FindName();
    const std::string ownName = typeDieName ? typeDieName : "";
    // Gives the keyword followed by the tag name, or the keyword alone for a type without a name.
    // The typedef branch looks for that bare keyword to add its own name.
    auto keyword = [&ownName](const char* word) { return ownName.empty() ? std::string(word) : word + (" " + ownName); };

    switch (type->tag) {
    case kTagBase: {
        node.typeName = node.plainTypeName = ownName;
        node.byteSize = type->GetByteSize();
        node.bitSize = type->GetBitSize();
        // A negative bit offset is taken as 0 because the field is unsigned.
        node.bitOffset = type->GetBitOffset() < 0 ? 0 : static_cast<uint32_t>(type->GetBitOffset());
        node.isScalar = true;
        // DWARF's base type encodings: 1 is an address, 2 a boolean, 4 floating point, 5 and 7
        // signed and unsigned integers, 6 and 8 signed and unsigned characters.
        const uint32_t encoding = type->GetEncoding();
        node.isSigned = encoding == 0x05 || encoding == 0x06;
        node.isArtificial = ownName == "asm_fake_type";
        switch (encoding) {
        case 0x01: node.valueClass = VariableValueClass_Address; break;
        case 0x02: node.valueClass = VariableValueClass_Bool; break;
        case 0x04: node.valueClass = VariableValueClass_Float; break;
        case 0x05:
        case 0x07: node.valueClass = VariableValueClass_Integer; break;
        case 0x06:
        case 0x08: node.valueClass = VariableValueClass_Char; break;
        default: node.valueClass = VariableValueClass_Unknown; break;
        }
        const uint32_t width = node.Width();
        // Renames plain integers by size when asked: a signed 32-bit one becomes QoS32, whatever
        // the program calls it. Characters and types with a bit size keep their names.
        if (qoTypeNames && node.valueClass == VariableValueClass_Integer && node.bitSize == 0 &&
            (width == 8 || width == 16 || width == 32 || width == 64))
            node.typeName = node.plainTypeName = format("Qo%c%d", node.isSigned ? 'S' : 'U', static_cast<int>(width));
        return;
    }
    case kTagEnumeration:
        node.typeName = keyword("enum");
        node.plainTypeName = ownName;
        node.isScalar = true;
        node.isSigned = enumerationIsSigned(type);
        node.byteSize = type->GetByteSize();
        node.bitSize = node.bitOffset = 0;
        node.valueClass = VariableValueClass_Enum;
        node.typeNode = type;
        return;
    case kTagStructure:
    case kTagUnion:
    case kTagClass: {
        node.typeName = keyword(type->tag == kTagStructure ? "struct" : type->tag == kTagUnion ? "union" : "class");
        node.plainTypeName = ownName;
        node.valueClass = VariableValueClass_Struct;
        // A structure without a size, such as one that is only declared, gets 0xFFFFFFFF for
        // unknown, which the size functions and FormatValue test for.
        node.extent = type->HasAttribute(kAtByteSize) ? type->GetByteSize() : 0xFFFFFFFFu;
        bool hasMember = false;
        for (const auto& child : type->GetChildren())
            hasMember = hasMember || child->tag == kTagMember;
        // Members are not analysed here but in ExpandNode, from typeNode. That is what ends the
        // recursion for a structure that holds a pointer to its own type.
        node.needsExpansion = hasMember;
        node.typeNode = type;
        node.pc = pc;
        node.frameBase = frameBase;
        return;
    }
    case kTagArray: {
        std::string dimensionText;
        node.elementCount = 1;
        node.dimensions.clear();
        for (const auto& child : type->GetChildren()) {
            if (child->tag != kTagSubrange)
                continue;
            // Counted in 64 bits, saturating: a product of dimensions passes 2^32 easily.
            const uint64_t dimension =
                child->HasAttribute(kAtUpperBound) ? uint64_t(child->GetUpperBound()) + 1 : 0;
            dimensionText += format("[%llu]", static_cast<unsigned long long>(dimension));
            // The product is tested by division before it is formed, since testing afterwards
            // could not detect the wrap. The test for a nonzero dimension keeps the division
            // valid; a dimension of 0 makes the count 0. An array [4][8] has upper bounds 3 and 7
            // and counts 32 elements.
            node.elementCount = dimension && node.elementCount > ~uint64_t(0) / dimension ? ~uint64_t(0)
                                                                                         : node.elementCount * dimension;
            node.dimensions.push_back(static_cast<uint32_t>(dimension > 0xFFFFFFFFu ? 0xFFFFFFFFu : dimension));
        }
        // An array with no dimension recorded at all is given 10 elements to list, while its type
        // name shows empty brackets. This differs from a dimension without an upper bound, which
        // counts as 0.
        if (node.dimensions.empty()) {
            dimensionText = "[]";
            node.elementCount = 10;
            node.dimensions.push_back(10);
        }
        node.valueClass = VariableValueClass_Array;
        node.typeNode = type;
        // Has to be set before InheritAddressSpace below, which looks up the variable's address
        // space with the node's pc and frame base.
        node.pc = pc;
        node.frameBase = frameBase;
        VariableRef element(new VariableInfoDWARF(this, "", false, node.variableNode.get()));
        InheritAddressSpace(node, *element);
        AnalyseTypeAt(*element, type->GetType(), qoTypeNames, pc, frameBase, depth + 1);
        node.typeName = element->typeName + " " + dimensionText;
        node.plainTypeName = element->typeName;
        // An array node's own value is its start address, so its byte size is that of an address
        // and its contents are measured by extent and elementCount.
        node.byteSize = type->addressSize;
        node.bitSize = node.bitOffset = 0;
        const uint32_t unit =
            BytesPerUnit(element->pieces.empty() ? 0 : static_cast<VariableInfoDWARF&>(*element).GetAddressSpace());
        // The stride is in bits and is brought to address units: 32 bits with one byte per unit
        // give 4. Without a stride, the elements lie one element size apart.
        if (type->HasAttribute(kAtStride))
            node.extent = (type->GetStrideSize() + 7) / (8 * unit);
        else
            node.extent = typeByteSize(type->GetType()) / unit;
        node.children.clear();
        node.firstElement = 0;
        // The single child is a template for the elements: FormatValue looks at it to recognise
        // character arrays, and ExpandNode replaces it with real elements. An empty array gets
        // neither the child nor the wish to expand.
        if (node.elementCount) {
            node.needsExpansion = true;
            node.children.push_back(VariableRef(new VariableInfoDWARF(static_cast<VariableInfoDWARF&>(*element))));
        }
        return;
    }
    case kTagPointer:
    case kTagReference: {
        const bool pointer = type->tag == kTagPointer;
        // A temporary node, analysed for the target's type name and class and then dropped. The
        // child that is shown is built in ExpandNode.
        VariableInfoDWARF target(this, pointer ? "*" + node.name : node.name, false, nullptr);
        node.typeNode = type;
        node.pc = pc;
        node.frameBase = frameBase;
        // Needs the pc and frame base stored just above.
        InheritAddressSpace(node, target);
        AnalyseTypeAt(target, type->GetType(), qoTypeNames, pc, frameBase, depth + 1);
        node.typeName = node.plainTypeName = target.typeName + (pointer ? " *" : " &");
        node.valueClass = pointer ? VariableValueClass_Pointer : VariableValueClass_Reference;
        node.byteSize = type->addressSize;
        node.bitSize = node.bitOffset = 0;
        node.expandAutomatically = target.isScalar;
        // A void pointer or one to an unknown type, functions included, has nothing that could be
        // shown under it.
        node.needsExpansion =
            target.valueClass != VariableValueClass_Void && target.valueClass != VariableValueClass_Unknown;
        return;
    }
    // A typedef leaves the analysed type as it is and lends its name to a nameless one: a typedef
    // Foo of an anonymous structure shows as struct Foo. A named type keeps its own name.
    case kTagTypedef: {
        AnalyseTypeAt(node, type->GetType(), qoTypeNames, pc, frameBase, depth + 1);
        if (node.typeName.empty() || node.typeName == "struct" || node.typeName == "union" ||
            node.typeName == "class" || node.typeName == "enum")
            node.typeName += " " + ownName;
        return;
    }
    case kTagConst:
    case kTagVolatile:
    case kTagPacked: {
        AnalyseTypeAt(node, type->GetType(), qoTypeNames, pc, frameBase, depth + 1);
        const char* word = type->tag == kTagConst ? "const" : type->tag == kTagVolatile ? "volatile" : "packed";
        node.plainTypeName = node.typeName;
        // Scalars take the qualifier in front, as in const int, and other types behind, as in char
        // * const, where it applies to the pointer. AppendElements looks for volatile at the start
        // of the name, so changing this order changes which arrays are read in one access.
        node.typeName = node.isScalar ? word + (" " + node.typeName) : node.typeName + " " + word;
        return;
    }
    // The unknown class keeps a pointer to a function from being expanded; it shows as
    // functionpointer * with its address.
    case kTagSubroutine:
        node.typeName = node.plainTypeName = "functionpointer";
        node.valueClass = VariableValueClass_Unknown;
        return;
    case kTagSubrange:
        node.typeName = node.plainTypeName = ownName;
        node.valueClass = VariableValueClass_Unknown;
        return;
    default:
        node.typeName = node.plainTypeName = "unknown_type";
        node.valueClass = VariableValueClass_Unknown;
        return;
    }
}

// ---- value texts ---------------------------------------------------------------------------------

void Variables::FormatValue(VariableInfo& node)
{
    // Builds valueText from a main part and a suffix, both taken from the node as it is. The
    // children have to be in place first, because SummarizeTarget takes its text from the first of
    // them.
    const uint32_t width = node.Width();
    const int d = digitsOf(width);
    const uint64_t u = node.UnsignedView();
    const long long s = node.SignedView();
    const unsigned long long uu = u;
    // The decimal as the type reads it: an unsigned word or bit field with its top bit set is
    // a large number, not a negative one.
    const std::string decimal = width > 64 ? wideDecimal(u, node.valueHigh, width, node.isSigned)
                                : node.isSigned ? format("%lld", s)
                                                : format("%llu", uu);
    std::string main;
    std::string suffix;
    switch (node.valueClass) {
    // A signed 32-bit 0xFFFFFFFE reads 0xFFFFFFFE (-2), and the same bits unsigned read 0xFFFFFFFE
    // (4294967294).
    case VariableValueClass_Integer:
        main = "0x" + hexDigits(uu, node.valueHigh, width) + " (" + decimal + ")";
        break;
    case VariableValueClass_Char:
        // The decimal is padded to four places so that character rows line up: -128 is the longest
        // an 8-bit one needs. The quoted character is made from the low byte.
        main = format("0x%0*llX (%4s) %s", d, uu, decimal.c_str(),
                      QuoteChar(static_cast<char>(u & 0xFF), '\'').c_str());
        break;
    case VariableValueClass_Bool: main = format("%s (%s)", u ? "true" : "false", decimal.c_str()); break;
    case VariableValueClass_Float:
        main = format("%.*Lg (0x%s)", width == 32 ? 7 : width == 64 ? 16 : 18,
                      floatingValue(u, node.valueHigh, width, x87LongDouble(debugInterface)),
                      hexDigits(uu, node.valueHigh, width).c_str());
        break;
    case VariableValueClass_Struct:
        // The at sign marks an address, not a content. A node without a width gets 8 digits.
        main = format("@0x%0*llX", width ? d : 8, uu);
        if (node.extent != 0xFFFFFFFFu)
            suffix = format("(size=%d)", static_cast<int>(node.extent));
        break;
    case VariableValueClass_Address: main = format("0x%0*llX", d, uu); break;
    case VariableValueClass_Array:
        main = format("@0x%0*llX", width ? d : 8, uu);
        // Arrays of characters show their text. The first child may be the template or the real
        // first element, and both have the class tested here.
        if (!node.children.empty() && node.children.front()->isScalar &&
            node.children.front()->valueClass == VariableValueClass_Char)
            suffix = SummarizeTarget(node);
        break;
    case VariableValueClass_Enum: {
        // Enumerators compare within the value's width: a negative one is stored sign-extended.
        std::string symbol = "???";
        for (const auto& e : node.enumSymbols)
            if (maskTo(e.first, width) == u)
                symbol = e.second;
        main = format("%s 0x%0*llX (%s)", symbol.c_str(), d, uu, decimal.c_str());
        break;
    }
    case VariableValueClass_Pointer:
    case VariableValueClass_Reference:
        main = format("0x%0*llX", d, uu);
        suffix = SummarizeTarget(node);
        break;
    case VariableValueClass_Void: main = "(void value)"; break;
    default: main = "(unknown value class)"; break;
    }
    // The blank is added even when the suffix is empty, so the text then ends with a space.
    node.valueText = main + " " + suffix;
}

std::string Variables::SummarizeTarget(VariableInfo& node)
{
    // Without an expanded child, or with one that is not scalar, there is no summary.
    if (node.children.empty() || !node.children.front()->isScalar)
        return std::string();
    const VariableInfo& first = *node.children.front();
    std::string text;
    if ((node.valueClass == VariableValueClass_Pointer || node.valueClass == VariableValueClass_Array) &&
        first.valueClass == VariableValueClass_Char) {
        std::string chars;
        bool cut = false;
        // An array's text ends with its last element: the bytes after it are not its own.
        const uint64_t length = node.valueClass == VariableValueClass_Array
                                    ? node.elementCount * (node.extent ? node.extent : 1)
                                    : UINT64_MAX;
        for (uint64_t i = 0; i < length; ++i) {
            // At most 20 characters are read, one byte each, up to a zero byte or a failed read.
            // The limit is tested before the next read, so a pointer to a text of exactly 20
            // characters is marked as cut, while an array of 20 ends by its length and is not.
            if (i == 20) {
                cut = true;
                break;
            }
            bool failed = true;
            const uint64_t byte = debugInterface ? debugInterface->ReadMemory(node.value + i, 1, &failed) : 0;
            if (failed || byte == 0)
                break;
            chars += static_cast<char>(byte);
        }
        text = "\"" + EscapeCString(chars) + "\"" + (cut ? "..." : "");
    } else {
        // Uses the child's finished text, so the child must have been formatted before its parent.
        text = first.valueText;
    }
    return node.valueClass == VariableValueClass_Array ? text : "-> " + text;
}

// ---- children ------------------------------------------------------------------------------------

void Variables::InheritAddressSpace(VariableInfo& parent, VariableInfo& child)
{
    // Passes the address space of the parent's variable to a child as a first piece. If the
    // variable, its segment entry or the expression is missing, the child gets no piece and
    // GetAddressSpace reports 0.
    if (!parent.variableNode)
        return;
    const DebugInfoDB::LocationEntry* entry = DebugInfoDB::FindLocationEntry(parent.pc, parent.variableNode->GetSegment());
    if (!entry || !entry->expression.length)
        return;
    std::vector<LocationPiece> pieces;
    std::string error;
    EvalDWARFExpression(pieces, entry->expression, parent.frameBase, bigEndianOf(parent.typeNode.get()),
                        parent.variableNode->addressSize, child.value, true, error);
    LocationPiece piece;
    piece.location = child.value;
    // The segment expression's result is a space number in location, of which the low 32 bits are
    // kept. If evaluation yields no piece, the space is marked with 0xFFFFFFFF.
    piece.targetId = pieces.empty() ? 0xFFFFFFFFu : static_cast<uint32_t>(pieces.front().location & 0xFFFFFFFFu);
    child.pieces.push_back(piece);
}

void Variables::LocateElement(VariableInfo& parent, VariableInfo& child, uint64_t index, bool qoTypeNames)
{
    // A composite parent is spread over pieces and has no single address, so the element is found
    // by its byte offset. That is why the extent, counted in units, is multiplied by the unit
    // size.
    if (parent.composite) {
        LocateInComposite(parent, child, index * parent.extent * BytesPerUnit(0), qoTypeNames);
        return;
    }
    // Builds the DWARF operation 0x23, which adds an unsigned constant to the address below it,
    // here parent.value. Element 3 with a stride of 4 gives the bytes 0x23 0x0C and lies 12 units
    // past the start. For a pointer the index is 0 and parent.value is the target's address.
    std::vector<unsigned char> expression{0x23};
    EncodeULEB128(expression, index * parent.extent);
    const OwnedLocation location(std::move(expression));
    EvaluateLocation(child, location.list, segmentOf(parent), parent.pc, parent.frameBase,
                     bigEndianOf(parent.typeNode.get()), addressSizeOf(parent), parent.value, true, qoTypeNames);
}

void Variables::AppendElements(VariableInfo& array, bool qoTypeNames, const VariableInfo* prototype)
{
    DWARFInfoTreeNode* elementType = array.typeNode ? array.typeNode->GetType() : nullptr;
    // Compares the remaining count with the chunk size instead of adding first, as the sum could
    // wrap for a saturated elementCount. firstElement is the first index not yet listed and must
    // not exceed the count.
    const uint64_t end = array.elementCount - array.firstElement > kElementChunk ? array.firstElement + kElementChunk
                                                                                 : array.elementCount;
    // Elements of a scalar type fill their stride: the chunk is read in one access (not volatile
    // ones, which keep an access of their own width each).
    const ReadCacheScope cache(*this);
    const uint32_t unit = BytesPerUnit(0);
    // The elements must fill their stride exactly, or the access would also read padding between
    // them. The bound of 2^40 bytes keeps the length calculation from overflowing for a hostile
    // stride. When a condition fails, the elements are still located one by one.
    if (!array.composite && prototype && prototype->isScalar && !prototype->bitSize &&
        prototype->typeName.rfind("volatile ", 0) != 0 &&
        prototype->byteSize == uint64_t(array.extent) * unit && array.extent &&
        (end - array.firstElement) < (uint64_t(1) << 40) / (uint64_t(array.extent) * unit))
        Prefetch({{array.value + array.firstElement * array.extent * unit,
                   (end - array.firstElement) * array.extent * unit}});
    for (uint64_t k = array.firstElement; k < end; ++k) {
        // Indices are the digits of k in the mixed radix of the dimensions, the last fastest.
        std::string indices;
        // Element 13 of an array [4][8] gives 13 % 8 = 5, then 13 / 8 = 1 and 1 % 4 = 1, and as
        // later digits go in front the text is [1][5]. A dimension of 0 is taken as 1 to keep the
        // division valid.
        uint64_t rest = k;
        for (size_t dim = array.dimensions.size(); dim-- > 0;) {
            const uint64_t size = array.dimensions[dim] ? array.dimensions[dim] : 1;
            indices = format("[%llu]", static_cast<unsigned long long>(rest % size)) + indices;
            rest /= size;
        }
        VariableRef child(new VariableInfoDWARF(this, array.name + indices, false, array.variableNode.get()));
        InheritAddressSpace(array, *child);
        // The type comes before LocateElement, which needs the child's size and class. The zero pc
        // and frame base do no harm to the lookup, as LocateElement takes both from the array.
        AnalyseType(*child, elementType, qoTypeNames, 0, 0);
        child->parentPath = array.FullName();
        array.children.push_back(child);
        LocateElement(array, *child, k, qoTypeNames);
    }
    if (end < array.elementCount)
        array.children.push_back(MakeVariableMessage(
            this, format("(%llu more elements from %s[%llu])", static_cast<unsigned long long>(array.elementCount - end),
                         array.name.c_str(), static_cast<unsigned long long>(end))));
    // The next call from ExpandMoreElements carries on from here.
    array.firstElement = end;
}

void Variables::ExpandMoreElements(VariableInfo& array, bool qoTypeNames)
{
    // Works only on an array that ExpandNode has already opened, since needsExpansion still set
    // means its child is the template, and only while elements remain.
    if (array.valueClass != VariableValueClass_Array || array.needsExpansion ||
        array.firstElement >= array.elementCount)
        return;
    // The closing message is removed before the next elements are added, so they follow the last
    // one directly. AppendElements adds a new message if there are still more.
    if (!array.children.empty() && array.children.back()->isMessage)
        array.children.pop_back();
    // Holds its own reference to the first element, because the list of children grows, and may
    // move, while the prototype is in use.
    const VariableRef prototype = array.children.empty() ? VariableRef() : array.children.front();
    AppendElements(array, qoTypeNames, prototype.get());
}

void Variables::ExpandNode(VariableInfo& node, bool qoTypeNames)
{
    // Opens a node once: the flag is cleared at the end, and later calls return here without
    // reading the target again.
    if (!node.needsExpansion)
        return;
    // An array's only child so far is the template of its elements.
    const VariableRef prototype = node.children.empty() ? VariableRef() : node.children.front();
    node.children.clear();
    switch (node.valueClass) {
    case VariableValueClass_Struct: {
        if (!node.typeNode)
            break;
        std::vector<DWARFInfoTreeNode*> members;
        for (const auto& member : node.typeNode->GetChildren()) {
            // A structure's node also holds nested types and functions, which are no part of its
            // data.
            if (member->tag != kTagMember)
                continue;
            VariableRef child(new VariableInfoDWARF(this, member->FindName(), false, nullptr));
            AnalyseType(*child, member->GetType(), qoTypeNames, 0, 0);
            // Bit fields are described on the member: its storage unit, width and offset.
            if (member->HasAttribute(kAtBitSize) && member->GetBitSize()) {
                // Has to follow AnalyseType, which sets these fields from the member's type and
                // would overwrite what the member says about its own bits.
                child->bitSize = member->GetBitSize();
                child->bitOffset = member->GetBitOffset() < 0 ? 0 : static_cast<uint32_t>(member->GetBitOffset());
                if (member->HasAttribute(kAtByteSize))
                    child->byteSize = member->GetByteSize();
            }
            // Stores a pointer into the debug node and not a copy, so the debug tree must outlive
            // the child. The second loop reads it to place the member.
            child->memberLocation = &member->GetDataMemberLocation();
            child->parentPath = node.FullName();
            node.children.push_back(child);
            members.push_back(member.get());
        }
        // A member without a location (a union's) lies at the start of its parent.
        static const OwnedLocation atStart(std::vector<unsigned char>{});
        for (size_t i = 0; i < node.children.size(); ++i) {
            VariableInfo& child = *node.children[i];
            const DebugInfoDB::LocationList& location =
                child.memberLocation->empty() ? atStart.list : *child.memberLocation;
            if (node.composite) {
                // Evaluated with 0 as the start address, the member's location gives its offset
                // from the start of the structure: an operation that adds 4 gives 4. Without an
                // entry or a result the offset is 0.
                std::vector<LocationPiece> offset;
                std::string ignored;
                const DebugInfoDB::LocationEntry* entry = DebugInfoDB::FindLocationEntry(node.pc, location);
                if (entry)
                    EvalDWARFExpression(offset, entry->expression, node.frameBase, bigEndianOf(node.typeNode.get()),
                                        addressSizeOf(node), 0, true, ignored);
                LocateInComposite(node, child, offset.empty() ? 0 : offset.back().location, qoTypeNames);
                continue;
            }
            // The structure's address in node.value is the starting point that the member's
            // location adds its offset to.
            EvaluateLocation(child, location, segmentOf(node), node.pc, node.frameBase,
                             bigEndianOf(node.typeNode.get()), addressSizeOf(node), node.value, true, qoTypeNames);
        }
        break;
    }
    case VariableValueClass_Array:
        node.firstElement = 0;
        AppendElements(node, qoTypeNames, prototype.get());
        break;
    case VariableValueClass_Pointer:
    case VariableValueClass_Reference: {
        const bool pointer = node.valueClass == VariableValueClass_Pointer;
        VariableRef child(new VariableInfoDWARF(this, pointer ? "*" + node.name : node.name, false,
                                                node.variableNode.get()));
        InheritAddressSpace(node, *child);
        AnalyseType(*child, node.typeNode ? node.typeNode->GetType() : nullptr, qoTypeNames, 0, 0);
        child->parentPath = node.FullName();
        // A target that cannot be shown is dropped, so the node ends up without children.
        if (child->valueClass != VariableValueClass_Void && child->valueClass != VariableValueClass_Unknown) {
            node.children.push_back(child);
            LocateElement(node, *child, 0, qoTypeNames);
        }
        break;
    }
    default: break;
    }
    // Cleared for the other classes too, so a node that turned out to have nothing to show is not
    // tried again.
    node.needsExpansion = false;
}

namespace {

// Bytes a node's value takes: a structure its extent, an array all its elements.
uint64_t storageBytes(const VariableInfo& node, uint32_t unit)
{
    // A structure of unknown size reports 0 bytes, and LocateInComposite then finds no piece for
    // it.
    if (node.valueClass == VariableValueClass_Struct)
        return node.extent == 0xFFFFFFFFu ? 0 : node.extent;
    if (node.valueClass == VariableValueClass_Array)
        return node.elementCount * node.extent * unit;
    return node.byteSize;
}

} // namespace

void Variables::LocateInComposite(VariableInfo& parent, VariableInfo& child, uint64_t byteOffset, bool qoTypeNames)
{
    // Finds the one piece that covers the child completely. In a structure of two 32-bit pieces, a
    // 4-byte member at offset 4 covers bits 32 to 64 and falls in the second. A child that
    // straddles two pieces matches neither and is reported as optimized out.
    const uint64_t bytes = storageBytes(child, BytesPerUnit(0));
    const uint64_t begin = byteOffset * 8;
    const uint64_t end = begin + bytes * 8;
    const LocationPiece* holder = nullptr;
    for (const LocationPiece& piece : parent.pieces) {
        // A piece with no size stands for all that follows its offset.
        const uint64_t pieceEnd = piece.bitSize ? uint64_t(piece.bitOffset) + piece.bitSize : ~uint64_t(0);
        if (piece.bitOffset <= begin && end <= pieceEnd && bytes)
            holder = &piece;
    }
    // Leaves the child visible with a reason in place of a value. The children and the expansion
    // flag are cleared because a part without a value has nothing below it, and noValue makes
    // IsWritable refuse it.
    auto without = [&child](const std::string& reason) {
        child.noValue = true;
        child.needsExpansion = false;
        child.children.clear();
        child.valueText = "??? (" + reason + ")";
    };
    if (!holder) {
        without("value is optimized out in this part");
        return;
    }
    if (!holder->isRegister) {
        // A memory piece: the part lies at its offset from where the piece would start.
        const uint64_t base = holder->location - holder->bitOffset / 8;
        // The base is where the whole value would start if it lay around this piece. For a piece
        // at 0x200 that holds the bits from 32 on, the base is 0x1FC, and a member at offset 4
        // lands on 0x200.
        std::vector<unsigned char> expression{0x23};
        EncodeULEB128(expression, byteOffset);
        const OwnedLocation location(std::move(expression));
        EvaluateLocation(child, location.list, segmentOf(parent), parent.pc, parent.frameBase,
                         bigEndianOf(parent.typeNode.get()), addressSizeOf(parent), base, true, qoTypeNames);
        return;
    }
    // Structures and arrays are shown through their address, which a register does not have.
    if (child.valueClass == VariableValueClass_Struct || child.valueClass == VariableValueClass_Array) {
        without("value is in a register, not in memory");
        return;
    }
    // A register piece: the part is the register's bits from its offset in the piece.
    uint64_t reg = 0;
    bool defined = true;
    // Without stack registers the value is read from the target. Otherwise the registers recovered
    // for the frame are used, and one that is marked undefined or lies outside the list gives a
    // reason instead of a number.
    if (stackRegisters.empty()) {
        reg = debugInterface ? debugInterface->ReadRegister(static_cast<uint32_t>(holder->location)) : 0;
    } else {
        defined = holder->location < stackRegisters.size() && holder->location < stackRegisterDefined.size() &&
                  stackRegisterDefined[holder->location];
        reg = holder->location < stackRegisters.size() ? stackRegisters[holder->location] : 0;
    }
    if (!defined) {
        without("value is undefined in this stack frame");
        return;
    }
    // A child at bit 40 of the value, in a piece that starts at bit 32, begins at bit 8 of the
    // register. A shift of 64 or more would be undefined and yields 0 below.
    const uint32_t shift = static_cast<uint32_t>(begin - holder->bitOffset);
    const uint32_t width = static_cast<uint32_t>(bytes * 8);
    uint64_t raw = shift < 64 ? reg >> shift : 0;
    if (width < 64)
        raw &= (uint64_t(1) << width) - 1;
    child.rawValue = child.value = raw;
    if (child.bitSize) {
        // The offset counts from the top of the storage unit: 3 bits at offset 5 in 32 lie 32 - 3
        // - 5 = 24 bits up.
        child.value = raw >> ((width - child.bitSize - child.bitOffset) & 63);
        if (child.bitSize < 64)
            child.value &= (uint64_t(1) << child.bitSize) - 1;
    }
    // The copied piece describes the child's own value, so its offset restarts at 0 and its size
    // is the child's.
    LocationPiece piece = *holder;
    piece.bitOffset = 0;
    piece.bitSize = width;
    child.pieces = {piece};
    // Shown, not written: the piece names the whole register, not these bits of it.
    child.constant = true;
    FinishValue(child, qoTypeNames);
}

void Variables::PrefetchVariables(const std::vector<std::pair<DWARFInfoTreeNode*, bool>>& variables, uint64_t pc,
                                  uint64_t frameBase)
{
    // Collects address and size of the variables that are simple to locate and hands them to
    // Prefetch together. Anything skipped here is just not fetched ahead.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& entry : variables) {
        DWARFInfoTreeNode* die = entry.first;
        // Attribute 0x02 is the DWARF location; a variable without it has no storage to read.
        if (!die->HasAttribute(0x02))
            continue;
        const DebugInfoDB::LocationEntry* location = DebugInfoDB::FindLocationEntry(pc, die->GetLocation());
        if (!location || !location->expression.data || !location->expression.length)
            continue;
        // Scalars only: base types, enumerations, pointers, through typedefs and qualifiers. A
        // volatile one may be a device register: it keeps its own access of its own width.
        DWARFInfoTreeNode* type = die->GetType();
        bool isVolatile = false;
        for (int depth = 0; type && depth < kMaxTypeDepth; ++depth) {
            if (type->tag != kTagTypedef && type->tag != kTagConst && type->tag != kTagVolatile &&
                type->tag != kTagPacked)
                break;
            isVolatile = isVolatile || type->tag == kTagVolatile;
            type = type->GetType();
        }
        if (isVolatile || !type ||
            (type->tag != kTagBase && type->tag != kTagEnumeration && type->tag != kTagPointer))
            continue;
        // A pointer's size comes from the address size of the variable's node, the other types
        // carry their own. Sizes outside 1 to 8 bytes and types with a bit size are left out.
        const uint64_t size = type->tag == kTagPointer ? die->addressSize : type->GetByteSize();
        if (size < 1 || size > 8 || type->GetBitSize())
            continue;
        const unsigned char* op = location->expression.data;
        const uint32_t length = location->expression.length;
        // Operation 0x03 is followed by a fixed address. The exact length makes sure it is the
        // whole expression, as a further operation could change the result.
        if (op[0] == 0x03 && length == 1u + die->addressSize && (die->addressSize == 4 || die->addressSize == 8)) {
            uint64_t address = 0;
            const bool big = bigEndianOf(die);
            // Little endian bytes 00 01 00 20 give 0x20000100. In big endian the first byte gets
            // the highest shift.
            for (uint32_t i = 0; i < die->addressSize; ++i)
                address |= uint64_t(op[1 + i]) << (8 * (big ? die->addressSize - 1 - i : i));
            ranges.push_back({address, size});
        } else if (op[0] == 0x91) {
            // Operation 0x91 is a signed offset from the frame base: the byte 0x70 after it
            // decodes to -16. The cursor must stop exactly at the end, or more operations follow
            // and the sum is not the final address.
            const unsigned char* cursor = op + 1;
            const int64_t offset = DebugInfoDB::ReadSLEB128(cursor, op + length);
            if (cursor == op + length)
                ranges.push_back({frameBase + static_cast<uint64_t>(offset), size});
        }
    }
    Prefetch(std::move(ranges));
}

// ---- typed views ---------------------------------------------------------------------------------

namespace {

// A type that can be viewed without debug information. A byteSize of 0 stands for the size of an
// address, which is filled in when the view is made.
struct BuiltinType {
    const char* name;
    uint32_t byteSize;
    uint32_t valueClass;
    bool isSigned;
};

// The Qo names are the ones AnalyseTypeAt gives to plain integers, so keep the two in step.
const BuiltinType kBuiltinTypes[] = {
    {"QoS8", 1, VariableValueClass_Integer, true},   {"QoU8", 1, VariableValueClass_Integer, false},
    {"QoS16", 2, VariableValueClass_Integer, true},  {"QoU16", 2, VariableValueClass_Integer, false},
    {"QoS32", 4, VariableValueClass_Integer, true},  {"QoU32", 4, VariableValueClass_Integer, false},
    {"QoS64", 8, VariableValueClass_Integer, true},  {"QoU64", 8, VariableValueClass_Integer, false},
    {"float", 4, VariableValueClass_Float, true},    {"double", 8, VariableValueClass_Float, true},
    {"void*", 0, VariableValueClass_Pointer, false},
};

// Tells DWARF's type tags from the rest, so that FindTypeByName passes over variables, functions
// and members that share a type's name.
bool isTypeTag(uint32_t tag)
{
    switch (tag) {
    case 0x01: case 0x02: case 0x04: case 0x0f: case 0x10: case 0x12: case 0x13: case 0x15: case 0x16:
    case 0x17: case 0x1f: case 0x20: case 0x21: case 0x24: case 0x26: case 0x29: case 0x2d: case 0x31:
    case 0x35: case 0x37: case 0x38: case 0x3b: return true;
    default: return false;
    }
}

} // namespace

DWARFInfoTreeNode* Variables::FindTypeByName(const std::string& name, DWARFInfoTreeNode* start)
{
    // Null means the whole debug tree. The start node itself is not compared, just what lies below
    // it.
    if (!start)
        start = DebugRoot();
    if (!start)
        return nullptr;
    // Depth first over what is loaded; an explicit stack, as hostile trees may be deep.
    std::vector<std::pair<DWARFInfoTreeNode*, size_t>> stack{{start, 0}};
    while (!stack.empty()) {
        auto& top = stack.back();
        DWARFInfoTreeNode* node = top.first;
        // An unloaded node's children are taken as they stand, without GetChildren, so the search
        // finds only types in parts that are loaded already.
        const bool unloaded = (node->nodeFlags & DWARFInfoTreeNode::kNotLoaded) != 0;
        const auto& children = unloaded ? node->children : node->GetChildren();
        if (top.second < children.size()) {
            // The position is advanced before the push, because push_back may move the stack and
            // leave top dangling. It must not be used after that.
            DWARFInfoTreeNode* next = children[top.second++].get();
            if (isTypeTag(next->tag) && name == next->FindName())
                return next;
            // At this depth a child is still compared by name but not descended into, which bounds
            // the memory the search takes.
            if (stack.size() < 4096)
                stack.push_back({next, 0});
        } else {
            stack.pop_back();
        }
    }
    return nullptr;
}

void Variables::CreateTypedView(VariableRef& out, uint64_t address, uint32_t spaceId, const std::string& typeName)
{
    // Cleared first, so an unknown type name leaves the caller with an empty reference. A type
    // from the debug information takes precedence over a built-in one of the same name.
    out.reset();
    if (DWARFInfoTreeNode* type = FindTypeByName(typeName)) {
        VariableRef node(new VariableInfoDWARF(this, typeName, false, nullptr));
        node->isArtificial = false;
        AnalyseType(*node, type, true, 0, 0);
        // Operation 0x10 pushes an unsigned constant: address 0x1000 becomes the bytes 0x10 0x80
        // 0x20. The space number is wrapped in the same way as the segment expression.
        std::vector<unsigned char> location{0x10};
        EncodeULEB128(location, address);
        std::vector<unsigned char> segment{0x10};
        EncodeULEB128(segment, spaceId);
        const OwnedLocation locationList(std::move(location));
        const OwnedLocation segmentList(std::move(segment));
        // The expression holds the complete address, so unlike in LocateElement there is no parent
        // address to start from. Both lists must stay alive for this call, as their entries point
        // into the bytes they own.
        EvaluateLocation(*node, locationList.list, segmentList.list, 0, 0, bigEndianOf(type),
                         type->db ? type->db->addressSize : 4, 0, false, true);
        out = VariableRef(new VariableInfoDWARF(static_cast<VariableInfoDWARF&>(*node)));
        return;
    }
    for (const BuiltinType& builtin : kBuiltinTypes)
        if (typeName == builtin.name) {
            VariableRef node(new VariableInfoDWARF(this, typeName, false, nullptr));
            CreateBuiltinTypeView(*node, address, spaceId, typeName);
            out = node;
            return;
        }
}

void Variables::CreateBuiltinTypeView(VariableInfo& node, uint64_t address, uint32_t spaceId,
                                      const std::string& typeName)
{
    const BuiltinType* builtin = nullptr;
    for (const BuiltinType& b : kBuiltinTypes)
        if (typeName == b.name)
            builtin = &b;
    if (!builtin)
        return;
    node.typeName = node.plainTypeName = typeName;
    node.isScalar = true;
    // For void* the size is the variable's address size, or 4 when the node has no variable, as
    // with the nodes CreateTypedView makes.
    node.byteSize = builtin->byteSize ? builtin->byteSize : (node.variableNode ? node.variableNode->addressSize : 4);
    node.bitSize = node.byteSize * 8;
    node.bitOffset = 0xFFFFFF;
    node.valueClass = builtin->valueClass;
    node.isSigned = builtin->isSigned;
    // Stays 0 when the space is unknown or the read fails; the type fields are complete by then in
    // either case.
    node.value = 0;
    DebugEngine* engine = debugInterface ? debugInterface->GetEngine() : nullptr;
    MemorySpaceInfo* space = engine ? engine->FindMemorySpace(spaceId) : nullptr;
    if (!space)
        return;
    const uint32_t unit = space->GetBytesPerMau() ? space->GetBytesPerMau() : 1;
    uint8_t bytes[8] = {};
    // Reads at least one unit: a 1-byte type in a space with 2 bytes per unit would otherwise ask
    // for 0.
    const uint32_t units = node.byteSize / unit ? node.byteSize / unit : 1;
    if (node.byteSize > 8 || !space->Read(address, units, bytes, unit, nullptr))
        return;
    const bool big = debugInterface->IsBigEndian();
    uint64_t v = 0;
    // The bytes 12 34 make 0x3412 in little endian and 0x1234 in big endian.
    for (uint32_t i = 0; i < node.byteSize; ++i)
        v |= uint64_t(bytes[i]) << (8 * (big ? node.byteSize - 1 - i : i));
    node.value = v;
}

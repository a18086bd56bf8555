// Tree nodes of the DWARF database: attribute storage per tag, getters that fall back on the
// abstract origin, and the attribute value readers.

#include "loaders/debuginfo/dwarf_info_db.h"

#include "loaders/debuginfo/dwarf_names.h"
#include "loaders/debuginfo/dwarf_readers.h"

#include <cstdio>
#include <cstring>

namespace DebugInfoDB {

namespace {

// Maps an attribute code to its bit in presentAttributes, or to -1 for one whose presence isn't
// recorded. The linkage name codes 0x6e and 0x2007 lie outside the range and share bit 95, so a
// test for either holds for both. Bits up to 95 take three 32-bit words: code 0x49 is bit 73, that
// is word 2, bit 9.
int AttributeBit(uint32_t attr) {
    if (attr < 96) {
        return static_cast<int>(attr);
    }
    if (attr == 0x6e || attr == 0x2007) {
        return 95;
    }
    return -1;
}

// Gives 0 when the cursor has reached or passed the end. Comparing first keeps a cursor beyond the
// end from turning into a huge unsigned count.
size_t Left(const unsigned char* cursor, const unsigned char* end) {
    return cursor < end ? static_cast<size_t>(end - cursor) : 0;
}

// Null when the node has no origin or the origin is of another class. The per-tag getters then
// stay with the node's own value, and otherwise they can read the origin's fields directly.
template <typename T>
const T* SameClassOrigin(const DWARFInfoTreeNode* node) {
    return dynamic_cast<const T*>(node->abstractOrigin.get());
}

bool IsUnset(const LocationList& list) { return list.empty(); }
bool IsUnset(uint32_t value) { return value == 0; }

// Sets one of the values a node holds among the database's extras: an unset value makes no
// entry, unless it replaces one held before.
template <typename V>
void KeepExtra(const DWARFInfoTreeNode* node, V DWARFInfoDB::NodeExtras::*slot, V value) {
    if (node->db && (!IsUnset(value) || node->db->FindExtras(node))) {
        node->db->ExtrasOf(const_cast<DWARFInfoTreeNode*>(node)).*slot = std::move(value);
    }
}

// The extras of the node, or of its same-class origin when the attribute is the origin's.
template <typename T>
const DWARFInfoDB::NodeExtras* ExtrasHolding(const T* node, uint32_t attr) {
    const T* origin = SameClassOrigin<T>(node);
    const DWARFInfoTreeNode* holder =
        DWARFInfoTreeNode::HasOwnAttribute(node, attr) || !origin ? node : origin;
    return holder->db ? holder->db->FindExtras(holder) : nullptr;
}

}  // namespace

// ---- generic helpers ------------------------------------------------------------------------

bool IsBlockForm(uint32_t form) {
    return form == 0x03 || form == 0x04 || form == 0x09 || form == 0x0a || form == 0x18;
}

bool IsConstantForm(uint32_t form) {
    switch (form) {
    case 0x01: case 0x05: case 0x06: case 0x07: case 0x0b: case 0x0c: case 0x0d: case 0x0f:
        return true;
    default:
        return false;
    }
}

bool IsSingleLocation(const LocationList& list) {
    // ReadLocationValue stores an expression without a range as one entry from 0 to the largest
    // 64-bit value; that shape is what is recognised here.
    return list.size() == 1 && list[0].begin == 0 && list[0].end == ~uint64_t(0);
}

// Tries two readings of the bounds. The first adds the base only to entries that follow a base
// entry in their list and takes the others as full addresses; the second swaps the two treatments.
// An entry 0x10 to 0x20 with base 0x1000 and none selected is tested as 0x10 to 0x20 first, then
// as 0x1010 to 0x1020. The end is exclusive. The result points into the list, so it is good only
// while the list is unchanged.
const LocationEntry* FindLocationEntry(uint64_t address, const LocationList& list) {
    for (int pass = 0; pass < 2; ++pass) {
        for (const LocationEntry& entry : list) {
            bool relative = (entry.baseSelected != 0) == (pass == 0);
            uint64_t base = relative ? entry.base : 0;
            if (base + entry.begin <= address && address < base + entry.end) {
                return &entry;
            }
        }
    }
    return nullptr;
}

// ---- base node ------------------------------------------------------------------------------

DWARFInfoTreeNode::~DWARFInfoTreeNode() {
    ranges.clear();
    abstractOrigin.reset();
    children.clear();
    type.reset();
    parent.reset();
}

// Links can run in a circle, from parent to child and back, and cutting them here lets the nodes
// be released. Overrides reset the links of their own class and then call this version.
void DWARFInfoTreeNode::ReleaseLinks() {
    // The sections a pending location would be read from go with the tree, and so do the
    // database's extras.
    nodeFlags &= ~(kLocationPending | kHasExtras);
    abstractOrigin.reset();
    children.clear();
    type.reset();
    parent.reset();
}

bool DWARFInfoTreeNode::BigEndian() const { return db && db->IsBigEndian(); }

const LocationList& DWARFInfoTreeNode::EmptyList() {
    static const LocationList empty;
    return empty;
}

// Answers only for attributes that AttributeBit can place; for another code the result is false
// even if the entry had it.
bool DWARFInfoTreeNode::HasOwnAttribute(const DWARFInfoTreeNode* node, uint32_t attr) {
    int bit = AttributeBit(attr);
    return bit >= 0 && (node->presentAttributes[bit / 32] >> (bit % 32)) & 1;
}

// Looks one step up the origin link, as the getters do, and not along a whole chain; FindName does
// follow a chain.
bool DWARFInfoTreeNode::HasAttribute(uint32_t attr) const {
    if (HasOwnAttribute(this, attr)) {
        return true;
    }
    return abstractOrigin && HasOwnAttribute(abstractOrigin.get(), attr);
}

void DWARFInfoTreeNode::SetAttributePresent(uint32_t attr) {
    int bit = AttributeBit(attr);
    if (bit >= 0) {
        presentAttributes[bit / 32] |= 1u << (bit % 32);
    }
}

const DWARFInfoTreeNode* DWARFInfoTreeNode::GetAttributeHolder(uint32_t attr) const {
    if (HasOwnAttribute(this, attr) || !abstractOrigin) {
        return this;
    }
    return abstractOrigin.get();
}

const char* DWARFInfoTreeNode::FindName() const {
    // Links form chains of two or three in practice; the bound only stops corrupt cycles.
    const DWARFInfoTreeNode* node = this;
    for (int hops = 0; node && hops < 16; ++hops) {
        if (HasOwnAttribute(node, 0x03)) {
            return node->name;
        }
        if (node->abstractOrigin) {
            node = node->abstractOrigin.get();
        } else {
            node = node->GetSpecification().get();
        }
    }
    return "";
}

// The own value when the attribute is present here, else the origin's stored value.
#define KT_FALLBACK(field, attr)                                                             \
    ((HasOwnAttribute(this, attr) || !abstractOrigin) ? field : abstractOrigin->field)

// The getters below fall back one level only. When the origin lacks the attribute too, its field
// still gives the answer, which is then whatever default the field started with.
uint32_t DWARFInfoTreeNode::GetVisibility() const { return KT_FALLBACK(visibility, 0x17); }
const char* DWARFInfoTreeNode::GetName() const { return KT_FALLBACK(name, 0x03); }
uint32_t DWARFInfoTreeNode::GetDeclColumn() const { return KT_FALLBACK(declColumn, 0x39); }
uint32_t DWARFInfoTreeNode::GetDeclFile() const { return KT_FALLBACK(declFile, 0x3a); }
uint32_t DWARFInfoTreeNode::GetDeclLine() const { return KT_FALLBACK(declLine, 0x3b); }
uint32_t DWARFInfoTreeNode::GetAccessibility() const { return KT_FALLBACK(accessibility, 0x32); }
bool DWARFInfoTreeNode::IsDeclaration() const { return KT_FALLBACK(declaration, 0x3c); }
DWARFInfoTreeNode* DWARFInfoTreeNode::GetType() const { return KT_FALLBACK(type, 0x49).get(); }
uint32_t DWARFInfoTreeNode::GetByteSize() { return KT_FALLBACK(byteSize, 0x0b); }
uint32_t DWARFInfoTreeNode::GetStartScope() const {
    return (HasOwnAttribute(this, 0x2c) || !abstractOrigin) ? GetOwnStartScope()
                                                             : abstractOrigin->GetOwnStartScope();
}

uint32_t DWARFInfoTreeNode::GetOwnStartScope() const {
    const DWARFInfoDB::NodeExtras* extras = db ? db->FindExtras(this) : nullptr;
    return extras ? extras->startScope : 0xFFFFFFFF;
}

// A code set through SetAbbrevCode wins. Otherwise it is read again from .debug_info, where the
// entry at dieOffset opens with its code as an unsigned LEB128, so nodes need not store it. The
// result is 0 without a database or section, or when the offset lies beyond the section.
uint32_t DWARFInfoTreeNode::GetAbbrevCode() const {
    const DWARFInfoDB::NodeExtras* extras = db ? db->FindExtras(this) : nullptr;
    if (extras && extras->abbrevCodeSet) {
        return extras->abbrevCode;
    }
    if (!db || !db->infoBegin || dieOffset >= static_cast<size_t>(db->infoEnd - db->infoBegin)) {
        return 0;
    }
    const unsigned char* cursor = db->infoBegin + dieOffset;
    return static_cast<uint32_t>(ReadULEB128(cursor, db->infoEnd));
}

void DWARFInfoTreeNode::SetAbbrevCode(uint32_t code) {
    if (db) {
        DWARFInfoDB::NodeExtras& extras = db->ExtrasOf(this);
        extras.abbrevCode = code;
        extras.abbrevCodeSet = true;
    }
}

uint32_t DWARFInfoTreeNode::GetRangesOffset() const {
    const DWARFInfoDB::NodeExtras* extras = db ? db->FindExtras(this) : nullptr;
    return extras ? extras->rangesOffset : 0;
}

void DWARFInfoTreeNode::SetRangesOffset(uint32_t offset) {
    if (db && (offset != 0 || db->FindExtras(this))) {
        db->ExtrasOf(this).rangesOffset = offset;
    }
}

// With its own attribute the node returns its direct origin. A node that has the link without the
// attribute answers as the other getters do, with the origin's value, which here is the origin's
// own origin.
DWARFInfoTreeNode* DWARFInfoTreeNode::GetAbstractOrigin() const {
    if (HasOwnAttribute(this, 0x31)) {
        return abstractOrigin.get();
    }
    return abstractOrigin ? abstractOrigin->abstractOrigin.get() : nullptr;
}

// Falls back on emptiness and not on a presence bit, because ranges can come from three
// attributes: low_pc, high_pc or a range list.
const RangeList& DWARFInfoTreeNode::GetRanges() const {
    if (ranges.empty() && abstractOrigin) {
        return abstractOrigin->ranges;
    }
    return ranges;
}

// A caller that writes through this reference changes the origin's ranges when the node has none
// of its own.
RangeList& DWARFInfoTreeNode::GetRanges() {
    if (ranges.empty() && abstractOrigin) {
        return abstractOrigin->ranges;
    }
    return ranges;
}

const LocationList& RareLocation::get() const {
    static const LocationList empty;
    return held_ ? *held_ : empty;
}

const LocationList& DWARFInfoTreeNode::GetLocation() const { return EmptyList(); }
const LocationList& DWARFInfoTreeNode::GetSegment() const { return EmptyList(); }
const LocationList& DWARFInfoTreeNode::GetDataMemberLocation() const { return EmptyList(); }
const LocationList& DWARFInfoTreeNode::GetFrameBase() const { return EmptyList(); }

// Gives a writable list to callers of a class without one. It is shared by all such nodes and
// emptied at each call, so what is written to it is lost and a reference to it mustn't be kept.
LocationList& DWARFInfoTreeNode::GetOwnLocation() {
    static LocationList empty;
    empty.clear();
    return empty;
}

LocationList& DWARFInfoTreeNode::GetOwnFrameBase() { return GetOwnLocation(); }

// Loads on demand: a unit that was only scanned is read in full, and a node whose children were
// put off has them made now. That is why the method isn't const, and why a plain walk over the
// tree can change it.
const NodeList& DWARFInfoTreeNode::GetChildren() {
    // Each flag is cleared first so that a load that fails is not retried on every walk.
    if ((nodeFlags & kNotLoaded) && db) {
        auto* unit = dynamic_cast<TreeNode_DW_TAG_compile_unit*>(this);
        nodeFlags &= ~kNotLoaded;
        if (unit) {
            db->LoadCompileUnit(unit->unitStart, false);
        }
    } else if ((nodeFlags & kChildrenPending) && db) {
        nodeFlags &= ~kChildrenPending;
        db->MakeChildren(this);
    }
    return children;
}

// Looks at the node's own ranges, not the origin's. A range holds its begin but not its end, so
// one made from a low_pc alone, with both equal, contains no address.
bool DWARFInfoTreeNode::ContainsAddress(uint64_t address) const {
    for (const AddressRange& range : ranges) {
        if (range.begin <= address && address < range.end) {
            return true;
        }
    }
    return false;
}

// Without ranges a node can't rule an address out, so the answer is true and a search can go on
// below it.
bool DWARFInfoTreeNode::ContainsAddressOrUnbounded(uint64_t address) const {
    return ranges.empty() || ContainsAddress(address);
}

// Returns 0 for a node without ranges of its own, which can't be told from a range that starts at
// 0.
uint64_t DWARFInfoTreeNode::GetLowestAddress() const {
    uint64_t lowest = ~uint64_t(0);
    for (const AddressRange& range : ranges) {
        lowest = range.begin < lowest ? range.begin : lowest;
    }
    return lowest == ~uint64_t(0) ? 0 : lowest;
}

// The version for tags without attributes of their own. The per-tag versions below leave the
// cursor unmoved for an attribute they don't store, whereas BaseSetAttribute skips the value.
void DWARFInfoTreeNode::setAttribute(uint32_t attr, uint32_t form, const unsigned char*& cursor,
                                     AttributeReadContext& context) {
    BaseSetAttribute(attr, form, cursor, context);
}

// Each case reads its value even when it can't be kept, since the values lie back to back and the
// cursor must reach the next one. References aren't set here: ReadReferenceValue queues them to be
// filled in later.
void DWARFInfoTreeNode::BaseSetAttribute(uint32_t attr, uint32_t form,
                                         const unsigned char*& cursor,
                                         AttributeReadContext& context) {
    switch (attr) {
    case 0x03: name = ReadStringValue(attr, form, cursor, context); break;
    case 0x0b: byteSize = static_cast<uint32_t>(ReadIntValue(attr, form, cursor, context)); break;
    case 0x11: {
        uint64_t value = static_cast<uint64_t>(ReadIntValue(attr, form, cursor, context));
        // The order of 0x11 and 0x55 doesn't matter once the presence bit of 0x55 is set. Read
        // first, a low_pc may make a range, which case 0x55 then replaces; read after, it is
        // ignored.
        ApplyLowPc(ranges, value, HasOwnAttribute(this, 0x55));
        break;
    }
    case 0x12: {
        uint64_t value = static_cast<uint64_t>(ReadIntValue(attr, form, cursor, context));
        // Form 0x01 is an address. In another form the value counts from low_pc, which must
        // therefore have been read before.
        ApplyHighPc(ranges, value, form == 0x01, HasOwnAttribute(this, 0x55));
        break;
    }
    case 0x17: visibility = static_cast<uint32_t>(ReadIntValue(attr, form, cursor, context)); break;
    case 0x2c: {
        uint32_t value = static_cast<uint32_t>(ReadIntValue(attr, form, cursor, context));
        if (db) {
            db->ExtrasOf(this).startScope = value;
        }
        break;
    }
    case 0x31: ReadReferenceValue(attr, form, cursor, context, &abstractOrigin); break;
    case 0x32:
        accessibility = static_cast<uint32_t>(ReadIntValue(attr, form, cursor, context));
        break;
    case 0x39: declColumn = static_cast<uint16_t>(ReadIntValue(attr, form, cursor, context)); break;
    case 0x3a: declFile = static_cast<uint32_t>(ReadIntValue(attr, form, cursor, context)); break;
    case 0x3b: declLine = static_cast<uint32_t>(ReadIntValue(attr, form, cursor, context)); break;
    case 0x3c: declaration = ReadIntValue(attr, form, cursor, context) != 0; break;
    case 0x49: ReadReferenceValue(attr, form, cursor, context, &type); break;
    case 0x55: ranges = ReadRangesValue(attr, form, cursor, context); break;
    default: SkipValue(form, cursor, context); break;
    }
}

// ---- readers --------------------------------------------------------------------------------

void ApplyLowPc(RangeList& ranges, uint64_t value, bool hasRangeList) {
    if (hasRangeList) {
        return;  // a unit's low_pc beside its range list is the lists' base, not a range
    }
    if (!ranges.empty()) {
        ranges[0].begin = value;
    } else {
        // The range starts out empty, its end equal to its begin, until ApplyHighPc sets the end:
        // a low_pc of 0x1000 and an offset of 0x40 give 0x1000 to 0x1040.
        ranges.push_back({value, value, 0, 0});
    }
}

void ApplyHighPc(RangeList& ranges, uint64_t value, bool isAddress,
                 bool hasRangeList) {
    if (hasRangeList) {
        return;
    }
    if (!ranges.empty()) {
        if (!isAddress) {
            value += ranges[0].begin;  // an offset form counts from low_pc
        }
        ranges[0].end = value;
    } else {
        ranges.push_back({value, value, 0, 0});
    }
}

// Reads just the length and leaves the cursor on the block's first byte. A fixed-size length field
// cut off by the end counts as 0. The result isn't checked against the bytes left, so each caller
// limits it before moving the cursor.
uint64_t ReadBlockLength(uint32_t form, const unsigned char*& cursor, const unsigned char* end,
                         bool bigEndian) {
    switch (form) {
    case 0x0a: return Left(cursor, end) >= 1 ? ReadUnsigned(cursor, bigEndian, 1) : 0;
    case 0x03: return Left(cursor, end) >= 2 ? ReadU16(cursor, bigEndian) : 0;
    case 0x04: return Left(cursor, end) >= 4 ? ReadU32(cursor, bigEndian) : 0;
    default: return ReadULEB128(cursor, end);  // block and exprloc
    }
}

// Moves the cursor past a value without interpreting it. True means that the form was known, not
// that all the bytes were there: a value running over the end leaves the cursor at the end. After
// false the start of the next attribute is unknown.
bool SkipFormValue(uint32_t form, const unsigned char*& cursor, const unsigned char* end,
                   uint32_t addressSize, uint32_t version, bool bigEndian) {
    size_t size = 0;
    switch (form) {
    case 0x01: size = addressSize; break;
    case 0x0b: case 0x0c: case 0x11: size = 1; break;
    case 0x05: case 0x12: size = 2; break;
    case 0x06: case 0x0e: case 0x13: case 0x17: size = 4; break;
    case 0x07: case 0x14: case 0x20: size = 8; break;
    case 0x10: size = version == 2 ? addressSize : 4; break;
    case 0x0d: ReadSLEB128(cursor, end); return true;
    case 0x0f: case 0x15: ReadULEB128(cursor, end); return true;
    case 0x08: ReadCString(cursor, end); return true;
    case 0x03: case 0x04: case 0x09: case 0x0a: case 0x18:
        // The call consumes the length field, so size covers only the bytes after it: a one-byte
        // length of 3 moves the cursor by 4 in all.
        size = static_cast<size_t>(ReadBlockLength(form, cursor, end, bigEndian));
        break;
    case 0x16: {
        // An indirect form states the real form in front of the value. One that names the indirect
        // form again is refused, which limits the recursion to one level.
        uint32_t actual = static_cast<uint32_t>(ReadULEB128(cursor, end));
        return actual != 0x16 &&
               SkipFormValue(actual, cursor, end, addressSize, version, bigEndian);
    }
    case 0x19: return true;
    default: return false;
    }
    cursor += size < Left(cursor, end) ? size : Left(cursor, end);
    return true;
}

bool DWARFInfoTreeNode::SkipValue(uint32_t form, const unsigned char*& cursor,
                                  AttributeReadContext& context) {
    return SkipFormValue(form, cursor, context.unitEnd, addressSize, context.version, BigEndian());
}

// Reads a number from the forms that can carry one and leaves the reporting to the caller, which
// knows the attribute and the tag. On WrongForm the cursor hasn't moved, so the caller must skip
// the value; otherwise it is already past the value or at the end.
IntFormResult ReadIntForm(uint32_t form, const unsigned char*& cursor, const unsigned char* end,
                          uint32_t addressSize, bool bigEndian, uint64_t& value) {
    value = 0;
    size_t need = 0;
    switch (form) {
    case 0x01: need = addressSize; break;
    case 0x0b: case 0x0c: need = 1; break;
    case 0x05: need = 2; break;
    case 0x06: case 0x17: need = 4; break;
    case 0x07: need = 8; break;
    // The cast keeps the two's complement bits, so ReadIntValue gets the negative number back. The
    // fixed-size forms are widened without sign instead: a single byte 0xff is 255.
    case 0x0d: value = static_cast<uint64_t>(ReadSLEB128(cursor, end)); return IntFormResult::Value;
    case 0x0f: value = ReadULEB128(cursor, end); return IntFormResult::Value;
    case 0x19: value = 1; return IntFormResult::Value;
    case 0x03: case 0x04: case 0x09: case 0x0a: {
        uint64_t length = ReadBlockLength(form, cursor, end, bigEndian);
        length = length < Left(cursor, end) ? length : Left(cursor, end);
        const unsigned char* block = cursor;
        cursor += length;
        // The block's length is returned in value when it is no number's.
        if (length == 1 || length == 2 || length == 4 || length == 8) {
            value = ReadUnsigned(block, bigEndian, static_cast<unsigned>(length));
            return IntFormResult::Value;
        }
        value = length;
        return IntFormResult::BlockLength;
    }
    default:
        return IntFormResult::WrongForm;
    }
    if (Left(cursor, end) < need) {
        // Going to the end makes the reads that follow come up short as well, instead of decoding
        // the tail of a cut value. A cursor already beyond the end isn't moved back.
        cursor = end > cursor ? end : cursor;
        return IntFormResult::TooFew;
    }
    value = ReadUnsigned(cursor, bigEndian, static_cast<unsigned>(need));
    if (form == 0x0c) {
        value = value != 0;
    }
    return IntFormResult::Value;
}

// A value that can't be read is reported on stderr and returned as 0, so a caller can't tell a
// failure from a stated 0. Parsing can go on with the next attribute.
int64_t DWARFInfoTreeNode::ReadIntValue(uint32_t attr, uint32_t form,
                                        const unsigned char*& cursor,
                                        AttributeReadContext& context) {
    uint64_t value = 0;
    switch (ReadIntForm(form, cursor, context.unitEnd, addressSize, BigEndian(), value)) {
    case IntFormResult::Value:
        return static_cast<int64_t>(value);
    case IntFormResult::BlockLength:
        fprintf(stderr,
                "DWARFInfoTreeNode::ReadIntValue: value for attribute %s of tag %s is of from %s "
                "but block length (%d) is not 1,2,4 or 8\n",
                DW_AT_Name(attr), DW_TAG_Name(tag), DW_FORM_Name(form), static_cast<int>(value));
        return 0;
    case IntFormResult::TooFew:
        fprintf(stderr,
                "DWARFInfoTreeNode::ReadIntValue: too few data bytes available for value of "
                "attribute %s of tag %s for form %s\n",
                DW_AT_Name(attr), DW_TAG_Name(tag), DW_FORM_Name(form));
        return 0;
    case IntFormResult::WrongForm:
        fprintf(stderr,
                "DWARFInfoTreeNode::ReadIntValue: value for attribute %s of tag %s must be of "
                "form data[1248], addr, flag or [su]data, or block/block[124] for blocksizes "
                "1,2,4 or 8, form %s is not possible\n",
                DW_AT_Name(attr), DW_TAG_Name(tag), DW_FORM_Name(form));
        SkipValue(form, cursor, context);
        return 0;
    }
    return 0;
}

// The block points into the section's memory instead of copying it, so it is good only while the
// section stays loaded. A length beyond the unit is cut to what is left. A wrong form gives an
// empty block.
DataBlock DWARFInfoTreeNode::ReadBlockValue(uint32_t attr, uint32_t form,
                                            const unsigned char*& cursor,
                                            AttributeReadContext& context) {
    const unsigned char* end = context.unitEnd;
    if (!IsBlockForm(form)) {
        fprintf(stderr,
                "DWARFInfoTreeNode::ReadBlockValue: value for attribute %s of tag %s must be of "
                "form block or block[124], form %s is not possible\n",
                DW_AT_Name(attr), DW_TAG_Name(tag), DW_FORM_Name(form));
        SkipValue(form, cursor, context);
        return {};
    }
    uint64_t length = ReadBlockLength(form, cursor, end, BigEndian());
    if (length > Left(cursor, end)) {
        length = Left(cursor, end);
    }
    DataBlock block{cursor, static_cast<uint32_t>(length)};
    cursor += length;
    return block;
}

// Strings are returned as pointers into .debug_info or .debug_str, not as copies, and must not
// outlive the sections. A bad offset or a cut value yields a message text, a wrong form an empty
// string, and the caller stores it like any other string.
const char* DWARFInfoTreeNode::ReadStringValue(uint32_t attr, uint32_t form,
                                               const unsigned char*& cursor,
                                               AttributeReadContext& context) {
    const unsigned char* end = context.unitEnd;
    if (form == 0x08) {
        const char* text = reinterpret_cast<const char*>(cursor);
        if (cursor < end) {
            ReadCString(cursor, end);
        }
        return text;
    }
    if (form == 0x0e) {
        if (Left(cursor, end) < 4) {
            cursor = end > cursor ? end : cursor;
            return "(insufficient data in .debug_info for string)";
        }
        uint32_t offset = ReadU32(cursor, BigEndian());
        if (!db || !db->strBegin || offset >= static_cast<size_t>(db->strEnd - db->strBegin)) {
            return "(pointer into .debug_str out of range)";
        }
        return reinterpret_cast<const char*>(db->strBegin + offset);
    }
    fprintf(stderr,
            "DWARFInfoTreeNode::ReadStringValue: value for attribute %s of tag %s must be of "
            "form string or strp, form %s is not possible\n",
            DW_AT_Name(attr), DW_TAG_Name(tag), DW_FORM_Name(form));
    SkipValue(form, cursor, context);
    return "";
}

// The target node may not exist yet, so the slot and the target's offset go into context.fixups to
// be resolved later, and the slot's address must stay valid until then. Form 0x10 counts from the
// start of .debug_info, the others from the start of the unit: a value of 0x2d in a unit at 0x100
// becomes 0x12d. On an error nothing is queued and the slot stays as it was.
void DWARFInfoTreeNode::ReadReferenceValue(uint32_t attr, uint32_t form,
                                           const unsigned char*& cursor,
                                           AttributeReadContext& context,
                                           RCPtr<DWARFInfoTreeNode>* slot) {
    const unsigned char* end = context.unitEnd;
    uint64_t target = 0;
    size_t size = 0;
    switch (form) {
    case 0x10: {
        // A DWARF 2 ref_addr has the address size; later versions give it the offset size.
        size = context.version == 2 ? addressSize : 4;
        nodeFlags |= kRefAddrSeen;
        if (Left(cursor, end) < size) {
            cursor = end > cursor ? end : cursor;
            return;
        }
        target = ReadUnsigned(cursor, BigEndian(), static_cast<unsigned>(size));
        break;
    }
    case 0x11: size = 1; break;
    case 0x12: size = 2; break;
    case 0x13: size = 4; break;
    case 0x14: size = 8; break;
    case 0x15: target = ReadULEB128(cursor, end) + context.unitStart; break;
    default:
        fprintf(stderr,
                "DWARFInfoTreeNode::ReadReferenceValue: value for attribute %s of tag %s must "
                "be of form ref[1248], ref_addr or ref_udata, form %s is not possible\n",
                DW_AT_Name(attr), DW_TAG_Name(tag), DW_FORM_Name(form));
        SkipValue(form, cursor, context);
        return;
    }
    if (form >= 0x11 && form <= 0x14) {
        if (Left(cursor, end) < size) {
            cursor = end > cursor ? end : cursor;
            return;
        }
        target = ReadUnsigned(cursor, BigEndian(), static_cast<unsigned>(size)) + context.unitStart;
    }
    context.fixups.push_back({slot, static_cast<uint32_t>(target)});
}

// With a database the offset is kept for the dump even when the list itself can't be decoded;
// without one both are dropped, but the value has still been read.
RangeList DWARFInfoTreeNode::ReadRangesValue(uint32_t attr, uint32_t form,
                                                             const unsigned char*& cursor,
                                                             AttributeReadContext& context) {
    uint64_t offset = static_cast<uint64_t>(ReadIntValue(attr, form, cursor, context));
    SetRangesOffset(static_cast<uint32_t>(offset));
    if (!db) {
        return {};
    }
    return db->DecodeRangeList(offset, addressSize, context.unitBase);
}

// The list ends at a pair of zeros or, in a damaged section, where no whole pair is left; the
// ranges found so far are returned. With a unit base of 0x1000 the pair 0x10, 0x20 becomes 0x1010
// to 0x1020. A missing section, an offset outside it or an address size other than 4 or 8 gives an
// empty list.
RangeList DWARFInfoDB::DecodeRangeList(uint64_t offset, uint32_t size,
                                                       uint64_t unitBase) const {
    RangeList result;
    if (!rangesBegin || (size != 4 && size != 8)) {
        return result;
    }
    const unsigned char* end = rangesEnd;
    if (offset >= static_cast<uint64_t>(end - rangesBegin)) {
        return result;
    }
    const unsigned char* p = rangesBegin + offset;
    uint64_t base = unitBase;
    uint8_t selected = 0;
    const uint64_t allOnes = size == 4 ? 0xFFFFFFFFull : ~uint64_t(0);
    const bool big = IsBigEndian();
    while (Left(p, end) >= 2u * size) {
        uint64_t begin = ReadUnsigned(p, big, size);
        uint64_t stop = ReadUnsigned(p, big, size);
        if (begin == allOnes) {
            base = stop;
            selected = 1;
        } else if (begin == 0 && stop == 0) {
            break;
        } else {
            // Entries count from the base in force; kept as the addresses they name.
            result.push_back({base + begin, base + stop, base, selected});
        }
    }
    return result;
}

// Turns three ways of stating a location into one list type. A block is an expression and becomes
// one entry for all addresses; a list offset is decoded from .debug_loc at once; a plain constant
// is kept only for a member offset (0x38) and is otherwise read and dropped.
LocationList DWARFInfoTreeNode::ReadLocationValue(uint32_t attr, uint32_t form,
                                                  const unsigned char*& cursor,
                                                  AttributeReadContext& context) {
    LocationList result;
    if (IsBlockForm(form)) {
        DataBlock block = ReadBlockValue(attr, form, cursor, context);
        result.push_back({0, ~uint64_t(0), 0, 0, block});
        return result;
    }
    if (!IsConstantForm(form) && form != 0x17) {
        fprintf(stderr,
                "DWARFInfoTreeNode::ReadLocationValue: value for attribute %s of tag %s must be "
                "a block form or a constant form, form %s is not possible\n",
                DW_AT_Name(attr), DW_TAG_Name(tag), DW_FORM_Name(form));
        SkipValue(form, cursor, context);
        return result;
    }
    // Before version 4 a data4 or data8 here is a list offset; from then on form 0x17 says so and
    // data4 is a number. So 0x38 with a data4 of 8 means member offset 8 in a version 4 unit, but
    // the list at offset 8 in a version 3 unit.
    bool listOffset = form == 0x17 || ((form == 0x06 || form == 0x07) && context.version < 4);
    uint64_t value = static_cast<uint64_t>(ReadIntValue(attr, form, cursor, context));
    if (attr == 0x38 && !listOffset) {
        // A member offset given as a plain constant: keep it as the expression that adds it.
        if (db) {
            result.push_back({0, ~uint64_t(0), 0, 0, db->KeepMemberOffset(value)});
        }
        return result;
    }
    if (!listOffset) {
        return result;
    }
    if (nodeFlags & kLocationPending) {
        // The pending list is found through locationListOffset, about to name another list.
        DecodePending();
    }
    locationListOffset = static_cast<uint32_t>(value);
    return DecodeLocationList(value, context.unitBase);
}

// Puts off decoding a list: only its offset is kept, with kLocationPending set, and the first
// getter that needs the list decodes it. A class using this must therefore decode what is pending
// before it touches its list. An earlier list is cleared, so it can't be mistaken for the new one.
void DWARFInfoTreeNode::ReadOwnLocation(uint32_t attr, uint32_t form,
                                        const unsigned char*& cursor,
                                        AttributeReadContext& context, LocationList& list) {
    // Must stay the same test as in ReadLocationValue, which would otherwise decode the list at
    // once or take its offset for a constant.
    const bool listOffset = form == 0x17 || ((form == 0x06 || form == 0x07) && context.version < 4);
    if (!listOffset) {
        list = ReadLocationValue(attr, form, cursor, context);
        nodeFlags &= ~kLocationPending;
        return;
    }
    const uint64_t value = static_cast<uint64_t>(ReadIntValue(attr, form, cursor, context));
    list.clear();
    locationListOffset = static_cast<uint32_t>(value);
    nodeFlags |= kLocationPending;
}

// Leaves the list as it is unless a location is pending. The cast lets const getters call this,
// since decoding changes how the location is held and not what it is. The attribute context is no
// longer at hand, so the base is looked up through the entry's offset.
void DWARFInfoTreeNode::DecodePendingLocation(LocationList& list) const {
    if (!(nodeFlags & kLocationPending)) {
        return;
    }
    auto* self = const_cast<DWARFInfoTreeNode*>(this);
    // Cleared before decoding, so a list that can't be decoded is tried once and then stays empty.
    self->nodeFlags &= ~kLocationPending;
    list = DecodeLocationList(locationListOffset, db ? db->ListBaseAt(dieOffset) : 0);
}

// Unlike DecodeRangeList this keeps the bounds as stored, with the base beside them and a mark for
// a base the list chose itself; FindLocationEntry does the adding. An entry is two addresses, a
// two-byte length and the expression: 13 bytes with 4-byte addresses and a 3-byte expression. An
// entry cut off by the section's end is dropped and the earlier ones are kept. Expressions point
// into the section.
LocationList DWARFInfoTreeNode::DecodeLocationList(uint64_t value, uint64_t base) const {
    LocationList result;
    if (!db || !db->locBegin || (addressSize != 4 && addressSize != 8)) {
        return result;
    }
    const unsigned char* end = db->locEnd;
    if (value >= static_cast<uint64_t>(end - db->locBegin)) {
        return result;
    }
    const unsigned char* p = db->locBegin + value;
    uint8_t selected = 0;
    const uint64_t allOnes = addressSize == 4 ? 0xFFFFFFFFull : ~uint64_t(0);
    while (Left(p, end) >= 2u * addressSize) {
        uint64_t begin = ReadUnsigned(p, BigEndian(), addressSize);
        uint64_t stop = ReadUnsigned(p, BigEndian(), addressSize);
        if (begin == allOnes) {
            base = stop;
            selected = 1;
            continue;
        }
        if (begin == 0 && stop == 0) {
            break;
        }
        if (Left(p, end) < 2) {
            break;
        }
        uint16_t length = ReadU16(p, BigEndian());
        if (Left(p, end) < length) {
            break;
        }
        result.push_back({begin, stop, base, selected, {p, length}});
        p += length;
    }
    result.shrink_to_fit();
    return result;
}

// ---- per-tag attribute storage --------------------------------------------------------------

#define KT_INT(field) field = static_cast<decltype(field)>(ReadIntValue(attr, form, cursor, context))

void TreeNode_DW_TAG_array_type::setAttribute(uint32_t attr, uint32_t form,
                                              const unsigned char*& cursor,
                                              AttributeReadContext& context) {
    if (attr == 0x2e) {
        KT_INT(strideSize);
    }
}

uint32_t TreeNode_DW_TAG_array_type::GetStrideSize() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_array_type>(this);
    return HasOwnAttribute(this, 0x2e) || !origin ? strideSize : origin->strideSize;
}

// Multiplies the element counts of the arrays in the chain by the size of the first type that
// isn't an array or that states its own size. For int a[3][4] the upper bounds 2 and 3 give 3 * 4
// = 12, and times 4 bytes that is 48. Where an array has no element type, the result is the number
// of elements.
uint32_t TreeNode_DW_TAG_array_type::GetByteSize() {
    // Arrays of arrays multiply out; a hostile image may make an array its own element, so the
    // chain is followed this far only (0 beyond).
    uint32_t size = 1;
    DWARFInfoTreeNode* node = this;
    for (int depth = 0; depth < 64; ++depth) {
        if (HasOwnAttribute(node, 0x0b)) {
            return size * node->byteSize;
        }
        if (!dynamic_cast<TreeNode_DW_TAG_array_type*>(node)) {
            return size * node->GetByteSize();
        }
        for (const NodePtr& child : node->GetChildren()) {
            if (child->tag == 0x21) {
                size *= child->GetUpperBound() + 1;
            }
        }
        node = node->GetType();
        if (!node) {
            return size;
        }
    }
    return 0;
}

void TreeNode_DW_TAG_base_type::setAttribute(uint32_t attr, uint32_t form,
                                             const unsigned char*& cursor,
                                             AttributeReadContext& context) {
    switch (attr) {
    case 0x0c: KT_INT(bitOffset); break;
    case 0x0d: KT_INT(bitSize); break;
    case 0x3e: KT_INT(encoding); break;
    default: break;
    }
}

void TreeNode_DW_TAG_compile_unit::setAttribute(uint32_t attr, uint32_t form,
                                                const unsigned char*& cursor,
                                                AttributeReadContext& context) {
    switch (attr) {
    case 0x10: KT_INT(stmtList); break;
    case 0x13: KT_INT(language); break;
    case 0x43: KT_INT(macroInfo); break;
    case 0x1b: compDir = ReadStringValue(attr, form, cursor, context); break;
    case 0x25: producer = ReadStringValue(attr, form, cursor, context); break;
    default: break;
    }
}

void TreeNode_DW_TAG_enumerator::setAttribute(uint32_t attr, uint32_t form,
                                              const unsigned char*& cursor,
                                              AttributeReadContext& context) {
    if (attr == 0x1c) {
        KT_INT(constValue);
    }
}

// Location and segment go into the database's extras and not into the node, so without a database
// they are read and dropped.
void TreeNode_DW_TAG_formal_parameter::setAttribute(uint32_t attr, uint32_t form,
                                                    const unsigned char*& cursor,
                                                    AttributeReadContext& context) {
    switch (attr) {
    case 0x02: {
        LocationList list;
        ReadOwnLocation(attr, form, cursor, context, list);
        KeepExtra(this, &DWARFInfoDB::NodeExtras::location, std::move(list));
        break;
    }
    case 0x46: {
        LocationList list = ReadLocationValue(attr, form, cursor, context);
        if (db) {
            db->ExtrasOf(this).segment = std::move(list);
        }
        break;
    }
    case 0x34: {
        const bool on = ReadIntValue(attr, form, cursor, context) != 0;
        // The mark is one bit of nodeFlags, which also holds the loading and pending flags, so
        // only that bit may change. A stated 0 clears it.
        nodeFlags = on ? (nodeFlags | kArtificial) : (nodeFlags & ~kArtificial);
        break;
    }
    default: break;
    }
}

const LocationList& TreeNode_DW_TAG_formal_parameter::GetLocation() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_formal_parameter>(this);
    return HasOwnAttribute(this, 0x02) || !origin ? OwnLocation() : origin->OwnLocation();
}

const LocationList& TreeNode_DW_TAG_formal_parameter::OwnLocation() const {
    // Must come before the lookup, as storing the decoded list can create the extras entry.
    DecodePending();
    const DWARFInfoDB::NodeExtras* extras = db ? db->FindExtras(this) : nullptr;
    return extras ? extras->location : EmptyList();
}

void TreeNode_DW_TAG_formal_parameter::DecodePending() const {
    // Without this test DecodePendingLocation would leave the local list empty and KeepExtra would
    // overwrite the location already held.
    if (nodeFlags & kLocationPending) {
        LocationList list;
        DecodePendingLocation(list);
        KeepExtra(this, &DWARFInfoDB::NodeExtras::location, std::move(list));
    }
}

const LocationList& TreeNode_DW_TAG_formal_parameter::GetSegment() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_formal_parameter>(this);
    const DWARFInfoTreeNode* holder = HasOwnAttribute(this, 0x46) || !origin ? this : origin;
    const DWARFInfoDB::NodeExtras* extras = holder->db ? holder->db->FindExtras(holder) : nullptr;
    return extras ? extras->segment : EmptyList();
}

bool TreeNode_DW_TAG_formal_parameter::IsArtificial() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_formal_parameter>(this);
    const DWARFInfoTreeNode* holder = HasOwnAttribute(this, 0x34) || !origin ? this : origin;
    return (holder->nodeFlags & kArtificial) != 0;
}

void TreeNode_DW_TAG_inheritance::setAttribute(uint32_t attr, uint32_t form,
                                               const unsigned char*& cursor,
                                               AttributeReadContext& context) {
    if (attr == 0x38) {
        dataMemberLocation = ReadLocationValue(attr, form, cursor, context);
    } else if (attr == 0x4c) {
        KT_INT(virtuality);
    }
}

void TreeNode_DW_TAG_member::setAttribute(uint32_t attr, uint32_t form,
                                          const unsigned char*& cursor,
                                          AttributeReadContext& context) {
    switch (attr) {
    case 0x0c: KT_INT(bitOffset); break;
    case 0x0d: KT_INT(bitSize); break;
    case 0x34: {
        const bool on = ReadIntValue(attr, form, cursor, context) != 0;
        nodeFlags = on ? (nodeFlags | kArtificial) : (nodeFlags & ~kArtificial);
        break;
    }
    case 0x38: dataMemberLocation = ReadLocationValue(attr, form, cursor, context); break;
    default: break;
    }
}

void TreeNode_DW_TAG_structure_type::setAttribute(uint32_t attr, uint32_t form,
                                                  const unsigned char*& cursor,
                                                  AttributeReadContext& context) {
    if (attr == 0x1d) {
        ReadReferenceValue(attr, form, cursor, context, &containingType);
    } else if (attr == 0x47) {
        ReadReferenceValue(attr, form, cursor, context, &specification);
    }
}

// The presence bit decides, not the pointer: when the attribute is marked present but its
// reference was not filled in, the result is null and the origin isn't asked.
RCPtr<DWARFInfoTreeNode> TreeNode_DW_TAG_structure_type::GetContainingType() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_structure_type>(this);
    return HasOwnAttribute(this, 0x1d) || !origin ? containingType : origin->containingType;
}

RCPtr<DWARFInfoTreeNode> TreeNode_DW_TAG_structure_type::GetSpecification() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_structure_type>(this);
    return HasOwnAttribute(this, 0x47) || !origin ? specification : origin->specification;
}

// The links added by this class are cut first, then the base class cuts the common ones. An
// override without the base call would leave parent and children linked.
void TreeNode_DW_TAG_structure_type::ReleaseLinks() {
    containingType.reset();
    specification.reset();
    DWARFInfoTreeNode::ReleaseLinks();
}

void TreeNode_DW_TAG_subprogram::setAttribute(uint32_t attr, uint32_t form,
                                              const unsigned char*& cursor,
                                              AttributeReadContext& context) {
    // Reads a flag and sets or clears one bit, so a stated 0 undoes an earlier 1. The bits are 1
    // external, 2 prototyped and 4 artificial, and both the getters and the dump rely on them.
    auto flag = [&](uint8_t bit) {
        bool on = ReadIntValue(attr, form, cursor, context) != 0;
        subprogramFlags = on ? (subprogramFlags | bit) : (subprogramFlags & ~bit);
    };
    switch (attr) {
    case 0x1d: ReadReferenceValue(attr, form, cursor, context, &containingType); break;
    case 0x47: ReadReferenceValue(attr, form, cursor, context, &specification); break;
    case 0x20: KT_INT(inlineCode); break;
    case 0x4c:
        KeepExtra(this, &DWARFInfoDB::NodeExtras::virtuality,
                  static_cast<uint32_t>(ReadIntValue(attr, form, cursor, context)));
        break;
    case 0x3f: flag(1); break;
    case 0x27: flag(2); break;
    case 0x34: flag(4); break;
    case 0x40:
        // The node has a single place for a list offset, so the frame base and the vtable location
        // are decoded at once rather than left pending.
        KeepExtra(this, &DWARFInfoDB::NodeExtras::frameBase,
                  ReadLocationValue(attr, form, cursor, context));
        break;
    case 0x4d:
        KeepExtra(this, &DWARFInfoDB::NodeExtras::vtableElemLocation,
                  ReadLocationValue(attr, form, cursor, context));
        break;
    case 0x6e: case 0x2007: linkageName = ReadStringValue(attr, form, cursor, context); break;
    default: break;
    }
}

#define KT_SUB_FALLBACK(cls, field, attr)                                                   \
    auto* origin = SameClassOrigin<cls>(this);                                              \
    return HasOwnAttribute(this, attr) || !origin ? field : origin->field

const LocationList& TreeNode_DW_TAG_subprogram::GetFrameBase() const {
    const DWARFInfoDB::NodeExtras* extras = ExtrasHolding(this, 0x40);
    return extras ? extras->frameBase : EmptyList();
}
// Asking for the writable list creates the extras entry if there is none; OwnFrameBase reads the
// same list without that effect. There is no fallback on the origin, so writes stay with this
// node.
LocationList& TreeNode_DW_TAG_subprogram::GetOwnFrameBase() {
    if (!db) {
        return DWARFInfoTreeNode::GetOwnFrameBase();  // an empty list of no node
    }
    return db->ExtrasOf(this).frameBase;
}
const LocationList& TreeNode_DW_TAG_subprogram::OwnFrameBase() const {
    const DWARFInfoDB::NodeExtras* extras = db ? db->FindExtras(this) : nullptr;
    return extras ? extras->frameBase : EmptyList();
}
const LocationList& TreeNode_DW_TAG_subprogram::OwnVtableElemLocation() const {
    const DWARFInfoDB::NodeExtras* extras = db ? db->FindExtras(this) : nullptr;
    return extras ? extras->vtableElemLocation : EmptyList();
}
uint32_t TreeNode_DW_TAG_subprogram::OwnVirtuality() const {
    const DWARFInfoDB::NodeExtras* extras = db ? db->FindExtras(this) : nullptr;
    return extras ? extras->virtuality : 0;
}
const char* TreeNode_DW_TAG_subprogram::GetLinkageName() const {
    // Testing 0x6e also covers 0x2007, since both share one presence bit.
    KT_SUB_FALLBACK(TreeNode_DW_TAG_subprogram, linkageName, 0x6e);
}
uint32_t TreeNode_DW_TAG_subprogram::GetInline() const {
    KT_SUB_FALLBACK(TreeNode_DW_TAG_subprogram, inlineCode, 0x20);
}
uint32_t TreeNode_DW_TAG_subprogram::GetVirtuality() const {
    const DWARFInfoDB::NodeExtras* extras = ExtrasHolding(this, 0x4c);
    return extras ? extras->virtuality : 0;
}
bool TreeNode_DW_TAG_subprogram::IsExternal() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_subprogram>(this);
    // The whole flag field is taken from one holder and the bit picked afterwards. The presence
    // bit is what tells a stated 0, which stands, from a flag never given, which is looked up in
    // the origin.
    return ((HasOwnAttribute(this, 0x3f) || !origin ? subprogramFlags : origin->subprogramFlags) & 1);
}
bool TreeNode_DW_TAG_subprogram::IsPrototyped() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_subprogram>(this);
    return ((HasOwnAttribute(this, 0x27) || !origin ? subprogramFlags : origin->subprogramFlags) & 2);
}
bool TreeNode_DW_TAG_subprogram::IsArtificial() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_subprogram>(this);
    return ((HasOwnAttribute(this, 0x34) || !origin ? subprogramFlags : origin->subprogramFlags) & 4);
}
RCPtr<DWARFInfoTreeNode> TreeNode_DW_TAG_subprogram::GetContainingType() const {
    KT_SUB_FALLBACK(TreeNode_DW_TAG_subprogram, containingType, 0x1d);
}
RCPtr<DWARFInfoTreeNode> TreeNode_DW_TAG_subprogram::GetSpecification() const {
    KT_SUB_FALLBACK(TreeNode_DW_TAG_subprogram, specification, 0x47);
}
void TreeNode_DW_TAG_subprogram::ReleaseLinks() {
    containingType.reset();
    specification.reset();
    DWARFInfoTreeNode::ReleaseLinks();
}

void TreeNode_DW_TAG_subrange_type::setAttribute(uint32_t attr, uint32_t form,
                                                 const unsigned char*& cursor,
                                                 AttributeReadContext& context) {
    if (attr == 0x2f) {
        KT_INT(upperBound);
    }
}
uint32_t TreeNode_DW_TAG_subrange_type::GetUpperBound() const {
    KT_SUB_FALLBACK(TreeNode_DW_TAG_subrange_type, upperBound, 0x2f);
}

void TreeNode_DW_TAG_subroutine_type::setAttribute(uint32_t attr, uint32_t form,
                                                   const unsigned char*& cursor,
                                                   AttributeReadContext& context) {
    if (attr == 0x27) {
        prototyped = ReadIntValue(attr, form, cursor, context) != 0;
    }
}
bool TreeNode_DW_TAG_subroutine_type::IsPrototyped() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_subroutine_type>(this);
    return (HasOwnAttribute(this, 0x27) || !origin ? prototyped : origin->prototyped) != 0;
}

void TreeNode_DW_TAG_variable::setAttribute(uint32_t attr, uint32_t form,
                                            const unsigned char*& cursor,
                                            AttributeReadContext& context) {
    auto flag = [&](uint8_t bit) {
        bool on = ReadIntValue(attr, form, cursor, context) != 0;
        variableFlags = on ? (variableFlags | bit) : (variableFlags & ~bit);
    };
    switch (attr) {
    case 0x02: ReadOwnLocation(attr, form, cursor, context, location); break;
    case 0x46: segment = ReadLocationValue(attr, form, cursor, context); break;
    // The form decides which of three fields takes the value: a string, a number or a block. A
    // reader must know which one to ask for; GetConstValue on a string constant gives just the
    // number field.
    case 0x1c:
        if (form == 0x08) {
            constValueString = ReadStringValue(attr, form, cursor, context);
        } else if (IsBlockForm(form)) {
            // A constant of 1, 2, 4 or 8 bytes is a number; any other (a long double, a
            // structure) is kept as its bytes.
            DataBlock block = ReadBlockValue(attr, form, cursor, context);
            const uint32_t n = block.length;
            if (n == 1 || n == 2 || n == 4 || n == 8) {
                // A copy of the pointer, since ReadUnsigned advances it. The value is widened
                // without sign: one byte 0xff becomes 255, not -1.
                const unsigned char* p = block.data;
                constValue = static_cast<int64_t>(ReadUnsigned(p, BigEndian(), n));
            } else {
                constValueBlock = block;
            }
        } else {
            KT_INT(constValue);
        }
        break;
    case 0x3f: flag(1); break;
    case 0x34: flag(2); break;
    case 0x6e: case 0x2007: linkageName = ReadStringValue(attr, form, cursor, context); break;
    default: break;
    }
}

const LocationList& TreeNode_DW_TAG_variable::GetLocation() const {
    KT_SUB_FALLBACK(TreeNode_DW_TAG_variable, OwnLocation(), 0x02);
}
const LocationList& TreeNode_DW_TAG_variable::OwnLocation() const {
    DecodePendingLocation(location);
    return location;
}
LocationList& TreeNode_DW_TAG_variable::GetOwnLocation() {
    // Decoded before it is handed out: a list still pending would later overwrite what the caller
    // writes.
    DecodePendingLocation(location);
    return location;
}
void TreeNode_DW_TAG_variable::SetLocation(LocationList&& list) {
    // Without this the next getter would decode the pending list over the new one.
    nodeFlags &= ~kLocationPending;
    location = std::move(list);
}
// Called by ReadLocationValue before it stores a new list offset, so that a segment given as a
// list doesn't lose the pending location.
void TreeNode_DW_TAG_variable::DecodePending() const { DecodePendingLocation(location); }
const LocationList& TreeNode_DW_TAG_variable::GetSegment() const {
    KT_SUB_FALLBACK(TreeNode_DW_TAG_variable, segment, 0x46);
}
int64_t TreeNode_DW_TAG_variable::GetConstValue() const {
    KT_SUB_FALLBACK(TreeNode_DW_TAG_variable, constValue, 0x1c);
}
const DataBlock& TreeNode_DW_TAG_variable::GetConstValueBlock() const {
    KT_SUB_FALLBACK(TreeNode_DW_TAG_variable, constValueBlock, 0x1c);
}
const char* TreeNode_DW_TAG_variable::GetLinkageName() const {
    KT_SUB_FALLBACK(TreeNode_DW_TAG_variable, linkageName, 0x6e);
}
bool TreeNode_DW_TAG_variable::IsExternal() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_variable>(this);
    return ((HasOwnAttribute(this, 0x3f) || !origin ? variableFlags : origin->variableFlags) & 1);
}
bool TreeNode_DW_TAG_variable::IsArtificial() const {
    auto* origin = SameClassOrigin<TreeNode_DW_TAG_variable>(this);
    return ((HasOwnAttribute(this, 0x34) || !origin ? variableFlags : origin->variableFlags) & 2);
}

}  // namespace DebugInfoDB

// Text dumps of the DWARF tree, of .debug_loc, and one-line renderings of location expressions.

#include "loaders/debuginfo/dwarf_info_db.h"

#include "loaders/debuginfo/dwarf_names.h"
#include "loaders/debuginfo/dwarf_readers.h"

#include <cinttypes>
#include <cstdio>

namespace DebugInfoDB {

// Each byte is printed without a leading zero and followed by a space, so the bytes 0x91 0x08 come
// out as "91 8 ", trailing space included. A length of 0 gives an empty string.
std::string BytesToHex(const unsigned char* bytes, uint32_t length) {
    std::string text;
    char buffer[8];
    for (uint32_t i = 0; i < length; ++i) {
        snprintf(buffer, sizeof buffer, "%x ", bytes[i]);
        text += buffer;
    }
    return text;
}

// At the top of the loop p stands on an opcode, and each branch must consume exactly the operands
// of that opcode, or an operand byte is misread as an operation. A block without data gives an
// empty string. For the bytes 0x91 0x70 the operand is a signed LEB128, and the result is the
// operation's name followed by ": -16".
std::string LocationExpressionToString(const DataBlock& block, bool bigEndian,
                                       uint32_t addressSize) {
    std::string text;
    char buffer[64];
    const unsigned char* p = block.data;
    const unsigned char* end = block.data + block.length;
    while (p && p < end) {
        unsigned op = *p++;
        text += DW_OP_Name(op);
        // The operand size for operations whose operand has a set width; 0 sends the operation on
        // to the LEB128 tests below. An operation in neither group is printed by its name alone,
        // so a new one that has operands must be added to one of them.
        unsigned fixed = 0;
        switch (op) {
        case 0x03: fixed = addressSize; break;
        case 0x08: case 0x09: case 0x15: case 0x94: case 0x95: fixed = 1; break;
        case 0x0a: case 0x0b: case 0x28: case 0x2f: fixed = 2; break;
        case 0x0c: case 0x0d: fixed = 4; break;
        case 0x0e: case 0x0f: fixed = 8; break;
        default: break;
        }
        if (fixed) {
            // Leaves the loop at an operand cut off by the end of the block and keeps the text
            // built so far, with the operation's name last. The width test matters for 0x03, whose
            // operand is as wide as the address size given by the caller.
            if (size_t(end - p) < fixed || (fixed != 1 && fixed != 2 && fixed != 4 && fixed != 8)) {
                break;
            }
            uint64_t value = ReadUnsigned(p, bigEndian, fixed);
            if (fixed == 8 || op == 0x03) {
                snprintf(buffer, sizeof buffer, ": %" PRIx64, value);
            } else {
                snprintf(buffer, sizeof buffer, ": %x", static_cast<unsigned>(value));
            }
            text += buffer;
            continue;
        }
        if (op == 0x10 || op == 0x23 || op == 0x90 || op == 0x93) {
            snprintf(buffer, sizeof buffer, ": %lld",
                     static_cast<long long>(ReadULEB128(p, end)));
            text += buffer;
        } else if (op == 0x11 || (op >= 0x70 && op <= 0x8f) || op == 0x91) {
            snprintf(buffer, sizeof buffer, ": %lld", static_cast<long long>(ReadSLEB128(p, end)));
            text += buffer;
        } else if (op == 0x92) {
            // Two statements rather than two arguments of one call: both reads advance p, the
            // register comes first in the bytes, and the language doesn't fix the order in which
            // arguments are evaluated.
            long long reg = static_cast<long long>(ReadULEB128(p, end));
            long long offset = static_cast<long long>(ReadSLEB128(p, end));
            snprintf(buffer, sizeof buffer, ": %lld %lld", reg, offset);
            text += buffer;
        }
    }
    return text;
}

// "<#" marks a node that has read a section-wide reference. The flag is kept per node, not per
// reference, so once it is set every reference of the node prints that way. A null target prints
// as 0.
std::string DWARFInfoTreeNode::FormatReference(const DWARFInfoTreeNode* target) const {
    char buffer[32];
    snprintf(buffer, sizeof buffer, (nodeFlags & kRefAddrSeen) ? "<#%x>" : "<%x>",
             target ? target->dieOffset : 0);
    return buffer;
}

// An expression valid for all addresses is printed as bytes and as text, a list only as its offset
// in .debug_loc. An empty list still prints when the node has a nonzero list offset, so a list
// that could not be decoded stays visible; with neither, nothing is printed.
void DWARFInfoTreeNode::DumpLocationAttribute(const std::string& indent, const char* attrName,
                                              const LocationList& list) const {
    if (IsSingleLocation(list)) {
        const DataBlock& e = list[0].expression;
        printf("%sDW_AT_%-12s: %d byte block: %s\t(%s)\n", indent.c_str(), attrName,
               static_cast<int>(e.length), BytesToHex(e.data, e.length).c_str(),
               LocationExpressionToString(e, BigEndian(), addressSize).c_str());
    } else if (!list.empty() || locationListOffset != 0) {
        printf("%sDW_AT_%-12s: %d\t(location list)\n", indent.c_str(), attrName,
               static_cast<int>(locationListOffset));
    }
}

// The concrete class is found by trying one dynamic_cast after another, and a node of a class not
// named here prints nothing more. Values are taken from the node itself, not through the getters
// that fall back on the abstract origin, so the dump shows what the entry itself states.
void DWARFInfoTreeNode::DumpAttributes(int, const std::string& in) {
    const char* i = in.c_str();
    auto bit = [this](uint32_t attr) { return HasOwnAttribute(this, attr); };
    // Both names are printed because the two attribute codes share one presence bit (see
    // AttributeBit), so the node can't tell which of them it was given.
    auto linkage = [&](const char* text) {
        printf("%sDW_AT_linkage_name: %s\n", i, text);
        printf("%sDW_AT_MIPS_linkage_name: %s\n", i, text);
    };
    if (auto* n = dynamic_cast<TreeNode_DW_TAG_array_type*>(this)) {
        if (bit(0x2e)) printf("%sDW_AT_stride_size : %d\n", i, static_cast<int>(n->strideSize));
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_base_type*>(this)) {
        if (n->bitOffset >= 0) printf("%sDW_AT_bit_offset  : %d\n", i, n->bitOffset);
        if (n->bitSize) printf("%sDW_AT_bit_size    : %d\n", i, static_cast<int>(n->bitSize));
        if (n->encoding)
            printf("%sDW_AT_encoding    : %d\t(%s)\n", i, static_cast<int>(n->encoding),
                   DW_ATE_Description(n->encoding));
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_compile_unit*>(this)) {
        if (*n->compDir) printf("%sDW_AT_comp_dir    : %s\n", i, n->compDir);
        if (*n->producer) printf("%sDW_AT_producer    : %s\n", i, n->producer);
        if (n->language)
            printf("%sDW_AT_language    : %d\t(%s)\n", i, static_cast<int>(n->language),
                   DW_LANG_Description(n->language));
        if (n->macroInfo >= 0) printf("%sDW_AT_macro_info  : %d\n", i, n->macroInfo);
        if (n->stmtList >= 0) printf("%sDW_AT_stmt_list   : %d\n", i, n->stmtList);
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_enumerator*>(this)) {
        if (bit(0x1c)) printf("%sDW_AT_const_value : %d\n", i, static_cast<int>(n->constValue));
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_formal_parameter*>(this)) {
        DumpLocationAttribute(in, "location", n->OwnLocation());
        // Looked up after OwnLocation, which may decode a pending list and give the node its first
        // extras entry.
        const DWARFInfoDB::NodeExtras* extras = db ? db->FindExtras(this) : nullptr;
        DumpLocationAttribute(in, "segment", extras ? extras->segment : EmptyList());
        if (bit(0x34)) printf("%sDW_AT_artificial  : %d\n", i, n->nodeFlags & kArtificial ? 1 : 0);
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_inheritance*>(this)) {
        DumpLocationAttribute(in, "data_member_location", n->dataMemberLocation);
        if (bit(0x4c))
            printf("%sDW_AT_virtuality  : %d\t(%s)\n", i, static_cast<int>(n->virtuality),
                   DW_VIRTUALITY_Description(n->virtuality));
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_member*>(this)) {
        DumpLocationAttribute(in, "data_member_location", n->dataMemberLocation);
        if (bit(0x0c)) printf("%sDW_AT_bit_offset  : %d\n", i, n->bitOffset);
        if (bit(0x0d)) printf("%sDW_AT_bit_size    : %d\n", i, static_cast<int>(n->bitSize));
        if (bit(0x34)) printf("%sDW_AT_artificial  : %d\n", i, n->nodeFlags & kArtificial ? 1 : 0);
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_structure_type*>(this)) {
        if (n->containingType)
            printf("%sDW_AT_containing_type: %s\n", i, FormatReference(n->containingType.get()).c_str());
        if (n->specification)
            printf("%sDW_AT_specification: %s\n", i, FormatReference(n->specification.get()).c_str());
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_subprogram*>(this)) {
        if (bit(0x47))
            printf("%sDW_AT_specification: %s\n", i, FormatReference(n->specification.get()).c_str());
        if (bit(0x1d))
            printf("%sDW_AT_containing_type: %s\n", i, FormatReference(n->containingType.get()).c_str());
        if (bit(0x6e)) linkage(n->linkageName);
        DumpLocationAttribute(in, "frame_base", n->OwnFrameBase());
        DumpLocationAttribute(in, "vtable_elem_location", n->OwnVtableElemLocation());
        // Bits of subprogramFlags as setAttribute stores them: 1 external, 2 prototyped, 4
        // artificial. Hence the shifts by 1 and 2 below, which bring the wanted bit down to 0 or 1
        // for printing.
        if (bit(0x3f)) printf("%sDW_AT_external    : %d\n", i, n->subprogramFlags & 1);
        if (bit(0x20))
            printf("%sDW_AT_inline      : %d\t(%s)\n", i, static_cast<int>(n->inlineCode),
                   DW_INL_Description(n->inlineCode));
        if (bit(0x27)) printf("%sDW_AT_prototyped  : %d\n", i, (n->subprogramFlags >> 1) & 1);
        if (bit(0x34)) printf("%sDW_AT_artificial  : %d\n", i, (n->subprogramFlags >> 2) & 1);
        if (bit(0x4c))
            printf("%sDW_AT_virtuality  : %d\t(%s)\n", i, static_cast<int>(n->OwnVirtuality()),
                   DW_VIRTUALITY_Description(n->OwnVirtuality()));
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_subrange_type*>(this)) {
        if (bit(0x2f)) printf("%sDW_AT_upper_bound : %d\n", i, static_cast<int>(n->upperBound));
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_subroutine_type*>(this)) {
        if (bit(0x27)) printf("%sDW_AT_prototyped  : %d\n", i, n->prototyped ? 1 : 0);
    } else if (auto* n = dynamic_cast<TreeNode_DW_TAG_variable*>(this)) {
        if (bit(0x1c)) printf("%sDW_AT_const_value : %lld\n", i, static_cast<long long>(n->constValue));
        if (bit(0x6e)) linkage(n->linkageName);
        DumpLocationAttribute(in, "location", n->OwnLocation());
        DumpLocationAttribute(in, "segment", n->segment);
        if (bit(0x3f)) printf("%sDW_AT_external    : %d\n", i, n->variableFlags & 1);
        if (bit(0x34)) printf("%sDW_AT_artificial  : %d\n", i, (n->variableFlags >> 1) & 1);
    }
}

// A negative depth prints nothing for the node itself but still visits the children. A recursive
// dump can load units that were only scanned so far, because GetChildren loads on demand.
void DWARFInfoTreeNode::DumpNode(int style, int depth, bool recursive) {
    if (depth >= 0) {
        std::string in;
        // Bit 0 of style selects flat lines with depth, offset and abbreviation code, and a fixed
        // indent of five spaces. Without it the tree is shown by indentation: at depth 2 the tag
        // stands after 8 spaces and its attributes after 9.
        if (style & 1) {
            in = "     ";
            printf(" <%d><%x>: Abbrev Number: %d (%s)\n", depth, dieOffset,
                   static_cast<int>(GetAbbrevCode()), DW_TAG_Name(tag));
        } else {
            in.assign(4 * depth, ' ');
            printf("%s%s:\n", in.c_str(), DW_TAG_Name(tag));
            in += ' ';
        }
        const char* i = in.c_str();
        // All bits set mark an absent value, so a stated 0 is still printed; the column is kept in
        // 16 bits, hence its shorter mark.
        if (declFile != 0xFFFFFFFF) printf("%sDW_AT_decl_file   : %d\n", i, static_cast<int>(declFile));
        if (declLine != 0xFFFFFFFF) printf("%sDW_AT_decl_line   : %d\n", i, static_cast<int>(declLine));
        if (declColumn != 0xFFFF) printf("%sDW_AT_decl_column : %d\n", i, declColumn);
        if (*name) printf("%sDW_AT_name        : %s\n", i, name);
        if (visibility) printf("%sDW_AT_visibility  : %d\n", i, static_cast<int>(visibility));
        if (accessibility)
            printf("%sDW_AT_accessibility: %d\t(%s)\n", i, static_cast<int>(accessibility),
                   DW_ACCESS_Description(accessibility));
        if (declaration) printf("%sDW_AT_declaration : %d\n", i, 1);
        if (GetOwnStartScope() != 0xFFFFFFFF)
            printf("%sDW_AT_start_scope : %d\n", i, static_cast<int>(GetOwnStartScope()));
        if (type) printf("%sDW_AT_type        : %s\n", i, FormatReference(type.get()).c_str());
        if (abstractOrigin)
            printf("%sDW_AT_abstract_origin: %s\n", i, FormatReference(abstractOrigin.get()).c_str());
        if (byteSize) printf("%sDW_AT_byte_size   : %d\n", i, static_cast<int>(byteSize));
        // A range list is shown by its offset, a single range by its bounds. The size test catches
        // a list of several ranges at offset 0, which the offset alone can't tell from no list.
        if (ranges.size() >= 2 || GetRangesOffset() != 0) {
            printf("%sDW_AT_ranges      : %d\n", i, static_cast<int>(GetRangesOffset()));
        } else if (ranges.size() == 1) {
            printf("%sDW_AT_low_pc      : %#llx %lld\n", i,
                   static_cast<unsigned long long>(ranges[0].begin),
                   static_cast<long long>(ranges[0].begin));
            // A node with only a low_pc has a range whose end equals its begin, so the presence
            // bit decides whether there is an upper bound to print.
            if (HasOwnAttribute(this, 0x12)) {
                printf("%sDW_AT_high_pc     : %#llxx %lld\n", i,
                       static_cast<unsigned long long>(ranges[0].end),
                       static_cast<long long>(ranges[0].end));
            }
        }
        DumpAttributes(style, in);
    }
    if (recursive) {
        // Walked by index: loading a scanned unit fills the children vector in place.
        const NodeList& list = GetChildren();
        for (size_t k = 0; k < list.size(); ++k) {
            NodePtr child = list[k];
            child->DumpNode(style, depth + 1, true);
        }
    }
}

void DWARFInfoTreeNode::DumpTree(int style) { DumpNode(style, -1, true); }

// Reads the section from its first byte as lists laid end to end, without asking which nodes refer
// to them. The walk stops at the first entry that doesn't fit, since after a bad length there is
// no way to find the next entry.
void DWARFInfoDB::DumpDebugLoc() {
    if (!locBegin) {
        printf("no .debug_loc section present\n");
        return;
    }
    printf("=== Dump of .debug_loc section === (len = 0x%04X (%d))\n", locSize,
           static_cast<int>(locSize));
    const bool big = IsBigEndian();
    const unsigned char* p = locBegin;
    const unsigned char* end = locEnd;
    uint64_t base = 0;
    bool listStart = true;
    // The mark of a base address entry is the largest address of the given size. With 4-byte
    // addresses it must be the 32-bit value, as the bytes read are widened to 64 bits without
    // sign.
    const uint64_t allOnes = addressSize == 4 ? 0xFFFFFFFFull : ~uint64_t(0);
    if (addressSize != 4 && addressSize != 8) {
        return;
    }
    while (true) {
        if (p == end) {
            printf("correct end of .debug_loc section reached\n");
            return;
        }
        if (p > end) {
            printf("internal error: loc > debug_loc_end\n");
            return;
        }
        if (listStart) {
            long offset = static_cast<long>(p - locBegin);
            printf("Offset 0x%04lX (%ld):\n", offset, offset);
        }
        size_t left = static_cast<size_t>(end - p);
        if (left < 2u * addressSize) {
            printf("error: early end of .debug_loc section when reading start/end! only %ld bytes "
                   "remaining (%s)\n",
                   static_cast<long>(left), BytesToHex(p, static_cast<uint32_t>(left)).c_str());
            return;
        }
        uint64_t begin = ReadUnsigned(p, big, addressSize);
        uint64_t stop = ReadUnsigned(p, big, addressSize);
        // A base entry has no length or expression, so the loop goes on right after the two
        // addresses. Clearing listStart keeps the next entry from getting an offset heading of its
        // own.
        if (begin == allOnes) {
            printf("    %08X %08X (set new base address to %08X)\n", static_cast<unsigned>(begin),
                   static_cast<unsigned>(stop), static_cast<unsigned>(stop));
            base = stop;
            listStart = false;
            continue;
        }
        if (begin == 0 && stop == 0) {
            printf("    %08X %08X (end of list)\n\n", 0u, 0u);
            listStart = true;
            continue;
        }
        if (end - p < 2) {
            printf("error: early end of .debug_loc section when reading len!\n");
            return;
        }
        uint16_t length = ReadU16(p, big);
        if (end - p < length) {
            printf("error: early end of .debug_loc section when reading location!\n");
            return;
        }
        DataBlock expression{p, length};
        // Until an entry sets it, base is 0 and no unit's base is added, so such entries print as
        // the offsets stored. The casts keep the low 32 bits.
        printf("    %08X %08X len=%2d expr='%s'\n", static_cast<unsigned>(base + begin),
               static_cast<unsigned>(base + stop), static_cast<int>(length),
               LocationExpressionToString(expression, big, addressSize).c_str());
        p += length;
        listStart = false;
    }
}

}  // namespace DebugInfoDB

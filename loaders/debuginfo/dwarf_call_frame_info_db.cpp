/*
 * Parses a .debug_frame section into CIEs and FDEs and works out the CFA rule and register rules
 * in force at a code address. LoadDWARF fills the two lists and turns the CIE pointer of an FDE
 * into an index. GetRegisterRules picks the FDE that covers the address and runs the CIE's
 * instructions, then the FDE's, through ExecuteCallFrameInstructions, carrying the CFA values and
 * the rule table from the first run into the second. Dump sends the same streams through the same
 * interpreter with printing on. Loading has to come before the lookups, which leave the lists
 * unchanged.
 */
#include "loaders/debuginfo/dwarf_call_frame_info_db.h"

#include "loaders/debuginfo/dwarf_readers.h"

#include <cstdio>
#include <map>

namespace DebugInfoDB {

namespace {

const char kWarn[] = "DWARFCallFrameInfoDB::ExecuteCallFrameInstructions: warning: ";

// Skips a block; false when it runs past the end of the instructions.
bool skipBlock(const unsigned char*& cursor, const unsigned char* end) {
    // Reading the length moves the cursor to the first byte of the block, so the check below
    // counts only what follows it. With a length of 6 and 5 bytes left the block is refused and
    // the cursor stays at its start.
    uint64_t length = ReadULEB128Unchecked(cursor);
    // The operands before the block may already have run into the zero tail.
    if (cursor > end || length > uint64_t(end - cursor)) {
        return false;
    }
    cursor += length;
    return true;
}

// The instructions that are not followed: a warning, and their operands passed by; false when a
// block among them runs past the end of the instructions.
bool skipUnfollowed(unsigned char opcode, const unsigned char*& cursor, const unsigned char* end) {
    // The operand shapes differ: 0x0F has a bare block, 0x10 and the default case a register
    // number and a block, 0x14 and 0x15 two LEB128 numbers. Passing by exactly these bytes keeps
    // the interpreter in step with the next opcode. The default case stands for 0x16, the one
    // other opcode the caller sends here.
    switch (opcode) {
    case 0x0F:
        fprintf(stderr, "%sDW_CFA_def_cfa_expresssion not yet supported\n", kWarn);
        return skipBlock(cursor, end);
    case 0x10:
        fprintf(stderr, "%sDW_CFA_expresssion not yet supported\n", kWarn);
        ReadULEB128Unchecked(cursor);
        return skipBlock(cursor, end);
    case 0x14:
        fprintf(stderr, "%sDW_CFA_val_offset not yet supported\n", kWarn);
        ReadULEB128Unchecked(cursor);
        ReadULEB128Unchecked(cursor);
        return true;
    case 0x15:
        fprintf(stderr, "%sDW_CFA_val_offset_sf not yet supported\n", kWarn);
        ReadULEB128Unchecked(cursor);
        ReadSLEB128Unchecked(cursor);
        return true;
    default:
        fprintf(stderr, "%sDW_CFA_val_expression not yet supported\n", kWarn);
        ReadULEB128Unchecked(cursor);
        return skipBlock(cursor, end);
    }
}

// What DW_CFA_remember_state keeps for DW_CFA_restore_state: the rule tables and the CFA rules.
struct SavedStates {
    // The three vectors form one stack: index i in each belongs to the same remembered state, so
    // they must be pushed and popped together.
    std::vector<DWARFCallFrameInfoDB::RuleTable> rules;
    std::vector<int32_t> registers;
    std::vector<int32_t> offsets;

    void remember(const DWARFCallFrameInfoDB::RuleTable& table, int32_t cfaRegister, int32_t cfaOffset) {
        rules.push_back(table);
        registers.push_back(cfaRegister);
        offsets.push_back(cfaOffset);
    }
    // The rules last remembered, and their CFA rule where restoreCfa; nothing when none are.
    void restore(DWARFCallFrameInfoDB::RuleTable& table, int32_t& cfaRegister, int32_t& cfaOffset,
                 bool restoreCfa) {
        // A restore without a matching remember leaves the current rules as they are, and back()
        // is not called on an empty vector.
        if (rules.empty()) {
            return;
        }
        table = rules.back();
        if (restoreCfa) {
            cfaRegister = registers.back();
            cfaOffset = offsets.back();
        }
        // The CFA entries are popped even when restoreCfa is false; otherwise a later restore
        // would pair a rule table with the CFA of another state.
        rules.pop_back();
        registers.pop_back();
        offsets.pop_back();
    }
};

}  // namespace

// Drops the entries only. The byte order, the address size and the flags that adapt the
// interpreter to a producer keep their values.
void DWARFCallFrameInfoDB::Clear() {
    cies.clear();
    fdes.clear();
}

// Works in two passes, because an FDE names its CIE by section offset and may stand before it. The
// first pass collects the entries and notes where each CIE began, the second replaces offsets by
// list indexes. A malformed entry ends the first pass, and what was read before it is kept.
void DWARFCallFrameInfoDB::LoadDWARF(const unsigned char* section, uint32_t size, bool big,
                                     int32_t addrSize) {
    cies.clear();
    fdes.clear();
    bigEndian = big;
    addressSize = addrSize;
    std::map<int32_t, uint32_t> cieByOffset;
    const unsigned char* start = section;
    const unsigned char* sectionEnd = section + size;
    const unsigned char* cursor = section;
    // Bytes taken by an address in an FDE. Sizes other than 1, 2, 4 and 8 are read as 4, so the
    // two reads below get a width they can handle.
    const uint64_t width = addrSize == 8 ? 8 : addrSize == 2 ? 2 : addrSize == 1 ? 1 : 4;
    // Eight bytes are the least an entry needs here: a 4-byte length and a 4-byte id. Shorter
    // leftovers at the end of the section are ignored.
    while (section && size >= 8 && sectionEnd - cursor >= 8) {
        int32_t offset = static_cast<int32_t>(cursor - start);
        uint32_t length = ReadU32(cursor, bigEndian);
        if (length > uint64_t(sectionEnd - cursor)) {
            break;
        }
        const unsigned char* entryEnd = cursor + length;
        // The length counts the bytes after the length field, so a value below 4 has no room for
        // the id. A zero length ends the loading here too.
        if (length < 4) {
            break;
        }
        uint32_t id = ReadU32(cursor, bigEndian);
        // In 32-bit .debug_frame this id marks a CIE. Any other value makes the entry an FDE, and
        // the id is then the section offset of its CIE.
        if (id == 0xFFFFFFFF) {
            CIE cie;
            if (cursor >= entryEnd) {
                break;
            }
            cie.version = *cursor++;
            cie.augmentation = ReadCString(cursor, entryEnd);
            cie.codeAlignmentFactor = static_cast<int32_t>(ReadULEB128(cursor, entryEnd));
            cie.dataAlignmentFactor = static_cast<int32_t>(ReadSLEB128(cursor, entryEnd));
            if (cursor >= entryEnd) {
                break;
            }
            cie.returnAddressRegister = *cursor++;
            cie.initialInstructions.assign(cursor, entryEnd);
            // The key is the offset of the entry's length field, which is what an FDE's id refers
            // to. It must be noted before push_back, while size() is still the index the new CIE
            // will get.
            cieByOffset[offset] = static_cast<uint32_t>(cies.size());
            cies.push_back(std::move(cie));
        } else {
            FDE fde;
            if (uint64_t(entryEnd - cursor) < width) {
                break;
            }
            fde.initialLocation = ReadUnsigned(cursor, bigEndian, static_cast<unsigned>(width));
            if (uint64_t(entryEnd - cursor) < width) {
                break;
            }
            uint64_t range = ReadUnsigned(cursor, bigEndian, static_cast<unsigned>(width));
            // The range is a byte count and lastAddress is inclusive: a start of 0x1000 and a
            // range of 0x20 give 0x101F.
            fde.lastAddress = fde.initialLocation + range - 1;
            fde.instructions.assign(cursor, entryEnd);
            // Holds a section offset until the second pass below turns it into an index into cies.
            fde.cieIndex = id;
            fdes.push_back(std::move(fde));
        }
        cursor = entryEnd;
    }
    for (size_t i = 0; i < fdes.size(); ++i) {
        auto found = cieByOffset.find(static_cast<int32_t>(fdes[i].cieIndex));
        if (found != cieByOffset.end()) {
            fdes[i].cieIndex = found->second;
        } else {
            fprintf(stderr,
                    "DWARFCallFrameInfoDB::LoadDWARF: FDE entry %d is pointing to invalid address "
                    "0x%08X\n",
                    static_cast<int>(i), fdes[i].cieIndex);
            // An FDE whose pointer matches no CIE stays in the list and is interpreted with the
            // first CIE.
            fdes[i].cieIndex = 0;
        }
    }
    if (fdes.empty()) {
        fprintf(stderr, "DWARFCallFrameInfoDB::LoadDWARF: FDE list is empty, no useful call frame "
                        "info available\n");
    }
    if (cies.empty()) {
        fprintf(stderr, "DWARFCallFrameInfoDB::LoadDWARF: CIE list is empty, no useful call frame "
                        "info available\n");
        // Index 0 would refer to nothing without a CIE, so the FDEs go as well and lookups find no
        // entry.
        fdes.clear();
    }
}

// Runs one instruction stream and updates cfaRegister, cfaOffset and rules in place; they are not
// reset here, so the caller decides what the stream starts from. It stops as soon as the location
// passes the target, which leaves the row in force at the target. The initial table serves only
// the restore instructions.
void DWARFCallFrameInfoDB::ExecuteCallFrameInstructions(
    const std::vector<unsigned char>& instructions, uint64_t startLocation, uint64_t target,
    int32_t code, int32_t data, const RuleTable& initial, bool dump, int32_t& cfaRegister,
    int32_t& cfaOffset, RuleTable& rules) const {
    // A private copy with a zero tail: operands of a truncated last instruction read zeroes.
    std::vector<unsigned char> bytes(instructions);
    // A zero byte ends a LEB128 number, so the unchecked readers stop inside the tail. The 8 extra
    // bytes also cover an 8-byte address whose opcode was the last real byte. The end pointer
    // excludes the tail, so it is not run as instructions.
    bytes.resize(instructions.size() + 8, 0);
    const unsigned char* cursor = bytes.data();
    const unsigned char* end = bytes.data() + instructions.size();
    uint64_t location = startLocation;
    SavedStates saved;

    // Gives the rule entry for a register and grows the table to reach it; entries added on the
    // way start as unspecified. The pointer lasts only until the next growth, so callers use it at
    // once. For registers at or above the limit it is null, and the instruction then has no effect
    // although its operands were consumed.
    auto slot = [&](uint32_t r) -> RegisterRule* {
        if (r >= kMaxRegister) {
            return nullptr;
        }
        if (rules.size() <= r) {
            rules.resize(size_t(r) + 1);
        }
        return &rules[r];
    };
    auto setRule = [&](uint32_t r, int32_t kind, int32_t operand) {
        if (RegisterRule* rule = slot(r)) {
            rule->kind = kind;
            rule->operand = operand;
        }
    };
    // Goes back to the rule the register had after the CIE's instructions. A register beyond the
    // end of that table had none there and becomes unspecified.
    auto restore = [&](uint32_t r) {
        if (RegisterRule* rule = slot(r)) {
            *rule = r < initial.size() ? initial[r] : RegisterRule();
        }
    };
    auto uleb = [&]() { return static_cast<uint32_t>(ReadULEB128Unchecked(cursor)); };
    auto sleb = [&]() { return static_cast<int32_t>(ReadSLEB128Unchecked(cursor)); };
    // Returns true once the location lies beyond the target. With start 0x1000 and target 0x1004,
    // an advance of 4 reaches 0x1004 and the instructions after it still apply; a further advance
    // of 1 ends the run.
    auto advance = [&](int32_t delta, const char* name) {
        location += static_cast<uint64_t>(static_cast<int64_t>(delta));
        if (dump) {
            printf("  %s: %d to %08x\n", name, delta, static_cast<uint32_t>(location));
        }
        return location > target;
    };
    // For operand -2 and data factor -4 the product is 8, or -8 with negatedSfCfaOffset. Where
    // absoluteSfCfaOffset is also set, the negative reading is swapped for the other sign and 8
    // comes back.
    auto sfOffset = [&](int32_t ofs) {
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(ofs) * static_cast<uint32_t>(data));
        int32_t negated = static_cast<int32_t>(0u - static_cast<uint32_t>(v));
        int32_t read = negatedSfCfaOffset ? negated : v;
        // Made non-negative whichever way the producer signs it.
        if (absoluteSfCfaOffset && read < 0) {
            return negatedSfCfaOffset ? v : negated;
        }
        return read;
    };
    // The plain form takes the operand as a byte offset: 8 gives 8. The factored form gives the
    // same 8 from operand 2 and data factor -4, as -(2 x -4).
    auto defCfaOffset = [&](uint32_t ofs) {
        return factoredDefCfaOffset
                   ? static_cast<int32_t>(0u - ofs * static_cast<uint32_t>(data))
                   : static_cast<int32_t>(ofs);
    };
    // Multiplies unsigned, since a corrupt operand could overflow a signed product, which is
    // undefined in C++. The result still has the right sign: 2 x -4 gives -8.
    auto product = [](uint32_t value, int32_t factor) {
        return static_cast<int32_t>(value * static_cast<uint32_t>(factor));
    };

    while (cursor < end) {
        unsigned char opcode = *cursor++;
        unsigned char low = opcode & 0x3F;
        // The top two bits select three compact instructions that carry an operand in the low six
        // bits. 0x44 advances by 4 code units, 0x83 gives a rule to register 3 and 0xC3 restores
        // it. With the top bits zero the whole byte is the opcode, handled by the second switch.
        switch (opcode >> 6) {
        case 1:
            if (advance(product(low, code), "DW_CFA_advance_loc")) {
                return;
            }
            continue;
        case 2: {
            int32_t n = product(uleb(), data);
            setRule(low, DW_CFA_RR_offset, n);
            if (dump) printf("  DW_CFA_offset: r%d at cfa%d\n", low, n);
            continue;
        }
        case 3:
            restore(low);
            if (dump) printf("  DW_CFA_restore: r%d\n", low);
            continue;
        default:
            break;
        }
        switch (opcode) {
        case 0x00:
            if (dump) printf("  DW_CFA_nop\n");
            break;
        case 0x01:
            // Sets an absolute address instead of adding a delta, so the code alignment factor
            // plays no part.
            location = ReadUnsigned(cursor, bigEndian, static_cast<unsigned>(addressSize));
            if (dump) printf("  DW_CFA_set_loc: %08x\n", static_cast<uint32_t>(location));
            if (location > target) return;
            break;
        case 0x02:
            if (advance(product(*cursor++, code), "DW_CFA_advance_loc1")) return;
            break;
        case 0x03:
            if (advance(product(ReadU16(cursor, bigEndian), code), "DW_CFA_advance_loc2")) return;
            break;
        case 0x04:
            if (advance(product(ReadU32(cursor, bigEndian), code), "DW_CFA_advance_loc4")) return;
            break;
        case 0x05: {
            uint32_t r = uleb();
            int32_t n = product(uleb(), data);
            setRule(r, DW_CFA_RR_offset, n);
            if (dump) printf("  DW_CFA_offset_extended: r%d at cfa%d\n", r, n);
            break;
        }
        case 0x06: {
            uint32_t r = uleb();
            restore(r);
            if (dump) printf("  DW_CFA_restore_extended: r%d\n", r);
            break;
        }
        case 0x07: {
            uint32_t r = uleb();
            setRule(r, DW_CFA_RR_undefined, 0);
            if (dump) printf("  DW_CFA_undefined: r%d\n", r);
            break;
        }
        case 0x08: {
            uint32_t r = uleb();
            setRule(r, DW_CFA_RR_same_value, 0);
            if (dump) printf("  DW_CFA_same_value: r%d\n", r);
            break;
        }
        case 0x09: {
            uint32_t r = uleb();
            uint32_t other = uleb();
            // For this kind the operand is the number of the register that holds the value, not an
            // offset.
            setRule(r, DW_CFA_RR_register, static_cast<int32_t>(other));
            if (dump) printf("  DW_CFA_register: r%d -> r%d\n", r, other);
            break;
        }
        case 0x0A:
            saved.remember(rules, cfaRegister, cfaOffset);
            if (dump) printf("  DW_CFA_remember_state\n");
            break;
        case 0x0B:
            saved.restore(rules, cfaRegister, cfaOffset, restoreCfaOnRestoreState);
            if (dump) printf("  DW_CFA_restore_state\n");
            break;
        case 0x0C: {
            uint32_t reg = uleb();
            uint32_t ofs = uleb();
            cfaRegister = static_cast<int32_t>(reg);
            cfaOffset = defCfaOffset(ofs);
            if (dump) printf("  DW_CFA_def_cfa: r%d ofs %d\n", cfaRegister, cfaOffset);
            break;
        }
        case 0x0D:
            // Replaces the register alone and keeps the offset from earlier instructions;
            // DW_CFA_def_cfa_offset below does the reverse.
            cfaRegister = static_cast<int32_t>(uleb());
            if (dump) printf("  DW_CFA_def_cfa_register: r%d\n", cfaRegister);
            break;
        case 0x0E:
            cfaOffset = defCfaOffset(uleb());
            if (dump) printf("  DW_CFA_def_cfa_offset: %d\n", cfaOffset);
            break;
        case 0x0F:
        case 0x10:
        case 0x14:
        case 0x15:
        case 0x16:
            // A block that overruns the stream leaves no next opcode to find, so the run ends with
            // the rules gathered so far.
            if (!skipUnfollowed(opcode, cursor, end)) return;
            break;
        case 0x11: {
            uint32_t r = uleb();
            int32_t n = static_cast<int32_t>(static_cast<uint32_t>(sleb()) * static_cast<uint32_t>(data));
            setRule(r, DW_CFA_RR_offset, n);
            if (dump) printf("  DW_CFA_offset_extended_sf: r%d at cfa%d\n", r, n);
            break;
        }
        case 0x12: {
            uint32_t reg = uleb();
            cfaRegister = static_cast<int32_t>(reg);
            cfaOffset = sfOffset(sleb());
            if (dump) printf("  DW_CFA_def_cfa_sf: r%d ofs %d\n", cfaRegister, cfaOffset);
            break;
        }
        case 0x13:
            cfaOffset = sfOffset(sleb());
            if (dump) printf("  DW_CFA_def_cfa_offset_sf: %d\n", cfaOffset);
            break;
        default:
            fprintf(stderr, "%sunknown call frame instruction 0x%02X ignored\n", kWarn, opcode);
            break;
        }
    }
}

// Fills the CFA rule, the return address column and the register rules for an address, and returns
// false when no FDE covers it. The outputs are reset first, so a failed call leaves zeroes and an
// empty table. The table reaches only as far as the highest register named, so callers must check
// its size before indexing.
bool DWARFCallFrameInfoDB::GetRegisterRules(uint64_t address, int32_t& cfaRegister,
                                            int32_t& cfaOffset, int32_t& returnAddressColumn,
                                            RuleTable& rules) const {
    cfaRegister = 0;
    cfaOffset = 0;
    returnAddressColumn = 0;
    rules.clear();
    for (const FDE& fde : fdes) {
        // Both bounds are inclusive. The list is searched in section order, and the first FDE that
        // covers the address decides the result.
        if (fde.initialLocation > address || address > fde.lastAddress) {
            continue;
        }
        if (fde.cieIndex >= cies.size()) {
            return false;
        }
        const CIE& cie = cies[fde.cieIndex];
        // No location can exceed a target of all ones, so the CIE's instructions run to their end.
        ExecuteCallFrameInstructions(cie.initialInstructions, fde.initialLocation, ~uint64_t(0),
                                     cie.codeAlignmentFactor, cie.dataAlignmentFactor, RuleTable(),
                                     false, cfaRegister, cfaOffset, rules);
        // A copy, because the next run changes rules while its restore instructions still need the
        // table as the CIE left it.
        RuleTable initial = rules;
        ExecuteCallFrameInstructions(fde.instructions, fde.initialLocation, address,
                                     cie.codeAlignmentFactor, cie.dataAlignmentFactor, initial,
                                     false, cfaRegister, cfaOffset, rules);
        returnAddressColumn = cie.returnAddressRegister;
        return true;
    }
    return false;
}

// Prints the FDEs in list order, and each CIE just before the first FDE that uses it. The offsets
// shown are counted up here from the sizes of the printed entries and are not the positions in the
// section. A CIE that no FDE uses is not printed.
void DWARFCallFrameInfoDB::Dump() const {
    std::map<uint32_t, uint32_t> printedCie;
    uint32_t offset = 0;
    int32_t cfaRegister = 0;
    int32_t cfaOffset = 0;
    RuleTable rules;
    for (const FDE& fde : fdes) {
        if (fde.cieIndex >= cies.size()) {
            continue;
        }
        const CIE& cie = cies[fde.cieIndex];
        auto known = printedCie.find(fde.cieIndex);
        uint32_t cieOffset;
        if (known == printedCie.end()) {
            cieOffset = offset;
            uint32_t length = static_cast<uint32_t>(cie.initialInstructions.size() +
                                                    cie.augmentation.size() + 9);
            printf("\n%08x %08x ffffffff CIE\n", offset, length);
            printf("  Version:               %d\n", cie.version);
            printf("  Augmentation:          \"%s\"\n", cie.augmentation.c_str());
            printf("  Code alignment factor: %d\n", cie.codeAlignmentFactor);
            printf("  Data alignment factor: %d\n", cie.dataAlignmentFactor);
            printf("  Return address column: %d\n\n", cie.returnAddressRegister);
            ExecuteCallFrameInstructions(cie.initialInstructions, 0, ~uint64_t(0),
                                         cie.codeAlignmentFactor, cie.dataAlignmentFactor,
                                         RuleTable(), true, cfaRegister, cfaOffset, rules);
            printedCie[fde.cieIndex] = cieOffset;
            offset += length + 4;
        } else {
            cieOffset = known->second;
        }
        uint32_t length = static_cast<uint32_t>(fde.instructions.size() + 2 * addressSize + 4);
        printf("\n%08x %08x %08x FDE cie=%08x pc=%08x..%08x\n", offset, length, cieOffset,
               cieOffset, static_cast<uint32_t>(fde.initialLocation),
               static_cast<uint32_t>(fde.lastAddress + 1));
        // An empty initial table is enough here: the printed text comes from the operands, and the
        // resulting rule table is not shown.
        ExecuteCallFrameInstructions(fde.instructions, fde.initialLocation, ~uint64_t(0),
                                     cie.codeAlignmentFactor, cie.dataAlignmentFactor, RuleTable(),
                                     true, cfaRegister, cfaOffset, rules);
        offset += length + 4;
    }
}

}  // namespace DebugInfoDB

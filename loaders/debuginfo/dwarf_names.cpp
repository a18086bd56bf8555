/*
 * Turns numeric DWARF constants into text for people. One static table per family pairs values
 * with constant names, and a single template searches it; the _Name functions only choose the
 * table, the family text and, where there is one, the vendor range. A value with no row is still
 * printable: it is formatted into a per-thread buffer, as an offset into the vendor range or as
 * unknown with its hex value. The _Description functions give plainer wording and fall back to the
 * matching _Name function, so the same lifetime rules apply to them. The function that joins DWARF
 * version numbers into a phrase uses none of this state.
 */
#include "loaders/debuginfo/dwarf_names.h"

#include <cstdio>

namespace DebugInfoDB {

namespace {

// lookup hands out the name pointer itself, so name has to point at text that lives as long as the
// program. The string literals in the tables below do.
struct Named {
    uint32_t value;
    const char* name;
};

// Large enough for the longest formatted text: "DW_VIRTUALITY_??? (0xFFFFFFFF)".
// One buffer per thread, so that threads never see each other's text.
thread_local char formatted[40];

template <size_t N>
const char* lookup(const Named (&table)[N], uint32_t value, const char* family, uint32_t userLow,
                   uint32_t userHigh, bool hasUser) {
    // The search is linear and the first match wins, so rows need not be sorted, but a second row
    // with the same value would never be reached. It runs before the range test so that a vendor
    // value with a row keeps its own name.
    for (const Named& n : table) {
        if (n.value == value) {
            return n.name;
        }
    }
    // hasUser is needed because families without a vendor range pass 0x0 for both bounds. Without
    // the flag, value 0 would pass the range test, and DW_ACCESS_Name(0) would give
    // "DW_ACCESS_lo_user + 0x0000".
    if (hasUser && value >= userLow && value <= userHigh) {
        // The test above guarantees value >= userLow, so the unsigned subtraction can't wrap. For
        // DW_CFA_Name(0x2E) the low bound is 0x1C, which gives "DW_CFA_lo_user + 0x0012".
        snprintf(formatted, sizeof formatted, "DW_%s_lo_user + 0x%04X", family, value - userLow);
    } else {
        // %04X sets a minimum width, not a maximum: 0x6 prints as 0x0006, while 0x12345 keeps its
        // five digits.
        snprintf(formatted, sizeof formatted, "DW_%s_??? (0x%04X)", family, value);
    }
    // A table hit leaves the buffer alone; only this path uses it. Two unnamed values in one
    // printf call would therefore print the same text twice, so copy the first into a std::string.
    // The pointer also must not be used after the thread that made the call has ended.
    return formatted;
}

const Named kAccess[] = {
    {0x1, "DW_ACCESS_public"},
    {0x2, "DW_ACCESS_protected"},
    {0x3, "DW_ACCESS_private"},
};
const Named kAte[] = {
    {0x1, "DW_ATE_address"},
    {0x2, "DW_ATE_boolean"},
    {0x3, "DW_ATE_complex_float"},
    {0x4, "DW_ATE_float"},
    {0x5, "DW_ATE_signed"},
    {0x6, "DW_ATE_signed_char"},
    {0x7, "DW_ATE_unsigned"},
    {0x8, "DW_ATE_unsigned_char"},
    {0x9, "DW_ATE_imaginary_float"},
    {0xA, "DW_ATE_packed_decimal"},
    {0xB, "DW_ATE_numeric_string"},
    {0xC, "DW_ATE_edited"},
    {0xD, "DW_ATE_signed_fixed"},
    {0xE, "DW_ATE_unsigned_fixed"},
    {0xF, "DW_ATE_decimal_float"},
    {0x10, "DW_ATE_UTF"},
};
const Named kAt[] = {
    {0x1, "DW_AT_sibling"},
    {0x2, "DW_AT_location"},
    {0x3, "DW_AT_name"},
    {0x9, "DW_AT_ordering"},
    {0xB, "DW_AT_byte_size"},
    {0xC, "DW_AT_bit_offset"},
    {0xD, "DW_AT_bit_size"},
    {0x10, "DW_AT_stmt_list"},
    {0x11, "DW_AT_low_pc"},
    {0x12, "DW_AT_high_pc"},
    {0x13, "DW_AT_language"},
    {0x15, "DW_AT_discr"},
    {0x16, "DW_AT_discr_value"},
    {0x17, "DW_AT_visibility"},
    {0x18, "DW_AT_import"},
    {0x19, "DW_AT_string_length"},
    {0x1A, "DW_AT_common_reference"},
    {0x1B, "DW_AT_comp_dir"},
    {0x1C, "DW_AT_const_value"},
    {0x1D, "DW_AT_containing_type"},
    {0x1E, "DW_AT_default_value"},
    {0x20, "DW_AT_inline"},
    {0x21, "DW_AT_is_optional"},
    {0x22, "DW_AT_lower_bound"},
    {0x25, "DW_AT_producer"},
    {0x27, "DW_AT_prototyped"},
    {0x2A, "DW_AT_return_addr"},
    {0x2C, "DW_AT_start_scope"},
    {0x2E, "DW_AT_stride_size"},
    {0x2F, "DW_AT_upper_bound"},
    {0x31, "DW_AT_abstract_origin"},
    {0x32, "DW_AT_accessibility"},
    {0x33, "DW_AT_address_class"},
    {0x34, "DW_AT_artificial"},
    {0x35, "DW_AT_base_types"},
    {0x36, "DW_AT_calling_convention"},
    {0x37, "DW_AT_count"},
    {0x38, "DW_AT_data_member_location"},
    {0x39, "DW_AT_decl_column"},
    {0x3A, "DW_AT_decl_file"},
    {0x3B, "DW_AT_decl_line"},
    {0x3C, "DW_AT_declaration"},
    {0x3D, "DW_AT_discr_list"},
    {0x3E, "DW_AT_encoding"},
    {0x3F, "DW_AT_external"},
    {0x40, "DW_AT_frame_base"},
    {0x41, "DW_AT_friend"},
    {0x42, "DW_AT_identifier_case"},
    {0x43, "DW_AT_macro_info"},
    {0x44, "DW_AT_namelist_item"},
    {0x45, "DW_AT_priority"},
    {0x46, "DW_AT_segment"},
    {0x47, "DW_AT_specification"},
    {0x48, "DW_AT_static_link"},
    {0x49, "DW_AT_type"},
    {0x4A, "DW_AT_use_location"},
    {0x4B, "DW_AT_variable_parameter"},
    {0x4C, "DW_AT_virtuality"},
    {0x4D, "DW_AT_vtable_elem_location"},
    {0x4E, "DW_AT_allocated"},
    {0x4F, "DW_AT_associated"},
    {0x50, "DW_AT_data_location"},
    {0x51, "DW_AT_stride"},
    {0x52, "DW_AT_entry_pc"},
    {0x53, "DW_AT_use_UTF8"},
    {0x54, "DW_AT_extension"},
    {0x55, "DW_AT_ranges"},
    {0x56, "DW_AT_trampoline"},
    {0x57, "DW_AT_call_column"},
    {0x58, "DW_AT_call_file"},
    {0x59, "DW_AT_call_line"},
    {0x5A, "DW_AT_description"},
    {0x5B, "DW_AT_binary_scale"},
    {0x5C, "DW_AT_decimal_scale"},
    {0x5D, "DW_AT_small"},
    {0x5E, "DW_AT_decimal_sign"},
    {0x5F, "DW_AT_digit_count"},
    {0x60, "DW_AT_picture_string"},
    {0x61, "DW_AT_mutable"},
    {0x62, "DW_AT_threads_scaled"},
    {0x63, "DW_AT_explicit"},
    {0x64, "DW_AT_object_pointer"},
    {0x65, "DW_AT_endianity"},
    {0x66, "DW_AT_elemental"},
    {0x67, "DW_AT_pure"},
    {0x68, "DW_AT_recursive"},
    {0x69, "DW_AT_signature"},
    {0x6A, "DW_AT_main_subprogram"},
    {0x6B, "DW_AT_dat_bit_offset"},
    {0x6C, "DW_AT_const_expr"},
    {0x6D, "DW_AT_enum_class"},
    {0x6E, "DW_AT_linkage_name"},
    {0x2007, "DW_AT_MIPS_linkage_name"},
};
const Named kCc[] = {
    {0x1, "DW_CC_normal"},
    {0x2, "DW_CC_program"},
    {0x3, "DW_CC_nocall"},
};
const Named kCfa[] = {
    {0x0, "DW_CFA_nop"},
    {0x1, "DW_CFA_set_loc"},
    {0x2, "DW_CFA_advance_loc1"},
    {0x3, "DW_CFA_advance_loc2"},
    {0x4, "DW_CFA_advance_loc4"},
    {0x5, "DW_CFA_offset_extended"},
    {0x6, "DW_CFA_restore_extended"},
    {0x7, "DW_CFA_undefined"},
    {0x8, "DW_CFA_same_value"},
    {0x9, "DW_CFA_register"},
    {0xA, "DW_CFA_remember_state"},
    {0xB, "DW_CFA_restore_state"},
    {0xC, "DW_CFA_def_cfa"},
    {0xD, "DW_CFA_def_cfa_register"},
    {0xE, "DW_CFA_def_cfa_offset"},
    {0xF, "DW_CFA_def_cfa_expression"},
    {0x10, "DW_CFA_expression"},
    {0x11, "DW_CFA_offset_extended_sf"},
    {0x12, "DW_CFA_def_cfa_sf"},
    {0x13, "DW_CFA_def_cfa_offset_sf"},
    {0x14, "DW_CFA_val_offset"},
    {0x15, "DW_CFA_val_offset_sf"},
    {0x16, "DW_CFA_val_expression"},
    {0x40, "DW_CFA_advance_loc"},
    {0x80, "DW_CFA_offset"},
    {0xC0, "DW_CFA_restore"},
};
// Zero has a row here, so a zeroed value reads as undefined and not as unknown. The numbers
// overlap with the opcodes in kCfa, so the two tables can't be merged: 0x1 is same_value here and
// set_loc there.
const Named kCfaRr[] = {
    {0x0, "DW_CFA_RR_undefined"},
    {0x1, "DW_CFA_RR_same_value"},
    {0x2, "DW_CFA_RR_offset"},
    {0x3, "DW_CFA_RR_register"},
    {0x4, "DW_CFA_RR_unspecified"},
};
// In DWARF these values tag the entries of a discriminant list: a label is followed by one value,
// a range by two.
const Named kDsc[] = {
    {0x0, "DW_DSC_label"},
    {0x1, "DW_DSC_range"},
};
// These say where a decimal number keeps its sign. In DWARF they are the values of
// DW_AT_decimal_sign, 0x5E in kAt.
const Named kDs[] = {
    {0x1, "DW_DS_unsigned"},
    {0x2, "DW_DS_leading_overpunch"},
    {0x3, "DW_DS_trailing_overpunch"},
    {0x4, "DW_DS_leading_separate"},
    {0x5, "DW_DS_trailing_separate"},
};
const Named kForm[] = {
    {0x1, "DW_FORM_addr"},
    {0x3, "DW_FORM_block2"},
    {0x4, "DW_FORM_block4"},
    {0x5, "DW_FORM_data2"},
    {0x6, "DW_FORM_data4"},
    {0x7, "DW_FORM_data8"},
    {0x8, "DW_FORM_string"},
    {0x9, "DW_FORM_block"},
    {0xA, "DW_FORM_block1"},
    {0xB, "DW_FORM_data1"},
    {0xC, "DW_FORM_flag"},
    {0xD, "DW_FORM_sdata"},
    {0xE, "DW_FORM_strp"},
    {0xF, "DW_FORM_udata"},
    {0x10, "DW_FORM_ref_addr"},
    {0x11, "DW_FORM_ref1"},
    {0x12, "DW_FORM_ref2"},
    {0x13, "DW_FORM_ref4"},
    {0x14, "DW_FORM_ref8"},
    {0x15, "DW_FORM_ref_udata"},
    {0x16, "DW_FORM_indirect"},
    {0x17, "DW_FORM_sec_offset"},
    {0x18, "DW_FORM_exprloc"},
    {0x19, "DW_FORM_flag_present"},
    {0x20, "DW_FORM_ref_sig8"},
};
const Named kId[] = {
    {0x0, "DW_ID_case_sensitive"},
    {0x1, "DW_ID_up_case"},
    {0x2, "DW_ID_down_case"},
    {0x3, "DW_ID_case_insensitive"},
};
// The values read as two bits: 0x1 says that the function was inlined, 0x2 that it was declared
// inline. 0x3 is both, and 0x2 alone is a declaration that the compiler did not follow.
const Named kInl[] = {
    {0x0, "DW_INL_not_inlined"},
    {0x1, "DW_INL_inlined"},
    {0x2, "DW_INL_declared_not_inlined"},
    {0x3, "DW_INL_declared_inlined"},
};
const Named kLang[] = {
    {0x1, "DW_LANG_C89"},
    {0x2, "DW_LANG_C"},
    {0x3, "DW_LANG_Ada83"},
    {0x4, "DW_LANG_C_plus_plus"},
    {0x5, "DW_LANG_Cobol74"},
    {0x6, "DW_LANG_Cobol85"},
    {0x7, "DW_LANG_Fortran77"},
    {0x8, "DW_LANG_Fortran90"},
    {0x9, "DW_LANG_Pascal83"},
    {0xA, "DW_LANG_Modula2"},
    {0xB, "DW_LANG_Java"},
    {0xC, "DW_LANG_C99"},
    {0xD, "DW_LANG_Ada95"},
    {0xE, "DW_LANG_Fortran95"},
    {0xF, "DW_LANG_PLI"},
    {0x10, "DW_LANG_ObjC"},
    {0x11, "DW_LANG_ObjC_plus_plus"},
    {0x12, "DW_LANG_Upc"},
    {0x13, "DW_LANG_D"},
    {0x14, "DW_LANG_Python"},
};
// Extended line opcodes have a numbering of their own. In a DWARF line program they follow a zero
// byte and a length, so 0x1 is end_sequence here but copy in kLns. The caller has to know which
// kind it has read before it picks the name function.
const Named kLne[] = {
    {0x1, "DW_LNE_end_sequence"},
    {0x2, "DW_LNE_set_address"},
    {0x3, "DW_LNE_define_file"},
    {0x4, "DW_LNE_set_discriminator"},
};
const Named kLns[] = {
    {0x1, "DW_LNS_copy"},
    {0x2, "DW_LNS_advance_pc"},
    {0x3, "DW_LNS_advance_line"},
    {0x4, "DW_LNS_set_file"},
    {0x5, "DW_LNS_set_column"},
    {0x6, "DW_LNS_negate_stmt"},
    {0x7, "DW_LNS_set_basic_block"},
    {0x8, "DW_LNS_const_add_pc"},
    {0x9, "DW_LNS_fixed_advance_pc"},
    {0xA, "DW_LNS_set_prologue_end"},
    {0xB, "DW_LNS_set_epilogue_begin"},
    {0xC, "DW_LNS_set_isa"},
};
const Named kMacinfo[] = {
    {0x1, "DW_MACINFO_define"},
    {0x2, "DW_MACINFO_undef"},
    {0x3, "DW_MACINFO_start_file"},
    {0x4, "DW_MACINFO_end_file"},
    {0xFF, "DW_MACINFO_vendor_ext"},
};
// Three runs of 32 opcodes carry a number in the opcode itself: lit from 0x30, reg from 0x50 and
// breg from 0x70. Subtracting the start of the run gives it, so 0x7D is 0x7D - 0x70 = 13, breg13.
// Spelling out the rows lets lookup handle them without a special case. Operands are not part of
// the name, so a dump has to print a breg offset itself.
const Named kOp[] = {
    {0x3, "DW_OP_addr"},
    {0x6, "DW_OP_deref"},
    {0x8, "DW_OP_const1u"},
    {0x9, "DW_OP_const1s"},
    {0xA, "DW_OP_const2u"},
    {0xB, "DW_OP_const2s"},
    {0xC, "DW_OP_const4u"},
    {0xD, "DW_OP_const4s"},
    {0xE, "DW_OP_const8u"},
    {0xF, "DW_OP_const8s"},
    {0x10, "DW_OP_constu"},
    {0x11, "DW_OP_consts"},
    {0x12, "DW_OP_dup"},
    {0x13, "DW_OP_drop"},
    {0x14, "DW_OP_over"},
    {0x15, "DW_OP_pick"},
    {0x16, "DW_OP_swap"},
    {0x17, "DW_OP_rot"},
    {0x18, "DW_OP_xderef"},
    {0x19, "DW_OP_abs"},
    {0x1A, "DW_OP_and"},
    {0x1B, "DW_OP_div"},
    {0x1C, "DW_OP_minus"},
    {0x1D, "DW_OP_mod"},
    {0x1E, "DW_OP_mul"},
    {0x1F, "DW_OP_neg"},
    {0x20, "DW_OP_not"},
    {0x21, "DW_OP_or"},
    {0x22, "DW_OP_plus"},
    {0x23, "DW_OP_plus_uconst"},
    {0x24, "DW_OP_shl"},
    {0x25, "DW_OP_shr"},
    {0x26, "DW_OP_shra"},
    {0x27, "DW_OP_xor"},
    {0x28, "DW_OP_bra"},
    {0x29, "DW_OP_eq"},
    {0x2A, "DW_OP_ge"},
    {0x2B, "DW_OP_gt"},
    {0x2C, "DW_OP_le"},
    {0x2D, "DW_OP_lt"},
    {0x2E, "DW_OP_ne"},
    {0x2F, "DW_OP_skip"},
    {0x30, "DW_OP_lit0"},
    {0x31, "DW_OP_lit1"},
    {0x32, "DW_OP_lit2"},
    {0x33, "DW_OP_lit3"},
    {0x34, "DW_OP_lit4"},
    {0x35, "DW_OP_lit5"},
    {0x36, "DW_OP_lit6"},
    {0x37, "DW_OP_lit7"},
    {0x38, "DW_OP_lit8"},
    {0x39, "DW_OP_lit9"},
    {0x3A, "DW_OP_lit10"},
    {0x3B, "DW_OP_lit11"},
    {0x3C, "DW_OP_lit12"},
    {0x3D, "DW_OP_lit13"},
    {0x3E, "DW_OP_lit14"},
    {0x3F, "DW_OP_lit15"},
    {0x40, "DW_OP_lit16"},
    {0x41, "DW_OP_lit17"},
    {0x42, "DW_OP_lit18"},
    {0x43, "DW_OP_lit19"},
    {0x44, "DW_OP_lit20"},
    {0x45, "DW_OP_lit21"},
    {0x46, "DW_OP_lit22"},
    {0x47, "DW_OP_lit23"},
    {0x48, "DW_OP_lit24"},
    {0x49, "DW_OP_lit25"},
    {0x4A, "DW_OP_lit26"},
    {0x4B, "DW_OP_lit27"},
    {0x4C, "DW_OP_lit28"},
    {0x4D, "DW_OP_lit29"},
    {0x4E, "DW_OP_lit30"},
    {0x4F, "DW_OP_lit31"},
    {0x50, "DW_OP_reg0"},
    {0x51, "DW_OP_reg1"},
    {0x52, "DW_OP_reg2"},
    {0x53, "DW_OP_reg3"},
    {0x54, "DW_OP_reg4"},
    {0x55, "DW_OP_reg5"},
    {0x56, "DW_OP_reg6"},
    {0x57, "DW_OP_reg7"},
    {0x58, "DW_OP_reg8"},
    {0x59, "DW_OP_reg9"},
    {0x5A, "DW_OP_reg10"},
    {0x5B, "DW_OP_reg11"},
    {0x5C, "DW_OP_reg12"},
    {0x5D, "DW_OP_reg13"},
    {0x5E, "DW_OP_reg14"},
    {0x5F, "DW_OP_reg15"},
    {0x60, "DW_OP_reg16"},
    {0x61, "DW_OP_reg17"},
    {0x62, "DW_OP_reg18"},
    {0x63, "DW_OP_reg19"},
    {0x64, "DW_OP_reg20"},
    {0x65, "DW_OP_reg21"},
    {0x66, "DW_OP_reg22"},
    {0x67, "DW_OP_reg23"},
    {0x68, "DW_OP_reg24"},
    {0x69, "DW_OP_reg25"},
    {0x6A, "DW_OP_reg26"},
    {0x6B, "DW_OP_reg27"},
    {0x6C, "DW_OP_reg28"},
    {0x6D, "DW_OP_reg29"},
    {0x6E, "DW_OP_reg30"},
    {0x6F, "DW_OP_reg31"},
    {0x70, "DW_OP_breg0"},
    {0x71, "DW_OP_breg1"},
    {0x72, "DW_OP_breg2"},
    {0x73, "DW_OP_breg3"},
    {0x74, "DW_OP_breg4"},
    {0x75, "DW_OP_breg5"},
    {0x76, "DW_OP_breg6"},
    {0x77, "DW_OP_breg7"},
    {0x78, "DW_OP_breg8"},
    {0x79, "DW_OP_breg9"},
    {0x7A, "DW_OP_breg10"},
    {0x7B, "DW_OP_breg11"},
    {0x7C, "DW_OP_breg12"},
    {0x7D, "DW_OP_breg13"},
    {0x7E, "DW_OP_breg14"},
    {0x7F, "DW_OP_breg15"},
    {0x80, "DW_OP_breg16"},
    {0x81, "DW_OP_breg17"},
    {0x82, "DW_OP_breg18"},
    {0x83, "DW_OP_breg19"},
    {0x84, "DW_OP_breg20"},
    {0x85, "DW_OP_breg21"},
    {0x86, "DW_OP_breg22"},
    {0x87, "DW_OP_breg23"},
    {0x88, "DW_OP_breg24"},
    {0x89, "DW_OP_breg25"},
    {0x8A, "DW_OP_breg26"},
    {0x8B, "DW_OP_breg27"},
    {0x8C, "DW_OP_breg28"},
    {0x8D, "DW_OP_breg29"},
    {0x8E, "DW_OP_breg30"},
    {0x8F, "DW_OP_breg31"},
    {0x90, "DW_OP_regx"},
    {0x91, "DW_OP_fbreg"},
    {0x92, "DW_OP_bregx"},
    {0x93, "DW_OP_piece"},
    {0x94, "DW_OP_deref_size"},
    {0x95, "DW_OP_xderef_size"},
    {0x96, "DW_OP_nop"},
    {0x97, "DW_OP_push_object_address"},
    {0x98, "DW_OP_call2"},
    {0x99, "DW_OP_call4"},
    {0x9A, "DW_OP_call_ref"},
    {0x9B, "DW_OP_from_tls_address"},
    {0x9C, "DW_OP_call_frame_cfa"},
    {0x9D, "DW_OP_bit_piece"},
    {0x9E, "DW_OP_implicit_value"},
    {0x9F, "DW_OP_stack_value"},
};
const Named kOrd[] = {
    {0x0, "DW_ORD_row_major"},
    {0x1, "DW_ORD_col_major"},
};
const Named kTag[] = {
    {0x1, "DW_TAG_array_type"},
    {0x2, "DW_TAG_class_type"},
    {0x3, "DW_TAG_entry_point"},
    {0x4, "DW_TAG_enumeration_type"},
    {0x5, "DW_TAG_formal_parameter"},
    {0x8, "DW_TAG_imported_declaration"},
    {0xA, "DW_TAG_label"},
    {0xB, "DW_TAG_lexical_block"},
    {0xD, "DW_TAG_member"},
    {0xF, "DW_TAG_pointer_type"},
    {0x10, "DW_TAG_reference_type"},
    {0x11, "DW_TAG_compile_unit"},
    {0x12, "DW_TAG_string_type"},
    {0x13, "DW_TAG_structure_type"},
    {0x15, "DW_TAG_subroutine_type"},
    {0x16, "DW_TAG_typedef"},
    {0x17, "DW_TAG_union_type"},
    {0x18, "DW_TAG_unspecified_parameters"},
    {0x19, "DW_TAG_variant"},
    {0x1A, "DW_TAG_common_block"},
    {0x1B, "DW_TAG_common_inclusion"},
    {0x1C, "DW_TAG_inheritance"},
    {0x1D, "DW_TAG_inlined_subroutine"},
    {0x1E, "DW_TAG_module"},
    {0x1F, "DW_TAG_ptr_to_member_type"},
    {0x20, "DW_TAG_set_type"},
    {0x21, "DW_TAG_subrange_type"},
    {0x22, "DW_TAG_with_stmt"},
    {0x23, "DW_TAG_access_declaration"},
    {0x24, "DW_TAG_base_type"},
    {0x25, "DW_TAG_catch_block"},
    {0x26, "DW_TAG_const_type"},
    {0x27, "DW_TAG_constant"},
    {0x28, "DW_TAG_enumerator"},
    {0x29, "DW_TAG_file_type"},
    {0x2A, "DW_TAG_friend"},
    {0x2B, "DW_TAG_namelist"},
    {0x2C, "DW_TAG_namelist_item"},
    {0x2D, "DW_TAG_packed_type"},
    {0x2E, "DW_TAG_subprogram"},
    {0x2F, "DW_TAG_template_type_param"},
    {0x30, "DW_TAG_template_value_param"},
    {0x31, "DW_TAG_thrown_type"},
    {0x32, "DW_TAG_try_block"},
    {0x33, "DW_TAG_variant_part"},
    {0x34, "DW_TAG_variable"},
    {0x35, "DW_TAG_volatile_type"},
    {0x36, "DW_TAG_dwarf_procedure"},
    {0x37, "DW_TAG_restrict_type"},
    {0x38, "DW_TAG_interface_type"},
    {0x39, "DW_TAG_namespace"},
    {0x3A, "DW_TAG_imported_module"},
    {0x3B, "DW_TAG_unspecified_type"},
    {0x3C, "DW_TAG_partial_unit"},
    {0x3D, "DW_TAG_imported_unit"},
    {0x3E, "DW_TAG_mutable_type"},
    {0x3F, "DW_TAG_condition"},
    {0x40, "DW_TAG_shared_type"},
    {0x41, "DW_TAG_type_unit"},
    {0x42, "DW_TAG_rvalue_reference_type"},
    {0x43, "DW_TAG_template_alias"},
};
// This family has the longest prefix, and the buffer size depends on it: the unknown text takes up
// to 30 characters plus the terminator, out of 40 bytes. A family with a much longer text would be
// cut off by snprintf unless the buffer grows with it.
const Named kVirtuality[] = {
    {0x0, "DW_VIRTUALITY_none"},
    {0x1, "DW_VIRTUALITY_virtual"},
    {0x2, "DW_VIRTUALITY_pure_virtual"},
};
const Named kVis[] = {
    {0x1, "DW_VIS_local"},
    {0x2, "DW_VIS_exported"},
    {0x3, "DW_VIS_qualified"},
};

}  // namespace

// The zero bounds are fillers that lookup does not read while hasUser is false. The other families
// without a vendor range pass the same three arguments.
const char* DW_ACCESS_Name(uint32_t value) {
    return lookup(kAccess, value, "ACCESS", 0x0, 0x0, false);
}

// Both ends of the vendor range count: 0x80 prints as "DW_ATE_lo_user + 0x0000" and 0xFF as
// "DW_ATE_lo_user + 0x007F", while 0x7F and 0x100 print as unknown.
const char* DW_ATE_Name(uint32_t value) {
    return lookup(kAte, value, "ATE", 0x80, 0xFF, true);
}

const char* DW_AT_Name(uint32_t value) {
    return lookup(kAt, value, "AT", 0x2000, 0x3FFF, true);
}

// The vendor range starts at 0x40, so 0x41 prints as "DW_CC_lo_user + 0x0001". Values from 0x4 to
// 0x3F belong to neither the table nor the range.
const char* DW_CC_Name(uint32_t value) {
    return lookup(kCc, value, "CC", 0x40, 0xFF, true);
}

// The vendor range ends at 0x3F because 0x40 is already an opcode with its own row. 0x17 to 0x1B
// lie between the rows and the range and print as unknown.
const char* DW_CFA_Name(uint32_t value) {
    return lookup(kCfa, value, "CFA", 0x1C, 0x3F, true);
}

const char* DW_CFA_RR_Name(uint32_t value) {
    return lookup(kCfaRr, value, "CFA_RR", 0x0, 0x0, false);
}

const char* DW_DSC_Name(uint32_t value) {
    return lookup(kDsc, value, "DSC", 0x0, 0x0, false);
}

const char* DW_DS_Name(uint32_t value) {
    return lookup(kDs, value, "DS", 0x0, 0x0, false);
}

const char* DW_FORM_Name(uint32_t value) {
    return lookup(kForm, value, "FORM", 0x0, 0x0, false);
}

const char* DW_ID_Name(uint32_t value) {
    return lookup(kId, value, "ID", 0x0, 0x0, false);
}

const char* DW_INL_Name(uint32_t value) {
    return lookup(kInl, value, "INL", 0x0, 0x0, false);
}

const char* DW_LANG_Name(uint32_t value) {
    return lookup(kLang, value, "LANG", 0x8000, 0xFFFF, true);
}

const char* DW_LNE_Name(uint32_t value) {
    return lookup(kLne, value, "LNE", 0x80, 0xFF, true);
}

const char* DW_LNS_Name(uint32_t value) {
    return lookup(kLns, value, "LNS", 0x0, 0x0, false);
}

const char* DW_MACINFO_Name(uint32_t value) {
    return lookup(kMacinfo, value, "MACINFO", 0x0, 0x0, false);
}

const char* DW_OP_Name(uint32_t value) {
    return lookup(kOp, value, "OP", 0xE0, 0xFF, true);
}

const char* DW_ORD_Name(uint32_t value) {
    return lookup(kOrd, value, "ORD", 0x0, 0x0, false);
}

const char* DW_TAG_Name(uint32_t value) {
    return lookup(kTag, value, "TAG", 0x4080, 0xFFFF, true);
}

const char* DW_VIRTUALITY_Name(uint32_t value) {
    return lookup(kVirtuality, value, "VIRTUALITY", 0x0, 0x0, false);
}

const char* DW_VIS_Name(uint32_t value) {
    return lookup(kVis, value, "VIS", 0x0, 0x0, false);
}

// The cases return literals, which stay valid; the default can return the thread's buffer. A
// caller can't tell the two apart, so it has to treat the result as short-lived. This holds for
// the other description functions too.
const char* DW_ACCESS_Description(uint32_t value) {
    switch (value) {
    case 0x1: return "public";
    case 0x2: return "protected";
    case 0x3: return "private";
    default: return DW_ACCESS_Name(value);
    }
}

const char* DW_ATE_Description(uint32_t value) {
    switch (value) {
    case 0x1: return "address";
    case 0x2: return "boolean";
    case 0x3: return "complex float";
    case 0x4: return "float";
    case 0x5: return "signed";
    case 0x6: return "signed char";
    case 0x7: return "unsigned";
    case 0x8: return "unsigned char";
    case 0x9: return "imaginary float";
    case 0xA: return "packed decimal";
    case 0xB: return "numeric string";
    case 0xC: return "edited";
    case 0xD: return "singed fixed";
    case 0xE: return "unsigned fixed";
    case 0xF: return "decimal float";
    // 0x10 has no case above, so it comes back as "DW_ATE_UTF", the constant's name and not a
    // phrase.
    default: return DW_ATE_Name(value);
    }
}

const char* DW_INL_Description(uint32_t value) {
    switch (value) {
    case 0x0: return "not inlined";
    case 0x1: return "inlined";
    case 0x2: return "declared as inline but ignored";
    case 0x3: return "declared as inline and inlined";
    default: return DW_INL_Name(value);
    }
}

const char* DW_LANG_Description(uint32_t value) {
    switch (value) {
    case 0x1: return "ANSI C";
    case 0x2: return "C";
    case 0x3: return "Ada83";
    case 0x4: return "C++";
    case 0x5: return "Cobol74";
    case 0x6: return "Cobol85";
    case 0x7: return "Fortran77";
    case 0x8: return "Fortran90";
    case 0x9: return "Pascal83";
    case 0xA: return "Modula2";
    case 0xB: return "Java";
    case 0xC: return "C99";
    case 0xD: return "Ada95";
    case 0xE: return "Fortran95";
    case 0xF: return "PLI";
    case 0x10: return "ObjC";
    case 0x11: return "ObjC++";
    case 0x12: return "Upc";
    case 0x13: return "D";
    case 0x14: return "Python";
    // This vendor code has no row in kLang, so without the case the fallback would give only
    // "DW_LANG_lo_user + 0x0001".
    case 0x8001: return "MIPS assembler";
    default: return DW_LANG_Name(value);
    }
}

const char* DW_VIRTUALITY_Description(uint32_t value) {
    switch (value) {
    case 0x0: return "none";
    case 0x1: return "virtual";
    case 0x2: return "pure_virtual";
    default: return DW_VIRTUALITY_Name(value);
    }
}

// The wording depends on how many distinct versions the map holds, not on their counts: {5: 12}
// gives "version 5", and {4: 10, 5: 2} gives "versions 4 and 5" with total 12. An empty map gives
// "versions " with nothing after it and total 0, so a caller that may have no versions has to
// handle that case itself.
std::string DescribeDWARFVersions(const std::map<uint32_t, uint32_t>& counts, uint32_t& total) {
    std::string text = counts.size() == 1 ? "version " : "versions ";
    // total is only an output: whatever the caller had in it is dropped. The sum is a uint32_t and
    // wraps past 0xFFFFFFFF.
    total = 0;
    size_t index = 0;
    // std::map iterates in ascending key order, which is what puts the versions in order; an
    // unordered container would need a sort here.
    for (const auto& [version, count] : counts) {
        if (index > 0) {
            // The separator is written before an entry, so index + 1 == counts.size() marks the
            // last one. Versions 2, 3 and 4 give "versions 2, 3 and 4".
            text += index + 1 == counts.size() ? " and " : ", ";
        }
        text += std::to_string(version);
        total += count;
        ++index;
    }
    return text;
}

}  // namespace DebugInfoDB

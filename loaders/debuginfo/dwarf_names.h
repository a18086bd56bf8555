#pragma once
// Names of DWARF constants for dumps and messages, and plain descriptions for five families.
// Values without a name are formatted into one buffer per thread, valid until the next such call.

#include <cstdint>
#include <map>
#include <string>

namespace DebugInfoDB {

const char* DW_ACCESS_Name(uint32_t value);
const char* DW_ATE_Name(uint32_t value);
const char* DW_AT_Name(uint32_t value);
const char* DW_CC_Name(uint32_t value);
const char* DW_CFA_Name(uint32_t value);
const char* DW_CFA_RR_Name(uint32_t value);
const char* DW_DSC_Name(uint32_t value);
const char* DW_DS_Name(uint32_t value);
const char* DW_FORM_Name(uint32_t value);
const char* DW_ID_Name(uint32_t value);
const char* DW_INL_Name(uint32_t value);
const char* DW_LANG_Name(uint32_t value);
const char* DW_LNE_Name(uint32_t value);
const char* DW_LNS_Name(uint32_t value);
const char* DW_MACINFO_Name(uint32_t value);
const char* DW_OP_Name(uint32_t value);
const char* DW_ORD_Name(uint32_t value);
const char* DW_TAG_Name(uint32_t value);
const char* DW_VIRTUALITY_Name(uint32_t value);
const char* DW_VIS_Name(uint32_t value);

const char* DW_ACCESS_Description(uint32_t value);
const char* DW_ATE_Description(uint32_t value);
const char* DW_INL_Description(uint32_t value);
const char* DW_LANG_Description(uint32_t value);
const char* DW_VIRTUALITY_Description(uint32_t value);

// "version 5" or "versions 4 and 5": the DWARF versions counted, in ascending order; total is
// the sum of their counts.
std::string DescribeDWARFVersions(const std::map<uint32_t, uint32_t>& counts, uint32_t& total);

}  // namespace DebugInfoDB

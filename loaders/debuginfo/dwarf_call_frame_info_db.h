#pragma once
// Call-frame information of an image (.debug_frame, 32-bit DWARF format): CIEs, FDEs and the
// register rules that hold at any code address, for unwinding.

#include <cstdint>
#include <string>
#include <vector>

namespace DebugInfoDB {

class DWARFCallFrameInfoDB {
public:
    struct CIE {
        std::string augmentation;
        int32_t codeAlignmentFactor = 0;
        int32_t dataAlignmentFactor = 0;
        std::vector<unsigned char> initialInstructions;
        uint8_t version = 0;
        uint8_t returnAddressRegister = 0;
    };
    struct FDE {
        uint64_t initialLocation = 0;
        uint64_t lastAddress = 0;  // inclusive
        uint32_t cieIndex = 0;
        std::vector<unsigned char> instructions;
    };
    enum RuleKind : int32_t {
        DW_CFA_RR_undefined = 0,
        DW_CFA_RR_same_value = 1,
        DW_CFA_RR_offset = 2,  // operand already multiplied by the data alignment factor
        DW_CFA_RR_register = 3,
        DW_CFA_RR_unspecified = 4,
    };
    struct RegisterRule {
        int32_t kind = DW_CFA_RR_unspecified;
        int32_t operand = 0;
        bool operator==(const RegisterRule& o) const { return kind == o.kind && operand == o.operand; }
    };
    using RuleTable = std::vector<RegisterRule>;

    // Instructions naming a register at or above this are ignored: a corrupt number must not
    // grow the rule table to gigabytes.
    static constexpr uint32_t kMaxRegister = 1024;

    void LoadDWARF(const unsigned char* section, uint32_t size, bool bigEndian, int32_t addressSize);
    void ExecuteCallFrameInstructions(const std::vector<unsigned char>& instructions,
                                      uint64_t startLocation, uint64_t targetAddress,
                                      int32_t codeAlignmentFactor, int32_t dataAlignmentFactor,
                                      const RuleTable& initialRules, bool dump,
                                      int32_t& cfaRegister, int32_t& cfaOffset,
                                      RuleTable& rules) const;
    bool GetRegisterRules(uint64_t address, int32_t& cfaRegister, int32_t& cfaOffset,
                          int32_t& returnAddressColumn, RuleTable& rules) const;
    // The debugger's name for the row lookup.
    bool GetFrameRules(uint64_t pc, int32_t& cfaRegister, int32_t& cfaOffset,
                       int32_t& returnAddressRegister, RuleTable& rules) const {
        return GetRegisterRules(pc, cfaRegister, cfaOffset, returnAddressRegister, rules);
    }
    void Dump() const;
    void Clear();

    const std::vector<CIE>& GetCIEs() const { return cies; }
    const std::vector<FDE>& GetFDEs() const { return fdes; }

    std::vector<CIE> cies;
    std::vector<FDE> fdes;
    bool bigEndian = false;
    int32_t addressSize = 4;
    // DW_CFA_def_cfa and DW_CFA_def_cfa_offset give -(operand x data alignment factor).
    bool factoredDefCfaOffset = false;
    // DW_CFA_restore_state also brings back the CFA register and offset.
    bool restoreCfaOnRestoreState = false;
    // The offsets of DW_CFA_def_cfa_sf and DW_CFA_def_cfa_offset_sf are made non-negative.
    bool absoluteSfCfaOffset = false;
    // The standard gives DW_CFA_def_cfa_sf and DW_CFA_def_cfa_offset_sf the offset
    // operand x data alignment factor; producers that negate it are read with this set.
    bool negatedSfCfaOffset = false;

    // The names the call stack sets these by, from the image's producer.
    bool& negateCfaOffset() { return factoredDefCfaOffset; }
    bool& restoreCfaWithState() { return restoreCfaOnRestoreState; }
    bool& absoluteSignedCfaOffset() { return absoluteSfCfaOffset; }
};

}  // namespace DebugInfoDB

// Arbitrary .debug_frame bytes: loading, the rule rows at the start, middle and end of every
// frame description, and the dump must stay inside their buffers.

#include "loaders/debuginfo/dwarf_call_frame_info_db.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using DebugInfoDB::DWARFCallFrameInfoDB;
    if (size < 1) {
        return 0;
    }
    DWARFCallFrameInfoDB db;
    db.factoredDefCfaOffset = data[0] & 1;
    db.restoreCfaOnRestoreState = data[0] & 2;
    db.negatedSfCfaOffset = data[0] & 4;
    db.absoluteSfCfaOffset = data[0] & 8;
    db.LoadDWARF(data + 1, static_cast<uint32_t>(size - 1), data[0] & 16, (data[0] & 32) ? 8 : 4);
    int32_t cfaRegister, cfaOffset, ra;
    DWARFCallFrameInfoDB::RuleTable rules;
    size_t visited = 0;
    for (const auto& fde : db.GetFDEs()) {
        if (++visited > 64) {
            break;
        }
        db.GetRegisterRules(fde.initialLocation, cfaRegister, cfaOffset, ra, rules);
        db.GetRegisterRules(fde.initialLocation + (fde.lastAddress - fde.initialLocation) / 2,
                            cfaRegister, cfaOffset, ra, rules);
        db.GetRegisterRules(fde.lastAddress, cfaRegister, cfaOffset, ra, rules);
    }
    if ((data[0] & 0xC0) == 0xC0) {
        db.Dump();
        fflush(stdout);
    }
    return 0;
}

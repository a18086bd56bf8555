// Line programs chosen through the statement-list offsets of the .debug_info units.

#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/line_info_db.h"

namespace DebugInfoDB {

void LineInfoDB::LoadDWARF(const unsigned char* line, uint32_t lineSize,
                           const unsigned char* info, uint32_t infoSize,
                           const unsigned char* abbrev, uint32_t abbrevSize,
                           const unsigned char* loc, uint32_t locSize, const unsigned char* str,
                           uint32_t strSize, const unsigned char* ranges, uint32_t rangesSize,
                           bool bigEndian, int32_t addressSize) {
    Clear();
    if (!line) {
        return;
    }
    // Only the units' own entries are read, for their statement lists: location and range
    // lists are not needed, so those sections are not copied.
    DWARFInfoDB units;
    units.reportSkippedUnits = false;
    units.LoadDWARF(info, infoSize, abbrev, abbrevSize, nullptr, 0, str, strSize, nullptr, 0,
                    bigEndian, static_cast<uint32_t>(addressSize));
    size_t counted = 0;
    for (const NodePtr& unit : units.root.children) {
        if (!dynamic_cast<const TreeNode_DW_TAG_compile_unit*>(unit.get())) {
            continue;
        }
        int64_t offset = unit->GetStmtList();
        if (offset >= 0 && offset < int64_t(lineSize)) {
            LoadLineProgram(line + offset, static_cast<uint32_t>(lineSize - offset), bigEndian,
                            addressSize);
            ++counted;
        }
    }
    if (counted == 0) {
        LoadDWARF(line, lineSize, bigEndian, addressSize);
        return;
    }
    ReportSkippedVersions();
}

}  // namespace DebugInfoDB

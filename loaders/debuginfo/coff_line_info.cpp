// COFF ".line" tables in ELF files: 6-byte entries of address and line, where a line of 0 switches
// to the source file whose FILE symbol index the entry names.

#include "loaders/debuginfo/dwarf_readers.h"
#include "loaders/debuginfo/line_info_db.h"

#include <cstdio>

namespace DebugInfoDB {

void LineInfoDB::LoadCOFF(const unsigned char* data, uint32_t size, bool bigEndian) {
    const uint32_t unknownFile = 0xFFFFFFFF;
    uint32_t currentFile = 0;
    uint32_t lastValue = 0;
    uint16_t lastLine = 0;
    const uint32_t entries = data ? size / 6 : 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const unsigned char* cursor = data + size_t(i) * 6;
        lastValue = ReadU32(cursor, bigEndian);
        lastLine = ReadU16(cursor, bigEndian);
        if (lastLine == 0) {
            currentFile = unknownFile;
            for (size_t f = 0; f < sourceFiles.size(); ++f) {
                if (sourceFiles[f].fileNumber == lastValue) {
                    currentFile = static_cast<uint32_t>(f);
                    break;
                }
            }
            if (currentFile == unknownFile) {
                printf("LineInfoDB::LoadCOFF() error: at offset 0x%016llx cannot determine source "
                       "file index for COFF file index %d\n",
                       static_cast<unsigned long long>(i) * 6, static_cast<int>(lastValue));
            }
            continue;
        }
        if (currentFile < sourceFiles.size()) {
            LineInfo row;
            row.address = lastValue;
            row.line = lastLine;
            row.file = static_cast<uint16_t>(currentFile);
            row.is_stmt = 1;
            AddLineInfo(row);
        } else if (currentFile != unknownFile) {
            printf("LineInfoDB::LoadCOFF(): error: srcfileIdx (%d) out of range (max %d)\n",
                   static_cast<int>(currentFile), static_cast<int>(sourceFiles.size()));
        }
    }
    LineInfo closing;
    closing.address = static_cast<uint32_t>(lastValue + 4);
    closing.line = lastLine;
    closing.file = static_cast<uint16_t>(currentFile);
    closing.is_stmt = 1;
    closing.end_sequence = 1;
    AddLineInfo(closing);
}

}  // namespace DebugInfoDB

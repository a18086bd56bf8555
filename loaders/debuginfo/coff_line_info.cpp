// COFF line tables in ELF files. ".line": 6-byte entries of address and line, where a line of 0
// switches to the source file whose FILE symbol index the entry names. "dbg_line": 8-byte
// big-endian entries whose lines count from the base line of the last function entry.

#include "loaders/debuginfo/coff_debug_symbols_db.h"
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

void LineInfoDB::LoadCOFFDebugLines(const unsigned char* data, uint32_t size,
                                    const unsigned char* symbolData, uint32_t symbolSize,
                                    bool /*bigEndian*/, const std::string& /*sourceFileName*/,
                                    const std::vector<COFFSourceFileRecord>& fileList) {
    if (fileList.empty()) {
        if (size) {
            printf("LineInfoDB::LoadCOFFDebugLines() error: no source files known, %u bytes of "
                   "line information ignored\n", size);
        }
        return;
    }
    size_t record = 0;
    uint16_t currentFile = static_cast<uint16_t>(FindOrAddSourceFile(fileList[0].name));
    uint32_t baseLine = 0;
    uint32_t previousFunctionOffset = 0;
    uint64_t offset = 0;
    for (; data && size - offset >= 8; offset += 8) {
        const unsigned char* cursor = data + offset;
        const uint32_t value = ReadU32(cursor, true);
        cursor += 2;
        const uint16_t line = ReadU16(cursor, true);
        if (line != 0) {
            LineInfo row;
            row.address = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
            row.line = baseLine + line - 1;
            row.file = currentFile;
            row.is_stmt = 1;
            AddLineInfo(row);
            continue;
        }
        // Function offsets restart at each file: a smaller one means the next file has begun.
        if (value < previousFunctionOffset && record + 1 < fileList.size()) {
            ++record;
            currentFile = static_cast<uint16_t>(FindOrAddSourceFile(fileList[record].name));
        }
        previousFunctionOffset = value;
        const uint64_t at = uint64_t(fileList[record].position) + value + 47;
        if (symbolData && at < symbolSize) {
            baseLine = symbolData[at];
        } else {
            printf("LineInfoDB::LoadCOFFDebugLines() error: at offset 0x%016llx the base line of "
                   "the function lies outside the symbol table, counting from 0\n",
                   static_cast<unsigned long long>(offset));
            baseLine = 0;
        }
    }
    if (data && offset < size) {
        printf("LineInfoDB::LoadCOFFDebugLines() error: last entry cut short at offset "
               "0x%016llx, ignored\n", static_cast<unsigned long long>(offset));
    }
}

}  // namespace DebugInfoDB

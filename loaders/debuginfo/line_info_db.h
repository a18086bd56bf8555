#pragma once
// The line-number rows of one image: code address to source file, line and column, read from
// DWARF .debug_line programs (versions 2 and 3), sorted and compacted lazily.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace DebugInfoDB {

struct LineInfo {
    uint64_t address = 0;
    uint32_t line = 0;
    uint16_t file = 0;
    uint16_t column = 0;
    unsigned is_stmt : 1;
    unsigned basic_block : 1;
    unsigned end_sequence : 1;

    LineInfo() : is_stmt(0), basic_block(0), end_sequence(0) {}
    bool SameLineAs(const LineInfo& o) const {
        return file == o.file && line == o.line && column == o.column && is_stmt == o.is_stmt &&
               basic_block == o.basic_block && end_sequence == o.end_sequence;
    }
    bool operator==(const LineInfo& o) const { return address == o.address && SameLineAs(o); }
};

struct LineInfoSourceFile {
    std::string name;
    // Per-line lists of rows, built on demand by the line queries; index = line number.
    std::unique_ptr<std::vector<std::vector<const LineInfo*>>> lineTable;
    uint64_t fileNumber = ~uint64_t(0);
};

struct LineProgramFileEntry {
    std::string name;
    uint64_t directoryIndex = 0;
    uint64_t modificationTime = 0;
    uint64_t length = 0;
};

// Joins the entry's directory, turns backslashes into slashes and folds ".", ".." and empty
// components.
std::string GetFullPath(const LineProgramFileEntry& entry,
                        const std::vector<std::string>& directories);

class LineInfoDB {
public:
    LineInfoDB() = default;
    LineInfoDB(const LineInfoDB& other);
    LineInfoDB& operator=(const LineInfoDB& other);

    void Clear();
    // Reads every line-number program of the section, unit after unit.
    void LoadDWARF(const unsigned char* line, uint32_t lineSize, bool bigEndian,
                   int32_t addressSize);
    // Appends the rows of the unit at data; returns the bytes the unit spans (0 when the unit
    // header is unusable and nothing after it can be located).
    uint64_t LoadLineProgram(const unsigned char* data, uint32_t size, bool bigEndian,
                             int32_t addressSize);
    uint32_t FindOrAddSourceFile(const std::string& name);
    void SetSourceFileNumber(const std::string& name, uint64_t number);
    void AddLineInfo(const LineInfo& row);
    void SortLineInfos();
    void ClearLineTables();
    void AppendFrom(const LineInfoDB& other);
    void AddAddressOffset(uint64_t delta);
    void ApplyAddressShift();
    void Dump(std::ostream& out);
    static void PrintLineInfo(std::ostream& out, const LineInfo& row);

    size_t GetLineInfoCount() const { return lineInfos.size(); }
    const LineInfo& GetLineInfo(size_t index) const { return lineInfos[index]; }
    const std::string& GetSourceFileName(size_t index) const {
        return index < sourceFiles.size() ? sourceFiles[index].name : invalidSourceFileName;
    }
    size_t GetSourceFileCount() const { return sourceFiles.size(); }
    uint64_t GetSourceFileNumber(size_t index) const { return sourceFiles[index].fileNumber; }

    std::vector<LineInfoSourceFile> sourceFiles;
    std::vector<LineInfo> lineInfos;
    bool dirty = false;
    std::string invalidSourceFileName;
    uint32_t extendedAddressShift = 0;
};

}  // namespace DebugInfoDB

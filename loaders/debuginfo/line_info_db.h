#pragma once
// The line-number rows of one image: code address to source file, line and column, read from
// DWARF .debug_line programs (versions 2 and 3), sorted and compacted lazily.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace DebugInfoDB {

struct COFFSourceFileRecord;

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

// The half-open range [start, start + size). The whole address space is the two spans
// {0, all ones} and {all ones, 1}.
struct AddressSpan {
    uint64_t start = 0;
    uint64_t size = 0;
    bool operator==(const AddressSpan& o) const { return start == o.start && size == o.size; }
};

void SortAddressSpans(std::vector<AddressSpan>& spans);
// Replaces sorted spans by the addresses they leave out.
void InvertAddressSpans(std::vector<AddressSpan>& spans);

using LineTable = std::vector<std::vector<const LineInfo*>>;

struct LineInfoSourceFile {
    std::string name;
    // Per-line lists of rows, built on demand by the line queries; index = line number.
    std::unique_ptr<LineTable> lineTable;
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
    // Reads the line programs that the units of .debug_info name through DW_AT_stmt_list; with
    // no such unit, every program of the section in turn.
    void LoadDWARF(const unsigned char* line, uint32_t lineSize, const unsigned char* info,
                   uint32_t infoSize, const unsigned char* abbrev, uint32_t abbrevSize,
                   const unsigned char* loc, uint32_t locSize, const unsigned char* str,
                   uint32_t strSize, const unsigned char* ranges, uint32_t rangesSize,
                   bool bigEndian, int32_t addressSize);
    // Appends the rows of the unit at data; returns the bytes the unit spans (0 when the unit
    // header is unusable and nothing after it can be located).
    uint64_t LoadLineProgram(const unsigned char* data, uint32_t size, bool bigEndian,
                             int32_t addressSize);
    // Appends the rows of a COFF ".line" table; files are the FILE symbol indexes registered
    // with SetSourceFileNumber.
    void LoadCOFF(const unsigned char* data, uint32_t size, bool bigEndian);
    // Appends the rows of a "dbg_line" table (8-byte big-endian entries) that belongs to the
    // COFF debug symbols symbolData; fileList holds their source files in table order.
    void LoadCOFFDebugLines(const unsigned char* data, uint32_t size,
                            const unsigned char* symbolData, uint32_t symbolSize, bool bigEndian,
                            const std::string& sourceFileName,
                            const std::vector<COFFSourceFileRecord>& fileList);
    uint32_t FindOrAddSourceFile(const std::string& name);
    void SetSourceFileNumber(const std::string& name, uint64_t number);
    void AddLineInfo(const LineInfo& row);
    void SortLineInfos();
    void ClearLineTables();
    void AppendFrom(const LineInfoDB& other);
    void AddAddressOffset(uint64_t delta);
    void ApplyAddressShift();
    // Drops every sequence whose first row is at the address, in the rows as loaded (before a
    // query sorts them); returns the number of sequences dropped. A linker leaves the sequences
    // of code it discarded at address 0.
    size_t RemoveSequencesStartingAt(uint64_t address);
    void Dump(std::ostream& out);
    static void PrintLineInfo(std::ostream& out, const LineInfo& row);
    void ReportSkippedVersions() const;

    // Queries; each sorts the rows first.
    uint64_t GetLineInfoCount();
    const LineInfo* GetLineInfo(uint32_t index);
    const std::string& GetSourceFileName(size_t index) const {
        return index < sourceFiles.size() ? sourceFiles[index].name : invalidSourceFileName;
    }
    uint32_t FindSourceFile(const std::string& name, bool matchTail) const;
    const LineTable* GetLineTable(uint16_t file);
    uint32_t GetLastLine(uint16_t file);
    bool HasLine(uint16_t file, uint32_t line);
    // The row that describes the code at the address: of the rows at the highest address not
    // above it, the last one (the innermost inlined line, as addr2line answers); none past the
    // end of a sequence.
    const LineInfo* GetLineInfoForAddress(uint64_t address);
    // As GetLineInfoForAddress, but when that row is no statement and a statement row at the
    // same address comes before it, that row: the line a debugger names for a stop there (an
    // optimised line often leaves a non-statement row of the next line at its own address).
    const LineInfo* GetStatementLineInfoForAddress(uint64_t address);
    std::vector<const LineInfo*> GetLineInfosOfLine(uint16_t file, uint32_t line);
    // The rows of the line that begin a statement (is_stmt), in address order; none ends a
    // sequence.
    std::vector<const LineInfo*> GetStatementRowsOfLine(uint16_t file, uint32_t line);
    // The first line from the given one on that has statement rows, where a debugger places a
    // breakpoint asked for on the given line; 0 when there is none.
    uint32_t FindStatementLine(uint16_t file, uint32_t line);
    std::vector<const LineInfo*> GetLineInfoRunsForLine(uint16_t file, uint32_t line);
    std::vector<AddressSpan> GetRangesOfLineAt(uint64_t address);
    // From the address of the row that describes the code at the address to the next row at a
    // higher address: where a source step looks again. Size 0 where no row describes it.
    AddressSpan GetRowSpanAt(uint64_t address);
    std::vector<AddressSpan> GetRangesNotCoveredByLineInfo();

    // Rows with a line above this stay out of the per-line tables, which are indexed by line.
    static constexpr uint32_t kMaxTableLine = 10000000;
    size_t GetSourceFileCount() const { return sourceFiles.size(); }
    uint64_t GetSourceFileNumber(size_t index) const { return sourceFiles[index].fileNumber; }

    std::vector<LineInfoSourceFile> sourceFiles;
    // Line programs skipped for their DWARF version since the last Clear, by version; LoadDWARF
    // reports them once on standard error.
    std::map<uint32_t, uint32_t> skippedVersions;
    std::vector<LineInfo> lineInfos;
    bool dirty = false;
    std::string invalidSourceFileName;
    uint32_t extendedAddressShift = 0;
};

}  // namespace DebugInfoDB

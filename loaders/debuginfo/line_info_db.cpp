/*
 * Runs DWARF line-number programs and collects the rows they emit, together with a list of source
 * files shared by all units. LoadDWARF walks the section unit by unit; LoadLineProgram decodes one
 * header, registers its files by full path and then executes the opcodes, appending rows in
 * program order. Rows stay in that order, marked dirty, until SortLineInfos orders them by address
 * and drops redundant ones. The per-line tables hold pointers into the row vector, so they must be
 * cleared before rows are moved.
 */
#include "loaders/debuginfo/line_info_db.h"

#include "loaders/debuginfo/dwarf_names.h"
#include "loaders/debuginfo/dwarf_readers.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace DebugInfoDB {

// For example, "..\inc\a.h" in directory "/src/lib" is joined to "/src/lib/../inc/a.h" and folded
// to "/src/inc/a.h".
std::string GetFullPath(const LineProgramFileEntry& entry,
                        const std::vector<std::string>& directories) {
    std::string path = entry.name;
    // A leading slash or backslash, or a colon as second character (a drive letter), makes the
    // name absolute, and the directory is then ignored.
    bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    absolute = absolute || (path.size() > 1 && path[1] == ':');
    // An index outside the table or an empty directory leaves the name relative.
    if (!absolute && entry.directoryIndex < directories.size() &&
        !directories[entry.directoryIndex].empty()) {
        path = directories[entry.directoryIndex] + "/" + path;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    bool leadingSlash = !path.empty() && path[0] == '/';
    // The slash is set aside so that the folding below deals with components only, and is put back
    // at the end.
    if (leadingSlash) {
        path.erase(0, 1);
    }
    std::string result;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos
                                                                         : slash - start);
        if (part.empty() || part == ".") {
            // skipped
        } else if (part == "..") {
            // A ".." with nothing left to remove is kept: "a/../../b" becomes "../b".
            if (result.empty()) {
                result = "..";
            } else if (result.size() >= 2 && result.compare(result.size() - 2, 2, "..") == 0) {
                result += "/..";
            } else {
                // Drops the last component together with the slash before it, or the whole result
                // if it has just one.
                size_t last = result.rfind('/');
                result.erase(last == std::string::npos ? 0 : last);
            }
        } else {
            if (!result.empty()) {
                result += "/";
            }
            result += part;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return leadingSlash ? "/" + result : result;
}

LineInfoDB::LineInfoDB(const LineInfoDB& other) { *this = other; }

// Files are copied field by field without their line tables: those point at the rows of the other
// object, and their unique_ptr cannot be copied. They are built anew on demand.
LineInfoDB& LineInfoDB::operator=(const LineInfoDB& other) {
    if (this == &other) {
        return *this;
    }
    ClearLineTables();
    sourceFiles.clear();
    for (const LineInfoSourceFile& f : other.sourceFiles) {
        LineInfoSourceFile copy;
        copy.name = f.name;
        copy.fileNumber = f.fileNumber;
        sourceFiles.push_back(std::move(copy));
    }
    lineInfos = other.lineInfos;
    dirty = other.dirty;
    extendedAddressShift = other.extendedAddressShift;
    return *this;
}

void LineInfoDB::Clear() {
    ClearLineTables();
    sourceFiles.clear();
    skippedVersions.clear();
    lineInfos.clear();
    dirty = false;
    extendedAddressShift = 0;
}

void LineInfoDB::ClearLineTables() {
    for (LineInfoSourceFile& f : sourceFiles) {
        f.lineTable.reset();
    }
}

// Returns a position in sourceFiles, the number that rows store; it stays valid until Clear
// because files are only appended. It is unrelated to the file numbers inside a line program.
uint32_t LineInfoDB::FindOrAddSourceFile(const std::string& name) {
    for (size_t i = 0; i < sourceFiles.size(); ++i) {
        if (sourceFiles[i].name == name) {
            return static_cast<uint32_t>(i);
        }
    }
    LineInfoSourceFile file;
    file.name = name;
    sourceFiles.push_back(std::move(file));
    return static_cast<uint32_t>(sourceFiles.size() - 1);
}

void LineInfoDB::SetSourceFileNumber(const std::string& name, uint64_t number) {
    sourceFiles[FindOrAddSourceFile(name)].fileNumber = number;
}

void LineInfoDB::AddLineInfo(const LineInfo& row) {
    lineInfos.push_back(row);
    dirty = true;
}

size_t LineInfoDB::RemoveSequencesStartingAt(uint64_t address) {
    if (!dirty) {
        return 0;  // sorted: the sequences are no longer in one piece each
    }
    std::vector<LineInfo> kept;
    kept.reserve(lineInfos.size());
    size_t removed = 0;
    size_t start = 0;
    for (size_t i = 0; i < lineInfos.size(); ++i) {
        if (!lineInfos[i].end_sequence && i + 1 < lineInfos.size()) {
            continue;
        }
        // Rows start..i form one sequence (the last one may lack its end row).
        if (lineInfos[start].address == address) {
            ++removed;
        } else {
            // Sequences that stay are copied whole, end row included, so the load order survives
            // and dirty can remain set.
            kept.insert(kept.end(), lineInfos.begin() + static_cast<std::ptrdiff_t>(start),
                        lineInfos.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
        start = i + 1;
    }
    if (removed) {
        lineInfos.swap(kept);
    }
    return removed;
}

// Replaces the previous contents. A unit that is skipped still reports its span, so the walk goes
// on behind it; only a span of 0 stops the loop, since the next unit cannot be located then.
void LineInfoDB::LoadDWARF(const unsigned char* line, uint32_t lineSize, bool bigEndian,
                           int32_t addressSize) {
    Clear();
    uint64_t offset = 0;
    while (line && offset + 16 <= lineSize) {
        uint64_t spanned = LoadLineProgram(line + offset, static_cast<uint32_t>(lineSize - offset),
                                           bigEndian, addressSize);
        if (spanned == 0) {
            break;
        }
        offset += spanned;
    }
    ReportSkippedVersions();
}

void LineInfoDB::ReportSkippedVersions() const {
    if (skippedVersions.empty()) {
        return;
    }
    uint32_t total = 0;
    std::string versions = DescribeDWARFVersions(skippedVersions, total);
    fprintf(stderr,
            "LineInfoDB::LoadDWARF: %u line table%s of DWARF %s skipped: only versions 2 and 3 "
            "are read; compile with -gdwarf-3 for line information\n",
            total, total == 1 ? "" : "s", versions.c_str());
}

namespace {

// The fields of a line program's header that its program runs by.
struct LineProgramFields {
    uint8_t minimumInstructionLength = 0;
    uint8_t defaultIsStmt = 0;
    int8_t lineBase = 0;
    uint8_t lineRange = 0;
    uint8_t opcodeBase = 0;
    std::vector<uint8_t> standardLengths;  // operand count of each standard opcode
};

// The fields after the header length, and the standard opcodes' lengths; false when they describe
// no usable unit. cursor moves past them; programStart is where the header says the program is.
bool ReadLineProgramFields(const unsigned char*& cursor, const unsigned char* programStart,
                           LineProgramFields& out) {
    // The five bytes read here are unchecked: the caller must have made sure that they lie inside
    // the unit.
    out.minimumInstructionLength = *cursor++;
    out.defaultIsStmt = *cursor++;
    out.lineBase = static_cast<int8_t>(*cursor++);
    out.lineRange = *cursor++;
    out.opcodeBase = *cursor++;
    // A line range of 0 would divide by zero in every special opcode: the unit is unusable.
    if (out.defaultIsStmt > 1 || out.minimumInstructionLength == 0 || out.lineRange == 0) {
        return false;
    }
    // The header must hold the opcode lengths; a header length pointing inside the fixed fields
    // would put the program start behind the cursor.
    if (out.opcodeBase == 0 || programStart < cursor ||
        uint64_t(programStart - cursor) < uint64_t(out.opcodeBase - 1)) {
        return false;
    }
    // Indexed by opcode number, so slot 0 stays unused: an opcode base of 10 brings nine lengths,
    // for opcodes 1 to 9.
    out.standardLengths.assign(out.opcodeBase, 0);
    for (unsigned i = 1; i < out.opcodeBase; ++i) {
        out.standardLengths[i] = *cursor++;
    }
    return true;
}

}  // namespace

// Up to the unit length a failure returns 0; after that the end of the unit is known, and every
// exit returns the full span so that the caller can continue with the next unit. Rows appended
// before an early exit are kept.
uint64_t LineInfoDB::LoadLineProgram(const unsigned char* data, uint32_t size, bool bigEndian,
                                     int32_t addressSize) {
    const unsigned char* dataEnd = data + size;
    if (size < 16) {
        return 0;
    }
    const unsigned char* cursor = data;
    uint64_t unitLength = ReadU32(cursor, bigEndian);
    bool dwarf64 = false;
    // This value announces the 64-bit format, in which the real length follows in 8 bytes. The
    // size check above covers the 12 bytes read in that case.
    if (unitLength == 0xFFFFFFFF) {
        dwarf64 = true;
        unitLength = ReadU64(cursor, bigEndian);
    }
    // Compared as a remaining length, because adding an unchecked length to the pointer could run
    // past the buffer.
    if (unitLength > uint64_t(dataEnd - cursor)) {
        return 0;
    }
    const unsigned char* unitEnd = cursor + unitLength;
    // The length field does not count itself: a 32-bit unit of length 0x40 spans 0x44 bytes.
    const uint64_t spanned = uint64_t(unitEnd - data);
    // Fixed header fields up to opcode_base: version 2, header length, four bytes and a byte.
    if (uint64_t(unitEnd - cursor) < (dwarf64 ? 8u : 4u) + 7u) {
        return spanned;
    }
    uint16_t version = ReadU16(cursor, bigEndian);
    if (version != 2 && version != 3) {
        ++skippedVersions[version];
        return spanned;
    }
    uint64_t headerLength = dwarf64 ? ReadU64(cursor, bigEndian) : ReadU32(cursor, bigEndian);
    if (headerLength > uint64_t(unitEnd - cursor)) {
        return spanned;
    }
    const unsigned char* programStart = cursor + headerLength;
    LineProgramFields fields;
    if (!ReadLineProgramFields(cursor, programStart, fields)) {
        return spanned;
    }
    const uint8_t minimumInstructionLength = fields.minimumInstructionLength;
    const uint8_t defaultIsStmt = fields.defaultIsStmt;
    const int8_t lineBase = fields.lineBase;
    const uint8_t lineRange = fields.lineRange;
    const uint8_t opcodeBase = fields.opcodeBase;
    const std::vector<uint8_t>& standardLengths = fields.standardLengths;
    // Directory 0 stands for the compilation directory, which a version 2 or 3 line program does
    // not spell out; the empty entry keeps the file's index usable as it is. The list ends at an
    // empty string, whose NUL is skipped after the loop.
    std::vector<std::string> directories{""};
    while (cursor < programStart && *cursor) {
        directories.push_back(ReadCString(cursor, programStart));
    }
    if (cursor < programStart) {
        ++cursor;
    }
    // File numbers in the program start at 1, so a placeholder takes slot 0. Its directory index
    // is beyond any table.
    std::vector<LineProgramFileEntry> files(1);
    files[0].name = "<invalid source file>";
    files[0].directoryIndex = ~uint64_t(0);
    std::vector<std::string> fullPaths{files[0].name};
    // Used for the header's table and for files defined by the program itself. files.size() is the
    // number of the new entry, so it must be read before the push; files and fullPaths grow in
    // step and share their index.
    auto readFileEntry = [&](const unsigned char*& p, const unsigned char* end) {
        LineProgramFileEntry entry;
        entry.name = ReadCString(p, end);
        entry.directoryIndex = ReadULEB128(p, end);
        entry.modificationTime = ReadULEB128(p, end);
        entry.length = ReadULEB128(p, end);
        std::string full = GetFullPath(entry, directories);
        SetSourceFileNumber(full, files.size());
        files.push_back(entry);
        fullPaths.push_back(full);
    };
    while (cursor < programStart && *cursor) {
        readFileEntry(cursor, programStart);
    }
    if (programStart == unitEnd || programStart == dataEnd) {
        return spanned;
    }

    // Registers of the line state machine, set to their start values for the first sequence.
    uint64_t address = 0;
    // Two's-complement accumulator: a corrupt program may wrap it, never overflow it.
    uint64_t lineNumber = 1;
    uint64_t column = 0;
    bool isStmt = defaultIsStmt;
    bool basicBlock = false;
    // A sequence starts with file 1 of the unit, translated to its position in sourceFiles.
    auto firstFile = [&]() -> uint32_t {
        return files.size() > 1 ? FindOrAddSourceFile(fullPaths[1]) : 0;
    };
    uint32_t file = firstFile();
    auto append = [&](bool endSequence) {
        LineInfo row;
        row.address = address;
        // The registers are wider than the row's fields, so only the low 32 bits of the line and
        // the low 16 bits of file and column are stored.
        row.line = static_cast<uint32_t>(lineNumber);
        row.file = static_cast<uint16_t>(file);
        row.column = static_cast<uint16_t>(column);
        row.is_stmt = isStmt;
        row.basic_block = basicBlock;
        row.end_sequence = endSequence;
        AddLineInfo(row);
    };
    auto copy = [&]() {
        if (lineNumber != 0 || file != 0) {
            append(false);
        }
        basicBlock = false;
    };

    // Jumps to the start given by the header length, which passes over any header bytes that were
    // not read above.
    cursor = programStart;
    while (cursor < unitEnd) {
        uint8_t opcode = *cursor++;
        // Tested before the switch because the opcode base decides the meaning: with base 10,
        // opcodes 10 to 12 are special opcodes and not the standard ones handled below.
        if (opcode >= opcodeBase) {
            // A special opcode moves address and line together and emits a row. With base 13, line
            // base -5, line range 14 and instruction length 1, opcode 75 gives 62: the address
            // grows by 62 / 14 = 4 and the line by -5 + 62 % 14 = 1.
            unsigned adjusted = opcode - opcodeBase;
            address += uint64_t(adjusted / lineRange) * minimumInstructionLength;
            lineNumber += static_cast<uint64_t>(int64_t(lineBase) + int64_t(adjusted % lineRange));
            copy();
            continue;
        }
        switch (opcode) {
        case 0: {
            // The length counts the sub-opcode byte and its operands; it must be at least 1 for
            // the sub-opcode to be read.
            uint64_t length = ReadULEB128(cursor, unitEnd);
            if (length == 0 || length > uint64_t(unitEnd - cursor)) {
                // An extended opcode that leaves the unit ends its program.
                return spanned;
            }
            const unsigned char* next = cursor + length;
            uint8_t sub = *cursor++;
            switch (sub) {
            case 1:
                // The end row carries the first address past the sequence and is added without the
                // test in copy. All registers then return to their start values, as the next
                // sequence is independent.
                append(true);
                address = 0;
                lineNumber = 1;
                column = 0;
                isStmt = defaultIsStmt;
                basicBlock = false;
                file = firstFile();
                break;
            case 2: {
                // The operand fills the rest of the instruction, whatever the unit's version.
                uint64_t operandSize = length - 1;
                // ReadUnsigned consumes only these widths above one byte; a length of 9 means an
                // 8-byte address.
                if (operandSize != 2 && operandSize != 4 && operandSize != 8) {
                    return spanned;
                }
                address = ReadUnsigned(cursor, bigEndian, static_cast<unsigned>(operandSize));
                break;
            }
            case 3: {
                // Reads through a separate pointer bounded by the instruction, so a cut-off entry
                // cannot reach the opcodes behind it.
                const unsigned char* p = cursor;
                readFileEntry(p, next);
                break;
            }
            default:
                break;
            }
            // Continues at the stated end whatever the sub-opcode consumed, which also skips
            // unknown ones.
            cursor = next;
            break;
        }
        case 1:
            copy();
            break;
        case 2:
            // The operand counts instructions, so it is scaled to bytes.
            address += ReadULEB128(cursor, unitEnd) * minimumInstructionLength;
            break;
        case 3:
            lineNumber += static_cast<uint64_t>(ReadSLEB128(cursor, unitEnd));
            break;
        case 4: {
            uint64_t n = ReadULEB128(cursor, unitEnd);
            // A number outside the file table leaves the current file unchanged.
            if (n < files.size()) {
                file = FindOrAddSourceFile(fullPaths[n]);
            }
            break;
        }
        case 5:
            column = ReadULEB128(cursor, unitEnd);
            break;
        case 6:
            isStmt = !isStmt;
            break;
        case 7:
            basicBlock = true;
            break;
        case 8:
            // Advances the address as special opcode 255 would, without a row or a line change:
            // with base 13 and range 14, (255 - 13) / 14 = 17 instruction lengths.
            address += uint64_t((255 - opcodeBase) / lineRange) * minimumInstructionLength;
            break;
        case 9:
            // ReadU16 does not check bounds, so the two bytes must be verified first.
            if (unitEnd - cursor < 2) {
                return spanned;
            }
            // Unlike the other advances, this operand is already in bytes and is not scaled.
            address += ReadU16(cursor, bigEndian);
            break;
        case 10:
        // These two opcodes have no operands, and rows have no field for what they mark.
        case 11:
            break;
        case 12:
            // The operand is read just to move past it.
            ReadULEB128(cursor, unitEnd);
            break;
        default:
            // For standard opcodes unknown here, the header's operand count tells how many LEB128
            // numbers to skip, which keeps the decoding in step.
            for (unsigned i = 0; i < standardLengths[opcode]; ++i) {
                ReadULEB128(cursor, unitEnd);
            }
            break;
        }
    }
    (void)addressSize;
    return spanned;
}

// Rows at 0x100 and 0x104 for the same line followed by 0x108 for the next one shrink to the first
// and last, because a row holds until the next address.
void LineInfoDB::SortLineInfos() {
    if (!dirty) {
        return;
    }
    ClearLineTables();
    // The sort must be stable: rows at one address keep their program order, and the address
    // queries pick the last of them.
    std::stable_sort(lineInfos.begin(), lineInfos.end(),
                     [](const LineInfo& a, const LineInfo& b) { return a.address < b.address; });
    std::vector<LineInfo> kept;
    kept.reserve(lineInfos.size());
    for (const LineInfo& r : lineInfos) {
        if (kept.empty()) {
            kept.push_back(r);
            continue;
        }
        LineInfo& k = kept.back();
        if (r.address == k.address) {
            if (r == k) {
                continue;
            }
            // One sequence ends where another begins: the end row gives way, since code does
            // follow at this address.
            if (k.end_sequence && !r.end_sequence) {
                k = r;
                continue;
            }
            kept.push_back(r);
        } else if (r.SameLineAs(k)) {
            continue;
        } else {
            kept.push_back(r);
        }
    }
    lineInfos.swap(kept);
    dirty = false;
}

// File positions belong to each database, so every row is translated through its file name.
void LineInfoDB::AppendFrom(const LineInfoDB& other) {
    for (const LineInfo& r : other.lineInfos) {
        LineInfo copy = r;
        copy.file = static_cast<uint16_t>(FindOrAddSourceFile(other.GetSourceFileName(r.file)));
        lineInfos.push_back(copy);
    }
    dirty = true;
}

void LineInfoDB::AddAddressOffset(uint64_t delta) {
    for (LineInfo& r : lineInfos) {
        // A common offset keeps the rows in order as long as no sum wraps around, so dirty is not
        // touched.
        r.address += delta;
    }
    ClearLineTables();
}

void LineInfoDB::ApplyAddressShift() {
    if (extendedAddressShift == 0) {
        return;
    }
    ClearLineTables();
    for (LineInfo& r : lineInfos) {
        // The remainder keeps the shift count below 64, as C++ requires for a 64-bit value.
        r.address >>= (extendedAddressShift % 64);
    }
    // A shift can make different addresses equal (0x100 and 0x101 both become 0x80 for a shift of
    // 1), so the rows need compacting again. Resetting the shift afterwards makes a second call do
    // nothing.
    dirty = true;
    extendedAddressShift = 0;
}

void LineInfoDB::PrintLineInfo(std::ostream& out, const LineInfo& row) {
    char address[40];
    // Addresses above 32 bits are printed in two halves, the lower one zero-padded: 0x100002000
    // gives "1" and "00002000".
    if (row.address >> 32) {
        snprintf(address, sizeof address, "%x%08x", static_cast<unsigned>(row.address >> 32),
                 static_cast<unsigned>(row.address & 0xFFFFFFFF));
    } else {
        snprintf(address, sizeof address, "%08x", static_cast<unsigned>(row.address));
    }
    out << "addr: 0x" << address << " file #" << row.file << " line #" << row.line << " colm #"
        << row.column << " is_stmt:" << row.is_stmt << " basic_block:" << row.basic_block
        << " end_sequence:" << row.end_sequence;
}

void LineInfoDB::Dump(std::ostream& out) {
    // Sorting first means that the output shows the compacted rows, not those loaded.
    SortLineInfos();
    for (const LineInfo& r : lineInfos) {
        PrintLineInfo(out, r);
        out << "\n";
    }
}

}  // namespace DebugInfoDB

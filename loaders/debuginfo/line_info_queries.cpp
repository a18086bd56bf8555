// Read operations of LineInfoDB: address to row, line to rows, statement ranges and gaps.

#include "loaders/debuginfo/line_info_db.h"

#include <algorithm>
#include <cstdio>

namespace DebugInfoDB {

namespace {

// The queries share one vector of rows ordered by address, so each one that reads rows first calls
// SortLineInfos, directly or through GetLineTable. Address queries then go through locate to find
// the covering row, while line queries go through GetLineTable, a cache per source file of
// pointers into that same vector. A returned row pointer therefore holds only while rows are
// neither added nor reordered. The span code lets 64-bit ends wrap: an end of 0 after a non-empty
// span means the top of the address space.
constexpr uint64_t kAllOnes = ~uint64_t(0);

// The whole address space is 2^64 bytes, one more than a 64-bit size can hold. The first span
// therefore stops just short of the highest address and the second adds that single byte.
void addEverything(std::vector<AddressSpan>& spans) {
    spans.push_back({0, kAllOnes});
    spans.push_back({kAllOnes, 1});
}

bool sameSource(const LineInfo& a, const LineInfo& b) {
    return a.file == b.file && a.line == b.line && a.column == b.column;
}

}  // namespace

void SortAddressSpans(std::vector<AddressSpan>& spans) {
    std::sort(spans.begin(), spans.end(), [](const AddressSpan& a, const AddressSpan& b) {
        return a.start != b.start ? a.start < b.start : a.size < b.size;
    });
}

// Expects spans in ascending order without overlap, as only the end of the previous span is
// remembered. For example {0x10, 0x10}, {0x30, 0x10} becomes {0, 0x10}, {0x20, 0x10} and a last
// span from 0x40 to the top.
void InvertAddressSpans(std::vector<AddressSpan>& spans) {
    if (spans.size() == 2 && spans[0] == AddressSpan{0, kAllOnes} &&
        spans[1] == AddressSpan{kAllOnes, 1}) {
        return;
    }
    std::vector<AddressSpan> out;
    uint64_t end = 0;
    bool allEmpty = true;
    for (const AddressSpan& s : spans) {
        if (s.size != 0) {
            allEmpty = false;
        }
        if (s.start > end) {
            out.push_back({end, s.start - end});
        }
        end = s.start + s.size;
    }
    // The unsigned 0 - end is 2^64 - end, the distance to the top. An end of 0 after a non-empty
    // span means that span reached the top, so nothing is left to add; with no bytes covered at
    // all, the result is everything.
    if (end != 0) {
        out.push_back({end, 0 - end});
    } else if (allEmpty) {
        addEverything(out);
    }
    spans.swap(out);
}

uint64_t LineInfoDB::GetLineInfoCount() {
    SortLineInfos();
    return lineInfos.size();
}

const LineInfo* LineInfoDB::GetLineInfo(uint32_t index) {
    SortLineInfos();
    return index < lineInfos.size() ? &lineInfos[index] : nullptr;
}

// An exact match anywhere in the list wins over a tail match, and the lowest index wins within
// each pass. 0xFFFFFFFF means not found.
uint32_t LineInfoDB::FindSourceFile(const std::string& name, bool matchTail) const {
    for (size_t i = 0; i < sourceFiles.size(); ++i) {
        if (sourceFiles[i].name == name) {
            return static_cast<uint32_t>(i);
        }
    }
    if (!matchTail) {
        return 0xFFFFFFFF;
    }
    for (size_t i = 0; i < sourceFiles.size(); ++i) {
        const std::string& candidate = sourceFiles[i].name;
        // Leaves at least one character before the tail, so candidate[tail - 1] is a valid index.
        if (candidate.size() <= name.size()) {
            continue;
        }
        size_t tail = candidate.size() - name.size();
        char before = candidate[tail - 1];
        // The tail must begin right after a separator: "main.c" matches "src/main.c" but not
        // "domain.c".
        if (candidate.compare(tail, name.size(), name) == 0 && (before == '/' || before == '\\')) {
            return static_cast<uint32_t>(i);
        }
    }
    return 0xFFFFFFFF;
}

// Built on first use and then cached in the source file entry. Each slot lists the rows of one
// line in address order; slots of lines without code stay empty.
const LineTable* LineInfoDB::GetLineTable(uint16_t file) {
    if (file >= sourceFiles.size()) {
        return nullptr;
    }
    SortLineInfos();
    LineInfoSourceFile& source = sourceFiles[file];
    if (source.lineTable) {
        return source.lineTable.get();
    }
    auto table = std::make_unique<LineTable>();
    for (const LineInfo& row : lineInfos) {
        // The table grows to the highest line number it stores, so the limit keeps one huge line
        // number from forcing a huge allocation. Rows above it cannot be found by line, though
        // address queries still see them.
        if (row.file != file || row.end_sequence || row.line > kMaxTableLine) {
            continue;
        }
        if (table->size() <= row.line) {
            table->resize(size_t(row.line) + 1);
        }
        (*table)[row.line].push_back(&row);
    }
    source.lineTable = std::move(table);
    return source.lineTable.get();
}

uint32_t LineInfoDB::GetLastLine(uint16_t file) {
    const LineTable* table = GetLineTable(file);
    return table ? static_cast<uint32_t>(table->size() - 1) : 0;
}

bool LineInfoDB::HasLine(uint16_t file, uint32_t line) {
    const LineTable* table = GetLineTable(file);
    return table && line < table->size() && !(*table)[line].empty();
}

namespace {

// Index of the row that describes the code at `address`: of the rows at the highest address
// not above it, the last that does not end a sequence. Earlier rows at the same address cover
// no code (an inlined callee's row follows its caller's there); npos when there is none.
size_t locate(const std::vector<LineInfo>& rows, uint64_t address) {
    auto after = std::upper_bound(rows.begin(), rows.end(), address,
                                  [](uint64_t a, const LineInfo& r) { return a < r.address; });
    if (after == rows.begin()) {
        return std::string::npos;
    }
    // The subtraction cannot wrap, because the case with no row at or below the address has
    // already returned.
    const size_t last = size_t(after - rows.begin()) - 1;
    for (size_t n = last;; --n) {
        if (!rows[n].end_sequence) {
            return n;
        }
        // Stepping back stays within rows of the same address. With rows at 0x100 and an end at
        // 0x108, address 0x104 finds the row at 0x100, but 0x108 finds nothing: the end row closes
        // the code there.
        if (n == 0 || rows[n - 1].address != rows[last].address) {
            return std::string::npos;
        }
    }
}

}  // namespace

const LineInfo* LineInfoDB::GetLineInfoForAddress(uint64_t address) {
    SortLineInfos();
    size_t n = locate(lineInfos, address);
    return n == std::string::npos ? nullptr : &lineInfos[n];
}

const LineInfo* LineInfoDB::GetStatementLineInfoForAddress(uint64_t address) {
    SortLineInfos();
    const size_t n = locate(lineInfos, address);
    if (n == std::string::npos) {
        return nullptr;
    }
    if (!lineInfos[n].is_stmt) {
        // Looks for the nearest earlier statement row at the same address, stopping at an end row
        // because what lies before it belongs to another sequence. If none is found, the
        // non-statement row itself is returned, so callers cannot assume is_stmt.
        for (size_t k = n; k > 0 && lineInfos[k - 1].address == lineInfos[n].address && !lineInfos[k - 1].end_sequence;) {
            --k;
            if (lineInfos[k].is_stmt) {
                return &lineInfos[k];
            }
        }
    }
    return &lineInfos[n];
}

std::vector<const LineInfo*> LineInfoDB::GetLineInfosOfLine(uint16_t file, uint32_t line) {
    const LineTable* table = GetLineTable(file);
    if (!table || line >= table->size()) {
        return {};
    }
    return (*table)[line];
}

std::vector<const LineInfo*> LineInfoDB::GetStatementRowsOfLine(uint16_t file, uint32_t line) {
    std::vector<const LineInfo*> rows;
    for (const LineInfo* r : GetLineInfosOfLine(file, line)) {
        if (r->is_stmt && !r->end_sequence) {
            rows.push_back(r);
        }
    }
    return rows;
}

// Moves forward from the wanted line to the first one with a statement row, as a breakpoint on a
// blank line needs. 0 means there is none at or after it.
uint32_t LineInfoDB::FindStatementLine(uint16_t file, uint32_t line) {
    const LineTable* table = GetLineTable(file);
    for (size_t n = line; table && n < table->size(); ++n) {
        for (const LineInfo* r : (*table)[n]) {
            if (r->is_stmt && !r->end_sequence) {
                return static_cast<uint32_t>(n);
            }
        }
    }
    return 0;
}

std::vector<const LineInfo*> LineInfoDB::GetLineInfoRunsForLine(uint16_t file, uint32_t line) {
    SortLineInfos();
    std::vector<const LineInfo*> entry = GetLineInfosOfLine(file, line);
    std::vector<const LineInfo*> out;
    for (const LineInfo* s : entry) {
        out.push_back(s);
        // Valid because the table's pointers point into lineInfos itself, so the difference is the
        // row's index.
        size_t index = size_t(s - lineInfos.data());
        for (size_t k = index + 1; k < lineInfos.size(); ++k) {
            const LineInfo& r = lineInfos[k];
            // A following row of the same line also has its own turn in the outer loop. If rows 4,
            // 5 and 6 share a line, the result is 4, 5, 6, 5, 6, 6.
            if (r.end_sequence || r.file != s->file || r.line != s->line) {
                break;
            }
            out.push_back(&r);
        }
    }
    return out;
}

std::vector<AddressSpan> LineInfoDB::GetRangesOfLineAt(uint64_t address) {
    SortLineInfos();
    std::vector<AddressSpan> spans;
    size_t n = locate(lineInfos, address);
    if (n == std::string::npos) {
        return spans;
    }
    const LineInfo& target = lineInfos[n];
    size_t i = n;
    while (i > 0) {
        const LineInfo& r = lineInfos[i];
        if (!r.end_sequence && (r.is_stmt || !sameSource(r, target))) {
            break;
        }
        --i;
    }
    uint64_t start = lineInfos[i].address;
    for (size_t k = i + 1; k < lineInfos.size(); ++k) {
        const LineInfo& r = lineInfos[k];
        if (r.end_sequence) {
            // An end at the span's own start closes another sequence that ends where this one
            // begins (its rows were added later); it leaves this span open.
            if (r.address == start) {
                continue;
            }
            if (start < r.address) {
                spans.push_back({start, r.address - start});
            }
            if (k + 1 < lineInfos.size()) {
                start = lineInfos[k + 1].address;
            }
            continue;
        }
        if (r.is_stmt || !sameSource(r, target)) {
            if (start < r.address) {
                spans.push_back({start, r.address - start});
            }
            break;
        }
    }
    return spans;
}

AddressSpan LineInfoDB::GetRowSpanAt(uint64_t address) {
    SortLineInfos();
    const size_t n = locate(lineInfos, address);
    if (n == std::string::npos) {
        return {};
    }
    const uint64_t start = lineInfos[n].address;
    for (size_t k = n + 1; k < lineInfos.size(); ++k) {
        // Rows sharing the start address are passed over, so a returned span is never empty; an
        // end row counts as a boundary too.
        if (lineInfos[k].address > start) {
            return {start, lineInfos[k].address - start};
        }
    }
    return {};
}

std::vector<AddressSpan> LineInfoDB::GetRangesNotCoveredByLineInfo() {
    SortLineInfos();
    std::vector<AddressSpan> spans;
    uint64_t covered = 0;
    for (size_t i = 0; i < lineInfos.size(); ++i) {
        const LineInfo& r = lineInfos[i];
        if (r.end_sequence) {
            if (r.address != 0) {
                printf("LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence as first line "
                       "info or after end_sequence (index %d, address %08X)\n",
                       static_cast<int>(i), static_cast<unsigned>(r.address));
            }
            continue;
        }
        // Covered is where the previous sequence ended. Sequences 0x100-0x180 and 0x200-0x240
        // leave {0, 0x100}, {0x180, 0x80} and everything from 0x240 up.
        if (r.address > covered) {
            spans.push_back({covered, r.address - covered});
        }
        size_t k = i;
        while (k < lineInfos.size() && !lineInfos[k].end_sequence) {
            ++k;
        }
        if (k == lineInfos.size()) {
            const LineInfo& last = lineInfos.back();
            printf("LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence not set in last line "
                   "info (index %d, address %08X)\n",
                   static_cast<int>(lineInfos.size() - 1), static_cast<unsigned>(last.address));
            // Without an end row the extent of the last row is unknown, so everything from its
            // address up is reported as not covered.
            covered = last.address;
            break;
        }
        covered = lineInfos[k].address;
        i = k;
    }
    // As the rows are sorted, covered can be 0 here only if no gap was added, so the two full
    // spans are never mixed with others.
    if (covered != 0) {
        spans.push_back({covered, 0 - covered});
        return spans;
    }
    addEverything(spans);
    return spans;
}

}  // namespace DebugInfoDB

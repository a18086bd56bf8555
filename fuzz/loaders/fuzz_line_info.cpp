// Arbitrary .debug_line bytes: every line program is read, sorted, compacted, dumped and queried
// without reading outside the section.

#include "loaders/debuginfo/line_info_db.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    DebugInfoDB::LineInfoDB db;
    db.LoadDWARF(data + 1, static_cast<uint32_t>(size - 1), data[0] & 1, (data[0] & 2) ? 8 : 4);
    if (data[0] & 0x80) {
        // The same bytes as a COFF ".line" table appended to the rows.
        db.SetSourceFileNumber("file.c", data[0] & 0x0F);
        db.LoadCOFF(data + 1, static_cast<uint32_t>(size - 1), data[0] & 1);
    }
    db.extendedAddressShift = data[0] >> 2;
    db.ApplyAddressShift();
    std::ostringstream out;
    db.Dump(out);
    // Queries over whatever rows the program produced.
    std::vector<DebugInfoDB::AddressSpan> spans = db.GetRangesNotCoveredByLineInfo();
    DebugInfoDB::SortAddressSpans(spans);
    DebugInfoDB::InvertAddressSpans(spans);
    for (size_t i = 0; i < db.GetLineInfoCount() && i < 32; ++i) {
        const DebugInfoDB::LineInfo* row = db.GetLineInfo(static_cast<uint32_t>(i));
        db.GetLineInfoForAddress(row->address + 1);
        db.GetRangesOfLineAt(row->address);
        db.GetLineInfoRunsForLine(row->file, row->line);
        db.HasLine(row->file, db.GetLastLine(row->file));
    }
    return 0;
}

// Arbitrary .debug_line bytes: every line program is read, sorted, compacted and dumped without
// reading outside the section.

#include "loaders/debuginfo/line_info_db.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    DebugInfoDB::LineInfoDB db;
    db.LoadDWARF(data + 1, static_cast<uint32_t>(size - 1), data[0] & 1, (data[0] & 2) ? 8 : 4);
    db.extendedAddressShift = data[0] >> 2;
    db.ApplyAddressShift();
    std::ostringstream out;
    db.Dump(out);
    return 0;
}

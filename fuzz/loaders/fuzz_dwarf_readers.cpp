// Decodes arbitrary bytes with every debug-section reader, the way the parsers do: the first
// byte of each step picks the reader, bounded readers run against the real end, fixed-width and
// unchecked readers only inside the zero-padded section copy.

#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/dwarf_readers.h"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace DebugInfoDB;
    const unsigned char* end = nullptr;
    unsigned char* copy = CopyDebugSection(data, static_cast<uint32_t>(size), ".debug_info", end);
    const unsigned char* cursor = copy;
    uint64_t sink = 0;
    while (cursor < end) {
        unsigned choice = *cursor++;
        bool big = choice & 0x80;
        // Fixed-width reads may run at most 7 bytes into the padding.
        switch (choice % 9) {
        case 0: sink += ReadU16(cursor, big); break;
        case 1: sink += ReadU32(cursor, big); break;
        case 2: sink += ReadU64(cursor, big); break;
        case 3: sink += ReadUnsigned(cursor, big, (choice >> 3) & 0xF); break;
        case 4: sink += ReadULEB128(cursor, end); break;
        case 5: sink += static_cast<uint64_t>(ReadSLEB128(cursor, end)); break;
        case 6: sink += ReadCString(cursor, end).size(); break;
        case 7: sink += ReadULEB128Unchecked(cursor); break;
        default: sink += static_cast<uint64_t>(ReadSLEB128Unchecked(cursor)); break;
        }
        if (cursor > end + 8) {
            __builtin_trap();
        }
    }
    delete[] copy;

    // The same bytes as debug sections: two little-endian lengths pick .debug_abbrev and
    // .debug_loc, the rest is .debug_info; .debug_str and .debug_ranges see the whole input.
    if (size >= 5) {
        uint32_t abbrevSize = data[0] | (data[1] << 8);
        uint32_t locSize = data[2] | (data[3] << 8);
        size_t rest = size - 5;
        abbrevSize = abbrevSize > rest ? static_cast<uint32_t>(rest) : abbrevSize;
        rest -= abbrevSize;
        locSize = locSize > rest ? static_cast<uint32_t>(rest) : locSize;
        rest -= locSize;
        const uint8_t* abbrev = data + 5;
        const uint8_t* loc = abbrev + abbrevSize;
        const uint8_t* info = loc + locSize;
        DWARFInfoDB db;
        db.LoadDWARF(info, static_cast<uint32_t>(rest), abbrev, abbrevSize, loc, locSize, data,
                     static_cast<uint32_t>(size), data, static_cast<uint32_t>(size),
                     (data[4] & 1) != 0, (data[4] & 2) ? 8 : 4);
        db.LoadAllCompileUnits();
        db.FindScopeAtAddress(0x1000);
        int64_t value = 0, extended = 0;
        db.FindEnumerator("A", value, extended);
        for (const NodePtr& unit : db.root.children) {
            sink += unit->GetByteSize() + unit->GetLocation().size();
        }
    }
    return sink == 0x123456789ABCDEFull ? 1 : 0;
}

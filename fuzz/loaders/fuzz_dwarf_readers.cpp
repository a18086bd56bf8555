// Decodes arbitrary bytes with every debug-section reader, the way the parsers do: the first
// byte of each step picks the reader, bounded readers run against the real end, fixed-width and
// unchecked readers only inside the zero-padded section copy.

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
    return sink == 0x123456789ABCDEFull ? 1 : 0;
}

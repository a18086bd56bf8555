/*
 * Decodes DWARF bytes through a cursor that is passed by reference and moved past what was read,
 * so calls follow each other in file order. Readers without an end parameter rely on the caller
 * for enough bytes; those with one stop there. The section functions supply buffers with 16 zero
 * bytes after end, which stop an unchecked LEB128 read begun before end.
 */
#include "loaders/debuginfo/dwarf_readers.h"

#include <cstdio>
#include <cstring>

namespace DebugInfoDB {

namespace {

// Bytes 12 34 give 0x1234 when bigEndian is set and 0x3412 otherwise. The cast comes before the
// shift because shifting an int by up to 56 bits would be undefined.
template <unsigned N>
uint64_t readFixed(const unsigned char*& cursor, bool bigEndian) {
    uint64_t value = 0;
    for (unsigned i = 0; i < N; ++i) {
        value |= uint64_t(cursor[bigEndian ? i : N - 1 - i]) << (8 * (N - 1 - i));
    }
    cursor += N;
    return value;
}

// ORs a 7-bit group in; groups beyond bit 63 are consumed but contribute nothing.
inline void addGroup(uint64_t& value, unsigned shift, unsigned char byte) {
    if (shift < 64) {
        value |= uint64_t(byte & 0x7F) << shift;
    }
}

// shift is the number of bits read. Bytes 80 7F give value 0x3F80 and shift 14; bit 0x40 of the
// last byte is set, so bits 14 and up are filled and the result is -128. From shift 64 on there is
// nothing left to fill.
inline int64_t signExtend(uint64_t value, unsigned shift, unsigned char last) {
    if (shift < 64 && (last & 0x40)) {
        value |= ~uint64_t(0) << shift;
    }
    return static_cast<int64_t>(value);
}

}  // namespace

uint16_t ReadU16(const unsigned char*& cursor, bool bigEndian) {
    return static_cast<uint16_t>(readFixed<2>(cursor, bigEndian));
}

uint32_t ReadU32(const unsigned char*& cursor, bool bigEndian) {
    return static_cast<uint32_t>(readFixed<4>(cursor, bigEndian));
}

uint64_t ReadU64(const unsigned char*& cursor, bool bigEndian) {
    return readFixed<8>(cursor, bigEndian);
}

uint64_t ReadUnsigned(const unsigned char*& cursor, bool bigEndian, unsigned size) {
    switch (size) {
    case 1: return *cursor++;
    case 2: return readFixed<2>(cursor, bigEndian);
    case 4: return readFixed<4>(cursor, bigEndian);
    case 8: return readFixed<8>(cursor, bigEndian);
    // An unsupported size leaves the cursor where it was.
    default: return 0;
    }
}

uint64_t ReadULEB128Unchecked(const unsigned char*& cursor) {
    if (*cursor < 0x80) {
        return *cursor++;
    }
    uint64_t value = 0;
    unsigned shift = 0;
    for (;;) {
        unsigned char byte = *cursor++;
        addGroup(value, shift, byte);
        shift += 7;
        if (!(byte & 0x80)) {
            return value;
        }
    }
}

int64_t ReadSLEB128Unchecked(const unsigned char*& cursor) {
    if (*cursor < 0x80) {
        unsigned char byte = *cursor++;
        // Bit 0x40 is the sign of a one-byte value: 0x7F gives 127 - 128 = -1.
        return (byte & 0x40) ? int64_t(byte) - 0x80 : int64_t(byte);
    }
    uint64_t value = 0;
    unsigned shift = 0;
    unsigned char byte;
    do {
        byte = *cursor++;
        addGroup(value, shift, byte);
        shift += 7;
    } while (byte & 0x80);
    return signExtend(value, shift, byte);
}

uint64_t ReadULEB128(const unsigned char*& cursor, const unsigned char* end) {
    if (cursor < end && *cursor < 0x80) {
        return *cursor++;
    }
    uint64_t value = 0;
    unsigned shift = 0;
    // Running into end returns the groups gathered so far; an empty range gives 0.
    while (cursor < end) {
        unsigned char byte = *cursor++;
        addGroup(value, shift, byte);
        if (!(byte & 0x80)) {
            break;
        }
        shift += 7;
    }
    return value;
}

int64_t ReadSLEB128(const unsigned char*& cursor, const unsigned char* end) {
    if (cursor < end && *cursor < 0x80) {
        unsigned char byte = *cursor++;
        return (byte & 0x40) ? int64_t(byte) - 0x80 : int64_t(byte);
    }
    uint64_t value = 0;
    unsigned shift = 0;
    unsigned char last = 0;
    bool any = false;
    while (cursor < end) {
        last = *cursor++;
        any = true;
        addGroup(value, shift, last);
        shift += 7;
        if (!(last & 0x80)) {
            break;
        }
    }
    if (!any) {
        return 0;
    }
    return signExtend(value, shift, last);
}

// The terminator is skipped but not returned. Without one, the text runs up to end and the cursor
// stops there.
std::string ReadCString(const unsigned char*& cursor, const unsigned char* end) {
    const unsigned char* start = cursor;
    while (cursor < end && *cursor) {
        ++cursor;
    }
    std::string text(reinterpret_cast<const char*>(start), static_cast<size_t>(cursor - start));
    if (cursor < end) {
        ++cursor;
    }
    return text;
}

namespace {

uint32_t CutDebugSection(uint32_t size, const char* name) {
    const uint32_t limit = 0x40000000;
    if (size > limit) {
        printf("WARNING: DWARFInfoDB: truncating ridiculously long %s section (size was %u, "
               "truncated to %u)\n",
               name, size, limit);
        size = limit;
    }
    return size;
}

}  // namespace

// The caller owns the result and frees it with delete[]. data may be null only if size is 0.
unsigned char* CopyDebugSection(const unsigned char* data, uint32_t size, const char* name,
                                const unsigned char*& end) {
    size = CutDebugSection(size, name);
    unsigned char* copy = new unsigned char[size_t(size) + 16];
    if (size) {
        memcpy(copy, data, size);
    }
    memset(copy + size, 0, 16);
    end = copy + size;
    return copy;
}

// buffer needs room for 16 bytes beyond size, or beyond the limit if size is cut.
unsigned char* AdoptDebugSection(std::unique_ptr<unsigned char[]> buffer, uint32_t size,
                                 const char* name, const unsigned char*& end) {
    if (!buffer) {
        // A null buffer becomes an empty section, so the caller still gets a pointer to free.
        return CopyDebugSection(nullptr, 0, name, end);
    }
    size = CutDebugSection(size, name);
    memset(buffer.get() + size, 0, 16);  // a cut section gets its zero tail at the cut
    end = buffer.get() + size;
    return buffer.release();
}

}  // namespace DebugInfoDB

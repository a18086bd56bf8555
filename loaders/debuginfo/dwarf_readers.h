#pragma once
// Byte-level decoding of debug sections: fixed-width integers in either byte order, LEB128
// numbers, NUL-terminated strings and the zero-padded section copies the parsers run in.

#include <cstdint>
#include <memory>
#include <string>

namespace DebugInfoDB {

// The fixed-width and unchecked readers do no bounds checks: callers check the remaining length
// first, or read inside a padded copy from CopyDebugSection.
uint16_t ReadU16(const unsigned char*& cursor, bool bigEndian);
uint32_t ReadU32(const unsigned char*& cursor, bool bigEndian);
uint64_t ReadU64(const unsigned char*& cursor, bool bigEndian);
// size 1, 2, 4 or 8; any other size gives 0 and consumes nothing.
uint64_t ReadUnsigned(const unsigned char*& cursor, bool bigEndian, unsigned size);

uint64_t ReadULEB128Unchecked(const unsigned char*& cursor);
int64_t ReadSLEB128Unchecked(const unsigned char*& cursor);
// Never read at or beyond end; a number cut off by end gives the bits read so far.
uint64_t ReadULEB128(const unsigned char*& cursor, const unsigned char* end);
int64_t ReadSLEB128(const unsigned char*& cursor, const unsigned char* end);

// The bytes up to the next NUL (or end); the cursor moves past the NUL (or to end).
std::string ReadCString(const unsigned char*& cursor, const unsigned char* end);

// A copy of the section followed by 16 zero bytes; end points at the first padding byte.
// Sections above 1 GiB are truncated after a warning. Free the result with delete[].
unsigned char* CopyDebugSection(const unsigned char* data, uint32_t size, const char* name,
                                const unsigned char*& end);
// The same for a buffer that already holds the section and 16 more bytes: it is taken over
// instead of copied (a null buffer gives an empty section).
unsigned char* AdoptDebugSection(std::unique_ptr<unsigned char[]> buffer, uint32_t size,
                                 const char* name, const unsigned char*& end);

}  // namespace DebugInfoDB

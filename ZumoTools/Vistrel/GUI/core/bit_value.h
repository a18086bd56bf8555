// An unsigned value of any bit width (registers, memory words, variables) as little-endian
// bytes, formatted and parsed in the display formats of the debugger's views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BitValue
{
public:
    // Format codes.
    enum { Binary = 0, Octal = 1, Decimal = 2, Hex = 3, Float = 4, Fixed = 5, Chars = 6,
           HexDecimal = 7 };

    explicit BitValue(uint32_t width = 0);
    BitValue(const BitValue& other);
    BitValue& operator=(const BitValue& other);

    // Sets the width and clears the value.
    void Resize(uint32_t width);
    uint32_t Width() const { return width; }
    // n = (width + 7) / 8 bytes, at least one; byte 0 is the least significant.
    size_t ByteCount() const { return count; }
    const uint8_t* Bytes() const { return bytes.data(); }

    uint64_t ToU64() const;
    void SetU64(uint64_t value);
    void Negate();
    int Compare(const BitValue& other) const;
    bool operator!=(const BitValue& other) const { return Compare(other) != 0; }

    // bitCount bits of 16-byte chunk number chunk; inOrder false reverses the bytes.
    void GetBytes(uint8_t* destination, bool inOrder, uint32_t bitCount, uint32_t chunk) const;
    void SetBytes(const uint8_t* source, bool inOrder, uint32_t bitCount, uint32_t chunk);
    void SetBitField(uint32_t bitOffset, uint32_t count, uint8_t value);

    // floatFormat: a printf format with one floating conversion, or null; other formats give
    // "%g". fractionBitsOrOrder: fraction bits (fixed point) or character order (characters).
    std::string Format(int code, bool isSigned, const char* floatFormat, int fractionBitsOrOrder,
                       bool prefix, bool group) const;
    size_t FormattedWidth(int code, bool isSigned, const char* floatFormat, int unused,
                          bool prefix, bool group) const;
    // false leaves the value unchanged.
    bool Parse(const std::string& text, int code, int fractionBitsOrOrder, bool autoDetect);
    bool ParseDigits(const std::string& text, int digitBits);

private:
    void MaskTop();
    bool ParseFloat(const std::string& text);
    bool ParseFixed(const std::string& text, int fractionBits);
    bool ParseDecimal(const std::string& text);

    std::vector<uint8_t> bytes; // may be longer than count after shrinking assignments
    size_t count = 1;
    uint32_t width = 0;
};

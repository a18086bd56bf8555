#ifndef FRAMEWORK_PARAMS_NUMBER_RANGES_H
#define FRAMEWORK_PARAMS_NUMBER_RANGES_H

#include "framework/text/parse_result.h"

#include <bitset>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace mn {

struct RangeEntry {
    uint64_t first = 0;
    bool hasSecond = false;
    uint64_t second = 0;
};

// A growable vector of bits kept in 32-bit words.
class BitVector {
public:
    uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        words_.clear();
        size_ = 0;
    }
    void resize(uint64_t bits);
    bool test(uint64_t bit) const {
        return bit < size_ && ((words_[bit / 32] >> (bit % 32)) & 1u) != 0;
    }
    void set(uint64_t bit) { words_[bit / 32] |= 1u << (bit % 32); }
    const std::vector<uint32_t>& words() const { return words_; }

private:
    std::vector<uint32_t> words_;
    uint64_t size_ = 0;
};

// Each answers the end argument when the whole range was consumed, else the first character
// not taken.
uint64_t parseNumberList(const std::string& text, std::vector<uint64_t>& out, uint64_t begin = 0,
                         uint64_t end = npos);
uint64_t parseRangeList(const std::string& text, std::vector<std::pair<uint64_t, uint64_t>>& out,
                        uint64_t begin = 0, uint64_t end = npos);
uint64_t parseRangeEntries(const std::string& text, char rangeChar, std::vector<RangeEntry>& out,
                           uint64_t begin = 0, uint64_t end = npos);

// Parses "1-10, 15, 22-23" into bits, reporting each problem to errors. On any failure the
// bit vector is left empty.
ParseResult parseRangeSet(BitVector& bits, std::ostream& errors, const std::string& name,
                          const std::string& text, uint32_t maxValue, bool strictMax,
                          uint64_t begin = 0, uint64_t end = npos);

// Writes the set bits as ranges, highest first ("63, 7-4"); nothing for an empty set.
void printBitRanges(std::ostream& stream, uint64_t mask);
void printBitRanges(std::ostream& stream, const std::bitset<64>& set);
void printBitRanges(std::ostream& stream, const BitVector& bits);

class BitRangePrinter {
public:
    static constexpr uint32_t kNoRun = 0x80000000u;

    BitRangePrinter(std::ostream& stream, uint32_t bitCount)
        : stream(stream), remaining(bitCount), runStart(kNoRun) {}

    // Visits the remaining bits of an array of 64-bit words, highest first.
    void printWords(const uint64_t* words);
    // Visits the next lower bit.
    void step(bool bit);

    std::ostream& stream;
    uint32_t remaining;
    uint32_t runStart;
    std::string separator;
};

} // namespace mn

#endif

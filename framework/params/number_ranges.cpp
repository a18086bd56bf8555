#include "framework/params/number_ranges.h"

#include "framework/text/text_scan.h"

namespace mn {

namespace {

uint64_t clampEnd(const std::string& text, uint64_t end) {
    return end == npos || end > text.size() ? text.size() : end;
}

// Collects numbers and ranges separated by commas; the shared core of the list parsers.
template <typename Add>
uint64_t collectRanges(const std::string& text, char rangeChar, bool ranges, uint64_t begin,
                       uint64_t end, Add add) {
    const uint64_t e = clampEnd(text, end);
    uint64_t pos = begin;
    for (;;) {
        NumberToken n = parseNumberToken(text, pos, end, true);
        if (!n.ok)
            return n.next == end || n.next >= e ? end : n.next;
        uint64_t p = n.next;
        if (p == end || p >= e) {
            add(n.value, false, 0);
            return end;
        }
        if (text[p] == ',') {
            add(n.value, false, 0);
            if (p + 1 >= e)
                return p;
            pos = p + 1;
            continue;
        }
        if (!ranges || text[p] != rangeChar) {
            add(n.value, false, 0);
            return p;
        }
        NumberToken m = parseNumberToken(text, p + 1, end, true);
        if (!m.ok) {
            add(n.value, false, 0);
            return p;
        }
        add(n.value, true, m.value);
        uint64_t q = m.next;
        if (q == end || q >= e)
            return end;
        if (text[q] != ',')
            return q;
        if (q + 1 >= e)
            return q;
        pos = q + 1;
    }
}

void writeHeader(std::ostream& errors, const std::string& name, const std::string& text,
                 uint64_t begin, uint64_t e) {
    errors << "Failed to parse " << name << ":-\n     "
           << (begin < e ? text.substr(begin, e - begin) : std::string()) << "\n";
}

} // namespace

void BitVector::resize(uint64_t bits) {
    words_.resize((bits + 31) / 32, 0u);
    if (bits < size_ && bits % 32 != 0)
        words_[bits / 32] &= (1u << (bits % 32)) - 1u; // keep cut-off bits clear for regrowth
    size_ = bits;
}

uint64_t parseNumberList(const std::string& text, std::vector<uint64_t>& out, uint64_t begin,
                         uint64_t end) {
    return collectRanges(text, '-', false, begin, end,
                         [&](uint64_t a, bool, uint64_t) { out.push_back(a); });
}

uint64_t parseRangeList(const std::string& text, std::vector<std::pair<uint64_t, uint64_t>>& out,
                        uint64_t begin, uint64_t end) {
    return collectRanges(text, '-', true, begin, end, [&](uint64_t a, bool two, uint64_t b) {
        out.emplace_back(a, two ? b : a);
    });
}

uint64_t parseRangeEntries(const std::string& text, char rangeChar, std::vector<RangeEntry>& out,
                           uint64_t begin, uint64_t end) {
    return collectRanges(text, rangeChar, true, begin, end, [&](uint64_t a, bool two, uint64_t b) {
        out.push_back(RangeEntry{a, two, two ? b : 0});
    });
}

ParseResult parseRangeSet(BitVector& bits, std::ostream& errors, const std::string& name,
                          const std::string& text, uint32_t maxValue, bool strictMax,
                          uint64_t begin, uint64_t end) {
    bits.clear();
    const uint64_t e = clampEnd(text, end);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    const uint64_t stop = parseRangeList(text, ranges, begin, end);
    if (stop != end && stop != npos) {
        writeHeader(errors, name, text, begin, e);
        errors << "     " << std::string(stop > begin ? stop - begin : 0, ' ') << "^\n"
               << "Expecting a list of numbers like:-\n"
               << "     1-10, 15, 22-23\n";
        return {false, stop};
    }
    bool ok = true;
    for (auto [lo, hi] : ranges) {
        if (lo > hi) {
            ok = false;
            writeHeader(errors, name, text, begin, e);
            errors << "The range " << lo << "-" << hi << " is not an ascending range.\n";
            continue;
        }
        if (hi > maxValue) {
            if (strictMax) {
                ok = false;
                writeHeader(errors, name, text, begin, e);
                errors << "The range " << lo;
                if (lo != hi)
                    errors << "-" << hi;
                errors << " specifies a maximum greater than " << maxValue << ".\n";
                continue;
            }
            hi = maxValue;
            lo = lo < maxValue ? lo : maxValue;
        }
        if (!ok)
            continue;
        if (bits.size() < hi + 1)
            bits.resize(hi + 1);
        for (uint64_t b = lo; b <= hi; ++b)
            bits.set(b);
    }
    if (!ok)
        bits.clear();
    return {ok, stop};
}

void BitRangePrinter::step(bool bit) {
    if (remaining == 0)
        return;
    const uint32_t index = --remaining;
    if (bit) {
        if (runStart == kNoRun)
            runStart = index;
        if (index == 0) {
            stream << separator << runStart;
            if (runStart != 0)
                stream << "-0";
            separator = ", ";
            runStart = kNoRun;
        }
    } else if (runStart != kNoRun) {
        stream << separator << runStart;
        if (runStart > index + 1)
            stream << "-" << index + 1;
        separator = ", ";
        runStart = kNoRun;
    }
}

void BitRangePrinter::printWords(const uint64_t* words) {
    while (remaining > 0) {
        const uint32_t index = remaining - 1;
        step(((words[index / 64] >> (index % 64)) & 1u) != 0);
    }
}

void printBitRanges(std::ostream& stream, uint64_t mask) {
    BitRangePrinter printer(stream, 64);
    printer.printWords(&mask);
}

void printBitRanges(std::ostream& stream, const std::bitset<64>& set) {
    printBitRanges(stream, static_cast<uint64_t>(set.to_ullong()));
}

void printBitRanges(std::ostream& stream, const BitVector& bits) {
    BitRangePrinter printer(stream, static_cast<uint32_t>(bits.size()));
    while (printer.remaining > 0)
        printer.step(bits.test(printer.remaining - 1));
}

} // namespace mn

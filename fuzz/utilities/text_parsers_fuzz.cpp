// Feeds outside text to the token scanners and the number and range list parsers. The first
// byte picks the begin/end window and the limit, the rest is the text.
#include "framework/params/number_ranges.h"
#include "framework/text/text_ops.h"
#include "framework/text/text_scan.h"

#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // Bits 0-1 choose begin, bits 2 and 7 the end, bit 3 the limit, and bits 4 to 6 the flags of
    // the range, quoting and splitting calls.
    const uint8_t control = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Begin lies at zero, one, two or three quarters of the text, rounded down: 10 characters with
    // bits 3 give 30 / 4 = 7. It never passes the end of the text.
    const uint64_t begin = (control & 0x3) == 0 ? 0 : (control & 0x3) * text.size() / 4;
    // Without bit 2, bit 7 moves the end one past the text, so the parsers must clamp it
    // themselves.
    const uint64_t end = (control & 0x4) != 0 ? mn::npos : text.size() + (control >> 7);

    mn::TextToken t = mn::scanToken(text, begin, end);
    if (t.length != 0 && (t.start + t.length > text.size()))
        std::abort();
    for (bool trailing : {false, true}) {
        mn::NumberToken n = mn::parseNumberToken(text, begin, end, trailing);
        if (n.ok && n.overflow)
            std::abort();
    }
    uint64_t pos = begin;
    // The cap of 64 items keeps a long text from making one run slow, as each step may scan and
    // print a large part of it.
    for (int i = 0; i < 64 && pos != mn::npos && pos < text.size(); ++i) {
        mn::NameValueItem item = mn::scanNameValueItem(text, ",;", pos, end);
        std::ostringstream printed;
        mn::printNameValueItem(printed, item, text);
        // An item that does not move forward ends the walk without counting as a failure; npos is
        // left to the loop condition.
        if (item.next != mn::npos && item.next <= pos)
            break;
        pos = item.next;
    }
    std::vector<uint64_t> numbers;
    mn::parseNumberList(text, numbers, begin, end);
    std::vector<mn::RangeEntry> entries;
    mn::parseRangeEntries(text, ':', entries, begin, end);
    mn::BitVector bits;
    std::ostringstream errors;
    const uint32_t limit = (control & 0x8) != 0 ? 4096 : 63;
    mn::ParseResult r = mn::parseRangeSet(bits, errors, "fuzz", text, limit, (control & 0x10) != 0,
                                          begin, end);
    // A failed parse must hand back no bits, not the ranges read before the error.
    if (!r.ok && !bits.empty())
        std::abort();
    // The limit is the highest bit number allowed, so 63 permits up to 64 bits.
    if (bits.size() > static_cast<uint64_t>(limit) + 1)
        std::abort();
    std::ostringstream ranges;
    mn::printBitRanges(ranges, bits);
    mn::scanQualifiedMemberName(text, begin, end);
    mn::quoteStringLiteral(text, (control & 0x20) != 0);
    // Stripping changes its argument, and the split below still needs the whole text.
    std::string copy = text;
    mn::stripTrailingBlanks(copy);
    std::vector<std::string> pieces;
    mn::splitAny(text, ",", (control & 0x40) != 0, pieces);
    return 0;
}

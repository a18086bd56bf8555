/*
 * Loads JSON documents holding a list of regions and, in the filler, turns them into a map from
 * address ranges to initial tags. Files, strings and streams all end in parseText, which checks
 * the outer shape and hands the array elements to the virtual parseRegion. Problems go to the sink
 * as text while the caller gets false. The filler's map gathers regions across loads until
 * setDefaultValue clears it, so the default has to be set before loading. Afterwards fill writes
 * the tags of a requested range from that map.
 */
#include "bus/metadata/metadata_json_parser.h"

#include "framework/text/json_reader.h"
#include "framework/text/json_typed_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>

namespace pv {
namespace MetaData {

std::string hexText(uint64_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

namespace {

// Reads a whole document through read(buffer, size) (bytes read, 0 at the end, -1 on an error),
// refusing one past the bound: a device or pipe that never ends is refused instead of filling
// memory. The problem's text, or empty.
template <typename Read>
std::string readBounded(Read read, std::string& text)
{
    char chunk[65536];
    for (;;) {
        const long n = read(chunk, sizeof chunk);
        if (n < 0)
            return "unable to read file";
        if (n == 0)
            return "";
        text.append(chunk, static_cast<size_t>(n));
        // Checked after the append, so the text can pass the bound by at most one chunk; exactly
        // 64 MiB is still accepted.
        if (text.size() > MetaDataJsonParser::kMaxDocumentBytes)
            return "larger than 64 MiB, not a configuration document";
    }
}

} // namespace

bool MetaDataJsonParser::loadFile(const std::string& name)
{
    // Opened without waiting: a FIFO that no one writes to would hold the open for ever. Its
    // reads then wait for data again, and one without a writer reads as empty.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        if (fd >= 0)
            ::close(fd);
        reportError(name, "unable to read file");
        return false;
    }
    std::string text;
    const std::string problem = readBounded(
        [fd](char* buffer, size_t size) -> long {
            ssize_t n;
            do
                n = ::read(fd, buffer, size);
            while (n < 0 && errno == EINTR);
            return static_cast<long>(n);
        },
        text);
    ::close(fd);
    if (!problem.empty())
        reportError(name, problem);
    // Text from a failed read is never parsed. Either failure gives two messages, the cause first
    // and then this general one.
    if (!problem.empty() || !parseText(name, text)) {
        reportError(name, "error loading JSON");
        return false;
    }
    return true;
}

bool MetaDataJsonParser::loadString(const std::string& name, const std::string& text)
{
    if (!parseText(name, text)) {
        reportError(name, "error loading JSON");
        return false;
    }
    return true;
}

bool MetaDataJsonParser::parse(const std::string& name, std::istream& in)
{
    std::string text;
    const std::string problem = readBounded(
        [&in](char* buffer, size_t size) -> long {
            // The last read usually comes up short and sets the fail bit although it delivered
            // bytes, so gcount decides: a 100-byte stream returns 100, then 0.
            if (in.read(buffer, static_cast<std::streamsize>(size)) || in.gcount() > 0)
                return static_cast<long>(in.gcount());
            return in.bad() ? -1 : 0;
        },
        text);
    if (!problem.empty()) {
        reportError(name, problem);
        return false;
    }
    return parseText(name, text);
}

bool MetaDataJsonParser::parseText(const std::string& name, const std::string& text)
{
    mn::JSONValue document;
    mn::JSONStringReader reader(text);
    if (!reader.read(document)) {
        reportError(name, reader.errorText());
        return false;
    }
    std::ostringstream messages;
    bool ok = false;
    try {
        mn::JSONTypedReader top("top level", document, messages);
        mn::JSONValue regions;
        top.readRequiredKey("regions", "list of regions", regions);
        if (top.finish()) {
            mn::JSONTypedReader array("regions array", regions, messages, mn::JSONTypedReader::ArrayForm);
            ok = array.expectArray();
            if (ok) {
                uint64_t index = 0;
                // A bad region does not end the loop, so one load can report several. Regions the
                // filler has accepted stay in its map even when the load fails.
                for (auto it = regions.arrayBegin(); it != regions.arrayEnd(); ++it, ++index)
                    if (!parseRegion(*it, name, index, messages))
                        ok = false;
            }
        }
    } catch (const mn::JSONValue::SerializationException& e) {
        // A value of a kind no reader expected: reported, never thrown past the loader.
        messages << "error: " << e.what() << "\n";
        // This can still be true from regions parsed before the exception.
        ok = false;
    }
    if (!ok)
        reportError(name, messages.str());
    return ok;
}

void MetaDataJsonParser::reportError(const std::string& name, const std::string& message)
{
    if (!sink_)
        return;
    std::string text = name + ": " + message;
    // The empty test comes first because back() needs at least one character.
    if (message.empty() || message.back() != '\n')
        text += "\n";
    sink_(text);
}

void MetaDataDefaultValueFiller::setDefaultValue(uint8_t value)
{
    default_ = value;
    map_ = RangeValueMap<uint8_t>(value, kMarker);
}

bool MetaDataDefaultValueFiller::parseRegion(const mn::JSONValue& element, const std::string&, uint64_t index,
                                             std::ostream& errors)
{
    mn::JSONTypedReader reader("region " + std::to_string(index), element, errors);
    uint64_t begin = 0, end = 0, tag = 0;
    reader.readRequiredKey("begin", "begin address of a range", begin, &mn::alignedTo<16, uint64_t>);
    reader.readRequiredKey("end", "end (exclusive) address of a range", end, &mn::alignedTo<16, uint64_t>);
    reader.readOptionalKey("mte_tag", "MTE allocation tag value", tag, default_ & 0xF, &mn::inRange<0, 15, uint64_t>);
    const bool read = reader.finish();
    // Equal bounds are refused too, so end - 1 below cannot fall under begin: 0x1000 to 0x1040 is
    // stored as 0x1000 to 0x103F, four granules.
    if (end <= begin) {
        errors << "for region index: " << index << " -- end value must be greater than begin value";
        return false;
    }
    if (!read)
        return false;
    // A true result means an overlap, also with a region from an earlier document.
    if (map_.insertChecked(begin, end - 1, static_cast<uint8_t>(tag & 0xF))) {
        errors << "for region index: " << index << " -- overlaps with an earlier region";
        return false;
    }
    return true;
}

void MetaDataDefaultValueFiller::fill(uint64_t address, uint8_t* first, uint8_t* end)
{
    const uint64_t n = static_cast<uint64_t>(end - first);
    const uint64_t a = address & ~uint64_t(0xF);
    // The right side counts the granules left from a to the top of the address space; from
    // 0xFFFFFFFFFFFFFFE0 it is 2. A larger request leaves the buffer untouched, since top would
    // wrap.
    if (n == 0 || n > (~uint64_t(0) - a) / 16 + 1)
        return;
    const uint64_t top = a + 16 * n - 1;
    // The run before the first one starting after a is the one that holds a. This needs a run
    // starting at or below a, or prev would step before the beginning.
    auto it = std::prev(map_.runs().upper_bound(a));
    for (; it != map_.runs().end() && it->first <= top; ++it) {
        auto next = std::next(it);
        const uint64_t e = next == map_.runs().end() ? ~uint64_t(0) : next->first - 1;
        const uint64_t g = it->first > a ? it->first : a;
        const uint64_t f = e < top ? e : top;
        // With a at 0x1000 and four tags, a run from 0x1020 to 0x102F gives from 2 and to 3, so
        // only the third byte is set. Region bounds are multiples of 16, so no granule is split
        // between runs.
        const uint64_t from = (g - a) / 16, to = (f - a + 1) / 16;
        // A new store holds 4 MiB of tags: each run is set at once, not granule by granule.
        if (to > from)
            std::memset(first + from, it->second, to - from);
    }
}

} // namespace MetaData
} // namespace pv

/*
 * Turns the text of an environment variable into cumulative percentages that split slave storage
 * between host-page alignment, 1 KiB alignment and neither. readSlavePlacement fetches the text,
 * has slavePlacementProblem parse it into a scratch record and check the sum, and parses it again
 * into the caller's record only when no problem came back. parseSlavePlacement alone checks the
 * form of the text, not the range of the numbers.
 */
#include "bus/slave/slave_placement.h"

#include "framework/host/environment.h"
#include "framework/text/text_scan.h"

#include <cstdlib>
#include <stdexcept>

namespace pv {

namespace {

const char kVariable[] = "KELTRA_BUS_SLAVE_UNALIGNED";

// An empty range counts as blank too, so ",," and ", ," are refused alike.
bool blankOnly(const std::string& text, size_t begin, size_t end)
{
    for (size_t i = begin; i < end; ++i)
        if (!mn::isBlank(text[i]))
            return false;
    return true;
}

} // namespace

bool parseSlavePlacement(const std::string& text, SlavePlacement& placement)
{
    bool hostPageGiven = false;
    uint32_t hostPage = 0;
    uint32_t oneKiB = 0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find(',', begin);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        // A single trailing comma ends the list; an empty item anywhere else is an error.
        if (blankOnly(text, begin, end)) {
            // begin > 0 tells blanks after a trailing comma, which end the list, from a value made
            // of blanks alone, which fails.
            if (last && begin > 0)
                break;
            return false;
        }
        const size_t equals = text.find('=', begin);
        if (equals == std::string::npos || equals >= end)
            return false;
        const mn::TextToken key = mn::scanToken(text, begin, equals);
        if (key.length == 0 || !blankOnly(text, key.start + key.length, equals))
            return false;
        const std::string name = text.substr(key.start, key.length);
        const std::pair<bool, uint64_t> value = mn::parseNumberValue(text, equals + 1, end);
        if (!value.first)
            return false;
        if (name == "percent_aligned_host_page") {
            // A repeated key overwrites the earlier value. The flag, rather than a test for zero,
            // lets an explicit 0 stand.
            hostPage = static_cast<uint32_t>(value.second);
            hostPageGiven = true;
        } else if (name == "percent_aligned_1KiB") {
            oneKiB = static_cast<uint32_t>(value.second);
        } else {
            return false;
        }
        if (last)
            break;
        begin = end + 1;
    }
    // percent_aligned_1KiB=30 alone gives 70 here and a sum of 100, leaving nothing unaligned;
    // empty text gives 100 and 100.
    if (!hostPageGiven)
        hostPage = 100 - oneKiB;
    placement.alignedHostPage = hostPage;
    placement.alignedHostPageAnd1KiB = hostPage + oneKiB;
    return true;
}

std::string slavePlacementProblem(const std::string& text)
{
    SlavePlacement placement;
    if (!parseSlavePlacement(text, placement))
        return "expected percent_aligned_host_page=N and/or percent_aligned_1KiB=M, separated by a comma";
    const uint32_t hostPage = placement.alignedHostPage;
    const uint32_t sum = placement.alignedHostPageAnd1KiB;
    // A wrapped sum (two huge values) is over 100 as well.
    if (sum > 100 || sum < hostPage)
        return "the percentages add up to more than 100 (percent_aligned_host_page " + std::to_string(hostPage) +
               ", percent_aligned_1KiB " + std::to_string(sum - hostPage) + ")";
    return "";
}

void readSlavePlacement(SlavePlacement& placement, std::ostream& out)
{
    std::string value;
    if (!mn::readEnvironmentVariable(kVariable, value))
        return;
    // Storage placed by a setting the user did not mean would make every measurement wrong.
    const std::string problem = slavePlacementProblem(value);
    // The throw comes before placement is written, so the caller's values survive a bad setting.
    if (!problem.empty())
        throw std::runtime_error(std::string("environment variable ") + kVariable + "='" + value + "': " + problem);
    parseSlavePlacement(value, placement);
    const uint32_t hostPage = placement.alignedHostPage;
    // The check above ensures hostPage <= sum <= 100, so neither subtraction can wrap: 60 and 30
    // print 10 as unaligned.
    const uint32_t oneKiB = placement.alignedHostPageAnd1KiB - hostPage;
    out << kVariable << ":-\n"
        << "    percent_aligned_host_page  = " << hostPage << "\n"
        << "    percent_aligned_1KiB       = " << oneKiB << "\n"
        << "    percent_unaligned_1KiB     = " << 100u - placement.alignedHostPageAnd1KiB << "\n";
}

} // namespace pv

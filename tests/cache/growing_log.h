// Logs that only grow (accesses below, snoops, trace events), compared between the early path's
// rig and the general path's after every step of a seeded run: each entry is compared once, when
// it is new, since comparing both whole logs after every step made those runs quadratic.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cache_test {

using GrowingLog = std::vector<std::vector<uint64_t>>;

// Whether a and b are alike, given that their first `alike` entries were found alike before;
// `alike` moves on to their length when they are. A log shorter than `alike` (emptied since) is
// compared whole.
inline bool same_since(const GrowingLog& a, const GrowingLog& b, size_t& alike)
{
    if (a.size() != b.size())
        return false;
    if (alike > a.size())
        alike = 0;
    if (!std::equal(a.begin() + alike, a.end(), b.begin() + alike))
        return false;
    alike = a.size();
    return true;
}

} // namespace cache_test

/*
 * Resolves a code address to the function range that holds it by binary search over a sorted list.
 * Adding entries only marks the list dirty and drops the cached hit; the next lookup runs Prepare,
 * which sorts functions and sections, works out the holes when they are wanted and links nested
 * functions to their parents. Lookup results and parent links point into the function vector, so
 * they hold only until entries are added, removed or sorted again.
 */
#include "loaders/debuginfo/function_info_db.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace DebugInfoDB {

namespace {

// Start ascending; for equal starts the larger end first, so an enclosing range comes before
// the ranges inside it.
bool entryLess(const FunctionInfo& a, const FunctionInfo& b) {
    if (a.start != b.start) {
        return a.start < b.start;
    }
    return a.end > b.end;
}

struct EntryOrder {
    bool operator()(const FunctionInfo& a, const FunctionInfo& b) const { return entryLess(a, b); }
};

// First entry that sorts after the probe (a, a).
template <typename It>
It firstAfter(It begin, It end, uint64_t address) {
    // An entry starting at the address with a larger end sorts before the probe, so the entry just
    // before the result is the last one that starts at or below the address. With [0x100, 0x200)
    // and [0x120, 0x140), address 0x130 makes that the inner range.
    FunctionInfo probe("", address, address);
    return std::upper_bound(begin, end, probe, entryLess);
}

constexpr uint64_t kAllOnes = ~uint64_t(0);

}  // namespace

void FunctionInfoDB::AddFunction(const FunctionInfo& entry) {
    functions_.push_back(entry);
    functions_.back().parent = nullptr;
    dirty_ = true;
    lastHit_ = nullptr;
}

void FunctionInfoDB::AddSection(const FunctionInfo& entry) {
    sections_.push_back(entry);
    sections_.back().parent = nullptr;
    dirty_ = true;
    lastHit_ = nullptr;
}

void FunctionInfoDB::AdjustTambleFunctions() {
    for (FunctionInfo& f : functions_) {
        // An odd start marks a Thumb entry point; clearing the bit moves the whole range, so
        // 0x8001..0x8011 becomes 0x8000..0x8010 and keeps its size.
        if (f.start & 1) {
            f.start -= 1;
            f.end -= 1;
        }
    }
    // The order may change when starts move, so the next lookup sorts again.
    dirty_ = dirty_ || !functions_.empty();
    lastHit_ = nullptr;
}

void FunctionInfoDB::SetHoleCheckDepth(int32_t depth) {
    holeCheckDepth_ = depth;
    MarkDirty();
}

void FunctionInfoDB::MarkDirty() {
    dirty_ = true;
    lastHit_ = nullptr;
}

void FunctionInfoDB::Clear() {
    functions_.clear();
    lastHit_ = nullptr;
    dirty_ = false;
    backSearch_ = false;
    holeCheckDepth_ = -1;
}

// Both sorts must come before the rest: the hole walk and the parent scan rely on ascending
// starts, and the lookups search the result by bisection.
void FunctionInfoDB::Prepare() {
    if (!dirty_) {
        return;
    }
    lastHit_ = nullptr;
    dirty_ = false;
    std::stable_sort(functions_.begin(), functions_.end(), entryLess);
    std::stable_sort(sections_.begin(), sections_.end(), entryLess);

    if (holeCheckDepth_ != -1) {
        std::multiset<FunctionInfo, EntryOrder> holes;
        // Starts with one hole over the address space and cuts each function out of it: [0x100,
        // 0x200) leaves [0, 0x100) and [0x200, all ones).
        holes.insert(FunctionInfo("Hole", 0, kAllOnes));
        for (const FunctionInfo& f : functions_) {
            auto it = holes.upper_bound(f);
            if (it == holes.begin()) {
                continue;
            }
            --it;
            while (it != holes.end() && it->start < f.end) {
                // Copied because the erase below destroys the element that the iterator refers to.
                FunctionInfo h = *it;
                if (f.start < h.end) {
                    it = holes.erase(it);
                    if (h.start < f.start) {
                        holes.insert(FunctionInfo("hole", h.start, f.start));
                    }
                    if (f.end < h.end) {
                        // The remainder lies at or after f.end: the walk stops at it.
                        it = holes.insert(FunctionInfo("hole", f.end, h.end));
                        ++it;
                    }
                } else {
                    ++it;
                }
            }
        }
        holes_.assign(holes.begin(), holes.end());
    }

    for (FunctionInfo& f : functions_) {
        f.parent = nullptr;
    }
    for (size_t i = 0; i < functions_.size(); ++i) {
        const FunctionInfo& outer = functions_[i];
        // Starts ascend, so the scan can stop at the first entry that begins at or beyond the
        // outer end.
        for (size_t k = i + 1; k < functions_.size() && functions_[k].start < outer.end; ++k) {
            FunctionInfo& inner = functions_[k];
            // Later outer entries overwrite earlier ones, which leaves the innermost enclosing
            // range as parent. The end test is strict: a range that ends exactly where the outer
            // one does gets no link to it.
            if (outer.start <= inner.end && inner.end < outer.end) {
                inner.parent = &outer;
            }
        }
    }
}

const FunctionInfo* FunctionInfoDB::FindFunction(uint64_t address) {
    Prepare();
    auto p = firstAfter(functions_.begin(), functions_.end(), address);
    // Without back search only the nearest entry at or below the address is tried; an address
    // behind a nested function but still inside its parent gives null.
    if (!backSearch_) {
        if (p != functions_.begin() && address < std::prev(p)->end) {
            return &*std::prev(p);
        }
        return nullptr;
    }
    for (int64_t step = 0; p != functions_.begin(); ++step) {
        if (address < std::prev(p)->end) {
            return &*std::prev(p);
        }
        // After holeCheckDepth_ + 1 misses the holes are consulted once: an address in a hole lies
        // in no function, so walking further back is pointless. A depth of -1 never equals a step
        // and turns the check off.
        if (step == holeCheckDepth_) {
            auto h = firstAfter(holes_.begin(), holes_.end(), address);
            if (h != holes_.begin() && address < std::prev(h)->end) {
                return nullptr;
            }
        }
        --p;
    }
    return nullptr;
}

const FunctionInfo* FunctionInfoDB::FindFunctionCached(uint64_t address) {
    if (!dirty_ && lastHit_ && lastHit_->Contains(address)) {
        return lastHit_;
    }
    lastHit_ = FindFunction(address);
    return lastHit_;
}

// The index refers to the sorted order and is the first match; -1 passed on to GetFunction becomes
// a huge unsigned index and gives null.
int64_t FunctionInfoDB::FindFunctionIndex(const std::string& name) {
    Prepare();
    for (size_t i = 0; i < functions_.size(); ++i) {
        if (functions_[i].name == name) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

const FunctionInfo* FunctionInfoDB::GetFunction(uint64_t index) {
    Prepare();
    return index < functions_.size() ? &functions_[index] : nullptr;
}

std::vector<std::string> FunctionInfoDB::GetFunctionNames() {
    Prepare();
    std::vector<std::string> names;
    names.reserve(functions_.size());
    for (const FunctionInfo& f : functions_) {
        names.push_back(f.name);
    }
    return names;
}

size_t FunctionInfoDB::QualifyNestedNames() {
    Prepare();
    for (FunctionInfo& f : functions_) {
        // A parent sorts before its children, so its own name is already qualified here: c inside
        // b inside a ends up as "a.b.c".
        if (f.parent) {
            f.name = f.parent->name + "." + f.name;
        }
    }
    return functions_.size();
}

void FunctionInfoDB::RemoveNestedFunctions() {
    Prepare();
    std::vector<FunctionInfo> kept;
    for (const FunctionInfo& f : functions_) {
        if (!f.parent) {
            kept.push_back(f);
        }
    }
    functions_.swap(kept);
    backSearch_ = false;
    dirty_ = true;
    lastHit_ = nullptr;
}

void FunctionInfoDB::FixZeroSizeFunctions() {
    Prepare();
    for (size_t i = 0; i < functions_.size(); ++i) {
        FunctionInfo& f = functions_[i];
        if (f.start != f.end) {
            continue;
        }
        // Upper limit when nothing follows: the end then becomes all ones and cannot wrap.
        uint64_t size = kAllOnes - f.start;
        for (size_t k = i + 1; k < functions_.size(); ++k) {
            // Entries sharing this start are passed over, as they would give size 0 again.
            if (functions_[k].start > f.start) {
                size = functions_[k].start - f.start;
                break;
            }
        }
        auto s = firstAfter(sections_.begin(), sections_.end(), f.start);
        // The size is the smallest distance to a boundary: for start 0x100, a next function at
        // 0x180 and a section ending at 0x140, it is 0x40.
        if (s != sections_.end()) {
            size = std::min(size, s->start - f.start);
        }
        if (s != sections_.begin() && std::prev(s)->end > f.start) {
            size = std::min(size, std::prev(s)->end - f.start);
        }
        if (f.parent) {
            size = std::min(size, f.parent->end - f.parent->start);
        }
        f.end = f.start + size;
    }
    // Ends take part in the sort order and in the parent links, so both must be rebuilt.
    dirty_ = true;
    lastHit_ = nullptr;
}

}  // namespace DebugInfoDB

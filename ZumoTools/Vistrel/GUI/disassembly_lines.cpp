#include "ZumoTools/Vistrel/GUI/disassembly_lines.h"

#include "loaders/debuginfo/function_info_db.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

bool busyText(const std::string& text) { return text == "(target busy)" || text == "(target running)"; }

// The target's opcodes of a line it could not read from memory.
bool abortText(const std::string& opcodes)
{
    static constexpr char kAbort[] = "Memory Abort";
    return opcodes.size() >= sizeof kAbort - 1 && opcodes.find(kAbort, 0, sizeof kAbort - 1) != std::string::npos;
}

// A walk over the instructions of one candidate block never needs more than this many lines; it
// only guards against a target whose next addresses hardly move.
constexpr size_t kMaximumWalk = 4096;

} // namespace

// ---- the runs of lines -----------------------------------------------------------------------

size_t LineRuns::RunAtOrBelow(uint64_t address) const
{
    const auto above = std::upper_bound(runs_.begin(), runs_.end(), address,
                                        [](uint64_t a, const std::vector<Line>& run) { return a < run.front().address; });
    return above == runs_.begin() ? runs_.size() : size_t(above - runs_.begin()) - 1;
}

size_t LineRuns::IndexAtOrAbove(const std::vector<Line>& run, uint64_t address)
{
    return size_t(std::lower_bound(run.begin(), run.end(), address,
                                   [](const Line& line, uint64_t a) { return line.address < a; }) -
                  run.begin());
}

LineRuns::iterator LineRuns::Bound(uint64_t address, bool above)
{
    size_t r = RunAtOrBelow(address);
    if (r == runs_.size())
        return begin();
    const std::vector<Line>& run = runs_[r];
    size_t i = IndexAtOrAbove(run, address);
    if (above && i < run.size() && run[i].address == address)
        ++i;
    if (i == run.size()) {
        ++r;
        i = 0;
    }
    return iterator(this, r, i);
}

LineRuns::Line* LineRuns::Enter(Line&& line, iterator* near, bool* entered)
{
    const uint64_t address = line.address;
    At at;
    *entered = false;
    // Mostly the line follows the hint in its run, at the run's end or before the next line.
    if (Current(*near) && near->line_->address < address) {
        const size_t r = near->run_;
        const Line* next = near->line_ + 1 != near->runEnd_ ? near->line_ + 1
                           : r + 1 < runs_.size()           ? runs_[r + 1].data()
                                                            : nullptr;
        const size_t i = size_t(near->line_ + 1 - runs_[r].data());
        if (next && next->address == address) {
            at = next == near->line_ + 1 ? At{r, i} : At{r + 1, 0};
        } else if (!next || next->address > address) {
            at = EnterAt(r, i, std::move(line));
            *entered = true;
        } else {
            at = Search(std::move(line), entered);
        }
    } else {
        at = Search(std::move(line), entered);
    }
    Point(near, at);
    return near->line_;
}

LineRuns::At LineRuns::Search(Line&& line, bool* entered)
{
    const uint64_t address = line.address;
    const size_t r = RunAtOrBelow(address);
    *entered = true;
    if (r == runs_.size())
        return NewRun(0, std::move(line));
    const size_t i = IndexAtOrAbove(runs_[r], address);
    if (i < runs_[r].size() && runs_[r][i].address == address) {
        *entered = false;
        return At{r, i};
    }
    return EnterAt(r, i, std::move(line));
}

LineRuns::Line* LineRuns::FindNear(uint64_t address, iterator* near)
{
    if (Current(*near)) {
        if (near->line_->address == address)
            return near->line_;
        if (near->line_ + 1 != near->runEnd_) {
            if (near->line_[1].address == address)
                return ++near->line_;
        } else if (const size_t r = near->run_ + 1; r < runs_.size() && runs_[r].front().address == address) {
            Point(near, At{r, 0});
            return near->line_;
        }
    }
    const size_t r = RunAtOrBelow(address);
    if (r == runs_.size())
        return nullptr;
    const size_t i = IndexAtOrAbove(runs_[r], address);
    if (i == runs_[r].size() || runs_[r][i].address != address)
        return nullptr;
    Point(near, At{r, i});
    return near->line_;
}

void LineRuns::EnterAscending(Line* lines, size_t n, iterator* near)
{
    if (n == 0)
        return;
    const uint64_t first = lines[0].address;
    size_t r = RunAtOrBelow(first);
    size_t m = 0;
    // The lines up to the next run's first line, where the runs hold none between them.
    if (r == runs_.size() || runs_[r].back().address < first) {
        const size_t q = r == runs_.size() ? 0 : r + 1;
        const uint64_t* limit = q < runs_.size() ? &runs_[q].front().address : nullptr;
        while (m < n && (!limit || lines[m].address < *limit))
            ++m;
    }
    size_t done = 0;
    if (m > 0) {
        ++version_;
        // Into run r where they follow its last line, else into runs of their own after it.
        const bool follows =
            r < runs_.size() && runs_[r].size() < kRunLines && runs_[r].back().endAddress == first;
        size_t at = r == runs_.size() ? 0 : r + (follows ? 0 : 1);
        const At start{at, follows ? runs_[r].size() : 0};
        if (!follows) {
            NewRun(at, std::move(lines[0]));
            done = 1;
        }
        for (;;) {
            std::vector<Line>& run = runs_[at];
            const size_t take = std::min(m - done, kRunLines - run.size());
            run.insert(run.end(), std::make_move_iterator(lines + done), std::make_move_iterator(lines + done + take));
            size_ += take;
            done += take;
            if (done == m)
                break;
            NewRun(++at, std::move(lines[done]));
            ++done;
        }
        Point(near, At{at, runs_[at].size() - 1});
        bool entered = false;
        for (; done < n; ++done)
            Enter(std::move(lines[done]), near, &entered);
        // The lines after them went into later runs: the first stays where it went.
        Point(near, start);
        return;
    }
    bool entered = false;
    for (; done < n; ++done)
        Enter(std::move(lines[done]), near, &entered);
}

void LineRuns::InsertOrAssign(const Line& line)
{
    Line copy = line;
    iterator at;
    bool entered = false;
    if (Line* there = Enter(std::move(copy), &at, &entered); !entered)
        *there = line;
}

LineRuns::At LineRuns::EnterAt(size_t r, size_t i, Line&& line)
{
    ++version_;
    std::vector<Line>& run = runs_[r];
    // A run grows at its end by the line that follows its last; any other line after it starts a
    // run of its own, so that lines read elsewhere later seldom go inside a run.
    if (i == run.size() && (run.size() >= kRunLines || run.back().endAddress != line.address))
        return NewRun(r + 1, std::move(line));
    if (run.size() < kRunLines) {
        if (i == run.size())
            run.push_back(std::move(line));
        else
            run.insert(run.begin() + ptrdiff_t(i), std::move(line));
        ++size_;
        return At{r, i};
    }
    // A full run splits where the line goes: the lines above it start the next run.
    NewRun(r + 1, std::move(run.back()));
    --size_;
    std::vector<Line>& upper = runs_[r + 1];
    std::vector<Line>& lower = runs_[r];
    upper.insert(upper.begin(), std::make_move_iterator(lower.begin() + ptrdiff_t(i)),
                 std::make_move_iterator(lower.end() - 1));
    lower.erase(lower.begin() + ptrdiff_t(i), lower.end());
    lower.push_back(std::move(line));
    ++size_;
    return At{r, i};
}

LineRuns::At LineRuns::NewRun(size_t r, Line&& line)
{
    ++version_;
    std::vector<Line> run;
    if (!spare_.empty()) {
        run = std::move(spare_.back());
        spare_.pop_back();
        spareLines_ -= run.capacity();
    } else {
        run.reserve(kFirstRunLines);
    }
    run.push_back(std::move(line));
    runs_.insert(runs_.begin() + ptrdiff_t(r), std::move(run));
    ++size_;
    return At{r, 0};
}

void LineRuns::DropRun(size_t r)
{
    ++version_;
    std::vector<Line> run = std::move(runs_[r]);
    runs_.erase(runs_.begin() + ptrdiff_t(r));
    run.clear();
    if (spareLines_ + run.capacity() <= kSpareLines) {
        spareLines_ += run.capacity();
        spare_.push_back(std::move(run));
    }
}

void LineRuns::EraseAll(const std::set<uint64_t>& addresses)
{
    auto a = addresses.begin();
    if (a == addresses.end())
        return;
    ++version_;
    size_t r = RunAtOrBelow(*a);
    if (r == runs_.size())
        r = 0;
    while (r < runs_.size() && a != addresses.end()) {
        std::vector<Line>& run = runs_[r];
        while (a != addresses.end() && *a < run.front().address)
            ++a;
        if (a == addresses.end() || *a > run.back().address) {
            ++r;
            continue;
        }
        // One pass over the run: the lines that stay close up behind those that go.
        size_t kept = IndexAtOrAbove(run, *a);
        for (size_t i = kept; i < run.size(); ++i) {
            while (a != addresses.end() && *a < run[i].address)
                ++a;
            if (a != addresses.end() && *a == run[i].address) {
                ++a;
                --size_;
                continue;
            }
            if (kept != i)
                run[kept] = std::move(run[i]);
            ++kept;
        }
        run.erase(run.begin() + ptrdiff_t(kept), run.end());
        if (run.empty())
            DropRun(r);
        else
            ++r;
    }
}

void LineRuns::clear()
{
    while (!runs_.empty())
        DropRun(runs_.size() - 1);
    size_ = 0;
}

// ---- the cache -------------------------------------------------------------------------------

void DisassemblyLineCache::SetSpace(uint32_t shift, uint64_t maximumRealAddress)
{
    if ((shift > 63 ? 63 : shift) != shift_ || maximumRealAddress != maximumReal_)
        Forget();
    shift_ = shift > 63 ? 63 : shift;
    maximumReal_ = maximumRealAddress;
    maximumExtended_ = maximumRealAddress << shift_;
}

void DisassemblyLineCache::SetMode(uint32_t mode)
{
    if (mode != mode_)
        Forget();
    mode_ = mode;
}

void DisassemblyLineCache::Forget()
{
    ++forgets_;
    cache_.clear();
    near_ = Lines::iterator();
    transient_.clear();
    tagged_.clear();
    keptAge_ = 0;
}

void DisassemblyLineCache::Clear() { DropTransient(); }

bool DisassemblyLineCache::ClearKeepsLines() { return KeepsAt(source_ ? source_->MemoryAge() : 0); }

void DisassemblyLineCache::DropTransient()
{
    const uint64_t age = source_ ? source_->MemoryAge() : 0;
    if (!KeepsAt(age)) {
        Forget();
        keptAge_ = age;
        return;
    }
    near_ = Lines::iterator();
    cache_.EraseAll(transient_);
    transient_.clear();
    for (uint64_t address : tagged_)
        if (Line* line = Find(address))
            line->value = -1;
    tagged_.clear();
}

void DisassemblyLineCache::Seed(const Line& line)
{
    if (Tag(line.address, line.value))
        return;
    cache_.InsertOrAssign(line);
    transient_.insert(line.address);
}

bool DisassemblyLineCache::Tag(uint64_t address, int32_t value)
{
    Line* line = Find(address);
    if (!line || transient_.count(address) != 0)
        return false;
    // The target's own line at the row's address: the row adds its tag.
    line->value = value;
    tagged_.push_back(address);
    return true;
}

DisassemblyLineCache::Line* DisassemblyLineCache::AddLine(Line&& line, bool keep)
{
    const uint64_t address = line.address;
    // Lines come in address order: each goes in just after the last one.
    bool entered = false;
    Line* there = cache_.Enter(std::move(line), &near_, &entered);
    if (entered && !keep)
        transient_.insert(address);
    return there;
}

DisassemblyLineCache::Line* DisassemblyLineCache::Find(uint64_t address) { return cache_.FindNear(address, &near_); }

size_t DisassemblyLineCache::FollowKept(uint64_t* address, uint64_t to, size_t maximum) const
{
    size_t n = 0;
    for (auto it = cache_.find(*address); n < maximum && *address < to && it != cache_.end() &&
                                          (transient_.empty() || transient_.count(*address) == 0);
         it = Following(cache_, it, *address)) {
        *address = it->endAddress;
        ++n;
    }
    return n;
}

int32_t DisassemblyLineCache::GetLine(uint64_t x, std::string* opcodes, std::string* disassembly, uint64_t* nextAddress,
                                      uint32_t batch)
{
    const Line* it = Fetch(x, batch);
    if (opcodes)
        *opcodes = it->opcodes;
    if (disassembly)
        *disassembly = it->disassembly;
    if (nextAddress)
        *nextAddress = it->endAddress;
    return it->value;
}

const DisassemblyLineCache::Line& DisassemblyLineCache::ReadLine(uint64_t x, uint32_t batch, bool* kept)
{
    const Line* it = Fetch(x, batch);
    *kept = transient_.empty() || transient_.count(x) == 0;
    return *it;
}

DisassemblyLineCache::Line* DisassemblyLineCache::Fetch(uint64_t x, uint32_t batch)
{
    Line* it = Find(x);
    if (!it) {
        bool read = false;
        Line line;
        line.address = x;
        line.value = -1;
        if (x > maximumExtended_) {
            line.opcodes = " - ";
            line.disassembly = " - ";
            line.endAddress = x + increment_;
            line.state = kBeyondSpace;
        } else if (batchMisses_ && PrefetchLines(x, batch ? batch : 1) == 0 && (it = Find(x)) != nullptr) {
            // A page's lines come from one call of the target; what follows x is cached with it.
            read = true;
        } else {
            uint64_t next = x + increment_;
            const int32_t status =
                source_ ? source_->DisassembleOne(x, mode_, &line.opcodes, &line.disassembly, &next) : -1;
            if (status != 0) {
                if (!busyText(line.disassembly)) {
                    line.opcodes = " - ";
                    line.disassembly.clear();
                }
                line.endAddress = x + increment_;
                line.state = kNotAvailable;
            } else {
                line.endAddress = next > x ? next : x + increment_;
                while (!line.opcodes.empty() && line.opcodes.back() == '\n')
                    line.opcodes.pop_back();
                while (!line.disassembly.empty() && line.disassembly.back() == '\n')
                    line.disassembly.pop_back();
                if (abortText(line.opcodes))
                    line.opcodes = " - ";
                line.state = kDelivered;
            }
        }
        if (!read)
            it = AddLine(std::move(line), false);
    }
    return it;
}

int32_t DisassemblyLineCache::PrefetchLines(uint64_t g, uint32_t count)
{
    // Blanks: a line the source does not fill stays one that was not delivered.
    std::vector<Line>& lines = batchLines_;
    lines.resize(count);
    for (Line& blank : lines) {
        blank.opcodes.clear();
        blank.disassembly.clear();
        blank.address = ~uint64_t(0);
        blank.endAddress = ~uint64_t(0);
        blank.value = -1;
        blank.state = kNotAvailable;
    }
    const uint64_t age = source_ ? source_->MemoryAge() : 0;
    const int32_t status = source_ ? source_->DisassembleMany(g, mode_, &lines) : -1;
    // Lines of memory whose age stayed through the call are kept for the fills to come.
    const bool keep = age != 0 && age == keptAge_ && source_->MemoryAge() == age;
    // The lines delivered up to the first bad one or the first past the end of the space.
    int32_t result = 0;
    size_t good = 0;
    bool ascending = true;
    for (; good < lines.size(); ++good) {
        Line& line = lines[good];
        if (line.state != kDelivered) {
            result = good == 0 ? status : line.state;
            break;
        }
        // Lines past the end of the space are not the target's to give.
        if (line.address > maximumExtended_) {
            result = good == 0 ? 3 : 0;
            break;
        }
        while (!line.opcodes.empty() && line.opcodes.back() == '\n')
            line.opcodes.pop_back();
        while (!line.disassembly.empty() && line.disassembly.back() == '\n')
            line.disassembly.pop_back();
        if (abortText(line.opcodes))
            line.opcodes = " - ";
        // A next address that does not move on would let a walk stand still.
        if (line.endAddress <= line.address)
            line.endAddress = line.address + increment_;
        line.value = -1;
        ascending = ascending && (good == 0 || line.address > lines[good - 1].address);
    }
    if (keep && ascending) {
        cache_.EnterAscending(lines.data(), good, &near_);
    } else {
        for (size_t i = 0; i < good; ++i)
            AddLine(std::move(lines[i]), keep);
    }
    return result;
}

uint64_t DisassemblyLineCache::FallBack(uint64_t a, uint64_t step, int k) const
{
    const uint64_t back = uint64_t(k);
    if (step != 0 && back > a / step)
        return 0;
    return a - step * back;
}

bool DisassemblyLineCache::WalkTo(uint64_t a, int k, int lead, uint64_t step, double stepsPerLine, int rowsShown,
                                  uint64_t* found)
{
    const uint64_t wanted = uint64_t(k) + uint64_t(lead);
    const uint64_t below = rowsShown > k ? uint64_t(rowsShown - k) : 0;
    // Back four steps a row first (instructions of up to four address steps give enough rows),
    // then sixteen for longer ones.
    const bool lengthKnown = stepsPerLine >= 1.0;
    for (const uint64_t perRow : {uint64_t(4), uint64_t(16)}) {
        uint64_t steps = wanted * perRow;
        if (steps > kMaximumWalk)
            steps = kMaximumWalk;
        const uint64_t start = FallBack(a, step, int(steps));
        // The rows shown below a, read with the rows above unless kept; from the start of the
        // space they may all lie below it.
        uint64_t after = start == 0 && rowsShown > 0 ? uint64_t(rowsShown) : below;
        if (uint64_t y = a; FollowKept(&y, ~uint64_t(0), size_t(after)) == after)
            after = 0;
        std::vector<uint64_t> rows;
        rows.reserve(size_t(wanted + below));
        uint64_t x = start;
        int32_t status = 0;
        for (int reads = 0;; ++reads) {
            for (auto it = cache_.find(x); x < a && it != cache_.end(); it = Following(cache_, it, x)) {
                rows.push_back(x);
                x = it->endAddress;
            }
            if (x >= a || reads == 2 || (reads == 1 && status != 0))
                break;
            // Every line covers a step at least, so a line a step up to a always reaches it. When
            // the mean length of the lines about here is known, a quarter more lines than fit up
            // to a at that length are read, or up to the first kept line that leads on to a (and
            // a few more for the walk to meet it); a walk that falls short reads the rest.
            uint64_t count = (a - x) / step + 1;
            if (lengthKnown && reads == 0) {
                uint64_t to = a, meet = 0;
                if (auto k = cache_.upper_bound(x); k != cache_.end() && k->address < a) {
                    uint64_t y = k->address;
                    FollowKept(&y, a, kMaximumWalk);
                    if (y == a) {
                        to = k->address;
                        meet = 8;
                    }
                }
                const uint64_t estimate = uint64_t(double((to - x) / step) / stepsPerLine * 1.25) + 4 + meet;
                count = estimate < count ? estimate : count;
            }
            if (count > kMaximumWalk + 1)
                count = kMaximumWalk + 1;
            status = PrefetchLines(x, uint32_t(count + after));
            if (status != 0 && !Holds(x))
                break;
        }
        if (x != a)
            return false;
        if (rows.size() >= wanted) {
            *found = rows[rows.size() - size_t(k)];
            return true;
        }
        // The start of the space: fewer rows above it than asked give the first.
        if (start == 0) {
            *found = rows.size() >= size_t(k) ? rows[rows.size() - size_t(k)] : 0;
            return true;
        }
        if (steps == kMaximumWalk)
            return false;
    }
    return false;
}

uint64_t DisassemblyLineCache::FindAddressLinesBefore(uint64_t a, int k, int rowsShown)
{
    // The step and its multiples are 64-bit: with a large shift they do not fit 32 bits.
    uint64_t step = uint64_t(increment_) << shift_;
    if (step == 0 || (step >> shift_) != increment_)
        step = uint64_t(1) << shift_;
    if (k < 1)
        return a;
    if (a < step)
        return 0;
    // The lines known from a on (the rows shown, lines kept) tell how long the lines about here are.
    double spannedSteps = 0;
    uint64_t known = 0;
    for (auto it = cache_.lower_bound(a); it != cache_.end() && known < 64; ++it)
        if (it->endAddress > it->address) {
            spannedSteps += double((it->endAddress - it->address) / step);
            ++known;
        }
    const double stepsPerLine = known != 0 ? spannedSteps / double(known) : 0.0;
    DropTransient();
    struct NoBatches {
        bool& flag;
        explicit NoBatches(bool& f) : flag(f) { flag = false; }
        ~NoBatches() { flag = true; }
    } noBatches(batchMisses_);
    int extra = 16;
    // Most of the time one batch from far enough back does: the walk from there finds the
    // instruction starts well before the rows wanted and meets a. Only a walk that steps over a
    // (a inside an instruction) or ends early falls to the probing search below.
    if (uint64_t found = 0; WalkTo(a, k, extra, step, stepsPerLine, rowsShown, &found))
        return found;
    const uint32_t block = step > 1 ? (step < 32 ? uint32_t(step) : 32u) : 32u;
    std::map<uint64_t, std::pair<uint64_t, int64_t>> m; // address → (successor, distance)

attempt:
    m.clear();
    uint64_t t = a;
    int64_t d0 = int64_t(extra) + k;
    for (int j = 0; j < 16; ++j) {
        m[t] = {0, d0};
        bool found = false;
        uint64_t result = 0;
        int countdown = 16;
        auto reach = [&](uint64_t x, int64_t d) {
            if (d == 0) {
                result = x;
                if (!found) {
                    countdown = 16;
                    found = true;
                }
            } else if (d > 0) {
                countdown = 16;
            }
        };
        if (t >= step) {
            uint64_t c = t - step;
            for (;;) {
                if (!Holds(c)) {
                    const uint64_t g = c & ~uint64_t(31);
                    const int32_t r = PrefetchLines(g, block);
                    if (r == 1 && g >= step && g - step < c) {
                        c = g - step;
                        continue;
                    }
                    if (r == 3) {
                        std::string text;
                        GetLine(g, nullptr, &text, nullptr);
                        if (busyText(text))
                            return FallBack(a, step, k);
                    }
                }
                uint64_t n = 0;
                GetLine(c, nullptr, nullptr, &n);
                bool loopEnds = false;
                auto hit = m.find(n);
                if (hit != m.end()) {
                    const int64_t d = hit->second.second - 1;
                    m[c] = {n, d};
                    reach(c, d);
                } else if (step > 1) {
                    std::vector<std::pair<uint64_t, uint64_t>> pairs;
                    for (uint64_t x = c; x - c <= step && pairs.size() < kMaximumWalk;) {
                        uint64_t y = 0;
                        GetLine(x, nullptr, nullptr, &y);
                        pairs.emplace_back(x, y);
                        if (y <= x)
                            break;
                        x = y;
                    }
                    for (auto p = pairs.rbegin(); p != pairs.rend(); ++p) {
                        auto h = m.find(p->second);
                        if (h != m.end()) {
                            const int64_t d = h->second.second - 1;
                            m[p->first] = {p->second, d};
                            reach(p->first, d);
                        }
                        if (countdown > 0)
                            --countdown;
                    }
                    if (countdown == 0)
                        loopEnds = true;
                }
                if (!loopEnds) {
                    if (c >= step) {
                        if (countdown == 0) {
                            loopEnds = true;
                        } else {
                            --countdown;
                            c -= step;
                            continue;
                        }
                    } else {
                        // The start of the space.
                        if (found)
                            break;
                        if (extra == 0)
                            return 0;
                        --extra;
                        goto attempt;
                    }
                }
                break;
            }
            if (found) {
                uint64_t x = result;
                for (int i = 0; i < extra; ++i) {
                    auto s = m.find(x);
                    x = s == m.end() ? 0 : s->second.first;
                }
                return x;
            }
        }
        uint64_t next = 0;
        GetLine(t, nullptr, nullptr, &next);
        t = next;
        ++d0;
    }
    return FallBack(a, step, k);
}

// ---- branch and jump targets -------------------------------------------------------------------

namespace {

constexpr int32_t kMachineRiscv = 243;

// A whole operand as a number (decimal or "0x" hexadecimal, signed).
bool Number(const std::string& text, int64_t* value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0')
        return false;
    *value = v;
    return true;
}

struct Instruction {
    std::string mnemonic;
    std::vector<std::string> operands;
};

// "mnemonic op1, op2" as the disassembler writes it.
Instruction Split(const std::string& text)
{
    Instruction out;
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos)
        return out;
    const size_t end = text.find_first_of(" \t", at);
    out.mnemonic = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos)
        return out;
    std::string rest = text.substr(end);
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t comma = rest.find(',', start);
        std::string piece = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t a = piece.find_first_not_of(" \t"), b = piece.find_last_not_of(" \t");
        out.operands.push_back(a == std::string::npos ? std::string() : piece.substr(a, b - a + 1));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// "0x352 <park+0x6>"; the address alone where no function holds it.
std::string Target(DebugInfoDB::FunctionInfoDB* functions, uint64_t address)
{
    char text[64];
    std::snprintf(text, sizeof text, "0x%" PRIx64, address);
    std::string out = text;
    const DebugInfoDB::FunctionInfo* f = functions ? functions->FindFunction(address) : nullptr;
    if (f && !f->name.empty()) {
        out += " <" + f->name;
        if (address != f->start) {
            std::snprintf(text, sizeof text, "+0x%" PRIx64, address - f->start);
            out += text;
        }
        out += ">";
    }
    return out;
}

// The branches and jumps of the RISC-V disassembly whose last operand is an offset from the
// instruction's own address.
bool RelativeControlTransfer(const std::string& mnemonic)
{
    static const std::set<std::string> names = {
        "j",    "jal",  "c.j",  "c.jal", "beq",  "bne",  "blt",  "bge",  "bltu", "bgeu",   "beqz",
        "bnez", "blez", "bgez", "bltz",  "bgtz", "bgt",  "ble",  "bgtu", "bleu", "c.beqz", "c.bnez"};
    return names.count(mnemonic) != 0;
}

// "OFF(REG)": the offset and the register.
bool BaseAndOffset(const std::string& operand, std::string* base, int64_t* offset)
{
    const size_t open = operand.find('('), close = operand.rfind(')');
    if (open == std::string::npos || close != operand.size() - 1 || close < open)
        return false;
    *base = operand.substr(open + 1, close - open - 1);
    return Number(operand.substr(0, open), offset);
}

} // namespace

void AnnotateTargets(int32_t elfMachine, DebugInfoDB::FunctionInfoDB* functions,
                     const DebugEngine::DisassemblyLine* previous, DebugEngine::DisassemblyLine& line)
{
    if (elfMachine != kMachineRiscv || line.disassembly.empty())
        return;
    const Instruction insn = Split(line.disassembly);
    if (insn.operands.empty())
        return;
    int64_t offset = 0;
    if (RelativeControlTransfer(insn.mnemonic)) {
        const std::string& last = insn.operands.back();
        // A disassembler that gives the address itself writes it in hexadecimal.
        if (last.rfind("0x", 0) == 0 || !Number(last, &offset))
            return;
        const std::string target = Target(functions, line.address + static_cast<uint64_t>(offset));
        const size_t at = line.disassembly.rfind(last);
        line.disassembly.replace(at, last.size(), target);
        return;
    }
    // auipc RD, IMM followed by jalr [RD2,] OFF(RD): the pair reaches the auipc's address plus
    // IMM << 12 plus OFF.
    if (!previous || previous->endAddress != line.address || (insn.mnemonic != "jalr" && insn.mnemonic != "jr"))
        return;
    const Instruction upper = Split(previous->disassembly);
    int64_t immediate = 0;
    std::string base;
    if (upper.mnemonic != "auipc" || upper.operands.size() != 2 || !Number(upper.operands[1], &immediate) ||
        !BaseAndOffset(insn.operands.back(), &base, &offset) || base != upper.operands[0])
        return;
    const int64_t high = static_cast<int32_t>(static_cast<uint32_t>(immediate) << 12);
    line.disassembly += "  # " + Target(functions, previous->address + static_cast<uint64_t>(high + offset));
}

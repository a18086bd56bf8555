// The lines a disassembly list shows, read from a target's disassembler: a cache of the lines of
// one fill and of those kept for the next while memory stays as it was, single and batch fetches,
// and the search for the instruction a number of lines above an address when instructions have
// any length. Addresses are extended addresses (the real
// address shifted left by the target's disassembly address shift).
#pragma once

#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace DebugInfoDB {
class FunctionInfoDB;
}

// Gives a line the targets of its branches and jumps as objdump shows them: the address that
// the instruction's pc-relative operand reaches, with the function holding it
// ("c.j 0x352 <park+0x6>"), and after the upper-immediate instruction of the line before, the
// address the pair reaches ("jalr ra, -214(ra)  # 0x294 <recurse>"). Only for the ELF machines
// whose disassembly it knows (RISC-V); real addresses (no address shift). Lines left as they are
// otherwise.
void AnnotateTargets(int32_t elfMachine, DebugInfoDB::FunctionInfoDB* functions,
                     const DebugEngine::DisassemblyLine* previous, DebugEngine::DisassemblyLine& line);

// What the lines are read from: the target's disassembler behind the debug engine.
class DisassemblySource
{
public:
    virtual ~DisassemblySource() = default;
    // One line at an extended address; a status other than 0 means the target delivered none.
    virtual int32_t DisassembleOne(uint64_t address, uint32_t mode, std::string* opcodes, std::string* disassembly,
                                   uint64_t* nextAddress) = 0;
    // Up to lines->size() lines from an address, filled in order; the status of the engine call.
    virtual int32_t DisassembleMany(uint64_t address, uint32_t mode, std::vector<DebugEngine::DisassemblyLine>* lines) = 0;
    // The age of the memory the lines are read from: it changes with anything that may change
    // memory, and lines read at one age may be shown again while it stays. 0: keep nothing.
    virtual uint64_t MemoryAge() { return 0; }
};

// The lines of a cache in address order, one a line's address: runs of lines in vectors, the
// runs in a sorted vector. A fill enters its lines in address order, each after the last one, so
// entering one mostly appends it to a run and the next line of a walk mostly stands beside it; no
// run grows past kRunLines, so a line entered inside a run moves a bounded number of lines.
class LineRuns
{
public:
    using Line = DebugEngine::DisassemblyLine;
    static constexpr size_t kRunLines = 128;

    // A place in the runs, or the end. Any change of the runs (a line entered or erased) leaves
    // it stale: only Enter and FindNear take a stale place (as no hint) and make it good again.
    template <class Store, class Value>
    class Place
    {
    public:
        Place() = default;
        Place(Store* store, size_t run, size_t index) : store_(store), run_(run), version_(store->version_)
        {
            if (run < store->runs_.size()) {
                line_ = store->runs_[run].data() + index;
                runEnd_ = store->runs_[run].data() + store->runs_[run].size();
            }
        }
        template <class S, class V>
        Place(const Place<S, V>& o)
            : store_(o.store_), run_(o.run_), line_(o.line_), runEnd_(o.runEnd_), version_(o.version_)
        {
        }
        Value& operator*() const { return *line_; }
        Value* operator->() const { return line_; }
        Place& operator++()
        {
            if (++line_ == runEnd_)
                *this = Place(store_, run_ + 1, 0);
            return *this;
        }
        bool operator==(const Place& o) const { return run_ == o.run_ && line_ == o.line_; }
        bool operator!=(const Place& o) const { return !(*this == o); }

    private:
        template <class, class>
        friend class Place;
        friend class LineRuns;
        Store* store_ = nullptr;
        size_t run_ = 0;
        Value* line_ = nullptr;
        Value* runEnd_ = nullptr;
        uint64_t version_ = 0;
    };
    using iterator = Place<LineRuns, Line>;
    using const_iterator = Place<const LineRuns, const Line>;

    LineRuns() = default;
    LineRuns(const LineRuns&) = delete;
    LineRuns& operator=(const LineRuns&) = delete;

    size_t size() const { return size_; }
    iterator begin() { return iterator(this, 0, 0); }
    iterator end() { return iterator(this, runs_.size(), 0); }
    const_iterator begin() const { return const_iterator(this, 0, 0); }
    const_iterator end() const { return const_iterator(this, runs_.size(), 0); }
    iterator find(uint64_t address) { return Found<iterator>(this, address); }
    const_iterator find(uint64_t address) const { return Found<const_iterator>(this, address); }
    size_t count(uint64_t address) const { return find(address) != end() ? 1 : 0; }
    // The first line at address or above it, and the first above it.
    iterator lower_bound(uint64_t address) { return Bound(address, false); }
    iterator upper_bound(uint64_t address) { return Bound(address, true); }
    // Enters a line at its address unless one is there, and gives the line there (*entered: the new
    // one). *near, the line entered or found last, is the hint (the new one mostly follows it) and
    // becomes the place of the line there.
    Line* Enter(Line&& line, iterator* near, bool* entered);
    // The line at address, or null; looked for first at *near and the line after it. *near
    // becomes the place of the line found.
    Line* FindNear(uint64_t address, iterator* near);
    // Enters lines[0, n), in strictly ascending address order, as Enter enters each: those below
    // the first line of the runs above the first go in together (and *near becomes the place of
    // the first), the rest one by one.
    void EnterAscending(Line* lines, size_t n, iterator* near);
    // The line at address is there with line's content, whether a line was there or not.
    void InsertOrAssign(const Line& line);
    // Erases the lines at the addresses (those with no line are passed over).
    void EraseAll(const std::set<uint64_t>& addresses);
    void clear();

private:
    // The place is not stale: no line was entered or erased since it was taken.
    bool Current(const iterator& it) const { return it.store_ == this && it.version_ == version_ && it.line_; }
    // The run whose first line is the last at address or below it; runs_.size() when none is.
    size_t RunAtOrBelow(uint64_t address) const;
    template <class Result, class Self>
    static Result Found(Self* self, uint64_t address)
    {
        const size_t r = self->RunAtOrBelow(address);
        if (r == self->runs_.size())
            return self->end();
        const auto& run = self->runs_[r];
        const size_t i = IndexAtOrAbove(run, address);
        return i < run.size() && run[i].address == address ? Result(self, r, i) : self->end();
    }
    static size_t IndexAtOrAbove(const std::vector<Line>& run, uint64_t address);
    iterator Bound(uint64_t address, bool above);
    struct At {
        size_t run, index;
    };
    // Sets *place to the line at index of run, field by field: the place is read again at once,
    // and a copy of the whole would wait for the stores.
    void Point(iterator* place, At at)
    {
        place->store_ = this;
        place->run_ = at.run;
        place->line_ = runs_[at.run].data() + at.index;
        place->runEnd_ = runs_[at.run].data() + runs_[at.run].size();
        place->version_ = version_;
    }
    // Enter without a hint.
    At Search(Line&& line, bool* entered);
    // Enters line at index i of run r (i up to the run's size), splitting a full run.
    At EnterAt(size_t r, size_t i, Line&& line);
    // A new run at index r holding line; an emptied run's storage serves it.
    At NewRun(size_t r, Line&& line);
    void DropRun(size_t r);

    std::vector<std::vector<Line>> runs_;
    // The storage of runs emptied, for the runs to come: up to kSpareLines lines in all.
    static constexpr size_t kFirstRunLines = 32, kSpareLines = 8192;
    std::vector<std::vector<Line>> spare_;
    size_t spareLines_ = 0;
    size_t size_ = 0;
    // Counts the changes of the runs: a place taken before the last one is stale.
    uint64_t version_ = 1;
};

class DisassemblyLineCache
{
public:
    using Line = DebugEngine::DisassemblyLine;
    using Lines = LineRuns;
    // Statuses of a line.
    enum : int32_t { kDelivered = 0, kBeyondSpace = 2, kNotAvailable = 3 };

    explicit DisassemblyLineCache(DisassemblySource* source) : source_(source) {}
    // The cache points into its own lines.
    DisassemblyLineCache(const DisassemblyLineCache&) = delete;
    DisassemblyLineCache& operator=(const DisassemblyLineCache&) = delete;

    // The target's disassembly address shift (0 to 63) and the space's maximum real address.
    void SetSpace(uint32_t shift, uint64_t maximumRealAddress);
    uint32_t Shift() const { return shift_; }
    uint64_t MaximumExtendedAddress() const { return maximumExtended_; }
    uint64_t MaximumRealAddress() const { return maximumReal_; }
    void SetAddressIncrement(uint32_t increment) { increment_ = increment ? increment : 1; }
    uint32_t AddressIncrement() const { return increment_; }
    void SetMode(uint32_t mode);
    uint32_t Mode() const { return mode_; }

    // Starts a fill: drops the lines of the last one, except those the target delivered while
    // its memory kept the age it has now (MemoryAge); nearby moves read those from here.
    void Clear();
    // Drops every line, kept ones too (memory may have changed, another memory space is shown).
    void Forget();
    // Enters a line the list already shows (re-seeding from the shown rows).
    void Seed(const Line& line);
    // Gives the target's own line kept at address the tag of a shown row, as Seed would; false
    // when no such line is kept (the row's line is then to be seeded).
    bool Tag(uint64_t address, int32_t value);
    bool Holds(uint64_t address) const { return cache_.count(address) != 0; }
    // The target's own line is kept at address for the fills to come: a row showing it needs no
    // seed.
    bool Keeps(uint64_t address) { return Kept(address) != nullptr; }
    // The target's own line kept at address for the fills to come, or null.
    const Line* Kept(uint64_t address)
    {
        const Line* line = Find(address);
        return line && (transient_.empty() || transient_.count(address) == 0) ? line : nullptr;
    }
    // Clear would keep the kept lines: the memory's age is theirs and they are not too many.
    bool ClearKeepsLines();
    // Lines kept for the next fills.
    size_t KeptLines() const { return cache_.size() - transient_.size(); }
    // Counts the times every line was dropped: a line kept stays kept until the count moves on.
    uint64_t Forgets() const { return forgets_; }

    // Lines asked of the target at once when a line is missing and the caller names no count.
    static constexpr uint32_t kBatch = 64;
    // One line: texts, next address; returns the line's tag (-1, or the shown row it came from).
    // A miss reads batch lines from the address in one call (the rows the caller still needs).
    int32_t GetLine(uint64_t address, std::string* opcodes, std::string* disassembly, uint64_t* nextAddress,
                    uint32_t batch = kBatch);
    // The line at address, read as GetLine reads it; it stays in place until a line is entered or
    // dropped. *kept: it is kept for the fills to come (Keeps).
    const Line& ReadLine(uint64_t address, uint32_t batch, bool* kept);
    // Reads count lines from g with one engine call into the cache; 0 when all were good, else the
    // status of the first bad line after a good one, else the engine's status.
    int32_t PrefetchLines(uint64_t g, uint32_t count);
    // The extended address of the instruction k rows above a. rowsShown is the number of rows the
    // caller reads from there on: the search's own call brings those below a with it.
    uint64_t FindAddressLinesBefore(uint64_t a, int k, int rowsShown = 0);

private:
    // a - step * k, at least 0.
    uint64_t FallBack(uint64_t a, uint64_t step, int k) const;
    // The row k above a from one batch read from lead + k rows further back (up to the kept lines
    // that lead on to a), when the walk meets a; false when it does not (the caller searches
    // then). stepsPerLine is the mean length of the lines known before the search, in steps
    // (0: unknown), and sizes the batch.
    bool WalkTo(uint64_t a, int k, int lead, uint64_t step, double stepsPerLine, int rowsShown, uint64_t* found);

    // Follows the kept lines from *address while below to, at most maximum of them: how many, and
    // *address is where they end.
    size_t FollowKept(uint64_t* address, uint64_t to, size_t maximum) const;
    // Drops the lines of this fill, and all when the memory's age is not that of the kept ones
    // (or too many are kept); the kept lines lose the tags of the shown rows.
    void DropTransient();
    // The kept lines stay through DropTransient at the memory's age age.
    bool KeepsAt(uint64_t age) const
    {
        return age != 0 && age == keptAge_ && cache_.size() - transient_.size() <= kMaximumKept;
    }
    // Enters a line unless one is there, and gives the line there; keep: it stays for the next
    // fills.
    Line* AddLine(Line&& line, bool keep);
    // The line at address, where a walk goes on from the line at it: mostly the next one kept.
    template <class Map, class Iterator>
    static Iterator Following(Map& lines, Iterator it, uint64_t address)
    {
        Iterator next = it;
        ++next;
        return next != lines.end() && next->address == address ? next : lines.find(address);
    }
    // The line at an address, or null; looked up from the line last found or entered first.
    Line* Find(uint64_t address);
    // The line at x, read from the target on a miss (batch lines in one call where it may).
    Line* Fetch(uint64_t x, uint32_t batch);

    DisassemblySource* source_;
    // The lines of the batch being read, their storage kept for the next.
    std::vector<Line> batchLines_;
    Lines cache_;
    // The line last found or entered, where it still points: a fill reads and enters its rows'
    // lines in address order, so the next one mostly follows it.
    Lines::iterator near_;
    // The addresses of lines kept for this fill only: seeds, placeholders, single reads, lines of
    // memory of an unknown age. The rest (delivered at keptAge_) stays for the fills to come.
    std::set<uint64_t> transient_;
    // Addresses of kept lines the shown rows tagged in this fill.
    std::vector<uint64_t> tagged_;
    uint64_t keptAge_ = 0;
    uint64_t forgets_ = 0;
    static constexpr size_t kMaximumKept = 4096;
    // A missing line brings the lines after it in one call, except while the search for rows
    // above probes addresses that may lie inside instructions.
    bool batchMisses_ = true;
    uint32_t shift_ = 0;
    uint64_t maximumReal_ = 0;
    uint64_t maximumExtended_ = 0;
    uint32_t increment_ = 1;
    uint32_t mode_ = 0;
};

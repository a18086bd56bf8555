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

// Gives a node container the blocks of one size that it freed before: the lines of a page come
// and go by the thousand, and the general heap costs more than the rest of keeping them.
class RecycledBlocks
{
public:
    RecycledBlocks() = default;
    RecycledBlocks(const RecycledBlocks&) = delete;
    RecycledBlocks& operator=(const RecycledBlocks&) = delete;
    ~RecycledBlocks()
    {
        for (void* block : spare_)
            ::operator delete(block);
    }
    void* Take(size_t size)
    {
        if (size == size_ && !spare_.empty()) {
            void* block = spare_.back();
            spare_.pop_back();
            return block;
        }
        if (size_ == 0)
            size_ = size;
        return ::operator new(size);
    }
    void Give(void* block, size_t size)
    {
        if (size != size_) {
            ::operator delete(block);
            return;
        }
        spare_.push_back(block);
    }

private:
    size_t size_ = 0;
    std::vector<void*> spare_;
};

template <class T>
class RecyclingAllocator
{
public:
    using value_type = T;
    explicit RecyclingAllocator(RecycledBlocks* blocks) : blocks_(blocks) {}
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>& other) : blocks_(other.Blocks())
    {
    }
    T* allocate(size_t n)
    {
        if (n != 1)
            return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(blocks_->Take(sizeof(T)));
    }
    void deallocate(T* p, size_t n)
    {
        if (n != 1)
            ::operator delete(p);
        else
            blocks_->Give(p, sizeof(T));
    }
    RecycledBlocks* Blocks() const { return blocks_; }
    template <class U>
    bool operator==(const RecyclingAllocator<U>& o) const
    {
        return blocks_ == o.Blocks();
    }
    template <class U>
    bool operator!=(const RecyclingAllocator<U>& o) const
    {
        return blocks_ != o.Blocks();
    }

private:
    RecycledBlocks* blocks_;
};

class DisassemblyLineCache
{
public:
    using Line = DebugEngine::DisassemblyLine;
    using Lines = std::map<uint64_t, Line, std::less<uint64_t>, RecyclingAllocator<std::pair<const uint64_t, Line>>>;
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
    bool Keeps(uint64_t address)
    {
        return Find(address) != cache_.end() && (transient_.empty() || transient_.count(address) == 0);
    }
    // Lines kept for the next fills.
    size_t KeptLines() const { return cache_.size() - transient_.size(); }

    // Lines asked of the target at once when a line is missing and the caller names no count.
    static constexpr uint32_t kBatch = 64;
    // One line: texts, next address; returns the line's tag (-1, or the shown row it came from).
    // A miss reads batch lines from the address in one call (the rows the caller still needs).
    int32_t GetLine(uint64_t address, std::string* opcodes, std::string* disassembly, uint64_t* nextAddress,
                    uint32_t batch = kBatch);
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
    // Enters a line unless one is there; keep: it stays for the next fills.
    Lines::iterator AddLine(Line&& line, bool keep);
    // The line at address, where a walk goes on from the line at it: mostly the next one kept.
    template <class Map, class Iterator>
    static Iterator Following(Map& lines, Iterator it, uint64_t address)
    {
        const Iterator next = std::next(it);
        return next != lines.end() && next->first == address ? next : lines.find(address);
    }
    // The line at an address, or the end; looked up from the line last found or entered first.
    Lines::iterator Find(uint64_t address);

    DisassemblySource* source_;
    // The lines of the batch being read, their storage kept for the next.
    std::vector<Line> batchLines_;
    // Before the lines: they give their blocks back when they go.
    RecycledBlocks blocks_;
    Lines cache_{Lines::allocator_type(&blocks_)};
    // The line last found or entered (or the end): a fill reads and enters its rows' lines in
    // address order, so the next one mostly follows it.
    Lines::iterator near_ = cache_.end();
    // The addresses of lines kept for this fill only: seeds, placeholders, single reads, lines of
    // memory of an unknown age. The rest (delivered at keptAge_) stays for the fills to come.
    std::set<uint64_t> transient_;
    // Addresses of kept lines the shown rows tagged in this fill.
    std::vector<uint64_t> tagged_;
    uint64_t keptAge_ = 0;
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

// The bit-transform language (pv::BitTransform): comma-separated assignments such as
// "ExtendedID[62:55]=MPAM_PMG" that copy bit ranges of named symbols or constants into bit
// ranges of other symbols. Texts are checked and compiled once into masks and shifts;
// evaluation then runs on 64-bit values with no text work and no allocation.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pv {

class BitTransform
{
public:
    enum Kind : uint8_t
    {
        Source = 0x01,
        Destination = 0x02,
        Constant = 0x04,
        UsedAsSource = 0x40,
        Assigned = 0x80
    };

    struct Symbol
    {
        uint64_t free_mask = ~0ull; // bits no assignment of the current transform writes
        std::string name;           // empty once removed
        uint8_t kind = 0;
        uint8_t width = 64;
    };

    struct Term
    {
        uint32_t source = 0; // index into values
        uint64_t mask = 0;   // the source bits taken
        int32_t shift = 0;   // destination LSB minus source LSB
        uint8_t left = 0;    // the shift as a left and a right shift, one of them 0
        uint8_t right = 0;
        const uint64_t* value = nullptr; // &values[source], re-pointed whenever values moves
    };

    struct Assignment
    {
        uint32_t destination = 0;
        uint64_t keep_mask = 0;
        uint32_t firstTerm = 0;
        uint32_t termCount = 0;
        uint64_t result = 0;
    };

    explicit BitTransform(const std::string& name = std::string()) : name(name) {}
    // Copies point their compiled terms at their own values.
    BitTransform(const BitTransform& other);
    BitTransform& operator=(const BitTransform& other);
    BitTransform(BitTransform&& other) noexcept;
    BitTransform& operator=(BitTransform&& other) noexcept;

    void addSourceSymbol(const std::string& symbol, uint8_t width, uint64_t initialValue);
    void addDestinationSymbol(const std::string& symbol, uint8_t width, uint64_t initialValue);
    void addSymbol(const std::string& symbol, uint8_t width, uint64_t initialValue);

    // Resets, checks and compiles text[start, end); true when all of it was accepted. Every
    // fault is reported on errors with the text and a marker under its position.
    bool parse(std::ostream& errors, const std::string& text, uint64_t start = 0, uint64_t end = ~0ull);
    // Runs the compiled assignments on values; destinations are computed from the old values.
    void evaluate()
    {
        Assignment* a = assignments.data();
        const Assignment* const last = a + assignments.size();
        if (fast_.terms != 0) {
            // One destination with a few terms: a straight line over inline copies.
            uint64_t r = *fast_.destination & fast_.keep;
            for (uint32_t i = 0; i < FastForm::kTerms; ++i)
                if (i < fast_.terms)
                    r |= ((*fast_.term[i].value & fast_.term[i].mask) << fast_.term[i].left) >> fast_.term[i].right;
            *fast_.destination = r;
            return;
        }
        uint64_t* const v = values.data();
        const Term* const t = terms.data();
        if (independent_) {
            // No destination is read: each result can be stored at once.
            for (Assignment* x = a; x != last; ++x)
                v[x->destination] = combine(v, t, *x);
            return;
        }
        for (Assignment* x = a; x != last; ++x)
            x->result = combine(v, t, *x);
        for (Assignment* x = a; x != last; ++x)
            v[x->destination] = x->result;
    }

    std::string inverseText() const { return inverse_text; }
    bool symbolUsedAsSource(uint32_t index) const { return index < symbols.size() && (symbols[index].kind & UsedAsSource); }
    bool symbolAssigned(uint32_t index) const { return index < symbols.size() && (symbols[index].kind & Assigned); }
    uint64_t assignedBits(uint32_t index) const;
    uint64_t sourceBitsUsed(uint32_t index) const;
    bool hasAssignments() const { return !assignments.empty(); }
    // Index of the first symbol so named, or -1.
    int32_t findSymbol(const std::string& symbol) const;

    void printSymbols(std::ostream& out, bool withValues) const;
    void printCode(std::ostream& out) const;
    bool removeSymbol(const std::string& symbol, std::ostream* errors);
    bool renameSymbol(const std::string& oldName, const std::string& newName, std::ostream* errors);

    static bool checkDestinationConflicts(std::ostream& out, const std::vector<const BitTransform*>& transforms);
    // Each entry: a transform and, optionally, the destination names whose assignments count.
    static bool checkSourceConflicts(std::ostream& out,
                                     const std::vector<std::pair<const BitTransform*, const std::set<std::string>*>>& entries);

    std::string name;
    std::vector<uint64_t> values;
    std::vector<Symbol> symbols;
    std::vector<Term> terms;
    std::vector<Assignment> assignments;
    std::string inverse_text;
    std::string source_text;

private:
    static uint64_t combine(const uint64_t* v, const Term* t, const Assignment& x)
    {
        uint64_t r = v[x.destination] & x.keep_mask;
        for (const Term *term = t + x.firstTerm, *stop = term + x.termCount; term != stop; ++term)
            r |= ((*term->value & term->mask) << term->left) >> term->right;
        return r;
    }

    // The compiled form of a transform with one assignment of at most four terms, held inline.
    struct FastForm
    {
        static constexpr uint32_t kTerms = 4;
        struct FastTerm
        {
            const uint64_t* value;
            uint64_t mask;
            uint8_t left, right;
        };
        uint64_t* destination = nullptr;
        uint64_t keep = 0;
        uint32_t terms = 0; // 0: not in use
        FastTerm term[kTerms] = {};
    };

    bool independent_ = true; // no compiled term reads a destination
    FastForm fast_;
    struct Resolved
    {
        int32_t symbol = -1;
        uint32_t msb = 0;
        uint32_t lsb = 0;
    };
    void reset();
    void pointTerms();
    void declare(const std::string& symbol, uint8_t width, uint64_t value, uint8_t kind);
};

} // namespace pv

/*
 * Compiles text of bit-field assignments into masked, shifted terms grouped by destination symbol,
 * and prints or cross-checks the result. Symbols and values are parallel vectors, so one index
 * names the same entry in both; a term holds such an index and also a pointer into values. Symbols
 * must be declared before parse(), which looks them up, checks the assignments and then compiles
 * them. A step that may move values while terms exist must end in pointTerms(). The two conflict
 * checks compare transforms already parsed, matching symbols by name.
 */
#include "bus/bit_transform.h"

#include "framework/params/bit_field_spec.h"
#include "framework/text/bit_text.h"

#include <algorithm>
#include <iomanip>
#include <map>

namespace pv {

namespace {

// Mask of bits msb down to lsb, both included: for 7 and 4, 0xFF without 0x0F leaves 0xF0. An msb
// of 63 is handled apart because shifting a 64-bit value by 64 is undefined; lsb must be below 64.
uint64_t bitRange(uint32_t msb, uint32_t lsb)
{
    const uint64_t upper = msb >= 63 ? ~0ull : ((uint64_t(1) << (msb + 1)) - 1);
    return upper & ~((uint64_t(1) << lsb) - 1);
}

uint64_t widthMask(unsigned width) { return width >= 64 ? ~0ull : (uint64_t(1) << width) - 1; }

// message (ending ":-\n"), then the text and a marker under the position.
void report(std::ostream& out, const std::string& message, const std::string& text, uint64_t position)
{
    // The position is capped at the text's length, so an error at its end puts the marker just
    // after the last character.
    out << message << "    " << text << "\n"
        << "    " << std::string(static_cast<size_t>(std::min<uint64_t>(position, text.size())), ' ') << "^---HERE\n";
}

// One assignment that passed the checks, both sides resolved to symbol indices and inclusive bit
// ranges. parse() collects these first, so nothing is compiled until the whole list is accepted.
struct Checked
{
    int32_t destination;
    uint32_t dMsb, dLsb;
    int32_t source;
    uint32_t sMsb, sLsb;
    size_t order;
};

} // namespace

// The copied terms still point into the other object's values until pointTerms() redirects them;
// it also builds fast_, which the initialiser list leaves out.
BitTransform::BitTransform(const BitTransform& other)
    : name(other.name), values(other.values), symbols(other.symbols), terms(other.terms),
      assignments(other.assignments), inverse_text(other.inverse_text), source_text(other.source_text),
      independent_(other.independent_)
{
    pointTerms();
}

BitTransform& BitTransform::operator=(const BitTransform& other)
{
    if (this != &other) {
        BitTransform copy(other);
        *this = std::move(copy);
    }
    return *this;
}

BitTransform::BitTransform(BitTransform&& other) noexcept
    : name(std::move(other.name)), values(std::move(other.values)), symbols(std::move(other.symbols)),
      terms(std::move(other.terms)), assignments(std::move(other.assignments)),
      inverse_text(std::move(other.inverse_text)), source_text(std::move(other.source_text)),
      independent_(other.independent_)
{
    pointTerms();
}

BitTransform& BitTransform::operator=(BitTransform&& other) noexcept
{
    name = std::move(other.name);
    values = std::move(other.values);
    symbols = std::move(other.symbols);
    terms = std::move(other.terms);
    assignments = std::move(other.assignments);
    inverse_text = std::move(other.inverse_text);
    source_text = std::move(other.source_text);
    independent_ = other.independent_;
    // Rebuilds fast_, which was not moved and would still point to this object's former values.
    pointTerms();
    return *this;
}

// Forces the width into 1 to 64, so that width - 1 is a usable top bit elsewhere. The value is
// stored as given, not cut to the width. A repeated name is accepted, and findSymbol() then
// returns the first.
void BitTransform::declare(const std::string& symbol, uint8_t width, uint64_t value, uint8_t kind)
{
    Symbol s;
    s.name = symbol;
    s.kind = kind;
    s.width = width == 0 ? 1 : (width > 64 ? 64 : width);
    symbols.push_back(s);
    values.push_back(value);
    pointTerms();
}

// Refreshes the terms' pointers into values and rebuilds fast_, a flat copy of the assignment for
// a transform that has exactly one, with 1 to FastForm::kTerms terms. Otherwise fast_ stays in its
// default state.
void BitTransform::pointTerms()
{
    for (Term& t : terms)
        t.value = &values[t.source];
    fast_ = FastForm();
    if (assignments.size() != 1 || assignments[0].termCount > FastForm::kTerms || assignments[0].termCount == 0)
        return;
    const Assignment& a = assignments[0];
    fast_.destination = &values[a.destination];
    fast_.keep = a.keep_mask;
    for (uint32_t i = 0; i < a.termCount; ++i) {
        const Term& t = terms[a.firstTerm + i];
        fast_.term[i] = FastForm::FastTerm{t.value, t.mask, t.left, t.right};
    }
    fast_.terms = a.termCount;
}

void BitTransform::addSourceSymbol(const std::string& symbol, uint8_t width, uint64_t value)
{
    declare(symbol, width, value, Source);
}

void BitTransform::addDestinationSymbol(const std::string& symbol, uint8_t width, uint64_t value)
{
    declare(symbol, width, value, Destination);
}

void BitTransform::addSymbol(const std::string& symbol, uint8_t width, uint64_t value)
{
    declare(symbol, width, value, Source | Destination);
}

// Drops the constants that parse() added and keeps declared symbols with their values. Erasing a
// constant shifts down the index of symbols declared after it, so an index from findSymbol() may
// not hold across a parse.
void BitTransform::reset()
{
    independent_ = true;
    fast_ = FastForm();
    terms.clear();
    assignments.clear();
    for (size_t i = 0; i < symbols.size();) {
        if ((symbols[i].kind & (Source | Constant)) == (Source | Constant)) {
            // Both vectors lose the same position, and i stays put because the next symbol has
            // moved into this slot.
            symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(i));
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        symbols[i].kind &= static_cast<uint8_t>(~Assigned);
        // All 64 bits count as free, even those above the symbol's width, so keep_mask later
        // preserves them too.
        symbols[i].free_mask = ~0ull;
        ++i;
    }
    inverse_text.clear();
    source_text.clear();
}

int32_t BitTransform::findSymbol(const std::string& symbol) const
{
    // Removed symbols keep their slot with an empty name, and a search must not match one.
    if (symbol.empty())
        return -1;
    for (size_t i = 0; i < symbols.size(); ++i)
        if (symbols[i].name == symbol)
            return static_cast<int32_t>(i);
    return -1;
}

uint64_t BitTransform::assignedBits(uint32_t index) const
{
    if (index >= symbols.size())
        return 0;
    return ~symbols[index].free_mask & widthMask(symbols[index].width);
}

uint64_t BitTransform::sourceBitsUsed(uint32_t index) const
{
    uint64_t used = 0;
    for (const Term& t : terms)
        if (t.source == index)
            used |= t.mask;
    return used;
}

// Resolves and checks the whole list first, reporting errors as it goes, and compiles only if no
// assignment was rejected. One rejection discards everything through reset(), source_text
// included. The result is true only if no text was left over.
bool BitTransform::parse(std::ostream& errors, const std::string& text, uint64_t start, uint64_t end)
{
    reset();
    source_text = text;
    std::vector<mn::FieldAssignment> list;
    const mn::ParseResult parsed = mn::parseFieldAssignmentList(errors, text, list, start, end);
    if (!parsed.ok)
        return false;

    bool rejected = false;
    bool unrecognised = false;
    std::vector<Checked> accepted;

    // Resolves one field for a role (destination or source); false when it fails.
    auto resolve = [&](const mn::FieldSpec& field, bool destination, Resolved& out) {
        const std::string fieldName = text.substr(field.name.start, field.name.length);
        int32_t index = findSymbol(fieldName);
        if (index < 0) {
            // An unknown name that reads as a number becomes a 64-bit constant symbol named by its
            // own text, so a second use of that text finds it again. It lacks the Destination bit,
            // so a number on the left fails the role check below.
            if (!field.name.valid) {
                report(errors, "Unrecognized symbol name:-\n", text, field.name.start);
                unrecognised = true;
                return false;
            }
            Symbol constant;
            constant.name = fieldName;
            constant.kind = Source | Constant;
            constant.width = 64;
            symbols.push_back(constant);
            values.push_back(field.name.value);
            index = static_cast<int32_t>(symbols.size() - 1);
        }
        const Symbol& symbol = symbols[index];
        const uint8_t role = destination ? Destination : Source;
        if ((symbol.kind & role) == 0) {
            report(errors,
                   destination ? "Symbol cannot appear on the left-hand side of an assignment:-\n"
                               : "Symbol cannot appear on the right-hand side of an assignment:-\n",
                   text, field.name.start);
            return false;
        }
        out.symbol = index;
        const uint32_t top = symbol.width - 1u;
        bool ok = true;
        if (!field.msb.present) {
            out.msb = top;
            out.lsb = 0;
            return true;
        }
        bool msbInRange = false;
        if (!field.msb.valid) {
            report(errors, "MSB expression has to be a numeric constant:-\n", text, field.msb.start);
            out.msb = top;
            ok = false;
        } else if (field.msb.value > top) {
            report(errors, "MSB is larger than width of symbol " + symbol.name + "[" + std::to_string(top) + ":0]:-\n",
                   text, field.msb.start);
            out.msb = top;
            ok = false;
        } else {
            out.msb = static_cast<uint32_t>(field.msb.value);
            msbInRange = true;
        }
        if (!field.lsb.present) {
            out.lsb = out.msb;
            return ok;
        }
        if (!field.lsb.valid) {
            report(errors, "LSB expression has to be a numeric constant:-\n", text, field.lsb.start);
            out.lsb = 0;
            return false;
        }
        if (field.lsb.value > out.msb) {
            // When the top bit stands in for a bad MSB, this comparison says nothing about the
            // text, so only a real MSB earns the message. The field fails either way.
            if (msbInRange)
                report(errors, "LSB is larger than the MSB:-\n", text, field.lsb.start);
            out.lsb = 0;
            return false;
        }
        out.lsb = static_cast<uint32_t>(field.lsb.value);
        return ok;
    };

    for (size_t i = 0; i < list.size(); ++i) {
        const mn::FieldAssignment& a = list[i];
        Resolved left, right;
        // Both sides are resolved before either result is tested, so errors on both are reported
        // in one run.
        const bool leftOk = resolve(a.left, true, left);
        const bool rightOk = resolve(a.right, false, right);
        if (!leftOk || !rightOk) {
            rejected = true;
            continue;
        }
        symbols[right.symbol].kind |= UsedAsSource;
        const Symbol& destination = symbols[left.symbol];
        const uint32_t leftWidth = left.msb - left.lsb + 1;
        // A constant without a range takes the left side's width if its value fits. For a 4-bit
        // field, 5 is within 0xF and becomes bits 3:0; 0x1F is not, stays 64 bits wide and fails
        // the width check.
        if ((symbols[right.symbol].kind & Constant) && !a.right.msb.present) {
            const uint64_t value = values[right.symbol];
            if (value <= widthMask(leftWidth))
                right.msb = leftWidth - 1;
        }
        const uint32_t rightWidth = right.msb - right.lsb + 1;
        bool ok = true;
        if (leftWidth != rightWidth) {
            errors << "Bitwidth on either side of assignment are different:-\n"
                   << "    left side's bit width is " << leftWidth << "\n"
                   << "    right side's bit width is " << rightWidth << "\n";
            report(errors, "", text, a.left.name.start);
            ok = false;
        }
        // Bits cleared in free_mask belong to an earlier assignment in the text. After a field
        // 7:4, a field 5:2 has mask 0x3C against 0xF0 taken, and fails on 0x30.
        const uint64_t mask = bitRange(left.msb, left.lsb);
        if ((mask & ~destination.free_mask) != 0) {
            report(errors, "Assignment alters bits that have already been altered:-\n", text, a.left.name.start);
            ok = false;
        }
        if (!ok) {
            rejected = true;
            continue;
        }
        symbols[left.symbol].free_mask &= ~mask;
        accepted.push_back({left.symbol, left.msb, left.lsb, right.symbol, right.msb, right.lsb, i});
    }

    if (rejected) {
        if (unrecognised)
            printSymbols(errors, false);
        reset();
        return false;
    }

    // Compile: one assignment per destination, its terms in text order.
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const Checked& a, const Checked& b) { return a.destination < b.destination; });
    terms.reserve(accepted.size());
    auto rangeText = [&](int32_t symbol, uint32_t msb, uint32_t lsb) {
        const Symbol& s = symbols[symbol];
        std::string out = s.name;
        if (!(lsb == 0 && msb == s.width - 1u)) {
            out += "[";
            if (msb != lsb)
                out += std::to_string(msb) + ":";
            out += std::to_string(lsb) + "]";
        }
        return out;
    };
    for (size_t i = 0; i < accepted.size();) {
        const int32_t destination = accepted[i].destination;
        symbols[destination].kind |= Assigned;
        Assignment assignment;
        assignment.destination = static_cast<uint32_t>(destination);
        // Every accepted field has claimed its bits by now, so free_mask is final and marks what
        // the assignment leaves unchanged: 0xFFFFFFFFFFFFFF0F for field 7:4 alone.
        assignment.keep_mask = symbols[destination].free_mask;
        assignment.firstTerm = static_cast<uint32_t>(terms.size());
        for (; i < accepted.size() && accepted[i].destination == destination; ++i) {
            const Checked& c = accepted[i];
            Term term;
            term.source = static_cast<uint32_t>(c.source);
            // The mask applies at the source position, before the shift. a[7:4]=b[3:0] gives mask
            // 0x0F and shift 4, so left 4 and right 0; a[3:0]=b[11:8] gives mask 0xF00 and shift
            // -8, so left 0 and right 8. At most one count is non-zero, so both shifts can be
            // applied without testing the sign.
            term.mask = bitRange(c.sMsb, c.sLsb);
            term.shift = static_cast<int32_t>(c.dLsb) - static_cast<int32_t>(c.sLsb);
            term.left = static_cast<uint8_t>(term.shift > 0 ? term.shift : 0);
            term.right = static_cast<uint8_t>(term.shift < 0 ? -term.shift : 0);
            terms.push_back(term);
            // A number cannot stand on the left, so constants have no inverse. a[7:4]=b[3:0] adds
            // b[3:0]=a[7:4].
            if ((symbols[c.source].kind & Constant) == 0) {
                if (!inverse_text.empty())
                    inverse_text += ", ";
                inverse_text += rangeText(c.source, c.sMsb, c.sLsb) + "=" + rangeText(c.destination, c.dMsb, c.dLsb);
            }
        }
        assignment.termCount = static_cast<uint32_t>(terms.size()) - assignment.firstTerm;
        assignments.push_back(assignment);
    }

    // Must follow the last push_back to values; the terms built above have no value pointer until
    // this call.
    pointTerms();
    // Cleared when a term reads a symbol that this transform also writes, as in a=b, b=a, where
    // the outcome depends on whether sources are read before destinations are written.
    independent_ = true;
    for (const Term& term : terms)
        if (symbols[term.source].kind & Assigned)
            independent_ = false;

    // The end may lie beyond the text, so it is clipped first. Leftover text is found only after
    // compiling, so the assignments stay in place although the result is false.
    const uint64_t limit = std::min<uint64_t>(end, text.size());
    if (parsed.next != mn::npos && parsed.next < limit) {
        report(errors, "Could not parse:-\n", text, parsed.next);
        return false;
    }
    return true;
}

// Prints up to three lines, one per role, and nothing for an empty group. Constants are left out,
// as are removed symbols, whose kind is 0 and name empty.
void BitTransform::printSymbols(std::ostream& out, bool withValues) const
{
    auto line = [&](const char* title, auto select) {
        bool any = false;
        for (size_t i = 0; i < symbols.size(); ++i) {
            const Symbol& s = symbols[i];
            if (!select(s))
                continue;
            out << (any ? ", " : title) << s.name << "[" << (s.width - 1) << ":0]";
            if (withValues) {
                const std::ios_base::fmtflags flags = out.flags();
                const char fill = out.fill();
                out << "=0x" << std::hex << std::setfill('0') << std::setw((s.width + 3) / 4) << values[i];
                out.flags(flags);
                out.fill(fill);
            }
            any = true;
        }
        if (any)
            out << "\n";
    };
    line("Destination and source symbols : ",
         [](const Symbol& s) { return (s.kind & (Source | Destination)) == (Source | Destination); });
    line("Destination only symbols       : ",
         [](const Symbol& s) { return (s.kind & Destination) && !(s.kind & Source); });
    line("Source symbols                 : ",
         [](const Symbol& s) { return !s.name.empty() && !(s.kind & Constant) && !(s.kind & Destination); });
}

// Shows each compiled assignment as an expression: the kept bits of the current value, with each
// term or-ed in after its mask and shift.
void BitTransform::printCode(std::ostream& out) const
{
    for (const Assignment& a : assignments) {
        const Symbol& d = symbols[a.destination];
        out << std::setw(20) << d.name << std::setw(0) << "[" << (d.width - 1) << ":0] = (current & ";
        mn::printBinaryGrouped(out, a.keep_mask, d.width);
        out << ")";
        for (uint32_t i = 0; i < a.termCount; ++i) {
            const Term& t = terms[a.firstTerm + i];
            const Symbol& s = symbols[t.source];
            out << " | ((" << s.name << " & ";
            mn::printBinaryGrouped(out, t.mask, s.width);
            if (t.shift == 0)
                out << "))";
            else if (t.shift > 0)
                out << ") << " << t.shift << ")";
            else
                out << ") >> " << -t.shift << ")";
        }
        out << "\n";
    }
}

// Empties the slot instead of erasing it, so the indices and pointers in compiled terms stay valid
// and those terms go on using the value. True only when exactly one symbol had the name.
bool BitTransform::removeSymbol(const std::string& symbol, std::ostream* errors)
{
    int matched = 0;
    for (Symbol& s : symbols)
        if (s.name == symbol) {
            s.name.clear();
            s.kind = 0;
            ++matched;
        }
    if (matched == 1)
        return true;
    if (errors != nullptr)
        *errors << "Attempt to remove symbol:-\n    " << symbol << "\nfailed as:-\n"
                << (matched == 0 ? "    - the symbol doesn't exist.\n" : "    - the symbol exists multiple times.\n");
    return false;
}

bool BitTransform::renameSymbol(const std::string& oldName, const std::string& newName, std::ostream* errors)
{
    // Names are counted before anything changes. The rename needs one holder of the old name and
    // none of the new, so renaming a symbol to its own name fails. Compiled terms go by index and
    // are unaffected; source_text and inverse_text keep the old name.
    int olds = 0, news = 0;
    Symbol* target = nullptr;
    for (Symbol& s : symbols) {
        if (s.name == oldName) {
            ++olds;
            target = &s;
        }
        if (s.name == newName)
            ++news;
    }
    if (olds == 1 && news == 0 && !oldName.empty()) {
        target->name = newName;
        return true;
    }
    if (errors != nullptr) {
        *errors << "Attempt to rename symbol:-\n    " << oldName << "\nto:-\n    " << newName << "\nfailed as:-\n";
        if (olds == 0)
            *errors << "    - the symbol doesn't exist.\n";
        else if (olds > 1)
            *errors << "    - the symbol was defined multiple times.\n";
        if (news > 0)
            *errors << "    - a symbol with the new name already exists.\n";
        *errors << "\n";
    }
    return false;
}

// Compares the bits each transform writes with those recorded for earlier ones under the same
// symbol name, so a clash is reported once, under the later transform. Bits 7:4 in one and 5:2 in
// the next clash on 0xF0 & 0x3C = 0x30. Returns true if a clash was found.
bool BitTransform::checkDestinationConflicts(std::ostream& out, const std::vector<const BitTransform*>& transforms)
{
    std::map<std::string, std::vector<std::pair<uint64_t, const BitTransform*>>> recorded;
    std::set<std::pair<std::string, const BitTransform*>> named;
    // Clearing the lowest set bit leaves zero when at most one bit is set, which selects the
    // singular.
    auto bitWord = [](uint64_t bits) { return (bits & (bits - 1)) == 0 ? "bit " : "bits "; };
    bool any = false;
    for (const BitTransform* t : transforms) {
        for (uint32_t i = 0; i < t->symbols.size(); ++i) {
            const Symbol& s = t->symbols[i];
            if ((s.kind & (Destination | Assigned)) != (Destination | Assigned))
                continue;
            const uint64_t d = t->assignedBits(i);
            auto& entries = recorded[s.name];
            bool first = true;
            for (const auto& entry : entries) {
                const uint64_t e = d & entry.first;
                if (e == 0)
                    continue;
                if (first) {
                    out << s.name << " has " << bitWord(d);
                    mn::printBitList(out, d);
                    out << " set by " << t->name << ".\n"
                        << "However, this conflicts with some/all bits set by other transforms:-\n";
                    first = false;
                    named.insert({t->name, t});
                }
                out << "    " << entry.second->name << " conflicts on " << bitWord(e);
                mn::printBitList(out, e);
                out << "\n";
                named.insert({entry.second->name, entry.second});
                any = true;
            }
            entries.emplace_back(d, t);
        }
    }
    for (const auto& n : named)
        out << n.second->name << " is:-\n    " << n.second->source_text << "\n";
    return any;
}

// Finds source bits read by more than one transform; reading a bit twice within one transform is
// no conflict. The set paired with a transform limits the check to those destination names, and
// null takes all its assignments. Without a conflict nothing is printed.
bool BitTransform::checkSourceConflicts(
    std::ostream& out, const std::vector<std::pair<const BitTransform*, const std::set<std::string>*>>& entries)
{
    struct Use
    {
        std::string destination;
        const BitTransform* transform;
        uint64_t mask;
    };
    // The maps sort by name, so this vector keeps the order of first use for the report.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Use>> uses;
    for (const auto& entry : entries) {
        const BitTransform* t = entry.first;
        for (const Assignment& a : t->assignments) {
            const std::string& destination = t->symbols[a.destination].name;
            if (entry.second != nullptr && entry.second->count(destination) == 0)
                continue;
            for (uint32_t k = 0; k < a.termCount; ++k) {
                const Term& term = t->terms[a.firstTerm + k];
                const Symbol& source = t->symbols[term.source];
                if (source.kind & Constant)
                    continue;
                if (uses.count(source.name) == 0)
                    order.push_back(source.name);
                uses[source.name].push_back({destination, t, term.mask});
            }
        }
    }
    std::map<std::string, uint64_t> conflicts;
    for (const std::string& source : order) {
        const std::vector<Use>& list = uses[source];
        if (list.size() < 2)
            continue;
        // Union of the overlaps between different transforms: masks 0x0F, 0x3C and 0x30 from three
        // of them give 0x0C | 0x30 = 0x3C.
        uint64_t bits = 0;
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (list[j].transform != list[i].transform)
                    bits |= list[i].mask & list[j].mask;
        if (bits != 0)
            conflicts[source] = bits;
    }
    if (conflicts.empty())
        return false;
    out << "Conflicts found. Some bits of the rhs symbols are used\n"
        << "by more than one transform:\n";
    for (const std::string& source : order) {
        auto it = conflicts.find(source);
        if (it == conflicts.end())
            continue;
        for (const Use& use : uses[source]) {
            // Lists only the contested part of each use: in the example above, the use with mask
            // 0x0F shows bits 2 and 3.
            const uint64_t overlap = use.mask & it->second;
            if (overlap == 0)
                continue;
            out << use.destination << " in transform " << use.transform->name << " uses bits ";
            mn::printBitList(out, overlap);
            out << " from " << source << "\n";
        }
    }
    return true;
}

} // namespace pv

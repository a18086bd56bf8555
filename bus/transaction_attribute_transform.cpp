/*
 * Converts between the MPAM and MECID values of an access and its generic attribute fields, using
 * one bit-transform text for both directions. parse builds the forward transform from the text and
 * the reverse one from its inverse; before it has run, the conversions change nothing and return
 * zeros. A conversion loads symbol values, evaluates and reads the results out, so the values held
 * in the two transforms are state that later calls overwrite. The mask checks print stored errors
 * or warnings, then test whether the reverse transform assigns the bits a caller requires.
 */
#include "bus/transaction_attribute_transform.h"

#include "framework/text/json_typed_reader.h"

#include <sstream>

namespace pv {

namespace {

struct SymbolSpec
{
    const char* name;
    uint8_t width;
    bool attributeField; // a destination forward, a source in reverse
};

// The row order must match SymbolIndex: makeTransform adds the symbols in this order, and the rest
// of the class indexes values by that enum.
const SymbolSpec kSymbols[] = {{"ExtendedID", 64, true},  {"MasterID", 32, true}, {"ExtendedManagerID", 32, true},
                               {"UserFlags", 32, true},   {"MPAM_PARTID", 16, false}, {"MPAM_PMG", 8, false},
                               {"MPAM_SP", 2, false},     {"MPAM_NS", 1, false}, {"MECID", 16, false}};

void trimBlanks(std::string& text)
{
    const char* blanks = " \t\n";
    const size_t first = text.find_first_not_of(blanks);
    // Without this return, text made only of blanks would reach substr with npos as its start,
    // which throws.
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::unique_ptr<BitTransform> TransactionAttributeTransform::makeTransform(bool forwardRoles)
{
    std::unique_ptr<BitTransform> t(new BitTransform());
    for (const SymbolSpec& s : kSymbols) {
        // Comparing the two flags swaps the roles: forward makes UserFlags a destination and MECID
        // a source, reverse does the opposite.
        if (s.attributeField == forwardRoles)
            t->addDestinationSymbol(s.name, s.width, 0);
        else
            t->addSourceSymbol(s.name, s.width, 0);
    }
    return t;
}

void TransactionAttributeTransform::parse(std::string text, std::string errorPrefix, std::string help, bool rmeInUse)
{
    forward = makeTransform(true);
    reverse = makeTransform(false);
    trimBlanks(text);
    std::ostringstream messages;
    valid = forward->parse(messages, text);
    rme = rmeInUse;
    // Only the forward transform has the MPAM symbols as sources, so it is the one that can tell
    // which space symbol the text uses.
    const bool usesNs = forward->symbolUsedAsSource(MPAM_NS);
    const bool usesSp = forward->symbolUsedAsSource(MPAM_SP);
    if (usesNs && usesSp && rme)
        warnings = "MPAM_NS is deprecated when RME is in use. Should use MPAM_SP only\n";
    else if (usesNs && !usesSp && rme)
        warnings = "MPAM_NS is deprecated when RME is in use. Should use MPAM_SP\n";
    else if (!usesNs && !usesSp)
        warnings = "MPAM_NS (or MPAM_SP for RME) should be set\n";
    if (valid) {
        // The inverse text comes from a separate transform with forward roles, parsed from the
        // same text. A text whose inverse does not parse is invalid as a whole, since values
        // packed with it could not be unpacked.
        std::unique_ptr<BitTransform> again = makeTransform(true);
        again->parse(messages, text);
        valid = reverse->parse(messages, again->inverseText());
    }
    if (!valid)
        errors = errorPrefix + ": " + messages.str() + help + "\n";
}

// Returns true when errors were printed, the opposite sense to printErrorsAndWarnings. An object
// that was never parsed is not valid but has no errors, so it gives false.
bool TransactionAttributeTransform::printErrors(std::ostream& out) const
{
    if (valid || errors.empty())
        return false;
    out << errors << std::endl;
    return true;
}

std::ostream& TransactionAttributeTransform::printWarnings(std::ostream& out) const
{
    if (!warnings.empty())
        out << warnings << std::endl;
    return out;
}

void TransactionAttributeTransform::loadAttributes(BitTransform& t, const MemoryAttributes& a)
{
    t.values[ExtendedID] = a.extendedId;
    t.values[MasterID] = a.masterId;
    t.values[ExtendedManagerID] = a.extendedManagerId;
    t.values[UserFlags] = a.userFlags();
}

void TransactionAttributeTransform::applyForward(MemoryAttributes& a, const mpam_t& m, uint16_t mecidValue)
{
    if (!forward || !forward->hasAssignments())
        return;
    BitTransform& t = *forward;
    // All four attribute fields are loaded before evaluation and written back after it, so the
    // transform starts from what the access already carries.
    loadAttributes(t, a);
    t.values[MPAM_PARTID] = m.partid;
    t.values[MPAM_PMG] = m.pmg;
    t.values[MPAM_SP] = m.space;
    // The space is offered under both symbols, whichever the text uses: space 3 gives MPAM_SP 3
    // and MPAM_NS 1.
    t.values[MPAM_NS] = m.space & 1u;
    t.values[MECID] = mecidValue;
    t.evaluate();
    a.masterId = static_cast<uint32_t>(t.values[MasterID]);
    a.extendedManagerId = static_cast<uint32_t>(t.values[ExtendedManagerID]);
    a.extendedId = t.values[ExtendedID];
    a.setUserFlags(static_cast<uint32_t>(t.values[UserFlags]));
}

uint16_t TransactionAttributeTransform::mecid(const MemoryAttributes& a)
{
    if (!reverse || !reverse->hasAssignments())
        return 0;
    BitTransform& t = *reverse;
    loadAttributes(t, a);
    // The values outlive the call, so a result left by an earlier access is cleared before
    // evaluating. mpam does the same for its four symbols.
    t.values[MECID] = 0;
    t.evaluate();
    return static_cast<uint16_t>(t.values[MECID]);
}

TransactionAttributeTransform::mpam_t TransactionAttributeTransform::mpam(const MemoryAttributes& a)
{
    mpam_t result;
    if (!reverse || !reverse->hasAssignments())
        return result;
    BitTransform& t = *reverse;
    loadAttributes(t, a);
    t.values[MPAM_PARTID] = t.values[MPAM_PMG] = t.values[MPAM_SP] = t.values[MPAM_NS] = 0;
    t.evaluate();
    const bool usesNs = forward->symbolUsedAsSource(MPAM_NS);
    const bool usesSp = forward->symbolUsedAsSource(MPAM_SP);
    // Without RME the space comes from MPAM_NS as 0 or 1; with RME and MPAM_SP in the text the
    // whole MPAM_SP value is kept. Other combinations fall back to MPAM_NS and replace the stored
    // warning.
    if (!rme && usesNs) {
        result.space = t.values[MPAM_NS] != 0 ? 1 : 0;
    } else if (rme && usesSp) {
        result.space = static_cast<uint8_t>(t.values[MPAM_SP]);
    } else {
        warnings = "MPAM_NS is deprecated when RME is in use. Should use MPAM_SP\n";
        result.space = t.values[MPAM_NS] != 0 ? 1 : 0;
    }
    result.partid = static_cast<uint32_t>(t.values[MPAM_PARTID]);
    result.pmg = static_cast<uint32_t>(t.values[MPAM_PMG]);
    return result;
}

// False stops a mask check early. Warnings alone do not fail it, and neither does an object that
// was never parsed, whose missing reverse transform then counts as assigning no bits.
bool TransactionAttributeTransform::printErrorsAndWarnings(std::ostream& out) const
{
    if (!valid && !errors.empty()) {
        out << errors << std::endl;
        return false;
    }
    if (!warnings.empty())
        out << warnings << std::endl;
    return true;
}

bool TransactionAttributeTransform::checkMecidMask(std::ostream& out, unsigned width) const
{
    if (!printErrorsAndWarnings(out))
        return false;
    const uint64_t available = reverse ? reverse->assignedBits(MECID) : 0;
    // Width 16 requires 0xFFFF. Widths 0 and 64 or more require all 64 bits; they are handled
    // apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t required = width == 0 || width >= 64 ? ~0ull : (uint64_t(1) << width) - 1;
    if ((available & required) == required)
        return true;
    out << "Transform mask for MECID is invalid" << std::endl << "MECID Available Mask: ";
    mn::printHexPadded(out, available, 4);
    out << " Required Mask: ";
    mn::printHexPadded(out, required, 4);
    out << std::endl;
    return false;
}

bool TransactionAttributeTransform::checkMpamMask(std::ostream& out, uint64_t partidMask, uint64_t pmgMask,
                                                  uint64_t spaceMask) const
{
    if (!printErrorsAndWarnings(out))
        return false;
    const uint64_t partid = reverse ? reverse->assignedBits(MPAM_PARTID) : 0;
    const uint64_t pmg = reverse ? reverse->assignedBits(MPAM_PMG) : 0;
    const uint64_t sp = reverse ? reverse->assignedBits(MPAM_SP) : 0;
    const uint64_t ns = reverse ? reverse->assignedBits(MPAM_NS) : 0;
    // Every required bit must be assigned: a required 0xFF against an available 0x0F leaves 0x0F
    // and fails, while a required mask of 0 passes.
    const bool partidOk = (partid & partidMask) == partidMask;
    const bool pmgOk = (pmg & pmgMask) == pmgMask;
    const bool spaceOk = (sp & spaceMask) == spaceMask;
    // MPAM_NS can supply only bit 0 of the space, so it matters only when that bit is required:
    // spaceMask 2 passes without it, spaceMask 3 does not.
    const bool nsOk = (spaceMask & 1u) == 0 || ns != 0;
    const bool usesSp = forward && forward->symbolUsedAsSource(MPAM_SP);
    const bool usesNs = forward && forward->symbolUsedAsSource(MPAM_NS);
    bool pass;
    bool spaceFailed = false, nsFailed = false;
    // With RME, MPAM_SP is judged whenever the text uses it, and MPAM_NS only when it does not.
    if (rme) {
        if (!usesSp) {
            pass = partidOk && pmgOk && nsOk;
            nsFailed = !nsOk;
        } else {
            pass = partidOk && pmgOk && spaceOk;
            spaceFailed = !spaceOk;
        }
    } else if (usesSp || usesNs) {
        // Without RME either symbol may supply the space, so this fails only when both fall short.
        pass = partidOk && pmgOk && (nsOk || spaceOk);
        nsFailed = !(nsOk || spaceOk);
    } else {
        // The text names neither space symbol, so the space is not checked.
        pass = partidOk && pmgOk;
    }
    if (pass)
        return true;
    out << "Transform mask for ";
    if (!partidOk)
        out << " MPAM_PARTID ";
    if (!pmgOk)
        out << " MPAM_PMG ";
    if (rme && spaceFailed)
        out << " MPAM_SP ";
    if (nsFailed)
        out << " MPAM_NS ";
    out << "is invalid." << std::endl;
    auto line = [&](const char* title, uint64_t available, uint64_t required, int digits) {
        out << title;
        mn::printHexPadded(out, available, digits);
        out << " Required Mask: ";
        mn::printHexPadded(out, required, digits);
        out << std::endl;
    };
    if (!partidOk)
        line("MPAM_PARTID Available Mask: ", partid, partidMask, 4);
    if (!pmgOk)
        line("MPAM_PMG Available Mask: ", pmg, pmgMask, 2);
    // A failure recorded as nsFailed can also mean that MPAM_SP fell short, so its mask is shown
    // as well when the text uses it.
    if (usesSp && (spaceFailed || nsFailed))
        line("MPAM_SP Available Mask: ", sp, spaceMask, 1);
    if (usesNs && nsFailed)
        line("MPAM_NS Available Mask: ", ns, spaceMask & 1u, 1);
    return false;
}

uint64_t TransactionAttributeTransform::getValue(bool forwardTransform, SymbolIndex symbol) const
{
    // A missing transform or an index past the values reads as 0 here and is ignored by setValue.
    const BitTransform* t = forwardTransform ? forward.get() : reverse.get();
    return t != nullptr && symbol < t->values.size() ? t->values[symbol] : 0;
}

void TransactionAttributeTransform::setValue(bool forwardTransform, SymbolIndex symbol, uint64_t value)
{
    BitTransform* t = forwardTransform ? forward.get() : reverse.get();
    if (t != nullptr && symbol < t->values.size())
        t->values[symbol] = value;
}

} // namespace pv

/*
 * Keeps an inclusive address region for each of six address spaces, answers range queries on the
 * first four, and traces the accesses sent through it. The regions are empty until configure sets
 * them from JSON text, and publish hands the trace source to the component trace. Accesses don't
 * consult the regions: read and write both go to pass, which fires the trace if enabled and lets
 * the generator carry the access on.
 */
#include "bus/metadata/no_metadata_storage_handler.h"

#include "framework/text/json_reader.h"
#include "framework/text/json_typed_reader.h"
#include "trace/component_trace.h"

#include <sstream>

namespace pv {
namespace MetaData {

const char* addressSpaceName(uint32_t space)
{
    static const char* const names[8] = {"S", "NS", "RT", "RL", "SA", "NSP", "NA6", "NA7"};
    return space < 8 ? names[space] : "";
}

void NoMetaDataStorageHandler::bypass_metadata_trace_t::declareFields()
{
    if (!*GetName())
        setName("ArchMsg.Error.error_tagged_access_in_no_metadata_region");
    if (!*GetDescription())
        setDescription("Tagged data access in a region without metadata.");
    field_description pas("Physical Address Space");
    // The enum values must match the space codes that pass fires, and the field numbers follow the
    // argument order of the trace source: 0 is the space, 1 the address.
    for (int32_t i = 0; i < 8; ++i)
        pas.addEnumValue(i, addressSpaceName(static_cast<uint32_t>(i)));
    declareField<0>("PAS", pas);
    declareField<1>("PA", "Physical address the data access is made into");
}

NoMetaDataStorageHandler::NoMetaDataStorageHandler() { traceActive = trace.isEnabled(); }

void NoMetaDataStorageHandler::publish(mn::ComponentTrace* componentTrace)
{
    if (componentTrace == nullptr)
        return;
    trace.declareFields();
    componentTrace->addTraceSource(&trace);
}

std::string NoMetaDataStorageHandler::configure(const std::string& text)
{
    // All six regions restart at the full range, so a parse failure or a misaligned entry leaves a
    // space open everywhere. The loop below can narrow the first four; 4 and 5 keep the full
    // range.
    for (Region& r : regions)
        r = Region{0, ~uint64_t(0)};
    if (text.empty())
        return "";
    mn::JSONValue document;
    mn::JSONStringReader reader(text);
    if (!reader.read(document))
        return "JSON format error.\n";
    std::ostringstream errors;
    mn::JSONTypedReader typed("Regions with metadata storage", document, errors);
    static const char* const keys[4] = {"s", "ns", "rt", "rl"};
    static const char* const descriptions[4] = {
        "Secure PA region with metadata storage available", "Non-secure PA region with metadata storage available",
        "Root PA region with metadata storage available", "Realm PA region with metadata storage available"};
    mn::JSONValue values[4];
    for (int i = 0; i < 4; ++i)
        typed.readOptionalKey(keys[i], descriptions[i], values[i], mn::JSONValue());
    if (typed.finish()) {
        for (int i = 0; i < 4; ++i) {
            const std::string prefix = std::string("PAS ") + keys[i] + " metadata storage configuration";
            const mn::JSONValue& v = values[i];
            if (!v.isArray()) {
                errors << prefix << " tried to access value of type " << mn::JSONValue::typeName(v.kind())
                       << " as array\n";
                continue;
            }
            if (v.arraySize() != 2) {
                errors << prefix << " does not get an array of two.\n";
                continue;
            }
            bool numbers = true;
            for (size_t k = 0; k < 2; ++k) {
                const mn::JSONValue& e = v.at(k);
                if (!e.isInteger()) {
                    errors << prefix << " tried to access value of type " << mn::JSONValue::typeName(e.kind())
                           << " as integer\n";
                    numbers = false;
                } else if (e.kind() == mn::JSONValue::Negative) {
                    errors << prefix << " has a negative address " << e.asI64() << ".\n";
                    numbers = false;
                }
            }
            if (!numbers)
                continue;
            Region r{v.at(size_t(0)).asU64(), v.at(size_t(1)).asU64()};
            // An inverted pair empties the region, while a misaligned one leaves the full range;
            // both are reported. [0x1000, 0x1FFF] is accepted, [0x1000, 0x2000] is refused because
            // the inclusive end needs its low 12 bits set, and [0x2000, 0x1FFF] gives the empty
            // region.
            if (r.end < r.begin)
                regions[i] = Region{1, 0};
            if (r.end < r.begin || (r.begin & 0xFFF) != 0 || (r.end & 0xFFF) != 0xFFF) {
                errors << prefix << " must have begin and end_incl addresses aligned to 4 KiB.\n";
                continue;
            }
            regions[i] = r;
        }
    }
    const std::string result = errors.str();
    // A problem with one space is enough to leave the flag as it was, though valid regions of
    // other spaces are already stored.
    if (result.empty())
        unrestricted = false;
    return result;
}

namespace {
// Region indices in the order they are tried; the order affects how soon a match is found, not the
// answer.
const int kSearchOrder[4] = {1, 0, 3, 2};
}

bool NoMetaDataStorageHandler::intersectsTaggableMemory(uint64_t b, uint64_t e)
{
    if (e < b)
        return false;
    // Without the begin <= end test the empty region (1, 0) would match the query [0, 5], since 0
    // >= 0 and 1 <= 5 both hold.
    for (int p : kSearchOrder)
        if (regions[p].begin <= regions[p].end && regions[p].end >= b && regions[p].begin <= e)
            return true;
    return false;
}

bool NoMetaDataStorageHandler::coveredByTaggableMemory(uint64_t b, uint64_t e)
{
    if (e < b)
        return true;
    // One region must hold the whole range; two that cover it only jointly don't count.
    for (int p : kSearchOrder)
        if (regions[p].begin <= b && e <= regions[p].end)
            return true;
    return false;
}

Tx_Result NoMetaDataStorageHandler::read(Tx_Result* result, uint64_t address, bus_access_t* record,
                                         RemapContextTransactionGenerator* generator)
{
    return pass(result, address, record, generator);
}

Tx_Result NoMetaDataStorageHandler::write(Tx_Result* result, uint64_t address, bus_access_t* record,
                                          RemapContextTransactionGenerator* generator)
{
    return pass(result, address, record, generator);
}

Tx_Result NoMetaDataStorageHandler::pass(Tx_Result* result, uint64_t address, bus_access_t* record,
                                         RemapContextTransactionGenerator* generator)
{
    if (trace.isEnabled())
        trace.fire(static_cast<uint8_t>(generator->attributes.addressSpaceCode()), address);
    // No direct grant: the next access of the path must be seen (and traced) again.
    return generator->access(result, address, record, false);
}

} // namespace MetaData
} // namespace pv

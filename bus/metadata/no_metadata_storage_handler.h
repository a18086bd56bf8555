// Which physical addresses have tag storage, per physical address space, and the intermediary
// that traces tagged accesses outside that storage and passes them on untouched.
#pragma once

#include "bus/master/channel_handler.h"
#include "bus/remap_decision_group.h"
#include "trace/trace_source.h"

#include <cstdint>
#include <string>

namespace mn {
class ComponentTrace;
}

namespace pv {
namespace MetaData {

class NoMetaDataStorageHandlerInterface
{
public:
    virtual ~NoMetaDataStorageHandlerInterface() = default;
    // Some space's storage region meets [begin, end].
    virtual bool intersectsTaggableMemory(uint64_t begin, uint64_t end) = 0;
    // [begin, end] lies inside one space's storage region (an empty range always does).
    virtual bool coveredByTaggableMemory(uint64_t begin, uint64_t end) = 0;
};

class NoMetaDataStorageHandler : public RemapTransactionIntermediary, public NoMetaDataStorageHandlerInterface
{
public:
    // PAS, PA.
    class bypass_metadata_trace_t : public trace_source_t<void(uint8_t, uint64_t)>
    {
    public:
        void declareFields() override;
        RemapDecisionGroup group; // handed out for the accesses left alone
    };
    using tagged_access_in_no_metadata_region_t = bypass_metadata_trace_t;

    struct Region
    {
        uint64_t begin = 1;
        uint64_t end = 0; // inclusive; below begin: empty
    };

    NoMetaDataStorageHandler();

    // The storage regions from their JSON text (empty: everywhere); the problems found, or "".
    std::string configure(const std::string& text);
    // Describes the trace source and adds it to the trace (nothing for a null trace).
    void publish(mn::ComponentTrace* trace);

    bool intersectsTaggableMemory(uint64_t begin, uint64_t end) override;
    bool coveredByTaggableMemory(uint64_t begin, uint64_t end) override;

    Tx_Result read(Tx_Result* result, uint64_t address, bus_access_t* record,
                   RemapContextTransactionGenerator* generator) override;
    Tx_Result write(Tx_Result* result, uint64_t address, bus_access_t* record,
                    RemapContextTransactionGenerator* generator) override;

    // Spaces 6 and 7 have no region: nothing is inside it.
    bool hasStorage(uint32_t space, uint64_t page) const
    {
        return space < 6 && regions[space].begin <= page && page <= regions[space].end;
    }

    Region regions[6];
    bool unrestricted = true;
    bypass_metadata_trace_t trace;
    bool traceActive;

private:
    Tx_Result pass(Tx_Result* result, uint64_t address, bus_access_t* record,
                   RemapContextTransactionGenerator* generator);
};

// Names of the physical address spaces 0 to 7 in traces.
const char* addressSpaceName(uint32_t space);

} // namespace MetaData
} // namespace pv

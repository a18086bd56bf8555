/*
 * Reports tag reads and writes as two trace sources with the same four fields.
 * publishMetaDataTraceSources describes and registers them, and the trace methods fire them only
 * while enabled. The field numbers in describe follow the argument order of fire, so both must
 * change together.
 */
#include "bus/metadata/metadata_traces.h"

#include "trace/component_trace.h"

namespace pv {
namespace MetaData {

namespace {

metadata_block_t block(const uint8_t* tags, uint64_t count)
{
    // Of 300 tags only the first 256 are shown, while the size field keeps the full length. The
    // block points at the caller's bytes without copying them here.
    return metadata_block_t{static_cast<int32_t>(count > 256 ? 256 : count), tags};
}

} // namespace

void metadata_trace_base_t::describe(const char* name, const char* description, const char* address,
                                     const char* offsetName)
{
    // A name or description set earlier is kept.
    if (!*GetName())
        setName(name);
    if (!*GetDescription())
        setDescription(description);
    declareField<0>("ADDRESS", address);
    declareField<1>(offsetName, "Offset in master's storage");
    declareField<2>("ACCESS_SIZE_IN_BYTES", "Size in Bytes");
    declareField<3>("METADATA", "Metadata content");
}

void read_metadata_trace_t::declareFields()
{
    describe("READ_METADATA", "Read metadata from end-point storage", "Address to read", "READ_OFFSET_IN_ADDRESS");
}

void write_metadata_trace_t::declareFields()
{
    describe("WRITE_METADATA", "Write metadata to end-point storage", "Address to write", "WRITE_OFFSET_IN_ADDRESS");
}

void MetaDataTraceSources::traceReadMetaData(uint64_t address, const uint8_t* tags, uint64_t offset, uint64_t length,
                                             uint64_t tagCount)
{
    if (read.isEnabled())
        read.fire(address, offset, length, block(tags, tagCount));
}

void MetaDataTraceSources::traceWriteMetaData(uint64_t address, const uint8_t* tags, uint64_t offset,
                                              uint64_t length, uint64_t tagCount)
{
    if (write.isEnabled())
        write.fire(address, offset, length, block(tags, tagCount));
}

// The caller owns the new pair.
MetaDataTraceSources* createMetaDataTraceSources() { return new MetaDataTraceSources(); }

void publishMetaDataTraceSources(MetaDataTraceSources& sources, mn::ComponentTrace* trace)
{
    if (trace == nullptr)
        return;
    sources.read.declareFields();
    // The trace receives a pointer to a member, so sources must outlive the trace's use of it.
    trace->addTraceSource(&sources.read);
    sources.write.declareFields();
    trace->addTraceSource(&sources.write);
}

} // namespace MetaData
} // namespace pv

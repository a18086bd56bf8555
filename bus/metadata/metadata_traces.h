// READ_METADATA and WRITE_METADATA: every read and write of tags at the controller's end-point
// storage, with the address, the offset into the master's buffer, the size and the tag bytes.
#pragma once

#include "bus/metadata_views.h"
#include "trace/trace_source.h"

#include <cstdint>

namespace mn {
class ComponentTrace;
}

namespace pv {
namespace MetaData {

using metadata_block_t = mn::size_and_pointer<256>;

// ADDRESS, the offset in the master's buffer, ACCESS_SIZE_IN_BYTES, METADATA.
class metadata_trace_base_t : public trace_source_t<void(uint64_t, uint64_t, uint64_t, metadata_block_t)>
{
protected:
    void describe(const char* name, const char* description, const char* address, const char* offsetName);
};

class read_metadata_trace_t : public metadata_trace_base_t
{
public:
    void declareFields() override;
};

class write_metadata_trace_t : public metadata_trace_base_t
{
public:
    void declareFields() override;
};

// The pair a tag storage map hands to each store it creates.
class MetaDataTraceSources : public MetaDataTraceSink
{
public:
    void traceReadMetaData(uint64_t address, const uint8_t* tags, uint64_t offset, uint64_t length,
                           uint64_t tagCount) override;
    void traceWriteMetaData(uint64_t address, const uint8_t* tags, uint64_t offset, uint64_t length,
                            uint64_t tagCount) override;

    read_metadata_trace_t read;
    write_metadata_trace_t write;
};

MetaDataTraceSources* createMetaDataTraceSources();
// Describes both sources and adds them to the trace; nothing for a null trace.
void publishMetaDataTraceSources(MetaDataTraceSources& sources, mn::ComponentTrace* trace);

} // namespace MetaData
} // namespace pv

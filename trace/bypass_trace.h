// Bypass trace: every event of every trace source printed as one text line, without a
// trace plug-in. Switched on by KY_TRACE_BYPASS; KY_TRACE_BYPASS_FORMAT picks the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace mn {

class EventSourceBase;

// Receives a source's events field by field; the handle is what the consumer gave the source
// when it registered it.
class BypassTraceConsumer
{
public:
    virtual ~BypassTraceConsumer() {}
    virtual void writePointer(void* handle, uint32_t index, const void* value) = 0;
    virtual void writeString(void* handle, uint32_t index, const char* value) = 0;
    virtual void writeBytes(void* handle, uint32_t index, const void* data, size_t length) = 0;
    virtual void writeUInt64(void* handle, uint32_t index, uint64_t value) = 0;
    virtual void writeInt64(void* handle, uint32_t index, int64_t value) = 0;
    virtual void writeULong(void* handle, uint32_t index, uint32_t value) = 0;
    virtual void writeLong(void* handle, uint32_t index, int32_t value) = 0;
    virtual void writeUInt32(void* handle, uint32_t index, uint32_t value) = 0;
    virtual void writeInt32(void* handle, uint32_t index, int32_t value) = 0;
    virtual void writeUInt16(void* handle, uint32_t index, uint16_t value) = 0;
    virtual void writeInt16(void* handle, uint32_t index, int16_t value) = 0;
    virtual void writeUInt8(void* handle, uint32_t index, uint8_t value) = 0;
    virtual void writeSChar(void* handle, uint32_t index, int8_t value) = 0;
    virtual void writeChar(void* handle, uint32_t index, int8_t value) = 0;
    virtual void writeBool(void* handle, uint32_t index, bool value) = 0;
    virtual void writeEnum(void* handle, uint32_t index, uint64_t value, uint32_t width) = 0;
    virtual void endRecord(void* handle) = 0;
    virtual void registerSource(EventSourceBase* source) = 0;
    virtual void unregisterSource(EventSourceBase* source, void* handle) = 0;
};

// The process-wide switch; read from the environment once, at the first source that asks.
struct bypass_settings
{
    uint32_t decision;              // 0 not read yet, 1 on, 2 off
    bool readFormatFromEnvironment; // the consumer takes its format from KY_TRACE_BYPASS_FORMAT
    uint32_t format;
};

bypass_settings& getBypassSettings();
bool bypassTraceEnabled();
// The process-wide consumer (printing to standard error), created on first use.
BypassTraceConsumer* getBypassTraceConsumer();
// Switches the bypass trace on with this format; the environment is then not read.
void enableBypassTrace(uint32_t format);

} // namespace mn

namespace kt {

struct ostream_bypass_options_t
{
    bool detachSources = false; // detach every attached source when the consumer goes
    uint32_t format = 0;        // 0 plain, 1 with enumeration names
    std::string prefix;         // put before the source name on every line
};

class OstreamBypassTraceConsumer : public mn::BypassTraceConsumer
{
public:
    // Makes the source print here from its next event on.
    virtual void attachSource(mn::EventSourceBase* source) = 0;
    virtual void attachHiddenSource(mn::EventSourceBase* source) {}
};

// A consumer that prints one line per event on the stream (which may be null: then nothing
// prints). The stream is not owned and must outlive the consumer's sources.
OstreamBypassTraceConsumer* createOstreamBypassTraceConsumer(std::ostream* stream,
                                                             const ostream_bypass_options_t& options);

} // namespace kt

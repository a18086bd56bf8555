// The smaller services of an instance: events (sources and their listing), breakpoints with the
// routing of register breakpoint hits, tables, and the disassembler part (images: vantor_image.h).
//
// Functions these services offer (all take "instId", NumberU64, first):
//   event_getEventSources ()                       -> EventSourceInfo[] (hidden sources left out)
//   event_getEventSource  (name: String)           -> EventSourceInfo (hidden ones too);
//                                                     E_unknown_event_source "Unknown event source."
//   eventStream_create (evSrcId: NumberU64, ecInstId: NumberU64, ecFunc: String?, disable: Boolean?,
//                       syncEc: Boolean?, options: Map[String]Value?, minEsId: NumberU64?)
//                                                  -> {"esId": NumberU64}, the lowest free esId not
//                                                     below minEsId (at most 65536 beyond the
//                                                     table and below 2^20, else
//                                                     E_unsupported_argument_value);
//                                                     each event then calls
//                                                     ecFunc on ecInstId with {"time", "fields",
//                                                     "esId", "sInstId"} ("syncEc": true first for a
//                                                     synchronous stream, which waits for the answer)
//   eventStream_destroy / eventStream_enable / eventStream_disable (esId: NumberU64) -> Null;
//                                                     E_unknown_event_stream_id
//                                                     "Unknown event stream id"
//   eventStream_setOptions (esId: NumberU64, options: Map[String]Value) -> Null; the stream's
//                                                     refusal with its code and text
//   eventStream_setTraceRanges (esId: NumberU64, ranges: NumberU64[], aspect: String) -> Null;
//                                                     ranges are (start, end, mask) triples, else
//                                                     E_unsupported_argument_value; aspect a field
//                                                     of the source or ":pc", else
//                                                     E_unknown_event_field
//   eventStream_flush / eventStream_getState / eventStream_action (esId, action: BreakpointAction)
//                                                  -> Null / EventState / Null; a source that does
//                                                     not support it: E_not_supported_for_event_source
//   eventStream_getCounter (esId)                  -> NumberU64, the same
//   event_registerProxyEventSource (name: String, targetInstId: NumberU64? = the caller) -> Null:
//                                                     the target's source offered here; its streams
//                                                     live in the target under an esId common to
//                                                     both, and every stream function is passed on
//                                                     with the target's answer (its failures too);
//                                                     E_event_source_already_registered
//   event_unregisterProxyEventSource (name: String) -> Null; destroys the source's streams in both
//                                                     instances; E_unknown_event_source
//   breakpoint_set    (type: String "code"|"data"|"register", rscId: NumberU64?, rwMode: String?,
//                      address: NumberU64?, dontStop: Boolean?)
//                                                  -> {"bptId": NumberU64}; the set delegate's error
//                                                     code with "Failed to set breakpoint."
//   breakpoint_delete (bptId: NumberU64)           -> Null; E_unknown_breakpoint_id
//                                                     "Unknown breakpoint id."
//   breakpoint_getList ()                          -> BreakpointInfo[]
//   table_getList ()                               -> TableInfo[] {tableId, name, description,
//                                                     minIndex, maxIndex, columns: [{name, type,
//                                                     bitWidth, rwMode}]}
//   table_read (tableId: NumberU64, startIndex: NumberU64, indexCount: NumberU64)
//                                                  -> {"records": [{"index", "row": {column: value}}],
//                                                      "errors": [{"index", "text", "code"}]};
//                                                     E_unknown_table_id, E_index_out_of_range
// Record members follow the resource functions: ids are NumberU64, optional members are left
// out when they hold their defaults.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_delegate.h"
#include "debug/vantor/vantor_event_stream.h"
#include "debug/vantor/vantor_logger.h"
#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_resource.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorInstance;

// ---- events ----

// One option of an event source, or one attribute of a memory space.
struct OptionInfo {
    std::string type;
    std::string description;
    std::vector<EnumElementInfo> enums;
    bool optional = false;
    VantorValue defval;  // Null: no default
};
void toU64Json(VantorU64JsonWriter& w, const OptionInfo& opt);
// "type" is required; the rest take their defaults when absent.
void fromU64Json(VantorU64JsonReader& r, OptionInfo& out);
// Clears the map first; a repeated name keeps its last value.
void fromU64Json(VantorU64JsonReader& r, std::map<std::string, OptionInfo>& out);
// A memory space attribute is described the same way.
using AttributeInfo = OptionInfo;

// ---- functions ----

// What instance_getFunctionInfo lists for one function. An argument (and the return value) is
// described like an option: type, and optionally description, enums, optional and defval.
struct FunctionInfo {
    std::string description;
    std::map<std::string, OptionInfo> args;
    OptionInfo retval;
};
// Exactly the members "description" (even when empty), "args" and "retval", in that order.
void toU64Json(VantorU64JsonWriter& w, const FunctionInfo& f);
// All three members are required (VantorErrorUnknownMember naming the one missing); a type
// mismatch inside one names it. Other members ("errors") are passed over.
void fromU64Json(VantorU64JsonReader& r, FunctionInfo& out);
// Map[String]FunctionInfo: the map is cleared first, a later name overwrites an earlier one, and
// a mismatch inside a record names the function.
void fromU64Json(VantorU64JsonReader& r, std::map<std::string, FunctionInfo>& out);

struct FieldInfo {
    std::string name;
    std::string type;  // "uint", "int", "bool", "float", "string", or "uint[]" beyond 64 bits
    uint64_t size = 0;  // bytes; 0 when it varies
    std::string description;
    std::vector<EnumElementInfo> enums;

    // Appends an element whose value is the NumberU64 value.
    void addEnumElement(uint64_t value, const std::string& symbol, const std::string& description = std::string());
};
void toU64Json(VantorU64JsonWriter& w, const FieldInfo& f);
// Required: name, type, size.
void fromU64Json(VantorU64JsonReader& r, FieldInfo& out);

struct EventSourceInfo {
    // Makes a stream for a client of this source; the default answers E_not_implemented.
    using StreamCreation = VantorDelegate<const EventSourceInfo&, EventStream*&>;

    std::string name;
    std::string description;
    std::vector<FieldInfo> fields;
    bool counter = false;
    bool hasSideEffects = false;
    uint64_t evSrcId = ~uint64_t(0);
    bool hidden = false;  // left out of the source lists; not encoded
    std::map<std::string, OptionInfo> options;
    // Carried and copied with the record, never encoded.
    InstanceInfo instanceInfo{0, std::string(), std::string(), VantorValueMap()};
    std::string extraText;
    StreamCreation streamCreation;

    FieldInfo& addField(const std::string& name, const std::string& type, uint64_t size,
                        const std::string& description = std::string());
    // To the last field; VantorInternalError "EventSourceInfo has no fields to add an enum
    // element to." without one.
    void addEnumElement(uint64_t value, const std::string& symbol, const std::string& description = std::string());
    // To the first field of that name; VantorInternalError "addEnumElement(): Field <name> not
    // found" without one.
    void addEnumElement(const std::string& fieldName, uint64_t value, const std::string& symbol,
                        const std::string& description = std::string());
    // Every element of the field whose value (read as a number, default 0) equals value.
    void removeEnumElement(const std::string& fieldName, uint64_t value);
    void renameEnumElement(const std::string& fieldName, uint64_t value, const std::string& newSymbol);
    // Inserts the option, replacing one of the same name.
    void addOption(const std::string& name, const std::string& type, const VantorValue& defaultValue,
                   bool optional, const std::string& description = std::string());

private:
    FieldInfo& fieldNamed(const char* operation, const std::string& fieldName);
};
// Members in the order name, fields, evSrcId, description, counter, hasSideEffects, options.
void toU64Json(VantorU64JsonWriter& w, const EventSourceInfo& s);
// Required: name, fields, evSrcId.
void fromU64Json(VantorU64JsonReader& r, EventSourceInfo& out);

// One memory space of an instance.
struct MemorySpaceInfo {
    uint64_t spaceId = ~uint64_t(0);
    std::string name;
    std::string description;
    uint64_t minAddr = 0;
    uint64_t maxAddr = ~uint64_t(0);
    uint64_t canonicalMsn = ~uint64_t(0);
    std::string endianness;
    std::map<std::string, OptionInfo> attrib;
    VantorValueMap attribDefaults;
    uint64_t supportedByteWidths = ~uint64_t(0);
};
// spaceId and name always; the others only when they differ from their defaults.
void toU64Json(VantorU64JsonWriter& w, const MemorySpaceInfo& m);
// Required: spaceId, name.
void fromU64Json(VantorU64JsonReader& r, MemorySpaceInfo& out);

// One event stream as a client asked for it.
struct EventStreamInfo {
    uint64_t sInstId = ~uint64_t(0);
    uint64_t evSrcId = ~uint64_t(0);
    std::string evSrcName;
    std::vector<std::string> fields;
    VantorValueMap options;
    bool disable = false;
    bool counter = false;
    EventCounterMode counterMode;
    std::string ecFunc;
    uint64_t ecInstId = ~uint64_t(0);
    uint64_t startVal = 0;
    bool stop = false;
    bool syncEc = false;
    uint64_t esId = ~uint64_t(0);
    // Carried with the record, never encoded: the source's description (with the name of its
    // instance) and whether the stream asked for chosen fields, for the event text.
    EventSourceInfo evSrcInfo;
    bool fieldSelection = false;
};
// Writes every member, so a decoded copy equals the original.
void toU64Json(VantorU64JsonWriter& w, const EventStreamInfo& s);
// Every member is optional and takes its default when absent.
void fromU64Json(VantorU64JsonReader& r, EventStreamInfo& out);
// Resizes the vector to the array's element count and decodes each element in place.
void fromU64Json(VantorU64JsonReader& r, std::vector<EventStreamInfo>& out);

// One event buffer and the streams that feed it.
struct EventBufferInfo {
    uint64_t evBufId = ~uint64_t(0);
    std::vector<EventStreamInfo> eventStreamInfos;
};
void toU64Json(VantorU64JsonWriter& w, const EventBufferInfo& b);
void fromU64Json(VantorU64JsonReader& r, EventBufferInfo& out);

class VantorInstanceEvent {
public:
    explicit VantorInstanceEvent(VantorInstance* instance = nullptr);
    // Disables and destroys the streams still open.
    ~VantorInstanceEvent();
    VantorInstanceEvent(const VantorInstanceEvent&) = delete;
    VantorInstanceEvent& operator=(const VantorInstanceEvent&) = delete;

    void attachTo(VantorInstance* instance);
    // A new source under the name; the caller fills in fields and description.
    EventSourceInfo& addEventSource(const std::string& name, bool hidden = false);
    // A copy of a complete record; VantorInternalError "Duplicate event source added (<name>)"
    // when the name is taken.
    uint64_t addEventSource(const EventSourceInfo& info);
    // VantorInternalError "deleteEventSource(<name>): Unknown event source" for an unknown name.
    void deleteEventSource(const std::string& name);
    // The record keeps its id; a record of the new name is deleted first. VantorInternalError
    // "renameEventSource(<from>, <to>): Unknown event source" for an unknown old name.
    void renameEventSource(const std::string& from, const std::string& to);
    // Runs edit on the record of that name under the lock that the listings take, so that a client
    // never reads it half changed; false (and edit not run) when there is none.
    bool editEventSource(const std::string& name, const std::function<void(EventSourceInfo&)>& edit);
    // Null when there is none (deleted sources included).
    EventSourceInfo* findEventSource(const std::string& name);
    std::size_t eventSourceCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sources_.size();
    }
    // Null for an id without a stream. The reference keeps the stream alive after a client
    // destroyed it.
    std::shared_ptr<EventStream> streamRef(uint64_t esId) const;
    EventStream* findStream(uint64_t esId) const { return streamRef(esId).get(); }
    // The esIds free for reuse, and the length of the stream table.
    std::vector<uint64_t> freeEsIds() const;
    std::size_t streamTableSize() const;
    VantorLogger& logger() { return logger_; }

    // Where the streams of a proxy source live: the target instance, the source there, and the
    // esIds of the streams made through the proxy, in creation order.
    struct ProxyTarget {
        bool isProxy = false;
        uint64_t targetInstId = ~uint64_t(0);
        uint64_t targetEvSrcId = ~uint64_t(0);
        std::vector<uint64_t> esIds;
    };
    // A copy of the proxy entry of the stream's source. VantorInternalError "Internal Error: Not
    // a proxy event source. Call IsProxyForOtherInstance() function before calling this." for a
    // stream that is not a proxy.
    ProxyTarget getProxyTarget(const EventStream& stream) const;

    // A client's minEsId, and a common esId found by a proxy, may lie at most this far beyond the
    // stream table; the table never grows further at a peer's word.
    static constexpr uint64_t kMaxEsIdAhead = 65536;
    // The stream table never holds more slots than this.
    static constexpr uint64_t kMaxStreamTable = uint64_t(1) << 20;

private:
    void handleGetEventSources(VantorReceivedRequest& request);
    void handleGetEventSource(VantorReceivedRequest& request);
    void handleStreamCreate(VantorReceivedRequest& request);
    void handleStreamDestroy(VantorReceivedRequest& request);
    void handleStreamEnable(VantorReceivedRequest& request);
    void handleStreamDisable(VantorReceivedRequest& request);
    void handleStreamSetOptions(VantorReceivedRequest& request);
    void handleStreamSetTraceRanges(VantorReceivedRequest& request);
    void handleStreamFlush(VantorReceivedRequest& request);
    void handleStreamGetCounter(VantorReceivedRequest& request);
    void handleStreamGetState(VantorReceivedRequest& request);
    void handleStreamAction(VantorReceivedRequest& request);
    void handleRegisterProxySource(VantorReceivedRequest& request);
    void handleUnregisterProxySource(VantorReceivedRequest& request);
    // The stream named by the request's "esId", or null after answering the error.
    std::shared_ptr<EventStream> streamOf(VantorReceivedRequest& request, uint64_t& esId);
    std::string sourceName(uint64_t evSrcId) const;
    // The lowest free esId not below minEsId, taken; all ones when minEsId lies too far ahead.
    uint64_t takeEsId(uint64_t minEsId);
    // Takes exactly esId when it is free (the table grown up to it); false when it is taken or
    // too far ahead.
    bool takeEsIdExactly(uint64_t esId);
    void releaseEsId(uint64_t esId);
    // Proxy sources: the stream made in the target under a common esId, and the branches of the
    // stream functions, which pass the call on and answer what the target answered.
    void createProxyStream(VantorReceivedRequest& request, uint64_t evSrcId);
    void answerTarget(VantorReceivedRequest& request, const VantorCallContext& call);
    // True after the proxy branch answered the request (the stream is a proxy).
    bool forwardedToTarget(VantorReceivedRequest& request, const std::shared_ptr<EventStream>& stream);
    // The request's stream when it is served here; null after answering (unknown esId) or
    // passing the request on (a proxy stream).
    std::shared_ptr<EventStream> localStreamOf(VantorReceivedRequest& request);
    // The code's answer: the failure text with it, or Null for E_ok.
    void answerStreamOperation(VantorReceivedRequest& request, VantorErrorCode rc, const std::string& failure);

    VantorInstance* instance_ = nullptr;
    // Guards the tables below; never held while a stream, a delegate or a client is called.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<EventStream>> streams_;
    std::vector<uint64_t> freeEsIds_;
    VantorLogger logger_;
    // Index = evSrcId; a deleted source keeps its slot (ids are never reused), marked invalid.
    std::deque<EventSourceInfo> sources_;
    std::vector<bool> valid_;
    std::deque<ProxyTarget> proxies_;  // by evSrcId
    std::map<std::string, uint64_t> byName_;
};

// ---- breakpoints ----

struct BreakpointInfo {
    uint64_t bptId = ~uint64_t(0);
    std::string type;  // "code", "data" or "register"
    uint64_t rscId = ~uint64_t(0);
    std::string rwMode;
    uint64_t address = ~uint64_t(0);
    bool dontStop = false;
};
void toU64Json(VantorU64JsonWriter& w, const BreakpointInfo& b);

struct RegisterBreakpointHit {
    BreakpointInfo breakpoint;
    std::vector<uint64_t> data;
    bool isRead = false;
};

class VantorInstanceBreakpoint {
public:
    using BreakpointDelegate = VantorDelegate<BreakpointInfo&>;
    using HitDelegate = VantorDelegate<const std::vector<RegisterBreakpointHit>&>;
    using StopDelegate = VantorDelegate<>;

    explicit VantorInstanceBreakpoint(VantorInstance* instance = nullptr);
    VantorInstanceBreakpoint(const VantorInstanceBreakpoint&) = delete;
    VantorInstanceBreakpoint& operator=(const VantorInstanceBreakpoint&) = delete;

    void attachTo(VantorInstance* instance);
    void setEventService(VantorInstanceEvent* events) { events_ = events; }
    void setSetDelegate(const BreakpointDelegate& d) { setDelegate_ = d; }
    void setDeleteDelegate(const BreakpointDelegate& d) { deleteDelegate_ = d; }
    void setHitDelegate(const HitDelegate& d) { hitDelegate_ = d; }
    void setStopDelegate(const StopDelegate& d) { stopDelegate_ = d; }

    // Reports the hits (to the hit delegate when one is set, else to the log), then stops the
    // simulation unless every breakpoint hit asks not to stop.
    void reportRegisterBreakpointHits(const std::vector<RegisterBreakpointHit>& hits);
    const std::map<uint64_t, BreakpointInfo>& breakpoints() const { return breakpoints_; }

private:
    void handleSet(VantorReceivedRequest& request);
    void handleDelete(VantorReceivedRequest& request);
    void handleGetList(VantorReceivedRequest& request);

    VantorInstance* instance_ = nullptr;
    VantorInstanceEvent* events_ = nullptr;
    VantorLogger logger_;
    BreakpointDelegate setDelegate_;
    BreakpointDelegate deleteDelegate_;
    HitDelegate hitDelegate_;
    StopDelegate stopDelegate_;
    std::map<uint64_t, BreakpointInfo> breakpoints_;
    uint64_t nextBptId_ = 0;
};

// ---- tables ----

struct TableRecord {
    uint64_t index = 0;
    std::map<std::string, VantorValue> row;
};
struct TableError {
    uint64_t index = 0;
    std::string text;
    VantorErrorCode code = E_ok;
};
struct TableReadResult {
    std::vector<TableRecord> records;
    std::vector<TableError> errors;
};

class VantorInstanceTable {
public:
    using ReadFunction = VantorErrorCode (*)(void* userData, VantorInstance* instance, uint64_t startIndex,
                                             uint64_t indexCount, TableReadResult& result);

    struct ColumnInfo {
        std::string name;
        std::string type = "NumberU64";  // "NumberU64", "Boolean" or "NumberU64[]"
        uint64_t bitWidth = 64;
        std::string rwMode = "r";
        ColumnInfo& setType(const std::string& t) { type = t; return *this; }
        ColumnInfo& setBitWidth(uint64_t w) { bitWidth = w; return *this; }
        ColumnInfo& setRwMode(const std::string& m) { rwMode = m; return *this; }
    };

    struct TableInfo {
        uint64_t tableId = 0;
        std::string name;
        std::string description;
        uint64_t minIndex = 0;
        uint64_t maxIndex = ~uint64_t(0);
        std::vector<ColumnInfo> columns;
        void* userData = nullptr;
        ReadFunction read = nullptr;  // null: the table cannot be read or written
        TableInfo& setDescription(const std::string& d) { description = d; return *this; }
        TableInfo& setMaxIndex(uint64_t m) { maxIndex = m; return *this; }
        TableInfo& setReadFunction(void* data, ReadFunction f) {
            userData = data;
            read = f;
            return *this;
        }
        ColumnInfo& addColumn(const std::string& columnName) {
            columns.emplace_back();
            columns.back().name = columnName;
            return columns.back();
        }
    };

    explicit VantorInstanceTable(VantorInstance* instance = nullptr);
    VantorInstanceTable(const VantorInstanceTable&) = delete;
    VantorInstanceTable& operator=(const VantorInstanceTable&) = delete;

    void attachTo(VantorInstance* instance);
    // The table's description, filled in by the caller; valid for the service's life.
    TableInfo& addTable(const std::string& name);
    std::size_t tableCount() const { return tables_.size(); }

private:
    void handleGetList(VantorReceivedRequest& request);
    void handleRead(VantorReceivedRequest& request);

    VantorInstance* instance_ = nullptr;
    VantorLogger logger_;
    std::deque<TableInfo> tables_;
};

// ---- disassembly ----

class VantorInstanceDisassembler {
public:
    explicit VantorInstanceDisassembler(VantorInstance* instance = nullptr) : instance_(instance) {}
    VantorInstance* getInstance() const { return instance_; }

private:
    VantorInstance* instance_;
};

}  // namespace r0main
}  // namespace vantor

// Event buffers of an instance: events of streams on any instance, recorded until a client reads
// them, or until a synchronous step answers with them.
//
// Functions (all take "instId", NumberU64, first):
//   eventBuffer_create (eventStreamInfos: EventStreamInfo[], capacity: NumberU64? = 10000)
//       -> EventBufferInfo {"evBufId", "eventStreamInfos"} with each stream's esId filled in. Each
//          info names its instance (sInstId, this one when absent) and source (evSrcName, or
//          evSrcId); fields, options, counter, startVal, counterMode and disable are passed to
//          eventStream_create. A stream that cannot be made fails the call with its error, and
//          the streams made before it are destroyed. capacity above 1000000 is
//          E_unsupported_argument_value.
//   eventBuffer_read (evBufId: NumberU64, clear: Boolean?) -> EventBufferContent
//       {"events": EventData[] {"esInfoId", "time", "fields"}, "count", "dropped"}: the events in
//       arrival order; a full buffer drops further events and counts them in "dropped".
//   eventBuffer_clear (evBufId) -> Null; eventBuffer_destroy (evBufId) -> Null, its streams
//       destroyed. An evBufId that names no buffer (or a destroyed one): E_unknown_event_buffer_id
//       "Unknown event buffer id".
//   eventBuffer_add: the event callback of the buffers' streams (notifications).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_services.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorInstance;

// One recorded event.
struct EventData {
    VantorValueMap fields;
    uint64_t time = 0;
    uint64_t esInfoId = 0;  // index of its stream in the buffer's EventStreamInfo list
};
void toU64Json(VantorU64JsonWriter& w, const EventData& e);
// Required: esInfoId, time, fields.
void fromU64Json(VantorU64JsonReader& r, EventData& out);

// What a buffer held when it was read; also the answer of a synchronous step.
struct EventBufferContent {
    std::vector<EventData> events;
    uint64_t dropped = 0;
};
using SyncStepResult = EventBufferContent;
// "events", "count" (the number of events) and "dropped".
void toU64Json(VantorU64JsonWriter& w, const EventBufferContent& c);
void fromU64Json(VantorU64JsonReader& r, EventBufferContent& out);

class VantorEventBuffers {
public:
    static constexpr uint64_t kDefaultCapacity = 10000;
    static constexpr uint64_t kMaxCapacity = 1000000;

    explicit VantorEventBuffers(VantorInstance* instance);
    // Destroys the streams of the buffers left.
    ~VantorEventBuffers();
    VantorEventBuffers(const VantorEventBuffers&) = delete;
    VantorEventBuffers& operator=(const VantorEventBuffers&) = delete;

    // The C++ form of eventBuffer_create: on failure the error code, with its text in message.
    VantorErrorCode create(std::vector<EventStreamInfo> infos, uint64_t capacity, EventBufferInfo& out,
                           std::string& message);
    bool exists(uint64_t evBufId) const;
    // The buffer's events, and whether it exists; clear empties it (and its drop count).
    bool read(uint64_t evBufId, EventBufferContent& out, bool clear);
    // The buffer's stream descriptions (for the event text), empty for an unknown id.
    std::vector<EventStreamInfo> streamInfos(uint64_t evBufId) const;
    bool destroy(uint64_t evBufId);

private:
    // An event as it arrived: its fields stay encoded, in one word store per buffer, until the
    // buffer is read, so recording costs a copy of their words and no allocation of its own.
    struct Recorded {
        uint64_t time = 0;
        uint64_t esInfoId = 0;
        std::size_t fieldsAt = 0;
        std::size_t fieldsSize = 0;
    };
    struct Buffer {
        EventBufferInfo info;
        uint64_t capacity = kDefaultCapacity;
        std::vector<Recorded> events;
        std::vector<uint64_t> fieldWords;
        uint64_t dropped = 0;
        // The storage a clearing read gave back, empty: recording goes on in memory already
        // touched instead of fresh pages, each a page fault on the recording thread.
        std::vector<Recorded> spareEvents;
        std::vector<uint64_t> spareWords;
    };
    void handleCreate(VantorReceivedRequest& request);
    void handleRead(VantorReceivedRequest& request);
    void handleClear(VantorReceivedRequest& request);
    void handleDestroy(VantorReceivedRequest& request);
    void handleRecordEvent(VantorReceivedRequest& request);
    void destroyStreams(const std::vector<EventStreamInfo>& infos);
    // The source of an info (by name, else by id) with its instance's name; E_ok or the failure.
    VantorErrorCode describeSource(EventStreamInfo& info, std::string& message);

    VantorInstance* instance_;
    mutable std::mutex mutex_;
    // Index = evBufId; a destroyed buffer leaves its slot empty and its id is not given again.
    std::vector<std::unique_ptr<Buffer>> buffers_;
    // (sInstId, esId) of a buffer's stream -> (evBufId, esInfoId).
    std::map<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>> routes_;
};

}  // namespace r0main
}  // namespace vantor

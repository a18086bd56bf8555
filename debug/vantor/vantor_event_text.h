// Events as readable lines: "<instance>.<source>: time=<t> NAME=value ...", enum fields by their
// symbols, columns kept aligned from line to line.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "debug/vantor/vantor_event_buffer.h"
#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

// Field name to the widest value text written so far for it; a narrower text is padded with
// spaces to that width, so the widths never shrink.
using EventColumnWidths = std::map<std::string, std::size_t>;

// The stream's chosen fields in its order (each followed by its "<name>__size" field when the
// event has one), then, with showAll or when the stream chose no fields, every other field in
// name order. symbolsWithValues writes an enum value as "SYMBOL(value)". widths may be null.
std::string formatEvent(const EventStreamInfo& stream, const EventData& event, bool symbolsWithValues,
                        EventColumnWidths* widths, bool showAll, bool withTime);
// The same for an event as it arrives in a callback request ("fields"; "time", 0 when absent).
std::string formatEventCallback(const EventStreamInfo& stream, VantorReceivedRequest& request, bool symbolsWithValues,
                                EventColumnWidths* widths, bool showAll, bool withTime);
// One line per event, prefix first and "\n" last; an event whose esInfoId names no stream is
// shown under an empty description.
std::string formatEventList(const std::vector<EventData>& events, const std::vector<EventStreamInfo>& streams,
                            bool symbolsWithValues, EventColumnWidths* widths, bool showAll, bool withTime,
                            const std::string& prefix);

}  // namespace r0main
}  // namespace vantor

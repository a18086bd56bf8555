#include "debug/vantor/vantor_event_text.h"

#include <set>

namespace vantor {
namespace r0main {

namespace {

std::string valueText(const EventStreamInfo& stream, const std::string& name, const VantorValue& value,
                      bool symbolsWithValues) {
    for (const FieldInfo& f : stream.evSrcInfo.fields) {
        if (f.name != name) continue;
        for (const EnumElementInfo& e : f.enums)
            if (e.value == value) return symbolsWithValues ? e.symbol + "(" + value.toString() + ")" : e.symbol;
        break;
    }
    return value.toString();
}

void appendField(std::string& text, const EventStreamInfo& stream, const std::string& name, const VantorValue& value,
                 bool symbolsWithValues, EventColumnWidths* widths) {
    if (!text.empty()) text += ' ';
    std::string v = valueText(stream, name, value, symbolsWithValues);
    if (widths) {
        std::size_t& width = (*widths)[name];
        if (v.size() < width)
            v.append(width - v.size(), ' ');
        else
            width = v.size();
    }
    text += name + "=" + v;
}

std::string fieldText(const EventStreamInfo& stream, const VantorValueMap& fields, uint64_t time,
                      bool symbolsWithValues, EventColumnWidths* widths, bool showAll, bool withTime) {
    std::string text;
    if (withTime) text = "time=" + std::to_string(time);
    std::set<std::string> written;
    for (const std::string& name : stream.fields) {
        auto it = fields.find(name);
        if (it == fields.end()) continue;
        appendField(text, stream, name, it->second, symbolsWithValues, widths);
        written.insert(name);
        auto size = fields.find(name + "__size");
        if (size == fields.end()) continue;
        appendField(text, stream, size->first, size->second, symbolsWithValues, widths);
        written.insert(size->first);
    }
    if (showAll || !stream.fieldSelection)
        for (const auto& f : fields)
            if (!written.count(f.first)) appendField(text, stream, f.first, f.second, symbolsWithValues, widths);
    return text;
}

std::string line(const EventStreamInfo& stream, const std::string& fields) {
    const std::string& instance = stream.evSrcInfo.instanceInfo.instName;
    return (instance.empty() ? std::string() : instance + ".") + stream.evSrcInfo.name + ": " + fields;
}

}  // namespace

std::string formatEvent(const EventStreamInfo& stream, const EventData& event, bool symbolsWithValues,
                        EventColumnWidths* widths, bool showAll, bool withTime) {
    return line(stream, fieldText(stream, event.fields, event.time, symbolsWithValues, widths, showAll, withTime));
}

std::string formatEventCallback(const EventStreamInfo& stream, VantorReceivedRequest& request, bool symbolsWithValues,
                                EventColumnWidths* widths, bool showAll, bool withTime) {
    EventData event;
    request.getOptionalArg(VantorU64JsonKey("fields"), event.fields);
    request.getOptionalArg(VantorU64JsonKey("time"), event.time);
    return formatEvent(stream, event, symbolsWithValues, widths, showAll, withTime);
}

std::string formatEventList(const std::vector<EventData>& events, const std::vector<EventStreamInfo>& streams,
                            bool symbolsWithValues, EventColumnWidths* widths, bool showAll, bool withTime,
                            const std::string& prefix) {
    static const EventStreamInfo unknown;
    std::string text;
    for (const EventData& e : events) {
        const EventStreamInfo& s = e.esInfoId < streams.size() ? streams[std::size_t(e.esInfoId)] : unknown;
        text += prefix + formatEvent(s, e, symbolsWithValues, widths, showAll, withTime) + "\n";
    }
    return text;
}

}  // namespace r0main
}  // namespace vantor

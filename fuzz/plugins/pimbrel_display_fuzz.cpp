// A trace source's description as the plug-in reads it: DISPLAY, PRIMARY KEY and TAGS lines,
// placeholders with bit selectors and alternatives of any shape, compiled and rendered over a
// record of the source's fields.
#include "plugins/trace/pimbrel.h"
#include "trace/event_source.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static pimbrel::Pimbrel* owner = [] {
        rezoza::ZumoParameterValue_t v{};
        v.parameterID = 0;
        std::strcpy(v.stringValue, "/dev/null");
        return static_cast<pimbrel::Pimbrel*>(pimbrel::factory().Instantiate("fuzz", 1, &v));
    }();
    static mn::EventSource<> source("ArchMsg.Error.fuzz", "");
    static bool fieldsMade = [] {
        source.addField("A", "", Xolt::v1::Unsigned, 8, 0);
        source.addField("B", "", Xolt::v1::Signed, 4, 0);
        source.addField("C", "", Xolt::v1::Bool, 1, 0);
        source.addField("E", "", Xolt::v1::Enum, 2, 0);
        source.addEnumElement(3, 1, "one");
        source.addField("S", "", Xolt::v1::String, 0, 16);
        source.addField("V", "", Xolt::v1::Unsigned, 0, 16);
        source.addField("KEY", "", Xolt::v1::Unsigned, 3, 0);
        source.addField("F", "", Xolt::v1::Float, 8, 0);
        return true;
    }();
    (void)fieldsMade;
    pimbrel::SourceInfo info;
    info.owner = owner;
    info.componentName = "sys.cpu0";
    info.sourceName = size && data[0] & 1 ? "ArchMsg.Error.fuzz#more" : "ArchMsg.Error.fuzz";
    info.eventName = size && data[0] & 1 ? "fuzz#more" : "fuzz";
    info.traceSource = &source;
    info.eventClass = source.CreateEventClass(0xFF);
    pimbrel::BuildEventFormat(std::string(reinterpret_cast<const char*>(data), size), info);
    std::unique_ptr<pimbrel::EventFormatter> f(pimbrel::CompileEventFormatter(info));
    std::vector<uint8_t> record(info.eventClass->GetRecordSize(), 0);
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<uint8_t>(size ? data[i % size] : i);
    // The variable fields' counts stay within their room.
    for (uint32_t i = 0; i < info.eventClass->GetNumFields(); ++i)
        if (info.eventClass->GetField(i)->GetSize() == 0) {
            const uint16_t n = record[info.eventClass->GetFieldOffset(i)] % 17;
            std::memcpy(&record[info.eventClass->GetFieldOffset(i) - 2], &n, 2);
        }
    owner->outputBuffer().clear();
    f->Format(owner->outputBuffer(), record.data());
    return 0;
}

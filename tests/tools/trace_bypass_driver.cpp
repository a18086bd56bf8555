// Fires a fixed set of trace sources so that tests can check, as a child process with its
// own environment, what the bypass trace prints on standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "trace/component_trace.h"
#include "trace/event_source.h"

namespace {

class DebugObject : public rezoza::CAInterface, public mn::ComponentTraceHost
{
public:
    DebugObject() { trace.setParentInterface(this); }
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t*) override
    {
        return std::strcmp(name, "rezoza.Zumo2") == 0 && minRev == 0 ? this : nullptr;
    }
    const char* getTraceInstanceName() const override { return "top.dev0"; }
    uint32_t getTraceTargetFeatures(rezoza::ZumoTargetFeatures_t*) override { return 1; }
    mn::ComponentTrace trace;
};

enum Kind : uint32_t { Read = 0, Write = 1 };

} // namespace

int main()
{
    DebugObject debug;
    mn::EventSource<uint64_t, Kind, mn::size_and_pointer<16>> access("access", "");
    access.addField("addr", "", Xolt::v1::Unsigned, 8, 0);
    access.addField("kind", "", Xolt::v1::Unsigned, 4, 0);
    access.addEnumElement(1, 1, "write");
    access.addField("data", "", Xolt::v1::Unsigned, 0, 16);
    mn::EventSource<> tick("tick", "");
    mn::EventSource<> unnamed;
    mn::EventSource<int32_t> orphan("orphan", "");
    orphan.addField("delta", "", Xolt::v1::Signed, 4, 0);
    mn::EventSource<bool> hidden("hidden", "");
    hidden.addField("on", "", Xolt::v1::Bool, 1, 0);
    debug.trace.addTraceSource(&access);
    debug.trace.addTraceSource(&tick);
    debug.trace.addTraceSource(&unnamed);
    debug.trace.addHiddenTraceSource(&hidden);

    const uint8_t bytes[] = {0x0a, 0x0b, 0x0c};
    access.fire(0x1c, Write, mn::size_and_pointer<16>{3, bytes});
    access.fire(0x20, Kind(7), mn::size_and_pointer<16>{-5, bytes});
    tick.fire();
    unnamed.fire();
    orphan.fire(-1);
    hidden.fire(true);
    std::printf("states %u %u %u %u\n", access.getBypassState(), tick.getBypassState(),
                unnamed.getBypassState(), orphan.getBypassState());
    return 0;
}

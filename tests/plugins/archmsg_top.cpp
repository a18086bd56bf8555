// A top component for the end-to-end runs of trace plug-ins through the simulator program: two
// processor-like components with "ArchMsg" sources, which fire at each reset as the "events"
// parameter says and once more when the top is terminated (after the plug-ins are gone).
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "framework/component/component_base.h"
#include "framework/component/component_factory.h"
#include "framework/connect/control_protocol.h"
#include "tests/trace/trace_test_support.h"
#include "trace/event_source.h"

#include <cstdio>
#include <string>

namespace {

struct Cpu
{
    trace_test::FakeDebugObject debug;
    mn::EventSource<uint64_t> unknown{"ArchMsg.Warning.UnknownBehaviour", "DISPLAY at %{PC}"};
    mn::EventSource<uint64_t> why{"ArchMsg.Why.Reason", "DISPLAY because %{PC}"};
    mn::EventSource<uint64_t> mismatch{"ArchMsg.Error.cached_attributes_mismatch",
                                       "DISPLAY PADDR=%{PADDR}\n\nPRIMARY KEY PADDR"};
    mn::EventSource<uint64_t, uint64_t> lineinfo{
        "ArchMsg.Error.cached_attributes_mismatch#lineinfo",
        "DISPLAY %{TAG[1]:(u|U)}%{TAG[2]:(d|D)}-%{TAG[63:61]:( s|rt|ns|rl|sa|na6|nsp|na7)}-%{PADDR}-"
        "%{TAG[59:58]:(nsh|ish|osh|sys)}%{TAG[56]:(|-iHittable)}%{TAG[57]:(|-oHittable)}"};

    // Fields are added in the order of the template arguments and of the values given to fire: for
    // lineinfo, TAG first and PADDR second, 8 bytes each to match uint64_t.
    explicit Cpu(const char* name) : debug(name)
    {
        unknown.addField("PC", "", Xolt::v1::Unsigned, 8, 0);
        why.addField("PC", "", Xolt::v1::Unsigned, 8, 0);
        mismatch.addField("PADDR", "", Xolt::v1::Unsigned, 8, 0);
        lineinfo.addField("TAG", "", Xolt::v1::Unsigned, 8, 0);
        lineinfo.addField("PADDR", "", Xolt::v1::Unsigned, 8, 0);
        for (mn::EventSourceBase* s : std::initializer_list<mn::EventSourceBase*>{&unknown, &why, &mismatch, &lineinfo})
            debug.trace.addTraceSource(s);
    }
    // The sources are declared after debug and so are destroyed before it; taking them out here
    // keeps the trace object from holding pointers to dead sources.
    ~Cpu()
    {
        for (mn::EventSourceBase* s : std::initializer_list<mn::EventSourceBase*>{&unknown, &why, &mismatch, &lineinfo})
            debug.trace.removeTraceSource(s);
    }
};

class ArchMsgTop : public mn::ComponentWithPorts
{
public:
    ArchMsgTop(const std::string& name, const mn::Params& params) : mn::ComponentWithPorts(name), params_(params)
    {
        publishPort("$control", &control_);
        control_.reset.bindBehaviour<&ArchMsgTop::reset>(this);
        control_.terminate.bindBehaviour<&ArchMsgTop::terminate>(this);
        control_.populateZumoMap.bindBehaviour<&ArchMsgTop::populate>(this);
    }
    std::string getTypeName() const override { return "ArchMsgTop"; }

private:
    void populate(mn::MNControlProtocol::ZumoMap& map, const std::string& prefix)
    {
        // The map receives pointers into this top, so its entries are good only while the top
        // lives. The path after the prefix equals the name given to the Cpu.
        map[prefix + "host.cluster0.cpu0"] = &cpu0_.debug;
        map[prefix + "host.cluster0.cpu1"] = &cpu1_.debug;
    }
    void reset(int)
    {
        // Without the parameter one round is fired. Base 0 accepts decimal, 0x and octal text;
        // text that is no number gives 0, so no event is fired but the marker and the quit still
        // follow.
        const long events = std::strtol(params_.count("events") ? params_.at("events").c_str() : "1", nullptr, 0);
        // Read through the lineinfo template: bit 1 gives "U", the clear bit 2 "d", bits 63:61 are
        // 2 for "ns", bits 59:58 are 1 for "ish", and bit 56 adds "-iHittable".
        const uint64_t tag = (1ull << 1) | (1ull << 56) | (1ull << 58) | (1ull << 62);
        for (long i = 0; i < events; ++i) {
            // This is the one value that moves with the round (0x1000, 0x1004, ...). The others
            // repeat, so with more than one round a plug-in that drops repeated keys has something
            // to drop.
            cpu0_.unknown.fire(0x1000 + 4 * static_cast<uint64_t>(i));
            cpu1_.why.fire(7);
            cpu0_.mismatch.fire(4096);
            cpu0_.lineinfo.fire(tag, 4096);
            cpu1_.unknown.fire(0x2000);
        }
        std::printf("host: reset done\n");
        // Flushed before quitting, as stdout is buffered when it goes to a pipe or a file.
        std::fflush(stdout);
        control_.quit();
    }
    // The plug-ins are released by now: this reaches none of them.
    void terminate() { cpu0_.unknown.fire(0xdead); }

    mn::Params params_;
    mn::MNControlProtocol control_;
    Cpu cpu0_{"host.cluster0.cpu0"}, cpu1_{"host.cluster0.cpu1"};
};

class ArchMsgTopFactory : public mn::KTComponentFactory
{
public:
    ArchMsgTopFactory()
    {
        mn::FactoryEntry e;
        e.parameterCount = 1;
        // The entry points at the member, so the description lives as long as the factory.
        e.parameterInfos = &events_;
        addEntry(e, "");
    }
    mn::ComponentBase* instantiate(const std::string& name, mn::SimulationContext*, const mn::Params& params) override
    {
        return new ArchMsgTop(name, params);
    }

private:
    rezoza::ZumoParameterInfo_t events_{0, "events", rezoza::ZUMO_PARAM_INT, "Rounds of events per reset", 0, 0, 100, 1,
                                        ""};
};

} // namespace

// ASan's fake stacks cannot follow the kernel's coroutine switches.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    // ASan looks this function up by its C name at start-up; settings in ASAN_OPTIONS still
    // override what it returns.
    return "detect_stack_use_after_return=0";
}

namespace Dorn_Kestr_Plxv8R_NMS {

mn::ComponentFactory* Dorn_Kestr_Plxv8R_GetFactory() { return new ArchMsgTopFactory(); }

// The whole test top is deleted at the end, as a library user deletes it.
bool Dorn_Kestr_Plxv8R_DestroysOnlyMemory(const mn::ComponentBase&) { return false; }

} // namespace Dorn_Kestr_Plxv8R_NMS

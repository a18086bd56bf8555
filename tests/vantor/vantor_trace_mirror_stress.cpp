// Two real threads on an instance's event source records: the model's thread keeps changing a
// trace source (its name, description, enumeration elements, new fields, new sources) while a
// client lists the records over the in-process transport and reads them back whole. Run under
// AddressSanitizer and, in the KT_TSAN configuration, ThreadSanitizer.
#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_trace_mirror.h"
#include "trace/event_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The SystemC library asks for sc_main; these tests never start the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[])
{
    return 0;
}

namespace {

using namespace vantor::r0main;

constexpr int kRounds = 3000;

TEST(TraceMirrorStress, ClientListsWhileTheModelChangesItsSources)
{
    hob::vantor_transport hub;
    VantorInstance target(&hub, "component.board.uart");
    VantorInstance client(&hub, "component.client");
    mn::ComponentTrace trace;
    mn::EventSourceBase state("STATE", "state");
    state.addField("MODE", "mode", Xolt::v1::Enum, 1, 0);
    trace.addTraceSource(&state);
    setVantorInstance(trace, &target);

    std::atomic<bool> done{false};
    std::atomic<int> listed{0};
    std::atomic<int> broken{0};
    std::thread reader([&] {
        while (!done) {
            VantorCallContext all;
            if (vantortest::callJson(client, all, target.getInstanceId(), "event_getEventSources") != E_ok) {
                ++broken;
                continue;
            }
            std::vector<EventSourceInfo> records;
            VantorU64JsonReader r(all.result.cur(), all.result.remaining());
            readTypedValue(r, records);
            for (const EventSourceInfo& s : records)
                if (s.fields.empty() || s.fields[0].name != "MODE")
                    ++broken;
            VantorCallContext one;
            const char* name = (listed % 2) ? "STATE" : "CTRL";
            const VantorErrorCode rc = vantortest::callJson(client, one, target.getInstanceId(),
                                                            "event_getEventSource",
                                                            std::string("{\"name\": \"") + name + "\"}");
            if (rc != E_ok && rc != E_unknown_event_source)
                ++broken;
            ++listed;
        }
    });

    // The reader lists while the model changes its sources, not only after: the changes start
    // once it has listed once, however the host schedules the two threads.
    while (listed < 1)
        std::this_thread::yield();
    // The model's thread: renames back and forth, enumeration elements come and go, fields and
    // whole sources are added.
    std::deque<std::unique_ptr<mn::EventSourceBase>> added;
    std::deque<std::string> names;
    for (int i = 0; i < kRounds; ++i) {
        state.setName(i % 2 ? "STATE" : "CTRL");
        state.setDescription(i % 3 ? "state of the controller" : "state");
        names.push_back("E" + std::to_string(i));
        state.addEnumElement(0, static_cast<uint32_t>(i), names.back().c_str());
        if (i % 4 == 3)
            state.renameEnumElement(0, static_cast<uint32_t>(i - 1), "renamed");
        if (i % 2)
            state.removeEnumElement(0, static_cast<uint32_t>(i - 1));
        if (i % 50 == 0)
            state.addField(("F" + std::to_string(i)).c_str(), "", Xolt::v1::Unsigned, 16, 0);
        if (i % 100 == 0) {
            added.emplace_back(new mn::EventSourceBase(("S" + std::to_string(i)).c_str(), ""));
            added.back()->addField("MODE", "", Xolt::v1::Unsigned, 4, 0);
            trace.addTraceSource(added.back().get());
        }
    }
    // Let the reader see the last state at least once.
    const int seen = listed;
    while (listed < seen + 2)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(broken, 0);
    EXPECT_GT(listed, 2);
}

} // namespace

// The one lookup of the breakpoint rows made on the thread that delivers a stop, against the
// GUI thread adding, deleting and synchronising rows. No Qt event loop and no SystemC kernel,
// so the ThreadSanitizer build runs it too.
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The callback thread asks whether a hit breakpoint continues while the GUI thread adds, deletes
// and synchronises rows: the rows are only read under their lock (ASan and TSan see a bare read).
TEST(BreakpointRowsStress, CallbackThreadLookupWhileRowsChange)
{
    kt_test::ZumoTestCore core("top.cpu0", nullptr);
    ZumoCrashGuard target(&core.adapter());
    BreakpointManager m(&target, nullptr);
    Breakpoint keep(0, 0x8, false);
    keep.continueExecution = 1;
    ASSERT_EQ(m.AddBreakpoint(keep), 0u);
    const uint32_t physId = m.PhysicalBreakpoints().front().bptNumber;
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, changes{0}, lookedAt{-1};
    // One pair of lookups per change of the rows: a lookup loop that never pauses takes the
    // rows' lock again the moment it lets go, and starved the changing thread for minutes.
    std::thread callbackThread([&] {
        long seen = -1;
        while (!stop.load()) {
            const long now = changes.load();
            if (now == seen) {
                std::this_thread::yield();
                continue;
            }
            if (!m.ContinuesAfterPhysicalBreakpoint(physId))
                ++wrong;
            if (m.ContinuesAfterPhysicalBreakpoint(0xFFFFFFF0u))
                ++wrong;
            seen = now;
            lookedAt = now;
        }
    });
    for (int round = 0; round < 300; ++round) {
        std::vector<uint32_t> rows;
        for (int i = 0; i < 20; ++i) {
            rows.push_back(m.AddBreakpoint(Breakpoint(0, 0x100 + 4 * ((round + i) % 40), false)));
            ++changes;
        }
        for (uint32_t r : rows) {
            m.DeleteBreakpoint(r);
            ++changes;
        }
        m.SyncWithTarget();
        ++changes;
    }
    // The last lookups see the rows as they were left.
    while (lookedAt.load() != changes.load())
        std::this_thread::yield();
    stop = true;
    callbackThread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(m.CountBreakpoints(), 1u);
    EXPECT_TRUE(m.CheckConsistency());
}

} // namespace

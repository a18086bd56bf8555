// The breakpoint manager against a real component debug adapter: reference counts of shared
// physical breakpoints, enabling and disabling (also on a target that cannot disable),
// deleting, the memory fallback, synchronisation with breakpoints set or removed behind the
// debugger's back, the lookups and texts, and the session block read back.
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTextStream>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rezoza;
using debugger_test::TestApplication;

// Forwards to a real adapter, counts the breakpoint calls and lets a test answer some itself.
class CountingTarget : public ZumoCrashGuard
{
public:
    explicit CountingTarget(Zumo* real) : ZumoCrashGuard(real) {}

    ZumoReturn_t ZumoBptSet(ZumoBptRequest_t* request, uint32_t* id) override
    {
        // Recorded before any refusal, so refused requests count too, and refuseSet can take
        // sets.size() - 1 as the index of the call it is judging.
        sets.push_back(*request);
        // A refusal is answered here and never reaches the real adapter, so the core's list stays
        // as it was.
        if (refuseSet && refuseSet(*request))
            return ZUMO_STATUS_GeneralError;
        return ZumoCrashGuard::ZumoBptSet(request, id);
    }
    ZumoReturn_t ZumoBptClear(uint32_t id) override
    {
        clears.push_back(id);
        // Counts down, so a value of 1 fails just the next clear and lets the one after it
        // through. The failed call is still in clears.
        if (clearFailures > 0) {
            --clearFailures;
            return ZUMO_STATUS_GeneralError;
        }
        return ZumoCrashGuard::ZumoBptClear(id);
    }
    ZumoReturn_t ZumoBptConfigure(uint32_t id, ZumoBptConfigure_t c) override
    {
        configures.push_back({id, c});
        // Only disabling can be refused; enabling is passed on whatever disableStatus says.
        if (c == ZUMO_BPT_Disable && disableStatus != ZUMO_STATUS_OK)
            return disableStatus;
        return ZumoCrashGuard::ZumoBptConfigure(id, c);
    }
    ZumoReturn_t ZumoBptGetList(uint32_t start, uint32_t desired, uint32_t* actual, ZumoBptDescription_t* list) override
    {
        listStarts.push_back(start);
        return ZumoCrashGuard::ZumoBptGetList(start, desired, actual, list);
    }

    std::vector<ZumoBptDescription_t> OnTarget()
    {
        // Reads through this object, so each use also adds to listStarts. A test that compares
        // listStarts has to do so before calling this.
        return BreakpointManager::GetAllTargetBreakpoints(this);
    }

    std::vector<ZumoBptRequest_t> sets;
    std::vector<uint32_t> clears;
    std::vector<std::pair<uint32_t, ZumoBptConfigure_t>> configures;
    std::vector<uint32_t> listStarts;
    // Left empty, it refuses nothing.
    std::function<bool(const ZumoBptRequest_t&)> refuseSet;
    int clearFailures = 0;
    ZumoReturn_t disableStatus = ZUMO_STATUS_OK;
};

// The tests build their own managers instead of sharing one from the fixture, because a manager
// takes over what is on the target when it is made, and some tests need to prepare the target
// first.
class BreakpointManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        // The memory tests need the core to offer memory breakpoints; the bit is added to the
        // kinds it already handles.
        core.adapter().features().handledBreakpoints |= ZUMO_TARGET_FEATURE_BPT_MEMORY;
    }
    // Returns the new row number, or kNone when the manager refuses the breakpoint.
    uint32_t Code(BreakpointManager& m, uint64_t address)
    {
        return m.AddBreakpoint(Breakpoint(kt_test::ZumoTestCore::kRamSpace, address, false));
    }
    // Gives the first physical breakpoint at the address, or nullptr. The pointer leads into the
    // manager's own list, so it is looked up again after each change and not kept.
    const PhysBreakpoint* PhysAt(BreakpointManager& m, uint64_t address)
    {
        for (const PhysBreakpoint& p : m.PhysicalBreakpoints())
            if (p.bptInfo.address.location.addr == address)
                return &p;
        return nullptr;
    }

    TestApplication app{false};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    // Declared after the core whose adapter it wraps, so it is destroyed first.
    CountingTarget target{&core.adapter()};
};

TEST_F(BreakpointManagerTest, SharedProgramBreakpointIsSetOnceAndClearedWithTheLastRow)
{
    BreakpointManager m(&target, nullptr);
    // Two rows at one address: the first sends the set request, the second only raises the
    // reference count to 2.
    const uint32_t a = Code(m, 0x100);
    const uint32_t b = Code(m, 0x100);
    ASSERT_EQ(a, 0u);
    ASSERT_EQ(b, 1u);
    EXPECT_EQ(target.sets.size(), 1u);
    ASSERT_NE(PhysAt(m, 0x100), nullptr);
    EXPECT_EQ(PhysAt(m, 0x100)->refCount, 2u);
    EXPECT_TRUE(m.CheckConsistency());
    // The way back from a target number to the rows that use it gives both sharers.
    EXPECT_EQ(m.FindBreakpointsForPhysicalID(PhysAt(m, 0x100)->bptNumber), (std::vector<uint32_t>{0, 1}));

    // The count falls from 2 to 1, so the target is left alone while the row itself is already
    // gone.
    EXPECT_TRUE(m.DeleteBreakpoint(a));
    EXPECT_TRUE(target.clears.empty());
    EXPECT_EQ(target.OnTarget().size(), 1u);
    EXPECT_EQ(m.GetBreakpoint(a), nullptr);
    EXPECT_FALSE(m.DeleteBreakpoint(a)) << "a deleted row is not deleted twice";
    // Now the count reaches 0, and this is what sends the single clear.
    EXPECT_TRUE(m.DeleteBreakpoint(b));
    EXPECT_EQ(target.clears.size(), 1u);
    EXPECT_TRUE(target.OnTarget().empty());
    EXPECT_TRUE(m.PhysicalBreakpoints().empty());
    EXPECT_EQ(m.CountBreakpoints(), 0u);
    EXPECT_TRUE(m.CheckConsistency());

    // Freed slots are reused lowest first; other rows keep their numbers.
    EXPECT_EQ(Code(m, 0x200), 0u);
    EXPECT_EQ(Code(m, 0x300), 1u);
    EXPECT_EQ(Code(m, 0x400), 2u);
    // Rows 0 to 2 exist here, so 7 lies past the end; such a number has to give false or nullptr.
    EXPECT_FALSE(m.EnableBreakpoint(7));
    EXPECT_FALSE(m.DisablePhysBreakpoint(7));
    EXPECT_EQ(m.GetBreakpoint(7), nullptr);
}

TEST_F(BreakpointManagerTest, DisablingASharedRowDisablesTheTargetBreakpointForBoth)
{
    BreakpointManager m(&target, nullptr);
    const uint32_t a = Code(m, 0x100);
    const uint32_t b = Code(m, 0x100);
    // The two rows have one physical breakpoint between them, so row b no longer stops either,
    // although its own flag stays set.
    ASSERT_TRUE(m.DisablePhysBreakpoint(a));
    EXPECT_EQ(m.GetBreakpoint(a)->enabled, 0u);
    EXPECT_EQ(m.GetBreakpoint(b)->enabled, 1u) << "the other row keeps its own state";
    ASSERT_EQ(target.OnTarget().size(), 1u);
    EXPECT_EQ(target.OnTarget()[0].bptInfo.enabled, 0u);
    EXPECT_TRUE(target.clears.empty());

    ASSERT_TRUE(m.EnableBreakpoint(a));
    EXPECT_EQ(target.OnTarget()[0].bptInfo.enabled, 1u);
    EXPECT_EQ(target.sets.size(), 1u) << "enabling a kept physical breakpoint configures it, it sets nothing";

    // A record stored disabled is set on the target and then disabled there.
    Breakpoint off(0, 0x500, false);
    // The flag is set before the record is handed over, as when a session restores a breakpoint
    // that was saved disabled.
    off.enabled = 0;
    const uint32_t c = m.AddBreakpoint(off);
    ASSERT_NE(c, BreakpointManager::kNone);
    EXPECT_EQ(m.GetBreakpoint(c)->enabled, 0u);
    for (const ZumoBptDescription_t& d : target.OnTarget())
        if (d.bptInfo.address.location.addr == 0x500) {
            EXPECT_EQ(d.bptInfo.enabled, 0u);
        }
    EXPECT_TRUE(m.CheckConsistency());
}

TEST_F(BreakpointManagerTest, TargetThatCannotDisableGetsItsBreakpointsClearedAndSetAnew)
{
    // Both answers mean that the target cannot disable, and both must lead to the same fallback.
    for (ZumoReturn_t status : {ZUMO_STATUS_CmdNotSupported, ZUMO_STATUS_ArgNotSupported}) {
        SCOPED_TRACE(static_cast<int>(status));
        // The counters start at zero for each status, but the core is the same one in both rounds.
        CountingTarget t(&core.adapter());
        BreakpointManager m(&t, nullptr);
        const uint32_t row = Code(m, 0x40);
        // Changed only after the row exists, so the manager learns of the limit from the answer to
        // its first disable.
        t.disableStatus = status;
        ASSERT_TRUE(m.DisablePhysBreakpoint(row));
        EXPECT_FALSE(m.ConfigureSupported());
        EXPECT_EQ(m.GetBreakpoint(row)->enabled, 0u);
        // In place of the disable the physical breakpoint is cleared. The row stays, disabled and
        // with no physical references, so that it can be set again later.
        EXPECT_EQ(t.clears.size(), 1u);
        EXPECT_TRUE(t.OnTarget().empty());
        EXPECT_TRUE(m.GetBreakpoint(row)->physRefs.empty());
        // The disabled row without physical breakpoints survives a synchronisation.
        m.SyncWithTarget();
        ASSERT_NE(m.GetBreakpoint(row), nullptr);

        // Nothing is left on the target to configure, so enabling sends a second set request.
        ASSERT_TRUE(m.EnableBreakpoint(row));
        EXPECT_EQ(t.sets.size(), 2u);
        EXPECT_EQ(t.OnTarget().size(), 1u);

        // Support is not written off for good: one disable that works turns ConfigureSupported
        // back to true.
        t.disableStatus = ZUMO_STATUS_OK;
        ASSERT_TRUE(m.DisablePhysBreakpoint(row));
        EXPECT_TRUE(m.ConfigureSupported());
        EXPECT_EQ(t.clears.size(), 1u) << "a working disable keeps the physical breakpoint";
        ASSERT_EQ(t.OnTarget().size(), 1u);
        // Leaves the core empty; otherwise the manager of the next round would begin with this
        // breakpoint as a row of its own.
        EXPECT_TRUE(m.DeleteBreakpoint(row));
        EXPECT_TRUE(m.CheckConsistency());
    }
    // Any other failure keeps the row enabled.
    BreakpointManager m(&target, nullptr);
    // A general error does not say that disabling is unsupported, so there is no fallback and the
    // call just fails.
    const uint32_t row = Code(m, 0x44);
    target.disableStatus = ZUMO_STATUS_GeneralError;
    EXPECT_FALSE(m.DisablePhysBreakpoint(row));
    EXPECT_EQ(m.GetBreakpoint(row)->enabled, 1u);
    EXPECT_TRUE(m.ConfigureSupported());
}

TEST_F(BreakpointManagerTest, RefusedMemoryRangeFallsBackToSingleAddresses)
{
    // refuse gets the index of the set call, counted from 0, and the requested address. physical
    // lists the addresses expected on the target afterwards.
    struct Case {
        const char* name;
        std::function<bool(size_t call, uint64_t address)> refuse;
        bool added;
        std::vector<uint64_t> physical;
    };
    // Call 0 asks for the whole range at 0x1000, calls 1 to 4 for the addresses 0x1000 to 0x1003
    // one at a time. A refusal at 0x1002 is skipped and leaves three. A refusal at 0x1000 hits
    // both the range and the first single address, and then the manager gives up after two calls.
    const std::vector<Case> cases = {
        {"only the range refused", [](size_t call, uint64_t) { return call == 0; }, true,
         {0x1000, 0x1001, 0x1002, 0x1003}},
        {"a later address refused", [](size_t call, uint64_t a) { return call == 0 || a == 0x1002; }, true,
         {0x1000, 0x1001, 0x1003}},
        {"the first address refused again", [](size_t, uint64_t a) { return a == 0x1000; }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingTarget t(&core.adapter());
        BreakpointManager m(&t, nullptr);
        // The current request is already in t.sets when this runs, so size() - 1 is its index: 0
        // for the range.
        t.refuseSet = [&](const ZumoBptRequest_t& r) { return c.refuse(t.sets.size() - 1, r.address.location.addr); };
        const uint32_t row = m.AddBreakpoint(Breakpoint(0, 0x1000, 4, ZUMO_BPT_TRIGGER_ON_WRITE));
        std::vector<std::pair<uint64_t, uint64_t>> requested;
        for (const ZumoBptRequest_t& r : t.sets)
            requested.push_back({r.address.location.addr, r.sizeOfAddressRange});
        if (c.added) {
            // Pairs of address and size. The requests for single addresses still carry the size of
            // the full range, 4.
            const std::vector<std::pair<uint64_t, uint64_t>> expected = {
                {0x1000, 4}, {0x1000, 4}, {0x1001, 4}, {0x1002, 4}, {0x1003, 4}};
            EXPECT_EQ(requested, expected);
            ASSERT_NE(row, BreakpointManager::kNone);
            EXPECT_EQ(m.GetBreakpoint(row)->enabled, 1u);
            EXPECT_EQ(m.GetBreakpoint(row)->sizeOfAddressRange, 4u);
        } else {
            // The range and the first single address; after that second refusal no further address
            // is tried.
            EXPECT_EQ(requested.size(), 2u);
            EXPECT_EQ(row, BreakpointManager::kNone);
            EXPECT_EQ(m.CountBreakpoints(), 0u);
        }
        std::vector<uint64_t> physical;
        for (const ZumoBptDescription_t& d : t.OnTarget())
            physical.push_back(d.bptInfo.address.location.addr);
        // Sorted so that the comparison does not depend on the order in which the target lists
        // them.
        std::sort(physical.begin(), physical.end());
        EXPECT_EQ(physical, c.physical);
        EXPECT_TRUE(m.CheckConsistency());
        // All cases run on the same core, so each has to leave it empty for the next manager.
        m.DeleteBreakpointsOfType(BPT_TYPE_ALL);
        EXPECT_TRUE(t.OnTarget().empty());
    }
}

TEST_F(BreakpointManagerTest, KindsTheTargetCannotTakeAreRejectedWithoutARow)
{
    BreakpointManager m(&target, nullptr);
    // Three ways to be refused: a type that is not known, a kind the core does not offer, and a
    // source line that cannot be turned into an address.
    Breakpoint unknown;
    unknown.type = BPT_TYPE_UNKNOWN;
    EXPECT_EQ(m.AddBreakpoint(unknown), BreakpointManager::kNone);
    Breakpoint reg;
    reg.type = ZUMO_BPT_REGISTER;
    reg.regNumber = 1;
    reg.triggerType = ZUMO_BPT_TRIGGER_ON_WRITE;
    EXPECT_EQ(m.AddBreakpoint(reg), BreakpointManager::kNone) << "the test core has no register breakpoints";
    // A source breakpoint without debug information.
    Breakpoint source;
    source.type = BPT_TYPE_SOURCE;
    source.file = "/nowhere/main.c";
    source.line = 3;
    EXPECT_EQ(m.AddBreakpoint(source), BreakpointManager::kNone);
    EXPECT_EQ(m.CountBreakpoints(), 0u);
    // A refusal must leave no physical breakpoint behind either, since no row would ever release
    // it.
    EXPECT_TRUE(m.PhysicalBreakpoints().empty());
}

TEST_F(BreakpointManagerTest, FailedClearKeepsTheRowAndALaterDeleteClearsIt)
{
    BreakpointManager m(&target, nullptr);
    // a and b share 0x100, while c is the only user of 0x200.
    const uint32_t a = Code(m, 0x100);
    const uint32_t b = Code(m, 0x100);
    const uint32_t c = Code(m, 0x200);
    target.clearFailures = 1;
    // Deleting a only lowers the count and sends no clear, so the one prepared failure is still
    // waiting for c.
    EXPECT_TRUE(m.DeleteBreakpoint(a));
    EXPECT_FALSE(m.DeleteBreakpoint(c));
    ASSERT_NE(m.GetBreakpoint(c), nullptr) << "the row stays live with its reference";
    EXPECT_TRUE(m.CheckConsistency());
    // The failure is used up. This works only because the failed attempt kept both the row and its
    // reference.
    EXPECT_TRUE(m.DeleteBreakpoint(c));
    EXPECT_TRUE(m.DeleteBreakpoint(b));
    EXPECT_TRUE(target.OnTarget().empty());
    EXPECT_TRUE(m.PhysicalBreakpoints().empty());
    EXPECT_TRUE(m.CheckConsistency());
}

TEST_F(BreakpointManagerTest, SynchronisationFollowsBreakpointsChangedBehindTheDebuggersBack)
{
    // Breakpoints already on the target become rows when the manager is made.
    ZumoBptRequest_t request = Breakpoint(0, 0x10, false).Request();
    uint32_t early = 0;
    // Sent to the core's adapter directly, past the counting target and before any manager exists,
    // as another client would do it.
    ASSERT_EQ(core.adapter().ZumoBptSet(&request, &early), ZUMO_STATUS_OK);
    BreakpointManager m(&target, nullptr);
    ASSERT_EQ(m.CountBreakpoints(), 1u);
    EXPECT_EQ(m.GetBreakpoint(0)->address.location.addr, 0x10u);
    EXPECT_EQ(m.GetBreakpoint(0)->originWidgetClass, "");
    EXPECT_EQ(m.GetBptTypeName(m.GetBreakpoint(0)->type), "Disassembly");

    const uint32_t mine = Code(m, 0x20);
    // Joins the physical breakpoint that was there before the manager, so rows 0 and 2 now share
    // 0x10.
    const uint32_t shared = Code(m, 0x10);
    ASSERT_EQ(mine, 1u);
    ASSERT_EQ(shared, 2u);

    // Another client adds one, removes one and changes one.
    request = Breakpoint(0, 0x30, false).Request();
    uint32_t other = 0;
    ASSERT_EQ(core.adapter().ZumoBptSet(&request, &other), ZUMO_STATUS_OK);
    // The manager hears nothing of this: it still has row 1 pointing to a target number that no
    // longer exists.
    ASSERT_EQ(core.adapter().ZumoBptClear(PhysAt(m, 0x20)->bptNumber), ZUMO_STATUS_OK);
    ASSERT_EQ(core.adapter().ZumoBptConfigure(early, ZUMO_BPT_Disable), ZUMO_STATUS_OK);
    m.SyncWithTarget();

    // Row 1 lost its only physical breakpoint and went; the rows after it moved down.
    ASSERT_EQ(m.CountBreakpoints(), 3u);
    // Before, the rows were 0x10, 0x20, 0x10; now they are 0x10, 0x10, 0x30. Unlike a delete,
    // which leaves a gap, a synchronisation closes up the rows, so row numbers taken before it,
    // such as shared, no longer fit.
    EXPECT_EQ(m.GetBreakpoint(0)->address.location.addr, 0x10u);
    EXPECT_EQ(m.GetBreakpoint(0)->enabled, 0u) << "a single physical breakpoint's state reaches its row";
    EXPECT_EQ(m.GetBreakpoint(1)->address.location.addr, 0x10u);
    EXPECT_EQ(m.GetBreakpoint(2)->address.location.addr, 0x30u);
    // The breakpoint of the other client has become a row at the end.
    EXPECT_EQ(m.FindBreakpointsForPhysicalID(other), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(m.CheckConsistency());
    // Rows 0 and 1 still share it, so the count has to survive the renumbering.
    EXPECT_EQ(PhysAt(m, 0x10)->refCount, 2u);
}

TEST_F(BreakpointManagerTest, TargetListIsReadInBatchesOfAHundred)
{
    // The counts lie around one full batch. A batch of 99 is short and ends the reading. A full
    // batch of 100 does not tell whether more follow, so a second read starts at 100; it finds
    // nothing for 100 and one breakpoint for 101.
    for (uint32_t count : {99u, 100u, 101u}) {
        SCOPED_TRACE(count);
        kt_test::ZumoTestCore c("top.cpu1", nullptr);
        CountingTarget t(&c.adapter());
        for (uint32_t i = 0; i < count; ++i) {
            // Each address differs by 4 from the one before, so no two share a physical breakpoint
            // and rows and breakpoints are equal in number.
            ZumoBptRequest_t r = Breakpoint(0, 0x100 + 4 * i, false).Request();
            uint32_t id = 0;
            ASSERT_EQ(c.adapter().ZumoBptSet(&r, &id), ZUMO_STATUS_OK);
        }
        BreakpointManager m(&t, nullptr);
        EXPECT_EQ(m.CountBreakpoints(), count);
        // Checked right after construction, so only the reads made by the constructor are counted.
        EXPECT_EQ(t.listStarts, (count < 100 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0, 100}));
        EXPECT_TRUE(m.CheckConsistency());
    }
}

TEST_F(BreakpointManagerTest, TextsOfBreakpointLists)
{
    // Numbers without a name are shown in hex behind one of two prefixes: 6 gets Unknown, 0x8000
    // gets UserDef. BPT_TYPE_VARIABLE is treated like the latter, while BPT_TYPE_SOURCE has a name
    // of its own.
    EXPECT_EQ(BreakpointManager::GetBptTypeName(6), "Unknown0x6");
    EXPECT_EQ(BreakpointManager::GetBptTypeName(0x8000), "UserDef0x8000");
    EXPECT_EQ(BreakpointManager::GetBptTypeName(BPT_TYPE_VARIABLE), "UserDef0xf000001");
    EXPECT_EQ(BreakpointManager::GetBptTypeName(BPT_TYPE_SOURCE), "Source");

    BreakpointManager m(&target, nullptr);
    struct Case {
        uint32_t op;
        uint64_t value;
        const char* text;
    };
    // The value is given in hex and then as a signed decimal, which is why all 64 bits set reads
    // as -1. Operator 0 means no condition, so its value 5 is not shown; 7 is outside the known
    // operators.
    for (const Case& c : {Case{0, 5, "-"}, Case{1, 16, "equals 0x10 (16)"}, Case{2, 0, "not equals 0x0 (0)"},
                          Case{5, ~0ull, "less than 0xFFFFFFFFFFFFFFFF (-1)"}, Case{7, 1, "- invalid -"}}) {
        Breakpoint bp;
        bp.SetConditionOperator(c.op);
        bp.SetConditionValue(c.value);
        EXPECT_EQ(BreakpointManager::GetConditionText(&bp), c.text);
    }
    // The size of 0 is deliberate: the details show it as 1. The two trigger bits are joined with
    // a slash.
    Breakpoint memory(0, 0x2000, 0, ZUMO_BPT_TRIGGER_ON_READ | ZUMO_BPT_TRIGGER_ON_MODIFY);
    EXPECT_EQ(BreakpointManager::GetTriggerText(&memory), "read/modify");
    EXPECT_EQ(m.GetKindText(&memory), "Memory");
    EXPECT_EQ(m.GetLocationText(&memory), "0x00002000");
    EXPECT_EQ(m.GetDetailsText(&memory), "size: 1");
    // The type is still memory; the widget class alone turns it into a variable. The name is split
    // at the dot, so main.i becomes main(): i, and the address moves from the location to the
    // details.
    memory.originWidgetClass = "LocalVariablesWindow";
    memory.variableName = "main.i";
    EXPECT_EQ(m.GetKindText(&memory), "Local Variable");
    EXPECT_EQ(m.GetLocationText(&memory), "main(): i");
    EXPECT_EQ(m.GetDetailsText(&memory), "memory: 0x00002000, addrspace: (unknown), size: 1");
    memory.originWidgetClass = "GlobalVariablesWindow";
    // The part in front of the dot marks a global and is dropped, leaving just counter.
    memory.variableName = "(global).counter";
    EXPECT_EQ(m.GetKindText(&memory), "Global Variable");
    EXPECT_EQ(m.GetLocationText(&memory), "counter");
    Breakpoint reg;
    reg.type = ZUMO_BPT_REGISTER;
    reg.regNumber = 9;
    EXPECT_EQ(m.GetLocationText(&reg), "unknown ZUMO register number 9");
    // The same register with the stage flag set: the kind changes and the stage name goes in front
    // of the register text.
    reg.isPipelineStageRegister = true;
    reg.PipelineStageName = "EX";
    EXPECT_EQ(m.GetKindText(&reg), "PipelineStage");
    EXPECT_EQ(m.GetLocationText(&reg), "EX.unknown ZUMO register number 9");
    EXPECT_EQ(m.GetKindText(nullptr), "");
}

// The session block written, read into a manager on a fresh target and written again.
TEST_F(BreakpointManagerTest, SessionBlockRoundTrip)
{
    BreakpointManager m(&target, nullptr);
    Breakpoint code(0, 0x100, false);
    code.SetConditionOperator(1);
    code.SetConditionValue(0x2A);
    code.SetIgnoreCount(3);
    ASSERT_NE(m.AddBreakpoint(code), BreakpointManager::kNone);
    Breakpoint memory(0, 0x2000, 8, ZUMO_BPT_TRIGGER_ON_WRITE);
    memory.enabled = 0;
    ASSERT_NE(m.AddBreakpoint(memory), BreakpointManager::kNone);
    // This becomes row 2 and is deleted below, so the writer meets a gap between live rows.
    ASSERT_NE(Code(m, 0x300), BreakpointManager::kNone);
    Breakpoint temporary(0, 0x400, false);
    // A temporary breakpoint is set like the others but not saved: the expected text has no 0x400.
    temporary.temporary = 1;
    ASSERT_NE(m.AddBreakpoint(temporary), BreakpointManager::kNone);
    ASSERT_TRUE(m.DeleteBreakpoint(2)) << "deleted rows are not written";

    QString text;
    {
        // The inner scope ends the stream, which flushes it, before text is read.
        QTextStream out(&text);
        // The 8 is the indent of the outermost line; each level below adds four more blanks.
        ASSERT_TRUE(m.WriteBreakpoints(out, 8));
    }
    const std::string written = text.toStdString();
    // The memory block also has space and triggerType, which the code block does not. The disabled
    // breakpoint is written with enabled = 0, and the compared value 0x2A in hex.
    EXPECT_EQ(written,
              "        Breakpoints\n"
              "        (\n"
              "            Breakpoint \"Disassembly\"\n"
              "            (\n"
              "                enabled = 1;\n"
              "                address = \"0x100\";\n"
              "                size = 1;\n"
              "                condition_operator = 1;\n"
              "                condition_value = \"0x2A\";\n"
              "                ignoreCount = 3;\n"
              "                originWidgetClass = \"DisassemblyWindow\";\n"
              "            );\n"
              "            Breakpoint \"Memory\"\n"
              "            (\n"
              "                enabled = 0;\n"
              "                address = \"0x2000\";\n"
              "                space = 0;\n"
              "                size = 8;\n"
              "                triggerType = 2;\n"
              "                condition_operator = 0;\n"
              "                condition_value = \"0x0\";\n"
              "                ignoreCount = 0;\n"
              "                originWidgetClass = \"MemoryWindow\";\n"
              "            );\n"
              "        );\n");

    // The written block is put inside a Session block, as it would be in a session, so two steps
    // down from the root lead to Breakpoints.
    cfg_block* root = cfg_parse_string(("Session \"Vistrel\" (\n" + written + ");\n").c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    cfg_block* block = cfg_first_block(cfg_first_block(root));
    ASSERT_NE(block, nullptr);
    // A core of its own, so that the new manager starts without rows and the count of 2 below
    // comes from the session alone.
    kt_test::ZumoTestCore fresh("top.cpu2", nullptr);
    // SetUp changed only the fixture's core; without this bit the memory block could not be set
    // here.
    fresh.adapter().features().handledBreakpoints |= ZUMO_TARGET_FEATURE_BPT_MEMORY;
    CountingTarget t2(&fresh.adapter());
    BreakpointManager m2(&t2, nullptr);
    EXPECT_EQ(m2.ReadBreakpoints(block), 0) << "no breakpoint of a written session is lost";
    // The tree is freed before the rows are looked at, so they must not depend on it.
    cfg_free(root);
    ASSERT_EQ(m2.CountBreakpoints(), 2u);
    EXPECT_EQ(m2.GetBreakpoint(0)->GetConditionValue(), 0x2Au);
    EXPECT_EQ(m2.GetBreakpoint(0)->GetIgnoreCount(), 3u);
    EXPECT_EQ(m2.GetBreakpoint(1)->enabled, 0u);
    // The disabled breakpoint is on the target as well, which makes two.
    EXPECT_EQ(t2.OnTarget().size(), 2u);
    QString again;
    {
        QTextStream out(&again);
        m2.WriteBreakpoints(out, 8);
    }
    // Compared character by character, so a field lost in reading or changed in writing shows up
    // here.
    EXPECT_EQ(again.toStdString(), written);
}

TEST_F(BreakpointManagerTest, SessionBlocksOfEveryLabel)
{
    // The messages count the blocks from 1. Blocks 1 (Code) and 4 (ProgramRange) become rows, the
    // other four are lost. An unknown key such as bogus is not what makes block 5 fail; its
    // address is.
    const char* text = "Breakpoints (\n"
                       "  Breakpoint \"Code\" ( address = \"0x40\"; line = 70000; );\n"
                       "  Breakpoint \"Exception\" ( enabled = 1; );\n"
                       "  Breakpoint ( address = \"0x44\"; );\n"
                       "  Breakpoint \"ProgramRange\" ( enabled = 1; );\n"
                       "  Breakpoint \"Disassembly\" ( address = \"0x48zz\"; condition_value = \"\"; bogus = 3; );\n"
                       "  Breakpoint \"Source\" ( file = \"main.c\"; line = 70000; );\n"
                       ");\n";
    cfg_block* root = cfg_parse_string(text, nullptr);
    ASSERT_NE(root, nullptr);
    // One step down is enough, as there is no Session block around it this time.
    cfg_block* block = cfg_first_block(root);
    BreakpointManager m(&target, nullptr);
    // Lost, each with an error: the exception kind (not kept in sessions), the block without a
    // kind, the address that is no number, the source line out of range (and without debug
    // information).
    QSignalSpy errors(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    EXPECT_EQ(m.ReadBreakpoints(block), 4);
    // All messages are joined, so the test does not depend on their order or on other messages
    // sent in between.
    std::string said;
    for (const QList<QVariant>& e : errors)
        said += e.at(0).toString().toStdString() + "\n";
    // What could not be read is shown as zero in the heading of a message (0x0, main.c:0), while
    // the reason quotes it as it was written.
    for (const char* reason : {"Breakpoint 2 of the session (Exception) is not set: unknown kind \"Exception\"",
                               "Breakpoint 3 of the session (without kind) is not set: unknown kind \"\"",
                               "Breakpoint 5 of the session (Disassembly at 0x0) is not set: address \"0x48zz\" is no "
                               "number",
                               "Breakpoint 6 of the session (Source main.c:0) is not set: line \"70000\" is out of "
                               "range"})
        EXPECT_NE(said.find(reason), std::string::npos) << reason << "\nin: " << said;
    // Code at 0x40, its line out of range dropped rather than cut; the program range without
    // ranges.
    ASSERT_EQ(m.CountBreakpoints(), 2u);
    EXPECT_EQ(m.GetBreakpoint(0)->type, static_cast<uint32_t>(ZUMO_BPT_PROGRAM));
    EXPECT_EQ(m.GetBreakpoint(0)->address.location.addr, 0x40u);
    EXPECT_EQ(m.GetBreakpoint(0)->line, 0u);
    EXPECT_EQ(m.GetBreakpoint(1)->type, static_cast<uint32_t>(ZUMO_BPT_PROGRAM_RANGE));
    EXPECT_TRUE(m.GetBreakpoint(1)->physRefs.empty());
    std::string error;
    // Reading a block needs neither a manager nor a target, so here the error is the line range
    // alone. The file name is filled in even though the line is refused.
    Breakpoint source = Breakpoint::FromSessionBlock(cfg_find_block(block, "Breakpoint", "Source"), &error);
    EXPECT_EQ(error, "line \"70000\" is out of range (1 to 65535)");
    EXPECT_EQ(source.file, "main.c");
    cfg_free(root);
    // The program range row has no physical breakpoint and goes at the next synchronisation.
    m.SyncWithTarget();
    // Being enabled without a physical breakpoint is what removes the row; a disabled row in that
    // state would have stayed.
    EXPECT_EQ(m.CountBreakpoints(), 1u);
    QString written;
    QTextStream out(&written);
    m.WriteBreakpoints(out, 0);
    // The stream lives on to the end of the test, so it has to be flushed before the string is
    // read.
    out.flush();
    EXPECT_NE(written.indexOf("Breakpoint \"Disassembly\""), -1) << "Code is written back as Disassembly";
    EXPECT_EQ(written.indexOf("\"Code\""), -1);
}

// A session's source line is taken from its literal: numbers wider than the reader's 32 bits
// are neither cut to a line that is in range nor quoted as their cut value.
TEST_F(BreakpointManagerTest, SessionSourceLinesAreReadWhole)
{
    struct Case {
        const char* literal;
        unsigned line; // 0: refused
    } cases[] = {{"12", 12},          {"0x10", 16},          {"65535", 65535},        {"4294967297", 0},
                 {"4294967308", 0}, {"-4294967284", 0},    {"18446744073709551616", 0}, {"0", 0}};
    for (const Case& c : cases) {
        // The number stands without quotes, so the parser sees it as a number and not as text. The
        // block is at the top level and is searched for from the root.
        const std::string text =
            std::string("Breakpoint \"Source\" ( file = \"main.c\"; line = ") + c.literal + "; );\n";
        cfg_block* root = cfg_parse_string(text.c_str(), nullptr);
        ASSERT_NE(root, nullptr) << c.literal;
        std::string error;
        const Breakpoint bp = Breakpoint::FromSessionBlock(cfg_find_block(root, "Breakpoint", "Source"), &error);
        // A refused line is left at 0, which is no valid line.
        EXPECT_EQ(bp.line, c.line) << c.literal;
        if (c.line == 0)
            EXPECT_EQ(error, std::string("line \"") + c.literal + "\" is out of range (1 to 65535)");
        else
            EXPECT_EQ(error, "") << c.literal;
        cfg_free(root);
    }
}

// A session's address or compared value past 64 bits is refused by what was written, never
// taken modulo 2^64 as another address.
TEST_F(BreakpointManagerTest, SessionNumbersPast64BitsAreRefused)
{
    // The largest value taken is 2^64 - 1, in hex or decimal. One more, 0x10000000000000000, would
    // wrap to 0, and 0x1ffffffffffffffff would wrap to 2^64 - 1, which is a valid address and so
    // would go unnoticed.
    struct Case {
        const char* key;
        const char* literal;
        uint64_t value; // when taken
        bool taken;
    } cases[] = {{"address", "0x40", 0x40, true},
                 {"address", "0xffffffffffffffff", ~uint64_t(0), true},
                 {"address", "18446744073709551615", ~uint64_t(0), true},
                 {"address", "0x10000000000000000", 0, false},
                 {"address", "0x1ffffffffffffffff", 0, false},
                 {"address", "99999999999999999999", 0, false},
                 {"condition_value", "0x7", 7, true},
                 {"condition_value", "18446744073709551616", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.literal);
        const std::string text = std::string("Breakpoint \"Disassembly\" ( ") + c.key + " = \"" + c.literal + "\"; );\n";
        cfg_block* root = cfg_parse_string(text.c_str(), nullptr);
        ASSERT_NE(root, nullptr);
        std::string error;
        const Breakpoint bp = Breakpoint::FromSessionBlock(cfg_find_block(root, "Breakpoint", "Disassembly"), &error);
        // Each case sets just one key, so the field to compare is chosen by its name.
        const uint64_t got = std::string(c.key) == "address" ? bp.address.location.addr
                                                             : bp.formalCondition.comparisonValue;
        if (c.taken) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(got, c.value);
        } else {
            EXPECT_EQ(error, std::string(c.key) + " \"" + c.literal + "\" does not fit in 64 bits");
            // A refused number leaves the field at 0 and not at some part of the value.
            EXPECT_EQ(got, 0u);
        }
        cfg_free(root);
    }
}

TEST_F(BreakpointManagerTest, HighlightsAreClearedByEveryChange)
{
    BreakpointManager m(&target, nullptr);
    const uint32_t a = Code(m, 0x10);
    m.HiliteBreakpoint(a, true);
    EXPECT_TRUE(m.IsHilited(a));
    EXPECT_TRUE(m.HasHilites());
    // Adding an unrelated row is already enough to drop the highlight of a.
    Code(m, 0x14);
    EXPECT_FALSE(m.HasHilites());
    // Highlighted anew, because the add above cleared it and the disable needs something to clear.
    m.HiliteBreakpoint(a, true);
    m.DisablePhysBreakpoint(a);
    EXPECT_FALSE(m.IsHilited(a));
    // There is no row 42, so the request is ignored and not remembered for a later row of that
    // number.
    m.HiliteBreakpoint(42, true);
    EXPECT_FALSE(m.IsHilited(42));
}

} // namespace

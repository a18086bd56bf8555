// Value rows of the watch, register, memory and pipeline views over an engine bound to the
// small test core: texts against the bytes and registers the core holds, edits seen in the
// core, and session blocks.
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QSignalSpy>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

using namespace rezoza;
using debugger_test::TestApplication;

namespace {

// Reads and writes fail at the addresses listed, with the status given.
class FaultyMemory : public ZumoCrashGuard
{
public:
    explicit FaultyMemory(Zumo* real) : ZumoCrashGuard(real) {}
    ZumoReturn_t ZumoMemRead(ZumoAddress_t at, uint32_t n, uint32_t size, uint8_t* data, uint32_t* done,
                             int8_t sideEffects) override
    {
        // The lambda gets the count of leading units that may pass. The buffer and the start
        // address stay as they were, so those units land at the front of the caller's buffer, and
        // the real call fills in `done`.
        return Clip(at, n, size, done, [&](uint32_t good) {
            return ZumoCrashGuard::ZumoMemRead(at, good, size, data, done, sideEffects);
        });
    }
    ZumoReturn_t ZumoMemWrite(ZumoAddress_t at, uint32_t n, uint32_t size, const uint8_t* data, uint32_t* done,
                              int8_t sideEffects) override
    {
        return Clip(at, n, size, done, [&](uint32_t good) {
            return ZumoCrashGuard::ZumoMemWrite(at, good, size, data, done, sideEffects);
        });
    }
    // Compared with the start address of each unit, not with every byte in it: for units of size 4
    // read from 0x100, an entry 0x102 matches nothing, an entry 0x104 stops the access after one
    // unit.
    std::set<uint64_t> bad;
    // Returned only when not even the first unit can pass. An access cut short returns the status
    // of the real call, so the caller learns of the bad unit from the smaller count and meets this
    // status when it asks for the rest.
    ZumoReturn_t status = ZUMO_STATUS_PermissionDenied;

private:
    template <typename F>
    ZumoReturn_t Clip(const ZumoAddress_t& at, uint32_t n, uint32_t size, uint32_t* done, F pass)
    {
        // Counts the units before the first bad address. With 4 units of size 1 at 0x200 and 0x201
        // listed, the loop stops at 1, and only 0x200 goes through.
        uint32_t good = 0;
        while (good < n && !bad.count(at.location.addr + static_cast<uint64_t>(good) * size))
            ++good;
        // A request for zero units also ends here, with `done` 0 and the failure status.
        if (good == 0) {
            *done = 0;
            return status;
        }
        return pass(good);
    }
};

// Takes out the blanks, so that the tests compare the digits of a formatted value and do not
// depend on how they are grouped.
std::string NoSpaces(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Members are destroyed in reverse order, so the engine goes before the target it is bound to, the
// target before the core it forwards to, and the application last. Keep that order when adding
// members.
class WatchElementTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        // Set before SetZumo, so that the target already reports both kinds of breakpoint when the
        // engine is bound to it.
        core.adapter().features().handledBreakpoints |= ZUMO_TARGET_FEATURE_BPT_MEMORY | ZUMO_TARGET_FEATURE_BPT_REGISTER;
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        // The engine is bound to the wrapper, not to the core's adapter. That way a test can make
        // any address fail through `target.bad` while it still looks at the plain bytes in
        // `core.ram`.
        engine->SetZumo(&target);
        view = engine->CreateInterface();
        // Fatal checks, because front() on an empty list of blocks would be undefined behaviour.
        ASSERT_EQ(engine->GetNumMemorySpaces(), 1u);
        ASSERT_FALSE(engine->GetMemorySpace(0)->Blocks().empty());
        block = engine->GetMemorySpace(0)->Blocks().front().get();
    }
    void Fill(uint64_t address, std::initializer_list<uint8_t> bytes)
    {
        // Writes straight into the core's array, behind the engine. Bytes that a row has already
        // read need InvalidateTargetCaches before the row can be expected to show the new ones.
        // The address is used as an index and is not checked.
        std::copy(bytes.begin(), bytes.end(), core.ram.begin() + static_cast<long>(address));
    }

    TestApplication app{false};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    FaultyMemory target{&core.adapter()};
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
    MemoryBlockInfo* block = nullptr;
};

TEST_F(WatchElementTest, TheEngineKeepsOneRowPerRegisterAndFindsThem)
{
    for (uint32_t n = 0; n < 5; ++n) {
        RegisterWatchElement* e = engine->FindRegisterWatchElement(n);
        ASSERT_NE(e, nullptr) << n;
        // Compares pointers: the row refers to the engine's own register description and not to a
        // copy of it.
        EXPECT_EQ(e->GetRegisterInfo(), engine->FindRegisterInfo(n));
        EXPECT_TRUE(e->IsRegister());
        EXPECT_TRUE(e->CanSetBreakpoint());
    }
    // The loop covers registers 0 to 4, so 5 is the first number past the end, which gives null.
    EXPECT_EQ(engine->FindRegisterWatchElement(5), nullptr);
    EXPECT_EQ(engine->FindPipelineWatchElement(0), nullptr); // the core has no pipeline stages
    // Unbinding drops them with the registers.
    engine->SetZumo(nullptr);
    EXPECT_EQ(engine->FindRegisterWatchElement(0), nullptr);
}

TEST_F(WatchElementTest, RegisterRowsShowEditAndSaveTheCoresRegister)
{
    core.regs[2] = 0x1234;
    // A row of the test's own, beside the one the engine keeps for register 2; both refer to the
    // same register description.
    RegisterWatchElement e(view, engine->FindRegisterInfo(2));
    EXPECT_EQ(e.GetName(false), "R2");
    EXPECT_EQ(e.GetName(true), " Core.R2");
    EXPECT_EQ(e.GetColumnText(0, true), " Core.R2");
    e.SetFormat(10);
    // 0x1234 is 4096 + 512 + 48 + 4 = 4660.
    EXPECT_EQ(e.GetColumnText(1, false), "4660");
    EXPECT_EQ(e.GetValue(), 0x1234);
    EXPECT_TRUE(e.IsEditable());

    ASSERT_TRUE(e.SetValueText("77"));
    EXPECT_EQ(core.regs[2], 77u);
    EXPECT_FALSE(e.SetValueText("not a number"));
    EXPECT_EQ(core.regs[2], 77u);

    // Showing the previous value adds a second line to both columns, so that the label "prv: "
    // stands beside the older value. The first line still holds the current value, 77.
    e.SetShowPrevious(true);
    EXPECT_EQ(e.GetColumnText(0, false), "R2\nprv: ");
    const std::string value = e.GetColumnText(1, false);
    ASSERT_NE(value.find('\n'), std::string::npos) << value;
    EXPECT_EQ(value.substr(0, value.find('\n')), "77");

    const std::string tip = e.GetToolTip();
    // rfind with position 0 is a test for a prefix; it leaves the previous value after "prv: " out
    // of the comparison.
    EXPECT_EQ(tip.rfind("R2 (general register)\ncur: 77\nprv: ", 0), 0u) << tip;

    EXPECT_EQ(e.GetSessionText(), "RegisterViewItem \"Register View Item\"\n(\n    regNum = 2;\n    format = 10;\n);\n");
    std::string indented;
    // Format 0 is the default and is left out of the block. The indent of 2 goes in front of each
    // line, so the field moves from 4 to 6 blanks.
    e.SetFormat(0);
    ASSERT_TRUE(e.WriteSession(indented, 2));
    EXPECT_EQ(indented, "  RegisterViewItem \"Register View Item\"\n  (\n      regNum = 2;\n  );\n");
}

TEST_F(WatchElementTest, MemoryRowsFormatTheBytesAndMarkUnreadableOnes)
{
    Fill(0x100, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    MemoryWatchElement e(view, block, 0x100, true, 8, 16);
    EXPECT_EQ(e.GetColumnText(0, true), "*ram:0x00000100");
    EXPECT_EQ(e.GetColumnText(0, false), "0x00000100");
    // The lowest address holds the least significant byte: 0x11 at 0x100 becomes the last two
    // digits and 0x88 at 0x107 the first two.
    EXPECT_EQ(NoSpaces(e.GetColumnText(1, false)), "0x8877665544332211");
    // The top byte 0x88 sets the sign bit, so as a signed 64-bit number the value is negative. The
    // decimal text below takes the same bits as unsigned.
    EXPECT_EQ(e.GetValue(), static_cast<int64_t>(0x8877665544332211ull));
    e.SetFormat(10);
    EXPECT_EQ(e.GetColumnText(1, false), std::to_string(0x8877665544332211ull));

    // The second byte from the most significant end cannot be read.
    target.bad = {0x106};
    // The row has already read these bytes once. Dropping them makes the next read go to the
    // target, where it meets the bad address.
    engine->InvalidateTargetCaches();
    e.SetFormat(16);
    // The 88 in front of the gap shows that reading goes on behind a bad byte: Clip lets 0x100 to
    // 0x105 through, so 0x107 has to be asked for separately.
    EXPECT_EQ(NoSpaces(e.GetColumnText(1, false)), "0x88--665544332211");
    e.SetEditing(true);
    // While the row is edited the unreadable byte is written as 00, because dashes could not be
    // read back as a number. GetEditText does the same without the editing flag.
    EXPECT_EQ(NoSpaces(e.GetColumnText(1, false)), "0x8800665544332211");
    e.SetEditing(false);
    EXPECT_EQ(NoSpaces(e.GetEditText()), "0x8800665544332211");
    e.SetFormat(2);
    const std::string binary = NoSpaces(e.GetColumnText(1, false));
    // The "0b" and 16 places: eight digits for 0x88 and eight dashes for the byte at 0x106.
    EXPECT_EQ(binary.substr(0, 2 + 16), "0b10001000--------");
    e.SetFormat(10);
    // A missing byte changes every decimal digit, so there is no part of the number left to show,
    // and the whole value becomes one dash.
    EXPECT_EQ(e.GetColumnText(1, false), "-");
    const std::string tip = e.GetToolTip();
    EXPECT_NE(tip.find("Memory Read Status: ZUMO_STATUS_OK/ZUMO_STATUS_PermissionDenied"), std::string::npos) << tip;

    // A one-byte row stays one byte.
    MemoryWatchElement one(view, block, 0x100, true, 1, 16);
    // Shrink returns the resulting count and stops at 1; Grow then adds the byte at 0x101 as the
    // more significant one.
    EXPECT_EQ(one.Shrink(), 1u);
    one.Grow();
    EXPECT_EQ(one.GetNumUnits(), 2u);
    EXPECT_EQ(NoSpaces(one.GetColumnText(1, false)), "0x2211");
}

TEST_F(WatchElementTest, MemoryEditsReachTheCoreAndFailuresAreNamedOnce)
{
    MemoryWatchElement e(view, block, 0x200, true, 4, 16);
    ASSERT_TRUE(e.IsEditable());
    ASSERT_TRUE(e.SetValueText("0xA1B2C3D4"));
    // The lowest byte of the typed number goes to the lowest address: 0xD4 to 0x200, 0xA1 to
    // 0x203.
    EXPECT_EQ(core.ram[0x200], 0xD4);
    EXPECT_EQ(core.ram[0x203], 0xA1);

    // A text that is no number writes nothing.
    EXPECT_FALSE(e.SetValueText("zz"));
    EXPECT_EQ(core.ram[0x200], 0xD4);

    target.bad = {0x201, 0x202};
    // Created after the edits above, so that it counts only the messages of the write that
    // follows.
    QSignalSpy shown(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    EXPECT_FALSE(e.SetValueText("0x01020304"));
    // A failing write is not rolled back. 0x200 and 0x203 take their new bytes 04 and 01, while
    // 0x201 keeps the C3 of the earlier edit, and the call as a whole returns false.
    EXPECT_EQ(core.ram[0x200], 0x04);
    EXPECT_EQ(core.ram[0x201], 0xC3);
    EXPECT_EQ(core.ram[0x203], 0x01);
    ASSERT_EQ(shown.size(), 1);
    const std::string text = shown.front().front().toString().toStdString();
    EXPECT_NE(text.find("Memory returned: \nZUMO_STATUS_PermissionDenied"), std::string::npos) << text;
    // Two addresses failed with the same status. A slash after the name would mean that statuses
    // were joined, so its absence shows that the name is given once.
    EXPECT_EQ(text.find("PermissionDenied/"), std::string::npos) << text;
}

TEST_F(WatchElementTest, MemoryBlocksKeepAddressesAboveFourGiB)
{
    // Needs 33 bits. Cut to 32 it would be 0x23456789, or 591751049, and the saved address would
    // differ from the 4886718345 expected below.
    const uint64_t high = 0x123456789ull;
    MemoryWatchElement e(view, block, high, true, 3, 16);
    const std::string expected = "MemoryViewItem \"Memory View Item\"\n(\n    address = " + std::to_string(high) +
                                 ";\n    addressValid = 1;\n    numBytes = 3;\n    memorySpaceIndex = 0;\n"
                                 "    blockStartAddress = " +
                                 std::to_string(block->GetStartAddress()) + ";\n    blockEndAddress = " +
                                 std::to_string(block->GetEndAddress()) + ";\n);\n";
    EXPECT_EQ(e.GetSessionText(), expected);
    std::string out;
    ASSERT_TRUE(e.WriteSession(out, 4));
    // Unlike the register block, the memory block keeps its opening bracket at column 0 when it is
    // indented; the name line and the fields do move.
    EXPECT_EQ(out.rfind("    MemoryViewItem \"Memory View Item\"\n(\n        address = 4886718345;\n", 0), 0u) << out;
    // A drag carries the same block.
    std::unique_ptr<QMimeData> drag(e.CreateDragObject());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->text().toStdString(), expected);
    uint32_t space = 9, size = 0;
    uint64_t address = 0;
    e.GetMemoryLocation(&space, &address, &size);
    EXPECT_EQ(address, high);
    // The size is that of one unit and not of the row, which covers three.
    EXPECT_EQ(size, 1u);
}

TEST_F(WatchElementTest, ExpressionRowsStayRedUntilTheTargetStopsElsewhere)
{
    core.ram[0x40] = 5;
    EvaluatorWatchElement e(view, "*(QoU8 *)ram:64");
    e.SetFormat(10);
    EXPECT_EQ(e.GetColumnText(1, false), "5");
    EXPECT_EQ(e.GetToolTip(), "*(QoU8 *)ram:64\n5");
    const QColor black(Qt::black), red(Qt::red);
    // The first result counts as a change, because there is no earlier one to compare it with. The
    // name column keeps the colour passed in.
    EXPECT_EQ(e.GetHighlightColor(1, black), red); // a new result
    EXPECT_EQ(e.GetHighlightColor(0, black), black);

    e.Update();
    EXPECT_EQ(e.GetHighlightColor(1, black), red); // unchanged, but the target has not moved on

    core.ram[0x40] = 6;
    // Without this Update could evaluate the expression from the bytes it had read before and miss
    // the 6.
    engine->InvalidateTargetCaches();
    e.Update();
    EXPECT_EQ(e.GetColumnText(1, false), "6");
    EXPECT_EQ(e.GetHighlightColor(1, black), red);
    e.Update(); // unchanged value, pc unchanged: stays red
    EXPECT_EQ(e.GetHighlightColor(1, black), red);
    // The red goes when Update finds the value unchanged and the pc moved. Here the value is still
    // 6 and the pc is now 0x20; the earlier updates met one of the two conditions at most.
    core.pc = 0x20;
    engine->InvalidateTargetCaches();
    e.Update();
    EXPECT_EQ(e.GetHighlightColor(1, black), black);

    // A text that does not parse shows the parser's message; an empty row saves nothing.
    e.SetValueText("1 +");
    EXPECT_FALSE(e.GetColumnText(1, false).empty());
    // The expression is saved as typed although it does not parse, and the block has no format
    // line although the format was set to 10 above.
    EXPECT_EQ(e.GetSessionText(), "EvaluatorItem \"Evaluator Item\"\n(\n    expression = \"1 +\";\n);\n");
    EvaluatorWatchElement empty(view, "");
    EXPECT_TRUE(empty.IsEmpty());
    std::string out;
    // An empty row returns false and leaves the output string untouched, so a caller can append
    // rows one after another.
    EXPECT_FALSE(empty.WriteSession(out, 0));
    EXPECT_EQ(out, "");
}

TEST_F(WatchElementTest, BreakpointsOnMemoryUnitsAndRegisters)
{
    BreakpointManager* manager = engine->GetBreakpointManager();
    ASSERT_NE(manager, nullptr);
    MemoryWatchElement memory(view, block, 0x300, true, 3, 16);
    EXPECT_FALSE(memory.HasBreakpoints());
    memory.AddBreakpoint();
    const std::vector<uint32_t> rows = memory.GetBreakpoints();
    // One breakpoint for each unit and not one for the range: three units from 0x300 give 0x300,
    // 0x301 and 0x302, listed in address order.
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Breakpoint* bp = manager->GetBreakpoint(rows[i]);
        ASSERT_NE(bp, nullptr);
        EXPECT_EQ(bp->address.location.addr, 0x300u + i);
        EXPECT_EQ(bp->sizeOfAddressRange, 1u);
        EXPECT_EQ(bp->triggerType, 4u);
    }
    // A second request adds nothing; a neighbouring row sees only the units it covers.
    memory.AddBreakpoint();
    EXPECT_EQ(memory.GetBreakpoints().size(), 3u);
    MemoryWatchElement next(view, block, 0x302, true, 2, 16);
    // This row covers 0x302 and 0x303, so it shares just the last of the three breakpoints.
    EXPECT_EQ(next.GetBreakpoints(), std::vector<uint32_t>{rows[2]});

    RegisterWatchElement r1(view, engine->FindRegisterInfo(1));
    RegisterWatchElement r2(view, engine->FindRegisterInfo(2));
    r1.AddBreakpoint();
    ASSERT_EQ(r1.GetBreakpoints().size(), 1u);
    EXPECT_TRUE(r2.GetBreakpoints().empty());
    const Breakpoint* bp = manager->GetBreakpoint(r1.GetBreakpoints().front());
    EXPECT_EQ(bp->regNumber, 1u);
    EXPECT_EQ(bp->originWidgetClass, "RegisterWindow");

    // Without an engine there is nothing to ask.
    RegisterWatchElement alone(nullptr, engine->FindRegisterInfo(1));
    EXPECT_TRUE(alone.GetBreakpoints().empty());
}

// A core with one pipeline stage "EX" (id 7) whose field registers are R1 and R3.
class StagedCore : public FaultyMemory
{
public:
    using FaultyMemory::FaultyMemory;
    ZumoReturn_t ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) override
    {
        // The real call comes first because it fills the structure; a stage count set before it
        // could be overwritten.
        const ZumoReturn_t s = FaultyMemory::ZumoXfaceGetFeatures(f);
        f->nrPipeStages = 1;
        return s;
    }
    // Serves its single stage at index 0. A later start gets a count of 0 with an OK status, which
    // tells the caller that the list has ended.
    ZumoReturn_t ZumoExecGetPipeStages(uint32_t start, uint32_t, uint32_t* actual, ZumoPipeStage_t* out) override
    {
        *actual = 0;
        if (start == 0) {
            // Clears the members that are not set below, so that the engine does not read what the
            // caller's buffer held before.
            std::memset(out, 0, sizeof *out);
            out->id = 7;
            std::strcpy(out->name, "EX");
            out->contentInfoRegisterId = 0xFFFFFFFFu;
            *actual = 1;
        }
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoExecGetPipeStageFields(uint32_t start, uint32_t, uint32_t* actual,
                                            ZumoPipeStageField_t* out) override
    {
        *actual = 0;
        if (start == 0) {
            // Both entries name stage 7, which ties registers 1 and 3 to the stage above. The
            // count asked for is ignored, so the buffer must have room for two.
            out[0] = ZumoPipeStageField_t{7, 1};
            out[1] = ZumoPipeStageField_t{7, 3};
            *actual = 2;
        }
        return ZUMO_STATUS_OK;
    }
};

TEST_F(WatchElementTest, PipelineRowsShowTheStagesFieldRegisters)
{
    // A core, target and engine of its own, since the fixture's core has no stages. Declared in
    // this order, the engine is destroyed first.
    kt_test::ZumoTestCore staged{"top.cpu1", nullptr};
    StagedCore stagedTarget{&staged.adapter()};
    DebugEngine stagedEngine(nullptr, "top.cpu1");
    stagedEngine.SetZumo(&stagedTarget);
    DebugEngineInterface* stagedView = stagedEngine.CreateInterface();

    // The argument is a register number and not an index: 1 and 3 are fields of the stage, so 2
    // finds nothing further down.
    PipelineWatchElement* listed = stagedEngine.FindPipelineWatchElement(3);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->GetRow(), -1);
    ASSERT_NE(listed->GetStageInfo(), nullptr);
    EXPECT_EQ(listed->GetStageInfo()->name, "EX");
    EXPECT_TRUE(listed->GetStageInfo()->HasFieldElements());
    EXPECT_FALSE(listed->CanSetBreakpoint());
    EXPECT_EQ(stagedEngine.FindPipelineWatchElement(2), nullptr);

    staged.regs[3] = 0x2A;
    PipelineWatchElement e(stagedView, listed->GetStageInfo(), 3, 1);
    e.SetFormat(10);
    EXPECT_EQ(e.GetName(true), " EX.R3");
    EXPECT_EQ(e.GetColumnText(0, true), " EX.R3");
    EXPECT_EQ(e.GetColumnText(0, false), "R3");
    EXPECT_EQ(e.GetColumnText(1, false), "42");
    EXPECT_TRUE(e.CanSetBreakpoint());
    EXPECT_FALSE(e.IsEditable());
    // Whether a pipeline row can be edited depends on its row number: 1 and 2 are refused and 4 is
    // accepted. The session block below saves the number set last.
    e.SetRow(2);
    EXPECT_FALSE(e.IsEditable());
    e.SetRow(4);
    EXPECT_TRUE(e.IsEditable());
    ASSERT_TRUE(e.SetValueText("9"));
    EXPECT_EQ(staged.regs[3], 9u);
    EXPECT_EQ(e.GetSessionText(), "PipelineDetailListViewItem \"Pipeline Detail Item\"\n(\n    row = 4;\n"
                                  "    zumoPipeStageId = 7;\n    registerId = 3;\n    format = 10;\n);\n");
    // Rows of the engine's list show nothing of their own.
    PipelineWatchElement hidden(stagedView, listed->GetStageInfo(), 3, -1);
    EXPECT_EQ(hidden.GetColumnText(0, true), "");
    EXPECT_EQ(hidden.GetColumnText(1, true), "");
}

} // namespace

// The DWARF view of a target: which memory space holds the stack, how DWARF register numbers map
// to target registers (from the target or from built-in names), per-thread register ids, and
// values of 1 to 8 bytes in either byte order, against a real adapter over RAM.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"
#include "tests/debugger/dwarf/ram_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;
using kt_test::RamTarget;

class DwarfAccess : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    // A fresh target, engine and facade; announced: the stack space the target's features name.
    DWARFDebugInterface& Open(const std::vector<RamTarget::Register>& registers, std::vector<RamTarget::Space> spaces,
                              int32_t announced = -1)
    {
        engine.reset();
        target.reset(new RamTarget(registers, std::move(spaces)));
        engine = dwarf_test::BindEngine(&target->adapter());
        engine->stackMemSpaceId = announced;
        view = engine->CreateInterface();
        return view->GetDebugInterface();
    }
    static std::vector<RamTarget::Register> Numbered(uint32_t count)
    {
        std::vector<RamTarget::Register> r;
        for (uint32_t i = 0; i < count; ++i)
            r.push_back({"r" + std::to_string(i), static_cast<int32_t>(i), 64});
        return r;
    }

    TestApplication app{false};
    std::unique_ptr<RamTarget> target;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
};

struct SpaceCase {
    const char* name;
    std::vector<RamTarget::Space> spaces;
    int32_t announced;
    uint32_t expected;
};

TEST_F(DwarfAccess, ChoosesTheStackSpace)
{
    // The adapter numbers its spaces in order from 0.
    const SpaceCase cases[] = {
        {"one space wins over an announced one", {{"mem", 0, true, 0x100, {}}}, 1, 0},
        {"first data space", {{"code", 0, true, 0x100, {}}, {"data", 1, false, 0x100, {}}, {"io", 2, false, 0x100, {}}},
         -1, 1},
        {"all program: the default id", {{"code", 0, true, 0x100, {}}, {"ext", 1, true, 0x100, {}}}, -1, 0},
        {"all program, one named default", {{"code", 0, true, 0x100, {}}, {"default", 1, true, 0x100, {}}}, -1, 1},
        {"announced among several", {{"code", 0, true, 0x100, {}}, {"data", 1, false, 0x100, {}},
                                     {"stack", 2, false, 0x100, {}}}, 2, 2},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        DWARFDebugInterface& d = Open(Numbered(2), c.spaces, c.announced);
        EXPECT_EQ(d.GetStackMemSpaceId(), c.expected);
        EXPECT_EQ(d.IsStackMemSpaceConfirmed(), c.announced != -1);
    }
    DWARFDebugInterface& d = Open(Numbered(2), {{"code", 0, true, 0x100, {}}, {"data", 1, false, 0x100, {}}});
    EXPECT_EQ(d.GetMemSpaceName(1), "data");
    EXPECT_EQ(d.GetMemSpaceName(9), "(unknown address space #9)");
}

TEST_F(DwarfAccess, MapsRegistersFromTheTargetOrByName)
{
    MessageCapture messages;
    // Two registers claim 13 (the first keeps it), one claims a number far too large, one none.
    DWARFDebugInterface& d = Open({{"sp_a", 13, 32}, {"sp_b", 13, 64}, {"huge", 5000, 64}, {"R8", -1, 64},
                                   {"pc", 2, 20}},
                                  {{"ram", 0, false, 0x100, {}}});
    ASSERT_EQ(d.GetRegisterCount(), 14u);
    EXPECT_EQ(d.GetRegisterName(13), "sp_a");
    EXPECT_EQ(d.GetRegisterBitwidth(13), 32u);
    EXPECT_EQ(d.GetRegisterByteSize(2), 3u);
    EXPECT_TRUE(d.IsPhysicalRegister(2));
    EXPECT_FALSE(d.IsPhysicalRegister(8)); // a target with numbers gets no built-in ones
    EXPECT_TRUE(messages.Contains("ridiculously large DWARF register ID 0x00001388"));
    // Outside the table: neutral answers and a warning naming the number.
    EXPECT_EQ(d.GetRegisterName(14), "(error)");
    EXPECT_EQ(d.GetRegisterByteSize(99), 0u);
    EXPECT_FALSE(d.IsPhysicalRegister(14));
    EXPECT_TRUE(messages.Contains("DWARFDebugInterface::GetRegisterByteSize(): invalid dwarfIndex=99"));

    // Without any number, the built-in names of the image's machine.
    std::vector<RamTarget::Register> named = {{"R8", -1, 32}, {"B0", -1, 32}, {"PC", -1, 32}, {"D3.h", -1, 16},
                                              {"SP", -1, 32}, {"LC2", -1, 32}};
    DWARFDebugInterface& fallback = Open(named, {{"ram", 0, false, 0x100, {}}});
    fallback.Initialize(58, false, engine->zumo, engine->GetDebugInfo(), engine.get());
    EXPECT_EQ(fallback.GetRegisterName(25), "R8"); // B0 names 25 as well; the first one met keeps it
    EXPECT_EQ(fallback.GetRegisterName(93), "PC");
    EXPECT_EQ(fallback.GetRegisterName(52), "D3.h");
    EXPECT_EQ(fallback.GetRegisterName(0), "SP");
    EXPECT_EQ(fallback.GetRegisterName(83), "LC2");
    fallback.Initialize(40, false, engine->zumo, engine->GetDebugInfo(), engine.get());
    EXPECT_EQ(fallback.GetRegisterName(13), "SP");
    EXPECT_EQ(fallback.GetRegisterName(8), "R8");
    fallback.Initialize(62, false, engine->zumo, engine->GetDebugInfo(), engine.get());
    EXPECT_EQ(fallback.GetRegisterCount(), 0u);
}

TEST_F(DwarfAccess, ReadsAndWritesRegistersOfTheSelectedThread)
{
    std::vector<RamTarget::Register> regs;
    for (uint32_t i = 0; i < 0x304; ++i)
        regs.push_back({"t" + std::to_string(i), i < 4 ? static_cast<int32_t>(i) : -1, 64});
    DWARFDebugInterface& d = Open(regs, {{"ram", 0, false, 0x100, {}}});
    for (uint32_t i = 0; i < 0x304; ++i)
        target->reg(i) = 0x5000 + i;
    engine->threads.assign(4, {"thread", ""});
    engine->threadNrToRegisterIdFactor = 0x100;
    engine->InvalidateTargetCaches();

    uint32_t id = 0;
    EXPECT_EQ(d.ReadRegister(2, &id), 0x5002u);
    EXPECT_EQ(id, 2u);
    view->SelectThread(3);
    EXPECT_EQ(d.ReadRegister(2, &id), 0x5302u);
    EXPECT_EQ(id, 0x302u);
    view->SelectThread(~0u); // the target's current one, which it does not tell: thread 0
    EXPECT_EQ(d.ReadRegister(1), 0x5001u);

    view->SelectThread(1);
    d.WriteRegister(3, 0x1122334455667788ull);
    EXPECT_EQ(target->reg(0x103), 0x1122334455667788ull);

    MessageCapture messages;
    EXPECT_EQ(d.ReadRegister(4), 0u);
    EXPECT_TRUE(messages.Contains("ReadRegister(): invalid register DWARF index 4"));
    d.WriteRegister(9, 1);
    EXPECT_TRUE(messages.Contains("WriteRegister(): invalid register index 9"));
}

TEST_F(DwarfAccess, ValuesOfOneToEightBytesInEitherByteOrder)
{
    DWARFDebugInterface& d = Open(Numbered(2), {{"ram", 0, false, 0x100, {}}});
    for (bool big : {false, true}) {
        d.Initialize(-1, big, engine->zumo, engine->GetDebugInfo(), engine.get());
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        std::vector<uint8_t>& m = target->memory(0);
        m[0x10] = 0x11;
        m[0x11] = 0x22;
        m[0x12] = 0x33;
        bool error = true;
        EXPECT_EQ(d.ReadMemory(0x10, 3, &error), big ? 0x112233u : 0x332211u);
        EXPECT_FALSE(error);

        // Every size round-trips, and the bytes land in the target's order.
        for (uint32_t size = 1; size <= 8; ++size) {
            const uint64_t value = 0x8877665544332211ull & (size == 8 ? ~0ull : (1ull << (8 * size)) - 1);
            std::fill(m.begin() + 0x20, m.begin() + 0x30, 0xEE);
            d.WriteMemory(0x20, size, value, &error);
            EXPECT_FALSE(error);
            for (uint32_t i = 0; i < size; ++i)
                EXPECT_EQ(m[0x20 + i], static_cast<uint8_t>(value >> (8 * (big ? size - 1 - i : i)))) << size;
            EXPECT_EQ(m[0x20 + size], 0xEE) << "written past the value, size " << size;
            EXPECT_EQ(d.ReadMemory(0x20, size, &error), value) << size;
        }
    }
    MessageCapture messages;
    bool error = false;
    EXPECT_EQ(d.ReadMemory(0x10, 9, &error), 0u);
    EXPECT_TRUE(error);
    EXPECT_TRUE(messages.Contains("ReadMemory(): invalid sizeInBytes=9"));
    d.WriteMemory(0x10, 0, 1, &error);
    EXPECT_TRUE(error);
    d.ReadMemory(0x200, 4, &error); // past the RAM
    EXPECT_TRUE(error);
    d.WriteMemory(0xFF, 2, 0xABCD, &error); // the second byte would lie past the RAM
    EXPECT_TRUE(error);
    EXPECT_TRUE(messages.Contains("Zumo error while writing memory at address 0x000000FF (size in bytes 2)"));
    int32_t used = -5;
    d.ReadMemory(0x10, 1, &error, 4, &used);
    EXPECT_TRUE(error); // no space 4
    EXPECT_EQ(used, 4);
}

// While the target has named no stack space, a read from the stack that gives no code address
// while another space gives one there moves the stack to that space, once and for all.
TEST_F(DwarfAccess, DetectsTheStackSpaceFromCodeAddresses)
{
    ScratchDir dir;
    dir.File("start.c", "volatile int n;\nvoid _start(void) {\n  for (;;)\n    ++n;\n}\n");
    int status = 0;
    const std::string built = debugger_test::Run("cd '" + dir.Path() + "' && gcc -O0 -gdwarf-3 -nostdlib -static "
                                                 "-no-pie -fno-asynchronous-unwind-tables start.c -o start.elf 2>&1",
                                                 &status);
    ASSERT_EQ(status, 0) << built;
    const uint64_t start = std::stoull(debugger_test::Run("nm '" + dir.Path() + "/start.elf' | grep ' _start$'"),
                                       nullptr, 16);

    DWARFDebugInterface& d = Open(Numbered(2), {{"code", 0, true, 0x100, {}}, {"data", 1, false, 0x100, {}}});
    dwarf_test::LoadDebugInfo(*engine, dir.Path() + "/start.elf");
    ASSERT_EQ(d.GetStackMemSpaceId(), 1u);
    target->Put(0, 0x40, start + 4);
    target->Put(1, 0x40, 0x1234);
    target->Put(0, 0x80, 0x77);
    target->Put(1, 0x80, start);

    // A code address where the stack is: nothing changes.
    bool error = true;
    int32_t used = -1;
    EXPECT_EQ(d.ReadStackMemory(0x80, 8, &error, -1, &used), start);
    EXPECT_EQ(used, 1);
    EXPECT_FALSE(d.IsStackMemSpaceConfirmed());

    MessageCapture messages;
    EXPECT_EQ(d.ReadStackMemory(0x40, 8, &error, -1, &used), start + 4);
    EXPECT_FALSE(error);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(d.GetStackMemSpaceId(), 0u);
    EXPECT_TRUE(d.IsStackMemSpaceConfirmed());
    EXPECT_TRUE(messages.Contains("Using address space code as stack memory from now"));
    EXPECT_EQ(d.ReadMemory(0x80, 8), 0x77u); // every later access to the stack space
    // Confirmed: no second detection, though space 1 holds a code address there.
    EXPECT_EQ(d.ReadStackMemory(0x80, 8, &error, -1, &used), 0x77u);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(d.GetStackMemSpaceId(), 0u);
}

// A view outlives its engine's binding: unbound it holds no target, bound again it sees the new
// target's registers and memory.
TEST_F(DwarfAccess, FollowsTheEnginesBinding)
{
    DWARFDebugInterface& d = Open(Numbered(3), {{"ram", 0, false, 0x100, {}}});
    EXPECT_EQ(d.GetRegisterCount(), 3u);
    engine->SetZumo(nullptr);
    EXPECT_EQ(d.GetTarget(), nullptr);
    EXPECT_EQ(d.GetRegisterCount(), 0u);
    MessageCapture messages;
    bool error = false;
    d.ReadMemory(0, 1, &error);
    EXPECT_TRUE(error);
    EXPECT_TRUE(messages.Contains("ReadMemory(): Zumo interface not present"));

    RamTarget other(Numbered(5), {{"ram", 0, false, 0x100, {}}});
    other.reg(4) = 0x44;
    other.Put(0, 8, 0x99, 1);
    engine->SetZumo(&other.adapter());
    EXPECT_EQ(d.GetTarget(), engine->zumo);
    EXPECT_EQ(d.ReadRegister(4), 0x44u);
    EXPECT_EQ(d.ReadMemory(8, 1), 0x99u);
    engine->SetZumo(nullptr);
}

} // namespace

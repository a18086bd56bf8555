// The call stack's rules on hand-written call-frame information (assembled to .debug_frame) over
// a target whose registers and stack a test sets up: loop and length bounds, read failures and
// the entries they leave, register table limits, and the tool-chain conventions chosen by the
// producer text.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "loaders/debuginfo/dwarf_call_frame_info_db.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"
#include "tests/debugger/dwarf/ram_target.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;
using kt_test::RamTarget;

constexpr uint64_t kStack = 0x8000; // live r7 (the CFA register of every function below)
constexpr uint64_t kNoFrame = 0x9000; // a return address no frame description covers

std::vector<RamTarget::Register> Registers(uint32_t count)
{
    std::vector<RamTarget::Register> r;
    for (uint32_t i = 0; i < count; ++i)
        r.push_back({"r" + std::to_string(i), static_cast<int32_t>(i), 64});
    return r;
}

std::vector<RamTarget::Space> OneSpace()
{
    return {{"ram", 0, false, 0x10000, {}}};
}

// Each function: an instruction, its frame rules given before it so they hold at its start.
const char kFunctions[] = R"(
    .globl f_loop
    .type f_loop, @function
f_loop:
    .cfi_startproc
    .cfi_def_cfa 7, 0
    .cfi_same_value 16
    nop
    nop
    .cfi_endproc
    .size f_loop, . - f_loop
    .globl f_climb
f_climb:
    .cfi_startproc
    .cfi_def_cfa 7, 16
    .cfi_same_value 16
    nop
    nop
    .cfi_endproc
    .globl f_saved
f_saved:
    .cfi_startproc
    .cfi_def_cfa 7, 16
    .cfi_offset 16, -8
    nop
    .cfi_endproc
    .globl f_nosize
f_nosize:
    .cfi_startproc
    .cfi_def_cfa 7, 16
    .cfi_offset 20, -16
    .cfi_offset 21, -24
    .cfi_offset 40, -32
    nop
    .cfi_endproc
    .globl f_nosize_ra
f_nosize_ra:
    .cfi_startproc
    .cfi_return_column 20
    .cfi_def_cfa 7, 16
    .cfi_offset 20, -8
    nop
    .cfi_endproc
    .globl f_wide
f_wide:
    .cfi_startproc
    .cfi_def_cfa 7, 16
    .cfi_offset 17, -16
    nop
    .cfi_endproc
    .globl f_farcfa
f_farcfa:
    .cfi_startproc
    .cfi_def_cfa 60, 0
    nop
    .cfi_endproc
    .globl f_undefined
f_undefined:
    .cfi_startproc
    .cfi_def_cfa 7, 16
    .cfi_undefined 16
    nop
    .cfi_endproc
)";

class CallStackRules : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    // An engine over target with the image of kFunctions under producer loaded.
    DebugEngineInterface* Open(RamTarget& target, const std::string& producer, const std::string& body = kFunctions)
    {
        std::string log;
        const std::string image =
            dwarf_test::AssembleImage(dir, "img" + std::to_string(images++), producer, body, &symbols, &log);
        EXPECT_FALSE(image.empty()) << log;
        engine = dwarf_test::BindEngine(&target.adapter());
        dwarf_test::LoadDebugInfo(*engine, image);
        return engine->CreateInterface();
    }
    // The target of the next Open; the engine of an earlier one goes first.
    RamTarget& Target(const std::vector<RamTarget::Register>& registers, std::vector<RamTarget::Space> spaces)
    {
        engine.reset();
        target.reset(new RamTarget(registers, std::move(spaces)));
        return *target;
    }
    std::vector<CallStackFrame> Unwind(DebugEngineInterface* view, const char* function)
    {
        CallStack stack(&view->GetDebugInterface());
        return stack.GetCallStack(symbols.at(function));
    }

    TestApplication app{false};
    ScratchDir dir;
    std::map<std::string, uint64_t> symbols;
    std::unique_ptr<RamTarget> target; // outlives the engine bound to it
    std::unique_ptr<DebugEngine> engine;
    int images = 0;
};

TEST_F(CallStackRules, RepeatedFrameEndsTheStackAndLengthIsBounded)
{
    RamTarget& target = Target(Registers(17), OneSpace());
    target.reg(7) = kStack;
    DebugEngineInterface* view = Open(target, "GNU assembler");
    // Return addresses past each function's first instruction, so that callers are those
    // functions too.
    target.reg(16) = symbols["f_loop"] + 1;
    engine->InvalidateTargetCaches();

    // Same pc, and the CFA found for the caller is the caller's own: the pair repeats.
    std::vector<CallStackFrame> loop = Unwind(view, "f_loop");
    ASSERT_EQ(loop.size(), 2u);
    EXPECT_EQ(loop[0].pc, symbols["f_loop"]);
    EXPECT_EQ(loop[1].pc, symbols["f_loop"] + 1);
    EXPECT_EQ(loop[1].registers[7], kStack);
    EXPECT_EQ(loop[0].function, "f_loop()");
    EXPECT_EQ(loop[1].function, "f_loop()");

    // A CFA that climbs forever never repeats: the bound ends it.
    target.reg(16) = symbols["f_climb"] + 1;
    engine->InvalidateTargetCaches();
    std::vector<CallStackFrame> climb = Unwind(view, "f_climb");
    ASSERT_EQ(climb.size(), size_t(CallStack::kMaxFrames));
    EXPECT_EQ(climb.back().registers[7], kStack + 16 * (CallStack::kMaxFrames - 1));
    for (const CallStackFrame& f : climb)
        EXPECT_FALSE(f.isError);
}

TEST_F(CallStackRules, SavedRegisterReadsAndTheirFailures)
{
    std::vector<RamTarget::Register> regs = Registers(18);
    regs[17].bits = 128;                 // wider than a memory read can give
    regs.push_back({"r24", 24, 64});    // the table reaches 24; 18 .. 23 stay unmapped
    RamTarget& target = Target(regs, OneSpace());
    target.reg(7) = kStack;
    target.reg(16) = 0x1234;
    target.Put(0, kStack + 8, kNoFrame);
    DebugEngineInterface* view = Open(target, "GNU assembler");

    // A readable stack: the caller's pc comes from CFA - 8, its stack pointer is the CFA.
    std::vector<CallStackFrame> ok = Unwind(view, "f_saved");
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok[1].pc, kNoFrame);
    EXPECT_EQ(ok[1].registers[7], kStack + 16);
    EXPECT_TRUE(ok[1].registerDefined[16]);
    EXPECT_EQ(ok[1].function, "???");
    EXPECT_TRUE(ok[1].unknownFunction);

    // Saved registers the target does not show, in the table without a size (20, 21) or beyond
    // it (40, as the floating-point registers of a core that shows none): the caller's values
    // are not known, and the caller is the next frame, with no entry between them and no
    // complaint about the register numbers.
    {
        MessageCapture messages;
        std::vector<CallStackFrame> nosize = Unwind(view, "f_nosize");
        ASSERT_EQ(nosize.size(), 2u);
        EXPECT_FALSE(nosize[1].isError) << nosize[1].function;
        EXPECT_EQ(nosize[1].pc, kNoFrame);
        EXPECT_EQ(nosize[1].registers[7], kStack + 16);
        for (size_t r : {20, 21, 40})
            EXPECT_FALSE(r < nosize[1].registerDefined.size() && nosize[1].registerDefined[r]) << r;
        EXPECT_EQ(messages.Text(), "");
    }
    // The return address in a register without a size: the caller cannot be found, and the
    // entry says why.
    std::vector<CallStackFrame> lostRa = Unwind(view, "f_nosize_ra");
    ASSERT_GE(lostRa.size(), 2u);
    EXPECT_EQ(lostRa[1].function, "failed to read DWARF register 20");
    EXPECT_TRUE(lostRa[1].isError);

    // A 16-byte register cannot be read from memory: the entry, one more frame, the end.
    std::vector<CallStackFrame> wide = Unwind(view, "f_wide");
    ASSERT_EQ(wide.size(), 3u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "can't read memory from 0x%08llX (size=16)",
                  static_cast<unsigned long long>(kStack));
    EXPECT_EQ(wide[1].function, expected);
    EXPECT_TRUE(wide[1].isError);
    EXPECT_FALSE(wide[2].registerDefined[17]);

    // A stack outside memory: frame, entry, the caller with what was found, the end.
    target.reg(7) = 0x20000;
    engine->InvalidateTargetCaches();
    std::vector<CallStackFrame> far = Unwind(view, "f_saved");
    ASSERT_EQ(far.size(), 3u);
    EXPECT_EQ(far[1].function, "can't read memory from 0x00020008 (size=8)");
    EXPECT_EQ(far[2].pc, 0x1234u);
    EXPECT_FALSE(far[2].registerDefined[16]);
    EXPECT_EQ(far[2].registers[7], 0x20010u);
}

TEST_F(CallStackRules, PreconditionsAndTableLimits)
{
    {
        RamTarget& target = Target(Registers(17), OneSpace());
        engine = dwarf_test::BindEngine(&target.adapter());
        DebugEngineInterface* view = engine->CreateInterface();
        const std::vector<CallStackFrame> none = view->GetCallStack();
        ASSERT_EQ(none.size(), 1u);
        EXPECT_TRUE(none[0].isError);
        EXPECT_EQ(none[0].function, "no call frame debug info available");
    }
    {
        // No DWARF numbers and no built-in table for this machine.
        std::vector<RamTarget::Register> regs = Registers(17);
        for (auto& r : regs)
            r.dwarfIndex = -1;
        RamTarget& target = Target(regs, OneSpace());
        DebugEngineInterface* view = Open(target, "GNU assembler");
        const std::vector<CallStackFrame> none = Unwind(view, "f_saved");
        ASSERT_EQ(none.size(), 1u);
        EXPECT_EQ(none[0].function, "no call frame register mapping defined for this architecture");
    }
    RamTarget& target = Target(Registers(17), OneSpace());
    target.reg(7) = kStack;
    DebugEngineInterface* view = Open(target, "GNU assembler");
    const std::vector<CallStackFrame> far = Unwind(view, "f_farcfa");
    ASSERT_EQ(far.size(), 2u);
    EXPECT_EQ(far[1].function, "CFA register number > number of registers");
    EXPECT_TRUE(far[1].isError);

    // A return address the rules call undefined marks the outermost frame: nothing follows it.
    target.Put(0, kStack + 8, kNoFrame);
    const std::vector<CallStackFrame> undefined = Unwind(view, "f_undefined");
    ASSERT_EQ(undefined.size(), 1u);
    EXPECT_EQ(undefined[0].pc, symbols["f_undefined"]);
}

// Callers of f_callee, x86-64 code: in f_tail the call is the last instruction, so its return
// address is f_next's first byte; in f_mid and f_outer the return address lies inside the caller.
// f_last ends the image with a call, so its return address is past every function.
const char kCalls[] = R"(
    .globl f_callee
    .type f_callee, @function
f_callee:
    .cfi_startproc
    .cfi_def_cfa 7, 16
    .cfi_offset 16, -8
    nop
    .cfi_endproc
    .size f_callee, . - f_callee
    .globl f_outer
    .type f_outer, @function
f_outer:
    .cfi_startproc
    .cfi_def_cfa 7, 16
    .cfi_undefined 16
    call f_tail
    nop
    .cfi_endproc
    .size f_outer, . - f_outer
    .globl f_mid
    .type f_mid, @function
f_mid:
    .cfi_startproc
    .cfi_def_cfa 7, 32
    .cfi_offset 16, -8
    call f_callee
    nop
    .cfi_endproc
    .size f_mid, . - f_mid
    .globl f_tail
    .type f_tail, @function
f_tail:
    .cfi_startproc
    .cfi_def_cfa 7, 32
    .cfi_offset 16, -8
    nop
    call f_callee
    .cfi_endproc
    .size f_tail, . - f_tail
    .globl f_next
    .type f_next, @function
f_next:
    .cfi_startproc
    .cfi_def_cfa 7, 0
    .cfi_undefined 16
    nop
    .cfi_endproc
    .size f_next, . - f_next
    .globl f_last
    .type f_last, @function
f_last:
    .cfi_startproc
    .cfi_def_cfa 7, 32
    .cfi_offset 16, -8
    nop
    call f_callee
    .cfi_endproc
    .size f_last, . - f_last
)";

struct ReturnCase {
    const char* name;
    const char* start;      // the innermost frame's function, stopped at its first byte
    const char* caller;     // the function whose call f_callee returns to
    uint64_t returnOffset;  // the return address, from the caller's start
    std::vector<const char*> functions; // the frames' names, innermost first
};

// Each caller frame is named and unwound at its call, pc - 1, and keeps its return address as pc.
TEST_F(CallStackRules, CallerFramesAreNamedAndUnwoundAtTheirCall)
{
    constexpr uint64_t kCallSize = 5; // call rel32
    const ReturnCase cases[] = {
        {"call ends the caller", "f_callee", "f_tail", 1 + kCallSize, {"f_callee()", "f_tail()", "f_outer()"}},
        {"call ends the image", "f_callee", "f_last", 1 + kCallSize, {"f_callee()", "f_last()", "f_outer()"}},
        {"return inside the caller", "f_callee", "f_mid", kCallSize, {"f_callee()", "f_mid()", "f_outer()"}},
        // The innermost frame is not a return: its own function and rules, at its own pc.
        {"innermost at a function's start", "f_next", "f_tail", 1 + kCallSize, {"f_next()"}},
    };
    for (const ReturnCase& c : cases) {
        SCOPED_TRACE(c.name);
        RamTarget& target = Target(Registers(17), OneSpace());
        target.reg(7) = kStack;
        DebugEngineInterface* view = Open(target, "GNU assembler", kCalls);
        const uint64_t returnAddress = symbols.at(c.caller) + c.returnOffset;
        const uint64_t outerReturn = symbols.at("f_outer") + kCallSize;
        target.Put(0, kStack + 8, returnAddress);       // f_callee's CFA is r7 + 16
        target.Put(0, kStack + 16 + 24, outerReturn);   // the caller's is that + 32
        engine->InvalidateTargetCaches();

        const std::vector<CallStackFrame> stack = Unwind(view, c.start);
        std::vector<std::string> names;
        for (const CallStackFrame& f : stack)
            names.push_back(f.function);
        EXPECT_EQ(names, std::vector<std::string>(c.functions.begin(), c.functions.end()));
        if (stack.size() != c.functions.size())
            continue;
        EXPECT_EQ(stack[0].pc, symbols.at(c.start));
        for (const CallStackFrame& f : stack) {
            EXPECT_FALSE(f.isError);
            EXPECT_FALSE(f.unknownFunction);
        }
        if (stack.size() < 3)
            continue;
        EXPECT_EQ(stack[1].pc, returnAddress);
        EXPECT_EQ(stack[1].registers[7], kStack + 16);
        EXPECT_EQ(stack[2].pc, outerReturn);
        EXPECT_EQ(stack[2].registers[7], kStack + 16 + 32); // found with the caller's own rules
    }
}

struct ProducerCase {
    const char* producer;
    bool before;                     // all three settings before the call
    bool negate, restore, absolute; // afterwards
};

TEST_F(CallStackRules, ProducerChoosesTheCallFrameSettings)
{
    const ProducerCase cases[] = {
        {"QEL ZEB compiler 5.1", false, true, true, true},
        {"QEL C compiler Tamble", true, false, false, true},
        {"StarCore C Compiler 2.0", true, true, true, false},
        {"Star*Core 100 Assembler", false, true, true, false},
        {"TriCore VX-toolset C compiler v3", true, true, true, true},
        {"TriCore VX-toolset C compiler v3", false, false, false, false},
        // The standard reading of remember and restore state for GNU and LLVM compilers.
        {"GNU C17 12.2.0 -mtune=generic -O2", false, false, true, false},
        {"Debian clang version 14.0.6", false, false, true, false},
        {"GNU assembler", true, true, true, true},
        {"my GNU C", false, false, false, false},
        {"", true, true, true, true},
        {"", false, false, false, false},
    };
    for (const ProducerCase& c : cases) {
        SCOPED_TRACE(c.producer);
        RamTarget& target = Target(Registers(17), OneSpace());
        target.reg(7) = kStack;
        DebugEngineInterface* view = Open(target, c.producer);
        DebugInfoDB::DWARFCallFrameInfoDB& frames = *engine->GetDebugInfo()->callFrames;
        frames.negateCfaOffset() = frames.restoreCfaWithState() = frames.absoluteSignedCfaOffset() = c.before;
        Unwind(view, "f_loop");
        EXPECT_EQ(frames.negateCfaOffset(), c.negate);
        EXPECT_EQ(frames.restoreCfaWithState(), c.restore);
        EXPECT_EQ(frames.absoluteSignedCfaOffset(), c.absolute);
    }
}

TEST_F(CallStackRules, StarCoreTakesTheReturnAddressFromTheStack)
{
    RamTarget& target = Target(Registers(17), OneSpace());
    target.reg(7) = kStack;
    target.reg(16) = 0x4321;
    DebugEngineInterface* view = Open(target, "StarCore C Compiler 2.0");
    // The CFA offset is read the StarCore way (negated); ask the database what it gives.
    int32_t cfaRegister = 0, cfaOffset = 0, ra = 0;
    DebugInfoDB::DWARFCallFrameInfoDB::RuleTable rules;
    DebugInfoDB::DWARFCallFrameInfoDB& frames = *engine->GetDebugInfo()->callFrames;
    frames.negateCfaOffset() = frames.restoreCfaWithState() = true;
    frames.absoluteSignedCfaOffset() = false;
    ASSERT_TRUE(frames.GetFrameRules(symbols["f_undefined"], cfaRegister, cfaOffset, ra, rules));
    const uint64_t cfa = kStack + static_cast<uint64_t>(static_cast<int64_t>(cfaOffset));
    ASSERT_LT(cfa, 0x10000u);
    target.Put(0, cfa - 8, kNoFrame);

    const std::vector<CallStackFrame> stack = Unwind(view, "f_undefined");
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[1].pc, kNoFrame);
    // The undefined rule leaves the return-address register alone; it then holds CFA - 8.
    EXPECT_EQ(stack[1].registers[16], cfa - 8);
    EXPECT_TRUE(stack[1].registerDefined[16]);
}

TEST_F(CallStackRules, TambleClearsBitZeroOfEveryReturnAddress)
{
    RamTarget& target = Target(Registers(17), OneSpace());
    target.reg(7) = kStack;
    target.Put(0, kStack + 8, kNoFrame + 1);
    DebugEngineInterface* view = Open(target, "QEL C compiler Tamble");
    const std::vector<CallStackFrame> saved = Unwind(view, "f_saved");
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].pc, kNoFrame);
    // An undefined return address still ends the stack.
    const std::vector<CallStackFrame> undefined = Unwind(view, "f_undefined");
    EXPECT_EQ(undefined.size(), 1u);
}

TEST_F(CallStackRules, PellanWalksTheReturnStack)
{
    std::vector<RamTarget::Space> spaces = OneSpace();
    spaces.push_back({"rstack", 1, false, 0x100, {}});
    RamTarget& target = Target(Registers(17), spaces);
    target.reg(1) = 5;
    for (uint32_t a = 0; a < 16; ++a)
        target.memory(1)[a] = static_cast<uint8_t>(0x11 * (a + 1));
    DebugEngineInterface* view = Open(target, "Pellan Compiler v1.4");
    const std::vector<CallStackFrame> stack = Unwind(view, "f_saved");
    ASSERT_EQ(stack.size(), 7u);
    EXPECT_EQ(stack[0].pc, symbols["f_saved"]);
    for (uint32_t i = 1; i < 7; ++i) {
        const uint32_t p = 6 - i; // read at 5, 4, .. 0
        const std::vector<uint8_t>& m = target.memory(1);
        const uint64_t expected = m[p] | m[p + 1] << 8 | m[p + 2] << 16 | uint64_t(m[p + 3]) << 24;
        EXPECT_EQ(stack[i].pc, expected) << "read at " << p;
    }
}

// The upper context restore reads the context register, 41: a shorter table has no such entry
// and nothing may be written past its end.
TEST_F(CallStackRules, TriCoreContextRestoreStaysInsideTheRegisterTable)
{
    for (uint32_t tableSize : {17u, 42u}) {
        SCOPED_TRACE(tableSize);
        RamTarget& target = Target(Registers(tableSize), OneSpace());
        target.reg(7) = kStack;
        target.Put(0, kStack + 8, kNoFrame);
        for (uint32_t r = 8; r < tableSize; ++r)
            if (r != 16)
                target.reg(r) = 0x1000 + r;
        if (tableSize > 41)
            target.reg(41) = 0x10; // upper context at 0x10 << 6
        for (uint32_t w = 0; w < 16; ++w)
            target.Put(0, 0x400 + 4 * w, 0xC0DE0000 + w, 4);
        DebugEngineInterface* view = Open(target, "TriCore VX-toolset C compiler v3");
        const std::vector<CallStackFrame> stack = Unwind(view, "f_saved");
        ASSERT_EQ(stack.size(), 2u);
        EXPECT_EQ(stack[1].pc, kNoFrame); // found before the restore
        ASSERT_EQ(stack[1].registers.size(), tableSize);
        if (tableSize <= 41) {
            for (uint32_t r = 8; r < tableSize; ++r)
                if (r != 16) {
                    EXPECT_EQ(stack[1].registers[r], 0x1000u + r) << r;
                }
            continue;
        }
        const uint32_t restored[16] = {41, 40, 26, 27, 8, 9, 10, 11, 28, 29, 30, 31, 12, 13, 14, 15};
        for (uint32_t w = 0; w < 16; ++w)
            EXPECT_EQ(stack[1].registers[restored[w]], 0xC0DE0000u + w) << "word " << w;
    }
}

} // namespace

// The call stack of a host program stopped at a breakpoint, unwound by the engine from the
// program's .debug_frame over a core file of that moment, frame by frame against gdb's own
// unwinding of the same core: pcs, function names (the innermost inlined one included), source
// positions and the callee-saved registers each frame sees.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/core_file_target.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <sstream>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

const char kProgram[] = R"(#include <stdio.h>
volatile int sink;
static inline __attribute__((always_inline)) int bump(int v) { sink += v; return sink * 3; }
__attribute__((noinline)) int leaf(int x) { int r = bump(x); return r + 1; }
__attribute__((noinline)) int apply(int (*fn)(int), int x) { int r = fn(x + 1); sink += r; return r; }
__attribute__((noinline)) int walk(int depth, int x) {
  if (depth > 0) { int r = walk(depth - 1, x * 2); sink += r; return r + 1; }
  int r = apply(leaf, x);
  sink -= r;
  return r + 2;
}
int main(void) { printf("%d\n", walk(3, 5)); return 0; }
)";

// Prints every frame gdb finds: inline flag, pc, name, source file and line, and the
// callee-saved registers the frame sees.
const char kFramesScript[] = R"(import gdb
f = gdb.newest_frame()
while f is not None:
    sal = f.find_sal()
    regs = " ".join("%x" % (int(f.read_register(r)) & 0xffffffffffffffff)
                    for r in ("rbx", "rbp", "r12", "r13", "r14", "r15"))
    print("FRAME %d %x %s %s %d %s" % (1 if f.type() == gdb.INLINE_FRAME else 0, f.pc(), f.name() or "??",
          sal.symtab.filename if sal.symtab else "-", sal.line, regs))
    f = f.older()
)";

struct GdbFrame {
    bool inlined = false;
    uint64_t pc = 0;
    std::string name, file;
    uint32_t line = 0;
    uint64_t regs[6] = {};
};

// DWARF numbers of rbx, rbp, r12 .. r15.
const uint32_t kCalleeSaved[6] = {3, 6, 12, 13, 14, 15};

std::vector<GdbFrame> ParseFrames(const std::string& output)
{
    std::vector<GdbFrame> frames;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("FRAME ", 0) != 0)
            continue;
        std::istringstream w(line.substr(6));
        GdbFrame f;
        int inlined = 0;
        w >> inlined >> std::hex >> f.pc >> f.name >> f.file >> std::dec >> f.line;
        for (uint64_t& r : f.regs)
            w >> std::hex >> r;
        f.inlined = inlined != 0;
        frames.push_back(f);
    }
    return frames;
}

struct Case {
    const char* name;
    const char* flags;
};

class CoreCallStack : public testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    TestApplication app{false};
    ScratchDir dir;
};

TEST_P(CoreCallStack, EqualsGdbOnTheSameCore)
{
    const std::string source = dir.File("walk.c", kProgram);
    const std::string image = dir.Path() + "/walk";
    const std::string core = dir.Path() + "/walk.core";
    int status = 0;
    const std::string built = debugger_test::Run("cd '" + dir.Path() + "' && gcc " + GetParam().flags +
                                      " -gdwarf-3 -fno-asynchronous-unwind-tables -no-pie walk.c -o walk 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << built;
    const std::string stopped = debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -ex 'break bump' -ex run -ex "
                                        "'gcore walk.core' -ex kill ./walk 2>&1",
                                    &status);
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(core))) << stopped;
    dir.File("frames.py", kFramesScript);
    const std::string answer = debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -ex 'set backtrace past-main on' -x "
                                       "frames.py ./walk walk.core 2>&1");
    const std::vector<GdbFrame> gdbFrames = ParseFrames(answer);
    ASSERT_GE(gdbFrames.size(), 6u) << answer;
    ASSERT_EQ(gdbFrames[0].name, "bump") << answer;

    // gdb shows an inlined call as a frame of its own at the same pc; the engine names the
    // innermost one. Group gdb's frames by physical frame.
    struct Physical {
        const GdbFrame* innermost;
        const GdbFrame* frame;
    };
    std::vector<Physical> physical;
    const GdbFrame* pendingInline = nullptr;
    for (const GdbFrame& f : gdbFrames) {
        if (f.inlined) {
            if (!pendingInline)
                pendingInline = &f;
            continue;
        }
        physical.push_back({pendingInline ? pendingInline : &f, &f});
        pendingInline = nullptr;
    }
    size_t mainIndex = 0;
    while (mainIndex < physical.size() && physical[mainIndex].frame->name != "main")
        ++mainIndex;
    ASSERT_LT(mainIndex + 1, physical.size()) << answer;

    kt_test::CoreFileTarget target;
    std::string error;
    ASSERT_TRUE(target.Load(core, &error)) << error;
    auto engine = dwarf_test::BindEngine(&target.adapter());
    dwarf_test::LoadDebugInfo(*engine, image);
    DebugEngineInterface* view = engine->CreateInterface();
    EXPECT_EQ(view->GetPC(), gdbFrames[0].pc);
    const std::vector<CallStackFrame> frames = view->GetCallStackWithSource();

    // The program's own frames, then the frame of main's caller in the C library, where the
    // image's call-frame information ends.
    std::string ours;
    for (const CallStackFrame& f : frames) {
        char line[64];
        std::snprintf(line, sizeof line, "%llx ", static_cast<unsigned long long>(f.pc));
        ours += line + f.function + "\n";
    }
    ASSERT_EQ(frames.size(), mainIndex + 2) << answer << "\nengine:\n" << ours;
    for (size_t i = 0; i < frames.size(); ++i) {
        const CallStackFrame& ours = frames[i];
        const Physical& theirs = physical[i];
        SCOPED_TRACE("frame " + std::to_string(i) + " " + theirs.innermost->name);
        EXPECT_FALSE(ours.isError) << ours.function;
        EXPECT_EQ(ours.pc, theirs.frame->pc);
        if (i > mainIndex) {
            EXPECT_TRUE(ours.unknownFunction);
            EXPECT_EQ(ours.function, "???");
            continue;
        }
        EXPECT_EQ(ours.function, theirs.innermost->name + "()");
        EXPECT_FALSE(ours.unknownFunction);
        EXPECT_EQ(QFileInfo(QString::fromStdString(ours.file)).fileName().toStdString(), "walk.c");
        EXPECT_EQ(ours.line, theirs.innermost->line);
        ASSERT_EQ(ours.registers.size(), ours.registerDefined.size());
        ASSERT_GT(ours.registers.size(), 16u);
        EXPECT_EQ(ours.registers[16], ours.pc);
        for (int r = 0; r < 6; ++r)
            if (ours.registerDefined[kCalleeSaved[r]]) {
                EXPECT_EQ(ours.registers[kCalleeSaved[r]], theirs.frame->regs[r]) << "DWARF register "
                                                                                   << kCalleeSaved[r];
            }
    }
    // The recursion passes the same return address with a different frame each time.
    size_t walks = 0;
    for (const CallStackFrame& f : frames)
        walks += f.function == "walk()";
    EXPECT_EQ(walks, 4u);
}

INSTANTIATE_TEST_SUITE_P(Builds, CoreCallStack,
                         testing::Values(Case{"O0", "-O0"}, Case{"O2", "-O2"},
                                         Case{"O1_frame_pointer", "-O1 -fno-omit-frame-pointer"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

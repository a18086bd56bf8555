// Watch expressions over the debug engine stopped in a host program: a core file of the stop
// behind a real debug adapter, the program's debug information loaded. Each input is parsed
// and evaluated in every radix, the tree kept for the next input's second evaluation so that a
// prepared tree meets another text's state. Without gcc or gdb the input is only parsed.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/evaluator/evaluator.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"
#include "loaders/object_loader.h"
#include "tests/debugger/dwarf/core_file_target.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A small C program is compiled, stopped at its marked line under gdb and saved as a core file.
// World does this once, on the first input, and joins the core and the program's debug information
// in one engine. Each input is then evaluated through that engine's view, and its tree is handed
// on to the next input through World.
const char kProgram[] = R"(struct inner { int b; short c[3]; };
struct outer { char tag; struct inner *a; struct inner in; unsigned char u; float f; double d; };
struct inner g_inner = {42, {1, -2, 3}};
struct outer g_outer = {'Q', &g_inner, {7, {8, 9, -10}}, 250, 1.5f, -2.25};
struct outer *g_op = &g_outer;
struct outer **g_opp = &g_op;
int g_arr[4] = {1, 2, 3, 4};
int *g_ptr = &g_arr[1];
volatile int sink;
int main(void)
{
  sink = g_inner.b; /* stop here */
  return sink;
}
)";

// Gives what the command wrote to standard output, or an empty string if it could not be started;
// the exit status is dropped.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

struct World {
    World()
    {
        // QCoreApplication keeps references to argc and argv, so they must outlive the
        // constructor.
        static int argc = 1;
        static char name[] = "fuzz_expression_core";
        static char* argv[] = {name, nullptr};
        app.reset(new QCoreApplication(argc, argv));
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/kt_expression_fuzz_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        if (FILE* f = std::fopen((dir + "/prog.c").c_str(), "w")) {
            std::fputs(kProgram, f);
            std::fclose(f);
        }
        // The breakpoint's line is looked up, not fixed, so kProgram can be edited as long as one
        // line holds the marker. Here grep and cut print "12" and a line break, and atoi reads 12.
        const std::string line = run("grep -n 'stop here' " + dir + "/prog.c | cut -d: -f1");
        // With -no-pie the program runs at its linked addresses, so those in the debug information
        // fit the core as they are. The stop comes before the marked statement runs, so sink is
        // still 0 in the core.
        run("cd " + dir + " && gcc -O0 -g -gdwarf-3 -fno-asynchronous-unwind-tables -no-pie prog.c -o prog && gdb -nx "
            "-batch -ex 'break prog.c:" + std::to_string(std::atoi(line.c_str())) +
            "' -ex run -ex 'gcore prog.core' -ex kill ./prog > /dev/null 2>&1");
        std::string error;
        // Leaving here keeps view null, which is what the entry point tests.
        if (!target.Load(dir + "/prog.core", &error))
            return;
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        engine.reset(new DebugEngine(nullptr, "top.core"));
        engine->SetZumo(&target.adapter());
        ObjectLoader loader(nullptr, nullptr);
        loader.setDebugInfoRoot(engine->GetDebugInfo());
        loader.load((dir + "/prog").c_str());
        engine->applicationLoaded = true;
        engine->InitDebugInterfaces();
        view = engine->CreateInterface();
    }
    ~World()
    {
        if (!dir.empty())
            run("rm -rf " + dir);
    }
    // Members are destroyed in reverse order: the kept tree goes first, then the engine before the
    // target whose adapter it was given, and the application last.
    std::unique_ptr<QCoreApplication> app;
    std::string dir;
    kt_test::CoreFileTarget target;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
    std::unique_ptr<ExpressionEvaluator::Expression> previous;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<ExpressionEvaluator::Expression> tree(ExpressionEvaluator::Evaluator::Parse(text));
    if (!world.view)
        return 0;
    // The old tree runs before the new one, on caches that were invalidated at the end of the
    // previous input.
    if (world.previous)
        world.engine->EvaluateExpressionText(world.previous.get(), world.view, 0);
    for (int radix : {0, 1, 2, 8, 10, -10, 14, 16})
        world.engine->EvaluateExpressionText(tree.get(), world.view, radix);
    world.engine->InvalidateTargetCaches();
    // Ownership moves only after the last use of tree; the tree held until now is freed here.
    world.previous = std::move(tree);
    return 0;
}

// Runs a program on the platform's simulator under the debugger's engine until it reaches a
// function, and prints what the variable views would show there: the locals and arguments of
// every frame, the globals, and the access paths given. Optionally writes an ELF core of the
// stop for gdb, and evaluates watch expressions there (signed decimal).
//   variables_driver SIMULATOR IMAGE FUNCTION [--core FILE] [--eval EXPRESSION]... [PATH...]
// Output lines: "FRAME level pc", "LOCAL level name = value text [type]",
// "GLOBAL name = value text [type]", "PATH path = value text", "EVAL expression = text".
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "tests/tools/stop_core.h"
#include "tests/tools/program_bound.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

DebugEngine* firstCore(OrielKernel* kernel)
{
    DebugEngine* first = nullptr;
    for (TargetInfo* t : kernel->targetList ? kernel->targetList->targets : std::vector<TargetInfo*>()) {
        auto found = t ? kernel->debugEngines.find(t->instanceName) : kernel->debugEngines.end();
        if (found != kernel->debugEngines.end() && found->second && found->second->applicationLoaded)
            return found->second;
        if (found != kernel->debugEngines.end() && !first)
            first = found->second;
    }
    return first;
}

uint64_t functionAddress(DebugEngine* engine, const std::string& name)
{
    DebugInfoDB::DebugInfoRoot* root = engine->GetDebugInfo();
    if (!root || !root->dwarfInfo)
        return 0;
    uint64_t address = 0;
    root->dwarfInfo->LoadAllCompileUnits();
    root->dwarfInfo->VisitFunctionDefinitions(nullptr, [&](DebugInfoDB::DWARFInfoTreeNode* f) {
        if (!address && name == f->FindName())
            address = f->GetLowestAddress();
    });
    return address;
}

bool waitForStop(DebugEngine* engine)
{
    QPointer<DebugEngine> watched(engine);
    auto busy = [&] { return watched && (watched->StateCount() != 0 || watched->highlevelSimIsRunning); };
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (busy() && kt_test::WithinProgramBound());
    return watched && !busy();
}

void print(const char* tag, const std::string& prefix, const VariableInfo& v)
{
    std::printf("%s %s%s = %s [%s]\n", tag, prefix.c_str(), v.name.c_str(), v.valueText.c_str(), v.typeName.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: variables_driver SIMULATOR IMAGE FUNCTION [--core FILE] [--eval EXPRESSION]... [PATH...]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    vistrel::ResetProcessSwitches();
    auto* kernel = new OrielKernel(true);
    kernel->guiMode = false;
    OrielKernel::RegisterVerboseClasses(false);
    const std::string image = QFileInfo(argv[2]).absoluteFilePath().toStdString();
    std::string core;
    std::vector<std::string> paths, expressions;
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "--core" && i + 1 < argc)
            core = argv[++i];
        else if (std::string(argv[i]) == "--eval" && i + 1 < argc)
            expressions.push_back(argv[++i]);
        else
            paths.push_back(argv[i]);
    }

    int status = 1;
    kernel->applications = {{"", image}};
    DebugEngine* engine = nullptr;
    uint64_t stop = 0;
    if (kernel->StartSystemC(QString::fromUtf8(argv[1]), nullptr) != 0 || !(engine = firstCore(kernel))) {
        std::fprintf(stderr, "variables_driver: the simulator did not start with %s\n", image.c_str());
    } else if (!(stop = functionAddress(engine, argv[3]))) {
        std::fprintf(stderr, "variables_driver: no function %s in %s\n", argv[3], image.c_str());
    } else {
        engine->breakpointManager->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), stop, false));
        kernel->guiMode = true;
        engine->Run();
        DebugEngineInterface* view = waitForStop(engine) ? engine->CreateInterface() : nullptr;
        if (!view || view->GetPC() != stop) {
            std::fprintf(stderr, "variables_driver: the run did not stop at %s\n", argv[3]);
        } else {
            status = 0;
            const std::vector<CallStackFrame> frames = view->GetCallStack();
            for (size_t level = 0; level < frames.size() && !frames[level].unknownFunction; ++level) {
                view->SetCallStackLevel(frames[level].pc, static_cast<uint32_t>(level));
                std::printf("FRAME %zu 0x%llx %s\n", level, static_cast<unsigned long long>(frames[level].pc),
                            frames[level].function.c_str());
                VariableList locals;
                engine->GetLocalVariables(view, locals, false, view->GetPC());
                for (const VariableRef& v : locals)
                    print("LOCAL", std::to_string(level) + " ", *v);
            }
            view->SetCallStackLevel(frames.empty() ? view->GetPC() : frames[0].pc, 0);
            VariableList globals;
            engine->GetGlobalVariables(view, globals, false, view->GetPC());
            for (const VariableRef& v : globals)
                print("GLOBAL", "", *v);
            for (const std::string& path : paths) {
                VariableRef node;
                engine->ExpandVariable(view, node, false, view->GetPC(), path);
                std::printf("PATH %s = %s\n", path.c_str(), node ? node->valueText.c_str() : "???");
            }
            for (const std::string& text : expressions) {
                std::unique_ptr<ExpressionEvaluator::Expression> tree(engine->ParseExpression(text));
                std::printf("EVAL %s = %s\n", text.c_str(), engine->EvaluateExpressionText(tree.get(), view, -10).c_str());
            }
            std::string error;
            if (!core.empty() && !kt_test::WriteStopCore(view, image, core, &error)) {
                std::fprintf(stderr, "variables_driver: %s\n", error.c_str());
                status = 1;
            }
        }
    }
    std::fflush(stdout);
    kernel->guiMode = false;
    kernel->CloseAllTargets();
    OrielKernel::Destroy();
    delete MsgProxy::Existing();
    return status;
}

// Child program of the debug-information benchmark.
//   dwarf_load_peak MODE IMAGE
// opens an image the way the debugger does: MODE "debugger" loads the ELF image into a
// debug-information root, loads every unit and enters the DWARF functions into the function
// database; "every-node" then also makes every node of the tree; "start" loads nothing.
//   dwarf_load_peak measure COMMAND ARGS...
// runs the command with its output discarded and prints "PEAK_KIB WALL_MS". A process started
// from a large one inherits the larger peak across exec, so the benchmark measures through this
// small process instead.

#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/object_loader.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

size_t visitAll(DebugInfoDB::DWARFInfoTreeNode* top) {
    size_t count = 0;
    std::vector<DebugInfoDB::DWARFInfoTreeNode*> pending{top};
    while (!pending.empty()) {
        DebugInfoDB::DWARFInfoTreeNode* node = pending.back();
        pending.pop_back();
        ++count;
        for (const DebugInfoDB::NodePtr& child : node->GetChildren()) {
            pending.push_back(child.get());
        }
    }
    return count;
}

}  // namespace

int measure(char** command) {
    auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed\n", command[0]);
        return 1;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                    .count();
    printf("%ld %.3f\n", usage.ru_maxrss, ms);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "measure") == 0) {
        return measure(argv + 2);
    }
    if (argc != 3) {
        fprintf(stderr, "usage: dwarf_load_peak debugger|every-node|start IMAGE\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "start") {
        return 0;
    }
    DebugInfoDB::DebugInfoRoot root;
    ObjectLoader loader(nullptr, nullptr);
    loader.setDebugInfoRoot(&root);
    loader.setLoaderParameter("ELF", "loadLocalFunctionsForFunctionInfo", "1");
    try {
        loader.load(argv[2]);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    root.dwarfInfo->LoadAllCompileUnits();
    root.AddDWARFFunctionSymbols(nullptr);
    size_t nodes = 0;
    if (mode == "every-node") {
        nodes = visitAll(&root.dwarfInfo->root);
    }
    printf("%u units, %zu nodes visited, %llu functions\n", root.dwarfInfo->unitsLoaded, nodes,
           static_cast<unsigned long long>(root.functionInfo->GetFunctionCount()));
    return 0;
}

// Child program of bench_debug_info: reads an image's debug information the way the debugger
// does when it loads an application (no loader client; the three ELF loader settings; with
// "full", as --load-full-dwarf asks, every unit loaded and the functions entered at once; the
// line table copied into the second root; the main function looked up).
//   debug_info_load default|full IMAGE
// prints the heap in use afterwards in KiB and the units loaded of the units registered.

#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/object_loader.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <malloc.h>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "default") != 0 && std::strcmp(argv[1], "full") != 0)) {
        std::fprintf(stderr, "usage: debug_info_load default|full IMAGE\n");
        return 2;
    }
    const bool full = std::strcmp(argv[1], "full") == 0;
    const size_t before = mallinfo2().uordblks;
    DebugInfoDB::DebugInfoRoot root, extended;
    try {
        ObjectLoader loader(nullptr, nullptr);
        loader.setDebugInfoRoot(&root);
        loader.setLoaderParameter("ELF", "loadLocalFunctionsForFunctionInfo", "1");
        loader.setLoaderParameter("ELF", "tryToLoadExtLineInfo", "0");
        loader.setLoaderParameter("ELF", "loadDWARFDebugInfo", "1");
        loader.load(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (full && root.dwarfInfo) {
        root.dwarfInfo->LoadAllCompileUnits();
        root.AddDWARFFunctionSymbols(nullptr);
    }
    if (root.lineInfo && extended.lineInfo) {
        *extended.lineInfo = *root.lineInfo;
    }
    const bool hasMain = root.functionInfo && root.functionInfo->FindFunctionIndex("main") >= 0;
    const size_t held = mallinfo2().uordblks - before;
    std::printf("%zu %u %u %d\n", held / 1024, root.dwarfInfo ? root.dwarfInfo->unitsLoaded : 0u,
                root.dwarfInfo ? root.dwarfInfo->unitsScanned : 0u, hasMain ? 1 : 0);
    return 0;
}

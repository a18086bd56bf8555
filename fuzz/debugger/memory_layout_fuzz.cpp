// The memory window's block of a layout or session file is a user's text: read back over a
// window on the small test core (a space with one block, and one with a gap between two
// blocks that end at the top of the 64-bit range). Whatever it holds, the grids keep sane
// settings and their addresses inside their memory.
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_space_view.h"
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"
#include "tests/tools/zumo_test_core.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace rezoza;

namespace {

std::vector<uint8_t> highBytes(0x100, 0x5A);

AccessFuncResult ReadHigh(void*, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                          mn::MemoryAccessRequest* request)
{
    if (request->mauCount > 1) {
        std::memcpy(buffer, highBytes.data() + offset % 0x80, request->mauCount);
        request->mausDone = request->mauCount;
        return 0;
    }
    auto* values = static_cast<uint64_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = highBytes[(offset + i) % 0x80];
    return 0;
}

struct World {
    World()
    {
        static int argc = 1;
        static char name[] = "fuzz_memory_layout";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app.reset(new QApplication(argc, argv));
        core.reset(new kt_test::ZumoTestCore("top.cpu0", nullptr));
        const uint32_t sizes[32] = {1, 2, 4, 8};
        mn::ZumoBase& a = core->adapter();
        a.AddMemorySpace("high", "top", 1, 8, ~uint64_t(0), 0, 2, 0, 0, 0);
        for (uint64_t start : {~uint64_t(0) - 0xFF, ~uint64_t(0) - 0x6F}) {
            mn::MemoryBlockEntry* b = a.AddMemoryBlock(1, start == ~uint64_t(0) - 0xFF ? "low" : "tail", "", 0xFFFF,
                                                       start, 0x70, 1, ZUMO_MEM_ReadWrite, sizes, nullptr, 1, 0);
            b->readMaus = {nullptr, ReadHigh};
        }
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&core->adapter());
        window.reset(new MemoryWindow(nullptr, "MemoryWindow"));
        window->resize(700, 240);
        window->show();
        window->SetDebugEngine(engine->CreateInterface());
    }
    std::unique_ptr<QApplication> app;
    std::unique_ptr<kt_test::ZumoTestCore> core;
    std::unique_ptr<DebugEngine> engine;
    std::unique_ptr<MemoryWindow> window;
};

} // namespace

// The font configuration library keeps caches it never frees; nothing of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    const std::string text(reinterpret_cast<const char*>(data), size);
    cfg_block* root = cfg_parse_string(text.c_str(), nullptr);
    if (!root)
        return 0;
    for (cfg_entry* e = root->first; e; e = e->next)
        if (e->kind == CFG_BLOCK)
            world.window->RestoreState(static_cast<cfg_block*>(e));
    cfg_free(root);
    for (MemorySpaceView* space : world.window->SpacePages())
        for (MemoryBlockView* page : space->Pages()) {
            MemoryTableView* t = page->Table();
            if (t->MauPerCell() < 1 || t->MauPerCell() > 1024 || t->columnCount() > 8192
                || t->TopAddress() < t->StartAddress() || t->TopAddress() > t->EndAddress())
                std::abort();
        }
    return 0;
}

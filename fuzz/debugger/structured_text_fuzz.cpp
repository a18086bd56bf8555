// Session, project and layout files come from users and other machines.
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int ignore(void*, const char*)
{
    return 0;
}

// Walks everything a reader can reach; every item has a known kind.
void walk(const cfg_block* block, int depth)
{
    for (cfg_list* l = cfg_first_list(block); l; l = cfg_next_list(l))
        for (cfg_item* i = cfg_next_item(l); i; i = cfg_next_item(i)) {
            if (i->type < 1 || i->type > 10 || !i->Key())
                std::abort();
            (void)cfg_find_item(l, i->Key());
        }
    for (cfg_block* b = cfg_first_block(block); b; b = cfg_next_block(b)) {
        (void)cfg_find_block(block, b->Name(), b->Label());
        walk(b, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    cfg_block* root = cfg_parse_string(text.c_str(), ignore);
    if (root)
        walk(root, 0);
    cfg_free(root);
    cfg_include* inc = cfg_include_file("/base/dir", text.c_str());
    if (inc->resolved && inc->fileName.find('/') != std::string::npos)
        std::abort();
    delete inc;
    return 0;
}

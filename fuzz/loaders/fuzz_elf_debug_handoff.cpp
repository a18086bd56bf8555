// ELF images handed to a debug-information root that holds every database: symbols, DWARF, line
// tables (DWARF and COFF), call frames and COFF debug symbols are all read, then the tree is
// loaded in full and queried, and the line rows go to the client.

#include "fuzz_support.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/elf_loader.h"

#include <vector>

namespace {

class Client : public ObjectLoaderInterface {
public:
    void putPacket(uint32_t, uint64_t, const unsigned char* data, uint32_t mauBytes, int32_t,
                   int32_t) override {
        if (mauBytes) sum += data[0] + data[mauBytes - 1];
    }
    void putSymbol(uint32_t, const char* name, uint64_t, uint64_t, int32_t, int32_t) override {
        sum += name[0];
    }
    void putProgramExecutionStartAddress(uint64_t address) override { sum += address; }
    void putSourceReference(uint32_t, uint64_t address, const char* fileName, int32_t) override {
        sum += fileName[0] + address;
    }
    uint64_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugInfoDB::DebugInfoRoot root;
    root.framePointerRegister = 13;
    Client client;
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfoRoot(&root);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    loader.setLoaderParameter("ELF", "loadLocalFunctionsForFunctionInfo", "1");
    loaders_fuzz::MemoryFile file("image.elf", data, size);
    try {
        loader.load(&file);
    } catch (const ObjectLoaderError&) {
        return 0;
    }
    DebugInfoDB::DWARFInfoDB& dwarf = *root.dwarfInfo;
    dwarf.LoadAllCompileUnits();
    root.AddDWARFFunctionSymbols(nullptr);
    // Address queries answer from the unit indexes before the tree below the units is made,
    // and must give the same nodes once a walk has made all of it.
    std::vector<uint64_t> addresses;
    std::vector<DebugInfoDB::DWARFInfoTreeNode*> scopes, functions;
    for (size_t i = 0; i < root.lineInfo->GetLineInfoCount() && i < 16; ++i) {
        uint64_t address = root.lineInfo->GetLineInfo(static_cast<uint32_t>(i))->address;
        client.sum += root.GetFunctionNameForAddress(address).size();
        addresses.push_back(address);
        scopes.push_back(dwarf.FindScopeAtAddress(address));
        functions.push_back(dwarf.FindFunctionAtAddress(address));
    }
    std::vector<DebugInfoDB::DWARFInfoTreeNode*> pending{&dwarf.root};
    std::vector<uint32_t> offsets;
    while (!pending.empty()) {
        DebugInfoDB::DWARFInfoTreeNode* node = pending.back();
        pending.pop_back();
        client.sum += *node->FindName();
        offsets.push_back(node->dieOffset);
        for (const DebugInfoDB::NodePtr& child : node->GetChildren()) {
            pending.push_back(child.get());
        }
    }
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (dwarf.FindScopeAtAddress(addresses[i]) != scopes[i] ||
            dwarf.FindFunctionAtAddress(addresses[i]) != functions[i]) {
            __builtin_trap();
        }
    }
    DebugInfoDB::Offset2NodeCache cache(dwarf);
    for (size_t i = 0; i < offsets.size() && i < 64; ++i) {
        client.sum += cache.Lookup(offsets[i]) != nullptr;
    }
    return client.sum == 1;
}

// The fast-RAM configuration parser on arbitrary text: it answers, never crashes, and whatever it
// accepts leaves the store within its own limits.
#include "bus/fastram/fastram_store.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ostringstream errors, out; // outlive the store, which writes its last trace line there
    std::unique_ptr<FastRAM::BusMaster> store(new FastRAM::BusMaster(FastRAM::BusMaster::Unconfigured()));
    store->out = store->storage.out = &out;
    store->err = store->storage.err = &errors;
    const bool ok = FastRAM::readConfigText(*store, text, errors, out);
    if (store->masterIdCount > FastRAM::kMaxMasterIds)
        std::abort();
    for (const FastRAM::AliasEntry& e : store->storage.aliases)
        if (e.slabCount != 0 && (e.lowSlab + e.slabCount > e.highSlab || e.highSlab + e.slabCount > FastRAM::kSlabCount))
            std::abort();
    // An accepted file reported no error.
    if (ok && errors.str().find("ERROR") != std::string::npos)
        std::abort();
    return 0;
}

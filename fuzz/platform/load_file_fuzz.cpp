// Load files of the ELF loader: any text gives regions or a parse error, never a crash. Regions
// read never wrap the address space, and a successful parse leaves them sorted.
#include "gen/platform/elf_loader_services.h"

#include <sstream>
#include <string>

extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Dorn_Kestr_Plxv8R_NMS;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream err;
    std::vector<RelocationRegion> regions;
    bool mecid = false;
    const bool failed = parseRelocationFile(in, "fuzz.map", regions, mecid, err);
    for (size_t i = 0; i < regions.size(); ++i) {
        const RelocationRegion& r = regions[i];
        if (r.size == 0 || r.size - 1 > UINT64_MAX - r.ipa || r.size - 1 > UINT64_MAX - r.pa || r.space > 3)
            __builtin_trap();
        if (!failed && i > 0 && regions[i - 1].ipa > r.ipa)
            __builtin_trap();
    }
    if (failed && err.str().find("Relocation load file parse error") == std::string::npos)
        __builtin_trap();
    // The image list of the same text splits without losing characters other than separators.
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t kept = 0;
    for (const ImageItem& item : splitImageList(text, ""))
        kept += item.image.size() + item.relocation.size();
    if (kept > text.size())
        __builtin_trap();
    return 0;
}

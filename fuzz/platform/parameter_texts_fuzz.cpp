// Parameter texts from the command line and configuration files, as the generated components
// read them: every text either gives a value or a ParameterError, never a crash, and a number
// taken is the number written.
#include "gen/platform/components.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Dorn_Kestr_Plxv8R_NMS;
    const std::string text(reinterpret_cast<const char*>(data), size);
    int64_t v = 0;
    if (mn::parseIntegerText(text, v)) {
        char decimal[32];
        std::snprintf(decimal, sizeof decimal, "%" PRId64, v);
        int64_t again = 1;
        if (!mn::parseIntegerText(decimal, again) || again != v)
            __builtin_trap();
    }
    // Every parameter of two types gets the text: integers, booleans, texts of several widths.
    for (FactoryFunction get : {&VisEventRecorder_GetFactory, &Vx_SysRegs_GetFactory}) {
        std::unique_ptr<mn::ComponentFactory, void (*)(mn::ComponentFactory*)> f(
            get(), [](mn::ComponentFactory* p) { p->release(); });
        const mn::FactoryEntry* own = f->findEntry("");
        mn::Params params;
        for (uint32_t i = 0; i < own->parameterCount; ++i)
            params[own->parameterInfos[i].name] = text;
        try {
            std::unique_ptr<mn::ComponentBase> c(f->instantiate("fuzzed", nullptr, params));
        } catch (const mn::ParameterError&) {
        }
    }
    return 0;
}

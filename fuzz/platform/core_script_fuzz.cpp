// The scripted cores' script parser on arbitrary text: it accepts, names a line or says the text
// has no section, never crashes, and an accepted script holds only commands it can run.
#include "outside/qelctmodel/core_script.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qelct::Script script;
    std::string error;
    const bool ok = qelct::parseScript(std::string(reinterpret_cast<const char*>(data), size), script, error);
    if (ok != error.empty() || (!ok && error.compare(0, 5, "line ") != 0 && error != "has no 'core N' section"))
        std::abort();
    if (ok && std::none_of(std::begin(script.cores), std::end(script.cores),
                           [](const qelct::CoreScript& core) { return core.present; }))
        std::abort();
    for (const qelct::CoreScript& core : script.cores)
        for (const qelct::ScriptCommand& c : core.commands) {
            const bool access = c.op == qelct::ScriptOp::Write || c.op == qelct::ScriptOp::Read ||
                                c.op == qelct::ScriptOp::Expect || c.op == qelct::ScriptOp::Poll;
            if (access && c.width != 1 && c.width != 2 && c.width != 4 && c.width != 8)
                std::abort();
            if (access && c.width < 8 && (c.value >> (8 * c.width)) != 0)
                std::abort();
        }
    return 0;
}

/*
 * Turns one environment variable into the fast-RAM settings: the FastRAMConfig constructor calls
 * configFileName, and getConfig hands out the shared object that isEnabled reads.
 */
#include "bus/fastram/fastram_config.h"

#include "framework/host/environment.h"
#include "framework/registry/process_singleton.h"
#include "framework/params/string_to_bool.h"

#include <cstring>

namespace FastRAM {

FastRAMConfig::FastRAMConfig() { configFileName(*this); }

void configFileName(FastRAMConfig& config)
{
    std::memset(config.fileName, 0, sizeof config.fileName);
    config.enabled = false;
    config.nameTooLong = false;
    std::string text;
    mn::readEnvironmentVariable("KELTRA_FASTRAM", text);
    bool notBoolean = false;
    const bool on = mn::stringToBool(text, &notBoolean);
    if (!notBoolean) {
        if (on) {
            std::strcpy(config.fileName, "FastRAM.cfg");
            config.enabled = true;
        }
        return;
    }
    if (text.empty())
        return;
    config.enabled = true;
    // A name of 260 characters still fits. At 261, enabled stays true with an empty fileName, and
    // nameTooLong marks the case.
    if (text.size() > FastRAMConfig::kFileNameChars - 1) {
        config.nameTooLong = true;
        return;
    }
    // strncpy adds no terminator to a 260-character name; the zero fill at the top supplies it.
    std::strncpy(config.fileName, text.c_str(), FastRAMConfig::kFileNameChars - 1);
}

FastRAMConfig& getConfig()
{
    static ProcessSingleton::Pointer<FastRAMConfig> config;
    return *config;
}

bool isEnabled() { return getConfig().enabled; }

} // namespace FastRAM

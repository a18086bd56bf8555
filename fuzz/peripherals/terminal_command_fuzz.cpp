// A terminal's "terminal_command" as a user writes it, split into the program and arguments it
// would start (never through a shell): every word is a non-empty run of the text without white
// space, with the first %port and the first %title after it replaced; a command that names no
// port is not used. The terminal is never started, so nothing is run.
#include "tests/peripherals/device_test_support.h"

#include "peripherals/terminals/telnet_terminal.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2048)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0; // a parameter's text ends at its first NUL
    TelnetTerminal terminal("top:term", devicetest::context(),
                            {{"mode", "raw"}, {"start_telnet", "0"}, {"quiet", "1"}, {"terminal_command", text}});
    const std::vector<std::string> words = terminal.terminalClientCommand();
    const bool namesPort = text.find("%port") != std::string::npos;
    if (namesPort && words.empty())
        std::abort();
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i < text.size())
            ++count;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    }
    if (namesPort && words.size() != count)
        std::abort();
    for (const std::string& w : words)
        if (w.empty())
            std::abort();
    return 0;
}

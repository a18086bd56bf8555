// Lines the target software ends with DC4, and input-file lines that may be prompt escapes: any
// bytes parse without a crash, and what a command keeps is taken from the line itself.
#include "gen/platform/serial_commands.h"
#include "gen/platform/serial_text_matchers.h"

#include <string>

extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Dorn_Kestr_Plxv8R_NMS;
    const std::string line(reinterpret_cast<const char*>(data), size);
    const SerialCommand c = parseSerialCommand(line);
    if (c.argument.size() > line.size() || c.badFlags.size() > line.size())
        __builtin_trap();
    if (!c.argument.empty() && line.find(c.argument) == std::string::npos)
        __builtin_trap();
    std::string prompt;
    if (parsePromptLine(line, "##", prompt) && (prompt.empty() || prompt.size() > 498))
        __builtin_trap();
    // The line as a listing pattern against itself and a fixed text: bounded work, and a pattern
    // always finds itself as a substring.
    const size_t half = line.size() / 2;
    matchSerialPattern(line.substr(0, half), line.substr(half));
    if (!line.empty() && line[0] != '=' && !matchSerialPattern(line, line))
        __builtin_trap();
    StreamTextMatcher m;
    m.setText(line.substr(0, half));
    bool found = false;
    for (char ch : line.substr(half))
        found |= m.feed(ch);
    if (half > 0 && line.substr(half).find(line.substr(0, half)) != std::string::npos && !found)
        __builtin_trap();
    return 0;
}

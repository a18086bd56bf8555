// The in-band commands a UART's transmitted text carries: a line ended by DC4 (0x14) names a
// command by its start. Parsing only; the UART carries them out.
#pragma once

#include <cstdint>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

struct SerialCommand
{
    enum Kind
    {
        None, // no command: the line is ignored
        Time,
        Halt,
        Help,
        ListInstances,
        Output,
        Print,
        DumpRegisters,
    };
    Kind kind = None;
    std::string argument;     // print: the text; listinsts: and dumpregs: the pattern
    uint32_t mode = 0;        // output: the new output mode
    bool decimal = false;     // dumpregs: 'd'
    bool increments = false;  // dumpregs: 'i'
    std::string badFlags;     // dumpregs: characters that are neither, in order
};

SerialCommand parseSerialCommand(const std::string& line);

// An input file's escape line (without its line end): the escape sequence, blanks, the word
// WaitForPrompt, blanks, then a prompt of at least one character running to the end. True with
// the prompt for such a line.
bool parsePromptLine(const std::string& line, const std::string& escape, std::string& prompt);

// The help text, one piece per output call.
const char* const* serialCommandHelp();

// "dumpregs:" and "listinsts:" read other instances' state; they run only where the environment
// variable KT_UART_DC4_INSPECT is set to a true value ("1", "true", "on", "yes").
bool serialInspectionAllowed();

} // namespace Dorn_Kestr_Plxv8R_NMS

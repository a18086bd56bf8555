/*
 * Turns a finished text line into a command record or a prompt to wait for, and supplies the help
 * text and the switch that permits reading other instances. The parser only compares line starts
 * and cuts out arguments; it acts on nothing and reports no errors, leaving the kind at None or
 * collecting the bad flags for its caller. The functions share no state, so they can be called in
 * any order. The permission is not part of parsing: the caller has to ask for it before it carries
 * out a listing or a dump.
 */
#include "gen/platform/serial_commands.h"

#include "framework/host/environment.h"
#include "framework/params/string_to_bool.h"

#include <cerrno>
#include <cstdlib>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

// Sets length to the prefix length even when the answer is false. A line shorter than the prefix
// compares unequal, so it needs no check of its own.
bool startsWith(const std::string& line, const char* prefix, size_t& length)
{
    length = std::char_traits<char>::length(prefix);
    return line.compare(0, length, prefix) == 0;
}

// An unsigned number in C notation (decimal, 0x hexadecimal, leading-0 octal) at the start of
// text; what is not a number reads 0, a number beyond 64 bits the largest one.
uint64_t automaticBase(const std::string& text)
{
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 0);
    return v;
}

} // namespace

// n is rewritten by each startsWith call, so a branch may use it only for the prefix that has just
// matched. The time and halt tags are not copied, as the caller prints the whole line.
SerialCommand parseSerialCommand(const std::string& line)
{
    SerialCommand c;
    size_t n = 0;
    if (startsWith(line, "time:", n)) {
        c.kind = SerialCommand::Time;
    } else if (startsWith(line, "halt:", n)) {
        // Unlike the others, help has to be the entire line; "help me" is no command.
        c.kind = SerialCommand::Halt;
    } else if (line == "help") {
        c.kind = SerialCommand::Help;
    } else if (startsWith(line, "listinsts:", n)) {
        c.kind = SerialCommand::ListInstances;
        c.argument = line.substr(n);
    } else if (startsWith(line, "output:", n)) {
        c.kind = SerialCommand::Output;
        // "output:9" and "output:0x9" both give 9, and "output:" gives 0, which turns all outputs
        // off. The cast keeps the low 32 bits, so a number too large for 64 bits turns all four
        // on.
        c.mode = static_cast<uint32_t>(automaticBase(line.substr(n)));
    } else if (startsWith(line, "print:", n)) {
        c.kind = SerialCommand::Print;
        c.argument = line.substr(n);
    } else if (startsWith(line, "dumpregs:", n)) {
        c.kind = SerialCommand::DumpRegisters;
        // The first colon after the prefix ends the pattern, so a pattern cannot contain one. In
        // "dumpregs:icount:di" n is 9 and colon 15, which gives the pattern "icount" and the flags
        // 'd' and 'i'.
        const size_t colon = line.find(':', n);
        c.argument = line.substr(n, colon == std::string::npos ? std::string::npos : colon - n);
        if (colon != std::string::npos) {
            // Flags may come in either order and may repeat; a further colon counts as a bad flag.
            for (size_t i = colon + 1; i < line.size(); ++i) {
                if (line[i] == 'd')
                    c.decimal = true;
                else if (line[i] == 'i')
                    c.increments = true;
                else
                    c.badFlags += line[i];
            }
        }
    }
    return c;
}

bool parsePromptLine(const std::string& line, const std::string& escape, std::string& prompt)
{
    // Once this test has passed, the line is at least as long as the escape sequence, so the
    // positions used below stay within what compare and substr accept.
    if (line.empty() || line.compare(0, escape.size(), escape) != 0)
        return false;
    static const char kWord[] = "WaitForPrompt";
    const size_t wordLength = sizeof kWord - 1;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
    size_t i = escape.size();
    while (i < line.size() && blank(line[i]))
        ++i;
    // The comparison is case-sensitive, and a line that ends inside the word fails it.
    if (line.compare(i, wordLength, kWord) != 0)
        return false;
    i += wordLength;
    while (i < line.size() && blank(line[i]))
        ++i;
    if (i >= line.size())
        return false;
    // The prompt is cut to 498 characters. Blanks at its end are kept and belong to the text
    // waited for.
    prompt = line.substr(i, 498);
    return true;
}

const char* const* serialCommandHelp()
{
    // The array is static, so the pointer stays valid for the caller, who reads up to the closing
    // null. Neighbouring literals without a comma form one piece; a dropped comma would join two
    // pieces into one.
    static const char* const help[] = {
        "Available DC4 commands: (\\024 is the DC4 character)\n",
        "time:TAG\\024    Benchmark utility: Print wall-clock (host) time, instructions and MIPS since the last "
        "time command was executed.\n",
        "halt:TAG\\024    Halt simulation. (Can be used to have breakpoints in shell-scripts. (Will terminate the "
        "simulation if no debugger is attached!))\n",
        "print:TAG\\024   Print TAG. Useful to mark spots in the log, to monitor progress in the log or to transport "
        "specific in-simulation information to the outside world without needing to capture all model output.\n",
        "dumpregs:[PATTERN][:[d][i]]\\024    Dump all register values which match PATTERN. PATTERN does a substring "
        "search and wildcard match (supporting ? and *) on INSTANCE_PATH/COMPONENT:RES:RESOURCE_NAME (use =PATTERN to "
        "prevent the substring search). Appending :d switches the format from hex to dec. Appending :i additionally "
        "prints incremental values and rates. Format: ABSOLUTE_VALUE (AVG_RATE_SINCE_START) (+INCREMENT, "
        "RATE_FOR_INCREMENT). Useful for counters.\n",
        "listinsts:[PATTERN]\\024   List all instances in the system (matching PATTERN on the whole line if "
        "specified).\n",
        "output:MODE\\024 Print output of DC4 commands via INFO messages (1), to stdout (2), to stderr (4), to the "
        "serial terminal (8), or any combination of these. Default 9.\n",
        "print:STR\\024   Print string STR. A newline is automatically appended.\n",
        "help\\024        Print this help message.\n",
        "(TAG is just a user-defined string which helps to match the INFO log entries to the corresponding time/halt "
        "command. It has no other semantics.)\n",
        "(All unknown commands are silently ignored.)\n\n",
        "Example: Benchmark uncompressing Linux kernel sources:\n",
        "echo -e \"time:start\\024\"; tar xf linux-4.9.tar.xz; echo -e \"time:tar_xf\\024\"\n",
        "Example: Breakpoint in shell-script: (if no debugger is attached this will terminate the simulation)\n",
        "echo -e \"halt:boot_complete\\024\"\n",
        "Example: Print all increments of all instruction count registers and their rate:\n",
        "echo -e \"dumpregs:icount:di\\024\"\n",
        "Example: Print all registers of all ZUDurOrevid components and their increments/rates since the last "
        "dumpregs:\n",
        "echo -e \"dumpregs:ZUDurOrevid:di\\024\"\n",
        nullptr,
    };
    return help;
}

bool serialInspectionAllowed()
{
    std::string v;
    if (!mn::readEnvironmentVariable("KT_UART_DC4_INSPECT", v))
        return false;
    bool invalid = false;
    const bool on = mn::stringToBool(v, &invalid);
    // A value that cannot be read as true or false leaves inspection off, the same as an unset
    // variable.
    return on && !invalid;
}

} // namespace Dorn_Kestr_Plxv8R_NMS

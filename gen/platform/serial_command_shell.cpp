// The UART's in-band command shell (DC4-ended lines, serial_commands.h): what each command does,
// and where its answer goes (the message port, standard output or error, the serial line).
#include "gen/platform/ku101_uart.h"

#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_resource.h"
#include "framework/component/simulation_context.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

// The attribute makes the compiler check the values against the format string: parameter 1 is the
// format, parameter 2 the first value. It stands on a declaration of its own because GCC does not
// take it on a definition.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...)
{
    va_list args;
    va_start(args, f);
    va_list again;
    // The measuring call below uses args up, so the writing call needs its own copy, taken before
    // args is first read.
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, f, args);
    va_end(args);
    // n leaves out the terminating zero, hence the size() + 1 in the second call. An encoding
    // error gives a negative n and so an empty string.
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        vsnprintf(&out[0], out.size() + 1, f, again);
    va_end(again);
    return out;
}

// A property's text, "?" when it is no text.
std::string textOf(const vantor::r0main::VantorValue& v)
{
    // An exception let through here would end a whole listing or dump because of one odd property.
    try {
        return v.getAsString();
    } catch (const std::exception&) {
        return "?";
    }
}

} // namespace

// Sends one answer to every output whose bit is set in dc4Mode_. The bits are tested one by one,
// so mode 9 gives a message and the serial line, and mode 0 drops the text.
void Component_KU101_Uart::commandOutput(const std::string& text)
{
    if (dc4Mode_ & 1) {
        // An information message names the UART; it ends its own line.
        std::string m = getUnprefixedName() + ": " + text;
        if (!m.empty() && m.back() == '\n')
            m.pop_back();
        message(m, 1);
    }
    if (dc4Mode_ & 2) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    if (dc4Mode_ & 4) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    if (dc4Mode_ & 8) {
        // The peer gets the character only if it has bound dataTransmit; the UART's own output
        // gets it in either case.
        auto send = [this](uint8_t c) {
            if (peer_.dataTransmit)
                serial_->dataTransmit(c);
            writeOutputByte(c);
        };
        // A line feed is sent with a carriage return before it: "ok\n" goes out as o, k, 13, 10.
        // The output is flushed once, after the whole text.
        for (char ch : text) {
            if (ch == '\n')
                send(13);
            send(static_cast<uint8_t>(ch));
        }
        flushOutput();
    }
}

// Carries out one line. A line that parses to None gets no answer; the other answers go through
// commandOutput and so follow the mode the latest output command set.
void Component_KU101_Uart::executeCommand(const std::string& line)
{
    const SerialCommand command = parseSerialCommand(line);
    switch (command.kind) {
    case SerialCommand::None: return;
    case SerialCommand::Time: {
        // The clock and the instruction total are both kept for the next time command, which
        // measures from here. With 500,000,000 instructions in 2.5 s it prints MIPS=200.000.
        const double now = wallClock();
        const double elapsed = now - lastTimeCommand_;
        lastTimeCommand_ = now;
        uint32_t cores = 0;
        vantor::r0main::VantorInstance* instance = getVantorInstance();
        const uint64_t total = instance ? instance->sumInstructionCounters(&cores) : 0;
        const uint64_t instructions = total - lastInstructions_;
        lastInstructions_ = total;
        const double mips = elapsed > 0 ? static_cast<double>(instructions) / elapsed / 1000000.0 : 0.0;
        commandOutput(format("%s: elapsed time %.6f s (%.1f min, instrs=%10" PRIu64 ", MIPS=%6.3f, numCores=%u)\n",
                             line.c_str(), elapsed, elapsed / 60, instructions, mips, cores));
        return;
    }
    case SerialCommand::Halt:
        // The answer goes out before the halt is requested, so it is already written when the
        // simulation stops.
        commandOutput(format("%s:\tsimulation halted\n", line.c_str()));
        if (mn::SimulationContext* context = getSimulationContext())
            context->requestHalt();
        return;
    case SerialCommand::Help:
        // The list ends at a null pointer. Each piece is an answer of its own, so in mode 1 each
        // becomes a separate message.
        for (const char* const* piece = serialCommandHelp(); *piece; ++piece)
            commandOutput(*piece);
        return;
    case SerialCommand::Output: dc4Mode_ = command.mode; return;
    case SerialCommand::Print: commandOutput(command.argument + "\n"); return;
    case SerialCommand::ListInstances:
        if (!serialInspectionAllowed()) {
            commandOutput("listinsts: reading other instances is off (set KT_UART_DC4_INSPECT=1 to allow it)\n");
            return;
        }
        listInstances(command.argument);
        return;
    case SerialCommand::DumpRegisters:
        // Unknown flags are reported one by one, even when inspection is off, and do not stop the
        // dump: it runs with the flags that were understood.
        for (char f : command.badFlags)
            commandOutput(format("error: dumpregs: invalid flag '%c'\n", f));
        if (!serialInspectionAllowed()) {
            commandOutput("dumpregs: reading other instances is off (set KT_UART_DC4_INSPECT=1 to allow it)\n");
            return;
        }
        dumpRegisters(command);
        return;
    }
}

void Component_KU101_Uart::listInstances(const std::string& pattern)
{
    vantor::r0main::VantorInstance* instance = getVantorInstance();
    if (!instance) {
        commandOutput("listinsts: no instance debug interface\n");
        return;
    }
    std::vector<vantor::r0main::InstanceInfo> list;
    instance->client().instanceRegistryGetList(list);
    uint32_t count = 0;
    for (const auto& info : list) {
        vantor::r0main::VantorValueMap properties;
        instance->client().instanceGetProperties(info.instId, properties);
        // An instance without this property is listed as no core.
        auto it = properties.find("executesSoftware");
        const bool core = it != properties.end() && it->second.getAsBool(false);
        auto name = properties.find("componentName");
        const std::string component = name != properties.end() ? textOf(name->second) : "?";
        const std::string text = format("inst %3d %s %-25s %s\n", static_cast<int>(info.instId),
                                        core ? "core" : "    ", component.c_str(), info.instName.c_str());
        // The pattern is tested on the finished line, with its padding, core mark and newline, so
        // it can select by number or by "core" as well as by name.
        if (matchPattern(pattern, text)) {
            commandOutput(text);
            ++count;
        }
    }
    commandOutput(format("(%u instances)\n", count));
}

void Component_KU101_Uart::dumpRegisters(const SerialCommand& command)
{
    vantor::r0main::VantorInstance* instance = getVantorInstance();
    if (!instance) {
        commandOutput("dumpregs: no instance debug interface\n");
        return;
    }
    vantor::r0main::VantorClient& client = instance->client();
    // Taken once, so that all registers of this dump share one time and their rates can be
    // compared.
    const double now = wallClock();
    std::vector<vantor::r0main::InstanceInfo> list;
    client.instanceRegistryGetList(list);
    uint32_t count = 0;
    for (const auto& info : list) {
        vantor::r0main::VantorValueMap properties;
        client.instanceGetProperties(info.instId, properties);
        auto name = properties.find("componentName");
        const std::string component = name != properties.end() ? textOf(name->second) : "?";
        std::vector<vantor::r0main::ResourceInfo> resources;
        // An instance whose register list cannot be had is passed over without a line.
        if (client.resourceGetList(info.instId, resources) != 0)
            continue;
        for (const auto& r : resources) {
            const std::string full =
                info.instName + "/" + component + ":RES:" + r.groupName + "/" + r.name;
            if (!matchPattern(command.argument, full))
                continue;
            // Counted before the read: the total is of the registers that matched, including those
            // that fail to read or hold no data.
            ++count;
            vantor::r0main::ResourceReadResult value;
            const auto error = client.resourceRead(info.instId, value, r.rscId);
            if (error != 0) {
                commandOutput(format("%s=(read error: %s)\n", full.c_str(),
                                     vantor::r0main::errorCodeToString(error).c_str()));
                continue;
            }
            // A register without numbers may still hold text, of which the first string is
            // printed.
            if (value.data.empty()) {
                if (!value.strings.empty())
                    commandOutput(format("%s=\"%s\"\n", full.c_str(), value.strings[0].c_str()));
                else
                    commandOutput(format("%s=(no data)\n", full.c_str()));
                continue;
            }
            if (r.type == "numericFp") {
                double d;
                if (r.bitWidth == 32) {
                    float f;
                    // The narrowing takes the low 32 bits whatever the host's byte order, and
                    // memcpy reinterprets them without breaking aliasing rules: 0x3FC00000 prints
                    // as 1.5.
                    const uint32_t bits = static_cast<uint32_t>(value.data[0]);
                    std::memcpy(&f, &bits, sizeof f);
                    d = f;
                } else {
                    std::memcpy(&d, &value.data[0], sizeof d);
                }
                commandOutput(format("%s=%g\n", full.c_str(), d));
                continue;
            }
            const uint64_t v = value.data[0];
            std::string suffix;
            if (command.increments) {
                // Without an earlier value the increment is the whole value, counted from
                // rateBase_. A first dump 10 s after it with 1000 gives (100.000/s) (+1000,
                // 100.000/s); one 5 s later with 4000 gives (266.667/s) (+3000, 600.000/s).
                uint64_t increment = v;
                double interval = now - rateBase_;
                auto last = lastRegisterValues_.find(full);
                if (last != lastRegisterValues_.end()) {
                    // Unsigned subtraction keeps the increment right when a 64-bit counter has
                    // wrapped in between.
                    increment = v - last->second.first;
                    interval = now - last->second.second;
                }
                // The full name is the key, and only dumps with the 'i' flag store a value; a
                // plain dump does not shift the start of the next increment.
                lastRegisterValues_[full] = {v, now};
                const double sinceStart = now - rateBase_;
                suffix = format(" (%.3f/s) (+%" PRIu64 ", %.3f/s)", sinceStart > 0 ? v / sinceStart : 0.0, increment,
                                interval > 0 ? increment / interval : 0.0);
            }
            if (command.decimal) {
                commandOutput(format("%s=%" PRIu64 "%s\n", full.c_str(), v, suffix.c_str()));
            } else {
                // One hex digit for each 4 bits, rounded up: 32 bits give 8 digits, 33 give 9. The
                // limit is 16 because only the first 64-bit element is printed.
                const int digits = static_cast<int>(std::min<uint64_t>(16, (r.bitWidth + 3) / 4));
                commandOutput(format("%s=0x%0*" PRIx64 "%s\n", full.c_str(), digits, v, suffix.c_str()));
            }
        }
    }
    commandOutput(format("(%u regs total)\n", count));
}

} // namespace Dorn_Kestr_Plxv8R_NMS

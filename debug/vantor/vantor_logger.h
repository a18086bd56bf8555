// The logger every instance, service and decoder of the instance debug library owns: errors,
// warnings and information behind an owner prefix, and a readable trace of U64JSON messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace vantor {
namespace r0main {

class VantorU64JsonRequestReader;

class VantorLogger {
public:
    enum Flags : uint32_t {
        TraceModeMask = 0x7,
        TraceSummary = 1,
        TraceJson = 2,
        TraceIndented = 3,
        TraceWords = 0x8,
        AbsoluteTime = 0x10,
        DeltaTime = 0x20,
        ThreadId = 0x40,
        ProcessId = 0x80,
        Abbreviate = 0x100,
    };

    explicit VantorLogger(const std::string& name);

    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    uint32_t getFlags() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    void setInstanceIdToName(std::function<std::string(uint64_t)> f) { idToName_ = std::move(f); }

    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void errorString(const std::string& text) { log("Error:", text); }
    void warningString(const std::string& text) { log("Warning:", text); }
    void infoString(const std::string& text) { log("Info:", text); }
    // Writes prefix, level and text to standard output under the process-wide output mutex.
    void log(const char* level, const std::string& text);
    // As log, to another stream (still under the output mutex).
    void logTo(std::ostream& os, const char* level, const std::string& text);

    std::string getPrefix();
    std::string getTimeAndIdPrefix();
    std::string instanceIdToName(uint64_t id) const;
    // The one-line summary; the message's size comes from its head word.
    std::string messageToString(const uint64_t* message) const;
    // As above, for a received message of wordCount words: nothing past them is read.
    std::string messageToString(const uint64_t* message, std::size_t wordCount) const;
    std::string abbreviate(const std::string& text) const;
    void traceMessage(std::ostream& os, const uint64_t* message);
    void traceMessage(const uint64_t* message);

private:
    void traceUnlocked(std::ostream& os, const uint64_t* message);

    std::string name_;
    std::function<std::string(uint64_t)> idToName_;
    uint32_t flags_ = 0;
    double lastTime_;
};

double currentTimeSeconds();
std::string currentThreadIdText();
std::string formatTimeStamp(double seconds, bool modulo);
// Requests and notifications give 0xE000000000000001, responses 0xE200000000000000.
uint64_t messageKind(uint64_t headWord);
// Word 2 of a message whose head has top nibble 0xE; otherwise raises an encoding error.
uint64_t requireMessageTargetInstance(const uint64_t* message);
std::string heldMessageToText(const uint64_t* message);

}  // namespace r0main
}  // namespace vantor

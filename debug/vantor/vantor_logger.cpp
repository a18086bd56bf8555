#include "debug/vantor/vantor_logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

#include "debug/vantor/u64json.h"
#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_text.h"

namespace vantor {
namespace r0main {

namespace {
// Lives until process exit so loggers of static objects can still write while shutting down.
std::mutex& outputMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::string formatLimited(const char* format, va_list args) {
    char buf[8192];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n < 0) return std::string();
    return std::string(buf, std::size_t(n) < sizeof buf ? std::size_t(n) : sizeof buf - 1);
}
}  // namespace

double currentTimeSeconds() {
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count() / 100;
    return double(ticks) / 1e7;
}

std::string currentThreadIdText() { return std::to_string(long(::syscall(SYS_gettid))); }

std::string formatTimeStamp(double seconds, bool modulo) {
    char buf[64];
    if (modulo) {
        double r = std::fmod(seconds, 1000.0);
        if (r > 999.999999) r = 999.999999;
        std::snprintf(buf, sizeof buf, "%010.6f:", r);
    } else {
        std::snprintf(buf, sizeof buf, "%10.6f:", seconds);
    }
    return buf;
}

uint64_t messageKind(uint64_t headWord) {
    uint64_t k = headWord & ~((uint64_t(1) << 57) - 1);
    return k == 0xE000000000000000ull ? k + 1 : k;
}

uint64_t requireMessageTargetInstance(const uint64_t* message) {
    if (!message || u64json::topNibble(message[0]) != 0xE)
        throw VantorErrorException(E_u64json_encoding_error);
    return message[2];
}

std::string heldMessageToText(const uint64_t* message) { return u64JsonToString(message, Annotated); }

VantorLogger::VantorLogger(const std::string& name) : name_(name), lastTime_(currentTimeSeconds()) {
    try {
        (void)outputMutex();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "ERROR: exception caugth while creating lock!\n");
        std::fprintf(stderr, "error code: %s:%d\n", e.code().category().name(), e.code().value());
        std::fprintf(stderr, "which means: %s\n", e.what());
    }
}

void VantorLogger::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatLimited(format, args);
    va_end(args);
    log("Error:", text);
}

void VantorLogger::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatLimited(format, args);
    va_end(args);
    log("Warning:", text);
}

void VantorLogger::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatLimited(format, args);
    va_end(args);
    log("Info:", text);
}

void VantorLogger::log(const char* level, const std::string& text) { logTo(std::cout, level, text); }

void VantorLogger::logTo(std::ostream& os, const char* level, const std::string& text) {
    std::lock_guard<std::mutex> lock(outputMutex());
    std::string line = getPrefix();
    line += level;
    line += text;
    os << line;
    os.flush();
}

std::string VantorLogger::getPrefix() { return name_ + ":" + getTimeAndIdPrefix(); }

std::string VantorLogger::getTimeAndIdPrefix() {
    std::string s;
    double now = 0;
    bool haveNow = false;
    if (flags_ & AbsoluteTime) {
        now = currentTimeSeconds();
        haveNow = true;
        s += formatTimeStamp(now, true);
    }
    if (flags_ & DeltaTime) {
        if (!haveNow) now = currentTimeSeconds();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%6lld:", static_cast<long long>(std::llround((now - lastTime_) * 1e6)));
        s += buf;
        lastTime_ = now;
    }
    if (flags_ & ProcessId) s += "pid=" + std::to_string(getProcessId()) + ":";
    if (flags_ & ThreadId) s += "tid=" + currentThreadIdText() + ":";
    return s;
}

std::string VantorLogger::instanceIdToName(uint64_t id) const {
    if (idToName_) {
        std::string n = idToName_(id);
        if (!n.empty()) return n;
    }
    if (id == 0) return "framework.GlobalInstance";
    return "instance." + std::to_string(id);
}

std::string VantorLogger::abbreviate(const std::string& text) const {
    if (!(flags_ & Abbreviate) || text.size() < 257) return text;
    char f = text.front(), l = text.back();
    if ((f == '[' && l == ']') || (f == '{' && l == '}') || (f == '(' && l == ')')) return text.substr(0, 252) + "..." + l;
    return text.substr(0, 253) + "...";
}

std::string VantorLogger::messageToString(const uint64_t* message) const {
    if (!message) return "(null message)";
    return messageToString(message, std::size_t(u64json::valueSizeFromHead(message[0])));
}

std::string VantorLogger::messageToString(const uint64_t* message, std::size_t wordCount) const {
    if (!message) return "(null message)";
    if (wordCount == 0) VantorU64JsonReader::throwOutOfData();
    unsigned top = u64json::topByte(message[0]);
    VantorU64JsonReader r(message, wordCount);
    std::string s;
    if (top == 0xE0 || top == 0xE1) {
        VantorU64JsonRequestReader req = r.openRequest();
        if (req.isNotification()) {
            s = "NOT:";
        } else {
            uint64_t id = req.getRequestId();
            s = "REQ:" + std::to_string(uint32_t(id)) + ":";
            if (req.getMethodName() != "instanceRegistry_registerInstance") s += " " + instanceIdToName(id >> 32);
        }
        s += " -> " + instanceIdToName(requireMessageTargetInstance(message)) + " " + req.getMethodName() + "(" +
             abbreviate(req.paramsToText()) + ")";
        return s;
    }
    VantorU64JsonResponseReader res = r.openResponse();
    s = "RES:" + std::to_string(uint32_t(res.getRequestId())) + ": " + instanceIdToName(res.getInstanceId()) + " <- ";
    if (res.isError()) {
        int32_t code = 0;
        std::string text;
        bool hasData = res.getError(code, text);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", uint32_t(code));
        s += "error.code=" + errorCodeToString(code) + " (0x" + hex + "), error.message=" + text;
        if (hasData) {
            VantorU64JsonReader d = res.getErrorData();
            s += abbreviate(u64JsonToString(d.cur(), d.remaining(), Annotated));
        }
    } else {
        VantorU64JsonReader v = res.getResult();
        s += "result=" + abbreviate(u64JsonToString(v.cur(), v.remaining(), Annotated));
    }
    return s;
}

void VantorLogger::traceUnlocked(std::ostream& os, const uint64_t* message) {
    switch (flags_ & TraceModeMask) {
    case TraceSummary: os << getPrefix() << messageToString(message) << "\n"; break;
    case TraceJson: os << getPrefix() << (message ? u64JsonToString(message, Annotated) : "(null)") << "\n"; break;
    case TraceIndented: printVantorMessage(getPrefix(), os, message, false); break;
    default: break;
    }
    if (flags_ & TraceWords) printU64JsonWords(getPrefix(), os, message, (flags_ & Abbreviate) ? 16 : 0);
}

void VantorLogger::traceMessage(std::ostream& os, const uint64_t* message) { traceUnlocked(os, message); }

void VantorLogger::traceMessage(const uint64_t* message) {
    std::lock_guard<std::mutex> lock(outputMutex());
    traceUnlocked(std::cout, message);
    std::cout.flush();
}

}  // namespace r0main
}  // namespace vantor

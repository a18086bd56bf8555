// A debugger's callback object that records what it is told.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "debug/zumo/zumo_interface.h"

namespace zumo_test {

// The object stands in for the debugger: each callback that is logged becomes one line of text in
// calls, which a test compares with the expected sequence. Return values come from public fields,
// so a test can choose the answers, and flags() and allFlags() build the table that says which
// callbacks are enabled.
class RecordingCallback : public rezoza::ZumoCallbackObj
{
public:
    explicit RecordingCallback(std::string name) : name_(std::move(name)) {}
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char* f, const char*) override
    {
        log("appliOpen " + std::string(f));
        return openResult;
    }
    // Claims that all the requested input arrived but leaves the buffer as it was.
    void appliInput(uint32_t, uint32_t count, uint32_t* actual, char*) override
    {
        log("appliInput");
        *actual = count;
    }
    void appliOutput(uint32_t s, uint32_t count, uint32_t* actual, const char* b) override
    {
        // The length is passed because the output need not end in a zero.
        log("appliOutput " + std::to_string(s) + " " + std::string(b, count));
        *actual = count;
    }
    uint32_t appliClose(uint32_t) override
    {
        log("appliClose");
        return 7;
    }
    void doString(const char* s) override { log("doString " + std::string(s)); }
    void modeChange(uint32_t m, uint32_t b) override
    {
        log("modeChange " + std::to_string(m) + " " + std::to_string(b));
    }
    void reset(uint32_t l) override { log("reset " + std::to_string(l)); }
    void cycleTick() override { log("cycleTick"); }
    void killInterface() override { log("killInterface"); }
    rezoza::ZumoReturn_t bypass(uint32_t, const char* c, uint32_t, char*) override
    {
        log("bypass " + std::string(c));
        return bypassResult;
    }
    rezoza::ZumoReturn_t lookupSymbol(uint32_t, const char* s, uint32_t, char*) override
    {
        log("lookupSymbol " + std::string(s));
        return lookupResult;
    }
    void refresh(uint32_t r) override { log("refresh " + std::to_string(r)); }

    std::vector<std::string>* shared = nullptr; // when set, lines also go here, prefixed by the name
    std::vector<std::string> calls;
    // Runs inside each logged callback, after the line is stored, so a test can act on the adapter
    // while it is still calling out. A callback caused by it runs it again, so it has to end such
    // nesting itself.
    std::function<void()> during;
    uint32_t openResult = 1;
    rezoza::ZumoReturn_t bypassResult = rezoza::ZUMO_STATUS_OK;
    rezoza::ZumoReturn_t lookupResult = rezoza::ZUMO_STATUS_OK;

private:
    void log(const std::string& line)
    {
        calls.push_back(line);
        if (shared)
            shared->push_back(name_ + ": " + line);
        if (during)
            during();
    }
    std::string name_;
};

// Callback numbers must lie in 0 to 15, as they index the 16 bytes directly. The string owns the
// table, so a temporary lasts only for the call it is passed to.
inline std::string flags(std::initializer_list<int> on)
{
    std::string f(16, '\0');
    for (int i : on)
        f[static_cast<size_t>(i)] = 1;
    return f;
}

inline std::string allFlags() { return std::string(16, '\1'); }

} // namespace zumo_test

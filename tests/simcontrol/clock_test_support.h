// Helpers of the clock library tests: a settable frequency source, an observer that logs
// what it is told, and a trace listener that decodes the records of one source.
#pragma once

#include "gen/simcontrol/frequency_sources.h"
#include "trace/event_source_base.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace clocktest {

using mn::v1_scheduler::FrequencyObserver;
using mn::v1_scheduler::FrequencySource;

// Gives tests a frequency they can change by hand, and two ways to watch the effects: a text log
// of observer calls and decoded trace records. A change stores both frequency values before
// notifying, so an observer that reads the source back sees the new state. Observers can share one
// log, which then shows the order in which they were told.
class SettableSource : public mn::FrequencySourceWithObservers
{
public:
    explicit SettableSource(double f, const char* name = "settable") : f_(f), known_(f), name_(name) {}
    const char* getName() override { return name_.c_str(); }
    const char* getPath() override { return name_.c_str(); }
    double getFrequency() override { return f_; }
    double getKnownFrequency() override { return known_; }
    void set(double f) { set(f, f); }
    void set(double f, double known)
    {
        f_ = f;
        known_ = known;
        notifyObservers();
    }

private:
    double f_, known_;
    std::string name_;
};

struct LoggingObserver : FrequencyObserver
{
    std::string name;
    // Not owned: the log must outlive every notification, including the one sent when a source is
    // destroyed.
    std::vector<std::string>* log;
    std::function<void()> onChange;
    LoggingObserver(const std::string& n, std::vector<std::string>* l) : name(n), log(l) {}
    const char* getName() override { return name.c_str(); }
    void frequencyChanged(FrequencySource*) override
    {
        // Logged before the hook runs, so entries caused by the hook come after this one.
        log->push_back(name + ":changed");
        if (onChange)
            onChange();
    }
    void frequencySourceDestroyed(FrequencySource*) override { log->push_back(name + ":destroyed"); }
};

// Every field of the source, each record decoded into 64-bit values (a bool as 0 or 1).
class TraceListener
{
public:
    explicit TraceListener(mn::EventSourceBase& source)
    {
        const uint32_t n = source.GetNumFields();
        cls_ = source.CreateEventClass(mn::EventSourceBase::fieldMaskBelow(n));
        // A record can arrive during this call, since a first subscriber may be sent the current
        // state; records is already constructed by then.
        cls_->RegisterCallback(&TraceListener::callback, this);
    }
    ~TraceListener() { stop(); }
    void stop()
    {
        // Unregisters with the same function and user pointer as were registered. Clearing cls_
        // afterwards lets the destructor call stop() again harmlessly.
        if (cls_)
            cls_->UnregisterCallback(&TraceListener::callback, this);
        cls_ = nullptr;
    }
    std::vector<std::vector<uint64_t>> records;

private:
    static void callback(void* user, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        auto* self = static_cast<TraceListener*>(user);
        std::vector<uint64_t> values;
        for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
            uint64_t v = 0;
            // Copies the raw bytes into a zeroed value, so on a little-endian host a one-byte true
            // becomes 1. A field may be at most eight bytes.
            std::memcpy(&v, record + c->GetFieldOffset(i), c->GetField(i)->GetSize());
            values.push_back(v);
        }
        self->records.push_back(values);
    }
    Xolt::v1::EventClass* cls_ = nullptr;
};

} // namespace clocktest

// A 32-bit counter of one trace source's events that is told when it wraps to zero
// (the programmable event counters of a performance monitor are built on it).
#pragma once

#include <cstdint>

namespace mn {

class EventSourceBase;

class EventCounter
{
public:
    EventCounter() {}
    EventCounter(uint32_t storedValue, uint32_t startValue, EventSourceBase* source, bool enabled)
        : source_(source), storedValue_(storedValue), startValue_(startValue), enabled_(enabled)
    {
    }
    // A counter still attached leaves its source, so the source never reaches a dead counter.
    virtual ~EventCounter();
    virtual void overflow() {}

    // Detached: the stored value. Attached: the source's event count + start - base (mod 2^32).
    uint32_t getValue() const;

    EventSourceBase* getSource() const { return source_; }
    uint32_t getStoredValue() const { return storedValue_; }
    uint32_t getBaseCount() const { return baseCount_; }
    uint32_t getStartValue() const { return startValue_; }
    bool isEnabled() const { return enabled_; }

    void setStoredValue(uint32_t v) { storedValue_ = v; }
    void setBaseCount(uint32_t v) { baseCount_ = v; }
    void setStartValue(uint32_t v) { startValue_ = v; }
    void setEnabled(bool v) { enabled_ = v; }

    EventCounter(const EventCounter&) = delete;
    EventCounter& operator=(const EventCounter&) = delete;

private:
    friend class EventSourceBase;
    EventSourceBase* source_ = nullptr;
    uint32_t storedValue_ = 0;
    uint32_t baseCount_ = 0;
    uint32_t startValue_ = 0;
    bool enabled_ = false;
};

} // namespace mn

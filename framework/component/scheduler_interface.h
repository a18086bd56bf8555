// The scheduler as components see it: threads, thread signals, timers, frequency sources,
// callbacks from other host threads, quantum and synchronisation, stop requests.
// The slot order of every class here is part of the interface: code obtained by name at run
// time reaches it only through these virtual slots.
#pragma once

#include "framework/registry/ca_interface.h"

#include <cstdint>

namespace mn {
namespace v1_scheduler {

class FrequencySource;
class SchedulerRunnable;

// Every scheduler object has a name, valid as long as the object.
class SchedulerObject
{
public:
    virtual const char* getName() = 0;
    virtual ~SchedulerObject() {}
};

// Created idle; start() runs the runnable's threadProc() as a kernel thread, once.
class SchedulerThread : public SchedulerObject
{
public:
    // Not supported by this system's scheduler: changes nothing.
    virtual void setFrequency(FrequencySource* source) = 0;
    virtual void start() = 0;
    virtual SchedulerRunnable* getRunnable() { return nullptr; }
};

// notify() wakes every thread waiting at that moment; with none waiting it is lost.
class ThreadSignal : public SchedulerObject
{
public:
    virtual void notify() = 0;
};

// At expiry the timer becomes unset, then asks its callback for the next interval (0 = stop).
class Timer : public SchedulerObject
{
public:
    virtual void setFrequency(FrequencySource* source) = 0;
    virtual void cancel() = 0;
    virtual bool set(uint64_t ticks) = 0;
    virtual bool isSet() = 0;
    virtual uint64_t remaining() = 0;
};

class TimerCallback : public SchedulerObject
{
public:
    // Ticks until the next expiry, 0 to leave the timer unset.
    virtual uint64_t timerExpired() = 0;
};

class SchedulerCallback : public SchedulerObject
{
public:
    virtual void run() = 0;
};

// Told on the thread that adds an urgent callback, while it adds it: a model that runs long
// stretches without calling out (a core polling memory) ends the running one early. It must not
// call the scheduler back, nor block.
class UrgentWorkListener
{
public:
    virtual void urgentWorkPosted() = 0;

protected:
    ~UrgentWorkListener() = default;
};

class SchedulerRunnable : public SchedulerObject
{
public:
    enum { THREAD_PROPERTY_STACK_SIZE = 128 };

    virtual void threadProc() = 0;
    virtual void reservedHook1() {}
    virtual void reservedHook2() {}
    // true: the runnable takes the stop request and calls stopAcknowledge(this) itself.
    virtual bool stopRequest() = 0;
    virtual void clearStopRequest() = 0;
    virtual bool reservedQuery() { return false; }
    // Writes a property of the thread to be created for this runnable; false when unknown.
    virtual bool getThreadProperty(int property, uint64_t* value) = 0;
};

class FrequencyObserver;

class FrequencySource : public SchedulerObject
{
public:
    virtual void addObserver(FrequencyObserver* observer) = 0;
    virtual void removeObserver(FrequencyObserver* observer) = 0;
    virtual double getFrequency() = 0;
    // -1.0 while the frequency is not determined.
    virtual double getKnownFrequency() { return getFrequency(); }
    virtual const char* getPath() { return ""; }
    virtual void notifyObservers() = 0;
};

class FrequencyObserver : public SchedulerObject
{
public:
    virtual void frequencyChanged(FrequencySource* source) = 0;
    virtual void frequencySourceDestroyed(FrequencySource* source) = 0;
};

// A tick is one unit of the kernel's time resolution; getSimulatedTimeResolution gives the
// seconds per tick. Of each pair (cycles/ticks setter, seconds/ticks getter) an implementation
// overrides at least one member: the defaults are defined through the partner.
class SchedulerInterfaceForComponents : public rezoza::CAInterface
{
public:
    // A constant frequency of the scheduler's own, through which a tick count passes as
    // the same number of cycles.
    class GlobalFrequencySource : public FrequencySource
    {
    public:
        explicit GlobalFrequencySource(double frequency) : frequency_(frequency) {}
        const char* getName() override { return "mn.GlobalFrequencySource"; }
        void addObserver(FrequencyObserver*) override {}
        void removeObserver(FrequencyObserver*) override {}
        double getFrequency() override { return frequency_; }
        void notifyObservers() override {}

    private:
        double frequency_;
    };

    virtual Timer* createTimer(const char* name, TimerCallback* callback) = 0;
    virtual ThreadSignal* createThreadSignal(const char* name) = 0;
    virtual void wait(ThreadSignal* signal) = 0;
    virtual void wait(uint64_t cycles, FrequencySource* source);
    virtual void wait(uint64_t ticks);
    virtual void setGlobalQuantum(uint64_t cycles, FrequencySource* source);
    virtual void setGlobalQuantum(uint64_t ticks);
    virtual double getGlobalQuantum();
    virtual uint64_t getGlobalQuantum(uintptr_t reserved);
    virtual void setMinSyncLatency(uint64_t cycles, FrequencySource* source);
    virtual void setMinSyncLatency(uint64_t ticks);
    virtual double getMinSyncLatency();
    virtual uint64_t getMinSyncLatency(uintptr_t reserved);
    virtual void setSyncHint(uint64_t cycles, FrequencySource* source);
    virtual void setSyncHint(uint64_t ticks);
    virtual double getNextSyncPoint();
    virtual uint64_t getNextSyncPoint(uintptr_t reserved);
    virtual void getSyncWindow(uint64_t* minSyncLatency, uint64_t* nextSyncPoint);
    virtual void getSyncWindow(double* minSyncLatency, double* nextSyncPoint);
    // Any host thread: runs the callback once on the simulation thread.
    virtual void addCallback(SchedulerCallback* callback) = 0;
    // Any host thread: removes every queued, not yet running entry of the callback.
    virtual void removeCallback(SchedulerCallback* callback) = 0;
    // Any host thread: addCallback for work a guest may be polling a device for (a received
    // frame). While such a callback waits, a model that runs ahead of the kernel ends its slice
    // (at its next device access, or where its listener hears of it) instead of running out its
    // quantum; other callbacks (a window's updates) leave the slices, and so a replayed run, as
    // they are.
    virtual void addUrgentCallback(SchedulerCallback* callback) { addCallback(callback); }
    // Any thread: true while a callback added by addUrgentCallback waits.
    virtual bool urgentCallbacksWaiting() { return false; }
    virtual double getCurrentSimulatedTime();
    virtual uint64_t getCurrentSimulatedTime(uintptr_t reserved);
    virtual double getSimulatedTimeResolution();
    virtual void setSimulatedTimeResolution(double secondsPerTick);
    virtual SchedulerThread* getCurrentThread();
    virtual SchedulerThread* createThread(const char* name, SchedulerRunnable* runnable) = 0;
    // Any host thread.
    virtual void stopRequest() = 0;
    // Returns only once the simulation is resumed.
    virtual void stopAcknowledge(SchedulerRunnable* runnable) = 0;
    // Any thread: the listener hears of every addUrgentCallback from now until it is removed;
    // removal waits for a telling in progress.
    virtual void addUrgentWorkListener(UrgentWorkListener*) {}
    virtual void removeUrgentWorkListener(UrgentWorkListener*) {}

    static const char* IFNAME() { return "mn.SchedulerInterfaceForComponents"; }
    static uint32_t IFREVISION() { return 1; }

    // 0 for a null source or a frequency not above 0; halves round up.
    static uint64_t cyclesToTicks(uint64_t cycles, FrequencySource* source, double resolution);
    static uint64_t secondsToTicks(double seconds, double resolution);
    static double ticksToSeconds(uint64_t ticks, double resolution);

private:
    FrequencySource* globalSource(int which);
};

} // namespace v1_scheduler
} // namespace mn

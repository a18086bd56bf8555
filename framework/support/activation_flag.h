#ifndef FRAMEWORK_SUPPORT_ACTIVATION_FLAG_H
#define FRAMEWORK_SUPPORT_ACTIVATION_FLAG_H

#include "framework/support/fixed_vector.h"

namespace mn {

class ActivationFlagObserver {
public:
    virtual void valueChanged(bool value) = 0;
    virtual void flagDestroyed() = 0;
    virtual ~ActivationFlagObserver() = default;
};

// A boolean that tells its observers when it changes and when it goes away.
class ActivationFlag {
public:
    using Observers = FixedVector<ActivationFlagObserver*, 4>;

    explicit ActivationFlag(bool value = false);
    virtual ~ActivationFlag();
    ActivationFlag(const ActivationFlag&) = delete;
    ActivationFlag& operator=(const ActivationFlag&) = delete;

    void set(bool value) {
        if (value != value_)
            changeTo(value);
    }
    ActivationFlag& operator=(bool value) {
        set(value);
        return *this;
    }
    bool get() const { return value_; }
    operator bool() const { return value_; }

    void addObserver(ActivationFlagObserver* o) { observers_.push_back(o); }
    bool removeObserver(ActivationFlagObserver* o) { return observers_.remove(o); }
    Observers& observers() { return observers_; }

private:
    void changeTo(bool value) {
        value_ = value;
        observers_.forEach([value](ActivationFlagObserver* o) { o->valueChanged(value); });
    }

    bool value_;
    Observers observers_; // held inline: one dependent load less on every change
};

template <typename T>
struct LinkedListNode {
    T* previous;
    T* next;
};

// True while at least one watched flag has the value its entry waits for.
class ActivationFlagMonitor : public ActivationFlag {
public:
    class MonitorEntry : public ActivationFlagObserver, public LinkedListNode<MonitorEntry> {
    public:
        MonitorEntry(ActivationFlagMonitor* monitor, ActivationFlag* flag, bool activeValue);
        ~MonitorEntry() override;
        void valueChanged(bool value) override;
        void flagDestroyed() override;

        ActivationFlagMonitor* monitor;
        ActivationFlag* flag; // null once the flag is gone
        bool activeValue;
    };

    explicit ActivationFlagMonitor(ActivationFlag* flag = nullptr, bool activeValue = true);
    ActivationFlagMonitor(const ActivationFlagMonitor& other);
    ActivationFlagMonitor& operator=(const ActivationFlagMonitor& other);
    ~ActivationFlagMonitor() override;

    MonitorEntry* addEntry(ActivationFlag* flag, bool activeValue);
    void removeEntry(MonitorEntry* entry);
    void removeEntriesFor(ActivationFlag* flag);
    void removeAllEntries();
    void update() { set(activeCount_ != 0); }

    int activeCount() const { return activeCount_; }
    size_t entryCount() const;

private:
    void copyEntriesFrom(const ActivationFlagMonitor& other);
    void deleteAllEntries();

    int activeCount_;
    MonitorEntry* sentinel_;
};

} // namespace mn

#endif

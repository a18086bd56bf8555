#include "framework/support/activation_flag.h"

#include <vector>

namespace mn {

ActivationFlag::ActivationFlag(bool value) : value_(value) {}

ActivationFlag::~ActivationFlag() {
    observers_.forEach([](ActivationFlagObserver* o) { o->flagDestroyed(); });
}


ActivationFlagMonitor::MonitorEntry::MonitorEntry(ActivationFlagMonitor* monitor,
                                                  ActivationFlag* flag, bool activeValue)
    : monitor(monitor), flag(flag), activeValue(activeValue) {
    previous = this;
    next = this;
}

ActivationFlagMonitor::MonitorEntry::~MonitorEntry() {
    if (flag != nullptr) {
        flag->removeObserver(this);
        if (flag->get() == activeValue)
            --monitor->activeCount_;
    }
    previous->next = next;
    next->previous = previous;
}

void ActivationFlagMonitor::MonitorEntry::valueChanged(bool value) {
    monitor->activeCount_ += value == activeValue ? 1 : -1;
    monitor->update();
}

void ActivationFlagMonitor::MonitorEntry::flagDestroyed() {
    ActivationFlagMonitor* m = monitor;
    if (flag->get() == activeValue)
        --m->activeCount_;
    flag = nullptr;
    delete this;
    m->update();
}

ActivationFlagMonitor::ActivationFlagMonitor(ActivationFlag* flag, bool activeValue)
    : ActivationFlag(false), activeCount_(0), sentinel_(new MonitorEntry(nullptr, nullptr, false)) {
    if (flag != nullptr)
        addEntry(flag, activeValue);
}

ActivationFlagMonitor::ActivationFlagMonitor(const ActivationFlagMonitor& other)
    : ActivationFlag(false), activeCount_(0), sentinel_(new MonitorEntry(nullptr, nullptr, false)) {
    copyEntriesFrom(other);
    update();
}

ActivationFlagMonitor& ActivationFlagMonitor::operator=(const ActivationFlagMonitor& other) {
    // Copying from itself would drop every entry before reading them.
    if (&other == this)
        return *this;
    deleteAllEntries();
    copyEntriesFrom(other);
    update();
    return *this;
}

ActivationFlagMonitor::~ActivationFlagMonitor() {
    deleteAllEntries();
    delete sentinel_;
}

void ActivationFlagMonitor::copyEntriesFrom(const ActivationFlagMonitor& other) {
    // Collect first: the other monitor's list is walked in its own order, oldest last.
    std::vector<std::pair<ActivationFlag*, bool>> wanted;
    for (MonitorEntry* e = other.sentinel_->previous; e != other.sentinel_; e = e->previous)
        wanted.emplace_back(e->flag, e->activeValue);
    for (auto& w : wanted)
        if (w.first != nullptr)
            addEntry(w.first, w.second);
}

void ActivationFlagMonitor::deleteAllEntries() {
    while (sentinel_->next != sentinel_)
        delete sentinel_->next;
}

ActivationFlagMonitor::MonitorEntry* ActivationFlagMonitor::addEntry(ActivationFlag* flag,
                                                                     bool activeValue) {
    if (flag == nullptr)
        return nullptr;
    auto* entry = new MonitorEntry(this, flag, activeValue);
    flag->addObserver(entry);
    // Linked next to the sentinel.
    entry->next = sentinel_->next;
    entry->previous = sentinel_;
    sentinel_->next->previous = entry;
    sentinel_->next = entry;
    if (flag->get() == activeValue)
        ++activeCount_;
    update();
    return entry;
}

void ActivationFlagMonitor::removeEntry(MonitorEntry* entry) {
    delete entry;
    update();
}

void ActivationFlagMonitor::removeEntriesFor(ActivationFlag* flag) {
    for (MonitorEntry* e = sentinel_->next; e != sentinel_;) {
        MonitorEntry* following = e->next;
        if (e->flag == flag) {
            delete e;
            update();
        }
        e = following;
    }
}

void ActivationFlagMonitor::removeAllEntries() {
    deleteAllEntries();
    update();
}

size_t ActivationFlagMonitor::entryCount() const {
    size_t n = 0;
    for (MonitorEntry* e = sentinel_->next; e != sentinel_; e = e->next)
        ++n;
    return n;
}

} // namespace mn

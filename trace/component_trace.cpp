/*
 * Keeps a component's trace sources in a public and a hidden list and answers lookups by name or
 * index. Adding only marks a list as unsorted; the lookups sort it when needed and then search by
 * halves. A third list records which sources the registry must delete. Target names are either
 * given at construction or fetched through the parent interface, which also answers requests for
 * interfaces the registry does not offer itself.
 */
#include "trace/component_trace.h"

#include <algorithm>
#include <cstring>

#include "trace/event_source_base.h"
#include "trace/trace_environment.h"

namespace mn {

namespace {
bool nameLess(const EventSourceBase* a, const EventSourceBase* b)
{
    return std::strcmp(a->GetName(), b->GetName()) < 0; // strcmp compares bytes as unsigned
}

// A text as a fixed field of the debug records keeps it: at most ZUMO_TEXT_LENGTH - 1 bytes.
std::string fieldText(const char* text)
{
    return text ? std::string(text, strnlen(text, rezoza::ZUMO_TEXT_LENGTH - 1)) : std::string();
}

// The list must already be sorted by name. The result is the first entry not less than the name,
// possibly the list's size, so callers check the range and compare the name again.
size_t lowerBoundByName(const std::vector<EventSourceBase*>& v, const char* name)
{
    auto it = std::lower_bound(v.begin(), v.end(), name, [](const EventSourceBase* s, const char* n) {
        return std::strcmp(s->GetName(), n) < 0;
    });
    return static_cast<size_t>(it - v.begin());
}
} // namespace

ComponentTrace::ComponentTrace()
{
    showHidden_ = trace_env::readNumber("KELTRA_SHOW_HIDDEN_TRACE_SOURCES", 0) != 0;
}

ComponentTrace::ComponentTrace(const char* targetName, const char* targetVersion) : ComponentTrace()
{
    targetName_ = fieldText(targetName);
    targetVersion_ = fieldText(targetVersion);
    // Keeps fetchNames from ever asking the parent, even when the given texts were null or empty.
    namesFetched_ = true;
}

ComponentTrace::~ComponentTrace()
{
    std::vector<EventSourceBase*> owned;
    owned.swap(owned_);
    // Every source loses its link to this registry before any owned one is deleted, so none is
    // destroyed while pointing here. Sources listed but not owned must still be alive at this
    // point.
    for (EventSourceBase* s : public_)
        s->owner_ = nullptr;
    for (EventSourceBase* s : hidden_)
        s->owner_ = nullptr;
    public_.clear();
    hidden_.clear();
    for (EventSourceBase* s : owned)
        delete s;
}

rezoza::CAInterface* ComponentTrace::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName && std::strcmp(ifName, IFNAME()) == 0 && minRev <= IFREVISION()) {
        if (actualRev)
            *actualRev = IFREVISION();
        return this;
    }
    // Also reached for the registry's own name when the caller wants a newer revision than it has.
    if (!parent_)
        return nullptr;
    return parent_->ObtainInterface(ifName, minRev, actualRev);
}

uint32_t ComponentTrace::GetNumOfTraceSources() { return static_cast<uint32_t>(public_.size()); }

Xolt::v1::TraceSource* ComponentTrace::GetTraceSourceByName(const char* name)
{
    if (!name)
        return nullptr;
    sortTraceSources();
    size_t i = lowerBoundByName(public_, name);
    if (i < public_.size() && std::strcmp(public_[i]->GetName(), name) == 0)
        return public_[i];
    // The public list is searched first, so a public source wins over a hidden one of the same
    // name.
    i = lowerBoundByName(hidden_, name);
    if (i < hidden_.size() && std::strcmp(hidden_[i]->GetName(), name) == 0)
        return hidden_[i];
    return nullptr;
}

Xolt::v1::TraceSource* ComponentTrace::GetTraceSource(uint32_t index)
{
    // An index is a position in name order and not a lasting identity: adding "b" to "a" and "c"
    // moves "c" from 1 to 2.
    sortTraceSources();
    return index < public_.size() ? public_[index] : nullptr;
}

EventSourceBase* ComponentTrace::getHiddenTraceSource(uint32_t index)
{
    sortTraceSources();
    return index < hidden_.size() ? hidden_[index] : nullptr;
}

int32_t ComponentTrace::getTraceSourceIndex(const char* name)
{
    if (!name)
        return -1;
    sortTraceSources();
    size_t i = lowerBoundByName(public_, name);
    if (i < public_.size() && std::strcmp(public_[i]->GetName(), name) == 0)
        return static_cast<int32_t>(i);
    return -1;
}

int32_t ComponentTrace::getTraceSourceIndexOf(EventSourceBase* source)
{
    // Indexes count public sources only; without this test a hidden source could get the index of
    // a public one with the same name.
    if (source->hidden_)
        return -1;
    return getTraceSourceIndex(source->GetName());
}

void ComponentTrace::sortTraceSources()
{
    if (!publicSorted_) {
        std::sort(public_.begin(), public_.end(), nameLess);
        publicSorted_ = true;
    }
    if (!hiddenSorted_) {
        std::sort(hidden_.begin(), hidden_.end(), nameLess);
        hiddenSorted_ = true;
    }
}

void ComponentTrace::addTraceSource(EventSourceBase* source)
{
    if (!source)
        return;
    source->attachToTrace(this, false);
    public_.push_back(source);
    publicSorted_ = false;
}

void ComponentTrace::addHiddenTraceSource(EventSourceBase* source)
{
    if (!source)
        return;
    // When hidden sources are to be shown, the source joins the public list and so gets an index
    // and is counted.
    if (showHidden_) {
        addTraceSource(source);
        return;
    }
    source->attachToTrace(this, true);
    hidden_.push_back(source);
    hiddenSorted_ = false;
}

void ComponentTrace::addOwnedTraceSource(EventSourceBase* source)
{
    if (!source)
        return;
    // Ownership is recorded beside the normal listing; the destructor deletes what is in this
    // list.
    owned_.push_back(source);
    addTraceSource(source);
}

void ComponentTrace::addOwnedHiddenTraceSource(EventSourceBase* source)
{
    if (!source)
        return;
    owned_.push_back(source);
    addHiddenTraceSource(source);
}

void ComponentTrace::removeTraceSource(EventSourceBase* source)
{
    // A source of another registry, or of none, is left alone.
    if (!source || source->owner_ != this)
        return;
    source->UnregisterAll();
    forgetSource(source);
    source->owner_ = nullptr;
}

void ComponentTrace::forgetSource(EventSourceBase* source)
{
    // Erasing keeps the order, so the sorted flags stay true.
    auto erase = [source](std::vector<EventSourceBase*>& v) {
        v.erase(std::remove(v.begin(), v.end(), source), v.end());
    };
    erase(public_);
    erase(hidden_);
    // Removal also ends ownership, so deleting the source is then up to the caller.
    erase(owned_);
}

void ComponentTrace::setVantorInstance(VantorMirror::Instance* instance, const VantorMirror& mirror)
{
    if (vantorInstance_ || !instance)
        return;
    vantorInstance_ = instance;
    // Only the address is kept, so the mirror must outlive its use by this registry.
    vantorMirror_ = &mirror;
    for (EventSourceBase* s : public_)
        s->attachVantorInstance(instance, mirror);
    for (EventSourceBase* s : hidden_)
        s->attachVantorInstance(instance, mirror);
}

ComponentTraceHost* ComponentTrace::host()
{
    if (!parent_)
        return nullptr;
    rezoza::CAInterface* zumo = parent_->ObtainInterface("rezoza.Zumo2", 0, nullptr);
    // The host class is a separate base of the debug object, so only a dynamic cast can cross over
    // to it; an object without that base gives null.
    return zumo ? dynamic_cast<ComponentTraceHost*>(zumo) : nullptr;
}

const char* ComponentTrace::getComponentInstanceName()
{
    ComponentTraceHost* h = host();
    return h ? h->getTraceInstanceName() : nullptr;
}

void ComponentTrace::fetchNames()
{
    if (namesFetched_)
        return;
    ComponentTraceHost* h = host();
    rezoza::ZumoTargetFeatures_t features;
    std::memset(&features, 0, sizeof features);
    // On failure namesFetched_ stays false, so the next request tries again.
    if (h && h->getTraceTargetFeatures(&features) == 0) {
        // A parent's record that fills all 1024 bytes must still read as one text.
        features.targetName[sizeof features.targetName - 1] = 0;
        features.targetVersion[sizeof features.targetVersion - 1] = 0;
        targetName_ = features.targetName;
        targetVersion_ = features.targetVersion;
        namesFetched_ = true;
    }
}

// Until the parent answers, both names read empty.
const char* ComponentTrace::GetTargetName()
{
    fetchNames();
    // Once fetched, the strings are not changed again, so the returned pointer stays valid as long
    // as the registry lives.
    return namesFetched_ ? targetName_.c_str() : "";
}

const char* ComponentTrace::GetTargetVersion()
{
    fetchNames();
    return namesFetched_ ? targetVersion_.c_str() : "";
}

} // namespace mn

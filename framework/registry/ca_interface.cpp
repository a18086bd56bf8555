#include "framework/registry/ca_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rezoza {

CAInterfaceRegistry::CAInterfaceRegistry(const char* name, bool alsoAsRegistry) : name_(name ? name : "")
{
    registerInterface(CAInterface::IFNAME(), CAInterface::IFREVISION(), this);
    if (alsoAsRegistry)
        registerInterface(CAInterfaceRegistryIF::IFNAME(), CAInterfaceRegistryIF::IFREVISION(), this);
}

CAInterfaceRegistry::~CAInterfaceRegistry()
{
    for (Entry& e : entries_)
        delete[] e.name;
}

CAInterfaceRegistry::Entry* CAInterfaceRegistry::lowerBound(const char* ifName)
{
    return std::lower_bound(entries_.begin(), entries_.end(), ifName,
                            [](const Entry& e, const char* name) { return std::strcmp(e.name, name) < 0; });
}

CAInterface* CAInterfaceRegistry::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || !*ifName)
        return nullptr;
    Entry* it = lowerBound(ifName);
    if (it == entries_.end() || std::strcmp(it->name, ifName) != 0)
        return nullptr;
    const Entry& e = *it;
    if (e.revision >= minRev) {
        if (actualRev)
            *actualRev = e.revision;
        return e.ifPointer;
    }
    if (revisionError_) {
        std::fprintf(stderr, "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n       %s",
                     minRev, ifName, e.revision, hint_ ? hint_ : "");
    }
    return nullptr;
}

void CAInterfaceRegistry::registerInterface(const char* ifName, uint32_t revision, CAInterface* ifPointer)
{
    if (!ifPointer || !ifName || !*ifName)
        return;
    Entry* it = lowerBound(ifName);
    if (it != entries_.end() && std::strcmp(it->name, ifName) == 0) {
        if (revision >= it->revision) {
            it->revision = revision;
            it->ifPointer = ifPointer;
        }
        return;
    }
    // Entries are few: insert by appending and moving the tail up one place.
    const size_t at = static_cast<size_t>(it - entries_.begin());
    const size_t length = std::strlen(ifName);
    char* name = new char[length + 1];
    std::memcpy(name, ifName, length + 1);
    entries_.push_back(Entry{name, revision, ifPointer});
    std::rotate(entries_.begin() + at, entries_.end() - 1, entries_.end());
}

void CAInterfaceRegistry::unregisterInterface(const char* ifName)
{
    if (!ifName)
        return;
    Entry* it = lowerBound(ifName);
    if (it != entries_.end() && std::strcmp(it->name, ifName) == 0) {
        delete[] it->name;
        entries_.erase(it);
    }
}

void CAInterfaceRegistry::visitInterfaces(CAInterfaceVisitor* visitor)
{
    if (!visitor)
        return;
    // By position, read afresh each time: a visitor may register or unregister.
    for (size_t i = 0; i < entries_.size(); ++i)
        visitor->visit(entries_[i].name, entries_[i].revision);
}

const char* CAInterfaceRegistry::getRegistryName()
{
    return name_.c_str();
}

void CAInterfaceRegistry::setRevisionErrorHint(const char* text)
{
    hint_ = text;
    revisionError_ = true;
}

} // namespace rezoza

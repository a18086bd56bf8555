#include "framework/ca_interface.h"

#include <cstdio>

namespace rezoza {

CAInterfaceRegistry::CAInterfaceRegistry(const char* name, bool alsoAsRegistry) : name_(name ? name : "")
{
    registerInterface(CAInterface::IFNAME(), CAInterface::IFREVISION(), this);
    if (alsoAsRegistry)
        registerInterface(CAInterfaceRegistryIF::IFNAME(), CAInterfaceRegistryIF::IFREVISION(), this);
}

CAInterfaceRegistry::~CAInterfaceRegistry() = default;

CAInterface* CAInterfaceRegistry::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || !*ifName)
        return nullptr;
    auto it = entries_.find(ifName);
    if (it == entries_.end())
        return nullptr;
    const Entry& e = it->second;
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
    auto it = entries_.find(ifName);
    if (it != entries_.end() && revision < it->second.revision)
        return;
    entries_[ifName] = Entry{ifName, revision, ifPointer};
}

void CAInterfaceRegistry::unregisterInterface(const char* ifName)
{
    if (ifName)
        entries_.erase(ifName);
}

void CAInterfaceRegistry::visitInterfaces(CAInterfaceVisitor* visitor)
{
    if (!visitor)
        return;
    for (const auto& kv : entries_)
        visitor->visit(kv.second.name.c_str(), kv.second.revision);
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

// Interfaces found by name and revision across module boundaries, and the table behind
// such lookups.
#pragma once

#include "framework/support/inline_vector.h"

#include <cstdint>
#include <string>

namespace rezoza {

typedef uint32_t if_name_rev_t;

class CAInterface
{
public:
    virtual ~CAInterface() {}
    // The interface named ifName when its revision is at least minRev, else null.
    virtual CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) = 0;

    static const char* IFNAME() { return "rezoza.CAInterface"; }
    static uint32_t IFREVISION() { return 0; }
};

// Called once per registered interface, in ascending name order.
class CAInterfaceVisitor
{
public:
    virtual ~CAInterfaceVisitor() {}
    virtual void visit(const char* ifName, uint32_t revision) = 0;
};

class CAInterfaceRegistryIF : public CAInterface
{
public:
    virtual void registerInterface(const char* ifName, uint32_t revision, CAInterface* ifPointer) = 0;
    virtual void unregisterInterface(const char* ifName) = 0;
    virtual void visitInterfaces(CAInterfaceVisitor* visitor) = 0;
    virtual const char* getRegistryName() = 0;

    static const char* IFNAME() { return "rezoza.CAInterfaceRegistry"; }
    static uint32_t IFREVISION() { return 0; }
};

// Does not own the interfaces it holds; takes no lock.
class CAInterfaceRegistry : public CAInterfaceRegistryIF
{
public:
    explicit CAInterfaceRegistry(const char* name, bool alsoAsRegistry = false);
    ~CAInterfaceRegistry() override;

    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void registerInterface(const char* ifName, uint32_t revision, CAInterface* ifPointer) override;
    void unregisterInterface(const char* ifName) override;
    void visitInterfaces(CAInterfaceVisitor* visitor) override;
    const char* getRegistryName() override;
    // Switches on the message for too-new requests; text is kept by pointer, not copied.
    virtual void setRevisionErrorHint(const char* text);

    CAInterfaceRegistry(const CAInterfaceRegistry&) = delete;
    CAInterfaceRegistry& operator=(const CAInterfaceRegistry&) = delete;

private:
    struct Entry
    {
        char* name; // owned
        uint32_t revision;
        CAInterface* ifPointer;
    };
    // The entry of that name, or where it would go.
    Entry* lowerBound(const char* ifName);
    // By name; a registry holds a handful, kept inline.
    mn::InlineVector<Entry, 6> entries_;
    std::string name_;
    bool revisionError_ = false;
    const char* hint_ = nullptr;
};

} // namespace rezoza

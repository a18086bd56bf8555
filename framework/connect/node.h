#ifndef FRAMEWORK_CONNECT_NODE_H
#define FRAMEWORK_CONNECT_NODE_H

#include "framework/registry/interned_text.h"

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>

namespace mn {

// A named object of the component hierarchy: components, ports and connectors.
class Node {
public:
    virtual ~Node() = default;
    virtual std::string getName() const = 0;
    virtual std::string getTypeName() const = 0;
    virtual Node* getParent() const = 0;
    virtual void setParent(Node* parent) = 0;
    // Parent's full name, ".", own name; rebuilt on every call.
    virtual std::string getFullName() const;
};

template <typename Base>
class NodeImplWithBase : public Base {
public:
    explicit NodeImplWithBase(const std::string& name) : parent_(nullptr), name_(name) {}
    std::string getName() const override { return name_; }
    Node* getParent() const override { return parent_; }
    void setParent(Node* parent) override { parent_ = parent; }
    // Stored unchanged: no check of the text.
    void setName(const std::string& name) { name_ = name; }

private:
    Node* parent_; // not owned
    std::string name_;
};

// Readable class name of a type as run-time type information spells it.
std::string readableTypeName(const std::type_info& type);

// Name of a port protocol, e.g. "QEL::pv.PVBus"; empty means unknown. Names are interned:
// thousands of ports share a handful of them. A module with its own copy of this code (a model
// library) interns into its own table, so equal names may still sit at two addresses.
class ProtocolId {
public:
    ProtocolId() = default;
    explicit ProtocolId(std::string_view name) : name_(name.empty() ? nullptr : internText(name)) {}
    bool isKnown() const { return name_ != nullptr; }
    std::string name() const { return name_ != nullptr ? std::string(name_) : std::string(); }
    bool operator==(const ProtocolId& other) const {
        return name_ == other.name_ || (name_ != nullptr && other.name_ != nullptr && std::strcmp(name_, other.name_) == 0);
    }
    bool operator!=(const ProtocolId& other) const { return !(*this == other); }

private:
    const char* name_ = nullptr; // interned
};

std::ostream& operator<<(std::ostream& out, const ProtocolId& id);

class Port;
class PeerConnectorBase;
class DirectedConnectorBase;

// A node that can be connected to another connectable: ports and connectors.
//
// Tens of thousands of connectors exist per platform, almost all named by a string literal, so
// the name is one pointer: to a text that lives as long as the program, or to an owned copy
// made by setName.
class Connectable : public Node {
public:
    Connectable();
    ~Connectable() override;
    Connectable(const Connectable&) = delete;
    Connectable& operator=(const Connectable&) = delete;

    std::string getName() const override {
        return nameOwned_ ? *name_.owned : std::string(name_.text);
    }
    Node* getParent() const override { return parent_; }
    void setParent(Node* parent) override { parent_ = parent; }
    // Stored unchanged: no check of the text.
    void setName(const std::string& name);
    // Named by a text that lives as long as the program (a string literal); not copied.
    void setStaticName(const char* text);

    std::string getTypeName() const override;

    virtual bool connectTo(Connectable* peer) = 0;
    // As connectTo, with the new connection placed before this one's earlier connections where
    // their order matters (the order in which calls reach what is connected). Kinds that keep
    // no order connect as connectTo does.
    virtual bool connectToFirst(Connectable* peer) { return connectTo(peer); }
    virtual bool canConnectTo(const Connectable* peer) const = 0;
    virtual bool disconnectFrom(Connectable* peer) = 0;
    virtual void disconnectAll() = 0;
    // Prints a readable description to standard output.
    virtual void dump() = 0;
    virtual const Port* asPort() const { return nullptr; }
    virtual Port* asPort() { return nullptr; }
    virtual const PeerConnectorBase* asPeerConnectorBase() const { return nullptr; }
    virtual PeerConnectorBase* asPeerConnectorBase() { return nullptr; }
    virtual const DirectedConnectorBase* asDirectedConnectorBase() const { return nullptr; }
    virtual DirectedConnectorBase* asDirectedConnectorBase() { return nullptr; }
    virtual const Connectable* asOtherConnectable() const { return nullptr; }
    virtual Connectable* asOtherConnectable() { return nullptr; }
    // A fresh connectable of the same kind, owned by the caller.
    virtual Connectable* clone() = 0;

    // A port's protocol; connectors have none (unknown).
    const ProtocolId& getProtocolId() const;
    std::string getProtocolName() const { return getProtocolId().name(); }

protected:
    // Named by a fixed text until setName: connectors and ports are built by the thousand and
    // almost always renamed at once, so the placeholder is not copied.
    explicit Connectable(const char* placeholderName)
        : parent_(nullptr), name_{placeholderName}, nameOwned_(false) {}

private:
    void releaseName();

    Node* parent_; // not owned
    union Name {
        const char* text;    // lives as long as the program
        std::string* owned;  // while nameOwned_
    } name_;
    // Last, so a derived class's small fields can share the padding after it.
    bool nameOwned_;
};

// True when the complete objects are of the same most-derived class.
bool isSameConnectableType(const Connectable& a, const Connectable& b);

} // namespace mn

#endif

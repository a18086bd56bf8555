/*
 * Supplies the naming side of connectable objects: dotted full names built by recursion up to the
 * root, readable type names, and a connector name that switches between borrowed text and an owned
 * copy.
 */
#include "framework/connect/node.h"

#include "framework/connect/port.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace mn {

std::string Node::getFullName() const {
    Node* parent = getParent();
    if (parent != nullptr)
        return parent->getFullName() + "." + getName();
    return getName();
}

std::string readableTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter; on failure the raw
    // name is returned.
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && text)
        return text.get();
    return type.name();
}

std::ostream& operator<<(std::ostream& out, const ProtocolId& id) {
    if (id.isKnown())
        return out << "Protocol[" << id.name() << "]";
    return out << "UnknownProtocol";
}

Connectable::Connectable() : Connectable("(unused connector)") {}

Connectable::~Connectable() { releaseName(); }

void Connectable::releaseName() {
    if (nameOwned_)
        delete name_.owned;
    nameOwned_ = false;
}

void Connectable::setName(const std::string& name) {
    if (nameOwned_) {
        *name_.owned = name;
        return;
    }
    // The flag follows the allocation: if new throws, the name still reads as the old text.
    name_.owned = new std::string(name);
    nameOwned_ = true;
}

void Connectable::setStaticName(const char* text) {
    // Must precede the assignment: text and owned share storage, so writing first would lose the
    // pointer to delete.
    releaseName();
    name_.text = text;
}

const ProtocolId& Connectable::getProtocolId() const {
    static const ProtocolId unknown;
    const Port* port = asPort();
    return port != nullptr ? port->protocolId() : unknown;
}

std::string Connectable::getTypeName() const { return readableTypeName(typeid(*this)); }

bool isSameConnectableType(const Connectable& a, const Connectable& b) {
    return typeid(a) == typeid(b);
}

} // namespace mn

#include "framework/node.h"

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

Connectable::Connectable() : NodeImplWithBase<Node>(Placeholder(), "(unused connector)") {}

std::string Connectable::getTypeName() const { return readableTypeName(typeid(*this)); }

bool isSameConnectableType(const Connectable& a, const Connectable& b) {
    return typeid(a) == typeid(b);
}

} // namespace mn

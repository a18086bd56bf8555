#ifndef FRAMEWORK_CONNECT_PORT_H
#define FRAMEWORK_CONNECT_PORT_H

#include "framework/connect/node.h"

#include <cstdint>
#include <forward_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mn {

// The name of a port's behaviour: a text and its length. Ports are built by the thousand, with a
// dozen behaviours each, almost all named by string literals, which are kept without a copy;
// the port keeps its own copy of any other name, so a name is valid as long as its port.
class BehaviourName {
public:
    static BehaviourName literal(const char* text, size_t size) { return BehaviourName(text, size, false); }

    std::string_view view() const { return std::string_view(text_, size_); }
    std::string str() const { return std::string(view()); }
    operator std::string() const { return str(); }
    // True when the text is a copy kept by the port rather than a literal.
    bool isOwnedByPort() const { return ownedByPort_; }

    friend bool operator==(const BehaviourName& a, const BehaviourName& b) { return a.view() == b.view(); }
    friend bool operator==(const BehaviourName& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const std::string& a, const BehaviourName& b) { return a == b.view(); }
    friend bool operator==(const BehaviourName& a, const char* b) { return a.view() == b; }
    friend bool operator==(const char* a, const BehaviourName& b) { return a == b.view(); }
    friend bool operator!=(const BehaviourName& a, const BehaviourName& b) { return !(a == b); }
    friend bool operator!=(const BehaviourName& a, const std::string& b) { return !(a == b); }
    friend bool operator!=(const std::string& a, const BehaviourName& b) { return !(a == b); }
    friend bool operator!=(const BehaviourName& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const BehaviourName& b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& out, const BehaviourName& n) { return out << n.view(); }

private:
    friend class Port;
    BehaviourName(const char* text, size_t size, bool ownedByPort)
        : text_(text), size_(static_cast<uint32_t>(size)), ownedByPort_(ownedByPort) {}

    const char* text_;
    uint32_t size_;
    bool ownedByPort_;
};

// A named connection point of a component: an ordered list of behaviours, each a name and a
// connector, and the name of its protocol. Binding two ports connects their connectors
// behaviour by behaviour, matched by name.
class Port : public Connectable {
public:
    using Behaviour = std::pair<BehaviourName, Connectable*>;

    Port();
    ~Port() override;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool connectTo(Connectable* peer) override;
    // Connects as connect does; each behaviour's new connection comes before that connector's
    // earlier ones.
    bool connectToFirst(Connectable* peer) override;
    bool canConnectTo(const Connectable* peer) const override;
    bool disconnectFrom(Connectable* peer) override;
    void disconnectAll() override;
    void dump() override;
    const Port* asPort() const override { return this; }
    Port* asPort() override { return this; }
    Connectable* clone() override;

    // Names the connector after the behaviour and adopts it; ownership stays with the caller.
    void addBehaviour(const std::string& name, Connectable* connector);
    // The same for a name given as a string literal, which the connector keeps without a copy:
    // ports are built by the thousand, with a dozen behaviours each.
    template <size_t N>
    void addBehaviour(const char (&name)[N], Connectable* connector) {
        addStaticBehaviour(name, N - 1, connector);
    }
    // Room for that many behaviours, for a port class that knows how many it adds.
    void reserveBehaviours(size_t count) { behaviours_.reserve(count); }
    // Stores the name when it is a qualified protocol name (ns::...::ns.Member).
    bool setProtocolName(const std::string& name);
    const ProtocolId& protocolId() const { return protocolId_; }
    // Connects this port (the master side) to the peer. A pair of connectors that refuses,
    // or ports that share no behaviour, end the program with a report and exit status 1.
    bool connect(Port* peer);
    // The same, each behaviour's new connection placed before that connector's earlier ones.
    bool connectFirst(Port* peer);
    void disconnectFromPort(Port* peer);
    bool canConnectToPort(const Port* peer) const;

    const std::vector<Behaviour>& behaviours() const { return behaviours_; }
    // The connector of the named behaviour, or null.
    Connectable* findBehaviour(const std::string& name) const;

private:
    void addStaticBehaviour(const char* name, size_t length, Connectable* connector);
    // Finds a behaviour by name starting at the cursor, wrapping around once.
    bool connectBehaviours(Port* peer, bool first);
    static Connectable* match(const std::vector<Behaviour>& in, std::string_view name, size_t& cursor);
    [[noreturn]] void reportFailedBehaviour(const BehaviourName& name, Connectable* mine,
                                            Connectable* theirs);
    [[noreturn]] void reportUnmatchedPorts(Port* peer);

    // A copy of a name that is not a literal, kept as long as the port.
    BehaviourName keepName(std::string_view name);

    std::vector<Behaviour> behaviours_;
    std::forward_list<std::string> ownedNames_; // texts of the names that are not literals
    ProtocolId protocolId_;
    bool ownsConnectors_;
};

} // namespace mn

#endif

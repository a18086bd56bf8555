#ifndef FRAMEWORK_PORT_H
#define FRAMEWORK_PORT_H

#include "framework/node.h"

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mn {

// The name of a port's behaviour: a string literal kept without a copy (ports are built by the
// thousand, with a dozen behaviours each), or its own copy of any other text.
class BehaviourName {
public:
    static BehaviourName literal(const char* text, size_t size) { return BehaviourName(text, size); }
    explicit BehaviourName(const std::string& text) : literal_(nullptr), size_(0), owned_(text) {}

    std::string_view view() const {
        return literal_ != nullptr ? std::string_view(literal_, size_) : std::string_view(owned_);
    }
    std::string str() const { return std::string(view()); }
    operator std::string() const { return str(); }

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
    BehaviourName(const char* text, size_t size) : literal_(text), size_(size) {}

    const char* literal_; // null when the name is owned_
    size_t size_;
    std::string owned_;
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

    std::vector<Behaviour> behaviours_;
    bool ownsConnectors_;
};

} // namespace mn

#endif

/*
 * Builds ports out of named connectors and wires two ports together by matching those names.
 * Connecting walks this port's behaviours, looks each one up in the peer's list through match(),
 * and hands the pair to the connectors, which do the real linking. Disconnecting and the
 * compatibility test walk the lists the same way. A mismatch found while connecting prints a
 * report and ends the process, whereas canConnectTo() answers the question without side effects.
 */
#include "framework/connect/port.h"

#include "framework/text/text_ops.h"

#include <cstdlib>
#include <stdexcept>
#include <iostream>

namespace mn {

Port::Port() : Connectable("(unpublished port)"), ownsConnectors_(false) {}

Port::~Port() {
    // Only a port made by clone() owns its connectors. Otherwise they may be members of a derived
    // class, already destroyed when this destructor runs, so the pointers must not be touched.
    if (ownsConnectors_)
        for (Behaviour& b : behaviours_)
            delete b.second;
}

// The returned name points into the stored string. List nodes never move, so earlier names stay
// valid as more are added; a vector of strings could relocate short texts held inside the string
// objects.
BehaviourName Port::keepName(std::string_view name) {
    if (name.size() > UINT32_MAX)
        throw std::length_error("mn::Port: a behaviour name longer than 4 GiB");
    ownedNames_.emplace_front(name);
    const std::string& kept = ownedNames_.front();
    return BehaviourName(kept.data(), kept.size(), true);
}

void Port::addBehaviour(const std::string& name, Connectable* connector) {
    // Applies only while nothing is reserved, so an earlier reserveBehaviours() keeps its larger
    // capacity.
    if (behaviours_.capacity() == 0)
        behaviours_.reserve(4);
    BehaviourName kept = keepName(name);
    connector->setName(name);
    connector->setParent(this);
    behaviours_.emplace_back(kept, connector);
}

void Port::addStaticBehaviour(const char* name, size_t length, Connectable* connector) {
    connector->setStaticName(name);
    connector->setParent(this);
    if (behaviours_.capacity() == 0)
        behaviours_.reserve(4);
    behaviours_.emplace_back(BehaviourName::literal(name, length), connector);
}

bool Port::setProtocolName(const std::string& name) {
    // A rejected name leaves the previous protocol id in place.
    if (!scanQualifiedMemberName(name, 0, npos).ok)
        return false;
    protocolId_ = ProtocolId(name);
    return true;
}

// The cursor makes ports that list their behaviours in the same order match with one comparison
// per name. With names a, b, c and cursor 1, looking up c tests b and c and leaves the cursor at
// 3; the next call starts again at 0. Starting past the last hit also pairs repeated names in
// order. A miss returns null and does not advance the cursor.
Connectable* Port::match(const std::vector<Behaviour>& in, std::string_view name, size_t& cursor) {
    if (cursor >= in.size())
        cursor = 0;
    for (size_t i = cursor; i < in.size(); ++i)
        if (in[i].first.view() == name) {
            cursor = i + 1;
            return in[i].second;
        }
    for (size_t i = 0; i < cursor; ++i)
        if (in[i].first.view() == name) {
            cursor = i + 1;
            return in[i].second;
        }
    return nullptr;
}

Connectable* Port::findBehaviour(const std::string& name) const {
    size_t cursor = 0;
    return match(behaviours_, name, cursor);
}

// Stricter than connect(): one missing name is enough for false, while connect() can tolerate
// some. Behaviours that only the peer has are not considered, and a port without behaviours
// accepts every non-null peer.
bool Port::canConnectToPort(const Port* peer) const {
    if (peer == nullptr)
        return false;
    size_t cursor = 0;
    for (const Behaviour& b : behaviours_) {
        Connectable* theirs = match(peer->behaviours_, b.first.view(), cursor);
        if (theirs == nullptr || !b.second->canConnectTo(theirs))
            return false;
    }
    return true;
}

bool Port::canConnectTo(const Connectable* peer) const {
    if (peer == nullptr || peer->asPort() == nullptr)
        return false;
    return canConnectToPort(peer->asPort());
}

bool Port::connectTo(Connectable* peer) {
    if (peer == nullptr || peer->asPort() == nullptr)
        return false;
    return connect(peer->asPort());
}

bool Port::connectToFirst(Connectable* peer) {
    if (peer == nullptr || peer->asPort() == nullptr)
        return false;
    return connectFirst(peer->asPort());
}

bool Port::connect(Port* peer) { return connectBehaviours(peer, false); }

bool Port::connectFirst(Port* peer) { return connectBehaviours(peer, true); }

// The peer must not be null; connectTo() and connectToFirst() check that before coming here. The
// result is always true because failures exit instead of returning.
bool Port::connectBehaviours(Port* peer, bool first) {
    size_t cursor = 0;
    size_t matched = 0;
    size_t missing = 0;
    for (Behaviour& b : behaviours_) {
        Connectable* theirs = match(peer->behaviours_, b.first.view(), cursor);
        if (theirs == nullptr) {
            ++missing;
            continue;
        }
        ++matched;
        if (!(first ? b.second->connectToFirst(theirs) : b.second->connectTo(theirs)))
            reportFailedBehaviour(b.first, b.second, theirs);
    }
    // A wiring that connects nothing, or that joins two different protocols while leaving
    // behaviours unconnected, would otherwise run silently without the connection. A port
    // without behaviours (the null port handed out by a failed lookup) stays harmless.
    const bool protocolsDiffer = getProtocolId().isKnown() && peer->getProtocolId().isKnown() &&
                                 getProtocolId() != peer->getProtocolId();
    const bool bothHaveBehaviours = !behaviours_.empty() && !peer->behaviours_.empty();
    // With three behaviours here and two found in the peer, the wiring stands if the protocols are
    // equal or either is unknown, and is fatal if both are known and differ. Zero matches are
    // fatal even for equal protocols.
    if (bothHaveBehaviours && (matched == 0 || (protocolsDiffer && missing != 0)))
        reportUnmatchedPorts(peer);
    return true;
}

void Port::reportFailedBehaviour(const BehaviourName& name, Connectable* mine, Connectable* theirs) {
    std::cout << "Connecting '" << name << "' from " << mine->getFullName() << " to "
              << theirs->getFullName() << " : FAILED" << std::endl;
    std::cout << std::endl;
    std::cout << "*** ERROR: incompatible '" << name << "' behavior in port protocols." << std::endl;
    std::cout << "  Cannot connect the following two behaviors:" << std::endl;
    std::cout << "    Source: \"" << mine->getFullName() << "\" (" << mine->getTypeName() << ")"
              << std::endl;
    std::cout << "    Target: \"" << theirs->getFullName() << "\" (" << theirs->getTypeName()
              << ")" << std::endl;
    std::cout << std::endl;
    std::cout << "----- detailed dumps of failing connectors -----" << std::endl;
    mine->dump();
    theirs->dump();
    std::cout << "----- end detailed dumps of failing connectors -----" << std::endl;
    std::cout << std::endl;
    std::exit(1);
}

void Port::reportUnmatchedPorts(Port* peer) {
    std::cout << "Connecting port " << getFullName() << " to " << peer->getFullName()
              << " : FAILED" << std::endl;
    std::cout << std::endl;
    std::cout << "*** ERROR: incompatible port protocols: " << getProtocolId() << " and "
              << peer->getProtocolId() << "." << std::endl;
    std::cout << "  No behavior of the source port matches a behavior of the target port:"
              << std::endl;
    std::cout << "    Source: \"" << getFullName() << "\" (" << getTypeName() << ")" << std::endl;
    std::cout << "    Target: \"" << peer->getFullName() << "\" (" << peer->getTypeName() << ")"
              << std::endl;
    std::cout << std::endl;
    std::cout << "----- detailed dumps of failing ports -----" << std::endl;
    dump();
    peer->dump();
    std::cout << "----- end detailed dumps of failing ports -----" << std::endl;
    std::cout << std::endl;
    std::exit(1);
}

void Port::disconnectFromPort(Port* peer) {
    size_t cursor = 0;
    for (Behaviour& b : behaviours_) {
        Connectable* theirs = match(peer->behaviours_, b.first.view(), cursor);
        if (theirs != nullptr)
            b.second->disconnectFrom(theirs);
    }
}

bool Port::disconnectFrom(Connectable* peer) {
    if (peer == nullptr || peer->asPort() == nullptr)
        return false;
    // True means that the peer is a port, not that a connection existed.
    disconnectFromPort(peer->asPort());
    return true;
}

void Port::disconnectAll() {
    for (Behaviour& b : behaviours_)
        b.second->disconnectAll();
}

void Port::dump() {
    std::cout << "<<< Port: " << getFullName() << std::endl;
    for (Behaviour& b : behaviours_)
        b.second->dump();
    if (getProtocolId().isKnown())
        std::cout << "ProtocolID : " << getProtocolId() << "\n";
    std::cout << ">>> Port: " << getFullName() << std::endl;
}

// The result is a plain Port, whatever the derived class, so its connectors live on the heap and
// belong to it.
Connectable* Port::clone() {
    Port* copy = new Port();
    for (Behaviour& b : behaviours_) {
        Connectable* c = b.second->clone();
        c->setName(b.first);
        c->setParent(copy);
        // Literal texts can be shared, but a text owned by this port would dangle once the port is
        // destroyed, so the copy stores its own.
        copy->behaviours_.emplace_back(b.first.isOwnedByPort() ? copy->keepName(b.first.view()) : b.first, c);
    }
    copy->protocolId_ = protocolId_;
    copy->ownsConnectors_ = true;
    return copy;
}

} // namespace mn

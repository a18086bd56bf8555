#ifndef FRAMEWORK_CONNECT_PEER_CONNECTOR_H
#define FRAMEWORK_CONNECT_PEER_CONNECTOR_H

#include "framework/connect/connector_base.h"
#include "framework/support/inline_vector.h"

#include <vector>

namespace mn {

class PeerConnectorBase;

// The peers of a connector, in the order they were connected; most have one or two.
using PeerList = InlineVector<PeerConnectorBase*, 2>;

// The connected set of peer connectors; its list holds the local bindings of every member.
struct PeerGroup {
    std::vector<PeerConnectorBase*> members;
    BehaviourList activeList;
    bool activeListValid = false;

    void addMember(PeerConnectorBase* c);
    void removeMember(PeerConnectorBase* c);
    BehaviourList* getActiveBehaviourList();
};

// The direction part of a behaviour without direction: a call on any member of a connected
// group reaches the local bindings of every member.
class PeerConnectorBase : public virtual ConnectorBase {
public:
    PeerConnectorBase();
    ~PeerConnectorBase() override;

    bool connectTo(Connectable* peer) override;
    // Connects as connectTo does, but the peer comes before this connector's earlier peers:
    // a group formed through this connector reaches the peer's side first.
    bool connectToFirst(Connectable* peer) override;
    bool canConnectTo(const Connectable* peer) const override;
    bool disconnectFrom(Connectable* peer) override;
    void disconnectAll() override;
    void dump() override;
    const PeerConnectorBase* asPeerConnectorBase() const override { return this; }
    PeerConnectorBase* asPeerConnectorBase() override { return this; }

    void addNormalBinding(const Binding& binding) override;
    void removeNormalBinding(const Binding& binding) override;
    void addCallIdBinding(const Binding& binding) override;
    void removeCallIdBinding(const Binding& binding) override;
    BehaviourList* getActiveBehaviourList() override;

    const PeerList& getPeers() const { return peers_; }
    void addPeer(PeerConnectorBase* peer);
    void removePeer(PeerConnectorBase* peer);
    void removeAllPeers();
    void joinPeerGroup(PeerGroup* group);
    void createPeerGroup();
    void leavePeerGroup();
    static void dissolvePeerGroup(PeerGroup* group);
    PeerGroup* peerGroup() const { return group_; }

private:
    // Dissolves the group, or resets the dispatch when there is none.
    void invalidate();
    static void removeAll(PeerList& list, PeerConnectorBase* c);

    PeerList peers_;
    PeerGroup* group_;
};

} // namespace mn

#endif

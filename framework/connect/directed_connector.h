#ifndef FRAMEWORK_CONNECT_DIRECTED_CONNECTOR_H
#define FRAMEWORK_CONNECT_DIRECTED_CONNECTOR_H

#include "framework/connect/connector_base.h"

#include <memory>

namespace mn {

// The direction part of a behaviour that is implemented on one side of a connection and called
// from the other. Its own bindings are the local bindings of the connector. A call reaches the connector's own bindings followed by everything its
// providers reach: the connectors it was connected to (slave behaviour) or the connectors that
// were connected to it (master behaviour).
class DirectedConnectorBase : public virtual ConnectorBase {
public:
    enum Kind : int32_t { kMasterBehaviour = 0, kSlaveBehaviour = 1 };

    explicit DirectedConnectorBase(int32_t kind);
    ~DirectedConnectorBase() override;

    bool connectTo(Connectable* peer) override;
    // Connects as connectTo does, but the new link comes before this connector's earlier
    // outgoing links, so the peer's list is the first this connector's calls reach (slave) or
    // the first it invalidates (master).
    bool connectToFirst(Connectable* peer) override;
    bool canConnectTo(const Connectable* peer) const override;
    bool disconnectFrom(Connectable* peer) override;
    void disconnectAll() override;
    void dump() override;
    const DirectedConnectorBase* asDirectedConnectorBase() const override { return this; }
    DirectedConnectorBase* asDirectedConnectorBase() override { return this; }

    void addNormalBinding(const Binding& binding) override;
    void removeNormalBinding(const Binding& binding) override;
    void addCallIdBinding(const Binding& binding) override;
    void removeCallIdBinding(const Binding& binding) override;
    BehaviourList* getActiveBehaviourList() override;

    // A local connector's calls reach only its own bindings.
    void setLocal(bool local);
    bool isLocal() const { return local_ != 0; }
    void invalidateUnlessLocal();
    void invalidateActiveList();
    void rebuildActiveList();

    int32_t kind() const { return kind_; }
    bool activeListValid() const { return activeValid_ != 0; }
    // Counted on request: the lists are short, and most connectors never ask.
    size_t connectedToCount() const { return count(connectedTo_, kToSide); }
    size_t connectedFromCount() const { return count(connectedFrom_, kFromSide); }

private:
    // One connection from a connector to another, in the "to" list of the one and the "from"
    // list of the other, unlinked from both sides in constant time. A connector's first
    // outgoing link lives inside it (most connect to a single peer); further ones are allocated.
    struct Link {
        DirectedConnectorBase* from;
        DirectedConnectorBase* to;
        Link* prevTo; // neighbours in from->connectedTo_
        Link* nextTo;
        Link* prevFrom; // neighbours in to->connectedFrom_
        Link* nextFrom;
    };
    // The links of one side in the order they were made.
    struct LinkList {
        Link* first = nullptr;
        Link* last = nullptr;
    };
    enum Side : bool { kToSide = true, kFromSide = false };

    static size_t count(const LinkList& list, Side side);

    static void append(LinkList& list, Link* link, Side side);
    static void prepend(LinkList& list, Link* link, Side side);
    bool connectWithLink(Connectable* peer, bool first);
    static void remove(LinkList& list, Link* link, Side side);
    // Unlinks the link from both connectors' lists and frees it.
    static void destroy(Link* link);
    // A free link owned by this connector for a connection to the peer.
    Link* makeLink(DirectedConnectorBase* to);
    // The connector at the other end of a link of the list of that side.
    static DirectedConnectorBase* peerOf(const Link* link, Side side) { return side == kToSide ? link->to : link->from; }
    static Link* next(const Link* link, Side side) { return side == kToSide ? link->nextTo : link->nextFrom; }

    Side providerSide() const { return kind_ == kSlaveBehaviour ? kToSide : kFromSide; }
    Side dependantSide() const { return kind_ == kSlaveBehaviour ? kFromSide : kToSide; }
    LinkList& side(Side s) { return s == kToSide ? connectedTo_ : connectedFrom_; }
    void invalidateAfterLinkChange(DirectedConnectorBase* peer);
    void unlinkEverything();
    void reportCycle();
    // The list of a provider, or none (an empty edge) when asking it would close a cycle.
    const BehaviourList* providerList(DirectedConnectorBase* provider);

    LinkList connectedTo_;   // "slaves" in the dump
    LinkList connectedFrom_; // "masters" in the dump
    Link inlineLink_;        // free while its from is null
    // The resolved list: the own bindings themselves when nothing else contributes, the single
    // provider's list when there are no own bindings, else activeList_, a merged copy.
    BehaviourList* activePtr_;
    std::unique_ptr<BehaviourList> activeList_; // made when first needed
    unsigned char kind_; // a Kind
    unsigned char local_;
    unsigned char activeValid_;
    unsigned char building_; // a rebuild is in progress: meeting it again means a cycle
};

} // namespace mn

#endif

// The bus topology graph: one node per bus master, slave, mapper, decoder and cache, links
// found by discovery probes sent down master ports, and the process-wide singleton that keeps
// the graph and delivers bus-map events to registered handlers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace pv {

class Bus;
class BusNode;

// Kinds of the bus-map events.
enum BusMapEvent : int32_t
{
    Discover = 0,      // run discovery from every master port
    DiscoveryDone = 1, // all discoveries have run; consolidation follows
    MapReady = 2,      // the graph is complete
    ExitRequest = 3,
    Error = 4,
    Warning = 5,
    Rebuild = 6,
    InitialBuild = 7   // first reset of a bus master
};

// One discovered link; owned by the singleton's link list and never freed while the process
// runs. A decoder overwrites first, last and mappingBase with its mapping's range.
struct BusLink
{
    BusNode* upstream = nullptr;   // null once that node was destroyed
    BusNode* downstream = nullptr; // null until claimed, or when the port's doReadAccess was unbound
    bool snoops = false;           // the upstream port's aceSnoopRequest was bound
    uint64_t first = 0;
    uint64_t last = ~0ull;
    uint64_t mappingBase = 0;
};

// The link record of a node.
struct BusNodeLinks
{
    explicit BusNodeLinks(BusNode* owner) : owner(owner) {}

    BusNode* owner;
    std::vector<BusLink*> downstreamLinks; // whose upstream end is the owner, in the order found
    std::vector<BusLink*> upstreamLinks;   // whose downstream end is the owner
    uint32_t discoveryDepth = 0;           // open discoveries at this node
    bool loopWarned = false;
    std::vector<BusLink*> ends;            // every link with this node at an end, listed or not
};

class BusNode
{
public:
    // Listener of bus-map events; registered at construction, removed at destruction.
    class Handler
    {
    public:
        Handler();
        virtual ~Handler();
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;
        // True when handled.
        virtual bool onBusMapEvent(int32_t kind, const char* text) = 0;

    private:
        friend class BusMapSingleton;
        // The count of handler changes when this one joined: a handler made during a delivery,
        // perhaps where one just destroyed lived, is told from the ones the delivery began with.
        uint64_t joinedAt = 0;
    };

    enum Kind : int32_t
    {
        PlainNode = 0,
        MasterNode = 1,
        DecoderNode = 3,
        MapperNode = 4,
        SlaveNode = 5,
        CacheNode = 6
    };

    BusNode();
    virtual ~BusNode();
    BusNode(const BusNode&) = delete;
    BusNode& operator=(const BusNode&) = delete;

    virtual int32_t getNodeKind() const { return PlainNode; }
    virtual int32_t nodeQuery() const { return 2; }
    virtual bool originatesTransactions() const { return false; }
    virtual void printDetails(std::ostream& out) const {}

    // Names the node once: only while unnamed and outside a discovery; cutAtLastDot keeps the
    // text before its last '.'.
    void setName(const std::string& text, bool cutAtLastDot);
    // One discovery probe down a master port; the link found, or null.
    BusLink* discoverDownstream(Bus* port, const char* componentName);
    bool enterDiscovery(bool doReadBound, bool snoopBound, const char* componentName);
    BusLink* leaveDiscovery();

    const std::string& getName() const { return name_; }
    bool isNamed() const { return !named_.empty(); }
    size_t downstreamLinkCount() const { return links_->downstreamLinks.size(); }
    BusNode* downstreamNeighbour(size_t i) const { return links_->downstreamLinks[i]->downstream; }
    BusLink* downstreamLink(size_t i) const { return links_->downstreamLinks[i]; }
    size_t upstreamLinkCount() const { return links_->upstreamLinks.size(); }
    BusLink* upstreamLink(size_t i) const { return links_->upstreamLinks[i]; }
    BusNodeLinks& links() { return *links_; }

private:
    friend class BusMapSingleton;
    BusNodeLinks* links_;
    std::string name_;
    std::string named_; // the text stored by setName; a node is named once it is not empty
};

class MasterBusNode : public BusNode
{
public:
    int32_t getNodeKind() const override { return MasterNode; }
    bool originatesTransactions() const override { return true; }
};

class DecoderBusNode : public BusNode
{
public:
    int32_t getNodeKind() const override { return DecoderNode; }
    // "ports = " and the count.
    void printDetails(std::ostream& out) const override;
    uint32_t ports = 0; // mapped ranges counted by the last discovery through the decoder
};

class MapperBusNode : public BusNode
{
public:
    int32_t getNodeKind() const override { return MapperNode; }
};

class SlaveBusNode : public BusNode
{
public:
    int32_t getNodeKind() const override { return SlaveNode; }
    // "size = " and the size, then the range of each upstream link.
    void printDetails(std::ostream& out) const override;
    uint64_t size = 0;
};

class CacheBusNode : public BusNode
{
public:
    int32_t getNodeKind() const override { return CacheNode; }
    bool originatesTransactions() const override { return true; }
    // "SxWxB = " sets "x" ways "x" line length, " (ON)" or " (OFF)".
    void printDetails(std::ostream& out) const override;
    bool flag = false;
    uint32_t sets = 0;
    uint32_t ways = 0;
    uint32_t lineLength = 0;
};

// One per process, found through the process registry so every module shares it.
class BusMapSingleton
{
public:
    // A handler that keeps the singleton alive for as long as it lives.
    class Handler : public BusNode::Handler
    {
    public:
        Handler();
        ~Handler() override;
    };

    // Fills the slot with the process's singleton, creating and registering it when absent.
    static void instance(BusMapSingleton** slot);
    static BusMapSingleton& instance();

    static void notify(int32_t kind, const char* text);
    void notifyHandlers(int32_t kind, const char* text);
    bool checkFanOut(BusNode* node);
    void refuseKind(int32_t kind) { refusedKinds.insert(kind); }
    void acceptKind(int32_t kind) { refusedKinds.erase(kind); }
    // After kind 1: drops the nodes on no link, then folds every node named like a cache node
    // (kind 6, then 7) into it, its links moving over.
    void consolidate();
    // Leaves on the list only nodes with a downstream link that has a downstream end, and those ends.
    void dropUnlinkedNodes();
    // Folds every other node named like a node of the kind into it; the folded nodes leave the list.
    void mergeNodesByName(int32_t kind);
    // The consolidation's other name.
    void tidyNodeList() { consolidate(); }
    // Warning delivery of discovery: handlers until one takes it, else "WARNING: " on stderr.
    void warn(const std::string& text);

    static size_t nodeCount();
    static BusNode* nodeAt(size_t i);

    // A new link appended to the list.
    BusLink* newLink();
    void addNode(BusNode* node) { nodes.push_back(node); }
    void removeNode(BusNode* node);
    void addHandler(BusNode::Handler* handler)
    {
        handlers.push_back(handler);
        handler->joinedAt = ++handlerChanges;
    }
    void removeHandler(BusNode::Handler* handler);
    void detachNode(BusNode* node);

    std::vector<BusNode*> nodes;
    std::vector<BusLink*> links;
    std::vector<BusNode*> anonymousNodes;
    std::vector<BusLink*> discoveryStack;
    bool awaitingClaim = false;
    std::vector<BusNode::Handler*> handlers;
    uint64_t handlerChanges = 0; // handlers added or removed so far
    bool firstBuildDone = false;
    std::set<int32_t> refusedKinds;
    int64_t holders = 0; // BusMapSingleton::Handler objects keeping it alive
    // The singleton as instance() found it; null before the first call.
    static BusMapSingleton* known;

private:
    BusMapSingleton() = default;
    ~BusMapSingleton();
    bool deliverUntilTaken(int32_t kind, const char* text);
    // Every link of the singleton's list with merged at an end ends on kept instead.
    void moveLinkEnds(BusNode* merged, BusNode* kept);
};

// True while a discovery probe is in progress: the caller's doReadAccess got a probe. Every
// access asks, so the answer outside discovery is read inline.
inline bool checkBusFanOut(BusNode* node)
{
    const BusMapSingleton* map = BusMapSingleton::known;
    if (map != nullptr && map->discoveryStack.empty())
        return false;
    return BusMapSingleton::instance().checkFanOut(node);
}

} // namespace pv

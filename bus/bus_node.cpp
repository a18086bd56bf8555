/*
 * Builds and keeps the map of which bus nodes connect to which, by sending a probe read out of
 * each port and noting the node that claims it. A discovery is bracketed by enterDiscovery() and
 * leaveDiscovery(): the first stacks a link with its upstream end set, checkFanOut() fills in the
 * downstream end while the probe travels, and the second pops the link and lists it at both nodes.
 * Nodes, links and handlers register with one process-wide object, which also passes events to the
 * handlers. When a discovery round is done, that object drops nodes without links and merges nodes
 * of the same name.
 */
#include "bus/bus_node.h"

#include "bus/bus_port.h"
#include "bus/channel.h"
#include "framework/component/component.h"
#include "framework/registry/process_registry.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <unordered_set>

namespace pv {

namespace {

// The registry key, fixed so every module spells it the same.
const char* const kSingletonName = "pv::BusMapSingleton";
const char* const kExitDenied = "Simulation exit has been requested, but has been denied\n";

template <typename T>
void eraseFirst(std::vector<T*>& list, T* item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

template <typename T>
void eraseAll(std::vector<T*>& list, T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// A null downstream matches too, so a node whose port leads nowhere lists one such link however
// often it is discovered.
bool hasLinkTo(const std::vector<BusLink*>& links, BusNode* downstream)
{
    for (BusLink* l : links)
        if (l->downstream == downstream)
            return true;
    return false;
}

bool hasLinkFrom(const std::vector<BusLink*>& links, BusNode* upstream)
{
    for (BusLink* l : links)
        if (l->upstream == upstream)
            return true;
    return false;
}

void printAddress(std::ostream& out, uint64_t value) { mn::printHex64(out, value); }

} // namespace

// Node.

BusNode::BusNode() : links_(new BusNodeLinks(this)) { BusMapSingleton::instance().addNode(this); }

// Detaching comes first because it reads links_. It also clears this node from the other ends'
// lists, so that no link still points here once links_ is deleted. The node may already have left
// the map's list by being dropped or merged, which removeNode() tolerates.
BusNode::~BusNode()
{
    BusMapSingleton& map = BusMapSingleton::instance();
    map.detachNode(this);
    map.removeNode(this);
    delete links_;
}

// The first non-empty name stays; later calls are ignored. With the cut, "top.cpu.port" gives the
// name "top.cpu", while named_ keeps the full text; a text without a dot is used whole. Naming is
// refused during a discovery, since leaveDiscovery() returns early for a named node and would
// leave its link on the stack.
void BusNode::setName(const std::string& text, bool cutAtLastDot)
{
    if (!named_.empty() || links_->discoveryDepth != 0)
        return;
    named_ = text;
    const size_t dot = text.rfind('.');
    name_ = (cutAtLastDot && dot != std::string::npos) ? text.substr(0, dot) : text;
}

// Returns whether the caller should send a probe. Whatever it returns, leaveDiscovery() must
// follow, because the depth may have been raised. An unbound port still gets a link, but nothing
// is awaited, so its downstream end stays null.
bool BusNode::enterDiscovery(bool doReadBound, bool snoopBound, const char* componentName)
{
    if (isNamed())
        return false;
    BusMapSingleton& map = BusMapSingleton::instance();
    const uint32_t depth = links_->discoveryDepth++;
    if (depth == 0) {
        BusLink* link = map.newLink();
        link->upstream = this;
        links_->ends.push_back(link);
        link->snoops = snoopBound;
        map.discoveryStack.push_back(link);
        map.awaitingClaim = doReadBound;
        return doReadBound;
    }
    // The probe came back to a node already discovering. No second link is stacked: the depth goes
    // from 1 to 2 here, and the matching leave brings it back to 1 without popping. Returning
    // false stops the recursion, and the loop is reported once per node.
    if (!links_->loopWarned) {
        links_->loopWarned = true;
        std::string text = "Bus loop detected";
        if (componentName != nullptr)
            text += std::string(" near component '") + componentName + "'";
        map.warn(text + "\n");
    }
    return false;
}

// Returns the finished link for the outermost leave, and null for a named node, an inner leave of
// a loop or an unmatched call. The link is returned even when the node already lists another link
// to the same downstream node and this one is left out of the lists.
BusLink* BusNode::leaveDiscovery()
{
    if (isNamed())
        return nullptr;
    if (links_->discoveryDepth == 0)
        return nullptr;
    if (links_->discoveryDepth-- != 1)
        return nullptr;
    BusMapSingleton& map = BusMapSingleton::instance();
    if (map.discoveryStack.empty())
        return nullptr;
    // The top link is this node's own, provided that discoveries started further downstream have
    // popped theirs before control returns here.
    BusLink* link = map.discoveryStack.back();
    map.discoveryStack.pop_back();
    if (map.awaitingClaim) {
        // Something took the probe without claiming it: a plain node stands for it.
        BusNode* anonymous = new BusNode();
        link->downstream = anonymous;
        anonymous->links_->ends.push_back(link);
        map.anonymousNodes.push_back(anonymous);
    }
    // One flag serves the whole stack. A receiver therefore has to claim the probe before starting
    // its own discovery; a nested leave clears the flag, and a later claim for the outer link
    // would be reported as a fan out.
    map.awaitingClaim = false;
    if (link->downstream != this && !hasLinkTo(links_->downstreamLinks, link->downstream))
        links_->downstreamLinks.push_back(link);
    if (link->downstream != nullptr && link->downstream != link->upstream) {
        std::vector<BusLink*>& up = link->downstream->links_->upstreamLinks;
        if (!hasLinkFrom(up, link->upstream))
            up.push_back(link);
    }
    return link;
}

// The probe runs synchronously: by the time doReadAccess() returns, receivers further down have
// claimed it and done their own discoveries. The leave is made even if nothing was sent, to
// balance the enter.
BusLink* BusNode::discoverDownstream(Bus* port, const char* componentName)
{
    const bool send = enterDiscovery(!port->doReadAccess.isUnbound(), !port->aceSnoopRequest.isUnbound(), componentName);
    if (send) {
        // A revoked whole-space channel: no receiver can keep using it.
        Channel<AccessRead>* channel = Channel<AccessRead>::create();
        channel->initialise(MemoryAttributes(), nullptr);
        channel->state = Channel<AccessRead>::Revoked;
        bus_access_t access;
        DownstreamRequest<AccessRead> request(0, &access, channel);
        port->doReadAccess(&request);
        channel->release();
    }
    return leaveDiscovery();
}

void DecoderBusNode::printDetails(std::ostream& out) const { out << "ports = " << ports; }

void SlaveBusNode::printDetails(std::ostream& out) const
{
    out << "size = ";
    printAddress(out, size);
    const size_t n = upstreamLinkCount();
    for (size_t i = 0; i < n; ++i) {
        const BusLink* link = upstreamLink(i);
        if (n == 1)
            out << "\nRange = [";
        else
            out << "\nLink-" << i << ": Range = [";
        printAddress(out, link->first);
        out << ", ";
        printAddress(out, link->last);
        out << "]";
    }
}

void CacheBusNode::printDetails(std::ostream& out) const
{
    out << "SxWxB = " << sets << "x" << ways << "x" << lineLength << " " << " (" << (flag ? "ON" : "OFF") << ")";
}

// Handlers.

BusNode::Handler::Handler() { BusMapSingleton::instance().addHandler(this); }

BusNode::Handler::~Handler() { BusMapSingleton::instance().removeHandler(this); }

BusMapSingleton::Handler::Handler() { ++BusMapSingleton::instance().holders; }

BusMapSingleton::Handler::~Handler() { --BusMapSingleton::instance().holders; }

// Singleton.

BusMapSingleton::~BusMapSingleton() = default;

// The process registry, not a static object, holds the instance, so modules with their own copy of
// this code find the same map. The slot caches the result, and the lookup by name happens once per
// slot.
void BusMapSingleton::instance(BusMapSingleton** slot)
{
    if (*slot != nullptr)
        return;
    void* found = mn::ProcessRegistry::lookup(kSingletonName, false);
    if (found == nullptr) {
        // Lives as long as the process: its links are never freed while anything may read them.
        found = new BusMapSingleton();
        mn::ProcessRegistry::add(kSingletonName, found);
    }
    *slot = static_cast<BusMapSingleton*>(found);
}

// Initialised as a constant, before any constructor runs, so nodes and handlers that are static
// objects can register during start-up.
BusMapSingleton* BusMapSingleton::known = nullptr;

BusMapSingleton& BusMapSingleton::instance()
{
    instance(&known);
    return *known;
}

void BusMapSingleton::notify(int32_t kind, const char* text) { instance().notifyHandlers(kind, text); }

// Iterates over a copy because a handler may add or remove handlers while it runs. Exit requests,
// errors and warnings stop at the first handler that takes them; other kinds reach every remaining
// handler, and the result is then the last one's answer.
bool BusMapSingleton::deliverUntilTaken(int32_t kind, const char* text)
{
    const std::vector<BusNode::Handler*> snapshot = handlers;
    const uint64_t changes = handlerChanges;
    bool taken = false;
    for (BusNode::Handler* h : snapshot) {
        // Only a delivery that added or removed handlers looks for those that left: each event
        // reaches every master, and every master's reset sends one. A handler found is alive, so
        // its stamp can be read; one that joined meanwhile at a freed handler's address is skipped.
        if (handlerChanges != changes &&
            (std::find(handlers.begin(), handlers.end(), h) == handlers.end() || h->joinedAt > changes))
            continue;
        taken = h->onBusMapEvent(kind, text);
        if (taken && (kind == ExitRequest || kind == Error || kind == Warning))
            break;
    }
    return taken;
}

// A refused kind is dropped before any handler sees it, except an exit request, which turns into a
// warning that exit was denied, unless warnings are refused as well. An error or warning that no
// handler takes goes to stderr; the text must bring its own newline.
void BusMapSingleton::notifyHandlers(int32_t kind, const char* text)
{
    if (refusedKinds.count(kind) != 0) {
        if (kind != ExitRequest || refusedKinds.count(Warning) != 0)
            return;
        kind = Warning;
        text = kExitDenied;
    }
    const bool taken = deliverUntilTaken(kind, text);
    switch (kind) {
    case DiscoveryDone:
        // Runs after the handlers have had the event, and so before the MapReady that a rebuild
        // sends next: handlers of MapReady see the merged map.
        consolidate();
        break;
    case Error:
    case Warning:
        if (!taken)
            std::fprintf(stderr, kind == Error ? "ERROR: %s" : "WARNING: %s", text != nullptr ? text : "");
        break;
    case Rebuild:
        notifyHandlers(Discover, nullptr);
        notifyHandlers(DiscoveryDone, nullptr);
        notifyHandlers(MapReady, nullptr);
        break;
    case InitialBuild:
        if (firstBuildDone)
            break;
        // Set before the rebuild, so an InitialBuild sent by a handler during it does not start a
        // second one.
        firstBuildDone = true;
        notifyHandlers(Rebuild, nullptr);
        break;
    default:
        break;
    }
}

void BusMapSingleton::warn(const std::string& text)
{
    if (refusedKinds.count(Warning) != 0)
        return;
    if (!deliverUntilTaken(Warning, text.c_str()))
        std::fprintf(stderr, "WARNING: %s", text.c_str());
}

// Called for a node the probe has reached. Returns false when no discovery is going on, so the
// caller can tell a probe from other traffic. The first claim becomes the link's downstream end; a
// further claim on the same link leaves that end alone and is warned about, yet still returns
// true.
bool BusMapSingleton::checkFanOut(BusNode* node)
{
    if (discoveryStack.empty())
        return false;
    BusLink* link = discoveryStack.back();
    if (awaitingClaim) {
        link->downstream = node;
        if (node != nullptr)
            node->links_->ends.push_back(link);
        awaitingClaim = false;
        return true;
    }
    std::string text = "BusDiscovery: Illegal bus fan out detected";
    if (link->upstream != nullptr && !link->upstream->getName().empty())
        text += " master=" + link->upstream->getName();
    if (link->downstream != nullptr && !link->downstream->getName().empty())
        text += " slave=" + link->downstream->getName();
    if (node != nullptr && !node->getName().empty())
        text += " node=" + node->getName();
    warn(text + "\n");
    return true;
}

BusLink* BusMapSingleton::newLink()
{
    links.push_back(new BusLink());
    return links.back();
}

void BusMapSingleton::removeNode(BusNode* node) { eraseAll(nodes, node); }

void BusMapSingleton::removeHandler(BusNode::Handler* handler)
{
    eraseFirst(handlers, handler);
    // Tells a delivery in progress to check its copied list before calling the next handler, which
    // may be the one being destroyed.
    ++handlerChanges;
}

// The ends list may still hold links that a merge has since moved to another node, so each end is
// compared before it is cleared. The link itself stays in the map's list with a null end.
void BusMapSingleton::detachNode(BusNode* node)
{
    for (BusLink* link : node->links_->ends) {
        if (link->downstream == node) {
            eraseAll(node->links_->upstreamLinks, link);
            if (link->upstream != nullptr)
                eraseAll(link->upstream->links_->downstreamLinks, link);
            link->downstream = nullptr;
        }
        if (link->upstream == node) {
            eraseAll(node->links_->downstreamLinks, link);
            if (link->downstream != nullptr)
                eraseAll(link->downstream->links_->upstreamLinks, link);
            link->upstream = nullptr;
        }
    }
}

size_t BusMapSingleton::nodeCount() { return instance().nodes.size(); }

BusNode* BusMapSingleton::nodeAt(size_t i)
{
    BusMapSingleton& map = instance();
    return i < map.nodes.size() ? map.nodes[i] : nullptr;
}

// A link whose downstream end is null does not count. Dropped nodes leave the list but are not
// deleted.
void BusMapSingleton::dropUnlinkedNodes()
{
    std::unordered_set<const BusNode*> linked;
    for (const BusNode* node : nodes)
        for (const BusLink* link : node->links_->downstreamLinks)
            if (link->downstream != nullptr) {
                linked.insert(node);
                linked.insert(link->downstream);
            }
    std::vector<BusNode*> kept;
    for (BusNode* node : nodes)
        if (linked.count(node) != 0)
            kept.push_back(node);
    nodes.swap(kept);
}

// Points every link of the merged node at the kept one, with at most one listed link per pair. If
// M links to both A and B, and B merges into A, M's second link also ends at A but is no longer
// listed. A link between the merged and the kept node becomes a link from kept to itself and ends
// up in neither list.
void BusMapSingleton::moveLinkEnds(BusNode* merged, BusNode* kept)
{
    for (BusLink* link : links) {
        if (link->downstream == merged) {
            eraseFirst(merged->links_->upstreamLinks, link);
            link->downstream = kept;
            kept->links_->ends.push_back(link);
            BusNode* up = link->upstream;
            if (up != nullptr) {
                // Taken out before the test below: the link already points to kept and would match
                // itself, hiding whether another link to kept exists.
                eraseFirst(up->links_->downstreamLinks, link);
                if (up != kept && !hasLinkTo(up->links_->downstreamLinks, kept))
                    up->links_->downstreamLinks.push_back(link);
            }
            if (up != kept && !hasLinkFrom(kept->links_->upstreamLinks, up))
                kept->links_->upstreamLinks.push_back(link);
        }
        if (link->upstream == merged) {
            eraseFirst(merged->links_->downstreamLinks, link);
            link->upstream = kept;
            kept->links_->ends.push_back(link);
            BusNode* down = link->downstream;
            if (down != nullptr) {
                eraseFirst(down->links_->upstreamLinks, link);
                if (down != kept && !hasLinkFrom(down->links_->upstreamLinks, kept))
                    down->links_->upstreamLinks.push_back(link);
            }
            if (down != kept && !hasLinkTo(kept->links_->downstreamLinks, down))
                kept->links_->downstreamLinks.push_back(link);
        }
    }
}

// The kind is tested on the kept node alone; nodes of other kinds with its name are folded in as
// well. That is why the inner loop starts at 0: an earlier node of another kind was passed over as
// a keeper but still has to be folded. The list is rewritten after the loops, so indices stay
// valid during them.
void BusMapSingleton::mergeNodesByName(int32_t kind)
{
    std::unordered_set<const BusNode*> folded;
    for (size_t p = 0; p < nodes.size(); ++p) {
        BusNode* kept = nodes[p];
        // A node already folded into an earlier one of its name keeps nothing: that one holds its
        // links, and every node of the name is folded once.
        if (kept->getNodeKind() != kind || folded.count(kept) != 0)
            continue;
        for (size_t q = 0; q < nodes.size(); ++q) {
            BusNode* other = nodes[q];
            if (q == p || other->getName() != kept->getName() || folded.count(other) != 0)
                continue;
            folded.insert(other);
            moveLinkEnds(other, kept);
        }
    }
    if (folded.empty())
        return;
    std::vector<BusNode*> kept;
    for (BusNode* node : nodes)
        if (folded.count(node) == 0)
            kept.push_back(node);
    nodes.swap(kept);
}

// Unlinked nodes go first, so that none of them is picked as the node that others of its name
// merge into.
void BusMapSingleton::consolidate()
{
    dropUnlinkedNodes();
    mergeNodesByName(BusNode::CacheNode);
    mergeNodesByName(7);
}

} // namespace pv

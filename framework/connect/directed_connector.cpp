/*
 * Works out which bindings a call reaches over one-way connections and keeps the answer until
 * something changes. Each connection is one link threaded into a list at both ends. A change of
 * links, bindings or the local flag marks lists invalid from provider to dependants; the next
 * request for a list pulls the bindings back the other way, provider by provider, and marks the
 * result valid. Links beyond a connector's first come from a process-wide pool guarded by a spin
 * flag, while the link lists and state flags are plain fields without a lock.
 */
#include "framework/connect/directed_connector.h"

#include "framework/registry/process_registry.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <atomic>
#include <thread>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT_POISON_POOL 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KT_POISON_POOL 1
#endif
#ifdef KT_POISON_POOL
#include <sanitizer/asan_interface.h>
#endif

namespace mn {

namespace {

// Blocks of one size handed out and taken back without the general allocator: the links beyond
// each connector's own (a bus mapper's input joins all its outputs, behaviour by behaviour) come
// and go by the thousand with every platform built. The blocks stay for the process and are
// reused; a free block is poisoned under AddressSanitizer, so a link used after it was unlinked
// is still reported.
class FixedSizePool {
public:
    explicit FixedSizePool(size_t size) : size_(roundUp(size)) {}

    void* take() {
        Guard guard(busy_);
        if (free_ == nullptr)
            refill();
        Free* block = free_;
        unpoison(block);
        free_ = block->next;
        return block;
    }
    void give(void* block) {
        Guard guard(busy_);
        static_cast<Free*>(block)->next = free_;
        free_ = static_cast<Free*>(block);
        poison(block);
    }

private:
    // Overlays the first bytes of a free block, so the free list needs no memory of its own;
    // roundUp keeps a block at least this large.
    struct Free {
        Free* next;
    };
    // Held for a few instructions (a chunk's allocation at most): a spin costs less than a
    // mutex on every link made and unlinked.
    class Guard {
    public:
        // test_and_set returns the earlier value, so the loop ends for the one thread that found
        // the flag clear. The guard is not recursive: refill runs under it and must not call take
        // or give, or the thread would wait for itself.
        explicit Guard(std::atomic_flag& busy) : busy_(busy) {
            while (busy_.test_and_set(std::memory_order_acquire))
                std::this_thread::yield();
        }
        ~Guard() { busy_.clear(std::memory_order_release); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        std::atomic_flag& busy_;
    };
    static constexpr size_t kBlocksPerChunk = 256;
    static constexpr size_t kAlign = alignof(std::max_align_t);
    // Rounds up to a multiple of the strictest ordinary alignment, so block i of a chunk is as
    // well aligned as the chunk itself. With an alignment of 16, a size of 48 stays 48 (63 / 16 =
    // 3) and 50 becomes 64 (65 / 16 = 4).
    static constexpr size_t roundUp(size_t size) {
        return (std::max(size, sizeof(Free)) + kAlign - 1) / kAlign * kAlign;
    }

    void refill() {
        char* chunk = static_cast<char*>(::operator new(kBlocksPerChunk * size_));
        chunks_.push_back(chunk);
        // Runs from the last block down to the first so that block 0 ends up at the head and a new
        // chunk is handed out in ascending order. The test comes before the decrement, which lets
        // an unsigned index stop after 0.
        for (size_t i = kBlocksPerChunk; i-- > 0;) {
            Free* block = reinterpret_cast<Free*>(chunk + i * size_);
            block->next = free_;
            free_ = block;
            poison(block);
        }
    }
    void poison(void* block) const {
#ifdef KT_POISON_POOL
        // The link to the next free block stays readable.
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(Free), size_ - sizeof(Free));
#else
        (void)block;
#endif
    }
    void unpoison(void* block) const {
#ifdef KT_POISON_POOL
        ASAN_UNPOISON_MEMORY_REGION(block, size_);
#else
        (void)block;
#endif
    }

    const size_t size_;
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    Free* free_ = nullptr;
    std::vector<char*> chunks_; // never freed
};

// One pool for the process, shared with every module that carries this code and never
// destroyed: links outlive the module that made them, and connectors torn down at exit.
constexpr size_t kLinkBlockSize = 6 * sizeof(void*);

FixedSizePool& linkPool() {
    // The registry is asked on the first call; later calls reuse the static pointer.
    static FixedSizePool* pool = static_cast<FixedSizePool*>(ProcessRegistry::findOrAdd(
        "mn::ConnectorLinks", []() -> void* { return new FixedSizePool(kLinkBlockSize); }));
    return *pool;
}

} // namespace

// Starts valid: without links the connector's own bindings are the whole answer, so nothing has to
// be resolved first.
DirectedConnectorBase::DirectedConnectorBase(int32_t kind)
    : inlineLink_{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, activePtr_(&localBindings_),
      kind_(static_cast<unsigned char>(kind)), local_(0), activeValid_(1), building_(0) {}

DirectedConnectorBase::~DirectedConnectorBase() {
    // Invalidation running round a cycle must stop here: the typed part is already gone.
    activeValid_ = 0;
    // Dependants may have resolved to this connector's localBindings_ or activeList_; unlinking
    // marks them invalid before that memory goes.
    unlinkEverything();
}

// Requires the same most-derived class and the same kind. Neither the connector itself nor a peer
// already connected is refused, so connecting twice makes two links.
bool DirectedConnectorBase::canConnectTo(const Connectable* peer) const {
    if (peer == nullptr)
        return false;
    const DirectedConnectorBase* d = peer->asDirectedConnectorBase();
    return d != nullptr && isSameConnectableType(*this, *peer) && d->kind_ == kind_;
}

// Marks the end that pulls from the other. After A.connectTo(B), a slave A reads B's list, so A is
// stale; with masters B reads A's list, so B is stale.
void DirectedConnectorBase::invalidateAfterLinkChange(DirectedConnectorBase* peer) {
    if (kind_ == kSlaveBehaviour)
        invalidateUnlessLocal();
    else
        peer->invalidateUnlessLocal();
}

// Writes only the neighbour fields of the given side, so a link's place in the other connector's
// list is untouched.
void DirectedConnectorBase::append(LinkList& list, Link* link, Side side) {
    Link*& prev = side == kToSide ? link->prevTo : link->prevFrom;
    Link*& nextLink = side == kToSide ? link->nextTo : link->nextFrom;
    prev = list.last;
    nextLink = nullptr;
    if (list.last != nullptr)
        (side == kToSide ? list.last->nextTo : list.last->nextFrom) = link;
    else
        list.first = link;
    list.last = link;
}

size_t DirectedConnectorBase::count(const LinkList& list, Side side) {
    size_t n = 0;
    for (const Link* link = list.first; link != nullptr; link = next(link, side))
        ++n;
    return n;
}

void DirectedConnectorBase::prepend(LinkList& list, Link* link, Side side) {
    Link*& prev = side == kToSide ? link->prevTo : link->prevFrom;
    Link*& nextLink = side == kToSide ? link->nextTo : link->nextFrom;
    prev = nullptr;
    nextLink = list.first;
    if (list.first != nullptr)
        (side == kToSide ? list.first->prevTo : list.first->prevFrom) = link;
    else
        list.last = link;
    list.first = link;
}

// The link must be in this list. A missing neighbour means the link was at that end, so the list's
// own pointer moves instead; removing a sole link leaves first and last both null.
void DirectedConnectorBase::remove(LinkList& list, Link* link, Side side) {
    Link* prev = side == kToSide ? link->prevTo : link->prevFrom;
    Link* nextLink = side == kToSide ? link->nextTo : link->nextFrom;
    if (prev != nullptr)
        (side == kToSide ? prev->nextTo : prev->nextFrom) = nextLink;
    else
        list.first = nextLink;
    if (nextLink != nullptr)
        (side == kToSide ? nextLink->prevTo : nextLink->prevFrom) = prev;
    else
        list.last = prev;
}

// Both lists are reached through from and to, so the link leaves them before its storage is given
// up. Callers must read the next link or the peer beforehand.
void DirectedConnectorBase::destroy(Link* link) {
    remove(link->from->connectedTo_, link, kToSide);
    remove(link->to->connectedFrom_, link, kFromSide);
    if (link == &link->from->inlineLink_) {
        link->from = nullptr;
    } else {
        link->~Link();
        linkPool().give(link);
    }
}

// The result is in no list yet; connectWithLink adds it to both. The inline link may carry old
// neighbour pointers, which append and prepend overwrite. Storage says nothing about order: if the
// first of three links is removed, the next connection reuses the inline link yet goes to the end
// of the list.
DirectedConnectorBase::Link* DirectedConnectorBase::makeLink(DirectedConnectorBase* to) {
    if (inlineLink_.from == nullptr) {
        inlineLink_.from = this;
        inlineLink_.to = to;
        return &inlineLink_;
    }
    static_assert(sizeof(Link) <= kLinkBlockSize, "a link fits a block of the pool");
    return new (linkPool().take()) Link{this, to, nullptr, nullptr, nullptr, nullptr};
}

bool DirectedConnectorBase::connectTo(Connectable* peer) { return connectWithLink(peer, false); }

bool DirectedConnectorBase::connectToFirst(Connectable* peer) { return connectWithLink(peer, true); }

bool DirectedConnectorBase::connectWithLink(Connectable* peer, bool first) {
    if (!canConnectTo(peer))
        return false;
    DirectedConnectorBase* d = peer->asDirectedConnectorBase();
    Link* link = makeLink(d);
    if (first)
        prepend(connectedTo_, link, kToSide);
    else
        append(connectedTo_, link, kToSide);
    // The peer's list is appended to in both cases, so connectToFirst changes the order at this
    // end only.
    append(d->connectedFrom_, link, kFromSide);
    invalidateAfterLinkChange(d);
    return true;
}

// Drops each link from this connector to the peer, duplicates included, but leaves links the peer
// made towards this one. Returns true even when there was no link.
bool DirectedConnectorBase::disconnectFrom(Connectable* peer) {
    if (peer == nullptr)
        return false;
    DirectedConnectorBase* d = peer->asDirectedConnectorBase();
    if (d == nullptr)
        return false;
    for (Link* link = connectedTo_.first; link != nullptr;) {
        Link* following = link->nextTo;
        if (link->to == d)
            destroy(link);
        link = following;
    }
    // Always invalidated: a dependant may hold this side's list itself, even an empty one.
    invalidateAfterLinkChange(d);
    return true;
}

// Takes the first link until none is left, since destroy shortens the list. Only dependants are
// invalidated: the "from" side for a slave, the "to" side for a master. This connector's own list
// is left to the caller, hence the test for a link to itself.
void DirectedConnectorBase::unlinkEverything() {
    while (Link* link = connectedFrom_.first) {
        DirectedConnectorBase* peer = link->from;
        destroy(link);
        if (kind_ == kSlaveBehaviour && peer != this)
            peer->invalidateUnlessLocal();
    }
    while (Link* link = connectedTo_.first) {
        DirectedConnectorBase* peer = link->to;
        destroy(link);
        if (kind_ == kMasterBehaviour && peer != this)
            peer->invalidateUnlessLocal();
    }
}

void DirectedConnectorBase::disconnectAll() {
    unlinkEverything();
    invalidateUnlessLocal();
}

// The connector base has already changed the local bindings, which are this part's own.
void DirectedConnectorBase::addNormalBinding(const Binding&) { invalidateActiveList(); }
void DirectedConnectorBase::removeNormalBinding(const Binding&) { invalidateActiveList(); }
void DirectedConnectorBase::addCallIdBinding(const Binding&) { invalidateActiveList(); }
void DirectedConnectorBase::removeCallIdBinding(const Binding&) { invalidateActiveList(); }

// Calls invalidateActiveList directly: once the flag is set, invalidateUnlessLocal would skip the
// very change that makes the resolved list shrink to the own bindings.
void DirectedConnectorBase::setLocal(bool local) {
    local_ = local ? 1 : 0;
    invalidateActiveList();
}

void DirectedConnectorBase::invalidateUnlessLocal() {
    if (!local_)
        invalidateActiveList();
}

// The early return relies on a dependant becoming valid only after it has asked its providers,
// which makes them valid as well.
void DirectedConnectorBase::invalidateActiveList() {
    if (!activeValid_)
        return; // whatever depends on an invalid list is invalid already
    // Cleared before the walk, so invalidation going round a cycle stops when it comes back here.
    activeValid_ = 0;
    const Side s = dependantSide();
    for (Link* link = side(s).first; link != nullptr; link = next(link, s)) {
        DirectedConnectorBase* peer = peerOf(link, s);
        // A local dependant takes nothing from its providers, so its list is still right and the
        // walk ends there.
        if (!peer->local_)
            peer->invalidateActiveList();
    }
    resetDispatch();
}

void DirectedConnectorBase::reportCycle() {
    std::cout << "*** ERROR: the connections of behaviour '" << getName()
              << "' form a cycle through " << getFullName()
              << "; the connection that closes the cycle is ignored." << std::endl;
    std::cout << "----- detailed dump of the connector in the cycle -----" << std::endl;
    dump();
    std::cout << "----- end detailed dump of the connector in the cycle -----" << std::endl;
}

// Trace for slaves A to B to A, with bindings a and b, when A is asked first: A is building and
// asks B, B asks A and gets none, so B resolves to b and A to a, b. Asking B first would give B
// both instead.
const BehaviourList* DirectedConnectorBase::providerList(DirectedConnectorBase* provider) {
    if (provider->building_) {
        provider->reportCycle();
        return nullptr;
    }
    return provider->getActiveBehaviourList();
}

// Picks one of three results but leaves activeValid_ alone; getActiveBehaviourList sets it.
void DirectedConnectorBase::rebuildActiveList() {
    const Side s = providerSide();
    LinkList& from = side(s);
    if (local_ || from.first == nullptr) {
        activePtr_ = &localBindings_;
        return;
    }
    building_ = 1;
    // The list is not empty here, so equal ends mean exactly one provider.
    if (localBindings_.empty() && from.first == from.last) {
        // Pass-through: share the provider's list, so chains cost nothing to resolve.
        const BehaviourList* theirs = providerList(peerOf(from.first, s));
        // Only the pointer is taken, so it may lead several connectors away: in a chain A, B, C
        // where just C has bindings, all three point at C's localBindings_. Whatever replaces or
        // ends that list has to invalidate the dependants.
        activePtr_ = theirs != nullptr ? const_cast<BehaviourList*>(theirs) : &localBindings_;
        building_ = 0;
        return;
    }
    if (!activeList_)
        activeList_.reset(new BehaviourList());
    activeList_->clearForRebuild();
    // Own bindings go in first, then the providers' in link order: own a, then P's p, then Q's q.
    activeList_->append(localBindings_);
    for (Link* link = from.first; link != nullptr; link = next(link, s))
        if (const BehaviourList* theirs = providerList(peerOf(link, s)))
            activeList_->append(*theirs);
    activePtr_ = activeList_.get();
    building_ = 0;
}

// Recurses through the providers, one level per link of a chain. The pointer may be a different
// one after the next invalidation, so fetch it again then.
BehaviourList* DirectedConnectorBase::getActiveBehaviourList() {
    if (activeValid_)
        return activePtr_;
    rebuildActiveList();
    activeValid_ = 1;
    return activePtr_;
}

void DirectedConnectorBase::dump() {
    std::cout << (kind_ == kMasterBehaviour ? "MasterConnector: " : "SlaveConnector:  ")
              << getFullName() << "(" << static_cast<const void*>(this) << "), "
              << (local_ ? "local" : "not local") << ", connected to " << connectedToCount()
              << " slaves";
    if (connectedToCount() != 0) {
        std::cout << ": " << std::endl;
        for (Link* link = connectedTo_.first; link != nullptr; link = link->nextTo)
            std::cout << "    " << link->to->getFullName() << std::endl;
    } else {
        std::cout << std::endl;
    }
    std::cout << "  connected from " << connectedFromCount() << " masters";
    if (connectedFromCount() != 0) {
        std::cout << ": " << std::endl;
        for (Link* link = connectedFrom_.first; link != nullptr; link = link->nextFrom)
            std::cout << "    " << link->from->getFullName() << std::endl;
    } else {
        std::cout << std::endl;
    }
    // Prints the list pointer as it stands and resolves nothing, so a dump from reportCycle cannot
    // start another rebuild.
    std::cout << "Active behaviour list @" << static_cast<const void*>(activeBehaviourList_) << ": ";
    if (activeBehaviourList_ != nullptr) {
        std::cout << activeBehaviourList_->normal.size() << " normal behaviours" << std::endl;
        std::cout << activeBehaviourList_->callId.size() << " call id behaviours" << std::endl;
    } else {
        std::cout << "0 behaviours" << std::endl;
    }
    std::cout << localBindings_.normal.size() << " normal precall bindings" << std::endl;
    std::cout << localBindings_.callId.size() << " call id precall bindings" << std::endl;
}

} // namespace mn

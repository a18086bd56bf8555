/*
 * Tracks the channels built on a component's routing decisions, so that they can be revoked
 * together. A token is taken when a decision starts and handed back with the channel, which is
 * then observed by a Decision in the active list. Revocation, by the group or from the channel's
 * side, unlinks the Decision and deletes it at once, or parks it in the draining list while an
 * access is in flight. Generation and reset epoch expose tokens that were outstanding during a
 * revocation. Callbacks may destroy the group, so the implementation counts references to outlive
 * them.
 */
#include "bus/remap_decision_group.h"

namespace pv {

namespace {

// The link of an intrusive doubly linked list; a list is a sentinel link.
struct Link
{
    Link* previous = nullptr;
    Link* next = nullptr;

    bool linked() const { return next != nullptr; }
    // Does nothing on a link outside a list, whose pointers are both null. A Decision relies on
    // this: it unlinks itself first and its destructor unlinks again.
    void unlink()
    {
        if (!linked())
            return;
        previous->next = next;
        next->previous = previous;
        previous = next = nullptr;
    }
};

struct LinkList : Link
{
    // An empty list points at itself, so append and unlink need no null checks. The links hold the
    // sentinel's address, so a list must not be copied or moved.
    LinkList() { previous = next = this; }
    bool empty() const { return next == this; }
    // The link must not be in a list yet. It goes last, so the sentinel's previous is the newest
    // entry.
    void append(Link* link)
    {
        link->previous = previous;
        link->next = this;
        previous->next = link;
        previous = link;
    }
};

} // namespace

class RemapDecisionGroup::RemapDecisionGroup_Impl
{
public:
    template <class A>
    class DecisionList;

    // While active, channel is set and drainingChannel is null; while draining it is the other way
    // round. A Decision deletes itself when its channel is done with, unless deleteAll gets there
    // first.
    template <class A>
    class Decision : public Channel<A>::Observer, public Channel<A>::DestroyedAndEmptyObserver, public Link
    {
    public:
        Decision(DecisionList<A>* list, Channel<A>* channel) : list(list), channel(channel) {}

        // Detaches from the channel it observes and from its list.
        ~Decision() override
        {
            if (channel != nullptr) {
                // The cast matters: with several bases, the Observer part may have another address
                // than the Decision itself.
                for (size_t i = 0; i < channel->observerCount(); ++i)
                    if (channel->observerAt(i) == static_cast<typename Channel<A>::Observer*>(this)) {
                        channel->removeObserverAt(i);
                        break;
                    }
            }
            if (drainingChannel != nullptr)
                drainingChannel->removeDestroyedAndEmptyObserver(this);
            unlink();
        }

        // Revokes the channel of an active decision; waits in draining while an access is in flight.
        void revoke()
        {
            // Unlinking comes before the notification, so revokeAll makes progress and cannot meet
            // this decision again.
            unlink();
            Channel<A>* revoked = channel;
            // The first reference covers the notification and the state change. The second keeps
            // the channel until it has been asked about accesses in flight and, if there are some,
            // this decision observes its end.
            revoked->addReference();
            revoked->addReference();
            revoked->removeObserversAndNotify(this, nullptr);
            revoked->state = Channel<A>::Revoked;
            revoked->release();
            // Cleared so that the destructor does not search the channel's observers.
            channel = nullptr;
            if (revoked->hasAccessInFlight()) {
                startDraining(revoked);
                revoked->release();
            } else {
                revoked->release();
                delete this;
            }
        }

        void channelRevoked(Channel<A>* revoked) override
        {
            channel = nullptr;
            // Must precede checkQuiescence, which would otherwise still count this decision.
            unlink();
            if (revoked->hasAccessInFlight()) {
                startDraining(revoked);
                return;
            }
            // Kept in a local because list is gone after delete this. The reference keeps the
            // implementation alive if allDecisionsRetired destroys the group.
            RemapDecisionGroup_Impl* impl = list->impl;
            impl->addReference();
            impl->checkQuiescence();
            delete this;
            impl->release();
        }

        void channelDestroyedAndEmpty(Channel<A>*) override
        {
            // Cleared first, so that the destructor does not remove this observer from the channel
            // that is just notifying it.
            drainingChannel = nullptr;
            unlink();
            RemapDecisionGroup_Impl* impl = list->impl;
            impl->addReference();
            impl->checkQuiescence();
            delete this;
            impl->release();
        }

        DecisionList<A>* list;
        Channel<A>* channel;
        Channel<A>* drainingChannel = nullptr;

    private:
        // Both callers have unlinked the decision already, as append requires. From here it keeps
        // the group from being quiescent until the channel reports that it is empty.
        void startDraining(Channel<A>* revoked)
        {
            drainingChannel = revoked;
            revoked->addDestroyedAndEmptyObserver(this);
            list->draining.append(this);
        }
    };

    template <class A>
    class DecisionList
    {
    public:
        explicit DecisionList(RemapDecisionGroup_Impl* impl) : impl(impl) {}

        void addDecision(Channel<A>* channel)
        {
            auto* decision = new Decision<A>(this, channel);
            try {
                channel->addObserver(decision);
            } catch (...) {
                // The observer was not added, so the destructor must not look for it. The decision
                // is not in a list yet either, as it is appended only once observing has
                // succeeded.
                decision->channel = nullptr;
                delete decision;
                throw;
            }
            active.append(decision);
        }

        // Re-reads the first decision after each revocation: notifications may remove others.
        void revokeAll()
        {
            while (!active.empty())
                static_cast<Decision<A>*>(active.next)->revoke();
        }

        // Visits draining decisions too, so f has to expect a null channel. It must not remove the
        // decision it is given, because the loop reads that link's next afterwards.
        template <typename F>
        void forEach(F f)
        {
            for (LinkList* list : {&active, &draining})
                for (Link* l = list->next; l != list; l = l->next)
                    f(static_cast<Decision<A>*>(l));
        }

        bool empty() const { return active.empty() && draining.empty(); }

        void deleteAll(LinkList& list)
        {
            // The Decision destructor unlinks, which moves the loop on.
            while (!list.empty())
                delete static_cast<Decision<A>*>(list.next);
        }

        RemapDecisionGroup_Impl* impl;
        LinkList active;
        LinkList draining;
    };

    explicit RemapDecisionGroup_Impl(RemapDecisionGroup* owner) : owner(owner), reads(this), writes(this) {}

    // Deletes every decision still listed; each detaches from its channel.
    ~RemapDecisionGroup_Impl()
    {
        writes.deleteAll(writes.draining);
        writes.deleteAll(writes.active);
        reads.deleteAll(reads.draining);
        reads.deleteAll(reads.active);
    }

    // As for the channels (bus/channel.h): the compiler's use-after-free check cannot count these
    // references, and takes a release under a reference still held for one that may free.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    void addReference() { ++references; }
    void release()
    {
        if (--references == 0)
            delete this;
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

    void checkQuiescence()
    {
        // Outstanding tokens count, since each may still bring in a channel. The owner is null
        // once the group is being torn down, and then nobody is told.
        if (reads.empty() && writes.empty() && issuedTokens == 0 && owner != nullptr)
            owner->allDecisionsRetired();
    }

    void revokeAll()
    {
        addReference();
        reads.revokeAll();
        writes.revokeAll();
        // Raised only after both lists are revoked, so tokens taken before or during the
        // revocations are stale afterwards.
        ++generation;
        release();
    }

    template <class A>
    bool registerDecision(DecisionList<A>& list, Channel<A>* channel, const token_t& token)
    {
        if (issuedTokens > 0)
            --issuedTokens;
        // A token taken at generation 4 is stale once revokeAll has made it 5.
        const bool stale = token.generation != generation;
        // No channel came of the decision, but handing back the last token may make the group
        // quiescent.
        if (channel == nullptr) {
            checkQuiescence();
            return stale;
        }
        // The reset could mark only channels recorded at that time; one built from an older token
        // is marked here.
        if (token.reset_epoch != resetEpoch)
            channel->noteIntermediaryReset();
        if (!channel->isRevoked() && !stale) {
            list.addDecision(channel);
            return false;
        }
        // Recorded just to be revoked: the decision, newest in the active list, moves to draining
        // and holds off quiescence until the access ends.
        if (channel->hasAccessInFlight()) {
            list.addDecision(channel);
            static_cast<Decision<A>*>(list.active.previous)->revoke();
        }
        channel->addReference();
        channel->removeObserversAndNotify(nullptr, nullptr);
        channel->state = Channel<A>::Revoked;
        channel->release();
        checkQuiescence();
        // Tells of the token only: a channel that was already revoked but came with a current
        // token gives false.
        return stale;
    }

    // The first reference belongs to the RemapDecisionGroup.
    uint32_t references = 1;
    RemapDecisionGroup* owner;
    uint64_t resetEpoch = 0;
    uint64_t generation = 0;
    uint32_t issuedTokens = 0;
    DecisionList<AccessRead> reads;
    DecisionList<AccessWrite> writes;
};

RemapDecisionGroup::RemapDecisionGroup() : impl_(new RemapDecisionGroup_Impl(this)) {}

RemapDecisionGroup::~RemapDecisionGroup()
{
    // Derived parts are gone by now, so a call of allDecisionsRetired from here reaches the empty
    // base version. Clearing the owner then stops later calls, and the release frees the
    // implementation unless a call further up the stack still holds it.
    impl_->revokeAll();
    impl_->owner = nullptr;
    impl_->release();
}

RemapDecisionGroup::token_t RemapDecisionGroup::currentToken()
{
    token_t token{impl_->resetEpoch, impl_->generation};
    // Each token must come back through registerDecision, even with a null channel, or the group
    // never becomes quiescent.
    ++impl_->issuedTokens;
    return token;
}

bool RemapDecisionGroup::registerDecision(Channel<AccessRead>* channel, const token_t& token)
{
    // The local pointer and the reference let this call finish even if allDecisionsRetired
    // destroys the group.
    RemapDecisionGroup_Impl* impl = impl_;
    impl->addReference();
    const bool stale = impl->registerDecision(impl->reads, channel, token);
    impl->release();
    return stale;
}

bool RemapDecisionGroup::registerDecision(Channel<AccessWrite>* channel, const token_t& token)
{
    RemapDecisionGroup_Impl* impl = impl_;
    impl->addReference();
    const bool stale = impl->registerDecision(impl->writes, channel, token);
    impl->release();
    return stale;
}

void RemapDecisionGroup::revokeAllDecisions() { impl_->revokeAll(); }

void RemapDecisionGroup::revokeAllDecisionsOnReset()
{
    RemapDecisionGroup_Impl* impl = impl_;
    impl->addReference();
    // Marking comes before revoking, because a revoked decision without an access in flight is
    // deleted and its channel can no longer be reached from here.
    auto mark = [](auto* decision) {
        if (decision->channel != nullptr)
            decision->channel->noteIntermediaryReset();
        if (decision->drainingChannel != nullptr)
            decision->drainingChannel->noteIntermediaryReset();
    };
    impl->reads.forEach(mark);
    impl->writes.forEach(mark);
    // A token taken at epoch 0, generation 3 now meets epoch 1 and, after revokeAll, generation 4:
    // its channel is marked and revoked. A plain revokeAllDecisions leaves the epoch alone, so it
    // causes no mark.
    ++impl->resetEpoch;
    impl->revokeAll();
    impl->release();
}

bool RemapDecisionGroup::isQuiescent() const
{
    return impl_->reads.empty() && impl_->writes.empty() && impl_->issuedTokens == 0;
}

bool RemapDecisionGroup::hasAccessInFlight() const
{
    bool inFlight = false;
    auto check = [&](auto* decision) {
        // Draining decisions have given up channel, so the channel they wait for is asked as well.
        if ((decision->channel != nullptr && decision->channel->hasAccessInFlight()) ||
            (decision->drainingChannel != nullptr && decision->drainingChannel->hasAccessInFlight()))
            inFlight = true;
    };
    impl_->reads.forEach(check);
    impl_->writes.forEach(check);
    return inFlight;
}

} // namespace pv

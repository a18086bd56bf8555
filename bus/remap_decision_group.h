// Remap decision groups: the handle through which a component that decides routing takes back
// every routing decision that channels were built on, so the next access is routed afresh.
#pragma once

#include "bus/channel.h"
#include "bus/transactions.h"

#include <cstdint>

namespace pv {

class RemapDecisionGroup
{
public:
    // Taken while a remap is decided and handed back exactly once with the channel built from
    // it (or null): (reset epoch, generation) when it was taken.
    struct token_t
    {
        uint64_t reset_epoch = 0;
        uint64_t generation = 0;
    };

    class RemapDecisionGroup_Impl;

    RemapDecisionGroup();
    // Revokes every decision, then lets go of the implementation.
    virtual ~RemapDecisionGroup();
    RemapDecisionGroup(const RemapDecisionGroup&) = delete;
    RemapDecisionGroup& operator=(const RemapDecisionGroup&) = delete;

    // Called when the group has become quiescent: no decision recorded, no token outstanding.
    virtual void allDecisionsRetired() {}

    token_t currentToken();
    // True when the token is stale (the group was revoked after it was taken); the channel is
    // then revoked at once.
    bool registerDecision(Channel<AccessRead>* channel, const token_t& token);
    bool registerDecision(Channel<AccessWrite>* channel, const token_t& token);
    void revokeAllDecisions();
    // Marks every recorded channel with an intermediary reset, then revokes.
    void revokeAllDecisionsOnReset();
    // The mappers' name for revokeAllDecisionsOnReset.
    void reset() { revokeAllDecisionsOnReset(); }
    bool isQuiescent() const;
    bool hasAccessInFlight() const;

private:
    RemapDecisionGroup_Impl* impl_;
};

// The encryption context of an access or the owner of a page: the address space code (0 S,
// 1 NS, 2 RT, 3 RL, 4 SA, 5 NSP, 6 NA6, 7 NA7; 255 marks a page without owner) and the MECID.
struct EncryptionContext
{
    uint8_t pas = 255;
    uint8_t zero = 0;
    uint16_t mecid = 0;

    bool operator==(const EncryptionContext& o) const { return pas == o.pas && mecid == o.mecid; }
    bool operator!=(const EncryptionContext& o) const { return !(*this == o); }
};

// The decisions granted for pages owned by one encryption context.
class EC_RemapDecisionGroup : public RemapDecisionGroup
{
public:
    EncryptionContext encryptionContext; // no owner until claimed
};

} // namespace pv

// The access record of a bus access (pv::bus_access_t): the access head with its ACE
// operation, data and beats, the user payload, direct-storage grants with their tag view,
// latencies and the user data word.
#pragma once

#include "bus/ace.h"
#include "bus/metadata_views.h"
#include "bus/tx_result.h"

#include <cstdint>

namespace pv {

struct MemoryAttributes;
class MemoryPage;

// The aligned block a grant request may ask to be granted whole (grantBlock): each layer on the
// path keeps its window that wide only where its decision holds for all of it.
constexpr uint64_t kGrantBlockBytes = 0x200000;

// The payload object an access can carry (a far-atomic request, an accelerator-atomic request,
// a metadata record); kind as the payload kinds of the attributes.
class UserPayloadBase
{
public:
    UserPayloadBase() = default;
    UserPayloadBase(uint64_t size, void* payload, uint32_t kind) : size(size), payload(payload), kind(kind) {}
    virtual ~UserPayloadBase() = default;

    uint64_t size = 0;
    void* payload = nullptr;
    uint32_t kind = 0;
};

// The head of an access: its ACE operation, two further words and a flag byte whose bits 2
// and 3 are the coherency response bits.
struct access_head_t
{
    static constexpr uint8_t kResponseBit2 = 0x04;
    static constexpr uint8_t kResponseBit3 = 0x08;

    ACE::ace_operation_t operation = ACE::Default;
    uint32_t headWord1 = 0;
    uint32_t headWord2 = 0;
    uint8_t flags = 0;

    // Clears response bits 2 and 3 unless the keep bits allow them (bit 0 keeps 2, bit 1 keeps 3).
    void clearResponseBitsExcept(uint8_t keepBits)
    {
        if ((keepBits & 1u) == 0)
            flags &= static_cast<uint8_t>(~kResponseBit2);
        if ((keepBits & 2u) == 0)
            flags &= static_cast<uint8_t>(~kResponseBit3);
    }
};

struct bus_access_t : access_head_t
{
    uint8_t* data = nullptr;                    // the current beat's bytes
    UserPayloadBase* userPayload = nullptr;     // holder of the payload object, or null
    uint8_t* writeGrant = nullptr;              // host pointer of grantFirst for writes
    const uint8_t* readGrant = nullptr;         // host pointer of grantFirst for reads
    MemoryPage* page = nullptr;                 // serving page when a grant was requested
    uint64_t grantFirst = 1;                    // range of the grant pointers; (1, 0) empty
    uint64_t grantLast = 0;
    uint8_t grantRequested = 0;
    uint8_t protectRead = 0;                    // revoke writers while the read grant is held
    uint8_t furtherFlag = 0;
    uint8_t readGranted = 0;                    // the read side was served from host storage
    uint8_t writeGranted = 0;
    uint8_t grantBlock = 0;                     // asks for the grant of the whole kGrantBlockBytes block
    MetaData::MetaDataOpInterface* metaDataOp = nullptr;
    uint64_t metaDataPosition = 0;
    MetaData::TagView tagView{nullptr, 1, 0, 3};
    uint64_t userData = 0;                      // the requester's word; latencies are added to it
    uint64_t readLatency = 0;                   // of the grant, in ticks
    uint64_t writeLatency = 0;
    uint64_t furtherWord = 0;
    uint32_t beatCount = 0;
    uint8_t* responses = nullptr;               // one Tx_Result byte per beat, or null
    uint32_t beatsDone = 0;
    int32_t beatLog2 = -1;                      // beat size 2^beatLog2 bytes; -1 no data

    // The operation a slave must treat the access as under the attributes (shareable or not).
    ACE::ace_operation_t effective_ace_operation(const MemoryAttributes& attributes) const;
    static ACE::ace_operation_t effective_ace_operation(ACE::ace_operation_t op, uint32_t shareability);

    uint64_t beatBytes() const { return beatLog2 < 0 ? 0 : (uint64_t(1) << beatLog2); }
    uint64_t totalBytes() const { return beatBytes() * beatCount; }
    // The bytes of the beats not yet done.
    uint64_t remainingBytes() const
    {
        return beatLog2 < 0 || beatsDone >= beatCount ? 0 : uint64_t(beatCount - beatsDone) << beatLog2;
    }
    // Whether the beats not yet done, starting at address, stay within [address, last].
    bool fitsBefore(uint64_t address, uint64_t last) const
    {
        const uint64_t bytes = remainingBytes();
        return bytes == 0 || (address <= last && bytes - 1 <= last - address);
    }
    bool hasGrantRange() const { return grantFirst <= grantLast; }

    // Stores the response in the next response byte and counts the beat; true while beats
    // remain (the data pointer then moves to the next beat; after the last it returns to the
    // first beat). False and nothing changed when every beat is done.
    bool completeBeat(Tx_Result response);
    // Completes every remaining beat with the response.
    void completeAllBeats(Tx_Result response);
    // 1, 2, 4, 8, 16, 32 and 64 give beat log2 0 to 6; any other count gives -1.
    void setBeatSizeBytes(uint64_t bytes);
    // Beat i becomes current (beats done = i).
    void placeAtBeat(uint32_t i);
    void advanceToBeat(uint32_t i);
    uint8_t* firstBeatData() const;

    // Grants as holders take them out of the record: the grant pointer moved to the first
    // address of the grant range clipped to the tag view's range, or null.
    uint8_t* write_storage_pointer() const;
    const uint8_t* read_storage_pointer() const;
    // The grant range restricted to the tag view's range (either alone when the other is empty).
    void effectiveGrantWindow(uint64_t& first, uint64_t& last) const;
    // Without a requested grant: null and (1, 0).
    const uint8_t* readStorageWindow(uint64_t& first, uint64_t& last) const;
    uint8_t* writeStorageWindow(uint64_t& first, uint64_t& last) const;
    void dropReadGrant();
    void dropWriteGrant();
    void dropBothGrants();
    // Clears the grant pointers and range and empties the tag view.
    void clearGrant();
};

} // namespace pv

/*
 * Keeps an access record consistent while its beats are completed and its direct-storage grants
 * are used or withdrawn. The beat methods move the data pointer and the count of beats done
 * together: while beats remain, data points at the current beat, and once the last is done it is
 * back at the first. The grant methods hand out host pointers for the overlap of the grant range
 * and the tag view, so pointer, range and view must change together. A table lookup separately
 * maps an ACE operation to the one that applies under the shareability.
 */
#include "bus/bus_access.h"

#include "bus/memory_attributes.h"

#include <cstring>

namespace pv {

namespace {

using namespace ACE;

// 24 results for non-shareable accesses, then 24 for shareable ones, indexed by operation.
const uint8_t kEffectiveOperation[2 * kOperationCount] = {
    // non-shareable (and system)
    ReadNoSnoop, ReadNoSnoop, ReadNoSnoop, ReadNoSnoop, ReadNoSnoop, ReadNoSnoop, CleanShared, CleanInvalid,
    MakeInvalid, NoOperation, NoOperation, WriteNoSnoop, WriteNoSnoop, WriteNoSnoop, WriteNoSnoop, WriteNoSnoop,
    WriteNoSnoop, NoOperation, Default, MemoryBarrier, SynchronisationBarrier, NoOperation, DebugRead, DebugWrite,
    // inner or outer shareable
    ReadOnce, ReadOnce, ReadClean, ReadShared, ReadNotSharedDirty, ReadUnique, CleanShared, CleanInvalid,
    MakeInvalid, CleanUnique, MakeUnique, PseudoWriteOnce, PseudoWriteOnce, WriteUnique, WriteLineUnique, WriteBack,
    WriteClean, Evict, Default, MemoryBarrier, SynchronisationBarrier, NoOperation, DebugRead, DebugWrite};

// [a1, b1] clipped to [a2, b2]; either alone when the other is empty, (1, 0) when disjoint.
void clipRanges(uint64_t a1, uint64_t b1, uint64_t a2, uint64_t b2, uint64_t& first, uint64_t& last)
{
    // An empty range means no restriction here, not an empty result. For example [0x1000, 0x1FFF]
    // with [0x1800, 0x2FFF] gives [0x1800, 0x1FFF], while with (1, 0) it stays as it is.
    if (b1 < a1) {
        first = a2;
        last = b2;
    } else if (b2 < a2) {
        first = a1;
        last = b1;
    } else {
        first = a1 > a2 ? a1 : a2;
        last = b1 < b2 ? b1 : b2;
        if (last < first) {
            first = 1;
            last = 0;
        }
    }
}

} // namespace

ACE::ace_operation_t bus_access_t::effective_ace_operation(ACE::ace_operation_t op, uint32_t shareability)
{
    // Operations beyond the table pass through unchanged, which also keeps the index in bounds.
    // Operation 0 reads entry 0, ReadNoSnoop, when non-shareable and entry 24, ReadOnce, when
    // shareable.
    if (op >= kOperationCount)
        return op;
    const uint32_t row = is_inner_or_outer_shareable(shareability) ? kOperationCount : 0;
    return static_cast<ACE::ace_operation_t>(kEffectiveOperation[row + op]);
}

ACE::ace_operation_t bus_access_t::effective_ace_operation(const MemoryAttributes& attributes) const
{
    return effective_ace_operation(operation, attributes.shareability());
}

bool bus_access_t::completeBeat(Tx_Result response)
{
    if (beatsDone >= beatCount)
        return false;
    if (responses != nullptr)
        responses[beatsDone] = response.asResponseByte();
    ++beatsDone;
    if (beatsDone < beatCount) {
        if (data != nullptr)
            data += beatBytes();
        return true;
    }
    // The pointer moved once per beat except the last: with 4 beats of 8 bytes it has gone 24
    // bytes, which are taken back here.
    if (data != nullptr)
        data -= beatBytes() * (beatCount - 1);
    return false;
}

void bus_access_t::completeAllBeats(Tx_Result response)
{
    if (beatsDone >= beatCount)
        return;
    if (responses != nullptr)
        std::memset(responses + beatsDone, response.asResponseByte(), beatCount - beatsDone);
    // Must come before beatsDone is set, because firstBeatData() takes a finished record's pointer
    // as already rewound.
    data = firstBeatData();
    beatsDone = beatCount;
}

void bus_access_t::setBeatSizeBytes(uint64_t bytes)
{
    // Sizes that match no power of two up to 64 keep -1, which makes beatBytes() 0, so the data
    // pointer then stays put.
    beatLog2 = -1;
    for (int32_t i = 0; i <= 6; ++i)
        if (bytes == (uint64_t(1) << i))
            beatLog2 = i;
}

uint8_t* bus_access_t::firstBeatData() const
{
    if (data == nullptr || beatsDone >= beatCount)
        return data;
    return data - beatBytes() * beatsDone;
}

void bus_access_t::placeAtBeat(uint32_t i)
{
    // Taken while beatsDone still describes where data points; this also lets a finished record
    // start again at any beat.
    uint8_t* first = firstBeatData();
    beatsDone = i;
    if (first != nullptr)
        data = first + beatBytes() * i;
}

void bus_access_t::advanceToBeat(uint32_t i)
{
    if (i >= beatCount) {
        data = firstBeatData();
        beatsDone = i;
        return;
    }
    // The signed difference allows moving backwards too: from beat 3 to beat 1 with 8-byte beats
    // moves data by -16.
    if (data != nullptr)
        data += static_cast<int64_t>(beatBytes()) * (static_cast<int64_t>(i) - static_cast<int64_t>(beatsDone));
    beatsDone = i;
}

void bus_access_t::effectiveGrantWindow(uint64_t& first, uint64_t& last) const
{
    clipRanges(grantFirst, grantLast, tagView.first, tagView.last, first, last);
}

uint8_t* bus_access_t::write_storage_pointer() const
{
    if (writeGrant == nullptr)
        return nullptr;
    uint64_t first, last;
    effectiveGrantWindow(first, last);
    // The grant pointer belongs to grantFirst, so it moves by the clipped amount: a grant from
    // 0x1000 with a view from 0x1800 adds 0x800.
    return writeGrant + (first - grantFirst);
}

const uint8_t* bus_access_t::read_storage_pointer() const
{
    if (readGrant == nullptr)
        return nullptr;
    uint64_t first, last;
    effectiveGrantWindow(first, last);
    return readGrant + (first - grantFirst);
}

const uint8_t* bus_access_t::readStorageWindow(uint64_t& first, uint64_t& last) const
{
    if (!grantRequested) {
        first = 1;
        last = 0;
        return nullptr;
    }
    // The window is filled in even when no read grant is held, so a null result does not imply an
    // empty range.
    effectiveGrantWindow(first, last);
    return readGrant == nullptr ? nullptr : readGrant + (first - grantFirst);
}

uint8_t* bus_access_t::writeStorageWindow(uint64_t& first, uint64_t& last) const
{
    if (!grantRequested) {
        first = 1;
        last = 0;
        return nullptr;
    }
    effectiveGrantWindow(first, last);
    return writeGrant == nullptr ? nullptr : writeGrant + (first - grantFirst);
}

void bus_access_t::dropReadGrant()
{
    readGrant = nullptr;
    // Clears the even bits of the rights and leaves the odd ones, which dropWriteGrant() clears,
    // to the write side.
    tagView.rights &= ~0x5555555555555555ull;
    readGranted = 0;
    // The tag view serves both sides, so it survives only while the other grant is still usable.
    if (writeGrant == nullptr || !grantRequested || !hasGrantRange())
        tagView = MetaData::TagView(nullptr, 1, 0, 0);
}

void bus_access_t::dropWriteGrant()
{
    writeGrant = nullptr;
    tagView.rights &= ~0xAAAAAAAAAAAAAAAAull;
    writeGranted = 0;
    if (readGrant == nullptr || !grantRequested || !hasGrantRange())
        tagView = MetaData::TagView(nullptr, 1, 0, 0);
}

void bus_access_t::dropBothGrants()
{
    dropReadGrant();
    dropWriteGrant();
    protectRead = 0;
    grantFirst = 1;
    grantLast = 0;
    tagView = MetaData::TagView(nullptr, 1, 0, 0);
}

void bus_access_t::clearGrant()
{
    // Unlike dropBothGrants(), this leaves readGranted, writeGranted and protectRead as they were.
    readGrant = nullptr;
    writeGrant = nullptr;
    grantFirst = 1;
    grantLast = 0;
    tagView = MetaData::TagView(nullptr, 1, 0, 0);
}

} // namespace pv

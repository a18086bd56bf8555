// A random-context generator's record forms (readPayload, writePayload) beside its context forms:
// the same accesses on two like buses, one sent as ready records and one as heads and contexts,
// end alike in everything a requester, the slave, a tag operation or the channel caches can see.
#include "endpoint_test_support.h"

#include "bus/bus_decoder.h"
#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"

#include "bus/far_atomic_request.h"
#include "bus/master/channel_bus_master.h"
#include "bus/master/random_context_transaction_generator.h"
#include "bus/metadata/metadata_op.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {


// A tag operation that logs every call with what it was given, and refuses when told to.
class LoggingOp : public pv::MetaData::MetaDataOpInterface
{
public:
    // Each row starts with a number for its method (1 here, 2 to 4 below) and fills unused columns
    // with zero, so calls of two different methods can never compare equal. The last two columns
    // hold the view's bounds.
    uint32_t isPending(const pv::MetaData::TagView& view, uint64_t address, uint64_t position,
                       uint64_t length) override
    {
        log.push_back({1, address, position, length, view.first, view.last});
        return pending;
    }
    // The access may be absent from the context; it is then logged as zero beats instead of being
    // followed. Whatever value the step put in refuse is the answer.
    uint8_t preCheck(const pv::MetaData::MetaDataAccessContext& context) override
    {
        log.push_back({2, context.address, context.access != nullptr ? context.access->beatCount : 0u, 0, 0, 0});
        return refuse;
    }
    // The incoming result is logged and handed back unchanged, so the operation itself never
    // alters how an access ends. applyViaDMI keeps the same rule.
    pv::Tx_Result applyToBuffer(const pv::MetaData::TagView& view, pv::Tx_Result incoming) override
    {
        log.push_back({3, view.first, view.last, incoming.asResponseByte(), 0, 0});
        return incoming;
    }
    pv::Tx_Result applyViaDMI(const pv::MetaData::MetaDataAccessContext& context, pv::Tx_Result dataResult) override
    {
        log.push_back({4, context.address, dataResult.asResponseByte(), 0, 0, 0});
        return dataResult;
    }

    // One row per call in call order, so comparing two logs checks the sequence of the calls as
    // well as their arguments. The test clears it after each step.
    std::vector<std::array<uint64_t, 6>> log;
    // run() sets both answers before every access, so nothing carries over from the step before.
    uint32_t pending = 0;
    uint8_t refuse = 0;
};

// Behind a decoder: memory at [0, 0x7FFF] (performing far atomics when asked) but for an
// ignoring run inside it, an aborting page at 0xA000 and the recording device elsewhere; and a
// second memory in a window inside a page, so that an access may run past the channel that holds
// its start. The device adds latency and leaves response bits in the head of each read.
struct Side
{
    // Builds decoder, memories, device and master, then the generator, which has to come last
    // because it is obtained through the control port connected to the master here.
    Side(bool directAccess, bool atomicsAtMemory)
        : decoder(new pv::BusDecoder("top:decoder")), slave(new pv::BusSlave("top:mem", nullptr, 0, 6, 0, 0)),
          inner(new pv::BusSlave("top:inner", nullptr, 0x1000, 6, 0, 0)),
          master(new pv::BusMasterImpl("top:cpu", nullptr))
    {
        owner.addChild(decoder);
        decoder->mapRange(0x0, 0xFFFF, 0, 0)->connect(slave->findPort("pvbus_s"));
        // This 32-byte window lies inside the range mapped above. Sixteen 4-byte beats from 0x1F80
        // end at 0x1FBF, so they start in the first memory and run on into the second.
        decoder->mapRange(0x1FA0, 0x1FBF, 0, 0)->connect(inner->findPort("pvbus_s"));
        master->pvbus_m.connect(&decoder->upstream);
        slave->findPort("device")->connect(&device.port);
        control.connect(master->findPort("control"));
        slave->setAccess(0, 0x7FFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        slave->setAccess(0x3040, 0x307F, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_IGNORE);
        slave->setAccess(0xA000, 0xAFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
        inner->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        // Both memories get the same configuration, so an atomic is treated alike on either side
        // of the window's edge.
        if (atomicsAtMemory) {
            pv::slave_config_t config;
            config.enableOption5();
            slave->configure(&config);
            inner->configure(&config);
        }
        generator.reset(control.createRandomContextTransactionGenerator());
        if (directAccess)
            generator->enableDirectAccess();
        // The count steps the two bits through 4, 8, 12, 0 and the OR lets them pile up over the
        // beats of one access. The count belongs to the Side, so the two sides see the same bits
        // only while the same number of reads has reached both devices. The hook holds this, so a
        // Side must stay where it was built.
        device.accessHook = [this](pv::bus_access_t* access, const pv::MemoryAttributes*) {
            access->flags = uint8_t(access->flags | ((++deviceReads * 4) & 0x0C));
            access->userData += 7;
        };
    }
    // The generator goes before the master it issues through. Resetting the master here also ends
    // it before control, which plain member order would destroy first, being declared after it.
    ~Side()
    {
        generator.reset();
        master.reset();
    }

    bus_test::Owner owner;
    pv::BusDecoder* decoder; // owned by owner
    bus_test::RecordingDevice device;
    // Declared after owner, decoder and device, so the memories are destroyed before those three.
    std::unique_ptr<pv::BusSlave> slave, inner;
    std::unique_ptr<pv::BusMasterImpl> master;
    pv::TransactionMasterControl control;
    std::unique_ptr<pv::RandomContextTransactionGenerator> generator;
    uint64_t deviceReads = 0;
    LoggingOp op;
};

// One access as both sides make it.
struct Step
{
    bool isRead;
    uint64_t address;
    // Beat size as a power of two. The draws include -1 and 13, for which the test counts no data
    // bytes; 12 is a beat of a whole 4096-byte page.
    int32_t log2;
    uint32_t beats;
    bool responses;
    uint64_t userData;
    bool tagOp;
    bool farAtomic;
    ACE::ace_operation_t operation;
    uint32_t attributes; // index into the attribute records below; the last is none at all
    uint8_t protectRead;
    uint64_t position;
    uint32_t headWord;
    uint8_t pending;
    uint8_t refuse;
};

// Each step is drawn once and given to both sides, so the number of draws may vary from step to
// step without setting the sides apart.
Step randomStep(std::mt19937_64& rng)
{
    // Plain memory, page ends (accesses that run past a page), the device, the aborting page and
    // beyond the device's bytes.
    const uint64_t bases[] = {0x0,  0x1000, 0x1F80, 0x1FA0, 0x1FB0, 0x2FF8, 0x3020,
                              0x3060, 0x7FF0, 0x8000, 0x8FFC, 0xA000, 0xFFC0, 0x10000};
    // Repeated entries weight the draw: 8-byte and 64-byte beats each come up twice as often as
    // any other size.
    const int32_t sizes[] = {-1, 0, 1, 2, 3, 3, 4, 6, 6, 12, 13};
    const ACE::ace_operation_t operations[] = {ACE::Default, ACE::ReadOnce, ACE::ReadShared, ACE::WriteUnique,
                                               ACE::WriteBack, ACE::CleanUnique};
    Step s;
    s.isRead = (rng() & 1) != 0;
    // One draw in four adds an offset below 0x40, which need not be a multiple of the beat size,
    // so unaligned accesses occur too.
    s.address = bases[rng() % (sizeof bases / sizeof bases[0])] + (rng() % 4 == 0 ? rng() % 0x40 : 0);
    s.log2 = sizes[rng() % (sizeof sizes / sizeof sizes[0])];
    // Zero beats is a wanted case: the access then has a size but nothing to move.
    const uint32_t beatCounts[] = {0, 1, 1, 2, 4, 8, 16};
    s.beats = beatCounts[rng() % (sizeof beatCounts / sizeof beatCounts[0])];
    // Beats above 64 bytes come singly, which bounds the data: at most 16 * 64 = 1024 bytes for
    // the smaller sizes, or one beat of 4096.
    if (s.log2 > 6 && s.beats > 1)
        s.beats = 1;
    s.responses = (rng() % 3) != 0;
    s.userData = rng() % 1000;
    s.tagOp = rng() % 3 == 0;
    // A step never carries both a tag operation and a far atomic. For a tagged step the second
    // draw is skipped altogether.
    s.farAtomic = !s.tagOp && rng() % 8 == 0;
    s.operation = operations[rng() % (sizeof operations / sizeof operations[0])];
    s.attributes = uint32_t(rng() % 5);
    s.protectRead = uint8_t(rng() % 4 == 0);
    s.position = rng() % 4 == 0 ? rng() % 0x100 : 0;
    s.headWord = rng() % 3 == 0 ? uint32_t(rng()) : 0u;
    s.pending = uint8_t(rng() % 6 == 0 ? 1 : 0);
    // Zero lets the access go on; one step in six refuses with 1 or 2, so that two different
    // refusal values are tried.
    s.refuse = uint8_t(rng() % 6 == 0 ? 1 + rng() % 2 : 0);
    return s;
}

// Index 0 and index 4 both yield the default record. For 4 run() passes a null pointer in its
// place.
pv::MemoryAttributes attributeRecord(uint32_t index)
{
    pv::MemoryAttributes a;
    switch (index) {
    case 1: a.masterId = 3; break;
    case 2: a.setExclusive(true); break;
    case 3: a.flags |= pv::MemoryAttributes::kNonSecure; break;
    default: break;
    }
    return a;
}

// What one access left for its requester.
struct Outcome
{
    pv::Tx_Result result;
    std::vector<uint8_t> data;
    std::vector<uint8_t> responses;
    pv::access_head_t head;
    uint64_t userData;
    bool atomicHandled;
    uint8_t atomicResult;
};

// Makes one access in either form and gathers what it left. The data comes by value, so each side
// works on its own copy of the same bytes and cannot see what the other read or wrote.
Outcome run(Side& side, const Step& s, bool asRecord, std::vector<uint8_t> data)
{
    const uint32_t beats = s.beats;
    // One byte more than there are beats: it shows a response written past the end, and keeps the
    // pointer usable when there are no beats. The fill value tells an untouched response from a
    // written one.
    std::vector<uint8_t> responses(beats + 1, 0x5A);
    pv::MemoryAttributes a = attributeRecord(s.attributes);
    uint8_t operand[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    // The request and its holder are locals that the record only points to, so they must outlive
    // the call below. The outcome of the atomic is read from the request afterwards.
    far_atomic::far_atomic_request_t atomic(far_atomic::atomic_add, false, false, operand, 4, 0);
    pv::UserPayloadBase holder(sizeof atomic, &atomic, pv::PayloadFarAtomic);
    if (s.farAtomic)
        a.setPayloadKind(pv::PayloadFarAtomic);
    // With index 4 a far atomic still travels in the record, but the payload kind set in the
    // attributes does not reach the generator.
    const pv::MemoryAttributes* attributes = s.attributes == 4 ? nullptr : &a;
    side.op.pending = s.pending;
    side.op.refuse = s.refuse;

    Outcome out;
    // The record is filled for both forms, and the context form copies its fields from it. A field
    // added here must be added to the context below as well, or the two sides start from different
    // input.
    pv::bus_access_t record;
    record.operation = s.operation;
    record.headWord1 = s.headWord;
    record.beatLog2 = s.log2;
    record.beatCount = beats;
    // An empty vector may return a non-null pointer, so the case without data is made an explicit
    // null.
    record.data = data.empty() ? nullptr : data.data();
    record.responses = s.responses ? responses.data() : nullptr;
    record.userData = s.userData;
    record.metaDataOp = s.tagOp ? &side.op : nullptr;
    record.metaDataPosition = s.position;
    record.protectRead = s.protectRead;
    record.userPayload = s.farAtomic ? &holder : nullptr;
    if (asRecord) {
        out.result = s.isRead ? side.generator->readPayload(attributes, s.address, &record)
                              : side.generator->writePayload(attributes, s.address, &record);
        out.head = record;
        out.userData = record.userData;
    } else {
        // Only the head part of the record is copied. The generator's changes come back in this
        // copy and in the context, not in the record, so the outcome is taken from those two.
        pv::access_head_t head = record;
        pv::transaction_context_t context;
        context.log2BeatSize = record.beatLog2;
        context.data = record.data;
        context.beats = record.beatCount;
        context.response = record.responses;
        context.userData = record.userData;
        context.userPayload = record.userPayload;
        context.protectRead = record.protectRead;
        context.metaDataOp = record.metaDataOp;
        context.metaDataPosition = record.metaDataPosition;
        out.result = s.isRead ? side.generator->read(attributes, &head, s.address, &context)
                              : side.generator->write(attributes, &head, s.address, &context);
        out.head = head;
        out.userData = context.userData;
    }
    // The record points into this buffer, so it is moved out only once the access is over.
    out.data = std::move(data);
    out.responses = responses;
    out.atomicHandled = atomic.handled();
    out.atomicResult = atomic.get_result().asResponseByte();
    return out;
}

// The assertions on null storage end only this helper, not the test that calls it. They keep
// memcmp from being given a null pointer.
void expectSameMemory(Side& records, Side& contexts)
{
    for (uint64_t page = 0; page < 0x8000; page += 0x1000) {
        const uint8_t* r = records.slave->getWriteStorage(page, nullptr);
        const uint8_t* c = contexts.slave->getWriteStorage(page, nullptr);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(0, std::memcmp(r, c, 0x1000)) << "memory page 0x" << std::hex << page;
    }
    EXPECT_EQ(0, std::memcmp(records.inner->getWriteStorage(0, nullptr), contexts.inner->getWriteStorage(0, nullptr),
                             0x1000));
    EXPECT_EQ(records.device.bytes, contexts.device.bytes);
}

// Twelve pairs of buses (direct access on or off, atomics on or off, three seeds) take 600 steps
// each. A pair is kept for its whole run, so stored bytes and cached channels build up, and a
// difference left by one step can surface in a later one.
TEST(PayloadRecord, SeededAccessesAsRecordsEndAsTheContextFormEndsThem)
{
    for (const bool directAccess : {false, true})
        for (const bool atomicsAtMemory : {false, true})
            for (const uint64_t seed : {11u, 4099u, 77731u}) {
                SCOPED_TRACE(testing::Message() << "direct " << directAccess << " atomics " << atomicsAtMemory
                                                << " seed " << seed);
                Side records(directAccess, atomicsAtMemory), contexts(directAccess, atomicsAtMemory);
                std::mt19937_64 rng(seed);
                for (int i = 0; i < 600; ++i) {
                    const Step s = randomStep(rng);
                    SCOPED_TRACE(testing::Message() << "step " << i << " read " << s.isRead << " at 0x" << std::hex
                                                    << s.address << std::dec << " log2 " << s.log2 << " beats "
                                                    << s.beats << " tags " << s.tagOp << " atomic " << s.farAtomic
                                                    << " attributes " << s.attributes);
                    // Sizes outside 0 to 12 count as no bytes, which also keeps a negative shift
                    // from being evaluated. With log2 3 and 4 beats the result is 32.
                    const uint64_t bytes =
                        s.log2 < 0 || s.log2 > 12 ? 0 : (uint64_t(1) << s.log2) * s.beats;
                    // Without data only where nothing is copied: memory's plain path takes the
                    // requester's buffer as given.
                    const bool noData = rng() % 8 == 0 && (bytes == 0 || s.address >= 0x8000 || s.farAtomic);
                    // The eight spare bytes reveal a read that runs past its end, since whole
                    // buffers are compared, and keep the buffer non-empty when the access has no
                    // bytes. Only the case without data gives an empty one.
                    std::vector<uint8_t> data(noData ? 0 : bytes + 8);
                    for (auto& b : data)
                        b = uint8_t(rng());
                    const Outcome r = run(records, s, true, data);
                    const Outcome c = run(contexts, s, false, data);
                    ASSERT_EQ(r.result, c.result);
                    ASSERT_EQ(r.data, c.data);
                    ASSERT_EQ(r.responses, c.responses);
                    ASSERT_EQ(r.head.operation, c.head.operation);
                    ASSERT_EQ(r.head.headWord1, c.head.headWord1);
                    ASSERT_EQ(r.head.headWord2, c.head.headWord2);
                    ASSERT_EQ(r.head.flags, c.head.flags);
                    ASSERT_EQ(r.userData, c.userData);
                    ASSERT_EQ(r.atomicHandled, c.atomicHandled);
                    ASSERT_EQ(r.atomicResult, c.atomicResult);
                    // Compared and then cleared at each step, so a mismatch belongs to the step
                    // named in the trace.
                    ASSERT_EQ(records.op.log, contexts.op.log);
                    records.op.log.clear();
                    contexts.op.log.clear();
                    // Equal sizes are required first, so that the index below is valid in both
                    // lists.
                    ASSERT_EQ(records.device.calls.size(), contexts.device.calls.size());
                    for (size_t k = 0; k < records.device.calls.size(); ++k) {
                        const auto& x = records.device.calls[k];
                        const auto& y = contexts.device.calls[k];
                        ASSERT_EQ(x.address, y.address);
                        ASSERT_EQ(x.width, y.width);
                        ASSERT_EQ(x.write, y.write);
                        ASSERT_EQ(x.operation, y.operation);
                        ASSERT_EQ(x.flags, y.flags);
                    }
                    records.device.calls.clear();
                    contexts.device.calls.clear();
                    pv::ChannelBusMaster& rm = records.master->channelMaster();
                    pv::ChannelBusMaster& cm = contexts.master->channelMaster();
                    // The counts are compared after every step, so a form that caches or maps a
                    // channel the other does not is caught at the access that did it.
                    ASSERT_EQ(rm.readMap.cachedChannelCount(), cm.readMap.cachedChannelCount());
                    ASSERT_EQ(rm.writeMap.cachedChannelCount(), cm.writeMap.cachedChannelCount());
                    ASSERT_EQ(rm.readMap.addressMapCount(), cm.readMap.addressMapCount());
                    ASSERT_EQ(rm.writeMap.addressMapCount(), cm.writeMap.addressMapCount());
                    ASSERT_EQ(rm.readMap.pendingCount(), cm.readMap.pendingCount());
                }
                // Memory is compared once per run, after the last step, so a failure here names
                // the seed and settings but no step.
                expectSameMemory(records, contexts);
            }
}

// The head and the latency word come back into the record, with or without attributes, within a
// page and across one (carried out page by page).
TEST(PayloadRecord, TheHeadAndLatencyWordComeBackIntoTheRecord)
{
    // One Side serves all twelve combinations, so the device's read count runs on from one to the
    // next.
    Side side(false, false);
    uint8_t data[16] = {};
    const pv::MemoryAttributes plain;
    // The cast gives both list entries the same type, without which the braced list could not be
    // deduced.
    for (const pv::MemoryAttributes* attributes : {&plain, static_cast<const pv::MemoryAttributes*>(nullptr)})
        for (const bool isRead : {true, false})
            for (const uint64_t address : {uint64_t(0x8100), uint64_t(0x100), uint64_t(0x8FF8)}) {
                SCOPED_TRACE(testing::Message() << "read " << isRead << " at 0x" << std::hex << address
                                                << " attributes " << (attributes != nullptr));
                // A fresh record each round, so response bits left by an earlier read cannot
                // satisfy the check on the flags.
                pv::bus_access_t record;
                record.operation = ACE::ReadShared;
                record.beatLog2 = 2;
                record.beatCount = 4;
                record.data = data;
                record.userData = 40;
                // Dropped so that the count below covers this access alone.
                side.device.calls.clear();
                const pv::Tx_Result result = isRead ? side.generator->readPayload(attributes, address, &record)
                                                    : side.generator->writePayload(attributes, address, &record);
                // 0x8FF8 is the crossing case: its four 4-byte beats lie at 0x8FF8, 0x8FFC, 0x9000
                // and 0x9004, all on the device.
                const bool device = address >= 0x8000;
                EXPECT_EQ(result, pv::Tx_Result::OK);
                EXPECT_EQ(record.operation, ACE::ReadShared);
                EXPECT_EQ(side.device.calls.size(), device ? 4u : 0u);
                // The device adds 7 to the word on each read beat and leaves response bits behind.
                EXPECT_EQ(record.userData, 40u + (device && isRead ? 4 * 7u : 0u));
                // Any four reads in a row contribute 4, 8, 12 and 0 in some rotation, and their OR
                // is 0x0C. The expected value therefore does not depend on how many reads came
                // before.
                EXPECT_EQ(record.flags & 0x0C, device && isRead ? 0x0C : 0);
            }
}

} // namespace

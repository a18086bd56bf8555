// The transaction generator through which a device issues accesses as a bus master: it carries
// the master's transaction attributes, keeps the last channel it used for reads and for writes,
// and turns a read or write call into an access along a bus channel.
#pragma once

#include "bus/channel.h"
#include "bus/master/random_context_transaction_generator.h"
#include "bus/memory_attributes.h"

#include <cstdint>
#include <string>

namespace pv {

namespace MetaData {
class MetaDataOpInterface;
}

class ChannelBusMaster;
template <class T>
class TransactionGeneratorFactory;

// What acquireDMI found: the granted window (inclusive), the host pointer of its first byte,
// rights (1 read, 2 write, 3 both) and the latencies per byte.
class DMIDescriptor
{
public:
    uint64_t low = 1;
    uint64_t high = 0;
    uint8_t* pointer = nullptr;
    uint32_t rights = 0;
    uint64_t readLatency = 0;
    uint64_t writeLatency = 0;
};

// The grant a completed access carries for the direction. Refused (a result other than OK, no
// pointer or an empty window): pointer null, latencies 0, the window the access answered about
// and the rights asked for, 3 when the access asked for both directions.
DMIDescriptor grantedDescriptor(const bus_access_t& record, bool forRead, Tx_Result result);

// The direct-access probe every kind of generator makes: an access without data that asks for
// a grant through the master's read or write channel cache.
// block: the request asks for the whole aligned block around the address (grantBlock).
bool probeDirectAccess(ChannelBusMaster& master, bool forRead, const MemoryAttributes& attributes,
                       access_head_t* head, uint64_t address, DMIDescriptor* descriptor, UserPayloadBase* userPayload,
                       bool block = false);

class TransactionGenerator : public TransactionGeneratorBase
{
public:
    virtual void setPrivileged(bool on) = 0;
    virtual void setInstruction(bool on) = 0;
    virtual void setNonSecure(bool on) = 0;
    // Code 0..7: bit 0 is the non-secure bit, bits 1 and 2 the upper address-space bits.
    virtual void setAddressSpace(int8_t code) = 0;
    virtual void setLocked(bool on) = 0;
    virtual void setExclusive(bool on) = 0;
    virtual void setMemoryAttributes(const MemoryAttributes& attributes) = 0;
    virtual uint32_t getUserFlags() = 0;
    virtual void setUserFlags(uint32_t flags) = 0;
    virtual void setMasterId(uint32_t id) = 0;
    virtual void setManagerId64(uint64_t id) = 0;
    // The last access left a storage grant in the record.
    virtual bool hasStorageGrant() = 0;
    virtual void setUserData(uint64_t) {}
    virtual uint64_t getUserData() { return 0; }
    // The last address, from address on, that the path the generator keeps for writes reaches
    // unchanged; below address when it keeps none for it. A burst that ends there takes the
    // same path as single accesses would.
    virtual uint64_t keptWritePathEnd(uint64_t address) { return address - 1; }
    // One beat of 2^log2Size bytes; responses (one byte per beat) may be null. True on OK.
    virtual bool read(uint64_t address, int32_t log2Size, uint8_t* data, bool debug, uint8_t* responses) = 0;
    virtual bool write(uint64_t address, int32_t log2Size, const uint8_t* data, bool debug, uint8_t* responses) = 0;
    virtual bool readWithPayload(uint64_t address, int32_t log2Size, uint8_t* data, uint8_t* responses,
                                 MetaData::MetaDataOpInterface* payload)
    {
        return false;
    }
    virtual bool writeWithPayload(uint64_t address, int32_t log2Size, const uint8_t* data, uint8_t* responses,
                                  MetaData::MetaDataOpInterface* payload)
    {
        return false;
    }
    virtual bool readBeats(uint64_t address, uint8_t* data, int32_t log2Size, uint32_t beats, bool debug,
                           uint8_t* responses) = 0;
    virtual bool writeBeats(uint64_t address, const uint8_t* data, int32_t log2Size, uint32_t beats, bool debug,
                            uint8_t* responses) = 0;
    // A range fill: asks the bus to give [address, address + length) the value. Returns the
    // bytes from address on that were set; the path sets none it does not know how to (0: the
    // caller writes them itself). result, when given, receives the answer for the bytes set.
    virtual uint64_t fill(uint64_t address, uint64_t length, uint8_t value, bool debug, Tx_Result* result)
    {
        if (result != nullptr)
            *result = Tx_Result::ABORT;
        return 0;
    }
    // How many of the bytes [address, address + length) are memory that takes range fills, from
    // address on, through every memory the path reaches one after the other; nothing is written.
    // 0 when the first byte is none (a device, an abort region, a path that knows no fills).
    virtual uint64_t memoryExtent(uint64_t address, uint64_t length, bool debug) { return 0; }

    // Typed single-beat accesses; on failure the value is left as it was.
    bool read8(uint64_t address, uint8_t* value, bool debug = false);
    bool read16(uint64_t address, uint16_t* value, bool debug = false);
    bool read32(uint64_t address, uint32_t* value, bool debug = false);
    bool read64(uint64_t address, uint64_t* value, bool debug = false);
    bool write8(uint64_t address, const uint8_t* value, bool debug = false);
    bool write16(uint64_t address, const uint16_t* value, bool debug = false);
    bool write32(uint64_t address, const uint32_t* value, bool debug = false);
    bool write64(uint64_t address, const uint64_t* value, bool debug = false);
};

// Why [address, address + length) does not fit the memory it lands in: it starts in memory that
// takes range fills and runs past that memory's end (into a device, onto nothing). Empty when it
// fits, and when it starts elsewhere (a device takes what it takes).
std::string memoryFitProblem(TransactionGenerator& generator, uint64_t address, uint64_t length, bool debug);

// A channel a generator keeps between accesses, with the attributes it was resolved under. It
// observes the channel without holding a reference and forgets it when it is revoked.
template <class A>
class StoredChannel : public Channel<A>::Observer
{
public:
    explicit StoredChannel(ChannelBusMaster* owner) : owner(owner) {}
    ~StoredChannel() override { forget(); }

    void forget();
    void setAttributes(const MemoryAttributes& a);
    // Through the kept channel when it serves address, else a new resolution. When the access
    // leaves both of the record's grant pointers null and its tag view empty, grantsCleared is
    // set (the kept channel's access) or the bits clearedState of *state cleared (a new one).
    [[gnu::always_inline]] Tx_Result access(uint64_t address, bus_access_t& record, bool& grantsCleared,
                                            uint8_t* state, uint8_t clearedState);
    // The new resolution: the kept channel is forgotten and the one resolved kept instead.
    // clearedState: the bits of *state cleared when the access leaves both of the record's
    // grant pointers null and its tag view empty.
    [[gnu::noinline]] Tx_Result accessAfresh(uint64_t address, bus_access_t& record, uint8_t* state,
                                             uint8_t clearedState);
    // The kept channel is set up, live and its window holds address (and the record's bytes
    // from there on, when a record is given).
    bool serves(uint64_t address, const bus_access_t* record = nullptr) const;
    void channelRevoked(Channel<A>* c) override { channel = nullptr; }

    ChannelBusMaster* owner;
    MemoryAttributes attributes;
    Channel<A>* channel = nullptr;
};

class TransactionGeneratorImpl : public TransactionGenerator
{
public:
    TransactionGeneratorImpl(TransactionGeneratorFactory<TransactionGenerator>* factory, ChannelBusMaster* master);
    ~TransactionGeneratorImpl() override;

    bool acquireDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                    DMIDescriptor* descriptor, UserPayloadBase* userPayload) override;
    bool acquireDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                    DMIDescriptor* descriptor) override;
    bool acquireBlockDMI(bool forRead, const MemoryAttributes* attributes, access_head_t* head, uint64_t address,
                         DMIDescriptor* descriptor) override;
    void setBusMasterObserver(BusMasterObserver* observer) override;
    void reportBusDeadlock(bool master, bool interconnect, bool slave) override;

    void setPrivileged(bool on) override { setFlag(MemoryAttributes::kPrivileged, on); }
    void setInstruction(bool on) override { setFlag(MemoryAttributes::kInstruction, on); }
    void setNonSecure(bool on) override { setFlag(MemoryAttributes::kNonSecure, on); }
    void setAddressSpace(int8_t code) override;
    void setLocked(bool on) override { setFlag(MemoryAttributes::kLocked, on); }
    void setExclusive(bool on) override { setFlag(MemoryAttributes::kExclusive, on); }
    void setMemoryAttributes(const MemoryAttributes& attributes) override;
    uint32_t getUserFlags() override { return attributes_.userFlags(); }
    void setUserFlags(uint32_t flags) override;
    void setMasterId(uint32_t id) override { setManagerId64(id); }
    void setManagerId64(uint64_t id) override;
    bool hasStorageGrant() override { return access_.readGranted != 0 || access_.writeGranted != 0; }
    uint64_t keptWritePathEnd(uint64_t address) override
    {
        return writeChannel_.serves(address) ? writeChannel_.channel->upstreamHigh : address - 1;
    }
    void setUserData(uint64_t word) override { access_.userData = word; }
    uint64_t getUserData() override { return access_.userData; }
    bool read(uint64_t address, int32_t log2Size, uint8_t* data, bool debug, uint8_t* responses) override;
    bool write(uint64_t address, int32_t log2Size, const uint8_t* data, bool debug, uint8_t* responses) override;
    bool readWithPayload(uint64_t address, int32_t log2Size, uint8_t* data, uint8_t* responses,
                         MetaData::MetaDataOpInterface* payload) override;
    bool writeWithPayload(uint64_t address, int32_t log2Size, const uint8_t* data, uint8_t* responses,
                          MetaData::MetaDataOpInterface* payload) override;
    bool readBeats(uint64_t address, uint8_t* data, int32_t log2Size, uint32_t beats, bool debug,
                   uint8_t* responses) override;
    bool writeBeats(uint64_t address, const uint8_t* data, int32_t log2Size, uint32_t beats, bool debug,
                    uint8_t* responses) override;
    uint64_t fill(uint64_t address, uint64_t length, uint8_t value, bool debug, Tx_Result* result) override;
    uint64_t memoryExtent(uint64_t address, uint64_t length, bool debug) override;

    const MemoryAttributes& attributes() const { return attributes_; }
    const bus_access_t& lastAccess() const { return access_; }
    Channel<AccessRead>* storedReadChannel() const { return readChannel_.channel; }
    Channel<AccessWrite>* storedWriteChannel() const { return writeChannel_.channel; }
    // The factory's list forgets a generator it deletes itself.
    void detachFromFactory() { factory_ = nullptr; }

private:
    // One range fill down the bus, or with probe only the question how much of it would be set.
    uint64_t sendFill(uint64_t address, uint64_t length, uint8_t value, bool debug, bool probe, Tx_Result* result);
    bool issue(bool isRead, uint64_t address, int32_t log2Size, uint8_t* data, uint32_t beats, bool debug,
               uint8_t* responses, MetaData::MetaDataOpInterface* metaDataOp);
    // issue() when the debug flag changes or an access of this generator is in flight.
    [[gnu::noinline]] bool issueAside(bool isRead, uint64_t address, int32_t log2Size, uint8_t* data, uint32_t beats,
                                      bool debug, uint8_t* responses, MetaData::MetaDataOpInterface* metaDataOp);
    // An access issued from inside one of this generator's own accesses.
    [[gnu::noinline]] bool issueNested(bool isRead, uint64_t address, int32_t log2Size, uint8_t* data, uint32_t beats,
                                       uint8_t* responses, MetaData::MetaDataOpInterface* metaDataOp);
    // cleared: the record's grant pointers are null and its tag view the empty one, so the
    // reset of this direction's grant and tag view would store what is there already. When the
    // access leaves the record so, grantsCleared is set or clearedState cleared in *state, as
    // StoredChannel::access says.
    template <bool isRead, bool cleared>
    bool run(bus_access_t& record, uint64_t address, int32_t log2Size, uint8_t* data, uint32_t beats,
             uint8_t* responses, MetaData::MetaDataOpInterface* metaDataOp, bool& grantsCleared, uint8_t* state,
             uint8_t clearedState);
    template <bool cleared>
    bool runOwn(bool isRead, uint64_t address, int32_t log2Size, uint8_t* data, uint32_t beats, uint8_t* responses,
                MetaData::MetaDataOpInterface* metaDataOp);
    [[gnu::cold, gnu::noinline]] void endThrownAccess();
    void setFlag(uint32_t bit, bool on);
    void refresh();
    void syncDebug(bool debug);

    TransactionGeneratorFactory<TransactionGenerator>* factory_;
    ChannelBusMaster* probeMaster_;
    bus_access_t access_;
    MemoryAttributes attributes_;
    ChannelBusMaster* busMaster_;
    StoredChannel<AccessRead> readChannel_;
    StoredChannel<AccessWrite> writeChannel_;
    // The attributes' debug flag (bit 0), an access of this generator in flight (kBusy), and
    // access_ perhaps holding a grant pointer or a tag view (kGranted; clear only when its last
    // access left both pointers null and the view the empty one): an access that changes none
    // of these finds the byte equal to its debug argument.
    static constexpr uint8_t kBusy = 2;
    static constexpr uint8_t kGranted = 4;
    uint8_t issueState_ = 0;
};

} // namespace pv

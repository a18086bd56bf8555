// Distributed-virtual-memory messages (namespace DVM): TLB, branch predictor and instruction
// cache invalidations, sync and hint; their validity rules, printed form and the two-word
// encoding in which they travel on a bus address channel.
#pragma once

#include "bus/memory_attributes.h"

#include <cstdint>
#include <iosfwd>

namespace DVM {

enum message_type_t : int32_t
{
    TLBInvalidateType = 0,
    BranchPredictorInvalidateType = 1,
    PhysicalInstructionCacheInvalidateType = 2,
    VirtualInstructionCacheInvalidateType = 3,
    SyncType = 4,
    HintType = 6,
    SimulatorType = 10000 // private to the simulator
};

enum shareability_t : int32_t
{
    Inner = 0,
    Outer = 1
};

// The translation regime an invalidation targets.
enum exception_level_t : int32_t
{
    HypervisorAndGuest = 0,
    ReservedRegime = 1,
    Guest = 2,
    Hypervisor = 3,
    SecureMonitor = 4
};

enum security_t : int32_t
{
    SecureAndNonSecure = 0,
    ReservedSecurity = 1,
    Secure = 2,
    NonSecure = 3,
    Realm = 4,
    Root = 5
};

// Combined by keeping the larger value (signed): one error makes the whole response an error.
enum error_response_t : int32_t
{
    ok = 0,
    error = 2
};

inline error_response_t combine(error_response_t a, error_response_t b) { return a >= b ? a : b; }

const char* messageTypeName(int32_t type);
const char* shareabilityName(int32_t domain);
const char* exceptionLevelName(int32_t level);
const char* securityName(int32_t security);
const char* errorResponseName(int32_t response);
std::ostream& operator<<(std::ostream& out, error_response_t response);

// 1 for the secure monitor (4), the code unchanged otherwise.
uint32_t encodeExceptionLevel(int32_t level);
// 0b00, 0b01, 0b10, 0b11 give 0, 4, 2, 3; false for anything else.
bool decodeExceptionLevel(uint32_t bits, int32_t& level);

// Passed by pointer through nodes, adapters and mappers; used during the call and owned by the
// sender.
class Message
{
public:
    explicit Message(int32_t type) : type(type), domain(Inner) {}
    Message(const Message&) = default;
    virtual ~Message() = default;

    virtual std::ostream& print(std::ostream& out) const = 0;
    // Returns the first word and writes the second.
    virtual uint64_t encode(uint64_t* secondWord) const = 0;
    virtual void decode(uint64_t firstWord, uint64_t secondWord) = 0;

    int32_t type;
    int32_t domain;
};

std::ostream& operator<<(std::ostream& out, const Message& message);

// A new message of the type in bits 14:12 of the first word, decoded from the two words; null
// for types 5 and 7. The caller owns it.
Message* createMessage(uint64_t firstWord, uint64_t secondWord);

class TLBInvalidate : public Message
{
public:
    // Bits of the physical-address operation word.
    static constexpr uint64_t kByAddress = 1ull << 0;
    static constexpr uint64_t kPhysicalAddress = 1ull << 1;
    static constexpr uint64_t kGuestInvalid = 1ull << 63;
    static constexpr unsigned kSizeCodeShift = 44;

    struct pa_invalidation_t
    {
        int32_t kind = 0; // 0 not by physical address, 1 by address, 2 all
        bool leaf = false;
        int32_t sizeCode = 0;
        uint64_t address = 0;
    };

    TLBInvalidate();
    // All entries by physical address (address 0).
    static TLBInvalidate allByPhysicalAddress();
    // By physical address with a 4-bit size code.
    static TLBInvalidate byPhysicalAddress(uint64_t address, uint32_t sizeCode, bool leaf);
    TLBInvalidate(const TLBInvalidate&) = default;

    std::ostream& print(std::ostream& out) const override;
    uint64_t encode(uint64_t* secondWord) const override;
    void decode(uint64_t firstWord, uint64_t secondWord) override;
    bool isValid() const;
    pa_invalidation_t paInvalidation() const;

    int32_t regime = HypervisorAndGuest;
    int32_t security = SecureAndNonSecure;
    bool vmidValid = false;
    bool asidValid = false;
    bool leaf = false;
    bool stage2 = false;
    bool stage1 = false;
    bool addressValid = false;
    bool xs = false;
    uint32_t asid = 0;   // 16 bits used
    uint32_t vmid = 0;   // 8 bits used
    uint64_t address = 0; // bits 3:0 always 0
    uint64_t paOperation = 0;
};

class BranchPredictorInvalidate : public Message
{
public:
    BranchPredictorInvalidate();
    BranchPredictorInvalidate(const BranchPredictorInvalidate&) = default;

    std::ostream& print(std::ostream& out) const override;
    uint64_t encode(uint64_t* secondWord) const override;
    void decode(uint64_t firstWord, uint64_t secondWord) override;
    bool isValid() const { return true; }

    bool addressValid = false;
    uint64_t virtualAddress = 0;
};

class PhysicalInstructionCacheInvalidate : public Message
{
public:
    PhysicalInstructionCacheInvalidate();
    // All lines, for the address space.
    explicit PhysicalInstructionCacheInvalidate(pv::PASpace_t space);
    // One physical address in the address space.
    PhysicalInstructionCacheInvalidate(pv::PASpace_t space, uint64_t physicalAddress);
    PhysicalInstructionCacheInvalidate(const PhysicalInstructionCacheInvalidate&) = default;

    std::ostream& print(std::ostream& out) const override;
    uint64_t encode(uint64_t* secondWord) const override;
    void decode(uint64_t firstWord, uint64_t secondWord) override;
    bool isValid() const;

    int32_t security = SecureAndNonSecure;
    bool physicalAddressValid = false;
    bool virtualIndexValid = false;
    uint64_t physicalAddress = 0;
    uint64_t virtualIndex = 0; // bits 27:12 of the index
};

class VirtualInstructionCacheInvalidate : public Message
{
public:
    VirtualInstructionCacheInvalidate();
    VirtualInstructionCacheInvalidate(const VirtualInstructionCacheInvalidate&) = default;

    std::ostream& print(std::ostream& out) const override;
    uint64_t encode(uint64_t* secondWord) const override;
    void decode(uint64_t firstWord, uint64_t secondWord) override;
    bool isValid() const;

    int32_t regime = HypervisorAndGuest; // the encoded two bits, unmapped
    int32_t security = SecureAndNonSecure;
    bool vmidValid = false;
    bool asidValid = false;
    bool addressValid = false;
    uint32_t vmid = 0;
    uint32_t asid = 0;
    uint64_t virtualAddress = 0;
};

class Sync : public Message
{
public:
    Sync() : Message(SyncType) {}
    Sync(const Sync&) = default;
    std::ostream& print(std::ostream& out) const override;
    uint64_t encode(uint64_t* secondWord) const override;
    void decode(uint64_t firstWord, uint64_t secondWord) override {}
    bool isValid() const { return true; }
};

class Hint : public Message
{
public:
    Hint() : Message(HintType) {}
    Hint(const Hint&) = default;
    std::ostream& print(std::ostream& out) const override;
    uint64_t encode(uint64_t* secondWord) const override;
    void decode(uint64_t firstWord, uint64_t secondWord) override {}
    bool isValid() const { return true; }
};

} // namespace DVM

/*
 * Turns invalidation, sync and hint messages into a pair of 64-bit words and back, judges which
 * field combinations make sense and prints them. createMessage picks the class from bits 14:12 of
 * the first word and then has decode fill in the fields; each encode leaves its own type number in
 * those bits. Flag bits in the first word tell whether an address and other optional fields are
 * present. The words do not carry the domain, so a decoded message keeps the Inner of its
 * constructor. Validity is reported, not enforced: encode and decode do not call isValid, but the
 * printed form of an invalid message starts with ERROR-.
 */
#include "bus/dvm_message.h"

#include "framework/component/component.h"

#include <iomanip>
#include <ostream>

namespace DVM {

namespace {

std::ostream& printAddress(std::ostream& out, uint64_t address)
{
    mn::printHex64(out, address);
    return out;
}

// "-outer" for domain 1, nothing for 0, "-<unknown>" otherwise.
void printDomainSuffix(std::ostream& out, int32_t domain)
{
    if (domain == Outer)
        out << "-outer";
    else if (domain != Inner)
        out << "-<unknown>";
}

// Reads the field high:low, both ends included. The mask starts from 2 rather than 1 so that a
// field of all 64 bits also works: 2ull << 63 wraps to 0, and 0 - 1 is all ones. For 14:12 it is
// (2 << 2) - 1 = 7.
uint64_t bits(uint64_t word, unsigned high, unsigned low) { return (word >> low) & ((2ull << (high - low)) - 1); }

// The inverse of bits: value bits above the field's width are cut off before the shift, so a value
// too large cannot spill into the neighbouring field.
uint64_t place(uint64_t value, unsigned high, unsigned low) { return (value & ((2ull << (high - low)) - 1)) << low; }

// Flags of the first word. The physical instruction cache message uses the ASID and VMID flags
// differently: set together, they announce a virtual index.
constexpr uint64_t kAddressValid = 1ull << 0;
// The two stage bits are decoded as one field, 3:2, where 1 is stage 1 and 2 is stage 2.
constexpr uint64_t kStage1Bit = 1ull << 2;
constexpr uint64_t kStage2Bit = 1ull << 3;
constexpr uint64_t kLeafBit = 1ull << 4;
constexpr uint64_t kAsidValid = 1ull << 5;
constexpr uint64_t kVmidValid = 1ull << 6;

} // namespace

const char* messageTypeName(int32_t type)
{
    switch (type) {
    case TLBInvalidateType: return "tlbinv";
    case BranchPredictorInvalidateType: return "bpinv";
    case PhysicalInstructionCacheInvalidateType: return "phyicinv";
    case VirtualInstructionCacheInvalidateType: return "virticinv";
    case SyncType: return "sync";
    case HintType: return "hint";
    case SimulatorType: return "simulator";
    default: return "<unknown>";
    }
}

const char* shareabilityName(int32_t domain)
{
    return domain == Inner ? "inner" : domain == Outer ? "outer" : "<unknown>";
}

// Both bounds are tested before the table is indexed, since the level is a plain integer that a
// caller can set to anything.
const char* exceptionLevelName(int32_t level)
{
    static const char* const names[] = {"hyp+guest", "reserved", "guest", "hyp", "monitor"};
    return level >= 0 && level <= 4 ? names[level] : "<unknown>";
}

const char* securityName(int32_t security)
{
    static const char* const names[] = {"s+ns", "reserved", "s", "ns", "realm", "root"};
    return security >= 0 && security <= 5 ? names[security] : "<unknown>";
}

// Only 0 and 2 have names; the unused value 1 prints as unknown.
const char* errorResponseName(int32_t response)
{
    return response == ok ? "ok" : response == error ? "error" : "<unknown>";
}

std::ostream& operator<<(std::ostream& out, error_response_t response) { return out << errorResponseName(response); }

// The field on the bus has two bits and SecureMonitor is 4, so it borrows code 1, the place of
// ReservedRegime. Both therefore encode as 1, and decodeExceptionLevel turns 1 into SecureMonitor.
uint32_t encodeExceptionLevel(int32_t level) { return level == SecureMonitor ? 1u : static_cast<uint32_t>(level); }

// The level is written only on success; on false the caller's variable keeps its old value.
bool decodeExceptionLevel(uint32_t value, int32_t& level)
{
    static const int32_t levels[] = {HypervisorAndGuest, SecureMonitor, Guest, Hypervisor};
    if (value > 3)
        return false;
    level = levels[value];
    return true;
}

std::ostream& operator<<(std::ostream& out, const Message& message) { return message.print(out); }

// The object starts with its constructor's defaults and decode overwrites just what the two words
// carry. An unassigned type returns before decode is reached, so there is nothing to free in that
// case.
Message* createMessage(uint64_t firstWord, uint64_t secondWord)
{
    Message* message = nullptr;
    switch (bits(firstWord, 14, 12)) {
    case 0: message = new TLBInvalidate(); break;
    case 1: message = new BranchPredictorInvalidate(); break;
    case 2: message = new PhysicalInstructionCacheInvalidate(); break;
    case 3: message = new VirtualInstructionCacheInvalidate(); break;
    case 4: message = new Sync(); break;
    case 6: message = new Hint(); break;
    default: return nullptr;
    }
    message->decode(firstWord, secondWord);
    return message;
}

// TLB invalidation.

TLBInvalidate::TLBInvalidate() : Message(TLBInvalidateType) {}

// Sets the physical-address bit without kByAddress, which paInvalidation reports as kind 2, all
// entries.
TLBInvalidate TLBInvalidate::allByPhysicalAddress()
{
    TLBInvalidate m;
    m.paOperation = kPhysicalAddress;
    m.domain = Outer;
    m.address = 0;
    return m;
}

TLBInvalidate TLBInvalidate::byPhysicalAddress(uint64_t pa, uint32_t sizeCode, bool leafOnly)
{
    TLBInvalidate m;
    // The 3 is kByAddress and kPhysicalAddress together. With size code 2 the word becomes
    // 0x200000000003, from which paInvalidation reads kind 1 and size code 2. A size code above 15
    // loses its upper bits.
    m.paOperation = (static_cast<uint64_t>(sizeCode & 0xF) << kSizeCodeShift) + 3;
    m.address = pa;
    m.leaf = leafOnly;
    m.domain = Outer;
    return m;
}

// Unpacks paOperation for a receiver. Without the physical-address bit the result stays at kind 0,
// and its other members then carry no information; for kind 2 the leaf flag, size code and address
// are likewise left at their defaults.
TLBInvalidate::pa_invalidation_t TLBInvalidate::paInvalidation() const
{
    pa_invalidation_t r;
    if ((paOperation & kPhysicalAddress) == 0)
        return r;
    if (paOperation & kByAddress) {
        r.kind = 1;
        r.leaf = leaf;
        r.sizeCode = static_cast<int32_t>(bits(paOperation, 47, 44));
        r.address = address;
    } else {
        r.kind = 2;
    }
    return r;
}

// Builds both words even when the caller passes no place for the second. paOperation and xs have
// no position in either word, so a receiver of the encoded form does not see them.
uint64_t TLBInvalidate::encode(uint64_t* secondWord) const
{
    uint64_t w0 = place(encodeExceptionLevel(regime), 11, 10) | place(static_cast<uint64_t>(security), 9, 8);
    if (vmidValid)
        w0 |= kVmidValid | place(vmid, 31, 24);
    // The 16-bit ASID is split because the VMID sits above its low half. 0x1234 puts 0x34 into
    // bits 23:16 and 0x12 into bits 39:32.
    if (asidValid)
        w0 |= kAsidValid | place(asid, 23, 16) | place(asid >> 8, 39, 32);
    if (leaf)
        w0 |= kLeafBit;
    // Stage 2 wins if both flags are set, so the pair is never written as 3, which decode would
    // read as neither stage.
    if (stage2)
        w0 |= kStage2Bit;
    else if (stage1)
        w0 |= kStage1Bit;
    uint64_t w1 = 0;
    // Address bits 56:4 are scattered over both words; the rest are dropped. For 0x210000001000,
    // bits 12, 40 and 45 are set: bit 12 stays in place and bit 40 moves to bit 3, giving a second
    // word of 0x1008, while bit 45 goes to bit 40 of the first word. Any change here needs the
    // mirror change in decode.
    if (addressValid) {
        w0 |= kAddressValid | place(bits(address, 48, 45), 43, 40) | place(bits(address, 56, 53), 47, 44);
        w1 = place(bits(address, 39, 4), 39, 4) | place(bits(address, 40, 40), 3, 3) |
             place(bits(address, 44, 41), 43, 40) | place(bits(address, 52, 49), 47, 44);
    }
    if (secondWord != nullptr)
        *secondWord = w1;
    return w0;
}

// Reads back the layout written by encode. The VMID, ASID and address are assigned only when their
// flag is set, so on a reused object the old numbers remain beside a false flag.
void TLBInvalidate::decode(uint64_t w0, uint64_t w1)
{
    int32_t level = HypervisorAndGuest;
    // Two bits cannot exceed 3, so the decoding succeeds for any input and its result needs no
    // check.
    decodeExceptionLevel(static_cast<uint32_t>(bits(w0, 11, 10)), level);
    regime = level;
    security = static_cast<int32_t>(bits(w0, 9, 8));
    vmidValid = (w0 & kVmidValid) != 0;
    if (vmidValid)
        vmid = static_cast<uint32_t>(bits(w0, 31, 24));
    asidValid = (w0 & kAsidValid) != 0;
    if (asidValid)
        asid = static_cast<uint32_t>(bits(w0, 23, 16) | (bits(w0, 39, 32) << 8));
    leaf = (w0 & kLeafBit) != 0;
    stage2 = bits(w0, 3, 2) == 2;
    stage1 = bits(w0, 3, 2) == 1;
    addressValid = (w0 & kAddressValid) != 0;
    if (addressValid)
        address = place(bits(w1, 39, 4), 39, 4) | place(bits(w1, 3, 3), 40, 40) | place(bits(w1, 43, 40), 44, 41) |
                  place(bits(w0, 43, 40), 48, 45) | place(bits(w1, 47, 44), 52, 49) | place(bits(w0, 47, 44), 56, 53);
}

// Decides by regime first, then by security, because the same flag can be required in one regime
// and forbidden in another. The address may come either from the address flag or from kByAddress
// in paOperation.
bool TLBInvalidate::isValid() const
{
    switch (regime) {
    case HypervisorAndGuest:
        return security == SecureAndNonSecure && (paOperation & kPhysicalAddress) != 0;
    case Guest:
        if (security == Secure || security == Realm) {
            if (stage2)
                return addressValid || (paOperation & kByAddress) != 0;
            return (paOperation & kGuestInvalid) == 0;
        }
        if (security == NonSecure) {
            if ((stage2 && !addressValid && (paOperation & kByAddress) == 0) || (paOperation & kGuestInvalid) != 0)
                return false;
            // A non-secure guest message without a VMID is accepted only when nothing else narrows
            // it. An ASID alone is thus invalid, while the same ASID with a VMID is valid.
            return vmidValid || (!asidValid && !stage1 && !stage2 && !addressValid);
        }
        return false;
    case Hypervisor:
        if (security == Secure || security == NonSecure || security == Realm)
            return !vmidValid;
        return false;
    case SecureMonitor:
        return security == Secure;
    default:
        return false;
    }
}

// One address field serves both forms: it is labelled ipa or va when addressValid is set and pa
// when paOperation has the physical-address bit. Unlike the other messages, this one names the
// domain even when it is inner.
std::ostream& TLBInvalidate::print(std::ostream& out) const
{
    if (!isValid())
        out << "ERROR-";
    out << "tlbinv-" << exceptionLevelName(regime) << "-" << securityName(security);
    if (vmidValid)
        out << "-vmid:" << vmid;
    if (asidValid)
        out << "-asid:" << asid;
    if (addressValid)
        printAddress(out << (stage2 ? "-ipa:" : "-va:"), address);
    if (paOperation & kPhysicalAddress)
        printAddress(out << "-pa:", address);
    if (stage1)
        out << "-stage1";
    if (leaf)
        out << "-leaf";
    if (xs)
        out << "-xs";
    return out << "-" << shareabilityName(domain);
}

// Branch predictor invalidation.

BranchPredictorInvalidate::BranchPredictorInvalidate() : Message(BranchPredictorInvalidateType) {}

// 0x1000 is type 1 in bits 14:12. The low four address bits are cleared here and again in decode,
// so addresses travel in steps of 16 bytes.
uint64_t BranchPredictorInvalidate::encode(uint64_t* secondWord) const
{
    if (secondWord != nullptr)
        *secondWord = addressValid ? (virtualAddress & ~0xFull) : 0;
    return 0x1000 | (addressValid ? kAddressValid : 0);
}

void BranchPredictorInvalidate::decode(uint64_t w0, uint64_t w1)
{
    addressValid = (w0 & kAddressValid) != 0;
    if (addressValid)
        virtualAddress = w1 & ~0xFull;
}

std::ostream& BranchPredictorInvalidate::print(std::ostream& out) const
{
    out << "bpinv";
    if (addressValid)
        printAddress(out << "-va:", virtualAddress);
    printDomainSuffix(out, domain);
    return out;
}

// Physical instruction cache invalidation.

PhysicalInstructionCacheInvalidate::PhysicalInstructionCacheInvalidate()
    : Message(PhysicalInstructionCacheInvalidateType)
{
}

// A whole-cache request names the space only for Root and Realm; any other space becomes
// SecureAndNonSecure. The constructor with an address maps differently, because isValid wants one
// specific space there.
PhysicalInstructionCacheInvalidate::PhysicalInstructionCacheInvalidate(pv::PASpace_t space)
    : Message(PhysicalInstructionCacheInvalidateType)
{
    security = space == pv::PAS_Root ? Root : space == pv::PAS_Realm ? Realm : SecureAndNonSecure;
}

PhysicalInstructionCacheInvalidate::PhysicalInstructionCacheInvalidate(pv::PASpace_t space, uint64_t pa)
    : Message(PhysicalInstructionCacheInvalidateType), physicalAddressValid(true), physicalAddress(pa)
{
    switch (space) {
    case pv::PAS_Secure: security = Secure; break;
    case pv::PAS_Root: security = Root; break;
    case pv::PAS_Realm: security = Realm; break;
    default: security = NonSecure; break;
    }
}

uint64_t PhysicalInstructionCacheInvalidate::encode(uint64_t* secondWord) const
{
    uint64_t w0 = 0x2000 | place(static_cast<uint64_t>(security), 9, 8);
    // Index bits 27:12 move up by four into 31:16, and both flags are set to mark them. Index
    // 0x2345000 gives 0x23450000 in the first word, and the shift and mask in decode restore
    // 0x2345000.
    if (virtualIndexValid)
        w0 |= kVmidValid | kAsidValid | place(bits(virtualIndex, 27, 12), 31, 16);
    if (physicalAddressValid)
        w0 |= kAddressValid;
    if (secondWord != nullptr)
        *secondWord = physicalAddressValid ? (physicalAddress & ~0xFull) : 0;
    return w0;
}

void PhysicalInstructionCacheInvalidate::decode(uint64_t w0, uint64_t w1)
{
    security = static_cast<int32_t>(bits(w0, 9, 8));
    virtualIndexValid = bits(w0, 6, 5) == 3;
    if (virtualIndexValid)
        virtualIndex = (w0 >> 4) & 0x0FFFF000ull;
    physicalAddressValid = (w0 & kAddressValid) != 0;
    if (physicalAddressValid)
        physicalAddress = w1;
}

// With a physical address the security must be one of Secure to Root, 2 to 5. Without one
// SecureAndNonSecure is allowed too, but a virtual index is not: it only qualifies a physical
// address.
bool PhysicalInstructionCacheInvalidate::isValid() const
{
    const bool securityNamed = security >= Secure && security <= Root;
    if (physicalAddressValid)
        return securityNamed;
    return !virtualIndexValid && (security == SecureAndNonSecure || securityNamed);
}

std::ostream& PhysicalInstructionCacheInvalidate::print(std::ostream& out) const
{
    if (!isValid())
        out << "ERROR-";
    out << "phyicinv-" << securityName(security);
    if (physicalAddressValid) {
        printAddress(out << "-pa:", physicalAddress);
        if (virtualIndexValid)
            printAddress(out << "-vaindex:", virtualIndex);
    }
    printDomainSuffix(out, domain);
    return out;
}

// Virtual instruction cache invalidation.

VirtualInstructionCacheInvalidate::VirtualInstructionCacheInvalidate() : Message(VirtualInstructionCacheInvalidateType) {}

// The regime field has two bits, so SecureMonitor, 4, is written as 0 here and not as the 1 that
// encodeExceptionLevel gives.
uint64_t VirtualInstructionCacheInvalidate::encode(uint64_t* secondWord) const
{
    uint64_t w0 = 0x3000 | place(regime == SecureMonitor ? 0 : static_cast<uint64_t>(regime), 11, 10) |
                  place(static_cast<uint64_t>(security), 9, 8);
    if (vmidValid)
        w0 |= kVmidValid | place(vmid, 31, 24);
    if (asidValid)
        w0 |= kAsidValid | (static_cast<uint64_t>(asid) << 16);
    if (addressValid)
        w0 |= kAddressValid;
    if (secondWord != nullptr)
        *secondWord = addressValid ? (virtualAddress & ~0xFull) : 0;
    return w0;
}

// The VMID, ASID and address are stored whatever their flags say, so read them only after testing
// the flag.
void VirtualInstructionCacheInvalidate::decode(uint64_t w0, uint64_t w1)
{
    regime = static_cast<int32_t>(bits(w0, 11, 10));
    security = static_cast<int32_t>(bits(w0, 9, 8));
    vmidValid = (w0 & kVmidValid) != 0;
    vmid = static_cast<uint32_t>(bits(w0, 31, 24));
    asidValid = (w0 & kAsidValid) != 0;
    asid = static_cast<uint32_t>(bits(w0, 23, 16));
    addressValid = (w0 & kAddressValid) != 0;
    virtualAddress = w1 & ~0xFull;
}

// Each regime fixes which qualifiers must be present. A non-secure guest needs a VMID, and its
// ASID and address come both or not at all; a secure guest needs the ASID and address but no VMID.
// For the monitor only the security is tested.
bool VirtualInstructionCacheInvalidate::isValid() const
{
    switch (regime) {
    case HypervisorAndGuest:
        return (security == SecureAndNonSecure || security == NonSecure) && !vmidValid && !asidValid && !addressValid;
    case Guest:
        if (security == Secure)
            return !vmidValid && asidValid && addressValid;
        if (security == NonSecure)
            return vmidValid && asidValid == addressValid;
        return false;
    case Hypervisor:
        return security == NonSecure && !vmidValid && addressValid;
    case SecureMonitor:
        return security == SecureAndNonSecure || security == Secure || security == NonSecure;
    default:
        return false;
    }
}

std::ostream& VirtualInstructionCacheInvalidate::print(std::ostream& out) const
{
    if (!isValid())
        out << "ERROR-";
    out << "virticinv-" << exceptionLevelName(regime) << "-" << securityName(security);
    if (vmidValid)
        out << "-vmid:" << vmid;
    if (asidValid)
        out << "-asid:" << asid;
    if (addressValid)
        printAddress(out << "-va:", virtualAddress);
    printDomainSuffix(out, domain);
    return out;
}

// Sync and hint.

uint64_t Sync::encode(uint64_t* secondWord) const
{
    if (secondWord != nullptr)
        *secondWord = 0;
    // Type 4 in bits 14:12, with bit 15 set as well. createMessage looks at 14:12 only and so gets
    // 4.
    return 0xC000;
}

std::ostream& Sync::print(std::ostream& out) const
{
    out << "sync";
    printDomainSuffix(out, domain);
    return out;
}

uint64_t Hint::encode(uint64_t* secondWord) const
{
    if (secondWord != nullptr)
        *secondWord = 0;
    // Type 6 in bits 14:12; the message has no other content.
    return 0x6000;
}

std::ostream& Hint::print(std::ostream& out) const
{
    out << "hint";
    printDomainSuffix(out, domain);
    return out;
}

} // namespace DVM

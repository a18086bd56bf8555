// The transaction attribute transform (pv::TransactionAttributeTransform): where the memory
// partitioning values (MPAM partition id, monitoring group, space) and the memory encryption
// context id live inside the generic attribute fields of an access, given by a user's
// bit-transform text. Forward packs them into attributes; reverse unpacks them.
#pragma once

#include "bus/bit_transform.h"
#include "bus/memory_attributes.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace pv {

class TransactionAttributeTransform
{
public:
    // Symbol indices, the same in both transforms.
    enum SymbolIndex : uint32_t
    {
        ExtendedID = 0,
        MasterID = 1,
        ExtendedManagerID = 2,
        UserFlags = 3,
        MPAM_PARTID = 4,
        MPAM_PMG = 5,
        MPAM_SP = 6,
        MPAM_NS = 7,
        MECID = 8
    };

    struct mpam_t
    {
        uint32_t partid = 0;
        uint32_t pmg = 0;
        uint8_t space = 0; // bit 0: non-secure
    };

    TransactionAttributeTransform() = default;

    // Builds both transforms from the text; errors begin with the prefix and end with the help.
    void parse(std::string text, std::string errorPrefix, std::string help, bool rme);
    bool isValid() const { return valid; }
    bool printErrors(std::ostream& out) const;
    std::ostream& printWarnings(std::ostream& out) const;

    void applyForward(MemoryAttributes& attributes, const mpam_t& mpamValues, uint16_t mecidValue);
    uint16_t mecid(const MemoryAttributes& attributes);
    mpam_t mpam(const MemoryAttributes& attributes);
    // Other users' names of applyForward and mecid.
    void apply(MemoryAttributes& attributes, const mpam_t& mpamValues, uint16_t mecidValue)
    {
        applyForward(attributes, mpamValues, mecidValue);
    }
    uint16_t mecidOf(const MemoryAttributes& attributes) { return mecid(attributes); }

    bool checkMecidMask(std::ostream& out, unsigned requiredWidth) const;
    bool checkMpamMask(std::ostream& out, uint64_t partidMask, uint64_t pmgMask, uint64_t spaceMask) const;

    // Symbol values of either transform.
    uint64_t getValue(bool forwardTransform, SymbolIndex symbol) const;
    void setValue(bool forwardTransform, SymbolIndex symbol, uint64_t value);

    std::unique_ptr<BitTransform> forward;
    std::unique_ptr<BitTransform> reverse;
    bool valid = false;
    std::string errors;
    std::string warnings;
    bool rme = false;

private:
    static std::unique_ptr<BitTransform> makeTransform(bool forwardRoles);
    void loadAttributes(BitTransform& t, const MemoryAttributes& attributes);
    bool printErrorsAndWarnings(std::ostream& out) const;
};

} // namespace pv

// The 24 request kinds as data: their numbers, printed names and classes, and the kind an incoming
// access is given for each operation and each of the four shareabilities.
#include "bus/ace.h"
#include "bus/bus_access.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

enum class Class { Read, Maintenance, UniqueClaim, Write, WriteBack, Evict, Unresolved, Barrier, None, Debug };

struct Kind
{
    uint32_t value;
    const char* name;
    Class cls;
};

// Typed from the table of kinds users read, not from the code.
const Kind kKinds[] = {
    {0, "ReadNoSnoop", Class::Read},
    {1, "ReadOnce", Class::Read},
    {2, "ReadClean", Class::Read},
    {3, "ReadShared", Class::Read},
    {4, "ReadNotSharedDirty", Class::Read},
    {5, "ReadUnique", Class::Read},
    {6, "CleanShared", Class::Maintenance},
    {7, "CleanInvalid", Class::Maintenance},
    {8, "MakeInvalid", Class::Maintenance},
    {9, "CleanUnique", Class::UniqueClaim},
    {10, "MakeUnique", Class::UniqueClaim},
    {11, "WriteNoSnoop", Class::Write},
    {12, "PseudoWriteOnce", Class::Write},
    {13, "WriteUnique", Class::Write},
    {14, "WriteLineUnique", Class::Write},
    {15, "WriteBack", Class::WriteBack},
    {16, "WriteClean", Class::WriteBack},
    {17, "Evict", Class::Evict},
    {18, "Default", Class::Unresolved},
    {19, "MemoryBarrier", Class::Barrier},
    {20, "SynchronisationBarrier", Class::Barrier},
    {21, "NoOperation", Class::None},
    {22, "DebugRead", Class::Debug},
    {23, "DebugWrite", Class::Debug},
};

// The kind an access of this class is given: non-shareable and system-shareable accesses fold
// reads, writes and claims onto their plain forms; inner and outer shareable ones keep the kind,
// but for the two no-snoop kinds, which become their shareable forms.
uint32_t expected_kind(const Kind& k, uint32_t shareability)
{
    const bool shareable = shareability == 1 || shareability == 2;
    switch (k.cls) {
    case Class::Read:
        return shareable ? (k.value == 0 ? 1u : k.value) : 0u;
    case Class::Write:
    case Class::WriteBack:
        return shareable ? (k.value == 11 ? 12u : k.value) : 11u;
    case Class::UniqueClaim:
    case Class::Evict:
        return shareable ? k.value : 21u;
    default:
        return k.value;
    }
}

std::string printed(uint32_t value)
{
    std::ostringstream out;
    out << static_cast<ACE::ace_operation_t>(value);
    return out.str();
}

} // namespace

TEST(RequestKinds, NamesAndTheKindOfEachAccess)
{
    ASSERT_EQ(std::size(kKinds), size_t(ACE::kOperationCount));
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(printed(k.value), k.name);
        for (uint32_t shareability = 0; shareability < 4; ++shareability)
            EXPECT_EQ(uint32_t(pv::bus_access_t::effective_ace_operation(static_cast<ACE::ace_operation_t>(k.value),
                                                                          shareability)),
                      expected_kind(k, shareability))
                << "shareability " << shareability;
    }
}

// A value past the 24 kinds keeps its value (the dispatch refuses it) and prints as an error.
TEST(RequestKinds, ValuesOutsideTheKinds)
{
    for (const uint32_t value : {24u, 31u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(printed(value), "<Error>");
        for (uint32_t shareability = 0; shareability < 4; ++shareability)
            EXPECT_EQ(uint32_t(pv::bus_access_t::effective_ace_operation(static_cast<ACE::ace_operation_t>(value),
                                                                          shareability)),
                      value);
    }
}

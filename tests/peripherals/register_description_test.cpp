// Register description records: masks, access modes, the read and write chains with their
// hooks, copies that drop hooks, and tables that keep the first record at an offset.
#include "peripherals/common/register_description.h"

#include <gtest/gtest.h>

namespace {

using reg_ns::access_attributes_t;
using reg_ns::reg_access_err_t;
using Reg = reg_ns::register_t<unsigned int>;
using Result = Reg::result_t;

const access_attributes_t kAccess; // mode 2, qualifier 1, as every access of the system

TEST(RegisterDescription, DefaultAndNamedRecordsTakeTheDefaults)
{
    Reg d;
    EXPECT_EQ(d.name, "UNKNOWN_REGISTER_NAME");
    EXPECT_EQ(d.description, "UNKNOWN_REGISTER_DESCRIPTION");
    EXPECT_EQ(d.reset_value, 0u);
    EXPECT_EQ(d.access, 2);
    EXPECT_EQ(d.read_mask, 0xFFFFFFFFu);
    EXPECT_EQ(d.write_mask, 0xFFFFFFFFu);
    EXPECT_EQ(d.value, 0u);
    EXPECT_EQ(d.qualifier, 1);
    EXPECT_EQ(d.attribute, 2);
    EXPECT_FALSE(d.before_read);
    EXPECT_TRUE(d.read);
    EXPECT_FALSE(d.after_write);

    Reg n("NVCR", "counter");
    EXPECT_EQ(n.name, "NVCR");
    EXPECT_EQ(n.write_mask, 0xFFFFFFFFu);
    // With no hooks and a full write mask, the chain stores the data.
    EXPECT_EQ(reg_ns::writeChain(n, kAccess, 0xCAFEu), 0u);
    EXPECT_EQ(reg_ns::readChain(n, kAccess), 0xCAFEu);
}

TEST(RegisterDescription, MasksAndAccessModes)
{
    Reg full("R", "d", 0x12345678, reg_ns::REG_READ_WRITE, 0x0000FFFF, 0, 1, 2);
    EXPECT_EQ(full.value, 0x12345678u);
    EXPECT_EQ(reg_ns::readChain(full, kAccess), 0x00005678u);
    // Write mask 0: the default write keeps the value and reports it.
    EXPECT_EQ(full.write(0, kAccess, 0xFFFFFFFF), Result(0, 0x12345678u));
    EXPECT_EQ(reg_ns::writeChain(full, kAccess, 0u), 0u);
    EXPECT_EQ(full.value, 0x12345678u);

    Reg partial("P", "d", 0xAAAA5555, reg_ns::REG_READ_WRITE, 0xFFFFFFFF, 0x00FF00FF, 1, 2);
    EXPECT_EQ(reg_ns::writeChain(partial, kAccess, 0x12345678u), 0u);
    EXPECT_EQ(partial.value, 0xAA345578u);

    struct Case
    {
        int32_t access;
        unsigned read;
        reg_access_err_t write;
    } cases[] = {
        {reg_ns::REG_READ_ONLY, 7, 5},
        {reg_ns::REG_WRITE_ONLY, 0xFFFFFFFF, 0},
        {reg_ns::REG_READ_WRITE, 7, 0},
        {3, 0xFFFFFFFF, 5},
    };
    for (const Case& c : cases) {
        Reg r("A", "d", 7, c.access, 0xFFFFFFFF, 0xFFFFFFFF, 1, 2);
        EXPECT_EQ(reg_ns::readChain(r, kAccess), c.read) << "access " << c.access;
        EXPECT_EQ(reg_ns::writeChain(r, kAccess, 9u), c.write) << "access " << c.access;
        EXPECT_EQ(r.value, c.write == 0 ? 9u : 7u) << "access " << c.access;
    }

    // A qualifier that does not match refuses both chains.
    access_attributes_t other;
    other.qualifier = 2;
    Reg q("Q", "d", 3, reg_ns::REG_READ_WRITE, 0xFFFFFFFF, 0xFFFFFFFF, 1, 2);
    EXPECT_EQ(reg_ns::readChain(q, other), 0xFFFFFFFFu);
    EXPECT_EQ(reg_ns::writeChain(q, other, 1u), 5u);
    EXPECT_EQ(q.value, 3u);
}

TEST(RegisterDescription, ReadChainHooks)
{
    Reg r("R", "d");
    r.value = 10;
    std::vector<unsigned> seen;
    r.before_read = [&](unsigned v, const access_attributes_t&) {
        seen.push_back(v);
        return Result(0, v + 1);
    };
    r.read = [&](unsigned v, const access_attributes_t&) {
        seen.push_back(v);
        return Result(0, v * 2);
    };
    r.after_read = [&](unsigned v, const access_attributes_t&) {
        seen.push_back(v);
        return Result(0, v + 100);
    };
    EXPECT_EQ(reg_ns::readChain(r, kAccess), 122u);
    EXPECT_EQ(seen, (std::vector<unsigned>{10, 11, 22}));
    EXPECT_EQ(r.value, 10u); // reads change nothing by themselves

    // A failing read answers the value returned with its error; failing hooks all ones.
    r.read = [](unsigned, const access_attributes_t&) { return Result(4, 0x77u); };
    EXPECT_EQ(reg_ns::readChain(r, kAccess), 0x77u);
    r.read = [](unsigned v, const access_attributes_t&) { return Result(0, v); };
    r.after_read = [](unsigned, const access_attributes_t&) { return Result(1, 5u); };
    EXPECT_EQ(reg_ns::readChain(r, kAccess), 0xFFFFFFFFu);
    r.after_read = nullptr;
    r.before_read = [](unsigned, const access_attributes_t&) { return Result(2, 5u); };
    EXPECT_EQ(reg_ns::readChain(r, kAccess), 0xFFFFFFFFu);
}

TEST(RegisterDescription, WriteChainHooks)
{
    Reg r("W", "d");
    r.value = 1;
    r.before_write = [](unsigned v, const access_attributes_t&, unsigned d) { return Result(0, v + d); };
    std::vector<unsigned> valueAtWrite;
    r.write = [&](unsigned v, const access_attributes_t&, unsigned d) {
        valueAtWrite.push_back(r.value);
        return Result(0, v * 10);
    };
    r.after_write = [](unsigned v, const access_attributes_t&, unsigned) { return Result(0, v + 3); };
    EXPECT_EQ(reg_ns::writeChain(r, kAccess, 4u), 0u);
    EXPECT_EQ(valueAtWrite, (std::vector<unsigned>{5})); // stored before write runs
    EXPECT_EQ(r.value, 53u);

    // A failing after-write keeps what write stored and reports its code.
    r.value = 1;
    r.after_write = [](unsigned, const access_attributes_t&, unsigned) { return Result(6, 999u); };
    EXPECT_EQ(reg_ns::writeChain(r, kAccess, 4u), 6u);
    EXPECT_EQ(r.value, 50u);
    // A failing before-write changes nothing.
    r.value = 1;
    r.before_write = [](unsigned, const access_attributes_t&, unsigned) { return Result(8, 0u); };
    EXPECT_EQ(reg_ns::writeChain(r, kAccess, 4u), 8u);
    EXPECT_EQ(r.value, 1u);
}

TEST(RegisterDescription, CopiesDropHooksAndReadTheirOwnValue)
{
    Reg original("ORIG", "desc", 0x55, reg_ns::REG_READ_WRITE, 0xFF, 0x0F, 1, 7);
    original.value = 0x1234;
    original.after_read = [](unsigned, const access_attributes_t&) { return Result(0, 0xDEADu); };
    original.read = [](unsigned, const access_attributes_t&) { return Result(0, 0xBEEFu); };

    reg_ns::register_table_t<unsigned> table;
    EXPECT_TRUE(reg_ns::addRegister(table, 0x10, original));
    Reg& copy = table.at(0x10);
    EXPECT_EQ(copy.name, "ORIG");
    EXPECT_EQ(copy.attribute, 7);
    EXPECT_FALSE(copy.after_read);
    EXPECT_EQ(reg_ns::readChain(copy, kAccess), 0x34u); // the copy's value under its mask
    copy.value = 0x99;
    EXPECT_EQ(reg_ns::readChain(copy, kAccess), 0x99u);  // bound to the copy, not the original
    EXPECT_EQ(original.value, 0x1234u);

    Reg assigned;
    assigned = copy;
    copy.value = 0;
    EXPECT_EQ(reg_ns::readChain(assigned, kAccess), 0x99u);
}

TEST(RegisterDescription, TablesKeepTheFirstRecordAndInsertDefaultsOnLookup)
{
    reg_ns::register_table_t<unsigned> table;
    Reg a("FIRST", "a");
    a.value = 1;
    Reg b("SECOND", "b");
    b.value = 2;
    EXPECT_TRUE(reg_ns::addRegister(table, 0x8, a));
    EXPECT_FALSE(reg_ns::addRegister(table, 0x8, b));
    EXPECT_TRUE(reg_ns::addRegister(table, 0x4, b));
    EXPECT_EQ(table.at(0x8).name, "FIRST");
    EXPECT_EQ(table.at(0x8).value, 1u);
    EXPECT_EQ(table.begin()->first, 0x4u); // ascending offsets

    // A lookup with insertion makes a default record that reads as 0.
    Reg& fresh = table[0x40];
    EXPECT_EQ(fresh.name, "UNKNOWN_REGISTER_NAME");
    EXPECT_EQ(reg_ns::readChain(fresh, kAccess), 0u);
}

} // namespace

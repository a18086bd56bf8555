// The warning memory through its bus port: the reports, the pattern returned by reads (also for
// accesses that reach past its eighth byte), and aborts per direction, for bus and debug accesses.
#include "device_test_support.h"

#include "peripherals/memory/warning_memory.h"

#include <gtest/gtest.h>

namespace {

using namespace devicetest;
using WarningMemory_NS::WarningMemory;

// These tests send reads and writes to a memory that stores nothing, and check the result code,
// the data returned and the exact warning text. Each Rig builds the memory from string parameters,
// attaches a log to it and connects a bus master to its port, so a test issues accesses through
// bus and then inspects log. Wide reads call the memory directly with their own transaction.
struct Rig
{
    // Must stay first: members are initialised in declaration order, and both log and bus are
    // built from memory.
    WarningMemory memory;
    MessageLog log;
    BusMaster bus;
    explicit Rig(mn::Params params = mn::Params(), const std::string& name = "top:warn")
        : memory(name, context(), params), log(memory), bus(memory.pvbus, name + "_m")
    {
    }
};

TEST(WarningMemory, ReadsAreReportedAndReturnThePattern)
{
    Rig r(mn::Params{{"warning", "Invalid access"}});
    // Starts non-zero so that the expected 0 proves the read wrote to it.
    uint64_t v = 9;
    EXPECT_EQ(r.bus.read(0x100, 4, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(r.log.texts(Warning),
              std::vector<std::string>({"top.warn: Invalid access: Read 4 bytes from 0x100.\n"}));

    // Bytes 1 to 8, least significant first.
    Rig p({{"read_data", "0x0807060504030201"}, {"warn_on_reads", "false"}}, "top:pattern");
    struct Case
    {
        uint64_t address;
        unsigned bytes;
        uint64_t value;
    } cases[] = {
        {0x1004, 4, 0x08070605}, {0x1001, 1, 0x02}, {0x1000, 8, 0x0807060504030201ull},
        {0x1006, 2, 0x0807},     {0x7, 1, 0x08},    {0xFFFFFFF8, 8, 0x0807060504030201ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.bus.read(c.address, c.bytes, v), pv::Tx_Result::OK);
        EXPECT_EQ(v, c.value) << std::hex << c.address;
    }
    // A 16-byte read repeats the pattern rather than reading past it.
    pv::MemoryAttributes a;
    uint8_t data[16] = {};
    pv::bus_access_t access;
    access.data = data;
    // The beat size is a power of two: 4 means 16 bytes.
    access.beatLog2 = 4;
    EXPECT_EQ(p.memory.read(pv::ReadTransaction(0x2000, &access, &a)), pv::Tx_Result::OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(data[i], (i % 8) + 1) << i;
    // Starting at offset 4, the data runs 5, 6, 7, 8 and then wraps to 1.
    EXPECT_EQ(p.memory.read(pv::ReadTransaction(0x2004, &access, &a)), pv::Tx_Result::OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(data[i], ((i + 4) % 8) + 1) << i;
    EXPECT_TRUE(p.log.all().empty());
}

TEST(WarningMemory, WritesAreReportedAndDroppedOrAborted)
{
    Rig r;
    EXPECT_EQ(r.bus.write(0x10, 2, 0xBEEF), pv::Tx_Result::OK);
    // With no warning text set, its place stays empty between the two colons.
    EXPECT_EQ(r.log.texts(Warning),
              std::vector<std::string>({"top.warn: : Write 2 bytes 0xbeef to 0x10. Ignoring.\n"}));
    // The value written above is gone; the read returns the default pattern of zero.
    uint64_t v = 1;
    EXPECT_EQ(r.bus.read(0x10, 2, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u);

    Rig a({{"abort_on_writes", "true"}, {"abort_on_reads", "true"}, {"warning", "hole"}}, "top:abort");
    EXPECT_EQ(a.bus.write(0x10, 8, 0x1122334455667788ull), pv::Tx_Result::ABORT);
    EXPECT_EQ(a.bus.read(0x18, 4, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(a.log.texts(Warning),
              std::vector<std::string>({"top.abort: hole: Write 8 bytes 0x1122334455667788 to 0x10. Aborting.\n",
                                        "top.abort: hole: Read 4 bytes from 0x18, Aborting.\n"}));
    // Debug accesses take the same paths.
    pv::MemoryAttributes debug;
    debug.flags |= pv::MemoryAttributes::kDebug;
    EXPECT_EQ(a.bus.read(0x20, 4, v, debug), pv::Tx_Result::ABORT);
    // The log accumulates, so the debug read adds a third message to the two above.
    EXPECT_EQ(a.log.texts(Warning).size(), 3u);

    // Aborting and warning are independent settings: this read aborts without a message, and the
    // write is dropped silently but still returns OK.
    Rig s({{"abort_on_reads", "true"}, {"warn_on_reads", "false"}, {"warn_on_writes", "false"}}, "top:silent");
    EXPECT_EQ(s.bus.read(0x0, 4, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(s.bus.write(0x0, 4, 1), pv::Tx_Result::OK);
    EXPECT_TRUE(s.log.all().empty());
}

} // namespace

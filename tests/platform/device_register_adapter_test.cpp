// Bus accesses to the register-mapped generated components: a bus master's accesses pass a real
// bus slave and reach each type's device port, whose width and alignment rules answer ABORT or
// hand a register offset and value to the register handlers. Data buffers are exactly as wide as
// the access, so AddressSanitizer sees any read past them.
#include "gen/platform/components.h"

#include "bus/slave/bus_slave.h"
#include "tests/bus/bus_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

// A generated type with a register file behind its handlers, recording every call.
template <class Type>
class WithRegisters : public Type
{
public:
    WithRegisters() : Type("regs", nullptr, mn::Params())
    {
        for (uint32_t i = 0; i < 16; ++i)
            words[i] = 0x03020100u + 0x04040404u * i; // byte k of the block holds k
    }
    uint32_t registerRead(uint32_t offset) override
    {
        log.push_back("read " + hex(offset));
        return words[(offset / 4) % 16];
    }
    void registerWrite(uint32_t offset, uint32_t value) override
    {
        log.push_back("write " + hex(offset) + " " + hex(value));
        words[(offset / 4) % 16] = value;
    }
    void registerWriteSized(uint32_t offset, uint32_t value, uint32_t widthLog2) override
    {
        log.push_back("sized " + hex(offset) + " " + hex(value) + " " + std::to_string(widthLog2));
    }
    static std::string hex(uint32_t v)
    {
        char t[16];
        std::snprintf(t, sizeof t, "%x", v);
        return t;
    }

    uint32_t words[16];
    std::vector<std::string> log;
};

// master -> bus slave (device region, beats up to 8 bytes unsplit) -> the component's device port.
template <class Type>
struct Rig
{
    bustest::Owner owner;
    pv::BusSlave* slave;
    bustest::Master master;
    WithRegisters<Type> device;

    Rig() : slave(pv::BusSlave::create("top:busslave", nullptr, 0x1000, 3)), master(&owner)
    {
        owner.addChild(slave);
        master.adapter.connect(&slave->pvbus_s);
        EXPECT_NE(device.devicePort(), nullptr);
        slave->device.connect(device.devicePort());
    }
    // An access of exactly `bytes` bytes from a buffer of exactly that size.
    pv::Tx_Result read(uint64_t address, uint32_t bytes, uint64_t* value, bool debug = false)
    {
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes]);
        std::memset(data.get(), 0xEE, bytes);
        pv::MemoryAttributes attributes;
        if (debug)
            attributes.flags |= pv::MemoryAttributes::kDebug;
        const pv::Tx_Result r = master.read(address, data.get(), bytes, attributes);
        *value = 0;
        std::memcpy(value, data.get(), std::min<uint32_t>(bytes, 8));
        return r;
    }
    pv::Tx_Result write(uint64_t address, uint32_t bytes, uint64_t value, bool debug = false)
    {
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes]);
        std::memcpy(data.get(), &value, std::min<uint32_t>(bytes, 8));
        pv::MemoryAttributes attributes;
        if (debug)
            attributes.flags |= pv::MemoryAttributes::kDebug;
        return master.write(address, data.get(), bytes, attributes);
    }
};

const pv::Tx_Result OK = pv::Tx_Result::OK;
const pv::Tx_Result ABORT = pv::Tx_Result::ABORT;

struct ReadCase
{
    uint64_t address;
    uint32_t bytes;
    pv::Tx_Result result;
    uint64_t value; // what the access returns when OK
};

template <class Type>
void checkReads(const char* type, const std::vector<ReadCase>& cases)
{
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(type) + " read at " + std::to_string(c.address) + " of " + std::to_string(c.bytes));
        Rig<Type> rig;
        for (bool debug : {false, true}) {
            uint64_t v = 0;
            EXPECT_EQ(rig.read(c.address, c.bytes, &v, debug), c.result);
            if (c.result == OK) {
                EXPECT_EQ(v, c.value);
            }
        }
        // Refused accesses reach no handler; accepted ones read the word they fall in, debug too.
        const size_t calls = c.result == OK ? 2 : 0;
        EXPECT_EQ(rig.device.log.size(), calls);
    }
}

TEST(DeviceRegisterAdapter, ReadRulesPerType)
{
    // The standard member: bytes, halfwords and words in their lanes, naturally aligned.
    const std::vector<ReadCase> standard = {
        {0x18, 4, OK, 0x1B1A1918},   {0x19, 1, OK, 0x19},  {0x1B, 1, OK, 0x1B}, {0x1A, 2, OK, 0x1B1A},
        {0x18, 2, OK, 0x1918},       {0x19, 2, ABORT, 0},  {0x1A, 4, ABORT, 0}, {0x18, 8, ABORT, 0},
    };
    checkReads<Component_KR201_RTC>("KR201_RTC", standard);
    checkReads<Component_KU101_Uart>("KU101_Uart", standard);
    checkReads<Component_KK401_KMI>("KK401_KMI", standard);
    checkReads<Component_Vx_SysRegs>("Vx_SysRegs", standard);
    checkReads<Component_KS110_SysCtrl>("KS110_SysCtrl", standard);
    // The display controller reads whole words only.
    checkReads<Component_KH701_VXDSP>("KH701_VXDSP", {{0x18, 4, OK, 0x1B1A1918},
                                                         {0x18, 2, ABORT, 0},
                                                         {0x18, 1, ABORT, 0},
                                                         {0x1C, 8, ABORT, 0}});
}

struct WriteCase
{
    uint64_t address;
    uint32_t bytes;
    uint64_t data;
    pv::Tx_Result result;
    std::vector<std::string> calls; // what the handlers saw, normal access then debug access
};

template <class Type>
void checkWrites(const char* type, const std::vector<WriteCase>& cases)
{
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(std::string(type) + " write at " + std::to_string(c.address) + " of " + std::to_string(c.bytes));
        Rig<Type> rig;
        EXPECT_EQ(rig.write(c.address, c.bytes, c.data), c.result);
        EXPECT_EQ(rig.write(c.address, c.bytes, c.data, true), c.result);
        EXPECT_EQ(rig.device.log, c.calls);
    }
}

TEST(DeviceRegisterAdapter, WriteRulesPerType)
{
    // Standard: whole aligned words only; a refused write leaves the register as it was.
    checkWrites<Component_KR201_RTC>("KR201_RTC", {
                                                        {0x18, 4, 0xA1B2C3D4, OK, {"write 18 a1b2c3d4", "write 18 a1b2c3d4"}},
                                                        {0x18, 1, 0xFF, ABORT, {}},
                                                        {0x1A, 2, 0xFFFF, ABORT, {}},
                                                        {0x1A, 4, 1, ABORT, {}},
                                                        {0x18, 8, 1, ABORT, {}},
                                                    });
    // The UART takes any width and alignment: the access's own bytes, zero-extended, the
    // unrounded address and the width code; wider accesses give their first word.
    checkWrites<Component_KU101_Uart>("KU101_Uart", {
                                                          {0x0, 1, 0x41, OK, {"sized 0 41 0", "sized 0 41 0"}},
                                                          {0x3, 2, 0xBEEF, OK, {"sized 3 beef 1", "sized 3 beef 1"}},
                                                          {0x4, 4, 0x12345678, OK, {"sized 4 12345678 2", "sized 4 12345678 2"}},
                                                          {0x8, 8, 0x1122334455667788, OK, {"sized 8 55667788 3", "sized 8 55667788 3"}},
                                                      });
    // The keyboard and mouse interface: up to a word at a word address, only the low byte.
    checkWrites<Component_KK401_KMI>("KK401_KMI", {
                                                        {0x8, 1, 0x5A, OK, {"write 8 5a", "write 8 5a"}},
                                                        {0x8, 2, 0x1234, OK, {"write 8 34", "write 8 34"}},
                                                        {0x8, 4, 0x12345678, OK, {"write 8 78", "write 8 78"}},
                                                        {0x9, 1, 0x5A, ABORT, {}},
                                                        {0x8, 8, 1, ABORT, {}},
                                                    });
    // The board registers: narrow writes merge into their lanes of the word at the rounded
    // address; the other bytes keep what the register holds.
    checkWrites<Component_Vx_SysRegs>("Vx_SysRegs", {
                                                          {0x5, 1, 0xAA, OK, {"read 4", "write 4 706aa04", "read 4", "write 4 706aa04"}},
                                                          {0x6, 2, 0xBBCC, OK, {"read 4", "write 4 bbcc0504", "read 4", "write 4 bbcc0504"}},
                                                          {0x4, 4, 0x01020304, OK, {"write 4 1020304", "write 4 1020304"}},
                                                          {0x5, 2, 0xBBCC, ABORT, {}},
                                                          {0x4, 8, 1, ABORT, {}},
                                                      });
    // The test FIFO refuses every write.
    checkWrites<Component_LS64TestingFIFO>("LS64TestingFIFO", {{0x0, 4, 1, ABORT, {}}, {0x0, 8, 1, ABORT, {}}});
}

// The FIFO's reads are its own; its debug reads are refused outright.
TEST(DeviceRegisterAdapter, TestFifoLeavesItsReadToItself)
{
    Rig<Component_LS64TestingFIFO> rig;
    // The FIFO binds its read itself; a read without an operation record aborts.
    EXPECT_FALSE(rig.device.devicePort()->read.isUnbound());
    uint64_t v = 0;
    EXPECT_EQ(rig.read(0x0, 8, &v, true), ABORT);
    EXPECT_TRUE(rig.device.log.empty());
}

// Types without a register block have no device port; the adapter answers a transaction
// without data as refused.
TEST(DeviceRegisterAdapter, OnlyRegisterMappedTypesHaveADevicePort)
{
    for (const char* type : {"OrGate", "RAMDevice", "LatticeRegisters", "KL501_CLCD", "Dorn_Kestr_Plxv8R"}) {
        FactoryHold f(findFactoryFunction(type)());
        std::unique_ptr<mn::ComponentBase> c(f->instantiate(type, nullptr, mn::Params()));
        EXPECT_EQ(dynamic_cast<GeneratedComponent&>(*c).devicePort(), nullptr) << type;
    }
    WithRegisters<Component_KR201_RTC> rtc;
    pv::bus_access_t noData;
    EXPECT_EQ(rtc.devicePort()->implementation.read(pv::ReadTransaction(0, &noData, nullptr)), ABORT);
    EXPECT_EQ(rtc.devicePort()->implementation.write(pv::WriteTransaction(0, &noData, nullptr)), ABORT);
    EXPECT_TRUE(rtc.log.empty());
}

} // namespace

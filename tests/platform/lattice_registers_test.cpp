// The interconnect's register file as software and a debugger reach it: bus accesses through a
// real bus master and bus slave with their attributes, the diagnostics on standard error, the
// registers held in the interconnect through a recording control interface, the performance
// counters over a published trace source, and the cycle counter on the SystemC kernel.
#include "bus/master/transaction_generator.h"
#include "bus/slave/bus_slave.h"
#include "framework/component/scheduler_access.h"
#include "framework/connect/signal_port.h"
#include "gen/platform/components.h"
#include "gen/simcontrol/clock_components.h"
#include "tests/platform/test_composites.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using LR = Component_LatticeRegisters;
using platformtest::platformContext;

// The interconnect's side of the control interface: settings it holds, and every call that
// changes one, in order.
struct RecordingControl : LatticeInterconnect::control_if
{
    std::vector<std::string> calls;
    bool bit3 = false, bit2 = false, dvmOff = false, snoopOff = false, pending = false;
    uint32_t speculation = 0, upstreamErrors = 0, downstreamErrors = 0, dvmEnable = 0, snoopEnable = 0;
    uint32_t shareable[5] = {};
    uint32_t pendingReadsCompleted = 0;

    void note(const std::string& what, uint32_t a, uint32_t b)
    {
        calls.push_back(what + "(" + std::to_string(a) + "," + std::to_string(b) + ")");
    }
    void setOverrideBit3(bool v) override { bit3 = v, note("bit3", v, 0); }
    bool getOverrideBit3() override { return bit3; }
    bool getOverrideBit2() override { return bit2; }
    void setOverrideBit2(bool v) override { bit2 = v, note("bit2", v, 0); }
    bool getDvmDisableOverride() override { return dvmOff; }
    void setDvmDisableOverride(bool v) override { dvmOff = v, note("dvmOff", v, 0); }
    bool getSnoopDisableOverride() override { return snoopOff; }
    void setSnoopDisableOverride(bool v) override { snoopOff = v, note("snoopOff", v, 0); }
    bool getSpeculationControlBit(uint32_t b) override { return (speculation >> b) & 1; }
    void setSpeculationControlBit(uint32_t b, bool v) override
    {
        speculation = v ? speculation | (1u << b) : speculation & ~(1u << b);
        note("speculation", b, v);
    }
    bool isChangePending(bool debug) override
    {
        // A bus read completes a pending change; a debug read leaves it pending.
        const bool was = pending;
        if (!debug && pending) {
            pending = false;
            ++pendingReadsCompleted;
        }
        return was;
    }
    void setEventCounterOverflow(uint32_t i, bool v) override { note("overflow", i, v); }
    bool getUpstreamImpreciseError(uint32_t p) override { return (upstreamErrors >> p) & 1; }
    void clearUpstreamImpreciseError(uint32_t p) override { upstreamErrors &= ~(1u << p), note("clearUp", p, 0); }
    bool getDownstreamImpreciseError(uint32_t p) override { return (downstreamErrors >> p) & 1; }
    void clearDownstreamImpreciseError(uint32_t p) override
    {
        downstreamErrors &= ~(1u << p), note("clearDown", p, 0);
    }
    bool isDvmSupported(uint32_t p) override { return p < 3; }
    bool isSnoopSupported(uint32_t p) override { return p >= 3; }
    bool getDvmEnable(uint32_t p) override { return (dvmEnable >> p) & 1; }
    void setDvmEnable(uint32_t p, bool v) override
    {
        dvmEnable = v ? dvmEnable | (1u << p) : dvmEnable & ~(1u << p);
        note("dvm", p, v);
    }
    bool getSnoopEnable(uint32_t p) override { return (snoopEnable >> p) & 1; }
    void setSnoopEnable(uint32_t p, bool v) override
    {
        snoopEnable = v ? snoopEnable | (1u << p) : snoopEnable & ~(1u << p);
        note("snoop", p, v);
    }
    uint32_t getShareableOverride(uint32_t p) override { return shareable[p]; }
    void setShareableOverride(uint32_t p, uint32_t v) override { shareable[p] = v, note("shareable", p, v); }
};

const SubInstanceRow benchSubs[] = {
    {"regs", "LatticeRegisters", nullptr},
    {"master", "PVBusMaster", nullptr},
};
const ComponentDescription benchDescription = {
    "LatticeBench", "Other", "a bus master in front of the interconnect's register file", "1", nullptr, 0, nullptr, 0,
    benchSubs, 2, true};

// A bus master in front of the register file, whose control port reaches a recording
// interconnect when asked to.
class LatticeBench : public GeneratedComponent
{
public:
    LatticeBench(const char* name, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(benchDescription, name, context, params)
    {
        control_.getControlIf.bindBehaviour(this, &LatticeBench::controlIf);
        construct(true);
    }
    static const ComponentDescription& description() { return benchDescription; }

    LR& regs() const { return *dynamic_cast<LR*>(subInstance("regs")); }
    pv::TransactionGenerator& bus()
    {
        if (!generator_)
            generator_.reset(master_.createTransactionGenerator());
        return *generator_;
    }
    void connectInterconnect() { ASSERT_TRUE(regs().findPort("latticeinterconnect_control")->connect(&control_)); }
    LatticeInterconnect::control_if* controlIf() { return &interconnect; }

    RecordingControl interconnect;

protected:
    void connectSubInstancePorts() override
    {
        subInstance("master")->findPort("pvbus_m")->connect(subInstance("regs")->findPort("pvbus_s"));
        master_.connect(subInstance("master")->findPort("control"));
    }

private:
    PVTransactionMaster_39 master_;
    LatticeInterconnectControl_39 control_;
    std::unique_ptr<pv::TransactionGenerator> generator_;
};

std::unique_ptr<LatticeBench> makeBench(const mn::Params& params, bool withInterconnect,
                                        mn::SimulationContext* context = nullptr, bool start = true)
{
    ComponentFactoryClass<LatticeBench> factory;
    std::unique_ptr<LatticeBench> bench(
        dynamic_cast<LatticeBench*>(factory.instantiate("bench", context ? context : platformContext(), params)));
    EXPECT_NE(bench, nullptr);
    if (withInterconnect)
        bench->connectInterconnect();
    bench->regs().defineTraceSources(nullptr);
    if (start) {
        bench->control_init();
        bench->control_reset(0);
    }
    return bench;
}

void setLogLevel(LR& regs, int64_t level)
{
    const uint64_t v = static_cast<uint64_t>(level);
    ASSERT_EQ(regs.parameter_write_func(regs.parameterIdByName("log_enabled"), &v), 0u);
}

// One bus access: its attributes, and what the master saw.
struct Access
{
    bool write;
    uint64_t address;
    int32_t log2Size;
    uint32_t beats;
    uint32_t inner, outer;
    bool nonSecure;
    uint32_t value; // written, or expected read (the bytes of the access)
};

struct Outcome
{
    uint32_t result; // Tx_Result of the (first) beat
    uint64_t data;
};

Outcome perform(LatticeBench& bench, const Access& a)
{
    pv::MemoryAttributes attributes;
    attributes.flags = (a.inner & 0xF) | (a.outer & 0xF) << 4 | (a.nonSecure ? pv::MemoryAttributes::kNonSecure : 0);
    pv::TransactionGenerator& bus = bench.bus();
    bus.setMemoryAttributes(attributes);
    uint8_t data[16] = {};
    uint8_t responses[2] = {};
    for (uint32_t i = 0; i < 4; ++i)
        data[i] = data[i + 8] = static_cast<uint8_t>(a.value >> (8 * i));
    if (a.write)
        bus.writeBeats(a.address, data, a.log2Size, a.beats, false, responses);
    else
        bus.readBeats(a.address, data, a.log2Size, a.beats, false, responses);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | data[i];
    return {responses[0], v};
}

bool row_name_equals(const rezoza::ZumoRegInfo_t& info, const char* name) { return std::strcmp(info.name, name) == 0; }

uint64_t readRegister(rezoza::Zumo& z, uint32_t number)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = number;
    uint32_t n = 0;
    EXPECT_EQ(z.ZumoRegRead(1, &r, &n, 1), rezoza::ZUMO_STATUS_OK);
    uint64_t v = 0;
    std::memcpy(&v, r.bytes, 8);
    return v;
}

rezoza::ZumoReturn_t writeRegister(rezoza::Zumo& z, uint32_t number, uint64_t value)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = number;
    std::memcpy(r.bytes, &value, 8);
    uint32_t n = 0;
    return z.ZumoRegWrite(1, &r, &n, 1);
}

const uint32_t OK = pv::Tx_Result::OK, ABORT = pv::Tx_Result::ABORT, DECODEABORT = pv::Tx_Result::DECODEABORT;

// The access rules of the bus side: each access's answer, the diagnostic on standard error at
// log levels 0 and 1, a trace event for each valid access only, and no change on refusal.
TEST(LatticeRegisters, BusAccessRulesAndTheirDiagnostics)
{
    auto bench = makeBench({}, true);
    LR& regs = bench->regs();
    const std::string name = regs.getFullName() + ": ";
    const std::string unaligned = name + "Unaligned reads to Lattice register file generates aborts.\n     ";
    const std::string larger = name + "Larger than word reads to Lattice register file generates aborts.\n     ";
    const std::string readType = name +
                                 "Lattice register file reads should be addressed with device or strongly ordered "
                                 "transactions.  We expect both the inner and outer attributes to be DV/SO.  Abort "
                                 "generated.\n";
    const std::string writeType = name +
                                  "Lattice register file writes should be addressed with device or strongly ordered "
                                  "transactions.  We expect both the inner and outer attributes to be DV/SO.  Abort "
                                  "generated.\n";
    struct Case
    {
        Access access;
        bool secureAccessOn;
        uint32_t result;
        uint32_t readValue;
        std::string diagnostic; // at level 1
        uint32_t qosRangeAfter; // QoSRange0, written 0x0A0B0C0D before each case
    };
    const uint32_t q = 0x0A0B0C0D;
    const Case cases[] = {
        // Reads of every width, at their byte lanes.
        {{false, 0x1138, 2, 1, 0, 0, false, 0}, false, OK, q, "", q},
        {{false, 0x113A, 1, 1, 0, 0, false, 0}, false, OK, 0x0A0B, "", q},
        {{false, 0x1139, 0, 1, 1, 1, false, 0}, false, OK, 0x0C, "", q},
        {{false, 0x113B, 0, 1, 0, 0, false, 0}, false, OK, 0x0A, "", q},
        // Device on one side is enough.
        {{false, 0x1138, 2, 1, 0, 2, false, 0}, false, OK, q, "", q},
        {{false, 0x1138, 2, 1, 0xF, 1, false, 0}, false, OK, q, "", q},
        {{false, 0x1138, 2, 1, 2, 2, false, 0}, false, DECODEABORT, 0, readType, q},
        {{false, 0x1139, 1, 1, 0, 0, false, 0}, false, DECODEABORT, 0,
         unaligned + "id:4294967295-s-0000000000001139-2Bx1-iSp-ic0000-oc0000\n", q},
        {{false, 0x113A, 2, 1, 0, 0, false, 0}, false, DECODEABORT, 0,
         unaligned + "id:4294967295-s-000000000000113a-4Bx1-iSp-ic0000-oc0000\n", q},
        {{false, 0x1138, 3, 1, 0, 0, false, 0}, false, DECODEABORT, 0,
         larger + "id:4294967295-s-0000000000001138-8Bx1-iSp-ic0000-oc0000\n", q},
        // The bus slave hands the register file each beat: each is refused.
        {{false, 0x1138, 2, 2, 0, 0, false, 0}, false, DECODEABORT, 0,
         name + "Multi-beat reads are not supported to the Lattice register file.\n" + name +
             "Multi-beat reads are not supported to the Lattice register file.\n",
         q},
        // Non-secure: refused while SecureAccess bit 0 is clear, except for the counters.
        {{false, 0x1138, 2, 1, 0, 0, true, 0}, false, DECODEABORT, 0,
         name + "Access violation for read from Lattice register at offset 0x0000000000001138\n", q},
        {{false, 0x113A, 1, 1, 0, 0, true, 0}, false, DECODEABORT, 0,
         name + "Access violation for read from Lattice register at offset 0x000000000000113a\n", q},
        {{false, 0x1138, 2, 1, 0, 0, true, 0}, true, OK, q, "", q},
        {{false, 0x9008, 2, 1, 0, 0, true, 0}, false, OK, 0, "", q},
        // Control Override is never readable from the Non-secure side.
        {{false, 0x0000, 2, 1, 0, 0, true, 0}, true, DECODEABORT, 0,
         name + "read Control and ID - Control Override registers : ACCESS VIOLATION\n" + name +
             "Access violation for read from Lattice register at offset 0x0000000000000000\n",
         q},
        // Writes: words only, single beat, device, and the same security rule.
        {{true, 0x1138, 2, 1, 0, 0, false, 0x0F0F0F0F}, false, OK, 0, "", 0x0F0F0F0F},
        {{true, 0x1138, 1, 1, 0, 0, false, 0x0F0F0F0F}, false, ABORT, 0,
         name + "Non-word writes to Lattice register file are not supported by the model.\n", q},
        {{true, 0x1138, 0, 1, 0, 0, false, 0x0F0F0F0F}, false, ABORT, 0,
         name + "Non-word writes to Lattice register file are not supported by the model.\n", q},
        {{true, 0x1138, 3, 1, 0, 0, false, 0x0F0F0F0F}, false, ABORT, 0,
         name + "Non-word writes to Lattice register file are not supported by the model.\n", q},
        {{true, 0x1138, 2, 2, 0, 0, false, 0x0F0F0F0F}, false, DECODEABORT, 0,
         name + "Multi-beat write are not supported to the Lattice register file.\n" + name +
             "Multi-beat write are not supported to the Lattice register file.\n",
         q},
        {{true, 0x1138, 2, 1, 3, 4, false, 0x0F0F0F0F}, false, DECODEABORT, 0, writeType, q},
        {{true, 0x1138, 2, 1, 0, 0, true, 0x0F0F0F0F}, false, DECODEABORT, 0,
         name + "Access violation for write to Lattice register at offset 0x0000000000001138\n", q},
        {{true, 0x1138, 2, 1, 1, 0, true, 0x0F0F0F0F}, true, OK, 0, "", 0x0F0F0F0F},
    };
    uint32_t reads = 0, writes = 0;
    ASSERT_EQ(regs.readTrace()->RegisterCounter(&reads), 0u);
    ASSERT_EQ(regs.writeTrace()->RegisterCounter(&writes), 0u);
    for (int level = 0; level <= 1; ++level) {
        setLogLevel(regs, level);
        for (const Case& c : cases) {
            const std::string what = "level " + std::to_string(level) + " " + (c.access.write ? "write " : "read ") +
                                     std::to_string(c.access.address) + " size " +
                                     std::to_string(1 << c.access.log2Size);
            regs.registerWrite(uint64_t(0x1138), q, false);
            regs.registerWrite(uint64_t(0x0008), c.secureAccessOn ? 1 : 0, false);
            const uint32_t readsBefore = reads, writesBefore = writes;
            testing::internal::CaptureStderr();
            const Outcome o = perform(*bench, c.access);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(o.result, c.result) << what;
            if (!c.access.write && c.result == OK) {
                EXPECT_EQ(o.data & ((uint64_t(1) << (8 << c.access.log2Size)) - 1), c.readValue) << what;
            }
            EXPECT_EQ(err, level == 0 ? "" : c.diagnostic) << what;
            EXPECT_EQ(regs.registerRead(uint64_t(0x1138), true, false).value, c.qosRangeAfter) << what;
            const bool valid = c.result == OK;
            EXPECT_EQ(reads - readsBefore, valid && !c.access.write ? 1u : 0u) << what;
            EXPECT_EQ(writes - writesBefore, valid && c.access.write ? 1u : 0u) << what;
        }
    }
}

// What each write does and each read shows, with the texts of every log level: a sequence of
// secure accesses at level 3, then the same at levels 2, 1 and 0, which print less.
TEST(LatticeRegisters, RegisterTextsByLogLevel)
{
    auto bench = makeBench({}, true);
    LR& regs = bench->regs();
    const std::string n = regs.getFullName() + ": ";
    struct Step
    {
        bool write;
        uint32_t offset;
        uint32_t value; // written, or expected
        int level;      // the lowest level that prints text
        std::string text;
    };
    const Step steps[] = {
        {true, 0x0008, 0x3, 2, "write Control and ID - Secure Access registers : 0x00000003\n"},
        {false, 0x0008, 0x1, 3, "read Control and ID - Secure Access registers : 0x00000001\n"},
        {true, 0x000C, 0x5, 2, "write Control and ID - Status register : 0x00000005 WRITE IGNORED\n"},
        {false, 0x0004, 0x0, 2, "read Control and ID - Speculation Control register : 0x00000000\n"},
        {true, 0x0FE8, 0x55, 1, "write Control and ID - Peripheral ID Registers : WRITE IGNORED\n"},
        {false, 0x0FE8, 0x0B, 3, "read Control and ID - Peripheral ID Registers : offset = 0x00000fe8 : 0x0000000b\n"},
        {false, 0x0FD4, 0x0, 3, "read Control and ID - Peripheral ID Registers : offset = 0x00000fd4 : 0x00000000\n"},
        {true, 0x0FD4, 0x1, 1, "write Control and ID - Peripheral ID Registers : WRITE IGNORED\n"},
        {false, 0x0020, 0x0, 3, "Control and ID - Reserved\n"},
        {true, 0x0020, 0x1, 2, "write Control and ID - Reserved\n"},
        {true, 0x3110, 0xFFFFFFFF, 2, "write Slave interface 2 - Max OT Register : 0xffffffff\n"},
        {false, 0x3110, 0x1F3FFF, 3, "read Slave interface 2 - Max OT Register : 0x001f3fff\n"},
        {true, 0x4110, 0x7, 2, "write Slave interface 3 - Max OT Register : INVALID SLAVE\n"},
        {false, 0x4110, 0x0, 3, "read Slave interface 3 - Max OT Register : INVALID SLAVE\n"},
        {true, 0x5004, 0x3, 2, "write Slave interface 4 - Shareable Override Register : NON-EXISTENT\n"},
        {false, 0x5004, 0x0, 3, "read Slave interface 4 - Shareable Override Register Register : 0x00000000\n"},
        {true, 0x2004, 0x7, 2, "write Slave interface 1 - Shareable Override Register : 0x00000007\n"},
        {false, 0x2004, 0x3, 3, "read Slave interface 1 - Shareable Override Register Register : 0x00000003\n"},
        {true, 0x1100, 0x1F, 2, "write Slave interface 0 - Read Channel QoS Value Override : 0x0000001f\n"},
        {false, 0x1100, 0xF, 3, "read Slave interface 0 - Read Channel QoS Value Override : 0x0000000f\n"},
        {true, 0x1104, 0x12, 2, "write Slave interface 0 - Write Channel QoS Value Override : 0x00000012\n"},
        {false, 0x1104, 0x2, 3, "read Slave interface 0 - Write Channel QoS Value Override : 0x00000002\n"},
        {true, 0x110C, 0xFF, 2, "write Slave interface 0 - QoS Control Register : 0x000000ff\n"},
        {true, 0x1130, 0xFFFFFFFF, 2, "write Slave interface 0 - Target Latency Register : 0xffffffff\n"},
        {false, 0x1130, 0x0FFF0FFF, 3, "read Slave interface 0 - Target Latency Register : 0x0fff0fff\n"},
        {true, 0x1134, 0xFFFF, 2, "write Slave interface 0 - Latency Regulation Register : 0x0000ffff\n"},
        {false, 0x1134, 0x707, 3, "read Slave interface 0 - Latency Regulation Register : 0x00000707\n"},
        {false, 0x1200, 0x0, 3, "read Slave interface %d - Reserved : 0x00000000\n"},
        {true, 0x1200, 0x9, 2, "write Slave interface 0 - Reserved : 0x00000009\n"},
        {false, 0x1000, 0x80000000, 3, "read Slave interface 0 - Snoop Control Register : 0x80000000\n"},
        {true, 0x4000, 0x3, 2, "write Slave interface 3 - Snoop Control Register : 0x00000003\n"},
        {false, 0x4000, 0x40000003, 3, "read Slave interface 3 - Snoop Control Register : 0x40000003\n"},
        {true, 0x9004, 0x1234, 2, "write Cycle Counter Registers - Count Register : 0x00001234\n"},
        {false, 0x9004, 0x1234, 3, "read Cycle Counter Registers - Count Register : 0x00001234\n"},
        {false, 0x9000, 0x0, 3, "read Cycle Counter Registers - Reserved\n"},
        {true, 0x9010, 0x1, 2, "write Cycle Counter Registers - Reserved\n"},
        {true, 0xB008, 0x3, 2, "write Performance Counter 1 - Count Control Register : 0x00000003\n"},
        {false, 0xB008, 0x1, 3, "read Performance Counter 1 - Count Control Register : 0x00000001\n"},
        {false, 0xD000, 0x0, 3, "read Performance Counter 3 - Event Select Register : 0x00000000\n"},
        {true, 0x7000, 0x1, 2, "write to Reserved region\n"},
        {false, 0x0100, 0x2000, 3, "read Control and ID - Performance Monitor Control registers : 0x00002000\n"},
    };
    for (int level = 3; level >= 0; --level) {
        bench->control_reset(0);
        setLogLevel(regs, level);
        for (const Step& s : steps) {
            testing::internal::CaptureStderr();
            uint32_t got = 0;
            if (s.write)
                EXPECT_FALSE(regs.registerWrite(uint64_t(s.offset), s.value, false));
            else
                got = regs.registerRead(uint64_t(s.offset), false, false).value;
            const std::string err = testing::internal::GetCapturedStderr();
            const std::string what = "level " + std::to_string(level) + " offset " + std::to_string(s.offset);
            if (!s.write) {
                EXPECT_EQ(got, s.value) << what;
            }
            EXPECT_EQ(err, level >= s.level ? n + s.text : "") << what;
        }
    }
    // A reserved region answers on standard output, whatever the level.
    testing::internal::CaptureStdout();
    EXPECT_EQ(regs.registerRead(uint64_t(0x6000), false, false).value, 0u);
    EXPECT_EQ(regs.registerRead(uint64_t(0xF00C), false, false).value, 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reserved\nReserved\n");
}

// Registers held in the interconnect: each write's calls on its control interface, in order, and
// each read composed from its settings. Without the interface they read 0 and writes do nothing.
TEST(LatticeRegisters, ForwardedRegistersReachTheInterconnect)
{
    auto bench = makeBench({}, true);
    LR& regs = bench->regs();
    RecordingControl& ic = bench->interconnect;
    ASSERT_EQ(regs.controlInterface(), &ic);
    struct Case
    {
        uint32_t offset, value;
        std::vector<std::string> calls;
        uint32_t readBack;
    };
    const Case cases[] = {
        {0x000, 0xA, {"bit3(1,0)", "bit2(0,0)", "dvmOff(1,0)", "snoopOff(0,0)"}, 0xA},
        {0x000, 0x5, {"bit3(0,0)", "bit2(1,0)", "dvmOff(0,0)", "snoopOff(1,0)"}, 0x5},
        {0x004, 0xFFFFFFFD, {"speculation(2,1)", "speculation(1,0)", "speculation(0,1)"}, 0x5},
        {0x1000, 0x2, {"dvm(0,1)", "snoop(0,0)"}, 0x80000002},
        {0x5000, 0x1, {"dvm(4,0)", "snoop(4,1)"}, 0x40000001},
        {0x3004, 0xE, {"shareable(2,2)"}, 0x2},
        {0x4004, 0x3, {}, 0x0}, // interfaces 3 and 4 have no shareable override
    };
    for (const Case& c : cases) {
        ic.calls.clear();
        EXPECT_FALSE(regs.registerWrite(uint64_t(c.offset), c.value, false)) << c.offset;
        EXPECT_EQ(ic.calls, c.calls) << c.offset;
        EXPECT_EQ(regs.registerRead(uint64_t(c.offset), true, false).value, c.readBack) << c.offset;
    }
    // Imprecise errors: slave interfaces at bits 16-20, masters at 0-2; write one to clear.
    ic.upstreamErrors = 0x15;
    ic.downstreamErrors = 0x6;
    EXPECT_EQ(regs.registerRead(uint64_t(0x010), false, false).value, 0x150006u);
    ic.calls.clear();
    regs.registerWrite(uint64_t(0x010), 0x100004, false);
    EXPECT_EQ(ic.calls, (std::vector<std::string>{"clearUp(4,0)", "clearDown(2,0)"}));
    EXPECT_EQ(regs.registerRead(uint64_t(0x010), false, false).value, 0x50002u);
    // Status: a debug read leaves a pending change pending, a bus read completes it.
    ic.pending = true;
    EXPECT_EQ(regs.registerRead(uint64_t(0x00C), true, false).value, 1u);
    EXPECT_EQ(regs.registerRead(uint64_t(0x00C), true, false).value, 1u);
    EXPECT_TRUE(ic.pending);
    EXPECT_EQ(perform(*bench, {false, 0x00C, 2, 1, 0, 0, false, 0}).data & 0xFFFFFFFF, 1u);
    EXPECT_FALSE(ic.pending);
    EXPECT_EQ(regs.registerRead(uint64_t(0x00C), true, false).value, 0u);
    // A reset of the register file leaves the interconnect's settings alone.
    bench->control_reset(0);
    EXPECT_EQ(regs.registerRead(uint64_t(0x000), true, false).value, 0x5u);

    // No interconnect: one warning at the first reset, zeros, and writes that do nothing.
    auto alone = makeBench({}, false);
    LR& lone = alone->regs();
    EXPECT_EQ(lone.controlInterface(), nullptr);
    for (uint32_t offset : {0x000u, 0x004u, 0x00Cu, 0x010u, 0x1000u, 0x1004u}) {
        lone.registerWrite(uint64_t(offset), 0xFFFFFFFF, false);
        EXPECT_EQ(lone.registerRead(uint64_t(offset), true, false).value, 0u) << offset;
    }
    // The held registers keep working.
    lone.registerWrite(uint64_t(0x1100), 0x3, false);
    EXPECT_EQ(lone.registerRead(uint64_t(0x1100), true, false).value, 0x3u);
}

// The identification registers after reset, by revision; an unknown revision is reported and read
// as the first one.
TEST(LatticeRegisters, IdentificationByRevision)
{
    struct Case
    {
        const char* revision;
        uint32_t id2;
        bool reported;
    };
    const Case cases[] = {
        {"r0p0", 0x0B, false}, {"r1p1", 0x6B, false}, {"r1p2", 0x7B, false},
        {"R1P2", 0x0B, true},  {"r1p10", 0x0B, true}, {"", 0x0B, true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        auto bench = makeBench({{"regs.revision", c.revision}}, true);
        const std::string err = testing::internal::GetCapturedStderr();
        LR& regs = bench->regs();
        const std::string unknown =
            regs.getFullName() + ": Unknown revision string, treating as r0p0 for ID register\n";
        EXPECT_EQ(err.find(unknown) != std::string::npos, c.reported) << c.revision << ": " << err;
        // PeripheralID4 at 0xFD0, then 0xFD4-0xFDC, PeripheralID0-3 and ComponentID0-3.
        const uint32_t expected[] = {0x44, 0, 0, 0, 0x20, 0xB4, c.id2, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
        for (uint32_t i = 0; i < 12; ++i) {
            const uint32_t offset = 0xFD0 + 4 * i;
            EXPECT_EQ(perform(*bench, {false, offset, 2, 1, 0, 0, false, 0}).data & 0xFFFFFFFF, expected[i])
                << c.revision << " " << offset;
        }
        EXPECT_EQ(regs.registerRead(uint64_t(0x100), true, false).value, 0x2000u);
        bench->control_terminate();
    }
}

// The performance counters over a source the interconnect publishes: selection, enabling by
// the counter and by the monitor, count writes, the monitor's resets, and overflow.
TEST(LatticeRegisters, PerformanceCountersCountPublishedEvents)
{
    auto bench = makeBench({}, true);
    LR& regs = bench->regs();
    RecordingControl& ic = bench->interconnect;
    EventBus_39 bus;
    ASSERT_TRUE(bus.connect(regs.findPort("event_bus_s")));
    mn::EventSource<uint32_t> snoops("snoops"), reads("reads");
    bus.publishEventSource(7, &snoops);
    bus.publishEventSource(9, &reads);
    auto fire = [](mn::EventSource<uint32_t>& s, int n) {
        for (int i = 0; i < n; ++i)
            s.fire(static_cast<uint32_t>(i));
    };
    auto w = [&](uint32_t offset, uint32_t v) { regs.registerWrite(uint64_t(offset), v, false); };
    auto r = [&](uint32_t offset) { return regs.registerRead(uint64_t(offset), false, false).value; };

    w(0xA000, 7); // counter 0 counts snoops
    w(0xB000, 9); // counter 1 counts reads
    w(0xA008, 1);
    fire(snoops, 3);
    EXPECT_EQ(r(0xA004), 0u) << "the monitor is off";
    w(0x100, 1);
    fire(snoops, 3);
    fire(reads, 2);
    EXPECT_EQ(r(0xA004), 3u);
    EXPECT_EQ(r(0xB004), 0u) << "counter 1 is not enabled";
    w(0xB008, 1);
    fire(reads, 2);
    EXPECT_EQ(r(0xB004), 2u);
    // The same event number again changes nothing; another carries the count over.
    w(0xA000, 7);
    EXPECT_EQ(r(0xA004), 3u);
    w(0xA000, 0x109); // the low eight bits select
    EXPECT_EQ(r(0xA000), 9u);
    fire(reads, 4);
    fire(snoops, 5);
    EXPECT_EQ(r(0xA004), 7u);
    EXPECT_EQ(r(0xB004), 6u);
    // Disabled, a counter holds its count.
    w(0xB008, 0);
    fire(reads, 4);
    EXPECT_EQ(r(0xB004), 6u);
    EXPECT_EQ(r(0xB008), 0u);
    // A counter without a source takes no count.
    w(0xC000, 3);
    w(0xC004, 99);
    EXPECT_EQ(r(0xC004), 0u);
    // Overflow: the flag and the interconnect's report, once, at the wrap.
    w(0xA004, 0xFFFFFFFE);
    ic.calls.clear();
    fire(reads, 1);
    EXPECT_EQ(r(0xA00C), 0u);
    EXPECT_TRUE(ic.calls.empty());
    fire(reads, 1);
    EXPECT_EQ(r(0xA004), 0u);
    EXPECT_EQ(r(0xA00C), 1u);
    EXPECT_EQ(ic.calls, (std::vector<std::string>{"overflow(0,1)"}));
    fire(reads, 3);
    EXPECT_EQ(ic.calls.size(), 1u);
    w(0xA00C, 0);
    EXPECT_EQ(r(0xA00C), 1u);
    w(0xA00C, 1);
    EXPECT_EQ(r(0xA00C), 0u);
    // Monitor bits 1 and 2 reset every count and the cycle count and are not kept.
    w(0xB008, 1);
    w(0x9004, 77);
    w(0x100, 0x7);
    EXPECT_EQ(r(0xA004), 0u);
    EXPECT_EQ(r(0xB004), 0u);
    EXPECT_EQ(r(0x9004), 0u);
    EXPECT_EQ(r(0x100), 0x2001u); // bits above 5 stay as reset left them
    fire(reads, 2);
    EXPECT_EQ(r(0xA004), 2u);
    EXPECT_EQ(r(0xB004), 2u);
    // Monitor off: nothing counts.
    w(0x100, 0x38);
    EXPECT_EQ(r(0x100), 0x2038u);
    fire(reads, 2);
    EXPECT_EQ(r(0xA004), 2u);
    // A register reset empties the table of sources.
    bench->control_reset(0);
    EXPECT_EQ(regs.eventSource(7), nullptr);
    EXPECT_EQ(regs.eventSource(9), nullptr);
    EXPECT_EQ(r(0xA004), 0u);
    fire(reads, 2);
    EXPECT_EQ(r(0xA004), 0u);
    bench->control_terminate();
}

// The debugger's view: the 78 registers and ETFR in the order, names and descriptions the
// extracted table gives, each read equal to a secure bus read at the table's offset; writes are
// secure and answer OK; neither traces.
TEST(LatticeRegisters, DebuggerSeesTheRegisterTable)
{
    struct Row
    {
        uint32_t position, offset;
        std::string name, description;
    };
    std::vector<Row> table;
    std::ifstream in(std::string(KT_PLATFORM_TEST_DIR) + "/lattice_registers.expected");
    ASSERT_TRUE(in.good());
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        Row r;
        std::string offset;
        l >> r.position >> r.name >> offset;
        r.offset = static_cast<uint32_t>(std::stoul(offset, nullptr, 16));
        std::getline(l, r.description);
        r.description = r.description.substr(2, r.description.size() - 3); // drop ' "' and '"'
        table.push_back(r);
    }
    ASSERT_EQ(table.size(), 78u);

    auto bench = makeBench({}, true);
    LR& regs = bench->regs();
    bench->control_configure({});
    mn::ZumoBase& z = *regs.debugAdapter();
    rezoza::ZumoRegGroup_t groups[4];
    uint32_t ng = 0;
    ASSERT_EQ(z.ZumoRegGetGroups(0, 4, &ng, groups), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(ng, 2u);
    EXPECT_STREQ(groups[0].name, "Default");
    EXPECT_STREQ(groups[1].name, "ExtendedTargetFeatureRegisterGroup");
    std::vector<rezoza::ZumoRegInfo_t> info(80);
    uint32_t nr = 0;
    ASSERT_EQ(z.ZumoRegGetMap(groups[0].groupID, 0, 80, &nr, info.data()), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(nr, 78u);
    uint32_t ne = 0;
    rezoza::ZumoRegInfo_t etfr;
    ASSERT_EQ(z.ZumoRegGetMap(groups[1].groupID, 0, 1, &ne, &etfr), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(ne, 1u);
    EXPECT_STREQ(etfr.name, "ETFR");
    EXPECT_EQ(etfr.regNumber, 78u);

    // Distinct values where the registers hold them.
    RecordingControl& ic = bench->interconnect;
    ic.bit3 = ic.snoopOff = true;
    ic.speculation = 0x6;
    ic.upstreamErrors = 0x9;
    ic.downstreamErrors = 0x4;
    ic.dvmEnable = 0x5;
    ic.snoopEnable = 0x12;
    for (uint32_t i = 0; i < 3; ++i)
        ic.shareable[i] = i + 1;
    auto w = [&](uint32_t offset, uint32_t v) { regs.registerWrite(uint64_t(offset), v, false); };
    w(0x008, 1);
    w(0x100, 0x38);
    for (uint32_t i = 0; i < 5; ++i)
        for (uint32_t k = 0; k < 7; ++k) {
            const uint32_t offsets[] = {0x100, 0x104, 0x10C, 0x110, 0x130, 0x134, 0x138};
            w(0x1000 * (i + 1) + offsets[k], 0x01010101u * (i + 1) + k);
        }
    w(0x9004, 0x1234);
    w(0x9008, 0x2);
    for (uint32_t c = 0; c < 4; ++c) {
        w(0xA000 + 0x1000 * c, 10 + c);
        w(0xA008 + 0x1000 * c, 1);
    }
    uint32_t traced = 0;
    ASSERT_EQ(regs.readTrace()->RegisterCounter(&traced), 0u);
    ASSERT_EQ(regs.writeTrace()->RegisterCounter(&traced), 0u);
    for (uint32_t k = 0; k < 78; ++k) {
        const Row& row = table[k];
        EXPECT_EQ(row.position, k);
        EXPECT_STREQ(info[k].name, row.name.c_str()) << k;
        EXPECT_STREQ(info[k].description, row.description.c_str()) << k;
        EXPECT_EQ(info[k].bitsWide, 32u) << row.name;
        const uint32_t before = traced;
        const uint64_t viaDebugger = readRegister(z, info[k].regNumber);
        EXPECT_EQ(traced, before) << row.name;
        const Outcome viaBus = perform(*bench, {false, row.offset, 2, 1, 0, 0, false, 0});
        EXPECT_EQ(viaBus.result, OK) << row.name;
        EXPECT_EQ(viaDebugger, viaBus.data & 0xFFFFFFFF) << row.name;
    }
    // Secure, whatever SecureAccess says; identification and status writes change nothing.
    w(0x008, 0);
    ic.calls.clear();
    auto numberOf = [&](const char* name) {
        for (uint32_t k = 0; k < 78; ++k)
            if (row_name_equals(info[k], name))
                return info[k].regNumber;
        ADD_FAILURE() << name;
        return 0u;
    };
    const uint32_t before = traced;
    EXPECT_EQ(writeRegister(z, numberOf("ControlOverride"), 0x2), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(ic.calls, (std::vector<std::string>{"bit3(0,0)", "bit2(0,0)", "dvmOff(1,0)", "snoopOff(0,0)"}));
    EXPECT_EQ(writeRegister(z, numberOf("PeripheralID0"), 0x99), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(readRegister(z, numberOf("PeripheralID0")), 0x20u);
    EXPECT_EQ(writeRegister(z, numberOf("Status"), 0x1), rezoza::ZUMO_STATUS_OK);
    regs.registerWrite(uint64_t(0xC00C), 0, false);
    EXPECT_EQ(writeRegister(z, numberOf("CycleCounter"), 0x77), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(regs.registerRead(uint64_t(0x9004), true, false).value, 0x77u);
    EXPECT_EQ(traced, before);
    // At log level 3 a debugger read prints its line, a write the read's and its own; at 0 none.
    const std::string n = regs.getFullName() + ": ";
    setLogLevel(regs, 3);
    testing::internal::CaptureStderr();
    readRegister(z, numberOf("SecureAccess"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), n + "read Control and ID - Secure Access registers : 0x00000000\n");
    testing::internal::CaptureStderr();
    writeRegister(z, numberOf("SecureAccess"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              n + "read Control and ID - Secure Access registers : 0x00000000\n" + n +
                  "write Control and ID - Secure Access registers : 0x00000001\n");
    setLogLevel(regs, 0);
    testing::internal::CaptureStderr();
    readRegister(z, numberOf("SecureAccess"));
    writeRegister(z, numberOf("SecureAccess"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    bench->control_terminate();
}

// The cycle counter against an independent count of the same clock's ticks: a thread timer armed
// at the same instant that counts one tick per expiry. Between clock edges the two agree, through
// a preset, a wrap with its flag and its report to the interconnect, a stop and a restart; at an
// edge the count, flag and report agree with each other; divided by 64 the counter takes every
// 64th clock.
TEST(LatticeRegistersKernel, CycleCounterMatchesATickByTickCount)
{
    simtest::setUpKernel()->releaseKernel();
    mn::SimulationContext* context = hob::hob_get_simulation_context();
    mn::MasterClock master("master", context);
    mn::ClockDivider mhz("mhz", context, {{"mul", "1000000"}, {"div", "1"}});
    master.clk_out.connect(&mhz.clk_in);
    auto bench = makeBench({}, true, context, false);
    LR& regs = bench->regs();
    RecordingControl& ic = bench->interconnect;
    ASSERT_TRUE(mhz.clk_out.connect(regs.findPort("clk")));

    FactoryHold f(ClockTimerThread_GetFactory());
    std::unique_ptr<Component_ClockTimerThread> reference(
        dynamic_cast<Component_ClockTimerThread*>(f->instantiate("reference", context, {})));
    ASSERT_NE(reference, nullptr);
    ASSERT_TRUE(mhz.clk_out.connect(reference->findPort("clk_in")));
    struct Ticks
    {
        uint32_t n = 0;
        uint32_t signal() { return ++n, 1; }
    } ticks;
    TimerCallback_39 callback;
    callback.signal.bindBehaviour(&ticks, &Ticks::signal);
    ASSERT_TRUE(reference->findPort("timer_callback")->connect(&callback));
    TimerControl_39 referenceControl;
    ASSERT_TRUE(referenceControl.connect(reference->findPort("timer_control")));

    mhz.controlPort().interconnect();
    master.controlPort().interconnect();
    bench->control_interconnect();
    reference->control_init();
    bench->control_init();
    bench->control_reset(0);

    struct Seen
    {
        double atUs;
        uint32_t count, expected, flag;
        bool flagExpected, reported;
    };
    std::vector<Seen> seen;
    std::vector<std::pair<uint32_t, uint32_t>> divided;
    std::vector<bool> atEdges;
    uint32_t stoppedAt = 0, heldAfter = 0;
    auto w = [&](uint32_t offset, uint32_t v) { regs.registerWrite(uint64_t(offset), v, false); };
    auto r = [&](uint32_t offset) {
        return static_cast<uint32_t>(perform(*bench, {false, offset, 2, 1, 0, 0, false, 0}).data);
    };
    simtest::spawnThread([&] {
        auto us = [](double n) { sc_core::wait(sc_core::sc_time(n, sc_core::SC_US)); };
        us(10.5);
        w(0x100, 1);
        w(0x9008, 1);
        referenceControl.set(1);
        uint32_t base = 0, baseTicks = 0;
        bool wrapped = false;
        auto check = [&] {
            const uint32_t expected = base + (ticks.n - baseTicks);
            wrapped = wrapped || (base != 0 && expected < base);
            const bool reported = !ic.calls.empty() && ic.calls.back() == "overflow(4,1)";
            seen.push_back({sc_core::sc_time_stamp().to_seconds() * 1e6, r(0x9004), expected, r(0x900C), wrapped,
                            reported});
        };
        // Between the clock's edges, which fall at whole microseconds after the start.
        us(0.5);
        for (int k = 0; k < 6; ++k) {
            check();
            us(1);
        }
        // Preset near the top: the wrap sets the flag and reports counter 4, once.
        w(0x9004, 0xFFFFFFF0u);
        base = 0xFFFFFFF0u;
        baseTicks = ticks.n;
        for (int k = 0; k < 24; ++k) {
            us(0.5);
            // At an edge the count, its flag and the report agree with each other.
            const uint32_t count = r(0x9004), flag = r(0x900C);
            const bool reported = !ic.calls.empty() && ic.calls.back() == "overflow(4,1)";
            atEdges.push_back(count >= 0xFFFFFFF0u ? (flag == 0 && !reported) : (flag == 1 && reported));
            us(0.5);
            check();
        }
        // Stopped, the count holds while the clock goes on.
        w(0x9008, 0);
        stoppedAt = r(0x9004);
        us(7);
        heldAfter = r(0x9004);
        // Counting every 64th clock: ten more over 640 microseconds.
        w(0x900C, 1);
        w(0x9004, 0);
        w(0x100, 0x9);
        w(0x9008, 1);
        us(32); // between edges
        for (int k = 0; k < 4; ++k) {
            const uint32_t before = r(0x9004);
            us(640);
            divided.push_back({before, r(0x9004)});
        }
    });
    sc_core::sc_start(sc_core::sc_time(5, sc_core::SC_MS));
    ASSERT_EQ(seen.size(), 30u);
    uint32_t reports = 0;
    for (const Seen& s : seen) {
        EXPECT_EQ(s.count, s.expected) << "at " << s.atUs << " us";
        EXPECT_EQ(s.flag, s.flagExpected ? 1u : 0u) << "at " << s.atUs << " us";
        EXPECT_EQ(s.reported, s.flagExpected) << "at " << s.atUs << " us";
    }
    for (const std::string& c : ic.calls)
        reports += c == "overflow(4,1)";
    EXPECT_EQ(reports, 1u);
    EXPECT_GT(seen.back().count, 0u);
    EXPECT_LT(seen.back().count, 16u);
    EXPECT_EQ(heldAfter, stoppedAt);
    EXPECT_EQ(atEdges, std::vector<bool>(24, true));
    for (const auto& d : divided)
        EXPECT_EQ(d.second - d.first, 10u) << d.first;
    reference->control_terminate();
    bench->control_terminate();
}

} // namespace

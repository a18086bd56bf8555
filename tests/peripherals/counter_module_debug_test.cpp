// The system counter as a debugger sees it, through both debug interfaces: the same register
// list in the same order, reads without side effects, refused writes reported as failures, and
// the parameters as read-only resources.
#include "timer_test_support.h"

#include "debug/vantor/vantor_instance.h"
#include "outside/hobframework/hob_vantor.h"
#include "peripherals/timers/memory_mapped_counter_module.h"
#include "peripherals/timers/memory_mapped_counter_module_debug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using namespace timertest;
using namespace vantor::r0main;
using Module = MemoryMappedCounterModule;

// Both interface tests compare against this array by position, so a register added to the control
// frame needs its name here at the same place and the expected count of 23 raised in both.
const char* const kControlNames[] = {"CNTCR",      "CNTSR",       "CNTCV_LO",    "CNTCV_HI",    "CNTSCR",
                                     "CNTID",      "CNTFID0",     "CounterID0",  "CounterID1",  "CounterID2",
                                     "CounterID3", "CounterID4",  "CounterID5",  "CounterID6",  "CounterID7",
                                     "CounterID8", "CounterID9",  "CounterID10", "CounterID11", "CNTENCR",
                                     "CNTSAMPVAL_L", "CNTSAMPVAL_U", "CNTINCR"};
// The read frame's 14 names: the count's two halves and the twelve identification registers. They
// repeat names of the control frame, so a name identifies a register only together with its group.
const char* const kReadNames[] = {"CNTCV_LO",   "CNTCV_HI",   "CounterID0", "CounterID1",  "CounterID2",
                                  "CounterID3", "CounterID4", "CounterID5", "CounterID6",  "CounterID7",
                                  "CounterID8", "CounterID9", "CounterID10", "CounterID11"};

// Members are built in declaration order, so the kernel is set up before the clock and the counter
// that run on it. The clock is fixed at 100 MHz, one count every 10 ns, whatever base_frequency a
// test passes in its parameters.
struct Rig
{
    hob::scheduler_mapping* m = simtest::setUpKernel();
    ClockSource clock{100000000};
    Module counter;
    explicit Rig(mn::Params params = mn::Params()) : counter("top:counter", context(), params)
    {
        m->releaseKernel();
        clock.drive(counter.clk_in);
        // The clock is connected and started before the counter is initialised and reset, so the
        // tests begin with a reset counter that is stopped at 0.
        clock.start();
        counter.controlPort().init();
        counter.controlPort().reset(0);
    }
};

// The registers of one group as (name, number), in list order.
std::vector<std::pair<std::string, uint32_t>> zumoGroup(rezoza::Zumo& z, const std::string& group)
{
    // Room for eight groups and, below, 64 registers in each; anything beyond that would not be
    // seen. A group that is not found gives an empty list, which the callers catch by checking the
    // size.
    rezoza::ZumoRegGroup_t groups[8];
    uint32_t n = 0;
    // The checks here are EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(z.ZumoRegGetGroups(0, 8, &n, groups), rezoza::ZUMO_STATUS_OK);
    std::vector<std::pair<std::string, uint32_t>> out;
    for (uint32_t g = 0; g < n; ++g) {
        if (group != groups[g].name)
            continue;
        std::vector<rezoza::ZumoRegInfo_t> regs(64);
        uint32_t m = 0;
        EXPECT_EQ(z.ZumoRegGetMap(groups[g].groupID, 0, 64, &m, regs.data()), rezoza::ZUMO_STATUS_OK);
        for (uint32_t i = 0; i < m; ++i)
            out.emplace_back(regs[i].name, regs[i].regNumber);
    }
    return out;
}

// Reads one register and returns the interface's status. The value is copied out of the zeroed
// record even when the read fails, so it means something only with an OK status.
rezoza::ZumoReturn_t zumoRead(rezoza::Zumo& z, uint32_t reg, uint32_t& value)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = reg;
    uint32_t n = 0;
    rezoza::ZumoReturn_t s = z.ZumoRegRead(1, &r, &n, 1);
    std::memcpy(&value, r.bytes, 4);
    return s;
}

// Writes one 32-bit value through the same kind of zeroed record; the bytes beyond the first four
// stay 0. The status tells whether the write was refused.
rezoza::ZumoReturn_t zumoWrite(rezoza::Zumo& z, uint32_t reg, uint32_t value)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = reg;
    std::memcpy(r.bytes, &value, 4);
    uint32_t n = 0;
    return z.ZumoRegWrite(1, &r, &n, 1);
}

// Looks a register up within one group's list. A missing name records a failure but returns 0, so
// the test goes on with register number 0 and later failures may follow from the first.
uint32_t numberOf(const std::vector<std::pair<std::string, uint32_t>>& group, const std::string& name)
{
    for (const auto& e : group)
        if (e.first == name)
            return e.second;
    ADD_FAILURE() << name << " is not listed";
    return 0;
}

TEST(CounterModuleDebug, TheComponentDebugInterfaceListsReadsAndWritesTheFrames)
{
    Rig r;
    mn::ZumoTargetMap map;
    r.counter.controlPort().populateZumoMap(map, "");
    // Asserted first because the lookup with [] below would insert an empty entry for a missing
    // name and then be dereferenced.
    ASSERT_EQ(map.count("counter"), 1u);
    auto* z = static_cast<rezoza::Zumo*>(map["counter"]->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    ASSERT_NE(z, nullptr);

    const auto control = zumoGroup(*z, "CNTControlBase");
    const auto read = zumoGroup(*z, "CNTReadBase");
    // The sizes must be asserted before the loops, which index the name arrays by the listed size
    // and would run past their end on a longer list.
    ASSERT_EQ(control.size(), 23u);
    ASSERT_EQ(read.size(), 14u);
    for (size_t i = 0; i < control.size(); ++i)
        EXPECT_EQ(control[i].first, kControlNames[i]);
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].first, kReadNames[i]);

    uint32_t v = 0;
    EXPECT_EQ(zumoRead(*z, numberOf(control, "CNTFID0"), v), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(v, 100000000u);
    // Without the additional registers CNTINCR is listed but fails to read.
    EXPECT_NE(zumoRead(*z, numberOf(control, "CNTINCR"), v), rezoza::ZUMO_STATUS_OK);
    // CNTSR is read-only in the control frame, and the read frame refuses the write of a register
    // that the control frame accepts.
    EXPECT_NE(zumoWrite(*z, numberOf(control, "CNTSR"), 5), rezoza::ZUMO_STATUS_OK);
    EXPECT_NE(zumoWrite(*z, numberOf(read, "CNTCV_LO"), 5), rezoza::ZUMO_STATUS_OK);

    // Writes of the control frame take effect: set the count, start.
    EXPECT_EQ(zumoWrite(*z, numberOf(control, "CNTCV_LO"), 40), rezoza::ZUMO_STATUS_OK);
    // The start must come after the count is set, since an enabled counter refuses the count, as
    // the last check shows.
    EXPECT_EQ(zumoWrite(*z, numberOf(control, "CNTCR"), 1), rezoza::ZUMO_STATUS_OK);
    sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_NS));
    EXPECT_EQ(zumoRead(*z, numberOf(read, "CNTCV_LO"), v), rezoza::ZUMO_STATUS_OK);
    // 100 ns at 100 MHz is 10 counts on top of the stored 40.
    EXPECT_EQ(v, 50u);
    EXPECT_NE(zumoWrite(*z, numberOf(control, "CNTCV_LO"), 1), rezoza::ZUMO_STATUS_OK) << "refused while enabled";
}

TEST(CounterModuleDebug, DebugReadsTakeNoSnapshotAndReportAbsentRegisters)
{
    Rig r(mn::Params{{"diagnostics", "3"}});
    testing::internal::CaptureStdout();
    // 0x0D0 is CNTINCR, absent without the additional registers. The message prints the offset in
    // decimal, 208, and diagnostics is 3 so that it appears.
    EXPECT_FALSE(r.counter.readRegister32(0x0D0, Module::ControlFrame).first);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Read : register @offset 208 not present"), std::string::npos) << out;

    // A debugger reading the count between the simulation's steps sees it move, nothing held.
    r.counter.writeControlRegister(0x000, 1);
    sc_core::sc_start(sc_core::sc_time(30, sc_core::SC_NS));
    // 30 ns is 3 counts. After another 30 ns the control frame at 0x008 and the read frame at
    // 0x000 both give 6, so the first read did not freeze the value.
    EXPECT_EQ(r.counter.readRegister32(0x000, Module::ReadFrame).second, 3u);
    sc_core::sc_start(sc_core::sc_time(30, sc_core::SC_NS));
    EXPECT_EQ(r.counter.readRegister32(0x008, Module::ControlFrame).second, 6u);
    EXPECT_EQ(r.counter.readRegister64(0x000, Module::ReadFrame).second, 6u);
}

TEST(CounterModuleDebug, TheInstanceDebugInterfaceListsTheSameRegistersAndTheParameters)
{
    Rig r({{"base_frequency", "24000000"}, {"has_counter_scaling", "true"}});
    ASSERT_NE(r.counter.vantor(), nullptr);
    VantorInstance client(hob::hob_get_vantor_transport(), "component.counter_reader");
    const uint64_t id = r.counter.vantor()->adapter().instance().getInstanceId();
    std::vector<ResourceInfo> list;
    ASSERT_EQ(client.client().resourceGetList(id, list), E_ok);
    // The groups come straight from the instance's own service, while the list above came through
    // the client; the loop below joins the two by resource id.
    VantorInstanceResource& service = *r.counter.vantor()->adapter().builder().getResourceService();

    // The groups as the instance declares them, with the records the client received.
    std::map<std::string, std::vector<std::string>> names;
    // The inner pointers refer to elements of list, so list must not be resized or refilled while
    // byGroup is in use.
    std::map<std::string, std::map<std::string, const ResourceInfo*>> byGroup;
    for (const ResourceGroupInfo& g : service.groups())
        for (uint64_t rsc : g.resourceList) {
            // The id serves as an index into list, which holds only while ids are dense from 0;
            // the assertion stops the test before an index past the end.
            ASSERT_LT(rsc, list.size());
            names[g.name].push_back(list[rsc].name);
            byGroup[g.name][list[rsc].name] = &list[rsc];
        }
    const std::vector<std::string>& control = names["CNTControlBase"];
    const std::vector<std::string>& read = names["CNTReadBase"];
    ASSERT_EQ(control.size(), 23u);
    ASSERT_EQ(read.size(), 14u);
    for (size_t i = 0; i < control.size(); ++i)
        EXPECT_EQ(control[i], kControlNames[i]);
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], kReadNames[i]);
    EXPECT_EQ(names["Parameters"].size(), 14u);

    // Looks up by group and name, since CNTCV_LO and others occur in two groups. For an unknown
    // name [] yields a null pointer; the failure is recorded and the empty static record returned,
    // so the caller's reference stays valid.
    auto find = [&](const std::string& group, const std::string& name) -> const ResourceInfo& {
        static ResourceInfo none;
        const ResourceInfo* i = byGroup[group][name];
        if (!i)
            ADD_FAILURE() << name;
        return i ? *i : none;
    };
    // CNTSR is marked as read-only, while an empty mode, as on CNTCR, sets no such limit.
    EXPECT_EQ(find("CNTControlBase", "CNTSR").rwMode, "r");
    EXPECT_EQ(find("CNTControlBase", "CNTCR").rwMode, "");
    EXPECT_EQ(find("CNTControlBase", "CNTFID0").registerInfo.addressOffset, 0x20u);

    ResourceReadResult res;
    ASSERT_EQ(client.client().resourceRead(id, res, find("CNTControlBase", "CNTFID0").rscId), E_ok);
    // The value follows the base_frequency parameter, not the 100 MHz clock that drives the
    // counter.
    EXPECT_EQ(res.data, std::vector<uint64_t>({24000000}));
    // A fresh result before each further read, so that data left from the previous one cannot
    // satisfy the next check.
    res = ResourceReadResult();
    ASSERT_EQ(client.client().resourceRead(id, res, find("CNTControlBase", "CNTID").rscId), E_ok);
    // CNTID reads 1 because the counter was built with has_counter_scaling.
    EXPECT_EQ(res.data, std::vector<uint64_t>({1}));
    res = ResourceReadResult();
    ASSERT_EQ(client.client().resourceRead(id, res, find("Parameters", "base_frequency").rscId), E_ok);
    EXPECT_EQ(res.data, std::vector<uint64_t>({24000000}));
    res = ResourceReadResult();
    ASSERT_EQ(client.client().resourceRead(id, res, find("Parameters", "has_counter_scaling").rscId), E_ok);
    EXPECT_EQ(res.data, std::vector<uint64_t>({1}));
    // A register that is absent fails its read.
    res = ResourceReadResult();
    client.client().resourceRead(id, res, find("CNTControlBase", "CNTINCR").rscId);
    // The failure is looked up by resource id in the result's error list; the call's own return
    // value is not checked.
    EXPECT_EQ(ResourceReadResult::errorCodeFor(res.error, find("CNTControlBase", "CNTINCR").rscId),
              E_error_reading_resource);

    // Writes: the control frame takes them, the read frame and the parameters refuse.
    const uint64_t word = 0x2A;
    ResourceWriteValue v;
    // Only the address is stored, so word must outlive every use of v.
    v.data = &word;
    // Calls the entry's write delegate directly on the instance side, so the codes compared below
    // are the delegate's own and not the client's.
    auto write = [&](const ResourceInfo& info) {
        const VantorInstanceResource::ResourceEntry& e = service.entry(info.rscId);
        return e.writeDelegate(e.info, v);
    };
    // Accepted because this test has not started the counter; the count then holds 0x2A at once.
    EXPECT_EQ(write(find("CNTControlBase", "CNTCV_LO")), E_ok);
    EXPECT_EQ(r.counter.currentCount(), 0x2Au);
    EXPECT_EQ(write(find("CNTControlBase", "CNTSR")), E_error_writing_resource);
    EXPECT_EQ(write(find("CNTReadBase", "CNTCV_LO")), E_error_writing_resource);
    // A parameter refuses with a different code from a read-only register, so the two kinds of
    // refusal can be told apart.
    EXPECT_EQ(write(find("Parameters", "base_frequency")), E_error_writing_read_only_resource);
}

} // namespace

// A hand-written peripheral's debug adapter built with the register builder, read and written
// by a debugger through the interface: group functions with the component's own numbers,
// fields of a compound register, string and symbolic registers, refused accesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "debug/zumo/peripheral_debug_adapter.h"
#include "debug/zumo/zumo_proxies.h"

namespace {

using namespace rezoza;

// The peripheral's register file, reached only through its two group functions.
struct Timer
{
    // The keys are the peripheral's own numbers. TimerAdapter gives them when it adds LOAD (7) and
    // CTRL (9); they differ from the list numbers a debugger uses.
    std::map<uint32_t, uint64_t> regs{{7, 0x1234}, {9, 0xAABBCCDD11223344ull}};
    std::string label = "hello";
    std::vector<uint32_t> reads;
    bool locked = false;

    // The id decides what value points to: a std::string for id 20, eight raw bytes for the
    // others. An id not in the map reads as 0, because operator[] creates the entry.
    static AccessFuncResult read(void* self, uint32_t id, void* value, bool)
    {
        Timer* t = static_cast<Timer*>(self);
        t->reads.push_back(id);
        if (id == 20) {
            *static_cast<std::string*>(value) = t->label;
            return 0;
        }
        const uint64_t v = t->regs[id];
        std::memcpy(value, &v, 8);
        return 0;
    }
    static AccessFuncResult write(void* self, uint32_t id, void* value, bool)
    {
        Timer* t = static_cast<Timer*>(self);
        // Tested before the id, so a locked timer refuses the text as well as the numbers and
        // changes nothing.
        if (t->locked)
            return ZUMO_STATUS_PermissionDenied;
        if (id == 20) {
            t->label = *static_cast<std::string*>(value);
            return 0;
        }
        uint64_t v = 0;
        std::memcpy(&v, value, 8);
        t->regs[id] = v;
        return 0;
    }
};

class TimerAdapter : public kt::ZumoInterface
{
public:
    // The order of the calls matters: a register joins the group begun last, and a field belongs
    // to the register added last. The group functions keep the address of t, so the timer must
    // outlive the adapter's accesses.
    explicit TimerAdapter(Timer& t) : kt::ZumoInterface("timer", nullptr)
    {
        // Added before any group is begun, so neither Timer function serves it.
        noGroup = addRegister("ID", 3, 32, "before any group");
        beginRegisterGroup("Timer", {&t, Timer::read}, {&t, Timer::write});
        load = addRegister("LOAD", 7, 32, "reload value");
        ctrl = addRegister("CTRL", 9, 64, "control");
        // Fields take numbers in the same list as registers: after ID 0, LOAD 1 and CTRL 2, ENABLE
        // is 3 and MODE is 4.
        addField("ENABLE", 0, 1, "");
        // Symbols stand for values by position, so the empty middle one keeps Periodic at 2 and
        // leaves 1 without a name.
        addSymbolicField("MODE", 4, 4, "", "Off,,Periodic");
        // No functions are given here, yet LABEL still reaches Timer::read and Timer::write with
        // id 20, as the string test shows.
        beginRegisterGroup("Info,Timer", {}, {});
        label = addStringRegister("LABEL", 20, 128, "name");
        mode = addSymbolicRegister("KIND", 21, 8, "", "ByIndex,BySetWay");
    }
    uint32_t noGroup, load, ctrl, label, mode;
};

ZumoReg_t rec(uint32_t n)
{
    ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = n;
    return r;
}

uint64_t low64(const ZumoReg_t& r)
{
    uint64_t v;
    std::memcpy(&v, r.bytes, 8);
    return v;
}

TEST(PeripheralAdapter, RegistersReachTheGroupFunctionsWithTheComponentsNumbers)
{
    Timer timer;
    TimerAdapter adapter(timer);
    Zumo& zumo = adapter;
    EXPECT_EQ(adapter.noGroup, 0u);
    EXPECT_EQ(adapter.load, 1u);
    EXPECT_EQ(adapter.registerName(adapter.ctrl), "CTRL");
    EXPECT_EQ(adapter.registerName(3), "ENABLE"); // fields are records of the list too
    EXPECT_EQ(adapter.registerName(99), "");
    // Empty parts are kept, also after a trailing comma, since dropping one would shift the
    // symbols behind it. Only an empty text gives no symbols.
    EXPECT_EQ(kt::ZumoInterface::splitSymbols("a,,b,"), std::vector<std::string>({"a", "", "b", ""}));
    EXPECT_TRUE(kt::ZumoInterface::splitSymbols("").empty());

    ZumoReg_t regs[2] = {rec(adapter.load), rec(adapter.ctrl)};
    uint32_t n = 0;
    ASSERT_EQ(zumo.ZumoRegRead(2, regs, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(low64(regs[0]), 0x1234u);
    EXPECT_EQ(low64(regs[1]), 0xAABBCCDD11223344ull);
    // The log holds 7 and 9, not the list numbers 1 and 2, and one read for each register.
    EXPECT_EQ(timer.reads, std::vector<uint32_t>({7, 9}));

    // Fields read their register by its number and show their own bits.
    ZumoReg_t fields[2] = {rec(3), rec(4)};
    ASSERT_EQ(zumo.ZumoRegRead(2, fields, &n, 0), ZUMO_STATUS_OK);
    // The lowest byte of CTRL is 0x44, binary 0100 0100: bit 0 is 0 for ENABLE, and the four bits
    // from bit 4 give 4 for MODE.
    EXPECT_EQ(low64(fields[0]), 0u);
    EXPECT_EQ(low64(fields[1]), 4u);

    // The register before any group goes to the default hooks: read 0, write accepted.
    ZumoReg_t id = rec(adapter.noGroup);
    std::memset(id.bytes, 0, sizeof id.bytes);
    ASSERT_EQ(zumo.ZumoRegRead(1, &id, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(low64(id), 0u);

    // The list shows the symbols and the groups a comma-separated group name makes.
    ZumoRegInfo_t info[16];
    ASSERT_EQ(zumo.ZumoRegGetMap(0xFFFFFFFFu, 0, 16, &n, info), ZUMO_STATUS_OK);
    const ZumoRegInfo_t* kind = nullptr;
    for (uint32_t i = 0; i < n; ++i)
        if (std::string(info[i].name) == "KIND")
            kind = &info[i];
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->regNumber, adapter.mode);
    ASSERT_EQ(kind->symbols.numSymbols, 2u);
    EXPECT_STREQ(kind->symbols.symbols[1], "BySetWay");
    ZumoRegGroup_t groups[4];
    ASSERT_EQ(zumo.ZumoRegGetGroups(0, 4, &n, groups), ZUMO_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i)
        names.push_back(groups[i].name);
    // Info exists only as the first part of Info,Timer, so finding it by itself shows that the
    // name was split.
    EXPECT_NE(std::find(names.begin(), names.end(), "Info"), names.end());
}

TEST(PeripheralAdapter, WritesAndRefusalsAndStringRegisters)
{
    Timer timer;
    TimerAdapter adapter(timer);
    Zumo& zumo = adapter;
    ZumoReg_t w = rec(adapter.load);
    const uint64_t v = 0x99;
    std::memcpy(w.bytes, &v, 8);
    uint32_t n = 0;
    ASSERT_EQ(zumo.ZumoRegWrite(1, &w, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(timer.regs[7], 0x99u);

    // A write the peripheral refuses is reported as refused, not as written.
    timer.locked = true;
    // Changes the value to be written, so a write that slipped through would show as something
    // other than 0x99.
    std::memcpy(w.bytes, "\x55", 1);
    EXPECT_EQ(zumo.ZumoRegWrite(1, &w, &n, 0), ZUMO_STATUS_PermissionDenied);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(timer.regs[7], 0x99u);
    EXPECT_EQ(adapter.RegisterWrite(adapter.load, w.bytes, false), AccessFuncResult(ZUMO_STATUS_PermissionDenied));
    timer.locked = false;

    std::string text;
    ASSERT_EQ(adapter.RegisterReadString(adapter.label, text, false), 0u);
    EXPECT_EQ(text, "hello");
    ZumoReg_t s = rec(adapter.label);
    ASSERT_EQ(zumo.ZumoRegRead(1, &s, &n, 0), ZUMO_STATUS_OK);
    // Through the general interface the text arrives as bytes with a terminator in the register
    // record.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.bytes)), "hello");
    // A long text cannot overrun anything: it is a text object, not a fixed buffer.
    timer.label = std::string(600, 'z');
    ASSERT_EQ(adapter.RegisterReadString(adapter.label, text, false), 0u);
    EXPECT_EQ(text.size(), 600u);
    ASSERT_EQ(adapter.RegisterWriteString(adapter.label, "tick", false), 0u);
    EXPECT_EQ(timer.label, "tick");
    // An unknown register number gives a non-zero result, where 0 means success.
    EXPECT_EQ(adapter.RegisterReadString(99, text, false), 1u);
}

TEST(PeripheralAdapter, PlainProxyPassesEveryOperationToItsTarget)
{
    Timer timer;
    TimerAdapter adapter(timer);
    Zumo2Proxy proxy(&adapter);
    ZumoReg_t r = rec(adapter.load);
    uint32_t n = 0;
    ASSERT_EQ(proxy.ZumoRegRead(1, &r, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(low64(r), 0x1234u);
    ZumoExecMode_t modes[6];
    // Starts at mode 4 and asks for up to 10, though modes has room for 6. Only two are left from
    // there, so modes[1] is the one at index 5.
    ASSERT_EQ(proxy.ZumoExecGetModes(4, 10, &n, modes), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(modes[1].name, "ResetDone");
    EXPECT_EQ(proxy.ZumoExecSetMode(ZUMO_EXECMODE_HighLevelStep), ZUMO_STATUS_ArgNotSupported);
    EXPECT_EQ(proxy.ZumoGetPC(), 0u);
    ZumoCacheInfo_t cache;
    EXPECT_EQ(proxy.ZumoGetCacheInfo(0, &cache), ZUMO_STATUS_CmdNotSupported);
}

} // namespace

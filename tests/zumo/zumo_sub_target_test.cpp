// An adapter that folds two sub-target adapters in: their groups, registers and memory spaces
// are listed, read and written through it, numbered after its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"

namespace {

using namespace rezoza;

// An adapter with its own register and memory space takes in two Core adapters, and the tests
// check that each listing, register access and memory access lands in the right one. Local entries
// come first, then those of the sub-targets in key order: registers are PSR 0, core0 1 to 3 and
// core1 4 to 6, and spaces are phys 0, core0 1 and 2 and core1 3. Distinct seeds make a value show
// which core it came from. Sub-targets count only after enableSubTargets(), so Board can be built
// either way.
struct Ram
{
    std::vector<uint8_t> bytes;
    static AccessFuncResult readMaus(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer,
                                     bool, mn::MemoryAccessRequest* req)
    {
        Ram* r = static_cast<Ram*>(self);
        // The request comes in two forms. With mauCount above 1 the buffer holds packed bytes and
        // mausDone must report how many were moved; otherwise it holds one 64-bit value per unit
        // and count gives their number.
        if (req->mauCount > 1) {
            std::memcpy(buffer, r->bytes.data() + offset, req->mauCount);
            req->mausDone = req->mauCount;
            return 0;
        }
        uint64_t* values = static_cast<uint64_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            values[i] = r->bytes.at(offset + i);
        return 0;
    }
    static AccessFuncResult writeMaus(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer,
                                      bool, mn::MemoryAccessRequest* req)
    {
        Ram* r = static_cast<Ram*>(self);
        if (req->mauCount > 1) {
            std::memcpy(r->bytes.data() + offset, buffer, req->mauCount);
            req->mausDone = req->mauCount;
            return 0;
        }
        const uint64_t* values = static_cast<const uint64_t*>(buffer);
        // In this form each unit occupies a 64-bit slot, of which only the low 8 bits are stored.
        // The at() call throws if an offset leaves the block.
        for (uint32_t i = 0; i < count; ++i)
            r->bytes.at(offset + i) = static_cast<uint8_t>(values[i]);
        return 0;
    }
};

mn::RegisterTableEntry entry(const char* name, const char* groups, uint32_t id)
{
    mn::RegisterTableEntry e;
    e.name = name;
    e.groups = groups;
    e.registerId = id;
    e.bitsWide = 32;
    e.description = name;
    return e;
}

mn::RegisterAccessFunctions onStorage(void* p)
{
    mn::RegisterAccessFunctions f;
    f.storage = p;
    return f;
}

// A component with registers R0, R1 (group "Core") and X (group "Extra") and the given memory
// spaces, each one 16-byte RAM block filled with base + offset.
struct Core
{
    // The adapter holds pointers to r0, r1, x and the elements of rams, so a Core must stay where
    // it was built: a copy or a move would leave them pointing at the old object.
    mn::ZumoBase adapter;
    uint32_t r0, r1, x;
    std::vector<Ram> rams;

    Core(const char* name, uint32_t seed, std::vector<std::string> spaces) : adapter(name, nullptr)
    {
        r0 = seed;
        r1 = seed + 1;
        x = seed + 2;
        adapter.AddRegister(entry("R0", "Core", 0), onStorage(&r0));
        adapter.AddRegister(entry("R1", "Core", 1), onStorage(&r1));
        adapter.AddRegister(entry("X", "Extra", 2), onStorage(&x));
        // The vector gets its final size before any address is taken. Growing it inside the loop
        // could move the elements and invalidate the pointers given to earlier blocks.
        rams.resize(spaces.size());
        for (uint32_t s = 0; s < spaces.size(); ++s) {
            // Each space starts 0x40 above the previous one. For core0 with seed 0x10, code holds
            // 0x10 to 0x1F and data 0x50 to 0x5F; core1's data starts at its seed 0x80.
            for (uint32_t i = 0; i < 16; ++i)
                rams[s].bytes.push_back(static_cast<uint8_t>(seed + s * 0x40 + i));
            // The ids 10, 11 and so on are the core's own and tie a block to its space. Callers
            // use the position in the listing instead, so core1's space 10 is reached through the
            // parent as 3.
            adapter.AddMemorySpace(spaces[s].c_str(), "", 10 + s, 8, 0xF, 0, 0, 0, 0, 0);
            mn::MemoryBlockEntry* b = adapter.AddMemoryBlock(10 + s, (spaces[s] + "_ram").c_str(), "", 0xFFFF, 0,
                                                             16, 0, ZUMO_MEM_ReadWrite, nullptr, nullptr, 0, 0);
            b->readMaus = {&rams[s], Ram::readMaus};
            b->writeMaus = {&rams[s], Ram::writeMaus};
        }
    }
};

struct Board
{
    // Members are destroyed in reverse order, so top goes before the two cores whose adapters it
    // points to. Keep the cores declared first.
    Core core0{"top.core0", 0x10, {"code", "data"}};
    Core core1{"top.core1", 0x80, {"data"}};
    mn::ZumoBase top{"top", nullptr};
    uint32_t psr = 0x5A;
    Ram phys;

    explicit Board(bool enable)
    {
        top.AddRegister(entry("PSR", "Sys", 0), onStorage(&psr));
        phys.bytes.assign(16, 0xEE);
        top.AddMemorySpace("phys", "", 1, 8, 0xF, 0, 0, 0, 0, 0);
        mn::MemoryBlockEntry* b =
            top.AddMemoryBlock(1, "phys_ram", "", 0xFFFF, 0, 16, 0, ZUMO_MEM_ReadWrite, nullptr, nullptr, 0, 0);
        b->readMaus = {&phys, Ram::readMaus};
        b->writeMaus = {&phys, Ram::writeMaus};
        top.AddSubTarget(&core1.adapter, "core1"); // key order, not call order, sets the numbering
        top.AddSubTarget(&core0.adapter, "core0");
        // A null sub-target adds no groups, registers or spaces, as the counts in the tests show.
        top.AddSubTarget(nullptr, "none");
        if (enable)
            top.enableSubTargets();
    }
};

ZumoReg_t rec(uint32_t n)
{
    ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = n;
    return r;
}

// Takes the low 32 bits in host order, the full width of the registers in these tests.
uint32_t value32(const ZumoReg_t& r)
{
    uint32_t v;
    std::memcpy(&v, r.bytes, 4);
    return v;
}

// The space is the number from the adapter's listing, not the id given to AddMemorySpace.
ZumoAddress_t at(uint32_t space, uint64_t addr)
{
    ZumoAddress_t a{};
    a.location.spaceId = space;
    a.location.addr = addr;
    return a;
}

TEST(ZumoSubTargets, GroupsAndRegistersAreListedAfterTheLocalOnes)
{
    Board board(true);
    ZumoTargetFeatures_t f{};
    ASSERT_EQ(board.top.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
    // One local group and two from each core make 5; one local space, two of core0 and one of
    // core1 make 4.
    EXPECT_EQ(f.nrRegisterGroups, 5u);
    EXPECT_EQ(f.nrMemSpaces, 4u);

    ZumoRegGroup_t groups[8];
    uint32_t got = 0;
    ASSERT_EQ(board.top.ZumoRegGetGroups(0, 8, &got, groups), ZUMO_STATUS_OK);
    // With two sub-targets the group names carry the core's name, because both have a Core and an
    // Extra group. The register names below stay plain, so R0 appears twice and only its group and
    // number tell the two apart.
    const char* names[] = {"Sys", "core0.Core", "core0.Extra", "core1.Core", "core1.Extra"};
    ASSERT_EQ(got, 5u);
    for (uint32_t g = 0; g < got; ++g) {
        EXPECT_EQ(groups[g].groupID, g);
        EXPECT_STREQ(groups[g].name, names[g]);
        EXPECT_STREQ(groups[g].description, names[g]);
    }
    // A listing that starts inside the sub-target groups keeps their numbers.
    ASSERT_EQ(board.top.ZumoRegGetGroups(3, 8, &got, groups), ZUMO_STATUS_OK);
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(groups[0].groupID, 3u);
    EXPECT_STREQ(groups[1].name, "core1.Extra");

    struct Case
    {
        uint32_t group, start;
        std::vector<std::pair<uint32_t, std::string>> regs;
    };
    // The start counts within the group and does not change the numbers: group 1 from position 1
    // gives R1, still as number 2. Group 5 is one past the last and yields an empty list with
    // status OK.
    const Case cases[] = {
        {0, 0, {{0, "PSR"}}},
        {1, 0, {{1, "R0"}, {2, "R1"}}},
        {1, 1, {{2, "R1"}}},
        {2, 0, {{3, "X"}}},
        {3, 0, {{4, "R0"}, {5, "R1"}}},
        {4, 0, {{6, "X"}}},
        {5, 0, {}},
    };
    for (const Case& c : cases) {
        ZumoRegInfo_t infos[4];
        ASSERT_EQ(board.top.ZumoRegGetMap(c.group, c.start, 4, &got, infos), ZUMO_STATUS_OK);
        ASSERT_EQ(got, c.regs.size()) << "group " << c.group;
        for (uint32_t i = 0; i < got; ++i) {
            EXPECT_EQ(infos[i].regNumber, c.regs[i].first) << "group " << c.group;
            EXPECT_STREQ(infos[i].name, c.regs[i].second.c_str());
        }
    }
}

TEST(ZumoSubTargets, RegisterReadsAndWritesReachTheSubTargets)
{
    Board board(true);
    ZumoRegGroup_t groups[8];
    uint32_t got = 0;
    ASSERT_EQ(board.top.ZumoRegGetGroups(0, 8, &got, groups), ZUMO_STATUS_OK);

    // The records switch between the adapters and are not sorted, so each must be routed
    // separately and the results must keep the caller's order. Number 6, for example, is past PSR
    // and core0's three registers and so becomes core1's own register 2, which is X with 0x82.
    std::vector<ZumoReg_t> regs = {rec(0), rec(2), rec(4), rec(6), rec(5), rec(1), rec(3)};
    ASSERT_EQ(board.top.ZumoRegRead(static_cast<uint32_t>(regs.size()), regs.data(), &got, 0), ZUMO_STATUS_OK);
    ASSERT_EQ(got, regs.size());
    const uint32_t expected[] = {0x5A, 0x11, 0x80, 0x82, 0x81, 0x10, 0x12};
    const uint32_t numbers[] = {0, 2, 4, 6, 5, 1, 3};
    for (size_t i = 0; i < regs.size(); ++i) {
        EXPECT_EQ(value32(regs[i]), expected[i]) << "record " << i;
        // The sub-target works with its own numbers, so the parent must not leave a translated one
        // in the caller's record: 6 has to come back as 6, not 2.
        EXPECT_EQ(regs[i].regNumber, numbers[i]) << "the caller's numbers are given back";
    }

    std::vector<ZumoReg_t> writes = {rec(6), rec(1), rec(0)};
    const uint32_t values[] = {0xCAFE, 0xBEEF, 0x77};
    for (size_t i = 0; i < writes.size(); ++i)
        std::memcpy(writes[i].bytes, &values[i], 4);
    ASSERT_EQ(board.top.ZumoRegWrite(3, writes.data(), &got, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(board.core1.x, 0xCAFEu);
    EXPECT_EQ(board.core0.r0, 0xBEEFu);
    EXPECT_EQ(board.psr, 0x77u);
    // R0 of core1 was not written and must keep its seed, although R0 of core0 has the same number
    // inside its own adapter.
    EXPECT_EQ(board.core1.r0, 0x80u);

    // Past the last aggregated register the read stops there.
    std::vector<ZumoReg_t> beyond = {rec(5), rec(7)};
    ASSERT_EQ(board.top.ZumoRegRead(2, beyond.data(), &got, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(value32(beyond[0]), 0x81u);
}

TEST(ZumoSubTargets, MemorySpacesAreListedAndReachedThroughTheParent)
{
    Board board(true);
    ZumoMemSpaceInfo_t spaces[8];
    uint32_t got = 0;
    ASSERT_EQ(board.top.ZumoMemGetSpaces(0, 8, &got, spaces), ZUMO_STATUS_OK);
    const char* names[] = {"phys", "core0.code", "core0.data", "core1.data"};
    ASSERT_EQ(got, 4u);
    for (uint32_t s = 0; s < got; ++s) {
        EXPECT_EQ(spaces[s].memSpaceId, s);
        EXPECT_STREQ(spaces[s].name, names[s]);
    }
    // Starting at 2 skips phys and core0.code, so the listing begins in the middle of core0. The
    // ids must continue from the position and not restart at 0.
    ASSERT_EQ(board.top.ZumoMemGetSpaces(2, 8, &got, spaces), ZUMO_STATUS_OK);
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(spaces[0].memSpaceId, 2u);
    EXPECT_STREQ(spaces[0].name, "core0.data");
    EXPECT_EQ(spaces[1].memSpaceId, 3u);
    EXPECT_STREQ(spaces[1].name, "core1.data");

    ZumoMemBlockInfo_t blocks[2];
    // Space 3 is core1's only space. Unlike the space, the block is listed without the core's
    // name.
    ASSERT_EQ(board.top.ZumoMemGetBlocks(3, 0, 2, &got, blocks), ZUMO_STATUS_OK);
    ASSERT_EQ(got, 1u);
    EXPECT_STREQ(blocks[0].name, "data_ram");

    uint8_t data[4] = {};
    // Space 2 is core0's data, which starts at 0x50, so offset 4 gives 0x54 onwards.
    ASSERT_EQ(board.top.ZumoMemRead(at(2, 4), 4, 1, data, &got, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), std::vector<uint8_t>({0x54, 0x55, 0x56, 0x57}));
    ASSERT_EQ(board.top.ZumoMemRead(at(1, 0), 2, 1, data, &got, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(data[0], 0x10);
    EXPECT_EQ(data[1], 0x11);

    const uint8_t bytes[3] = {0xA1, 0xA2, 0xA3};
    // Offsets 13 to 15 are the last three bytes of the 16-byte block, so the write ends exactly at
    // its limit. The same offset in core0's data must still hold 0x50 + 13 = 0x5D.
    ASSERT_EQ(board.top.ZumoMemWrite(at(3, 13), 3, 1, bytes, &got, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::vector<uint8_t>(board.core1.rams[0].bytes.begin() + 13, board.core1.rams[0].bytes.end()),
              std::vector<uint8_t>(bytes, bytes + 3));
    EXPECT_EQ(board.core0.rams[1].bytes[13], 0x5D) << "only the addressed sub-target changes";

    // A space number past the last is refused with an error, whereas a register number past the
    // last just ends the read.
    EXPECT_EQ(board.top.ZumoMemRead(at(4, 0), 1, 1, data, &got, 0), ZUMO_STATUS_ArgNotSupported);
}

// With one sub-target no prefix is needed to tell groups apart, so they appear as plain Core and
// Extra. The memory space keeps more of its path: only the leading sys is dropped from
// sys.cpu.core.
TEST(ZumoSubTargets, ASingleSubTargetsGroupsDropTheSharedPath)
{
    Core core{"sys.cpu.core", 0x20, {"data"}};
    mn::ZumoBase top{"sys.cpu", nullptr};
    top.AddSubTarget(&core.adapter, "core");
    top.enableSubTargets();
    ZumoRegGroup_t groups[4];
    uint32_t got = 0;
    ASSERT_EQ(top.ZumoRegGetGroups(0, 4, &got, groups), ZUMO_STATUS_OK);
    ASSERT_EQ(got, 2u);
    EXPECT_STREQ(groups[0].name, "Core");
    EXPECT_STREQ(groups[1].name, "Extra");
    ZumoMemSpaceInfo_t spaces[2];
    ASSERT_EQ(top.ZumoMemGetSpaces(0, 2, &got, spaces), ZUMO_STATUS_OK);
    ASSERT_EQ(got, 1u);
    EXPECT_STREQ(spaces[0].name, "cpu.core.data");
}

// The sub-targets are added but not enabled, so number 1 names neither a register nor a space. The
// register read stops after PSR with status OK, and the memory read is refused.
TEST(ZumoSubTargets, WithoutEnablingOnlyTheLocalTablesAreSeen)
{
    Board board(false);
    ZumoRegGroup_t groups[8];
    uint32_t got = 0;
    ASSERT_EQ(board.top.ZumoRegGetGroups(0, 8, &got, groups), ZUMO_STATUS_OK);
    EXPECT_EQ(got, 1u);
    ZumoMemSpaceInfo_t spaces[8];
    ASSERT_EQ(board.top.ZumoMemGetSpaces(0, 8, &got, spaces), ZUMO_STATUS_OK);
    EXPECT_EQ(got, 1u);
    std::vector<ZumoReg_t> regs = {rec(0), rec(1)};
    ASSERT_EQ(board.top.ZumoRegRead(2, regs.data(), &got, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(got, 1u);
    uint8_t data[1];
    EXPECT_EQ(board.top.ZumoMemRead(at(1, 0), 1, 1, data, &got, 0), ZUMO_STATUS_ArgNotSupported);
}

TEST(ZumoSubTargets, TheAllRegistersListingHoldsEveryGroupInGroupOrder)
{
    Board board(true);
    // The oracle: each group's own listing, concatenated in the order of the group listing.
    ZumoRegGroup_t groups[8];
    uint32_t got = 0;
    ASSERT_EQ(board.top.ZumoRegGetGroups(0, 8, &got, groups), ZUMO_STATUS_OK);
    std::vector<std::pair<uint32_t, std::string>> whole;
    for (uint32_t g = 0; g < got; ++g) {
        ZumoRegInfo_t infos[8];
        uint32_t n = 0;
        ASSERT_EQ(board.top.ZumoRegGetMap(groups[g].groupID, 0, 8, &n, infos), ZUMO_STATUS_OK);
        for (uint32_t i = 0; i < n; ++i)
            whole.emplace_back(infos[i].regNumber, infos[i].name);
    }
    // Checks the reference list itself: 1 register of top and 3 of each core. Without it, empty
    // listings on both sides would agree.
    ASSERT_EQ(whole.size(), 7u);

    struct Window
    {
        uint32_t start, desired;
    } windows[] = {{0, 16}, {0, 7}, {2, 3}, {3, 1}, {6, 4}, {7, 4}, {100, 2}, {0, 0}};
    // The windows cover a request larger than the list, the exact size, a cut at the end, a start
    // at or past the end and a request for nothing. {2, 3} takes R1 and X of core0 and then R0 of
    // core1, crossing both a group and an adapter boundary.
    for (const Window& w : windows) {
        ZumoRegInfo_t infos[16];
        // The 99 makes sure that the count is written even when nothing is listed.
        uint32_t n = 99;
        ASSERT_EQ(board.top.ZumoRegGetMap(0xFFFFFFFFu, w.start, w.desired, &n, infos), ZUMO_STATUS_OK);
        // The start is compared first because the subtraction is unsigned: 7 - 100 would wrap to a
        // huge number instead of giving 0.
        size_t expected = w.start >= whole.size() ? 0 : std::min<size_t>(w.desired, whole.size() - w.start);
        ASSERT_EQ(n, expected) << "from " << w.start;
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(infos[i].regNumber, whole[w.start + i].first) << "position " << w.start + i;
            EXPECT_STREQ(infos[i].name, whole[w.start + i].second.c_str());
        }
    }
}

TEST(ZumoSubTargets, RegisterBreakpointsTakeTheListedNumbersOfSubTargetRegisters)
{
    Board board(true);
    // The supported breakpoint kinds are set on the parent before the request is made.
    board.top.features().handledBreakpoints = 0x1F;
    ZumoBptRequest_t r;
    std::memset(&r, 0, sizeof r);
    r.type = ZUMO_BPT_REGISTER;
    r.enabled = 1;
    r.triggerType = ZUMO_BPT_TRIGGER_ON_WRITE;
    uint32_t id = 0;
    // Number 5 is core1's R1 in the per-group and the all-registers listings alike.
    r.regNumber = 5;
    ASSERT_EQ(board.top.ZumoBptSet(&r, &id), ZUMO_STATUS_OK);
    ZumoBptDescription_t d[2];
    uint32_t n = 0;
    ASSERT_EQ(board.top.ZumoBptGetList(0, 2, &n, d), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(d[0].bptNumber, id);
    // The list must give back the parent's number 5, not 1, which is R1's number inside core1.
    EXPECT_EQ(d[0].bptInfo.regNumber, 5u);
    // The adapter's own registers keep their table's permissions; a number beyond the listing
    // names no register.
    r.regNumber = 0;
    // PSR's row was made by entry() without any breakpoint permission, so the request is refused
    // as unsupported. Number 7 is past the last register and gets a different status, so the two
    // cases can be told apart.
    EXPECT_EQ(board.top.ZumoBptSet(&r, &id), ZUMO_STATUS_ArgNotSupported);
    r.regNumber = 7;
    EXPECT_EQ(board.top.ZumoBptSet(&r, &id), ZUMO_STATUS_GeneralError);
}

} // namespace

// The cache's debug adapter as a debugger sees it: register groups listed and read by name
// through the component debug interface, over a small cache whose entries the test fills.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/engine/cache_debug_adapter.h"

using namespace rezoza;

namespace {

// One way of one set. The tests write raw tag words in the layout the adapter decodes: bit 0
// valid, bit 2 dirty, shareability from bit 58, and the address space in bits 61 to 63. A tag of 0
// is therefore an invalid entry.
struct Entry
{
    uint64_t tag = 0;
    uint64_t address = 0;
    std::vector<uint8_t> data;
};

// What one exclusive monitor remembers. The address word also carries the address space in its top
// two bits, as in the cache's own tags, so the adapter has to split the two.
struct Monitor
{
    bool exclusive = false;
    uint64_t address = 0;
    uint64_t manager = 0;
};

// sets x ways entries of lineLength bytes each, and a list of monitors.
class SmallCache : public pv::debug_if
{
public:
    SmallCache(uint32_t sets, uint32_t ways, uint32_t lineLength, bool content = true)
        : sets_(sets), ways_(ways), line_(lineLength), content_(content), entries(sets * ways)
    {
        // Every entry gets a full line of zero bytes up front, because get_entry hands out a bare
        // pointer and the adapter reads a whole line through it.
        for (Entry& e : entries)
            e.data.assign(lineLength, 0);
    }

    pv::cache_geometry_t get_geometry() const override { return {sets_, ways_}; }
    uint32_t get_line_size() const override { return line_; }
    bool has_content() const override { return content_; }
    uint32_t get_number_of_entries() const override { return sets_ * ways_; }
    uint32_t index_of_set_way(uint32_t set, uint32_t way) const override
    {
        // Both bounds are checked before the arithmetic, since a way that is too large would
        // otherwise land on a real entry: with 4 ways, set 0 way 4 would give index 4, which is
        // set 1 way 0.
        return set >= sets_ || way >= ways_ ? kNoIndex : set * ways_ + way;
    }
    // The inverse of index_of_set_way for valid indices: with 4 ways, index 5 gives set 1, way 1.
    // The index is not checked here.
    pv::set_way_t set_way_of_index(uint32_t i) const override { return {i / ways_, i % ways_}; }
    // at() throws for an index past the last entry, so an adapter that asks for an entry it should
    // have refused shows up as a failed test and not as a stray read.
    pv::entry_tag_t get_entry_tag(uint32_t i) override { return {entries.at(i).tag, entries.at(i).address}; }
    cache::line_view_t get_entry(uint32_t i) override
    {
        cache::line_view_t v;
        // The view borrows the entry's own bytes. It stays good only while that vector is neither
        // resized nor destroyed.
        v.data = entries.at(i).data.data();
        return v;
    }
    // Unlike the entries, a monitor index past the list answers as a free monitor: not exclusive,
    // address 0, manager 0.
    bool is_monitor_exclusive(uint32_t i) override { return i < monitors.size() && monitors[i].exclusive; }
    uint64_t get_monitor_address(uint32_t i) override { return i < monitors.size() ? monitors[i].address : 0; }
    uint64_t get_monitor_manager_id(uint32_t i) override { return i < monitors.size() ? monitors[i].manager : 0; }
    uint32_t get_number_of_monitors() override { return uint32_t(monitors.size()); }
    bool get_cache_state_modelled() override { return true; }
    bool set_cache_state_modelled(bool on) override { return on; }

    uint32_t sets_, ways_, line_;
    bool content_;
    std::vector<Entry> entries;
    std::vector<Monitor> monitors;
};

// A viewer that only names itself and says which directions it allows. All instances share one
// name, so the spaces made from them can be told apart only by order and access.
class Viewer : public pv::simple_memory_viewer_if
{
public:
    Viewer(bool r, bool w) : r_(r), w_(w) {}
    std::string get_name() const override { return "Cache contents"; }
    std::string get_description() const override { return "Cache contents"; }
    bool can_read() const override { return r_; }
    bool can_write() const override { return w_; }
    bool r_, w_;
};

// The debugger's side: groups and registers by name, reads and writes with the status.
class Debugger
{
public:
    // Reads the whole register map once, so it must be built after the adapter's init. Registers
    // are keyed as "GROUP.NAME". Fields are listed like registers, with their own number and
    // width, and so can be read the same way.
    explicit Debugger(mn::ZumoBase& target) : t_(target)
    {
        uint32_t got = 0;
        std::vector<ZumoRegGroup_t> groups(4096);
        EXPECT_EQ(t_.ZumoRegGetGroups(0, uint32_t(groups.size()), &got, groups.data()), ZUMO_STATUS_OK);
        for (uint32_t g = 0; g < got; ++g) {
            groupNames.push_back(groups[g].name);
            // Sized from the group's own count, so one call fetches the complete list; n then says
            // how many were really filled in.
            std::vector<ZumoRegInfo_t> regs(groups[g].numRegsInGroup);
            uint32_t n = 0;
            EXPECT_EQ(t_.ZumoRegGetMap(groups[g].groupID, 0, uint32_t(regs.size()), &n, regs.data()), ZUMO_STATUS_OK);
            for (uint32_t r = 0; r < n; ++r) {
                registers[std::string(groups[g].name) + "." + regs[r].name] = regs[r].regNumber;
                widths[std::string(groups[g].name) + "." + regs[r].name] = regs[r].bitsWide;
                inGroup[groups[g].name].push_back(regs[r].name);
            }
        }
    }

    uint32_t id(const std::string& name)
    {
        auto it = registers.find(name);
        EXPECT_NE(it, registers.end()) << name;
        // An unknown name has already failed the test above. The made-up number lets the call go
        // on to an error status without dereferencing end().
        return it == registers.end() ? 0xFFFFFFFFu : it->second;
    }

    // Returns the status and leaves the judgement to the caller. The value is cut to the listed
    // width, so bytes beyond a narrow field cannot disturb a comparison.
    ZumoReturn_t read(const std::string& name, uint64_t* value)
    {
        ZumoReg_t r{};
        r.regNumber = id(name);
        uint32_t n = 0;
        const ZumoReturn_t s = t_.ZumoRegRead(1, &r, &n, 0);
        uint64_t v = 0;
        std::memcpy(&v, r.bytes, 8);
        // A width of 64 must skip the mask, because shifting a 64-bit value by 64 is undefined. A
        // 1-bit field gets mask 1. An unknown name gets width 0 here, hence mask 0 and value 0.
        const uint32_t bits = widths[name];
        *value = bits < 64 ? v & ((uint64_t(1) << bits) - 1) : v;
        return s;
    }

    // For reads that are expected to succeed: a bad status is recorded as a failure, and the test
    // still goes on with whatever value came back.
    uint64_t read(const std::string& name)
    {
        uint64_t v = 0;
        EXPECT_EQ(read(name, &v), ZUMO_STATUS_OK) << name;
        return v;
    }

    // Hands the status back unchecked, since several tests expect a refusal. All eight bytes are
    // passed whatever the register's width.
    ZumoReturn_t write(const std::string& name, uint64_t value)
    {
        ZumoReg_t r{};
        r.regNumber = id(name);
        std::memcpy(r.bytes, &value, 8);
        uint32_t n = 0;
        return t_.ZumoRegWrite(1, &r, &n, 0);
    }

    mn::ZumoBase& t_;
    std::vector<std::string> groupNames;
    std::map<std::string, uint32_t> registers;
    std::map<std::string, uint32_t> widths;
    // Keeps names in the order the adapter listed them, which the name-keyed maps lose; the tests
    // compare this order exactly.
    std::map<std::string, std::vector<std::string>> inGroup;
};

constexpr uint64_t kByIndex = 0;
// The selection word holds the method from bit 60 up. For this method the set starts at bit 30 and
// the way sits in the low bits, so set 1, way 1 would be this constant | 1 << 30 | 1.
constexpr uint64_t kBySetWay = uint64_t(1) << 60;

} // namespace

TEST(CacheDebugAdapter, NoContentNoMonitorsMeansNoGroupsAndNoSpaces)
{
    SmallCache cache(4, 4, 64, false);
    // The monitors exist but init(false) below does not ask for their groups, so the list must
    // stay empty even with 48 of them present.
    cache.monitors.resize(48);
    pv::CacheBase_Zumo z("bus.ic", "LatticeInterconnect", &cache, nullptr);
    z.init(false);
    Debugger d(z);
    EXPECT_TRUE(d.groupNames.empty());
    ZumoTargetFeatures_t f{};
    ASSERT_EQ(z.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
    EXPECT_STREQ(f.targetName, "LatticeInterconnect");
    EXPECT_EQ(f.nrMemSpaces, 0u);
}

TEST(CacheDebugAdapter, InfoRegistersSelectByIndexAndBySetWay)
{
    SmallCache cache(4, 4, 64);
    // Entry 5 (set 1, way 1): valid, dirty, outer shareable, space 1 (non-secure), line data 0..63.
    cache.entries[5].tag = 1 | 4 | uint64_t(2) << 58 | uint64_t(1) << 63 | 0x1234;
    cache.entries[5].address = 0x80001240;
    for (uint32_t j = 0; j < 64; ++j)
        cache.entries[5].data[j] = uint8_t(j);
    // Entry 2 (set 0, way 2): invalid, space 2 (bit 62), data left over.
    cache.entries[2].tag = uint64_t(1) << 62;
    cache.entries[2].address = 0x40;
    cache.entries[2].data[0] = 0xAB;
    pv::CacheBase_Zumo z("cpu.l1d", "Cache", &cache, nullptr);
    z.init(false);
    Debugger d(z);

    ASSERT_EQ(d.groupNames, std::vector<std::string>{"INFO"});
    // Registers, each followed by its fields.
    std::vector<std::string> expected{"CACHE_INFO",          "CACHE_INFO_MAX_INDEX", "CACHE_SEL",
                                      "CACHE_SEL_INDEX",     "CACHE_SEL_METHOD",     "CACHE_RET_INDEX",
                                      "CACHE_RET_SET",       "CACHE_RET_WAY",        "CACHE_RET_TAG",
                                      "CACHE_RET_LINE_SIZE", "CACHE_RET_NS",         "CACHE_RET_PAS1",
                                      "CACHE_RET_NSE2",      "CACHE_RET_SHARED",     "CACHE_RET_DIRTY",
                                      "CACHE_RET_VALID",     "CACHE_RET_PADDR"};
    for (int k = 0; k < 8; ++k)
        expected.push_back("CACHE_RET_DATA_" + std::to_string(k));
    EXPECT_EQ(d.inGroup["INFO"], expected);
    const std::vector<std::string> registers{"CACHE_INFO", "CACHE_SEL", "CACHE_RET_INDEX", "CACHE_RET_TAG",
                                             "CACHE_RET_PADDR"};

    // Nothing selected yet: all zero but the highest index.
    EXPECT_EQ(d.read("INFO.CACHE_INFO"), 15u);
    for (const std::string& r : registers)
        if (r != "CACHE_INFO") {
            // Zero for the tag register proves that nothing is selected, as opposed to entry 0
            // being selected by default: any selected entry would show its line size, 0x40, even
            // when invalid.
            EXPECT_EQ(d.read("INFO." + r), 0u) << r;
        }

    ASSERT_EQ(d.write("INFO.CACHE_SEL", kByIndex | 5), ZUMO_STATUS_OK);
    // The set is in the low 32 bits and the way in the high 32. Entry 5 of a 4-way cache is set 1,
    // way 1, which gives 1 in both halves.
    EXPECT_EQ(d.read("INFO.CACHE_RET_INDEX"), 0x0000000100000001u);
    // Bit 63 is valid, the shareability value 2 starts at bit 57, dirty and space 1 account for
    // bits 59 and 56, and 0x40 is the line size. The 0x1234 in the raw tag must not leak through.
    EXPECT_EQ(d.read("INFO.CACHE_RET_TAG"),
              uint64_t(1) << 63 | uint64_t(1) << 59 | uint64_t(2) << 57 | uint64_t(1) << 56 | 0x40);
    EXPECT_EQ(d.read("INFO.CACHE_RET_PADDR"), 0x80001240u);
    // Byte 0 of the line is the lowest byte of register 0. Register 7 holds bytes 56 to 63, which
    // are 0x38 to 0x3F.
    EXPECT_EQ(d.read("INFO.CACHE_RET_DATA_0"), 0x0706050403020100u);
    EXPECT_EQ(d.read("INFO.CACHE_RET_DATA_7"), 0x3F3E3D3C3B3A3938u);

    // Set 0, way 2 in the index field: an invalid entry still shows what it holds.
    ASSERT_EQ(d.write("INFO.CACHE_SEL", kBySetWay | uint64_t(0) << 30 | 2), ZUMO_STATUS_OK);
    EXPECT_EQ(d.read("INFO.CACHE_RET_INDEX"), uint64_t(2) << 32);
    EXPECT_EQ(d.read("INFO.CACHE_RET_TAG"), uint64_t(1) << 62 | 0x40);
    // Entry 3: space 4 (bit 61) only.
    cache.entries[3].tag = uint64_t(1) << 61;
    // The entry was changed just before this write, because the selecting write is what loads the
    // returned registers.
    ASSERT_EQ(d.write("INFO.CACHE_SEL", 3), ZUMO_STATUS_OK);
    EXPECT_EQ(d.read("INFO.CACHE_RET_TAG"), uint64_t(1) << 61 | 0x40);
    ASSERT_EQ(d.write("INFO.CACHE_SEL", kBySetWay | 2), ZUMO_STATUS_OK);
    EXPECT_EQ(d.read("INFO.CACHE_RET_PADDR"), 0x40u);
    EXPECT_EQ(d.read("INFO.CACHE_RET_DATA_0"), 0xABu);
    EXPECT_EQ(d.read("INFO.CACHE_RET_DATA_1"), 0u);
    EXPECT_EQ(d.read("INFO.CACHE_SEL"), kBySetWay | 2);
}

TEST(CacheDebugAdapter, RefusedSelectionsAndWrites)
{
    SmallCache cache(4, 4, 64);
    cache.entries[5].tag = 1;
    cache.entries[5].address = 0x1140;
    cache.entries[5].data[8] = 0x5A;
    pv::CacheBase_Zumo z("cpu.l1d", "Cache", &cache, nullptr);
    z.init(false);
    Debugger d(z);
    ASSERT_EQ(d.write("INFO.CACHE_SEL", 5), ZUMO_STATUS_OK);

    struct Case
    {
        uint64_t selection;
        ZumoReturn_t status;
    } cases[] = {
        {16, ZUMO_STATUS_IllegalArgument},                            // one past the last entry
        {kBySetWay | uint64_t(4) << 30, ZUMO_STATUS_IllegalArgument}, // set out of range
        {kBySetWay | 4, ZUMO_STATUS_IllegalArgument},                 // way out of range
        {uint64_t(2) << 60 | 5, ZUMO_STATUS_UnknownCommand},          // no such method
        {uint64_t(15) << 60, ZUMO_STATUS_UnknownCommand},
    };
    for (const Case& c : cases) {
        // Each starts from a good selection of entry 5.
        ASSERT_EQ(d.write("INFO.CACHE_SEL", 5), ZUMO_STATUS_OK);
        EXPECT_EQ(d.write("INFO.CACHE_SEL", c.selection), c.status) << std::hex << c.selection;
        // The selection register keeps the word as written even when it was refused.
        EXPECT_EQ(d.read("INFO.CACHE_SEL"), c.selection);
        // The old snapshot stays; the attributes go only for a refused entry.
        EXPECT_EQ(d.read("INFO.CACHE_RET_INDEX"), 0x0000000100000001u);
        EXPECT_EQ(d.read("INFO.CACHE_RET_PADDR"), 0x1140u);
        // Byte 8 of the line is the lowest byte of the second data register, so 0x5A here shows
        // that the old line data survived.
        EXPECT_EQ(d.read("INFO.CACHE_RET_DATA_1"), 0x5Au);
        // An unknown method leaves entry 5's attributes alone, valid bit plus line size 0x40. A
        // known method naming a missing entry clears them, so a debugger sees valid as 0 although
        // index, address and data are still the old ones.
        EXPECT_EQ(d.read("INFO.CACHE_RET_TAG"), c.status == ZUMO_STATUS_UnknownCommand ? (uint64_t(1) << 63 | 0x40) : 0);
    }

    // Only the selection register takes writes.
    for (const char* r : {"INFO.CACHE_INFO", "INFO.CACHE_RET_TAG", "INFO.CACHE_RET_DATA_0"})
        EXPECT_NE(d.write(r, 1), ZUMO_STATUS_OK) << r;
    EXPECT_EQ(d.read("INFO.CACHE_INFO"), 15u);
    EXPECT_EQ(d.read("INFO.CACHE_RET_DATA_0"), 0u);
    // Undeclared ids answer an error straight from the access function.
    uint8_t bytes[16] = {};
    EXPECT_EQ(pv::CacheBase_Zumo::readInfoRegister(&z, 4, bytes, false), 1u);
    // A 64-byte line has eight data registers, so this id is one past the last of them.
    EXPECT_EQ(pv::CacheBase_Zumo::readInfoRegister(&z, 6 + 8, bytes, false), 1u);
    EXPECT_EQ(pv::CacheBase_Zumo::writeInfoRegister(&z, 0, bytes, false), 3u);
}

// The size field holds only the low eight bits of the line length: 128 shows as 0x80 but 256 wraps
// to 0. The number of data registers is the length divided by 8 and does not wrap.
TEST(CacheDebugAdapter, LineSizeFieldAndDataRegistersFollowTheLine)
{
    struct Case
    {
        uint32_t line;
        uint64_t sizeField;
        uint32_t dataRegisters;
    } cases[] = {{8, 8, 1}, {64, 0x40, 8}, {128, 0x80, 16}, {256, 0, 32}};
    for (const Case& c : cases) {
        SmallCache cache(2, 1, c.line);
        // The last byte of the line must come out as the top byte of the last data register, which
        // shows that the registers reach exactly to the line's end.
        cache.entries[1].data.back() = 0xEE;
        pv::CacheBase_Zumo z("c", "Cache", &cache, nullptr);
        z.init(false);
        Debugger d(z);
        EXPECT_EQ(d.inGroup["INFO"].size(), 17u + c.dataRegisters) << c.line; // 5 registers, 12 fields
        ASSERT_EQ(d.write("INFO.CACHE_SEL", 1), ZUMO_STATUS_OK);
        // The entry's tag is 0, so every attribute bit is clear and the size field is all that
        // remains.
        EXPECT_EQ(d.read("INFO.CACHE_RET_TAG"), c.sizeField) << c.line;
        EXPECT_EQ(d.read("INFO.CACHE_RET_DATA_" + std::to_string(c.dataRegisters - 1)), uint64_t(0xEE) << 56);
    }
}

TEST(CacheDebugAdapter, GlobalMonitorGroups)
{
    SmallCache cache(4, 4, 64, false);
    cache.monitors.resize(48);
    // Monitor 3: a realm reservation (space 3: bits 63 and 62); monitor 7: a secure one; the rest free.
    cache.monitors[3] = {true, uint64_t(3) << 62 | 0x00FF00000000ABC0ull, 0x700000002Aull};
    cache.monitors[7] = {true, 0x1000, 5};
    pv::CacheBase_Zumo z("bus.ic", "LatticeInterconnect", &cache, nullptr);
    z.init(true);
    Debugger d(z);

    // Only monitor groups are present: the cache reports no content, so there is no INFO group
    // beside the 48.
    ASSERT_EQ(d.groupNames.size(), 48u);
    for (uint32_t i = 0; i < 48; ++i)
        EXPECT_EQ(d.groupNames[i], "GLOBAL_MONITOR_" + std::to_string(i));
    const std::vector<std::string> regs{"GLOBAL_MONITOR_MANAGER_ID_64", "GLOBAL_MONITOR_STATE",
                                        "GLOBAL_MONITOR_ADDRESS",       "GLOBAL_MONITOR_SECURE_STATE",
                                        "GLOBAL_MONITOR_EXTENT",        "GLOBAL_MONITOR_PAS_STATE"};
    EXPECT_EQ(d.inGroup["GLOBAL_MONITOR_47"],
              (std::vector<std::string>{"GLOBAL_MONITOR_MANAGER_ID_64", "GLOBAL_MONITOR_STATE", "STATE",
                                        "GLOBAL_MONITOR_ADDRESS", "GLOBAL_MONITOR_SECURE_STATE", "NS",
                                        "GLOBAL_MONITOR_EXTENT", "GLOBAL_MONITOR_PAS_STATE", "PAS"}));

    auto reg = [&](int i, const std::string& r) { return d.read("GLOBAL_MONITOR_" + std::to_string(i) + "." + r); };
    EXPECT_EQ(reg(3, "GLOBAL_MONITOR_MANAGER_ID_64"), 0x700000002Aull);
    EXPECT_EQ(reg(3, "GLOBAL_MONITOR_STATE"), 1u);
    // The two space bits at the top of the monitor's address are removed here; they appear in the
    // PAS register as 3 instead.
    EXPECT_EQ(reg(3, "GLOBAL_MONITOR_ADDRESS"), 0x00FF00000000ABC0ull);
    EXPECT_EQ(reg(3, "GLOBAL_MONITOR_SECURE_STATE"), 1u);
    EXPECT_EQ(reg(3, "GLOBAL_MONITOR_EXTENT"), 64u);
    EXPECT_EQ(reg(3, "GLOBAL_MONITOR_PAS_STATE"), 3u);
    EXPECT_EQ(reg(7, "GLOBAL_MONITOR_SECURE_STATE"), 0u);
    EXPECT_EQ(reg(7, "GLOBAL_MONITOR_PAS_STATE"), 0u);
    EXPECT_EQ(reg(7, "GLOBAL_MONITOR_MANAGER_ID_64"), 5u);
    // A free monitor reads zero in every register, the extent included, although the extent of a
    // held one is the 64-byte line.
    for (const std::string& r : regs)
        EXPECT_EQ(reg(8, r), 0u) << r;

    // Read-only: refused before the adapter is asked; the adapter refuses on its own as well.
    EXPECT_NE(d.write("GLOBAL_MONITOR_3.GLOBAL_MONITOR_STATE", 0), ZUMO_STATUS_OK);
    uint8_t bytes[16] = {};
    // Each monitor takes six consecutive ids, so 6 * 3 + 1 = 19 is the second register of monitor
    // 3, its state.
    EXPECT_EQ(pv::CacheBase_Zumo::writeGlobalMonitorRegister(&z, 6 * 3 + 1, bytes, false), 3u);
    EXPECT_EQ(reg(3, "GLOBAL_MONITOR_STATE"), 1u);
}

TEST(CacheDebugAdapter, ViewerSpacesNonSecureThenSecure)
{
    SmallCache cache(4, 4, 64);
    Viewer readOnly(true, false), readWrite(true, true), writeOnly(false, true);
    pv::CacheBase_Zumo z("cpu.l1d", "Cache", &cache, nullptr);
    // The viewers are added before init, and their order fixes the order of the spaces checked
    // below.
    z.addMemoryViewer(&readOnly);
    z.addMemoryViewer(&readWrite);
    z.addMemoryViewer(&writeOnly);
    z.init(false);

    ZumoTargetFeatures_t f{};
    ASSERT_EQ(z.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
    ASSERT_EQ(f.nrMemSpaces, 6u);
    std::vector<ZumoMemSpaceInfo_t> spaces(6);
    uint32_t got = 0;
    ASSERT_EQ(z.ZumoMemGetSpaces(0, 6, &got, spaces.data()), ZUMO_STATUS_OK);
    ASSERT_EQ(got, 6u);
    const uint32_t access[] = {ZUMO_MEM_ReadOnly, ZUMO_MEM_ReadWrite, ZUMO_MEM_WriteOnly};
    for (uint32_t s = 0; s < 6; ++s) {
        // Each viewer yields two neighbouring spaces, non-secure first. Space 5, for example, is
        // the secure side of viewer 5 / 2 = 2, the write-only one.
        const bool secure = s % 2 == 1;
        EXPECT_STREQ(spaces[s].name, secure ? "cpu.l1d.Cache contents-S" : "cpu.l1d.Cache contents-NS");
        EXPECT_STREQ(spaces[s].description, secure ? "Secure: Cache contents" : "Non-Secure: Cache contents");
        EXPECT_EQ(spaces[s].bitsPerMau, 8u);
        EXPECT_EQ(spaces[s].maxAddress, 0xFFFFFFFFFFFFull);
        EXPECT_EQ(spaces[s].isProgramMemory, 0u);
        EXPECT_EQ(spaces[s].endianness, 1u);
        EXPECT_EQ(spaces[s].invariance, 0u);
        EXPECT_EQ(spaces[s].isVirtualMemory, 0u);
        EXPECT_EQ(spaces[s].isCache, 1u);
        ASSERT_EQ(spaces[s].nrMemBlocks, 1u);
        ZumoMemBlockInfo_t block{};
        uint32_t n = 0;
        ASSERT_EQ(z.ZumoMemGetBlocks(spaces[s].memSpaceId, 0, 1, &n, &block), ZUMO_STATUS_OK);
        EXPECT_STREQ(block.name, spaces[s].name) << "named after its space";
        EXPECT_STREQ(block.description, "Mem");
        EXPECT_EQ(block.readWrite, access[s / 2]) << s;
        EXPECT_EQ(block.parentID, 0xFFFFu);
        EXPECT_EQ(block.startAddr, 0u);
        // The 28 entries not listed are zero and are compared too, so an extra access size
        // reported by the adapter would fail the test.
        const uint32_t widths[32] = {1, 2, 4, 8};
        EXPECT_EQ(0, std::memcmp(block.supportedMultiplesOfMAU, widths, sizeof widths)) << "accesses of 1, 2, 4 and 8";
    }
}

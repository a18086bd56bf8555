// Register tables of a debug adapter: default access functions, groups, compound registers,
// listings, and reads and writes of plain, offset, wide and string registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"
#include "zumo_test_support.h"

namespace {

using namespace rezoza;

// The tests register table rows with an adapter and then go through its public calls as a debugger
// would, comparing the returned status, the count of finished records and the bytes on both sides.
// A row from entry() is paired with access functions: onStorage() leaves the adapter to pick them
// by width, while WideComponent and the local structs supply callbacks. Registers are addressed by
// regNumber, their position in order of registration, and not by the registerId in the row.
// Several tests build on numbers fixed by earlier AddRegister calls, so adding a row in the middle
// shifts what rec() addresses.
mn::RegisterTableEntry entry(const char* name, const char* groups, uint32_t id, uint32_t bits)
{
    mn::RegisterTableEntry e;
    e.name = name;
    e.groups = groups;
    e.registerId = id;
    e.bitsWide = bits;
    e.description = name;
    return e;
}

// Only the storage pointer is set, so AddRegister has to choose read and write functions from the
// row's width and offset. The adapter works on the variable itself, which must outlive its use.
mn::RegisterAccessFunctions onStorage(void* p)
{
    mn::RegisterAccessFunctions f;
    f.storage = p;
    return f;
}

// Clearing the whole record leaves its attribute and value bytes at 0, so a record used for a
// write without further setup writes zeros. offset128 picks the 128-bit slice of a wide register
// or the 16-byte piece of a string.
ZumoReg_t rec(uint32_t n, uint16_t offset128 = 0)
{
    ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = n;
    r.offset128 = offset128;
    return r;
}

// Reads the first eight bytes in host order, so the expected numbers assume a little-endian
// machine. For a narrower register it also shows that the bytes above its width, up to the eighth,
// came back as 0.
uint64_t low64(const ZumoReg_t& r)
{
    uint64_t v;
    std::memcpy(&v, r.bytes, 8);
    return v;
}

// A component keeping a 128-bit value that its registers are slices of.
struct WideComponent
{
    uint8_t value[16] = {};
    int reads = 0, writes = 0;
    AccessFuncResult writeResult = 0;
    static AccessFuncResult read(void* self, uint32_t, uint8_t* bytes, bool)
    {
        auto* c = static_cast<WideComponent*>(self);
        ++c->reads;
        std::memcpy(bytes, c->value, 16); // the whole value, more than the register's bytes
        return 0;
    }
    // A non-zero writeResult is returned with value left untouched, which imitates a component
    // that refuses the write. On success all 16 bytes are replaced, so the caller has to pass the
    // neighbouring bits along with the register's own.
    static AccessFuncResult write(void* self, uint32_t, const uint8_t* bytes, bool)
    {
        auto* c = static_cast<WideComponent*>(self);
        ++c->writes;
        if (c->writeResult == 0)
            std::memcpy(c->value, bytes, 16);
        return c->writeResult;
    }
};

class Registers : public ::testing::Test
{
protected:
    mn::ZumoBase adapter{"top.cpu", nullptr};
    uint8_t r8 = 0x12;
    uint16_t r16 = 0x3456;
    uint32_t r32 = 0x789abcde;
    uint64_t r64 = 0x0102030405060708ull;
    bool flag = true;
};

// Covers the widths that get default functions over plain storage: 8, 16, 32, 64 and 1 bit, the
// last on a bool. Registration order gives them the numbers 0 to 4, here equal to their ids.
TEST_F(Registers, StorageRegistersReadAndWriteThroughTheDefaults)
{
    ASSERT_TRUE(adapter.AddRegister(entry("R8", "core", 0, 8), onStorage(&r8)));
    ASSERT_TRUE(adapter.AddRegister(entry("R16", "core", 1, 16), onStorage(&r16)));
    ASSERT_TRUE(adapter.AddRegister(entry("R32", "core", 2, 32), onStorage(&r32)));
    ASSERT_TRUE(adapter.AddRegister(entry("R64", "core", 3, 64), onStorage(&r64)));
    ASSERT_TRUE(adapter.AddRegister(entry("F", "core", 4, 1), onStorage(&flag)));
    ZumoReg_t regs[5] = {rec(0), rec(1), rec(2), rec(3), rec(4)};
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoRegRead(5, regs, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(low64(regs[0]), 0x12u);
    EXPECT_EQ(low64(regs[1]), 0x3456u);
    EXPECT_EQ(low64(regs[2]), 0x789abcdeu);
    EXPECT_EQ(low64(regs[3]), 0x0102030405060708ull);
    EXPECT_EQ(low64(regs[4]), 1u);

    zumo_test::RecordingCallback client("c");
    // The client is enabled for refresh alone and is added after the read, so its log holds just
    // what the write below causes.
    adapter.ZumoXfaceAddCallback(&client, zumo_test::flags({ZUMO_CB_Refresh}).data());
    uint64_t v = 0xAABBCCDDEEFF0011ull;
    std::memcpy(regs[3].bytes, &v, 8);
    regs[0].bytes[0] = 0x99;
    regs[4].bytes[0] = 0;
    // The records come from the read above and still carry their register numbers; only the value
    // bytes were changed. The three writes together produce a single refresh call.
    ZumoReg_t w[3] = {regs[0], regs[3], regs[4]};
    ASSERT_EQ(adapter.ZumoRegWrite(3, w, &n, 1), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(r8, 0x99);
    EXPECT_EQ(r64, v);
    EXPECT_FALSE(flag);
    EXPECT_EQ(client.calls, std::vector<std::string>({"refresh 2"}));

    // A null array and a last argument of 2 are rejected as illegal arguments. A register number
    // past the table is not an error: the call returns OK with a count of 0, so callers must check
    // the count as well as the status.
    EXPECT_EQ(adapter.ZumoRegRead(1, nullptr, &n, 0), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoRegRead(1, regs, &n, 2), ZUMO_STATUS_IllegalArgument);
    ZumoReg_t beyond = rec(17);
    EXPECT_EQ(adapter.ZumoRegRead(1, &beyond, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0u);
}

// A width of 12 bits or a non-zero LSB offset has no default function. AddRegister still returns
// true and keeps the row, printing one message each for read and write; the messages count entries
// from 1, so register number 0 appears as entry 1.
TEST_F(Registers, DefaultsThatCannotBeAssignedAreReportedAndReadAsZero)
{
    uint16_t twelve = 0xFFF;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(adapter.AddRegister(entry("odd", "g", 0, 12), onStorage(&twelve)));
    mn::RegisterTableEntry shifted = entry("sh", "g", 1, 8);
    shifted.lsbOffset = 8;
    ASSERT_TRUE(adapter.AddRegister(shifted, onStorage(&r16)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ZumoBase::AddRegister: Cannot assign default register access read function for register table entry 1, bitwidth 12\n"
              "ZumoBase::AddRegister: Cannot assign default register access write function for register table entry 1, bitwidth 12\n"
              "ZumoBase::AddRegister: Cannot assign default register access read function for register table entry 2, LSB offset 8\n"
              "ZumoBase::AddRegister: Cannot assign default register access write function for register table entry 2, LSB offset 8\n");
    ZumoReg_t r = rec(0);
    // Filling the value with 0xEE first proves that the read really stores zeros: the result is 0
    // although the storage holds 0xFFF.
    std::memset(r.bytes, 0xEE, 16);
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoRegRead(1, &r, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(low64(r), 0u);
}

// With neither storage nor functions, a read ends in the adapter's own RegisterRead, which prints
// a message and refuses. The default-constructed adapter has no name, hence '<Unknown>' in the
// text. The count starts at 9 to show that it is set to 0 on failure.
TEST_F(Registers, RegistersWithoutStorageUseTheOverridableDefaults)
{
    mn::ZumoBase anonymous;
    ASSERT_TRUE(anonymous.AddRegister(entry("byid", "g", 7, 32), mn::RegisterAccessFunctions()));
    ZumoReg_t r = rec(0);
    uint32_t n = 9;
    testing::internal::CaptureStdout();
    // A component that never implemented reads does not get a success back.
    EXPECT_EQ(anonymous.ZumoRegRead(1, &r, &n, 0), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZumoBase::RegisterRead not implemented for component '<Unknown>'\n");
    EXPECT_EQ(n, 0u);
}

TEST_F(Registers, PermissionsComeFromTheTableAndFailuresAreReported)
{
    mn::RegisterTableEntry wo = entry("WO", "g", 0, 32);
    wo.attribute = ZUMO_REG_WRITE_ONLY;
    mn::RegisterTableEntry ro = entry("RO", "g", 1, 32);
    ro.attribute = ZUMO_REG_READ_ONLY_RESTRICTED;
    // Registration order makes RW number 0, WO number 1 and RO number 2, whatever their ids 2, 0
    // and 1 say. All three share r32, so a refusal can only come from the row's attribute.
    ASSERT_TRUE(adapter.AddRegister(entry("RW", "g", 2, 32), onStorage(&r32)));
    ASSERT_TRUE(adapter.AddRegister(wo, onStorage(&r32)));
    ASSERT_TRUE(adapter.AddRegister(ro, onStorage(&r32)));
    ZumoReg_t regs[2] = {rec(0), rec(1)}; // the caller leaves attribute 0 in its record
    uint32_t n = 0;
    // Records are handled in order and the first refusal ends the call. RW succeeds and WO is
    // denied, so the count of 1 tells the caller which record failed. The write below follows the
    // same rule with RO in second place.
    EXPECT_EQ(adapter.ZumoRegRead(2, regs, &n, 0), ZUMO_STATUS_PermissionDenied);
    EXPECT_EQ(n, 1u);
    ZumoReg_t w[2] = {rec(0), rec(2)};
    EXPECT_EQ(adapter.ZumoRegWrite(2, w, &n, 0), ZUMO_STATUS_PermissionDenied);
    EXPECT_EQ(n, 1u);

    WideComponent comp;
    comp.writeResult = 10; // security violation
    mn::RegisterAccessFunctions f;
    f.readById = {&comp, WideComponent::read};
    f.writeById = {&comp, WideComponent::write};
    ASSERT_TRUE(adapter.AddRegister(entry("SEC", "g", 9, 32), f));
    zumo_test::RecordingCallback client("c");
    adapter.ZumoXfaceAddCallback(&client, zumo_test::allFlags().data());
    // SEC is the fourth row and so has number 3, while its callbacks are registered under id 9.
    // The callback's result 10 must reach the caller as a status of its own, distinct from a
    // denied permission.
    ZumoReg_t sec = rec(3);
    EXPECT_EQ(adapter.ZumoRegWrite(1, &sec, &n, 0), ZUMO_STATUS_SecurityViolation);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(client.calls.empty()); // no refresh for a refused write
}

// The 64-bit register starts at bit 16, so it covers bytes 2 to 9 of the component's value. Those
// hold 0xA2 to 0xA9, which read as 0xA9A8A7A6A5A4A3A2 on a little-endian host.
TEST_F(Registers, OffsetRegistersReplaceOnlyTheirBits)
{
    WideComponent comp;
    for (int i = 0; i < 16; ++i)
        comp.value[i] = static_cast<uint8_t>(0xA0 + i);
    mn::RegisterTableEntry e = entry("MID", "g", 5, 64);
    e.lsbOffset = 16;
    mn::RegisterAccessFunctions f;
    f.readById = {&comp, WideComponent::read};
    f.writeById = {&comp, WideComponent::write};
    ASSERT_TRUE(adapter.AddRegister(e, f));
    ZumoReg_t r = rec(0);
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoRegRead(1, &r, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(low64(r), 0xA9A8A7A6A5A4A3A2ull);
    EXPECT_EQ(r.bytes[8], 0); // bits beyond the register read as 0
    const uint64_t v = 0x1122334455667788ull;
    std::memcpy(r.bytes, &v, 8);
    // The write must put 0x88 to 0x11 into bytes 2 to 9 and keep bytes 0, 1 and 10 to 15. As the
    // component's write replaces all 16 bytes, the neighbours have to be merged in before it is
    // called, and the 0xFF filler must not leak into byte 10.
    std::memset(r.bytes + 8, 0xFF, 8); // beyond the register's width: ignored
    ASSERT_EQ(adapter.ZumoRegWrite(1, &r, &n, 0), ZUMO_STATUS_OK);
    const uint8_t expected[16] = {0xA0, 0xA1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33,
                                  0x22, 0x11, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    EXPECT_EQ(0, std::memcmp(comp.value, expected, 16));
}

// One record carries 16 value bytes, so a 256-bit register takes two records with the same number
// and offset128 0 and 1. The callback copies all 32 bytes in one go, so the buffer it is given
// must hold the full register and not just one slice.
TEST_F(Registers, WideRegistersTravelIn128BitSlices)
{
    struct Wide256
    {
        uint8_t value[32];
        static AccessFuncResult read(void* self, uint32_t, uint8_t* bytes, bool)
        {
            std::memcpy(bytes, static_cast<Wide256*>(self)->value, 32);
            return 0;
        }
    } comp;
    for (int i = 0; i < 32; ++i)
        comp.value[i] = static_cast<uint8_t>(i);
    mn::RegisterAccessFunctions f;
    f.readById = {&comp, Wide256::read};
    ASSERT_TRUE(adapter.AddRegister(entry("Q", "simd", 0, 256), f));
    ZumoReg_t r[2] = {rec(0, 0), rec(0, 1)};
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoRegRead(2, r, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(0, std::memcmp(r[0].bytes, comp.value, 16));
    EXPECT_EQ(0, std::memcmp(r[1].bytes, comp.value + 16, 16));
}

TEST_F(Registers, StringRegistersTravelIn16ByteChunks)
{
    // Storage read function: chunk k of the text, 15 characters each, k in byte 15.
    struct Text
    {
        std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD"; // 40 characters
        std::vector<int> asked;
        std::vector<std::string> written;
        static AccessFuncResult read(void* self, void*, uint8_t* b, bool)
        {
            Text* t = static_cast<Text*>(self);
            const int k = b[15];
            t->asked.push_back(k);
            const size_t from = size_t(k) * 15;
            // Only the 15 text bytes are cleared; byte 15 keeps the chunk number that came in. A
            // chunk starting past the end of the text stays all zero.
            std::memset(b, 0, 15);
            if (from < t->text.size())
                std::memcpy(b, t->text.data() + from, std::min<size_t>(15, t->text.size() - from));
            return 0;
        }
        static AccessFuncResult write(void* self, void*, const uint8_t* b, bool)
        {
            // The explicit length of 16 keeps embedded zeros and the chunk number in byte 15,
            // which the comparisons below need.
            static_cast<Text*>(self)->written.push_back(std::string(reinterpret_cast<const char*>(b), 16));
            return 0;
        }
    } t;
    mn::RegisterTableEntry e = entry("NAME", "info", 0, 0);
    e.display = ZUMO_REGTYPE_STRING;
    mn::RegisterAccessFunctions f;
    f.storage = &t;
    f.read = {&t, Text::read};
    f.write = {&t, Text::write};
    ASSERT_TRUE(adapter.AddRegister(e, f));
    ZumoReg_t r[4] = {rec(0, 0), rec(0, 1), rec(0, 2), rec(0, 3)};
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoRegRead(4, r, &n, 0), ZUMO_STATUS_OK);
    // Records cut the text every 16 characters but the callback hands it out in pieces of 15, so
    // the adapter has to reassemble it. Four records cost four callback calls, with chunk 0 asked
    // for twice. No chunk 3 is requested, as chunk 2 holds only characters 30 to 39. Record 2 gets
    // the last 8 characters and zeros, and record 3, which would start at character 48, is all
    // zero.
    EXPECT_EQ(t.asked, std::vector<int>({0, 0, 1, 2}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r[0].bytes), 16), t.text.substr(0, 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r[1].bytes), 16), t.text.substr(16, 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r[2].bytes), 8), t.text.substr(32, 8));
    EXPECT_EQ(r[2].bytes[8], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r[3].bytes), 16), std::string(16, '\0'));

    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    ZumoReg_t w[2] = {rec(0, 0), rec(0, 1)};
    std::memcpy(w[0].bytes, twenty.data(), 16);
    std::memcpy(w[1].bytes, twenty.data() + 16, 4);
    ASSERT_EQ(adapter.ZumoRegWrite(2, w, &n, 0), ZUMO_STATUS_OK);
    ASSERT_EQ(t.written.size(), 2u);
    // Written chunks carry 14 characters, a zero in byte 14 and the chunk number in byte 15,
    // unlike the 15 characters of a read chunk. The 20 characters therefore split into 14 and 6.
    EXPECT_EQ(t.written[0], std::string("ABCDEFGHIJKLMN\0\0", 16));
    EXPECT_EQ(t.written[1], std::string("OPQRST\0\0\0\0\0\0\0\0\0\x01", 16));

    // A string register without functions or storage falls to the adapter's default, which refuses.
    mn::RegisterTableEntry lost = entry("LOST", "info", 1, 0);
    lost.display = ZUMO_REGTYPE_STRING;
    mn::RegisterAccessFunctions none;
    none.readStringById = {nullptr, nullptr};
    ASSERT_TRUE(adapter.AddRegister(lost, none));
    ZumoReg_t l = rec(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(adapter.ZumoRegRead(1, &l, &n, 0), ZUMO_STATUS_CmdNotSupported); // the default answers 4
    testing::internal::GetCapturedStdout();
}

TEST_F(Registers, GroupsCompoundsAndListings)
{
    // Group names are split at commas and trimmed, and the empty one is dropped, leaving core and
    // fp. A belongs to both, so it is listed twice below although it is one register with number
    // 0.
    ASSERT_TRUE(adapter.AddRegister(entry("A", " core , , fp ", 1, 32), onStorage(&r32)));
    ASSERT_TRUE(adapter.AddRegister(entry("PAIR", "core", 5, 64), onStorage(&r64)));
    // The 5 is PAIR's registerId, not its number, and the compound must already be registered. LO
    // and HI become registers 2 and 3 and are counted in PAIR's group; HI starts at bit 32.
    ASSERT_TRUE(adapter.AddCompoundComponent("LO", 5, 32, ZUMO_REGTYPE_HEX, "low", 0, 0, nullptr, 0, nullptr));
    ASSERT_TRUE(adapter.AddCompoundComponent("HI", 5, 32, ZUMO_REGTYPE_HEX, "high", 32, 0, nullptr, 0, nullptr));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(adapter.AddCompoundComponent("X", 9, 8, 0, "", 0, 0, nullptr, 0, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZumoBase::construct, component 'top.cpu':  Component register 'X' references no existing compound "
              "register with registerId 9. The register is not added.\n");

    ZumoRegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(adapter.ZumoRegGetGroups(0, 4, &n, groups), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(groups[0].name, "core");
    EXPECT_EQ(groups[0].numRegsInGroup, 4u); // A, PAIR and its two components
    EXPECT_STREQ(groups[1].name, "fp");
    ASSERT_EQ(adapter.ZumoRegGetGroups(5, 4, &n, groups), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0u);

    ZumoRegInfo_t infos[8];
    // Group 0xFFFFFFFF asks for all groups one after another, giving A, PAIR, LO, HI, A. Starting
    // at position 1 leaves four entries, and the last one is A again through fp. An unknown group
    // such as 7 yields OK and no entries.
    ASSERT_EQ(adapter.ZumoRegGetMap(0xFFFFFFFFu, 1, 8, &n, infos), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 4u); // core: A PAIR LO HI, fp: A; from position 1
    EXPECT_STREQ(infos[0].name, "PAIR");
    EXPECT_EQ(infos[0].details.type, uint32_t(ZUMO_REGTYPE_Compound));
    EXPECT_EQ(infos[0].details.count, 2u);
    EXPECT_STREQ(infos[3].name, "A");
    EXPECT_EQ(infos[2].lsbOffset, 32u);
    ASSERT_EQ(adapter.ZumoRegGetMap(1, 0, 8, &n, infos), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(adapter.ZumoRegGetMap(7, 0, 8, &n, infos), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0u);

    uint32_t parts[4];
    // The compound is named by its register number 1, and the parts come back as register numbers
    // too. A start of 1 skips LO and leaves HI.
    ASSERT_EQ(adapter.ZumoRegGetCompound(1, 0, 4, &n, parts), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(parts[0], 2u);
    EXPECT_EQ(parts[1], 3u);
    ASSERT_EQ(adapter.ZumoRegGetCompound(1, 1, 4, &n, parts), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(adapter.ZumoRegGetCompound(1, 0, 4, nullptr, parts), ZUMO_STATUS_IllegalArgument);

    // Components read their slice of the compound's storage.
    ZumoReg_t hi = rec(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(adapter.ZumoRegRead(1, &hi, &n, 0), ZUMO_STATUS_CmdNotSupported)
        << "components without access functions fall to the adapter's default";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZumoBase::RegisterRead not implemented for component 'top.cpu'\n");
}

// An unknown result such as 12 still yields a usable status, the general error, and is reported on
// stderr.
TEST(RegisterStatus, AccessResultsMapToStatusCodes)
{
    EXPECT_EQ(mn::ZumoBase::AccessFuncResultToZumoStatus(11), ZUMO_STATUS_PermissionDenied);
    EXPECT_EQ(mn::ZumoBase::AccessFuncResultToZumoStatus(0), ZUMO_STATUS_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mn::ZumoBase::AccessFuncResultToZumoStatus(12), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ZumoBase::AccessFuncResultToZumoStatus(): unknown AccessFuncResult value '12'\n");
}

} // namespace

namespace {

// Rows and access records are separate arrays: a row takes the next record only if
// hasAccessFunctions is set. B is the second row but the first to ask, so it gets records[0], and
// the array needs just one element for four rows.
TEST(ComponentTables, RowsTakeTheirAccessRecordsInOrder)
{
    mn::ZumoBase adapter("top.dev", nullptr);
    uint32_t storage = 0x55;
    mn::RegisterAccessFunctions records[1];
    records[0].storage = &storage;
    mn::RegisterTableEntry rows[4];
    const char* names[4] = {"A", "B", "C", "PC_MEMSPACE"};
    for (uint32_t i = 0; i < 4; ++i) {
        rows[i].name = names[i];
        rows[i].groups = "g";
        rows[i].registerId = i;
        rows[i].bitsWide = 32;
    }
    rows[1].hasAccessFunctions = 1; // only B has a record: the first one
    adapter.AddMemorySpace("m", "", 0, 8, 0, 0, 0, 0, 0, 0);
    testing::internal::CaptureStdout();
    adapter.addComponentTables(rows, 4, records);
    // The row named PC_MEMSPACE is found by its name, and its position 3 is kept. The index is
    // checked before the second load and the features query, since it is back at -1 after them.
    EXPECT_EQ(adapter.getPcMemSpaceIndex(), 3);
    ASSERT_EQ(adapter.getNumRegisters(), 4u);
    ZumoReg_t r[2];
    std::memset(r, 0, sizeof r);
    r[0].regNumber = 1;
    r[1].regNumber = 0;
    uint32_t n = 0;
    EXPECT_EQ(adapter.ZumoRegRead(1, r, &n, 0), ZUMO_STATUS_OK);
    EXPECT_EQ(r[0].bytes[0], 0x55);
    EXPECT_EQ(adapter.ZumoRegRead(1, &r[1], &n, 0), ZUMO_STATUS_CmdNotSupported); // A: no storage, no function
    testing::internal::GetCapturedStdout();
    adapter.addComponentTables(rows, 4, records); // a second call adds nothing
    EXPECT_EQ(adapter.getNumRegisters(), 4u);
    ZumoTargetFeatures_t f;
    adapter.ZumoXfaceGetFeatures(&f);
    EXPECT_EQ(f.nrMemSpaces, 1u);
    EXPECT_EQ(adapter.getPcMemSpaceIndex(), -1); // every query forgets the row again
}

} // namespace

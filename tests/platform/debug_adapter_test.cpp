// The generated components on the component debug interface, with the interface itself as the
// client: each type's adapter class, its features and "GetFeatures", the register and parameter
// tables of the builder frame, the RAM device's contents space, the debug maps of composites with
// their proxies and sub-targets, and the simulation control members.
#include "test_composites.h"

#include "tests/bus/endpoint_test_support.h"

#include "framework/connect/control_protocol.h"
#include "framework/component/simulation_context.h"
#include "framework/component/simulation_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using namespace platformtest;
using ::testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The type name doubles as the instance name, so a component made here answers to its type in
// debug maps, such as "OrGate". The context falls back to platformContext() when none is given. A
// product that is not a GeneratedComponent gives an empty pointer, because the cast fails.
std::unique_ptr<GeneratedComponent> make(const std::string& type, const mn::Params& params = {},
                                         mn::SimulationContext* context = nullptr)
{
    // The function found is called at once, so the type has to be one that findFactoryFunction
    // knows. The hold keeps the factory for the length of this call only; the component outlives
    // it.
    FactoryHold f(findFactoryFunction(type)());
    return std::unique_ptr<GeneratedComponent>(
        dynamic_cast<GeneratedComponent*>(f->instantiate(type, context ? context : platformContext(), params)));
}

// Name fields in the debug records have a fixed size, so the search for the terminator stops at n.
// A field filled to its last byte gives n characters and no read beyond it.
std::string text(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

rezoza::ZumoTargetFeatures_t featuresOf(rezoza::Zumo& z)
{
    // The record is cleared first, so a field the adapter does not set reads as zero and not as
    // stack contents. The status is checked with EXPECT because ASSERT can only be used in
    // functions that return void.
    rezoza::ZumoTargetFeatures_t f;
    std::memset(&f, 0, sizeof f);
    EXPECT_EQ(z.ZumoXfaceGetFeatures(&f), rezoza::ZUMO_STATUS_OK);
    return f;
}

// Every type's configure makes an adapter of the type's own class, whose target features name the
// type; the defaults the class keeps are the base's.
TEST(DebugAdapter, EveryTypeHasItsOwnAdapterClass)
{
    // Maps the type name to the adapter class expected for it. The macro pastes the name into
    // Component_<name>_Zumo and ignores the version and register columns. Keeping the addresses is
    // fine because type_info objects live until the program ends.
    std::map<std::string, const std::type_info*> classes;
#define KT_CLASS(Name, version, etfr) classes[#Name] = &typeid(Component_##Name##_Zumo);
    KT_ADAPTER_TYPES(KT_CLASS)
#undef KT_CLASS
    ASSERT_EQ(classes.size(), 34u);
    // The table ends at a row whose type is null. Each listed type goes through one whole life
    // here: made, configured, queried, terminated. The adapter exists only between
    // control_configure and control_terminate, which the null checks at both ends pin down.
    for (const NamedFactory* f = generatedFactories(); f->type; ++f) {
        SCOPED_TRACE(f->type);
        auto c = make(f->type);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->debugAdapter(), nullptr);
        c->control_configure({});
        mn::ZumoBase* z = c->debugAdapter();
        ASSERT_NE(z, nullptr);
        // typeid on the dereferenced pointer gives the dynamic class, so an adapter of a shared
        // base class would fail here. at() throws if a factory type has no entry in the adapter
        // list, which ties the two tables together.
        EXPECT_EQ(typeid(*z), *classes.at(f->type));
        EXPECT_EQ(c->getDebugObject(), z);
        EXPECT_EQ(z->getInstanceName(), c->getName());
        const rezoza::ZumoTargetFeatures_t feat = featuresOf(*z);
        EXPECT_EQ(text(feat.targetName, sizeof feat.targetName), f->type);
        EXPECT_FALSE(feat.fProfilingAvailable);
        EXPECT_TRUE(feat.nExtendedTargetFeaturesRegNumValid);
        EXPECT_EQ(feat.nPCRegNum, 0xFFFFFFFFu);
        // The defaults the generated classes leave alone.
        rezoza::ZumoLocation_t where{};
        uint8_t data[64];
        uint32_t n = 7;
        // These operations answer with a status before using their arguments: the cache
        // information call even gets a null record.
        EXPECT_EQ(z->ZumoCacheRead(where, 1, data, data, nullptr, nullptr, &n, 0), rezoza::ZUMO_STATUS_CmdNotSupported);
        EXPECT_EQ(z->ZumoGetCacheInfo(0, nullptr), rezoza::ZUMO_STATUS_CmdNotSupported);
        EXPECT_EQ(z->ZumoExecUnloadApplication("x"), rezoza::ZUMO_STATUS_CmdNotSupported);
        rezoza::ZumoAddress_t a{};
        // A recognisable address goes in, so the zero that comes back shows that the default does
        // not echo its input.
        a.location.addr = 0x1234;
        const rezoza::ZumoAddress_t v = z->ZumoPhysicalToVirtual(a);
        EXPECT_EQ(v.overlay, 0u);
        EXPECT_EQ(v.location.spaceId, 0xFFFFFFFFu);
        EXPECT_EQ(v.location.addr, 0u);
        // Every parameter the debugger lists reads back what the component holds.
        std::vector<rezoza::ZumoParameterInfo_t> listed(c->parameterDescriptions().size() + 1);
        uint32_t count = 0;
        // The array has one slot more than the component has parameters, so a surplus record would
        // raise the count instead of being cut off. Any status other than OK leads to the else
        // branch, where the component must have no parameters at all.
        if (!listed.empty() && z->ZumoGetParameters(0, uint32_t(listed.size()), &count, listed.data()) ==
                                   rezoza::ZUMO_STATUS_OK) {
            EXPECT_EQ(count, c->parameterDescriptions().size());
            // Each record as the type's factory lists it, to the last byte, also when asked by name.
            FactoryHold own(f->getFactory());
            const auto* ownFactory = dynamic_cast<GeneratedComponentFactory*>(own.get());
            ASSERT_NE(ownFactory, nullptr);
            const StaticRecords& records = ownFactory->ownRecords();
            // Both limits are needed: the debugger's list may be longer than the factory's own
            // records, and only the common leading part is compared. The loop over values further
            // down covers the whole list.
            for (uint32_t i = 0; i < count && i < records.parameterCount; ++i) {
                EXPECT_EQ(std::memcmp(&listed[i], &records.parameters[i], sizeof listed[i]), 0) << listed[i].name;
                rezoza::ZumoParameterInfo_t byName;
                // Plain bytes under its constructor: the fill shows any byte the call leaves.
                std::memset(static_cast<void*>(&byName), 0xA5, sizeof byName);
                ASSERT_EQ(z->ZumoGetParameterInfo(listed[i].name, &byName), rezoza::ZUMO_STATUS_OK) << listed[i].name;
                // Comparing the raw bytes also covers the space behind each string's terminator,
                // which a comparison field by field would miss.
                EXPECT_EQ(std::memcmp(&byName, &listed[i], sizeof byName), 0) << listed[i].name;
            }
            for (uint32_t i = 0; i < count; ++i) {
                // The id and the data type are inputs to the query; the rest of the record is the
                // answer. The type must match the parameter, because a text asked for as an
                // integer is refused, as the record table test shows.
                rezoza::ZumoParameterValue_t value;
                std::memset(&value, 0, sizeof value);
                value.parameterID = listed[i].id;
                value.dataType = listed[i].dataType;
                uint32_t got = 0;
                ASSERT_EQ(z->ZumoGetParameterValues(1, &got, &value), rezoza::ZUMO_STATUS_OK) << listed[i].name;
                // Texts come back in stringValue and other values in intValue, so each kind is
                // compared with the matching read function of the component. The integer is cast
                // to unsigned to compare bit patterns: a stored -1 matches sixty-four set bits.
                if (listed[i].dataType == rezoza::ZUMO_PARAM_STRING) {
                    std::string own;
                    c->parameter_read_string_func(listed[i].id, own);
                    EXPECT_EQ(value.stringValue, own) << listed[i].name;
                } else {
                    uint64_t own = 0;
                    c->parameter_read_func(listed[i].id, &own);
                    EXPECT_EQ(uint64_t(value.intValue), own) << listed[i].name;
                }
            }
        } else {
            // A refused list is accepted only for a type without parameters; for other types it
            // would hide records from the debugger.
            EXPECT_TRUE(c->parameterDescriptions().empty());
        }
        c->control_terminate();
        EXPECT_EQ(c->debugAdapter(), nullptr);
    }
}

TEST(DebugAdapter, FeaturesOfTheUartAndTheTopAndANullComponent)
{
    auto uart = make("KU101_Uart");
    uart->control_configure({});
    // featuresOf returns a copy, so f can still be read after the adapter is gone, and it is
    // reused for the next component.
    rezoza::ZumoTargetFeatures_t f = featuresOf(*uart->debugAdapter());
    EXPECT_STREQ(f.targetName, "KU101_Uart");
    EXPECT_STREQ(f.targetVersion, "11.28.23");
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, 1u);
    EXPECT_EQ(f.nrMemSpaces, 0u);
    EXPECT_EQ(f.nrResetLevels, 1u);
    uart->control_terminate();

    auto top = make("Dorn_Kestr_Plxv8R");
    top->control_configure({});
    f = featuresOf(*top->debugAdapter());
    EXPECT_STREQ(f.targetVersion, "");
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, 0u);
    top->control_terminate();

    // Built without a component: no instance name, the features as for any other.
    Component_OrGate_Zumo orphan(nullptr, nullptr);
    // With no component behind it the adapter must not reach for one: the instance name is empty,
    // while the target name still comes from the adapter class itself.
    EXPECT_EQ(orphan.getInstanceName(), "");
    EXPECT_EQ(orphan.component(), nullptr);
    f = featuresOf(orphan);
    EXPECT_STREQ(f.targetName, "OrGate");
    Component_RAMDevice_Zumo noRam(nullptr, nullptr);
    // The memory space belongs to the component and not to the class. The same adapter class
    // reports one space once a RAM device stands behind it, as SpaceAndBlockDescribeTheMemory
    // shows.
    EXPECT_EQ(featuresOf(noRam).nrMemSpaces, 0u);
}

// "GetFeatures" is matched as a prefix longer than the name; everything else is the base's.
TEST(DebugAdapter, GetFeaturesBypassCommand)
{
    auto gate = make("OrGate");
    gate->control_configure({});
    mn::ZumoBase& z = *gate->debugAdapter();
    // The command length counts the terminator: "GetFeatures" has 11 characters and is sent as 12.
    // The response length also includes a terminator, so a length of 5 leaves room for "::OR" and
    // a length of 1 for the empty text. A zero length on either side, or a null command, is
    // refused.
    struct
    {
        const char* command;
        uint32_t length;
        uint32_t responseLength;
        rezoza::ZumoReturn_t status;
        const char* answer; // null: the buffer stays as it was
    } cases[] = {
        {"GetFeatures", 12, 32, rezoza::ZUMO_STATUS_OK, "::ORIELGEN:"},
        {"GetFeatures please", 19, 32, rezoza::ZUMO_STATUS_OK, "::ORIELGEN:"},
        {"GetFeatures", 12, 12, rezoza::ZUMO_STATUS_OK, "::ORIELGEN:"},
        {"GetFeatures", 12, 5, rezoza::ZUMO_STATUS_OK, "::OR"},
        {"GetFeatures", 12, 1, rezoza::ZUMO_STATUS_OK, ""},
        {"GetFeatures", 12, 0, rezoza::ZUMO_STATUS_IllegalArgument, nullptr},
        {"GetFeatures", 0, 32, rezoza::ZUMO_STATUS_IllegalArgument, nullptr},
        {nullptr, 12, 32, rezoza::ZUMO_STATUS_IllegalArgument, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.responseLength));
        char response[40];
        // The fill marks bytes the call has not touched. The buffer has 40 bytes and the longest
        // response length in the table is 32, so the byte just past the given length is always
        // inside the array and must still be 'x'.
        std::memset(response, 'x', sizeof response);
        EXPECT_EQ(z.ZumoXfaceBypass(c.length, c.command, c.responseLength, response), c.status);
        if (c.answer) {
            EXPECT_STREQ(response, c.answer);
            // The rest of the buffer is zero-filled up to its given length.
            for (uint32_t i = std::strlen(c.answer); i < c.responseLength; ++i)
                EXPECT_EQ(response[i], '\0') << i;
            EXPECT_EQ(response[c.responseLength], 'x');
        } else {
            // A refused call must leave the buffer as it was, without even a terminator in the
            // first byte.
            EXPECT_EQ(response[0], 'x');
        }
    }
    char response[8];
    EXPECT_EQ(z.ZumoXfaceBypass(12, "GetFeatures", 8, nullptr), rezoza::ZUMO_STATUS_IllegalArgument);
    // Not matched (length of the name alone) or another command: the base answers, the same as
    // the base's own operation on the same adapter.
    for (const char* other : {"GetFeatures", "GetProfiledRegs", "NoSuchCommand", "GetDWARFIndexForRegNumber:0"}) {
        SCOPED_TRACE(other);
        // The bare name is sent with length 11, one short of what the match needs, so it falls
        // through to the base. The other commands are sent with their terminator counted, as a
        // normal client would.
        const uint32_t length = std::strcmp(other, "GetFeatures") == 0 ? 11 : uint32_t(std::strlen(other) + 1);
        char a[64] = {}, b[64] = {};
        // The qualified call skips virtual dispatch and runs the base's operation on the same
        // object. Both buffers start as zeros, so the full 64 bytes can be compared even when
        // neither call writes anything.
        EXPECT_EQ(z.ZumoXfaceBypass(length, other, sizeof a, a), z.mn::ZumoBase::ZumoXfaceBypass(length, other, sizeof b, b));
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
    EXPECT_EQ(z.ZumoXfaceBypass(11, "GetFeatures", sizeof response, response), rezoza::ZUMO_STATUS_UnknownCommand);
    gate->control_terminate();
}

// A register block with every kind of table row, to see the frame as a debugger does.
const ParameterRow blockParameters[] = {
    {{0x1E000001, "depth", 3, "an integer", 1, 0, 100, 5, "5"}, StorageType::U32},
    {{0x1E000002, "label", 1, "a text", 1, 0, 0, 0, "none"}, StorageType::Text},
};
// The counts stand next to their tables and are not derived from them, so a row added to
// blockParameters is not seen until the 2 is raised as well.
const ComponentDescription blockDescription = {
    "RegisterBlock", "Peripheral", "registers of every kind", "2", blockParameters, 2, nullptr, 0, nullptr, 0, true};

// Its handlers write each call to log, which lets a test tell an access through registerRead and
// registerWrite from one that goes straight to the storage. The public members are there for tests
// to preset and inspect.
class RegisterBlock : public GeneratedComponent
{
public:
    RegisterBlock(const char* name, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(blockDescription, name, context, params)
    {
        construct(false);
    }
    static const ComponentDescription& description() { return blockDescription; }
    uint32_t registerRead(uint32_t offset) override
    {
        log.push_back("read " + std::to_string(offset));
        // Offset 0 shows a side effect: the first read gives 0x11223344 and the next 0x11223345.
        // Other offsets are turned into an index, so offset 4 reads words[1]. Offsets must stay
        // below 32, as words has eight entries.
        return offset == 0 ? 0x11223344u + reads++ : words[offset / 4];
    }
    void registerWrite(uint32_t offset, uint32_t value) override
    {
        log.push_back("write " + std::to_string(offset) + " " + std::to_string(value));
        words[offset / 4] = value;
    }
    // Lets a test ask for the registration a second time, which must leave the tables as they are.
    void rebuildTables() { registerDebugTables(); }

    std::vector<std::string> log;
    uint32_t reads = 0;
    uint32_t words[8] = {};
    uint16_t half = 0xBEEF;
    bool withRows = true;
    // Mutable because deviceRegisters is const. The tests compare it before and after a query to
    // see whether that query laid out the tables.
    mutable uint32_t layouts = 0; // calls of deviceRegisters

protected:
    const DeviceRegisterRow* deviceRegisters(uint32_t& count) const override
    {
        ++layouts;
        // Static, because the caller keeps using the pointer after the return. Rows are one word
        // apart, so the row number equals the offset divided by 4. The 7 on DATA is the DWARF
        // index that dwarfOfKey gets for key 0, and the last column marks HALF as storage without
        // handlers.
        static const DeviceRegisterRow rows[] = {
            {"DATA", 0x0, 32, "data, counts its reads", rezoza::ZUMO_REG_READ_WRITE, 7, false},
            {"CTRL", 0x4, 32, "control", rezoza::ZUMO_REG_READ_WRITE, -1, false},
            {"HALF", 0x8, 16, "a member read and written directly", rezoza::ZUMO_REG_READ_WRITE, -1, true},
            {"ID", 0xC, 32, "identification", rezoza::ZUMO_REG_READ_ONLY, -1, false},
        };
        // Only the count hides the rows; the pointer stays valid either way.
        count = withRows ? 4 : 0;
        return rows;
    }
    void* registerStorage(uint32_t row) override
    {
        // The row number picks the same word as the handlers do: ID is row 3 at offset 0xC, and
        // both lead to words[3]. Only HALF has a member of its own, two bytes wide.
        return row == 2 ? static_cast<void*>(&half) : static_cast<void*>(&words[row]);
    }
};

uint64_t readRegister(rezoza::Zumo& z, uint32_t number, rezoza::ZumoReturn_t* status = nullptr)
{
    // The record starts as zeros, so a register narrower than eight bytes leaves the upper bytes
    // of the result at 0, as with the 16-bit HALF reading 0xBEEF. A read that fails without
    // writing bytes also gives 0, so a caller who needs to tell the two apart passes status.
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = number;
    uint32_t n = 0;
    const rezoza::ZumoReturn_t s = z.ZumoRegRead(1, &r, &n, 1);
    if (status)
        *status = s;
    uint64_t v = 0;
    std::memcpy(&v, r.bytes, 8);
    return v;
}

rezoza::ZumoReturn_t writeRegister(rezoza::Zumo& z, uint32_t number, uint64_t value)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = number;
    // The value is copied in the host's byte order and all eight bytes are handed over; the
    // register's own width decides how many count. Writing 0x1234 to HALF changes two bytes.
    std::memcpy(r.bytes, &value, 8);
    uint32_t n = 0;
    return z.ZumoRegWrite(1, &r, &n, 1);
}

rezoza::ZumoReturn_t writeIntParameter(rezoza::Zumo& z, uint32_t id, int64_t value)
{
    rezoza::ZumoParameterValue_t v;
    std::memset(&v, 0, sizeof v);
    v.parameterID = id;
    v.dataType = rezoza::ZUMO_PARAM_INT;
    v.intValue = value;
    // The call needs a place for its error text, but callers here judge by the status alone and
    // the text is not read.
    rezoza::ZumoFactoryErrorMessage_t error;
    return z.ZumoSetParameters(1, &v, &error);
}

std::string dwarfOfKey(rezoza::Zumo& z, uint32_t key, rezoza::ZumoReturn_t* status)
{
    // The command ends in the key as decimal text, and its length counts the terminator. The
    // answer is four raw bytes holding a signed number, which is why -1 can come back. Unlike in
    // readRegister, status must not be null, and the returned text means something only when
    // status is OK.
    const std::string command = "GetDWARFIndexForRegNumber:" + std::to_string(key);
    char answer[8] = {};
    *status = z.ZumoXfaceBypass(uint32_t(command.size() + 1), command.c_str(), sizeof answer, answer);
    int32_t dwarf;
    std::memcpy(&dwarf, answer, 4);
    return std::to_string(dwarf);
}

TEST(DebugTables, DeviceRegistersThenETFRThroughTheBuilderFrame)
{
    RegisterBlock block("block", nullptr, {});
    block.control_configure({});
    mn::ZumoBase& z = *block.debugAdapter();
    // Four slots for an expected two groups, so an extra group would show in the count.
    rezoza::ZumoRegGroup_t groups[4];
    uint32_t ng = 0;
    ASSERT_EQ(z.ZumoRegGetGroups(0, 4, &ng, groups), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(ng, 2u);
    EXPECT_STREQ(groups[0].name, "Default");
    EXPECT_FALSE(groups[0].isPseudoRegister);
    EXPECT_EQ(groups[0].numRegsInGroup, 4u);
    EXPECT_STREQ(groups[1].name, "ExtendedTargetFeatureRegisterGroup");
    EXPECT_TRUE(groups[1].isPseudoRegister);
    rezoza::ZumoRegInfo_t regs[8];
    uint32_t nr = 0;
    ASSERT_EQ(z.ZumoRegGetMap(groups[0].groupID, 0, 8, &nr, regs), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(nr, 4u);
    const char* names[] = {"DATA", "CTRL", "HALF", "ID"};
    // A register's number is its position in the table and not its offset: CTRL at offset 4 has
    // number 1. The number addresses reads and writes, while the DWARF query goes by key.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(regs[i].name, names[i]);
        EXPECT_EQ(regs[i].regNumber, i);
        EXPECT_EQ(regs[i].display, uint32_t(rezoza::ZUMO_REGTYPE_HEX));
    }
    EXPECT_EQ(regs[3].attribute, uint32_t(rezoza::ZUMO_REG_READ_ONLY));
    ASSERT_EQ(z.ZumoRegGetMap(groups[1].groupID, 0, 8, &nr, regs), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(nr, 1u);
    EXPECT_STREQ(regs[0].name, "ETFR");
    EXPECT_STREQ(regs[0].description, "Extended Target Features");
    EXPECT_EQ(regs[0].regNumber, 4u); // the number of device registers
    EXPECT_EQ(regs[0].display, uint32_t(rezoza::ZUMO_REGTYPE_STRING));
    EXPECT_EQ(regs[0].attribute, uint32_t(rezoza::ZUMO_REG_READ_ONLY));
    EXPECT_EQ(regs[0].hasSideEffects, 1u);
    // Keys: the byte offsets, and 1 for ETFR beside device registers.
    rezoza::ZumoReturn_t s;
    EXPECT_EQ(dwarfOfKey(z, 0, &s), "7");
    EXPECT_EQ(s, rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(dwarfOfKey(z, 1, &s), "-1");
    EXPECT_EQ(s, rezoza::ZUMO_STATUS_OK);
    // No register of the block lies at offset 2 and ETFR has key 1, so this key belongs to nothing
    // and is refused rather than answered with -1.
    dwarfOfKey(z, 2, &s);
    EXPECT_EQ(s, rezoza::ZUMO_STATUS_ArgNotSupported);

    // Through the handlers, with their side effects; a write reads first, then writes.
    EXPECT_EQ(readRegister(z, 0), 0x11223344u);
    EXPECT_EQ(readRegister(z, 0), 0x11223345u);
    block.log.clear();
    EXPECT_EQ(writeRegister(z, 1, 0xCAFEu), rezoza::ZUMO_STATUS_OK);
    // The log holds the offset, not the register number: number 1 is CTRL at offset 4. 51966 is
    // 0xCAFE in decimal. Registers whose reads have side effects therefore see one read for each
    // debugger write.
    EXPECT_EQ(block.log, (std::vector<std::string>{"read 4", "write 4 51966"}));
    EXPECT_EQ(readRegister(z, 1), 0xCAFEu);
    // Storage only: two bytes of the member, no handler.
    block.log.clear();
    EXPECT_EQ(readRegister(z, 2), 0xBEEFu);
    EXPECT_EQ(writeRegister(z, 2, 0x1234u), rezoza::ZUMO_STATUS_OK);
    // The member itself is checked, since reading back through the debugger could not show where
    // the value went.
    EXPECT_EQ(block.half, 0x1234u);
    EXPECT_TRUE(block.log.empty());
    // Read-only registers and ETFR refuse writes before anything is called.
    EXPECT_EQ(writeRegister(z, 3, 1), rezoza::ZUMO_STATUS_PermissionDenied);
    EXPECT_EQ(writeRegister(z, 4, 1), rezoza::ZUMO_STATUS_PermissionDenied);
    EXPECT_TRUE(block.log.empty());
    EXPECT_EQ(readRegister(z, 4, &s), 0u); // the empty text
    EXPECT_EQ(s, rezoza::ZUMO_STATUS_OK);

    // A second registration of the same adapter changes nothing.
    block.withRows = false;
    // The rows are hidden first, so tables built anew would show a Default group with no
    // registers, or none at all. Finding four registers afterwards proves that the second call was
    // ignored.
    block.rebuildTables();
    ASSERT_EQ(z.ZumoRegGetGroups(0, 4, &ng, groups), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(ng, 2u);
    EXPECT_EQ(groups[0].numRegsInGroup, 4u);
    block.control_terminate();
}

// Configure leaves the tables to the first query; whichever reader comes first, on whichever
// thread, finds them complete, and they are laid out once.
TEST(DebugTables, LaidOutAtTheFirstQueryOfAnyKind)
{
    // Gives -1 when the query fails or returns no value. That cannot be mistaken for a result
    // here, since the rows below expect 9 and 42.
    auto parameterValue = [](mn::ZumoBase& z, uint32_t id) {
        rezoza::ZumoParameterValue_t v;
        std::memset(&v, 0, sizeof v);
        v.parameterID = id;
        v.dataType = rezoza::ZUMO_PARAM_INT;
        uint32_t n = 0;
        return z.ZumoGetParameterValues(1, &n, &v) == rezoza::ZUMO_STATUS_OK && n == 1 ? v.intValue : -1;
    };
    // Each row pairs a query with a test that is true only if the answer comes from complete
    // tables. The functions get the block as well as the adapter, because the register write has
    // to look at the member it reached.
    const struct
    {
        const char* query;
        std::function<bool(RegisterBlock&, mn::ZumoBase&)> sees;
    } firsts[] = {
        {"features", [](RegisterBlock&, mn::ZumoBase& z) { return featuresOf(z).nrRegisterGroups == 2; }},
        {"groups",
         [](RegisterBlock&, mn::ZumoBase& z) {
             rezoza::ZumoRegGroup_t g[4];
             uint32_t n = 0;
             return z.ZumoRegGetGroups(0, 4, &n, g) == rezoza::ZUMO_STATUS_OK && n == 2;
         }},
        {"all registers",
         [](RegisterBlock&, mn::ZumoBase& z) {
             rezoza::ZumoRegInfo_t r[8];
             uint32_t n = 0;
             // With 0xFFFFFFFF as the group the map spans both groups: four device registers
             // first, then ETFR at index 4, which makes five.
             return z.ZumoRegGetMap(0xFFFFFFFFu, 0, 8, &n, r) == rezoza::ZUMO_STATUS_OK && n == 5 &&
                    std::strcmp(r[4].name, "ETFR") == 0;
         }},
        {"register read", [](RegisterBlock&, mn::ZumoBase& z) { return readRegister(z, 0) == 0x11223344u; }},
        {"register write",
         [](RegisterBlock& b, mn::ZumoBase& z) {
             return writeRegister(z, 1, 0xCAFEu) == rezoza::ZUMO_STATUS_OK && b.words[1] == 0xCAFEu;
         }},
        {"register count", [](RegisterBlock&, mn::ZumoBase& z) { return z.getNumRegisters() == 5; }},
        {"register key",
         [](RegisterBlock&, mn::ZumoBase& z) {
             rezoza::ZumoReturn_t s;
             return dwarfOfKey(z, 0, &s) == "7" && s == rezoza::ZUMO_STATUS_OK;
         }},
        {"parameter list",
         [](RegisterBlock&, mn::ZumoBase& z) {
             rezoza::ZumoParameterInfo_t p[4];
             uint32_t n = 0;
             // The block brings two parameters of its own. The count is a lower limit, so
             // parameters from elsewhere in the list would not break the row, as long as "depth"
             // stays first.
             return z.ZumoGetParameters(0, 4, &n, p) == rezoza::ZUMO_STATUS_OK && n >= 2 &&
                    std::strcmp(p[0].name, "depth") == 0;
         }},
        {"parameter info",
         [](RegisterBlock&, mn::ZumoBase& z) {
             rezoza::ZumoParameterInfo_t p;
             return z.ZumoGetParameterInfo("label", &p) == rezoza::ZUMO_STATUS_OK && p.id == 0x1E000002;
         }},
        {"parameter value", [&](RegisterBlock&, mn::ZumoBase& z) { return parameterValue(z, 0x1E000001) == 9; }},
        {"parameter write",
         [&](RegisterBlock&, mn::ZumoBase& z) {
             return writeIntParameter(z, 0x1E000001, 42) == rezoza::ZUMO_STATUS_OK &&
                    parameterValue(z, 0x1E000001) == 42;
         }},
    };
    for (const auto& first : firsts) {
        SCOPED_TRACE(first.query);
        // A fresh block for each query, because the layout happens once per adapter and only the
        // first query can trigger it. The depth of 9 differs from the default of 5, so the value
        // row shows that the instance's setting is read.
        RegisterBlock block("block", nullptr, {{"depth", "9"}});
        block.control_configure({});
        const uint32_t atConfigure = block.layouts; // the adapter's features look at the rows
        EXPECT_TRUE(first.sees(block, *block.debugAdapter()));
        // Exactly one more call than at configure: zero would mean the tables were laid out too
        // early, two that the query did it twice. The features query that follows must find them
        // ready and add none.
        EXPECT_EQ(block.layouts, atConfigure + 1);
        featuresOf(*block.debugAdapter());
        EXPECT_EQ(block.layouts, atConfigure + 1);
        block.control_terminate();
    }

    // Two threads asking first at once: one lays the tables out, both see them whole.
    RegisterBlock block("block", nullptr, {});
    block.control_configure({});
    const uint32_t atConfigure = block.layouts;
    mn::ZumoBase& z = *block.debugAdapter();
    // Each thread writes only its own counter, and both counters are read after join, so the test
    // itself adds no race to the one it provokes.
    uint32_t groupsSeen = 0, parametersSeen = 0;
    std::thread other([&] {
        rezoza::ZumoRegGroup_t g[4];
        z.ZumoRegGetGroups(0, 4, &groupsSeen, g);
    });
    rezoza::ZumoParameterInfo_t p[4];
    z.ZumoGetParameters(0, 4, &parametersSeen, p);
    other.join();
    EXPECT_EQ(groupsSeen, 2u);
    EXPECT_GE(parametersSeen, 2u);
    // This holds whichever thread wins, and it is checked after the other thread has ended.
    EXPECT_EQ(block.layouts, atConfigure + 1);
    block.control_terminate();
}

TEST(DebugTables, OnlyETFRAndTheParameterRecords)
{
    auto gate = make("OrGate");
    gate->control_configure({});
    rezoza::ZumoReturn_t s;
    EXPECT_EQ(dwarfOfKey(*gate->debugAdapter(), 0, &s), "-1"); // ETFR alone has key 0
    EXPECT_EQ(s, rezoza::ZUMO_STATUS_OK);
    dwarfOfKey(*gate->debugAdapter(), 1, &s);
    // Without device registers ETFR moves from key 1 to key 0, so key 1 is unknown here although
    // it is valid for the register block.
    EXPECT_EQ(s, rezoza::ZUMO_STATUS_ArgNotSupported);
    gate->control_terminate();

    RegisterBlock block("block", nullptr, {{"depth", "9"}, {"label", "lab"}});
    block.control_configure({});
    mn::ZumoBase& z = *block.debugAdapter();
    // The rows with a real id but the other data type show that a record answers only for its own
    // kind. The last row uses an id just past the two the block defines.
    struct
    {
        uint32_t id;
        uint32_t type;
        rezoza::ZumoReturn_t status;
        int64_t integer;
        const char* str;
    } reads[] = {
        {0x1E000001, rezoza::ZUMO_PARAM_INT, rezoza::ZUMO_STATUS_OK, 9, ""},
        {0x1E000002, rezoza::ZUMO_PARAM_STRING, rezoza::ZUMO_STATUS_OK, 0, "lab"},
        // The sentinel's id, and a slot the record leaves empty: refused, nothing called.
        {0, rezoza::ZUMO_PARAM_INT, rezoza::ZUMO_STATUS_GeneralError, 0, ""},
        {0, rezoza::ZUMO_PARAM_STRING, rezoza::ZUMO_STATUS_GeneralError, 0, ""},
        {0x1E000002, rezoza::ZUMO_PARAM_INT, rezoza::ZUMO_STATUS_GeneralError, 0, ""},
        {0x1E000001, rezoza::ZUMO_PARAM_STRING, rezoza::ZUMO_STATUS_GeneralError, 0, ""},
        {0x1E000003, rezoza::ZUMO_PARAM_INT, rezoza::ZUMO_STATUS_GeneralError, 0, ""},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(std::to_string(r.id) + " " + std::to_string(r.type));
        rezoza::ZumoParameterValue_t v;
        // The expected zeros and empty texts rest on this clearing. A refused query leaves both
        // value fields alone, and a successful one fills only the field for its type.
        std::memset(&v, 0, sizeof v);
        v.parameterID = r.id;
        v.dataType = r.type;
        uint32_t n = 0;
        EXPECT_EQ(z.ZumoGetParameterValues(1, &n, &v), r.status);
        EXPECT_EQ(v.intValue, r.integer);
        EXPECT_STREQ(v.stringValue, r.str);
    }
    // Writes of run-time parameters reach the members through the same records.
    EXPECT_EQ(writeIntParameter(z, 0x1E000001, 42), rezoza::ZUMO_STATUS_OK);
    // Read back through the component's own function instead of the adapter, so the check does not
    // depend on the path that did the write.
    uint64_t depth = 0;
    EXPECT_EQ(block.parameter_read_func(0x1E000001, &depth), 0u);
    EXPECT_EQ(depth, 42u);
    block.control_terminate();
}

// A bus slave's storage in 4 KiB pages, made on first touch; some pages may have none.
struct PagedStorage
{
    pv::BusSlaveControl port;
    std::map<uint64_t, std::vector<uint8_t>> pages;
    // Page base addresses, not single addresses: inserting 0x1000 takes away everything from
    // 0x1000 to 0x1FFF.
    std::set<uint64_t> missing;

    PagedStorage()
    {
        // Both behaviours are bound to this object's address, so it must stay where it was built
        // while the port is in use.
        port.getReadStorage.bindBehaviour<&PagedStorage::readAt>(this);
        port.getWriteStorage.bindBehaviour<&PagedStorage::writeAt>(this);
    }
    uint8_t* at(uint64_t a, uint64_t* limit)
    {
        // Splits the address into page and offset: 0x1FFD gives base 0x1000, offset 0xFFD and a
        // limit of 0x2000. The limit is the first address the returned pointer no longer covers,
        // so the caller has to ask again from there.
        const uint64_t base = a & ~uint64_t(0xFFF);
        if (missing.count(base))
            return nullptr;
        std::vector<uint8_t>& p = pages[base];
        // A new page is filled with zeros; on later calls the size is already right and nothing
        // moves. Since map nodes also stay in place, pointers handed out earlier remain valid when
        // more pages are added.
        p.resize(0x1000);
        if (limit)
            *limit = base + 0x1000; // 0 past the top of the address space
        return p.data() + (a - base);
    }
    const uint8_t* readAt(uint64_t a, uint64_t* limit) { return at(a, limit); }
    uint8_t* writeAt(uint64_t a, uint64_t* limit) { return at(a, limit); }
    // Makes the page if needed, so a test can preset memory before the device touches it. The
    // address must not lie in a missing page, as the result is dereferenced unchecked.
    uint8_t& byte(uint64_t a) { return *at(a, nullptr); }
};

// A RAM device wired to a PagedStorage, so that what the debugger writes can be checked byte by
// byte behind the adapter's back, and the other way round.
struct Ram
{
    std::unique_ptr<Component_RAMDevice> ram;
    PagedStorage storage;
    explicit Ram(const char* size)
    {
        FactoryHold f(RAMDevice_GetFactory());
        ram.reset(dynamic_cast<Component_RAMDevice*>(f->instantiate("ram", nullptr, {{"size", size}})));
        // With this connection the contents space works on the pages of storage. The device in
        // LoneDeviceServesItsOwnBusSlave has no such connection and uses its own slave.
        ram->slaveControl().connect(&storage.port);
        ram->control_configure({});
    }
    // Terminating in the destructor also covers a test that returns early from a failed ASSERT.
    ~Ram() { ram->control_terminate(); }
    mn::ZumoBase& z() { return *ram->debugAdapter(); }
    // The buffer must hold units times unit bytes, while got counts units and not bytes: three
    // words need 12 bytes and report 3.
    rezoza::ZumoReturn_t read(uint64_t a, uint32_t units, uint32_t unit, uint8_t* data, uint32_t* got)
    {
        rezoza::ZumoAddress_t where{};
        where.location.spaceId = 0;
        where.location.addr = a;
        return z().ZumoMemRead(where, units, unit, data, got, 0);
    }
    rezoza::ZumoReturn_t write(uint64_t a, uint32_t units, uint32_t unit, const uint8_t* data, uint32_t* put)
    {
        rezoza::ZumoAddress_t where{};
        where.location.spaceId = 0;
        where.location.addr = a;
        return z().ZumoMemWrite(where, units, unit, data, put, 0);
    }
};

TEST(RamContents, SpaceAndBlockDescribeTheMemory)
{
    Ram r("0x3000");
    EXPECT_EQ(featuresOf(r.z()).nrMemSpaces, 1u);
    rezoza::ZumoMemSpaceInfo_t space;
    uint32_t n = 0;
    ASSERT_EQ(r.z().ZumoMemGetSpaces(0, 4, &n, &space), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(space.name, "ram_contents");
    EXPECT_STREQ(space.description, "RAM content (little-endian for access size > 1 byte)");
    EXPECT_EQ(space.bitsPerMau, 8u);
    // The last valid address, not the size: 0x3000 bytes end at 0x2FFF. The block further down
    // gives its end the same way.
    EXPECT_EQ(space.maxAddress, 0x2FFFu);
    EXPECT_EQ(space.endianness, 1u);
    EXPECT_EQ(space.isProgramMemory, 0u);
    rezoza::ZumoMemBlockInfo_t block;
    ASSERT_EQ(r.z().ZumoMemGetBlocks(0, 0, 4, &n, &block), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(block.name, "ram_contents");
    EXPECT_EQ(block.parentID, 0xFFFFu);
    EXPECT_EQ(block.startAddr, 0u);
    EXPECT_EQ(block.endAddr, 0x2FFFu);
    EXPECT_EQ(block.readWrite, uint32_t(rezoza::ZUMO_MEM_ReadWrite));
    // Entries without an initialiser are zero, and all 32 are compared, so the record must hold
    // these five access sizes and nothing behind them.
    const uint32_t multiples[32] = {1, 2, 4, 8, 16};
    EXPECT_EQ(std::memcmp(block.supportedMultiplesOfMAU, multiples, sizeof multiples), 0);
}

TEST(RamContents, ReadsAndWritesCrossStoragePieces)
{
    Ram r("0x3000");
    // Byte units, then words, across the page boundary at 0x1000; little-endian in memory.
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uint8_t(0xA0 + i);
    uint32_t done = 0;
    // The 16 bytes end at 0x1007, so eight fall in the first page and eight in the next. The
    // device has to ask for storage twice and join the pieces.
    ASSERT_EQ(r.write(0xFF8, 16, 1, bytes, &done), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(done, 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r.storage.byte(0xFF8 + i), 0xA0 + i) << i;
    uint32_t words[3] = {0x11223344, 0x55667788, 0x99AABBCC};
    // The first word ends the page at 0x1FFF and the other two lie in the next. 0x11223344 puts
    // 0x44 at 0x1FFC, and 0x55667788 puts 0x88 at 0x2000. Passing the words as bytes relies on a
    // little-endian host.
    ASSERT_EQ(r.write(0x1FFC, 3, 4, reinterpret_cast<uint8_t*>(words), &done), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(r.storage.byte(0x1FFC), 0x44);
    EXPECT_EQ(r.storage.byte(0x2000), 0x88);
    uint32_t back[3] = {};
    ASSERT_EQ(r.read(0x1FFC, 3, 4, reinterpret_cast<uint8_t*>(back), &done), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(std::memcmp(back, words, sizeof words), 0);
    // One unit of each multiple, and a 1-byte write leaves its neighbours alone.
    uint8_t one = 0x5A;
    // The address is odd on purpose. It holds 0x33 from the word written above, and only that byte
    // may change: 0x44 before it and 0x22 after it stay.
    ASSERT_EQ(r.write(0x1FFD, 1, 1, &one, &done), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(r.storage.byte(0x1FFC), 0x44);
    EXPECT_EQ(r.storage.byte(0x1FFD), 0x5A);
    EXPECT_EQ(r.storage.byte(0x1FFE), 0x22);
    uint8_t wide[16] = {};
    // A single 16-byte unit lying across the page boundary must be put together from two pieces,
    // as the sixteen single bytes were.
    ASSERT_EQ(r.read(0xFF8, 1, 16, wide, &done), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(std::memcmp(wide, bytes, 16), 0);
    // Past the block's end nothing is read.
    EXPECT_EQ(r.read(0x2FFE, 2, 2, wide, &done), rezoza::ZUMO_STATUS_OK);
    // The first 2-byte unit covers 0x2FFE and 0x2FFF; the second would start at 0x3000. The status
    // is still OK, so a caller has to look at the count to notice the short transfer.
    EXPECT_EQ(done, 1u);
}

// Addresses are taken modulo the size and a piece never runs past the end, so a transfer
// continues at address 0; the element form carries each byte in its own 64-bit word.
TEST(RamContents, TransfersWrapAtTheEndOfTheMemory)
{
    // A size of 100 is neither a page multiple nor a power of two, so masking the address or
    // relying on the page limit would give wrong results. Each byte holds its own address, which
    // makes the order of a wrapped read visible.
    Ram r("100");
    for (uint64_t a = 0; a < 100; ++a)
        r.storage.byte(a) = uint8_t(a);
    r.storage.byte(100) = 0xEE; // storage beyond the memory's end, in the same page
    uint64_t elements[4] = {};
    // Starting at 98, the four addresses are 98, 99, 100 mod 100 = 0, and 1. The single read after
    // it starts beyond the end: 105 mod 100 = 5.
    EXPECT_EQ(r.ram->debugReadContents(0, 0, 98, 4, elements, false, nullptr), 0u);
    EXPECT_EQ(std::vector<uint64_t>(elements, elements + 4), (std::vector<uint64_t>{98, 99, 0, 1}));
    EXPECT_EQ(r.ram->debugReadContents(0, 0, 100 + 5, 1, elements, false, nullptr), 0u);
    EXPECT_EQ(elements[0], 5u);
    uint64_t put[3] = {0x1FF, 0x02, 0x03}; // only the low byte of an element is written
    EXPECT_EQ(r.ram->debugWriteContents(0, 0, 99, 3, put, false, nullptr), 0u);
    // 0x1FF is cut to 0xFF at address 99, and the next two elements go to 0 and 1. Address 100
    // shares the page but must keep its 0xEE.
    EXPECT_EQ(r.storage.byte(99), 0xFF);
    EXPECT_EQ(r.storage.byte(0), 0x02);
    EXPECT_EQ(r.storage.byte(1), 0x03);
    EXPECT_EQ(r.storage.byte(100), 0xEE);
    // The bulk form: a plain byte array and the bytes done reported.
    uint8_t raw[6] = {};
    mn::MemoryAccessRequest bulk{1, 1, nullptr, 6, 0};
    // With a request the buffer is filled byte by byte and the length is the request's 6, not the
    // 1 in the argument list. From 97 the addresses run 97, 98, 99, 0, 1, 2, so the three bytes
    // written above appear as 0xFF, 2, 3 before the untouched 2.
    EXPECT_EQ(r.ram->debugReadContents(0, 0, 97, 1, raw, false, &bulk), 0u);
    EXPECT_EQ(bulk.mausDone, 6u);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 6), (std::vector<uint8_t>{97, 98, 0xFF, 2, 3, 2}));
}

// Size 0 is the whole 64-bit space, as the bus slave reads it: nothing is taken modulo zero and
// the last address is the top of the space.
TEST(RamContents, SizeZeroIsTheWholeAddressSpace)
{
    Ram r("0");
    rezoza::ZumoMemSpaceInfo_t space;
    uint32_t n = 0;
    ASSERT_EQ(r.z().ZumoMemGetSpaces(0, 1, &n, &space), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(space.maxAddress, ~uint64_t(0));
    const uint8_t data[4] = {1, 2, 3, 4};
    uint32_t done = 0;
    // This is the last page of the address space, where the storage's limit wraps to 0. Code that
    // took the limit as a plain upper bound would find no room in this page.
    ASSERT_EQ(r.write(0xFFFFFFFFFFFFF000ull, 4, 1, data, &done), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(r.storage.byte(0xFFFFFFFFFFFFF003ull), 4);
    uint64_t elements[4] = {};
    r.storage.byte(0) = 9;
    // The start is 2^64 - 2, so the three elements come from 2^64 - 2, 2^64 - 1 and 0, where the 9
    // was put.
    EXPECT_EQ(r.ram->debugReadContents(0, 0, ~uint64_t(0) - 1, 3, elements, false, nullptr), 0u);
    EXPECT_EQ(elements[2], 9u); // wrapped past 2^64 - 1 to 0
}

// Without storage the debugger is told so; it never sees made-up zeros.
TEST(RamContents, MissingStorageIsAnErrorNotZeros)
{
    Ram r("0x3000");
    r.storage.missing.insert(0x1000);
    uint8_t data[8];
    std::memset(data, 0x77, sizeof data);
    uint32_t done = 0;
    EXPECT_NE(r.read(0xFFC, 8, 1, data, &done), rezoza::ZUMO_STATUS_OK);
    // The four bytes from 0xFFC to 0xFFF come from the first page before the missing one stops the
    // read. The count therefore tells the debugger how much of its buffer is valid even though the
    // call failed.
    EXPECT_EQ(done, 4u);
    EXPECT_NE(r.write(0x1000, 1, 1, data, &done), rezoza::ZUMO_STATUS_OK);
}

// A RAM device on its own holds its memory in its own bus slave: after init the debugger reads
// the fill pattern there, and what it writes stays.
TEST(RamContents, LoneDeviceServesItsOwnBusSlave)
{
    FactoryHold f(RAMDevice_GetFactory());
    std::unique_ptr<Component_RAMDevice> lone(
        dynamic_cast<Component_RAMDevice*>(f->instantiate("lone", nullptr, {{"size", "64"}})));
    lone->control_configure({});
    // The fill happens in init, so this has to come after configure and before the first read
    // below.
    lone->control_init();
    rezoza::ZumoAddress_t where{};
    uint8_t data[8] = {};
    uint32_t done = 0;
    ASSERT_EQ(lone->debugAdapter()->ZumoMemRead(where, 8, 1, data, &done, 0), rezoza::ZUMO_STATUS_OK);
    // fill1 0xdfdfdfcf, fill2 0xcfdfdfdf, alternating words, little-endian.
    const uint8_t fill[8] = {0xcf, 0xdf, 0xdf, 0xdf, 0xdf, 0xdf, 0xdf, 0xcf};
    EXPECT_EQ(std::memcmp(data, fill, 8), 0);
    const uint8_t written[4] = {1, 2, 3, 4};
    ASSERT_EQ(lone->debugAdapter()->ZumoMemWrite(where, 4, 1, written, &done, 0), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(lone->debugAdapter()->ZumoMemRead(where, 4, 1, data, &done, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(std::memcmp(data, written, 4), 0);
    lone->control_terminate();
}

// The RAM device over a real bus slave: what the debugger writes, a bus master reads, and the
// other way round, on both sides of a page boundary.
TEST(RamContents, DebuggerAndBusSeeTheSameMemory)
{
    // The slave's memory and the RAM device's size are given separately and must agree; both are
    // 0x3000 here.
    bus_test::MasterAndSlave bench(0x3000);
    bench.makeMemory();
    FactoryHold f(RAMDevice_GetFactory());
    std::unique_ptr<Component_RAMDevice> ram(
        dynamic_cast<Component_RAMDevice*>(f->instantiate("ram", nullptr, {{"size", "0x3000"}})));
    // The same control connection that the Ram helper makes, but to the port of a real slave, so
    // both the debugger and the bus master reach the slave's memory.
    ram->slaveControl().connect(bench.slave->findPort("control"));
    ram->control_configure({});
    mn::ZumoBase& z = *ram->debugAdapter();
    rezoza::ZumoAddress_t where{};
    where.location.addr = 0xFFC;
    const uint8_t written[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t done = 0;
    ASSERT_EQ(z.ZumoMemWrite(where, 8, 1, written, &done, 0), rezoza::ZUMO_STATUS_OK);
    pv::TransactionGenerator* g = bench.generator();
    uint32_t low = 0, high = 0;
    ASSERT_TRUE(g->read32(0xFFC, &low));
    ASSERT_TRUE(g->read32(0x1000, &high));
    // Bytes 1 to 4 lie at 0xFFC up to the page's end, and 5 to 8 start the next page. Read as
    // little-endian words, the lowest address gives the lowest byte, hence 0x04030201.
    EXPECT_EQ(low, 0x04030201u);
    EXPECT_EQ(high, 0x08070605u);
    const uint64_t word = 0x1122334455667788ull;
    // 0x2FF8 is the last place where eight bytes fit, as 0x2FF8 + 8 = 0x3000. It is read back as
    // one 8-byte unit, so the comparison also covers the byte order.
    ASSERT_TRUE(g->write64(0x2FF8, &word));
    uint64_t back = 0;
    where.location.addr = 0x2FF8;
    ASSERT_EQ(z.ZumoMemRead(where, 1, 8, reinterpret_cast<uint8_t*>(&back), &done, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(back, word);
    ram->control_terminate();
}

// ---------------------------------------------------------------- debug maps

std::vector<std::string> keys(const GeneratedComponent::ZumoMap& map)
{
    // The keys come in the map's own order, so the expected lists in the tests have to be written
    // in that order too.
    std::vector<std::string> k;
    for (const auto& e : map)
        k.push_back(e.first);
    return k;
}

TEST(DebugMap, PrefixesAndExistingKeys)
{
    auto gate = make("OrGate");
    // The tests drive the component through its "$control" port, as an outside controller would,
    // instead of calling its members.
    mn::MNControlProtocol driver;
    driver.connect(gate->findPort("$control"));
    // Asked before its adapter exists, a component keeps its name with no interface for good.
    GeneratedComponent::ZumoMap early;
    driver.populateZumoMap(early, "p.");
    EXPECT_EQ(early, (GeneratedComponent::ZumoMap{{"p.OrGate", nullptr}}));
    driver.configure({});
    mn::ZumoBase other;
    GeneratedComponent::ZumoMap map{{"xOrGate", &other}};
    driver.populateZumoMap(map, "x"); // verbatim prefix, no separator added
    // An entry that is already there wins: the caller's interface stays and the component's own is
    // dropped without a sign. Filling in the "y." keys twice below adds nothing for the same
    // reason.
    EXPECT_EQ(map.at("xOrGate"), &other);
    EXPECT_EQ(map.size(), 1u);
    driver.populateZumoMap(map, "y.");
    driver.populateZumoMap(map, "y.");
    EXPECT_EQ(keys(map), (std::vector<std::string>{"xOrGate", "y.OrGate"}));
    // An adapter does exist since configure, but the answer given before it stays in force, both
    // in the filled map and in the component's own.
    EXPECT_EQ(map.at("y.OrGate"), nullptr);
    EXPECT_EQ(gate->zumoMap().at("OrGate"), nullptr);
    driver.terminate();
    driver.disconnectFromPort(gate->findPort("$control"));
}

// Terminate leaves the keys, never the freed adapters and proxies, to whoever asks afterwards.
TEST(DebugMap, ATerminatedTreeHandsOutNoInterface)
{
    FactoryHold f(new ComponentFactoryClass<Outer>());
    std::unique_ptr<mn::ComponentBase> c(f->instantiate("outer", nullptr, {}));
    auto* outer = dynamic_cast<GeneratedComponent*>(c.get());
    mn::MNControlProtocol driver;
    driver.connect(outer->findPort("$control"));
    driver.configure({});
    // Filled between configure and terminate, when each entry has an interface. It is compared
    // with a second map below and its pointers must not be used after terminate.
    GeneratedComponent::ZumoMap before;
    driver.populateZumoMap(before, "");
    for (const auto& e : before)
        EXPECT_NE(e.second, nullptr) << e.first;
    // A debugger still holding the map calls every interface until the moment of terminate.
    for (const auto& e : before) {
        rezoza::ZumoTargetFeatures_t feat;
        // Going through ObtainInterface checks each entry as a debugger would use it, whether it
        // is an adapter or a proxy.
        EXPECT_EQ(static_cast<rezoza::Zumo*>(e.second->ObtainInterface("rezoza.Zumo2", 0, nullptr))
                      ->ZumoXfaceGetFeatures(&feat),
                  rezoza::ZUMO_STATUS_OK);
    }
    driver.terminate();
    GeneratedComponent::ZumoMap after;
    driver.populateZumoMap(after, "");
    EXPECT_EQ(keys(after), keys(before));
    for (const auto& e : after)
        EXPECT_EQ(e.second, nullptr) << e.first;
    // The proxies go together with the adapters, so asking for one after terminate gives null and
    // not a stale address.
    EXPECT_EQ(outer->parameterProxy(0), nullptr);
    driver.disconnectFromPort(outer->findPort("$control"));
}

// The second name is chosen to collide: "inner" has a sub-instance "dcc" of its own, so both lead
// to the key "clash.inner.dcc". Rows with a filter get a parameter proxy, and parameterProxy and
// childControl take the row number as their index.
const SubInstanceRow clashSubs[] = {
    {"inner", "Inner", nullptr},
    {"inner.dcc", "StandIn", &recFilter},
    {"gate", "OrGate", &recFilter},
};
const ComponentDescription clashDescription = {"Clash", "Other", "two answers for one key", "1", nullptr, 0,
                                               nullptr, 0,       clashSubs,                3,   true};
// TestComposite takes its own subclass as the template argument, so it can reach the static
// description and factory table below.
class Clash : public TestComposite<Clash>
{
public:
    using TestComposite::TestComposite;
    static const ComponentDescription& description() { return clashDescription; }
    static const NamedFactory* extraFactories()
    {
        // Adds the types that exist only for these tests; "OrGate" is used in clashSubs but needs
        // no row here. The null row ends the table, and static storage keeps it alive for the
        // caller.
        static const NamedFactory extra[] = {
            {"Inner", &Inner_GetFactory}, {"StandIn", &StandIn_GetFactory}, {nullptr, nullptr}};
        return extra;
    }
};

TEST(DebugMap, LaterSubInstanceWinsAndAnUnboundLinkContributesNothing)
{
    FactoryHold f(new ComponentFactoryClass<Clash>());
    std::unique_ptr<mn::ComponentBase> c(f->instantiate("clash", nullptr, {}));
    auto* clash = dynamic_cast<GeneratedComponent*>(c.get());
    auto* inner = dynamic_cast<GeneratedComponent*>(clash->subInstance("inner"));
    auto* standIn = dynamic_cast<GeneratedComponent*>(clash->subInstance("inner.dcc"));
    auto* gate = clash->subInstance("gate");
    // The link to "gate" is cut: it is neither configured, nor asked, nor proxied.
    clash->childControl(2).disconnectFromPort(gate->findPort("$control"));
    clash->control_configure({});
    const auto& map = clash->zumoMap();
    EXPECT_EQ(keys(map), (std::vector<std::string>{"clash", "clash.inner", "clash.inner.card", "clash.inner.dcc"}));
    EXPECT_EQ(map.at("clash.inner.dcc"), standIn->debugAdapter()); // visited after inner's own "dcc"
    // Only the composite's map is affected: inner keeps its own "dcc" under its own name.
    EXPECT_NE(inner->zumoMap().at("inner.dcc"), standIn->debugAdapter());
    ASSERT_NE(clash->parameterProxy(1), nullptr);
    // This row has a filter, which would normally earn it a proxy; the cut link alone is the
    // reason there is none.
    EXPECT_EQ(clash->parameterProxy(2), nullptr);
    clash->control_terminate();
}

// The interconnect composite keeps its sub-instances out of its map: its own adapter lists their
// registers as sub-targets instead, while the filtered ones still get proxies.
const SubInstanceRow lattice4Subs[] = {
    {"latticeregisters", "StandIn", &recFilter},
    {"latticeinterconnect", "StandIn", &recFilter},
    {"pvbusmapper", "StandIn", nullptr},
};
// The last field is false here and true in clashDescription; it decides whether the sub-instances
// appear in the composite's debug map.
const ComponentDescription lattice4LikeDescription = {
    "Lattice4", "Other", "sub-instances kept out of the map", "1", nullptr, 0, nullptr, 0, lattice4Subs, 3, false};
class Lattice4Like : public TestComposite<Lattice4Like>
{
public:
    using TestComposite::TestComposite;
    static const ComponentDescription& description() { return lattice4LikeDescription; }
    static const NamedFactory* extraFactories()
    {
        static const NamedFactory extra[] = {{"StandIn", &StandIn_GetFactory}, {nullptr, nullptr}};
        return extra;
    }
};

TEST(DebugMap, SubInstancesKeptOutBecomeSubTargets)
{
    FactoryHold f(new ComponentFactoryClass<Lattice4Like>());
    std::unique_ptr<mn::ComponentBase> c(f->instantiate("top:lattice4", nullptr, {}));
    auto* l4 = dynamic_cast<GeneratedComponent*>(c.get());
    l4->control_configure({});
    // Only the part of the instance name after the colon becomes the key. The three sub-instances
    // are absent although their links are intact.
    EXPECT_EQ(keys(l4->zumoMap()), (std::vector<std::string>{"lattice4"}));
    EXPECT_NE(l4->parameterProxy(0), nullptr);
    EXPECT_NE(l4->parameterProxy(1), nullptr);
    // The third row has no filter, so it gets no proxy, yet it still becomes a sub-target below.
    // The two mechanisms do not depend on each other.
    EXPECT_EQ(l4->parameterProxy(2), nullptr);
    mn::ZumoBase& z = *l4->debugAdapter();
    rezoza::ZumoRegGroup_t groups[8];
    uint32_t n = 0;
    ASSERT_EQ(z.ZumoRegGetGroups(0, 8, &n, groups), rezoza::ZUMO_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i)
        names.push_back(groups[i].name);
    // One group for the composite's own ETFR, which comes first, and one for each of the three
    // sub-instances. The groups of the sub-instances are found by name fragment, so their exact
    // names and order are left open.
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "ExtendedTargetFeatureRegisterGroup");
    for (const char* sub : {"latticeregisters", "latticeinterconnect", "pvbusmapper"})
        EXPECT_THAT(names, ::testing::Contains(HasSubstr(sub))) << sub;
    l4->control_terminate();
}

// ---------------------------------------------------------------- simulation control

// The export layer's execution-control component with both of its ports.
class Engine : public mn::SimulationEngine
{
public:
    Engine() : mn::SimulationEngine("engine", nullptr)
    {
        // The port is published after the members are built, and getExecMode is left without a
        // behaviour on purpose: the test needs to see the answer for an unserved mode before it
        // binds one.
        publishPort("zumoExec", &exec);
        exec.run.bindBehaviour<&Engine::run>(this);
        exec.reset.bindBehaviour<&Engine::reset>(this);
        simExecPort().stop.bindBehaviour<&Engine::stop>(this);
        simExecPort().simShutdown.bindBehaviour<&Engine::shutdown>(this);
    }
    // exec is a member and dies before the base class does, so the base must let go of the port
    // first.
    ~Engine() override { unpublishPort(&exec); }
    rezoza::ZumoReturn_t run()
    {
        // Only logs the call and leaves currentMode alone, so a test has to set the mode by hand
        // to make the engine look running.
        log.push_back("run");
        return rezoza::ZUMO_STATUS_OK;
    }
    rezoza::ZumoReturn_t reset(uint32_t level)
    {
        log.push_back("reset " + std::to_string(level));
        return rezoza::ZUMO_STATUS_OK;
    }
    void stop() { log.push_back("stop"); }
    void shutdown() { log.push_back("shutdown"); }
    uint32_t mode() { return currentMode; }

    mn::ZumoExecutionControlProtocolMandrel exec;
    std::vector<std::string> log;
    uint32_t currentMode = 0;
};

// Hands out one engine under both of its roles. It does not own it, so the engine has to outlive
// the context, and the context the components made with it.
class Context : public mn::SimulationContext
{
public:
    explicit Context(mn::SimulationEngine* e) : engine(e) {}
    mn::SimulationEngine* getSimulationEngine() override { return engine; }
    rezoza::CAInterface* getGlobalInterface() override { return nullptr; }
    mn::Component* getSimulationEngineComponent() override { return engine; }
    void requestHalt() override {}
    mn::SimulationEngine* engine;
};

TEST(SimulationControl, MembersReachTheEngineThroughTheAdapter)
{
    Engine engine;
    Context context(&engine);
    // Declared after the engine and the context, so it is destroyed before them.
    auto uart = make("KU101_Uart", {}, &context);
    // Before configure nothing serves the shutdown request: the connector says so.
    CaptureStderr();
    CaptureStdout();
    uart->shutdownSimulation();
    // The captured standard output is thrown away, but it has to be fetched to end the capture.
    // Only the text on standard error is checked.
    GetCapturedStdout();
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("*** Call to undefined behaviour:"));
    EXPECT_FALSE(uart->isSimulationRunning());

    uart->control_configure({});
    // Without an execution-mode behaviour the mode stays "Stop".
    EXPECT_FALSE(uart->isSimulationRunning());
    engine.exec.getExecMode.bindBehaviour<&Engine::mode>(&engine);
    EXPECT_FALSE(uart->isSimulationRunning());
    engine.currentMode = 1;
    EXPECT_TRUE(uart->isSimulationRunning());
    // While the engine runs, the adapter refuses the request itself. The log at the end holds a
    // single "run", from the call made after the mode went back to 0.
    EXPECT_EQ(uart->runSimulation(), rezoza::ZUMO_STATUS_TargetBusy);
    engine.currentMode = 0;
    EXPECT_EQ(uart->runSimulation(), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(uart->resetSimulation(1), rezoza::ZUMO_STATUS_ArgNotSupported); // one level, "Hard reset"
    EXPECT_EQ(uart->resetSimulation(0), rezoza::ZUMO_STATUS_OK);
    uart->haltSimulation();
    uart->shutdownSimulation();
    // Also shows what did not get through: the shutdown before configure, the run while busy and
    // the reset to level 1 have left no entry.
    EXPECT_EQ(engine.log, (std::vector<std::string>{"run", "reset 0", "stop", "shutdown"}));
    uart->control_terminate();
    // After terminate the members find no adapter and do nothing.
    uart->haltSimulation();
    EXPECT_EQ(uart->runSimulation(), rezoza::ZUMO_STATUS_TargetNotResponding);
    // Still the four entries from before terminate, so neither the halt nor the run reached the
    // engine.
    EXPECT_EQ(engine.log.size(), 4u);
}

// ---------------------------------------------------------------- parameter forwarding

// Counts what reaches the target's parameter writes.
class CountingZumo : public rezoza::Zumo2Proxy
{
public:
    using Zumo2Proxy::Zumo2Proxy;
    rezoza::ZumoReturn_t ZumoSetParameters(uint32_t count, rezoza::ZumoParameterValue_t* values,
                                           rezoza::ZumoFactoryErrorMessage_t* error) override
    {
        // Counted before the call is passed on, so refused writes are counted too. This is how the
        // test tells a name that was never found from a write the target turned down.
        ++sets;
        return Zumo2Proxy::ZumoSetParameters(count, values, error);
    }
    int sets = 0;
};

TEST(ParameterForwarding, WriteZumoParameterByName)
{
    EXPECT_FALSE(GeneratedComponent::writeZumoParameter(nullptr, "halt", 1, "1"));
    auto uart = make("KU101_Uart");
    uart->control_configure({});
    CountingZumo target(uart->debugAdapter());
    // The name is looked up on the target before anything is written, so an unknown one fails with
    // the counter still at 0.
    EXPECT_FALSE(GeneratedComponent::writeZumoParameter(&target, "no_such_parameter", 1, "1"));
    EXPECT_EQ(target.sets, 0);
    // The value is given both as a number and as text, and the parameter's type decides which one
    // is used: the text parameter below is written with the number 0 and still gets its text.
    EXPECT_TRUE(GeneratedComponent::writeZumoParameter(&target, "halt", 1, "1"));
    EXPECT_EQ(target.sets, 1);
    uint64_t halt = 0;
    uart->parameter_read_func(uart->parameterIdByName("halt"), &halt);
    EXPECT_EQ(halt, 1u);
    // A text longer than the record's field is cut to 1023 characters.
    const std::string tag(2000, 't');
    EXPECT_TRUE(GeneratedComponent::writeZumoParameter(&target, "shutdown_tag", 0, tag.c_str()));
    std::string stored;
    uart->parameter_read_string_func(uart->parameterIdByName("shutdown_tag"), stored);
    EXPECT_EQ(stored, std::string(1023, 't'));
    // Init-time parameters are the target's to refuse.
    EXPECT_FALSE(GeneratedComponent::writeZumoParameter(&target, "baud_rate", 1200, "1200"));
    uart->control_terminate();

    // The interconnect forwards its cache-state switch; before its map exists there is nowhere
    // to send it, so the write keeps the member and answers 1.
    auto l4 = make("Lattice4");
    const uint64_t on = 1;
    // The component is not configured here, so it has no map to find the receiver in. The 1
    // reports that the forwarding failed, not that the value was rejected, as the read below
    // shows.
    EXPECT_EQ(l4->parameter_write_func(0x10000001, &on), 1u);
    uint64_t v = 0;
    l4->parameter_read_func(0x10000001, &v);
    EXPECT_EQ(v, 1u);
}

} // namespace

#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using vantortest::resultText;

// A little-endian byte store standing behind the delegates; accesses outside it fail per element.
struct Device
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100, 0);
    int reads = 0;
    int writes = 0;
    int sidebandCalls = 0;
    VantorValueMap lastAttrib;
    std::vector<std::string> lastRequested;
    VantorErrorCode failWith = E_ok;

    VantorErrorCode read(const VantorInstanceMemory::SpaceEntry&, uint64_t address, uint64_t byteWidth,
                         uint64_t count, const VantorValueMap& attrib, MemoryReadResult& r)
    {
        ++reads;
        lastAttrib = attrib;
        if (failWith != E_ok)
            return failWith;
        r.data.assign((byteWidth * count + 7) / 8, 0);
        for (uint64_t e = 0; e < count; ++e)
            for (uint64_t b = 0; b < byteWidth; ++b) {
                uint64_t a = address + e * byteWidth + b, bit = (e * byteWidth + b) * 8;
                if (a >= bytes.size()) {
                    if (b == 0) {
                        r.error.push_back(address + e * byteWidth);
                        r.error.push_back(E_address_out_of_range);
                    }
                    continue;
                }
                r.data[bit / 64] |= uint64_t(bytes[a]) << (bit % 64);
            }
        return E_ok;
    }
    VantorErrorCode write(const VantorInstanceMemory::SpaceEntry&, uint64_t address, uint64_t byteWidth,
                          uint64_t count, const VantorValueMap&, const uint64_t* data, MemoryWriteResult& r)
    {
        ++writes;
        if (failWith != E_ok)
            return failWith;
        for (uint64_t i = 0; i < byteWidth * count; ++i) {
            if (address + i >= bytes.size()) {
                r.error.push_back(address + i);
                r.error.push_back(E_address_out_of_range);
                return E_ok;
            }
            bytes[address + i] = uint8_t(data[i / 8] >> (i % 8 * 8));
        }
        return E_ok;
    }
    VantorErrorCode translate(uint64_t in, uint64_t address, uint64_t out, MemoryAddressTranslationResult& r)
    {
        r.address.push_back(address + 0x1000 * (out - in + 10));
        return E_ok;
    }
    VantorErrorCode translateOther(uint64_t, uint64_t, uint64_t, MemoryAddressTranslationResult& r)
    {
        r.address.push_back(7);
        return E_ok;
    }
    VantorErrorCode sideband(const VantorInstanceMemory::SpaceEntry& space, uint64_t address, const VantorValueMap&,
                             const std::vector<std::string>& requested, VantorValueMap& out)
    {
        ++sidebandCalls;
        lastRequested = requested;
        out["zone"].setString(space.name);
        out["address"].setU64(address);
        return address == 0x99 ? E_error_memory_abort : E_ok;
    }
};

using Mem = VantorInstanceMemory;

class MemoryServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Mem& m = *target.getBuilder()->getMemoryService();
        m.setReadDelegate(Mem::MemoryReadDelegate::fromMember<Device, &Device::read>(&dev));
        m.setWriteDelegate(Mem::MemoryWriteDelegate::fromMember<Device, &Device::write>(&dev));
        Mem::SpaceEntry& phys = m.addMemorySpace("Physical");
        phys.maxAddr = 0xfff;
        phys.description = "bus view";
        phys.endianness = "little";
        phys.attrib["privileged"].type = "Boolean";
        phys.attrib["domain"].type = "NumberU64";
        phys.attribDefaults["privileged"].setBool(false);
        Mem::SpaceEntry& high = m.addMemorySpace("High");
        high.minAddr = 0x80;
        high.maxAddr = 0xff;
        high.canonicalMsn = 0x1000;
        high.supportedByteWidths = 0xf;
    }
    std::string call(const char* method, const std::string& params, VantorErrorCode expected = E_ok)
    {
        return vantortest::callText(client, target.getInstanceId(), method, params, expected);
    }
    Mem& memory() { return *target.getBuilder()->getMemoryService(); }

    hob::vantor_transport hub;
    VantorInstance target{&hub, "component.target"};
    VantorInstance client{&hub, "component.client"};
    Device dev;
};

TEST(MemoryServiceSetupTest, NoSpacesListsNothingAndEverySpaceIdIsUnknown)
{
    hob::vantor_transport hub;
    VantorInstance target(&hub, "component.target");
    VantorInstance client(&hub, "component.client");
    Mem* m = target.getBuilder()->getMemoryService();
    EXPECT_EQ(m, target.getBuilder()->getMemoryService());
    EXPECT_EQ(m->getInstance(), &target);
    EXPECT_EQ(m->logger().getName(), "component.target");

    using vantortest::callText;
    const uint64_t id = target.getInstanceId();
    EXPECT_EQ(callText(client, id, "memory_getMemorySpaces", "{}"), "[]");
    EXPECT_EQ(callText(client, id, "memory_read", "{\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 1}",
                       E_unknown_memory_space_id),
              "Unknown memory space id.");
    EXPECT_EQ(callText(client, id, "memory_getUsefulAddressTranslations", "{}"), "[]");

    // The function information is published and a second service cannot take the same names.
    VantorCallContext info;
    EXPECT_EQ(callJson(client, info, target.getInstanceId(), "instance_getFunctionInfo", "{\"name\": \"memory_read\"}"),
              E_ok);
    EXPECT_NE(resultText(info).find("E_unaligned_access"), std::string::npos);
    try {
        Mem second(&target);
        FAIL() << "attached twice";
    } catch (const VantorInternalError& e) {
        EXPECT_EQ(e.getMessage(),
                  "VantorFunctionDecoder::registerFunction(memory_getMemorySpaces): function is already registered");
    }

    // A space made outside the service has id 0, the defaults and empty delegates.
    Mem::SpaceEntry lone;
    EXPECT_EQ(lone.spaceId, 0u);
    EXPECT_EQ(lone.maxAddr, ~uint64_t(0));
    EXPECT_TRUE(lone.readDelegate.empty());
    EXPECT_TRUE(lone.writeDelegate.empty());
    EXPECT_TRUE(lone.sidebandInfoDelegate.empty());
}

TEST_F(MemoryServiceTest, SpacesAreListedWithOnlyTheMembersThatDifferFromTheirDefaults)
{
    memory().addMemorySpace("Plain");
    EXPECT_EQ(call("memory_getMemorySpaces", "{}"),
              "[{\"spaceId\":0,\"name\":\"Physical\",\"description\":\"bus view\",\"maxAddr\":4095,"
              "\"endianness\":\"little\",\"attrib\":{\"domain\":{\"type\":\"NumberU64\"},\"privileged\":{\"type\":"
              "\"Boolean\"}},\"attribDefaults\":{\"privileged\":false}},"
              "{\"spaceId\":1,\"name\":\"High\",\"minAddr\":128,\"maxAddr\":255,\"canonicalMsn\":4096,"
              "\"supportedByteWidths\":15},"
              "{\"spaceId\":2,\"name\":\"Plain\"}]");
}

TEST_F(MemoryServiceTest, ReadsAndWritesPackElementsLowestAddressFirst)
{
    for (int i = 0; i < 16; ++i)
        dev.bytes[0x10 + i] = uint8_t(0xa0 + i);
    EXPECT_EQ(call("memory_read", "{\"spaceId\": 0, \"address\": 16, \"byteWidth\": 1, \"count\": 3}"),
              "{\"data\":[" + std::to_string(0xa2a1a0) + "]}");
    EXPECT_EQ(call("memory_read", "{\"spaceId\": 0, \"address\": 16, \"byteWidth\": 4, \"count\": 3}"),
              "{\"data\":[" + std::to_string(0xa7a6a5a4a3a2a1a0ull) + "," + std::to_string(0xabaaa9a8ull) + "]}");
    EXPECT_EQ(call("memory_read", "{\"spaceId\": 0, \"address\": 16, \"byteWidth\": 16, \"count\": 1}"),
              "{\"data\":[" + std::to_string(0xa7a6a5a4a3a2a1a0ull) + "," + std::to_string(0xafaeadacabaaa9a8ull) +
                  "]}");
    EXPECT_EQ(call("memory_read", "{\"spaceId\": 0, \"address\": 254, \"byteWidth\": 2, \"count\": 2}"),
              "{\"data\":[0],\"error\":[256," + std::to_string(E_address_out_of_range) + "]}");

    EXPECT_EQ(call("memory_write", "{\"spaceId\": 0, \"address\": 32, \"byteWidth\": 2, \"count\": 3, \"data\": [" +
                                       std::to_string(0x0000333322221111ull) + "]}"),
              "{}");
    EXPECT_EQ(std::vector<uint8_t>(dev.bytes.begin() + 32, dev.bytes.begin() + 40),
              (std::vector<uint8_t>{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0, 0}));
    // Width 16 passes the service's checks for writes too.
    EXPECT_EQ(call("memory_write", "{\"spaceId\": 0, \"address\": 48, \"byteWidth\": 16, \"count\": 1, \"data\": [1, 2]}"),
              "{}");
    EXPECT_EQ(dev.bytes[48], 1);
    EXPECT_EQ(dev.bytes[56], 2);
    EXPECT_EQ(call("memory_write", "{\"spaceId\": 0, \"address\": 255, \"byteWidth\": 1, \"count\": 2, \"data\": [0]}"),
              "{\"error\":[256," + std::to_string(E_address_out_of_range) + "]}");
}

TEST_F(MemoryServiceTest, AccessChecksComeInTheirOrderWithTheirTexts)
{
    struct Case
    {
        const char* method;
        std::string params;
        VantorErrorCode code;
        std::string message;
    } cases[] = {
        {"memory_read", "\"spaceId\": 2, \"address\": 0", E_unknown_memory_space_id, "Unknown memory space id."},
        {"memory_read", "\"spaceId\": 1, \"address\": 256", E_address_out_of_range,
         "address (0x100) must be within [0x80..0xff]"},
        {"memory_read", "\"spaceId\": 0, \"address\": 8192", E_address_out_of_range,
         "address (0x2000) must be within [0x0..0xfff]"},
        {"memory_read", "\"spaceId\": 1, \"address\": 127", E_address_out_of_range,
         "address (0x7f) must be within [0x80..0xff]"},
        // A bad width wins over a zero count, and over a missing one.
        {"memory_read", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 3, \"count\": 0", E_data_size_error,
         "byteWidth must be power of 2"},
        {"memory_read", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 0", E_data_size_error,
         "byteWidth must be power of 2"},
        {"memory_write", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 6", E_data_size_error,
         "byteWidth should be power of 2"},
        {"memory_read", "\"spaceId\": 0, \"address\": 4, \"byteWidth\": 8", E_unaligned_access,
         "address must be naturally aligned"},
        {"memory_write", "\"spaceId\": 0, \"address\": 2, \"byteWidth\": 4", E_unaligned_access,
         "address must be naturally aligned"},
        {"memory_read", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 0", E_data_size_error,
         "Count must be non-zero"},
        {"memory_write", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 0", E_data_size_error,
         "Count should be non-zero"},
        {"memory_read", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1", E_missing_mandatory_argument,
         "Missing mandatory argument."},
        // Counts no delegate could serve are refused before any delegate runs.
        {"memory_read", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 8, \"count\": 18446744073709551615",
         E_data_size_error, "byteWidth * count exceeds the largest access (67108864 bytes)"},
        {"memory_read", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 9223372036854775808, \"count\": 2",
         E_data_size_error, "byteWidth * count exceeds the largest access (67108864 bytes)"},
        {"memory_write", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 67108865, \"data\": [0]",
         E_data_size_error, "byteWidth * count exceeds the largest access (67108864 bytes)"},
        {"memory_write", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 4, \"count\": 3, \"data\": [0]",
         E_data_size_error, "data holds 1 words but 2 are needed for count elements"},
        {"memory_write", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 4, \"count\": 1", E_missing_mandatory_argument,
         "Missing mandatory argument."},
        {"memory_read", "\"spaceId\": \"x\"", E_argument_type_mismatch, ""},
        // Attributes are visited in name order: the unknown "a" is found before the bad "b".
        {"memory_read", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 1, \"attrib\": {\"privileged\": 1, "
                        "\"a\": true}",
         E_unsupported_attribute_name, "Unsupported attribute name."},
        {"memory_read", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 1, \"attrib\": {\"domain\": -1}",
         E_unsupported_attribute_value, "Unsupported attribute value."},
        {"memory_write", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 1, \"data\": [0], \"attrib\": "
                         "{\"domain\": null}",
         E_unsupported_attribute_value, "Unsupported attribute value."},
        {"memory_read", "\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 1, \"attrib\": {\"privileged\": "
                        "\"true\"}",
         E_unsupported_attribute_value, "Unsupported attribute value."},
    };
    for (const Case& c : cases) {
        std::string message = call(c.method, "{" + c.params + "}", c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.params;
        }
    }
    EXPECT_EQ(dev.reads, 0);
    EXPECT_EQ(dev.writes, 0);

    // Bounds themselves are inside; attributes reach the delegate as sent, without the defaults.
    EXPECT_EQ(call("memory_read", "{\"spaceId\": 1, \"address\": 128, \"byteWidth\": 1, \"count\": 1}"),
              "{\"data\":[0]}");
    EXPECT_EQ(call("memory_read", "{\"spaceId\": 1, \"address\": 255, \"byteWidth\": 1, \"count\": 1}"),
              "{\"data\":[0]}");
    EXPECT_EQ(call("memory_read", "{\"spaceId\": 0, \"address\": 4095, \"byteWidth\": 1, \"count\": 1, \"attrib\": "
                                  "{\"domain\": 3}}"),
              "{\"data\":[0],\"error\":[4095," + std::to_string(E_address_out_of_range) + "]}");
    EXPECT_EQ(dev.lastAttrib.size(), 1u);
    EXPECT_EQ(dev.lastAttrib["domain"].getAsU64(), 3u);
}

TEST_F(MemoryServiceTest, DelegateFailuresAndMissingDelegatesAnswerTheirCodes)
{
    dev.failWith = E_error_memory_abort;
    EXPECT_EQ(call("memory_read", "{\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 1}",
                   E_error_memory_abort),
              "Failed to read memory");
    EXPECT_EQ(call("memory_write", "{\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 1, \"data\": [5]}",
                   E_error_memory_abort),
              "Failed to write memory");
    EXPECT_EQ(dev.writes, 1);

    // A space added before the delegates keeps the empty ones, even after the service's change.
    hob::vantor_transport hub2;
    VantorInstance other(&hub2, "component.other");
    VantorInstance otherClient(&hub2, "component.otherClient");
    Mem& m = *other.getBuilder()->getMemoryService();
    m.addMemorySpace("early");
    m.setReadDelegate(Mem::MemoryReadDelegate::fromMember<Device, &Device::read>(&dev));
    m.addMemorySpace("late");
    dev.failWith = E_ok;
    using vantortest::callText;
    const uint64_t id = other.getInstanceId();
    EXPECT_EQ(callText(otherClient, id, "memory_read", "{\"spaceId\": 0, \"address\": 0, \"byteWidth\": 1, \"count\": 1}",
                       E_not_implemented),
              "Failed to read memory");
    callText(otherClient, id, "memory_read", "{\"spaceId\": 1, \"address\": 0, \"byteWidth\": 1, \"count\": 1}");
    callText(otherClient, id, "memory_write",
             "{\"spaceId\": 1, \"address\": 0, \"byteWidth\": 1, \"count\": 1, \"data\": [1]}", E_not_implemented);
}

TEST_F(MemoryServiceTest, TranslationsUseTheFirstMatchingEntryAfterTheSpaceAndAddressChecks)
{
    Mem& m = memory();
    m.addUsefulAddressTranslation(0, 1, "before the delegate");  // answers E_not_implemented
    m.setTranslateDelegate(Mem::MemoryTranslateDelegate::fromMember<Device, &Device::translate>(&dev));
    m.addUsefulAddressTranslation(1, 0, "high to physical");
    m.addUsefulAddressTranslation(1, 1, "identity");
    m.setTranslateDelegate(Mem::MemoryTranslateDelegate::fromMember<Device, &Device::translateOther>(&dev));
    m.addUsefulAddressTranslation(1, 0, "second of the pair");
    m.addUsefulAddressTranslation(7, 0, "never reached");

    EXPECT_EQ(call("memory_getUsefulAddressTranslations", "{}"),
              "[{\"inSpaceId\":0,\"outSpaceId\":1,\"description\":\"before the delegate\"},"
              "{\"inSpaceId\":1,\"outSpaceId\":0,\"description\":\"high to physical\"},"
              "{\"inSpaceId\":1,\"outSpaceId\":1,\"description\":\"identity\"},"
              "{\"inSpaceId\":1,\"outSpaceId\":0,\"description\":\"second of the pair\"},"
              "{\"inSpaceId\":7,\"outSpaceId\":0,\"description\":\"never reached\"}]");
    EXPECT_EQ(call("memory_translateAddress", "{\"spaceId\": 1, \"outSpaceId\": 0, \"address\": 128}"),
              "{\"address\":[" + std::to_string(128 + 0x1000 * 9) + "]}");
    EXPECT_EQ(call("memory_translateAddress", "{\"spaceId\": 1, \"outSpaceId\": 1, \"address\": 129}"),
              "{\"address\":[" + std::to_string(129 + 0x1000 * 10) + "]}");
    EXPECT_EQ(call("memory_translateAddress", "{\"spaceId\": 0, \"outSpaceId\": 1, \"address\": 0}", E_not_implemented),
              "Failed to translate address");
    EXPECT_EQ(call("memory_translateAddress", "{\"spaceId\": 0, \"outSpaceId\": 0, \"address\": 0}",
                   E_unsupported_translation),
              "Unsupported translation.");
    // The out space is checked before the address is even read.
    EXPECT_EQ(call("memory_translateAddress", "{\"spaceId\": 1, \"outSpaceId\": 2}", E_unknown_memory_space_id),
              "Unknown memory space id.");
    EXPECT_EQ(call("memory_translateAddress", "{\"spaceId\": 7, \"outSpaceId\": 0, \"address\": 0}",
                   E_unknown_memory_space_id),
              "Unknown memory space id.");
    EXPECT_EQ(call("memory_translateAddress", "{\"spaceId\": 1, \"outSpaceId\": 0, \"address\": 0}",
                   E_address_out_of_range),
              "address (0x0) must be within [0x80..0xff]");
}

TEST_F(MemoryServiceTest, SidebandInformationComesFromTheSpacesDelegateOrIsEmpty)
{
    Mem& m = memory();
    m.setSidebandInfoDelegate(Mem::MemorySidebandInfoDelegate::fromMember<Device, &Device::sideband>(&dev));
    m.addMemorySpace("Tagged");                             // 2
    m.setSidebandInfoDelegate(Mem::MemorySidebandInfoDelegate());
    m.addMemorySpace("Plain again");                        // 3

    EXPECT_EQ(call("memory_getSidebandInfo", "{\"spaceId\": 0, \"address\": 3}"), "{}");
    EXPECT_EQ(call("memory_getSidebandInfo", "{\"spaceId\": 3, \"address\": 3}"), "{}");
    // Unaligned addresses are fine; request absent and request [] look the same to the delegate.
    EXPECT_EQ(call("memory_getSidebandInfo", "{\"spaceId\": 2, \"address\": 3}"),
              "{\"address\":3,\"zone\":\"Tagged\"}");
    EXPECT_TRUE(dev.lastRequested.empty());
    dev.lastRequested = {"x"};
    call("memory_getSidebandInfo", "{\"spaceId\": 2, \"address\": 3, \"request\": []}");
    EXPECT_TRUE(dev.lastRequested.empty());
    call("memory_getSidebandInfo", "{\"spaceId\": 2, \"address\": 3, \"request\": [\"zone\", \"nope\"]}");
    EXPECT_EQ(dev.lastRequested, (std::vector<std::string>{"zone", "nope"}));

    EXPECT_EQ(call("memory_getSidebandInfo", "{\"spaceId\": 2, \"address\": 153}", E_error_memory_abort),
              "Failed to get sideband info.");
    int calls = dev.sidebandCalls;
    EXPECT_EQ(call("memory_getSidebandInfo", "{\"spaceId\": 0, \"address\": 0, \"attrib\": {\"zz\": 1}}",
                   E_unsupported_attribute_name),
              "Invalid attribute.");
    EXPECT_EQ(call("memory_getSidebandInfo", "{\"spaceId\": 0, \"address\": 0, \"attrib\": {\"privileged\": 1.5}}",
                   E_unsupported_attribute_value),
              "Invalid attribute.");
    EXPECT_EQ(call("memory_getSidebandInfo", "{\"spaceId\": 1, \"address\": 0}", E_address_out_of_range),
              "address (0x0) must be within [0x80..0xff]");
    EXPECT_EQ(call("memory_getSidebandInfo", "{\"spaceId\": 4, \"address\": 0}", E_unknown_memory_space_id),
              "Unknown memory space id.");
    EXPECT_EQ(dev.sidebandCalls, calls);
}

} // namespace

// The virtio component types as the platform gets them from their factories: one shared entry per
// type whatever the number of factories, parameter records numbered from 0 in table order, the
// network type's host bridge listed under "hostbridge", and instances that carry the right device
// over the right transport.
#include "device_test_support.h"

#include "peripherals/network/host_bridge.h"
#include "peripherals/virtio/core/mmio_component.h"
#include "peripherals/virtio/core/virtio_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

struct FactoryCase
{
    mn::ComponentFactory* (*create)();
    const char* typeName;
    uint16_t deviceId;
    bool pci;
    std::set<std::string> deviceParameters;
};

const FactoryCase kCases[] = {
    {&VirtioBlockDevice_GetFactory, "VirtioBlockDeviceMMIO", 2, false, {"image_path", "read_only"}},
    {&VirtioBlockDevicePCI_GetFactory, "VirtioBlockPCI", 2, true, {"image_path", "read_only"}},
    {&VirtioEntropyDevice_GetFactory, "VirtioEntropyMMIO", 4, false, {"seed", "generator", "diagnostics"}},
    {&VirtioNet_GetFactory, "VirtioNetMMIO", 1, false, {"mac_address", "checksum", "offload"}},
};

struct Released
{
    void operator()(mn::ComponentFactory* f) const { f->release(); }
};
using FactoryPtr = std::unique_ptr<mn::ComponentFactory, Released>;

TEST(VirtioFactories, EachTypeSharesOneEntryAndMakesItsDevice)
{
    const rezoza::ZumoTargetInfo_t* blockMmio = nullptr; // the records outlive the factories
    for (const FactoryCase& c : kCases) {
        SCOPED_TRACE(c.typeName);
        FactoryPtr first(c.create()), second(c.create());
        const mn::FactoryEntry* a = first->findEntry("");
        const mn::FactoryEntry* b = second->findEntry("");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->targetInfo, b->targetInfo) << "one target record for every factory of the type";
        EXPECT_EQ(a->parameterInfos, b->parameterInfos);
        EXPECT_STREQ(a->targetInfo->targetName, c.typeName);
        EXPECT_STREQ(a->targetInfo->version, "unreleased");
        ASSERT_EQ(a->parameterCount, a->targetInfo->numberOfParameters);
        std::set<std::string> names;
        for (uint32_t i = 0; i < a->parameterCount; ++i) {
            EXPECT_EQ(a->parameterInfos[i].id, i) << a->parameterInfos[i].name;
            names.insert(a->parameterInfos[i].name);
        }
        for (const char* common : {"enabled", "transport", "secure_accesses"})
            EXPECT_EQ(names.count(common), 1u) << common;
        for (const std::string& own : c.deviceParameters)
            EXPECT_EQ(names.count(own), 1u) << own;
        if (c.create == &VirtioBlockDevice_GetFactory)
            blockMmio = a->targetInfo;
        else if (c.pci) {
            EXPECT_NE(a->targetInfo, blockMmio) << "the PCI block type has its own entry";
        }

        std::unique_ptr<virtio_v1::VirtioMMIO> made(static_cast<virtio_v1::VirtioMMIO*>(
            first->instantiate(std::string("top:") + c.typeName, devicetest::context(), {})));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->device().deviceClass().deviceId(), c.deviceId);
        EXPECT_EQ(dynamic_cast<virtio_v1::VirtioPCI*>(made.get()) != nullptr, c.pci);
        // Only the MMIO transport has registers for the debugger to show.
        EXPECT_EQ(made->debugView() != nullptr, !c.pci);
        // The debugger lists the children under the component's own name, once.
        mn::ZumoTargetMap map;
        made->controlPort().populateZumoMap(map, "");
        for (const auto& target : map)
            EXPECT_EQ(target.first.find("top"), std::string::npos) << target.first;
        EXPECT_EQ(map.count(std::string(c.typeName) + ".virtio_master"), 1u);
    }
}

TEST(VirtioFactories, NetworkTypeListsItsHostBridge)
{
    FactoryPtr net(VirtioNet_GetFactory());
    FactoryPtr bridge(HostBridge_GetFactory());
    const mn::FactoryEntry* own = bridge->findEntry("");
    const mn::FactoryEntry* listed = net->findEntry("hostbridge");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->targetInfo, own->targetInfo);
    EXPECT_EQ(listed->parameterCount, own->parameterCount);
    EXPECT_EQ(net->getEntryCount(), bridge->getEntryCount() + 1);
    // The host bridge comes first, the type's own entry last.
    EXPECT_EQ(net->getEntry(static_cast<uint32_t>(net->getEntryCount() - 1))->instancePath, "");
}

} // namespace

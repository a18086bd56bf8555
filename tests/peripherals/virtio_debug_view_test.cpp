// The debugger's view of the virtio MMIO transports: the registers of the layout in force in the
// transport's order, the device class's feature names as bits of both feature registers, and
// reads and writes that reach the registers as a guest's would (a Status write of 0 resets).
#include "device_test_support.h"

#include "peripherals/virtio/core/mmio_component.h"
#include "peripherals/virtio/core/mmio_registers.h"
#include "peripherals/virtio/core/virtio_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace {

// The order is part of the check, as vectors compare element by element: a register added to the
// layout must be entered here at its own position.
const std::vector<std::string> kModern = {
    "MagicValue",     "Version",          "DeviceID",     "VendorID",       "DeviceFeatures", "DeviceFeaturesSel",
    "DriverFeatures", "DriverFeaturesSel", "QueueSel",    "QueueNumMax",    "QueueNum",       "QueueReady",
    "QueueNotify",    "InterruptStatus",  "InterruptACK", "Status",         "QueueDescLow",   "QueueDescHigh",
    "QueueAvailLow",  "QueueAvailHigh",   "QueueUsedLow", "QueueUsedHigh",  "ConfigGeneration"};
// GuestPageSize, QueueAlign and QueuePFN are the names that kModern lacks; the first test appends
// the same three to build the union of both layouts.
const std::vector<std::string> kLegacy = {
    "MagicValue",     "Version",          "DeviceID",      "VendorID",    "DeviceFeatures", "DeviceFeaturesSel",
    "DriverFeatures", "DriverFeaturesSel", "GuestPageSize", "QueueSel",   "QueueNumMax",    "QueueNum",
    "QueueAlign",     "QueuePFN",         "QueueNotify",   "InterruptStatus", "InterruptACK", "Status"};

// Builds a component through its factory and caches what its debugger interface lists. The
// constructor returns early when the interface is missing or does not report exactly one group,
// leaving entries and number empty, so the tests check zumo before they call access().
struct View
{
    View(mn::ComponentFactory* (*factory)(), const mn::Params& params)
    {
        mn::ComponentFactory* f = factory();
        // The cast is unchecked, so the factory passed in has to make a VirtioMMIO. The unique_ptr
        // owns the component from here on, and the factory can be released right after.
        component.reset(static_cast<virtio_v1::VirtioMMIO*>(f->instantiate("top:dev", devicetest::context(), params)));
        f->release();
        mn::ZumoTargetMap map;
        component->controlPort().populateZumoMap(map, "");
        // The instance "top:dev" is listed under "dev". count() comes first because operator[]
        // would insert a null entry for a missing key.
        if (map.count("dev"))
            zumo = static_cast<rezoza::Zumo*>(map["dev"]->ObtainInterface("rezoza.Zumo2", 0, nullptr));
        rezoza::ZumoRegGroup_t groups[4];
        uint32_t n = 0;
        if (!zumo || zumo->ZumoRegGetGroups(0, 4, &n, groups) != rezoza::ZUMO_STATUS_OK || n != 1)
            return;
        group = groups[0].name;
        std::vector<rezoza::ZumoRegInfo_t> regs(256);
        uint32_t m = 0;
        zumo->ZumoRegGetMap(groups[0].groupID, 0, 256, &m, regs.data());
        for (uint32_t i = 0; i < m; ++i) {
            entries.emplace_back(regs[i].name);
            // A name listed twice, such as a feature bit of both feature registers, keeps two
            // entries but one number, that of its last occurrence.
            number[regs[i].name] = regs[i].regNumber;
        }
    }
    // The entries that are registers (not bits), in order.
    std::vector<std::string> registers(const std::vector<std::string>& all) const
    {
        std::vector<std::string> out;
        for (const std::string& e : entries)
            if (std::find(all.begin(), all.end(), e) != all.end())
                out.push_back(e);
        return out;
    }
    // value goes both ways: its four bytes are sent in, and the bytes of r are copied back after
    // reads and writes alike. An unlisted name makes number.at() throw std::out_of_range.
    rezoza::ZumoReturn_t access(bool write, const std::string& name, uint32_t& value)
    {
        rezoza::ZumoReg_t r;
        std::memset(&r, 0, sizeof r);
        r.regNumber = number.at(name);
        std::memcpy(r.bytes, &value, 4);
        uint32_t n = 0;
        const rezoza::ZumoReturn_t s = write ? zumo->ZumoRegWrite(1, &r, &n, 1) : zumo->ZumoRegRead(1, &r, &n, 1);
        std::memcpy(&value, r.bytes, 4);
        return s;
    }
    std::unique_ptr<virtio_v1::VirtioMMIO> component;
    rezoza::Zumo* zumo = nullptr;
    std::string group;
    std::vector<std::string> entries;
    std::map<std::string, uint32_t> number;
};

TEST(VirtioDebugView, ListsTheLayoutsRegistersAndTheClassesBits)
{
    std::vector<std::string> every = kModern;
    // The filter needs the names of both layouts, because filtering by the expected list alone
    // would hide a register that leaked in from the other layout.
    every.insert(every.end(), {"GuestPageSize", "QueueAlign", "QueuePFN"});
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "modern");
        View v(&VirtioEntropyDevice_GetFactory, {{"transport", legacy ? "legacy" : "modern"}});
        ASSERT_NE(v.zumo, nullptr);
        EXPECT_EQ(v.group, "Default");
        EXPECT_EQ(v.registers(every), legacy ? kLegacy : kModern);
        EXPECT_EQ(v.number.count("Used Ring Update"), 1u);
        EXPECT_EQ(v.number.count("Features OK"), legacy ? 0u : 1u) << "status names of the layout";
        uint32_t value = 0;
        EXPECT_EQ(v.access(false, "MagicValue", value), rezoza::ZUMO_STATUS_OK);
        EXPECT_EQ(value, 0x74726976u);
        EXPECT_EQ(v.access(false, "Version", value), rezoza::ZUMO_STATUS_OK);
        EXPECT_EQ(value, legacy ? 1u : 2u);
        // The other layout's registers are not reachable through the access function either.
        uint32_t raw = 0;
        // 0x44 is QueueReady, a modern register, and 0x28 is GuestPageSize, a legacy one; each is
        // asked of the layout that lacks it.
        EXPECT_EQ(v.component->registers().registerRead(legacy ? 0x44 : 0x28, raw, true), false);
    }

    View net(&VirtioNet_GetFactory, {});
    ASSERT_NE(net.zumo, nullptr);
    for (const char* bitName : {"NET_F_MAC", "NET_F_MRG_RXBUF", "NET_F_CTRL_MAC_ADDR"})
        EXPECT_EQ(std::count(net.entries.begin(), net.entries.end(), bitName), 2) << bitName << ": both feature words";
    uint32_t id = 0;
    EXPECT_EQ(net.access(false, "DeviceID", id), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(id, 1u);
}

TEST(VirtioDebugView, AccessesActAsTheGuestsDo)
{
    View v(&VirtioEntropyDevice_GetFactory, {{"transport", "modern"}});
    ASSERT_NE(v.zumo, nullptr);
    virtio_v1::MmioRegisters& regs = v.component->registers();
    virtio_v1::VirtioDevice& core = v.component->device();

    // QueueNotify reads back what the guest wrote, where a guest read aborts.
    const uint32_t notify = 0;
    ASSERT_TRUE(regs.write(0x50, 4, reinterpret_cast<const uint8_t*>(&notify)));
    uint8_t guestRead[4];
    EXPECT_FALSE(regs.read(0x50, 4, guestRead));
    // 99 differs from the 0 the guest wrote, so the result must come from the register; 77 serves
    // the same end below.
    uint32_t value = 99;
    EXPECT_EQ(v.access(false, "QueueNotify", value), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(value, 0u);

    // QueueNum without a valid queue selection reads 0.
    value = 5;
    EXPECT_EQ(v.access(true, "QueueSel", value), rezoza::ZUMO_STATUS_OK);
    value = 77;
    EXPECT_EQ(v.access(false, "QueueNum", value), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(value, 0u);

    // Status written by the debugger drives the device; 0 resets it as a guest write does.
    value = 3;
    // 3 is ACKNOWLEDGE (1) plus DRIVER (2).
    EXPECT_EQ(v.access(true, "Status", value), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(core.status(), 3u);
    value = 1;
    EXPECT_EQ(v.access(true, "DriverFeaturesSel", value), rezoza::ZUMO_STATUS_OK);
    value = 1;  // VERSION_1
    EXPECT_EQ(v.access(true, "DriverFeatures", value), rezoza::ZUMO_STATUS_OK);
    // With selector 1 the written word covers bits 32 to 63, so its bit 0 becomes bit 32. It
    // counts as accepted at Status 3 already, before FEATURES_OK.
    EXPECT_EQ(core.acceptedFeatures(), 1ull << 32);
    value = 0;
    EXPECT_EQ(v.access(true, "Status", value), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(core.status(), 0u);
    EXPECT_EQ(core.acceptedFeatures(), 0u) << "the reset clears the negotiation";
    value = 1;
    EXPECT_NE(v.access(true, "MagicValue", value), rezoza::ZUMO_STATUS_OK) << "read-only";
}

} // namespace

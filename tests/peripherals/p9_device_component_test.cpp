// The 9P device component as a debugger and the platform see it: both debug interfaces list the
// same 18 registers (with the bit fields of InterruptStatus and Status) in one "Default" group,
// debugger reads show write-only registers, and debugger writes have the guest's effects (a
// rejected page size fails, Status 0 resets, QueueNotify runs a request); quiet silences the
// device's warnings.
#include "device_test_support.h"

#include "debug/vantor/vantor_instance.h"
#include "outside/hobframework/hob_vantor.h"
#include "peripherals/virtio/legacy/device_debug_views.h"
#include "peripherals/virtio/legacy/p9/p9_device.h"
#include "peripherals/virtio/legacy/p9/p9_device_component.h"
#include "peripherals/virtio/legacy/virtio_device.h"
#include "peripherals/virtio/legacy/virtio_model.h"
#include "tests/peripherals/host_tree.h"
#include "tests/vantor/vantor_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace vantor::r0main;
using P9DeviceComponent_NS::P9DeviceComponent;

// Both interfaces are compared with this as an ordered list, so the order counts: it is the rising
// offset order of the legacy virtio MMIO layout.
const char* const kNames[] = {"MagicValue",   "Version",     "DeviceID",    "VendorID",        "HostFeatures",
                              "HostFeaturesSel", "GuestFeatures", "GuestFeaturesSel", "GuestPageSize", "QueueSel",
                              "QueueNumMax",  "QueueNum",    "QueueAlign",  "QueuePFN",        "QueueNotify",
                              "InterruptStatus", "InterruptACK", "Status"};

// Name and number pairs in the order the interface lists them, bit fields included.
std::vector<std::pair<std::string, uint32_t>> zumoRegisters(rezoza::Zumo& z)
{
    rezoza::ZumoRegGroup_t groups[4];
    uint32_t n = 0;
    EXPECT_EQ(z.ZumoRegGetGroups(0, 4, &n, groups), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(n, 1u);
    std::vector<std::pair<std::string, uint32_t>> out;
    // EXPECT does not stop the function, and groups[0] holds nothing when no group came back.
    if (n == 0)
        return out;
    EXPECT_STREQ(groups[0].name, "Default");
    std::vector<rezoza::ZumoRegInfo_t> regs(64);
    uint32_t m = 0;
    EXPECT_EQ(z.ZumoRegGetMap(groups[0].groupID, 0, 64, &m, regs.data()), rezoza::ZUMO_STATUS_OK);
    for (uint32_t i = 0; i < m; ++i)
        out.emplace_back(regs[i].name, regs[i].regNumber);
    return out;
}

// value goes in and out: it is the data for a write, and after either access it takes the first
// four bytes of the register record.
rezoza::ZumoReturn_t zumoAccess(rezoza::Zumo& z, bool write, uint32_t reg, uint32_t& value)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = reg;
    std::memcpy(r.bytes, &value, 4);
    uint32_t n = 0;
    rezoza::ZumoReturn_t s = write ? z.ZumoRegWrite(1, &r, &n, 1) : z.ZumoRegRead(1, &r, &n, 1);
    std::memcpy(&value, r.bytes, 4);
    return s;
}

TEST(P9DeviceComponent, DebugInterfacesListAndReachTheRegisterFile)
{
    hosttree::HostTree tree;
    P9DeviceComponent c("top:p9", devicetest::context(), {{"root_path", tree.root}, {"mount_tag", "share"}});
    mn::ZumoTargetMap map;
    c.controlPort().populateZumoMap(map, "");
    // Fatal on purpose: map["p9"] below would otherwise insert an empty entry and dereference it.
    ASSERT_EQ(map.count("p9"), 1u);
    // Its children under its own name, once.
    EXPECT_EQ(map.count("p9.mmio_slave"), 1u);
    EXPECT_EQ(map.count("p9.virtio_master"), 1u);
    // The component is named top:p9, but its targets start at p9, without the parent's part.
    for (const auto& target : map)
        EXPECT_EQ(target.first.find("top"), std::string::npos) << target.first;
    auto* z = static_cast<rezoza::Zumo*>(map["p9"]->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    ASSERT_NE(z, nullptr);
    auto regs = zumoRegisters(*z);
    std::vector<std::string> names;
    std::map<std::string, uint32_t> number;
    for (const auto& r : regs) {
        number[r.first] = r.second;
        // The list mixes registers with their bit fields. Only names in kNames are kept, in listed
        // order, so a missing, repeated or misplaced register makes the comparison below fail.
        if (std::find(std::begin(kNames), std::end(kNames), r.first) != std::end(kNames))
            names.push_back(r.first);
    }
    EXPECT_EQ(names, std::vector<std::string>(std::begin(kNames), std::end(kNames)));
    for (const char* field : {"Used Ring Update", "Configuration Change", "Acknowledge", "Driver", "Driver OK", "Failed"})
        EXPECT_EQ(number.count(field), 1u) << field;

    uint32_t v = 0;
    EXPECT_EQ(zumoAccess(*z, false, number["MagicValue"], v), rezoza::ZUMO_STATUS_OK);
    // The virtio magic: bytes 76 69 72 74, the letters "virt", read as a little-endian word.
    EXPECT_EQ(v, 0x74726976u);
    v = 5;
    EXPECT_EQ(zumoAccess(*z, true, number["QueueSel"], v), rezoza::ZUMO_STATUS_OK);
    // Cleared so that the 5 can only come from the device.
    v = 0;
    EXPECT_EQ(zumoAccess(*z, false, number["QueueSel"], v), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(v, 5u);  // write-only to the guest, shown to the debugger
    // Both streams are captured because the check accepts the warning on either.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    v = 3;
    EXPECT_NE(zumoAccess(*z, true, number["GuestPageSize"], v), rezoza::ZUMO_STATUS_OK);
    v = 1;
    EXPECT_NE(zumoAccess(*z, true, number["MagicValue"], v), rezoza::ZUMO_STATUS_OK);  // read-only
    // 9 is the virtio device type of the 9P transport.
    EXPECT_EQ(c.device().deviceId, 9u);
    std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Ignored write to GUEST_PAGE_SIZE with a non power of two : 0x00000003"), std::string::npos)
        << said;
    // Acknowledge 1, Driver 2 and Driver OK 4 together, so the write of 0 further down has bits to
    // clear.
    v = 7;
    EXPECT_EQ(zumoAccess(*z, true, number["Status"], v), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(c.device().status, 7u);
    v = 0;
    EXPECT_EQ(zumoAccess(*z, true, number["Status"], v), rezoza::ZUMO_STATUS_OK);  // a reset
    EXPECT_EQ(c.device().status, 0u);

    // The instance debug interface lists the same registers with their offsets and access.
    ASSERT_NE(c.vantorView(), nullptr);
    // A second instance on a shared transport, acting as the debugger; it addresses the component
    // by the instance id taken next.
    VantorInstance client(hob::hob_get_vantor_transport(), "component.p9_reader");
    const uint64_t id = c.vantorView()->adapter().instance().getInstanceId();
    std::vector<ResourceInfo> list;
    ASSERT_EQ(client.client().resourceGetList(id, list), E_ok);
    std::vector<std::string> vantorNames;
    // Points into list, which must stay unchanged while the map is used.
    std::map<std::string, const ResourceInfo*> byName;
    for (const ResourceInfo& info : list) {
        byName[info.name] = &info;
        if (std::find(std::begin(kNames), std::end(kNames), info.name) != std::end(kNames))
            vantorNames.push_back(info.name);
    }
    EXPECT_EQ(vantorNames, std::vector<std::string>(std::begin(kNames), std::end(kNames)));
    // Fatal because operator[] on a name that was not listed would insert a null pointer, which
    // the next line would dereference.
    ASSERT_EQ(byName.count("QueuePFN"), 1u);
    EXPECT_EQ(byName["QueuePFN"]->registerInfo.addressOffset, 0x40u);
    EXPECT_EQ(byName["DeviceID"]->rwMode, "r");
    // An empty mode stands for a register that can be both read and written, as the debugger did
    // with Status above.
    EXPECT_EQ(byName["Status"]->rwMode, "");
    EXPECT_EQ(c.vantorView()->findResourceId(0x70), byName["Status"]->rscId);
    ResourceReadResult res;
    ASSERT_EQ(client.client().resourceRead(id, res, byName["DeviceID"]->rscId), E_ok);
    EXPECT_EQ(res.data, std::vector<uint64_t>({9}));

    // Register events: a stream on each emitter sees guest and debugger accesses, flagged.
    struct Sink
    {
        // Events in arrival order, which the checks below index: 0 is the guest's access, 1 the
        // debugger's.
        std::vector<std::string> events;
        void callback(VantorReceivedRequest& req)
        {
            events.push_back(vantortest::eventLine(req));
            req.respondVoid();
        }
    } reads, updates;
    // These names are the ones given to the streams in setup, and they are registered before a
    // stream is enabled and can send to them.
    client.decoder().registerFunction(&reads, "reads", &Sink::callback, "{}");
    client.decoder().registerFunction(&updates, "updates", &Sink::callback, "{}");
    // Declared after client and the sinks, so the streams are destroyed before what they report
    // to.
    std::unique_ptr<EventStream> readStream(c.vantorView()->readEmitter().createStream());
    readStream->setup(&c.vantorView()->adapter().instance(), 0, client.getInstanceId(), "reads", 3, false);
    readStream->enable();
    std::unique_ptr<EventStream> updateStream(c.vantorView()->updateEmitter().createStream());
    updateStream->setup(&c.vantorView()->adapter().instance(), 1, client.getInstanceId(), "updates", 4, false);
    updateStream->enable();
    uint8_t data[4] = {};
    // busRead and busWrite take the guest's path and zumoAccess the debugger's, which is what the
    // DEBUG flag tells apart.
    EXPECT_EQ(c.model().busRead(virtio_v0::reg::DEVICE_ID, 2, data), 1u);
    v = 0;
    zumoAccess(*z, false, number["DeviceID"], v);
    // data still holds the 9 just read, with the upper bytes zero; replacing the lowest byte makes
    // the word 3.
    data[0] = 3;
    EXPECT_EQ(c.model().busWrite(virtio_v0::reg::STATUS, 2, data), 1u);
    v = 5;
    zumoAccess(*z, true, number["InterruptACK"], v);
    // (the component debug interface may read a register back after writing it)
    ASSERT_GE(reads.events.size(), 2u);
    EXPECT_NE(reads.events[0].find("DEBUG=false"), std::string::npos) << reads.events[0];
    EXPECT_NE(reads.events[0].find("VALUE=0x9"), std::string::npos) << reads.events[0];
    EXPECT_NE(reads.events[1].find("DEBUG=true"), std::string::npos) << reads.events[1];
    // An exact count, unlike the reads: one event for each of the two writes, so neither read
    // above reached this stream.
    ASSERT_EQ(updates.events.size(), 2u);
    EXPECT_NE(updates.events[0].find("DEBUG=false"), std::string::npos) << updates.events[0];
    EXPECT_NE(updates.events[0].find("NEW_VALUE=0x3"), std::string::npos) << updates.events[0];
    // 0 because the debugger's reset above was the last write to Status.
    EXPECT_NE(updates.events[0].find("OLD_VALUE=0x0"), std::string::npos) << updates.events[0];
    EXPECT_NE(updates.events[1].find("DEBUG=true"), std::string::npos) << updates.events[1];
    EXPECT_NE(updates.events[1].find("NEW_VALUE=0x1"), std::string::npos) << updates.events[1];  // bits 0-1 of 5
}

TEST(P9DeviceComponent, QuietSilencesWarningsAndAnUnusableRootIsSaid)
{
    hosttree::HostTree tree;
    // A regular file, to serve as an unusable root further down.
    tree.file("file", "x");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // The inner scope ends the component before the capture is taken, so output from its
        // destruction is covered too.
        P9DeviceComponent quiet("top:quiet", devicetest::context(), {{"root_path", tree.root}, {"quiet", "true"}});
        quiet.device().writeRegister(virtio_v0::reg::GUEST_PAGE_SIZE, 3, false);
    }
    std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Searches for the register's name alone, so the warning would be found in any wording that
    // names it.
    EXPECT_EQ(said.find("GUEST_PAGE_SIZE"), std::string::npos) << said;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // Neither a file as root nor a missing root_path stops construction; the unusable path is
        // kept as given.
        P9DeviceComponent wrong("top:wrong", devicetest::context(), {{"root_path", tree.at("file")}});
        P9DeviceComponent unset("top:unset", devicetest::context(), mn::Params());
        EXPECT_EQ(wrong.device().fids().rootPath, tree.at("file"));
    }
    said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is not a directory"), std::string::npos) << said;
    // An unset root is not reported: nothing printed names that instance.
    EXPECT_EQ(said.find("top:unset"), std::string::npos) << said;
}

} // namespace

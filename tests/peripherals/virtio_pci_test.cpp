// The PCI transport's interrupt choice: the legacy line while MSI-X is off, pulses on the two
// MSI-X lines for the vectors the host model sets once bit 0 of the information value is on,
// nothing for vectors it cannot deliver, and a simulation reset that turns MSI-X off again.
// Interrupts come from the block device core as a driver's requests and configuration changes
// make them.
#include "device_test_support.h"

#include "peripherals/virtio/core/mmio_component.h"
#include "peripherals/virtio/core/virtio_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Line
{
    mn::Signal port;
    std::vector<mn::Signal::State> log;
    Line() { port.setValue.bindBehaviour<&Line::set>(this); }
    void set(mn::Signal::State s) { log.push_back(s); }
};

struct Pci
{
    Pci()
    {
        mn::ComponentFactory* f = VirtioBlockDevicePCI_GetFactory();
        pci.reset(static_cast<virtio_v1::VirtioPCI*>(f->instantiate("top.pci", devicetest::context(), {})));
        f->release();
        pci->intr.connect(&intx.port);
        pci->msixintr[0].connect(&msix[0].port);
        pci->msixintr[1].connect(&msix[1].port);
        info.connect(&pci->info_s);
    }
    void clear()
    {
        intx.log.clear();
        msix[0].log.clear();
        msix[1].log.clear();
    }
    std::unique_ptr<virtio_v1::VirtioPCI> pci;
    Line intx, msix[2];
    mn::ValuePort64 info;
};

using Log = std::vector<mn::Signal::State>;
const Log kPulse = {mn::Signal::Set, mn::Signal::Clear};

TEST(VirtioPci, LegacyLineUntilMsixThenTheVectorsLines)
{
    Pci p;
    virtio_v1::VirtioDevice& core = p.pci->device();
    EXPECT_EQ(core.deviceClass().deviceId(), 2);
    EXPECT_EQ(p.pci->findPort("pvbus") != nullptr, true);

    // MSI-X off: a queue interrupt asserts the legacy line, the acknowledgement lowers it.
    core.raiseQueueInterrupt(0);
    core.acknowledgeInterrupt(1);
    EXPECT_EQ(p.intx.log, (Log{mn::Signal::Set, mn::Signal::Clear}));
    EXPECT_TRUE(p.msix[0].log.empty() && p.msix[1].log.empty());

    // MSI-X on without vectors: nothing anywhere, and the legacy line is left alone.
    p.clear();
    p.info.setValue(1);
    EXPECT_TRUE(p.pci->msixEnabled());
    core.raiseQueueInterrupt(0);
    core.notifyConfigChange();
    p.pci->lowerInterrupt();
    EXPECT_TRUE(p.intx.log.empty());
    EXPECT_TRUE(p.msix[0].log.empty() && p.msix[1].log.empty());

    // Vectors 0 and 1: one pulse each on its own line; an unknown queue and vector 2 raise nothing.
    struct Case
    {
        const char* name;
        uint16_t queueVector, configVector;
        bool config;
        uint32_t queue;
        Log line0, line1;
    } cases[] = {
        {"queue on vector 0", 0, 1, false, 0, kPulse, {}},
        {"config on vector 1", 0, 1, true, 0, {}, kPulse},
        {"queue on vector 1", 1, 0, false, 0, {}, kPulse},
        {"config on vector 0", 1, 0, true, 0, kPulse, {}},
        {"no such queue", 0, 1, false, 7, {}, {}},
        {"vector 2", 2, 2, false, 0, {}, {}},
        {"vector 2 for config", 2, 2, true, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.acknowledgeInterrupt(3);
        p.clear();
        p.pci->setQueueVector(c.queueVector);
        p.pci->setConfigVector(c.configVector);
        if (c.config)
            core.notifyConfigChange();
        else
            p.pci->raiseInterrupt(c.queue);
        EXPECT_EQ(p.msix[0].log, c.line0);
        EXPECT_EQ(p.msix[1].log, c.line1);
        EXPECT_TRUE(p.intx.log.empty());
    }

    // Bit 0 clear in a later value turns MSI-X off again.
    p.clear();
    p.info.setValue(6);
    EXPECT_FALSE(p.pci->msixEnabled());
    EXPECT_EQ(p.pci->infoValue(), 6u);
    p.pci->raiseInterrupt(0);
    EXPECT_EQ(p.intx.log, (Log{mn::Signal::Set}));

    // A simulation reset clears the information value and the vectors.
    p.info.setValue(1);
    p.pci->setQueueVector(0);
    p.pci->controlPort().reset(0);
    EXPECT_FALSE(p.pci->msixEnabled());
    EXPECT_EQ(p.pci->infoValue(), 0u);
    p.clear();
    p.info.setValue(1);
    p.pci->raiseInterrupt(0);
    EXPECT_TRUE(p.msix[0].log.empty()) << "the vectors are unset again";
}

} // namespace

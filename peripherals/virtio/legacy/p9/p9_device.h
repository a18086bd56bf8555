// The legacy virtio device that shares a host directory with the guest over 9P2000.L: device ID
// 9, feature bit 0 (a mount tag), the tag in its configuration space, one request queue.
#pragma once

#include "peripherals/virtio/legacy/p9/fid_table.h"
#include "peripherals/virtio/legacy/virtio_device.h"

#include <string>
#include <vector>

namespace virtio_v0 {

class P9Device : public Device
{
public:
    // pciMode: the legacy PCI window instead of the MMIO layout (the platform uses MMIO).
    P9Device(const std::string& rootPath, const std::string& mountTag, VirtioModel* model, bool pciMode = false);
    // Why rootPath cannot be shared (empty, missing, not a directory), or "" when it can. A device
    // on such a path still answers the guest: every attach fails.
    static std::string rootProblem(const std::string& rootPath);
    ~P9Device() override;

    void readConfig(uint64_t offset, uint8_t* destination, uint64_t length) override;
    void writeConfig(uint64_t, const uint8_t*, uint64_t) override {}
    uint32_t getHostFeatures() override { return 1; }
    // Serves every chain the guest has made available, so one notification for several
    // requests never leaves one waiting.
    void notify(uint32_t queue) override;
    // A reset also ends the 9P session: the next mount starts with no fids.
    void reset() override;

    FidTable& fids() { return *fidTable; }

private:
    std::vector<uint8_t> config;
    std::unique_ptr<FidTable> fidTable;
};

} // namespace virtio_v0

/*
 * Serves the 9P requests a guest queues on a virtio device that shares one host directory. Each
 * chain fetched from the ring is served as a stream against the fid table and then completed on
 * the ring. The table lives as long as the device; a reset clears it.
 */
#include "peripherals/virtio/legacy/p9/p9_device.h"

#include "peripherals/virtio/legacy/p9/p9_message_handler.h"
#include "peripherals/virtio/legacy/virtio_model.h"
#include "peripherals/virtio/legacy/vring.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace virtio_v0 {

P9Device::P9Device(const std::string& rootPath, const std::string& mountTag, VirtioModel* model, bool pciMode)
    : Device(model, 9, 0, pciMode)
{
    // The config space is a 16-bit count, low byte first, then the tag: "host" gives 04 00 and its
    // four letters.
    uint16_t length = static_cast<uint16_t>(mountTag.size());
    config.push_back(static_cast<uint8_t>(length));
    config.push_back(static_cast<uint8_t>(length >> 8));
    config.insert(config.end(), mountTag.begin(), mountTag.begin() + length);
    fidTable = std::make_unique<FidTable>(rootPath);
}

std::string P9Device::rootProblem(const std::string& rootPath)
{
    struct stat st;
    if (rootPath.empty())
        return "root_path is empty: no host directory is shared";
    // stat follows symbolic links, so a link to a directory is accepted.
    if (::stat(rootPath.c_str(), &st) != 0)
        return "root_path \"" + rootPath + "\" cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "root_path \"" + rootPath + "\" is not a directory";
    return "";
}

P9Device::~P9Device()
{
    fidTable.reset();
    ring.reset();
}

void P9Device::readConfig(uint64_t offset, uint8_t* destination, uint64_t length)
{
    // Compared by subtraction so that offset plus length cannot wrap; a read not wholly inside
    // copies nothing.
    if (offset <= config.size() && length <= config.size() - offset)
        std::memcpy(destination, config.data() + offset, length);
}

void P9Device::notify(uint32_t queue)
{
    if (queue != 0)
        return;
    while (ready && ring) {
        std::unique_ptr<MemoryStream> stream = ring->fetchChain();
        if (!stream)
            return;
        std::string problem;
        // A request that was not served is reported and still completed, so its chain is not left
        // pending.
        if (!serveP9Request(*stream, *fidTable, problem))
            model->report(0, "%s: 9P request %u not served: %s\n", model->deviceName().c_str(), stream->id(),
                          problem.c_str());
        ring->complete(std::move(stream));
        raiseQueueInterrupt();
    }
}

void P9Device::reset()
{
    Device::reset();
    fidTable->clear();
}

} // namespace virtio_v0

/*
 * Walks a device's storage region by region, taking a pointer to each region from the device's
 * callback and handing it to the loader to fill or drain. Both walks return the offset reached,
 * which equals the bytes moved.
 */
#include "peripherals/flash/flash_loader_port.h"

#include <algorithm>

namespace flash_loader {

uint64_t loadStorage(FlashLoader& source, uint64_t size, const WriteStorageFunction& storage)
{
    uint64_t offset = 0;
    while (offset < size) {
        // Starting from 0 means a callback that leaves end unset stops the walk.
        uint64_t end = 0;
        uint8_t* p = storage(offset, &end);
        // A region ending past the device is cut at its size; an empty one ends the walk.
        end = std::min(end, size);
        if (p == nullptr || end <= offset)
            break;
        const uint64_t asked = end - offset;
        const uint64_t got = source.readData(p, asked);
        // Clamped so that a source reporting more than was asked cannot push the offset past the
        // region.
        offset += std::min(got, asked);
        if (got < asked)
            break;
    }
    return offset;
}

uint64_t saveStorage(FlashLoader& sink, uint64_t size, const ReadStorageFunction& storage)
{
    uint64_t offset = 0;
    while (offset < size) {
        uint64_t end = 0;
        const uint8_t* p = storage(offset, &end);
        end = std::min(end, size);
        if (p == nullptr || end <= offset)
            break;
        const uint64_t taken = std::min(sink.writeData(p, end - offset), end - offset);
        if (taken == 0)
            break;
        offset += taken;
    }
    return offset;
}

} // namespace flash_loader

FlashLoaderPort::FlashLoaderPort()
{
    addBehaviour("loadFlashFile", &loadFlashFile);
    addBehaviour("saveFlashFile", &saveFlashFile);
}

FlashLoaderPort::~FlashLoaderPort() = default;

// The port between the flash loader and a flash device. The loader hands itself to the device as
// a byte source (loading) or sink (saving); the device walks its own storage, so the loader knows
// nothing of sizes or layouts, and devices called in turn with one source share one image file.
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>
#include <functional>

namespace flash_loader {

class FlashLoader
{
public:
    virtual ~FlashLoader() = default;
    // Copies up to length bytes into buffer; fewer than asked: the source is exhausted or failed.
    virtual uint64_t readData(uint8_t* buffer, uint64_t length) = 0;
    // Takes up to length bytes from buffer; fewer than asked: the sink failed.
    virtual uint64_t writeData(const uint8_t* buffer, uint64_t length) = 0;
};

// The device's storage as the walks below see it: a pointer to the byte at address and, in
// *end, the exclusive end address of the contiguous region holding it.
using WriteStorageFunction = std::function<uint8_t*(uint64_t address, uint64_t* end)>;
using ReadStorageFunction = std::function<const uint8_t*(uint64_t address, uint64_t* end)>;

// Fills storage [0, size) from the source until it is full or the source runs short; the bytes
// taken. Storage past the last byte delivered keeps its contents.
uint64_t loadStorage(FlashLoader& source, uint64_t size, const WriteStorageFunction& storage);
// Offers storage [0, size) to the sink, region by region, until all is taken or the sink takes
// nothing; the bytes taken. A piece taken in part is offered again from where it stopped.
uint64_t saveStorage(FlashLoader& sink, uint64_t size, const ReadStorageFunction& storage);

} // namespace flash_loader

// The device end binds both behaviours; the loader end calls them. Each returns the bytes moved,
// modulo 2^32.
class FlashLoaderPort : public mn::Port
{
public:
    FlashLoaderPort();
    ~FlashLoaderPort() override;

    mn::SlaveConnector<uint32_t(flash_loader::FlashLoader*)> loadFlashFile;
    mn::SlaveConnector<uint32_t(flash_loader::FlashLoader*)> saveFlashFile;
};

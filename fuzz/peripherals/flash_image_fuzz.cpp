// Image files as the flash loader reads them into two devices: whatever the bytes (gzip, damaged
// gzip, plain), the devices receive what the gzip layer decodes from the file, in order, and no
// byte beyond their storage is written.
#include "peripherals/flash/flash_loader.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A device of fixed size whose storage comes in 4 KiB regions.
struct Device
{
    FlashLoaderPort port;
    std::vector<uint8_t> storage;
    explicit Device(size_t size) : storage(size, 0xEE) { port.loadFlashFile.bindBehaviour<&Device::load>(this); }
    uint32_t load(flash_loader::FlashLoader* source)
    {
        return static_cast<uint32_t>(flash_loader::loadStorage(*source, storage.size(), [this](uint64_t a, uint64_t* end) {
            *end = (a | 0xFFF) + 1;
            return storage.data() + a;
        }));
    }
};

void quiet(void*, const std::string&, int) {}

// The file each input is written to, one per process, removed when the process ends.
// (Never freed: the removal may run after the statics are destroyed.)
const std::string& imagePath()
{
    static const std::string* const path = [] {
        auto* p = new std::string("/tmp/kt_fuzz_flash_image_" + std::to_string(getpid()));
        std::atexit([] { std::remove(imagePath().c_str()); });
        return p;
    }();
    return *path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = imagePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The oracle: what the gzip layer decodes when asked in the devices' 4 KiB regions, up to
    // their total size. (A read that fails gives no count for the bytes it decoded before the
    // failure was found, so the regions must match the devices' for the counts to agree.)
    std::vector<uint8_t> expected(0x3000);
    int got = 0;
    if (gzFile g = gzopen(path.c_str(), "rb")) {
        int r = 0;
        while (got < static_cast<int>(expected.size()) && (r = gzread(g, &expected[got], 0x1000)) > 0) {
            got += r;
            if (r < 0x1000)
                break;
        }
        gzclose(g);
    }

    Device a(0x1000), b(0x2000);
    FlashLoaderImpl loader("fuzz:loader", nullptr, {{"fname", path}});
    loader.controlPort().message.bindFunction(nullptr, &quiet);
    loader.flash_device[0].connect(&a.port);
    loader.flash_device[3].connect(&b.port);
    loader.controlPort().interconnect();
    std::vector<uint8_t> loaded(a.storage);
    loaded.insert(loaded.end(), b.storage.begin(), b.storage.end());
    for (int i = 0; i < got; ++i)
        if (loaded[i] != expected[i])
            std::abort();
    return 0;
}

// The whole chain on arbitrary bytes: every registered format in turn, section placement with a
// small configuration of rules, and packet output. The first input bytes pick the rules'
// patterns, so the wildcard matcher is exercised as well.

#include "fuzz_support.h"
#include "loaders/object_loader.h"

#include <stdexcept>

namespace {

class Client : public ObjectLoaderInterface {
public:
    void putPacket(uint32_t id, uint64_t address, const unsigned char* data, uint32_t mauBytes,
                   int32_t flags, int32_t type) override {
        if (mauBytes) {
            sum += data[0] + data[mauBytes - 1];
        }
    }
    void putSymbol(uint32_t id, const char* name, uint64_t address, uint64_t size, int32_t binding,
                   int32_t type) override {
        sum += name[0];
    }
    void putProgramExecutionStartAddress(uint64_t address) override { sum += address; }
    void putSourceReference(uint32_t id, uint64_t address, const char* fileName,
                            int32_t lineNumber) override {
        sum += fileName[0];
    }
    uint64_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) {
        return 0;
    }
    std::string pattern(reinterpret_cast<const char*>(data), 8);
    pattern.erase(pattern.find_last_not_of('\0') + 1);
    const AddressSpaceDescription spaces[] = {{0, 1, 1, 64, "default", 0},
                                              {1, 2, 1, 16, ".data", 0}};
    const SectionRule rules[] = {{pattern.c_str(), 1, 0}, {".comment*", 0, 1}};
    const MemoryConfiguration config = {2, spaces, 2, rules, 0};
    Client client;
    ObjectLoader loader(&config, &client);
    // Unchunked delivery makes one call per byte, which turns every zero-filled gigabyte an
    // image claims into a billion calls; small spaces of unchunked packets are tested elsewhere.
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    loaders_fuzz::MemoryFile file("image.bin", data + 8, size - 8);
    try {
        loader.load(&file);
    } catch (const ObjectLoaderError&) {
    } catch (const std::runtime_error&) {
        // A malformed rule pattern.
    }
    return 0;
}

// The OBJECT_LOADER_PARAMETERS variables as a user sets them: the first line of the input is
// OBJECT_LOADER_PARAMETERS, each of the next lines the variable of one format's loader (ELF,
// S-Record, Intel-Hex, Verilog-Hex, COFF, the 'in' file), the rest an image that the loader
// then reads with whatever the variables set. A value it cannot use is an error naming the
// variable, never a crash; each variable is removed again after the input.
#include "fuzz_support.h"
#include "loaders/object_loader.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

const char* const kVariables[] = {
    "OBJECT_LOADER_PARAMETERS",         "OBJECT_LOADER_PARAMETERS_ELF",
    "OBJECT_LOADER_PARAMETERS_S_Record", "OBJECT_LOADER_PARAMETERS_Intel_Hex",
    "OBJECT_LOADER_PARAMETERS_Verilog_Hex", "OBJECT_LOADER_PARAMETERS_COFF",
    "OBJECT_LOADER_PARAMETERS_ZEMB__in__file",
};

class Client : public ObjectLoaderInterface {
public:
    void putPacket(uint32_t, uint64_t, const unsigned char* data, uint32_t mauBytes, int32_t,
                   int32_t) override {
        if (mauBytes) {
            sum += data[0] + data[mauBytes - 1];
        }
    }
    void putSymbol(uint32_t, const char* name, uint64_t, uint64_t, int32_t, int32_t) override {
        sum += name[0];
    }
    void putProgramExecutionStartAddress(uint64_t address) override { sum += address; }
    void putSourceReference(uint32_t, uint64_t, const char* fileName, int32_t) override {
        sum += fileName[0];
    }
    // Zero fills taken whole, as the platform's loader client takes them: the variables may
    // turn packet chunks off, and a gigabyte .bss must not become a billion calls of a byte.
    bool putZeroFill(uint32_t, uint64_t address, uint64_t size, int32_t, int32_t) override {
        sum += address + size;
        return true;
    }
    uint64_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (const char* name : kVariables) {
        const size_t nl = text.find('\n', at);
        std::string value = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        value = value.substr(0, value.find('\0'));  // the environment ends a value at a NUL
        if (!value.empty()) {
            loaders_fuzz::setVariable(name, value);
        }
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    Client client;
    {
        ObjectLoader loader(nullptr, &client);
        // Every zero-filled gigabyte an image claims must not become a billion calls.
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        loaders_fuzz::MemoryFile file("image", data + at, size - at);
        try {
            loader.load(&file);
        } catch (const ObjectLoaderError&) {
        } catch (const std::runtime_error&) {
        }
    }
    for (const char* name : kVariables) {
        unsetenv(name);
    }
    return 0;
}

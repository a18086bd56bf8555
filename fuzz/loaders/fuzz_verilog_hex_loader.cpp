// Arbitrary bytes given to the VerilogHex format loader must end in a load or an ObjectLoaderError.

#include "fuzz_support.h"
#include "loaders/verilog_hex_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Words in either byte order: short words and wide words are cut differently.
    loaders_fuzz::runLoader<ObjectLoaderFormatSpecificLoaderVerilogHexType>("image.vh", data, size);
    return loaders_fuzz::runLoader<ObjectLoaderFormatSpecificLoaderVerilogHexType>(
        "image.vh", data, size, {{"bigEndianWords", "1"}});
}

// Arbitrary bytes given to the COFF format loader must end in a load or an ObjectLoaderError.

#include "fuzz_support.h"
#include "loaders/coff_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return loaders_fuzz::runLoader<ObjectLoaderFormatSpecificLoaderCOFFType>("image.coff", data,
                                                                                 size);
}

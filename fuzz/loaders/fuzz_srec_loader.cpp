// Arbitrary bytes given to the SRec format loader must end in a load or an ObjectLoaderError.

#include "fuzz_support.h"
#include "loaders/srec_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return loaders_fuzz::runLoader<ObjectLoaderFormatSpecificLoaderSRecType>("image.srec", data,
                                                                                 size);
}

// Arbitrary bytes given to the in-file loader, as an "in" file or (first byte odd) as a symbol
// file, must end in a load or an ObjectLoaderError.

#include "fuzz_support.h"
#include "loaders/in_file_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* name = size > 0 && (data[0] & 1) ? "image.sym" : "image.in";
    return loaders_fuzz::runLoader<ObjectLoaderFormatSpecificLoaderInType>(name, data, size);
}

// A processor-model library that lacks one entry point: the version function unless
// LACKS_VERSION is 0, else the factory function.
#include "outside/qelctmodel/qelct_model.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#if LACKS_VERSION
EXPORT uint32_t makeCpuFactory(const char*, qelct::ModelFactory** out, std::string*)
{
    *out = nullptr;
    return 0;
}
#else
EXPORT int getCTModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch)
{
    *major = qelct::kVersionMajor;
    *minor = qelct::kVersionMinor;
    *patch = qelct::kVersionPatch;
    return 0;
}
#endif

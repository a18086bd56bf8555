// The interface of the processor-model library: its two entry points, looked up by name, and
// the factory object that makeCpuFactory hands out. Both sides compile it from this one header.
#pragma once

#include "framework/component/component_factory.h"

#include <cstdint>
#include <string>

namespace qelct {

class ModelFactory
{
public:
    virtual ~ModelFactory() = default;
    virtual uint32_t entryCount() const = 0;
    // The entry's target and parameter records live until the process ends.
    virtual const mn::FactoryEntry* entry(uint32_t index) = 0;
    // 0 with *out set on success; otherwise *error says why.
    virtual uint32_t instantiate(mn::ComponentBase** out, const std::string& instanceName,
                                 mn::SimulationContext* context, const mn::Params& params, std::string* error) = 0;
};

// The version triple the platform expects.
constexpr uint32_t kVersionMajor = 11, kVersionMinor = 28, kVersionPatch = 23;

using GetVersionFn = int (*)(uint32_t* major, uint32_t* minor, uint32_t* patch);
using MakeFactoryFn = uint32_t (*)(const char* modelName, ModelFactory** out, std::string* error);

} // namespace qelct

// The library's file name, searched for as the platform's loader searches.
#define QELCT_LIBRARY_NAME "libqelctmodel.so"

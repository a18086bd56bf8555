// A component a factory makes for the cache tests, as the type the test drives; the factory is
// released either way.
#pragma once

#include "framework/component/component_factory.h"
#include "framework/params/params.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace cache_test {

template <class T>
std::unique_ptr<T> factoryMade(mn::ComponentFactory* f, const std::string& name, const mn::Params& params,
                               mn::SimulationContext* context = nullptr)
{
    std::unique_ptr<mn::ComponentBase> made;
    try {
        made.reset(f->instantiate(name, context, params));
    } catch (...) {
        f->release();
        throw;
    }
    f->release();
    std::unique_ptr<T> typed(dynamic_cast<T*>(made.get()));
    if (!typed)
        throw std::runtime_error(name + ": the factory made nothing usable");
    made.release();
    return typed;
}

} // namespace cache_test

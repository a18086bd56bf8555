// The exported factory functions of the generated component types, and their factory classes.
// Every call returns a new factory that its caller releases exactly once.
#pragma once

#include "framework/component/component_factory.h"
#include "gen/platform/descriptions/descriptions.h"

#define KT_PLATFORM_EXPORT __attribute__((visibility("default")))

namespace Dorn_Kestr_Plxv8R_NMS {

#define KT_DECLARE_GET_FACTORY(Name) KT_PLATFORM_EXPORT mn::ComponentFactory* Name##_GetFactory();
KT_GENERATED_COMPONENT_TYPES(KT_DECLARE_GET_FACTORY)
#undef KT_DECLARE_GET_FACTORY

} // namespace Dorn_Kestr_Plxv8R_NMS

// The factory functions of the library components that are placeholders in this build, one per
// row of placeholder_table.cpp. Each returns a new factory that its caller releases once.
#pragma once

#include "framework/component/component_factory.h"

#define KT_PLACEHOLDER_FACTORIES(X)                                                                                   \
    X(LatticeInterconnect)                                                                                             \
    X(GUIPoll)

namespace kt_placeholders {

#define KT_DECLARE_PLACEHOLDER(Name) mn::ComponentFactory* Name##_GetFactory();
KT_PLACEHOLDER_FACTORIES(KT_DECLARE_PLACEHOLDER)
#undef KT_DECLARE_PLACEHOLDER

} // namespace kt_placeholders
